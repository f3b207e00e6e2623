// FX objects made from a filter description held by a "<name>_info" global, their parameters, and
// their attachment to the layers of the running room.
#include "Files/Code/Code_Convert.h"
#include "Files/Room/Room_Effect.h"
#include "Files/Room/Room_Main.h"
#include "assets/assets_support.h"

namespace assets_test {
namespace {

// Calls the FX builtins by name and checks what they return and what they report. SetUp stores
// this JSON text on the global object, where fx_create finds it by the filter's name with "_info"
// added. The first test works on an FX struct that belongs to no layer; the second gives one to a
// layer and follows it through Run_CurrentRoom. An ErrorCapture gathers the runtime errors, and
// Take empties it, so the order of calls and Takes matters.
const char* const kTintInfo = R"({"name": "filter_tint", "type": "filter", "parameters": [
    {"name": "g_Colour", "type": "float", "elements": 4, "default": [1, 0, 0, 1]},
    {"name": "g_Strength", "type": "float", "elements": 1, "default": 0.5},
    7,
    {"name": "g_Steps", "type": "int", "elements": 1, "arraysize": 3, "defaults": [2, 3]}]})";

class Effects : public AssetGameTest {
  protected:
    // The base set-up has to come first, because the description is added to g_GlobalObject and
    // that object must exist by then.
    void SetUp() override {
        AssetGameTest::SetUp();
        AddStructMemberString(g_GlobalObject, "filter_tint_info", kTintInfo, 0);
    }
    // A value that is not an array gives an empty list, so a wrong kind shows up as a failed
    // comparison instead of a read through pArray. ValueToReal lets int and float parameters be
    // compared alike.
    std::vector<double> Numbers(const RValue& a) {
        std::vector<double> out;
        for (int32_t i = 0; a.Kind() == KIND_ARRAY && i < a.pArray->length; ++i)
            out.push_back(ValueToReal(&a.pArray->pItems[i]));
        return out;
    }
};

TEST_F(Effects, ParametersStartAtTheirDefaultsAndTakeNewValues) {
    ErrorCapture errors;
    EXPECT_EQ(Number("fx_create", {keep(Str("filter_none"))}), -1) << "no shader of that name";
    RValue fx = Call("fx_create", {keep(Str("filter_tint"))});
    ASSERT_EQ(fx.Kind(), KIND_STRUCT);
    EXPECT_EQ(Text(Call("fx_get_name", {fx})), "filter_tint");
    RValue names = Call("fx_get_parameter_names", {fx});
    ASSERT_EQ(names.Kind(), KIND_ARRAY);
    EXPECT_EQ(names.pArray->length, 3) << "the malformed parameter is skipped";
    EXPECT_EQ(Numbers(Call("fx_get_parameter", {fx, keep(Str("g_Colour"))})),
              (std::vector<double>{1, 0, 0, 1}));
    // A parameter with one element comes back as a plain number, not as an array of one.
    EXPECT_EQ(Number("fx_get_parameter", {fx, keep(Str("g_Strength"))}), 0.5);
    // The arraysize of 3 exceeds the two listed defaults, so the missing third value is filled
    // with 0. This parameter follows the bare 7 in the description, so reading goes on past a bad
    // entry.
    EXPECT_EQ(Numbers(Call("fx_get_parameter", {fx, keep(Str("g_Steps"))})), (std::vector<double>{2, 3, 0}));
    EXPECT_EQ(Number("fx_get_parameter", {fx, keep(Str("kwAffectsSingleLayerOnly"))}), -1) << "no parameter";

    // Three values given to a one-element parameter are all kept, and it then reads back as an
    // array. The single value set next turns it back into a plain number.
    Call("fx_set_parameter", {fx, keep(Str("g_Strength")), Num(1), Num(0), Num(0)});
    EXPECT_EQ(Numbers(Call("fx_get_parameter", {fx, keep(Str("g_Strength"))})),
              (std::vector<double>{1, 0, 0}));
    Call("fx_set_parameter", {fx, keep(Str("g_Strength")), Num(5)});
    EXPECT_EQ(Number("fx_get_parameter", {fx, keep(Str("g_Strength"))}), 5);
    // Setting an unknown name does not create the parameter, so reading it still gives -1.
    Call("fx_set_parameter", {fx, keep(Str("nope")), Num(5)});
    EXPECT_EQ(Number("fx_get_parameter", {fx, keep(Str("nope"))}), -1);
    RValue params = Call("fx_get_parameters", {fx});
    ASSERT_EQ(params.Kind(), KIND_STRUCT);
    EXPECT_STREQ(params.pObj->m_className, "EffectParameterObject");
    EXPECT_EQ(Member(params, "g_Strength").val, 5);
    RValue changes = keep(Call("fx_get_parameters", {fx}));
    AddStructMemberReal(changes.pObj, "g_Strength", 9, 0);
    // This member matches no parameter of the filter; passing it along must not raise an error.
    AddStructMemberReal(changes.pObj, "other", 1, 0);
    Call("fx_set_parameters", {fx, changes});
    EXPECT_EQ(Number("fx_get_parameter", {fx, keep(Str("g_Strength"))}), 9);

    EXPECT_EQ(Number("fx_get_single_layer", {fx}), 0);
    Call("fx_set_single_layer", {fx, Bool(1)});
    EXPECT_EQ(Number("fx_get_single_layer", {fx}), 1);
    // Nothing has been taken since the start of the test, so this also shows that the unknown
    // names above were silent.
    EXPECT_EQ(errors.Take(), "");
    EXPECT_EQ(Number("fx_get_name", {Num(5)}), -1);
    EXPECT_EQ(errors.Take(), "fx_get_name() - parameter should be an FX object");
    // The builtin is registered with -1 arguments because the number of values varies, so it has
    // to notice by itself that no value follows the name.
    EXPECT_EQ(Number("fx_set_parameter", {fx, keep(Str("g_Strength"))}), -1);
    EXPECT_EQ(errors.Take(), "fx_set_parameter() - wrong number of arguments");
    Call("fx_set_parameters", {fx, Num(1)});
    EXPECT_EQ(errors.Take(), "fx_set_parameters() - second parameter should be a parameter struct");
}

TEST_F(Effects, LayersHoldEnableAndDropTheirEffect) {
    ErrorCapture errors;
    RValue fx = Call("fx_create", {keep(Str("filter_tint"))});
    EXPECT_EQ(Number("layer_get_fx", {keep(Str("Tiles"))}), -1);
    Call("layer_set_fx", {keep(Str("tiles")), fx}); // names compare without case
    RValue held = Call("layer_get_fx", {keep(Str("Tiles"))});
    EXPECT_EQ(held.pObj, fx.pObj) << "the layer holds the FX object itself";
    ASSERT_NE(Run_CurrentRoom, nullptr);
    EXPECT_EQ(Run_CurrentRoom->effectLayerIds, (std::vector<int32_t>{7}));
    // The same layer is now addressed by its id instead of its name, and its id must not be listed
    // a second time.
    Call("layer_set_fx", {Num(7), fx});
    EXPECT_EQ(Run_CurrentRoom->effectLayerIds.size(), 1u) << "no duplicates";
    EXPECT_EQ(Number("layer_fx_is_enabled", {keep(Str("Tiles"))}), 1);
    Call("layer_enable_fx", {keep(Str("Tiles")), Bool(0)});
    EXPECT_EQ(Number("layer_fx_is_enabled", {keep(Str("Tiles"))}), 0);
    // An unknown layer also answers 1, so this result alone does not show that a layer exists or
    // has an effect.
    EXPECT_EQ(Number("layer_fx_is_enabled", {keep(Str("nolayer"))}), 1);
    Call("layer_clear_fx", {keep(Str("Tiles"))});
    EXPECT_EQ(Number("layer_get_fx", {keep(Str("Tiles"))}), -1);
    // Clearing must remove the id from the room's list as well as the object from the layer.
    EXPECT_TRUE(Run_CurrentRoom->effectLayerIds.empty());
    EXPECT_EQ(Text(Call("fx_get_name", {fx})), "filter_tint") << "the FX object outlives the layer's hold";
    EXPECT_EQ(errors.Take(), "");
    Call("layer_clear_fx", {keep(Str("Tiles")), Num(1)});
    EXPECT_EQ(errors.Take(), "layer_get_fx() - wrong number of arguments");
    Call("layer_set_fx", {keep(Str("Tiles")), Num(3)});
    EXPECT_EQ(errors.Take(), "layer_set_fx() - second parameter should be an FX object");
}

} // namespace
} // namespace assets_test
