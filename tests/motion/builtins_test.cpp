// The mp_* builtins: grids marked by instances (box, precise mask, rotated rectangle), paths written
// through the builtins, conversions to and from ds_grids, and the argument errors.
#include <cmath>
#include "Files/Code/Code_Struct.h"
#include "Files/Function/Function_ArgPad.h"
#include "motion_support.h"

using namespace motion_test;

namespace {

class Builtins : public Planning {
  protected:
    // Blocked cells of a grid as rows of text.
    static std::vector<std::string> Cells(int32_t g) {
        CGrid* grid = MPGrid_Get(g);
        std::vector<std::string> rows((size_t)grid->vcells, std::string((size_t)grid->hcells, '.'));
        for (int32_t r = 0; r < grid->vcells; ++r)
            for (int32_t c = 0; c < grid->hcells; ++c)
                if (grid->At(c, r) < 0) rows[r][c] = '#';
        return rows;
    }
    int32_t NewGrid(int32_t h, int32_t v, int32_t cell) {
        RValue r = Call("mp_grid_create", {N(0), N(0), N(h), N(v), N(cell), N(cell)});
        EXPECT_EQ(r.Kind(), (uint32_t)KIND_NUMBER);
        return (int32_t)r.val;
    }
};

TEST_F(Builtins, InstancesByBox) {
    Make(2, 10, 10); // box 10..20: exactly cell (1, 1), the margin keeps it off its neighbours
    Make(2, 35, 5);  // box 35..45 x 5..15: four cells
    CInstance* gone = Make(2, 0, 30);
    gone->flags |= INST_DESTROY_PENDING; // being destroyed: not added
    Make(1, 0, 20);                      // another object: not added
    int32_t g = NewGrid(5, 4, 10);
    Call("mp_grid_add_instances", {N(g), N(2), N(0)});
    EXPECT_EQ(Cells(g), (std::vector<std::string>{"...##", ".#.##", ".....", "....."}));
    gone->flags &= ~INST_DESTROY_PENDING;
    // Integer collision mode: the box's last pixel is its right edge, so no margin is needed.
    g_CollisionIntegerMode = true;
    int32_t h = NewGrid(5, 4, 10);
    CInstance* i = Make(1, 20, 20);
    Call("mp_grid_add_instances", {N(h), N(i->id), N(0)});
    EXPECT_EQ(Cells(h), (std::vector<std::string>{".....", ".....", "..#..", "....."}));
}

TEST_F(Builtins, InstancesPrecisely) {
    // A 20 x 20 precise sprite whose mask holds only its top-left quarter.
    int32_t spr = Sprite(20, 20, SPRITE_COLLISION_PRECISE);
    std::vector<uint8_t> bits(3 * 20, 0);
    for (int r = 0; r < 10; ++r) {
        bits[r * 3] = 0xFF;
        bits[r * 3 + 1] = 0xC0;
    }
    Sprite_Get(spr)->masks.push_back(bits);
    Object(3, spr);
    Make(3, 0, 0);
    int32_t byBox = NewGrid(2, 2, 10), precise = NewGrid(2, 2, 10);
    Call("mp_grid_add_instances", {N(byBox), N(3), N(0)});
    Call("mp_grid_add_instances", {N(precise), N(3), N(1)});
    EXPECT_EQ(Cells(byBox), (std::vector<std::string>{"##", "##"}));
    EXPECT_EQ(Cells(precise), (std::vector<std::string>{"#.", ".."}));

    // A rotated-rectangle sprite without a mask of its own does not fill its box: each cell is tested
    // even when no precise test is asked for.
    int32_t diamondSprite = Sprite(20, 20, SPRITE_COLLISION_ROTATED_RECT, 10, 10);
    Object(4, diamondSprite);
    CInstance* d = Make(4, 20, 20);
    d->image_angle = 45;
    d->flags |= INST_BBOX_STALE;
    int32_t g = NewGrid(8, 8, 5);
    Call("mp_grid_add_instances", {N(g), N(4), N(0)});
    std::vector<std::string> cells = Cells(g);
    EXPECT_EQ(cells[1][1], '.') << "the box corner lies outside the turned square";
    EXPECT_EQ(cells[3][3], '#');
    EXPECT_EQ(cells[1][3], '#');
    // With a mask of its own the box is used.
    d->SetMaskIndex(diamondSprite);
    d->flags |= INST_BBOX_STALE;
    MPGrid_ClearAll(g);
    Call("mp_grid_add_instances", {N(g), N(d->id), N(0)});
    EXPECT_EQ(Cells(g)[1][1], '#');
}

TEST_F(Builtins, GridPathIntoAScriptPath) {
    int32_t g = NewGrid(3, 3, 10);
    Call("mp_grid_add_cell", {N(g), N(1), N(0)});
    Call("mp_grid_add_rectangle", {N(g), N(10), N(10), N(19), N(19)});
    EXPECT_EQ(Call("mp_grid_get_cell", {N(g), N(1), N(1)}).val, -1);
    EXPECT_EQ(Call("mp_grid_get_cell", {N(g), N(3), N(0)}).val, -1); // column H
    Call("mp_grid_clear_cell", {N(g), N(1), N(0)});
    EXPECT_EQ(Call("mp_grid_get_cell", {N(g), N(1), N(0)}).val, 0);
    int32_t path = Path_Add();
    RValue r = Call("mp_grid_path", {N(g), N(path), N(5), N(15), N(25), N(15), N(1)});
    EXPECT_EQ(r.val, 1);
    CPath* p = Path_Get(path);
    ASSERT_EQ(p->GetNumber(), 5); // up or down round the middle cell: 4 moves
    EXPECT_FLOAT_EQ(p->GetPoint(4).x, 25);
    Call("mp_grid_clear_rectangle", {N(g), N(0), N(0), N(29), N(29)});
    EXPECT_EQ(Call("mp_grid_path", {N(g), N(path), N(5), N(15), N(25), N(15), N(0)}).val, 1);
    EXPECT_EQ(p->GetNumber(), 3);
    Call("mp_grid_clear_all", {N(g)});
    Call("mp_grid_draw", {N(g)}); // a stand-in without graphics: no effect
    Call("mp_grid_destroy", {N(g)});
    EXPECT_EQ(Call("mp_grid_path", {N(g), N(path), N(5), N(15), N(25), N(15), N(0)}).val, 0);
    EXPECT_EQ(Call("mp_grid_create", {N(0), N(0), N(3), N(3), N(0), N(10)}).val, -1);
    EXPECT_TRUE(errors.messages.empty());
}

// The planners' builtins: a missing path is refused before anything moves, a self that is no
// instance is refused, results are numbers.
TEST_F(Builtins, PlannerArgumentsAndResults) {
    CInstance* i = Make(0, 0, 0);
    int32_t path = Path_Add();
    Path_Delete(path);
    struct {
        const char* name;
        std::vector<RValue> args;
    } missing[] = {
        {"mp_linear_path", {N(path), N(10), N(0), N(4), N(0)}},
        {"mp_linear_path_object", {N(path), N(10), N(0), N(4), N(1)}},
        {"mp_potential_path", {N(path), N(10), N(0), N(4), N(2), N(0)}},
        {"mp_potential_path_object", {N(path), N(10), N(0), N(4), N(2), N(1)}},
        {"mp_grid_path", {N(NewGrid(2, 2, 10)), N(path), N(5), N(5), N(15), N(5), N(0)}},
        {"mp_linear_path", {N(99), N(10), N(0), N(4), N(0)}},
    };
    for (auto& t : missing) {
        RValue r = Call(t.name, t.args, i);
        EXPECT_EQ(errors.Take(), "Trying to assign to a non-existing path.") << t.name;
        EXPECT_EQ(r.Kind(), (uint32_t)KIND_UNDEFINED) << t.name;
    }
    EXPECT_FLOAT_EQ(i->x, 0);

    int32_t live = Path_Add();
    struct {
        const char* name;
        std::vector<RValue> args;
        double result;
        float x; // where self stands afterwards
    } calls[] = {
        {"mp_linear_step", {N(10), N(0), N(4), N(1)}, 0, 4},
        {"mp_linear_step_object", {N(6), N(0), N(4), N(1)}, 1, 6},
        {"mp_linear_path", {N(live), N(20), N(0), N(5), N(0)}, 1, 6},
        {"mp_linear_path_object", {N(live), N(20), N(0), N(5), N(2)}, 1, 6},
        {"mp_potential_step", {N(20), N(0), N(4), N(0)}, 0, 10},
        {"mp_potential_step_object", {N(12), N(0), N(4), N(1)}, 1, 12},
        {"mp_potential_path", {N(live), N(40), N(0), N(4), N(2), N(0)}, 1, 12},
        {"mp_potential_path_object", {N(live), N(40), N(0), N(4), N(0.5), N(1)}, 0, 12},
    };
    for (auto& t : calls) {
        RValue r = Call(t.name, t.args, i);
        ASSERT_EQ(r.Kind(), (uint32_t)KIND_NUMBER) << t.name;
        EXPECT_EQ(r.val, t.result) << t.name;
        EXPECT_FLOAT_EQ(i->x, t.x) << t.name;
    }
    Call("mp_potential_settings", {N(0), N(-5), N(0.5), N(0)});
    EXPECT_FLOAT_EQ(g_MPPotential.rotationStep, 1);
    EXPECT_FALSE(g_MPPotential.turnOnSpot);
    EXPECT_TRUE(errors.messages.empty());

    // Called from a struct or the global scope there is nothing to move.
    for (const char* name : {"mp_linear_step", "mp_potential_step"}) {
        RValue r = Call(name, {N(10), N(0), N(4), N(0)}, nullptr);
        EXPECT_EQ(errors.Take(), "current self is not an instance") << name;
        EXPECT_EQ(r.Kind(), (uint32_t)KIND_UNDEFINED);
    }
}

RValue MakeCallable(TRoutine routine) {
    RValue v;
    v.kind = KIND_STRUCT;
    v.flags = 0;
    v.pObj = NewNativeFunctionObject(routine, 3, false);
    return v;
}
void AboveFive(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    // (value, x, y): blocked where the value is above 5, or on the diagonal.
    InitBoolValue(&r, argc == 3 && (ValueToReal(&a[0]) > 5 || ValueToReal(&a[1]) == ValueToReal(&a[2])));
}
int32_t g_ToDestroy = -1;
void DestroysTheGrid(RValue& r, CInstance*, CInstance*, int, RValue*) {
    MPGrid_Destroy(g_ToDestroy);
    InitBoolValue(&r, 1);
}

TEST_F(Builtins, DsGridConversions) {
    DS_FreeAll();
    int32_t g = NewGrid(3, 2, 10);
    MPGrid_AddCell(g, 2, 1);
    MPGrid_AddCell(g, 0, 0);
    int32_t ds = (int32_t)Call("ds_grid_create", {N(3), N(2)}).val;
    Call("ds_grid_set", {N(ds), N(1), N(1), N(42)});
    Call("mp_grid_to_ds_grid", {N(g), N(ds)});
    const double want[2][3] = {{-1, 0, 0}, {0, 0, -1}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Call("ds_grid_get", {N(ds), N(x), N(y)}).val, want[y][x]) << x << "," << y;

    // Back: non-zero (and NaN) cells block.
    Call("ds_grid_set", {N(ds), N(1), N(0), N(0.5)});
    Call("ds_grid_set", {N(ds), N(0), N(0), N(0)});
    Call("ds_grid_set", {N(ds), N(0), N(1), N(NAN)});
    Call("ds_grid_to_mp_grid", {N(ds), N(g)});
    EXPECT_EQ(Cells(g), (std::vector<std::string>{".#.", "#.#"}));
    EXPECT_TRUE(errors.messages.empty());

    // With a function of (value, x, y).
    RValue fn = MakeCallable(AboveFive);
    Call("ds_grid_set", {N(ds), N(2), N(0), N(6)});
    Call("ds_grid_to_mp_grid", {N(ds), N(g), fn});
    EXPECT_EQ(Cells(g), (std::vector<std::string>{"#.#", ".#."}));
    // A function that destroys the grid being filled stops the fill.
    g_ToDestroy = g;
    RValue destroyer = MakeCallable(DestroysTheGrid);
    Call("ds_grid_to_mp_grid", {N(ds), N(g), destroyer});
    EXPECT_EQ(MPGrid_Get(g), nullptr);

    // Errors: invalid grids, differing sizes; nothing changes.
    int32_t other = NewGrid(3, 2, 10), small = NewGrid(2, 2, 10);
    struct {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    } bad[] = {
        {"mp_grid_to_ds_grid", {N(99), N(ds)}, "Invalid source or destination grid"},
        {"mp_grid_to_ds_grid", {N(other), N(99)}, "Invalid source or destination grid"},
        {"mp_grid_to_ds_grid", {N(small), N(ds)}, "Error, grid sizes do not match (mp_grid_to_ds_grid) "},
        {"ds_grid_to_mp_grid", {N(ds), N(99)}, "ds_grid_to_mp_grid :: Invalid source or destination grid"},
        {"ds_grid_to_mp_grid", {N(-1), N(other)}, "ds_grid_to_mp_grid :: Invalid source or destination grid"},
        {"ds_grid_to_mp_grid", {N(ds), N(small)}, "ds_grid_to_mp_grid :: Error, grid sizes do not match"},
    };
    for (auto& t : bad) {
        Call(t.name, t.args);
        EXPECT_EQ(errors.Take(), t.message) << t.name;
    }
    EXPECT_EQ(Cells(other), (std::vector<std::string>{"...", "..."}));
    // A short call reads the missing argument as undefined, not past the arguments.
    Call("mp_grid_to_ds_grid", {N(other)});
    EXPECT_FALSE(errors.messages.empty());
    errors.messages.clear();
    Call("ds_grid_destroy", {N(ds)});
}

} // namespace
