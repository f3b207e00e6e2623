// Writes seeds for the file-area fuzz targets: fuzz_file_seeds <buffer dir> <csv dir> <zip dir>.
#include <zlib.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "files/zip_bytes.h"

// Takes the length from the string, so zero bytes inside a seed are written too. The folder must
// already exist, since fopen makes none; a path that can't be opened is skipped silently.
static void Write(const std::string& path, const std::string& bytes) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: fuzz_file_seeds <buffer dir> <csv dir> <zip dir>\n");
        return 2;
    }
    const std::string buffers = argv[1], csv = argv[2], zips = argv[3];
    // Buffer seeds: settings for each kind, then a zlib stream, base64 text and plain bytes.
    const std::string text = "hello buffers, hello streams";
    // n starts as the worst-case size and compress lowers it to the bytes really written; the
    // resize then cuts the unused tail.
    uLongf n = compressBound(text.size());
    std::string z(n, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(text.data()),
             text.size());
    z.resize(n);
    for (char kind = 0; kind < 5; ++kind) {
        // Sixteen bytes lead every buffer seed, and only the first changes, from 0 to 4.
        std::string settings = {kind, 32, 4, 2, 10, 3, 18, 7, 44, 26, 50, 12, 60, 38, 22, 54};
        Write(buffers + "/zlib" + std::to_string(kind), settings + z);
        Write(buffers + "/base64_" + std::to_string(kind), settings + "aGVsbG8gd29ybGQ=");
        // The length 12 is given because the literal holds zero bytes: without it the string would
        // end after \x04.
        Write(buffers + "/stream" + std::to_string(kind),
              settings + std::string("\x04\0\0\0worm\x08\0\0\0", 12) + z);
    }
    Write(csv + "/simple.csv", "name,score\r\nworm,12\r\nslug,7\r\n");
    // Covers a comma, doubled quotes and a line break inside quotes, an empty line, and a last row
    // with no line end.
    Write(csv + "/quoted.csv", "\"a,b\",\"say \"\"hi\"\"\"\n\n\"two\nlines\",x\ny");
    Write(zips + "/plain.zip",
          ZipBytes({{"a.txt", "alpha"}, {"sub/b.txt", std::string(3000, 'b')}, {"empty", ""}}, false));
    Write(zips + "/stored.zip",
          ZipBytes({{"s.txt", "stored"}, {"dir/t.bin", std::string("\0\1\2", 3)}}, true));
    // One name climbs out of its folder, one starts at the root, and an ordinary one follows them.
    Write(zips + "/escape.zip", ZipBytes({{"../escape.txt", "x"}, {"/abs.txt", "y"}, {"ok.txt", "z"}}, true));
    return 0;
}
