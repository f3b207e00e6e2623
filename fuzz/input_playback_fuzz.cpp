// Fuzz target: the input files the runner reads. The first byte picks the reader: 0 a recording
// of the pvc_* builtins (zlib-compressed, header, frames) played to its end, 1 the raw records of
// -playback read in turn, 2 "hiscore.dat", 3 the virtual keys' block of a saved game.
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/IO/IO_AsyncEvents.h"
#include "Files/IO/IO_Highscore.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Recorder.h"
#include "Files/IO/IO_VirtualKeys.h"
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        g_ConsoleStdoutOff = true;
        return true;
    }();
    (void)once;
    if (size == 0) return 0;
    const uint8_t* body = data + 1;
    size_t n = size - 1;
    switch (data[0] % 4) {
    case 0:
        if (InputPlayback_LoadBytes(body, n, "fuzz")) {
            InputRecorder_StartPlayback();
            for (int frame = 0; frame < 100000 && g_InputRecorder.playingBack; ++frame)
                InputPlayback_Frame();
            IO_GetKeyboardString();
        }
        InputRecorder_Reset();
        InputAsync_Clear();
        break;
    case 1:
        for (size_t at = 0; at < n; at += INPUT_RAW_RECORD_SIZE)
            if (InputRaw_Decode(body + at, n - at)) {
                IO_GetKeyboardString();
                IO_LastCharText();
            }
        break;
    case 2:
        Highscore_Init();
        Highscore_Decode(body, n);
        Highscore_Encode();
        break;
    case 3: {
        uint8_t* copy = new uint8_t[n + 1];
        memcpy(copy, body, n);
        IBuffer buffer(copy, static_cast<int32_t>(n), BUFFER_FIXED, 1, false);
        VirtualKeys_Load(&buffer);
        delete[] copy;
        break;
    }
    }
    return 0;
}
