#pragma once
// Libraries the runner needs only for some games (video, HTTP) are opened on first use instead of
// being linked: each linked library and its dependencies are mapped and relocated at every start.
#include <dlfcn.h>
#include <string>

namespace lazy_library {

// Opens a library by its file name; null with the loader's reason in `why` when it is missing.
inline void* Open(const char* name, std::string& why) {
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        why = e ? e : name;
    }
    return handle;
}

// Resolves `symbol` into `slot` (a function pointer of the declared type); false with the reason in
// `why` when the library lacks it (a version older than the headers).
template <typename Function>
bool Resolve(void* handle, const char* library, const char* symbol, Function& slot, std::string& why) {
    slot = reinterpret_cast<Function>(dlsym(handle, symbol));
    if (!slot) why = std::string(symbol) + " is missing from " + library;
    return slot != nullptr;
}

} // namespace lazy_library
