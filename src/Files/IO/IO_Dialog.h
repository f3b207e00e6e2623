// System dialogs for the interaction builtins: message and question boxes, text and login entry,
// and file choosers, behind a service the platform layer fills (SDL message boxes and zenity on
// this platform; tests install a fake). Modal calls block the main thread. Asynchronous requests
// return an id at once; their answers arrive as "Dialog" asynchronous events (Other 63) whose map
// holds "id" and "status" (1 for OK or Yes, 0 for Cancel or No) and, by kind, "result" and "value"
// or "username" and "password".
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
    // Whether the calls above may run on a worker thread (asynchronous dialogs then do); otherwise an
    // asynchronous dialog is shown modally at the next asynchronous phase.
    bool threadSafe;
    // Ends the dialogs still open on worker threads (game end); may be null.
    void (*cancelAll)();
};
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
// Posts the answers of finished requests (the asynchronous phase calls it first).
void Dialog_Update();
// Waits for every running request and drops the unanswered ones (game end).
void Dialog_Shutdown();
