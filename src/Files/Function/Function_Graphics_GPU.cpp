// The GPU state builtins: setters and getters of the render-state manager's numbered render and
// sampler states, the state stack, the whole set into and out of a ds_map, the batch and texture
// flushes, and the lights.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_ArrayResult.h"
#include "Files/Debug/Debug_Remote.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Lights.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Registry.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Script calls become reads and writes of 32-bit state words held by one global render-state
// manager, reached through RSM(). A setter checks its argument count, converts the arguments to a
// word and stores it; a getter loads the word and turns it back into a number, a flag or an array.
// Float states travel as raw bits, so writer and reader must agree on which states are floats.
// Constant tables drive the sampler builtins and the map builtins, the latter in both directions.
// Depth, flushes and lights bypass the manager and use other globals and functions.
RenderStateManager& RSM() {
    return g_RenderStateManager;
}

// One row ties a map key to a state number. isFloat tells whether the stored word holds the bits
// of a float or a whole number; with the wrong flag a stored 1.0 would show up in the map as
// 1065353216.
struct KeyRow {
    const char* key;
    int32_t state;
    bool isFloat;
};
// The keys of gpu_get_state / gpu_set_state, in map order.
const KeyRow kRenderStateKeys[18] = {
    {"blendenable", RS_ALPHABLENDENABLE, false},
    {"ztestenable", RS_ZTESTENABLE, false},
    {"zfunc", RS_ZFUNC, false},
    {"zwriteenable", RS_ZWRITEENABLE, false},
    {"fogenable", RS_FOGENABLE, false},
    {"fogcolor", RS_FOGCOLOR, false},
    {"fogstart", RS_FOGSTART, true},
    {"fogend", RS_FOGEND, true},
    {"cullmode", RS_CULLMODE, false},
    {"srcblend", RS_SRCBLEND, false},
    {"destblend", RS_DESTBLEND, false},
    {"srcblendalpha", RS_SRCBLENDALPHA, false},
    {"destblendalpha", RS_DESTBLENDALPHA, false},
    {"sepalphaenable", RS_SEPARATEALPHABLENDENABLE, false},
    {"colorwriteenable", RS_COLORWRITEENABLE, false},
    {"alphatestenable", RS_ALPHATESTENABLE, false},
    {"alphatestref", RS_ALPHAREF, false},
    {"alphatestfunc", RS_ALPHAFUNC, false},
};
// These names are only the first part of a map key: the stage number is added behind, as in
// magfilter0. The lookup compares the leading text, so no name here may be the start of another.
// Scripts see these texts as map keys, so even mipmip has to stay as spelled.
const KeyRow kSamplerStateKeys[10] = {
    {"magfilter", SS_MAGFILTER, false}, {"minfilter", SS_MINFILTER, false},
    {"mipfilter", SS_MIPFILTER, false}, {"addressu", SS_ADDRESSU, false},
    {"addressv", SS_ADDRESSV, false},   {"mipmip", SS_MINMIP, true},
    {"maxmip", SS_MAXMIP, true},        {"mipbias", SS_MIPBIAS, true},
    {"maxaniso", SS_MAXANISO, false},   {"mipenable", SS_MIPENABLE, false},
};

// Copies the bytes instead of casting, because a cast would cut 0.5 down to 0 while the state word
// must carry the exact float; 1.0 becomes 0x3F800000. Going through memcpy also respects the
// aliasing rules, which forbid reading a float through an integer pointer.
uint32_t FloatBits(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}
// Undoes FloatBits for a state flagged as float, so 0x3F800000 reads as 1.0 again.
float BitsFloat(uint32_t bits) {
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// Every setter answers -1; a wrong count raises the text and writes nothing.
bool SetterCount(RValue& result, int argc, int wanted, const char* error) {
    // The -1 is written before the count is checked, so the result is set on the error path as
    // well.
    InitReal(&result, -1);
    if (argc == wanted) return true;
    RaiseScriptErrorText(error);
    return false;
}

// The values of a setter taking `count` values, as separate arguments or one array of them (an array
// of at least `count` items when `atLeast`, else exactly). Null after an error.
RValue* Values(int argc, RValue* args, int count, bool atLeast, const char* countError,
               const char* arrayError) {
    // Separate arguments are handed back as they are. In either form the caller gets a pointer to
    // values it does not own, to be read from item 0 to count - 1 during the call.
    if (argc == count) return args;
    if (argc != 1) {
        RaiseScriptErrorText(countError);
        return nullptr;
    }
    RValueArray* a = args[0].Kind() == KIND_ARRAY ? args[0].pArray : nullptr;
    // With atLeast a longer array passes and its extra items are ignored; without it, five items
    // for a count of four are refused. The null tests come first because the length is read
    // through the pointer.
    if (!a || !a->pItems || (atLeast ? a->length < count : a->length != count)) {
        RaiseScriptErrorText(arrayError);
        return nullptr;
    }
    return a->pItems;
}

// Writes the four factors and the separate-alpha flag but leaves RS_BLENDOP and RS_BLENDOPALPHA
// alone, so an equation chosen earlier stays in force. A caller without separate alpha passes the
// colour factors twice, which keeps the two pairs equal for F_GpuGetBlendMode.
void SetBlend(uint32_t src, uint32_t dest, uint32_t srcAlpha, uint32_t destAlpha, uint32_t separate) {
    RSM().SetState(RS_SRCBLEND, src);
    RSM().SetState(RS_DESTBLEND, dest);
    RSM().SetState(RS_SRCBLENDALPHA, srcAlpha);
    RSM().SetState(RS_DESTBLENDALPHA, destAlpha);
    RSM().SetState(RS_SEPARATEALPHABLENDENABLE, separate);
}

// Script blend equations 1 add, 2 max, 3 reverse subtract, 4 min, 5 subtract; others add.
uint32_t BlendOperation(int32_t equation) {
    // Entry 0 only pads the table so that the equation can be the index; the range test starts at
    // 1. Equation 2 gives 4, while 0, 6 or a negative number gives 0.
    static const uint32_t kOps[6] = {0, 0, 4, 1, 3, 2};
    return equation >= 1 && equation <= 5 ? kOps[equation] : 0;
}

} // namespace

// ---- render-state setters ----

namespace {
// The state number is a template argument, so the builtins using this differ only in state and
// error text. The integer is stored as it comes, with no range check, and a negative one wraps to
// a large unsigned word.
template <int32_t State> void SetInt(RValue& result, int argc, RValue* args, const char* error) {
    if (SetterCount(result, argc, 1, error)) RSM().SetState(State, static_cast<uint32_t>(ArgInt32(args, 0)));
}
// Unlike SetInt, this reduces the argument to 0 or 1 before it is stored.
template <int32_t State> void SetBool(RValue& result, int argc, RValue* args, const char* error) {
    if (SetterCount(result, argc, 1, error)) RSM().SetState(State, ArgBool(args, 0) ? 1 : 0);
}
} // namespace

// Stores the integer itself, not a forced 0 or 1; the matching getter goes through Flag and still
// answers 1 for a nonzero word.
GFX_BUILTIN(F_GpuSetBlendEnable) {
    SetInt<RS_ALPHABLENDENABLE>(
        result, argc, args,
        "gpu_set_blendenable() - wrong number of parameters (takes a single true\\false "
        "parameter)");
}
GFX_BUILTIN(F_GpuSetZTestEnable) {
    SetInt<RS_ZTESTENABLE>(result, argc, args,
                           "gpu_set_ztestenable() - wrong number of parameters (takes a single true\\false "
                           "parameter)");
}
GFX_BUILTIN(F_GpuSetZWriteEnable) {
    SetBool<RS_ZWRITEENABLE>(
        result, argc, args,
        "gpu_set_zwriteenable() - wrong number of parameters (takes a single true\\false "
        "parameter)");
}
GFX_BUILTIN(F_GpuSetAlphaTestEnable) {
    SetBool<RS_ALPHATESTENABLE>(result, argc, args,
                                "gpu_set_alphatestenable() - wrong number of parameters (takes a single "
                                "true\\false parameter)");
}
GFX_BUILTIN(F_GpuSetAlphaTestRef) {
    SetInt<RS_ALPHAREF>(
        result, argc, args,
        "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) "
        "parameter)");
}
GFX_BUILTIN(F_GpuSetZFunc) {
    SetInt<RS_ZFUNC>(result, argc, args, "gpu_set_zfunc() - should be passed a single parameter");
}
GFX_BUILTIN(F_GpuSetCullMode) {
    SetInt<RS_CULLMODE>(result, argc, args, "gpu_set_cullmode() - should be passed a single parameter");
}
// Depth lives in g_DrawState and not in the render-state manager, so it has no state number and no
// map key. F_GpuGetDepth reads the same field.
GFX_BUILTIN(F_GpuSetDepth) {
    if (SetterCount(result, argc, 1,
                    "gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)"))
        g_DrawState.depth = ArgFloat(args, 0);
}

GFX_BUILTIN(F_GpuSetBlendMode) {
    if (!SetterCount(result, argc, 1, "gpu_set_blendmode() - should be passed a single parameter")) return;
    // These are the values of mode 0, and unknown modes keep them too; the cases change only what
    // differs. Mode 1 ends as source 5 and destination 2, mode 3 as source 1 and destination 4,
    // and only modes 4 and 5 move the operation away from 0.
    uint32_t src = 5, dest = 6, op = 0;
    switch (ArgInt32(args, 0)) {
    case 1:
        dest = 2;
        break;
    case 2:
        dest = 4;
        break;
    case 3:
        src = 1, dest = 4;
        break;
    case 4:
        src = 2, dest = 2, op = 3;
        break;
    case 5:
        dest = 2, op = 2;
        break;
    default:
        break;
    }
    // Alpha gets the same factors and operation as colour, and separate alpha is switched off. The
    // alpha half still has to be written, since F_GpuGetBlendMode answers with a mode number only
    // when both pairs of factors agree.
    RSM().SetState(RS_SRCBLEND, src);
    RSM().SetState(RS_DESTBLEND, dest);
    RSM().SetState(RS_BLENDOP, op);
    RSM().SetState(RS_SRCBLENDALPHA, src);
    RSM().SetState(RS_DESTBLENDALPHA, dest);
    RSM().SetState(RS_BLENDOPALPHA, op);
    RSM().SetState(RS_SEPARATEALPHABLENDENABLE, 0);
}

GFX_BUILTIN(F_GpuSetBlendModeExt) {
    InitReal(&result, -1);
    // An array longer than two passes here and its further items are not read, in contrast to the
    // four-value setters, which insist on the exact length.
    RValue* v = Values(argc, args, 2, true, "gpu_set_blendmode_ext() - should be passed two parameters",
                       "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
    if (!v) return;
    const uint32_t src = static_cast<uint32_t>(ArgInt32(v, 0)), dest = static_cast<uint32_t>(ArgInt32(v, 1));
    SetBlend(src, dest, src, dest, 0);
}

GFX_BUILTIN(F_GpuSetBlendModeExtSepAlpha) {
    InitReal(&result, -1);
    RValue* v =
        Values(argc, args, 4, false, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
               "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)");
    if (!v) return;
    // The order is source, destination, source alpha, destination alpha.
    // F_GpuGetBlendModeExtSepAlpha returns the same order, so its array can be passed straight
    // back as the single argument.
    uint32_t f[4];
    for (int i = 0; i < 4; ++i)
        f[i] = static_cast<uint32_t>(ArgInt32(v, i));
    SetBlend(f[0], f[1], f[2], f[3], 1);
}

GFX_BUILTIN(F_GpuSetBlendEquation) {
    if (!SetterCount(result, argc, 1, "gpu_set_blendequation() - should be passed a single parameter"))
        return;
    // Only the operations change; the factors set by a blend mode stay. The separate-alpha flag
    // written below is shared with the factor setters, so the latest of these calls decides it for
    // factors and operations alike.
    const uint32_t op = BlendOperation(ArgInt32(args, 0));
    RSM().SetState(RS_BLENDOP, op);
    RSM().SetState(RS_BLENDOPALPHA, op);
    RSM().SetState(RS_SEPARATEALPHABLENDENABLE, 0);
}

GFX_BUILTIN(F_GpuSetBlendEquationSepAlpha) {
    if (!SetterCount(result, argc, 2, "gpu_set_blendequation() - should be passed two parameters")) return;
    // Each half is mapped on its own: equations 2 and 5 store 4 for colour and 2 for alpha.
    const uint32_t colour = BlendOperation(ArgInt32(args, 0)), alpha = BlendOperation(ArgInt32(args, 1));
    RSM().SetState(RS_BLENDOP, colour);
    RSM().SetState(RS_BLENDOPALPHA, alpha);
    RSM().SetState(RS_SEPARATEALPHABLENDENABLE, 1);
}

GFX_BUILTIN(F_GpuSetColourWriteEnable) {
    InitReal(&result, -1);
    RValue* v = Values(argc, args, 4, false, "gpu_set_colourwriteenable() - should be passed four parameters",
                       "gpu_set_colourwriteenable() - invalid array (must be 4 values)");
    if (!v) return;
    uint32_t mask = 0;
    // The four values become bits 0 to 3, the first in the lowest bit, so 1, 0, 1, 1 gives 1 + 4 +
    // 8 = 13. A value that is not zero after the integer conversion counts as on.
    for (int i = 0; i < 4; ++i)
        if (ArgInt32(v, i) != 0) mask |= 1u << i;
    RSM().SetState(RS_COLORWRITEENABLE, mask);
}

GFX_BUILTIN(F_GpuSetFog) {
    InitReal(&result, -1);
    RValue* v =
        Values(argc, args, 4, false,
               "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))",
               "gpu_set_fog() - invalid array (must be 4 values)");
    if (!v) return;
    // The flag is stored before the other values are looked at, so with 0 they are not even
    // converted, although four values are still required.
    const int32_t enable = ArgInt32(v, 0);
    RSM().SetState(RS_FOGENABLE, static_cast<uint32_t>(enable));
    if (enable == 0) return; // disabling keeps the last colour and range
    // The top byte is dropped and replaced by 255: colour 0x0000FF is stored as 0xFF0000FF, and
    // F_GpuGetFog hands back that full word.
    RSM().SetState(RS_FOGCOLOR, (static_cast<uint32_t>(ArgInt32(v, 1)) & 0xFFFFFFu) | 0xFF000000u);
    // Start and end are float states and need the float call; kRenderStateKeys flags the same two
    // as floats. A plain SetState would store a number where readers expect float bits.
    RSM().SetStateFloat(RS_FOGSTART, ArgFloat(v, 2));
    RSM().SetStateFloat(RS_FOGEND, ArgFloat(v, 3));
}

// ---- sampler-state setters ----

namespace {

// Says how a script argument becomes a sampler word. Filter and Repeat take a truth value, Repeat
// with its sense turned round, Float keeps the bits, Aniso is an integer with a limited range, and
// Int passes through unchanged.
enum class SamplerValue { Filter, Repeat, Int, Float, Aniso };

// One row serves both builtins of a sampler setting: error belongs to the form without a stage,
// extError to the form that names one.
struct SamplerSetter {
    int32_t state, pairedState; // the paired state (-1: none) takes the same value
    SamplerValue kind;
    const char* error;
    const char* extError;
};

// Magnification and minification always change together through this row, while the map keys
// magfilter and minfilter can set them apart.
const SamplerSetter kFilter = {
    SS_MAGFILTER, SS_MINFILTER, SamplerValue::Filter,
    "gpu_set_texfilter() - should be passed a single parameter",
    "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"};
// Both address directions receive the same word; only the map keys addressu and addressv give them
// different ones.
const SamplerSetter kRepeat = {
    SS_ADDRESSU, SS_ADDRESSV, SamplerValue::Repeat,
    "gpu_set_texrepeat() - should be passed a single parameter",
    "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"};
const SamplerSetter kMipFilter = {
    SS_MIPFILTER, -1, SamplerValue::Int, "gpu_set_texmipfilter() - should be passed a single parameter",
    "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)"};
const SamplerSetter kMipBias = {
    SS_MIPBIAS, -1, SamplerValue::Float, "gpu_set_texmipbias() - should be passed a single parameter",
    "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)"};
const SamplerSetter kMinMip = {
    SS_MINMIP, -1, SamplerValue::Float, "gpu_set_texminmip() - should be passed a single parameter",
    "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)"};
const SamplerSetter kMaxMip = {
    SS_MAXMIP, -1, SamplerValue::Float, "gpu_set_texmaxmip() - should be passed a single parameter",
    "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)"};
const SamplerSetter kMaxAniso = {
    SS_MAXANISO, -1, SamplerValue::Aniso, "gpu_set_texmaxaniso() - should be passed a single parameter",
    "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"};
const SamplerSetter kMipEnable = {
    SS_MIPENABLE, -1, SamplerValue::Int, "gpu_set_texmipenable() - should be passed a single parameter",
    "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)"};

// The state value of the argument; false when it is refused (anisotropy outside 1..16, logged).
bool SamplerWord(const SamplerSetter& s, RValue* args, int i, uint32_t* out) {
    switch (s.kind) {
    case SamplerValue::Filter:
        *out = ArgBool(args, i) ? 1 : 0;
        return true;
    // Repeat on is word 0 and repeat off is word 1, the reverse of a usual flag, so the reading
    // side has to test for zero.
    case SamplerValue::Repeat:
        *out = ArgBool(args, i) ? 0 : 1;
        return true;
    case SamplerValue::Float:
        *out = FloatBits(ArgFloat(args, i));
        return true;
    case SamplerValue::Aniso: {
        const int32_t v = ArgInt32(args, i);
        // A refused value is logged and not raised as a script error, so the script runs on with
        // -1 as its result and no stage is changed. The limits 1 and 16 are themselves accepted.
        if (v < 1 || v > 16) {
            DebugConsole->Output("gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
            return false;
        }
        *out = static_cast<uint32_t>(v);
        return true;
    }
    // Int leaves the switch for the plain conversion below, which also gives a defined outcome for
    // a kind outside the enum.
    case SamplerValue::Int:
        break;
    }
    *out = static_cast<uint32_t>(ArgInt32(args, i));
    return true;
}

void SetStage(const SamplerSetter& s, int32_t stage, uint32_t word) {
    RSM().SetSamplerState(stage, s.state, word);
    // The test is >= 0 and not > 0 because -1 alone marks a missing pair and 0 could be a state
    // number.
    if (s.pairedState >= 0) RSM().SetSamplerState(stage, s.pairedState, word);
}

void SetAllStages(RValue& result, int argc, RValue* args, const SamplerSetter& s) {
    uint32_t word;
    // The order of the two tests matters: SamplerWord may read argument 0 only once the count is
    // known to be 1. A refusal leaves word unset, so it must not be used after a false return. The
    // conversion runs once and the same word then goes to all stages.
    if (!SetterCount(result, argc, 1, s.error) || !SamplerWord(s, args, 0, &word)) return;
    for (int32_t stage = 0; stage < kTextureStages; ++stage)
        SetStage(s, stage, word);
}

void SetOneStage(RValue& result, int argc, RValue* args, const SamplerSetter& s) {
    if (!SetterCount(result, argc, 2, s.extError)) return;
    const int32_t stage = ArgInt32(args, 0);
    uint32_t word;
    if (!SamplerWord(s, args, 1, &word)) return; // the anisotropy range comes before the stage
    // A stage outside 0 to kTextureStages - 1 is ignored without an error; the script just gets
    // the usual -1. The test keeps such an index away from the manager.
    if (stage < 0 || stage >= kTextureStages) return;
    SetStage(s, stage, word);
}

} // namespace

// Name is pasted into both function names: TexFilter gives F_GpuSetTexFilter for all stages and
// F_GpuSetTexFilterExt for one. The identifiers result, argc and args come from GFX_BUILTIN.
#define SAMPLER_SETTERS(Name, table)                                                                         \
    GFX_BUILTIN(F_GpuSet##Name) {                                                                            \
        SetAllStages(result, argc, args, table);                                                             \
    }                                                                                                        \
    GFX_BUILTIN(F_GpuSet##Name##Ext) {                                                                       \
        SetOneStage(result, argc, args, table);                                                              \
    }
SAMPLER_SETTERS(TexFilter, kFilter)
SAMPLER_SETTERS(TexRepeat, kRepeat)
SAMPLER_SETTERS(TexMipFilter, kMipFilter)
SAMPLER_SETTERS(TexMipBias, kMipBias)
SAMPLER_SETTERS(TexMinMip, kMinMip)
SAMPLER_SETTERS(TexMaxMip, kMaxMip)
SAMPLER_SETTERS(TexMaxAniso, kMaxAniso)
SAMPLER_SETTERS(TexMipEnable, kMipEnable)
#undef SAMPLER_SETTERS

// ---- getters ----

namespace {

// A getter without arguments: the initial value, then the error when given any.
bool NoArguments(RValue& result, int argc, double initial, const char* error) {
    // On success the caller overwrites this value; after an error it is what the script receives.
    InitReal(&result, initial);
    if (argc == 0) return true;
    RaiseScriptErrorText(error);
    return false;
}

// Reduces the word to 0 or 1, so a 2 stored through SetInt still reads as 1.
void Flag(RValue& result, int argc, int32_t state, const char* error) {
    if (NoArguments(result, argc, 0, error)) InitReal(&result, RSM().GetState(state) != 0 ? 1 : 0);
}

// Hands out the word as stored, for states whose number has a meaning beyond on and off.
void Word(RValue& result, int argc, int32_t state, const char* error) {
    if (NoArguments(result, argc, 0, error)) InitReal(&result, RSM().GetState(state));
}

// The buffer has room for four numbers, so n must not exceed 4. The array follows the order of
// states, and after a wrong argument count the result stays -1 instead of an array.
void Words(RValue& result, int argc, const int32_t* states, int32_t n, const char* error) {
    if (!NoArguments(result, argc, -1, error)) return;
    double v[4];
    for (int32_t i = 0; i < n; ++i)
        v[i] = RSM().GetState(states[i]);
    Array_CreateFromReals(&result, n, v);
}

} // namespace

GFX_BUILTIN(F_GpuGetBlendEnable) {
    Flag(result, argc, RS_ALPHABLENDENABLE, "gpu_get_blendenable() - shouldn't take any arguments");
}
GFX_BUILTIN(F_GpuGetZTestEnable) {
    Flag(result, argc, RS_ZTESTENABLE, "gpu_get_ztestenable() - shouldn't take any arguments");
}
GFX_BUILTIN(F_GpuGetZWriteEnable) {
    Flag(result, argc, RS_ZWRITEENABLE, "gpu_get_zwriteenable() - shouldn't take any arguments");
}
GFX_BUILTIN(F_GpuGetAlphaTestEnable) {
    Flag(result, argc, RS_ALPHATESTENABLE, "gpu_get_alphatestenable() - shouldn't take any arguments");
}
GFX_BUILTIN(F_GpuGetAlphaTestRef) {
    Word(result, argc, RS_ALPHAREF, "gpu_get_alphatestref() - shouldn't take any arguments");
}
GFX_BUILTIN(F_GpuGetZFunc) {
    Word(result, argc, RS_ZFUNC, "gpu_get_zfunc() - shouldn't take any arguments");
}
GFX_BUILTIN(F_GpuGetCullMode) {
    Word(result, argc, RS_CULLMODE, "gpu_get_cullmode() - shouldn't take any arguments");
}
GFX_BUILTIN(F_GpuGetDepth) {
    if (NoArguments(result, argc, 0, "gpu_get_depth() - shouldn't take any arguments"))
        InitReal(&result, g_DrawState.depth);
}
GFX_BUILTIN(F_GpuGetBlendMode) {
    if (!NoArguments(result, argc, -1, "gpu_get_blendmode() - shouldn't take any arguments")) return;
    const uint32_t src = RSM().GetState(RS_SRCBLEND), dest = RSM().GetState(RS_DESTBLEND);
    // When colour and alpha factors differ, no single mode describes them, and the -1 set by
    // NoArguments stands.
    if (src != RSM().GetState(RS_SRCBLENDALPHA) || dest != RSM().GetState(RS_DESTBLENDALPHA)) return;
    // Works the mode back from the factors written by F_GpuSetBlendMode: 5 and 6 give 0, 1 and 4
    // give 3. Only factors are compared, not the operation, and a pair without a match gives -1.
    int mode = -1;
    if (src == 1 && dest == 4)
        mode = 3;
    else if (src == 5 && dest == 2)
        mode = 1;
    else if (src == 5 && dest == 4)
        mode = 2;
    else if (src == 5 && dest == 6)
        mode = 0;
    InitReal(&result, mode);
}
GFX_BUILTIN(F_GpuGetBlendModeSrc) {
    Word(result, argc, RS_SRCBLEND, "gpu_get_blendmode_src() - shouldn't take any arguments");
}
GFX_BUILTIN(F_GpuGetBlendModeDest) {
    Word(result, argc, RS_DESTBLEND, "gpu_get_blendmode_dest() - shouldn't take any arguments");
}
GFX_BUILTIN(F_GpuGetBlendModeSrcAlpha) {
    Word(result, argc, RS_SRCBLENDALPHA, "gpu_get_blendmode_srcalpha() - shouldn't take any arguments");
}
GFX_BUILTIN(F_GpuGetBlendModeDestAlpha) {
    Word(result, argc, RS_DESTBLENDALPHA, "gpu_get_blendmode_destalpha() - shouldn't take any arguments");
}
GFX_BUILTIN(F_GpuGetBlendModeExt) {
    static const int32_t kStates[2] = {RS_SRCBLEND, RS_DESTBLEND};
    Words(result, argc, kStates, 2, "gpu_get_blendmode_ext() - shouldn't take any arguments");
}
GFX_BUILTIN(F_GpuGetBlendModeExtSepAlpha) {
    static const int32_t kStates[4] = {RS_SRCBLEND, RS_DESTBLEND, RS_SRCBLENDALPHA, RS_DESTBLENDALPHA};
    Words(result, argc, kStates, 4, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments");
}
GFX_BUILTIN(F_GpuGetBlendEquation) {
    Word(result, argc, RS_BLENDOP, "gpu_get_blendequation() - shouldn't take any arguments");
}
GFX_BUILTIN(F_GpuGetBlendEquationSepAlpha) {
    static const int32_t kStates[2] = {RS_BLENDOP, RS_BLENDOPALPHA};
    Words(result, argc, kStates, 2, "gpu_get_blendequation_sepalpha() - shouldn't take any arguments");
}
GFX_BUILTIN(F_GpuGetColourWriteEnable) {
    if (!NoArguments(result, argc, 0, "gpu_get_colorwriteenable_r() - shouldn't take any arguments")) return;
    const uint32_t mask = RSM().GetState(RS_COLORWRITEENABLE);
    // Undoes the packing of F_GpuSetColourWriteEnable: a mask of 13 becomes 1, 0, 1, 1. The array
    // can go back to that setter as its single argument.
    const double v[4] = {double(mask & 1), double((mask >> 1) & 1), double((mask >> 2) & 1),
                         double((mask >> 3) & 1)};
    Array_CreateFromReals(&result, 4, v);
}
GFX_BUILTIN(F_GpuGetFog) {
    // Same order as the setter takes. Colour and range are returned even while fog is off, so a
    // script can see the values that disabling kept.
    const double v[4] = {RSM().GetState(RS_FOGENABLE) != 0 ? 1.0 : 0.0,
                         static_cast<double>(RSM().GetState(RS_FOGCOLOR)), RSM().GetStateFloat(RS_FOGSTART),
                         RSM().GetStateFloat(RS_FOGEND)};
    Array_CreateFromReals(&result, 4, v);
}

namespace {

// The reading side of SamplerValue: IsOne undoes Filter, IsZero undoes Repeat, Float undoes the
// bit copy, and Int serves the rest, anisotropy included.
enum class SamplerRead { IsOne, IsZero, Int, Float };

// initial is the answer after a wrong argument count and, in the form that names a stage, also for
// a stage out of range.
struct SamplerGetter {
    int32_t state;
    SamplerRead read;
    double initial;
    const char* error;
    const char* extError;
};

double SamplerValueOf(const SamplerGetter& g, int32_t stage) {
    const uint32_t word = RSM().GetSamplerState(stage, g.state);
    switch (g.read) {
    case SamplerRead::IsOne:
        // Only the exact word 1 counts as on; a 2 written through the map would read as 0 here.
        return word == 1 ? 1 : 0;
    case SamplerRead::IsZero:
        return word == 0 ? 1 : 0;
    case SamplerRead::Float:
        return BitsFloat(word);
    case SamplerRead::Int:
        break;
    }
    return word;
}

// Reads stage 0 on behalf of all stages, which is right after SetAllStages. A later change to
// another single stage does not show in this answer.
void GetStageZero(RValue& result, int argc, const SamplerGetter& g) {
    if (NoArguments(result, argc, g.initial, g.error)) InitReal(&result, SamplerValueOf(g, 0));
}

void GetStage(RValue& result, int argc, RValue* args, const SamplerGetter& g) {
    InitReal(&result, g.initial);
    if (argc != 1) {
        RaiseScriptErrorText(g.extError);
        return;
    }
    const int32_t stage = ArgInt32(args, 0);
    // A bad stage raises no error here, unlike a wrong count. The script then gets initial, which
    // is 0 for filter and repeat and -1 for the other settings.
    if (stage >= 0 && stage < kTextureStages) InitReal(&result, SamplerValueOf(g, stage));
}

// Of the two states the setter writes, only the magnification one is read, so after a map has set
// them apart the answer describes magfilter alone.
const SamplerGetter kGetFilter = {
    SS_MAGFILTER, SamplerRead::IsOne, 0, "gpu_get_texfilter() - shouldn't take any arguments",
    "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"};
const SamplerGetter kGetRepeat = {
    SS_ADDRESSU, SamplerRead::IsZero, 0, "gpu_get_texrepeat() - shouldn't take any arguments",
    "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"};
const SamplerGetter kGetMipFilter = {
    SS_MIPFILTER, SamplerRead::Int, -1, "gpu_get_texmipfilter() - shouldn't take any arguments",
    "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"};
const SamplerGetter kGetMipBias = {
    SS_MIPBIAS, SamplerRead::Float, -1, "gpu_get_texmipbias() - shouldn't take any parameters",
    "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"};
const SamplerGetter kGetMinMip = {
    SS_MINMIP, SamplerRead::Float, -1, "gpu_get_texminmip() - shouldn't take any parameters",
    "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"};
const SamplerGetter kGetMaxMip = {SS_MAXMIP, SamplerRead::Float, -1,
                                  "gpu_get_texmaxmip() - shouldn't take any parameters",
                                  "gpu_get_texmaxmip_ext() - should take stage index"};
const SamplerGetter kGetMaxAniso = {SS_MAXANISO, SamplerRead::Int, -1,
                                    "gpu_get_texmaxaniso() - shouldn't take any parameters",
                                    "gpu_get_texmaxaniso_ext() - should take stage index"};
const SamplerGetter kGetMipEnable = {SS_MIPENABLE, SamplerRead::Int, -1,
                                     "gpu_get_texmipenable() - shouldn't take any parameters",
                                     "gpu_get_texmipenable_ext() - should take stage index"};

} // namespace

#define SAMPLER_GETTERS(Name, table)                                                                         \
    GFX_BUILTIN(F_GpuGet##Name) {                                                                            \
        GetStageZero(result, argc, table);                                                                   \
    }                                                                                                        \
    GFX_BUILTIN(F_GpuGet##Name##Ext) {                                                                       \
        GetStage(result, argc, args, table);                                                                 \
    }
SAMPLER_GETTERS(TexFilter, kGetFilter)
SAMPLER_GETTERS(TexRepeat, kGetRepeat)
SAMPLER_GETTERS(TexMipFilter, kGetMipFilter)
SAMPLER_GETTERS(TexMipBias, kGetMipBias)
SAMPLER_GETTERS(TexMinMip, kGetMinMip)
SAMPLER_GETTERS(TexMaxMip, kGetMaxMip)
SAMPLER_GETTERS(TexMaxAniso, kGetMaxAniso)
SAMPLER_GETTERS(TexMipEnable, kGetMipEnable)
#undef SAMPLER_GETTERS

// ---- whole state sets ----

GFX_BUILTIN(F_GpuPushState) {
    RSM().PushState();
}
GFX_BUILTIN(F_GpuPopState) {
    RSM().PopState(false);
}

GFX_BUILTIN(F_GpuGetState) {
    // Taken before the map is created and held to the end of the function, so creating, looking up
    // and filling the map happen under one lock.
    DsLockGuard lock;
    const int32_t index = DS_CreateMapFromPairs(0);
    CDS_Map* map = DS_GetMap(index);
    // If the lookup fails, nothing is filled in and the index is still returned.
    if (map) {
        for (const KeyRow& row : kRenderStateKeys) {
            const uint32_t word = RSM().GetState(row.state);
            // Float states are decoded first, so the map holds 0.5 and not its bit pattern.
            // EntryWord reverses this using the same isFloat flag. A state without a row, such as
            // RS_BLENDOP, is not carried by the map.
            map->AddTextKey(row.key, row.isFloat ? static_cast<double>(BitsFloat(word)) : word, nullptr);
        }
        // The stages of one name come together, magfilter0, magfilter1 and so on, before the next
        // name starts. StageNumber takes the number off again when the map is applied.
        for (const KeyRow& row : kSamplerStateKeys)
            for (int32_t stage = 0; stage < kTextureStages; ++stage) {
                char key[256];
                snprintf(key, sizeof key, "%s%d", row.key, stage);
                const uint32_t word = RSM().GetSamplerState(stage, row.state);
                map->AddTextKey(key, row.isFloat ? static_cast<double>(BitsFloat(word)) : word, nullptr);
            }
    }
    InitReal(&result, index);
}

namespace {

// The stage after a sampler key's name: optional white space and sign, then digits; none gives 0.
int32_t StageNumber(const char* text) {
    // The cast is needed because isspace has undefined behaviour for a negative char.
    while (isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = false;
    // The postfix step moves past the sign but still compares the old character, so a plus is
    // skipped and leaves the number positive.
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t n = 0;
    // Reading stops once n has reached 1000000, so the largest result is 9999999 and a long row of
    // digits can overflow neither n nor the narrowing below.
    while (*text >= '0' && *text <= '9' && n < 1000000)
        n = n * 10 + (*text++ - '0');
    return static_cast<int32_t>(negative ? -n : n);
}

// Treats the map value as argument 0 of a call, so it is converted by the same ArgFloat and
// ArgInt32 the setters use.
uint32_t EntryWord(RValue* value, bool isFloat) {
    return isFloat ? FloatBits(ArgFloat(value, 0)) : static_cast<uint32_t>(ArgInt32(value, 0));
}

} // namespace

GFX_BUILTIN(F_GpuSetState) {
    if (argc != 1) {
        RaiseScriptError("gpu_set_state() - wrong number of arguments - should take ds_map");
        return;
    }
    const int32_t index = ArgInt32(args, 0);
    // Must outlive the walk below, because the lambda reads keys and values in place inside the
    // map.
    DsLockGuard lock;
    CDS_Map* map = DS_GetMap(index);
    if (!map) {
        RaiseScriptError("gpu_set_state() - ds_map index is invalid");
        return;
    }
    map->ForEachEntry([](DsMapEntry* e) {
        // A return here ends only this entry, not the walk. Keys of other kinds and unknown names
        // are passed over, and a state without an entry keeps its value, so a partial map changes
        // just what it names.
        if (e->key.Kind() != KIND_STRING) return;
        const char* key = ValueStringText(&e->key);
        // Render-state keys must match whole, and they are tried before the sampler names, which
        // match by their beginning.
        for (const KeyRow& row : kRenderStateKeys)
            if (strcmp(key, row.key) == 0) {
                RSM().SetState(row.state, EntryWord(&e->value, row.isFloat));
                return;
            }
        for (const KeyRow& row : kSamplerStateKeys) {
            const size_t n = strlen(row.key);
            // Only the leading text is compared; the rest names the stage. So mipbias3 gives stage
            // 3, and a bare mipbias gives stage 0.
            if (strncmp(key, row.key, n) != 0) continue;
            const int32_t stage = StageNumber(key + n);
            const uint32_t word = EntryWord(&e->value, row.isFloat);
            // A negative or too large stage drops the entry quietly. The return below may end the
            // search because no second name can match the same key.
            if (stage >= 0 && stage < kTextureStages) RSM().SetSamplerState(stage, row.state, word);
            return;
        }
    });
}

GFX_BUILTIN(F_DrawFlush) {
    InitReal(&result, 0);
    Batch_Flush();
}

GFX_BUILTIN(F_DrawTextureFlush) {
    InitReal(&result, 0);
    // Queued drawing goes out first, since it may still use the textures about to be flushed.
    Batch_Flush();
    // The hook may be unset; the batch flush and the debug marker happen either way.
    if (g_DrawTextureServices.flushAll) g_DrawTextureServices.flushAll();
    Debug_AddMarker(4, "Flushed all textures");
}

// ---- lights ----

namespace {
// Returns nothing, so a light builtin can raise the error and leave in one return statement.
void LightIndexError() {
    RaiseScriptError("Light index out of range - must be between 0 and 7 (inclusive)");
}
} // namespace

GFX_BUILTIN(F_DrawLightDefineDirection) {
    const int32_t index = ArgInt32(args, 0);
    // Checked before the other arguments are read, so a bad index converts nothing more and
    // reaches no light function.
    if (index < 0 || index > 7) return LightIndexError();
    // Separate declarations convert the numbers from left to right, an order C++ does not promise
    // for arguments written inside one call.
    const float dx = ArgFloat(args, 1), dy = ArgFloat(args, 2), dz = ArgFloat(args, 3);
    Light_DefineDirection(index, dx, dy, dz, ArgInt32(args, 4));
}
GFX_BUILTIN(F_DrawLightDefinePoint) {
    const int32_t index = ArgInt32(args, 0);
    if (index < 0 || index > 7) return LightIndexError();
    const float x = ArgFloat(args, 1), y = ArgFloat(args, 2), z = ArgFloat(args, 3),
                range = ArgFloat(args, 4);
    Light_DefinePoint(index, x, y, z, range, ArgInt32(args, 5));
}
GFX_BUILTIN(F_DrawLightEnable) {
    const int32_t index = ArgInt32(args, 0);
    if (index < 0 || index > 7) return LightIndexError();
    Light_Enable(index, ArgBool(args, 1));
}
GFX_BUILTIN(F_DrawLightDefineAmbient) {
    Light_SetAmbient(ArgInt32(args, 0));
}
GFX_BUILTIN(F_DrawSetLighting) {
    Light_SetLighting(ArgBool(args, 0));
}
GFX_BUILTIN(F_DrawLightGetAmbient) {
    InitReal(&result, g_LightTable.ambient);
}
GFX_BUILTIN(F_DrawGetLighting) {
    // Reduces whatever nonzero value the table holds to 1.
    InitReal(&result, g_LightTable.lightingOn != 0 ? 1 : 0);
}
GFX_BUILTIN(F_DrawLightGet) {
    if (argc != 1) {
        RaiseScriptError("draw_light_get() - wrong number of arguments - should take light index");
        return;
    }
    // Light_Get fills these seven numbers and reports a bad index itself, so there is no range
    // test here; v is not read when it fails.
    double v[7];
    if (!Light_Get(ArgInt32(args, 0), v)) {
        RaiseScriptError("draw_light_get() - light index out of range");
        return;
    }
    Array_CreateFromReals(&result, 7, v);
}
