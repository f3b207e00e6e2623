// The dialog and highscore builtins: what each passes to the dialogs and the table, what it answers,
// and the input reset after a dialog (keys held when it opened must not stay latched).
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_Remote.h"
#include "Files/IO/IO_Dialog.h"
#include "Files/IO/IO_Highscore.h"
#include "Files/IO/IO_Input.h"
#include "Platform/MemoryManager.h"
#include <cstdlib>
#include <string>

namespace {
// The display text of any value.
std::string Text(RValue* v) {
    // The text comes back as an allocation that this function must release. It is copied into a
    // string first, and a null text becomes the empty one.
    char* t = ValueToTextAlloc(v);
    std::string s = t ? t : "";
    MemFree(t);
    return s;
}

// Common body of the four file choosers. Arguments 2 and 3, folder and title, are read for the
// extended forms only; the plain builtins have no such arguments to read.
void Chooser(RValue& result, bool save, RValue* a, bool ext) {
    std::string filter = ArgString(a, 0);
    std::string name = ArgString(a, 1);
    std::string folder = ext ? ArgString(a, 2) : "";
    std::string title = ext ? ArgString(a, 3) : "";
    std::string chosen;
    // The plain forms pass null for folder and title, not empty text, so the dialog can tell "not
    // given" from "given but empty".
    bool ok = Dialog_FileChooser(save, filter.c_str(), name.c_str(), ext ? folder.c_str() : nullptr,
                                 ext ? title.c_str() : nullptr, &chosen);
    IO_Clear();
    // After a cancel the script gets the empty string, whatever the dialog may have left in the
    // variable.
    if (!ok) chosen.clear();
    // The hook is optional and hears of accepted choices only; save tells it whether the name is
    // meant for writing or for reading.
    if (ok && g_InteractionHooks.fileChosen) g_InteractionHooks.fileChosen(chosen.c_str(), save);
    SetStringValue(&result, chosen.c_str());
}
} // namespace

namespace interaction {

// A dialog blocks the main thread: while a tool is connected, a thread of the debugger's serves it meanwhile.
class ModalDialog {
  public:
    // The connection is asked once and remembered. The destructor goes by the remembered answer,
    // so a thread started here is stopped even if the tool disconnects while the dialog is open,
    // and none is stopped that was not started.
    explicit ModalDialog(bool marker) : m_connected(Debug_IsConnected()) {
        if (!m_connected) return;
        if (marker) Debug_AddMarker(1, "Show modal dialog");
        Debug_StartBackgroundThread();
    }
    ~ModalDialog() {
        if (m_connected) Debug_StopBackgroundThread();
    }
    // Not copyable, because a second object would stop the background thread a second time.
    ModalDialog(const ModalDialog&) = delete;
    ModalDialog& operator=(const ModalDialog&) = delete;

  private:
    bool m_connected;
};

void ShowMessage(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // Declared before the dialog opens, so that its destructor stops the thread when the builtin
    // returns, after the input has been cleared.
    const ModalDialog modal(true);
    // The temporary string from Text lives until the end of the full expression, so the pointer
    // stays valid for the whole dialog call.
    Dialog_Message(Text(&a[0]).c_str());
    IO_Clear();
}

void ShowQuestion(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    const ModalDialog modal(true);
    bool yes = Dialog_Question(Text(&a[0]).c_str());
    IO_Clear();
    AssignReal(&result, yes ? 1 : 0);
}

// Answers the id of the request, not an outcome, and uses no ModalDialog.
void ShowMessageAsync(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    int32_t id = Dialog_MessageAsync(Text(&a[0]).c_str());
    IO_Clear();
    AssignReal(&result, id);
}

void ShowQuestionAsync(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    int32_t id = Dialog_QuestionAsync(Text(&a[0]).c_str());
    IO_Clear();
    AssignReal(&result, id);
}

void ShowError(RValue&, CInstance*, CInstance*, int, RValue* a) {
    std::string text = ArgString(a, 0);
    ArgBool(a, 1); // every script error ends the game here, so the abort wish changes nothing
    RaiseScriptErrorText(text.c_str());
    Debug_AddMarker(1, "Show error");
}

void ShowInfo(RValue&, CInstance*, CInstance*, int, RValue*) {
    DebugConsole->Output("show_info(str) not supported\n");
    IO_Clear();
}

void LoadInfo(RValue& result, CInstance*, CInstance*, int, RValue*) {
    DebugConsole->Output("load_info(str) not supported\n");
    AssignReal(&result, 0);
}

void HighscoreClear(RValue&, CInstance*, CInstance*, int, RValue*) {
    Highscore_Clear();
}

void HighscoreAdd(RValue&, CInstance*, CInstance*, int, RValue* a) {
    std::string name = ArgString(a, 0);
    Highscore_Add(name.c_str(), ArgInt32(a, 1));
}

// A place outside 1..10 answers 0 and the empty text.
void HighscoreValue(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    AssignReal(&result, Highscore_GetValue(ArgInt32(a, 0)));
}

void HighscoreName(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    const char* name = Highscore_GetName(ArgInt32(a, 0));
    // A null name is turned into empty text, so the script receives a string in either case.
    SetStringValue(&result, name ? name : "");
}

// Draws the table into a rectangle: names start at the left edge x1, scores end at the right edge
// x2. Without a drawText hook nothing is drawn.
void DrawHighscore(RValue&, CInstance*, CInstance*, int, RValue* a) {
    int32_t x1 = ArgInt32(a, 0), y1 = ArgInt32(a, 1), x2 = ArgInt32(a, 2), y2 = ArgInt32(a, 3);
    if (!g_InteractionHooks.drawText) return;
    // The height is divided into ten rows in whole numbers: y1 = 100 and y2 = 305 give rows of 20,
    // so place 1 is drawn at 100 and place 3 at 140. The subtraction is done in 64 bits so that
    // far apart edges cannot overflow.
    int64_t row = (static_cast<int64_t>(y2) - y1) / 10;
    for (int32_t place = 1; place <= HIGHSCORE_PLACES; ++place) {
        float y = static_cast<float>(y1 + row * (place - 1));
        const char* name = Highscore_GetName(place);
        g_InteractionHooks.drawText(static_cast<float>(x1), y, name ? name : "");
        std::string score = std::to_string(Highscore_GetValue(place));
        // The width is needed to right-align the score. Without a textWidth hook it counts as 0,
        // and the score then starts at x2 instead of ending there.
        float width = g_InteractionHooks.textWidth ? g_InteractionHooks.textWidth(score.c_str()) : 0;
        g_InteractionHooks.drawText(static_cast<float>(x2) - width, y, score.c_str());
    }
}

// The second argument may be a value of any kind and is shown as text for the default entry.
void GetInteger(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    std::string prompt = ArgString(a, 0);
    std::string text;
    const ModalDialog modal(false);
    bool ok = Dialog_InputQuery(prompt.c_str(), Text(&a[1]).c_str(), &text);
    IO_Clear();
    // The text is read by atof, so fractions survive despite the builtin's name: "3.7" gives 3.7,
    // and text that does not start with a number gives 0.
    if (ok) AssignReal(&result, atof(text.c_str())); // a cancelled dialog leaves the result as it was
}

void GetString(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    std::string prompt = ArgString(a, 0);
    std::string text;
    const ModalDialog modal(false);
    // A cancel gives the empty string here, whereas GetInteger leaves its result alone.
    if (!Dialog_InputQuery(prompt.c_str(), Text(&a[1]).c_str(), &text)) text.clear();
    IO_Clear();
    SetStringValue(&result, text.c_str());
}

void GetIntegerAsync(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    std::string prompt = ArgString(a, 0);
    AssignReal(&result, Dialog_InputQueryAsync(prompt.c_str(), Text(&a[1]).c_str()));
}

// The request is the same for numbers and strings, so both builtins share one routine and answer
// with the id of the request.
void GetStringAsync(RValue& result, CInstance* self, CInstance* other, int argc, RValue* a) {
    GetIntegerAsync(result, self, other, argc, a);
}

void GetLoginAsync(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    std::string user = ArgString(a, 0);
    std::string password = ArgString(a, 1);
    AssignReal(&result, Dialog_LoginAsync(user.c_str(), password.c_str()));
}

// The first flag passed to Chooser selects saving, the second the extended argument list with
// folder and title.
void GetOpenFilename(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    Chooser(result, false, a, false);
}
void GetSaveFilename(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    Chooser(result, true, a, false);
}
void GetOpenFilenameExt(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    Chooser(result, false, a, true);
}
void GetSaveFilenameExt(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    Chooser(result, true, a, true);
}

} // namespace interaction
