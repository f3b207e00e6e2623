/*
 * Formats a log line once and passes the finished text to one process-wide sink, which is the
 * runner's consoles until another is installed. The sink pointer is atomic, so it can be swapped
 * while other threads log.
 */
#include "Platform/PlatformLog.h"
#include "Files/Code/Code_Console.h"
#include <atomic>
#include <cstdio>

namespace {
void ConsoleSink(PlatformLogChannel channel, const char* text) {
    tagIConsole* console = channel == PlatformLogChannel::Output  ? OutputConsole
                           : channel == PlatformLogChannel::Debug ? DebugConsole
                                                                  : StartupConsole;
    // The text is already formatted, so it goes through "%s" to keep percent signs in it from
    // being read again.
    if (console) console->Output("%s", text);
}
std::atomic<PlatformLogSink> g_sink{&ConsoleSink};
} // namespace

PlatformLogSink SetPlatformLogSink(PlatformLogSink sink) {
    PlatformLogSink previous = g_sink.exchange(sink ? sink : &ConsoleSink);
    // Null stands for the consoles, so a caller can hand the result back later to restore what was
    // there.
    return previous == &ConsoleSink ? nullptr : previous;
}

void PlatformLog(PlatformLogChannel channel, const char* format, ...) {
    // Formatted on the stack: this runs inside the memory manager, which must not allocate here.
    char text[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    g_sink.load(std::memory_order_acquire)(channel, text);
}
