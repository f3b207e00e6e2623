#include "Platform/FileOps.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformLog.h"
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool DirectoryExists(const char* path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileIsRegularUtf8(const char* path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool FileExistsUtf8(const char* path) {
    if (!path || !*path) return false;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular;
}

FILE* OpenFileUtf8(const char* path, const char* mode) {
    if (!path || !*path || !mode) return nullptr;
    return fopen(path, mode);
}

bool CreateDirectoryUtf8(const char* path) {
    if (!path || !*path) return false;
    return mkdir(path, 0755) == 0 || (errno == EEXIST && DirectoryExists(path));
}

bool CreateDirectoryTree(const char* path) {
    if (!path || !*path) return false;
    if (DirectoryExists(path)) return true;
    std::string folder = path;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    size_t cut = folder.find_last_of("/\\");
    if (cut != std::string::npos && cut > 0) {
        std::string parent = folder.substr(0, cut);
        if (!DirectoryExists(parent.c_str())) CreateDirectoryTree(parent.c_str());
    }
    if (CreateDirectoryUtf8(folder.c_str())) return true;
    PlatformLog(PlatformLogChannel::Debug, "Error creating directory %s\n", folder.c_str());
    return false;
}

void CreateDirectoryForFile(const char* path) {
    if (!path) return;
    std::string p = path;
    size_t cut = p.rfind('\\');
    if (cut == std::string::npos) cut = p.rfind('/');
    if (cut == std::string::npos || cut == 0) return;
    CreateDirectoryTree(p.substr(0, cut).c_str());
}

int RenameFileUtf8(const char* from, const char* to) {
    if (!from || !to || !*from || !*to) return -1;
    return rename(from, to) == 0 ? 0 : -1;
}

namespace {
// One folder of the walk below: where it lies (its name in its parent and the identity it had when
// entered) and the subfolders of it still to empty.
struct FolderLevel {
    std::string name;
    dev_t device;
    ino_t inode;
    std::vector<std::string> folders;
};

// Deletes the files of the folder open as dirFd and answers whether every one went; its
// subfolders are listed in level.folders. Read-only files go as well: unlink needs only the
// folder's permission.
bool DeleteFilesAt(int dirFd, FolderLevel& level) {
    int listFd = dup(dirFd);
    DIR* d = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!d) {
        if (listFd >= 0) close(listFd);
        return false;
    }
    bool ok = true;
    while (ok) {
        errno = 0;
        dirent* e = readdir(d);
        if (!e) break;
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            ok = false;
        else if (S_ISDIR(st.st_mode))
            level.folders.push_back(e->d_name);
        else
            ok = unlinkat(dirFd, e->d_name, 0) == 0;
    }
    closedir(d);
    return ok;
}

// Empties the folder open as dirFd (the descriptor is taken over) and answers whether every entry
// went. Subfolders are opened relative to their parent with O_NOFOLLOW, so a link is never
// entered; the walk holds one folder open at a time and climbs back through "..", checked against
// the folder it came from, so a tree as deep as names allow costs no descriptor per level.
bool EmptyFolderAt(int dirFd) {
    std::vector<FolderLevel> levels;
    struct stat st;
    if (fstat(dirFd, &st) != 0) {
        close(dirFd);
        return false;
    }
    levels.push_back({std::string(), st.st_dev, st.st_ino, {}});
    int fd = dirFd;
    bool ok = DeleteFilesAt(fd, levels.back());
    while (ok) {
        FolderLevel& level = levels.back();
        if (!level.folders.empty()) {
            std::string name = std::move(level.folders.back());
            level.folders.pop_back();
            int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || fstat(sub, &st) != 0) {
                if (sub >= 0) close(sub);
                ok = false;
                break;
            }
            close(fd);
            fd = sub;
            levels.push_back({std::move(name), st.st_dev, st.st_ino, {}});
            ok = DeleteFilesAt(fd, levels.back());
            continue;
        }
        if (levels.size() == 1) break; // the starting folder is empty
        int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const FolderLevel& above = levels[levels.size() - 2];
        if (parent < 0 || fstat(parent, &st) != 0 || st.st_dev != above.device || st.st_ino != above.inode) {
            // The tree was moved meanwhile: stop rather than delete in a folder not walked into.
            if (parent >= 0) close(parent);
            ok = false;
            break;
        }
        close(fd);
        fd = parent;
        ok = unlinkat(fd, level.name.c_str(), AT_REMOVEDIR) == 0;
        levels.pop_back();
    }
    close(fd);
    return ok;
}
} // namespace

bool DeleteDirectoryTree(const char* path) {
    if (!path || !*path) return false;
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link in the folder's own place is removed as a link.
        struct stat st;
        if (lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return unlink(folder.c_str()) == 0;
        return false;
    }
    if (!EmptyFolderAt(fd)) return false;
    return rmdir(folder.c_str()) == 0;
}

uint8_t* ReadWholeFile(const char* path, size_t* size, size_t limit) {
    if (size) *size = 0;
    if (!path || !*path) return nullptr;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    // A file longer than the caller can take is refused before any of it is read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
        close(fd);
        return nullptr;
    }
    // The size is a hint only: the file may change while it is read.
    size_t capacity = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
    uint8_t* block = static_cast<uint8_t*>(MemAllocRaw(capacity, __FILE__, __LINE__, false));
    size_t used = 0;
    bool ok = block != nullptr;
    while (ok) {
        uint8_t* into = block + used;
        size_t room = capacity - 1 - used;
        uint8_t probe;
        if (room == 0) {
            // As long as the size said: one byte more tells whether the file grew since, so a file
            // that did not costs no larger block at its end.
            into = &probe;
            room = 1;
        }
        ssize_t n = read(fd, into, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (used + static_cast<size_t>(n) > limit) {
            ok = false;
            break;
        }
        if (into == &probe) {
            size_t grown = capacity * 2;
            auto* bigger = static_cast<uint8_t*>(MemAllocRaw(grown, __FILE__, __LINE__, false));
            if (!bigger) {
                ok = false;
                break;
            }
            memcpy(bigger, block, used);
            MemFree(block);
            block = bigger;
            capacity = grown;
            block[used] = probe;
        }
        used += static_cast<size_t>(n);
    }
    close(fd);
    if (!ok) {
        MemFree(block);
        return nullptr;
    }
    block[used] = 0;
    if (size) *size = used;
    return block;
}

// ---- Atomic writes ------------------------------------------------------------------------------

void (*g_AtomicWriteStepHook)(AtomicWriteStep step) = nullptr;

namespace {
std::atomic<uint32_t> g_TempCounter{0};

void AtomicWriteStepReached(AtomicWriteStep step) {
    if (g_AtomicWriteStepHook) g_AtomicWriteStepHook(step);
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

void SyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The folders a batch of writes renamed files in, flushed once when the batch ends; null outside a
// batch.
thread_local std::set<std::string>* t_BatchRenamedIn = nullptr;

// Flushes the folder that holds the path, so the rename itself survives a crash (inside a batch,
// once for all the batch's renames there, when the batch ends).
void SyncFolderOf(const char* path) {
    std::string folder = path;
    size_t cut = folder.rfind('/');
    folder = cut == std::string::npos ? "." : cut == 0 ? "/" : folder.substr(0, cut);
    if (t_BatchRenamedIn)
        t_BatchRenamedIn->insert(folder);
    else
        SyncFolder(folder);
}
// Whether a name in the folder is a temporary that a writer of the file `prefix` names (its name
// followed by ".tmp") left when it died: "<file>.tmp<pid>_<n>" whose process is gone.
bool IsDeadWritersTemporary(const char* name, const std::string& prefix, pid_t self) {
    if (strncmp(name, prefix.c_str(), prefix.size()) != 0) return false;
    const char* p = name + prefix.size();
    char* end = nullptr;
    errno = 0;
    const long pid = strtol(p, &end, 10);
    if (end == p || *p < '0' || *p > '9' || *end != '_' || errno || pid <= 0) return false;
    const char* n = end + 1;
    if (*n == '\0' || strspn(n, "0123456789") != strlen(n)) return false;
    return static_cast<pid_t>(pid) != self && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The start of the names of the temporaries written for a file named base (its name in its
// folder): the name and ".tmp", then a writer's process id and count follow. A name near the
// longest a folder takes is cut so that its temporaries still fit.
std::string TemporaryStem(const std::string& base) {
    constexpr size_t kLongestName = 255, kTail = 4 + 21; // ".tmp", "<pid>_<n>"
    return (base.size() + kTail > kLongestName ? base.substr(0, kLongestName - kTail) : base) + ".tmp";
}

// The folders a batch of writes has read already, each with the names in it that may be a
// temporary (they hold ".tmp"); null outside a batch.
thread_local std::map<std::string, std::vector<std::string>>* t_BatchFolders = nullptr;

// Removes the temporaries that writers of this path left behind when they died mid-write (a kill, a
// crash, a power cut): names "<file>.tmp<pid>_<n>" whose process is gone. A live process's file is
// kept (another runner may be writing it now), as is this process's own and anything else in the
// folder. Inside a batch the folder is read once, for all the batch's writes in it.
void RemoveStaleTemporaries(const char* path) {
    std::string folder = path, base = path;
    size_t cut = folder.rfind('/');
    if (cut == std::string::npos) {
        folder = ".";
    } else {
        base = folder.substr(cut + 1);
        folder = cut == 0 ? "/" : folder.substr(0, cut);
    }
    const std::string prefix = TemporaryStem(base);
    const pid_t self = getpid();
    std::vector<std::string>* known = nullptr;
    if (t_BatchFolders) {
        auto found = t_BatchFolders->find(folder);
        if (found != t_BatchFolders->end()) {
            known = &found->second;
        } else {
            known = &(*t_BatchFolders)[folder];
            if (DIR* dir = opendir(folder.c_str())) {
                while (const dirent* e = readdir(dir))
                    if (strstr(e->d_name, ".tmp")) known->push_back(e->d_name);
                closedir(dir);
            }
        }
        for (auto it = known->begin(); it != known->end();) {
            if (IsDeadWritersTemporary(it->c_str(), prefix, self)) {
                unlink((folder + "/" + *it).c_str());
                it = known->erase(it);
            } else {
                ++it;
            }
        }
        return;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* e = readdir(dir))
        if (IsDeadWritersTemporary(e->d_name, prefix, self)) unlink((folder + "/" + e->d_name).c_str());
    closedir(dir);
}
} // namespace

AtomicWriteBatch::AtomicWriteBatch() {
    if (!t_BatchFolders) {
        t_BatchFolders = new std::map<std::string, std::vector<std::string>>();
        t_BatchRenamedIn = new std::set<std::string>();
        m_owner = true;
    }
}

AtomicWriteBatch::~AtomicWriteBatch() {
    if (!m_owner) return;
    delete t_BatchFolders;
    t_BatchFolders = nullptr;
    std::set<std::string>* renamedIn = t_BatchRenamedIn;
    t_BatchRenamedIn = nullptr;
    for (const std::string& folder : *renamedIn)
        SyncFolder(folder);
    delete renamedIn;
}

AtomicFileWriter::~AtomicFileWriter() {
    Abandon();
}

bool AtomicFileWriter::Open(const char* path) {
    Abandon();
    if (!path || !*path) return false;
    CreateDirectoryForFile(path);
    m_target = strdup(path);
    if (!m_target) return false;
    size_t n = strlen(path) + 64;
    m_temp = static_cast<char*>(malloc(n));
    if (!m_temp) return false;
    RemoveStaleTemporaries(path);
    const char* slash = strrchr(path, '/');
    const std::string folder(path, slash ? slash + 1 - path : 0);
    const std::string stem = folder + TemporaryStem(slash ? slash + 1 : path);
    // A fresh name each try; O_EXCL refuses anything already there (a link included).
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        snprintf(m_temp, n, "%s%d_%u", stem.c_str(), static_cast<int>(getpid()), g_TempCounter.fetch_add(1));
        m_fd = open(m_temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) {
        Abandon();
        return false;
    }
    m_failed = false;
    return true;
}

bool AtomicFileWriter::Write(const void* bytes, size_t length) {
    if (m_fd < 0 || m_failed) return false;
    if (length > 0 && !WriteAll(m_fd, static_cast<const uint8_t*>(bytes), length)) m_failed = true;
    return !m_failed;
}

bool AtomicFileWriter::Commit() {
    if (m_fd < 0) return false;
    bool ok = !m_failed && fsync(m_fd) == 0;
    if (close(m_fd) != 0) ok = false;
    m_fd = -1;
    if (ok) AtomicWriteStepReached(AtomicWriteStep::BeforeRename);
    if (ok) ok = rename(m_temp, m_target) == 0;
    if (ok) {
        SyncFolderOf(m_target);
        AtomicWriteStepReached(AtomicWriteStep::Renamed);
        free(m_temp);
        m_temp = nullptr;
    }
    Abandon();
    return ok;
}

void AtomicFileWriter::Abandon() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    if (m_temp) unlink(m_temp);
    free(m_temp);
    free(m_target);
    m_temp = nullptr;
    m_target = nullptr;
}

bool WriteWholeFileAtomic(const char* path, const void* bytes, size_t length) {
    AtomicFileWriter writer;
    const size_t half = length / 2;
    if (!writer.Open(path) || !writer.Write(bytes, half)) return false;
    AtomicWriteStepReached(AtomicWriteStep::HalfWritten);
    return writer.Write(static_cast<const uint8_t*>(bytes) + half, length - half) && writer.Commit();
}
