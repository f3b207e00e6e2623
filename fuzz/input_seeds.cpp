// Writes seeds for the input fuzz targets: our mapping section, and a recording, raw records, a
// highscore file and a virtual keys' block as the runner itself writes them.
#include "Files/Buffer/IBuffer.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/IO_Highscore.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Recorder.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Platform/Paths.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Writes mapping seeds as bare text and playback seeds behind a selector byte, which the playback
// target takes modulo 4 to pick its reader. The playback bytes come from the runner's own
// encoders, run in one process over shared input state, so the order of the steps in main affects
// what they write. A selector of 0xFF means no leading byte.
static void Write(const std::string& path, uint8_t selector, const uint8_t* bytes, size_t size) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
        if (selector != 0xFF) fputc(selector, f);
        fwrite(bytes, 1, size, f);
        fclose(f);
    }
}

// A file that cannot be opened gives an empty vector, the same as an empty file. The int keeps a
// 0xFF byte distinct from EOF.
static std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        int c;
        while ((c = fgetc(f)) != EOF)
            bytes.push_back(static_cast<uint8_t>(c));
        fclose(f);
    }
    return bytes;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fuzz_input_seeds <mapping folder> <playback folder>\n");
        return 2;
    }
    std::string mapping = argv[1], playback = argv[2];
    Write(mapping + "/linux.txt", 0xFF, reinterpret_cast<const uint8_t*>(kGamepadMappingText),
          strlen(kGamepadMappingText));
    const char line[] = "ff000000594b00000700000000007600,Pad,a:b12,leftx:a10~,dpup:h11.4,-lefty:-a1,platform:Linux,";
    Write(mapping + "/line.txt", 0xFF, reinterpret_cast<const uint8_t*>(line), sizeof line - 1);

    // A recording of two keyboard-and-mouse frames, through the recorder and its save folder
    // (under $XDG_DATA_HOME).
    Paths_SetGameName("seeds");
    // The key and mouse press go in, and IO_Update runs, before recording starts; both frames are
    // then taken with no new events between them.
    IO_OnKeyDown(65, 0, false);
    IO_OnMouseDown(1, 10, 20);
    IO_Update();
    InputRecorder_StartRecording(INPUT_RECORD_KEYBOARD | INPUT_RECORD_MOUSE0);
    InputRecord_Frame();
    InputRecord_Frame();
    InputRecord_Save("rec.bin");
    std::vector<uint8_t> recording = ReadAll(GetSavePrefix() + "rec.bin");
    Write(playback + "/recording", 0, recording.data(), recording.size());

    // Two records back to back, since the target steps through its input by INPUT_RAW_RECORD_SIZE
    // and so makes two decoding passes here.
    uint8_t raw[2 * INPUT_RAW_RECORD_SIZE];
    InputRaw_Encode(raw);
    InputRaw_Encode(raw + INPUT_RAW_RECORD_SIZE);
    Write(playback + "/raw", 1, raw, sizeof raw);

    Highscore_Init();
    Highscore_Add("abcde", 7);
    std::vector<uint8_t> scores = Highscore_Encode();
    Write(playback + "/hiscore", 2, scores.data(), scores.size());

    VirtualKeys_Init();
    // Set after VirtualKeys_Init, which could otherwise overwrite the slot; the other slots stay
    // as it left them.
    g_VirtualKeys[0].flags = VIRTUAL_KEY_IN_USE;
    g_VirtualKeys[0].key = 65;
    IBuffer block;
    VirtualKeys_Save(&block);
    // The length is m_usedSize, the part of the buffer that was filled.
    Write(playback + "/vkeys", 3, block.m_data, static_cast<size_t>(block.m_usedSize));
    return 0;
}
