// The base of the library's DSP effects that buses run over their blocks. Effects adapt to the
// output device through ResetForDevice and process interleaved float blocks in place on the mixing
// thread.
#pragma once
#include <atomic>
#include <cstdint>

// The output device's sample rate and channel count; both 0 without a current context.
struct DeviceInfo {
    int32_t sampleRate = 0;
    int32_t channels = 0;
};
// DeviceInfo of the current context's output device.
DeviceInfo ZPAL_GetDeviceInfo();

// Objects that must adapt when the output device changes.
class DeviceDependent {
  public:
    virtual ~DeviceDependent() = default;
    virtual void ResetForDevice(const DeviceInfo& device) = 0;
};

class AudioEffect : public DeviceDependent {
  public:
    AudioEffect();
    ~AudioEffect() override = default;
    // Processes frames x channels interleaved samples in place.
    virtual void Process(float* samples, int32_t channels, int32_t frames) = 0;
    // Index 0 is bypass for every kind.
    virtual void SetParam(int32_t index, double value) = 0;

    int32_t GetId() const { return m_id; }
    // Limited to [0, 1]; bypass is on for any value other than 0.
    void SetBypass(double value);
    bool GetBypass() const { return m_bypass.load(std::memory_order_relaxed); }

  private:
    int32_t m_id;
    std::atomic<bool> m_bypass{false};
};
