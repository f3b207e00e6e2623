// Captures the platform layer's log lines (and anything else a test routes here) in order.
#pragma once
#include "Platform/PlatformLog.h"
#include <mutex>
#include <string>
#include <vector>

// Redirects platform log text into one static list while an object lives, then restores the
// previous sink. Lines arrive through Sink or Add; Take and Joined both drain the list, so a
// second call returns only newer lines. Constructing another capture empties the same list.
class LogCapture {
  public:
    LogCapture() {
        Lines().clear();
        m_previous = SetPlatformLogSink(&Sink);
    }
    ~LogCapture() { SetPlatformLogSink(m_previous); }
    static void Add(std::string line) {
        std::lock_guard<std::mutex> lock(Lock());
        Lines().push_back(std::move(line));
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(Lock());
        std::vector<std::string> lines;
        // Swapping under the lock copies and clears in one step, so a line logged concurrently
        // lands in this batch or the next.
        lines.swap(Lines());
        return lines;
    }
    // Every captured line joined, for substring checks.
    std::string Joined() {
        std::string all;
        for (const std::string& line : Take())
            all += line;
        return all;
    }

  private:
    static void Sink(PlatformLogChannel channel, const char* text) {
        // Debug text "x\n" is stored as "[dbg]x\n"; channels other than Output and Debug get
        // "[start]".
        const char* tag = channel == PlatformLogChannel::Output  ? "[out]"
                          : channel == PlatformLogChannel::Debug ? "[dbg]"
                                                                 : "[start]";
        Add(std::string(tag) + text);
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    PlatformLogSink m_previous = nullptr;
};
