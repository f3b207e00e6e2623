// The headless device keeps a clear as its colour until the pixels are needed: what read-back, a
// partial upload, a resolve and a copy see must be what an immediate fill would have left.
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Recording.h"
#include <array>
#include <gtest/gtest.h>
#include <vector>

namespace {
using Pixel = std::array<uint8_t, 4>;

DeviceHandle MakeTarget(RecordingDevice& device, int w, int h) {
    return device.CreateTexture({w, h, 1, SURFACE_RGBA8UNORM, 1, kBindShaderResource | kBindRenderTarget});
}

std::vector<Pixel> ReadAll(RecordingDevice& device, DeviceHandle texture, int w, int h) {
    std::vector<Pixel> out(static_cast<size_t>(w) * h);
    EXPECT_TRUE(device.ReadTexture(texture, 0, 0, w, h, out.data(), w * 4));
    return out;
}

TEST(RecordingDevice, PixelsAfterClearsUploadsAndResolvesAreThoseOfAnImmediateFill) {
    RecordingDevice device(false);
    const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 0.5f};
    const Pixel r{255, 0, 0, 255}, b{0, 0, 255, 128}, g{0, 255, 0, 255}, zero{0, 0, 0, 0};

    // A fresh target reads zero; the last of several clears wins.
    DeviceHandle t = MakeTarget(device, 5, 3);
    for (const Pixel& p : ReadAll(device, t, 5, 3))
        EXPECT_EQ(p, zero);
    device.ClearRenderTarget(t, red);
    device.ClearRenderTarget(t, blue);
    for (const Pixel& p : ReadAll(device, t, 5, 3))
        EXPECT_EQ(p, b);

    // An upload into part of a cleared target keeps the clear around it; a later clear covers it.
    device.ClearRenderTarget(t, red);
    const Pixel patch[2] = {g, g};
    device.UpdateTexture(t, 0, 1, 1, 2, 1, patch, 8);
    std::vector<Pixel> got = ReadAll(device, t, 5, 3);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(got[i], (i == 6 || i == 7) ? g : r) << i;
    device.ClearRenderTarget(t, blue);
    for (const Pixel& p : ReadAll(device, t, 5, 3))
        EXPECT_EQ(p, b);

    // A resolve copies a pending clear, and a clear of the source afterwards leaves the copy alone.
    DeviceHandle to = MakeTarget(device, 5, 3);
    device.ClearRenderTarget(to, red);
    device.ClearRenderTarget(t, blue);
    device.ResolveTexture(t, to);
    device.ClearRenderTarget(t, red);
    for (const Pixel& p : ReadAll(device, to, 5, 3))
        EXPECT_EQ(p, b);
    for (const Pixel& p : ReadAll(device, t, 5, 3))
        EXPECT_EQ(p, r);

    // A copy does the same between textures of one size and format (the target's own pending clear
    // goes), and refuses any other pair, leaving it as it was.
    device.ClearRenderTarget(to, red);
    device.ClearRenderTarget(t, blue);
    EXPECT_TRUE(device.CopyTexture(t, to));
    for (const Pixel& p : ReadAll(device, to, 5, 3))
        EXPECT_EQ(p, b);
    DeviceHandle narrow = MakeTarget(device, 4, 3);
    device.ClearRenderTarget(narrow, red);
    EXPECT_FALSE(device.CopyTexture(t, narrow));
    EXPECT_FALSE(device.CopyTexture(t, 999));
    for (const Pixel& p : ReadAll(device, narrow, 4, 3))
        EXPECT_EQ(p, r);

    // A copy of a pending clear leaves what a copy of the filled pixels leaves: a part uploaded into the
    // copy keeps the clear around it, and the source cleared again leaves the copy alone.
    for (const bool filledFirst : {false, true}) {
        device.ClearRenderTarget(to, red);
        device.ClearRenderTarget(t, blue);
        if (filledFirst) ReadAll(device, t, 5, 3);
        EXPECT_TRUE(device.CopyTexture(t, to));
        device.ClearRenderTarget(t, red);
        device.UpdateTexture(to, 0, 1, 1, 2, 1, patch, 8);
        got = ReadAll(device, to, 5, 3);
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(got[i], (i == 6 || i == 7) ? g : b) << filledFirst << " " << i;
        for (const Pixel& p : ReadAll(device, t, 5, 3))
            EXPECT_EQ(p, r) << filledFirst;
    }
}
} // namespace
