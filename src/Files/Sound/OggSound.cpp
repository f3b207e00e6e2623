/*
 * Feeds Vorbis data to the decoder from one of two sources, a sound's image in memory or an open
 * file, through a callback table for each. SOggChannel::Open picks the table, checks the format
 * and copies rate, channel count and length into the sound. Whole-sound decoding and the info
 * query run Open on a temporary channel and close it again, while the image check reads headers
 * without Open so that the sound stays unwritten. With a memory source the channel itself is what
 * the callbacks receive, so its sound must be set before the decoder is opened and the image must
 * stay in place until it is closed. The flag decoderOpen decides whether closing has anything to
 * clear.
 */
#include "Files/Sound/OggSound.h"
#include "Files/Sound/AudioSound.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Host.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>

// ---- Error text ---------------------------------------------------------------------------------

void OggErrorText::Add(const char* format, ...) {
    // The message is formatted on the stack before the lock is taken, so the other thread waits
    // only for the copy.
    char message[256];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    ZPALLockGuard lock(m_lock);
    // One byte stays reserved for the terminator, so m_used never passes 2047 and the subtraction
    // cannot wrap. With 2000 characters stored, room is 47 and a message of 100 is cut to 47; once
    // the text is full nothing is copied, but the flag is still set.
    const size_t room = sizeof m_text - 1 - m_used;
    const size_t n = std::min(strlen(message), room);
    memcpy(m_text + m_used, message, n);
    m_used += n;
    m_text[m_used] = '\0';
    m_flag = true;
}

void OggErrorText::PrintAndClear(int32_t index) {
    ZPALLockGuard lock(m_lock);
    if (!m_flag) return;
    AudioPrint("Error (thread index %d): ", index);
    // The text goes through "%s" because a percent sign inside a message would otherwise be taken
    // as a format.
    AudioPrint("%s", m_text);
    m_used = 0;
    m_text[0] = '\0';
    m_flag = false;
}

bool OggErrorText::Empty() {
    ZPALLockGuard lock(m_lock);
    return !m_flag;
}

// ---- Data sources -------------------------------------------------------------------------------

size_t OggMemoryRead(void* destination, size_t size, size_t count, void* user) {
    auto* c = static_cast<SOggChannel*>(user);
    const AudioSound* s = c->sound;
    // Returning 0 reads as end of data to the decoder, so a missing sound or image looks like an
    // empty file.
    if (!s || !s->compressedData || c->readPosition >= s->compressedLength || size == 0) return 0;
    const size_t left = s->compressedLength - c->readPosition;
    // Comparing count with left / size avoids a product that could overflow. With 100 bytes left
    // and size 1, a count of 4096 becomes 100. The result is counted in bytes.
    const size_t wanted = count > left / size ? left : size * count;
    const size_t n = std::min(wanted, left);
    memcpy(destination, s->compressedData + c->readPosition, n);
    c->readPosition += static_cast<uint32_t>(n);
    return n;
}

int OggMemorySeek(void* user, ogg_int64_t offset, int whence) {
    auto* c = static_cast<SOggChannel*>(user);
    const int64_t size = c->sound ? c->sound->compressedLength : 0;
    int64_t position;
    switch (whence) {
    case SEEK_SET:
        position = offset;
        break;
    case SEEK_CUR:
        position = static_cast<int64_t>(c->readPosition) + offset;
        break;
    case SEEK_END:
        position = size + offset; // from the end of the image, as the system's seek does
        break;
    default:
        return -1;
    }
    // A position before the start fails and leaves the read position where it was.
    if (position < 0) return -1;
    // The end itself is a valid position: in an image of 1000 bytes, SEEK_END with offset 0 gives
    // 1000, and a tell then yields the length. Anything beyond fails and parks the reader at the
    // end, where reads give 0.
    if (position > size) {
        c->readPosition = static_cast<uint32_t>(size);
        return -1;
    }
    c->readPosition = static_cast<uint32_t>(position);
    return 0;
}

// Nothing is closed because the image belongs to the sound, not to the decoder.
int OggMemoryClose(void*) {
    return 0;
}

long OggMemoryTell(void* user) {
    return static_cast<long>(static_cast<SOggChannel*>(user)->readPosition);
}

namespace {

const ov_callbacks kMemoryCallbacks = {OggMemoryRead, OggMemorySeek, OggMemoryClose, OggMemoryTell};

size_t OggFileRead(void* destination, size_t size, size_t count, void* file) {
    return ZPAL_FileRead(destination, size, count, file);
}
int OggFileSeek(void* file, ogg_int64_t offset, int whence) {
    // The decoder passes 64-bit offsets; where long has 32 bits the cast would cut a large one and
    // seek to the wrong place.
    if (offset > LONG_MAX || offset < LONG_MIN) return -1;
    return ZPAL_FileSeek(file, static_cast<long>(offset), whence);
}
int OggFileClose(void* file) {
    ZPAL_FileClose(file);
    return 0;
}
long OggFileTell(void* file) {
    return ZPAL_FileTell(file);
}
const ov_callbacks kFileCallbacks = {OggFileRead, OggFileSeek, OggFileClose, OggFileTell};

// What the file table's callbacks report back to Open.
struct FileOpening {
    // Lives on the stack of Open, so the callbacks must have run before ZPAL_FileOpen returns. The
    // result is 0, a decoder code, or 1 when there was no file to decode.
    SOggChannel* channel;
    int result;
};

// After a successful open the decoder owns the file, and ov_clear closes it through OggFileClose.
void* OnFileOpened(void* file, void* user) {
    auto* o = static_cast<FileOpening*>(user);
    o->result = ov_open_callbacks(file, &o->channel->decoder, nullptr, 0, kFileCallbacks);
    if (o->result != 0) {
        ZPAL_FileClose(file); // a failed open leaves the file to its opener
        return nullptr;
    }
    return o->channel;
}

void* OnFileFailed(void* user) {
    // Decoder codes are 0 or negative, so 1 cannot be confused with one of them.
    static_cast<FileOpening*>(user)->result = 1;
    return nullptr;
}

// Only mono and stereo streams with a rate make library buffers.
bool Supported(const vorbis_info* info) {
    return info && (info->channels == 1 || info->channels == 2) && info->rate > 0;
}

void StoreInfo(AudioSound* s, OggVorbis_File* decoder, const vorbis_info* info) {
    // The total counts samples per channel over the whole stream, so 441000 at a rate of 44100
    // gives a length of 10 seconds. A negative result is an error code: totalSamples keeps it as
    // it came, while length becomes 0.
    const int64_t total = ov_pcm_total(decoder, -1);
    s->channels = info->channels;
    s->totalSamples = total;
    s->length =
        total == OV_EINVAL || total <= 0 ? 0.0f : static_cast<float>(static_cast<double>(total) / info->rate);
    s->sampleRate = static_cast<int32_t>(info->rate);
}

} // namespace

// ---- Channels -----------------------------------------------------------------------------------

SOggChannel::SOggChannel() {
    Init();
}

SOggChannel::~SOggChannel() {
    Free();
}

// Releases nothing. On a channel with an open decoder it would lose the decoder's memory and file,
// so Free or CloseDecoder has to come first.
void SOggChannel::Init() {
    memset(&decoder, 0, sizeof decoder);
    decoderOpen = false;
    info = nullptr;
    source = -1;
    readPosition = 0;
    lastGain = 1.0f;
    trackLength = INT64_MAX;
}

void SOggChannel::Free() {
    if (buffersMade) zpalDeleteBuffers(2, buffers);
    buffersMade = false;
    buffers[0] = buffers[1] = 0;
    ZPAL_Free(decodeMemory);
    // Both halves point into decodeMemory, so the one free covers them and all three pointers must
    // be reset together.
    decodeMemory = halves[0] = halves[1] = nullptr;
    CloseDecoder();
    commands.clear();
    positionRecords.clear();
}

bool SOggChannel::MakeBuffers(int32_t src) {
    source = src;
    // Checked beforehand so that an error left by an earlier call is not blamed on zpalGenBuffers.
    Audio_CheckError("SOggChannel before zpalGenBuffers");
    zpalGenBuffers(2, buffers);
    Audio_CheckError("SOggChannel zpalGenBuffers");
    buffersMade = buffers[0] > 0 && buffers[1] > 0;
    decodeMemory = static_cast<uint8_t*>(ZPAL_Alloc(kOggDecodeBytes));
    // One block of 32768 bytes serves both buffers: the first half starts at byte 0, the second at
    // 16384.
    halves[0] = decodeMemory;
    halves[1] = decodeMemory ? decodeMemory + kOggHalfBytes : nullptr;
    return buffersMade && decodeMemory;
}

int SOggChannel::Open(AudioSound* s) {
    // Closing first lets a channel be opened again and again without leaking the previous decoder
    // or its file.
    CloseDecoder();
    // The refill thread opens its channel's own sound, which the main thread reads under the
    // group's lock: only a new sound is written.
    if (sound != s) sound = s;
    if (!s) return OV_EINVAL;
    int result = 0;
    if (s->streamed) {
        if (s->filePath.empty()) return 1;
        FileOpening opening{this, 0};
        if (!ZPAL_FileOpen(s->filePath.c_str(), &opening, OnFileOpened, OnFileFailed)) return opening.result;
    } else {
        // The read position belongs to the channel and may stand anywhere after an earlier use;
        // the headers are at the start of the image.
        readPosition = 0;
        result = ov_open_callbacks(this, &decoder, nullptr, 0, kMemoryCallbacks);
        if (result != 0) {
            memset(&decoder, 0, sizeof decoder);
            return result;
        }
    }
    // Set before the format check, so that CloseDecoder really clears a rejected stream and closes
    // its file.
    decoderOpen = true;
    info = ov_info(&decoder, -1);
    if (!Supported(info)) {
        CloseDecoder();
        return OV_EIMPL;
    }
    StoreInfo(s, &decoder, info);
    return 0;
}

void SOggChannel::CloseDecoder() {
    if (decoderOpen) ov_clear(&decoder);
    decoderOpen = false;
    // The info points into the decoder's own memory, which ov_clear has just freed. Channels and
    // Rate give 0 from here on.
    info = nullptr;
    memset(&decoder, 0, sizeof decoder);
}

int32_t SOggChannel::Channels() const {
    return info ? info->channels : 0;
}

int32_t SOggChannel::Rate() const {
    return info ? static_cast<int32_t>(info->rate) : 0;
}

// ---- Whole sounds -------------------------------------------------------------------------------

int32_t DecompressOgg(AudioSound* s) {
    if (!s || !s->compressedData || s->compressedLength == 0) return 0;
    AudioPrint("Decoding ogg %s ...\n", s->name.c_str());
    SOggChannel channel;
    channel.sound = s;
    const int code = channel.Open(s);
    if (code != 0) {
        AudioPrint("Error %d opening ogg stream for %s\n", code, s->name.c_str());
        return 0;
    }
    const int64_t total = ov_pcm_total(&channel.decoder, -1);
    // Samples are 16-bit, so one second of stereo at 44100 takes 44100 * 2 * 2 = 176400 bytes.
    const int64_t size = total * 2 * channel.Channels();
    // Every packet takes at least a byte of the image and gives at most half a long block of
    // samples, so a larger total is a damaged file's claim; a library buffer holds at most 2^31 - 1
    // bytes.
    const int64_t most =
        static_cast<int64_t>(s->compressedLength) * (vorbis_info_blocksize(channel.info, 1) / 2);
    // For an image of 1000 bytes and a long block of 2048, the limit is 1000 * 1024 = 1024000
    // samples. Checking before the allocation keeps a false total from reserving a huge block.
    if (total <= 0 || total > most || size > INT32_MAX) {
        AudioPrint("Ogg %s has no usable length (%lld samples)\n", s->name.c_str(),
                   static_cast<long long>(total));
        return 0;
    }
    auto* pcm = static_cast<char*>(ZPAL_Alloc(static_cast<size_t>(size)));
    if (!pcm) {
        AudioPrint("ERROR: failed to allocate buffer of %lld bytes for sound %s\n",
                   static_cast<long long>(size), s->name.c_str());
        return 0;
    }
    int64_t filled = 0;
    // ov_read returns only a piece per call, so it is repeated until the block is full. Zero means
    // the stream ended and a negative value is an error; both stop the loop and keep what was
    // decoded, and only those bytes reach the library buffer.
    while (filled < size) {
        int bitstream = 0;
        const long n = ov_read(&channel.decoder, pcm + filled,
                               static_cast<int>(std::min<int64_t>(size - filled, 1 << 20)), &bitstream);
        if (n < 1) {
            if (n < 0) AudioPrint("ov_read error: %d\n", static_cast<int>(n));
            break;
        }
        filled += n;
    }
    if (filled != size)
        AudioPrint("Ogg unexpected decompressed size: %d (expected: %lld)\n", static_cast<int>(filled),
                   static_cast<long long>(size));
    // Format and rate are taken before CloseDecoder, after which the channel would report 0 for
    // both.
    const uint32_t format = channel.Channels() == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    const int32_t rate = channel.Rate();
    channel.CloseDecoder();
    int32_t buffer = 0;
    zpalGenBuffers(1, &buffer);
    zpalBufferData(buffer, format, pcm, static_cast<int32_t>(filled), rate);
    const uint32_t error = zpalGetError();
    if (error != AL_NO_ERROR)
        AudioPrint("OpenAL error: %d (%s)\n", static_cast<int32_t>(error), "DecompressOgg: zpalBufferData");
    // Ownership of the samples passes to the library only here; on this path they must not be
    // freed as well.
    if (buffer > 0 && error == AL_NO_ERROR) {
        ZPAL_BufferOwnData(buffer); // the library frees the samples with the buffer
        return buffer;
    }
    // Nothing was taken (no samples decoded, or no buffer): the samples are ours to free.
    ZPAL_Free(pcm);
    if (buffer > 0) zpalDeleteBuffers(1, &buffer);
    return 0;
}

int OggSound_CheckImage(AudioSound* s) {
    if (!s || !s->compressedData || s->compressedLength == 0) return OV_EINVAL;
    // Only the headers are read, as a channel's opening reads them when the sound plays, and nothing
    // learnt is stored: the check runs on a group's loader thread while the main thread may read the
    // sound's format.
    SOggChannel channel;
    // Set by hand because Open is not used here, and the memory callbacks find the image through
    // the channel's sound.
    channel.sound = s;
    // ov_test_callbacks stops after the headers, which is enough for ov_info.
    int result = ov_test_callbacks(&channel, &channel.decoder, nullptr, 0, kMemoryCallbacks);
    if (result != 0) {
        memset(&channel.decoder, 0, sizeof channel.decoder);
        return result;
    }
    // Without this CloseDecoder would skip ov_clear and leak what the test allocated.
    channel.decoderOpen = true;
    if (!Supported(ov_info(&channel.decoder, -1))) result = OV_EIMPL;
    channel.CloseDecoder();
    return result;
}

void OggSound_QueryInfo(AudioSound* s) {
    // A positive rate marks the information as known. A failed opening stores nothing, so the next
    // call tries again.
    if (!s || s->sampleRate > 0) return;
    if (s->streamed && s->filePath.empty()) {
        AudioPrint("Warning: No path found for asset '%s'\n", s->name.c_str());
        return;
    }
    SOggChannel channel;
    // The answer arrives as a side effect: Open copies the stream information into the sound.
    const int code = channel.Open(s);
    if (s->streamed && code == 1) AudioPrint("Failed to open %s\n", s->filePath.c_str());
    channel.CloseDecoder();
}

// Takes the decoder library's codes. A stream that Open rejects for its channel count carries
// OV_EIMPL, -130, and reads as an unimplemented feature; Open's own 1 for a file that could not be
// opened falls to the default text.
const char* OggResultName(int code) {
    switch (code) {
    case -1:
        return "The call returned a 'false' status.";
    case -3:
        return "There was an interruption in the data (one of: garbage between pages, loss of sync followed "
               "by "
               "recapture, or a corrupt page)";
    case -128:
        return "A read from media returned an error.";
    case -129:
        return "Internal logic fault; indicates a bug or heap/stack corruption.";
    case -130:
        return "The bitstream makes use of a feature not implemented in this library version.";
    case -131:
        return "Invalid argument value.";
    case -132:
        return "Bitstream/page/packet is not Vorbis data.";
    case -133:
        return "Invalid Vorbis bitstream header.";
    case -134:
        return "Vorbis version mismatch.";
    case -135:
        return "Packet data submitted to vorbis_synthesis is not audio data.";
    case -136:
        return "Invalid packet submitted to vorbis_synthesis.";
    case -137:
        return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is "
               "corrupt.";
    case -138:
        return "Bitstream is not seekable.";
    default:
        return "Unknown return/error code.";
    }
}
