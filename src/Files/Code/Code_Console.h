// Consoles: every log line of the runner goes through one of three process-wide console objects.
// OutputConsole carries game-facing lines (show_debug_message, "ERROR!!! :: " lines), DebugConsole the
// runner's diagnostics, StartupConsole the start-up steps (silent unless -debugoutput makes it print).
#pragma once

#include <cstddef>
#include <string>

// Interface: ready query and a printf-style output that adds no newline.
class tagIConsole {
  public:
    constexpr tagIConsole() = default;
    virtual ~tagIConsole() = default;
    virtual bool Ready() = 0;
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// Writes each line to the debugger, the overlay callback, the system debug output, its log file and
// standard output, as the console settings say. Lines longer than 4095 bytes are cut.
class TConsole : public tagIConsole {
  public:
    constexpr explicit TConsole(bool debug) : m_debug(debug) {}
    bool Ready() override;
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void OutputText(const char* text);

    bool m_debug;
};

class DummyConsole : public tagIConsole {
  public:
    constexpr DummyConsole() = default;
    bool Ready() override;
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
};

// Collects its output into a text of its own (used to assemble error texts).
class TErrStreamConsole : public tagIConsole {
  public:
    bool Ready() override;
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    const char* Text() const { return m_text.c_str(); }
    size_t Length() const { return m_text.size(); }
    void Clear() { m_text.clear(); }

  private:
    std::string m_text;
};

// The process-wide consoles. They point at static objects; tests may point them elsewhere.
extern tagIConsole* OutputConsole;
extern tagIConsole* DebugConsole;
extern tagIConsole* StartupConsole;

// Formats into 1024 bytes and writes through the debug console (offered to native extensions).
void DebugConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Console settings, set from the command line and by the debugger and overlay.
// Debugger output forwarding: while set, every console line is sent to it.
extern void (*g_ConsoleDebuggerSink)(const char* text);
// The developer overlay's log.
extern void (*g_ConsoleOutputCallback)(const char* text);
// -outputdebugstring: lines are also written to the system debug output (standard error here).
extern bool g_OutputDebugString;
// Standard output off.
extern bool g_ConsoleStdoutOff;
// -output: output console lines are also appended to the file; null or empty turns it off.
void Console_SetOutputLogFile(const char* path);
// -debugoutput: the debug console's lines are also appended to the file, and the start-up console
// takes the debug console's behaviour. Null or empty turns both off.
void Console_SetDebugLogFile(const char* path);
