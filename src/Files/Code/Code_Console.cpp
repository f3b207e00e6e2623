/*
 * Sends formatted text to optional hooks, standard error, a log file and standard output. Callers
 * write through global console pointers, and setting the debug log path switches the start-up
 * pointer between the silent console and the debug one. The settings are globals read on every
 * write, so a change applies from the next text.
 */
#include "Files/Code/Code_Console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Constant-initialised, so lines written by other files' static constructors are safe.
constinit TConsole s_OutputConsole(false);
constinit TConsole s_DebugConsole(true);
constinit DummyConsole s_DummyStartupConsole;

std::string s_OutputLogFile;
std::string s_DebugLogFile;

void AppendToFile(const std::string& path, const char* text) {
    if (path.empty()) return;
    // Opened and closed for each text, so the file is complete up to the last write; "a+" creates
    // it when missing.
    FILE* f = fopen(path.c_str(), "a+");
    if (f == nullptr) return; // skipped for this line
    fputs(text, f);
    fclose(f);
}

// Standard output gets every CR LF and LF CR pair as one line feed; a lone CR or LF stays.
void WriteToStdout(const char* text) {
    char chunk[512];
    size_t n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        char c = *p;
        // Reading p[1] stays inside the text, since *p is not the terminator. "a\r\n\r\nb" comes
        // out as "a\n\nb".
        if ((c == '\r' && p[1] == '\n') || (c == '\n' && p[1] == '\r')) {
            c = '\n';
            ++p;
        }
        chunk[n++] = c;
        if (n == sizeof chunk) {
            fwrite(chunk, 1, n, stdout);
            n = 0;
        }
    }
    if (n > 0) fwrite(chunk, 1, n, stdout);
}

} // namespace

tagIConsole* OutputConsole = &s_OutputConsole;
tagIConsole* DebugConsole = &s_DebugConsole;
tagIConsole* StartupConsole = &s_DummyStartupConsole;

void (*g_ConsoleDebuggerSink)(const char* text) = nullptr;
void (*g_ConsoleOutputCallback)(const char* text) = nullptr;
bool g_OutputDebugString = false;
bool g_ConsoleStdoutOff = false;

void Console_SetOutputLogFile(const char* path) {
    // A std::string cannot be assigned from a null pointer, so null becomes the empty path that
    // AppendToFile ignores.
    s_OutputLogFile = path != nullptr ? path : "";
}

void Console_SetDebugLogFile(const char* path) {
    s_DebugLogFile = path != nullptr ? path : "";
    StartupConsole =
        s_DebugLogFile.empty() ? static_cast<tagIConsole*>(&s_DummyStartupConsole) : &s_DebugConsole;
}

bool TConsole::Ready() {
    return true;
}

void TConsole::Output(const char* format, ...) {
    if (format == nullptr) return;
    char text[4096];
    va_list ap;
    va_start(ap, format);
    // The result is the length the whole text would have had, so 4096 or more means it was cut.
    int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // A cut line still ends its line, so the next output starts on its own.
    size_t f = strlen(format);
    if (n >= static_cast<int>(sizeof text) && f > 0 && format[f - 1] == '\n') text[sizeof text - 2] = '\n';
    OutputText(text);
}

void TConsole::OutputText(const char* text) {
    if (text == nullptr) return;
    if (g_ConsoleDebuggerSink != nullptr) g_ConsoleDebuggerSink(text);
    if (g_ConsoleOutputCallback != nullptr) g_ConsoleOutputCallback(text);
    if (g_OutputDebugString) {
        fputs(text, stderr);
        fflush(stderr);
    }
    // The file gets the line ends as they were passed; folding applies to standard output alone.
    AppendToFile(m_debug ? s_DebugLogFile : s_OutputLogFile, text);
    if (!g_ConsoleStdoutOff) WriteToStdout(text);
    fflush(stdout);
}

bool DummyConsole::Ready() {
    return true;
}
void DummyConsole::Output(const char*, ...) {}

bool TErrStreamConsole::Ready() {
    return true;
}

void TErrStreamConsole::Output(const char* format, ...) {
    if (format == nullptr) return;
    va_list ap;
    va_start(ap, format);
    va_list measure;
    // The first vsnprintf uses up its argument list, so measuring needs a copy and the real pass
    // takes the original.
    va_copy(measure, ap);
    int n = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n > 0) {
        size_t old = m_text.size();
        // One extra byte holds the terminator vsnprintf writes and is trimmed afterwards: "abc"
        // plus "de" grows to 6, then settles at 5.
        m_text.resize(old + (size_t)n + 1);
        vsnprintf(m_text.data() + old, (size_t)n + 1, format, ap);
        m_text.resize(old + (size_t)n);
    }
    va_end(ap);
}

void DebugConsolePrintf(const char* format, ...) {
    if (format == nullptr) return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // Passing the text through "%s" keeps percent signs in it from being read as a format again.
    DebugConsole->Output("%s", text);
}
