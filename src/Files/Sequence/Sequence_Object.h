// The script face of a sequence: a collected object that scripts see as a struct of class
// "Sequence" with the sequence's settings as properties. One object per sequence, made on first use
// and kept alive by the global container while its sequence is in the table; once the sequence is
// gone the object stays for the scripts that hold it but names no sequence.
#pragma once
#include "Files/Code/Code_Object.h"
#include "Files/Sequence/Sequence_Manager.h"

constexpr int32_t OBJECT_KIND_SEQUENCE = 8;

class CSequenceObject : public ZPObjectBase {
  public:
    explicit CSequenceObject(CSequence* sequence);
    CSequence* sequence; // null once the sequence left the table

    void Free() override;
    void FreeMembersToList(DecrefList* list) override;
};

// A struct value holding the sequence's object.
void Sequence_MakeValue(RValue* result, CSequence* sequence);
// The sequence a struct value holds (null for another struct, or a sequence no longer there).
CSequence* Sequence_FromValue(const RValue* value);
// The sequence a builtin's argument names: a sequence struct, a sequence name, or an index (number or
// reference) checked against the table with the argument errors; null when none.
CSequence* Sequence_FromArgument(RValue* args, int i);
// Whether the value is a struct holding a sequence object (live or not).
bool Sequence_IsObjectValue(const RValue* value);
// The sequence leaves the table: its object forgets it and goes to the collector.
void SequenceObject_Detach(CSequence* sequence);
// Runner shutdown: every sequence goes and the script class is made again by the next game.
void Sequence_Shutdown();
