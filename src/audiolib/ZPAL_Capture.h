// The capture side that does not depend on the platform: the byte ring the runner reads recorded
// samples from, and the converter that turns each input packet into 16-bit mono samples at
// 16000 Hz.
#pragma once
#include "audiolib/ZPAL.h"

// A ring of bytes between the capture thread (writer) and the game thread (reader). It holds at
// most size - 1 bytes; what does not fit is dropped.
class ZPALCaptureRing {
  public:
    ZPALCaptureRing() = default;
    ~ZPALCaptureRing() { Destroy(); }
    ZPALCaptureRing(const ZPALCaptureRing&) = delete;
    ZPALCaptureRing& operator=(const ZPALCaptureRing&) = delete;

    // False when the memory cannot be had (the ring then stays empty and full at once).
    bool Create(uint32_t size);
    void Destroy();
    int32_t Available();
    int32_t Read(void* destination, int32_t length);
    int32_t Write(const void* source, int32_t length);

  private:
    ZPALMutex m_lock;
    uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
    int32_t m_read = 0;
    int32_t m_write = 0;
};

// Converts input packets: 16-bit mono passes through; float mono and stereo are resampled to
// 16000 Hz by stepping a 14-bit fixed-point position (no interpolation). Packets are cut into
// pieces that fit the staging and output blocks, and the position carries from one piece and
// packet to the next, so nothing is lost or read past what the packet holds.
struct ZPALCaptureConverter {
    static constexpr int32_t kStagingBytes = 8192;
    static constexpr int32_t kOutputSamples = 2048;
    static constexpr int32_t kOutputRate = 16000;

    void SetFormat(int32_t rate, int32_t channels, int32_t bits);
    // Converts frames frames of data (zeros when silent) into the ring; returns the samples
    // written. An unhandled format writes nothing.
    int32_t Convert(const void* data, int32_t frames, bool silent, ZPALCaptureRing* ring);

    int32_t rate = kOutputRate;
    int32_t channels = 0;
    int32_t bits = 0;

  private:
    int32_t Flush(ZPALCaptureRing* ring);

    uint64_t m_carry = 0; // position in the next piece, 1/16384 frame
    int32_t m_outputCount = 0;
    uint8_t m_staging[kStagingBytes] = {};
    int16_t m_output[kOutputSamples] = {};
};
