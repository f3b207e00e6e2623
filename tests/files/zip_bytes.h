// Zip archives made in memory with libzip, for the zip tests and the zip fuzz target's seeds.
#pragma once
#include <zip.h>
#include <string>
#include <vector>

struct ZipItem {
    std::string name;
    std::string content;
    bool folder = false;
};

// The bytes of an archive of the items (names stored as given; stored uncompressed on request).
inline std::string ZipBytes(const std::vector<ZipItem>& items, bool store = false) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* z = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    zip_source_keep(target);
    for (const ZipItem& item : items) {
        if (item.folder) {
            zip_dir_add(z, item.name.c_str(), ZIP_FL_ENC_RAW);
            continue;
        }
        // The items outlive zip_close, which reads them: no copies.
        zip_source_t* s = zip_source_buffer(z, item.content.data(), item.content.size(), 0);
        zip_int64_t i = zip_file_add(z, item.name.c_str(), s, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        if (store && i >= 0) zip_set_file_compression(z, (zip_uint64_t)i, ZIP_CM_STORE, 0);
    }
    zip_close(z);
    zip_stat_t st;
    zip_source_open(target);
    zip_source_stat(target, &st);
    std::string bytes(st.size, '\0');
    zip_source_read(target, bytes.data(), st.size);
    zip_source_close(target);
    zip_source_free(target);
    zip_error_fini(&error);
    return bytes;
}
