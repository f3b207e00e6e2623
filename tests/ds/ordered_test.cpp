/*
 * Drives the stack, queue and priority queue through their script functions and checks the order
 * in which values come back. Each test fills a fresh structure, reads and removes values in turn,
 * and depends on what the earlier calls left behind. The queue test also reads the head and tail
 * fields directly, because results alone would not show a compaction.
 */
#include "ds/ds_support.h"
#include "Files/Support/DS_Queue.h"

namespace {
using Ordered = DsTest;

TEST_F(Ordered, StackIsLastInFirstOut) {
    RValue s = Call("ds_stack_create");
    EXPECT_TRUE(IsUndefined(Call("ds_stack_top", {s})));
    Call("ds_stack_push", {s, Num(1), Num(2), Num(3)});
    EXPECT_EQ(NumOf(Call("ds_stack_pop", {s})), 3);
    EXPECT_EQ(NumOf(Call("ds_stack_top", {s})), 2);
    RValue c = Call("ds_stack_create");
    Call("ds_stack_copy", {c, s});
    // Clearing the source after the copy shows the copy has its own contents: 3 was popped, so it
    // still holds 1 and 2.
    Call("ds_stack_clear", {s});
    EXPECT_EQ(NumOf(Call("ds_stack_empty", {s})), 1);
    EXPECT_EQ(NumOf(Call("ds_stack_size", {c})), 2);
    EXPECT_TRUE(IsUndefined(Call("ds_stack_pop", {s})));
}

TEST_F(Ordered, QueueCompactsAfterHalfHasLeft) {
    RValue q = Call("ds_queue_create");
    Call("ds_queue_enqueue", {q, Num(1), Num(2), Num(3)});
    EXPECT_EQ(NumOf(Call("ds_queue_dequeue", {q})), 1);
    EXPECT_EQ(NumOf(Call("ds_queue_head", {q})), 2);
    EXPECT_EQ(NumOf(Call("ds_queue_tail", {q})), 3);
    Call("ds_queue_clear", {q});
    for (int i = 1; i <= 40; ++i)
        Call("ds_queue_enqueue", {q, Num(i)});
    for (int i = 1; i <= 21; ++i)
        ASSERT_EQ(NumOf(Call("ds_queue_dequeue", {q})), i);
    CDS_Queue* queue = g_DsQueues.Get(RefValueIndex(&q));
    // The 21st removal takes the head past half of 40, so the 19 remaining items move down to slot
    // 0; without the move, head and tail would be 21 and 40.
    EXPECT_EQ(queue->m_head, 0);
    EXPECT_EQ(queue->m_tail, 19);
    EXPECT_EQ(NumOf(Call("ds_queue_dequeue", {q})), 22);
    RValue c = Call("ds_queue_create");
    Call("ds_queue_copy", {c, q});
    EXPECT_EQ(NumOf(Call("ds_queue_size", {c})), 18);
    EXPECT_EQ(NumOf(Call("ds_queue_head", {c})), 23);
}

TEST_F(Ordered, PriorityTiesGoToTheFrontAndRemovalMovesTheLast) {
    RValue p = Call("ds_priority_create"), a = Str("a"), b = Str("b"), c = Str("c");
    // On an empty queue, deleting gives 0 while finding gives undefined.
    EXPECT_EQ(NumOf(Call("ds_priority_delete_max", {p})), 0);
    EXPECT_TRUE(IsUndefined(Call("ds_priority_find_max", {p})));
    Call("ds_priority_add", {p, a, Num(5)});
    Call("ds_priority_add", {p, b, Num(9)});
    Call("ds_priority_add", {p, c, Num(9)});
    EXPECT_EQ(TextOf(keep(Call("ds_priority_find_max", {p}))), "b");
    EXPECT_EQ(TextOf(keep(Call("ds_priority_delete_max", {p}))), "b");
    EXPECT_EQ(TextOf(keep(Call("ds_priority_find_max", {p}))), "c");
    // Changing an absent value adds nothing: the size is 1 once b and a are gone.
    Call("ds_priority_change_priority", {p, keep(Str("none")), Num(100)});
    Call("ds_priority_change_priority", {p, a, Num(1)});
    EXPECT_EQ(NumOf(Call("ds_priority_find_priority", {p, a})), 1);
    EXPECT_EQ(TextOf(keep(Call("ds_priority_find_min", {p}))), "a");
    Call("ds_priority_delete_value", {p, a});
    EXPECT_EQ(NumOf(Call("ds_priority_size", {p})), 1);
    EXPECT_TRUE(IsUndefined(Call("ds_priority_find_priority", {p, a})));
    // String priorities order by their bytes.
    RValue s = Call("ds_priority_create");
    Call("ds_priority_add", {s, Num(1), keep(Str("pear"))});
    Call("ds_priority_add", {s, Num(2), keep(Str("apple"))});
    Call("ds_priority_add", {s, Num(3), keep(Str("zoo"))});
    EXPECT_EQ(NumOf(Call("ds_priority_find_min", {s})), 2);
    EXPECT_EQ(NumOf(Call("ds_priority_delete_max", {s})), 3);
    FreeValue(&a);
    FreeValue(&b);
    FreeValue(&c);
}
} // namespace
