// The video builtins: thin calls of the player (Files/Video/Video_Player) except video_close and
// video_draw, which brings the newest picture onto a surface of its own through a fixed buffer.
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Function/Function_ArrayResult.h"
#include "Files/Function/Zeph_Functions.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_SurfaceServices.h"
#include "Files/IO/LoadSave.h"
#include "Files/Video/Video_Player.h"
#include "Platform/Sandbox.h"
#include <string>

namespace {

// video_draw's surface and buffer and the size they were made for (all -1 at start).
struct VideoDrawState {
    int32_t surface = -1, buffer = -1, width = -1, height = -1;
};
// Kept between calls of video_draw, so the same surface is handed out until the picture size
// changes, the surface is lost or the video closes.
VideoDrawState s_Draw;

// Setting the index back to -1 makes a second call do nothing.
void FreeBuffer() {
    if (s_Draw.buffer >= 0) Buffer_Free(s_Draw.buffer);
    s_Draw.buffer = -1;
}

// [first, ref to the surface or the no-surface ref, no-surface ref].
void DrawResult(RValue& result, double first, int32_t surface) {
    Array_CreateFromReals(&result, 1, &first);
    RValue ref;
    InitRefValue(&ref, REF_SURFACE, surface);
    Array_Push(&result, &ref);
    InitRefValue(&ref, REF_SURFACE, -1);
    Array_Push(&result, &ref);
}

} // namespace

ZEPH_BUILTIN(F_VideoOpen) {
    AssignReal(&result, 0);
    std::string path = ArgString(args, 0);
    if (FileExistsInBundle(path.c_str())) {
        // If resolving fails or gives an empty path, the name goes to the player as the script
        // gave it.
        char resolved[1024];
        if (ResolveBundlePath(resolved, sizeof resolved, path.c_str()) == 0 && resolved[0]) path = resolved;
    }
    Video_Open(path.c_str());
}
// Only asks the player to close. The surface and buffer are released by the first video_draw that
// finds the video closed.
ZEPH_BUILTIN(F_VideoClose) {
    AssignReal(&result, 0);
    Video_RequestClose();
}
ZEPH_BUILTIN(F_VideoDraw) {
    AssignReal(&result, 0);
    if (Video_GetStatus() == 3) { // paused: the same surface, nothing copied
        DrawResult(result, Video_IsClosed(), GR_Surface_Exists(s_Draw.surface) ? s_Draw.surface : -1);
        return;
    }
    if (Video_IsClosed() == 0) {
        // Also taken when the surface was freed elsewhere. Recording the size as 1 by 1 makes the
        // check below rebuild both objects at the real size, and one pixel needs just the 4 bytes
        // allocated here.
        if (!GR_Surface_Exists(s_Draw.surface)) {
            s_Draw.width = s_Draw.height = 1;
            s_Draw.surface = GR_Surface_Create(1, 1, -1, 6);
            FreeBuffer();
            s_Draw.buffer = Buffer_Create(4, 0, 1);
        }
        int32_t w = static_cast<int32_t>(Video_GetWidth()), h = static_cast<int32_t>(Video_GetHeight());
        // While the player reports no size yet, the present surface stays in use.
        if (w > 0 && h > 0 && (w != s_Draw.width || h != s_Draw.height)) {
            s_Draw.width = w;
            s_Draw.height = h;
            if (GR_Surface_Exists(s_Draw.surface)) GR_Surface_Free(s_Draw.surface, true);
            FreeBuffer();
            // The global switch is turned off for this one creation and then restored, so surfaces
            // made by others keep their setting.
            bool depth = g_SurfaceDepthEnabled;
            g_SurfaceDepthEnabled = false;
            s_Draw.surface = GR_Surface_Create(w, h, -1, 6);
            g_SurfaceDepthEnabled = depth;
            // Four bytes per pixel: a 640 by 360 picture takes 921600 bytes.
            s_Draw.buffer = Buffer_Create(w * h * 4, 0, 1); // sizes are capped by the player
        }
        IBuffer* buffer = Buffer_Get(s_Draw.buffer);
        // Without a new picture the script gets -1 and no surface, but the surface and buffer are
        // kept for the next call.
        if (!buffer || !Video_CopyFrame(buffer->m_data, s_Draw.width, s_Draw.height)) {
            DrawResult(result, -1, -1);
            return;
        }
        if (GR_Surface_Exists(s_Draw.surface)) buffer->SetSurface(s_Draw.surface, 0);
        DrawResult(result, Video_IsClosed(), GR_Surface_Exists(s_Draw.surface) ? s_Draw.surface : -1);
        return;
    }
    // The video is closed: everything is released and the state returns to its starting values, so
    // the next video begins with a new surface. The script still gets the closed value as first
    // element.
    if (s_Draw.surface >= 0 && GR_Surface_Exists(s_Draw.surface)) GR_Surface_Free(s_Draw.surface, true);
    FreeBuffer();
    s_Draw = VideoDrawState{};
    DrawResult(result, Video_IsClosed(), -1);
}
ZEPH_BUILTIN(F_VideoSetVolume) {
    AssignReal(&result, 0);
    Video_SetVolume(ArgReal(args, 0));
}
ZEPH_BUILTIN(F_VideoPause) {
    AssignReal(&result, 0);
    Video_Pause();
}
ZEPH_BUILTIN(F_VideoResume) {
    AssignReal(&result, 0);
    Video_Resume();
}
ZEPH_BUILTIN(F_VideoEnableLoop) {
    AssignReal(&result, 0);
    Video_SetLoop(ArgReal(args, 0));
}
ZEPH_BUILTIN(F_VideoSeekTo) {
    AssignReal(&result, 0);
    Video_SeekTo(ArgReal(args, 0));
}
ZEPH_BUILTIN(F_VideoGetDuration) {
    AssignReal(&result, Video_GetDuration());
}
ZEPH_BUILTIN(F_VideoGetPosition) {
    AssignReal(&result, Video_GetPosition());
}
ZEPH_BUILTIN(F_VideoGetStatus) {
    AssignReal(&result, Video_GetStatus());
}
ZEPH_BUILTIN(F_VideoGetFormat) {
    AssignReal(&result, Video_GetFormat());
}
ZEPH_BUILTIN(F_VideoIsLooping) {
    AssignReal(&result, Video_IsLooping());
}
ZEPH_BUILTIN(F_VideoGetVolume) {
    AssignReal(&result, Video_GetVolume());
}
