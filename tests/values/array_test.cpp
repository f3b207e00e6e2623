/*
 * Checks how array elements are read, written and copied, through the interpreter's calls
 * (GetArrayElement, SetArrayElement) and through those that return a direct element pointer.
 * Whether a write first copies a shared array depends on g_ArrayOwner and g_ArrayCopyOnWrite,
 * which the tests change between building an array and writing to it. Index failures in the
 * interpreter's calls are recorded in g_ArrayIndexError, while other faults arrive as messages in
 * the ErrorCapture. The last test puts accessor properties in place of values and elements, so
 * that reads and writes become calls.
 */
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "values_support.h"

namespace values_array_test {

// Runs each test as the owner token 0x10 with copy-on-write on, and restores the globals after.
class ArrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_savedOwner = g_ArrayOwner;
        g_ArrayOwner = kOwnerA;
        g_ArrayCopyOnWrite = 1;
        // The record is a global that keeps the last failure, so it is cleared for the tests that
        // inspect it.
        g_ArrayIndexError = {0, 0, 0, 0, -1};
    }
    void TearDown() override {
        g_ArrayOwner = m_savedOwner;
        g_ArrayCopyOnWrite = 1;
    }
    // Two different tokens are all the tests need; they are compared, not used as addresses.
    static constexpr intptr_t kOwnerA = 0x10, kOwnerB = 0x20;
    ErrorCapture errors;
    intptr_t m_savedOwner = 0;
};

// Looks straight into the record, so a check does not depend on the functions under test. It tests
// neither kind nor bounds: the index must be below the length.
double At(const RValue& a, int i) {
    return a.pArray->pItems[i].val;
}

TEST_F(ArrayTest, WritingPastTheEndGrowsWithZeros) {
    RValue v = Kind(KIND_UNDEFINED);
    // The undefined variable becomes an array in place, and index 5 makes it 6 long.
    RValue* e = ArrayElementRefForWrite(&v, 5);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(v.kind, KIND_ARRAY);
    EXPECT_EQ(v.pArray->length, 6);
    EXPECT_EQ(v.pArray->owner, kOwnerA);
    // Stops before slot 5, which is the one handed out for writing; the slots skipped on the way
    // must be real zeros, not undefined.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(v.pArray->pItems[i].kind, KIND_NUMBER);
        EXPECT_EQ(At(v, i), 0.0);
    }
    // A negative index gives null and leaves the length alone, so callers must test the pointer.
    EXPECT_EQ(ArrayElementRefForWrite(&v, -1), nullptr);
    EXPECT_EQ(v.pArray->length, 6);
    ZPObjectBase* outer = CurrentContainer();
    // Besides growing the array to 8, this makes it the current container, so each such call needs
    // a matching pop.
    RValue* seventh = ArrayElementRefForWriteInContainer(&v, 7);
    EXPECT_EQ(seventh, &v.pArray->pItems[7]);
    EXPECT_EQ(CurrentContainer(), ArrayThingObject(v.pArray)); // the caller writes, then pops
    PopCurrentContainer();
    EXPECT_EQ(CurrentContainer(), outer);

    RValue w = Str("not an array");
    RValue seven = Num(7);
    SetArrayElement(&w, &seven, nullptr, 2); // a non-array becomes a new array
    ASSERT_EQ(w.kind, KIND_ARRAY);
    EXPECT_EQ(w.pArray->length, 3);
    EXPECT_EQ(At(w, 2), 7);
}

TEST_F(ArrayTest, CopyOnWriteCopiesOnlySharedArraysOfAnotherOwner) {
    // A copy needs three things at once: another holder, a different writer and the mode switched
    // on. Each row after the first takes away one of them.
    struct Case {
        const char* name;
        bool shared;
        intptr_t writer;
        uint8_t copyOnWrite;
        bool copied;
    } cases[] = {
        {"shared, other owner", true, kOwnerB, 1, true},
        {"shared, same owner", true, kOwnerA, 1, false},
        {"one holder, other owner", false, kOwnerB, 1, false},
        {"mode off", true, kOwnerB, 0, false},
    };
    for (const Case& c : cases) {
        // The previous case left its own writer and mode behind; the array has to be built under
        // owner A again.
        g_ArrayOwner = kOwnerA;
        g_ArrayCopyOnWrite = 1;
        RValue a = Arr({Num(1), Num(2)});
        RValueArray* original = a.pArray;
        RValue b{};
        if (c.shared) CopyValue(&b, &a);
        // Read after the sharing, so it includes the second holder.
        int32_t countBefore = original->refcount;
        // Mode and writer change only now, so that they affect the write and not the setup.
        g_ArrayCopyOnWrite = c.copyOnWrite;
        g_ArrayOwner = c.writer;
        RValue nine = Num(9);
        SetArrayElement(&a, &nine, nullptr, 0);
        EXPECT_EQ(a.pArray != original, c.copied) << c.name;
        EXPECT_EQ(At(a, 0), 9) << c.name;
        EXPECT_EQ(At(a, 1), 2) << c.name;
        if (c.copied) {
            EXPECT_EQ(original->pItems[0].val, 1) << c.name; // the other holder sees the old elements
            // The writer lets go of the old record when it moves to its copy: with two holders the
            // count falls from 2 to 1.
            EXPECT_EQ(original->refcount, countBefore - 1) << c.name;
            EXPECT_EQ(a.pArray->refcount, 1) << c.name;
            EXPECT_EQ(a.pArray->owner, c.writer) << c.name;
        } else {
            EXPECT_EQ(original->refcount, countBefore) << c.name;
        }
        // The compiled path decides the same way.
        g_ArrayOwner = kOwnerA;
        g_ArrayCopyOnWrite = 1;
        RValue x = Arr({Num(1)});
        RValue y{};
        if (c.shared) CopyValue(&y, &x);
        RValueArray* before = x.pArray;
        g_ArrayCopyOnWrite = c.copyOnWrite;
        g_ArrayOwner = c.writer;
        // The returned pointer already lies in the copy if one was made, so the plain store cannot
        // reach the other holder's elements.
        ArrayElementRefForWrite(&x, 0)->val = 5;
        EXPECT_EQ(x.pArray != before, c.copied) << c.name << " (compiled)";
        // The old record is still valid to read: y holds it when x was copied, and otherwise x
        // itself still does.
        EXPECT_EQ(before->pItems[0].val, c.copied ? 1 : 5) << c.name << " (compiled)";
    }
}

TEST_F(ArrayTest, StoreFromAnElementOfTheSameGrowingArray) {
    RValue a = Arr({Num(10), Num(11), Num(12), Num(13), Num(14)});
    // The source pointer lies inside the items that growth from 5 to 11 moves, so the value has to
    // be fetched before the array grows, or 12 would be read from released memory.
    SetArrayElement(&a, &a.pArray->pItems[2], nullptr, 10); // a[10] = a[2], the items move
    ASSERT_EQ(a.pArray->length, 11);
    EXPECT_EQ(At(a, 10), 12);
    EXPECT_EQ(At(a, 7), 0);

    RValue s = Str("x");
    // Source and target are one variable, so the text must be secured before the variable is
    // turned into an array.
    SetArrayElement(&s, &s, nullptr, 0); // x[0] = x on a string: the text survives into the array
    ASSERT_EQ(s.kind, KIND_ARRAY);
    EXPECT_STREQ(ValueStringText(&s.pArray->pItems[0]), "x");
}

TEST_F(ArrayTest, NegativeIndexStoreOnlyRecordsTheIndexError) {
    RValue a = Arr({Num(1), Num(2), Num(3)});
    RValue v = Num(4);
    // Nothing is stored and no message is raised; the index and the length at that moment are kept
    // in the record.
    SetArrayElement(&a, &v, nullptr, -2);
    EXPECT_EQ(a.pArray->length, 3);
    EXPECT_EQ(g_ArrayIndexError.raised, 1);
    EXPECT_EQ(g_ArrayIndexError.index, -2);
    EXPECT_EQ(g_ArrayIndexError.index2, 0);
    EXPECT_EQ(g_ArrayIndexError.length, 3);
    EXPECT_EQ(g_ArrayIndexError.marker, -1);
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(ArrayTest, WholeValueIndexReplacesTheVariable) {
    RValue a = Arr({Num(1)});
    RValueArray* old = a.pArray;
    RValue extra{};
    // A second holder keeps the old record alive, so it can be inspected after a has let go of it.
    CopyValue(&extra, &a);
    RValue b = Arr({Num(2)});
    // Cleared so that the assignment can be seen to claim the array for the current owner.
    b.pArray->owner = 0;
    SetArrayElement(&a, &b, nullptr, WholeValueIndex);
    EXPECT_EQ(a.pArray, b.pArray);
    EXPECT_EQ(b.pArray->owner, kOwnerA);
    // The record is shared by a and b, not copied.
    EXPECT_EQ(b.pArray->refcount, 2);
    EXPECT_EQ(old->refcount, 1); // only released
    EXPECT_EQ(old->pItems[0].val, 1);

    RValue n = Num(3), target = Str("t");
    SetArrayElement(&target, &n, nullptr, WholeValueIndex); // a non-array is simply assigned
    EXPECT_EQ(target.kind, KIND_NUMBER);
    EXPECT_EQ(target.val, 3);
}

// The flag leads to a message, not to a refusal: once the error has been reported the store goes
// ahead, both through SetArrayElement and through the returned pointer.
TEST_F(ArrayTest, ImmutableArraysStillReceiveTheWrite) {
    RValue a = Arr({Num(1)});
    a.pArray->flags |= ARRAY_FLAG_IMMUTABLE;
    RValue v = Num(8);
    SetArrayElement(&a, &v, nullptr, 0);
    EXPECT_EQ(errors.Take(), "Unable to write to immutable array");
    EXPECT_EQ(At(a, 0), 8);
    ArrayElementRefForWrite(&a, 0)->val = 9;
    EXPECT_EQ(errors.Take(), "Unable to write to immutable array");
    EXPECT_EQ(At(a, 0), 9);
}

TEST_F(ArrayTest, CompiledAndBuiltinReads) {
    RValue a = Arr({Num(1), Num(2), Num(3)});
    // Cleared to show that even a read through ArrayElementPtr stamps the array with the current
    // owner.
    a.pArray->owner = 0;
    EXPECT_EQ(ArrayElementPtr(&a, 2), &a.pArray->pItems[2]);
    EXPECT_EQ(a.pArray->owner, kOwnerA);
    // Index 3 equals the length, the first value out of range.
    EXPECT_EQ(ArrayElementPtr(&a, 3), nullptr);
    EXPECT_EQ(errors.Take(), "index out of bounds request 3 maximum size is 3");
    RValue n = Num(1);
    // Indexing a plain number reports an error but still returns the number itself, so the result
    // is not null.
    EXPECT_EQ(ArrayElementPtr(&n, 0), &n);
    EXPECT_EQ(errors.Take(), "trying to index variable that is not an array");

    // This variant gives null without a message for a bad index or a non-array; an unset value is
    // the one case here that it reports.
    EXPECT_EQ(ArrayElementOrNull(&a, 1), &a.pArray->pItems[1]);
    EXPECT_EQ(ArrayElementOrNull(&a, 3), nullptr);
    EXPECT_EQ(ArrayElementOrNull(&n, 0), nullptr);
    EXPECT_EQ(errors.Take(), "");
    RValue unset = Kind(KIND_UNSET);
    EXPECT_EQ(ArrayElementOrNull(&unset, 0), nullptr);
    EXPECT_EQ(errors.Take(), "ARRAY argument is unset");
}

TEST_F(ArrayTest, InterpreterAccess) {
    RValue a = Arr({Num(1), Num(2)});
    RValue r{};
    // The two flags at the end ask for write access and for growth; both off means a plain read.
    EXPECT_TRUE(GetArrayElement(&r, &a, nullptr, 1, false, false));
    EXPECT_EQ(r.val, 2);
    // A failed read still sets the result, to the number 0, so the caller does not go on with the
    // old 2.
    EXPECT_FALSE(GetArrayElement(&r, &a, nullptr, 2, false, false));
    EXPECT_EQ(r.kind, KIND_NUMBER);
    EXPECT_EQ(r.val, 0);
    EXPECT_EQ(g_ArrayIndexError.index, 2);
    EXPECT_EQ(g_ArrayIndexError.length, 2);
    // Growth does not help a negative index.
    EXPECT_FALSE(GetArrayElement(&r, &a, nullptr, -1, true, true));
    EXPECT_FALSE(GetArrayElement(&r, &a, nullptr, 5, true, false)); // no grow, no element

    RValue n = Num(4);
    // Index 0 of a non-array counts as success despite the message, and yields the value itself.
    EXPECT_TRUE(GetArrayElement(&r, &n, nullptr, 0, false, false));
    EXPECT_EQ(errors.Take(), "trying to index a variable which is not an array");
    EXPECT_EQ(r.val, 4);
    EXPECT_TRUE(GetArrayElement(&r, &a, nullptr, WholeValueIndex, false, false));
    EXPECT_EQ(r.pArray, a.pArray);
    // The whole-value read made r a holder of a's record, which has to be released before r is
    // dropped.
    FreeValue(&r);

    // Writing: the element is named by array and index, so it survives a reallocation in between.
    RValue handle{};
    ASSERT_TRUE(GetArrayElement(&handle, &a, nullptr, 1, true, true));
    EXPECT_EQ(handle.kind, KIND_PTR);
    EXPECT_EQ(g_ArrayWriteContainer, ArrayThingObject(a.pArray));
    RValue far = Num(0);
    // Growing to 1001 items forces the array to move them, which would leave a raw element pointer
    // dangling.
    SetArrayElement(&a, &far, nullptr, 1000);
    // Array and index are looked up again here, so the result is the slot's present address.
    RValue* element = ResolveArrayElementHandle(&handle);
    ASSERT_EQ(element, &a.pArray->pItems[1]);
    EXPECT_EQ(element->kind, KIND_ARRAY); // made an array for the next index
    RValue* deeper = ArrayElementRefForWrite(element, 3);
    deeper->val = 6;
    // Two levels deep: the handle led to a[1], and the write at index 3 gives a[1][3] = 6.
    EXPECT_EQ(a.pArray->pItems[1].pArray->pItems[3].val, 6);

    // Write with grow into an array owned by someone else copies it first.
    RValue shared{};
    CopyValue(&shared, &a);
    g_ArrayOwner = kOwnerB;
    RValueArray* before = a.pArray;
    // The copy grows to 1201, while the record still held by shared keeps its 1001 items.
    ASSERT_TRUE(GetArrayElement(&handle, &a, nullptr, 1200, true, true));
    EXPECT_NE(a.pArray, before);
    EXPECT_EQ(a.pArray->length, 1201);
    EXPECT_EQ(before->length, 1001);
}

TEST_F(ArrayTest, CopyRecordRangeStaysWithinTheSource) {
    RValue a = Arr({Num(1), Num(2), Num(3)});
    // Start 1 and count 5 on three items: two are copied, 2 and 3, and the other three slots are
    // filled with zeros rather than read past the end.
    RValueArray* c = CopyArrayRecord(a.pArray, kOwnerB, 1, 5);
    ASSERT_EQ(c->length, 5);
    EXPECT_EQ(c->owner, kOwnerB);
    EXPECT_EQ(c->pItems[0].val, 2);
    EXPECT_EQ(c->pItems[1].val, 3);
    EXPECT_EQ(c->pItems[2].kind, KIND_NUMBER);
    EXPECT_EQ(c->pItems[4].val, 0);
    EXPECT_EQ(CopyArrayRecord(nullptr, 0, 0, 0x7FFFFFFF), nullptr);
}

// Accessor fixtures: the last call's arguments.
struct AccessorCall {
    // Lets a test prove that a routine was not called, which the recorded arguments alone could
    // not show.
    int calls = 0;
    void* self = nullptr;
    double value = 0;
    int64_t index = 0;
};
AccessorCall g_Get, g_Set;

// Receives the index as its one argument, in the 64-bit field. The fixed 42 shows that a result
// came from the call and not from stored data.
RValue& Getter(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    ++g_Get.calls;
    g_Get.self = self;
    g_Get.index = argv[0]->v64;
    AssignReal(&result, 42);
    return result;
}
// Receives the value first and the index second, the reverse of what an assignment suggests.
RValue& Setter(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    ++g_Set.calls;
    g_Set.self = self;
    g_Set.value = argv[0]->val;
    g_Set.index = argv[1]->v64;
    return result;
}

TEST_F(ArrayTest, AccessorPropertiesStandInForValuesAndElements) {
    g_Get = {};
    g_Set = {};
    // The object the property is bound to; the routines receive it as self even though the calls
    // below pass null.
    ZPObjectBase* store = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    ZPObjectBase* prop =
        NewAccessorProperty(store, reinterpret_cast<void*>(&Getter), reinterpret_cast<void*>(&Setter));
    ASSERT_EQ(prop->m_kind, OBJECT_KIND_ACCESSOR);
    EXPECT_STREQ(prop->m_className, "Property");
    RValue slot{};
    InitObjectValue(&slot, prop);

    RValue v = Num(5);
    // The slot is not an array, yet it is not turned into one: the property takes the store and
    // gets the index.
    SetArrayElement(&slot, &v, nullptr, 3);
    EXPECT_EQ(g_Set.calls, 1);
    EXPECT_EQ(g_Set.self, store);
    EXPECT_EQ(g_Set.value, 5);
    EXPECT_EQ(g_Set.index, 3);

    RValue r{};
    EXPECT_TRUE(GetArrayElement(&r, &slot, nullptr, 7, false, false));
    EXPECT_EQ(g_Get.calls, 1);
    EXPECT_EQ(g_Get.index, 7);
    EXPECT_EQ(r.val, 42);
    // The special index is passed on, so a getter can tell a read of the whole value from a read
    // of one element.
    GetAccessorWhole(&r, &slot, nullptr, WholeValueIndex);
    EXPECT_EQ(g_Get.index, WholeValueIndex);

    // As an element of an array.
    RValue a = Arr({Num(0), slot});
    // Third getter call; the index it sees is the position of the property in the array.
    EXPECT_TRUE(GetArrayElement(&r, &a, nullptr, 1, false, false));
    EXPECT_EQ(g_Get.calls, 3);
    EXPECT_EQ(g_Get.index, 1);
    SetArrayElement(&a, &v, nullptr, 1);
    EXPECT_EQ(g_Set.calls, 2);
    EXPECT_EQ(a.pArray->pItems[1].pObj, prop); // the property stays in place

    // Unbound properties use self; without self or routine nothing is called.
    ZPObjectBase* unbound = NewAccessorProperty(nullptr, reinterpret_cast<void*>(&Getter), nullptr);
    RValue u{};
    InitObjectValue(&u, unbound);
    // With no setter the write is reported and dropped.
    SetArrayElement(&u, &v, nullptr, 0);
    EXPECT_EQ(errors.Take(), "Unable to set property");
    // Neither the property nor the caller supplies an object, so the getter is not run and the
    // count stays at 3.
    GetAccessorWhole(&r, &u, nullptr, 0);
    EXPECT_EQ(errors.Take(), "Dynamically bound property called with NULL self");
    EXPECT_EQ(g_Get.calls, 3);
    // The same property works once the caller passes an object, which then becomes self.
    GetAccessorWhole(&r, &u, reinterpret_cast<CInstance*>(store), 0);
    EXPECT_EQ(g_Get.calls, 4);
    EXPECT_EQ(g_Get.self, store);
    // Bound but without a getter, so the missing routine is what gets reported.
    ZPObjectBase* getterless = NewAccessorProperty(store, nullptr, nullptr);
    InitObjectValue(&u, getterless);
    GetAccessorWhole(&r, &u, nullptr, 0);
    EXPECT_EQ(errors.Take(), "Unable to get property");
    EXPECT_EQ(g_Get.calls, 4);
}

} // namespace values_array_test
