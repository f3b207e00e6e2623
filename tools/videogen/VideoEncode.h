// Writes short clips of our own generated pictures (and optionally a sine tone) with libavcodec:
// the test fixtures of the video player and the frames its benchmark decodes. The picture of frame
// f is ClipPixel(f, x, y); pixel (0, 0) carries the frame number in its red byte, so a reader can
// tell which frame it holds and compare every pixel against this function.
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#include <cmath>
#include <cstdint>
#include <string>

namespace videogen {

// One picture element with eight bits per channel, in the same order as the RGBA frame that
// EncodeClip fills byte by byte.
struct Rgba {
    uint8_t r, g, b, a;
};

// Depends on its arguments alone, so a reader can recompute any pixel without the clip's source.
// The casts keep the low eight bits: frame 2 at (10, 3) gives red 70 + 26 = 96, green 15 + 6 = 21
// and blue 9 + 58 = 67, while frame 20 at (0, 1) has red 260, stored as 4. The frame number in the
// corner wraps likewise, so frame 256 reads as 0 there.
inline Rgba ClipPixel(int frame, int x, int y) {
    if (x == 0 && y == 0) return {static_cast<uint8_t>(frame), 0, 0, 255};
    return {static_cast<uint8_t>(x * 7 + frame * 13), static_cast<uint8_t>(y * 5 + frame * 3),
            static_cast<uint8_t>((x ^ y) + frame * 29), 255};
}

// The defaults give half a second: 12 frames at 24 per second.
struct ClipSpec {
    int width = 64, height = 48, frames = 12, fps = 24;
    bool lossless = true; // FFV1 in BGRA (exact pixels); else MPEG-4 part 2 in YUV 4:2:0
    bool audio = true;    // a 440 Hz stereo tone in 16-bit PCM at 48 kHz
};

// Writes the container the path's extension names (".mkv" for the fixtures). Empty on success,
// else what failed.
inline std::string EncodeClip(const std::string& path, const ClipSpec& clipDesc) {
    AVFormatContext* fmt = nullptr;
    // Nothing else is allocated yet, so this is the one failure that may return directly; the
    // later ones must reach the cleanup at the end.
    if (avformat_alloc_output_context2(&fmt, nullptr, nullptr, path.c_str()) < 0 || !fmt) return "container";
    std::string error;
    const AVCodec* vcodec = avcodec_find_encoder(clipDesc.lossless ? AV_CODEC_ID_FFV1 : AV_CODEC_ID_MPEG4);
    AVCodecContext* vc = vcodec ? avcodec_alloc_context3(vcodec) : nullptr;
    AVCodecContext* ac = nullptr;
    AVStream* vs = avformat_new_stream(fmt, nullptr);
    AVStream* as = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVFrame* rgba = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    SwsContext* sws = nullptr;
    // Hands one frame to an encoder and writes every packet it has ready. An encoder may keep
    // frames back, so a call can write no packet or several; a null frame tells it that the input
    // has ended and brings out the rest. The one packet serves both streams, because the
    // interleaved write takes over its data and leaves it blank.
    auto drain = [&](AVCodecContext* c, AVStream* s, AVFrame* f) {
        if (avcodec_send_frame(c, f) < 0) return false;
        while (avcodec_receive_packet(c, pkt) == 0) {
            // The encoder counts in its own time base, but writing the header may have given the
            // stream another. With a stream in milliseconds, frame 12 at 24 per second becomes
            // 500.
            av_packet_rescale_ts(pkt, c->time_base, s->time_base);
            pkt->stream_index = s->index;
            if (av_interleaved_write_frame(fmt, pkt) < 0) return false;
        }
        return true;
    };
    // Runs once; a break on failure jumps past the remaining steps to the shared cleanup.
    do {
        if (!vc || !vs) {
            error = "video encoder";
            break;
        }
        vc->width = clipDesc.width;
        vc->height = clipDesc.height;
        vc->time_base = AVRational{1, clipDesc.fps};
        vc->framerate = AVRational{clipDesc.fps, 1};
        vc->pix_fmt = clipDesc.lossless ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUV420P;
        vc->gop_size = 12;
        if (!clipDesc.lossless) vc->bit_rate = 4000000;
        // Some containers keep the codec's setup data in their own header instead of in the
        // packets. The flag has to be set before the encoder opens, since opening produces that
        // data and the copy into the stream's parameters takes it along.
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER) vc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(vc, vcodec, nullptr) < 0 || avcodec_parameters_from_context(vs->codecpar, vc) < 0) {
            error = "video encoder open";
            break;
        }
        vs->time_base = vc->time_base;
        if (clipDesc.audio) {
            const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
            ac = acodec ? avcodec_alloc_context3(acodec) : nullptr;
            as = avformat_new_stream(fmt, nullptr);
            if (!ac || !as) {
                error = "audio encoder";
                break;
            }
            ac->sample_fmt = AV_SAMPLE_FMT_S16;
            ac->sample_rate = 48000;
            av_channel_layout_default(&ac->ch_layout, 2);
            ac->time_base = AVRational{1, 48000};
            if (avcodec_open2(ac, acodec, nullptr) < 0 ||
                avcodec_parameters_from_context(as->codecpar, ac) < 0) {
                error = "audio encoder open";
                break;
            }
            as->time_base = ac->time_base;
        }
        // Formats that do their own input and output have no file to open here, and the cleanup
        // makes the same test before closing.
        if (!(fmt->oformat->flags & AVFMT_NOFILE) && avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
            error = "open " + path;
            break;
        }
        if (avformat_write_header(fmt, nullptr) < 0) {
            error = "header";
            break;
        }
        frame->format = vc->pix_fmt;
        frame->width = clipDesc.width;
        frame->height = clipDesc.height;
        rgba->format = AV_PIX_FMT_RGBA;
        rgba->width = clipDesc.width;
        rgba->height = clipDesc.height;
        // Format and size must be set before this call, which derives the buffer sizes from them.
        // Rows may be padded for alignment, which is why the fill loop steps by linesize and not
        // by width times 4.
        if (av_frame_get_buffer(frame, 0) < 0 || av_frame_get_buffer(rgba, 0) < 0) {
            error = "frame";
            break;
        }
        // Source and target have the same size, so only the pixel format changes: a reordering of
        // bytes for BGRA, a real colour conversion for YUV.
        sws = sws_getContext(clipDesc.width, clipDesc.height, AV_PIX_FMT_RGBA, clipDesc.width,
                             clipDesc.height, vc->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
        // The sound that goes with one picture: 48000 / 24 = 2000 samples per channel.
        const int samplesPerFrame = 48000 / clipDesc.fps;
        int64_t sampleAt = 0;
        for (int f = 0; f < clipDesc.frames && error.empty(); ++f) {
            // The encoder may still hold a reference to the previous picture's buffer; this gives
            // the frame a buffer of its own in that case, so the new picture does not overwrite
            // one still being encoded.
            av_frame_make_writable(frame);
            for (int y = 0; y < clipDesc.height; ++y) {
                uint8_t* row = rgba->data[0] + static_cast<ptrdiff_t>(y) * rgba->linesize[0];
                for (int x = 0; x < clipDesc.width; ++x) {
                    Rgba p = ClipPixel(f, x, y);
                    row[x * 4] = p.r;
                    row[x * 4 + 1] = p.g;
                    row[x * 4 + 2] = p.b;
                    row[x * 4 + 3] = p.a;
                }
            }
            sws_scale(sws, rgba->data, rgba->linesize, 0, clipDesc.height, frame->data, frame->linesize);
            // Counted in the encoder's time base of 1/fps, so the frame index is the timestamp.
            frame->pts = f;
            if (!drain(vc, vs, frame)) error = "video frame";
            // Each picture is followed at once by its stretch of sound, which keeps the two
            // streams close together for the interleaving writer.
            if (ac && error.empty()) {
                AVFrame* sound = av_frame_alloc();
                sound->format = AV_SAMPLE_FMT_S16;
                sound->nb_samples = samplesPerFrame;
                sound->sample_rate = 48000;
                av_channel_layout_copy(&sound->ch_layout, &ac->ch_layout);
                av_frame_get_buffer(sound, 0);
                int16_t* out = reinterpret_cast<int16_t*>(sound->data[0]);
                for (int i = 0; i < samplesPerFrame; ++i) {
                    // Time runs on from the clip's start, not from this block's, so the sine has
                    // no jump where two blocks meet.
                    double t = static_cast<double>(sampleAt + i) / 48000.0;
                    int16_t v = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * t));
                    out[i * 2] = v;
                    out[i * 2 + 1] = v;
                }
                sound->pts = sampleAt;
                sampleAt += samplesPerFrame;
                if (!drain(ac, as, sound)) error = "audio frame";
                av_frame_free(&sound);
            }
        }
        // Both encoders are emptied before the trailer, after which no packet may be written.
        if (error.empty() && (!drain(vc, vs, nullptr) || (ac && !drain(ac, as, nullptr)))) error = "flush";
        if (error.empty() && av_write_trailer(fmt) < 0) error = "trailer";
    } while (false);
    // Reached on success and failure alike; whatever was not created is still null, which these
    // calls accept. The file is closed before the container's context, which holds its handle, is
    // freed.
    sws_freeContext(sws);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    av_frame_free(&rgba);
    avcodec_free_context(&vc);
    avcodec_free_context(&ac);
    if (fmt && fmt->pb && !(fmt->oformat->flags & AVFMT_NOFILE)) avio_closep(&fmt->pb);
    avformat_free_context(fmt);
    return error;
}

} // namespace videogen
