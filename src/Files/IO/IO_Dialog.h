// System dialogs for the interaction builtins: message and question boxes, text and login entry,
// and file choosers, behind a service the platform layer fills (SDL message boxes and zenity on
// this platform; tests install a fake). Modal calls block the main thread. Asynchronous requests
// return an id at once and wait in a queue: one dialog is on screen at a time, oldest first, and
// each keeps its own texts, so a modal dialog in between never answers for it. Their answers
// arrive in request order as "Dialog" asynchronous events (Other 63) whose map holds "id" and
// "status" and, by kind, "result" and "value" (input, question) or "username" and "password"
// (login, whose status is 0 for Cancel or an empty name, else the name's length in bytes plus one).
#pragma once
#include <cstdint>
#include <string>

struct DialogService {
    void (*message)(const char* caption, const char* text);
    bool (*question)(const char* caption, const char* text); // true: Yes
    // False when cancelled; *out receives the entered text.
    bool (*inputQuery)(const char* caption, const char* prompt, const char* defaultText, std::string* out);
    bool (*login)(const char* caption, const char* user, const char* password, std::string* outUser,
                  std::string* outPassword);
    // A file chooser: filter in the "name|*.ext;*.ext2|..." form; false when cancelled.
    bool (*fileDialog)(bool save, const char* filter, const char* defaultName, const char* folder,
                       const char* title, std::string* out);
    // An asynchronous dialog shown without waiting for it (kind: DIALOG_INPUT ...; for a login the
    // texts are the default user and password): a handle, or -1 when it cannot be shown (the
    // request answers Cancel at once; the service has said why on the debug console). Null: the
    // dialog is shown modally through the calls above when its turn comes.
    int (*begin)(int kind, const char* caption, const char* text, const char* extra);
    // Polled each frame: -1 while the dialog is open, else 1 confirmed or 0 cancelled with the
    // answer in *result (and the password of a login); the handle is then spent.
    int (*poll)(int handle, std::string* result, std::string* password);
    // Closes every dialog still open (game end); may be null.
    void (*cancelAll)();
};

enum DialogKind { DIALOG_INPUT = 0, DIALOG_QUESTION = 1, DIALOG_MESSAGE = 2, DIALOG_LOGIN = 3 };
extern DialogService g_DialogService;

// The caption every dialog gets ("Made with Kilnworks" until the window's caption is known).
const char* Dialog_GetCaption();
void Dialog_SetCaption(const char* caption);

// Modal dialogs (an unset service answers Cancel / No).
void Dialog_Message(const char* text);
bool Dialog_Question(const char* text);
bool Dialog_InputQuery(const char* prompt, const char* defaultText, std::string* out);
bool Dialog_FileChooser(bool save, const char* filter, const char* defaultName, const char* folder,
                        const char* title, std::string* out);

// Asynchronous dialogs: the request id.
int32_t Dialog_MessageAsync(const char* text);
int32_t Dialog_QuestionAsync(const char* text);
int32_t Dialog_InputQueryAsync(const char* prompt, const char* defaultText);
int32_t Dialog_LoginAsync(const char* user, const char* password);
// Posts the answers of finished requests and shows the next (the asynchronous phase calls it first).
void Dialog_Update();
// Closes the open dialog and drops the unanswered requests (game end).
void Dialog_Shutdown();
// The extension a save dialog appends to a name typed without one: the pattern after the filter's
// first "|", from its first "." to the end of that pattern's first entry ("" when there is none).
std::string Dialog_DefaultExtension(const char* filter);
