// The compressed picture writer: each picture of the output video queue is
// scanned for its coding type and display order, written to the clip's
// essence (raw data padded to 16 bytes for Korvel clips, one frame of the
// MXF track file otherwise) and listed for the GOP's frame index entries,
// which get their temporal offsets once the next I picture closes the GOP.
// Picture headers: ISO/IEC 13818-2 (MPEG-2), ITU-T H.264 picture order
// counts, SMPTE 421M (VC-1).

#include "mediaconvert.h"

#include "clipdb/mpeg2headers.h"
#include "mxf/AS_DCP.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <climits>

namespace {

// Profile codec names are compared as whole strings, so a profile text must match one of these
// exactly. A text that matches neither an H.264 nor the VC-1 name is scanned as MPEG-2, except the
// JPEG 2000 one, which is not scanned at all.
const QString kJp2kCinema = QStringLiteral("JP2K FOR DCINEMA");
const QString kH264Vestaline = QStringLiteral("H264 FOR VESTALINE");
const QString kH264Cinema = QStringLiteral("H264 FOR DCINEMA");
const QString kVc1Vestaline = QStringLiteral("VC-1 FOR VESTALINE");
const QString kFieldText = QStringLiteral("Error: Application does not support field encoded video file");

// The value only selects the branch in reorderGop. MPEG-2 has no branch there because its temporal
// references already count display positions in pictures.
enum { kCodecMpeg2 = 2, kCodecH264 = 28, kCodecVc1 = 73 };

// A drop of the 10-bit temporal reference by more than half its range is the
// counter wrapping, not a B picture shown before its reference.
constexpr int32_t kTemporalRefRange = 1024;

// Sizes are handled as int from here on. A larger one becomes INT_MAX instead of turning negative,
// which the later test for an empty frame would misread.
int clampSize(uint64_t size)
{
    return size > uint64_t(INT_MAX) ? INT_MAX : int(size);
}

// The packet leaves the queue only when it has been written as often as
// its use count asks; until then it goes back as free for the next frame.
void releasePacket(CMediaFile &reader, CPacket *packet)
{
    // With a use count of 3 the first two calls only lower it and leave m_currentFrame alone, so
    // the next write looks up the same packet. The third call removes it and moves on. A count of
    // 0 or 1 is removed at once.
    if (packet->m_repeatCount > 1) {
        --packet->m_repeatCount;
        reader.m_videoQueue.MarkPacketFree(packet);
        return;
    }
    reader.RemoveVideoPacket(reader.m_currentFrame);
    ++reader.m_currentFrame;
}

void dropPacket(CMediaFile &reader)
{
    // The use count is ignored here: a packet without output is not written even once, and
    // m_currentFrame must still advance or the next call would ask for the removed number.
    reader.RemoveVideoPacket(reader.m_currentFrame);
    ++reader.m_currentFrame;
}

} // namespace

int CMediaConvert::writeCompressedPicture(int input)
{
    m_errorText.clear();
    const CTask *task = m_pTask ? m_pTask->taskAt(0) : nullptr;
    const QString encoding = task ? task->profileCodec() : QString();
    if (encoding == kJp2kCinema)
        return writeJpeg2000Picture(input);

    CMediaFile &reader = m_reader[input];
    CPacket *packet = reader.FindVideoPacket(reader.m_currentFrame);
    if (!packet) {
        m_errorText = QStringLiteral("Error: Failed to get packet id %1").arg(reader.m_currentFrame);
        return -1;
    }
    // m_videoFrames is not raised for a dropped packet, so the frame numbers in the clip stay
    // without gaps.
    if (!packet->m_hasOutput) {
        dropPacket(reader);
        return 5;
    }

    const bool pair = pairInOneTrack();
    if (pair)
        useGopOf(input);
    // The old reference has to be saved before the header scan overwrites m_pictureInfo[3], and
    // after useGopOf has brought in the values of this eye. Otherwise the wrap test would compare
    // a picture with itself or with the other eye.
    if (m_trackingStarted)
        m_prevTemporalRef = m_pictureInfo[3];

    uint8_t *data = packet->data();
    const int packetSize = clampSize(packet->dataSize());
    const bool h264 = encoding == kH264Vestaline || encoding == kH264Cinema;
    const bool vc1 = encoding == kVc1Vestaline;
    int scan = -1;
    Mpeg2PictureHeader picture;
    Mpeg2GopHeader gop;
    // Sequence and GOP headers come before the picture header: only those
    // bytes are searched for them, never the slices (start codes cannot
    // occur inside slice data).
    int headerBytes = packetSize;
    if (h264) {
        H264StreamInfo &parser = m_h264Parser[input];
        scan = data ? h264ParseBuffer(data, size_t(packetSize), &parser) : -1;
        // A buffer without a slice leaves the structure of an earlier one:
        // only a parsed picture is judged.
        if (scan >= 0 && parser.picStructure != 3) {
            m_errorText = kFieldText;
            return -1;
        }
    } else if (vc1) {
        m_pictureInfo[0] = 3;
        scan = data ? vc1ParseBuffer(data, size_t(packetSize), &m_vc1Parser[input]) : -1;
    } else {
        // The buffer may open with sequence and GOP headers, so the picture header is searched
        // for. Its offset also becomes the limit for the later header searches.
        const int pictureAt = data ? mpeg2_find_start_code(data, packetSize, 0xFF, MPEG2_PICTURE_START_CODE) : -1;
        scan = pictureAt < 0 ? -1 : mpeg2_parse_picture_header(data + pictureAt, packetSize - pictureAt, &picture);
        if (scan >= 0) {
            headerBytes = pictureAt;
            m_pictureInfo[0] = picture.picture_coding_type;
            m_pictureInfo[2] = picture.picture_structure;
            m_pictureInfo[3] = picture.temporal_reference;
        }
    }

    if (scan < 0) {
        AVFormatContext *format = reader.m_pVideoInput;
        if (!format) {
            m_errorText = QStringLiteral("Error: Cannot scan picture.");
            return -1;
        }
        const int64_t position = format->pb ? avio_tell(format->pb) : 0;
        const int64_t fileSize = format->pb ? avio_size(format->pb) : 0;
        // Far into the input a picture that cannot be scanned ends the work with a warning at
        // most; near the start it is an error. Late means 100 or more pictures written or a fifth
        // of the file read: position 250 of 1000 gives 25 and counts as late. The test on fileSize
        // also covers an unknown size, which avio_size reports as a negative number.
        const bool late = m_videoFrames > 99 || (fileSize > 0 && position * 100 / fileSize >= 20);
        if (late) {
            reportProgress(input, format, m_progressText);
            // Compared as text, so this must match the form percentText builds in the progress
            // code.
            if (m_progressText != QLatin1String("100 %")) {
                m_errorText = QStringLiteral("Warning : Unable to scan picture %1. Process completed at %2.")
                                  .arg(m_videoFrames)
                                  .arg(m_progressText);
                m_warnings << m_errorText;
            }
            reader.RemoveVideoPacket(reader.m_currentFrame);
            return 0;
        }
        m_errorText = QStringLiteral("Error: Cannot scan picture %1. Error reading file position %2")
                          .arg(m_videoFrames)
                          .arg(position);
        return -1;
    }

    if (h264) {
        const H264StreamInfo &parser = m_h264Parser[input];
        m_pictureInfo[0] = parser.sliceKind;
        m_pictureInfo[3] = parser.picOrderCount;
        // For all three codecs 0 in m_gopParseResult means that a GOP starts at this picture.
        // H.264 and VC-1 derive it from the picture type, MPEG-2 from finding a GOP header.
        reader.m_gopParseResult = (parser.sliceKind == 1 || parser.keyFrame) ? 0 : -1;
    } else if (vc1) {
        m_pictureInfo[0] = m_vc1Parser[input].pictureType;
        reader.m_gopParseResult = m_pictureInfo[0] == 1 ? 0 : -1;
    } else {
        reader.m_gopParseResult = mpeg2_parse_gop_header(data, headerBytes, &gop) == 0 ? 0 : -1;
        if (picture.picture_structure == 1 || picture.picture_structure == 2) {
            m_errorText = kFieldText;
            return -1;
        }
        const int32_t temporalRef = m_pictureInfo[3];
        // From 1022 to 1 the drop is 1021, more than 512, so 1024 is added for this and the
        // following pictures. From 5 to 3 it is 2, a normal B picture. At a GOP header the
        // reference restarts by definition, so a drop there is no wrap.
        if (m_trackingStarted && reader.m_gopParseResult != 0
            && m_prevTemporalRef - temporalRef > kTemporalRefRange / 2)
            m_temporalRefWrap += kTemporalRefRange;
        // The first reference becomes the zero point of the display count. This happens only for
        // MPEG-2; here the other codecs neither start the tracking nor set a base.
        if (reader.m_bFirstPicture) {
            reader.m_displayBase = temporalRef;
            reader.m_bFirstPicture = false;
            m_trackingStarted = true;
        }
    }
    switch (m_pictureInfo[0]) {
    case 1: ++m_countI; break;
    case 2: ++m_countP; break;
    case 3: ++m_countB; break;
    default: break;
    }

    if (packetSize <= 0) {
        m_errorText = QStringLiteral("Error: Frame size NULL.");
        return -1;
    }

    if (reader.IsIntegerFrameRate()) {
        Mpeg2SequenceHeader sequence;
        if (mpeg2_parse_sequence_header(data, headerBytes, &sequence) >= 0) {
            const int at = mpeg2_find_start_code(data, headerBytes, 0xFF, MPEG2_SEQUENCE_HEADER_CODE);
            if (at < 0) {
                m_errorText = QStringLiteral("Error: Failed to find start code.");
                return -1;
            }
            // The byte after the sizes: aspect ratio high, frame-rate code low.
            if (int64_t(at) + 7 < packetSize) {
                // The start code takes four bytes, and the 12-bit width and height take three
                // more, hence offset 7. Only the low half changes: 0x35 with code 4 becomes 0x34.
                // The packet is edited in place, so this must precede every write below.
                uint8_t &rateByte = data[at + 7];
                int code = -1;
                if (reader.m_frameRateText == QLatin1String("24.00"))
                    code = 1;
                else if (reader.m_frameRateText == QLatin1String("30.00"))
                    code = 4;
                else if (reader.m_frameRateText == QLatin1String("60.00"))
                    code = 7;
                if (code >= 0)
                    rateByte = uint8_t((rateByte & 0xF0) | code);
            }
        }
    }

    int skip = 0;
    int size = packetSize;
    // Trimming lowers size only and leaves the packet itself alone. The essence, the index entry
    // and the running offset all use the trimmed size.
    if (encoding == QLatin1String("MPEG2 FOR DCINEMA") || encoding == QLatin1String("MPEG2 FOR VESTALINE")
        || encoding == QLatin1String("MPEG2"))
        trimMpeg2Stuffing(data, &skip, &size);

    const QString dbType = dbTypeOfProfile(m_pTask);
    const bool korvel = dbType == QLatin1String("Korvel");
    const bool mxf = dbType == QLatin1String("DCP/PLX") || dbType == QLatin1String("Vestaline");
    int padding = 0;
    if (!mxf) {
        if (m_videoFile.WriteData(data + skip, size) < 0) {
            m_errorText = m_videoFile.LastError();
            return -1;
        }
        if (korvel) {
            // A picture of 100 bytes gets 12 zero bytes. The index entry keeps 100 as the size,
            // while m_videoOffset moves on by 112, so the next entry points at the real start of
            // its picture.
            padding = CMediaFile::paddingTo16(size);
            if (padding > 0 && m_videoFile.WriteData(m_zeroBuffer, padding) < 0) {
                m_errorText = m_videoFile.LastError();
                return -1;
            }
        }
    }

    // The pair's track has one index entry for both pictures of a frame:
    // the right picture must be coded as its left one is.
    if (pair && input == 0) {
        // The left picture is only remembered, and the right one is compared with it on the next
        // call. Input 0 must therefore be written before input 1 for each frame.
        m_leftPicture = { m_pictureInfo[0], m_pictureInfo[3], reader.m_gopParseResult == 0 };
    } else if (pair && (m_leftPicture.type != m_pictureInfo[0] || m_leftPicture.temporalRef != m_pictureInfo[3] ||
                           m_leftPicture.gopStart != (reader.m_gopParseResult == 0))) {
        m_errorText = QStringLiteral("Error: Picture %1 of the right eye is not coded as its left one: the eyes "
                                     "do not share one GOP structure.")
                          .arg(reader.m_currentFrame);
        return -1;
    }

    ++m_gopPosition;
    const int codingType = m_pictureInfo[0];
    const uint8_t typeCode = codingType == 1 ? (reader.m_gopParseResult == 0 ? 5 : 1) : codingType == 2 ? 2 : 0;

    if (codingType == 1) {
        const int n = m_gopPosition;
        if (n > 1) {
            // A longer GOP is not reordered or checked; its entries keep the display shift of 0
            // they were created with.
            if (n <= 249) {
                const int codec = h264 ? kCodecH264 : vc1 ? kCodecVc1 : kCodecMpeg2;
                if (!reorderGop(codec, m_displaySlots.data())) {
                    m_errorText = QStringLiteral("Error: Failed to reorder gop.");
                    return -1;
                }
                if (!isGopComplete(n)) {
                    m_errorText = QStringLiteral("Error detected in GOP structure.");
                    return -1;
                }
            }
            if (m_trackingStarted)
                reader.m_displayBase += n;
        }
        // Only Korvel clips have their entries written to the index, and only after reorderGop has
        // filled in the shifts. For the others the list serves the GOP check and is then
        // discarded.
        if (korvel) {
            if (!flushGopIndex())
                return -1;
        } else {
            m_gopEntries.clear();
        }
        m_gopPosition = 0;
        m_displaySlots.fill(-1);
        // Temporal references start again at a GOP header: the GOP's
        // display positions count from its own first picture.
        if (!h264 && !vc1 && m_trackingStarted && reader.m_gopParseResult == 0 && n > 1)
            m_temporalRefWrap = reader.m_displayBase;
    }

    // The wrap and base are stored with each picture because both can change before the GOP is
    // closed and its display positions are computed.
    auto entry = std::make_unique<GopEntry>();
    mediaidx_init_entry(&entry->entry);
    entry->entry.offset = quint64(m_videoOffset);
    entry->entry.number = quint32(m_videoFrames);
    entry->entry.size = quint32(size);
    entry->entry.picture_type = typeCode;
    entry->entry.long_entry = 0;
    entry->entry.reserved_b = 0;
    entry->temporalRef = m_pictureInfo[3];
    entry->wrap = m_temporalRefWrap;
    entry->displayBase = reader.m_displayBase;
    entry->gopPosition = m_gopPosition;
    m_gopEntries.push_back(std::move(entry));
    m_videoOffset += padding + size;

    if (mxf) {
        // From here on this element is the GOP start flag for the file layer and no longer the
        // MPEG-2 picture structure.
        m_pictureInfo[2] = reader.m_gopParseResult == 0 ? 1 : 0;
        // An MPEG-2 track takes the frame as described here, so that the
        // file layer need not search the picture for its GOP header again.
        ASDCP::MPEG2::FrameBuffer frame;
        ASDCP::MPEG2::FrameBuffer *prepared = nullptr;
        if (m_videoFile.Type() == FILE_MXF_MPEG2) {
            const int type = m_pictureInfo[0];
            // The frame refers to the bytes of the packet and does not own them, so the packet may
            // be released only after WriteFrame has returned.
            frame.SetData(data + skip, ui32_t(size));
            frame.Size(ui32_t(size));
            frame.TemporalOffset(m_pictureInfo[3]);
            frame.PlaintextOffset(0);
            frame.FrameType(type == 1 ? ASDCP::MPEG2::FRAME_I : type == 2 ? ASDCP::MPEG2::FRAME_P
                    : type == 3                                  ? ASDCP::MPEG2::FRAME_B
                                                                 : ASDCP::MPEG2::FRAME_U);
            frame.GOPStart(reader.m_gopParseResult == 0);
            // The GOP header is filled in only when one was parsed, so its closed flag counts only
            // together with the GOP start.
            frame.ClosedGOP(reader.m_gopParseResult == 0 && gop.closed_gop != 0);
            prepared = &frame;
        }
        if (!m_videoFile.WriteFrame(m_videoFrames, data + skip, size, m_pictureInfo.data(), m_pictureInfo[3],
                prepared)) {
            m_errorText = m_videoFile.LastError();
            return -1;
        }
    }

    ++m_videoFrames;
    releasePacket(reader, packet);
    return 1;
}

// Follows the same queue rules and return values as writeCompressedPicture, but needs no scan, GOP
// state or index entries: a JPEG 2000 picture is coded without reference to others.
int CMediaConvert::writeJpeg2000Picture(int input)
{
    CMediaFile &reader = m_reader[input];
    CPacket *packet = reader.FindVideoPacket(reader.m_currentFrame);
    if (!packet) {
        m_errorText = QStringLiteral("Error: Failed to get frame id : %1.").arg(reader.m_currentFrame);
        return -1;
    }
    if (!packet->m_hasOutput) {
        dropPacket(reader);
        return 5;
    }
    if (!m_videoFile.WriteFrame(m_videoFrames, packet->data(), qint64(packet->dataSize()))) {
        m_errorText = QStringLiteral("%1 (frame %2)").arg(m_videoFile.LastError()).arg(m_videoFrames);
        return -1;
    }
    ++m_videoFrames;
    releasePacket(reader, packet);
    return 1;
}

bool CMediaConvert::pairInOneTrack() const
{
    const QString dbType = dbTypeOfProfile(m_pTask);
    return m_pInputs && m_pInputs->size() == 2 &&
        (dbType == QLatin1String("DCP/PLX") || dbType == QLatin1String("Vestaline"));
}

// The members hold the GOP state of one eye and m_otherEyeGop that of the other; a change of eye
// swaps them. Going from input 0 to 1 and back restores the first state unchanged. Any new state
// that lasts from picture to picture must be swapped here too, unless it is kept in the reader, as
// m_displayBase is.
void CMediaConvert::useGopOf(int input)
{
    if (input == m_gopEye)
        return;
    EyeGop &o = m_otherEyeGop;
    std::swap(m_trackingStarted, o.trackingStarted);
    std::swap(m_prevTemporalRef, o.prevTemporalRef);
    std::swap(m_temporalRefWrap, o.temporalRefWrap);
    std::swap(m_pictureInfo[3], o.temporalRef);
    std::swap(m_gopPosition, o.gopPosition);
    std::swap(m_displaySlots, o.displaySlots);
    std::swap(m_gopEntries, o.entries);
    m_gopEye = input;
}

// Keeps at most six trailing zero bytes. With 900 bytes of data and 100 zeros the block loop stops
// at 904, the byte loop at 900, and the size becomes 906. A packet of zeros alone is cut to 6.
void CMediaConvert::trimMpeg2Stuffing(const uint8_t *packet, int *skip, int *size)
{
    *skip = 0;
    int n = *size;
    if (!packet || n <= 5)
        return;
    // Whole zero blocks first: stuffing can run to megabytes.
    int end = n;
    if (packet[end - 1] == 0 && packet[end - 2] == 0 && packet[end - 3] == 0 && packet[end - 4] == 0) {
        while (end >= 6) {
            const uint8_t *b = packet + end - 6;
            if (b[0] | b[1] | b[2] | b[3] | b[4] | b[5])
                break;
            end -= 6;
        }
    }
    while (end > 0 && packet[end - 1] == 0)
        --end;
    const int zeros = n - end;
    if (zeros > 6)
        *size = end + 6;
}

// Must run once per GOP, since the references are rewritten in place. H.264 counts that are all
// even are halved and then shifted to start at 0: -4, 0, -2 becomes -2, 0, -1 and then 0, 2, 1.
// One odd count leaves the steps as they are.
bool CMediaConvert::reorderGop(int codec, int32_t *displaySlots)
{
    if (codec == kCodecH264 && !m_gopEntries.empty()) {
        bool odd = false;
        for (const auto &e : m_gopEntries)
            odd = odd || (e->temporalRef & 1);
        int32_t lowest = INT32_MAX;
        for (auto &e : m_gopEntries) {
            if (!odd)
                e->temporalRef /= 2;
            lowest = std::min(lowest, e->temporalRef);
        }
        for (auto &e : m_gopEntries)
            e->temporalRef -= lowest;
    } else if (codec == kCodecVc1) {
        // B pictures show at once; a reference shows when the next one arrives.
        int32_t shown = 0;
        GopEntry *held = nullptr;
        for (auto &e : m_gopEntries) {
            if (e->entry.picture_type == 0) {
                e->temporalRef = shown++;
                continue;
            }
            if (held)
                held->temporalRef = shown++;
            held = e.get();
        }
        if (held)
            held->temporalRef = shown++;
    }

    for (auto &e : m_gopEntries) {
        const int64_t shown = int64_t(e->temporalRef) + e->wrap - e->displayBase;
        e->entry.reserved_b = uint8_t(int8_t(shown - e->gopPosition));
        // The unsigned cast turns a negative position into a huge one, so one test covers both
        // ends. Stopping here leaves a slot empty, and the GOP is then reported as incomplete.
        if (uint64_t(shown) > 249) {
            ++m_reorderCount;
            break;
        }
        displaySlots[shown] = e->gopPosition;
    }

    // Reads m_displaySlots, so the caller has to pass that same array. Two pictures with one
    // display position also fail, because another slot then stays at -1.
    const bool complete = isGopComplete(int(m_gopEntries.size()));
    if (!complete)
        m_warnings << QStringLiteral("Debug: Error detected in GOP");
    return complete;
}

bool CMediaConvert::isGopComplete(int count)
{
    if (count <= 0)
        return true;
    if (count > kDisplaySlots)
        return false;
    for (int k = 0; k < count; ++k)
        if (m_displaySlots[size_t(k)] == -1)
            return false;
    return true;
}

// Entries go out in coded order. Without extra files nothing is written, but the list is still
// emptied for the next GOP.
bool CMediaConvert::flushGopIndex()
{
    if (!m_noExtraFiles) {
        for (const auto &e : m_gopEntries) {
            if (!m_videoIndexFile.WriteIndex(e->entry)) {
                m_errorText = m_videoIndexFile.LastError();
                return false;
            }
        }
    }
    m_gopEntries.clear();
    return true;
}
