// Frame preparation of the encoder workers: the source picture of a packet
// decoded by the kind of source it came from (FFmpeg input, JPEG 2000
// codestreams, movie pictures with their trailer, still pictures, Z4 device
// frames) and brought into the form the target codec takes.

#include "encodingvideothread.h"

#include "devframe.h"
#include "picturetrailer.h"

#include "jpeg2000/kit.h"
#include "jpeg2000/myjp2k.h"
#include "media/ffwrappers.h"
#include "mediafile/mediafile.h"
#include "mediafile/myfile.h"
#include "mediafile/stream.h"
#include "picture/imagelib.h"
#include "settings/profile.h"
#include "settings/utils.h"

#include <Magick++.h>

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Packet types: 3 carries nothing to decode, 0 and 4 source data.
constexpr int kSourceData = 0;
constexpr int kDecodedData = 4;
// A packet of this type leaves decodeSource as a success with produced still 1, so preparePacket
// sends it on to the target preparation like a decoded one.
constexpr int kNothingToDecode = 3;
// The pixel format a packet carries a JPEG 2000 codestream under.
constexpr int kCodestreamFormat = AV_PIX_FMT_YUV422P;

// Buffers in this code come from std::malloc, so they must go back through std::free; the default
// deleter of unique_ptr would call delete on them, which is undefined behaviour.
struct FreeDeleter {
    void operator()(uint8_t *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

// The names are compared whole and case-sensitively. Callers pass an empty string when there is no
// profile, which belongs to neither this group nor the H.264 one.
bool isJpeg2000Group(const QString &codec)
{
    return codec == QLatin1String("JP2K FOR DCINEMA") || codec == QLatin1String("JPEG 2000") ||
        codec == QLatin1String("JPEG 2000 FOR QRT");
}

bool isH264Group(const QString &codec)
{
    return codec == QLatin1String("H264 FOR DCINEMA") || codec == QLatin1String("H264 FOR VESTALINE");
}

// Y'CbCr formats; everything else is taken as RGB.
bool isYCbCr(int format)
{
    // An unknown or unset format such as -1 has no descriptor and so counts as RGB.
    // AV_PIX_FMT_YUV420P with three components gives true, BGRA fails on its RGB flag, and GRAY8
    // with its one component also ends up on the RGB side.
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AVPixelFormat(format));
    return d && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) && d->nb_components >= 3;
}

// The uncompressed output: the reader's output codec context when it has
// one, else its bit depth (10: v210 rows, 8: UYVY).
bool outputIsV210(const CMediaFile *reader)
{
    // The codec context wins over m_targetBitRate: when there is one, the bit depth is not looked
    // at.
    if (reader->m_pTargetContext)
        return isV210Codec(reader->m_pTargetContext);
    return reader->m_targetBitRate == 10;
}

int outputPixelFormat(const CMediaFile *reader)
{
    if (reader->m_pTargetContext)
        return reader->m_pTargetContext->pix_fmt;
    // Without a context the answer rests on m_targetBitRate alone: 10 gives planar 10-bit 4:2:2,
    // other values give UYVY.
    return outputIsV210(reader) ? AV_PIX_FMT_YUV422P10 : AV_PIX_FMT_UYVY422;
}

const VideoStandard &standardOf(int row)
{
    // A row outside the table, such as -1 or kVideoStandardCount, yields the last entry instead of
    // reading past the array. Callers therefore get usable dimensions but no sign that the row was
    // unknown.
    return videoStandards[(row >= 0 && row < kVideoStandardCount) ? row : kVideoStandardCount - 1];
}

} // namespace

// ---- Helpers ----

bool CEncodingVideoThread::frameOverData(CPacket *packet, int pixelFormat, int width, int height)
{
    // Alignment 1 means rows without padding, so 1920x1080 in UYVY needs 1920 * 1080 * 2 = 4147200
    // bytes. The data must be packed the same way, since the planes are laid out below with the
    // same alignment.
    const int size = av_image_get_buffer_size(AVPixelFormat(pixelFormat), width, height, 1);
    if (!packet->data()) {
        m_strError = QStringLiteral("Error: m_data should not be NULL.");
        return false;
    }
    // FFmpeg reports a bad format or size as a negative number. Testing size first keeps that
    // number from being cast to a huge unsigned value; data longer than the picture is accepted.
    if (size <= 0 || packet->dataSize() < uint64_t(size)) {
        m_strError = QStringLiteral("Error: Frame size mismatch");
        return false;
    }
    CPacket::FramePtr frame(av_frame_alloc());
    if (!frame) {
        m_strError = QStringLiteral("Error: Failed to allocate frame.");
        return false;
    }
    // This sets pointers into the packet's data and copies nothing. The frame holds no reference
    // to the memory, so it must be dropped or rebuilt whenever the packet's buffer is replaced.
    av_image_fill_arrays(frame->data, frame->linesize, packet->data(), AVPixelFormat(pixelFormat),
        width, height, 1);
    frame->format = pixelFormat;
    frame->width = width;
    frame->height = height;
    // The field flags are taken from the packet as it stands now. Callers that want an interlaced
    // frame set m_dbTypeFlag and m_readerMark before calling, or correct the frame afterwards.
    frame->interlaced_frame = packet->m_dbTypeFlag ? 1 : 0;
    frame->top_field_first = packet->m_readerMark ? 1 : 0;
    packet->m_pFrame.reset(frame.release());
    packet->m_pixelFormat = pixelFormat;
    return true;
}

// Converts the packet's library picture in place and passes m_pixelFormat by address, so that the
// format can follow the pixels. A picture already in the target format returns at once, which lets
// callers ask for a format without testing for it first.
bool CEncodingVideoThread::convertLibrary(CPacket *packet, int target)
{
    if (!packet->m_pPicture) {
        m_strError = QStringLiteral("Error: 16 bits frame is NULL.");
        return false;
    }
    if (packet->m_pixelFormat == target)
        return true;
    QString error;
    // The colour matrix follows the height of the input, not of the output: 576 lines use the
    // BT.601 conversion, 720 and 1080 lines the BT.709 one. Going by the output would shift the
    // colours of material scaled across that limit.
    const bool ok = m_inHeight >= 720
        ? image_lib_convert_709(*packet->m_pPicture, &packet->m_pixelFormat, target, error)
        : image_lib_convert_601(*packet->m_pPicture, &packet->m_pixelFormat, target, error);
    if (!ok)
        m_strError = error;
    return ok;
}

// Turns the packet's FFmpeg frame into a 16-bit R'G'B' library picture by way of an 8-bit frame:
// planar 4:4:4 for Y'CbCr sources, RGB24 for the rest. On success the picture replaces both the
// frame and the buffer. With scaled set, prepareFrame does the first step and width and height are
// not read.
bool CEncodingVideoThread::frameToLibrary(CPacket *packet, int width, int height, bool scaled)
{
    AVFrame *frame = packet->m_pFrame.get();
    if (!frame) {
        m_strError = QStringLiteral("Error: source frame is NULL.");
        return false;
    }
    // Decided before the conversion and kept, because it later selects the matching library import
    // and the format the picture is labelled with.
    const bool yuv = isYCbCr(frame->format);
    // The geometry was applied before (scaled) or is left to the library.
    if (scaled) {
        if (!prepareFrame(packet, yuv ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_RGB24))
            return false;
    } else if (!convertFrame(packet, frame, width, height, yuv ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_RGB24,
                   true)) {
        return false;
    }
    // The conversion may have put another frame into the packet, so the pointer taken at the top
    // must not be used any longer.
    frame = packet->m_pFrame.get();
    QString error;
    ImageLibPicture picture = yuv ? image_lib_from_planar_frame(frame->width, frame->height, frame, error)
                                  : image_lib_from_rgb24_frame(frame->width, frame->height, frame, error);
    if (!picture) {
        m_strError = error;
        return false;
    }
    // The frame goes first because its planes may point into the buffer freed next. The new
    // picture is held by a local until then, so the failures above leave the packet without a
    // half-made picture.
    packet->m_pFrame.reset();
    packet->freeBuffer();
    packet->m_pPicture.reset(picture.release());
    // The label has to be right before convertLibrary reads it. A picture from RGB24 already
    // carries the wanted format and returns unchanged; one from Y'CbCr is labelled PF_YUV48 and
    // gets converted.
    packet->m_pixelFormat = yuv ? PF_YUV48 : PF_RGB48_EXTENDED;
    return convertLibrary(packet, PF_RGB48_EXTENDED);
}

bool CEncodingVideoThread::burnIn(CPacket *packet, int width, int height)
{
    // The numbers of pictures the decoder swallowed are skipped, so that the
    // first picture shows 1.
    const int64_t offset = m_pMediaFile->m_burnOffset.load();
    // m_reserved lends the offset to the overlay for the length of this call and is set back to 0
    // whether or not the burning worked. The offset grows in decodeFileFrame each time the decoder
    // takes a packet and gives no picture; a negative one counts as 0.
    packet->m_reserved = int32_t(offset > 0 ? offset : 0);
    const bool ok = m_frameOverlay.burnFrameNumber(packet, packet->m_pixelFormat, width, height);
    packet->m_reserved = 0;
    if (!ok)
        m_strError = QStringLiteral("Error: Failed to add frame number to frame %1").arg(packet->m_frameNumber);
    return ok;
}

bool CEncodingVideoThread::toPicture16(CPacket *packet)
{
    // A packet that already has a picture needs at most a format change. Otherwise its frame is
    // converted, and a packet with neither is refused by frameToLibrary.
    if (packet->m_pPicture)
        return convertLibrary(packet, PF_RGB48_EXTENDED);
    int width = m_pMediaFile->m_media.video_width, height = m_pMediaFile->m_media.video_height;
    // The clip's own dimensions are preferred; if either is missing, both are taken from the
    // decoded frame, so that width and height stay a matching pair.
    if (packet->m_pFrame && (width <= 0 || height <= 0)) {
        width = packet->m_pFrame->width;
        height = packet->m_pFrame->height;
    }
    if (!frameToLibrary(packet, width, height, false))
        return false;
    if (!packet->m_pPicture) {
        m_strError = QStringLiteral("Error: 16 bits frame is NULL.");
        return false;
    }
    return true;
}

// ---- preparePacket ----

int CEncodingVideoThread::preparePacket(CPacket *packet)
{
    // Returns 1 when the packet was dealt with, which includes the case of no picture coming out,
    // 0 when decoding failed, with m_bDecodeFailed set for the reader, and -1 when queueing or
    // preparing it failed. The reason for a failure is left in m_strError by the helpers that set
    // one.
    int produced = 1;
    if (!decodeSource(packet, produced)) {
        m_pMediaFile->m_bDecodeFailed = true;
        return 0;
    }
    if (!produced) {
        // The decoder kept the data without giving a picture, so the packet has nothing to code.
        // It leaves this worker here: an m_encoded packet is simply released, another one first
        // fills its destination slot so that the slot is not left waiting, and is then recycled.
        packet->m_hasOutput = 0;
        packet->m_pending = 0;
        m_pPacket = nullptr;
        if (packet->m_encoded) {
            releasePacket(packet);
        } else {
            if (!m_pMediaFile->QueueVideoPacket(packet, m_destSlot, true)) {
                // m_pPacket was cleared above. It is set again because the packet was neither
                // queued nor recycled and still belongs to this worker.
                m_pPacket = packet;
                m_strError = QStringLiteral("Error: Failed to add destination packet");
                return -1;
            }
            // The slot holds the packet now; nothing to release.
            m_destSlot = -1;
            recyclePacket(packet);
        }
        m_pMediaFile->WakeUp();
        return 1;
    }
    packet->m_pending = 0;
    // The one decoding slot feeds several JPEG 2000 coders: each prepares
    // the pictures it codes, so that the conversion to 16-bit R'G'B' runs
    // beside the coding rather than in front of it on the decoding thread.
    if (m_mode == 1 && m_pMediaFile->m_pProfile && isJpeg2000Group(m_pMediaFile->m_pProfile->m_videoCodec)) {
        // The 1 returned here means decoded, not ready to code: the packet still has its source
        // form. The worker that codes it has to call prepareDeferred first, which looks for this
        // flag.
        packet->m_preparePending = 1;
        return 1;
    }
    return prepareForTarget(packet) ? 1 : -1;
}

bool CEncodingVideoThread::prepareDeferred(CPacket *packet)
{
    // A thread in mode 1 leaves the flag standing, since the work is meant for the coders. Packets
    // without the flag were prepared by preparePacket or need nothing, so calling this for them
    // does no harm.
    if (!packet->m_preparePending || m_mode == 1)
        return true;
    // Cleared before the work, so that a second call does not convert the same picture again, even
    // after a failure.
    packet->m_preparePending = 0;
    return prepareForTarget(packet);
}

// Brings a decoded packet into the form its codec takes, branch by branch on the profile's codec
// name. Without a profile the name is empty, which leads to the planar 8-bit branch at the end.
// The decoders steer the first test: they clear m_readerFlag and leave no frame or picture when
// the data can be stored as it is.
bool CEncodingVideoThread::prepareForTarget(CPacket *packet)
{
    const CProfile *profile = m_pMediaFile->m_pProfile;
    const QString codec = profile ? profile->m_videoCodec : QString();
    // Passed through: the data is what the destination stores.
    if (!packet->m_readerFlag && !packet->m_pFrame && !packet->m_pPicture)
        return true;

    // A frame is scaled as an FFmpeg frame before it becomes a 16-bit picture, while a packet that
    // already holds a picture is converted first and prepared as a picture. Both ways end in
    // PF_RGB48_EXTENDED.
    if (codec == QLatin1String("JP2K FOR DCINEMA")) {
        if (packet->m_pPicture) {
            if (!convertLibrary(packet, PF_RGB48_EXTENDED))
                return false;
            return prepareFrame(packet, PF_RGB48_EXTENDED);
        }
        return frameToLibrary(packet, targetWidth(), targetHeight(), true);
    }
    if (codec == QLatin1String("JPEG 2000") || codec == QLatin1String("JPEG 2000 FOR QRT")) {
        // A unit's pictures are codestreams already.
        if (m_pMediaFile->m_sourceType == 2)
            return true;
        // Unlike the cinema branch, the frame enters the library at its input size and
        // prepareFrame works on the 16-bit picture afterwards.
        if (!packet->m_pPicture && !frameToLibrary(packet, m_inWidth, m_inHeight, false))
            return false;
        // This has work to do for pictures that arrived in another library format, such as
        // PF_YUV48; one just made by frameToLibrary is already in the right format and passes
        // straight through.
        if (!convertLibrary(packet, PF_RGB48_EXTENDED))
            return false;
        return prepareFrame(packet, PF_RGB48_EXTENDED);
    }
    if (codec == QLatin1String("UNCOMP")) {
        if (outputIsV210(m_pMediaFile)) {
            // Packets already labelled 10-bit 4:2:2 are stored as they are. The others take the
            // way through 16-bit R'G'B'.
            if (packet->m_pixelFormat == AV_PIX_FMT_YUV422P10)
                return true;
            if (!packet->m_pPicture && !frameToLibrary(packet, m_inWidth, m_inHeight, false))
                return false;
            if (!convertLibrary(packet, PF_RGB48_EXTENDED))
                return false;
            return prepareFrame(packet, AV_PIX_FMT_YUV422P10);
        }
        const int outFormat = outputPixelFormat(m_pMediaFile);
        // RGB frames reach UYVY through the library instead of a direct conversion: RGB24 frame,
        // library picture, UYVY rows, and last the exact output format, which may differ from UYVY
        // when a codec context names another one.
        if (packet->m_pFrame && !isYCbCr(packet->m_pFrame->format)) {
            if (!prepareFrame(packet, AV_PIX_FMT_RGB24))
                return false;
            // Fetched again because prepareFrame may have replaced the frame. The size is copied
            // out as well, since uyvyFromPicture destroys this frame before the last conversion
            // needs the numbers.
            AVFrame *frame = packet->m_pFrame.get();
            const int width = frame->width, height = frame->height;
            QString error;
            ImageLibPicture picture = image_lib_from_rgb24_frame(width, height, frame, error);
            if (!picture) {
                m_strError = error;
                return false;
            }
            if (!uyvyFromPicture(packet, *picture, width, height))
                return false;
            return convertFrame(packet, packet->m_pFrame.get(), width, height, outFormat, false);
        }
        // The format alone is not enough: while m_readerFlag is set, the packet still goes through
        // prepareFrame even if the formats agree.
        if (packet->m_pixelFormat == outFormat && !packet->m_readerFlag)
            return true;
        return prepareFrame(packet, outFormat);
    }
    // A re-wrapped H.264 file never decodes its packets; a decoded one is
    // coded again at the clip's size, in the H.264 coder's 4:2:0.
    const bool chroma420 =
        (profile && profile->chromaFormat() == 1) || packet->m_encoded || isH264Group(codec);
    // One reason for 4:2:0 is enough. A profile asking for another chroma format still gets
    // YUV420P when its codec is in the H.264 group or the packet is marked m_encoded; otherwise
    // the coder is given YUV422P.
    const int format = chroma420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P;
    // The frame number is burnt into the planes, which must then be ours.
    if (!(profile && profile->m_burnFrameNumber) && shareDecodedFrame(packet, format))
        return true;
    return prepareFrame(packet, format);
}

// ---- Decoder dispatch ----

bool CEncodingVideoThread::decodeSource(CPacket *packet, int &produced)
{
    // Chooses the decoder by packet type and then by the kind of source. The result says whether
    // an error occurred, while produced says whether a picture came out; decodeFileFrame is the
    // one that can succeed with produced at 0.
    produced = 1;
    const int type = packet->m_kind;
    if (type == kNothingToDecode)
        return true;
    if (type == kSourceData || type == kDecodedData) {
        switch (m_pMediaFile->m_sourceType) {
        case 4:
            return decodeQuickTimeFrame(packet);
        case 2: {
            if (decodeDeviceFrame(packet))
                return true;
            // The second attempt hangs on this text, which decodeDeviceJp2k puts at the front of
            // its messages about damaged codestreams. Rewording it there without changing it here
            // would silently end the refetch. Errors without it, such as a failed allocation, are
            // returned straight away.
            if (!m_strError.contains(QLatin1String("Failed to construct jp2")))
                return false;
            // A frame damaged on the way: fetched again from the unit, once.
            QString error;
            if (m_pMediaFile->ReadDevicePacket(nullptr, nullptr, packet, error) != 1)
                return false;
            // Cleared so that a successful second attempt does not leave the message of the first
            // one behind; if it fails again, the new message stands and there is no third attempt.
            m_strError.clear();
            return decodeDeviceFrame(packet);
        }
        case 1:
        case 3: {
            // These two source kinds go on here as JPEG 2000 alone. The decoder's codec id or the
            // type of the MXF reader is enough to show it, because a stream may have no decoder
            // context.
            const AVCodecContext *dec = m_pVideoStream->m_pDecoder;
            const bool jpeg2000 = (dec && dec->codec_id == AV_CODEC_ID_JPEG2000) ||
                (m_pMediaFile->m_pMxfReader && m_pMediaFile->m_pMxfReader->Type() == FILE_MXF_JPEG2000);
            if (!jpeg2000)
                return false;
            return decodeFileFrame(packet, produced);
        }
        default:
            // The order matters when both flags are set: still pictures are taken before movie
            // pictures, and what is left goes to the FFmpeg path.
            if (m_pMediaFile->m_bExtendedPictures)
                return decodePictureFile(packet);
            if (m_pMediaFile->m_bQuickTimeVideo)
                return decodeQuickTimeFrame(packet);
            return decodeFileFrame(packet, produced);
        }
    }
    // Raw pixels: a frame over the data when there is none yet.
    if (packet->m_pixelFormat < 0) {
        m_strError = QStringLiteral("Error: Pixel format should be set.");
        return false;
    }
    if (packet->m_pFrame || packet->m_pPicture)
        return true;
    return frameOverData(packet, packet->m_pixelFormat, m_inWidth, m_inHeight);
}

// ---- FFmpeg input ----

bool CEncodingVideoThread::decodeFileFrame(CPacket *packet, int &produced)
{
    // Four ways lead through here: JPEG 2000 codestreams, undecoded v210 rows, raw video stored
    // untouched, and pictures from FFmpeg's decoder. Those that end with a frame in the packet
    // meet again below, where the field order is settled and the frame number burnt in; the others
    // return early and must set their own field marks.
    produced = 1;
    const CProfile *profile = m_pMediaFile->m_pProfile;
    const QString codec = profile ? profile->m_videoCodec : QString();
    const bool burn = profile && profile->m_burnFrameNumber;
    const bool uncomp = codec == QLatin1String("UNCOMP");
    AVCodecContext *dec = m_pVideoStream->m_pDecoder;
    AVCodecID codecId = dec ? dec->codec_id : AV_CODEC_ID_NONE;
    if (codecId == AV_CODEC_ID_NONE && m_pMediaFile->m_pMxfReader &&
        m_pMediaFile->m_pMxfReader->Type() == FILE_MXF_JPEG2000)
        codecId = AV_CODEC_ID_JPEG2000;
    const bool interlacedStandard = destinationInterlaced();
    const auto markInterlaced = [&] {
        // For the ways that return before the common frame handling: an interlaced destination
        // gets both marks, interlaced and top field first, even when the source says nothing about
        // fields.
        if (interlacedStandard) {
            packet->m_dbTypeFlag = 1;
            packet->m_readerMark = 1;
        }
    };

    if (codecId == AV_CODEC_ID_JPEG2000) {
        markInterlaced();
        return decodeJp2kFrame(packet, m_inWidth, m_inHeight);
    }

    // Undecoded v210 rows, as the reader keeps them when no decoding was
    // asked for.
    if (codecId == AV_CODEC_ID_V210 && !packet->m_pFrame) {
        markInterlaced();
        // The rows can be stored untouched as long as the output is v210 too, the geometry is the
        // same and no number is burnt in. Clearing m_readerFlag, with no frame or picture in the
        // packet, is what makes prepareForTarget let the data through.
        if (uncomp && outputIsV210(m_pMediaFile) && geometryUnchanged() && !burn) {
            packet->m_pixelFormat = AV_PIX_FMT_YUV422P10;
            packet->m_readerFlag = 0;
            return true;
        }
        // The size is counted by v210 rows rather than by pixels, because the format packs 6
        // pixels into 16 bytes and pads its rows: 1920 pixels take 5120 bytes, so 1080 lines need
        // 5529600.
        const int64_t rows = v210LineSize(m_inWidth) * m_inHeight;
        if (!packet->data() || m_inWidth <= 0 || m_inHeight <= 0 || packet->dataSize() < uint64_t(rows)) {
            m_strError = QStringLiteral("Error: Frame size mismatch");
            return false;
        }
        QString error;
        ImageLibPicture picture =
            image_lib_from_v210(m_inWidth, m_inHeight, packet->data(), rows, error);
        if (!picture) {
            m_strError = error;
            return false;
        }
        packet->m_pPicture.reset(picture.release());
        packet->m_pixelFormat = PF_YUV48;
        if (uncomp && !outputIsV210(m_pMediaFile)) {
            // 8-bit output: UYVY rows, then on like a decoded frame.
            if (!convertLibrary(packet, PF_RGB48_EXTENDED))
                return false;
            if (!uyvyFromPicture(packet, *packet->m_pPicture, m_inWidth, m_inHeight))
                return false;
            // The picture had to live until its rows were written. From here the packet holds just
            // the UYVY frame and joins the common handling below as if a decoder had delivered it.
            packet->m_pPicture.reset();
        } else if (uncomp || isJpeg2000Group(codec)) {
            return convertLibrary(packet, PF_RGB48_EXTENDED);
        } else {
            // Other codecs keep the picture as PF_YUV48; turning it into their planar format is
            // left to prepareFrame.
            return true;
        }
    } else if (codecId == AV_CODEC_ID_RAWVIDEO && !packet->m_pFrame && uncomp && dec &&
        dec->pix_fmt == outputPixelFormat(m_pMediaFile) && geometryUnchanged() && !burn) {
        markInterlaced();
        packet->m_pixelFormat = dec->pix_fmt;
        packet->m_readerFlag = 0;
        return true;
    } else if (!packet->m_pFrame) {
        // The reader leaves the decoding to the worker: FFmpeg's send and
        // receive on the stream's decoder.
        if (!dec || !avcodec_is_open(dec) || !packet->data()) {
            m_strError = QStringLiteral("Warning : Failed to decode video frame id %1. Application has to "
                                        "stop import.")
                             .arg(packet->m_frameNumber);
            return false;
        }
        AVPacket *in = av_packet_alloc();
        CPacket::FramePtr frame(av_frame_alloc());
        if (!in || !frame) {
            av_packet_free(&in);
            m_strError = QStringLiteral("Error: Failed to allocate frame.");
            return false;
        }
        // The AVPacket borrows the data without a reference-counted buffer, so freeing it after
        // the send leaves the packet's own memory alone. The length is capped because AVPacket
        // stores it as an int.
        in->data = packet->data();
        in->size = int(std::min<uint64_t>(packet->dataSize(), INT32_MAX));
        in->pts = packet->m_timestamp == kPacketNoTimestamp ? AV_NOPTS_VALUE : packet->m_timestamp;
        int r = avcodec_send_packet(dec, in);
        av_packet_free(&in);
        if (r == 0 || r == AVERROR(EAGAIN))
            r = avcodec_receive_frame(dec, frame.get());
        // The decoder wants more input before it gives a picture, as codecs with reordered
        // pictures do at the start. That is no failure: produced goes to 0 and preparePacket
        // retires the packet.
        if (r == AVERROR(EAGAIN)) {
            // Nothing out yet: one number fewer to burn in.
            ++m_pMediaFile->m_burnOffset;
            produced = 0;
            return true;
        }
        if (r < 0) {
            m_strError = QStringLiteral("Warning : Failed to decode video frame id %1. Application has to "
                                        "stop import.")
                             .arg(packet->m_frameNumber);
            return false;
        }
        packet->m_pFrame.reset(frame.release());
    }

    // There is a frame on each way that gets here: the one the reader left, the one just received,
    // or the UYVY one made from v210 rows.
    AVFrame *frame = packet->m_pFrame.get();
    if (frame->format >= 0)
        packet->m_pixelFormat = frame->format;
    if (frame->interlaced_frame) {
        packet->m_dbTypeFlag = 1;
        packet->m_readerMark = frame->top_field_first ? 1 : 0;
    }
    // Clips play their top field first: a picture whose bottom field comes
    // first in time has its fields exchanged, so that the clip plays them in
    // their order.
    if (frame->interlaced_frame && !frame->top_field_first) {
        // The lines are exchanged just for an interlaced destination, but the frame and the packet
        // are marked top field first in both cases. The two marks must agree, since later frames
        // over new data are built from the packet's.
        if (interlacedStandard && !swapDecodedFields(packet))
            return false;
        frame->top_field_first = 1;
        packet->m_readerMark = 1;
    }
    // A progressive picture going to an interlaced destination is marked as well, so that the
    // whole clip carries the same field flags.
    if (interlacedStandard) {
        frame->interlaced_frame = 1;
        frame->top_field_first = 1;
        packet->m_dbTypeFlag = 1;
        packet->m_readerMark = 1;
    }
    if (uncomp && burn && packet->m_pixelFormat != AV_PIX_FMT_YUV422P10)
        return burnIn(packet, frame->width, frame->height);
    return true;
}

bool CEncodingVideoThread::swapDecodedFields(CPacket *packet)
{
    AVFrame *frame = packet->m_pFrame.get();
    // A decoder's picture may still serve it as a reference.
    if (frame->buf[0] && !av_frame_is_writable(frame) && av_frame_make_writable(frame) < 0) {
        m_strError = QStringLiteral("Error: Failed to allocate frame.");
        return false;
    }
    swapFieldLines(frame, frame->height);
    return true;
}

// ---- JPEG 2000 codestreams ----

bool CEncodingVideoThread::decodeJp2kFrame(CPacket *packet, int width, int height)
{
    // Decodes one codestream, or two when the source is coded by fields, into BGRA. A single
    // picture leaves as an RGB24 frame, a pair of fields as one interlaced YUV420P frame with the
    // lines woven together.
    const CProfile *profile = m_pMediaFile->m_pProfile;
    const QString codec = profile ? profile->m_videoCodec : QString();
    const bool fieldCoded = m_pMediaFile->m_source.interlaced == 1;
    const uint64_t recorded = packet->m_indexEntry.size;
    const uint64_t size = packet->dataSize();
    if (width <= 0 || height <= 0 || !packet->data()) {
        m_strError = QStringLiteral("Error: Frame size mismatch");
        return false;
    }
    const uint8_t *streams[2] = {packet->data(), nullptr};
    uint64_t lengths[2] = {size, 0};
    int count = 1;
    if (fieldCoded) {
        // aux_value is where the second field starts. With 500000 bytes recorded and 260000 here,
        // the streams are 260000 and 240000 bytes long. The test below keeps both from being empty
        // and keeps the second inside the data; without it the subtraction could wrap around.
        const uint64_t first = packet->m_indexEntry.aux_value;
        if (first == 0 || first >= recorded || recorded > size) {
            m_strError = QStringLiteral("Error: Frame size mismatch");
            return false;
        }
        lengths[0] = first;
        streams[1] = packet->data() + first;
        lengths[1] = recorded - first;
        count = 2;
    } else if (size != recorded) {
        // A progressive packet must have exactly the size its index entry recorded, whereas a
        // field pair may have data beyond it.
        m_strError = QStringLiteral("Error: Frame size mismatch");
        return false;
    }
    const int fieldHeight = count == 2 ? height / 2 : height;

    const QString path = m_pMediaFile->m_source.file + QLatin1Char('|') +
        m_pMediaFile->m_source.clip.m_entry.m_media.video_path;
    // Streams from these files are bare codestreams and get a JP2 wrapping before decoding. The
    // name may stand in either of the two joined paths, and the bar between them keeps a match
    // from spanning both.
    const bool wrap = path.contains(QLatin1String(".vid.mxf"));
    myjp2k driver(2, nullptr, nullptr);
    Buffer jp2;
    if (wrap) {
        // One buffer serves both fields in turn, because a field is fully decoded before the next
        // one is wrapped.
        jp2.reset(static_cast<uint8_t *>(std::malloc(kJp2kBufferSize)));
        if (!jp2) {
            m_strError = QStringLiteral("Error: Failed to allocate memory for jp2 data.");
            return false;
        }
    }
    // More than the decoded rows need: for a 1920x540 field this is 5184054 bytes against 4147200
    // bytes of BGRA. The sums are done in 64 bits so that large pictures do not overflow an int.
    const uint64_t bmpSize = uint64_t(width) * 5 * uint64_t(fieldHeight) + 54;
    CPacket::FramePtr fields[2];
    Buffer pixels[2];
    for (int i = 0; i < count; ++i) {
        const uint8_t *data = streams[i];
        uint64_t length = lengths[i];
        if (wrap) {
            uint64_t out = 0;
            if (driver.j2cToJp2(data, length, fieldHeight, width, 8, jp2.get(), &out, kJp2kBufferSize) != 1) {
                m_strError = QStringLiteral("Error: Failed to convert mj2 frame to jp2.");
                return false;
            }
            data = jp2.get();
            length = out;
        }
        fields[i].reset(av_frame_alloc());
        if (!fields[i]) {
            m_strError = QStringLiteral("Error: Failed to alloc frame.");
            return false;
        }
        pixels[i].reset(static_cast<uint8_t *>(std::malloc(size_t(bmpSize))));
        if (!pixels[i]) {
            m_strError = QStringLiteral("Error: Failed to allocate memory for bmp buffer.");
            return false;
        }
        uint64_t out = 0;
        // The picture must be the one the source says, or its rows would be
        // read past their end; a larger one is not even decoded.
        const uint64_t rows = uint64_t(width) * 4 * uint64_t(fieldHeight);
        if (driver.decodeToBmp(data, length, pixels[i].get(), &out, false, rows) != 1) {
            // What the frame declares that no picture can be, as the decoder
            // found it before decoding.
            QString cause = driver.lastError();
            if (cause.startsWith(QLatin1String("Debug: ")))
                cause.remove(0, 7);
            cause = cause.trimmed();
            m_strError = QStringLiteral("Error: Failed to convert jp2 frame to bmp.");
            if (!cause.isEmpty())
                m_strError += QLatin1Char(' ') + cause;
            return false;
        }
        // The limit passed to the decoder rules out a larger picture; this rules out a smaller
        // one, whose missing rows would be read uninitialised.
        if (out != rows) {
            m_strError = QStringLiteral("Error: Failed to convert jp2 frame to bmp.");
            return false;
        }
        // The field frames point into pixels[i], which must therefore stay alive until the fields
        // are converted or mixed below.
        av_image_fill_arrays(fields[i]->data, fields[i]->linesize, pixels[i].get(), AV_PIX_FMT_BGRA, width,
            fieldHeight, 1);
        fields[i]->format = AV_PIX_FMT_BGRA;
        fields[i]->width = width;
        fields[i]->height = fieldHeight;
    }
    jp2.reset();

    if (count == 1) {
        // The pixels move to the packet and the frame follows, so that its planes still point at
        // live memory while convertFrame makes RGB24 from them.
        packet->setBuffer(pixels[0].release(), bmpSize);
        packet->m_pFrame.reset(fields[0].release());
        packet->m_pixelFormat = AV_PIX_FMT_BGRA;
        if (!convertFrame(packet, packet->m_pFrame.get(), width, height, AV_PIX_FMT_RGB24, true))
            return false;
    } else {
        CPacket::FramePtr mixed(av_frame_alloc());
        // The size uses twice the field height, not height, because an odd height loses a line in
        // the halving: 1081 lines give two fields of 540 and a frame of 1080. At 1920 wide that is
        // 3110400 bytes of 4:2:0.
        const int bytes = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, 2 * fieldHeight, 1);
        Buffer buffer(bytes > 0 ? static_cast<uint8_t *>(std::malloc(size_t(bytes))) : nullptr);
        if (!mixed || !buffer) {
            m_strError = QStringLiteral("Error: Failed to mix fields.");
            return false;
        }
        av_image_fill_arrays(mixed->data, mixed->linesize, buffer.get(), AV_PIX_FMT_YUV420P, width,
            2 * fieldHeight, 1);
        mixed->format = AV_PIX_FMT_YUV420P;
        mixed->width = width;
        mixed->height = 2 * fieldHeight;
        if (!mixFieldPictures(fields[0].get(), fields[1].get(), width, fieldHeight, mixed.get())) {
            m_strError = QStringLiteral("Error: Failed to mix fields.");
            return false;
        }
        mixed->interlaced_frame = 1;
        mixed->top_field_first = 1;
        // The packet's earlier frame is dropped before its buffer is replaced, as it might point
        // into it. The new frame's planes stay valid, because releasing the buffer hands over the
        // same address.
        packet->m_pFrame.reset(mixed.release());
        packet->setBuffer(buffer.release(), uint64_t(bytes));
        packet->m_pixelFormat = AV_PIX_FMT_YUV420P;
        packet->m_dbTypeFlag = 1;
        packet->m_readerMark = 1;
    }
    const bool burn = profile && profile->m_burnFrameNumber;
    if (codec == QLatin1String("UNCOMP") && m_pMediaFile->m_targetBitRate != 10 && burn)
        return burnIn(packet, packet->m_pFrame->width, packet->m_pFrame->height);
    return true;
}

// ---- Pictures with a trailer ----

bool CEncodingVideoThread::decodeQuickTimeFrame(CPacket *packet)
{
    // The trailer behind the pixels tells how they are laid out, and its pixelKind selects the
    // way: data the destination can store goes through untouched with m_readerFlag cleared, the
    // rest becomes a frame or a 16-bit picture. Field exchange, frame number and reduction to 8
    // bits follow in that order.
    const CProfile *profile = m_pMediaFile->m_pProfile;
    const QString codec = profile ? profile->m_videoCodec : QString();
    const bool burn = profile && profile->m_burnFrameNumber;
    const bool uncomp = codec == QLatin1String("UNCOMP");
    const bool tenBit = m_pMediaFile->m_targetBitRate == 10;
    const int width = m_inWidth, height = m_inHeight;
    PictureTrailer trailer;
    if (!takePictureTrailer(packet, trailer)) {
        m_strError = QStringLiteral("Error: Frame size mismatch");
        return false;
    }
    // Negative dimensions count as 0, and needs refuses a picture of no pixels, so a cast of a
    // negative size cannot turn into a huge count.
    const uint64_t pixels = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0));
    const auto needs = [&](uint64_t bytesPerPixel) {
        if (pixels == 0 || packet->dataSize() < pixels * bytesPerPixel) {
            m_strError = QStringLiteral("Error: Frame size mismatch");
            return false;
        }
        return true;
    };
    const bool swapFields = trailer.fieldLayout == 1 && trailer.fieldOrder == 0;
    QString error;

    switch (trailer.pixelKind) {
    case 1: {
        if (!needs(8))
            return false;
        // The b64a layout takes 8 bytes per pixel, hence the check above: a 1920x1080 picture
        // needs 16588800 bytes.
        ImageLibPicture picture = image_lib_from_b64a(packet->data(), width, height, error);
        if (!picture) {
            m_strError = error;
            return false;
        }
        packet->m_pPicture.reset(picture.release());
        packet->m_pixelFormat = PF_RGB48_EXTENDED;
        // A JPEG 2000 coder codes the picture only; the pixels it was made
        // from (70 MB for 4K) need not wait with it for a coder.
        if (isJpeg2000Group(codec))
            packet->freeBuffer();
        break;
    }
    case 3:
        // This 4:2:0 data is handed on undecoded, so nothing here could draw a number into it or
        // change its size. Such a request is refused instead of being ignored.
        if (burn || !geometryUnchanged()) {
            m_strError = QStringLiteral("Error: No encoder/decoder is opened to process any scale operation");
            return false;
        }
        packet->m_pixelFormat = AV_PIX_FMT_YUV420P;
        packet->m_readerFlag = 0;
        return true;
    case 5: {
        if (uncomp && tenBit && !burn && geometryUnchanged()) {
            packet->m_pixelFormat = AV_PIX_FMT_YUV422P10;
            packet->m_readerFlag = 0;
            return true;
        }
        const int64_t rows = v210LineSize(width) * height;
        // needs(0) merely rejects an empty picture. The real size test goes by v210 rows, as the
        // format has no whole number of bytes per pixel.
        if (!needs(0) || packet->dataSize() < uint64_t(rows)) {
            m_strError = QStringLiteral("Error: Frame size mismatch");
            return false;
        }
        ImageLibPicture picture = image_lib_from_v210(width, height, packet->data(), rows, error);
        if (!picture) {
            m_strError = error;
            return false;
        }
        packet->m_pPicture.reset(picture.release());
        packet->m_pixelFormat = PF_YUV48;
        if (!convertLibrary(packet, PF_RGB48_EXTENDED))
            return false;
        break;
    }
    case 4:
        if (uncomp && !tenBit && !burn && geometryUnchanged()) {
            packet->m_pixelFormat = AV_PIX_FMT_UYVY422;
            packet->m_readerFlag = 0;
            return true;
        }
        // Reached when the 8-bit data cannot be stored as it stands, for instance because of a
        // burnt-in number or changed geometry; a frame over the data lets the later steps work on
        // it.
        if (!frameOverData(packet, AV_PIX_FMT_UYVY422, width, height))
            return false;
        break;
    case 0:
    case 2: {
        // 32-bit pixels rewritten in place as 24-bit RGB, alpha dropped.
        if (!needs(4))
            return false;
        uint8_t *d = packet->data();
        const bool argb = trailer.pixelKind == 2;
        // Going forward is what makes this work in place: pixel i is read at 4i and written at 3i,
        // so a write does not reach pixels still to be read. Pixel 1, for example, is read from
        // bytes 4 to 7 and written to 3 to 5. The three values are loaded first because pixel 0
        // overlaps itself.
        for (uint64_t i = 0; i < pixels; ++i) {
            const uint8_t *s = d + 4 * i;
            // Kind 2 stores its bytes as A, R, G, B and kind 0 as B, G, R, A, so green is at index
            // 2 in one and 1 in the other.
            const uint8_t r = argb ? s[1] : s[2], g = argb ? s[2] : s[1], b = argb ? s[3] : s[0];
            d[3 * i] = r;
            d[3 * i + 1] = g;
            d[3 * i + 2] = b;
        }
        // The same pointer is given back with the smaller size. For 1920x1080 the data shrinks
        // from 8294400 to 6220800 bytes, and the frame built next is checked against the new size.
        packet->setBuffer(d, pixels * 3);
        if (!frameOverData(packet, AV_PIX_FMT_RGB24, width, height))
            return false;
        break;
    }
    default:
        if (!frameOverData(packet, AV_PIX_FMT_RGB24, width, height))
            return false;
        break;
    }

    // The exchange is done for RGB24 frames and 16-bit pictures. It comes before the burning
    // below, as the digits would otherwise have their own lines exchanged and look torn.
    if (swapFields) {
        if (packet->m_pFrame && packet->m_pixelFormat == AV_PIX_FMT_RGB24) {
            swapFieldLines(packet->m_pFrame.get(), height);
            packet->m_readerMark = 1;
            packet->m_pFrame->top_field_first = 1;
        } else if (packet->m_pPicture && packet->m_pixelFormat == PF_RGB48_EXTENDED) {
            image_lib_swap_fields(*packet->m_pPicture);
            packet->m_readerMark = 1;
        }
    }
    if (uncomp && !tenBit && burn && !burnIn(packet, width, height))
        return false;
    // Targets with 8-bit input get the 16-bit picture as an RGB24 frame. JPEG 2000 coders and the
    // 10-bit uncompressed output keep it as it is, so that no precision is lost.
    if (packet->m_pPicture && packet->m_pixelFormat == PF_RGB48_EXTENDED && !isJpeg2000Group(codec) &&
        !(uncomp && tenBit)) {
        const int w = int(packet->m_pPicture->columns()), h = int(packet->m_pPicture->rows());
        const uint64_t bytes = uint64_t(w) * uint64_t(h) * 3;
        // malloc(0) may return null, which would look like a lack of memory. One byte is asked for
        // instead, and an empty picture is then refused by frameOverData.
        Buffer buffer(static_cast<uint8_t *>(std::malloc(size_t(bytes ? bytes : 1))));
        if (!buffer) {
            m_strError = QStringLiteral("Error: Failed to allocate frame memory.");
            return false;
        }
        if (!image_lib_get_rgb24(*packet->m_pPicture, buffer.get(), error)) {
            m_strError = error;
            return false;
        }
        packet->m_pPicture.reset();
        packet->setBuffer(buffer.release(), bytes);
        return frameOverData(packet, AV_PIX_FMT_RGB24, w, h);
    }
    return true;
}

// ---- Still pictures ----

bool CEncodingVideoThread::decodePictureFile(CPacket *packet)
{
    const CProfile *profile = m_pMediaFile->m_pProfile;
    const QString codec = profile ? profile->m_videoCodec : QString();
    const bool uncomp = codec == QLatin1String("UNCOMP");
    if (destinationInterlaced()) {
        packet->m_dbTypeFlag = 1;
        packet->m_readerMark = 1;
    }
    QString error;
    // These targets work from 16-bit R'G'B', so the picture is kept as read. The others get it as
    // UYVY rows further down, where m_bAlpha is passed to the conversion instead of to the
    // reading.
    if (isJpeg2000Group(codec) || (uncomp && m_pMediaFile->m_targetBitRate == 10)) {
        ImageLibPicture picture = image_lib_read_picture(packet->m_text, error, m_bAlpha);
        if (!picture) {
            m_strError = error;
            return false;
        }
        packet->m_pPicture.reset(picture.release());
        packet->m_pixelFormat = PF_RGB48_EXTENDED;
        return true;
    }
    ImageLibPicture picture = image_lib_read_picture(packet->m_text, error, false);
    if (!picture) {
        m_strError = error;
        return false;
    }
    packet->m_pPicture.reset(picture.release());
    packet->m_pixelFormat = PF_RGB48_EXTENDED;
    const int width = m_inWidth, height = m_inHeight;
    // The profile can be used without a null test: uncomp is true just when a profile supplied the
    // codec name. The number has to go in now, while the picture is in the library format and not
    // yet turned into UYVY.
    if (uncomp && profile->m_burnFrameNumber && !burnIn(packet, width, height))
        return false;
    if (!uyvyFromPicture(packet, *packet->m_pPicture, width, height))
        return false;
    packet->m_pPicture.reset();
    packet->m_text.clear();
    return true;
}

bool CEncodingVideoThread::uyvyFromPicture(CPacket *packet, Magick::Image &picture, int width, int height)
{
    // UYVY takes 2 bytes per pixel, 4147200 for 1920x1080. The product is formed in 64 bits, and a
    // size of zero gets no buffer and ends in the allocation error.
    const int64_t bytes = int64_t(width) * height * 2;
    Buffer buffer(bytes > 0 ? static_cast<uint8_t *>(std::malloc(size_t(bytes))) : nullptr);
    if (!buffer) {
        m_strError = QStringLiteral("Error: Failed to allocate frame memory.");
        return false;
    }
    QString error;
    if (!image_lib_buffer_to_yuv(picture, false, bytes, buffer.get(), m_bAlpha, error)) {
        m_strError = error;
        return false;
    }
    // The old frame points into the buffer being replaced.
    packet->m_pFrame.reset();
    // The packet's picture is left alone, since the image passed in may be that very picture;
    // callers that have finished with it reset it themselves. The new frame takes its field flags
    // from the packet.
    packet->setBuffer(buffer.release(), uint64_t(bytes));
    return frameOverData(packet, AV_PIX_FMT_UYVY422, width, height);
}

// ---- Z4 device frames ----

bool CEncodingVideoThread::decodeDeviceFrame(CPacket *packet)
{
    const VideoStandard &standard = standardOf(m_pMediaFile->m_media.video_standard);
    const int kind = m_pMediaFile->m_source.deviceClip.compressionCode;
    // Codes above 2 are JPEG 2000 and are rewritten as codestreams without decoding. The lower
    // ones are converted to pixels by convertDeviceFrame.
    if (kind > 2)
        return decodeDeviceJp2k(packet, kind, standard.interlaced != 0);
    DeviceFrameFormat format;
    format.kind = kind;
    // A target depth other than 8 is treated as 10, so an unset depth gives 10-bit output.
    format.bitDepth = m_pMediaFile->m_targetBitRate == 8 ? 8 : 10;
    format.width = standard.width;
    format.height = standard.height;
    format.interlaced = standard.interlaced != 0;
    bool extended = false;
    QString error;
    const int r = convertDeviceFrame(format, packet, extended, error);
    // Noted before the result is tested, so the media file learns of the extended lines even when
    // the conversion of this frame fails.
    if (extended)
        m_pMediaFile->m_bExtendedLines = true;
    if (r < 0) {
        m_strError = error;
        return false;
    }
    return true;
}

bool CEncodingVideoThread::decodeDeviceJp2k(CPacket *packet, int kind, bool interlaced)
{
    (void)kind;
    // Rebuilds the unit's frames as codestreams without decoding them: locate the payload of the
    // frame or of both fields, join their components into new buffers, hand a second payload to
    // the packet of the next frame, and last replace this packet's data.
    const VideoStandard &standard = standardOf(m_pMediaFile->m_media.video_standard);
    const bool progressiveCoding = m_pMediaFile->m_source.deviceClip.formatFlag;
    // The unit codes a picture (a field when interlaced) of fewer than 360
    // lines as one YCbCr codestream, taller ones as Y and CbCr: a 480 or 576
    // line progressive picture is of the second kind.
    const int lines = interlaced ? standard.height / 2 : standard.height;
    // Examples: 576 interlaced has fields of 288 lines and is of the first kind, 1080 interlaced
    // has 540 and is of the second, like 576 progressive with its full 576.
    const bool sd = lines < 360;
    const int64_t n = packet->m_frameNumber;
    const uint64_t size = packet->dataSize();
    const uint8_t *data = packet->data();
    const QString what = interlaced ? QStringLiteral("field") : QStringLiteral("frame");
    // decodeSource looks for the start of this text to decide whether to fetch the frame once
    // more, so errors caused by damaged data should begin with it and others should not.
    const QString constructFailed = QStringLiteral("Error: Failed to construct jp2 %1 [Id %2].").arg(what).arg(n);
    if (interlaced) {
        packet->m_dbTypeFlag = 1;
        packet->m_readerMark = 1;
    }

    // The device frames of the packet: one, or one per field.
    const uint8_t *frames[2] = {data, nullptr};
    uint64_t sizes[2] = {size, 0};
    int count = 1;
    if (interlaced) {
        const uint64_t first = packet->m_indexEntry.aux_value;
        // An offset equal to the size passes here and leaves a second field of 0 bytes, which the
        // length test in the loop below refuses.
        if (first > size) {
            m_strError = constructFailed + QStringLiteral(" Error: The first field passes the end of the data.");
            return false;
        }
        frames[1] = data + first;
        sizes[0] = first;
        sizes[1] = size - first;
        count = 2;
    }
    struct Field {
        const uint8_t *payload = nullptr;
        uint64_t length = 0;
        bool second = false;
    } fields[2];
    for (int i = 0; i < count; ++i) {
        // The order of the tests matters: the length is known to reach 48 before the four bytes at
        // offset 38 are read.
        if (!frames[i] || sizes[i] < 48 || loadBe32(frames[i] + 38) < 1) {
            m_strError = QStringLiteral("Error: Video frame NULL.");
            return false;
        }
        DeviceFrameHeader h;
        if (!readDeviceFrameHeader(frames[i], sizes[i], true, h)) {
            m_strError = constructFailed + QStringLiteral(" Error: The device frame's lengths pass the end of its data.");
            return false;
        }
        // The payloads are pointers into the packet's data, not copies. That data must stay in
        // place until the joining is finished, which is why the packet gets its new buffer at the
        // very end.
        fields[i].payload = frames[i] + h.headerLength;
        fields[i].length = h.payloadLength;
        fields[i].second = h.secondLength > 0;
        // The length is tested before byte 11 of the payload is read. An interlaced standard also
        // contradicts the clip's progressive coding flag, so the two together are refused.
        if (interlaced && (fields[i].length < 12 || fields[i].payload[11] != 1 || progressiveCoding)) {
            m_strError = QStringLiteral("Error: Z4 encoded type should only exist for progressive video format.");
            return false;
        }
    }
    // The first field decides whether there is a second picture. If the other field has no second
    // payload, the joining loop refuses the frame; a second payload in the second field alone
    // starts no second picture.
    const bool dual = fields[0].second;

    // Codestreams of each picture (the frame's, and the second payload's
    // for the reserved dual packet), fields one after the other.
    const uint64_t capacity = 3 * size + 1024;
    const int pictures = dual ? 2 : 1;
    Buffer out[2];
    uint64_t outSize[2] = {0, 0};
    uint64_t firstField[2] = {0, 0};
    myjp2k driver(2, nullptr, nullptr);
    for (int p = 0; p < pictures; ++p) {
        out[p].reset(static_cast<uint8_t *>(std::malloc(size_t(capacity))));
        if (!out[p]) {
            m_strError = QStringLiteral("Error: Failed to allocate memory");
            return false;
        }
        for (int i = 0; i < count; ++i) {
            if (p == 1 && !fields[i].second) {
                m_strError = constructFailed + QStringLiteral(" Error: Only one field has a second payload.");
                return false;
            }
            QString message;
            uint64_t length = 0;
            // Fields are written one behind the other: the output starts at outSize[p] and may use
            // what is left of the capacity. If the first field came out at 300 bytes and the
            // second at 280, outSize is 580 and firstField stays 300.
            const int rc = myjp2k::joinComponents(&driver, message, interlaced ? false : progressiveCoding,
                fields[i].payload, fields[i].length, false, out[p].get() + outSize[p], length,
                capacity - outSize[p], fields[i].second, p == 1, nullptr, 0, nullptr, 0, sd, 8, lines,
                standard.width);
            if (rc < 1) {
                if (message.isEmpty())
                    message = driver.lastError();
                m_strError = constructFailed + QLatin1Char(' ') + message;
                return false;
            }
            outSize[p] += length;
            if (i == 0)
                firstField[p] = length;
        }
    }

    if (dual) {
        const int64_t next = n + 1;
        CPacket *reserved = nullptr;
        {
            // No worker takes a packet while the workers' lock is held.
            QMutexLocker lock(&workersMutex());
            CPacket *p = m_pVideoStream->PacketOfFrame(next);
            // The packet of the next frame must still be empty and idle: not in use, without data
            // and not pending. It is looked at first and then claimed through FindPacket under the
            // same lock, so that its state cannot change in between.
            if (p && !p->isInUse() && p->dataSize() == 0 && !p->m_pending)
                reserved = m_pVideoStream->FindPacket(next);
        }
        if (!reserved) {
            m_strError = QStringLiteral("Error: Failed to get reserved dual packet id %1").arg(next);
            return false;
        }
        // The buffer is still owned by out[1] during the call and is let go after it succeeded. On
        // failure the local frees it, and the claimed packet is released so that it does not stay
        // blocked.
        if (!reserved->setBuffer(out[1].get(), outSize[1])) {
            releasePacket(reserved);
            m_strError = QStringLiteral("Error: Failed to allocate memory for encoded frame id %1").arg(next);
            return false;
        }
        out[1].release();
        reserved->m_pixelFormat = kCodestreamFormat;
        if (interlaced) {
            // The new boundary between the fields, counted in the rebuilt data. It has the same
            // meaning as in a field-coded packet that comes in, so a reader of the pair can split
            // it the same way.
            reserved->m_indexEntry.aux_value = quint32(firstField[1]);
            reserved->m_dbTypeFlag = 1;
            reserved->m_readerMark = 1;
        }
        // The data, format and field marks are in place before the packet is released, because
        // after that another worker may pick it up.
        reserved->m_pending = 0;
        reserved->m_readerFlag = 0;
        releasePacket(reserved);
        m_pMediaFile->WakeUp();
    }
    // The old data is given up here, after the last use of the payload pointers. The failures
    // above therefore leave the packet's data as it came.
    if (!packet->setBuffer(out[0].get(), outSize[0])) {
        m_strError = QStringLiteral("Error: Failed to allocate memory for encoded frame id %1").arg(n);
        return false;
    }
    out[0].release();
    if (interlaced)
        packet->m_indexEntry.aux_value = quint32(firstField[0]);
    packet->m_pixelFormat = kCodestreamFormat;
    packet->m_pending = 0;
    // With this flag cleared and no frame or picture in the packet, prepareForTarget takes the
    // codestream as finished and passes it through.
    packet->m_readerFlag = 0;
    return true;
}
