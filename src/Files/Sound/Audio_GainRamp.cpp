/*
 * Keeps the gains that are still moving in one list of raw pointers, which Set joins, the frame's
 * walk thins out and the destructor leaves. A ramp outside the list has arrived or was never
 * started, and Get still gives its last value.
 */
#include "Files/Sound/Audio_GainRamp.h"
#include "audiolib/ZPAL.h"
#include <algorithm>
#include <vector>

namespace {

std::vector<GainRamp*>& ActiveRamps() {
    static std::vector<GainRamp*> ramps;
    return ramps;
}

void Remove(const GainRamp* ramp) {
    auto& list = ActiveRamps();
    list.erase(std::remove(list.begin(), list.end(), ramp), list.end());
}

} // namespace

GainRamp::~GainRamp() {
    Remove(this);
}

void GainRamp::Set(float target, int32_t ms) {
    // Leaving the list first keeps the ramp from being listed twice when a new move interrupts a
    // running one.
    Remove(this);
    m_target = target;
    const int64_t now = ZPAL_NowNanos();
    if (ms > 0) {
        const int64_t duration = static_cast<int64_t>(ms) * 1000000;
        m_start = m_current;
        m_delta = target - m_current;
        m_startTime = now;
        m_endTime = now + duration;
        m_rate = 1.0f / static_cast<float>(duration);
        auto& list = ActiveRamps();
        list.insert(list.begin(), this);
    } else {
        m_current = target;
        m_endTime = now;
    }
}

bool GainRamp::Advance() {
    const int64_t now = ZPAL_NowNanos();
    if (now >= m_endTime) {
        // Storing the target itself leaves no rounding error from the interpolation.
        m_current = m_target;
        return false;
    }
    // Going from 1.0 to 0.0 over 200 ms, the ramp has t = 0.25 after 50 ms and a value of 0.75.
    float t = static_cast<float>(now - m_startTime) * m_rate;
    t = std::clamp(t, 0.0f, 1.0f);
    m_current = m_start + t * m_delta;
    return true;
}

void GainRamps_AdvanceAll() {
    auto& list = ActiveRamps();
    // Advance may not remove entries itself, so the walk is over a stable list.
    list.erase(std::remove_if(list.begin(), list.end(), [](GainRamp* r) { return !r->Advance(); }),
               list.end());
}

int32_t GainRamps_ActiveCount() {
    return static_cast<int32_t>(ActiveRamps().size());
}

bool GainRamps_IsActive(const GainRamp* ramp) {
    const auto& list = ActiveRamps();
    return std::find(list.begin(), list.end(), ramp) != list.end();
}

void GainRamps_Clear() {
    ActiveRamps().clear();
}
