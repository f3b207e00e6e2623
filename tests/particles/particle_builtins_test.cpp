// The particle builtins as scripts call them: their registration, references in and out, the
// argument checks and what a builtin does after a failed check.
#include "Files/Code/Code_Convert.h"
#include "particle_support.h"
#include "support/call_builtin.h"

// Calls the particle builtins by name with script values and checks the returned value, the state
// of the particle tables and the error text. Call registers the builtins on first use, N and Ref
// make the arguments, and TakeError reads what the call reported. The expected indices follow from
// the order in which each test creates things, starting from empty tables.
void RegisterParticleFunctions();

namespace particle_test {
namespace {

// The type codes a reference carries beside its index; builtins compare them before using the
// index.
constexpr int32_t kSystemRef = 0x4000004, kEmitterRef = 0x4000008, kTypeRef = 0x4000010;

class ParticleBuiltinTest : public ParticleTest {
  protected:
    static RValue Call(const char* name, std::vector<RValue> args) {
        // The comma expression gives the void call a value, so the static's initialisation runs
        // the registration once, at the first Call of any test.
        static bool registered = (RegisterParticleFunctions(), true);
        (void)registered;
        return CallBuiltinByName(name, std::move(args));
    }
    static RValue N(double d) {
        RValue v{};
        InitReal(&v, d);
        return v;
    }
    // Makes a reference without looking anything up, so a test can pair any type with any index.
    static RValue Ref(int32_t code, int32_t index) {
        RValue v{};
        InitRefValue(&v, code, index);
        return v;
    }
    // Returns only the first error but drops them all, so the next check starts empty; with no
    // error it gives an empty string, which fails a comparison with a message.
    std::string TakeError() {
        std::string e = errors.empty() ? "" : errors.front();
        errors.clear();
        return e;
    }
};

TEST_F(ParticleBuiltinTest, RegisteredWithTheirArgumentCounts) {
    // Called only for its side effect: it registers the builtins before the table is searched.
    Call("part_type_exists", {N(0)});
    const std::pair<const char*, int32_t> rows[] = {
        {"part_type_create", 0},      {"part_type_colour_rgb", 7},         {"part_type_color_rgb", 7},
        {"part_type_orientation", 6}, {"part_system_create", -1},          {"part_system_create_layer", -1},
        {"part_emitter_region", 8},   {"part_particles_create_colour", 6}, {"particle_exists", 1},
        {"part_emitter_relative", 3}};
    ExpectRegisteredWithCounts(rows, std::size(rows));
}

TEST_F(ParticleBuiltinTest, ReferencesInAndOut) {
    RValue a = Call("part_system_create", {}), b = Call("part_system_create", {});
    EXPECT_EQ(a.Kind(), KIND_REF);
    EXPECT_EQ(RefValueType(&a), kSystemRef);
    EXPECT_EQ(RefValueIndex(&b), 1);
    Call("part_system_destroy", {a});
    RValue c = Call("part_system_create", {});
    EXPECT_EQ(RefValueIndex(&c), 0) << "the lowest free slot";
    EXPECT_TRUE(ParticleSystem_Get(0)->destroyAtRoomEnd == false) << "part_system_create is persistent";

    // Existence tests take anything without an error.
    EXPECT_EQ(Call("part_system_exists", {N(-1)}).val, 0);
    EXPECT_EQ(Call("part_type_exists", {N(-1)}).val, 0);
    // System 0 exists at this point, so the answer 0 comes from the reference's type and not from
    // its index.
    EXPECT_EQ(Call("part_system_exists", {Ref(kTypeRef, 0)}).val, 0);
    EXPECT_EQ(Call("particle_exists", {N(3)}).Kind(), KIND_BOOL);
    EXPECT_TRUE(errors.empty()) << errors.front();

    RValue pt = Call("part_type_create", {});
    EXPECT_EQ(RefValueType(&pt), kTypeRef);
    Call("part_particles_create", {b, N(5), N(6), pt, N(4)});
    EXPECT_EQ(Call("part_particles_count", {b}).val, 4);
    // A plain number is an index too.
    Call("part_particles_create", {N(1), N(5), N(6), N(0), N(1)});
    // The number 1 names the same system as b, so its 4 particles and this one make 5.
    EXPECT_EQ(Call("part_particles_count", {N(1)}).val, 5);
}

TEST_F(ParticleBuiltinTest, FailedChecksAndWhatFollowsThem) {
    RValue ps = Call("part_system_create", {});
    RValue pt = Call("part_type_create", {});
    RValue em = Call("part_emitter_create", {ps});
    EXPECT_EQ(RefValueType(&em), kEmitterRef);

    Call("part_type_destroy", {N(99)});
    // The maximum in the message is the table's size, not the highest index: with one type made,
    // only index 0 is valid.
    EXPECT_EQ(TakeError(),
              "part_type_destroy argument 1 invalid reference to (particle_type) - requested 99 max is 1");
    // The type and the system both have index 0, so only the type check can refuse this call.
    Call("part_system_clear", {pt});
    EXPECT_NE(TakeError().find("incorrect type (particle_type) expecting a particle_system_instance"),
              std::string::npos);
    Call("part_emitter_clear", {ps, N(4)});
    EXPECT_NE(TakeError().find("invalid reference to (particle_emitter) - requested 4 max is 1"),
              std::string::npos);

    // A bad time unit is reported, then used (as seconds).
    Call("part_emitter_delay", {ps, em, N(1), N(2), N(7)});
    EXPECT_EQ(TakeError(), "part_emitter_delay invalid argument 5 expecting a time source unit");
    const pfx::CParticleEmitter* e = ParticleEmitter_Get(0, 0);
    // The unknown unit is stored as given, and the delay is still drawn from the range 1 to 2.
    EXPECT_EQ(e->delay_unit, 7);
    EXPECT_GE(e->delay, 1);
    EXPECT_LT(e->delay, 2);

    // Counts are cut toward zero.
    Call("part_emitter_stream", {ps, em, pt, N(2.7)});
    EXPECT_EQ(e->number, 2);
    Call("part_emitter_stream", {ps, em, pt, N(-3.9)});
    // Rounding down would give -4 here.
    EXPECT_EQ(e->number, -3);

    // A destroyed emitter: no longer existing, and enable neither errs nor changes it.
    Call("part_emitter_destroy", {ps, em});
    EXPECT_EQ(Call("part_emitter_exists", {ps, em}).val, 0);
    Call("part_emitter_enable", {ps, em, N(0)});
    EXPECT_TRUE(errors.empty());
    // The pointer is read after the destroy: the emitter keeps its slot until a step frees it, and
    // no step runs in this test. The flag would be false had the call reached it.
    EXPECT_TRUE(e->enabled);

    // An unknown resource: the error, then an empty persistent system all the same.
    RValue made = Call("part_system_create", {N(5)});
    EXPECT_EQ(TakeError(), "part_system_create particle system resource 5 does not exist");
    // The builtin returns a usable reference despite the error, so a script that carries on has a
    // system to work with.
    EXPECT_TRUE(ParticleSystem_Exists(RefValueIndex(&made)));
}

} // namespace
} // namespace particle_test
