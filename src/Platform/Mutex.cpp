#include "Platform/Mutex.h"
#include <mutex>
#include <new>

Mutex::Mutex(const char* name) { Init(name); }
Mutex::~Mutex() { delete static_cast<std::recursive_mutex*>(m_section); }
bool Mutex::Init(const char*) {
    if (!m_section) m_section = new std::recursive_mutex();
    return true;
}
bool Mutex::Lock() {
    static_cast<std::recursive_mutex*>(m_section)->lock();
    return true;
}
void Mutex::Unlock() { static_cast<std::recursive_mutex*>(m_section)->unlock(); }
