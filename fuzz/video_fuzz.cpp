// Fuzz target: a video file as video_open hands it to the decoding libraries: the container and
// stream checks at open, then the worker decoding and showing pictures for a short while, the
// newest picture copied out as video_draw does, a seek steered by the first byte, and the close.
// Every file must open or be refused, and every player must close and release within the time,
// whatever sizes, formats and time stamps the file claims.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include "Files/IO/IO_AsyncEvents.h"
#include "Files/Video/Video_Player.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string save = fuzz_files::SaveFolder();
    if (size < 1) return 0;
    const std::string path = save + "/clip.bin";
    fuzz_files::WriteInput(path, data + 1, size - 1);
    Video_Open(path.c_str());
    Video_SetLoop(data[0] & 1);
    std::vector<uint8_t> picture;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(120);
    for (int step = 0; std::chrono::steady_clock::now() < end && Video_State() >= 0; ++step) {
        Video_Update();
        const int32_t w = static_cast<int32_t>(Video_GetWidth()), h = static_cast<int32_t>(Video_GetHeight());
        if (w > 0 && h > 0 && w <= kVideoMaxWidth && h <= kVideoMaxHeight) {
            picture.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
            Video_CopyFrame(picture.data(), w, h);
        }
        if (step == 4) Video_SeekTo((data[0] >> 1) * 40.0);
        if (step == 12) Video_RequestClose();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A player still busy (no picture yet, or a long wait for a time stamp) is stopped as at game end.
    Video_Shutdown();
    if (Video_State() >= 0) abort();
    InputAsync_Clear();
    return 0;
}
