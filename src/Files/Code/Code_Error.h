// Script errors. Runner code reports every script error through RaiseScriptError (printf-style,
// at most 1024 bytes of text). While errors are suppressed it only sets a flag the caller tests.
// Every error is raised fatal: it becomes a script exception when a try block is active, otherwise it
// is shown (dialog or debugger), logged as "ERROR!!! :: <text>", recorded as the last error, and the
// game ends at the end of the frame; the raising code carries on with its fallback value until then.
#pragma once

#include <cstdint>

class CInstance;
struct RValueString;

void RaiseScriptError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// RaiseScriptError of a text that is not read as a format.
void RaiseScriptErrorText(const char* text);
// Builds the full error text; throws it as a script exception or shows it.
void ReportScriptError(const char* message, bool fatal, bool noThrow);
// Shows an already assembled error text (uncaught script exceptions): dialog, log, last error, game end.
void ShowErrorText(const char* text, bool fatal);
// Shows the text in the error dialog, or hands it to the connected debugger. True when Abort was chosen.
bool ShowErrorMessage(const char* text, bool offerIgnore);
// The dialog layout of an error text: an underscore rule, tabs as seven spaces, each CR/LF pair (or
// doubled CR or LF) as one "\r\n" line end; cut at 2 x length + 255 characters. Free with MemFree.
char* FormatErrorDialogText(const char* text);

// Suppression: while g_SuppressErrors is set an error only sets g_ErrorRaised. The code that sets it
// saves both flags and restores them afterwards (ScriptErrorSuppressScope does that). Both are per
// thread, so a probe on another thread (collector, debugger) never hides an error of the main thread.
extern thread_local uint8_t g_SuppressErrors;
extern thread_local uint8_t g_ErrorRaised;
// Set by each shown error (the error_occurred variable).
extern uint8_t g_ErrorOccurred;
// Set by a fatal error; while set, further errors are neither shown nor logged.
extern uint8_t g_ErrorGameEnding;
// The text of the last shown error (the error_last variable); null before the first.
extern RValueString* g_LastErrorRecord;
// Options: every error fatal (options-chunk flag), and no dialog (-noerrors or -headless).
extern bool g_ErrorsAllFatal;
extern bool g_ErrorDialogOff;
// Clears the error-occurred and game-ending flags and the last error (new game, tests).
void ScriptError_Reset();

class ScriptErrorSuppressScope {
  public:
    ScriptErrorSuppressScope() : m_savedSuppress(g_SuppressErrors), m_savedRaised(g_ErrorRaised) {
        g_SuppressErrors = 1;
        g_ErrorRaised = 0;
    }
    ~ScriptErrorSuppressScope() {
        g_SuppressErrors = m_savedSuppress;
        g_ErrorRaised = m_savedRaised;
    }
    ScriptErrorSuppressScope(const ScriptErrorSuppressScope&) = delete;
    ScriptErrorSuppressScope& operator=(const ScriptErrorSuppressScope&) = delete;
    // True once an error was raised inside the scope.
    bool Raised() const { return g_ErrorRaised != 0; }

  private:
    uint8_t m_savedSuppress;
    uint8_t m_savedRaised;
};

// Where the running code stands, from the innermost interpreter context.
struct ScriptErrorPosition {
    const char* unitName;     // the code unit's name
    bool hasLineMap;          // the fields below are valid only with a line map
    int32_t line;             // line at the current position
    const char* functionName; // function at the current position
    const char* sourceLine;   // source text of that line
    CInstance* self;
    CInstance* other;
};

// What a script exception is built from when a try block catches the error. The texts live only for
// the duration of the throw hook's call: it copies what it keeps before throwing.
struct ScriptErrorThrowInfo {
    CInstance* self; // null: the global object
    CInstance* other;
    const char* message;
    const char* longMessage;
    const char* script; // position name, else the unit's name, else "unknown"
    int32_t line;
    const char* const* stack; // call-stack texts, innermost first
    int32_t stackCount;
};

// The services the error path reads from other subsystems. Each is optional: a missing one gives a
// neutral answer (event 0, no names, no interpreter context, no try block, no dialog).
struct ScriptErrorHooks {
    // event_type, event_number, event_object and event_action of the running event.
    void (*currentEvent)(int* type, int* number, int* object, int* action);
    const char* (*currentRoomName)();
    const char* (*objectName)(int objectIndex);
    const char* (*eventName)(int type, int number);
    const char* (*timelineName)(int timelineIndex);
    // The shader being compiled: true for a fragment shader.
    void (*shaderContext)(bool* fragment, const char** name);
    // Fills the position when an interpreter context is running; false otherwise.
    bool (*codePosition)(ScriptErrorPosition* out);
    // The exception runtime: whether a script try block is active, and the throw itself (which does
    // not return).
    bool (*tryActive)();
    void (*throwException)(const ScriptErrorThrowInfo& info);
    // The error dialog: answers 1 for Abort.
    int (*showErrorDialog)(const char* formattedText, bool offerIgnore);
    // The remote debugger: connected query, and a pause with the error pending until it resumes.
    bool (*debuggerConnected)();
    void (*debuggerShowError)(const char* formattedText);
    // Clears all input state.
    void (*clearInput)();
    // Ends the game after a fatal error: the room request becomes end-of-game and a quit is posted.
    void (*endGameAfterError)();
};
extern ScriptErrorHooks g_ScriptErrorHooks;
