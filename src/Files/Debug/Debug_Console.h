// The developer console at the foot of the overlay's Log window: a command names a builtin function or
// a script, called with the line's further words as arguments, or a builtin variable, whose value is
// shown. Echo, results and errors go to DebugConsole (and from there back into the log). Entered lines
// are never used as format strings.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Splits a command line in place: words end at whitespace outside double quotes; a word that both
// begins and ends with a quote loses those two quotes. The pointers point into `text`.
std::vector<char*> Console_Tokenise(char* text);
// Runs one command (word 0 the name); prints its output to DebugConsole unless quiet (an unknown
// command is always reported).
void Console_Execute(int32_t count, const char* const* words, bool quiet);
// Every name containing `word` (builtin functions, builtin variables, objects, the data file's strings),
// those that begin with it first, shorter before longer, then by their bytes.
std::vector<const char*> Console_BuildCandidates(const char* word);

// The command history, kept for the life of the process; browsing wraps at both ends.
class ConsoleHistory {
  public:
    void Add(const char* line);
    // The entry Up (older) or Down (newer) shows; null when the history is empty.
    const char* Move(bool up);
    void StopBrowsing() { m_position = -1; }
    size_t Size() const { return m_lines.size(); }

  private:
    std::vector<std::string> m_lines;
    int32_t m_position = -1;
};

// The command line as the Log window draws it (Dear ImGui, main thread): the text field with its
// history and completion, and the candidates' pop-up. Runs the line when Enter is pressed.
struct ConsoleInputState;
ConsoleInputState* ConsoleInput_Create();
void ConsoleInput_Draw(ConsoleInputState* state);
