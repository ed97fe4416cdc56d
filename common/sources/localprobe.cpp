// Local media probing: pictures at 16 bits through the picture library,
// every other file through FFmpeg, QuickTime movies refined by VlmQt, and a
// JPEG 2000 MXF track file refined by the clip description beside it or, when
// there is none, by its picture descriptor (SMPTE ST 422 JPEG 2000 essence
// descriptor fields: stored size, sample and edit rate, duration, frame
// layout, codestream Rsiz). Other JPEG 2000 sources (QuickTime, MJ2) are
// judged by their first codestream's SIZ marker segment (ISO/IEC 15444-1
// A.5.1, inside a JP2 "jp2c" box of Annex I when wrapped) and the container's
// field information. Also the thumbnail search over picture folders.

#include "jobmodel.h"
#include "probe_p.h"

#include "media/ffwrappers.h"
#include "media/thumbnail.h"
#include "media/vlmqtclient.h"
#include "mxf/AS_DCP.h"
#include "settings/fileops.h"
#include "settings/settings.h"
#include "settings/utils.h"
#include "destformat/destformat.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <Magick++.h>

#include <climits>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Fills a source's media record, stream list and thumbnail from its path. probeLocal() wraps the
// caller's objects in a LocalProbe, whose run() picks pictures16() or withFfmpeg(). The FFmpeg
// route opens the file, surveys its streams in order, refines MXF data, reads the JPEG 2000 facts
// while the container is still open, closes it and only then searches for a thumbnail. Later steps
// rely on members that survey() and video() leave behind, such as the last video codec. Failures
// go through fail(), which sets the message and a flag that ends the survey.
constexpr qint64 kSearchMs = 30000;
// Caps only the search in pictures16(), which goes picture by picture. The search in thumbnail()
// has no such cap; it leaps ahead by doubling and is bounded by the picture count and kSearchMs.
constexpr qint64 kMaxPictureTries = 250;

// FFmpeg's own one-line description of a stream, decoding side.
QString describe(AVCodecContext *ctx)
{
    char buf[256] = {};
    avcodec_string(buf, sizeof buf, ctx, 0);
    return QString::fromUtf8(buf);
}

// True when a decoder for the context exists and opens; it is closed again.
// `found` tells whether FFmpeg has a decoder at all.
bool decoderOpens(const AVCodecParameters *par, bool *found = nullptr)
{
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    if (found)
        *found = codec != nullptr;
    if (!codec)
        return false;
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    if (!ctx)
        return false;
    // The parameters have to be in the context before it is opened, since decoders take their size
    // and setup data from there.
    bool ok = avcodec_parameters_to_context(ctx, par) >= 0 && avcodec_open2(ctx, codec, nullptr) >= 0;
    avcodec_free_context(&ctx);
    return ok;
}

// Frees the context on every way out of a scope, so the early returns in survey() and video() need
// no cleanup. A null context is fine, as avcodec_free_context() ignores it. Never copy a holder:
// both copies would free the same context.
struct ContextHolder {
    AVCodecContext *ctx = nullptr;
    ~ContextHolder() { avcodec_free_context(&ctx); }
};

// Rsiz 3 and 4 are the 2K and 4K digital cinema profiles.
bool isCinemaProfile(unsigned rsiz)
{
    return rsiz == 3 || rsiz == 4;
}

// Two fields to a frame, as the container tells it (QuickTime and MJ2
// 'fiel' arrive as FFmpeg's field order).
bool hasTwoFields(const AVCodecParameters *par)
{
    // An unknown order gives the same false as a progressive one. video() therefore tests for
    // AV_FIELD_UNKNOWN itself before it lets the pictures decide.
    return par->field_order != AV_FIELD_UNKNOWN && par->field_order != AV_FIELD_PROGRESSIVE;
}

unsigned be16(const uint8_t *p)
{
    return unsigned(p[0]) << 8 | p[1];
}

// Returns 64 bits so that codestreamProfile() can shift the upper half of a long box length by 32
// without losing it. The caller must have checked that four bytes are there.
quint64 be32(const uint8_t *p)
{
    return quint64(be16(p)) << 16 | be16(p + 2);
}

// Rsiz of a codestream given bare or in a "jp2c" box among top-level boxes
// (a JP2 file, an MJ2 sample); -1 when there is none.
int codestreamProfile(const uint8_t *data, size_t size)
{
    // A bare codestream starts with FF 4F and skips the box walk. Data under four bytes enters the
    // walk too, and ends there with -1 because no box header fits.
    if (size < 4 || data[0] != 0xFF || data[1] != 0x4F) {
        size_t pos = 0;
        for (;;) {
            // pos never passes size, because a box is checked against the remaining bytes before
            // it is stepped over; the unsigned subtraction therefore cannot wrap.
            if (size - pos < 8)
                return -1;
            quint64 length = be32(data + pos);
            size_t header = 8;
            // A length of 1 means the real length follows the type as 64 bits, which makes the
            // header 16 bytes. A length of 0 means the box runs to the end of the data.
            if (length == 1) {
                if (size - pos < 16)
                    return -1;
                length = be32(data + pos + 8) << 32 | be32(data + pos + 12);
                header = 16;
            } else if (length == 0) {
                length = size - pos;
            }
            // A length below the header size would make the payload size wrap around, or, so
            // small, hardly move the walk forward. One beyond the remaining bytes would read past
            // the buffer.
            if (length < header || length > size - pos)
                return -1;
            if (std::memcmp(data + pos + 4, "jp2c", 4) == 0) {
                // Narrows the data to the box payload. With a 12-byte box, then a 20-byte one,
                // then "jp2c", pos goes 0, 12, 32 and the codestream starts at byte 40.
                data += pos + header;
                size = size_t(length) - header;
                break;
            }
            pos += size_t(length);
        }
    }
    // SOC, then SIZ with its length before Rsiz.
    if (size < 8 || data[0] != 0xFF || data[1] != 0x4F || data[2] != 0xFF || data[3] != 0x51)
        return -1;
    // The two markers take bytes 0 to 3 and the SIZ length bytes 4 and 5, so Rsiz sits in bytes 6
    // and 7. This is why eight bytes are required above.
    return int(be16(data + 6));
}

// What the thumbnail search learns of a JPEG 2000 source.
struct Jp2kFacts {
    bool read = false;
    bool dcinema = false;
    bool interlaced = false;
    // Set only from a track file's descriptor, where it makes describeFromTrackFile() double the
    // height and halve the rate. The first-frame reader sets interlaced alone, which changes no
    // sizes.
    bool twoFields = false;
    int width = 0;
    int height = 0;
    int rateNum = 0;
    int rateDen = 1;
    int editRateNum = 0;
    qint64 frames = 0;
};

// Opens the file a second time through the MXF reader, independent of FFmpeg's context. If opening
// or reading the descriptor fails, the defaults come back: not digital cinema, not interlaced, all
// sizes zero.
Jp2kFacts readTrackFileFacts(const QString &path)
{
    Jp2kFacts f;
    ASDCP::JP2K::MXFReader reader;
    if (!reader.OpenRead(QFile::encodeName(path).constData()).Success())
        return f;
    ASDCP::JP2K::PictureDescriptor desc;
    if (!reader.FillPictureDescriptor(desc).Success())
        return f;
    f.read = true;
    f.dcinema = isCinemaProfile(desc.Rsize);
    // Layout 1 means separate fields, so StoredHeight below counts the lines of one field, not of
    // the whole frame.
    f.twoFields = desc.FrameLayout == 1;
    f.interlaced = f.twoFields;
    f.width = int(desc.StoredWidth);
    f.height = int(desc.StoredHeight);
    // The edit rate stands in when the sample rate is zero. Its numerator is also kept apart in
    // editRateNum, because describeFromTrackFile() compares the two.
    const ASDCP::Rational &rate = desc.SampleRate.Numerator ? desc.SampleRate : desc.EditRate;
    f.rateNum = rate.Numerator;
    f.rateDen = rate.Denominator;
    f.editRateNum = desc.EditRate.Numerator;
    f.frames = desc.ContainerDuration;
    return f;
}

// A JPEG 2000 stream in any other container: the profile of its first
// codestream and the container's field information.
Jp2kFacts readFirstFrameFacts(AVFormatContext *fmt, int index)
{
    Jp2kFacts f;
    // Taken from the container before any packet is read, so it holds even if no usable packet
    // turns up.
    f.interlaced = hasTwoFields(fmt->streams[index]->codecpar);
    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return f;
    // Reading moves the container's position forward, so this runs after the survey and just
    // before withFfmpeg() closes the file. Only the first non-empty packet of the wanted stream is
    // judged, whether or not a profile is found in it.
    while (av_read_frame(fmt, packet) >= 0) {
        const bool ours = packet->stream_index == index && packet->data && packet->size > 0;
        if (ours) {
            const int rsiz = codestreamProfile(packet->data, size_t(packet->size));
            f.read = rsiz >= 0;
            f.dcinema = f.read && isCinemaProfile(unsigned(rsiz));
        }
        av_packet_unref(packet);
        // Gives up once about 50 million bytes have gone by without a packet of this stream.
        // Without an I/O context there is no position to measure, so a single packet is the limit.
        if (ours || !fmt->pb || avio_tell(fmt->pb) > 50000000)
            break;
    }
    av_packet_free(&packet);
    return f;
}

// The pictures the container says `st` holds: its sample table's count
// (QuickTime, MP4), else its duration where FFmpeg took it from the time
// stamps at both ends (transport and program streams), never from a bit
// rate; -1 otherwise.
qint64 containerPictureCount(const AVFormatContext *fmt, const AVStream *st)
{
    if (st->nb_frames > 0)
        return st->nb_frames;
    // The duration counts only when it came from time stamps and can be converted; a zero or
    // negative time base would make the rescaling below meaningless.
    if (fmt->duration_estimation_method != AVFMT_DURATION_FROM_PTS || st->duration <= 0 || st->time_base.num <= 0
        || st->time_base.den <= 0)
        return -1;
    const AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate
                                                                                     : st->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        return -1;
    // Converts the duration into units of one picture. A duration of 900000 in a 1/90000 time base
    // is 10 seconds; at 25/1 the unit is 1/25 second, which gives 250 pictures.
    return av_rescale_q(st->duration, st->time_base, av_inv_q(rate));
}

// H.264 chroma_format_idc of a picture format; `fallback` when unknown.
int chromaFormatOf(AVPixelFormat format, int fallback)
{
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
    if (!d)
        return fallback;
    if (d->nb_components == 1)
        return 0;
    // The shifts say how often width and height are halved for chroma: yuv420p has 1 and 1,
    // yuv422p 1 and 0, yuv444p 0 and 0. Other layouts, such as 4:1:1 with 2 and 0, end in the
    // fallback.
    if (d->log2_chroma_w == 1 && d->log2_chroma_h == 1)
        return 1;
    if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0)
        return 2;
    if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0)
        return 3;
    return fallback;
}

// The one video record of a JPEG 2000 track file.
SourceStream jpeg2000Record(int width, int height, double rate)
{
    SourceStream v = probe_detail::streamRecord(QStringLiteral("Video"), AV_CODEC_ID_JPEG2000, 0);
    v.supported = v.selected = true;
    // arg() fills the lowest marker still present, so the missing %2 does no harm as long as the
    // calls keep this order. 1998, 1080 and 24 give "Video: Jpeg 2000, 1998x1080 PAR 1:1 24.00
    // fps".
    v.desc = QStringLiteral("Video: %1, %3x%4 PAR 1:1 %5 fps")
                 .arg(QStringLiteral("Jpeg 2000"))
                 .arg(width)
                 .arg(height)
                 .arg(QString::asprintf("%.02f", rate));
    return v;
}

// The working state of one local probe.
struct LocalProbe {
    CMyInputSource &in;
    // Refers to the media record inside `in`, so whatever is written here reaches the caller at
    // once, even when the probe fails later.
    KrvMedia &m;
    QString &path;
    bool noThumbnail;
    QString &errorText;
    const QString &destinationCodec;
    // Belongs to the caller, so a loaded movie outlives this probe.
    std::unique_ptr<VlmQtClient> &movie;

    // Null before opening and again after avformat_close_input(), which resets it. That lets the
    // destructor close it on early returns without closing it twice.
    AVFormatContext *fmt = nullptr;
    // FFmpeg has one demuxer for the whole family, with "mov" in its name, so MP4 and MJ2 files
    // count as QuickTime here as well.
    bool quickTime = false;
    bool rendered = false;
    // Set by the first video stream found to be supported. Later video streams are then passed
    // over, and without it the probe ends in an error.
    bool videoAccepted = false;
    // Codec of the video stream examined last, even if that stream turned out unsupported.
    // isJp2kTrackFile() depends on it and so has no meaning before the survey.
    int lastVideoCodec = AV_CODEC_ID_NONE;
    int lastVideoIndex = -1;
    bool useFfmpeg = false;
    QString hint = QStringLiteral("File");
    // Either null or the address of loadedMedia below, so a LocalProbe must not be copied.
    const KrvMedia *thumbMedia = nullptr;
    KrvMedia loadedMedia;
    bool noDescription = false;
    Jp2kFacts facts;
    bool failed = false;
    // The raw rate last handed to normalize(), kept only for the QuickTime frame rate error text.
    int lastNum = 0;
    int lastDen = 0;

    LocalProbe(CMyInputSource &i, QString &p, bool noThumb, QString &err, const QString &codec,
        std::unique_ptr<VlmQtClient> &mv)
        : in(i), m(i.clip.m_entry.m_media), path(p), noThumbnail(noThumb), errorText(err), destinationCodec(codec),
          movie(mv)
    {
    }
    ~LocalProbe()
    {
        if (fmt)
            avformat_close_input(&fmt);
    }

    // Always returns false so that callers can write "return fail(...)". The flag is for survey(),
    // which returns nothing: the loop in withFfmpeg() sees the failure through it.
    bool fail(const QString &text)
    {
        errorText = text;
        failed = true;
        return false;
    }

    bool isPictureFolder() const { return in.type == QLatin1String("Picture folder"); }

    bool run();
    bool pictures16();
    bool withFfmpeg();
    void survey(int i);
    void audio(AVStream *st, AVCodecContext *ctx, SourceStream &rec);
    bool video(AVStream *st, AVCodecContext *ctx, SourceStream &rec, int i);
    void normalize(int num, int den, int height);
    int moviePictureTrack() const;
    bool isJp2kTrackFile() const
    {
        return path.endsWith(QLatin1String(".mxf")) && lastVideoCodec == AV_CODEC_ID_JPEG2000;
    }
    void refineMxf();
    void readJp2kFacts();
    bool thumbnail();
    void describeFromTrackFile(const Jp2kFacts &f);
};

bool LocalProbe::run()
{
    // An empty path counts as nothing to probe and succeeds with `in` untouched. The type "File"
    // is the exception and goes on to the opening step.
    if (path.isEmpty() && in.type != QLatin1String("File"))
        return true;
    if (isPictureFile(path) && image_lib_is_extended_picture(path))
        return pictures16();
    return withFfmpeg();
}

bool LocalProbe::pictures16()
{
    QString text;
    int width = 0;
    int height = 0;
    bool alpha = false;
    if (!image_lib_get_info(path, text, width, height, alpha))
        return fail(QStringLiteral("Error: Failed to find stream information from source file"));
    in.alpha = alpha;
    SourceStream v = probe_detail::streamRecord(QStringLiteral("Video"), AV_CODEC_ID_NONE, 0);
    v.supported = v.selected = true;
    v.desc = text;
    in.streams.append(v);
    m.video_width = width;
    m.video_height = height;
    m.pixel_aspect_ratio_num = 1;
    m.pixel_aspect_ratio_den = 1;
    if (noThumbnail)
        return true;

    QElapsedTimer timer;
    timer.start();
    qint64 tries = 1;
    if (isPictureFolder()) {
        // A folder tries at most 250 pictures, fewer if it holds fewer, while a single file keeps
        // its one try. An empty folder has nothing to show and fails here.
        tries = qMin(in.pictureSequence.pictureCount, kMaxPictureTries);
        if (tries < 1)
            return fail(QStringLiteral("Error: Cannot create thumbnail."));
    }
    bool found = false;
    for (qint64 i = 0; i < tries; ++i) {
        QString name = path;
        if (isPictureFolder()) {
            // A folder with one picture is exempt from the time limit, so that picture is tried
            // however slow the disk is.
            if (tries != 1 && timer.elapsed() > kSearchMs)
                break;
            name = in.pictureFileName(i);
        }
        ImageLibPicture picture = image_lib_read(name);
        if (!picture)
            continue;
        const bool black = image_lib_is_black(*picture, errorText);
        // The first black picture is kept as a fallback. Further black ones are no better, so they
        // are dropped before the costly conversion.
        if (found && black)
            continue;
        // The conversion must come before the move below, which leaves `picture` empty.
        std::unique_ptr<QImage> big = image_lib_to_qimage(*picture, QStringLiteral("BMP"));
        in.thumbnailPicture = std::move(picture);
        in.picture = big ? *big : QImage();
        in.thumbnail = thumbnailOf(in.picture);
        if (!black)
            return true;
        found = true;
    }
    if (found)
        return true;
    return fail(QStringLiteral("Error: Cannot create thumbnail."));
}

bool LocalProbe::withFfmpeg()
{
    // The file is named: among many inputs the text alone tells none apart.
    const QString unopened = QStringLiteral("Error: Failed to open input file %1").arg(path);
    if (ffOpenInputFile(&fmt, path, nullptr, nullptr) != 0)
        return fail(unopened);
    quickTime = fmt->iformat && QString::fromLatin1(fmt->iformat->name).contains(QLatin1String("mov"));
    // A JPEG 2000 first frame that no picture can be is refused before the
    // movie library or FFmpeg's probe decodes it.
    QString refusal;
    if (ffCheckJpeg2000Frames(fmt, &refusal) < 0)
        return fail(QStringLiteral("Error: Failed to find stream information. ") + refusal);
    CSettings &settings = globalSettings();
    if (quickTime && settings.hasQuickTime()) {
        // Replaces whatever client the caller's pointer held before.
        movie = std::make_unique<VlmQtClient>(settings.quickTimeHandle, &settings.quickTimeLibrary);
        if (!movie->load(path)) {
            // A failure always carries a message: callers tell failures by it.
            const QString text = movie->getLastError();
            return fail(text.isEmpty() ? unopened : text);
        }
        // A movie that loads but cannot be drawn is no failure: video() then mostly keeps FFmpeg's
        // values, and thumbnail() works without the client.
        rendered = movie->tryToRenderVideo(true);
    }
    if (ffFindStreamInfo(fmt, &refusal) < 0)
        return fail(refusal.isEmpty()
                ? QStringLiteral("Error: Failed to find stream information.")
                : QStringLiteral("Error: Failed to find stream information. ") + refusal);

    for (unsigned i = 0; i < fmt->nb_streams && !failed; ++i)
        survey(int(i));
    if (failed)
        return false;
    // Needs the codec found by the survey, and has to run before the thumbnail because it chooses
    // the hint and the media record used there.
    refineMxf();
    if (videoAccepted && !noThumbnail)
        readJp2kFacts();
    // The facts are read by now, and the thumbnail maker is given the file by name, not this
    // context.
    avformat_close_input(&fmt);

    if (videoAccepted && !noThumbnail && !thumbnail())
        return false;
    if (!videoAccepted)
        return fail(QStringLiteral("Error: Failed to find any valid video stream."));
    return true;
}

// Adds one record for a stream, or none if its parameters cannot be read, it is a video stream not
// wanted, or video() fails. A video stream without a working decoder is still recorded as
// unsupported, and the next video stream gets its chance.
void LocalProbe::survey(int i)
{
    AVStream *st = fmt->streams[i];
    if (!st || !st->codecpar)
        return;
    SourceStream rec = probe_detail::streamRecord(QStringLiteral("Unknown"), AV_CODEC_ID_NONE, i);
    ContextHolder holder;
    // No codec is given because this context is never opened; it only carries the parameters that
    // describe() prints.
    holder.ctx = avcodec_alloc_context3(nullptr);
    if (!holder.ctx || avcodec_parameters_to_context(holder.ctx, st->codecpar) < 0)
        return;
    AVCodecContext *ctx = holder.ctx;
    switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        // A movie shows the pictures of its first enabled picture track; its
        // other picture tracks are not read.
        if (videoAccepted || (quickTime && i != moviePictureTrack()))
            return;
        if (!video(st, ctx, rec, i))
            return;
        break;
    case AVMEDIA_TYPE_AUDIO:
        audio(st, ctx, rec);
        break;
    default:
        rec.desc = describe(ctx);
        rec.selected = false;
        break;
    }
    in.streams.append(rec);
}

void LocalProbe::audio(AVStream *st, AVCodecContext *ctx, SourceStream &rec)
{
    const int codec = st->codecpar->codec_id;
    rec.desc = describe(ctx);
    if (codec == AV_CODEC_ID_AC3 && !rec.desc.contains(QLatin1String("ac3"), Qt::CaseInsensitive)) {
        if (!rec.desc.contains(QLatin1String("Audio:"), Qt::CaseInsensitive))
            rec.desc.prepend(QStringLiteral("AC3 "));
        else
            rec.desc.replace(QLatin1String("Audio:"), QLatin1String("Audio: AC3"));
    }
    if (codec == AV_CODEC_ID_AC3)
        rec.desc.remove(QLatin1String("0x0000"));
    rec.type = QStringLiteral("Audio");
    rec.audioChannels = st->codecpar->ch_layout.nb_channels;
    // Holds the audio codec here in spite of its name; the loop below compares it between audio
    // records.
    rec.videoCodecId = codec;
    rec.supported = audioStreamSupported(st->codecpar, destinationCodec);
    rec.selected = rec.supported;
    // Selected audio streams must share one codec, and the first selected one decides. With PCM,
    // PCM and AAC tracks of otherwise supported kinds, both PCM tracks stay selected and the AAC
    // track does not.
    for (const SourceStream &s : in.streams)
        if (s.type == QLatin1String("Audio") && s.selected && s.videoCodecId != codec)
            rec.selected = false;
}

// Prefers the first picture track flagged as default, else takes the first one at all; cover art
// does not count. With cover art at 0 and pictures at 1 and 2, of which only 2 is default, the
// result is 2. It returns -1 when there is none, which matches no stream.
int LocalProbe::moviePictureTrack() const
{
    int first = -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream *st = fmt->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (st->disposition & AV_DISPOSITION_DEFAULT)
            return int(i);
        if (first < 0)
            first = int(i);
    }
    return first;
}

void LocalProbe::normalize(int num, int den, int height)
{
    lastNum = num;
    lastDen = den;
    int outNum = 0;
    int outDen = 1;
    // outNum starts at zero, so a rate that cannot be normalized leaves m.frame_rate_num at zero,
    // and video() takes that as a sign to try another source. video() works out in.interlaced
    // before it calls this.
    normalizeFrameRate(height, quickTime, num, den, outNum, outDen, in.frameRateText, in.interlaced);
    m.frame_rate_num = outNum;
    m.frame_rate_den = outDen;
}

bool LocalProbe::video(AVStream *st, AVCodecContext *ctx, SourceStream &rec, int i)
{
    const AVCodecParameters *par = st->codecpar;
    const int codec = par->codec_id;
    // Zero means "no rate yet" for the tests below, so a value left from an earlier stream must
    // not survive.
    m.frame_rate_num = 0;
    rec.type = QStringLiteral("Video");
    rec.videoCodecId = codec;
    lastVideoCodec = codec;
    lastVideoIndex = i;
    useFfmpeg = false;

    AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
    const int w = par->width;
    const int h = par->height;
    // These coded sizes are stored narrower than they are shown, and the fixed ratios override the
    // container: 1440 x 4/3 and 1280 x 3/2 both give 1920, and 960 x 4/3 gives 1280.
    if (codec == AV_CODEC_ID_WMV3 && w == 1440 && h == 1080)
        sar = AVRational{ 4, 3 };
    else if (codec == AV_CODEC_ID_DVVIDEO && w == 1440 && h == 1080)
        sar = AVRational{ 4, 3 };
    else if (codec == AV_CODEC_ID_DVVIDEO && w == 1280 && h == 1080)
        sar = AVRational{ 3, 2 };
    else if (codec == AV_CODEC_ID_DVVIDEO && w == 960 && h == 720)
        sar = AVRational{ 4, 3 };
    else if (sar.num == 0)
        sar = AVRational{ 1, 1 };
    m.pixel_aspect_ratio_num = sar.num;
    m.pixel_aspect_ratio_den = sar.den;

    rec.desc = describe(ctx);
    // The QuickTime field count ('fiel' atom) arrives as the field order.
    if (quickTime)
        in.interlaced = hasTwoFields(par) ? 1 : 0;
    // Where the container tells nothing (AVI never does), the pictures say
    // it: FFmpeg's decoder reads it from the first one's headers. MPEG-2,
    // H.264 and VC-1 are judged by their stream headers below; JPEG 2000
    // fields are told by their wrapping (its thumbnail maker).
    const bool byHeaders = codec == AV_CODEC_ID_MPEG2VIDEO || codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_VC1;
    if (!byHeaders && codec != AV_CODEC_ID_JPEG2000 && par->field_order == AV_FIELD_UNKNOWN && !isPictureFolder()) {
        int chroma = 1;
        in.interlaced = isStreamInterlaced(fmt, i, codec, chroma) ? 1 : 0;
    }

    if ((codec == AV_CODEC_ID_MPEG2VIDEO || codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_VC1)
        && avcodec_find_decoder(par->codec_id)) {
        const AVCodec *dec = avcodec_find_decoder(par->codec_id);
        // Opened only to prove that the decoder works, and freed at the end of this block. For
        // these three codecs a decoder that exists but does not open ends the whole probe.
        ContextHolder opened;
        opened.ctx = avcodec_alloc_context3(dec);
        if (!opened.ctx || avcodec_parameters_to_context(opened.ctx, par) < 0
            || avcodec_open2(opened.ctx, dec, nullptr) < 0) {
            fail(QStringLiteral("Error: Failed to open video decoder"));
            return false;
        }
        int chroma = 1;
        in.interlaced = isStreamInterlaced(fmt, i, codec, chroma) ? 1 : 0;
        // MP4 and QuickTime keep the sequence parameters in the sample
        // description, not in the packets: there FFmpeg's picture format,
        // read from those parameters, tells the chroma format.
        if (codec == AV_CODEC_ID_H264 && chroma == 1)
            chroma = chromaFormatOf(AVPixelFormat(par->format), chroma);
        if (codec == AV_CODEC_ID_VC1)
            rec.vc1AdvancedProfile = par->profile > 1;
        if (codec == AV_CODEC_ID_H264) {
            rec.h264Chroma420 = chroma == 1;
            // Brings the pixel format in the text into line with the chroma format found. If the
            // text does not say yuv420p, nothing changes.
            if (chroma == 0)
                rec.desc.remove(QLatin1String("yuv420p"));
            else if (chroma == 2)
                rec.desc.replace(QLatin1String("yuv420p"), QLatin1String("yuv422p"));
            else if (chroma == 3)
                rec.desc.replace(QLatin1String("yuv420p"), QLatin1String("yuv444p"));
        }
    }

    if (st->avg_frame_rate.num != 0 && st->avg_frame_rate.den != 0)
        normalize(st->avg_frame_rate.num, st->avg_frame_rate.den, h);
    // Still zero when the stream has no average rate or normalize() could make nothing of it; only
    // then are the other sources tried.
    if (m.frame_rate_num == 0) {
        if (st->r_frame_rate.num != 0 && st->r_frame_rate.den != 0)
            normalize(st->r_frame_rate.num, st->r_frame_rate.den, h);
        else
            normalize(st->time_base.num, st->time_base.den, h);
    }
    // Saved before the QuickTime branch below can overwrite frameRateText with the movie library's
    // rate.
    in.probeFrameRateText = in.frameRateText;
    if (!isPictureFolder() && !rec.desc.contains(QLatin1String("fps")) && !in.frameRateText.isEmpty())
        rec.desc += QStringLiteral(" ") + in.frameRateText + QStringLiteral(" fps");
    m.video_width = w;
    m.video_height = h;
    in.containerPictures = containerPictureCount(fmt, st);

    if (quickTime && movie) {
        QtTrackInfo track;
        if (movie->getTrackInfo(i, &track)) {
            if (track.rateNum == 0) {
                fail(QStringLiteral("Error: Internal Quicktime framerate calculation error %1/%2. Please contact Velmora")
                         .arg(lastNum)
                         .arg(lastDen));
                return false;
            }
            // For these tracks FFmpeg's description, size and rate stay as they are, and the flag
            // also keeps the movie client out of thumbnail().
            if (track.codecId == 25 && track.width <= 720) {
                useFfmpeg = true;
            } else if (track.nominalRateText == in.frameRateText) {
                // Both sides agree on the rate, so no separate QuickTime rate is kept.
                // Description, size and aspect come from the movie library only if it can draw the
                // movie.
                in.qtFrameRateText.clear();
                in.qtRawFrameRateText.clear();
                if (rendered) {
                    rec.desc = track.description;
                    m.pixel_aspect_ratio_num = track.parNum;
                    m.pixel_aspect_ratio_den = track.parDen;
                    m.video_width = movie->width;
                    m.video_height = movie->height;
                    in.interlaced = track.interlaced;
                }
            } else {
                // The rates differ, say 29.97 from FFmpeg and 30 from the movie library, so the
                // second is stored beside the first. It replaces the first only when FFmpeg found
                // none or the library draws the movie.
                in.qtFrameRateNum = track.rateNum;
                in.qtFrameRateDen = track.rateDen;
                in.qtFrameRateText = track.nominalRateText;
                in.qtRawFrameRateText = track.measuredRateText;
                if (m.frame_rate_num == 0 || rendered) {
                    rec.desc = track.description;
                    m.pixel_aspect_ratio_num = track.parNum;
                    m.pixel_aspect_ratio_den = track.parDen;
                    m.frame_rate_num = track.rateNum;
                    m.frame_rate_den = track.rateDen;
                    in.interlaced = track.interlaced;
                    m.video_width = movie->width;
                    m.video_height = movie->height;
                    in.frameRateText = frameRateText(m.frame_rate_num, m.frame_rate_den);
                }
            }
        }
    }
    if (!quickTime && m.frame_rate_num == 0) {
        fail(QStringLiteral("Error: Failed to determine frame rate source."));
        return false;
    }
    if (isPictureFolder())
        in.alpha = false;

    const bool movieRenders = quickTime && rendered && !useFfmpeg;
    if (codec == AV_CODEC_ID_JPEG2000) {
        // Accepted without trying a decoder, unlike the codecs handled below.
        rec.supported = true;
    } else {
        if (!movieRenders) {
            const QString plain = QStringLiteral("%1x%2").arg(m.video_width).arg(m.video_height);
            const bool hasPar = rec.desc.contains(QLatin1String(" PAR "));
            QString replacement;
            if (codecKeepsPixelAspect(destinationCodec)) {
                replacement = hasPar ? plain
                                     : QStringLiteral("%1x%2 PAR %3:%4")
                                           .arg(m.video_width)
                                           .arg(m.video_height)
                                           .arg(m.pixel_aspect_ratio_num)
                                           .arg(m.pixel_aspect_ratio_den);
            } else {
                const int den = m.pixel_aspect_ratio_den ? m.pixel_aspect_ratio_den : 1;
                // Widens the picture to square pixels: 1440x1080 at 4:3 becomes 1920x1080. The
                // product is formed in 64 bits to avoid overflow, and a zero denominator was
                // replaced by 1 above.
                const int width = int(qint64(m.pixel_aspect_ratio_num) * m.video_width / den);
                replacement = hasPar ? QStringLiteral("%1x%2").arg(width).arg(m.video_height)
                                     : QStringLiteral("%1x%2 PAR 1:1").arg(width).arg(m.video_height);
            }
            rec.desc.replace(plain, replacement);
        }
        if (movieRenders) {
            rec.supported = true;
        } else if (codec == AV_CODEC_ID_PRORES) {
            fail(QStringLiteral("Error: Application has failed to open Apple ProRes video decoder."));
            return false;
        } else if (codec == AV_CODEC_ID_MPEG2VIDEO) {
            rec.supported = true;
        } else {
            bool found = false;
            // Two outcomes are kept apart: no decoder at all ends the probe with an error, while
            // one that does not open merely marks the stream as unsupported.
            const bool opens = decoderOpens(par, &found);
            if (!found) {
                fail(QStringLiteral("Error: Possible unsupported codec for stream %1 : %2").arg(i).arg(rec.desc));
                return false;
            }
            rec.supported = opens;
        }
    }
    rec.selected = rec.supported;
    if (rec.supported)
        videoAccepted = true;
    return true;
}

void LocalProbe::refineMxf()
{
    if (!isJp2kTrackFile())
        return;
    const QFileInfo info(path);
    QDir dir(info.absolutePath());
    // Only the first .dbc file met in the folder is used, in whatever order the system lists them.
    // If it does not load, the survey's results stand and the hint stays "File".
    const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Unsorted);
    for (const QFileInfo &f : files) {
        if (!f.fileName().endsWith(QLatin1String(".dbc"), Qt::CaseInsensitive))
            continue;
        myCDB scratch;
        KrvMedia loaded;
        if (scratch.loadContentDbc(f.absoluteFilePath(), loaded)) {
            // Overwrites everything video() stored in the media record; the gaps are then filled
            // below before the copy for the thumbnail maker is taken.
            m = loaded;
            if (m.pixel_aspect_ratio_num == 0) {
                m.pixel_aspect_ratio_num = 1;
                m.pixel_aspect_ratio_den = 1;
            }
            m.enc_type = m.stream_type == 11 ? QStringLiteral("JP2K FOR DCINEMA")
                : (m.stream_type == 9 || m.stream_type == 10) ? QStringLiteral("JPEG 2000")
                                                                : QStringLiteral("JPEG 2000 FOR QRT");
            hint = m.enc_type;
            loadedMedia = m;
            thumbMedia = &loadedMedia;
            // The clip description replaces the survey entirely, so one video record takes the
            // place of all streams found.
            in.streams.clear();
            const SourceStream v = jpeg2000Record(
                m.video_width, m.video_height, m.frame_rate_den ? double(m.frame_rate_num) / m.frame_rate_den : 0.0);
            // A standard outside the table borrows the interlace flag of the last entry, so the
            // index never leaves the array.
            const int row = m.video_standard;
            in.interlaced = row >= 0 && row < kVideoStandardCount ? videoStandards[row].interlaced
                                                                  : videoStandards[kVideoStandardCount - 1].interlaced;
            in.streams.append(v);
        }
        return;
    }
    hint = path.contains(QLatin1String(".vid.mxf")) ? QStringLiteral("JPEG 2000") : QStringLiteral("JP2K FOR DCINEMA");
    // Makes thumbnail() call describeFromTrackFile() once it has a picture, so without a thumbnail
    // the survey's values remain.
    noDescription = true;
}

// A track file describes itself in its picture descriptor; any other
// JPEG 2000 source is judged by its first frame.
void LocalProbe::readJp2kFacts()
{
    if (isJp2kTrackFile())
        facts = readTrackFileFacts(path);
    else if (lastVideoCodec == AV_CODEC_ID_JPEG2000 && lastVideoIndex >= 0)
        facts = readFirstFrameFacts(fmt, lastVideoIndex);
}

bool LocalProbe::thumbnail()
{
    QElapsedTimer timer;
    timer.start();
    bool found = false;
    QImage big;
    CThumbnail maker;
    VlmQtClient *client = nullptr;
    // The movie client is passed on only if it can draw the movie and neither the survey nor the
    // V210 codec rules it out; otherwise the maker gets null.
    if (movie && rendered && !useFfmpeg && lastVideoCodec != AV_CODEC_ID_V210)
        client = movie.get();
    const bool folder = isPictureFolder();
    const qint64 count = in.pictureSequence.pictureCount;
    qint64 i = 0;
    for (;;) {
        QString name = path;
        if (folder) {
            // The search ends at the last picture; a picture that cannot be
            // read is passed over rather than tried again.
            if (i >= count || timer.elapsed() > kSearchMs)
                break;
            name = in.pictureFileName(i);
        }
        QImage work;
        const bool ok = maker.getThumbnail(name, work, hint, -1, thumbMedia, client);
        if (ok) {
            if (!in.streams.isEmpty() && in.streams.first().videoCodecId == AV_CODEC_ID_JPEG2000)
                in.dcinemaCompatible = facts.dcinema;
            if (!found) {
                big = work;
                found = true;
            }
            if (!CThumbnail::isBlack(work)) {
                big = work;
                break;
            }
        }
        // A single file has just one try, so even a black picture is accepted from it.
        if (!folder)
            break;
        // After a black picture the search leaps ahead, as films often open on black; after an
        // unreadable one it moves by one. With 20 black pictures it visits 0, 2, 4, 8, 16, then
        // 17, 18 and 19, because 32 would lie past the end.
        if (!ok)
            i = i + 1;
        else if (i == 0)
            i = 2;
        else if (2 * i < count)
            i = 2 * i;
        else
            i = i + 1;
    }
    if (!found)
        return fail(QStringLiteral("Error: Cannot create thumbnail. Possible unsupported codec"));
    if (noDescription)
        describeFromTrackFile(facts);
    // Only fills in what the survey left at 0; an interlaced result found earlier is never taken
    // back.
    if (in.interlaced == 0)
        in.interlaced = facts.interlaced || (thumbMedia && thumbMedia->video_standard >= 0
                                                && thumbMedia->video_standard < kVideoStandardCount
                                                && videoStandards[thumbMedia->video_standard].interlaced)
            ? 1
            : 0;
    probe_detail::finishThumbnails(in, big);
    return true;
}

void LocalProbe::describeFromTrackFile(const Jp2kFacts &f)
{
    in.dcinemaCompatible = f.dcinema;
    in.streams.clear();

    m.video_width = f.width;
    m.video_height = f.height;
    m.frame_rate_num = f.rateNum;
    m.frame_rate_den = f.rateDen;
    in.frameRateText = frameRateText(m.frame_rate_num, m.frame_rate_den);

    qint64 frames = f.twoFields ? f.frames / 2 : f.frames;
    // Holds the number of the last frame counted from zero, so 240 frames give 239 and a single
    // frame gives 0.
    m.video_frames = int(frames - 1);
    // Differing numerators are taken as two pictures per edit unit. With a sample rate of 48/1, an
    // edit rate of 24/1 and a duration of 240, video_frames becomes 479.
    if (f.editRateNum != f.rateNum) {
        m.dual3d = 1;
        m.video_frames = int(2 * frames - 1);
    }
    const double rate = f.rateDen ? double(f.rateNum) / f.rateDen : 0.0;
    // Two fields make one frame: 1920x540 at 50 is described as 1920x1080 at 25. The media record
    // is changed to match just below.
    SourceStream v = f.twoFields ? jpeg2000Record(f.width, 2 * f.height, 0.5 * rate)
                                 : jpeg2000Record(f.width, f.height, rate);
    if (f.twoFields) {
        in.interlaced = 1;
        m.video_height = 2 * f.height;
        m.frame_rate_num = f.rateNum / 2;
        in.frameRateText = frameRateText(m.frame_rate_num, m.frame_rate_den);
    }

    // A one-frame file or a zero rate base gives no estimate (0 Mbit).
    qint64 mbit = 0;
    if (m.video_frames > 0 && m.frame_rate_den != 0) {
        // Dividing by the frames first keeps the product small. 250000000 bytes, 239 frames and
        // 24/1 give 1046025 bytes a frame and 25104600 a second; 131072 bytes are one Mbit of 2^20
        // bits, so the result is 191.
        const qint64 bytesPerSecond = in.size / m.video_frames * m.frame_rate_num / m.frame_rate_den;
        mbit = bytesPerSecond / 131072;
    }
    // With this hint video_bitrate holds a code, 8 or 7, instead of a rate: 124 Mbit or less is
    // shown as 125, and more, such as 191, as 250. Otherwise it holds bits per second.
    if (hint == QLatin1String("JPEG 2000")) {
        if (mbit <= 124) {
            m.video_bitrate = 8;
            v.desc += QStringLiteral(" 125 Mbits/s");
        } else {
            m.video_bitrate = 7;
            v.desc += QStringLiteral(" 250 Mbits/s");
        }
    } else {
        if (m.dual3d == 1)
            mbit *= 2;
        // The product is clamped because the field is an int: from 2148 Mbit upwards it would no
        // longer fit.
        m.video_bitrate = int(qBound(qint64(INT_MIN), mbit * 1000000, qint64(INT_MAX)));
        v.desc += QStringLiteral(" %1 Mbits/s").arg(mbit);
    }
    in.streams.append(v);
}

} // namespace

namespace probe_detail {

// The references must stay valid for the whole call, since results are written straight into them.
// On failure errorText is set, and `in` may already be partly filled. The input file is closed on
// return, but the movie client stays with the caller.
bool probeLocal(CMyInputSource &in, QString &path, bool noThumbnail, QString &errorText,
    const QString &destinationCodec, std::unique_ptr<VlmQtClient> &movie)
{
    LocalProbe run(in, path, noThumbnail, errorText, destinationCodec, movie);
    return run.run();
}

} // namespace probe_detail

// AC-3 and MP3 are settled before FFmpeg is asked, so a working decoder makes no difference to
// them: AC-3 depends on the destination alone and MP3 is refused. Other codecs pass if their
// decoder really opens.
bool audioStreamSupported(const AVCodecParameters *par, const QString &destinationCodec)
{
    if (par->codec_id == AV_CODEC_ID_AC3)
        return destinationCodec == QLatin1String("MPEG2");
    if (par->codec_id == AV_CODEC_ID_MP3)
        return false;
    bool found = false;
    const bool opens = decoderOpens(par, &found);
    // Windows Media Audio Professional and Lossless are extracted by Audrix.
    if (!found)
        return par->codec_tag == 0x162 || par->codec_tag == 0x163;
    return opens;
}
