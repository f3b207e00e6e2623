// A child process watched while it runs: its output (standard output and error together) is
// collected by a thread with the arrival time of every line, so a test can count how many lines of
// a kind (one per frame) came in any stretch of time, read the child's resident memory, and time
// how long it takes to end after SIGTERM. The child is killed when the watcher goes.
//
// On a loaded machine a child that sleeps away the rest of each frame waits for a processor after
// each sleep, and loses frames and seconds that say nothing of what it does. So the watcher also
// samples how long the child's main thread waited in the scheduler's run queue, and a test can
// measure in the child's own seconds: the wall-clock time less those waits.
#pragma once
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "run_process.h"

namespace test_support {

// A field of a process's /proc status in kB ("VmRSS:", "VmHWM:"), or 0 once the process is gone.
inline long ProcessStatusKb(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == field) {
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// The processor seconds a process has used so far (user and system), or -1 once it is gone.
inline double ProcessCpuSeconds(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return -1;
    char text[1024] = {};
    const size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    const char* p = strrchr(text, ')'); // the name may hold spaces
    unsigned long user = 0, system = 0;
    if (n == 0 || !p ||
        sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
        return -1;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The seconds a thread has waited in the scheduler's run queue, runnable but not running, so far
// ("/proc/PID/schedstat" for a process's main thread, "/proc/thread-self/schedstat" for the caller),
// or -1 once it is gone.
inline double RunQueueSeconds(const std::string& schedstat) {
    FILE* f = fopen(schedstat.c_str(), "r");
    if (!f) return -1;
    unsigned long long running = 0, waiting = 0;
    const int n = fscanf(f, "%llu %llu", &running, &waiting);
    fclose(f);
    return n == 2 ? static_cast<double>(waiting) / 1e9 : -1;
}
inline double RunQueueSeconds(pid_t pid) {
    return RunQueueSeconds("/proc/" + std::to_string(pid) + "/schedstat");
}
inline double OwnRunQueueSeconds() {
    return RunQueueSeconds("/proc/thread-self/schedstat");
}

// The run-queue waits of all of a process's threads since the tracker was made, as far as they were
// seen: an end waits on threads of the process (joins), and each thread's waits are read until it
// is gone, so Update as often as threads may end.
class ThreadWaits {
  public:
    explicit ThreadWaits(pid_t pid) : m_pid(pid) { Update(); }
    void Update() {
        const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
        DIR* d = opendir(tasks.c_str());
        if (!d) return;
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const double w = RunQueueSeconds(tasks + "/" + e->d_name + "/schedstat");
            if (w < 0) continue;
            auto [it, made] = m_threads.try_emplace(e->d_name, Seen{w, w});
            if (!made) it->second.last = w;
            // A thread made after the tracker counts its waits from its start.
            if (made && m_updated) it->second.first = 0;
        }
        closedir(d);
        m_updated = true;
    }
    double Seconds() const {
        double total = 0;
        for (const auto& [tid, seen] : m_threads)
            total += seen.last - seen.first;
        return total;
    }

  private:
    struct Seen {
        double first, last;
    };
    pid_t m_pid;
    bool m_updated = false;
    std::map<std::string, Seen> m_threads;
};

// Frames a child running `perSecond` of them shows in `ownSeconds` of its own time.
inline int FramesDue(double perSecond, double ownSeconds) {
    return static_cast<int>(perSecond * ownSeconds);
}

class LiveProcess {
  public:
    using Clock = std::chrono::steady_clock;

    LiveProcess(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& extraEnv = {}) {
        int output = -1;
        std::string error;
        m_pid = SpawnCapturing(program, args, extraEnv, &output, &error);
        if (m_pid < 0) return;
        m_start = Clock::now();
        m_reader = std::thread([this, output] { Read(output); });
    }

    ~LiveProcess() {
        if (m_pid > 0 && m_code < 0) {
            kill(m_pid, SIGKILL);
            Reap(10.0);
        }
        if (m_reader.joinable()) m_reader.join();
    }

    bool Started() const { return m_pid > 0; }
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }

    std::string Output() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_out;
    }

    // Waits until the output holds `text`; false after `seconds` or when the child ended first.
    bool WaitFor(const std::string& text, double seconds) {
        const double until = Seconds() + seconds;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_out.find(text) != std::string::npos) return true;
                if (m_eof) return false;
            }
            if (Seconds() > until) return false;
            usleep(10000);
        }
    }

    // Lines equal to `line` whose arrival (seconds since the start) lies in [from, to).
    int CountLines(const std::string& line, double from, double to) {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const auto& [at, text] : m_lines)
            n += text == line && at >= from && at < to;
        return n;
    }

    // Lines equal to `line` in the second from `at` (seconds since the start), once that second is over.
    int LinesInSecondFrom(const std::string& line, double at) {
        while (Seconds() < at + 1.05)
            usleep(20000);
        return CountLines(line, at, at + 1.0);
    }

    // The child's own seconds from `from` to `to` (seconds since the start): the time less what the
    // child's main thread waited for a processor meanwhile (as of the samples nearest before each end).
    double OwnSeconds(double from, double to) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::max(0.0, (to - from) - (WaitsAt(to) - WaitsAt(from)));
    }

    // Lines equal to `line` in the stretch from `at` (seconds since the start) that holds a second of
    // the child's own time (see OwnSeconds), once it is over; `*own` gets its length in the child's
    // seconds (the first sample at or past one second). A child held for good ends the stretch after
    // `limit` seconds.
    int LinesInOwnSecondFrom(const std::string& line, double at, double* own, double limit = 20) {
        while (Seconds() < at)
            usleep(10000);
        for (;;) {
            double end = -1;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const double a = WaitsAt(at);
                for (const Sample& s : m_samples)
                    if (s.at > at && (s.at - at) - (s.child - a) >= 1.0) {
                        end = s.at;
                        break;
                    }
            }
            if (end < 0 && Seconds() > at + limit) end = Seconds();
            if (end >= 0) {
                *own = OwnSeconds(at, end);
                std::lock_guard<std::mutex> lock(m_mutex);
                int n = 0;
                for (const auto& [t, text] : m_lines)
                    n += text == line && t > at && t <= end;
                return n;
            }
            usleep(10000);
        }
    }

    // When the first line holding `text` arrived (seconds since the start), or -1.
    double LineTime(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [at, line] : m_lines)
            if (line.find(text) != std::string::npos) return at;
        return -1;
    }

    // Resident memory in kB now and at its peak so far (0 once the child is gone).
    long RssKb() const { return Status("VmRSS:"); }
    long PeakRssKb() const { return Status("VmHWM:"); }
    // The processor seconds the child has used so far (user and system), or -1 once it is gone.
    double CpuSeconds() const { return ProcessCpuSeconds(m_pid); }

    // SIGTERM, then the seconds until the child ended; -1 (and SIGKILL) when it did not within `limit`.
    double Terminate(double limit) {
        const Clock::time_point sent = Clock::now();
        kill(m_pid, SIGTERM);
        if (!Reap(limit)) {
            kill(m_pid, SIGKILL);
            Reap(10.0);
            return -1;
        }
        return std::chrono::duration<double>(Clock::now() - sent).count();
    }

    // SIGTERM, then the child's own seconds until it ended: the time less what its threads waited for
    // a processor meanwhile, and less this thread's wait for one just before it saw the end (which
    // made it see the end late); -1 (and SIGKILL) when it did not end within `limit` seconds of the clock.
    double TerminateOwnSeconds(double limit) {
        ThreadWaits waits(m_pid);
        double selfBefore = OwnRunQueueSeconds(), selfLate = 0;
        const Clock::time_point sent = Clock::now();
        kill(m_pid, SIGTERM);
        // Ended is seen without reaping, so that the child's waits can still be read.
        const Clock::time_point until =
            sent + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
        double childTo = -1;
        double seconds = 0;
        for (siginfo_t info{}; m_code < 0; usleep(5000)) {
            const double self = OwnRunQueueSeconds();
            info.si_pid = 0;
            if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == m_pid) {
                seconds = std::chrono::duration<double>(Clock::now() - sent).count();
                waits.Update();
                childTo = waits.Seconds();
                if (self >= 0 && selfBefore >= 0) selfLate = self - selfBefore;
                break;
            }
            selfBefore = self;
            waits.Update();
            if (Clock::now() > until) break;
        }
        if (childTo < 0 && m_code < 0) {
            kill(m_pid, SIGKILL);
            Reap(10.0);
            return -1;
        }
        Reap(10.0);
        return std::max(0.0, seconds - childTo - selfLate);
    }

    // The exit code (128 + the signal), or -1 while the child still runs after `limit` seconds.
    int Wait(double limit) {
        Reap(limit);
        return m_code;
    }

  private:
    long Status(const char* field) const { return ProcessStatusKb(m_pid, field); }

    bool Reap(double limit) {
        const Clock::time_point until =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
        while (m_code < 0) {
            int status = 0;
            pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (r < 0 && errno != EINTR) break;
            if (Clock::now() > until) return false;
            usleep(5000);
        }
        return m_code >= 0;
    }

    struct Sample {
        double at, child; // the child's run-queue seconds at `at`
    };
    // The child's run-queue seconds as of the last sample at or before `at` (the first when none is).
    double WaitsAt(double at) const {
        double w = 0;
        bool any = false;
        for (const Sample& s : m_samples) {
            if (any && s.at > at) break;
            w = s.child;
            any = true;
        }
        return w;
    }

    void Read(int fd) {
        char buf[65536];
        std::string partial;
        for (;;) {
            // Every wake (output, or 20 ms of none) samples the child's waits, at the time the lines
            // read then arrived.
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 20);
            ssize_t n = 0;
            if (p.revents != 0 && (n = read(fd, buf, sizeof buf)) <= 0 && !(n < 0 && errno == EINTR)) break;
            const double at = Seconds(), child = RunQueueSeconds(m_pid);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (child >= 0) m_samples.push_back({at, child});
            if (n <= 0) continue;
            m_out.append(buf, static_cast<size_t>(n));
            partial.append(buf, static_cast<size_t>(n));
            size_t start = 0;
            for (size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1)
                m_lines.emplace_back(at, partial.substr(start, end - start));
            partial.erase(0, start);
            if (m_out.size() > (64u << 20)) m_out.erase(0, m_out.size() / 2); // a chatty child
        }
        close(fd);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_eof = true;
    }

    pid_t m_pid = -1;
    int m_code = -1;
    Clock::time_point m_start = Clock::now();
    std::thread m_reader;
    std::mutex m_mutex;
    std::string m_out;
    std::vector<std::pair<double, std::string>> m_lines;
    std::vector<Sample> m_samples;
    bool m_eof = false;
};

} // namespace test_support
