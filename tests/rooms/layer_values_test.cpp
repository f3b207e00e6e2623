// What a layer holds for scripts: begin and end scripts with their checks, and collected values that
// stay alive while a layer holds them and go once the layer is destroyed.
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "gc/gc_support.h"
#include "values/values_support.h"

namespace rooms_layer_values_test {

class LayerValues : public GCWorld {
  protected:
    void SetUp() override {
        GCWorld::SetUp();
        room = new CRoom();
        layer = Layer_Create(room, 0, "Scripted");
    }
    // The room goes first, while the collector's world still stands, because its layers can hold
    // collected values up to this point.
    void TearDown() override {
        delete room;
        GCWorld::TearDown();
    }
    CRoom* room = nullptr;
    CLayer* layer = nullptr;
    ErrorCapture errors;
};

TEST_F(LayerValues, ScriptChecksAndWhatCountsAsAScript) {
    struct Case {
        const char* what;
        RValue value;
        const char* error;
        bool runnable;
    } cases[] = {
        {"script index", Num(3), "", true},
        {"none", Num(-1), "", false},
        {"script reference", Ref(0x1000005, 2), "", true},
        {"int64", I64(0), "", true},
        {"text", Str("scr_begin"), "layer_script_begin :: invalid script reference", false},
        {"sprite reference", Ref(0x1000001, 2), "layer_script_begin :: invalid script reference", true},
    };
    for (Case& c : cases) {
        layer->SetBeginScript(&c.value);
        EXPECT_EQ(errors.Take(), c.error) << c.what;
        // A rejected value is kept as well, so the error doesn't stop the assignment: the sprite
        // reference raises it and still counts as runnable, while text doesn't.
        EXPECT_EQ(layer->beginScript.Kind(), c.value.Kind()) << c.what << ": stored all the same";
        EXPECT_EQ(layer->HasBeginScript(), c.runnable) << c.what;
        FreeValue(&c.value);
    }
    RValue n = Num(1);
    layer->SetEndScript(&n);
    EXPECT_TRUE(layer->HasEndScript());
    RValue s = Str("x");
    layer->SetEndScript(&s);
    EXPECT_EQ(errors.Take(), "layer_script_end :: invalid script reference");
    FreeValue(&s);
    // The numbers, text and references set above leave the proxy uncreated; the structs of the
    // next test do create it.
    EXPECT_EQ(layer->proxy, nullptr) << "no collected value was stored";
}

TEST_F(LayerValues, CollectedValuesLiveAsLongAsTheLayerHoldsThem) {
    ZPObjectBase* effect = NewStruct();
    ZPObjectBase* script = NewStruct();
    RValue e{}, s{};
    InitObjectValue(&e, effect);
    InitObjectValue(&s, script);
    Layer_SetEffect(layer, &e);
    layer->SetBeginScript(&s);
    EXPECT_EQ(errors.Take(), "layer_script_begin :: invalid script reference"); // a struct, not a method
    ASSERT_NE(layer->proxy, nullptr);
    // The locals e and s are still in scope at both collections, so the different outcomes show
    // that the layer, and not these locals, keeps the structs alive.
    CollectAll();
    EXPECT_TRUE(Alive(effect));
    EXPECT_TRUE(Alive(script));
    // Ends the layer's hold on both structs, which the next collection may then take. The layer
    // pointer must not be used after this; TearDown deletes only the room.
    Layer_Destroy(room, layer->id);
    CollectAll();
    EXPECT_FALSE(Alive(effect));
    EXPECT_FALSE(Alive(script));
}

} // namespace rooms_layer_values_test
