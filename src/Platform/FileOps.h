// File-system operations on UTF-8 paths (Linux takes the bytes as they are). Paths here are
// already resolved: the file sandbox decides which names may reach these calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// True when the path names an existing folder / a regular file (not a folder or device).
bool DirectoryExists(const char* path);
bool FileIsRegularUtf8(const char* path);
// True when the path opens for reading as a regular file.
bool FileExistsUtf8(const char* path);
// fopen of the path (null for a null or empty path).
FILE* OpenFileUtf8(const char* path, const char* mode);
// Creates one folder (its parent must exist); true when it exists afterwards.
bool CreateDirectoryUtf8(const char* path);
// Creates the folder and its missing parents; true when the folder exists afterwards. A failure
// shows "Error creating directory %s\n" on the debug console.
bool CreateDirectoryTree(const char* path);
// Creates every missing folder of the path's folder part (before its last "/" or "\").
void CreateDirectoryForFile(const char* path);
// rename(2): 0 on success.
int RenameFileUtf8(const char* from, const char* to);
// Deletes a folder and everything in it. Symbolic links inside are removed as links and never
// followed, also when one is swapped in while the walk runs. The first failure ends the walk.
bool DeleteDirectoryTree(const char* path);

// The whole regular file in a new block of the runner allocator (free with MemFree) with one NUL
// byte after its bytes; null when it does not open, is not a regular file, or memory runs out. The
// size goes to *size when given. A file longer than `limit` bytes gives null too, and is not read.
// Never raises script errors, so any thread may call it.
uint8_t* ReadWholeFile(const char* path, size_t* size, size_t limit = SIZE_MAX);

// Writes a whole file atomically: a new file beside the target, every byte written (short writes
// continued), flushed to the disk, then renamed over the target. The folders of the path are made
// first. False, with the target untouched, when any step fails.
bool WriteWholeFileAtomic(const char* path, const void* bytes, size_t length);

// Test hook: called at the steps of every atomic write (half the bytes written, everything flushed
// but not yet renamed, renamed), so a test can end the process at each and look at what is left.
// Null in the runner.
enum class AtomicWriteStep { HalfWritten, BeforeRename, Renamed };
extern void (*g_AtomicWriteStepHook)(AtomicWriteStep step);

// While one lives (on this thread), the atomic writes read each folder once for what dead writers
// left there, however many files they write into it, and flush each folder once, when the batch
// ends, for all the renames in it: a batch of n files in one folder costs one reading and one flush
// of the folder, not n. Each file is still flushed before its rename, so no file is ever torn.
// Batches nest; the outermost one counts.
class AtomicWriteBatch {
  public:
    AtomicWriteBatch();
    ~AtomicWriteBatch();
    AtomicWriteBatch(const AtomicWriteBatch&) = delete;
    AtomicWriteBatch& operator=(const AtomicWriteBatch&) = delete;

  private:
    bool m_owner = false;
};

// The same in steps, for content that arrives in pieces (zip entries): Open, Write as often as
// needed, then Commit; a writer dropped without Commit removes its temporary file.
class AtomicFileWriter {
  public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    bool Open(const char* path);
    bool Write(const void* bytes, size_t length);
    bool Commit();
    void Abandon();

  private:
    int m_fd = -1;
    bool m_failed = false;
    char* m_target = nullptr; // malloc'ed copies
    char* m_temp = nullptr;
};
