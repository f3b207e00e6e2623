// Cameras: the table, the matrices, following an instance, saved camera blocks, the view ports'
// scale and the letterbox; the builtins through the registered function table.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Serialise.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "rooms/layer_builtins_support.h"

namespace rooms_camera_test {

using layer_builtins_test::Call;
using layer_builtins_test::Show;

std::string LastError() {
    return g_LastErrorRecord ? g_LastErrorRecord->text : "";
}
// Whether the last error was the message; the error state is cleared for the next one.
bool Raised(const char* message) {
    bool found = LastError().find(message) != std::string::npos;
    ScriptError_Reset();
    return found;
}
double Number(const RValue& v) {
    return v.val;
}
RValue Real(double d) {
    return Num(d);
}
RValue Text(const char* t) {
    return Str(t);
}

// A fresh camera table holding only the default camera, and a current room of the given size.
class Cameras : public ::testing::Test {
  protected:
    void SetUp() override {
        objects_test::QuietRunner();
        int32_t index = -1;
        if (!FindFunctionIndex("camera_create", &index)) rooms_fixture::RegisterGameFamily();
        g_CameraManager.Clear();
        RoomDraw_CreateDefaultCamera();
        room = new CRoom();
        room->width = 60;
        room->height = 1000;
        Run_CurrentRoom = room;
    }
    void TearDown() override {
        Run_CurrentRoom = nullptr;
        delete room;
        g_CameraManager.Clear();
        ScriptError_Reset();
    }
    CRoom* room = nullptr;
};

TEST_F(Cameras, TheTableGrowsByDoublingAndReusesSlotsFromSearchStart) {
    EXPECT_EQ(DefaultCameraId, 0);
    std::vector<int32_t> ids, capacities;
    for (int k = 0; k < 4; ++k) {
        ids.push_back(g_CameraManager.CreateCamera()->id);
        capacities.push_back(g_CameraManager.Capacity());
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(capacities, (std::vector<int32_t>{2, 4, 4, 8}));
    g_CameraManager.searchStart = 2;
    g_CameraManager.DestroyCamera(1); // below searchStart: not reused
    g_CameraManager.DestroyCamera(3);
    EXPECT_EQ(g_CameraManager.GetCamera(3), nullptr);
    EXPECT_EQ(g_CameraManager.CreateCamera()->id, 3);
    EXPECT_EQ(g_CameraManager.CreateCamera()->id, 5);
    // The active camera destroyed leaves none.
    g_CameraManager.SetActiveCamera(5);
    g_CameraManager.DestroyCamera(5);
    EXPECT_EQ(g_CameraManager.GetActiveCamera(), nullptr);
    EXPECT_EQ(g_CameraManager.GetCamera(-1), nullptr);
    EXPECT_EQ(g_CameraManager.GetCamera(INT32_MAX), nullptr);
}

// A room end destroys the clones that room starts made, unless a persistent room keeps them; a
// duplicated room's cameras (flag cleared) and cameras of scripts stay. Freed slots are taken again
// from the lowest one at or after searchStart.
TEST_F(Cameras, RoomEndDestroysOnlyTheClonesNotKept) {
    CCameraManager& m = g_CameraManager;
    const int32_t t1 = m.CreateCamera()->id, t2 = m.CreateCamera()->id;
    m.searchStart = t2; // the templates' slots end here, as after loading
    CCamera* gone = m.CloneCamera(t1);
    CCamera* kept = m.CloneCamera(t2);
    CCamera* duplicate = m.CloneCamera(t1);
    CCamera* replaced = m.CloneCamera(t1);
    EXPECT_EQ(std::vector<int32_t>({gone->id, kept->id, duplicate->id, replaced->id}),
              std::vector<int32_t>({3, 4, 5, 6}));
    kept->keptWithRoom = true;
    duplicate->roomStartClone = false;
    m.DestroyCamera(6);
    CCamera* script = m.CreateCamera();
    EXPECT_EQ(script->id, 6) << "the freed slot is taken again";
    m.RoomEnd();
    EXPECT_EQ(m.GetCamera(3), nullptr);
    for (int32_t id : {t1, t2, 4, 5, 6}) {
        ASSERT_NE(m.GetCamera(id), nullptr) << id;
        EXPECT_EQ(m.GetCamera(id)->id, id);
    }
    EXPECT_EQ(m.GetCamera(6), script);
    EXPECT_EQ(m.CreateCamera()->id, 3);
    EXPECT_EQ(m.CreateCamera()->id, 7);
    kept->keptWithRoom = false; // the persistent room became an ordinary one
    m.RoomEnd();
    EXPECT_EQ(m.GetCamera(4), nullptr);
    EXPECT_NE(m.GetCamera(5), nullptr);
    EXPECT_EQ(m.CreateCamera()->id, 4);
    m.RoomEnd(); // nothing left to destroy
    EXPECT_NE(m.GetCamera(4), nullptr);
}

TEST_F(Cameras, ViewAndProjectionMatricesOfAViewRectangle) {
    // camera_create_view(0, 0, 640, 360): orthographic, centred on (320, 180).
    RValue made = CallBuiltinByName("camera_create_view", {Real(0), Real(0), Real(640), Real(360)});
    double id = Number(made);
    CCamera* c = g_CameraManager.GetCamera((int32_t)id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->speedX, -1);
    EXPECT_EQ(c->borderX, 0);
    EXPECT_EQ(c->target, -1);
    EXPECT_TRUE(c->is2D);
    // The centre of the rectangle lands on the origin of clip space, its corners on +-1.
    auto clip = [&](float x, float y, float out[2]) {
        const Matrix44& m = c->viewProjection;
        out[0] = x * m(0, 0) + y * m(1, 0) + m(3, 0);
        out[1] = x * m(0, 1) + y * m(1, 1) + m(3, 1);
    };
    float p[2];
    clip(320, 180, p);
    EXPECT_NEAR(p[0], 0, 1e-5);
    EXPECT_NEAR(p[1], 0, 1e-5);
    clip(640, 360, p);
    EXPECT_NEAR(p[0], 1, 1e-5);
    EXPECT_NEAR(p[1], 1, 1e-5);
    // The projection scripts see is flipped in y.
    std::string proj = Call("camera_get_proj_mat", {Real(id)});
    char expected[256];
    snprintf(expected, sizeof expected, "[%s,0,0,0,0,%s,0,0,0,0,%s,0,0,0,0,1]",
             Show(Real(2.0f / 640)).c_str(), Show(Real(-2.0f / 360)).c_str(),
             Show(Real(1.0f / 32000)).c_str());
    EXPECT_EQ(proj, expected);
    // A moved camera is rebuilt when read; a matrix that was set is read back as it was set.
    Call("camera_set_view_pos", {Real(id), Real(100), Real(0)});
    EXPECT_TRUE(c->dirty);
    Call("camera_get_view_mat", {Real(id)});
    EXPECT_FALSE(c->dirty);
    clip(420, 180, p);
    EXPECT_NEAR(p[0], 0, 1e-5);
    std::string set = "[1,0,0,0,0,1,0,0,0,0,1,0,5,6,7,1]";
    RValue m = CallBuiltinByName("camera_get_view_mat", {Real(id)});
    for (int k = 0; k < 16; ++k)
        InitReal(m.pArray->Item(k), (k % 5 == 0) ? 1 : k == 12 ? 5 : k == 13 ? 6 : k == 14 ? 7 : 0);
    Call("camera_set_view_mat", {Real(id), m}); // the call releases the array
    EXPECT_EQ(Call("camera_get_view_mat", {Real(id)}), set);
    // A perspective camera stays perspective when it moves.
    Matrix44 persp;
    Matrix_BuildPerspective(&persp, 1, -0.5f, 1, 32000);
    c->SetProjMatrix(persp);
    Call("camera_set_view_pos", {Real(id), Real(0), Real(0)});
    c->Rebuild();
    EXPECT_NE(c->projection(2, 3), 0.0f);
    EXPECT_FALSE(c->is2D);
}

TEST_F(Cameras, FollowingAnInstanceWithBorderSpeedAndTheRoomEdge) {
    CInstance* inst = new CInstance(30, 500, 100777, 0, false);
    InstanceIdMap_Add(inst);
    struct Case {
        float x, width, border, speed, instX, roomWidth, expectX;
    } cases[] = {
        {20, 40, 5, -1, 22, 1000, 17},   // closer to the left edge than the border: moved left
        {20, 40, 5, 2, 10, 1000, 18},    // at most 2 a step
        {0, 40, 25, -1, 300, 1000, 280}, // a border of half the width or more centres it
        {0, 100, 0, -1, 30, 60, -40},    // a view wider than the room ends at a negative position
        {10, 40, 5, -1, -50, 1000, 0},   // never left of the room
    };
    for (const Case& k : cases) {
        CCamera* c = g_CameraManager.CreateCamera();
        c->x = k.x;
        c->y = 480;
        c->width = k.width;
        c->height = 40;
        c->borderX = k.border;
        c->borderY = 0;
        c->speedX = k.speed;
        c->speedY = -1;
        c->target = 100777;
        room->width = (int32_t)k.roomWidth;
        inst->x = k.instX;
        c->Update();
        EXPECT_EQ(c->x, k.expectX) << "view at " << k.x << " following " << k.instX;
        g_CameraManager.DestroyCamera(c->id);
    }
    InstanceIdMap_Remove(inst);
    delete inst;
}

TEST_F(Cameras, SavedBlocksAreCheckedBeforeAnyCameraGoes) {
    CCamera* c = g_CameraManager.CreateCamera();
    c->x = 12;
    c->width = 64;
    c->target = 3;
    IBuffer buffer(256, BUFFER_GROW, 1);
    BufferItemWriter w(&buffer);
    g_CameraManager.Serialise(w);
    ASSERT_TRUE(w.ok());
    int32_t size = buffer.m_position;

    auto check = [&](int32_t length) {
        IBuffer copy(length, BUFFER_FIXED, 1);
        memcpy(copy.m_data, buffer.m_data, (size_t)length);
        copy.m_usedSize = length;
        copy.Seek(0, 0);
        BufferItemReader r(&copy);
        return CCameraManager::CheckSaved(r);
    };
    EXPECT_TRUE(check(size));
    EXPECT_FALSE(check(size - 4)); // cut short
    // A camera id far past the table would make the table grow to it: refused.
    IBuffer bad(size, BUFFER_GROW, 1);
    memcpy(bad.m_data, buffer.m_data, (size_t)size);
    bad.m_usedSize = size;
    int32_t huge = INT32_MAX - 1;
    memcpy(bad.m_data + 8, &huge, 4); // after the count and slot 0's flag: camera 0's id
    bad.Seek(0, 0);
    BufferItemReader rb(&bad);
    EXPECT_FALSE(CCameraManager::CheckSaved(rb));

    // The block read back: the saved cameras, and none of those made since.
    g_CameraManager.CreateCamera();
    g_CameraManager.CreateCamera();
    buffer.Seek(0, 0);
    BufferItemReader r(&buffer);
    g_CameraManager.Deserialise(r);
    CCamera* back = g_CameraManager.GetCamera(1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->x, 12);
    EXPECT_EQ(back->width, 64);
    EXPECT_EQ(back->target, 3);
    EXPECT_EQ(g_CameraManager.GetCamera(2), nullptr);
}

TEST_F(Cameras, PortScaleLetterboxAndViewsWithoutARoom) {
    room->viewsEnabled = true;
    *room->views[0] = CView{};
    room->views[0]->visible = true;
    room->views[0]->portWidth = 640;
    room->views[0]->portHeight = 360;
    room->views[1]->visible = true;
    room->views[1]->portX = 640;
    room->views[1]->portWidth = 640;
    room->views[1]->portHeight = 360;
    g_AppSurface.width = 1280;
    g_AppSurface.height = 720;
    RoomDraw_UpdateViews();
    EXPECT_EQ(PortScaleX, 1);
    EXPECT_EQ(PortScaleY, 2);
    // No visible port: the scale stays finite.
    room->views[0]->visible = room->views[1]->visible = false;
    RoomDraw_UpdateViews();
    EXPECT_EQ(PortScaleX, 1);
    EXPECT_EQ(PortScaleY, 1);

    float r[4];
    RoomDraw_Letterbox(1280, 720, 1280, 1024, true, r);
    EXPECT_EQ(r[1], 152);
    EXPECT_EQ(r[3], 720);
    RoomDraw_Letterbox(1280, 720, 1280, 1024, false, r);
    EXPECT_EQ(r[3], 1024);

    // View builtins: any index outside 0..7 means view 0; rounding ties to even.
    room->views[0]->portX = 17;
    EXPECT_EQ(Call("view_get_xport", {Real(9)}), "17");
    Call("view_set_visible", {Real(0), Real(0.5)});
    EXPECT_EQ(Call("view_get_visible", {Real(0)}), "0");
    Call("view_set_visible", {Real(0), Real(1.5)});
    EXPECT_EQ(Call("view_get_visible", {Real(0)}), "1");
    Run_CurrentRoom = nullptr;
    EXPECT_EQ(Call("view_get_xport", {Real(0)}), "-1");
    EXPECT_EQ(Call("view_get_camera", {Real(0)}), "0");
    Call("view_set_camera", {Real(0), Real(3)}); // nothing to set: no crash
    Call("view_set_surface_id", {Real(0), Real(3)});
    Run_CurrentRoom = room;
}

TEST_F(Cameras, BuiltinMessagesAndHooks) {
    ScriptError_Reset();
    Call("camera_create", {Real(1)});
    EXPECT_TRUE(Raised("camera_create() - doesn't take any arguments")) << LastError();
    Call("camera_create_view", {Real(1)});
    EXPECT_TRUE(Raised("camera_create_view() - must have at least 4 arguments")) << LastError();
    EXPECT_EQ(Call("camera_copy_transforms", {Real(0), Real(0)}), "-1");
    EXPECT_TRUE(Raised("camera_copy_transforms() - source and destination cameras are the same"))
        << LastError();
    EXPECT_EQ(Call("camera_set_view_mat", {Real(0), Real(3)}), "-1");
    EXPECT_TRUE(Raised("camera_set_view_mat() - array invalid (has it been created properly?)"))
        << LastError();
    EXPECT_EQ(Call("camera_get_view_x", {Real(77)}), "-1"); // unknown camera: silent
    // camera_set_default with an unknown id leaves the default.
    Call("camera_set_default", {Real(55)});
    EXPECT_EQ(Call("camera_get_default", {}), "0");
    // A target of an object comes back as an instance reference.
    Call("camera_set_view_target", {Real(0), Real(3)});
    EXPECT_EQ(Call("camera_get_view_target", {Real(0)}), Show(Ref(0x4000001, 3)));
    // A hook that names no script is reported and stored all the same.
    Call("camera_set_begin_script", {Real(0), Text("nope")});
    EXPECT_TRUE(Raised("camera_set_begin_script :: invalid script reference")) << LastError();
    EXPECT_EQ(Show(g_CameraManager.GetCamera(0)->beginScript), "'nope'");
}

} // namespace rooms_camera_test
