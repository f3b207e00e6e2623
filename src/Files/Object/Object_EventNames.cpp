/*
 * Turns event type and subtype numbers into readable names and shows the error dialog, then plugs
 * both into the script error hooks. GetEventName picks the wording by type and asks the key,
 * mouse, other or async lookup for the subtype's part; numbers without a name come back as a
 * bracketed unknown text. The dialog takes its input from a global record that ShowDialogHook
 * fills just before the call. EventNames_InstallErrorHooks has to run before an error report can
 * reach any of this.
 */
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/IO/IO_Input.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Kilnworks.h"
#include "Platform/Timing.h"
#include <SDL.h>
#include <cstdio>

// The text is borrowed, not owned: ShowDialogHook points it at the caller's string and sets it
// back to null once the dialog has returned.
ErrorDialogRecord g_ErrorDialogRecord = {nullptr, false};

// Fixed names are returned as literals; only letters, digits, keypad digits and function keys are
// formatted into the static buffer.
const char* GetKeyName(int32_t key) {
    static char buffer[64];
    switch (key) {
    case 0:
        return "<no key>";
    case 1:
        return "<any key>";
    case 8:
        return "<Backspace>";
    case 9:
        return "<Tab>";
    case 13:
        return "<Enter>";
    case 16:
        return "<Shift>";
    case 17:
        return "<Ctrl>";
    case 18:
        return "<Alt>";
    case 27:
        return "<Escape>";
    case 32:
        return "<Space>";
    case 33:
        return "<Page Up>";
    case 34:
        return "<Page Down>";
    case 35:
        return "<End>";
    case 36:
        return "<Home>";
    case 37:
        return "<Left>";
    case 38:
        return "<Up>";
    case 39:
        return "<Right>";
    case 40:
        return "<Down>";
    case 45:
        return "<Insert>";
    case 46:
        return "<Delete>";
    case 106:
        return "Keypad *";
    case 107:
        return "Keypad +";
    case 109:
        return "Keypad -";
    case 110:
        return "Keypad .";
    case 111:
        return "Keypad /";
    default:
        break;
    }
    // These two ranges match the ASCII codes of 0-9 and A-Z, so the code prints as its own
    // character: 65 gives "A-key". Below, 96 gives "Keypad-0" and 112 gives "F1".
    if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90))
        snprintf(buffer, sizeof buffer, "%c-key", key);
    else if (key >= 96 && key <= 105)
        snprintf(buffer, sizeof buffer, "Keypad-%d", key - 96);
    else if (key >= 112 && key <= 123)
        snprintf(buffer, sizeof buffer, "F%d", key - 111);
    else
        return "<unknown>";
    return buffer;
}

const char* GetMouseEventName(int32_t s) {
    // Indexed directly by subtypes 0 to 11, so the order of the entries matters.
    static const char* const kFixed[] = {"Left Button",     "Right Button",  "Middle Button",
                                         "No Button",       "Left Pressed",  "Right Pressed",
                                         "Middle Pressed",  "Left Released", "Right Released",
                                         "Middle Released", "Mouse Enter",   "Mouse Leave"};
    static const char* const kJoystick[] = {"Left", "Right", "Up", "Down"};
    static const char* const kGlob[] = {"Glob Left Button",   "Glob Right Button",   "Glob Middle Button",
                                        "Glob Left Pressed",  "Glob Right Pressed",  "Glob Middle Pressed",
                                        "Glob Left Released", "Glob Right Released", "Glob Middle Released"};
    static char buffer[64];
    if (s >= 0 && s <= 11) return kFixed[s];
    // Each joystick has four directions, a gap of one number, then eight buttons. For the first,
    // 16 is "Left", 20 is unknown, 21 is "Button 1" and 28 is "Button 8"; the second repeats this
    // 15 higher.
    if (s >= 16 && s <= 19) {
        snprintf(buffer, sizeof buffer, "Joystick 1 %s", kJoystick[s - 16]);
        return buffer;
    }
    if (s >= 21 && s <= 28) {
        snprintf(buffer, sizeof buffer, "Joystick 1 Button %d", s - 20);
        return buffer;
    }
    if (s >= 31 && s <= 34) {
        snprintf(buffer, sizeof buffer, "Joystick 2 %s", kJoystick[s - 31]);
        return buffer;
    }
    if (s >= 36 && s <= 43) {
        snprintf(buffer, sizeof buffer, "Joystick 2 Button %d", s - 35);
        return buffer;
    }
    // The table starts at 50, so 54 reads entry 4, "Glob Right Pressed".
    if (s >= 50 && s <= 58) return kGlob[s - 50];
    if (s == 60) return "Mouse Wheel Up";
    if (s == 61) return "Mouse Wheel Down";
    return "<unknown>";
}

const char* GetOtherEventName(int32_t s) {
    static const char* const kFixed[] = {
        "Outside Room", "Intersect Boundary", "Game Start",    "Game End",    "Room Start",
        "Room End",     "No More Lives",      "Animation End", "End Of Path", "No More Health"};
    static char buffer[64];
    if (s >= 0 && s <= 9) return kFixed[s];
    // Sixteen user events count from zero: 10 is "User Defined 0" and 25 is "User Defined 15".
    if (s >= 10 && s <= 25) {
        snprintf(buffer, sizeof buffer, "User Defined %d", s - 10);
        return buffer;
    }
    if (s == 30) return "Close Button";
    if (s >= 40 && s <= 47) {
        snprintf(buffer, sizeof buffer, "Outside View %d", s - 40);
        return buffer;
    }
    // Views count from 0 here too, so 57 is view 7; 58 lies just past them and has a meaning of
    // its own.
    if (s >= 50 && s <= 57) {
        snprintf(buffer, sizeof buffer, "Boundary View %d", s - 50);
        return buffer;
    }
    if (s == 58) return "Animation Update";
    return "<unknown>";
}

const char* GetAsyncEventName(int32_t s) {
    switch (s) {
    case 60:
        return "Image Loaded";
    case 61:
        return "Sound Loaded";
    case 62:
        return "HTTP";
    case 63:
        return "Dialog";
    case 67:
        return "Cloud";
    case 68:
        return "Networking";
    case 70:
        return "Social";
    case 71:
        return "Push";
    case 72:
        return "Save-Load";
    case 73:
        return "Audio Recording";
    case 74:
        return "Audio Playback";
    case 75:
        return "System Event";
    case 80:
        return "Audio Playback Ended";
    default:
        return "<unknown>";
    }
}

const char* GetEventName(int32_t type, int32_t subtype) {
    // Separate from the buffers of the lookups below, whose results are formatted into this one;
    // sharing one buffer would make snprintf read and write the same memory.
    static char buffer[512];
    switch (type) {
    case 0:
        return "Create Event";
    case 1:
        return "Destroy Event";
    case 2:
        snprintf(buffer, sizeof buffer, "Alarm Event for alarm %d", subtype);
        break;
    case 3:
        snprintf(buffer, sizeof buffer, " Step Event%d", subtype);
        break;
    case 4:
        snprintf(buffer, sizeof buffer, " Step Event%s", Object_GetName(subtype));
        break;
    case 5:
        snprintf(buffer, sizeof buffer, "%s%s%s", "Keyboard Event for ", GetKeyName(subtype), " Key");
        break;
    case 6:
        snprintf(buffer, sizeof buffer, "%s%s", "Mouse Event for ", GetMouseEventName(subtype));
        break;
    case 7:
        // Async events share type 7 with the other events and are told apart by subtype alone: 62
        // gives "Async Event: HTTP", while 58 still goes to GetOtherEventName.
        if (subtype >= 60)
            snprintf(buffer, sizeof buffer, "Async Event: %s", GetAsyncEventName(subtype));
        else
            snprintf(buffer, sizeof buffer, "%s%s", "Other Event: ", GetOtherEventName(subtype));
        break;
    case 8:
        return "Draw Event";
    case 9:
        snprintf(buffer, sizeof buffer, "%s%s%s", "Key Press Event for ", GetKeyName(subtype), " Key");
        break;
    case 10:
        snprintf(buffer, sizeof buffer, "%s%s%s", "Key Release Event for ", GetKeyName(subtype), " Key");
        break;
    case 14:
        return "PreCreate Event";
    // Clean-up (12) and gesture (13) events have no case and end up here.
    default:
        return "<Unknown Event>";
    }
    return buffer;
}

// ---------------------------------------------------------------------------------------------
// The error dialog

int ShowErrorCodeDialog() {
    // Window messages that are waiting are handled before the modal dialog takes over.
    for (int i = 0; i < 2; ++i) {
        SleepMicros(100000, false);
        if (g_RunnerWindowHooks.pumpMessages) g_RunnerWindowHooks.pumpMessages();
    }
    // A null text becomes a single space, since both the print and the message box need a real
    // string.
    const char* text = g_ErrorDialogRecord.text ? g_ErrorDialogRecord.text : " ";
    // The error always reaches the error stream: a box can open behind a full-screen window, or
    // nowhere to be seen without a window manager, and then the game would vanish unexplained.
    fprintf(stderr, "%s\n", text);
    // Flushed now because the message box blocks until it is answered.
    fflush(stderr);
    // Without SDL's video subsystem no box is attempted, and the answer is Abort.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return 1;
    SDL_MessageBoxButtonData buttons[2] = {{0, 3, "Abort"}, {0, 4, "Ignore"}};
    SDL_MessageBoxData data = {};
    data.flags = SDL_MESSAGEBOX_ERROR;
    data.title = "Code Error";
    data.message = text;
    // Ignore is the second button, so a count of 1 leaves just Abort.
    data.numbuttons = g_ErrorDialogRecord.offerIgnore ? 2 : 1;
    data.buttons = buttons;
    int chosen = 3;
    // A box that fails to open counts as Abort.
    if (SDL_ShowMessageBox(&data, &chosen) != 0) return 1;
    // Only button id 4 means Ignore; any other value, such as the -1 SDL reports for a box closed
    // without a choice, is Abort.
    return chosen == 4 ? 0 : 1;
}

namespace {
int ShowDialogHook(const char* formattedText, bool offerIgnore) {
    g_ErrorDialogRecord.text = formattedText;
    g_ErrorDialogRecord.offerIgnore = offerIgnore;
    int r = ShowErrorCodeDialog();
    g_ErrorDialogRecord.text = nullptr;
    return r;
}

// Writes through all four pointers unchecked, so none may be null; the action number is always
// reported as 0.
void CurrentEvent(int* type, int* number, int* object, int* action) {
    *type = g_EventType;
    *number = g_EventNumber;
    *object = g_EventObject;
    *action = 0;
}

const char* CurrentRoomName() {
    return Room_GetName(g_CurrentRoomIndex);
}

const char* ObjectName(int index) {
    return Object_GetName(index);
}

// A fatal error ends the game at the end of the frame, and the process says so in its exit code.
void EndGameAfterError() {
    g_NewRoomRequest = -400;
    // An exit code already set is kept: 0 becomes 1, but 3 stays 3.
    if (g_ExitCode == 0) g_ExitCode = 1;
}
} // namespace

void EventNames_InstallErrorHooks() {
    ScriptErrorHooks& h = g_ScriptErrorHooks;
    h.currentEvent = CurrentEvent;
    h.currentRoomName = CurrentRoomName;
    h.objectName = ObjectName;
    // GetEventName is plugged in directly, so the report receives a pointer that may lead to its
    // static buffer and must use the text before the next call.
    h.eventName = GetEventName;
    h.showErrorDialog = ShowDialogHook;
    h.clearInput = IO_Clear;
    h.endGameAfterError = EndGameAfterError;
}
