/*
 * Shows dialogs through g_DialogService, either modally with a direct answer or as queued requests
 * answered by an event. An asynchronous call stores a Request and returns its id; Advance shows
 * the front request, polls it and hands the answer to Post, which builds the event's map. One
 * request is shown at a time, in the order asked. A service without begin or poll gets the same
 * requests through its modal functions, run from Dialog_Update.
 */
#include "Files/IO/IO_Dialog.h"
#include "Files/IO/IO_AsyncEvents.h"
#include "Files/Support/DS_Registry.h"
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

DialogService g_DialogService = {};

namespace {
std::string s_Caption = "Made with Kilnworks";

// One asynchronous request with private copies of its texts.
struct Request {
    int32_t id;
    DialogKind kind;
    std::string caption, text, extra; // text: the message, prompt or user; extra: default or password
    // Negative while the dialog is not on screen; Advance uses this to choose between showing and
    // polling.
    int handle = -1;
    bool ok = false;
    // For a login, result holds the user name.
    std::string result, password;
};

std::deque<std::unique_ptr<Request>> s_DialogQueue; // the front one is on screen
int32_t s_NextId = 0;

// A modal answer for a service that cannot show a dialog without waiting.
void AnswerModally(Request& r) {
    // A missing service function leaves ok false, so a question, input or login then counts as
    // cancelled.
    const DialogService& d = g_DialogService;
    switch (r.kind) {
    case DIALOG_MESSAGE:
        if (d.message) d.message(r.caption.c_str(), r.text.c_str());
        r.ok = true;
        break;
    case DIALOG_QUESTION:
        r.ok = d.question && d.question(r.caption.c_str(), r.text.c_str());
        break;
    case DIALOG_INPUT:
        r.ok = d.inputQuery && d.inputQuery(r.caption.c_str(), r.text.c_str(), r.extra.c_str(), &r.result);
        break;
    case DIALOG_LOGIN:
        r.ok = d.login && d.login(r.caption.c_str(), r.text.c_str(), r.extra.c_str(), &r.result, &r.password);
        break;
    }
}

void Post(Request& r) {
    if (r.kind == DIALOG_MESSAGE) r.ok = true; // a message has only its OK button
    // A cancelled dialog reports no text, even if the service had already written some.
    if (!r.ok) r.result.clear(), r.password.clear();
    double status = r.ok ? 1.0 : 0.0;
    // A login's status is the length of the user name plus one: "anna" gives 5. An empty name
    // gives 0 even when the dialog was confirmed.
    if (r.kind == DIALOG_LOGIN)
        status = r.ok && !r.result.empty() ? static_cast<double>(r.result.size() + 1) : 0.0;
    int32_t map =
        DS_CreateMapFromPairs(2, "id", static_cast<double>(r.id), nullptr, "status", status, nullptr);
    if (r.kind == DIALOG_INPUT) {
        DS_MapAddString(map, "result", r.result.c_str());
        // The number at the start of the text: "12abc" gives 12, and text without one gives 0.
        DS_MapAddReal(map, "value", atof(r.result.c_str()));
    } else if (r.kind == DIALOG_QUESTION) {
        DS_MapAddString(map, "result", r.ok ? "1" : "");
        DS_MapAddReal(map, "value", r.ok ? 1.0 : 0.0);
    } else if (r.kind == DIALOG_LOGIN) {
        DS_MapAddString(map, "username", r.result.c_str());
        DS_MapAddString(map, "password", r.password.c_str());
    }
    InputAsync_Post(ASYNC_DIALOG, map);
}

// Shows the oldest request; false when it is already answered.
bool Show(Request& r) {
    const DialogService& d = g_DialogService;
    if (!d.begin || !d.poll) {
        AnswerModally(r);
        return false;
    }
    r.handle = d.begin(r.kind, r.caption.c_str(), r.text.c_str(), r.extra.c_str());
    if (r.handle < 0) r.ok = false; // cannot be shown: Cancel
    return r.handle >= 0;
}

// Answers what has finished at the front of the queue and shows the next request.
void Advance(bool showFront) {
    // Runs until a dialog stays open or the queue is empty, so several requests can be answered in
    // one call, as happens with a modal service.
    while (!s_DialogQueue.empty()) {
        Request& r = *s_DialogQueue.front();
        bool open = false;
        if (showFront && r.handle < 0) {
            open = Show(r);
        } else if (r.handle >= 0) {
            // A negative answer means still open, 1 means confirmed and anything else cancelled.
            // If poll has gone since the dialog was shown, 0 cancels it, so the queue cannot get
            // stuck.
            int answer = g_DialogService.poll ? g_DialogService.poll(r.handle, &r.result, &r.password) : 0;
            open = answer < 0;
            if (!open) r.ok = answer == 1, r.handle = -1;
        }
        if (open) return;
        // Must come before the pop, which destroys the request that r refers to.
        Post(r);
        s_DialogQueue.pop_front();
        showFront = true;
    }
}

int32_t Queue(DialogKind kind, const char* text, const char* extra) {
    auto r = std::make_unique<Request>();
    r->id = s_NextId++;
    r->kind = kind;
    // The caption is fixed here, so a later Dialog_SetCaption does not change requests already
    // waiting.
    r->caption = s_Caption;
    r->text = text ? text : "";
    r->extra = extra ? extra : "";
    // Kept apart because r is empty after the move, and Advance may already have answered and
    // destroyed the request by the time this returns.
    int32_t id = r->id;
    s_DialogQueue.push_back(std::move(r));
    // The only one waiting is shown at once; a modal service answers at the next asynchronous phase.
    if (s_DialogQueue.size() == 1 && g_DialogService.begin && g_DialogService.poll) Advance(true);
    return id;
}
} // namespace

const char* Dialog_GetCaption() {
    return s_Caption.c_str();
}

void Dialog_SetCaption(const char* caption) {
    // Null or an empty text brings the default caption back.
    s_Caption = caption && caption[0] ? caption : "Made with Kilnworks";
}

void Dialog_Message(const char* text) {
    if (g_DialogService.message) g_DialogService.message(s_Caption.c_str(), text ? text : "");
}

bool Dialog_Question(const char* text) {
    return g_DialogService.question && g_DialogService.question(s_Caption.c_str(), text ? text : "");
}

bool Dialog_InputQuery(const char* prompt, const char* defaultText, std::string* out) {
    return g_DialogService.inputQuery && g_DialogService.inputQuery(s_Caption.c_str(), prompt ? prompt : "",
                                                                    defaultText ? defaultText : "", out);
}

std::string Dialog_DefaultExtension(const char* filter) {
    const char* bar = filter ? strchr(filter, '|') : nullptr;
    if (!bar) return "";
    std::string pattern = bar + 1;
    // Keeps the text between the first two bars: "Images|*.png;*.jpg|All|*.*" leaves
    // "*.png;*.jpg", which ends as "png".
    pattern = pattern.substr(0, pattern.find('|'));
    size_t dot = pattern.find('.');
    if (dot == std::string::npos) return "";
    // Only the first pattern's extension: "png;*.jpg" would make a name no one asked for.
    std::string ext = pattern.substr(dot + 1);
    ext = ext.substr(0, ext.find(';'));
    // A wildcard is no usable extension, so "*.*" gives an empty text.
    return ext.find_first_of("*?") == std::string::npos ? ext : "";
}

bool Dialog_FileChooser(bool save, const char* filter, const char* defaultName, const char* folder,
                        const char* title, std::string* out) {
    bool ok = g_DialogService.fileDialog &&
              g_DialogService.fileDialog(save, filter ? filter : "", defaultName ? defaultName : "", folder,
                                         title, out);
    if (ok && save) {
        std::string ext = Dialog_DefaultExtension(filter);
        // Only the part after the last slash is searched for a dot, so "/my.dir/save" with the
        // extension "txt" still becomes "/my.dir/save.txt".
        size_t slash = out->rfind('/');
        std::string name = out->substr(slash == std::string::npos ? 0 : slash + 1);
        if (!ext.empty() && name.find('.') == std::string::npos) *out += "." + ext;
    }
    return ok;
}

// The returned id is the "id" value in the map of the answering event, which lets the caller match
// the two.
int32_t Dialog_MessageAsync(const char* text) {
    return Queue(DIALOG_MESSAGE, text, nullptr);
}
int32_t Dialog_QuestionAsync(const char* text) {
    return Queue(DIALOG_QUESTION, text, nullptr);
}
int32_t Dialog_InputQueryAsync(const char* prompt, const char* defaultText) {
    return Queue(DIALOG_INPUT, prompt, defaultText);
}
int32_t Dialog_LoginAsync(const char* user, const char* password) {
    return Queue(DIALOG_LOGIN, user, password);
}

void Dialog_Update() {
    Advance(true);
}

void Dialog_Shutdown() {
    // Requests still waiting are dropped without an event.
    if (g_DialogService.cancelAll) g_DialogService.cancelAll();
    s_DialogQueue.clear();
}
