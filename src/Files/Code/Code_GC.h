// The collector's write barrier and the current-container stack. Every store of an object
// reference into a struct, array or data structure goes through GCWriteBarrier; code that
// writes into a container pushes it first and pops it afterwards.
#pragma once

class ZPObjectBase;

void GCWriteBarrier(ZPObjectBase* container, ZPObjectBase* child);
void PushCurrentContainer(ZPObjectBase* container);
void PopCurrentContainer(int count = 1);
ZPObjectBase* CurrentContainer();
