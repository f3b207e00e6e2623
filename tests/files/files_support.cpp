#include "files/files_support.h"

namespace files_test {

namespace {
std::vector<AsyncResult>* g_Delivered = nullptr;
double MapNumber(int32_t map, const char* key) {
    CDS_Map* m = DS_GetMap(map);
    if (!m) return -99;
    RValue k;
    NewStringValue(&k, key);
    const DsMapEntry* e = m->Find(&k);
    FreeValue(&k);
    return e ? NumericValue(&e->value) : -99;
}
void Observe(int32_t kind, int32_t map) {
    if (g_Delivered)
        g_Delivered->push_back(
            {kind, MapNumber(map, "id"), MapNumber(map, "status"), MapNumber(map, "error")});
}
} // namespace

std::vector<AsyncResult> DrainAsync(int rounds) {
    std::vector<AsyncResult> delivered;
    g_Delivered = &delivered;
    void (*saved)(int32_t, int32_t) = g_AsyncEventObserver;
    g_AsyncEventObserver = &Observe;
    for (int i = 0; i < rounds; ++i) {
        Job_WaitIdle();
        AsyncRequests_Dispatch();
    }
    g_AsyncEventObserver = saved;
    g_Delivered = nullptr;
    return delivered;
}

} // namespace files_test
