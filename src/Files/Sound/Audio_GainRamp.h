// A gain that moves linearly to a target over milliseconds on the audio clock. Every sound, voice
// and audio group owns one. Ramps that are moving sit in one list of active ramps (newest first);
// the audio tick advances that list once per frame and drops the ramps that have arrived.
#pragma once
#include <cstdint>

class GainRamp {
  public:
    GainRamp() = default;
    // A ramp leaves the active list when its owner goes.
    ~GainRamp();
    GainRamp(const GainRamp&) = delete;
    GainRamp& operator=(const GainRamp&) = delete;

    // Moves to target over ms milliseconds from the current value; ms <= 0 sets it at once.
    void Set(float target, int32_t ms);
    // Moves the value on to the clock's "now". False once the ramp has arrived.
    bool Advance();
    float Get() const { return m_current; }
    float Target() const { return m_target; }

  private:
    float m_current = 1.0f;
    float m_start = 1.0f;
    float m_target = 1.0f;
    float m_delta = 0.0f;
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    float m_rate = 0.0f;
};

// Advances every active ramp and removes the ones that have arrived.
void GainRamps_AdvanceAll();
// The number of ramps in the active list, and whether a ramp is in it.
int32_t GainRamps_ActiveCount();
bool GainRamps_IsActive(const GainRamp* ramp);
// Empties the list (audio shutdown).
void GainRamps_Clear();
