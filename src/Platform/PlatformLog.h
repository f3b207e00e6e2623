// Where the platform layer's own log lines go: by default the runner's consoles (output, debug,
// start-up). Tests install a sink to capture them.
#pragma once
#include <cstdarg>

enum class PlatformLogChannel {
    Output,  // game-facing lines (OutputConsole)
    Debug,   // runner diagnostics (DebugConsole)
    Startup, // the start-up trace (StartupConsole)
};

using PlatformLogSink = void (*)(PlatformLogChannel channel, const char* text);

// Installs a sink; nullptr restores the consoles. Returns the previous sink (nullptr for the
// consoles).
PlatformLogSink SetPlatformLogSink(PlatformLogSink sink);

// Formats into at most 4096 bytes and hands the text to the sink.
void PlatformLog(PlatformLogChannel channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
