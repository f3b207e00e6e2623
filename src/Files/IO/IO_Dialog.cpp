#include "Files/IO/IO_Dialog.h"
#include "Files/IO/IO_AsyncEvents.h"
#include "Files/Support/DS_Registry.h"
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

DialogService g_DialogService = {};

namespace {
std::string s_Caption = "Made with Kilnworks";

enum class Kind { Message, Question, Input, Login };

struct Request {
    int32_t id;
    Kind kind;
    std::string caption, text, extra; // text: the message, prompt or user; extra: default or password
    bool ok = false;
    std::string result, password;
    std::atomic<bool> done{false};
    std::thread worker;
};

std::vector<std::unique_ptr<Request>> s_Requests;
int32_t s_NextId = 0;

void Answer(Request& r) {
    const DialogService& d = g_DialogService;
    switch (r.kind) {
    case Kind::Message:
        if (d.message) d.message(r.caption.c_str(), r.text.c_str());
        r.ok = true;
        break;
    case Kind::Question:
        r.ok = d.question && d.question(r.caption.c_str(), r.text.c_str());
        break;
    case Kind::Input:
        r.ok = d.inputQuery && d.inputQuery(r.caption.c_str(), r.text.c_str(), r.extra.c_str(), &r.result);
        break;
    case Kind::Login:
        r.ok = d.login && d.login(r.caption.c_str(), r.text.c_str(), r.extra.c_str(), &r.result, &r.password);
        break;
    }
    if (!r.ok) r.result.clear();
    r.done.store(true, std::memory_order_release);
}

int32_t Queue(Kind kind, const char* text, const char* extra) {
    auto r = std::make_unique<Request>();
    r->id = s_NextId++;
    r->kind = kind;
    r->caption = s_Caption;
    r->text = text ? text : "";
    r->extra = extra ? extra : "";
    if (g_DialogService.threadSafe) {
        Request* raw = r.get();
        r->worker = std::thread([raw] { Answer(*raw); });
    }
    int32_t id = r->id;
    s_Requests.push_back(std::move(r));
    return id;
}

void Post(Request& r) {
    int32_t map = DS_CreateMapFromPairs(2, "id", static_cast<double>(r.id), nullptr, "status",
                                        r.ok ? 1.0 : 0.0, nullptr);
    if (r.kind == Kind::Question || r.kind == Kind::Input) {
        DS_MapAddString(map, "result", r.result.c_str());
        DS_MapAddReal(map, "value", atof(r.result.c_str()));
    } else if (r.kind == Kind::Login) {
        DS_MapAddString(map, "username", r.result.c_str());
        DS_MapAddString(map, "password", r.password.c_str());
    }
    InputAsync_Post(ASYNC_DIALOG, map);
}
} // namespace

const char* Dialog_GetCaption() {
    return s_Caption.c_str();
}

void Dialog_SetCaption(const char* caption) {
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

bool Dialog_FileChooser(bool save, const char* filter, const char* defaultName, const char* folder,
                        const char* title, std::string* out) {
    return g_DialogService.fileDialog &&
           g_DialogService.fileDialog(save, filter ? filter : "", defaultName ? defaultName : "", folder,
                                      title, out);
}

int32_t Dialog_MessageAsync(const char* text) {
    return Queue(Kind::Message, text, nullptr);
}
int32_t Dialog_QuestionAsync(const char* text) {
    return Queue(Kind::Question, text, nullptr);
}
int32_t Dialog_InputQueryAsync(const char* prompt, const char* defaultText) {
    return Queue(Kind::Input, prompt, defaultText);
}
int32_t Dialog_LoginAsync(const char* user, const char* password) {
    return Queue(Kind::Login, user, password);
}

void Dialog_Update() {
    for (size_t i = 0; i < s_Requests.size();) {
        Request& r = *s_Requests[i];
        if (!r.worker.joinable() && !r.done.load(std::memory_order_acquire)) Answer(r); // shown modally now
        if (!r.done.load(std::memory_order_acquire)) {
            ++i;
            continue;
        }
        if (r.worker.joinable()) r.worker.join();
        Post(r);
        s_Requests.erase(s_Requests.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void Dialog_Shutdown() {
    if (g_DialogService.cancelAll) g_DialogService.cancelAll();
    for (std::unique_ptr<Request>& r : s_Requests)
        if (r->worker.joinable()) r->worker.join();
    s_Requests.clear();
}
