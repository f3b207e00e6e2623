// Placeholder barrier until the generational collector lands: keeps the container stack only.
#include "Files/Code/Code_GC.h"
#include <vector>

namespace {
std::vector<ZPObjectBase*>& ContainerStack() {
    static std::vector<ZPObjectBase*> stack;
    return stack;
}
} // namespace

void GCWriteBarrier(ZPObjectBase*, ZPObjectBase*) {}
void PushCurrentContainer(ZPObjectBase* container) { ContainerStack().push_back(container); }
void PopCurrentContainer(int count) {
    auto& s = ContainerStack();
    while (count-- > 0 && !s.empty()) s.pop_back();
}
ZPObjectBase* CurrentContainer() {
    auto& s = ContainerStack();
    return s.empty() ? nullptr : s.back();
}
