// Zip archives built from files: a zip object (a collected script object) gathers entries with
// zip_add_file; zip_save loads every source file with an asynchronous buffer load, builds the
// archive in memory on a job worker, writes it with an asynchronous buffer save, and reports the
// outcome as one "Save-Load" event ({"id": the save id, "status": 0 or -1}) on a later frame.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "Files/Code/Code_Object.h"

constexpr int32_t OBJECT_KIND_ZIPFILE = 28;

class ZPZipFile : public ZPObjectBase {
  public:
    struct Entry {
        std::string destination; // path inside the archive
        std::string source;      // file name to load
        int32_t value = 0;       // zip_add_file's fourth argument (kept, not used)
        int32_t buffer = -1;     // the loaded source file during a save
        ZPZipFile* owner = nullptr;
    };

    explicit ZPZipFile(int32_t compressionLevel);
    ~ZPZipFile() override;
    void Free() override;
    void FreeMembersToList(DecrefList* list) override;

    int32_t m_saveId = -1;
    int32_t m_compressionLevel = 0; // kept; every file is stored with the library's default method
    std::atomic<int32_t> m_pendingLoads{0};
    std::atomic<bool> m_saving{false};
    std::string m_outputPath;
    std::atomic<int32_t> m_status{0};
    std::vector<std::unique_ptr<Entry>> m_entries;
};

// The zip object of a value, or null.
ZPZipFile* ZipFile_FromValue(const RValue* value);
// Starts a save (the checks of zip_save made by the caller); the save id, or -1 when no source
// load could be queued (no event follows then).
int32_t ZipFile_Save(ZPZipFile* zip, const char* outputPath);
