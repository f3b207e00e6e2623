// videogen: writes a short clip of generated pictures (VideoEncode.h), the video player's fixture.
//   videogen <out.mkv> <width> <height> <frames> <fps> [lossless 1|0] [audio 1|0]
#include "videogen/VideoEncode.h"
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: videogen <out.mkv> <width> <height> <frames> <fps> [lossless] [audio]\n");
        return 2;
    }
    videogen::ClipSpec clipDesc;
    clipDesc.width = atoi(argv[2]);
    clipDesc.height = atoi(argv[3]);
    clipDesc.frames = atoi(argv[4]);
    clipDesc.fps = atoi(argv[5]);
    if (argc > 6) clipDesc.lossless = atoi(argv[6]) != 0;
    if (argc > 7) clipDesc.audio = atoi(argv[7]) != 0;
    std::string error = videogen::EncodeClip(argv[1], clipDesc);
    if (!error.empty()) {
        fprintf(stderr, "videogen: %s failed\n", error.c_str());
        return 1;
    }
    return 0;
}
