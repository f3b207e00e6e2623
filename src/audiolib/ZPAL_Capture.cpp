/*
 * Turns captured audio into mono 16-bit samples and holds them in a byte ring until they are read.
 * Convert stages the input in pieces, mixes and resamples float input, and flushes its output
 * block into the ring, from which Read takes bytes out. SetFormat comes before a stream's first
 * Convert, because the resampling position is carried from one call to the next.
 */
#include "audiolib/ZPAL_Capture.h"
#include <algorithm>
#include <cstring>

bool ZPALCaptureRing::Create(uint32_t size) {
    Destroy();
    ZPAL_MutexCreate(&m_lock);
    m_data = static_cast<uint8_t*>(ZPAL_Alloc(size));
    // A failed allocation leaves the size at 0, which makes the other methods return 0 before they
    // divide by it.
    m_size = m_data ? size : 0;
    m_read = m_write = 0;
    return m_data != nullptr;
}

void ZPALCaptureRing::Destroy() {
    ZPAL_Free(m_data);
    m_data = nullptr;
    m_size = 0;
    ZPAL_MutexDestroy(&m_lock);
}

int32_t ZPALCaptureRing::Available() {
    if (m_size == 0) return 0;
    ZPALLockGuard lock(&m_lock);
    // Adding the size first keeps the sum from going negative: with size 8, write 2 and read 6, (8
    // + 2 - 6) % 8 = 4 bytes. Equal positions mean empty.
    return static_cast<int32_t>((m_size + m_write - m_read) % m_size);
}

int32_t ZPALCaptureRing::Read(void* destination, int32_t length) {
    // The lock is released between this count and the copy, so the ring relies on a single reader;
    // a writer can only add bytes meanwhile.
    const int32_t n = std::min(Available(), std::max(length, 0));
    if (n <= 0 || !destination) return 0;
    ZPALLockGuard lock(&m_lock);
    auto* out = static_cast<uint8_t*>(destination);
    // Copies up to the end of the block, then the rest from its start. With size 8, read 6 and n
    // 4, that is 2 bytes and 2 bytes, and the read position becomes 2.
    const int32_t first = std::min<int32_t>(n, static_cast<int32_t>(m_size - m_read));
    memcpy(out, m_data + m_read, static_cast<size_t>(first));
    memcpy(out + first, m_data, static_cast<size_t>(n - first));
    m_read = static_cast<int32_t>((m_read + n) % m_size);
    return n;
}

int32_t ZPALCaptureRing::Write(const void* source, int32_t length) {
    if (m_size == 0 || !source || length <= 0) return 0;
    int32_t n;
    {
        ZPALLockGuard lock(&m_lock);
        // One byte stays free so that a full ring does not look empty. With size 8, read 6 and
        // write 2, 4 bytes are held and 3 more fit. Input beyond that is dropped, and the return
        // value tells how much was taken.
        n = std::min(static_cast<int32_t>((m_size + m_read - m_write - 1) % m_size), length);
    }
    if (n <= 0) return 0;
    ZPALLockGuard lock(&m_lock);
    const auto* in = static_cast<const uint8_t*>(source);
    const int32_t first = std::min<int32_t>(n, static_cast<int32_t>(m_size - m_write));
    memcpy(m_data + m_write, in, static_cast<size_t>(first));
    memcpy(m_data, in + first, static_cast<size_t>(n - first));
    m_write = static_cast<int32_t>((m_write + n) % m_size);
    return n;
}

namespace {

int16_t ToSample(float v) { // whole part, toward zero, kept inside the 16-bit range
    // Only NaN differs from itself; it has to be caught before the cast, which is undefined for
    // it.
    if (!(v == v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int16_t>(v);
}

} // namespace

void ZPALCaptureConverter::SetFormat(int32_t streamRate, int32_t streamChannels, int32_t streamBits) {
    rate = streamRate;
    channels = streamChannels;
    bits = streamBits;
    // The carry was measured in the old stream's frames and means nothing for a new one.
    m_carry = 0;
    m_outputCount = 0;
}

int32_t ZPALCaptureConverter::Flush(ZPALCaptureRing* ring) {
    const int32_t n = m_outputCount;
    if (n > 0 && ring) ring->Write(m_output, n * 2);
    // Emptied even without a ring, so those samples are discarded.
    m_outputCount = 0;
    return n;
}

int32_t ZPALCaptureConverter::Convert(const void* data, int32_t frames, bool silent, ZPALCaptureRing* ring) {
    const bool mono16 = channels == 1 && bits == 16;
    const bool float32 = (channels == 1 || channels == 2) && bits == 32;
    // Input frames per output sample in fixed point, where 16384 is one frame. A rate 1.5 times
    // kOutputRate gives 24576. A step of 0 is refused for float input, as the loop would never
    // advance.
    const uint64_t step = rate > 0 ? static_cast<uint64_t>(rate) * 16384 / kOutputRate : 0;
    if (!mono16 && (!float32 || step == 0)) {
        ZPAL_Printf("Unhandled input format : %d channels, %d bits per sample\n", channels, bits);
        return 0;
    }
    const int32_t frameBytes = channels * bits / 8;
    const int32_t piece = kStagingBytes / frameBytes;
    int32_t delivered = 0;
    for (int32_t done = 0; done < frames;) {
        const int32_t take = std::min(piece, frames - done);
        const size_t bytes = static_cast<size_t>(take) * static_cast<size_t>(frameBytes);
        // Silence is written as zeros instead of being skipped, so the output keeps its length in
        // time.
        if (silent || !data)
            memset(m_staging, 0, bytes);
        else
            memcpy(m_staging, static_cast<const uint8_t*>(data) + static_cast<size_t>(done) * frameBytes,
                   bytes);
        done += take;
        if (mono16) {
            for (int32_t i = 0; i < take; ++i) {
                memcpy(&m_output[m_outputCount++], m_staging + i * 2, 2);
                if (m_outputCount == kOutputSamples) delivered += Flush(ring);
            }
            continue;
        }
        const uint64_t end = static_cast<uint64_t>(take) << 14;
        uint64_t position = m_carry;
        for (; position < end; position += step) {
            // Takes the frame at the whole part of the position, without interpolation.
            const size_t frame = static_cast<size_t>(position >> 14);
            float left, right;
            memcpy(&left, m_staging + frame * frameBytes, 4);
            if (channels == 1) {
                m_output[m_outputCount++] = ToSample(left * 32767.0f);
            } else {
                memcpy(&right, m_staging + frame * frameBytes + 4, 4);
                // Averages both channels: 0.5 and -0.25 give 4095.875, stored as 4095.
                m_output[m_outputCount++] = ToSample((left * 32767.0f + right * 32767.0f) * 0.5f);
            }
            if (m_outputCount == kOutputSamples) delivered += Flush(ring);
        }
        // Keeps the overshoot so pieces join evenly. With step 24576 and 2 frames, positions 0 and
        // 24576 are used, and 49152 - 32768 = 16384 starts the next piece at its frame 1.
        m_carry = position - end;
    }
    return delivered + Flush(ring);
}
