// Fuzz target: the SEQN reader. The input is a data file; its SEQN chunk goes to the reader through
// the loader's second pass, then an instance of every sequence read is stepped a few frames (track
// evaluation, crossed keyframes, nested sequences). Every input must end cleanly. Mutations keep the
// container sound (form_mutator.h), so they land in the sequences' records and references.
#include "Files/Room/Room_LayerElement.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Load.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Play.h"
#include "form_mutator.h"
#include "fuzz_init.h"
#include "fuzz_teardown.h"

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    return FormMutate(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GameData_SetChunkReader("SEQN", Sequence_LoadChunk);
    if (FuzzLoadDataFile(data, size)) {
        for (int32_t i = 0; i < SequenceManager::Capacity() && i < 8; ++i) {
            if (!SequenceManager::GetSequence(i)) continue;
            CLayerSequenceElement element;
            CSequenceInstance* si = SequenceManager::NewInstance();
            si->sequenceIndex = i;
            element.id = 1;
            element.sequence = i;
            element.instance = si->id;
            for (int step = 0; step < 4; ++step)
                SequenceInstance_Update(&element, false);
            si->headDirection = -1;
            SequenceInstance_Update(&element, false);
            SequenceManager::DestroyInstance(si);
        }
    }
    SequenceManager::Reset();
    AnimCurveManager::Reset();
    FuzzReleaseGame();
    return 0;
}
