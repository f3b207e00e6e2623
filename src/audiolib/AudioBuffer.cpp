/*
 * Keeps the samples in one aligned allocation that the buffer owns. Resize sets the dimensions
 * that both accessors check against, so until it succeeds they read 0 and write nothing.
 */
#include "audiolib/AudioBuffer.h"
#include "audiolib/ZPAL.h"
#include <cstring>

AudioBuffer::~AudioBuffer() {
    ZPAL_Free(m_samples);
}

void AudioBuffer::Resize(int32_t channels, int32_t frames) {
    if (channels < 1) channels = 1;
    if (frames < 1) frames = 1;
    if (channels > m_capacityChannels || frames > m_capacityFrames || !m_samples) {
        ZPAL_Free(m_samples);
        m_samples = static_cast<float*>(ZPAL_AllocAligned(64, sizeof(float) * static_cast<size_t>(channels) *
                                                                  static_cast<size_t>(frames)));
        // A failed allocation leaves both capacities at 0, so the next Resize tries again.
        m_capacityChannels = m_samples ? channels : 0;
        m_capacityFrames = m_samples ? frames : 0;
    }
    if (!m_samples) {
        m_channels = m_frames = 0;
        return;
    }
    m_channels = channels;
    m_frames = frames;
    memset(m_samples, 0, sizeof(float) * static_cast<size_t>(channels) * static_cast<size_t>(frames));
}

float AudioBuffer::GetSample(int32_t channel, int32_t frame) const {
    if (channel < 0 || channel >= m_channels || frame < 0 || frame >= m_frames) return 0.0f;
    // Frames lie one after another: channel 1 of frame 3 in stereo is 1 + 3 * 2 = 7.
    return m_samples[channel + static_cast<int64_t>(frame) * m_channels];
}

void AudioBuffer::SetSample(int32_t channel, int32_t frame, float value) {
    if (channel < 0 || channel >= m_channels || frame < 0 || frame >= m_frames) return;
    m_samples[channel + static_cast<int64_t>(frame) * m_channels] = value;
}
