/*
 * Holds two script structs, the configuration and the subscription data, and keeps them in step
 * with a wallpaper host that exchanges JSON messages. Scripts define them through two builtins and
 * read them through two variables. A host message enters at Wallpaper_HandleMessage, is converted
 * from JSON, replaces the "value" member of a holder struct and then raises an event so that
 * instances can read the new state. What scripts defined is also kept as JSON text, because the
 * host may connect later than the definition and is then sent it again. Sending needs both
 * wallpaper mode and a link made by Wallpaper_StartNetwork.
 */
#include "wallpaper/wallpaper_functions.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_ArrayResult.h"
#include "Files/Function/Function_File_Json.h"
#include "Files/Object/Object_Event.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Support/DS_Registry.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/Timing.h"
#include "wallpaper/NetworkManager.h"
#include <cstdlib>
#include <json-c/json.h>
#include <cstring>
#include <memory>

namespace {

// Both numbers are subtypes that Apply and wallpaper_set_config pass to PerformEventAll together
// with event type 7.
constexpr int32_t kConfigEvent = 79;
constexpr int32_t kSubscriptionEvent = 81;
constexpr uint32_t kMemberFlags = PROP_ENUMERABLE | PROP_CONFIGURABLE | PROP_WRITABLE;

ZPObjectBase* s_ConfigHolder = nullptr;       // {type: "config", value: the configuration}
ZPObjectBase* s_SubscriptionHolder = nullptr; // {type: "subscription_data", value: the data}
// Ready-made JSON. An empty text means the game has not defined that part yet, and the "connected"
// reply then leaves it out.
std::string s_DefinitionText, s_InitialConfigText, s_SubscriptionsText;
bool s_MouseHook = false;
std::unique_ptr<NetworkManager> s_Network;
// Guards against registering WalkRoots twice. Wallpaper_Reset leaves it set on purpose of that:
// the walker stays registered and simply finds null holders until the next definition.
bool s_RootsWalked = false;

// The holders are reachable only through these static pointers, which the collector cannot see by
// itself. Without this walk it could free a holder while the statics still point at it.
void WalkRoots() {
    if (s_ConfigHolder) GCPushGray(s_ConfigHolder, true);
    if (s_SubscriptionHolder) GCPushGray(s_SubscriptionHolder, true);
}

// The runner keeps both holders alive between frames.
void EnsureRoots() {
    if (s_RootsWalked) return;
    s_RootsWalked = true;
    GCAddRootWalker(WalkRoots);
}

// The text returned by json-c belongs to the JSON object, so it is copied into a std::string
// before json_object_put releases that object. The lock covers the whole conversion, as it covers
// the opposite one in ApplyJson.
std::string ToJson(const RValue* value) {
    DsLockGuard lock;
    json_object* obj = Value_ToJson("", value);
    const char* text = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN);
    std::string out = text ? text : "null";
    json_object_put(obj);
    return out;
}

std::string ObjectJson(ZPObjectBase* object) {
    RValue v;
    InitObjectValue(&v, object);
    return ToJson(&v);
}

void NewStruct(RValue* v) {
    NewObjectValue(v);
    ConstructPlainStruct(v);
}

// Text is dropped without notice when there is no wallpaper mode or no link. Callers need not
// check, because the stored texts are sent again on "connected".
void Send(const std::string& text) {
    if (g_RunnerOptions.wallpaper && s_Network) s_Network->Send(text.data(), text.size());
}

// What is wrong with a host's message goes to the link's limited log.
void HostLog(const char* text) {
    if (s_Network)
        s_Network->Log("%s", text);
    else
        DebugConsole->Output("%s", text);
}

// The holder has the same type and value layout as a message, so ObjectJson can send it as it
// stands. The new struct is not freed here: the caller must store the pointer in one of the
// statics that WalkRoots reports.
ZPObjectBase* NewHolder(const char* type, const RValue* value) {
    RValue holder;
    NewStruct(&holder);
    AddStructMemberString(holder.pObj, "type", type, kMemberFlags);
    AddStructMemberValue(holder.pObj, "value", value, kMemberFlags);
    return holder.pObj;
}

// A member of a definition element, or null.
RValue* Member(ZPObjectBase* object, const char* name) {
    RValue* v = FindStructMemberRef(object, name);
    // Unset and undefined members count as absent, so callers test for null only.
    return v && v->Kind() != KIND_UNSET && v->Kind() != KIND_UNDEFINED ? v : nullptr;
}

// Reduces a definition to plain names and values, calling itself for each section. For example
// [{type: "section", name: "look", children: [{name: "speed", value: 3}]}] gives {look: {speed:
// 3}}. After a false result the target may already hold earlier elements, so the caller must
// discard it.
bool ParseDefinition(ZPObjectBase* target, const RValue* array) {
    int32_t count = array->pArray ? array->pArray->length : 0;
    for (int32_t i = 0; i < count; ++i) {
        const RValue* element = &array->pArray->pItems[i];
        if (element->Kind() != KIND_STRUCT || !element->pObj) {
            RaiseScriptError("Error in LiveWallpaper config definition. Array members should be objects.");
            return false;
        }
        ZPObjectBase* e = element->pObj;
        RValue* type = Member(e, "type");
        RValue* name = Member(e, "name");
        RValue* value = Member(e, "value");
        RValue* children = Member(e, "children");
        bool section = type && type->Kind() == KIND_STRING && ValueStringText(type) &&
                       strcmp(ValueStringText(type), "section") == 0;
        const char* key = name && name->Kind() == KIND_STRING ? ValueStringText(name) : nullptr;
        // A section without children is not special: it goes on to the test below and needs a name
        // and a value like other elements.
        if (section && children) {
            if (children->Kind() != KIND_ARRAY) {
                RaiseScriptError("Error in LiveWallpaper config definition. Expected array in children "
                                 "property in section.");
                return false;
            }
            RValue inner;
            NewStruct(&inner);
            bool ok = ParseDefinition(inner.pObj, children);
            // The children of a section without a name are still checked for errors, but their
            // values do not enter the configuration.
            if (ok && key) AddStructMemberValue(target, key, &inner, kMemberFlags);
            FreeValue(&inner);
            if (!ok) return false;
            continue;
        }
        // An element without a string name or without a value is skipped, not refused. It still
        // reaches the host, since the definition message carries the script's array whole.
        if (!key || !value) continue;
        RValue converted;
        switch (value->Kind()) {
        case KIND_NUMBER:
        case KIND_BOOL:
            // A boolean enters the configuration as a real number, while the integer kinds below
            // keep their own kind.
            InitReal(&converted, value->val);
            break;
        case KIND_INT32:
        case KIND_INT64:
            converted = *value;
            break;
        case KIND_STRING:
            NewStringValue(&converted, ValueStringText(value) ? ValueStringText(value) : "");
            break;
        default:
            RaiseScriptError(
                "Error in LiveWallpaper config definition. Unsupported value of property '%s' of "
                "kind '%i'.",
                key, static_cast<int>(value->Kind()));
            return false;
        }
        AddStructMemberValue(target, key, &converted, kMemberFlags);
        FreeValue(&converted);
    }
    return true;
}

// Replaces the holder's value with the new struct and tells every instance. A host's message that
// carries something else is only logged: outside input must not end the game.
void Apply(ZPObjectBase* holder, RValue* value, int32_t event, bool fromHost) {
    // Before the game has defined this part there is nothing to update, so the host's data is
    // dropped and no event is sent.
    if (!holder) return;
    if (value->Kind() != KIND_STRUCT || !value->pObj) {
        if (fromHost)
            HostLog("Error in LiveWallpaper config update. Expected object as argument.\n");
        else
            RaiseScriptError("Error in LiveWallpaper config update. Expected object as argument.");
        return;
    }
    // Only the member changes and the holder stays the same object, so the static pointers remain
    // valid. The assignment comes before the event because handlers read the new value through the
    // builtin variables.
    AddStructMemberValue(holder, "value", value, kMemberFlags);
    PerformEventAll(7, event);
}

// The JSON object stays the caller's and is not released here. The lock ends with the inner block,
// before Apply runs the instances' event code.
void ApplyJson(ZPObjectBase* holder, json_object* object, int32_t event) {
    RValue value;
    {
        DsLockGuard lock;
        Value_FromJson(&value, "", object);
    }
    Apply(holder, &value, event, true);
    FreeValue(&value);
}

void ApplyConfigText(const std::string& text) {
    json_tokener_error error = json_tokener_success;
    json_object* object = json_tokener_parse_verbose(text.c_str(), &error);
    if (error != json_tokener_success) {
        DebugConsole->Output("JSON parse error of LiveWallpaper config update.\n");
    } else {
        ApplyJson(s_ConfigHolder, object, kConfigEvent);
    }
    // json_object_put accepts null, so a failed parse needs no separate path.
    json_object_put(object);
}

// The whole definition is parsed before any static is changed, so a refused one leaves the
// previous configuration in force. Unlike subscriptions, this works outside wallpaper mode too;
// only the sending is then skipped.
void F_WallpaperSetConfig(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || args[0].Kind() != KIND_ARRAY) {
        RaiseScriptError("Error in LiveWallpaper config definition. Expected array.");
        return;
    }
    EnsureRoots();
    RValue config;
    NewStruct(&config);
    if (!ParseDefinition(config.pObj, &args[0])) {
        FreeValue(&config);
        RaiseScriptError("Error parsing LiveWallpaper initial config.");
        return;
    }
    RValue message;
    NewStruct(&message);
    AddStructMemberString(message.pObj, "type", "config_definition", kMemberFlags);
    AddStructMemberValue(message.pObj, "value", &args[0], kMemberFlags);
    s_DefinitionText = ToJson(&message);
    FreeValue(&message);
    s_ConfigHolder = NewHolder("config", &config);
    // Kept as text, not as a struct, so that later changes to the configuration cannot reach it.
    // "config_reset" parses it again. It is taken before the event, ahead of anything the handlers
    // do.
    s_InitialConfigText = ToJson(&config);
    FreeValue(&config);
    PerformEventAll(7, kConfigEvent);
    Send(s_DefinitionText);
    // The holder is turned into JSON after the event has run, so the host receives the
    // configuration as the handlers left it.
    Send(ObjectJson(s_ConfigHolder));
}

void F_WallpaperSetSubscriptions(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (!g_RunnerOptions.wallpaper) return;
    if (argc < 1 || args[0].Kind() != KIND_ARRAY) {
        RaiseScriptError("Error in LiveWallpaper subscriptions definition. Expected array.");
        return;
    }
    EnsureRoots();
    const RValueArray* items = args[0].pArray;
    int32_t count = items ? items->length : 0;
    RValue list;
    Array_CreateFromReals(&list, 0, nullptr);
    bool mouse = false;
    for (int32_t i = 0; i < count; ++i) {
        const RValue* item = &items->pItems[i];
        if (item->Kind() != KIND_STRING) {
            FreeValue(&list);
            RaiseScriptError(
                "Error in LiveWallpaper subscriptions definition. Array members should be strings.");
            return;
        }
        const char* text = ValueStringText(item) ? ValueStringText(item) : "";
        mouse = mouse || strcmp(text, "desktop_mouse") == 0;
        RValue copy;
        NewStringValue(&copy, text);
        Array_Push(&list, &copy);
        FreeValue(&copy);
    }
    // Collected in a local and stored only here, so an array refused halfway does not change the
    // mouse setting. A later call without "desktop_mouse" turns it off.
    s_MouseHook = mouse;
    RValue value, message;
    NewStruct(&value);
    AddStructMemberString(value.pObj, "subscriber", "win_runner", kMemberFlags);
    AddStructMemberValue(value.pObj, "subscriptions", &list, kMemberFlags);
    FreeValue(&list);
    NewStruct(&message);
    AddStructMemberString(message.pObj, "type", "subscriptions", kMemberFlags);
    AddStructMemberValue(message.pObj, "value", &value, kMemberFlags);
    FreeValue(&value);
    s_SubscriptionsText = ToJson(&message);
    FreeValue(&message);
    // A new subscription starts with an empty struct, which drops data received earlier. Scripts
    // can therefore read the variable before the host has sent anything. No event is raised for
    // this.
    RValue empty;
    NewStruct(&empty);
    s_SubscriptionHolder = NewHolder("subscription_data", &empty);
    FreeValue(&empty);
    Send(s_SubscriptionsText);
}

// Hands out the inner struct, not the holder around it. The result is false until the matching
// builtin has created the holder.
bool GetHolderValue(ZPObjectBase* holder, RValue* out) {
    if (!holder) return false;
    RValue* value = FindStructMemberRef(holder, "value");
    if (!value || value->Kind() != KIND_STRUCT) return false;
    InitObjectValue(out, value->pObj);
    return true;
}

bool GetWallpaperConfig(CInstance*, int, RValue* out) {
    return GetHolderValue(s_ConfigHolder, out);
}
bool GetWallpaperSubscriptionData(CInstance*, int, RValue* out) {
    return GetHolderValue(s_SubscriptionHolder, out);
}

} // namespace

void RegisterWallpaperFunctions() {
    AddBuiltinFunction("wallpaper_set_config", F_WallpaperSetConfig, 1, true);
    AddBuiltinFunction("wallpaper_set_subscriptions", F_WallpaperSetSubscriptions, 1, true);
}

void RegisterWallpaperVariables() {
    RegisterBuiltinVariable("wallpaper_config", GetWallpaperConfig, nullptr, false);
    RegisterBuiltinVariable("wallpaper_subscription_data", GetWallpaperSubscriptionData, nullptr, false);
}

// The parsed packet owns "type" and "value", which are only borrowed here, so each way out
// releases the packet alone and does so last. A packet without a string type, or with an unknown
// one, is ignored without a log line.
void Wallpaper_HandleMessage(const std::string& text) {
    json_tokener_error error = json_tokener_success;
    json_object* packet = json_tokener_parse_verbose(text.c_str(), &error);
    if (error != json_tokener_success) {
        HostLog("JSON parse error of packet.\n");
        json_object_put(packet);
        return;
    }
    if (!json_object_is_type(packet, json_type_object)) {
        HostLog("Unsupported structure of packet.\n");
        json_object_put(packet);
        return;
    }
    json_object* type = nullptr;
    json_object* value = nullptr;
    json_object_object_get_ex(packet, "type", &type);
    bool hasValue = json_object_object_get_ex(packet, "value", &value);
    const char* kind =
        type && json_object_is_type(type, json_type_string) ? json_object_get_string(type) : nullptr;
    if (!kind) {
    } else if (strcmp(kind, "connected") == 0) {
        // The host's own values are applied first, so the configuration sent back below already
        // contains them. The definition goes out before the configuration it describes.
        if (hasValue) ApplyJson(s_ConfigHolder, value, kConfigEvent);
        if (!s_DefinitionText.empty()) Send(s_DefinitionText);
        if (s_ConfigHolder) Send(ObjectJson(s_ConfigHolder));
        if (!s_SubscriptionsText.empty()) Send(s_SubscriptionsText);
    } else if (strcmp(kind, "config_update") == 0) {
        if (hasValue) ApplyJson(s_ConfigHolder, value, kConfigEvent);
    } else if (strcmp(kind, "config_reset") == 0) {
        if (s_ConfigHolder) {
            ApplyConfigText(s_InitialConfigText);
            // The restored configuration is sent back to the host, which "config_update" does not
            // do.
            Send(ObjectJson(s_ConfigHolder));
        }
    } else if (strcmp(kind, "subscription_data") == 0) {
        if (hasValue) ApplyJson(s_SubscriptionHolder, value, kSubscriptionEvent);
    }
    json_object_put(packet);
}

int Wallpaper_HostPort() {
    // Test-only: process tests run a host of their own on a port of their range.
    const char* text = getenv("KILNWORKS_TEST_WALLPAPER_PORT");
    // atoi gives 0 for text that is not a number, so "abc", "0" and "70000" all end in the default
    // port.
    const int port = text ? atoi(text) : 0;
    return port > 0 && port < 65536 ? port : kWallpaperPort;
}

void Wallpaper_StartNetwork(int port) {
    // The link is made once. A second call with another port keeps the first link and its port and
    // only calls Connect again.
    if (!s_Network) s_Network = std::make_unique<NetworkManager>("127.0.0.1", port, Wallpaper_HandleMessage);
    s_Network->Connect();
}

// The link stays owned here. The result is null before Wallpaper_StartNetwork, and a pointer kept
// across Wallpaper_Reset is no longer valid.
NetworkManager* Wallpaper_GetNetworkManager() {
    return s_Network.get();
}

void Wallpaper_Process() {
    if (s_Network) s_Network->Process(GetTimeMicros());
}

bool Wallpaper_MouseHookOn() {
    return s_MouseHook;
}

void Wallpaper_Reset() {
    s_ConfigHolder = s_SubscriptionHolder = nullptr;
    s_DefinitionText.clear();
    s_InitialConfigText.clear();
    s_SubscriptionsText.clear();
    s_MouseHook = false;
    s_Network.reset();
}
