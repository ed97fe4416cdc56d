// OP-Atom track files (SMPTE ST 377-1 partitions and header metadata, ST 390
// OP-Atom) with the essence mappings of ST 422 (JPEG 2000), ST 381 (MPEG-2
// and, by the same frame wrapping, AVC and VC-1) and ST 382 (PCM), through
// the MXF library.

#include "mxftrack.h"

#include "diskfull.h"

#include "clipdb/mpeg2headers.h"
#include "settings/utils.h"

#include <QFile>

#include <cerrno>
#include <climits>

// Writes and reads MXF track files of one essence through the ASDCP library. Writing goes Create,
// WriteFrame for the frames, then Finalize with the frame count; reading goes Open, then
// ReadFrame. Create and Open set m_type, which picks the codec's writer or reader in the later
// calls: 3 is JPEG 2000, 4 MPEG-2, 10 AVC, 11 VC-1, and the isPcm() types are sound. When writing,
// the descriptors are built from the clip's KrvMedia; when reading, they are filled from the file.
// These calls clear m_errorText on entry and return false with a text in it on failure.
const byte_t Mxf::kProductUuid[16] = { 0xa6, 0x41, 0x7e, 0xc5, 0x66, 0xae, 0x47, 0x4b, 0xb7, 0xd4, 0xf8,
    0xb7, 0xce, 0x24, 0xb3, 0xe9 };

namespace
{

// Type 0 is sound without a statement of the pictures it belongs to. Open and ReadFrame accept it,
// while Create and WriteFrame refuse it and ask for one of the others.
bool isPcm(int type)
{
    return type == 0 || type == 1 || type == 2 || type == 9 || type == 12;
}

// Decides the sample width of written sound. twentyFourBitStreamType() in mxfclip.cpp holds the
// same list for reading and has to change together with this one.
bool twentyFourBit(int streamType)
{
    return streamType == 7 || streamType == 11 || streamType == 12 || streamType == 14 || streamType == 15;
}

// A result of 2 gives 4:3, and whatever else comes back counts as 16:9.
ASDCP::Rational aspectOf(const KrvMedia &media)
{
    return krv_media_aspect(&media) == 2 ? ASDCP::Rational(4, 3) : ASDCP::Rational(16, 9);
}

QByteArray local(const QString &path)
{
    return QFile::encodeName(path);
}

// The sequence header and sequence extension of an MPEG-2 picture that
// starts a sequence (ISO/IEC 13818-2 6.2.2.1 and 6.2.2.3): the extension's
// profile_and_level_indication (escape bit included, so 4:2:2@Main is 0x85)
// and the bit rate in bit/s, 400 x (bit_rate_value + bit_rate_extension x
// 2^18). False when the picture has no sequence header.
bool sequenceFacts(const quint8 *data, int count, int *profileAndLevel, quint64 *bitRate)
{
    const int s = data && count > 0 ? mpeg2_find_start_code(data, count, 0xFF, MPEG2_SEQUENCE_HEADER_CODE) : -1;
    // Twelve bytes are the start code and the eight header bytes behind it; the bit rate below
    // reads up to index 10.
    if (s < 0 || count - s < 12)
        return false;
    const quint8 *h = data + s;
    // The 18-bit rate value lies across three bytes. 7A 12 00 gives 122 * 1024 + 18 * 4 + 0 =
    // 125000, which times 400 is 50000000 bit/s.
    quint64 value = quint64(h[8]) << 10 | quint64(h[9]) << 2 | quint64(h[10]) >> 6;
    *profileAndLevel = -1;
    // The sequence extension is the next start code after the header (no
    // quantiser matrix value is 0, so a matrix cannot hold a start code); an
    // MPEG-1 stream has none.
    quint8 code = 0;
    // Counted from behind the header's start code, where the next search begins. The offset e is
    // relative to the same place, hence the h + 4 + e below.
    const int left = count - s - 4;
    const int e = mpeg2_find_start_code(h + 4, left, 0x00, 0x00, &code);
    // The extension is used when eight bytes of it are there and its identifier, the upper four
    // bits of the byte after the start code, is 1. Otherwise the profile stays at -1 and the rate
    // is the header's alone.
    if (e >= 0 && code == MPEG2_EXTENSION_START_CODE && left - e >= 8 && (h[4 + e + 4] >> 4) == 1) {
        // The value is spread over two bytes: 18 5A gives 8 from the low half of the first and 5
        // from the high half of the second, so 0x85.
        const quint8 *ext = h + 4 + e;
        *profileAndLevel = (ext[4] & 0x0F) << 4 | ext[5] >> 4;
        // Twelve more rate bits, placed above the 18 of the header. An extension of 1 adds 262144
        // * 400 = 104857600 bit/s.
        value |= quint64((ext[6] & 0x1F) << 7 | ext[7] >> 1) << 18;
    }
    *bitRate = value * 400;
    return true;
}

// Frame numbers reach the library as 32 bits.
bool frameInRange(qint64 frame)
{
    // Outside this range the cast to ui32_t would wrap and name a different frame.
    return frame >= 0 && frame <= qint64(UINT_MAX);
}

} // namespace

Mxf::Mxf() = default;
Mxf::~Mxf() = default;

// Describes MPEG-2 tracks, and AVC and VC-1 ones too, since Create copies the result into their
// own descriptors. The values come from the clip's description and its row in the video standard
// table.
ASDCP::MPEG2::VideoDescriptor Mxf::videoDescriptorFor(const KrvMedia &m, int profile, int level)
{
    // The writer is opened only with a standard of the table.
    const VideoStandard *standard = videoStandardRow(m.video_standard);
    // Without a row the fields are zero, which makes a nominal frame rate of 0 and a progressive
    // layout.
    const VideoStandard row = standard ? *standard : VideoStandard {};
    ASDCP::MPEG2::VideoDescriptor d;
    d.EditRate = ASDCP::Rational(m.frame_rate_num, m.frame_rate_den);
    d.FrameRate = ui32_t(row.fps);
    // A stereoscopic track holds two pictures in an edit unit, so 24/1 frames give a sample rate
    // of 48/1. mxfListedPictures() recognises such tracks by this doubling.
    d.SampleRate = m.dual3d == 1 ? ASDCP::Rational(2 * m.frame_rate_num, m.frame_rate_den) : d.EditRate;
    d.FrameLayout = row.interlaced ? 1 : 0;
    d.CodedContentType = row.interlaced ? 2 : 1;
    d.StoredWidth = ui32_t(m.video_width);
    d.StoredHeight = ui32_t(m.video_height);
    d.AspectRatio = aspectOf(m);
    d.ComponentDepth = 8;
    // Chroma 1 halves the colour samples both ways (4:2:0), chroma 2 across the line only (4:2:2),
    // and other values leave them whole (4:4:4).
    if (m.video_chroma == 1) {
        d.HorizontalSubsampling = 2;
        d.VerticalSubsampling = 2;
        d.ColorSiting = 3;
    } else if (m.video_chroma == 2) {
        d.HorizontalSubsampling = 2;
        d.VerticalSubsampling = 1;
        d.ColorSiting = 4;
    } else {
        d.HorizontalSubsampling = 1;
        d.VerticalSubsampling = 1;
        d.ColorSiting = 0;
    }
    d.LowDelay = false;
    // Zero stands for an unknown rate. For MPEG-2 it lets learnStreamFacts fill in the rate of the
    // stream; a negative number cast to unsigned would look like a real one.
    d.BitRate = m.video_bitrate > 0 ? ui32_t(m.video_bitrate) : 0;
    // A profile or level the caller does not know (FFmpeg's -99, say) says
    // nothing; the stream's own sequence extension is read when the first
    // picture comes (learnStreamFacts).
    const bool known = profile >= 0 && profile <= 0x0F && level >= 0 && level <= 0x0F;
    // Profile in the upper four bits and level in the lower: 4 and 8 give 0x48. The range test
    // above keeps a larger number from running into the other half.
    d.ProfileAndLevel = known ? ui8_t(profile << 4 | level) : 0;
    d.ContainerDuration = 0;
    return d;
}

// Describes a JPEG 2000 track. An interlaced standard is stored field by field, so 1080 lines at
// 25/1 become units of 540 lines at 50/1; OpenMxfClip in mxfclip.cpp undoes this when it reads
// layout 1.
ASDCP::JP2K::PictureDescriptor Mxf::pictureDescriptorFor(const KrvMedia &m)
{
    const bool fields = isInterlacedStandard(m.video_standard);
    ASDCP::JP2K::PictureDescriptor d;
    if (fields) {
        d.EditRate = ASDCP::Rational(2 * m.frame_rate_num, m.frame_rate_den);
        d.StoredHeight = ui32_t(m.video_height / 2);
    } else {
        d.EditRate = ASDCP::Rational(m.frame_rate_num, m.frame_rate_den);
        d.StoredHeight = ui32_t(m.video_height);
    }
    d.FrameLayout = fields ? 1 : 0;
    d.SampleRate = d.EditRate;
    // Done after the copy from EditRate, so that only the sample rate is doubled for two eyes and
    // the edit rate stays as it is.
    if (m.dual3d == 1)
        d.SampleRate.Numerator *= 2;
    d.StoredWidth = ui32_t(m.video_width);
    d.AspectRatio = aspectOf(m);
    // Grid and tile have the size of the stored picture and no offsets, so a picture is a single
    // tile. For field coding that is the size of a field.
    d.Xsize = d.StoredWidth;
    d.Ysize = d.StoredHeight;
    d.XTsize = d.StoredWidth;
    d.YTsize = d.StoredHeight;
    d.XOsize = d.YOsize = d.XTOsize = d.YTOsize = 0;
    d.Csize = 3;
    if (m.video_chroma == 2) {
        d.Rsize = 0;
        // A component's size is written as its bit depth minus one, so 10 bits give 9. In this
        // branch the second and third components have half the samples across the line.
        const ui8_t precision = ui8_t(m.bit_precision - 1);
        d.ImageComponents[0] = { precision, 1, 1 };
        d.ImageComponents[1] = { precision, 2, 1 };
        d.ImageComponents[2] = { precision, 2, 1 };
    } else {
        d.Rsize = 3;
        // Without the 4:2:2 chroma the depth is fixed at 12 bits, written as 11, and bit_precision
        // is not consulted.
        for (auto &c : d.ImageComponents)
            c = { 11, 1, 1 };
    }
    return d;
}

ASDCP::PCM::AudioDescriptor Mxf::audioDescriptorFor(const KrvMedia &m)
{
    ASDCP::PCM::AudioDescriptor d;
    // For sound the sample rate is the edit rate, the frames in a second, and the 48 kHz stand in
    // AudioSamplingRate. ReadFrame divides the one by the other to size its buffer.
    d.SampleRate = ASDCP::Rational(m.frame_rate_num, m.frame_rate_den);
    d.AudioSamplingRate = ASDCP::SampleRate_48k;
    d.Locked = 0;
    // Stream types 10 and 13 have eight channels whatever the track count says.
    if (m.stream_type == 10 || m.stream_type == 13)
        d.ChannelCount = 8;
    else
        d.ChannelCount = ui32_t(m.audio_tracks + (m.audio_tracks & 1));
    if (twentyFourBit(m.stream_type)) {
        d.QuantizationBits = 24;
        d.BlockAlign = d.ChannelCount * 3;
        // 48000 samples of 3 bytes make 144000 bytes a second for one channel, and 48000 of 2
        // bytes make 96000 below. Six channels of 24 bits have a block of 18 bytes and 864000
        // bytes a second.
        d.AvgBps = d.ChannelCount * 144000;
    } else {
        d.QuantizationBits = 16;
        d.BlockAlign = d.ChannelCount * 2;
        d.AvgBps = d.ChannelCount * 96000;
    }
    d.LinkedTrackID = 1;
    d.ContainerDuration = 0;
    return d;
}

// Takes the file's identity from ids and the packaging from media, which may be two different
// descriptions. Sound types get the audio UUID, the others the video one.
ASDCP::WriterInfo Mxf::writerInfoFor(int type, const KrvMedia &media, const KrvMedia &ids)
{
    ASDCP::WriterInfo info;
    std::memcpy(info.ProductUUID, kProductUuid, 16);
    std::memcpy(info.AssetUUID, isPcm(type) ? ids.audio_uuid.bytes : ids.video_uuid.bytes, 16);
    info.EncryptedEssence = false;
    info.UsesHMAC = false;
    info.ProductVersion = kProductVersion;
    info.CompanyName = kCompanyName;
    info.ProductName = kProductName;
    // Just JPEG 2000 and sound follow the packaging format, where 1 selects the SMPTE labels; the
    // other types get the Interop labels.
    const bool labelsByPackaging = type == 3 || isPcm(type);
    info.LabelSetType = labelsByPackaging && media.packaging_format == 1 ? ASDCP::LS_MXF_SMPTE : ASDCP::LS_MXF_INTEROP;
    return info;
}

// Settles the type, builds the descriptor and the writer info for it, and opens the writer that
// WriteFrame and Finalize will use.
bool Mxf::Create(int type, const QString &path, const KrvMedia &media, int profile, int level,
    const KrvMedia &ids)
{
    m_errorText.clear();
    m_type = type;
    m_path = path;
    // The type is settled before anything is touched. An existing file at
    // the path is replaced by the rename at Finalize, not deleted here.
    if (type == 0) {
        m_errorText = QStringLiteral("Error: Please use FILE_MXF_PCM_MPEG2 or FILE_MXF_PCM_JP2K or "
                                     "FILE_MXF_PCM_AVC or FILE_MXF_PCM_VC1.");
        return false;
    }
    if (!(type == 3 || type == 4 || type == 10 || type == 11 || isPcm(type))) {
        m_errorText = QStringLiteral("Error: Unknown MXF type.");
        return false;
    }

    // Kept in a variable because the writers get a pointer into it, which has to stay valid during
    // the open.
    const QByteArray name = local(path);
    // Starts as a failure, so that success can come from an OpenWrite call alone.
    ASDCP::Result_t r = ASDCP::RESULT_FAIL;
    if (type == 4 || type == 10 || type == 11) {
        m_videoDesc = videoDescriptorFor(media, profile, level);
        m_pictureInfo = writerInfoFor(type, media, ids);
        m_pictureInfo.LabelSetType = ASDCP::LS_MXF_INTEROP;
        if (type == 4) {
            m_mpeg2Writer = std::make_unique<ASDCP::MPEG2::MXFWriter>();
            r = m_mpeg2Writer->OpenWrite(name.constData(), m_pictureInfo, m_videoDesc, 16384);
            // Makes WriteFrame look into the coming pictures for a sequence header until
            // learnStreamFacts has found one.
            m_streamFactsPending = true;
        } else if (type == 10) {
            const ASDCP::MPEG2::VideoDescriptor &v = m_videoDesc;
            // The values are matched by position, so their order must follow the members of the
            // AVC descriptor. Many neighbours are plain numbers, and two of them swapped would
            // still compile.
            m_avcDesc = { v.EditRate, v.FrameRate, v.SampleRate, v.FrameLayout, v.StoredWidth, v.StoredHeight,
                v.AspectRatio, v.ComponentDepth, v.HorizontalSubsampling, v.VerticalSubsampling,
                v.ColorSiting, v.CodedContentType, v.LowDelay, v.BitRate, v.ProfileAndLevel,
                v.ContainerDuration };
            m_avcWriter = std::make_unique<ASDCP::AVC::MXFWriter>();
            r = m_avcWriter->OpenWrite(name.constData(), m_pictureInfo, m_avcDesc, 16384);
        } else {
            const ASDCP::MPEG2::VideoDescriptor &v = m_videoDesc;
            // Matched by position like the AVC descriptor above; a change to the member order has
            // to be followed here.
            m_vc1Desc = { v.EditRate, v.FrameRate, v.SampleRate, v.FrameLayout, v.StoredWidth, v.StoredHeight,
                v.AspectRatio, v.ComponentDepth, v.HorizontalSubsampling, v.VerticalSubsampling,
                v.ColorSiting, v.CodedContentType, v.LowDelay, v.BitRate, v.ProfileAndLevel,
                v.ContainerDuration };
            m_vc1Writer = std::make_unique<ASDCP::VC1::MXFWriter>();
            r = m_vc1Writer->OpenWrite(name.constData(), m_pictureInfo, m_vc1Desc, 16384);
        }
    } else if (type == 3) {
        m_pictureDesc = pictureDescriptorFor(media);
        m_pictureInfo = writerInfoFor(type, media, ids);
        m_jp2kWriter = std::make_unique<ASDCP::JP2K::MXFWriter>();
        r = m_jp2kWriter->OpenWrite(name.constData(), m_pictureInfo, m_pictureDesc, 16384);
    } else {
        m_audioDesc = audioDescriptorFor(media);
        m_soundInfo = writerInfoFor(type, media, ids);
        m_pcmWriter = std::make_unique<ASDCP::PCM::MXFWriter>();
        r = m_pcmWriter->OpenWrite(name.constData(), m_soundInfo, m_audioDesc, 16384);
    }
    if (r.Failure()) {
        m_errorText = QStringLiteral("Error: Failed to create %1 file").arg(path);
        return false;
    }
    return true;
}

// What the description cannot say of an MPEG-2 track comes from the
// stream's first sequence header: always its profile and level (no caller
// reads them from the stream), the bit rate when the description has none.
void Mxf::learnStreamFacts(const quint8 *data, int count)
{
    int profileAndLevel = -1;
    quint64 bitRate = 0;
    // Without a sequence header the pending flag stays set, and the next picture is searched.
    if (!sequenceFacts(data, count, &profileAndLevel, &bitRate))
        return;
    // Cleared as soon as a header is found, before the writer is asked, so the facts are offered
    // to it once.
    m_streamFactsPending = false;
    // The two facts have opposite preference: the stream's profile and level replace the described
    // ones, while the stream's rate is used just when the description has 0. The rate is capped at
    // what 32 bits can hold.
    const ui8_t pal = profileAndLevel >= 0 ? ui8_t(profileAndLevel) : m_videoDesc.ProfileAndLevel;
    const ui32_t rate = m_videoDesc.BitRate ? m_videoDesc.BitRate : ui32_t(qMin<quint64>(bitRate, UINT_MAX));
    if (pal == m_videoDesc.ProfileAndLevel && rate == m_videoDesc.BitRate)
        return;
    // The descriptor follows after the writer has accepted the values, so the two keep saying the
    // same.
    if (m_mpeg2Writer && m_mpeg2Writer->SetProfileAndBitRate(pal, rate).Success()) {
        m_videoDesc.ProfileAndLevel = pal;
        m_videoDesc.BitRate = rate;
    }
}

// Chooses the text for a failed write. The frame's size and a margin go into the disk test along
// with the error number, so a disk without room for this frame is told as full.
void Mxf::setWriteFailure(bool audio, int err, quint64 size)
{
    const bool full = essenceDiskFull(err, m_path, size + kDiskFullMargin);
    if (audio)
        m_errorText = full ? QStringLiteral("Error: Failed to write audio frame. Disk is full.")
                           : QStringLiteral("Error: Failed to write audio frame.");
    else
        m_errorText = full ? QStringLiteral("Error: Failed to write video frame. Disk is full.")
                           : QStringLiteral("Error: Failed to write video frame.");
}

// Takes a picture either as plain bytes or as a ready library frame in mpeg2, avc or vc1. A ready
// frame goes to the writer as it is, with just its number set; data, size and temporalOffset are
// then not used for the write. JPEG 2000 and sound come as bytes.
bool Mxf::WriteFrame(qint64 frame, const void *data, qint64 size, const int *pictureInfo,
    int temporalOffset, ASDCP::MPEG2::FrameBuffer *mpeg2, ASDCP::AVC::FrameBuffer *avc, ASDCP::VC1::FrameBuffer *vc1)
{
    m_errorText.clear();
    const quint64 bytes = size > 0 ? quint64(size) : 0;
    byte_t *p = static_cast<byte_t *>(const_cast<void *>(data)); // the writers only read it
    // Null data, an empty frame and one of 4 GiB or more do not fit. The result is tested on the
    // paths that wrap plain bytes.
    const bool fits = data && size > 0 && size <= qint64(UINT_MAX);
    const ui32_t number = ui32_t(frame);

    if (isPcm(m_type) && m_type != 0) {
        if (!m_pcmWriter) {
            m_errorText = QStringLiteral("Error: Use open() first.");
            return false;
        }
        ASDCP::PCM::FrameBuffer fb;
        // SetData points the frame at the caller's memory and sets its capacity; Size then says
        // how many of these bytes are valid. Both are needed before the write.
        if (!fits || fb.SetData(p, ui32_t(size)).Failure() || fb.Size(ui32_t(size)).Failure()) {
            m_errorText = QStringLiteral("Error: Failed to set data for writing audio frame.");
            return false;
        }
        fb.FrameNumber(number);
        // Cleared just before the write, so that a value found after a failure does not stem from
        // an earlier call.
        errno = 0;
        if (m_pcmWriter->WriteFrame(fb).Failure()) {
            setWriteFailure(true, errno, bytes);
            return false;
        }
        return true;
    }
    if (m_type == 3) {
        if (!m_jp2kWriter) {
            m_errorText = QStringLiteral("Error: Use open() first.");
            return false;
        }
        ASDCP::JP2K::FrameBuffer fb;
        if (!fits || fb.SetData(p, ui32_t(size)).Failure() || fb.Size(ui32_t(size)).Failure()) {
            m_errorText = QStringLiteral("Error: Failed to write video frame.");
            return false;
        }
        fb.FrameNumber(number);
        errno = 0;
        if (m_jp2kWriter->WriteFrame(fb).Failure()) {
            setWriteFailure(false, errno, bytes);
            return false;
        }
        return true;
    }
    if (m_type == 4 || m_type == 10 || m_type == 11) {
        // Tests the writer that belongs to the type; one for another codec would not help.
        if ((m_type == 4 && !m_mpeg2Writer) || (m_type == 10 && !m_avcWriter) || (m_type == 11 && !m_vc1Writer)) {
            m_errorText = QStringLiteral("Error: Use open() first.");
            return false;
        }
        const int pictureType = pictureInfo ? pictureInfo[0] : 0;
        // Shared by three frame classes that have frame type enumerations of their own. The second
        // argument is passed for its type alone, and picture types 1 to 3 map to the same numbers
        // in it; other values become 0.
        auto setCommon = [&](auto &fb, auto frameType) -> bool {
            using FT = decltype(frameType);
            fb.TemporalOffset(temporalOffset);
            fb.PlaintextOffset(0);
            fb.FrameType(pictureType == 1 ? FT(1) : pictureType == 2 ? FT(2) : pictureType == 3 ? FT(3) : FT(0));
            fb.FrameNumber(number);
            return fits && fb.SetData(p, ui32_t(size)).Success() && fb.Size(ui32_t(size)).Success();
        };
        ASDCP::Result_t r = ASDCP::RESULT_OK;
        quint64 written = bytes;
        errno = 0;
        if (m_type == 4) {
            // Has to run before this frame is written, while the writer can still be given the
            // facts ahead of its first picture.
            if (m_streamFactsPending) {
                const quint8 *bytes8 = mpeg2 ? mpeg2->RoData() : static_cast<const quint8 *>(data);
                const qint64 count = mpeg2 ? qint64(mpeg2->Size()) : size;
                learnStreamFacts(bytes8, int(qMin<qint64>(count, INT_MAX)));
            }
            if (mpeg2) {
                mpeg2->FrameNumber(number);
                // The disk test after a failure needs the size really written, which for a ready
                // frame is its own and not the size argument.
                written = mpeg2->Size();
                r = m_mpeg2Writer->WriteFrame(*mpeg2);
            } else {
                ASDCP::MPEG2::FrameBuffer fb;
                Mpeg2GopHeader gop;
                const int scan = int(qMin<qint64>(size, INT_MAX));
                const bool gopFound = data && scan > 0
                    && mpeg2_parse_gop_header(static_cast<const quint8 *>(data), scan, &gop) == 0;
                fb.GOPStart(gopFound);
                // The header structure is read only after a successful parse, as it holds nothing
                // usable otherwise.
                fb.ClosedGOP(gopFound && gop.closed_gop != 0);
                if (!setCommon(fb, ASDCP::MPEG2::FRAME_U)) {
                    m_errorText = QStringLiteral("Error: Failed to write video frame.");
                    return false;
                }
                // Cleared again, because the header scan and the frame setup ran after the first
                // reset.
                errno = 0;
                r = m_mpeg2Writer->WriteFrame(fb);
            }
        } else if (m_type == 10) {
            if (avc) {
                avc->FrameNumber(number);
                written = avc->Size();
                r = m_avcWriter->WriteFrame(*avc);
            } else {
                ASDCP::AVC::FrameBuffer fb;
                // Here the caller says whether a group starts, in the third number of pictureInfo.
                // An array passed in must therefore have at least three entries; null means no
                // start.
                fb.GOPStart(pictureInfo && pictureInfo[2] == 1);
                fb.ClosedGOP(true);
                if (!setCommon(fb, ASDCP::AVC::FRAME_U)) {
                    m_errorText = QStringLiteral("Error: Failed to write video frame.");
                    return false;
                }
                errno = 0;
                r = m_avcWriter->WriteFrame(fb);
            }
        } else {
            if (vc1) {
                vc1->FrameNumber(number);
                written = vc1->Size();
                r = m_vc1Writer->WriteFrame(*vc1);
            } else {
                ASDCP::VC1::FrameBuffer fb;
                // The same reading of pictureInfo as for AVC: entry 2 equal to 1 starts a group.
                fb.GOPStart(pictureInfo && pictureInfo[2] == 1);
                fb.ClosedGOP(true);
                if (!setCommon(fb, ASDCP::VC1::FRAME_U)) {
                    m_errorText = QStringLiteral("Error: Failed to write video frame.");
                    return false;
                }
                errno = 0;
                r = m_vc1Writer->WriteFrame(fb);
            }
        }
        if (r.Failure()) {
            setWriteFailure(false, errno, written);
            return false;
        }
        return true;
    }
    if (m_type == 0) {
        m_errorText = QStringLiteral("Error: Please use FILE_MXF_PCM_JP2K or FILE_MXF_PCM_MPEG2 or "
                                     "FILE_MXF_PCM_AVC or FILE_MXF_PCM_VC1.");
        return false;
    }
    m_errorText = QStringLiteral("Error: Unknown MXF type.");
    return false;
}

// Closes the track with its frame count. A type whose writer was not made has nothing to close and
// counts as success.
bool Mxf::Finalize(int duration)
{
    m_errorText.clear();
    static const QString full = QStringLiteral("Error: Failed to finalize MXF file. Disk is full.");
    // The free space is tested first, with no error number to go by, because the writer still has
    // to add to the file when it closes it.
    if (essenceDiskFull(0, m_path, kDiskFullMargin)) {
        m_errorText = full;
        return false;
    }
    // A negative duration becomes 0 instead of wrapping to a huge count.
    const ui32_t d = duration > 0 ? ui32_t(duration) : 0;
    ASDCP::Result_t r = ASDCP::RESULT_OK;
    errno = 0;
    if (isPcm(m_type)) {
        if (!m_pcmWriter)
            return true;
        r = m_pcmWriter->Finalize(d);
    } else if (m_type == 3 && m_jp2kWriter) {
        r = m_jp2kWriter->Finalize(d);
    } else if (m_type == 4 && m_mpeg2Writer) {
        r = m_mpeg2Writer->Finalize(d);
    } else if (m_type == 10 && m_avcWriter) {
        r = m_avcWriter->Finalize(d);
    } else if (m_type == 11 && m_vc1Writer) {
        r = m_vc1Writer->Finalize(d);
    } else {
        return true;
    }
    if (r.Failure()) {
        // Saved at once, since building the text could change errno. A used-up quota is told the
        // same way as a full disk.
        const int err = errno;
        if (err == ENOSPC || err == EDQUOT)
            m_errorText = full;
        else
            m_errorText = isPcm(m_type) ? QStringLiteral("Error: Failed to finalize MXF audio file.")
                                        : QStringLiteral("Error: Failed to finalize MXF video file.");
        return false;
    }
    return true;
}

// Makes the reader for the type, opens the file and fills the descriptor from it. The descriptor
// has to be read as well for the call to succeed.
bool Mxf::Open(int type, const QString &path)
{
    m_errorText.clear();
    m_type = type;
    m_path = path;
    const QByteArray name = local(path);
    // Sets the text and returns false, so a failing step can leave with a single return.
    auto fail = [this](const QString &text) {
        m_errorText = text;
        return false;
    };
    // The reader's own refusal of an index that does not follow the
    // essence is told as such; other open failures keep their texts.
    m_indexRefused = false;
    auto openFailed = [&](ASDCP::Result_t r, const QString &text) {
        m_indexRefused = r == ASDCP::RESULT_BADINDEX;
        if (m_indexRefused)
            return fail(QStringLiteral("Error: MXF file %1 has a damaged index: its frame offsets do not "
                                       "increase or lie outside the essence.")
                            .arg(path));
        return fail(text);
    };
    if (isPcm(type)) {
        m_pcmReader = std::make_unique<ASDCP::PCM::MXFReader>();
        if (const ASDCP::Result_t r = m_pcmReader->OpenRead(name.constData(), nullptr); r.Failure())
            return openFailed(r, QStringLiteral("Error: Failed to open PCM MXF file %1.").arg(path));
        // ReadFrame depends on this descriptor: the duration limits the frame number, and the
        // rates, channels and sample width give the buffer size.
        if (m_pcmReader->FillAudioDescriptor(m_audioDesc).Failure())
            return fail(QStringLiteral("Error: Failed to read PCM descriptor."));
        return true;
    }
    switch (type) {
    case 3:
        m_jp2kReader = std::make_unique<ASDCP::JP2K::MXFReader>();
        if (const ASDCP::Result_t r = m_jp2kReader->OpenRead(name.constData(), nullptr); r.Failure())
            return openFailed(r, QStringLiteral("Error: Failed to open JP2K MXF file %1.").arg(path));
        if (m_jp2kReader->FillPictureDescriptor(m_pictureDesc).Failure())
            return fail(QStringLiteral("Error: Failed to read JPEG2000 picture descriptor."));
        return true;
    case 4:
        m_mpeg2Reader = std::make_unique<ASDCP::MPEG2::MXFReader>();
        if (const ASDCP::Result_t r = m_mpeg2Reader->OpenRead(name.constData(), nullptr); r.Failure())
            return openFailed(r, QStringLiteral("Error: Failed to open MPEG2 MXF file %1.").arg(path));
        if (m_mpeg2Reader->FillVideoDescriptor(m_videoDesc).Failure())
            return fail(QStringLiteral("Error: Failed to read MPEG2 video descriptor."));
        return true;
    case 10: {
        m_avcReader = std::make_unique<ASDCP::AVC::MXFReader>();
        if (const ASDCP::Result_t r = m_avcReader->OpenRead(name.constData(), nullptr); r.Failure())
            return openFailed(r, QStringLiteral("Error: Failed to open AVC MXF file %1.").arg(path));
        if (m_avcReader->FillVideoDescriptor(m_avcDesc).Failure())
            return fail(QStringLiteral("Error: Failed to read AVC video descriptor."));
        const ASDCP::AVC::VideoDescriptor &v = m_avcDesc;
        // The AVC description is copied into the MPEG-2 form, so that m_videoDesc holds the values
        // whichever of the three long-GOP types was opened. The order of the members matters here
        // as in Create.
        m_videoDesc = { v.EditRate, v.FrameRate, v.SampleRate, v.FrameLayout, v.StoredWidth, v.StoredHeight,
            v.AspectRatio, v.ComponentDepth, v.HorizontalSubsampling, v.VerticalSubsampling, v.ColorSiting,
            v.CodedContentType, v.LowDelay, v.BitRate, v.ProfileAndLevel, v.ContainerDuration };
        return true;
    }
    case 11: {
        m_vc1Reader = std::make_unique<ASDCP::VC1::MXFReader>();
        if (const ASDCP::Result_t r = m_vc1Reader->OpenRead(name.constData(), nullptr); r.Failure())
            return openFailed(r, QStringLiteral("Error: Failed to open VC1 MXF file %1.").arg(path));
        if (m_vc1Reader->FillVideoDescriptor(m_vc1Desc).Failure())
            return fail(QStringLiteral("Error: Failed to read VC1 video descriptor."));
        const ASDCP::VC1::VideoDescriptor &v = m_vc1Desc;
        // The same copy for VC-1, again matched by position.
        m_videoDesc = { v.EditRate, v.FrameRate, v.SampleRate, v.FrameLayout, v.StoredWidth, v.StoredHeight,
            v.AspectRatio, v.ComponentDepth, v.HorizontalSubsampling, v.VerticalSubsampling, v.ColorSiting,
            v.CodedContentType, v.LowDelay, v.BitRate, v.ProfileAndLevel, v.ContainerDuration };
        return true;
    }
    default:
        return fail(QStringLiteral("Error: Unknown MXF type."));
    }
}

// The buffer's class has to fit the opened type. A buffer of another codec makes the dynamic_cast
// null, and the call ends as a failed read.
bool Mxf::ReadFrame(qint64 frame, ASDCP::FrameBuffer &buffer)
{
    m_errorText.clear();
    const QString failed = QStringLiteral("Error: Failed to read frame %1.").arg(frame);
    const QString useOpen = QStringLiteral("Error: Use open() first.");
    if (isPcm(m_type)) {
        if (!m_pcmReader) {
            m_errorText = useOpen;
            return false;
        }
        // A frame equal to the duration passes this test and is left to the reader; higher numbers
        // are refused with the limit in the text.
        if (frame > qint64(m_audioDesc.ContainerDuration)) {
            m_errorText = QStringLiteral("Error: Max frame is %1").arg(m_audioDesc.ContainerDuration);
            return false;
        }
        auto *pcm = dynamic_cast<ASDCP::PCM::FrameBuffer *>(&buffer);
        // Samples per edit unit, rounded up: 1602 at 30000/1001.
        const qint64 num = qint64(m_audioDesc.AudioSamplingRate.Numerator) * m_audioDesc.SampleRate.Denominator;
        const qint64 den = qint64(m_audioDesc.AudioSamplingRate.Denominator) * m_audioDesc.SampleRate.Numerator;
        // Bytes of the largest edit unit. Six channels of 24 bits at 30000/1001 need 3 * 6 * 1602
        // = 28836. A rate with a zero in it gives 0, which the next test refuses, and avoids a
        // division by zero.
        const qint64 capacity = den > 0 && num > 0
            ? qint64(m_audioDesc.QuantizationBits / 8) * m_audioDesc.ChannelCount * ((num + den - 1) / den)
            : 0;
        // The order counts: the frame number and size are checked first, then the buffer gets its
        // capacity, and the read comes last, when there is room for its samples.
        if (!pcm || !frameInRange(frame) || capacity <= 0 || capacity > qint64(UINT_MAX)
            || pcm->Capacity(ui32_t(capacity)).Failure()
            || m_pcmReader->ReadFrame(ui32_t(frame), *pcm).Failure()) {
            m_errorText = failed;
            return false;
        }
        return true;
    }
    // Starts as a failure, so a buffer of the wrong class or a frame out of range needs no branch
    // of its own below.
    ASDCP::Result_t r = ASDCP::RESULT_FAIL;
    bool open = false;
    switch (m_type) {
    case 3:
        // The assignment is intended: open records that the reader exists, which later tells a
        // missing Open from a read that failed.
        if ((open = bool(m_jp2kReader))) {
            auto *fb = dynamic_cast<ASDCP::JP2K::FrameBuffer *>(&buffer);
            if (fb && frameInRange(frame))
                r = m_jp2kReader->ReadFrame(ui32_t(frame), *fb);
        }
        break;
    case 4:
        if ((open = bool(m_mpeg2Reader))) {
            auto *fb = dynamic_cast<ASDCP::MPEG2::FrameBuffer *>(&buffer);
            if (fb && frameInRange(frame))
                r = m_mpeg2Reader->ReadFrame(ui32_t(frame), *fb);
        }
        break;
    case 10:
        if ((open = bool(m_avcReader))) {
            auto *fb = dynamic_cast<ASDCP::AVC::FrameBuffer *>(&buffer);
            if (fb && frameInRange(frame))
                r = m_avcReader->ReadFrame(ui32_t(frame), *fb);
        }
        break;
    case 11:
        if ((open = bool(m_vc1Reader))) {
            auto *fb = dynamic_cast<ASDCP::VC1::FrameBuffer *>(&buffer);
            if (fb && frameInRange(frame))
                r = m_vc1Reader->ReadFrame(ui32_t(frame), *fb);
        }
        break;
    // For an unknown type open stays false, and the caller gets the same text as for a missing
    // Open.
    default:
        break;
    }
    if (!open) {
        m_errorText = useOpen;
        return false;
    }
    if (r.Failure()) {
        m_errorText = failed;
        return false;
    }
    return true;
}
