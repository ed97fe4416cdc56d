/*
 * Encodes an input file into an ASF file with Windows Media audio and, where wanted, video, using
 * the FFmpeg libraries. CAsfProfile obtains a profile from a file or from built-in XML, and
 * ParseAsfProfile turns it into range-checked stream settings. BuildGraph opens one sink per
 * output stream and connects the graph's decoders to them. Decoded frames arrive in OnFrame, are
 * resampled or scaled to the profile's format, encoded, and written through the Muxer that both
 * sinks share. OnEnd drains the encoders, and DestroyGraph writes the trailer. Input and profile
 * must be set before BuildGraph runs.
 */
#include "asfconverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QString>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstdio>
#include <fstream>

#define TV_MODULE "AsfConverter"

namespace
{

// Both identifiers must stay in lower case, because ParseAsfProfile lower-cases the attribute
// before comparing. The built-in XML spells them with "AA" and still matches.
const char kAudioMajorType[] = "{73647561-0000-0010-8000-00aa00389b71}";
const char kVideoMajorType[] = "{73646976-0000-0010-8000-00aa00389b71}";

// Bounds that keep a profile's numbers usable by the encoders.
constexpr int64_t kMaxBitrate = 100000000;
constexpr int kMaxPicture = 4096;

// An absent attribute gives 0 and leaves *ok alone; one that is present but not a number gives 0
// and clears *ok. *ok is never set back to true here, so one flag can collect the outcome of many
// calls. Missing required values are caught later by the range checks, which refuse 0.
int64_t attrNumber(const QXmlStreamAttributes &attrs, const char *name, bool *ok)
{
    for (const QXmlStreamAttribute &a : attrs)
        if (a.name().compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
            bool good = false;
            const qlonglong v = a.value().toLongLong(&good);
            if (!good)
                *ok = false;
            return good ? v : 0;
        }
    return 0;
}

// Gives an empty string for an absent attribute, so callers cannot tell it from an empty one.
QString attrText(const QXmlStreamAttributes &attrs, const char *name)
{
    for (const QXmlStreamAttribute &a : attrs)
        if (a.name().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return a.value().toString();
    return {};
}

// The three built-in profiles, one per codec version, as profile XML.
struct BuiltIn {
    const char *name;
    int width;
    int height;
    // Both rates are in bits per second.
    int videoRate;
    int audioRate;
    int sampleRate;
};

const BuiltIn kBuiltIns[] = {
    { "PROFILE_AV7", 320, 240, 250000, 32000, 22050 },
    { "PROFILE_AV8", 320, 240, 500000, 64000, 44100 },
    { "PROFILE_AV9", 640, 480, 1000000, 128000, 44100 },
};

// Each arg call replaces every occurrence of the lowest-numbered marker still left, so the order
// of the calls must follow %1 to %7. The last value is the audio rate in bytes: 128000 bit/s gives
// 16000. The fixed avgtimeperframe of 400000 units of 100 ns is 40 ms, which agrees with the 25
// frames per second in the description.
QString builtInProfile(const BuiltIn &b)
{
    return QStringLiteral(R"(<profile version="589824" storageformat="1" name="Audrix %1" description="%2x%3, 25 frames per second, %4 bit/s video, %5 bit/s audio">
  <streamconfig majortype="{73647561-0000-0010-8000-00AA00389B71}" streamnumber="1" streamname="Audio Stream" inputname="Audio409" bitrate="%5" bufferwindow="-1">
    <wmmediatype subtype="{00000161-0000-0010-8000-00AA00389B71}" bfixedsizesamples="1" btemporalcompression="0">
      <waveformatex wFormatTag="353" nChannels="2" nSamplesPerSec="%6" nAvgBytesPerSec="%7" wBitsPerSample="16"/>
    </wmmediatype>
  </streamconfig>
  <streamconfig majortype="{73646976-0000-0010-8000-00AA00389B71}" streamnumber="2" streamname="Video Stream" inputname="Video409" bitrate="%4" bufferwindow="5000">
    <wmmediatype subtype="{32564D57-0000-0010-8000-00AA00389B71}" bfixedsizesamples="0" btemporalcompression="1">
      <videoinfoheader dwbitrate="%4" avgtimeperframe="400000">
        <bitmapinfoheader biwidth="%2" biheight="%3" biplanes="1" bibitcount="24" bicompression="WMV2"/>
      </videoinfoheader>
    </wmmediatype>
  </streamconfig>
</profile>)")
        .arg(QLatin1String(b.name))
        .arg(b.width)
        .arg(b.height)
        .arg(b.videoRate)
        .arg(b.audioRate)
        .arg(b.sampleRate)
        .arg(b.audioRate / 8);
}

} // namespace

// Returns the first audio stream in profile order, or null. The pointer leads into the streams
// vector, so erasing or adding streams makes it invalid.
const AsfProfileStream *AsfProfileData::Audio() const
{
    for (const AsfProfileStream &s : streams)
        if (!s.video)
            return &s;
    return nullptr;
}

const AsfProfileStream *AsfProfileData::Video() const
{
    for (const AsfProfileStream &s : streams)
        if (s.video)
            return &s;
    return nullptr;
}

// Works on a local profile and moves it to *out at the very end, so a refused text leaves *out as
// it was. Unknown elements are skipped; a malformed number, broken XML, no profile element or no
// audio or video stream makes the whole profile invalid.
HRESULT ParseAsfProfile(const uint8_t *data, size_t size, AsfProfileData *out)
{
    if (!data || !out || size > kMaxProfileBytes)
        return AVERROR_INVALIDDATA;
    QString text;
    // The encoding is told from the first bytes. FF FE marks UTF-16 and EF BB BF marks UTF-8.
    // Without a mark, a zero second byte means UTF-16, because "<" is then stored as 3C 00;
    // anything else is read as UTF-8.
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE)
        text = QString::fromUtf16(reinterpret_cast<const char16_t *>(data + 2), static_cast<qsizetype>((size - 2) / 2));
    else if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
        text = QString::fromUtf8(reinterpret_cast<const char *>(data + 3), static_cast<qsizetype>(size - 3));
    else if (size >= 2 && data[1] == 0)
        text = QString::fromUtf16(reinterpret_cast<const char16_t *>(data), static_cast<qsizetype>(size / 2));
    else
        text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // The text may end in a NUL terminator.
    while (text.endsWith(QChar(0)))
        text.chop(1);

    AsfProfileData profile;
    QXmlStreamReader xml(text);
    // The stream that nested format elements belong to. It is null before the first streamconfig
    // and after one of a kind that is not encoded, so the elements inside such a stream are
    // ignored.
    AsfProfileStream *current = nullptr;
    bool sawProfile = false;
    bool ok = true;
    while (!xml.atEnd() && ok) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QString name = xml.name().toString().toLower();
        const QXmlStreamAttributes attrs = xml.attributes();
        if (name == QLatin1String("profile")) {
            sawProfile = true;
            profile.name = attrText(attrs, "name").toStdString();
            profile.description = attrText(attrs, "description").toStdString();
        } else if (name == QLatin1String("streamconfig")) {
            const QString major = attrText(attrs, "majortype").toLower();
            AsfProfileStream s;
            if (major == QLatin1String(kVideoMajorType))
                s.video = true;
            else if (major != QLatin1String(kAudioMajorType)) {
                current = nullptr;
                continue; // other stream kinds (scripts, images) are not encoded
            }
            s.number = static_cast<int>(attrNumber(attrs, "streamnumber", &ok));
            s.bitrate = attrNumber(attrs, "bitrate", &ok);
            profile.streams.push_back(s);
            // Adding a stream may move the vector's storage, so the pointer has to be taken again
            // after each push_back.
            current = &profile.streams.back();
        } else if (!current) {
            continue;
        } else if (name == QLatin1String("waveformatex") && !current->video) {
            current->channels = static_cast<int>(attrNumber(attrs, "nChannels", &ok));
            current->sampleRate = static_cast<int>(attrNumber(attrs, "nSamplesPerSec", &ok));
            current->bitsPerSample = static_cast<int>(attrNumber(attrs, "wBitsPerSample", &ok));
        } else if (name == QLatin1String("videoinfoheader") && current->video) {
            current->frameTime = attrNumber(attrs, "avgtimeperframe", &ok);
            // A positive rate in the video header overrides the one from streamconfig; an absent
            // or zero one leaves that in force.
            const int64_t rate = attrNumber(attrs, "dwbitrate", &ok);
            if (rate > 0)
                current->bitrate = rate;
        } else if (name == QLatin1String("bitmapinfoheader") && current->video) {
            current->width = static_cast<int>(attrNumber(attrs, "biwidth", &ok));
            current->height = static_cast<int>(attrNumber(attrs, "biheight", &ok));
        }
    }
    if (!ok || xml.hasError() || !sawProfile || profile.streams.empty())
        return AVERROR_INVALIDDATA;
    for (AsfProfileStream &s : profile.streams) {
        if (s.bitrate <= 0 || s.bitrate > kMaxBitrate)
            return AVERROR_INVALIDDATA;
        if (s.video) {
            // A negative height in a bitmap header marks the row order and not the size, so only
            // the magnitude is kept.
            s.height = std::abs(s.height);
            // Sides must be even because the encoder is fed YUV 4:2:0, whose colour planes have
            // half the width and height. The frame time is in units of 100 ns, so the accepted
            // range runs from 1 ms to 10 s per frame.
            if (s.width < 16 || s.width > kMaxPicture || s.height < 16 || s.height > kMaxPicture || s.width % 2
                || s.height % 2 || s.frameTime < 10000 || s.frameTime > 100000000)
                return AVERROR_INVALIDDATA;
        } else if (s.channels < 1 || s.channels > 8 || s.sampleRate < 1000 || s.sampleRate > 192000) {
            return AVERROR_INVALIDDATA;
        }
    }
    *out = std::move(profile);
    return S_OK;
}

// ---------------------------------------------------------------------------

HRESULT CAsfProfile::EnsureManager()
{
    return S_OK;
}

// Common start of the loaders: *out is emptied first, so after a failure the caller finds no
// profile rather than an earlier one.
HRESULT CAsfProfile::beginLoad(std::optional<AsfProfileData> *out)
{
    if (!out)
        return E_POINTER;
    out->reset();
    return EnsureManager();
}

// With a count of zero each index is refused and *out stays empty, so choosing a profile by id
// ends in E_INVALIDARG.
HRESULT CAsfProfile::LoadSystemProfile(uint32_t index, std::optional<AsfProfileData> *out, uint32_t)
{
    const HRESULT hr = beginLoad(out);
    if (FAILED(hr))
        return hr;
    // This system carries no profiles of its own.
    const uint32_t count = 0;
    if (index >= count) {
        std::printf("Invalid profile: %d\n", static_cast<int>(index));
        std::fflush(stdout);
        return E_INVALIDARG;
    }
    return E_INVALIDARG;
}

HRESULT CAsfProfile::LoadProfileFromFile(const std::string &path, std::optional<AsfProfileData> *out)
{
    const HRESULT hr = beginLoad(out);
    if (FAILED(hr))
        return hr;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return AVERROR(errno);
    std::vector<uint8_t> buf;
    // Errors are kept here instead of being returned at once, so that the file is closed on each
    // path. errno is read before fclose can change it.
    HRESULT result = S_OK;
    if (std::fseek(f, 0, SEEK_END) != 0) {
        result = AVERROR(errno);
    } else {
        const long length = std::ftell(f);
        if (length < 0 || static_cast<unsigned long>(length) > kMaxProfileBytes) {
            result = length < 0 ? AVERROR(errno) : E_INVALIDARG;
        } else {
            std::rewind(f);
            // The size is rounded down to even and two zero bytes are added, so the text is
            // followed by at least one NUL and the buffer holds whole UTF-16 units. Files of 4 and
            // of 5 bytes both get 6. An empty file becomes a lone NUL, which the parser strips and
            // then refuses as having no profile.
            buf.assign((static_cast<size_t>(length) & ~size_t(1)) + 2, 0);
            if (std::fread(buf.data(), 1, static_cast<size_t>(length), f) != static_cast<size_t>(length))
                result = AVERROR(EIO);
        }
    }
    std::fclose(f);
    if (FAILED(result))
        return result;
    AsfProfileData data;
    result = ParseAsfProfile(buf.data(), buf.size(), &data);
    if (!FAILED(result))
        *out = std::move(data);
    return result;
}

// Only the type "TXT" with the exact name of a built-in is found; anything else gives
// E_INVALIDARG. The text goes through the same parser as a file, so the built-ins meet the same
// checks.
HRESULT CAsfProfile::LoadProfileFromResource(const std::string &name, const std::string &type,
    std::optional<AsfProfileData> *out)
{
    const HRESULT hr = beginLoad(out);
    if (FAILED(hr))
        return hr;
    for (const BuiltIn &b : kBuiltIns) {
        if (type != "TXT" || name != b.name)
            continue;
        // Wide-character text with its terminating NUL, as profiles are kept.
        const QString text = builtInProfile(b);
        AsfProfileData data;
        // The size passed is in bytes and includes the terminator. There is no byte order mark, so
        // the parser recognises UTF-16 by the zero second byte.
        const HRESULT r = ParseAsfProfile(reinterpret_cast<const uint8_t *>(text.utf16()),
            (static_cast<size_t>(text.size()) + 1) * 2, &data);
        if (!FAILED(r))
            *out = std::move(data);
        return r;
    }
    return E_INVALIDARG;
}

// RunAsf answers this result with TV_E_NO_SYSTEM_PROFILES.
HRESULT CAsfProfile::ListProfiles(uint32_t)
{
    return E_NOTIMPL;
}

// RunAsf answers this result with TV_E_NO_PROFILE_EDITOR.
HRESULT CAsfProfile::EditProfiles()
{
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------

class CAsfConverter::Muxer
{
public:
    // The file is closed before the context that points to it is freed. If setup failed before the
    // file was opened, pb is still null, which avio_closep accepts. Freeing the context also frees
    // the streams that the sinks point to.
    ~Muxer()
    {
        if (fmt) {
            if (!(fmt->oformat->flags & AVFMT_NOFILE))
                avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }
    int Write(AVCodecContext *enc, AVStream *st, AVPacket *pkt)
    {
        // Writing the header may change the stream's time base, so the encoder's timestamps are
        // converted for each packet. With a stream in milliseconds, sample 44100 at a base of
        // 1/44100 becomes 1000.
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        return av_interleaved_write_frame(fmt, pkt);
    }
    // Sends a frame (null to flush) and writes what the encoder gives.
    int Encode(AVCodecContext *enc, AVStream *st, AVFrame *frame)
    {
        // Every call drains the encoder until it asks for more input, so the next frame finds room
        // and is not turned away with EAGAIN.
        int r = avcodec_send_frame(enc, frame);
        if (r < 0)
            return r;
        AVPacket *pkt = av_packet_alloc();
        if (!pkt)
            return AVERROR(ENOMEM);
        for (;;) {
            r = avcodec_receive_packet(enc, pkt);
            // Needing more input and having been flushed to the end are both normal ends of the
            // loop, so they are reported as success.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
                r = 0;
                break;
            }
            if (r < 0)
                break;
            r = Write(enc, st, pkt);
            av_packet_unref(pkt);
            if (r < 0)
                break;
        }
        av_packet_free(&pkt);
        return r;
    }

    AVFormatContext *fmt = nullptr;
    // True between a written header and its trailer; a trailer may be written only in that state.
    bool headerWritten = false;
};

// Named, not anonymous: the converter's own sink classes derive from it.
namespace asfconverter
{

// What both encoding sinks share: the encoder, its stream in the output
// and a frame to fill.
class EncoderSink : public CGraphSink
{
public:
    // Both calls accept null, so a sink whose create failed halfway is cleaned up too. The stream
    // is not freed here because it belongs to the output context.
    ~EncoderSink() override
    {
        av_frame_free(&m_frame);
        avcodec_free_context(&enc);
    }

    AVCodecContext *enc = nullptr;
    AVStream *st = nullptr;

protected:
    // First of three steps: create, then the settings on enc, then open. Once the encoder is open,
    // its format can no longer be changed. Whatever was allocated before a failure is left to the
    // destructor.
    int create(AVCodecID id)
    {
        m_codec = avcodec_find_encoder(id);
        if (!m_codec)
            return AVERROR_ENCODER_NOT_FOUND;
        enc = avcodec_alloc_context3(m_codec);
        m_frame = av_frame_alloc();
        return enc && m_frame ? 0 : AVERROR(ENOMEM);
    }
    // Opens the encoder as set up and adds its stream to the output.
    int open(AVFormatContext *out)
    {
        // Must be set before the encoder is opened, as that is when it decides where its header
        // data goes.
        if (out->oformat->flags & AVFMT_GLOBALHEADER)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int r = avcodec_open2(enc, m_codec, nullptr);
        if (r < 0)
            return r;
        st = avformat_new_stream(out, nullptr);
        if (!st)
            return AVERROR(ENOMEM);
        st->time_base = enc->time_base;
        // Copied after opening, so that the values and extra data settled by the encoder reach the
        // file header.
        return avcodec_parameters_from_context(st->codecpar, enc);
    }

    const AVCodec *m_codec = nullptr;
    AVFrame *m_frame = nullptr;
};

} // namespace asfconverter

// Audio runs through a resampler into a FIFO and from there to the encoder. The FIFO is needed
// because decoded blocks have arbitrary lengths, while the encoder is given blocks of exactly
// frame_size samples.
class CAsfConverter::AudioSink : public asfconverter::EncoderSink
{
public:
    AudioSink(Muxer *muxer)
        : m_muxer(muxer)
    {
    }
    ~AudioSink() override
    {
        swr_free(&m_swr);
        if (m_fifo)
            av_audio_fifo_free(m_fifo);
    }

    int Open(const AsfProfileStream &p)
    {
        int r = create(AV_CODEC_ID_WMAV2);
        if (r < 0)
            return r;
        enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc->sample_rate = p.sampleRate;
        av_channel_layout_default(&enc->ch_layout, p.channels);
        enc->bit_rate = p.bitrate;
        enc->time_base = AVRational { 1, p.sampleRate };
        r = open(m_muxer->fmt);
        if (r < 0)
            return r;
        // Allocated after opening because the encoder sets frame_size only then. The capacity is a
        // starting size; the FIFO grows when a write needs more.
        m_fifo = av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, enc->frame_size * 4);
        return m_fifo ? 0 : AVERROR(ENOMEM);
    }

    int OnFrame(AVFrame *frame, int first, int count, int64_t) override
    {
        // The resampler is set up for the stream's first format; a stream
        // that changes it on the way is refused rather than misread.
        const int channels = frame->ch_layout.nb_channels;
        if (m_swr && (frame->format != m_inFormat || frame->sample_rate != m_inRate || channels != m_inChannels))
            return AVERROR_INPUT_CHANGED;
        if (!m_swr) {
            // Remembered for the check above: the resampler would misread samples of another
            // layout.
            m_inFormat = frame->format;
            m_inRate = frame->sample_rate;
            m_inChannels = channels;
            int r = swr_alloc_set_opts2(&m_swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &frame->ch_layout,
                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
            if (r >= 0)
                r = swr_init(m_swr);
            if (r < 0)
                return r;
        }
        const auto fmt = static_cast<AVSampleFormat>(frame->format);
        const int bps = av_get_bytes_per_sample(fmt);
        // Planar audio has one pointer per channel, interleaved audio a single one for all
        // channels. The offset skips the samples before first: with first = 100 in 16-bit
        // interleaved stereo it is 100 * 2 * 2 = 400 bytes.
        std::vector<const uint8_t *> in(static_cast<size_t>(av_sample_fmt_is_planar(fmt) ? channels : 1));
        for (size_t c = 0; c < in.size(); ++c)
            in[c] = frame->extended_data[c]
                + static_cast<size_t>(first) * bps * (av_sample_fmt_is_planar(fmt) ? 1 : channels);
        return convert(in.data(), count);
    }

    // The order matters: the resampler's tail goes into the FIFO, the rest of the FIFO goes out as
    // one short frame, and only then is the encoder flushed, since it takes no frames afterwards.
    // Without any input there is no resampler and nothing to drain.
    int OnEnd() override
    {
        if (!enc || !m_swr)
            return 0;
        int r = convert(nullptr, 0);
        if (r < 0)
            return r;
        const int left = av_audio_fifo_size(m_fifo);
        if (left > 0) {
            r = sendFrame(left);
            if (r < 0)
                return r;
        }
        return m_muxer->Encode(enc, st, nullptr);
    }

private:
    int convert(const uint8_t **in, int count)
    {
        // An upper limit that includes samples still held in the resampler, so the conversion has
        // room for its whole output.
        const int cap = swr_get_out_samples(m_swr, count);
        if (cap < 0)
            return cap;
        // Four bytes per sample fit the planar float format chosen in Open. The extra sample keeps
        // the buffers from being empty when the limit is 0.
        std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(enc->ch_layout.nb_channels),
            std::vector<uint8_t>(static_cast<size_t>(cap + 1) * 4));
        std::vector<uint8_t *> out(planes.size());
        for (size_t c = 0; c < planes.size(); ++c)
            out[c] = planes[c].data();
        const int got = swr_convert(m_swr, out.data(), cap, in, count);
        if (got < 0)
            return got;
        if (got > 0 && av_audio_fifo_write(m_fifo, reinterpret_cast<void **>(out.data()), got) < got)
            return AVERROR(ENOMEM);
        // Sends full frames only. Fewer than frame_size samples stay behind for the next call or
        // for OnEnd.
        while (av_audio_fifo_size(m_fifo) >= enc->frame_size) {
            const int r = sendFrame(enc->frame_size);
            if (r < 0)
                return r;
        }
        return 0;
    }

    int sendFrame(int samples)
    {
        // A new buffer is taken for each frame, because the encoder may still hold a reference to
        // the previous one.
        av_frame_unref(m_frame);
        m_frame->nb_samples = enc->frame_size;
        m_frame->format = enc->sample_fmt;
        m_frame->sample_rate = enc->sample_rate;
        int r = av_channel_layout_copy(&m_frame->ch_layout, &enc->ch_layout);
        if (r >= 0)
            r = av_frame_get_buffer(m_frame, 0);
        if (r < 0)
            return r;
        // A short last frame is padded with silence.
        av_samples_set_silence(m_frame->extended_data, 0, enc->frame_size, enc->ch_layout.nb_channels, enc->sample_fmt);
        if (av_audio_fifo_read(m_fifo, reinterpret_cast<void **>(m_frame->extended_data), samples) < samples)
            return AVERROR(EIO);
        // The time base is one sample, so the running count of samples is the timestamp: 0, 2048,
        // 4096 for frames of 2048. The time passed to OnFrame plays no part.
        m_frame->pts = m_samples;
        m_samples += enc->frame_size;
        return m_muxer->Encode(enc, st, m_frame);
    }

    Muxer *m_muxer;
    SwrContext *m_swr = nullptr;
    AVAudioFifo *m_fifo = nullptr;
    int64_t m_samples = 0;
    int m_inFormat = -1;
    int m_inRate = 0;
    int m_inChannels = 0;
};

// Scales each picture to the profile's size, places it on the profile's frame grid and encodes it.
// One picture buffer is reused for the whole stream.
class CAsfConverter::VideoSink : public asfconverter::EncoderSink
{
public:
    VideoSink(Muxer *muxer)
        : m_muxer(muxer)
    {
    }
    ~VideoSink() override { sws_freeContext(m_sws); }

    int Open(const AsfProfileStream &p)
    {
        int r = create(AV_CODEC_ID_WMV2);
        if (r < 0)
            return r;
        AVRational tb { 1, 1 };
        // Reduces the frame time to a fraction of a second: 400000 / 10000000 becomes 1/25. One
        // timestamp step is therefore one frame of the profile.
        av_reduce(&tb.num, &tb.den, p.frameTime, 10000000, INT32_MAX);
        enc->time_base = tb;
        enc->framerate = AVRational { tb.den, tb.num };
        enc->width = p.width;
        enc->height = p.height;
        enc->pix_fmt = AV_PIX_FMT_YUV420P;
        enc->bit_rate = p.bitrate;
        // Key frames are about five seconds apart: a time base of 1/25 gives 25 * 5 = 125 frames.
        // Below one frame per second the division yields 0, which is raised to 1 and gives 5
        // frames.
        enc->gop_size = std::max(1, tb.den / std::max(1, tb.num)) * 5;
        r = open(m_muxer->fmt);
        if (r < 0)
            return r;
        st->avg_frame_rate = enc->framerate;
        m_frame->format = enc->pix_fmt;
        m_frame->width = enc->width;
        m_frame->height = enc->height;
        return av_frame_get_buffer(m_frame, 0);
    }

    int OnFrame(AVFrame *frame, int, int, int64_t time) override
    {
        // Rounds the time to the nearest frame slot. At 25 frames per second, 800000 falls on slot
        // 2 and so does 900000, so the second picture is dropped. Slots that get no picture are
        // not filled.
        const int64_t pts = av_rescale_q(time, AVRational { 1, 10000000 }, enc->time_base);
        // The profile's rate rules: frames that fall on a taken slot go.
        if (pts <= m_lastPts)
            return 0;
        // The context is reused while size and format stay the same and rebuilt when they change,
        // so a source may switch between frames. The picture is stretched to the output size
        // without regard to its proportions.
        m_sws = sws_getCachedContext(m_sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
            enc->width, enc->height, enc->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!m_sws)
            return AVERROR(EINVAL);
        // The encoder may still refer to the last picture; in that case this gives the frame a
        // buffer of its own before it is overwritten.
        int r = av_frame_make_writable(m_frame);
        if (r < 0)
            return r;
        sws_scale(m_sws, frame->data, frame->linesize, 0, frame->height, m_frame->data, m_frame->linesize);
        m_frame->pts = pts;
        m_lastPts = pts;
        return m_muxer->Encode(enc, st, m_frame);
    }

    // Flushes the pictures that the encoder still holds.
    int OnEnd() override { return enc ? m_muxer->Encode(enc, st, nullptr) : 0; }

private:
    Muxer *m_muxer;
    SwsContext *m_sws = nullptr;
    // Starts at the lowest value so that the first picture is accepted whatever its time.
    int64_t m_lastPts = INT64_MIN;
};

// ---------------------------------------------------------------------------

CAsfConverter::CAsfConverter() = default;

// The graph was given plain pointers to the sinks, so it is stopped and destroyed here, before the
// members' own destructors run.
CAsfConverter::~CAsfConverter()
{
    if (m_graph)
        m_graph->Stop();
    m_graph.reset();
}

// The file is rendered into the graph at once, so an input that cannot be opened fails here and
// not in BuildGraph.
void CAsfConverter::SetInputFile(const std::string &path)
{
    if (!FileExists(path))
        ThrowIfKind(TV_E_FILE_NOT_FOUND, {}, TV_HERE);
    ThrowIfFailed(m_graph->RenderFile(path), {}, TV_HERE);
}

// The converter keeps its own copy, so RemoveVideoStreams does not alter the caller's profile.
void CAsfConverter::SetProfile(const std::optional<AsfProfileData> &profile)
{
    if (!profile)
        ThrowIfFailed(E_INVALIDARG, {}, TV_HERE);
    m_profile = profile;
}

void CAsfConverter::SetProfileById(uint32_t index, uint32_t version)
{
    std::optional<AsfProfileData> p;
    ThrowIfFailed(m_profiles ? m_profiles->LoadSystemProfile(index, &p, version) : E_POINTER, {}, TV_HERE);
    SetProfile(p);
}

void CAsfConverter::SetProfileFromFile(const std::string &path)
{
    std::optional<AsfProfileData> p;
    ThrowIfFailed(m_profiles ? m_profiles->LoadProfileFromFile(path, &p) : E_POINTER, {}, TV_HERE);
    SetProfile(p);
}

void CAsfConverter::SetProfileFromResource(const std::string &name)
{
    std::optional<AsfProfileData> p;
    ThrowIfFailed(m_profiles ? m_profiles->LoadProfileFromResource(name, "TXT", &p) : E_POINTER, {}, TV_HERE);
    SetProfile(p);
}

void CAsfConverter::RemoveVideoStreams()
{
    if (!m_profile)
        return;
    auto &s = m_profile->streams;
    // The first stream of a profile is never examined.
    for (size_t i = s.size(); i-- > 1;)
        if (s[i].video)
            s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
}

// Checks the request against the input, opens the sinks, connects each renderer and starts the
// output file, in that order. Audio is mandatory, in the input as well as in the profile, while
// missing video just leads to an audio-only file.
void CAsfConverter::BuildGraph()
{
    if (!m_profile)
        ThrowIfFailed(E_INVALIDARG, {}, TV_HERE);
    std::vector<int> audio;
    std::vector<int> video;
    ThrowIfFailed(m_graph->FindRenderers(&audio, &video), {}, TV_HERE);
    if (m_audioOnly || video.empty())
        RemoveVideoStreams();
    if (audio.empty())
        ThrowIfKind(TV_E_NO_AUDIO, {}, TV_HERE);
    // Looked up after RemoveVideoStreams, because erasing would invalidate these pointers.
    const AsfProfileStream *pa = m_profile->Audio();
    const AsfProfileStream *pv = m_profile->Video();
    if (!pa)
        ThrowIfKind(TV_E_NO_AUDIO, {}, TV_HERE);
    if (m_audioStream < 1 || m_audioStream > static_cast<int>(audio.size()))
        ThrowIfKind(TV_E_NO_STREAM_SELECTED, {}, TV_HERE);

    m_muxer = std::make_unique<Muxer>();
    // The container is named outright, so the extension of the output path does not influence the
    // format.
    ThrowIfFailed(avformat_alloc_output_context2(&m_muxer->fmt, nullptr, "asf", m_output.c_str()), {}, TV_HERE);
    // Audio-only and the lack of input video are tested again because a video stream in first
    // place survives RemoveVideoStreams.
    if (!m_audioOnly && pv && !video.empty()) {
        m_videoSink = std::make_unique<VideoSink>(m_muxer.get());
        ThrowIfFailed(m_videoSink->Open(*pv), {}, TV_HERE);
    }
    m_audioSink = std::make_unique<AudioSink>(m_muxer.get());
    ThrowIfFailed(m_audioSink->Open(*pa), {}, TV_HERE);

    // Only the first video stream can be encoded. Each other one has its branch ended, as have the
    // audio streams that were not selected.
    for (size_t i = 0; i < video.size(); ++i) {
        if (i == 0 && m_videoSink)
            ThrowIfFailed(m_graph->ConnectDecoder(video[i], m_videoSink.get()), {}, TV_HERE);
        else
            ThrowIfFailed(m_graph->TerminateBranch(video[i]), {}, TV_HERE);
    }
    for (size_t i = 0; i < audio.size(); ++i) {
        // The index counts from 0 and m_audioStream from 1, so a setting of 1 selects audio[0].
        if (static_cast<int>(i) + 1 == m_audioStream)
            ThrowIfFailed(m_graph->ConnectDecoder(audio[i], m_audioSink.get()), {}, TV_HERE);
        else
            ThrowIfFailed(m_graph->TerminateBranch(audio[i]), {}, TV_HERE);
    }
    // Opening for writing empties an existing file, so it waits until the sinks and connections
    // have succeeded. The header comes after the sinks because it describes the streams they
    // added.
    ThrowIfFailed(avio_open(&m_muxer->fmt->pb, m_output.c_str(), AVIO_FLAG_WRITE), {}, TV_HERE);
    ThrowIfFailed(avformat_write_header(m_muxer->fmt, nullptr), {}, TV_HERE);
    m_muxer->headerWritten = true;
}

// The trailer completes the file and must follow the last packet, so the base class does its part
// first. If no header was written, no trailer is attempted.
void CAsfConverter::DestroyGraph()
{
    CConverter::DestroyGraph();
    if (m_muxer && m_muxer->headerWritten) {
        // Cleared before the call, so that a failing trailer is not tried again by a later
        // DestroyGraph.
        m_muxer->headerWritten = false;
        ThrowIfFailed(av_write_trailer(m_muxer->fmt), {}, TV_HERE);
    }
}

#undef TV_MODULE
