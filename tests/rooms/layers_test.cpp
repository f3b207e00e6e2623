// The layer model: depth order, ids, lookups, element zones, removal, destruction and depth changes.
#include "layers_support.h"

namespace rooms_layers_test {

using namespace rooms_test;

// Makes an element of the type and puts it on the layer. The pointer is returned so that a test
// can read the id, owner and record afterwards.
CLayerElement* Add(CRoom* room, CLayer* layer, int32_t type) {
    CLayerElement* e = Layer_NewElement(type);
    Layer_AddElement(room, layer, e, false);
    return e;
}

TEST_F(Rooms, LayersKeepDepthOrderAndGetRisingIds) {
    CLayer* a = Layer_Create(room, 100, "First");
    CLayer* b = Layer_Create(room, 0, nullptr);
    CLayer* c = Layer_Create(room, 100, "Second");
    // Depths rise along the list, and a layer joining an equal depth goes behind the one already
    // there: Second after First. The unnamed layer prints as its depth alone.
    EXPECT_EQ(LayerList(room), "0 100:First 100:Second");
    // Ids follow the order of creation, not the place in the list: b stands first but has the
    // middle id.
    EXPECT_EQ(b->id, a->id + 1);
    EXPECT_EQ(c->id, a->id + 2);
    EXPECT_EQ(room->layers.count, 3);
    // Ids loaded from data push new ids above them.
    Layer_SetHighestLoadedId(c->id + 10);
    // The loaded id counts as taken, so with c->id + 10 loaded the next layer gets c->id + 11.
    EXPECT_EQ(Layer_Create(room, 5, nullptr)->id, c->id + 11);
    EXPECT_EQ(Layer_Create(room, 5, nullptr)->id, c->id + 12);

    // A name matches whole and without regard to case. Null and the empty string find nothing,
    // although the room holds unnamed layers by now.
    struct Find {
        const char* name;
        CLayer* want;
    } finds[] = {{"first", a}, {"SECOND", c}, {"Secon", nullptr}, {"", nullptr}, {nullptr, nullptr}};
    for (const Find& f : finds)
        EXPECT_EQ(Layer_FindByName(room, f.name), f.want) << (f.name ? f.name : "(null)");
    EXPECT_EQ(Layer_FindById(room, b->id), b);
    EXPECT_EQ(Layer_FindById(room, -1), nullptr);
    EXPECT_EQ(Layer_FindById(nullptr, b->id), nullptr);
    // Of two layers at the same depth the first in the list is found. The last argument picks
    // dynamic layers, and Layer_Create made none.
    EXPECT_EQ(Layer_FindAtDepth(room, 100, false), a);
    EXPECT_EQ(Layer_FindAtDepth(room, 100, true), nullptr);
}

TEST_F(Rooms, ElementsKeepTheirZonesAndIdsNeverRepeat) {
    CLayer* layer = Layer_Create(room, 0, "L");
    CLayerElement* s1 = Add(room, layer, eLayerElementType_Sprite);
    auto* ie = static_cast<CLayerInstanceElement*>(Layer_NewElement(eLayerElementType_Instance));
    ie->instanceId = 777; // from room data: not bound yet
    Layer_AddElement(room, layer, ie, false);
    CLayerElement* s2 = Add(room, layer, eLayerElementType_Sprite);
    // The instance was added after s1 yet comes before it, as instances have the front zone.
    // Within the sprites the newest goes first, so s2 precedes s1.
    EXPECT_EQ(ElementList(layer), "i777 4#" + std::to_string(s2->id) + " 4#" + std::to_string(s1->id));
    EXPECT_EQ(layer->elementCount, 3);
    // The lookup goes by the number in the element, so it works before an instance 777 exists.
    EXPECT_EQ(Layer_GetInstanceLayerId(room, 777), layer->id);

    CLayer* found = nullptr;
    EXPECT_EQ(Layer_FindElement(room, s1->id, &found), s1);
    EXPECT_EQ(found, layer);
    EXPECT_EQ(room->layers.cachedElement, s1);

    // A removed record is reused by the next element, under a new id.
    int32_t oldId = s2->id;
    Layer_DestroyElement(room, oldId, true, false);
    // The lookup above cached s1, yet removing s2 empties the cache as well.
    EXPECT_EQ(room->layers.cachedElement, nullptr);
    EXPECT_EQ(Layer_FindElement(room, oldId), nullptr);
    CLayerElement* s3 = Add(room, layer, eLayerElementType_Sprite);
    // s2 now points at the record in its new use, so s2->id is the new id. That is why the old one
    // was saved before the removal.
    EXPECT_EQ(s3, s2);
    EXPECT_GT(s3->id, ie->id);

    // Every element type comes from its pool with its type set; 3 is reserved.
    for (int32_t type : {1, 2, 4, 5, 6, 7, 8}) {
        CLayerElement* e = Layer_NewElement(type);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->type, type);
        Layer_AddElement(room, layer, e, false);
    }
    EXPECT_EQ(Layer_NewElement(3), nullptr);
    EXPECT_EQ(Layer_AddElement(room, nullptr, Layer_NewElement(4), false), -1);
}

TEST_F(Rooms, ElementsAtADepthAndEmptiedDynamicLayers) {
    CLayer* named = Layer_Create(room, 50, "Named");
    CLayerElement* plain = Layer_NewElement(eLayerElementType_Sprite);
    EXPECT_EQ(Layer_AddElementAtDepth(room, 60, plain, false, false), -1); // no layer at 60
    // The failed add at 60 left the element unattached, so the same one can be added here.
    EXPECT_EQ(Layer_AddElementAtDepth(room, 50, plain, false, false), plain->id);
    EXPECT_EQ(plain->layer, named);

    CLayerElement* e = Layer_NewElement(eLayerElementType_Sprite);
    // With the last argument true the element goes on a dynamic layer, made here behind Named
    // although Named has the same depth.
    Layer_AddElementAtDepth(room, 50, e, false, true);
    EXPECT_EQ(LayerList(room), "50:Named 50d");
    int32_t dynamicId = e->layer->id;
    Layer_DestroyElement(room, e->id, false, false); // not asked: the empty layer stays
    EXPECT_NE(Layer_FindById(room, dynamicId), nullptr);
    CLayerElement* f = Layer_NewElement(eLayerElementType_Sprite);
    Layer_AddElementAtDepth(room, 50, f, false, true);
    // The empty layer that was kept is used again; no second dynamic layer is made at 50.
    EXPECT_EQ(f->layer->id, dynamicId);
    // The third argument true lets the dynamic layer go with its last element.
    Layer_DestroyElement(room, f->id, true, false);
    EXPECT_EQ(Layer_FindById(room, dynamicId), nullptr);
    EXPECT_EQ(LayerList(room), "50:Named");
    Layer_DestroyElement(room, 123456789, true, false); // unknown id: nothing
}

TEST_F(Rooms, DestroyingALayerDestroysItsInstancesButNotDeactivatedOnes) {
    CLayer* layer = Layer_Create(room, 10, "Doomed");
    CInstance* a = room->CreateInstanceOnLayer(0, 0, layer, 0);
    CInstance* b = room->CreateInstanceOnLayer(0, 0, layer, 0);
    b->SetDeactivated(true);
    room->UpdateActiveLists();
    // Drops what was logged during the setup, so that the check below sees the destruction alone.
    Events();
    Layer_Destroy(room, layer->id);
    // Destroy runs before clean-up, and both for a only: the deactivated b gets neither event.
    EXPECT_EQ(Events(), "1.0:" + std::to_string(a->id) + " 12.0:" + std::to_string(a->id));
    EXPECT_TRUE(a->flags & INST_DESTROYED);
    EXPECT_FALSE(b->flags & INST_DESTROYED);
    // b lives on without a layer, so its flag, its layer id and the lookup of its element must all
    // agree on that.
    EXPECT_FALSE(b->flags & INST_ON_LAYER);
    EXPECT_EQ(b->layer, -1);
    EXPECT_EQ(LayerElementByInstance(room, b->id), nullptr);
    EXPECT_EQ(LayerList(room), "");
    // The destroyed instance is only flagged until this call, so a->flags has to be read before
    // it.
    room->RemoveDestroyedInstances(false);
}

// Layer_SetDepth without merging: falling goes before equal depths, rising goes after them.
TEST_F(Rooms, LayerDepthChangesMoveTheLayer) {
    CLayer* a = Layer_Create(room, 0, "A");
    Layer_Create(room, 10, "B");
    Layer_Create(room, 20, "C");
    struct Step {
        int32_t depth;
        const char* order;
    } steps[] = {
        {10, "10:B 10:A 20:C"},                                                 // rising to 10 goes after B
        {20, "10:B 20:C 20:A"}, {30, "10:B 20:C 30:A"}, {20, "10:B 20:A 20:C"}, // falling: before C
        {-5, "-5:A 10:B 20:C"}, {-5, "-5:A 10:B 20:C"},
    };
    // Each step starts where the last one left A: 0, 10, 20, 30, 20, -5. So the second 20 is
    // reached by falling from 30, and the last step sets the depth A already has.
    for (const Step& s : steps) {
        Layer_SetDepth(room, a, s.depth, true); // named: never merges
        EXPECT_EQ(LayerList(room), s.order) << s.depth;
    }
}

TEST_F(Rooms, MergingDynamicLayersKeepsTheThreeZones) {
    // A dynamic layer at the depth holding an active instance, a sprite and a deactivated instance.
    struct Zones {
        CLayer* layer;
        CInstance *active, *deactivated;
        CLayerElement* sprite;
    };
    // The second instance relies on landing on the dynamic layer the first one made. The sprite is
    // added last but belongs between them, because UpdateActiveLists has already moved the
    // deactivated instance's element to the end zone.
    auto zones = [&](int32_t depth) {
        Zones z;
        z.active = AtDepth(depth);
        z.layer = Layer_FindById(room, z.active->layer);
        z.deactivated = AtDepth(depth);
        z.deactivated->SetDeactivated(true);
        room->UpdateActiveLists();
        z.sprite = Add(room, z.layer, eLayerElementType_Sprite);
        return z;
    };
    // The two depths differ so that each call gets a layer of its own; at one depth they would
    // share it.
    Zones t = zones(110), m = zones(100); // the target, then the mover
    CLayer *target = t.layer, *mover = m.layer;
    CInstance *t1 = t.active, *t2 = t.deactivated, *m1 = m.active, *m2 = m.deactivated;
    CLayerElement *ts = t.sprite, *ms = m.sprite;
    auto id = [](CInstance* i) { return "i" + std::to_string(i->id); };
    auto el = [](CLayerElement* e) { return "4#" + std::to_string(e->id); };
    ASSERT_EQ(ElementList(mover), id(m1) + " " + el(ms) + " " + id(m2));

    // The id is saved because the merge removes the mover, whose record is not to be read
    // afterwards.
    int32_t moverId = mover->id;
    Layer_SetDepth(room, mover, 110, true);
    EXPECT_EQ(Layer_FindById(room, moverId), nullptr);
    EXPECT_EQ(LayerList(room), "110d");
    // The merge works zone by zone, with the mover's element ahead of the target's in each: m1 t1,
    // then ms ts, then m2 t2.
    EXPECT_EQ(ElementList(target),
              id(m1) + " " + id(t1) + " " + el(ms) + " " + el(ts) + " " + id(m2) + " " + id(t2));
    EXPECT_EQ(target->elementCount, 6);
    // Instances name their layer by id and elements by pointer, so a merge has to update both.
    for (CInstance* i : {m1, m2})
        EXPECT_EQ(i->layer, target->id);
    for (CLayerElement* e = target->firstElement; e; e = e->next)
        EXPECT_EQ(e->layer, target);
}

} // namespace rooms_layers_test
