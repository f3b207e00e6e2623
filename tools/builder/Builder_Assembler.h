// A small assembler for the runner's bytecode: text with the instruction names of the instruction
// table, labels and symbolic variable and function names, turned into code units with the function
// and variable reference chains of a data file. Syntax: tools/README.md, "Bytecode assembler".
#pragma once
#include "builder/GameData.h"
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kiln {

// One symbolic use inside an assembled unit: the index of the instruction word whose operand word
// (the next word) takes the resolved value.
struct AsmSymbolUse {
    uint32_t unit = 0;
    uint32_t word = 0;
    std::string name;
    int32_t instanceType =
        0; // variables: the instance type (-1 self, -7 local, ...; 0: taken from the stack)
};

struct AsmUnit {
    std::string name;
    std::vector<uint32_t> words;
    uint16_t locals = 0;
    uint16_t args = 0; // bits 0-12 argument count, bits 13-15 flags
    int32_t startOffset = 0;
    // Each instruction's source line: {word index, code-point position of the line's start in the
    // assembled text}, by word index.
    std::vector<std::pair<uint32_t, int32_t>> lines;
};

struct AsmProgram {
    std::vector<AsmUnit> units;
    std::vector<AsmSymbolUse> variables;
    std::vector<AsmSymbolUse> functions;
    std::vector<AsmSymbolUse> strings; // push.s operands (index in the string table)
    uint32_t maxLocals = 0;
    std::string source; // the assembled text, which the units' lines point into

    // Patches every symbolic operand in place with what the resolvers answer (in-process use: the
    // runner's own registries). Variables keep the operand's top five bits.
    void Link(const std::function<int32_t(const std::string& name, int32_t instanceType)>& variable,
              const std::function<int32_t(const std::string& name)>& function,
              const std::function<int32_t(const std::string& text)>& string);
};

// Assembles the text; false with "line N: message" in error.
bool Assemble(const std::string& text, AsmProgram& out, std::string& error);

// The instruction table the assembler reads names from: each instruction's name, the top byte of its
// word and, for the extended operations, the sub-operation in A. For generators of raw bytecode.
struct AsmInstruction {
    const char* name;
    uint8_t top;
    bool extended;
    int32_t a;
};
std::vector<AsmInstruction> AsmInstructionTable();

// Appends the program's units to the game's code (code indices follow the existing ones) with its
// FUNC and VARI references and strings. Answers the string operands, with units renumbered as code
// indices of the game, for BuildAssembledDataFile.
std::vector<AsmSymbolUse> AddAssembledCode(const AsmProgram& program, GameDescription& game);

// Builds the data file of a game whose code came (partly) from AddAssembledCode: string operands
// are patched with the string-table indices the file ends up with.
std::vector<uint8_t> BuildAssembledDataFile(GameDescription game, const std::vector<AsmSymbolUse>& strings);

// The same with the world's objects and rooms (OBJT and ROOM chunks).
struct WorldDescription;
std::vector<uint8_t> BuildAssembledDataFile(GameDescription game, const WorldDescription& world,
                                            const std::vector<AsmSymbolUse>& strings);

// The same for any whole-file build (a game folder's, say).
std::vector<uint8_t>
BuildAssembledDataFile(GameDescription game, const std::vector<AsmSymbolUse>& strings,
                       const std::function<std::vector<uint8_t>(const GameDescription&)>& build);

} // namespace kiln
