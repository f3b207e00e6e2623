// The recording device: a GraphicsDevice that draws nowhere. It keeps textures and buffers in
// memory (clears, uploads, resolves and read-back work on them; draws do not rasterise) and, when
// logging, writes one line per call, so the platform-free halves of the back end are tested
// without a GPU. The runner uses it, silent, where there is no window to draw into (headless).
//
// Log lines (numbers in decimal, handles as given out):
//   texture+ H WxH fmt=F levels=L samples=S bind=B    texture- H
//   update H level=L X,Y WxH                          bind S H
//   targets C0 C1 C2 C3 depth=D                       clear H R,G,B,A     cleardepth H Z
//   viewport X Y W H                                  scissor X Y W H
//   blend on|off SRC DEST OP SRCA DESTA OPA mask=M    depth on|off write=0|1 func=F stencil=on|off
//   raster solid|wire cull=none|front|back            sampler+ H min=M mag=M mip=M u=wrap|clamp v=...
//   bindsampler S H                                   buffer+ H vertex|constant SIZE dynamic|static
//   map H OFFSET SIZE discard|keep                    cbuffer STAGE SLOT H    upload H OFFSET SIZE
//   program+ H NAME                                   layout+ H LOC:FORMAT@OFFSET...
//   draw TOPOLOGY program=P layout=L buffer=B stride=S offset=O count=N
//   backbuffer H WxH linear|point                     present INTERVAL        resize WxH
#pragma once
#include "Files/Graphics/Graphics_Device.h"
#include <map>
#include <string>
#include <vector>

class RecordingDevice : public GraphicsDevice {
  public:
    explicit RecordingDevice(bool logging) : m_logging(logging) {}

    const char* Description() const override { return "Graphics: recording device (draws nowhere)\n"; }
    int32_t MaxTextureSize() const override { return maxTextureSize; }
    uint32_t FormatSupport(int32_t format) const override;
    bool MultisampleSupported(int32_t format, int32_t samples) const override {
        return samples <= maxSamples;
    }

    GRAPHICS_DEVICE_OPERATIONS
    void Finish() override {}
    void SimulateDeviceLoss() override { m_lose = true; }

    // What tests read.
    const std::vector<std::string>& Log() const { return m_log; }
    void ClearLog() { m_log.clear(); }
    // Log lines that start with the prefix.
    std::vector<std::string> Lines(const char* prefix) const;
    // The bytes of a buffer, or null.
    const std::vector<uint8_t>* BufferData(DeviceHandle buffer) const;
    // Live objects of each kind (leak checks).
    size_t LiveTextures() const { return m_textures.size(); }
    size_t LiveBuffers() const { return m_buffers.size(); }
    size_t LiveSamplers() const { return m_samplers; }
    const TextureDesc* TextureInfo(DeviceHandle texture) const;
    DeviceHandle StageTexture(int32_t stage) const { return m_stages[stage & 7]; }
    const DeviceHandle* Targets() const { return m_targets; }
    DeviceHandle DepthTarget() const { return m_depthTarget; }
    int32_t presents = 0;
    int32_t draws = 0;
    int32_t maxTextureSize = 16384;
    int32_t maxSamples = 4;
    bool refuseTextures = false; // CreateTexture answers 0 (a device out of memory)
    bool refuseMaps = false;     // MapBuffer answers null

  private:
    void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    struct Texture {
        TextureDesc desc;
        std::vector<uint8_t> pixels; // level 0
        // A clear is kept as its colour until the pixels are read or written: a frame clears many
        // surfaces that nothing reads back.
        bool pendingClear = false;
        uint8_t clearColour[4] = {};
    };
    static void FillPendingClear(Texture& t);
    bool m_logging;
    bool m_lose = false;
    DeviceHandle m_next = 1;
    std::vector<std::string> m_log;
    std::map<DeviceHandle, Texture> m_textures;
    std::map<DeviceHandle, std::vector<uint8_t>> m_buffers;
    size_t m_samplers = 0;
    DeviceHandle m_stages[8] = {};
    DeviceHandle m_targets[4] = {};
    DeviceHandle m_depthTarget = 0;
};
