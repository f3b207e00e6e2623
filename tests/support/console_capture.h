// Captures what goes to the output and debug consoles while it lives.
#pragma once
#include <string>
#include "Files/Code/Code_Console.h"

class ConsoleCapture {
  public:
    ConsoleCapture() : m_out(OutputConsole), m_dbg(DebugConsole) {
        OutputConsole = &output;
        DebugConsole = &debug;
    }
    ~ConsoleCapture() {
        OutputConsole = m_out;
        DebugConsole = m_dbg;
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    std::string Debug() const { return debug.Text(); }
    TErrStreamConsole output, debug;

  private:
    tagIConsole* m_out;
    tagIConsole* m_dbg;
};
