// Iteration over a target: -1 self, -2 other, -3 all, -4 noone, -5 global, 0..99999 an object (its
// instances and its descendants', then the instances that became its instances in this phase
// through an object change or a reactivation), 100000 and above an instance id.
//
//   InstanceIterator it;
//   for (it.Begin(target, self, other, false); CInstance* i = it.Current(); it.Next()) ...
//
// The walk returns instances whatever their flags: callers test the flags they care about.
#pragma once
#include <cstdint>

class CInstance;
class CObjectDef;
struct InstanceListNode;

class InstanceIterator {
  public:
    InstanceListNode* node = nullptr;
    CInstance* allCursor = nullptr;
    CInstance* deactivatedCursor = nullptr;
    CObjectDef* object = nullptr;
    CInstance* single = nullptr;
    int32_t target = 0;
    int32_t phase = -1;
    int32_t index = 0;
    bool includeDeactivated = false;

    void Begin(int32_t target, CInstance* self, CInstance* other, bool includeDeactivated);
    CInstance* Current();
    void Next();

  private:
    bool Matches(CInstance* instance) const;
};
