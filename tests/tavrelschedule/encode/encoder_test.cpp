// The frame encoder: JPEG 2000 digital-cinema and device coding (field by
// field on interlaced standards), FFmpeg coding with the intra-only MPEG-2
// priming and the retry on a new encoder, buffered pictures and drains, and
// the failure texts. Coded pictures are decoded by OpenJPEG and FFmpeg and
// compared with their sources.

#include "encode/encoder.h"
#include "packet/packet.h"
#include "picture/imagelib.h"
#include "settings/utils.h"

#include "opj_util.h"

#include <Magick++.h>
#include <gtest/gtest.h>

#include <QString>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace enc1_test {

int standardRow(const char *name)
{
    for (int i = 0; i < kVideoStandardCount; ++i)
        if (std::strcmp(videoStandards[i].name, name) == 0)
            return i;
    return -1;
}

KrvMedia mediaOf(const char *standard)
{
    KrvMedia m;
    m.video_standard = standardRow(standard);
    return m;
}

using Rgb = std::function<void(int x, int y, int &r, int &g, int &b)>;

// A 16-bit R'G'B' library picture (code 1069) in the packet.
void rgbPicture(CPacket &p, int w, int h, const Rgb &rgb)
{
    std::vector<uint16_t> r(size_t(w) * size_t(h)), g(r.size()), b(r.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int R, G, B;
            rgb(x, y, R, G, B);
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            r[i] = uint16_t(R);
            g[i] = uint16_t(G);
            b[i] = uint16_t(B);
        }
    QString error;
    p.m_pPicture.reset(image_lib_from_rgb_planes(w, h, r.data(), g.data(), b.data(), error).release());
    ASSERT_TRUE(p.m_pPicture) << error.toStdString();
    p.m_pixelFormat = PF_RGB48_EXTENDED;
}

// Even lines a warm ramp, odd lines a cool one: the two fields differ in
// brightness and colour, so a swapped or mixed field shows.
void fieldPattern(int x, int y, int &r, int &g, int &b)
{
    const int ramp = (x / 4 + y / 2) % 128;
    if (y % 2 == 0) {
        r = (120 + ramp / 2) * 257;
        g = (90 + ramp / 3) * 257;
        b = 40 * 257;
    } else {
        r = 30 * 257;
        g = (60 + ramp / 4) * 257;
        b = (110 + ramp / 2) * 257;
    }
}

// The JPEG 2000 irreversible component transform, at 8 bits.
int ictY(int r, int g, int b)
{
    return int(0.299 * r + 0.587 * g + 0.114 * b) >> 8;
}
int ictCb(int r, int g, int b)
{
    return int(-0.168736 * r - 0.331264 * g + 0.5 * b + 32768.0) >> 8;
}
int ictCr(int r, int g, int b)
{
    return int(0.5 * r - 0.418688 * g - 0.081312 * b + 32768.0) >> 8;
}

double psnr(double squaredError, size_t n, double peak)
{
    if (n == 0)
        return 0;
    if (squaredError == 0)
        return 99;
    return 10 * std::log10(peak * peak / (squaredError / double(n)));
}

// PSNR of a decoded device field against the ICT of the source's lines
// field, field + 2, ...; chroma planes at their own subsampling.
double fieldPsnr(const jp2ktest::Decoded &d, int component, int field, const Rgb &rgb)
{
    double se = 0;
    size_t n = 0;
    const int dx = d.dx[size_t(component)];
    const int width = (d.width + dx - 1) / dx;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < width; ++x) {
            int r, g, b;
            rgb(x * dx, 2 * y + field, r, g, b);
            const int want = component == 0 ? ictY(r, g, b) : component == 1 ? ictCb(r, g, b) : ictCr(r, g, b);
            const double e = d.planes[size_t(component)][size_t(y) * size_t(width) + size_t(x)] - want;
            se += e * e;
            ++n;
        }
    return psnr(se, n, 255);
}

// A 4:2:0 (or another planar format) frame over the packet's own buffer,
// as the workers hand pictures to the encoder.
void framePacket(CPacket &p, AVPixelFormat format, int w, int h, int seed)
{
    const int size = av_image_get_buffer_size(format, w, h, 1);
    ASSERT_GT(size, 0);
    ASSERT_TRUE(p.allocBuffer(uint64_t(size)));
    p.m_pFrame.reset(av_frame_alloc());
    AVFrame *f = p.m_pFrame.get();
    av_image_fill_arrays(f->data, f->linesize, p.data(), format, w, h, 1);
    f->format = format;
    f->width = w;
    f->height = h;
    const bool wide = format == AV_PIX_FMT_YUV422P10;
    for (int plane = 0; plane < 3; ++plane) {
        const int ph = plane == 0 || format != AV_PIX_FMT_YUV420P ? h : (h + 1) / 2;
        const int pw = plane == 0 ? w : (w + 1) / 2;
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                const int v = plane == 0 ? 40 + (x * 3 + y * 2 + seed * 17) % 160 : 100 + (x + seed * 9) % 50;
                if (wide)
                    reinterpret_cast<uint16_t *>(f->data[plane] + y * f->linesize[plane])[x] = uint16_t(v * 4);
                else
                    f->data[plane][y * f->linesize[plane] + x] = uint8_t(v);
            }
    }
    p.m_pixelFormat = format;
}

struct ContextDeleter {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
using Context = std::unique_ptr<AVCodecContext, ContextDeleter>;

// An MPEG-2 encoder set up as the reader sets up its destination's;
// open = false leaves it unopened.
Context mpeg2(int w, int h, int gop, int bFrames, bool open = true, int flags = 0)
{
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    Context c(avcodec_alloc_context3(codec));
    c->width = w;
    c->height = h;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    c->bit_rate = 8000000;
    c->gop_size = gop;
    c->max_b_frames = bFrames;
    c->flags |= flags;
    // Intra-only pictures come out as they go in, as the reader sets it up.
    if (gop == 0)
        c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (open && avcodec_open2(c.get(), codec, nullptr) < 0)
        c.reset();
    return c;
}

Context v210(int w, int h)
{
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_V210);
    Context c(avcodec_alloc_context3(codec));
    c->width = w;
    c->height = h;
    c->pix_fmt = AV_PIX_FMT_YUV422P10;
    c->time_base = AVRational{1, 25};
    if (avcodec_open2(c.get(), codec, nullptr) < 0)
        c.reset();
    return c;
}

// Decodes coded pictures in coding order; the pictures come out in display
// order.
std::vector<AVFrame *> decodeAll(AVCodecID id, int w, int h, const std::vector<std::vector<uint8_t>> &coded)
{
    std::vector<AVFrame *> out;
    const AVCodec *codec = avcodec_find_decoder(id);
    AVCodecContext *c = avcodec_alloc_context3(codec);
    c->width = w;
    c->height = h;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return out;
    }
    AVPacket *pkt = av_packet_alloc();
    auto drain = [&] {
        for (;;) {
            AVFrame *f = av_frame_alloc();
            if (avcodec_receive_frame(c, f) < 0) {
                av_frame_free(&f);
                return;
            }
            out.push_back(f);
        }
    };
    for (const auto &bytes : coded) {
        av_new_packet(pkt, int(bytes.size()));
        std::memcpy(pkt->data, bytes.data(), bytes.size());
        avcodec_send_packet(c, pkt);
        av_packet_unref(pkt);
        drain();
    }
    avcodec_send_packet(c, nullptr);
    drain();
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    return out;
}

// Luma PSNR of a decoded picture against the source of framePacket(seed).
double lumaPsnr(const AVFrame *f, int seed, bool tenBits)
{
    double se = 0;
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x) {
            const int want = 40 + (x * 3 + y * 2 + seed * 17) % 160;
            const int got = tenBits ? reinterpret_cast<const uint16_t *>(f->data[0] + y * f->linesize[0])[x] / 4
                                    : f->data[0][y * f->linesize[0] + x];
            se += double(got - want) * (got - want);
        }
    return psnr(se, size_t(f->width) * size_t(f->height), 255);
}

std::vector<uint8_t> bytesOf(const CPacket &p)
{
    return std::vector<uint8_t>(p.data(), p.data() + p.dataSize());
}

} // namespace enc1_test

using namespace enc1_test;

struct FieldCase {
    const char *name;
    int width, height;
};

class EncoderJpeg2000Fields : public ::testing::TestWithParam<FieldCase> {};

// "JPEG 2000" on "1080 50i": two codestreams back to back, the first one's
// length in the first-field size; each decodes to its field's lines (an odd
// last line is not coded).
TEST_P(EncoderJpeg2000Fields, TwoCodestreamsOneForEachField)
{
    const FieldCase &c = GetParam();
    const KrvMedia media = mediaOf("1080 50i");
    ASSERT_GE(media.video_standard, 0);
    CEncoder encoder(QStringLiteral("JPEG 2000"), 4.0f, 8000000, &media, 1, nullptr, QString(), nullptr, nullptr);
    CPacket p;
    rgbPicture(p, c.width, c.height, fieldPattern);
    p.m_frameNumber = 3;
    // A decoded frame and data buffer the coding replaces.
    framePacket(p, AV_PIX_FMT_YUV420P, 16, 16, 0);
    p.m_pixelFormat = PF_RGB48_EXTENDED;
    ASSERT_EQ(encoder.encode(&p, nullptr, true, c.width, c.height, false, false), 1)
        << encoder.errorText.toStdString();
    EXPECT_FALSE(p.m_pFrame) << "the frame record is released";
    const uint32_t first = p.m_indexEntry.aux_value;
    ASSERT_GT(first, 0u);
    ASSERT_LT(uint64_t(first), p.dataSize());
    const uint8_t soc[2] = {0xFF, 0x4F};
    EXPECT_EQ(std::memcmp(p.data(), soc, 2), 0);
    EXPECT_EQ(std::memcmp(p.data() + first, soc, 2), 0) << "the second codestream starts after the first";
    const jp2ktest::Decoded fields[2] = {jp2ktest::decode(p.data(), first),
        jp2ktest::decode(p.data() + first, size_t(p.dataSize() - first))};
    for (int f = 0; f < 2; ++f) {
        ASSERT_TRUE(fields[f].ok) << "field " << f;
        EXPECT_EQ(fields[f].width, c.width);
        EXPECT_EQ(fields[f].height, c.height / 2) << "field " << f;
        ASSERT_EQ(fields[f].planes.size(), 3u);
        for (int comp = 0; comp < 3; ++comp)
            EXPECT_GT(fieldPsnr(fields[f], comp, f, fieldPattern), 30.0) << "field " << f << " component " << comp;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EncoderJpeg2000Fields,
    ::testing::Values(FieldCase{"Hd1080", 1920, 1080}, FieldCase{"OddHeight", 704, 1081},
        FieldCase{"Sd", 720, 576}),
    [](const auto &info) { return std::string(info.param.name); });

// "JP2K FOR DCINEMA" is coded as a whole frame whatever the scan; the packet
// keeps the bare codestream.
TEST(EncoderJpeg2000, DigitalCinemaIsOneWholeFrame)
{
    const KrvMedia media = mediaOf("1080 50i");
    const int w = 512, h = 272;
    CEncoder encoder(QStringLiteral("JP2K FOR DCINEMA"), 4.0f, 2000000, &media, 1, nullptr, QString(), nullptr, nullptr);
    CPacket p;
    const Rgb grey = [](int x, int y, int &r, int &g, int &b) { r = g = b = ((x * 5 + y * 3) % 256) * 200; };
    rgbPicture(p, w, h, grey);
    p.m_indexEntry.aux_value = 77;
    ASSERT_EQ(encoder.encode(&p, nullptr, false, w, h, false, false), 1) << encoder.errorText.toStdString();
    EXPECT_FALSE(p.m_pPicture) << "the driver released the picture";
    EXPECT_EQ(p.m_indexEntry.aux_value, 77u) << "no field split";
    ASSERT_GE(p.dataSize(), 2u);
    EXPECT_EQ(p.data()[0], 0xFF);
    EXPECT_EQ(p.data()[1], 0x4F);
    const jp2ktest::Decoded d = jp2ktest::decode(p.data(), size_t(p.dataSize()));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    ASSERT_EQ(d.planes.size(), 3u);
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int r, g, b;
            grey(x, y, r, g, b);
            const double e = d.planes[1][size_t(y) * w + x] - (g >> 4);
            se += e * e;
        }
    EXPECT_GT(psnr(se, size_t(w) * h, 4095), 35.0);
}

// Progressive "JPEG 2000": one frame-coded codestream.
TEST(EncoderJpeg2000, ProgressiveDeviceCodingIsOneCodestream)
{
    const KrvMedia media = mediaOf("1080 25p");
    CEncoder encoder(QStringLiteral("JPEG 2000 FOR QRT"), 4.0f, 8000000, &media, 1, nullptr, QString(), nullptr, nullptr);
    CPacket p;
    rgbPicture(p, 704, 480, fieldPattern);
    ASSERT_EQ(encoder.encode(&p, nullptr, false, 704, 480, false, false), 1) << encoder.errorText.toStdString();
    const jp2ktest::Decoded d = jp2ktest::decode(p.data(), size_t(p.dataSize()));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.height, 480);
    // Lines of both fields are in the one picture.
    double se = 0;
    size_t n = 0;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            int r, g, b;
            fieldPattern(x, y, r, g, b);
            const double e = d.planes[0][size_t(y) * size_t(d.width) + size_t(x)] - ictY(r, g, b);
            se += e * e;
            ++n;
        }
    EXPECT_GT(psnr(se, n, 255), 30.0);
}

TEST(EncoderFailures, JpegTwoThousandTexts)
{
    const KrvMedia interlaced = mediaOf("1080 50i");
    const KrvMedia progressive = mediaOf("1080 25p");
    struct Case {
        const char *name;
        const char *codec;
        const KrvMedia *media;
        bool picture;
        int width, height;
        float rate;
        int64_t byteLimit;
        bool burn;
        QString text;
    } cases[] = {
        {"no picture", "JPEG 2000", &progressive, false, 64, 64, 4.0f, 100000, false,
            "Error: Missing 16 bits RGB data (frame 12)"},
        // The driver's own text follows ours as a sentence of its own.
        {"digital cinema", "JP2K FOR DCINEMA", &interlaced, true, 96, 64, 4.0f, 100000, false,
            "Error: Failed to convert frame 12 to JPEG2000. "
            "Error: Picture size does not match the encoding size."},
        {"frame coding", "JPEG 2000", &progressive, true, 96, 64, 4.0f, 100000, false,
            "Error: Failed to convert frame 12 to JPEG2000. Error: Failed to encode Y data."},
        // An error of the coding kit itself, which the driver hands on as
        // "Debug: " and the kit's text.
        {"kit error", "JP2K FOR DCINEMA", &progressive, true, 64, 64, -4.0f, 100000, false,
            "Error: Failed to convert frame 12 to JPEG2000. Debug: The \"-rate\" argument requires a "
            "strictly positive bit-rate, not \"-4\"."},
        {"field coding", "JPEG 2000", &interlaced, true, 64, 64, -4.0f, 100000, false,
            "Error: Failed to convert frame 12 to JPEG2000"},
        {"burn-in", "JPEG 2000", &interlaced, true, 0, 64, 4.0f, 100000, true,
            "Error: Failed to add frame number to frame 12"},
        {"byte limit of 2^31", "JP2K FOR DCINEMA", &progressive, true, 64, 64, 4.0f, int64_t(INT_MAX) + 1,
            false, "Error: JPEG2000 byte limit 2147483648 is too large."},
    };
    for (const Case &c : cases) {
        CEncoder encoder(QString::fromLatin1(c.codec), c.rate, c.byteLimit, c.media, 1, nullptr, QString(), nullptr,
            nullptr);
        CPacket p;
        if (c.picture)
            rgbPicture(p, 64, 64, fieldPattern);
        p.m_frameNumber = 12;
        EXPECT_EQ(encoder.encode(&p, nullptr, false, c.width, c.height, c.burn, false), -1) << c.name;
        EXPECT_EQ(encoder.errorText, c.text) << c.name << ": " << encoder.errorText.toStdString();
    }
    CEncoder encoder(QStringLiteral("JPEG 2000"), 4.0f, 100000, &progressive, 1, nullptr, QString(), nullptr, nullptr);
    EXPECT_EQ(encoder.encode(nullptr, nullptr, false, 64, 64, false, false), -1);
    EXPECT_EQ(encoder.errorText, QStringLiteral("Error: Packet NULL."));
}

TEST(EncoderFailures, VideoTexts)
{
    const KrvMedia media = mediaOf("1080 25p");
    CEncoder encoder(QStringLiteral("MPEG2"), 0, 0, &media, 1, nullptr, QString(), nullptr, nullptr);
    CPacket p;
    framePacket(p, AV_PIX_FMT_YUV420P, 64, 48, 0);
    p.m_frameNumber = 3;
    EXPECT_EQ(encoder.encode(&p, nullptr, false, 0, 0, false, false), -1);
    EXPECT_EQ(encoder.errorText, QStringLiteral("Error: Failed to get encoder."));

    Context longGop = mpeg2(64, 48, 12, 0, false);
    AVCodecContext *ctx = longGop.get();
    EXPECT_EQ(encoder.encode(&p, &ctx, false, 0, 0, false, false), -1) << "an encoder that is not open";
    EXPECT_EQ(encoder.errorText, QStringLiteral("Error: Failed to encode video frame 3"));
    EXPECT_EQ(ctx, longGop.get()) << "only intra-only MPEG-2 is reopened";

    CPacket noFrame;
    noFrame.m_frameNumber = 4;
    Context open = mpeg2(64, 48, 0, 0);
    ASSERT_TRUE(open);
    ctx = open.get();
    EXPECT_EQ(encoder.encode(&noFrame, &ctx, false, 0, 0, false, false), -1);
    EXPECT_EQ(encoder.errorText, QStringLiteral("Error: Unknown error : Frame NULL."));

    // The overlay cannot draw into a picture the encoder's size says is empty.
    Context empty = mpeg2(0, 0, 0, 0, false);
    ctx = empty.get();
    EXPECT_EQ(encoder.encode(&p, &ctx, false, 0, 0, true, false), -1);
    EXPECT_EQ(encoder.errorText, QStringLiteral("Error: Failed to add frame number to frame 3"));
}

// An intra-only MPEG-2 encoder that fails is replaced by a new one opened
// with its settings, which codes the picture; one that cannot be opened
// leaves the failure.
TEST(EncoderVideo, IntraOnlyMpeg2IsReopenedOnFailure)
{
    const KrvMedia media = mediaOf("1080 25p");
    CEncoder encoder(QStringLiteral("MPEG2"), 0, 0, &media, 1, nullptr, QString(), nullptr, nullptr);
    Context unopened = mpeg2(176, 144, 0, 0, false);
    AVCodecContext *ctx = unopened.release();
    CPacket p;
    framePacket(p, AV_PIX_FMT_YUV420P, 176, 144, 2);
    const int rc = encoder.encode(&p, &ctx, false, 0, 0, false, false);
    Context reopened(ctx);
    ASSERT_EQ(rc, 1) << encoder.errorText.toStdString();
    EXPECT_TRUE(avcodec_is_open(ctx));
    EXPECT_EQ(ctx->gop_size, 0);
    EXPECT_EQ(ctx->width, 176);
    const auto frames = decodeAll(AV_CODEC_ID_MPEG2VIDEO, 176, 144, {bytesOf(p)});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_GT(lumaPsnr(frames[0], 2, false), 35.0);
    for (AVFrame *f : frames)
        av_frame_free(&f);

    Context broken = mpeg2(0, 0, 0, 0, false);
    ctx = broken.get();
    CPacket q;
    framePacket(q, AV_PIX_FMT_YUV420P, 176, 144, 2);
    q.m_frameNumber = 9;
    EXPECT_EQ(encoder.encode(&q, &ctx, false, 0, 0, false, false), -1);
    EXPECT_EQ(encoder.errorText, QStringLiteral("Error: Failed to encode video frame 9"));
    EXPECT_EQ(ctx, broken.get());
}

// The first intra-only picture with the priming flag is coded ten times;
// one coded picture reaches the packet and no statistics are written for
// the primed codings.
TEST(EncoderVideo, IntraOnlyPrimingCodesTenTimesAndKeepsTheLast)
{
    const KrvMedia media = mediaOf("1080 25p");
    FILE *stats = std::tmpfile();
    ASSERT_TRUE(stats);
    CEncoder encoder(QStringLiteral("MPEG2"), 0, 0, &media, 1, stats, QString(), nullptr, nullptr);
    Context c = mpeg2(176, 144, 0, 0, true, AV_CODEC_FLAG_PASS1);
    ASSERT_TRUE(c);
    AVCodecContext *ctx = c.get();
    std::vector<std::vector<uint8_t>> coded;
    for (int i = 0; i < 2; ++i) {
        CPacket p;
        framePacket(p, AV_PIX_FMT_YUV420P, 176, 144, i);
        p.m_frameNumber = i;
        ASSERT_EQ(encoder.encode(&p, &ctx, i == 0, 0, 0, false, false), 1) << encoder.errorText.toStdString();
        coded.push_back(bytesOf(p));
        if (i == 0) {
            EXPECT_EQ(ctx->frame_number, 10) << "ten codings";
            EXPECT_EQ(std::ftell(stats), 0L) << "no statistics for the primed picture";
        }
    }
    EXPECT_EQ(ctx->frame_number, 11);
    EXPECT_GT(std::ftell(stats), 0L) << "the next picture's statistics are appended";
    std::fclose(stats);
    const auto frames = decodeAll(AV_CODEC_ID_MPEG2VIDEO, 176, 144, coded);
    ASSERT_EQ(frames.size(), 2u) << "one output per picture";
    for (int i = 0; i < 2; ++i)
        EXPECT_GT(lumaPsnr(frames[size_t(i)], i, false), 35.0) << i;
    for (AVFrame *f : frames)
        av_frame_free(&f);
}

// An encoder that holds pictures (B pictures) gives 0 and leaves the packet's
// buffer; drain packets without a picture hand back what it holds, then 0,
// and draw no number even when burning in is on.
// Decoded in coding order, every source picture comes back in its place.
TEST(EncoderVideo, HeldPicturesGiveZeroAndComeBackOnDrain)
{
    const KrvMedia media = mediaOf("1080 50i");
    CEncoder encoder(QStringLiteral("MPEG2"), 0, 0, &media, 1, nullptr, QString(), nullptr, nullptr);
    Context c = mpeg2(176, 144, 12, 2);
    ASSERT_TRUE(c);
    AVCodecContext *ctx = c.get();
    const int count = 7;
    std::vector<std::vector<uint8_t>> coded;
    int zeros = 0;
    for (int i = 0; i < count; ++i) {
        CPacket p;
        framePacket(p, AV_PIX_FMT_YUV420P, 176, 144, i);
        p.m_frameNumber = i;
        const std::vector<uint8_t> before = bytesOf(p);
        const int rc = encoder.encode(&p, &ctx, i == 0, 0, 0, false, false);
        ASSERT_GE(rc, 0) << encoder.errorText.toStdString();
        if (rc == 0) {
            ++zeros;
            EXPECT_EQ(bytesOf(p), before) << "the buffer is left as it was";
        } else {
            coded.push_back(bytesOf(p));
        }
    }
    EXPECT_GE(zeros, 1) << "the first picture is held";
    CPacket drain;
    drain.m_kind = 5;
    drain.m_frameNumber = count;
    for (int rc; (rc = encoder.encode(&drain, &ctx, false, 0, 0, true, false)) == 1;)
        coded.push_back(bytesOf(drain));
    EXPECT_EQ(encoder.errorText, QString()) << "a drain draws no number and ends with 0";
    ASSERT_EQ(coded.size(), size_t(count)) << "every held picture came back";
    const auto frames = decodeAll(AV_CODEC_ID_MPEG2VIDEO, 176, 144, coded);
    ASSERT_EQ(frames.size(), size_t(count));
    for (int i = 0; i < count; ++i)
        EXPECT_GT(lumaPsnr(frames[size_t(i)], i, false), 30.0) << i;
    for (AVFrame *f : frames)
        av_frame_free(&f);
}

TEST(EncoderVideo, TenBitUncompressedIsExact)
{
    const KrvMedia media = mediaOf("1080 25p");
    CEncoder encoder(QStringLiteral("UNCOMP"), 0, 0, &media, 1, nullptr, QString(), nullptr, nullptr);
    Context c = v210(96, 32);
    ASSERT_TRUE(c);
    AVCodecContext *ctx = c.get();
    CPacket p;
    framePacket(p, AV_PIX_FMT_YUV422P10, 96, 32, 5);
    ASSERT_EQ(encoder.encode(&p, &ctx, true, 0, 0, false, false), 1) << encoder.errorText.toStdString();
    EXPECT_EQ(p.dataSize(), uint64_t(96 / 48 * 128 * 32)) << "v210 lines of 128 bytes per 48 pixels";
    const auto frames = decodeAll(AV_CODEC_ID_V210, 96, 32, {bytesOf(p)});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(lumaPsnr(frames[0], 5, true), 99.0);
    for (AVFrame *f : frames)
        av_frame_free(&f);
}
