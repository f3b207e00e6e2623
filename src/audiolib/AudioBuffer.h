// A block of interleaved float samples (frames x channels), reused from block to block: it only
// reallocates when a dimension grows past what it was allocated for.
#pragma once
#include <cstdint>

class AudioBuffer {
  public:
    AudioBuffer() = default;
    virtual ~AudioBuffer();
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    // Sets the used dimensions (each at least 1), growing the allocation when either exceeds its
    // capacity, and zeroes the used samples.
    virtual void Resize(int32_t channels, int32_t frames);
    float* Data() { return m_samples; }
    const float* Data() const { return m_samples; }
    // 0 outside the used dimensions.
    float GetSample(int32_t channel, int32_t frame) const;
    // Nothing outside the used dimensions.
    void SetSample(int32_t channel, int32_t frame, float value);
    int32_t Channels() const { return m_channels; }
    int32_t Frames() const { return m_frames; }

  private:
    float* m_samples = nullptr;
    int32_t m_capacityChannels = 0;
    int32_t m_capacityFrames = 0;
    int32_t m_channels = 0;
    int32_t m_frames = 0;
};
