// Event builtins: running event handlers on demand (the inherited handler, one of the calling
// instance's own, another object's, a user event) and queuing an asynchronous event.
#pragma once
#include "Files/Code/Code_Value.h"

class CInstance;

// The inherited step of a compiled event routine: runs the handler the running handler's defining
// object inherits from its parent, on the routine's own self and other.
void CallInheritedEvent(CInstance* self, CInstance* other);

void F_EventInherited(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_EventPerform(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_EventPerformAsync(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_EventUser(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_EventPerformObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
