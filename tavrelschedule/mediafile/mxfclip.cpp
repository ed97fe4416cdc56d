// MXF clips: one OP-Atom track file (SMPTE ST 378; JPEG 2000 after
// ST 422 / 429-4, MPEG-2 after ST 381, PCM after ST 382 / 429-3) read edit
// unit by edit unit; field-coded JPEG 2000 gives a frame per pair of units.

#include "mediafile.h"

#include "myfile.h"

#include "mxf/AS_DCP.h"
#include "mxf/AS_DCP_AVC.h"
#include "mxf/AS_DCP_VC1.h"
#include "settings/utils.h"

#include <QFile>
#include <cstring>

namespace
{

// Opens an MXF track file and turns its edit units into packets, one frame per call. OpenMxfClip
// comes first: it settles path and essence type, opens m_pMxfReader and notes the sample width and
// picture layout. ReadMxfClipPacket then takes the frame number from the first stream's
// m_nextFrame and reads long-GOP video, JPEG 2000 or PCM. A failed read goes to mxfReadFailed,
// which tells the end of the track from an error, and m_bEndQueued keeps the end from being queued
// twice. A result of 3 means that the queues have no room yet.
constexpr ui32_t kLongGopBufferBytes = 2097152;
// Room for one JPEG 2000 edit unit; a field pair gets twice this, 28000000 bytes.
constexpr ui32_t kJp2kBufferBytes = 14000000;

const char *essenceKindName(ASDCP::EssenceType_t type)
{
    switch (type) {
    case ASDCP::ESS_MPEG2_VES:
        return "MPEG-2 video";
    case ASDCP::ESS_JPEG_2000:
        return "JPEG 2000";
    case ASDCP::ESS_PCM_24b_48k:
        return "PCM 24 bits 48 kHz";
    case ASDCP::ESS_PCM_24b_96k:
        return "PCM 24 bits 96 kHz";
    case ASDCP::ESS_AVC_VES:
        return "AVC video";
    case ASDCP::ESS_VC1_VES:
        return "VC-1 video";
    default:
        return "unknown";
    }
}

// The range test comes before the table is indexed, so a row outside the table counts as
// progressive.
bool standardIsInterlacedRow(int row)
{
    return row >= 0 && row < kVideoStandardCount && videoStandards[row].interlaced != 0;
}

// The same list stands in mxftrack.cpp, where it makes the writer store 24-bit samples. The two
// must stay alike, or tracks would be read with another sample width than they were written with.
bool twentyFourBitStreamType(int streamType)
{
    return streamType == 7 || streamType == 11 || streamType == 12 || streamType == 14 ||
        streamType == 15;
}

} // namespace

// The essence type comes from the path when a known piece of text is in it, and otherwise from the
// file itself. After opening, the track's descriptor supplies what the clip description may not
// say: the sample width, and the picture size and rate of certain sources.
bool CMediaFile::OpenMxfClip()
{
    m_errorText.clear();
    QString path;
    if (m_pSource) {
        const KrvMedia &clip = m_source.clip.m_entry.m_media;
        path = m_source.clip.m_entry.m_folder + QLatin1Char('/') +
            (m_bAudioOnly ? clip.audio_path : clip.video_path);
    } else {
        path = m_source.file;
    }
    m_pMxfReader = std::make_unique<MyFile>();

    int type = -1;
    // The tests look at the whole path, folders included, and are case-sensitive. The first match
    // wins, so a path with .aud.mxf is taken as sound whatever its folder is called.
    const auto has = [&path](const char *text) { return path.contains(QLatin1String(text)); };
    if (has(".aud.mxf"))
        type = FILE_MXF_PCM;
    else if (has(".vid.mxf"))
        type = FILE_MXF_JPEG2000;
    else if (has(".a.mxf") || has("_aud.mxf"))
        type = FILE_MXF_PCM;
    else if (has("MPEG2 FOR DCINEMA") || has("MPEG2 FOR VESTALINE"))
        type = FILE_MXF_MPEG2;
    else if (has("H264 FOR VESTALINE"))
        type = FILE_MXF_AVC;
    else if (has("VC-1 FOR VESTALINE"))
        type = FILE_MXF_VC1;
    else if (has("H264 FOR DCINEMA"))
        type = FILE_MXF_AVC;

    if (type == -1) {
        ASDCP::EssenceType_t kind = ASDCP::ESS_UNKNOWN;
        const bool known =
            ASDCP_SUCCESS(ASDCP::EssenceType(QFile::encodeName(path).constData(), kind));
        // When the library cannot tell the kind, the switch is sent to the default branch. PCM at
        // 96 kHz ends there as well, and is refused by name.
        switch (known ? kind : ASDCP::ESS_UNKNOWN) {
        case ASDCP::ESS_JPEG_2000:
            type = FILE_MXF_JPEG2000;
            break;
        case ASDCP::ESS_MPEG2_VES:
            type = FILE_MXF_MPEG2;
            break;
        case ASDCP::ESS_AVC_VES:
            type = FILE_MXF_AVC;
            break;
        case ASDCP::ESS_VC1_VES:
            type = FILE_MXF_VC1;
            break;
        case ASDCP::ESS_PCM_24b_48k:
            type = FILE_MXF_PCM;
            break;
        default:
            if (!known)
                m_errorText = QStringLiteral("Error: Failed to open MXF file %1: essence kind unknown.")
                                  .arg(path);
            else
                m_errorText = QStringLiteral("Error: MXF file %1 holds %2 essence, which cannot be read.")
                                  .arg(path, QLatin1String(essenceKindName(kind)));
            return false;
        }
    }

    if (!m_pMxfReader->Open(type, path)) {
        m_errorText = m_pMxfReader->LastError();
        return false;
    }

    if (type == FILE_MXF_PCM) {
        const ASDCP::PCM::AudioDescriptor *desc = m_pMxfReader->GetAudioDescriptor();
        // A file taken as sound by its name has not had its essence looked at, so the rate is
        // tested here for both ways of finding the type.
        if (!desc || desc->AudioSamplingRate != ASDCP::Rational(48000, 1)) {
            // In whole kHz for the message: 96000/1 gives 96. A missing descriptor or a zero
            // denominator gives 0 instead of a division by zero.
            const int rate = desc && desc->AudioSamplingRate.Denominator
                ? desc->AudioSamplingRate.Numerator / desc->AudioSamplingRate.Denominator / 1000
                : 0;
            m_errorText = QStringLiteral("Error: MXF file %1 holds PCM %2 kHz essence, which cannot be read.")
                              .arg(path)
                              .arg(rate);
            return false;
        }
        // The clip description settles the width for our own stream types;
        // any other package says it in the track's descriptor.
        m_mxfSampleBits = twentyFourBitStreamType(m_media.stream_type) ? 24
            : desc->QuantizationBits == 24                              ? 24
                                                                        : 16;
    }

    // For these sources the track's own size and rate replace the description's. Clips of type
    // Database keep theirs.
    if (has(".vid.mxf") && m_pSource && m_source.type != QLatin1String("Database")) {
        const ASDCP::JP2K::PictureDescriptor *desc = m_pMxfReader->GetPictureDescriptor();
        if (desc) {
            KrvMedia &clip = m_source.clip.m_entry.m_media;
            m_media.frame_rate_num = desc->EditRate.Numerator;
            m_media.frame_rate_den = desc->EditRate.Denominator;
            clip.video_width = int32_t(desc->StoredWidth);
            clip.video_height = int32_t(desc->StoredHeight);
            m_source.interlaced = 0;
            // Layout 1 stores a field in each edit unit, so a frame has twice the lines and half
            // the rate: 540 lines at 50/1 become 1080 at 25/1. The interlaced flag then makes
            // mxfFieldPairs() true, and ReadMxfClipPacket reads units in pairs.
            if (desc->FrameLayout == 1) {
                clip.video_height = int32_t(2 * desc->StoredHeight);
                m_media.frame_rate_num = desc->EditRate.Numerator / 2;
                m_source.interlaced = 1;
            }
        }
    }
    return true;
}

bool CMediaFile::FindMxfClipStreams(bool findAll)
{
    return findClipStreams(findAll);
}

// End of the track: the one end marker goes into the video record.
int CMediaFile::endOfMxfTrack()
{
    CStream *video = GetVideoStream();
    if (!video) {
        // Without a video stream there is no record to carry the marker, so the flag alone ends
        // the track.
        m_bEndQueued = true;
        return 0;
    }
    const int slot = WaitForFreeSlot(video);
    // The flag is still false on this return, so a later call comes back here and tries the marker
    // again.
    if (slot == -2)
        return -2;
    video->StoreEndMarker(slot);
    m_bEndQueued = true;
    return 0;
}

QString CMediaFile::damagedLastFrameText(const QString &path)
{
    return QStringLiteral("Warning : Source file %1 holds fewer whole frames than its index lists: its last "
                          "frame is damaged and has been left out.")
        .arg(path);
}

// Field-coded JPEG 2000: a frame is a pair of edit units.
bool CMediaFile::mxfFieldPairs() const
{
    return standardIsInterlacedRow(m_media.video_standard) || m_source.interlaced == 1;
}

// The pictures the track file's own header lists, in the reader's frame
// numbers (a field pair counts once, each eye of a stereoscopic pair
// counts); -1 when the track says nothing.
int64_t CMediaFile::mxfListedPictures() const
{
    ASDCP::Rational edit, sample;
    int64_t units = -1;
    if (const ASDCP::JP2K::PictureDescriptor *d = m_pMxfReader->GetPictureDescriptor()) {
        edit = d->EditRate;
        sample = d->SampleRate;
        units = d->ContainerDuration;
        // Two fields make one frame, so 200 units are 100 pictures. This returns before the
        // stereoscopic test below.
        if (mxfFieldPairs())
            return units / 2;
    } else if (const ASDCP::MPEG2::VideoDescriptor *v = m_pMxfReader->GetVideoDescriptor()) {
        edit = v->EditRate;
        sample = v->SampleRate;
        units = v->ContainerDuration;
    } else {
        return -1;
    }
    // A sample rate of twice the edit rate marks a stereoscopic track, as the writer sets it for
    // dual3d: 48/1 against 24/1 turns 100 units into 200 pictures.
    const bool pairs = edit.Numerator > 0 && sample.Numerator == 2 * edit.Numerator;
    return pairs ? 2 * units : units;
}

// A failed read exactly at the count is the end of the track; any earlier
// one is an error. A picture the track itself lists that cannot be read
// whole is damage: the pictures before it make the clip, and the owner is
// told that the source held fewer whole frames than its index says.
int CMediaFile::mxfReadFailed(int64_t n, int64_t count, bool picture)
{
    // The readers try a read at n == count on purpose, and its failure is the normal end. At
    // another n the reader's own error text is passed on.
    if (n == count) {
        // A sound track ends by the flag alone, without a marker in a video record.
        if (!picture) {
            m_bEndQueued = true;
            return 0;
        }
        const int r = endOfMxfTrack();
        // If the description counts 100 frames and the header lists 101, the failed read at 100
        // ends the clip with result 0 and the warning as its text.
        const int64_t listed = mxfListedPictures();
        // After the end marker: finding the video record clears the text.
        if (r == 0 && n < listed)
            m_errorText = damagedLastFrameText(m_pMxfReader->Path());
        return r;
    }
    m_errorText = m_pMxfReader->LastError();
    return -1;
}

// Reads the frame that the stream expects next and stores it. The order is room in the queues,
// read, wait for a slot, store, so a failed read leaves no slot to give back.
int CMediaFile::ReadMxfClipPacket(bool *videoRead, bool *audioRead)
{
    const bool ready = outputReadyMark();
    m_errorText.clear();
    // Nothing has been read yet at this point, so the caller can simply call again later.
    if (!QueuesHaveRoom(m_media.dual3d, -1))
        return 3;
    if (m_bEndQueued)
        return 0;
    if (!m_pMxfReader)
        return endOfMxfTrack();
    CStream *s = m_streams[0].get();
    const int64_t n = s->m_nextFrame;
    const int type = m_pMxfReader->Type();
    const bool picture = type == FILE_MXF_JPEG2000 || type == FILE_MXF_MPEG2 ||
        type == FILE_MXF_AVC || type == FILE_MXF_VC1;
    // The test is > and not >=, so that the read at n == count still happens and mxfReadFailed can
    // compare that position with the track's own count.
    if (picture && n > m_media.video_frames)
        return endOfMxfTrack();

    if (type == FILE_MXF_MPEG2 || type == FILE_MXF_AVC || type == FILE_MXF_VC1) {
        // One of the three is filled, according to the type. They keep the buffer's real class for
        // the packet, while the reading below works through the common base pointer.
        std::unique_ptr<ASDCP::MPEG2::FrameBuffer> mpeg2;
        std::unique_ptr<ASDCP::AVC::FrameBuffer> avc;
        std::unique_ptr<ASDCP::VC1::FrameBuffer> vc1;
        ASDCP::FrameBuffer *buffer = nullptr;
        if (type == FILE_MXF_MPEG2)
            buffer = (mpeg2 = std::make_unique<ASDCP::MPEG2::FrameBuffer>(kLongGopBufferBytes)).get();
        else if (type == FILE_MXF_AVC)
            buffer = (avc = std::make_unique<ASDCP::AVC::FrameBuffer>(kLongGopBufferBytes)).get();
        else
            buffer = (vc1 = std::make_unique<ASDCP::VC1::FrameBuffer>(kLongGopBufferBytes)).get();
        if (!m_pMxfReader->ReadFrame(n, *buffer))
            return mxfReadFailed(n, m_media.video_frames, true);
        const int slot = WaitForFreeSlot(s);
        if (slot == -2)
            return -2;
        if (!s->StorePacket(slot, buffer->RoData(), buffer->Size(), 0, kPacketNoTimestamp, false,
                false, ready, true, nullptr, -1, 0, nullptr, 0, 0, 0, nullptr, nullptr, true)) {
            m_errorText = QStringLiteral("Error: Failed to add read data");
            return -1;
        }
        CPacket *packet = s->PacketAt(slot);
        // The packet becomes the owner of the frame buffer whose bytes were just stored. The two
        // resets that get null also drop a buffer the packet may still have had. This comes before
        // the packet is marked and moved to the output queue.
        packet->m_pMpeg2Frame.reset(mpeg2.release());
        packet->m_pAvcFrame.reset(avc.release());
        packet->m_pVc1Frame.reset(vc1.release());
        s->MarkPacketFree(packet);
        *videoRead = true;
        return moveToOutputQueue(s);
    }

    if (type == FILE_MXF_JPEG2000) {
        const bool encode = s->m_bEncode;
        // Pictures that are not to be encoded go straight to the output queue, so room for two is
        // asked there before anything is read.
        if (!encode && m_videoQueue.FreeSlots() < 2)
            return 3;
        if (!m_jp2kUnit)
            m_jp2kUnit = std::make_unique<ASDCP::JP2K::FrameBuffer>(kJp2kBufferBytes);
        // A capacity below the one asked for means that the allocation failed. The object is
        // dropped so that the next call tries again.
        if (m_jp2kUnit->Capacity() < kJp2kBufferBytes) {
            m_jp2kUnit.reset();
            m_errorText = QStringLiteral("Error: Failed to allocate memory.");
            return -1;
        }
        ASDCP::JP2K::FrameBuffer &unit = *m_jp2kUnit;
        const bool fields = mxfFieldPairs();
        const uint8_t *data = nullptr;
        int64_t size = 0;
        int64_t firstFieldSize = 0;
        if (fields) {
            // Both fields need a slot of their own.
            if (!QueuesHaveRoom(1, -1))
                return 3;
            if (!m_jp2kPair) {
                // Room for two full units, so both fields fit behind one another whatever their
                // sizes.
                m_jp2kPair.reset(static_cast<uint8_t *>(std::malloc(2 * size_t(kJp2kBufferBytes))));
                if (!m_jp2kPair) {
                    m_errorText = QStringLiteral("Error: Failed to allocate memory.");
                    return -1;
                }
            }
            for (int field = 0; field < 2; ++field) {
                // Frame n is made of units 2n and 2n + 1, so frame 5 reads units 10 and 11. A
                // failure is reported with the frame number, since video_frames counts frames and
                // not fields.
                if (!m_pMxfReader->ReadFrame(2 * n + field, unit))
                    return mxfReadFailed(n, m_media.video_frames, true);
                std::memcpy(m_jp2kPair.get() + size, unit.RoData(), unit.Size());
                size += unit.Size();
                // After the first copy the size is that of the first field, which is also the
                // offset of the second. For a single unit it stays 0.
                if (field == 0)
                    firstFieldSize = size;
            }
            data = m_jp2kPair.get();
        } else {
            if (!m_pMxfReader->ReadFrame(n, unit))
                return mxfReadFailed(n, m_media.video_frames, true);
            data = unit.RoData();
            size = unit.Size();
        }
        const int slot = WaitForFreeSlot(s);
        if (slot == -2)
            return -2;
        MediaIndexEntry entry;
        entry.number = quint32(n);
        entry.size = quint32(size);
        // The decoder splits the pair here.
        entry.aux_value = quint32(firstFieldSize);
        if (!s->StorePacket(slot, data, size, 0, kPacketNoTimestamp, encode, encode, ready, true,
                &entry, -1, 0, nullptr, 0, 0, 0, nullptr, nullptr, !encode)) {
            m_errorText = s->ErrorText();
            return -1;
        }
        *videoRead = true;
        // A picture to be encoded stays in its stream slot; the other kind moves on to the output
        // queue at once.
        if (encode)
            return 1;
        return moveToOutputQueue(s);
    }

    if (type != FILE_MXF_PCM)
        return 1;
    if (n > m_media.audio_frames)
        return endOfMxfTrack();
    ASDCP::PCM::FrameBuffer unit;
    if (!m_pMxfReader->ReadFrame(n, unit))
        return mxfReadFailed(n, m_media.audio_frames, false);
    const uint8_t *data = unit.RoData();
    int64_t size = unit.Size();
    // Lives outside the branch because data points into it until StorePacket has returned.
    Block narrowed;
    if (m_mxfSampleBits == 24) {
        // Each little-endian 24-bit sample keeps its two upper bytes.
        const int64_t samples = size / 3;
        // At least one byte is asked for, since malloc(0) may return null and an empty unit would
        // look like a failed allocation.
        narrowed.reset(static_cast<uint8_t *>(std::malloc(size_t(std::max<int64_t>(samples * 2, 1)))));
        if (!narrowed) {
            m_errorText = QStringLiteral("Error: Failed to allocate audio frame buffer for frame position %1. File %2")
                              .arg(n)
                              .arg(m_source.file);
            return -1;
        }
        uint8_t *out = narrowed.get();
        for (int64_t i = 0; i < samples; ++i) {
            // The bytes 56 34 12, the sample 0x123456, become 34 12, which is 0x1234 in 16 bits.
            // Six bytes hold two samples and shrink to four.
            out[2 * i] = data[3 * i + 1];
            out[2 * i + 1] = data[3 * i + 2];
        }
        data = out;
        size = samples * 2;
    }
    const int slot = WaitForFreeSlot(s);
    if (slot == -2)
        return -2;
    if (!s->StorePacket(slot, data, size, s->m_bytesQueued, kPacketNoTimestamp, false, false, ready,
            true, nullptr, -1, 0)) {
        m_errorText = s->ErrorText();
        return -1;
    }
    *audioRead = true;
    return 1;
}
