// The constant strings of the game's compiled code: one per distinct text in each compilation unit,
// made before any script runs over the literal's own text, shared by the copies scripts make.
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include "Scripts/Script_Kit.h"

namespace Input {
// Declared by hand rather than through a header, so the test reaches this unit's own record; the
// same name in the next namespace is a separate object.
extern kit::ConstString settings_ini;
}
namespace oGameManager_Create_0 {
extern kit::ConstString settings_ini;
}

TEST(ConstantStrings, OnePerTextAndUnitAndTheSharedTextsInTheirUnits) {
    std::map<std::string, std::set<std::string>> unitsOf; // text -> units
    int count = 0;
    for (const kit::ConstString* c = kit::FirstConstString(); c; c = c->Next()) {
        ++count;
        // insert().second is false when the unit is already in the set, so two records of one text
        // in one unit fail here.
        EXPECT_TRUE(unitsOf[c->Text()].insert(c->Unit()).second)
            << "\"" << c->Text() << "\" twice in " << c->Unit();
        const RValue& v = c->Value();
        ASSERT_EQ(v.Kind(), (uint32_t)KIND_STRING) << c->Text();
        // Both sides are char pointers, so this compares addresses, not characters: an equal copy
        // elsewhere would fail.
        EXPECT_EQ(v.pString->text, c->Text()) << "the literal itself, not a copy";
        EXPECT_NE(static_cast<uint32_t>(v.pString->length) & 0x80000000u, 0u) << "marked as not owned";
        // The low 31 bits hold the length: "settings.ini" is 12 characters, kept as 0x8000000C
        // with the mark.
        EXPECT_EQ(static_cast<uint32_t>(v.pString->length) & 0x7FFFFFFFu, strlen(c->Text()));
    }
    // Counts records, not distinct texts: "settings.ini" in two units adds two.
    EXPECT_EQ(count, 191);
    const std::pair<const char*, size_t> shared[] = {
        {"settings.ini", 2}, {"Managers", 4},  {"treasure", 5}, {"save", 3}, {".ini", 3},  {"Worm", 2},
        {"BG_Objects", 2},   {"spawnList", 3}, {"_", 3},        {"/", 2},    {"Pause", 1}, {"resolution", 1}};
    for (const auto& [text, units] : shared)
        EXPECT_EQ(unitsOf[text].size(), units) << text;
}

TEST(ConstantStrings, CopiesShareTheRecordAndLeaveItAlive) {
    const RValue& input = Input::settings_ini.Value();
    const RValue& manager = oGameManager_Create_0::settings_ini.Value();
    EXPECT_NE(input.pString, manager.pString) << "two units, two constants";
    EXPECT_EQ(input.pString->refcount, 1);
    {
        kit::Val copy = Input::settings_ini;
        kit::Val again = copy;
        EXPECT_EQ(copy.pString, input.pString);
        // One reference of the global plus two copies; overwriting one copy and leaving the block
        // give both back.
        EXPECT_EQ(input.pString->refcount, 3);
        copy = kit::Val(1.0); // overwritten
        EXPECT_EQ(input.pString->refcount, 2);
    }
    EXPECT_EQ(input.pString->refcount, 1) << "back to the global's own reference";
    EXPECT_STREQ(ValueStringText(&input), "settings.ini");
}
