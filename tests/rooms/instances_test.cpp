// Instances on layers: instance_create_layer and instance_create_depth, the `layer` variable,
// removal, depth changes, activation changes, element start at room start and room end.
#include "layers_support.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Run/Run_Body.h"
#include <algorithm>
#include <random>
#include <set>

namespace rooms_instances_test {

using namespace rooms_test;

int32_t IdOf(const RValue& r) {
    return RefValueIndex(&r);
}

TEST_F(Rooms, CreateLayerFindsTheLayerByNameIdOrReference) {
    CLayer* layer = Layer_Create(room, 300, "Instances");
    Layer_Create(room, 300, "Other");
    struct Case {
        const char* what;
        RValue arg;
    } cases[] = {
        {"name", Str("Instances")},
        {"name in other case", Str("iNSTANCES")},
        {"id", Num(layer->id)},
        {"layer reference", LayerRef(layer->id)},
    };
    for (Case& c : cases) {
        RValue r = Call("instance_create_layer", nullptr, {Num(4), Num(5), c.arg, Num(0)});
        FreeValue(&c.arg);
        ASSERT_EQ(RefValueType(&r), REF_INSTANCE) << c.what;
        CInstance* i = FindInstanceById(IdOf(r));
        ASSERT_NE(i, nullptr) << c.what;
        EXPECT_EQ(Events(), "14.0:" + std::to_string(i->id) + " 0.0:" + std::to_string(i->id)) << c.what;
        EXPECT_TRUE(i->flags & INST_CREATED);
        EXPECT_EQ(i->x, 4);
        EXPECT_EQ(i->depth, 300);
        CLayerInstanceElement* e = LayerElementByInstance(room, i->id);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->layer, layer);
        EXPECT_EQ(e->instance, i);
        EXPECT_EQ(layer->firstElement, e) << "a new instance goes first";
        RValue v = LayerVariable(i);
        EXPECT_EQ(RefValueType(&v), 0x8000006);
        EXPECT_EQ(RefValueIndex(&v), layer->id);
    }
    EXPECT_EQ(layer->elementCount, 4);
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(Rooms, CreateLayerWithAMissingLayerOrObject) {
    Layer_Create(room, 0, "Here");
    int32_t before = room->active.count;
    struct Case {
        RValue layer;
        int32_t object;
        const char* error;
        const char* debug;
    } cases[] = {
        {Str("Nowhere"), 0, "instance_create_layer :: specified layer \"Nowhere\" does not exist", ""},
        {Num(987654), 0, "", "Specified layer does not exist\n"},
        {LayerRef(-1), 0, "", "Specified layer does not exist\n"},
        {Str("Here"), 42, "Creating instance for non-existing object: 42", ""},
    };
    for (Case& c : cases) {
        console.debug.Clear();
        RValue r = Call("instance_create_layer", nullptr, {Num(0), Num(0), c.layer, Num(c.object)});
        FreeValue(&c.layer);
        EXPECT_EQ(errors.Take(), c.error);
        EXPECT_STREQ(console.debug.Text(), c.debug);
        EXPECT_EQ(RefValueType(&r), REF_INSTANCE);
        EXPECT_EQ(IdOf(r), -4);
    }
    EXPECT_EQ(room->active.count, before);
    EXPECT_EQ(Events(), "");
    // A fifth argument that is not a struct is reported and ignored.
    RValue name = Str("HERE");
    RValue r = Call("instance_create_layer", nullptr, {Num(0), Num(0), name, Num(0), Num(1)});
    FreeValue(&name);
    EXPECT_EQ(errors.Take(), "argument 5 needs to be a struct");
    EXPECT_NE(FindInstanceById(IdOf(r)), nullptr);
}

TEST_F(Rooms, CreateDepthUsesOnlyDynamicLayersOfThatDepth) {
    CLayer* named = Layer_Create(room, 100, "Named");
    RValue r1 = Call("instance_create_depth", nullptr, {Num(0), Num(0), Num(100.9), Num(0)});
    RValue r2 = Call("instance_create_depth", nullptr, {Num(0), Num(0), Num(100), Num(0)});
    CInstance* a = FindInstanceById(IdOf(r1));
    CInstance* b = FindInstanceById(IdOf(r2));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(LayerList(room), "100:Named 100d");
    EXPECT_EQ(a->layer, b->layer);
    EXPECT_NE(a->layer, named->id);
    EXPECT_EQ(a->depth, 100); // the layer's depth
    CLayer* dynamic = Layer_FindById(room, a->layer);
    EXPECT_EQ(ElementList(dynamic), "i" + std::to_string(b->id) + " i" + std::to_string(a->id));

    Call("instance_destroy", a, {});
    room->RemoveDestroyedInstances(false);
    EXPECT_EQ(LayerElementByInstance(room, IdOf(r1)), nullptr);
    EXPECT_EQ(dynamic->elementCount, 1);
    Call("instance_destroy", b, {});
    room->RemoveDestroyedInstances(false);
    EXPECT_EQ(LayerList(room), "100:Named");
    EXPECT_EQ(room->layers.elementIds.count, 0);
    EXPECT_EQ(room->layers.instanceElements.count, 0);
}

TEST_F(Rooms, TheLayerVariable) {
    CLayer* l1 = Layer_Create(room, 10, "One");
    CLayer* l2 = Layer_Create(room, 20, "Two");
    CInstance* i = room->CreateInstanceOnLayer(0, 0, l1, 0);
    SetLayerVariable(i, LayerRef(l2->id));
    EXPECT_EQ(IdOf(LayerVariable(i)), l2->id);
    EXPECT_EQ(l1->elementCount, 0);
    EXPECT_EQ(LayerElementByInstance(room, i->id)->layer, l2);
    EXPECT_EQ(i->depth, 20);
    SetLayerVariable(i, Num(-1)); // off every layer
    EXPECT_EQ(IdOf(LayerVariable(i)), -1);
    EXPECT_EQ(l2->elementCount, 0);
    EXPECT_EQ(i->layer, -1);
    SetLayerVariable(i, Num(l1->id));
    EXPECT_EQ(IdOf(LayerVariable(i)), l1->id);
    // The layer is gone from the room's table: the variable reads -1.
    Run_CurrentRoom = nullptr;
    EXPECT_EQ(IdOf(LayerVariable(i)), -1);
    Run_CurrentRoom = room;
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(Rooms, InstanceCopyJoinsTheSourcesLayer) {
    CLayer* layer = Layer_Create(room, 7, "Source");
    CInstance* src = room->CreateInstanceOnLayer(0, 0, layer, 0);
    RValue r = Call("instance_copy", src, {Bool(0)});
    CInstance* copy = FindInstanceById(IdOf(r));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->flags & INST_ON_LAYER);
    EXPECT_EQ(copy->layer, layer->id);
    EXPECT_EQ(LayerElementByInstance(room, copy->id)->instance, copy);
    EXPECT_EQ(LayerList(room), "7:Source");
}

TEST_F(Rooms, InstanceCopyTakesTheSourcesStateAndVariables) {
    CInstance* src = room->CreateInstanceAtDepth(3, 4, 12, 0);
    src->image_xscale = 2;
    src->hspeed = 5;
    src->SetAlarm(3, 9);
    int32_t hp = Variable_FindOrAdd("copy_test_hp"), name = Variable_FindOrAdd("copy_test_name");
    RValue v = Num(41);
    SetVariableOnTarget(src, hp, WholeValueIndex, &v);
    RValue text = Str("worm");
    SetVariableOnTarget(src, name, WholeValueIndex, &text);
    FreeValue(&text);
    RValue r = Call("instance_copy", src, {Bool(0)});
    CInstance* copy = FindInstanceById(IdOf(r));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->id, src->id);
    EXPECT_EQ(copy->image_xscale, 2);
    EXPECT_EQ(copy->hspeed, 5);
    EXPECT_EQ(copy->GetAlarm(3), 9);
    EXPECT_EQ(copy->depth, 12);
    RValue out;
    ASSERT_TRUE(GetVariableOfObject(copy, hp, WholeValueIndex, &out, false, false));
    EXPECT_EQ(out.val, 41);
    // The string is shared, not copied; changing the copy's variable leaves the source's alone.
    RValue* a = src->m_varMap->Find(name);
    RValue* b = copy->m_varMap->Find(name);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pString, b->pString);
    v = Num(1);
    SetVariableOnTarget(copy, hp, WholeValueIndex, &v);
    ASSERT_TRUE(GetVariableOfObject(src, hp, WholeValueIndex, &out, false, false));
    EXPECT_EQ(out.val, 41);
    // Destroying the source leaves the copy's shared string alive (ASan).
    room->DeleteInstance(src);
    EXPECT_STREQ(copy->m_varMap->Find(name)->pString->text, "worm");
    EXPECT_EQ(errors.Take(), "");
}

struct DepthCase {
    const char* what;
    float from, to;
    bool otherAt110; // a dynamic layer already at 110
    bool sharing;    // another instance on the same layer
    bool named;      // starts on a named layer
    bool keepsLayerId;
    const char* layers;
};

// A copy enters its object's list at the end, and a copy or a destruction takes an instance out of
// that list. Thirty thousand copies (a with loop over the copies' source) and their destruction from
// the newest take well under a second of this thread's time, and the object's list holds the
// instances in the order they were made.
TEST_F(Rooms, ManyCopiesAndTheirDestructionFindTheirPlaceInTheObjectsList) {
    CInstance* src = room->CreateInstanceAtDepth(0, 0, 0, 0);
    std::vector<CInstance*> made = {src};
    timespec t0{}, t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    for (int k = 0; k < 30000; ++k) {
        RValue r = Call("instance_copy", src, {Bool(0)});
        made.push_back(FindInstanceById(IdOf(r)));
        ASSERT_NE(made.back(), nullptr) << k;
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    const double copying = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) * 1e-9;
    EXPECT_LT(copying, 1.0);
    ASSERT_EQ(obj->instances.count, 30001);
    size_t at = 0;
    for (InstanceListNode* n = obj->instances.first; n; n = n->next, ++at)
        ASSERT_EQ(n->instance, made[at]) << at;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    for (size_t k = made.size(); k-- > 1;)
        room->DeleteInstance(made[k]);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    EXPECT_LT((double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) * 1e-9, 1.0);
    ASSERT_EQ(obj->instances.count, 1);
    EXPECT_EQ(obj->instances.first->instance, src);
    EXPECT_EQ(obj->allInstances.count, 1);
    EXPECT_EQ(errors.Take(), "");
}

// The instances a step destroys leave their object's lists in list order: every other one of
// 60,000 taken out from the front takes well under a second of this thread's time, and what stays is
// the rest in order, in the object's own list and in its parent's list of descendants; one taken out
// of the middle afterwards is found all the same.
TEST_F(Rooms, EveryOtherInstanceLeavesTheObjectsListsInOrderQuickly) {
    CObjectDef* child = Object(1, -1);
    child->parentIndex = 0;
    Object_LinkParents();
    std::vector<CInstance*> made;
    for (int k = 0; k < 60000; ++k)
        made.push_back(room->CreateInstanceAtDepth(0, 0, 0, 1));
    timespec t0{}, t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    for (size_t k = 0; k < made.size(); k += 2)
        room->DeleteInstance(made[k]);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    EXPECT_LT((double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) * 1e-9, 1.0);
    for (InstanceList* list : {&child->instances, &obj->allInstances}) {
        ASSERT_EQ(list->count, 30000);
        size_t at = 1;
        for (InstanceListNode* n = list->first; n; n = n->next, at += 2)
            ASSERT_EQ(n->instance, made[at]) << at;
        EXPECT_EQ(list->last->instance, made.back());
    }
    room->DeleteInstance(made[30001]);
    EXPECT_EQ(child->instances.count, 29999);
    EXPECT_EQ(obj->allInstances.count, 29999);
    for (InstanceListNode* n = obj->allInstances.first; n; n = n->next)
        ASSERT_NE(n->instance, made[30001]);
    EXPECT_EQ(errors.Take(), "");
}

// Instances leave their object's lists in whatever order a game takes them out. Of 100,000
// instances of a child object, 40,000 destroyed, 20,000 changed to the parent object and 20,000
// deactivated, each in a random order, take well under a second of this thread's time in all (each
// removal once walked a good part of the list); every list keeps the rest in the order they joined
// it, and the deactivated come back after the kept ones.
TEST_F(Rooms, InstancesTakenOutInRandomOrderLeaveTheObjectsListsQuickly) {
    CObjectDef* child = Object(1, -1);
    child->parentIndex = 0;
    Object_LinkParents();
    std::vector<CInstance*> made;
    for (int k = 0; k < 100000; ++k)
        made.push_back(room->CreateInstanceAtDepth(0, 0, 0, 1));
    std::vector<CInstance*> order = made;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    const auto destroyed = order.begin() + 40000, changed = destroyed + 20000, deactivated = changed + 20000;
    std::set<CInstance*> kept(deactivated, order.end()), asleep(changed, deactivated);
    timespec t0{}, t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    for (auto i = order.begin(); i != destroyed; ++i)
        room->DeleteInstance(*i);
    for (auto i = destroyed; i != changed; ++i)
        (*i)->ChangeObject(0);
    for (auto i = destroyed; i != changed; ++i)
        (*i)->ApplyObjectChange();
    for (auto i = changed; i != deactivated; ++i)
        (*i)->SetDeactivated(true);
    room->UpdateActiveLists();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    EXPECT_LT((double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) * 1e-9, 1.0);

    auto listed = [](const InstanceList& list) {
        std::vector<CInstance*> v;
        for (InstanceListNode* n = list.first; n; n = n->next)
            v.push_back(n->instance);
        EXPECT_EQ((int32_t)v.size(), list.count);
        EXPECT_EQ(list.last ? list.last->instance : nullptr, v.empty() ? nullptr : v.back());
        return v;
    };
    auto madeIn = [&](const std::set<CInstance*>& set) {
        std::vector<CInstance*> v;
        for (CInstance* i : made)
            if (set.count(i)) v.push_back(i);
        return v;
    };
    const std::vector<CInstance*> keptInOrder = madeIn(kept), changedInOrder(destroyed, changed);
    std::vector<CInstance*> parentsAll = keptInOrder;
    parentsAll.insert(parentsAll.end(), changedInOrder.begin(), changedInOrder.end());
    EXPECT_TRUE(listed(child->instances) == keptInOrder);
    EXPECT_TRUE(listed(child->allInstances) == keptInOrder);
    EXPECT_TRUE(listed(obj->instances) == changedInOrder);
    EXPECT_TRUE(listed(obj->allInstances) == parentsAll);

    for (auto i = changed; i != deactivated; ++i)
        (*i)->SetDeactivated(false);
    room->UpdateActiveLists();
    std::vector<CInstance*> childs = keptInOrder, asleepInOrder = madeIn(asleep);
    childs.insert(childs.end(), asleepInOrder.begin(), asleepInOrder.end());
    EXPECT_TRUE(listed(child->instances) == childs);
    parentsAll.insert(parentsAll.end(), asleepInOrder.begin(), asleepInOrder.end());
    EXPECT_TRUE(listed(obj->allInstances) == parentsAll);
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(Rooms, DepthChangesMoveInstancesBetweenLayers) {
    const DepthCase cases[] = {
        {"alone, small change", 100, 110, false, false, false, true, "110d"},
        {"alone, large change", 100, 130, false, false, false, false, "130d"},
        {"alone, onto a dynamic layer", 100, 110, true, false, false, false, "110d"},
        {"sharing", 100, 110, false, true, false, false, "100d 110d"},
        {"on a named layer", 100, 101, false, false, true, false, "100:N 101d"},
        {"fraction only", 100, 100.5f, false, false, false, true, "100d"},
    };
    for (const DepthCase& c : cases) {
        delete room;
        room = new CRoom();
        Run_CurrentRoom = room;
        CInstance* i =
            c.named ? room->CreateInstanceOnLayer(0, 0, Layer_Create(room, 100, "N"), 0) : AtDepth(c.from);
        if (c.sharing) AtDepth(c.from);
        CInstance* other = c.otherAt110 ? AtDepth(110) : nullptr;
        int32_t before = i->layer;
        i->depth = c.to;
        Layer_QueueDepthChange(i);
        Layer_QueueDepthChange(i); // queued once
        EXPECT_EQ(PendingLayerMoveList.count, 1);
        Layer_ProcessPendingDepthChanges(room);
        EXPECT_EQ(PendingLayerMoveList.count, 0);
        EXPECT_EQ(LayerList(room), c.layers) << c.what;
        EXPECT_EQ(i->layer == before, c.keepsLayerId) << c.what;
        CLayer* now = Layer_FindById(room, i->layer);
        ASSERT_NE(now, nullptr) << c.what;
        EXPECT_EQ(LayerElementByInstance(room, i->id)->layer, now) << c.what;
        if (other) {
            EXPECT_EQ(other->layer, i->layer) << c.what;
        }
    }
}

TEST_F(Rooms, ActivationChangesKeepDeactivatedInstancesLast) {
    CLayer* layer = Layer_Create(room, 0, "L");
    CInstance* a = room->CreateInstanceOnLayer(0, 0, layer, 0);
    CInstance* b = room->CreateInstanceOnLayer(0, 0, layer, 0);
    CLayerElement* s = Layer_NewElement(eLayerElementType_Sprite);
    Layer_AddElement(room, layer, s, false);
    std::string ia = "i" + std::to_string(a->id), ib = "i" + std::to_string(b->id),
                sp = "4#" + std::to_string(s->id);
    EXPECT_EQ(ElementList(layer), ib + " " + ia + " " + sp);
    b->SetDeactivated(true);
    room->UpdateActiveLists();
    EXPECT_EQ(ElementList(layer), ia + " " + sp + " " + ib);
    b->SetDeactivated(false);
    room->UpdateActiveLists();
    EXPECT_EQ(ElementList(layer), ib + " " + ia + " " + sp);
}

// An instance is in its object's lists once while it is active and in none while it is deactivated,
// whatever phases its object change and its activation changes fall in: a deactivated instance that
// changed object joined the new object's lists, and again when it was activated (instance_number
// counted it twice, and the lists kept it after it was freed).
TEST_F(Rooms, ObjectChangesAndActivationKeepAnInstanceInItsObjectsListsOnce) {
    CObjectDef* from = Object(1, -1);
    CObjectDef* to = Object(2, -1);
    from->parentIndex = to->parentIndex = 0; // both lists of descendants meet in obj's
    Object_LinkParents();
    enum Step { Deactivate, Activate, Change };
    const struct {
        const char* what;
        std::vector<std::vector<Step>> phases;
    } cases[] = {
        {"deactivated and changed in one phase", {{Deactivate, Change}, {Activate}}},
        {"changed and deactivated in one phase", {{Change, Deactivate}, {Activate}}},
        {"changed while deactivated", {{Deactivate}, {Change}, {Activate}}},
        {"changed, then deactivated", {{Change}, {Deactivate}, {Activate}}},
        {"activated and changed in one phase", {{Deactivate}, {Activate, Change}}},
        {"changed and activated in one phase", {{Deactivate}, {Change, Activate}}},
    };
    auto times = [](const InstanceList& list, const CInstance* i) {
        int n = 0;
        for (InstanceListNode* node = list.first; node; node = node->next)
            n += node->instance == i;
        return n;
    };
    for (const auto& c : cases) {
        CInstance* i = room->CreateInstanceAtDepth(0, 0, 0, 1);
        const int32_t id = i->id;
        for (size_t phase = 0; phase < c.phases.size(); ++phase) {
            for (Step step : c.phases[phase]) {
                if (step == Deactivate) i->Deactivate();
                if (step == Activate) i->Activate();
                if (step == Change) i->ChangeObject(2);
            }
            Run_ProcessDeferred();
            const bool active = !(i->flags & INST_IN_DEACTIVATED_LIST);
            const int in = active ? 1 : 0;
            SCOPED_TRACE(std::string(c.what) + ", phase " + std::to_string(phase));
            EXPECT_EQ(times(i->object->instances, i), in);
            EXPECT_EQ(times(i->object->allInstances, i), in);
            EXPECT_EQ(times(obj->allInstances, i), in);
            EXPECT_EQ(times((i->object == to ? from : to)->instances, i), 0);
            EXPECT_EQ(times((i->object == to ? from : to)->allInstances, i), 0);
        }
        EXPECT_EQ(i->object, to) << c.what;
        EXPECT_FALSE(i->flags & INST_IN_DEACTIVATED_LIST) << c.what;
        EXPECT_EQ(Instance_Count(2), 1) << c.what;
        room->DeleteInstance(i);
        for (InstanceList* list : {&from->instances, &to->instances, &obj->allInstances})
            for (InstanceListNode* node = list->first; node; node = node->next)
                ASSERT_NE(node->instance, i) << c.what << ": instance " << id << " freed but listed";
    }
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(Rooms, RoomStartBindsPlacesAndDropsElements) {
    CLayer* data = Layer_Create(room, 5, "FromData");
    CInstance* bound = room->CreateInstance(0, 0, 0); // placed on its object's depth layer
    room->RemoveInstanceFromLayer(bound);
    EXPECT_EQ(LayerList(room), "5:FromData");
    // Elements as the room data gives them: one for `bound`, one for an instance never made, and
    // one on a dynamic layer for an instance never made either.
    auto element = [&](CLayer* l, int32_t instanceId) {
        auto* e = static_cast<CLayerInstanceElement*>(Layer_NewElement(eLayerElementType_Instance));
        e->instanceId = instanceId;
        Layer_AddElement(room, l, e, false);
    };
    element(data, bound->id);
    element(data, 999999);
    CLayer* lonely = Layer_CreateDynamic(room, 40);
    element(lonely, 999998);
    CInstance* loose = AtDepth(3);
    room->RemoveInstanceFromLayer(loose); // its dynamic layer goes with it
    EXPECT_EQ(LayerList(room), "5:FromData 40d");

    room->StartLayerElements();
    EXPECT_EQ(LayerList(room), "3d 5:FromData");
    EXPECT_EQ(ElementList(data), "i" + std::to_string(bound->id));
    EXPECT_EQ(bound->layer, data->id);
    EXPECT_TRUE(bound->flags & INST_ON_LAYER);
    EXPECT_EQ(Layer_FindById(room, loose->layer)->depth, 3);
    EXPECT_EQ(LayerElementByInstance(room, 999999), nullptr);
}

TEST_F(Rooms, RoomEndUnbindsAndRoomsFreeCleanly) {
    CLayer* layer = Layer_Create(room, 0, "Kept");
    CInstance* i = room->CreateInstanceOnLayer(0, 0, layer, 0);
    AtDepth(50);
    Layer_RoomEnd(room);
    EXPECT_FALSE(i->flags & INST_ON_LAYER);
    EXPECT_EQ(i->layer, -1);
    CLayerInstanceElement* e = LayerElementByInstance(room, i->id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->instance, nullptr);
    EXPECT_FALSE(e->started);
    // The next start of the kept room binds the same element again.
    room->StartLayerElements();
    EXPECT_EQ(e->instance, i);
    EXPECT_EQ(i->layer, layer->id);
    EXPECT_EQ(LayerList(room), "0:Kept 50d");
}

// A kept room whose element still names an instance that was freed while another room ran: freeing
// the kept room must not reach the freed instance.
TEST_F(Rooms, AKeptRoomNeverReachesAnInstanceFreedElsewhere) {
    CRoom* kept = room;
    CInstance* traveller = AtDepth(10);
    int32_t id = traveller->id;
    // The traveller leaves without its element being unbound, as a persistent instance does.
    kept->active.Unlink(traveller);
    CRoom* next = new CRoom();
    Run_CurrentRoom = next;
    next->active.Append(traveller);
    traveller->flags &= ~INST_ON_LAYER;
    Layer_PlaceInstance(next, traveller);
    EXPECT_EQ(LayerList(next), "10d");
    next->DeleteInstance(traveller);
    EXPECT_EQ(LayerList(next), "");
    EXPECT_EQ(FindInstanceById(id), nullptr);
    delete next;
    Run_CurrentRoom = kept;
    CLayerInstanceElement* stale = LayerElementByInstance(kept, id);
    ASSERT_NE(stale, nullptr);
    EXPECT_EQ(LayerElement_BoundInstance(stale), nullptr);
    Layer_RoomEnd(kept);
    Layer_FreeAll(kept);
    EXPECT_EQ(LayerList(kept), "");
}

} // namespace rooms_instances_test

namespace rooms_instances_test {

TEST_F(Rooms, PersistentInstancesTakeTheirLayerNameAlong) {
    CLayer* walls = Layer_Create(room, 20, "Walls");
    CInstance* named = room->CreateInstanceOnLayer(0, 0, walls, 0);
    CInstance* loose = AtDepth(35.5f);
    EXPECT_STREQ(Layer_CarriedName(room, named), "Walls");
    EXPECT_EQ(Layer_CarriedName(room, loose), nullptr); // dynamic layers give no name
    Layer_RoomEnd(room);
    EXPECT_EQ(Layer_CarriedName(room, named), nullptr); // off every layer after room end

    // The next room has no "walls" layer, and its data put the named instance's id elsewhere.
    CRoom* next = new CRoom();
    CLayer* other = Layer_Create(next, 0, "Other");
    auto* stale = static_cast<CLayerInstanceElement*>(Layer_NewElement(eLayerElementType_Instance));
    stale->instanceId = named->id;
    Layer_AddElement(next, other, stale, false);
    Layer_PlaceCarriedInstance(next, named, "WALLS");
    Layer_PlaceCarriedInstance(next, loose, nullptr);
    EXPECT_EQ(LayerList(next), "0:Other 20:WALLS 35d");
    EXPECT_EQ(other->elementCount, 0);
    CLayer* made = Layer_FindByName(next, "walls");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(named->layer, made->id);
    EXPECT_EQ(LayerElementByInstance(next, named->id)->layer, made);
    EXPECT_EQ(loose->depth, 35);
    // Freeing the second room takes the instances off its layers.
    Layer_FreeAll(next);
    delete next;
    EXPECT_EQ(named->layer, -1);
    EXPECT_FALSE(named->flags & INST_ON_LAYER);
}

} // namespace rooms_instances_test
