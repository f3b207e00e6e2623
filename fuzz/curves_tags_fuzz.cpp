// Fuzz target: the ACRV and TAGS readers. The input is a data file; both chunks go to their readers
// through the loader's second pass, then every channel of every curve is evaluated at a few
// positions and the tags of the first assets are asked for. Every input must end cleanly: no read
// outside the image, no hang.
#include <cstring>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Register.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Support/Support_Tags.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "fuzz_init.h"
#include "fuzz_teardown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (FuzzLoadDataFile(data, size)) {
        for (int32_t i = 0; i < AnimCurveManager::Capacity(); ++i)
            if (CAnimCurve* c = AnimCurveManager::GetCurve(i))
                for (CAnimCurveChannel* ch : c->channels)
                    for (float x : {-1.0f, 0.0f, 0.3f, 0.5f, 1.0f})
                        AnimCurveChannel_Evaluate(ch, x);
        for (int32_t type = 0; type < 14; ++type)
            for (int32_t index = 0; index < 4; ++index)
                if (const TagList* tags = TagManager::GetTags(index, type)) {
                    TagManager::HasTags(index, type, *tags, true);
                    TagManager::GetAssetIds(*tags, -1);
                }
    }
    AnimCurveManager::Reset();
    TagManager::Reset();
    FuzzReleaseGame();
    return 0;
}
