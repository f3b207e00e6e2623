/*
 * Turns a script error into a full text with its position, then either throws it to a script try
 * block or shows, logs and records it. RaiseScriptError formats the message and passes it to
 * ReportScriptError, which picks a header by the running event and collects the call stack. If the
 * throw hook does not take the error, ShowErrorText goes on through ShowErrorMessage to the
 * debugger or the dialog. Event, interpreter and dialog services come through g_ScriptErrorHooks,
 * whose pointers are tested for null before use. Once g_ErrorGameEnding is set, ShowErrorText
 * drops further errors until ScriptError_Reset clears it.
 */
#include "Files/Code/Code_Error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Value.h"
#include "Platform/MemoryManager.h"

thread_local uint8_t g_SuppressErrors = 0;
thread_local uint8_t g_ErrorRaised = 0;
uint8_t g_ErrorOccurred = 0;
uint8_t g_ErrorGameEnding = 0;
RValueString* g_LastErrorRecord = nullptr;
bool g_ErrorsAllFatal = false;
bool g_ErrorDialogOff = false;
ScriptErrorHooks g_ScriptErrorHooks = {};

namespace {

// Counts the terminating zero, so a message keeps at most 1023 characters. Call-stack entries are
// cut to the same size.
constexpr size_t kMessageSize = 1024;
constexpr size_t kHeaderSize = 0x7FFF;

// vsnprintf stops after size - 1 characters and still writes the zero, so a longer text is cut and
// never overruns. The buffer is on the heap, which keeps the 32 KB header size off the stack.
std::string FormatCut(size_t size, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string FormatCut(size_t size, const char* format, ...) {
    std::vector<char> buffer(size);
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer.data(), size, format, ap);
    va_end(ap);
    return std::string(buffer.data());
}

const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// The decimal number at the end of a text (the action number of a "kwl_Object_..._<n>" routine).
int TrailingNumber(const char* text) {
    // Walks back over the closing digits: for "kwl_Object_a_12" p stops on the "1" and the result
    // is 12. Without digits at the end p stays at `end` and the result is 0.
    const char* end = text + strlen(text);
    const char* p = end;
    while (p > text && p[-1] >= '0' && p[-1] <= '9')
        --p;
    return p < end ? atoi(p) : 0;
}

} // namespace

void ScriptError_Reset() {
    g_ErrorOccurred = 0;
    g_ErrorGameEnding = 0;
    if (g_LastErrorRecord != nullptr) ReleaseStringRecord(g_LastErrorRecord);
    // Without this the next ShowErrorText would release the same record a second time.
    g_LastErrorRecord = nullptr;
}

void RaiseScriptError(const char* format, ...) {
    // Tested before any formatting: a suppressed error leaves no text behind, only the flag.
    if (g_SuppressErrors) {
        g_ErrorRaised = 1;
        return;
    }
    char text[kMessageSize];
    text[0] = '\0';
    if (format != nullptr) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
    }
    if (!g_SuppressErrors) ReportScriptError(text, true, false);
}

void RaiseScriptErrorText(const char* text) {
    // The "%s" keeps percent signs literal: a text such as "50%d" would otherwise read an argument
    // that was never passed.
    RaiseScriptError("%s", OrEmpty(text));
}

// `fatal` matters only when the error is shown, and `noThrow` skips the try block test. A null
// message is reported as an empty one.
void ReportScriptError(const char* message, bool fatal, bool noThrow) {
    const ScriptErrorHooks& hooks = g_ScriptErrorHooks;
    message = OrEmpty(message);

    // Script call stack, innermost first.
    std::vector<std::string> stack;
    for (ScriptFrame* f = g_ScriptFrameTop; f != nullptr; f = f->prev) {
        const char* name = OrEmpty(f->name);
        stack.push_back(f->line < 0 ? std::string(name)
                                    : FormatCut(kMessageSize, "%s (line %d)", name, f->line));
    }
    const char* positionName = g_ScriptFrameTop != nullptr ? g_ScriptFrameTop->name : nullptr;

    int eventType = 0, eventNumber = 0, eventObject = 0, eventAction = 0;
    if (hooks.currentEvent != nullptr)
        hooks.currentEvent(&eventType, &eventNumber, &eventObject, &eventAction);

    ScriptErrorPosition pos = {};
    bool running = hooks.codePosition != nullptr && hooks.codePosition(&pos);
    // The event's action counts from zero and the report from one, so 3 is shown as 4. For a
    // line-mapped "kwl_Object_" routine the number ending its name replaces this and is used as it
    // is.
    int actionNumber = eventAction + 1;
    if (running && pos.hasLineMap && pos.functionName != nullptr &&
        strncmp(pos.functionName, "kwl_Object_", 11) == 0)
        actionNumber = TrailingNumber(pos.functionName);

    std::string text;
    if (eventType == -2) {
        const char* room = hooks.currentRoomName != nullptr ? hooks.currentRoomName() : nullptr;
        text = FormatCut(kHeaderSize, "%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "",
                         OrEmpty(room), message);
    } else if (eventType == -1) {
        bool fragment = false;
        const char* shader = nullptr;
        if (hooks.shaderContext != nullptr) hooks.shaderContext(&fragment, &shader);
        text = FormatCut(kHeaderSize, "%s%s\n\n\n%s\n",
                         fragment ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                                  : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ",
                         OrEmpty(shader), message);
    } else if (eventType == 100000) {
        // In this event type the object number is the timeline's index and the event number is the
        // time step.
        const char* timeline = hooks.timelineName != nullptr ? hooks.timelineName(eventObject) : nullptr;
        text =
            FormatCut(kHeaderSize, "%sERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s",
                      "", actionNumber, eventNumber, OrEmpty(timeline), message);
    } else {
        const char* event = hooks.eventName != nullptr ? hooks.eventName(eventType, eventNumber) : nullptr;
        const char* object = hooks.objectName != nullptr ? hooks.objectName(eventObject) : nullptr;
        // Outside every event and script (the data file's loading) there is no place to name: the
        // message stands alone rather than under an empty header.
        if (!running && g_ScriptFrameTop == nullptr && *OrEmpty(event) == '\0' && *OrEmpty(object) == '\0')
            text = message;
        else
            text = FormatCut(kHeaderSize, "%sERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", "",
                             actionNumber, OrEmpty(event), OrEmpty(object), message);
    }

    text += '\n';
    // With a line map the innermost frame's name is preferred to the unit's; without one only the
    // unit can be named.
    if (running) {
        if (pos.hasLineMap)
            text += FormatCut(kHeaderSize, " at %s (line %d) - %s\n",
                              OrEmpty(positionName ? positionName : pos.unitName), pos.line,
                              OrEmpty(pos.sourceLine));
        else
            text += FormatCut(kHeaderSize, "at %s\n", OrEmpty(pos.unitName));
    }

    // Comes before anything is shown, so an error taken by a try block is not logged or recorded
    // and leaves g_ErrorOccurred as it was.
    if (!noThrow && hooks.tryActive != nullptr && hooks.throwException != nullptr && hooks.tryActive()) {
        // These point into the strings of `stack`, so they are gathered only once it has stopped
        // growing, and both vectors must outlive the hook's call.
        std::vector<const char*> stackTexts;
        for (const std::string& s : stack)
            stackTexts.push_back(s.c_str());
        const char* script = positionName != nullptr   ? positionName
                             : running && pos.unitName ? pos.unitName
                                                       : "unknown";
        // Compiled code has no line map: its line is the one the innermost frame records.
        int32_t line = running && pos.hasLineMap     ? pos.line
                       : g_ScriptFrameTop != nullptr ? g_ScriptFrameTop->line
                                                     : -1;
        ScriptErrorThrowInfo info = {running ? pos.self : nullptr,
                                     running ? pos.other : nullptr,
                                     message,
                                     text.c_str(),
                                     script,
                                     line,
                                     stackTexts.data(),
                                     (int32_t)stackTexts.size()};
        hooks.throwException(info);
    }

    ShowErrorText(text.c_str(), fatal);
}

void ShowErrorText(const char* text, bool fatal) {
    const ScriptErrorHooks& hooks = g_ScriptErrorHooks;
    // The first fatal error wins: later ones get no dialog or log line and do not replace the
    // last-error text.
    if (g_ErrorGameEnding) return;
    text = OrEmpty(text);
    if (g_ErrorsAllFatal) fatal = true;
    // Ignore is offered only for an error that is not yet fatal, and choosing Abort makes it
    // fatal. g_ErrorDialogOff skips the debugger too, since ShowErrorMessage serves both.
    if (!g_ErrorDialogOff && ShowErrorMessage(text, !fatal)) fatal = true;
    if (hooks.clearInput != nullptr) hooks.clearInput();

    if (g_LastErrorRecord != nullptr) ReleaseStringRecord(g_LastErrorRecord);
    g_LastErrorRecord = NewStringRecord(text);

    // Suppression holds back only the log line here; the record and the flags are still set.
    if (!g_SuppressErrors) OutputConsole->Output("ERROR!!! :: %s\n", text);
    g_ErrorOccurred = 1;
    if (fatal) {
        // Set before the hook runs, so an error shown while the game is being ended returns at the
        // top of this function.
        g_ErrorGameEnding = 1;
        if (hooks.endGameAfterError != nullptr) hooks.endGameAfterError();
    }
}

char* FormatErrorDialogText(const char* text) {
    text = OrEmpty(text);
    // Every piece is cut to the scratch size, as the dialog's fixed buffers are.
    const size_t limit = 2 * strlen(text) + 256 - 1;
    // The rule counts toward the limit as well, because appendCut measures the whole of `out`.
    std::string out = "\r\n___________________________________________\r\n";
    std::string line;
    // Adds only what still fits. A text of 100 tabs has a limit of 455, but its tabs widen to 700
    // characters, so the line is cut at 455.
    auto appendCut = [limit](std::string& to, const std::string& what) {
        if (to.size() < limit) to.append(what, 0, limit - to.size());
    };
    for (const char* p = text; *p != '\0'; ++p) {
        char c = *p;
        if (c == '\t') {
            appendCut(line, "       ");
        } else if (c == '\r' || c == '\n') {
            appendCut(out, line + "\r\n");
            line.clear();
            // Swallows the second character of a pair: "\r\n" and "\n\n" both give one line end,
            // and "\n\n\n" gives two.
            if (p[1] == '\r' || p[1] == '\n') ++p;
        } else {
            appendCut(line, std::string(1, c));
        }
    }
    // The last line has no line end of its own and would be lost without this.
    appendCut(out, line);
    char* result = static_cast<char*>(MemAlloc(out.size() + 1, __FILE__, __LINE__, false));
    if (result != nullptr) memcpy(result, out.c_str(), out.size() + 1);
    return result;
}

bool ShowErrorMessage(const char* text, bool offerIgnore) {
    const ScriptErrorHooks& hooks = g_ScriptErrorHooks;
    char* formatted = FormatErrorDialogText(text);
    if (formatted == nullptr) return false;
    bool abort = false;
    // A connected debugger takes the place of the dialog, and this path never reports Abort.
    if (hooks.debuggerConnected != nullptr && hooks.debuggerConnected()) {
        if (hooks.debuggerShowError != nullptr) hooks.debuggerShowError(formatted);
    } else if (hooks.showErrorDialog != nullptr) {
        abort = hooks.showErrorDialog(formatted, offerIgnore) == 1;
    }
    MemFree(formatted);
    return abort;
}
