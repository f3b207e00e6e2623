// Seed writer of the rollback state fuzz target: fuzz_rollback_seeds <folder> writes a saved state
// of the fuzz world with its id list, and the same state without the list.
#include <cstdio>
#include <string>
#include "rollback_world.h"

int main(int argc, char** argv) {
    if (argc < 2 || !fuzz_rollback::StartWorld()) {
        fprintf(stderr, "usage: fuzz_rollback_seeds <folder> (the world must start)\n");
        return 1;
    }
    std::vector<uint8_t> seed = fuzz_rollback::SavedSeed();
    size_t idLength = seed[0] | (seed[1] << 8);
    std::vector<uint8_t> bare = {0, 0};
    bare.insert(bare.end(), seed.begin() + 2 + static_cast<ptrdiff_t>(idLength), seed.end());
    for (auto& [name, bytes] :
         {std::pair<const char*, std::vector<uint8_t>&>{"with_ids", seed}, {"bare", bare}}) {
        std::string path = std::string(argv[1]) + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return 1;
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return 0;
}
