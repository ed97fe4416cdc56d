// The movie readers of the media reader: pictures and sound of QuickTime
// movies through the movie library, and of plug-in streams from the SDK
// encoder's shared memory.

#include "mediafile.h"

#include <QScopeGuard>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
}

namespace
{

using Block = CMediaFile::Block;

} // namespace

// Takes one record per call, sound or picture, from a QuickTime movie or the SDK encoder's shared
// memory and stores it as packets in stream slots. Picture reads run through beginPictureRead, the
// source's own read and storePictureRead, with a PictureRead holding buffer and slot in between.
// Plug-in records also pass shmRecordOutcome, and those of frame kind 3 preparePluginH264, which
// keeps its filter and parser state in members. The readers answer 1 to go on, 0 at the end, -1 on
// an error and -2 when WaitForFreeSlot gives -2; 1 with the read flag untouched means a skipped
// record.
int CMediaFile::ReadPluginAudio(CStream *stream, bool *audioRead)
{
    if (m_bAudioEnded)
        return 0;
    if (!stream)
        return 0;
    const SourceStream *desc = m_source.findStream(stream->m_streamIndex);
    if (!desc) {
        m_errorText = QStringLiteral("Error: GetStreamInfoByIndex() failed.");
        return -1;
    }
    const int channels = desc->audioChannels;
    constexpr uint64_t kCapacity = 0x6C007C;
    Block buffer(static_cast<uint8_t *>(std::malloc(kCapacity)));
    if (!buffer) {
        m_errorText = QStringLiteral("Error: Read audio data mem alloc failed");
        return -1;
    }
    const int slot = WaitForFreeSlot(stream);
    // On -2 no slot is held, so this return has to come before the guard that would mark one free.
    if (slot == -2)
        return -2;
    bool stored = false;
    // Gives the slot back on the exits below that store nothing: the end, a skipped record, a bad
    // size or a failed store. The guard sees stored by reference, so setting it after StorePacket
    // disarms the release.
    auto release = qScopeGuard([&] {
        if (!stored)
            stream->MarkSlotFree(slot);
    });
    // A stream without channels counts as ended. The test also keeps a zero out of the modulus
    // further down.
    if (channels == 0)
        return 0;
    uint8_t *p = buffer.get();
    int64_t size = 0;
    // The sound index handed to the shared memory is one below the stream's own, while
    // ReadPluginVideo passes its index unchanged. The record is read through p afterwards, not
    // through buffer.
    const int r = m_shm.readFrame(stream->m_streamIndex - 1, false, &p, &size, kCapacity);
    if (const int outcome = shmRecordOutcome(r); outcome != 2)
        return outcome;
    // The size counts the record prefix, so the samples are what remains. With two channels a
    // sample frame is 4 bytes: 4096 bytes pass, 4098 are refused, and a record shorter than its
    // prefix gives a negative count and is refused too.
    const int64_t bytes = size - int64_t(SdkEncoderShm::kRecordPrefix);
    // A whole number of 16-bit sample frames.
    if (bytes < 0 || bytes % (2 * int64_t(channels)) != 0) {
        m_errorText = QStringLiteral("Error: Invalid audio frame size.");
        return -1;
    }
    uint8_t *audio = p + SdkEncoderShm::kRecordPrefix;
    if (!bigEndianAudio())
        swap16(audio, bytes);
    if (!stream->StorePacket(slot, audio, bytes, stream->m_bytesQueued, kPacketNoTimestamp, false, false,
            outputReadyMark(), true, nullptr, -1, 0)) {
        m_errorText = stream->ErrorText();
        return -1;
    }
    stored = true;
    *audioRead = true;
    return 1;
}

// Splits one interleaved block of the movie into a packet per sound track that has a stream. The
// channel counts of all tracks are gathered first, because their sum is the width of a sample
// frame in the block and their running sum is where a track's samples start.
int CMediaFile::ReadQuickTimeAudio(bool *audioRead)
{
    // The library's block holds the channels of every sound track it lists,
    // in track order, whether a record serves the track or not (a track may
    // be left out by the user or by the database's channel limit).
    const int nbTracks = m_qt.getNbTracks();
    std::vector<int> trackChannels;
    int total = 0;
    for (int t = 0; t < nbTracks; ++t) {
        QtTrackInfo info;
        if (!m_qt.getTrackInfo(t, &info)) {
            m_errorText = QStringLiteral("Error: getTrackInfo(%1) has failed.").arg(t);
            return -1;
        }
        // Tracks of another kind get 0 channels instead of being left out, so that trackChannels
        // can be indexed by track number in the second loop.
        const int c = info.trackKind == 1 ? std::max(info.channels, 0) : 0;
        trackChannels.push_back(c);
        total += c;
    }
    if (total == 0)
        return 0;
    uint8_t *raw = nullptr;
    int64_t size = 0;
    const int r = m_qt.readAudioFrame(&raw, &size);
    // The block takes over the library's memory before the result is looked at, so the error
    // returns release it as well.
    Block block(raw);
    if (r == -2)
        return 0;
    if (r < 0) {
        m_errorText = m_qt.getLastError();
        return -1;
    }
    // The total is above 0 here, since a movie without sound channels has already returned.
    if (size < 0 || size % (2 * int64_t(total)) != 0) {
        m_errorText = QStringLiteral("Error: Invalid audio frame size.");
        return -1;
    }
    const int64_t frames = size / (2 * int64_t(total));
    int offset = 0;
    for (int t = 0; t < nbTracks; ++t) {
        const int c = trackChannels[size_t(t)];
        if (c == 0)
            continue;
        CStream *s = nullptr;
        for (auto &sp : m_streams)
            if (sp->m_streamIndex == t && sp->m_kind == 1)
                s = sp.get();
        if (s) {
            std::vector<uint8_t> work(size_t(frames * c * 2));
            const uint8_t *src = block.get();
            // Picks the track's c channels out of each interleaved sample frame. With tracks of 2
            // and 1 channels the total is 3 and the second track's offset 2: its frame 4 comes
            // from byte (4 * 3 + 2) * 2 = 28 and goes to byte 4 * 1 * 2 = 8.
            for (int64_t k = 0; k < frames; ++k)
                std::memcpy(work.data() + k * c * 2, src + (k * total + offset) * 2, size_t(c) * 2);
            // The library's samples are big-endian; the tempo stage takes
            // them in the machine's order.
            const uint8_t *data = work.data();
            int bytes = int(work.size());
            if (s->m_tempoResamplers[0]) {
                swap16(work.data(), int64_t(work.size()));
                int16_t *samples = reinterpret_cast<int16_t *>(work.data());
                // The call gets the sample pointer and the byte count by address, so both are
                // taken afresh afterwards; work.data() and work.size() no longer describe the
                // result.
                retime(s, c, &samples, &bytes);
                if (bigEndianAudio())
                    swap16(reinterpret_cast<uint8_t *>(samples), bytes);
                data = reinterpret_cast<const uint8_t *>(samples);
            } else if (!bigEndianAudio()) {
                swap16(work.data(), int64_t(work.size()));
            }
            // The tempo stage may leave nothing to store. The offset still has to move on, or the
            // tracks after this one would take their samples from the wrong channels.
            if (bytes <= 0) {
                offset += c;
                continue;
            }
            const int slot = WaitForFreeSlot(s);
            if (slot == -2)
                return -2;
            if (!s->StorePacket(slot, data, bytes, s->m_bytesQueued, kPacketNoTimestamp,
                    false, false, outputReadyMark(), true, nullptr, -1, 0)) {
                m_errorText = s->ErrorText();
                return -1;
            }
        }
        offset += c;
    }
    *audioRead = true;
    return 1;
}

// Gives the slot back when a read ends between beginPictureRead and a successful storePictureRead,
// so the readers can return early without cleaning up themselves.
CMediaFile::PictureRead::~PictureRead()
{
    if (held)
        video->MarkSlotFree(slot);
}

// Fills the read in the order stream, buffer, slot. The held flag is set last, once there is a
// slot, so that a failure before it leaves the destructor no slot to mark free. A return of 1
// means the read is ready to use.
int CMediaFile::beginPictureRead(const char *allocError, int width, int height, PictureRead &read)
{
    read.video = GetVideoStream();
    if (!read.video) {
        m_errorText = QStringLiteral("Error: Failed to get video stream");
        return -1;
    }
    // Eight bytes for a pixel and 124 more: 4096 x 2160 gives 70778880 + 124 = 70779004. The
    // factors are widened before they are multiplied, so a large picture cannot overflow an int,
    // and a negative size counts as 0.
    read.capacity = int64_t(std::max(width, 0)) * int64_t(std::max(height, 0)) * 8 + 124;
    read.buffer.reset(static_cast<uint8_t *>(std::malloc(size_t(read.capacity))));
    if (!read.buffer) {
        m_errorText = QString::fromLatin1(allocError);
        return -1;
    }
    read.slot = WaitForFreeSlot(read.video);
    if (read.slot == -2)
        return -2;
    read.held = true;
    return 1;
}

// Stores the picture in one of two ways. Data that starts at the read's own buffer is handed over
// without a copy; data elsewhere, such as a filtered H.264 record, goes to storeVideo by pointer
// and size.
int CMediaFile::storePictureRead(PictureRead &read, const uint8_t *data, int64_t size, bool *videoRead)
{
    // A picture read into the read's own buffer is handed to the packet
    // whole: a 4K picture of 16-bit samples is 70 MB to copy and to fault in
    // on the reading thread, in front of every coder.
    const bool handOver = data && data == read.buffer.get() && size > 0 && size <= read.capacity;
    if (!storeVideo(read.video, read.slot, handOver ? nullptr : data, handOver ? 0 : size, kPacketNoTimestamp, true,
            true, 0, -1, nullptr, 0, handOver)) {
        m_errorText = read.video->ErrorText();
        return -1;
    }
    if (handOver) {
        // The packet gets its buffer before the slot is marked, and release() ends the read's
        // ownership in the same step, so the memory is not freed when the read goes out of scope.
        read.video->PacketAt(read.slot)->setBuffer(read.buffer.release(), uint64_t(size));
        read.video->MarkSlotFree(read.slot);
    }
    // The slot now belongs to the stored packet; with the flag left set the destructor would mark
    // it free once more.
    read.held = false;
    *videoRead = true;
    return 1;
}

// Turns the result of a shared memory read into what the caller does next: 0 for the end, -1 for
// an error, 1 for a record to skip, 2 for a record to use. The end flag is looked at before r, so
// an end record wins over whatever the read returned.
int CMediaFile::shmRecordOutcome(int r)
{
    // An end record raises the end flag; a slot without data is only a
    // record to skip, like an empty slot.
    const bool ended = m_bShmEnded;
    // Cleared as it is read, so that one end record ends one read.
    m_bShmEnded = false;
    if (!m_shm.errorText().isEmpty())
        m_errorText = m_shm.errorText();
    if (ended)
        return 0;
    if (r == 0)
        return -1;
    // A record the encoder sent that could not be taken is lost for good:
    // going on would make a clip without it.
    if (r == -1 && m_shm.errorText().startsWith(QLatin1String("Error:")))
        return -1;
    if (r == -1 || r == -2) {
        // A cancelled import is not an error result here: the text is set and the record counts as
        // skipped.
        if (cancelled())
            m_errorText = QStringLiteral("Error: User cancelled import");
        return 1;
    }
    return 2;
}

int CMediaFile::ReadPluginVideo(bool *videoRead)
{
    if (m_bVideoEnded)
        return 0;
    // The encoder sends the input's own pictures; by now m_media holds the
    // destination's size, which may be far smaller.
    const KrvMedia &input = m_source.clip.m_entry.m_media;
    PictureRead read;
    if (const int begun = beginPictureRead("Error: Mem alloc failed", input.video_width, input.video_height, read);
        begun != 1)
        return begun;
    CStream *video = read.video;
    uint8_t *p = read.buffer.get();
    int64_t size = 0;
    const int r = m_shm.readFrame(video->m_streamIndex, true, &p, &size, uint64_t(read.capacity));
    if (const int outcome = shmRecordOutcome(r); outcome != 2)
        return outcome;
    const uint8_t *record = p;
    int64_t recordSize = size;
    // Declared outside the branch because record points into it after the filter has run, and it
    // must live until storePictureRead has returned.
    Block filtered;
    if (m_pluginFrameKind == 3) {
        // A return of 1 does not promise a filtered record. When the filter gives nothing, p and
        // size still describe the record as it was read.
        const int r3 = preparePluginH264(&p, &size, &filtered);
        if (r3 != 1)
            return r3;
        record = p;
        recordSize = size;
    }
    return storePictureRead(read, record, recordSize, videoRead);
}

// Runs the record's payload through the Annex B filter, then checks that the stream begins with a
// sequence parameter set and a key frame. On success record and size are moved to the filtered
// copy, which the caller owns through filtered.
int CMediaFile::preparePluginH264(uint8_t **record, int64_t *size, Block *filtered)
{
    constexpr int64_t prefix = int64_t(SdkEncoderShm::kRecordPrefix);
    if (*size < prefix)
        return 1;
    AVPacket *pkt = av_packet_alloc();
    if (!pkt)
        return -1;
    auto freePacket = qScopeGuard([&] { av_packet_free(&pkt); });
    if (!m_pAnnexBFilter) {
        const AVBitStreamFilter *f = av_bsf_get_by_name("h264_mp4toannexb");
        if (!f || av_bsf_alloc(f, &m_pAnnexBFilter) < 0) {
            m_errorText = QStringLiteral("Error: Failed to open H264 codec");
            return -1;
        }
        // The input parameters have to be in place before av_bsf_init reads them. If that call
        // fails the filter is freed and its pointer becomes null, so a later record starts from
        // the beginning.
        m_pAnnexBFilter->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
        m_pAnnexBFilter->par_in->codec_id = AV_CODEC_ID_H264;
        if (av_bsf_init(m_pAnnexBFilter) < 0) {
            av_bsf_free(&m_pAnnexBFilter);
            m_errorText = QStringLiteral("Error: Failed to open H264 codec");
            return -1;
        }
    }
    const int payload = int(std::min<int64_t>(*size - prefix, INT32_MAX));
    if (av_new_packet(pkt, payload) < 0) {
        m_errorText = QStringLiteral("Error: Read filtered video data mem alloc failed");
        return -1;
    }
    std::memcpy(pkt->data, *record + prefix, size_t(payload));
    pkt->flags |= AV_PKT_FLAG_KEY;
    // A successful send takes the packet's data and leaves pkt blank, which is why the same packet
    // can receive the result. If either call fails the record goes on unfiltered.
    if (av_bsf_send_packet(m_pAnnexBFilter, pkt) == 0 && av_bsf_receive_packet(m_pAnnexBFilter, pkt) == 0) {
        // The record keeps its own prefix in front of the filtered payload.
        filtered->reset(static_cast<uint8_t *>(std::malloc(size_t(prefix) + size_t(pkt->size))));
        if (!*filtered) {
            m_errorText = QStringLiteral("Error: Read filtered video data mem alloc failed");
            return -1;
        }
        std::memcpy(filtered->get(), *record, size_t(prefix));
        std::memcpy(filtered->get() + prefix, pkt->data, size_t(pkt->size));
        *record = filtered->get();
        *size = prefix + pkt->size;
    }
    if (!m_pPluginDecoder) {
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_pPluginDecoder = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (m_pPluginDecoder) {
            m_pPluginDecoder->width = m_source.clip.m_entry.m_media.video_width;
            m_pPluginDecoder->height = m_source.clip.m_entry.m_media.video_height;
        }
        // avcodec_free_context also sets the member to null, so a failed open is tried anew with
        // the next record.
        if (!m_pPluginDecoder || avcodec_open2(m_pPluginDecoder, codec, nullptr) < 0) {
            avcodec_free_context(&m_pPluginDecoder);
            m_errorText = QStringLiteral("Error: Failed to open H264 codec");
            return -1;
        }
    }
    const uint8_t *data = *record + prefix;
    const size_t bytes = size_t(*size - prefix);
    // The search runs until a parameter set has been found once; records after that need not carry
    // one.
    if (!m_bHeaderFound) {
        H264StreamInfo sps{};
        if (h264FindSps(data, bytes, &sps) != 1) {
            m_errorText = QStringLiteral("Error: H264 plugin data must start with a start sequence");
            return -1;
        }
        m_bHeaderFound = true;
    }
    // A record in which no picture is found is still passed on for storing, with the warning left
    // in m_errorText, and the key frame test below is not reached.
    if (h264ParseBuffer(data, bytes, &m_h264State) != 1) {
        m_errorText = cancelled() ? QStringLiteral("Error: User cancelled import")
                                  : QStringLiteral("Warning ! No picture found when parsing data.");
        return 1;
    }
    CStream *video = GetVideoStream();
    // Frame 0 has to be a key frame, because a decoder has no earlier picture to start from.
    if (video && video->m_nextFrame == 0) {
        if (!m_h264State.keyFrame) {
            m_errorText = QStringLiteral("Error: H264 plugin data must start with a key frame");
            return -1;
        }
        m_bStartFound = true;
    }
    return 1;
}

int CMediaFile::ReadQuickTimeVideo(bool *videoRead)
{
    // The library hands out the movie's own picture; scaling to the
    // destination comes after.
    PictureRead read;
    if (const int begun = beginPictureRead("Error: Read video data mem alloc failed", m_qt.width, m_qt.height, read);
        begun != 1)
        return begun;
    uint8_t *p = read.buffer.get();
    int64_t size = 0;
    const int r = m_qt.readVideoFrame(&p, &size, read.capacity);
    // The library's -2 is the end of the pictures, not an error. The slot taken by
    // beginPictureRead goes back through the destructor of read.
    if (r == -2)
        return 0;
    if (r < 0) {
        m_errorText = m_qt.getLastError();
        return -1;
    }
    return storePictureRead(read, p, size, videoRead);
}
