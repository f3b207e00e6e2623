#include "Files/Function/Function_Event.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"

namespace {
constexpr uint32_t kUserEventBase = 10; // user event n is Other subtype n + 10

// event_perform and event_user: self's own handler (or its inherited copy). A script exception that
// leaves the handler is not the caller's to catch: it ends at the unhandled-exception handler.
void PerformOnSelf(CInstance* self, CInstance* other, int32_t type, int32_t subtype) {
    if (!self) return;
    int32_t object = self->m_kind == OBJECT_KIND_INSTANCE ? self->object_index : -1;
    try {
        PerformEvent(self, other, object, type, subtype);
    } catch (ZPKWLException& e) {
        HandleUncaughtException(&e.Value());
    }
}
} // namespace

void CallInheritedEvent(CInstance* self, CInstance* other) {
    // Each handler runs with event_object naming the object that defines it, so the parent of that
    // object holds the next handler up the chain (its own or the copy of a nearer ancestor's).
    CObjectDef* defining = Object_Get(g_EventObject);
    if (!defining) {
        RaiseScriptError("Attempt to dispatch event on non-instance object");
        return;
    }
    PerformEvent(self, other, defining->parentIndex, g_EventType, g_EventNumber);
}

void F_EventInherited(RValue&, CInstance* self, CInstance* other, int, RValue*) {
    CallInheritedEvent(self, other);
}

void F_EventPerform(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    int32_t type = ArgInt32(args, 0);
    int32_t subtype = ArgInt32(args, 1);
    PerformOnSelf(self, other, type, subtype);
}

void F_EventUser(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    // Not range-checked; the sum wraps rather than overflowing for numbers near the int limit.
    uint32_t number = static_cast<uint32_t>(ArgInt32(args, 0));
    PerformOnSelf(self, other, EVENT_OTHER, static_cast<int32_t>(number + kUserEventBase));
}

void F_EventPerformObject(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    int32_t object = ArgInt32(args, 0);
    int32_t type = ArgInt32(args, 1);
    int32_t subtype = ArgInt32(args, 2);
    PerformEvent(self, other, object, type, subtype);
}

void F_EventPerformAsync(RValue&, CInstance*, CInstance*, int, RValue* args) {
    int32_t subtype = ArgInt32(args, 0);
    int32_t map = ArgInt32(args, 1);
    // The map belongs to the request from here on: it is destroyed once delivered.
    AsyncRequest_Post(map, subtype);
}
