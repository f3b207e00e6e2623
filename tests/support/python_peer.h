// A Python program playing the other end of a link, run beside the test on a thread of its own. It
// gets two file names before its own arguments: it writes the first (ready) once it listens, and
// ends when the second (stop) appears, which Finish makes happen and then waits for it. Whatever it
// printed comes back from Finish.
#pragma once
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "run_process.h"

namespace test_support {

class PythonPeer {
  public:
    PythonPeer(const std::string& script, const std::vector<std::string>& args) {
        static std::atomic<int> s_count{0};
        const std::string tag =
            "/tmp/kiln_peer_" + std::to_string(getpid()) + "_" + std::to_string(++s_count);
        m_ready = tag + "_ready";
        m_stop = tag + "_stop";
        unlink(m_ready.c_str());
        unlink(m_stop.c_str());
        std::vector<std::string> all = {"-c", script, m_ready, m_stop};
        all.insert(all.end(), args.begin(), args.end());
        m_thread = std::thread([this, all] { m_result = RunProcess("/usr/bin/python3", all); });
    }
    ~PythonPeer() { Finish(); }
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    // Whether the peer listens within `seconds`.
    bool WaitReady(double seconds = 20) {
        struct stat st;
        for (double waited = 0; waited < seconds && stat(m_ready.c_str(), &st) != 0; waited += 0.025)
            usleep(25000);
        return stat(m_ready.c_str(), &st) == 0;
    }

    // What the peer wrote into its ready file (e.g. the port it took).
    std::string ReadyText() const {
        std::ifstream in(m_ready);
        std::string text;
        std::getline(in, text);
        return text;
    }

    // Makes the file the peer's script finds at its stop path + `suffix`: a cue for a peer that waits on
    // the test (e.g. to answer only once the runner's frames were counted).
    void Cue(const char* suffix) {
        if (FILE* f = fopen((m_stop + suffix).c_str(), "w")) fclose(f);
        m_cues.push_back(m_stop + suffix);
    }

    const ProcessResult& Finish() {
        if (m_thread.joinable()) {
            if (FILE* f = fopen(m_stop.c_str(), "w")) fclose(f);
            m_thread.join();
            unlink(m_ready.c_str());
            unlink(m_stop.c_str());
            for (const std::string& cue : m_cues)
                unlink(cue.c_str());
        }
        return m_result;
    }

  private:
    std::string m_ready, m_stop;
    std::vector<std::string> m_cues;
    std::thread m_thread;
    ProcessResult m_result;
};

} // namespace test_support
