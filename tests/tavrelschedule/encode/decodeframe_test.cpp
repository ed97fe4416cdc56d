// Frame preparation of the encoder workers on a real reader and its queues:
// v210 rows passed through or taken through the picture library, raw
// pictures scaled and padded, field-coded JPEG 2000 mixed into one frame,
// late decoders lowering the burnt-in numbers, movie pictures with their
// trailer. Sources are made here with FFmpeg's coders or written from the
// format's text (v210 words, the trailer's first three bytes).

#include "encode/encodingvideothread.h"
#include "mediafile/mediafile.h"
#include "mediafile/stream.h"
#include "picture/imagelib.h"
#include "settings/profile.h"
#include "settings/utils.h"

#include <Magick++.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace decodeframe_test_unit {

namespace enc2_test {

using Bytes = std::vector<uint8_t>;

// Opens the inherited preparePacket to the tests, so that frame preparation can be run and its
// result read straight from the packet, with no thread, queue loop or coder around it.
class Worker : public CEncodingVideoThread
{
public:
    using CEncodingVideoThread::preparePacket;

protected:
    // Stands in for the coding step and reports success without touching the packet, so what a
    // test finds in the packet afterwards was put there by the preparation alone.
    bool encodeCurrent(CPacket *) override { return true; }
};

// One stream, one reader and one worker wired together by hand. Members are built in the order
// they are declared and destroyed in reverse: the profile needs the two strings above it, and the
// worker goes before the reader it was given in init.
struct Job {
    QString device, codecName;
    CProfile profile{device, codecName};
    CMediaFile reader;
    CStream *video = nullptr;
    Worker worker;

    // Without a scaled size the picture keeps its input size: a default QSize is invalid, and that
    // is what the body tests. The margins come as pad, then crop, the other way round from
    // setGeometry below, so passing one where the other belongs compiles and silently moves the
    // picture.
    Job(const char *codec, int sourceType, QSize input, QSize scaled = QSize(), QPoint pad = QPoint(),
        QPoint crop = QPoint())
    {
        profile.m_videoCodec = QString::fromLatin1(codec);
        reader.m_pProfile = &profile;
        reader.m_sourceType = sourceType;
        // The stream is added before the worker's init, so that the reader already has its video
        // stream when the worker is tied to it. Tests reach the same stream through `video` to
        // store packets and to hang a decoder context on it.
        video = reader.GetStream(reader.AddStream());
        video->m_kind = 0;
        video->m_streamIndex = 0;
        worker.init(&reader, 0, 0, 1, false, nullptr);
        worker.setGeometry(input, scaled.isValid() ? scaled : input, crop, pad);
    }
    // The target context is the one thing released by hand. avcodec_free_context accepts a null
    // context, so a job that leaves the target unset needs no check here.
    ~Job() { avcodec_free_context(&reader.m_pTargetContext); }
    // A source packet as the reader stores it (decode and encode pending),
    // taken by the worker.
    CPacket *add(const Bytes &data, int kind, int pixelFormat = -1, const MediaIndexEntry *entry = nullptr)
    {
        // Packets take frame numbers in the order they are stored, from 0 in a new job, and tests
        // later look them up by that number. EXPECT is used here and not ASSERT, because ASSERT
        // needs a function returning void.
        const int slot = video->FindFreeSlot();
        EXPECT_GE(slot, 0);
        EXPECT_TRUE(video->StorePacket(slot, data.empty() ? nullptr : data.data(), int64_t(data.size()), 0, 0,
            true, true, false, true, entry, pixelFormat, kind, nullptr, 0, 0, 0, nullptr, nullptr, true));
        // Marks the packet as the one the worker holds, as its own loop would. Tests rely on this
        // pointer: if it is null after preparePacket, the worker has passed the packet on without
        // a picture.
        worker.m_pPacket = video->PacketAt(slot);
        return video->PacketAt(slot);
    }
    int outputCount()
    {
        // Counts the slots of the output queue that carry a frame number. An unused slot is taken
        // to have a negative number, so a packet stored there counts even if it holds no picture.
        int n = 0;
        for (int i = 0; i < CStream::kSlots; ++i)
            if (reader.m_videoQueue.PacketAt(i)->m_frameNumber >= 0)
                ++n;
        return n;
    }
};

AVCodecContext *contextFor(AVCodecID id, AVPixelFormat format)
{
    // The context is allocated for no codec and is not opened. It tells the worker the source's
    // codec and pixel format but cannot decode, so it suits sources the worker unpacks itself or
    // hands to another library; a test that needs real decoding opens its own.
    AVCodecContext *c = avcodec_alloc_context3(nullptr);
    c->codec_id = id;
    c->pix_fmt = format;
    return c;
}

// v210 rows from the format: each group of six pixels is four little-endian
// words of three 10-bit samples, Cb0 Y0 Cr0 / Y1 Cb1 Y2 / Cr1 Y3 Cb2 / Y4 Cr2 Y5.
Bytes v210Rows(int width, int height, uint16_t y, uint16_t cb, uint16_t cr)
{
    // Even places hold chroma and odd places luma, so three neighbours at a time give the four
    // words of a group. The colour is flat, which is why one group's order can be repeated over
    // the whole row.
    const uint16_t order[12] = {cb, y, cr, y, cb, y, cr, y, cb, y, cr, y};
    // A v210 line takes 128 bytes for each begun block of 48 pixels: 48 pixels give 95 / 48 * 128
    // = 128 bytes, 1920 give 5120. The loops below fill whole groups of six pixels, so with a
    // width that is no multiple of six the last pixels would stay zero.
    const int line = (width + 47) / 48 * 128;
    Bytes out(size_t(line) * size_t(height), 0);
    for (int r = 0; r < height; ++r)
        for (int g = 0; g < width / 6; ++g)
            for (int w = 0; w < 4; ++w) {
                // With Y 0x1C0 and both chroma 0x200 the first word is 0x200 + 0x70000 +
                // 0x20000000 = 0x20070200, stored low byte first as 00 02 07 20. Writing it byte
                // by byte keeps the layout independent of the host's byte order.
                const uint32_t word = uint32_t(order[3 * w]) | uint32_t(order[3 * w + 1]) << 10 |
                    uint32_t(order[3 * w + 2]) << 20;
                uint8_t *p = out.data() + size_t(r) * size_t(line) + size_t(g) * 16 + size_t(w) * 4;
                for (int k = 0; k < 4; ++k)
                    p[k] = uint8_t(word >> (8 * k));
            }
    return out;
}

uint8_t at(const AVFrame *f, int plane, int x, int y)
{
    // Lines are found through linesize and not the width, since FFmpeg may pad each line. In a
    // sub-sampled plane x and y count that plane's own samples.
    return f->data[plane][size_t(y) * size_t(f->linesize[plane]) + size_t(x)];
}

uint16_t at16(const AVFrame *f, int plane, int x, int y)
{
    // The column counts samples, hence the factor of two on top of the byte stride. memcpy reads
    // the sample without asking for an aligned address, in the host's byte order, which is what
    // the unsuffixed 10-bit formats use.
    uint16_t v;
    std::memcpy(&v, f->data[plane] + size_t(y) * size_t(f->linesize[plane]) + size_t(x) * 2, 2);
    return v;
}

// Packets of an FFmpeg encoder fed with flat pictures whose luma steps by
// frame; false when the encoder is missing.
bool encodeFrames(AVCodecID id, AVPixelFormat format, int width, int height, int count,
    const std::function<void(AVCodecContext *)> &setup, std::vector<Bytes> &packets)
{
    const AVCodec *codec = avcodec_find_encoder(id);
    if (!codec)
        return false;
    AVCodecContext *c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->pix_fmt = format;
    c->time_base = AVRational{1, 25};
    c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    // The caller's settings go in before the coder is opened, because the GOP length, B-frame
    // count and bit rate are read at opening. Set later, they would leave the packet order unlike
    // the one the test is built on.
    setup(c);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return false;
    }
    AVFrame *f = av_frame_alloc();
    f->format = format;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    AVPacket *pkt = av_packet_alloc();
    // A coder may return no packet for a picture, or several at once when B pictures are
    // reordered, so everything ready is taken after each send. The loop ends at the first non-zero
    // return, which is normally the request for more input.
    auto drain = [&] {
        while (avcodec_receive_packet(c, pkt) == 0) {
            packets.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; i < count; ++i) {
        // The coder may still hold a reference to the last picture. This call gives the frame its
        // own buffer in that case; without it the fill below would change a picture that is still
        // waiting to be coded.
        av_frame_make_writable(f);
        if (format == AV_PIX_FMT_RGB24) {
            for (int y = 0; y < height; ++y)
                std::memset(f->data[0] + y * f->linesize[0], 40 + 20 * i, size_t(width) * 3);
        } else {
            // Luma is 40 for the first picture and rises by 20, so six pictures run from 40 to 140
            // and can be told apart. The value is stored as a byte, so it would wrap from the
            // twelfth picture on.
            for (int y = 0; y < height; ++y)
                std::memset(f->data[0] + y * f->linesize[0], 40 + 20 * i, size_t(width));
            // Any format other than RGB24 is treated as 8-bit planar 4:2:0: two chroma planes of
            // half size, rounded up, at the neutral value 128. A format laid out differently needs
            // a branch of its own here.
            for (int p = 1; p < 3; ++p)
                for (int y = 0; y < (height + 1) / 2; ++y)
                    std::memset(f->data[p] + y * f->linesize[p], 128, size_t((width + 1) / 2));
        }
        f->pts = i;
        avcodec_send_frame(c, f);
        drain();
    }
    // A null picture tells the coder that the input has ended. The pictures it held back for
    // reordering come out in the drain that follows; without this step the last packets would be
    // lost.
    avcodec_send_frame(c, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return true;
}

// A flat RGB picture coded as one JPEG 2000 codestream by FFmpeg.
Bytes jpeg2000Of(int width, int height, uint8_t grey)
{
    // An empty result stands for each way this can fail: no such coder, a coder that does not
    // open, or no packet for the picture. Callers have to test for empty before they use the
    // bytes.
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_JPEG2000);
    if (!codec)
        return {};
    AVCodecContext *c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_RGB24;
    c->time_base = AVRational{1, 25};
    c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    Bytes out;
    if (avcodec_open2(c, codec, nullptr) == 0) {
        AVFrame *f = av_frame_alloc();
        f->format = AV_PIX_FMT_RGB24;
        f->width = width;
        f->height = height;
        av_frame_get_buffer(f, 0);
        for (int y = 0; y < height; ++y)
            std::memset(f->data[0] + y * f->linesize[0], grey, size_t(width) * 3);
        AVPacket *pkt = av_packet_alloc();
        // One picture is sent and its packet is asked for at once, with no flush. That is enough
        // because JPEG 2000 codes each picture by itself and has nothing to reorder.
        if (avcodec_send_frame(c, f) == 0 && avcodec_receive_packet(c, pkt) == 0)
            out.assign(pkt->data, pkt->data + pkt->size);
        av_packet_free(&pkt);
        av_frame_free(&f);
    }
    avcodec_free_context(&c);
    return out;
}

} // namespace enc2_test

using namespace enc2_test;

// The same rows go through twice, with and without numbers to burn in. Without them the v210 bytes
// are already what the 10-bit uncompressed target stores, so they must come out untouched; with
// them the packet must hold an unpacked frame that can be drawn on.
TEST(EncoderDecode, V210PassesThroughUntilNumbersAreBurntIn)
{
    // 48 pixels fill one v210 line block exactly, 8 groups of 16 bytes in 128, so there are no
    // padding bytes that a comparison of whole rows would also have to cover.
    const int w = 48, h = 4;
    const Bytes rows = v210Rows(w, h, 0x1C0, 0x200, 0x200);
    for (bool burn : {false, true}) {
        Job job("UNCOMP", 0, QSize(w, h));
        job.profile.m_burnFrameNumber = burn;
        // Asks for a 10-bit target, the depth of v210 itself. That match is what lets the rows
        // pass through; the next test asks for 8 bits and gets a conversion.
        job.reader.m_targetBitRate = 10;
        job.video->m_pDecoder = contextFor(AV_CODEC_ID_V210, AV_PIX_FMT_YUV422P10);
        CPacket *p = job.add(rows, 0);
        ASSERT_EQ(job.worker.preparePacket(p), 1) << job.worker.errorText().toStdString();
        EXPECT_EQ(p->m_pending, 0);
        if (!burn) {
            EXPECT_EQ(p->m_pixelFormat, AV_PIX_FMT_YUV422P10);
            EXPECT_EQ(p->m_readerFlag, 0) << "nothing left to encode";
            EXPECT_FALSE(p->m_pFrame);
            EXPECT_FALSE(p->m_pPicture);
            ASSERT_EQ(p->dataSize(), rows.size());
            EXPECT_EQ(Bytes(p->data(), p->data() + p->dataSize()), rows) << "the rows as they came";
        } else {
            EXPECT_EQ(p->m_readerFlag, 1) << "the coder burns the number in";
            ASSERT_TRUE(p->m_pFrame);
            EXPECT_FALSE(p->m_pPicture);
            EXPECT_EQ(p->m_pixelFormat, AV_PIX_FMT_YUV422P10);
            EXPECT_EQ(p->m_pFrame->width, w);
            EXPECT_EQ(p->m_pFrame->height, h);
            // Through R'G'B' and back: the grey survives.
            EXPECT_NEAR(at16(p->m_pFrame.get(), 0, 10, 2), 0x1C0, 6);
            // Column 5 of the chroma plane belongs to luma columns 10 and 11, since 4:2:2 halves
            // the width. The tolerance of 6 out of 1023 takes up the rounding of the two colour
            // conversions.
            EXPECT_NEAR(at16(p->m_pFrame.get(), 1, 5, 2), 0x200, 6);
        }
    }
}

TEST(EncoderDecode, V210ToEightBitOutputBecomesUyvy)
{
    const int w = 48, h = 4;
    Job job("UNCOMP", 0, QSize(w, h));
    job.reader.m_targetBitRate = 8;
    job.video->m_pDecoder = contextFor(AV_CODEC_ID_V210, AV_PIX_FMT_YUV422P10);
    CPacket *p = job.add(v210Rows(w, h, 0x1C0, 0x200, 0x200), 0);
    ASSERT_EQ(job.worker.preparePacket(p), 1) << job.worker.errorText().toStdString();
    EXPECT_EQ(p->m_pixelFormat, AV_PIX_FMT_UYVY422);
    // UYVY stores two bytes per pixel with no line padding, so 48 x 4 pixels must give exactly 384
    // bytes where the v210 rows had 512.
    ASSERT_EQ(p->dataSize(), uint64_t(w * h * 2));
    EXPECT_NEAR(p->data()[0], 128, 2);
    // UYVY begins with a chroma byte, then luma. Going from 10 to 8 bits drops two bits: 0x200
    // becomes 128 and 0x1C0, which is 448, becomes 112.
    EXPECT_NEAR(p->data()[1], 0x1C0 >> 2, 2);

    // Rows shorter than the picture are refused before they are read.
    Job short_("UNCOMP", 0, QSize(w, h));
    short_.reader.m_targetBitRate = 8;
    short_.video->m_pDecoder = contextFor(AV_CODEC_ID_V210, AV_PIX_FMT_YUV422P10);
    Bytes cut = v210Rows(w, h, 0x1C0, 0x200, 0x200);
    // One byte short of the 512 that four lines need. The size has to be checked before the rows
    // are unpacked, or the last group would be read past the end of the buffer.
    cut.resize(cut.size() - 1);
    CPacket *q = short_.add(cut, 0);
    EXPECT_EQ(short_.worker.preparePacket(q), 0);
    EXPECT_EQ(short_.worker.errorText(), QStringLiteral("Error: Frame size mismatch"));
    EXPECT_TRUE(short_.reader.m_bDecodeFailed);
}

TEST(EncoderDecode, RawPicturesAreScaledAndPaddedForMpeg2)
{
    // The scaled size and twice the padding make up the output: 1440 + 2 * 240 = 1920 columns in
    // the first case, 35 + 2 * 2 = 39 lines in the second. The second also halves the width, so
    // scaling and vertical padding are tried together.
    struct Case {
        const char *name;
        QSize input, scaled;
        QPoint pad;
    } cases[] = {
        {"pillarbox 1440 to 1920", QSize(1920, 1080), QSize(1440, 1080), QPoint(240, 0)},
        {"odd height", QSize(64, 35), QSize(32, 35), QPoint(0, 2)},
    };
    for (const Case &c : cases) {
        Job job("MPEG2", 0, c.input, c.scaled, c.pad);
        // Alignment 1 gives the size of tightly packed planes, with chroma rounded up: 64 x 35
        // needs 2240 + 2 * 32 * 18 = 3392 bytes. Everything is set to 128 first and luma then to
        // 200, which leaves neutral chroma.
        const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, c.input.width(), c.input.height(), 1);
        Bytes picture(size_t(size), 128);
        std::memset(picture.data(), 200, size_t(c.input.width()) * size_t(c.input.height()));
        // A leading frame: raw pixels of the reader's own making.
        CPacket *p = job.add(picture, 1, AV_PIX_FMT_YUV420P);
        ASSERT_EQ(job.worker.preparePacket(p), 1) << c.name << ": " << job.worker.errorText().toStdString();
        const AVFrame *f = p->m_pFrame.get();
        ASSERT_TRUE(f) << c.name;
        const int outW = c.scaled.width() + 2 * c.pad.x(), outH = c.scaled.height() + 2 * c.pad.y();
        ASSERT_EQ(f->width, outW) << c.name;
        ASSERT_EQ(f->height, outH) << c.name;
        EXPECT_EQ(p->m_pixelFormat, AV_PIX_FMT_YUV420P) << c.name << ": chroma 1 is 4:2:0";
        // Taken at half height, the first and last columns show whether the side bars are there:
        // 16 is black in video levels, and 200 means the picture reaches the edge. The row is away
        // from the top and bottom margins, which would be black in either case.
        EXPECT_EQ(at(f, 0, 0, outH / 2), c.pad.x() ? 16 : 200) << c.name;
        EXPECT_EQ(at(f, 0, outW - 1, outH / 2), c.pad.x() ? 16 : 200) << c.name;
        EXPECT_NEAR(at(f, 0, outW / 2, outH / 2), 200, 2) << c.name;
        EXPECT_EQ(at(f, 0, outW / 2, outH - 1), c.input.height() % 2 ? 16 : 200) << c.name;
    }
    struct Failure {
        const char *name;
        int pixelFormat;
        size_t bytes;
        const char *text;
    } failures[] = {
        {"no pixel format", -1, 16, "Error: Pixel format should be set."},
        {"no data", AV_PIX_FMT_YUV420P, 0, "Error: m_data should not be NULL."},
        {"short data", AV_PIX_FMT_YUV420P, 100, "Error: Frame size mismatch"},
    };
    for (const Failure &c : failures) {
        Job job("MPEG2", 0, QSize(32, 16));
        // The number of bytes chooses the check that fires. 16 bytes with no format must be
        // reported as a format error although they are also too few; 0 bytes make add() store a
        // null pointer; 100 bytes fall short of the 768 that a 32 x 16 picture in 4:2:0 takes.
        CPacket *p = job.add(Bytes(c.bytes, 1), 1, c.pixelFormat);
        EXPECT_EQ(job.worker.preparePacket(p), 0) << c.name;
        EXPECT_EQ(job.worker.errorText(), QString::fromLatin1(c.text)) << c.name;
    }
}

// The three planes of a 4:2:0 picture, each row after row.
struct Planes {
    int width = 0, height = 0;
    Bytes plane[3];
    // Chroma sizes round up, so a luma plane 45 wide has 23 chroma samples per line. Rounding down
    // would lose the sample that covers the last odd column.
    int planeWidth(int p) const { return p ? (width + 1) / 2 : width; }
    int planeHeight(int p) const { return p ? (height + 1) / 2 : height; }
    uint8_t &at(int p, int x, int y) { return plane[p][size_t(y) * size_t(planeWidth(p)) + size_t(x)]; }
    Planes(int w, int h, const uint8_t fill[3]) : width(w), height(h)
    {
        for (int p = 0; p < 3; ++p)
            plane[p].assign(size_t(planeWidth(p)) * size_t(planeHeight(p)), fill[p]);
    }
    // The odd-height rule: a black last luma line and chroma line h / 2 - 1.
    void blackenLastLine()
    {
        for (int x = 0; x < width; ++x)
            at(0, x, height - 1) = 16;
        for (int p = 1; p < 3; ++p)
            for (int x = 0; x < planeWidth(p); ++x)
                at(p, x, height / 2 - 1) = 128;
    }
    // The picture less `crop` on each side, inside `pad` black on each side:
    // a sub-sampled plane starts at the rounded-down margins and keeps the
    // rounded-up count of samples of an odd size.
    Planes cropAndPad(QPoint crop, QPoint pad) const
    {
        static const uint8_t black[3] = {16, 128, 128};
        // The crop counts for both sides, so 40 x 24 less a crop of 3 and 1 leaves 34 x 22.
        // Padding of 5 and 3 then makes the output 44 x 28, which starts out entirely black and
        // has the picture copied into it.
        const int w = width - 2 * crop.x(), h = height - 2 * crop.y();
        Planes out(w + 2 * pad.x(), h + 2 * pad.y(), black);
        for (int p = 0; p < 3; ++p) {
            const int s = p ? 1 : 0;
            for (int y = 0; y < (p ? (h + 1) / 2 : h); ++y)
                for (int x = 0; x < (p ? (w + 1) / 2 : w); ++x)
                    out.at(p, x + (pad.x() >> s), y + (pad.y() >> s)) =
                        plane[p][size_t(y + (crop.y() >> s)) * size_t(planeWidth(p)) + size_t(x + (crop.x() >> s))];
        }
        return out;
    }
};

// Odd and even sizes and margins through the worker's scaling, cropping and
// padding: in every plane the picture lies where the margins put it, and the
// rest is black. Unscaled pictures are compared exactly with a reference
// made sample by sample; a scaled picture is flat, so its samples stay
// within rounding of the source's.
TEST(EncoderDecode, OddSizesAndMarginsKeepEachPlaneOfThePicture)
{
    // The cases mix odd and even margins because chroma rounding shows up only with odd ones. A
    // picture of 1350 columns inside 285 gives 960 chroma columns: 142 on the left, 675 of picture
    // and 143 on the right, so the two bars are not equally wide.
    struct Case {
        const char *name;
        QSize input, scaled;
        QPoint crop, pad;
    } cases[] = {
        {"576 lines scaled to 1080 inside 285 columns", QSize(720, 576), QSize(1350, 1080), QPoint(), QPoint(285, 0)},
        {"1350 columns inside 285", QSize(1350, 8), QSize(1350, 8), QPoint(), QPoint(285, 0)},
        {"even sizes and margins", QSize(32, 16), QSize(32, 16), QPoint(2, 2), QPoint(4, 2)},
        {"odd crop and pad", QSize(40, 24), QSize(40, 24), QPoint(3, 1), QPoint(5, 3)},
        {"odd width and height", QSize(45, 27), QSize(45, 27), QPoint(1, 1), QPoint(3, 1)},
        {"odd lines padded", QSize(30, 15), QSize(30, 15), QPoint(), QPoint(0, 3)},
        {"scaled to an odd size", QSize(40, 24), QSize(33, 19), QPoint(1, 1), QPoint(3, 3)},
    };
    static const uint8_t flat[3] = {180, 100, 150};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool scaled = c.scaled != c.input;
        Planes source(c.input.width(), c.input.height(), flat);
        // Unscaled sources get a pattern that changes from column to column. It repeats after 37
        // samples, which divides none of the plane widths used here, so neighbouring lines differ
        // as well and a plane shifted by one sample in either direction no longer matches. Each
        // plane has its own value range, so swapped planes show too.
        if (!scaled)
            for (int p = 0; p < 3; ++p)
                for (size_t i = 0; i < source.plane[p].size(); ++i)
                    source.plane[p][i] = uint8_t(40 + 60 * p + int(i % 37)); // no border value
        Job job("MPEG2", 0, c.input, c.scaled, c.pad, c.crop);
        Bytes picture;
        // The three planes are joined without gaps, the tight layout in which the worker receives
        // raw pixels. Their rounded-up chroma sizes must therefore agree with the size it works
        // out for the picture.
        for (const Bytes &plane : source.plane)
            picture.insert(picture.end(), plane.begin(), plane.end());
        CPacket *p = job.add(picture, 1, AV_PIX_FMT_YUV420P);
        ASSERT_EQ(job.worker.preparePacket(p), 1) << job.worker.errorText().toStdString();
        const AVFrame *f = p->m_pFrame.get();
        ASSERT_TRUE(f);
        ASSERT_EQ(p->m_pixelFormat, AV_PIX_FMT_YUV420P);

        // The reference follows the worker's order: scale, blacken the last line, crop and pad,
        // blacken again. A scaled source is flat, so its scaled picture is simply the same colour
        // at the new size and no scaler has to be imitated.
        Planes expected = scaled ? Planes(c.scaled.width(), c.scaled.height(), flat) : source;
        // The rule looks at the height of the input and not of the result. 24 lines scaled to 19
        // therefore keep their last line although 19 is odd.
        const bool oddInput = c.input.height() % 2;
        if (oddInput)
            expected.blackenLastLine();
        expected = expected.cropAndPad(c.crop, c.pad);
        if (oddInput && !c.pad.isNull())
            expected.blackenLastLine();
        // The sizes are asserted and not merely expected, because the loops below index the
        // worker's frame with the reference's dimensions.
        ASSERT_EQ(f->width, expected.width);
        ASSERT_EQ(f->height, expected.height);
        for (int plane = 0; plane < 3; ++plane) {
            int wrong = 0, firstX = -1, firstY = -1;
            for (int y = 0; y < expected.planeHeight(plane); ++y)
                for (int x = 0; x < expected.planeWidth(plane); ++x) {
                    // Unscaled samples have to be equal. Scaled ones may be off by 2, which is
                    // room for the scaler's rounding but far less than the distance from the
                    // picture's 180 to black at 16.
                    if (std::abs(at(f, plane, x, y) - expected.at(plane, x, y)) <= (scaled ? 2 : 0))
                        continue;
                    // Mismatches are counted and just the first position is kept, so a shifted
                    // plane gives one readable failure and not one for every sample.
                    if (!wrong++) {
                        firstX = x;
                        firstY = y;
                    }
                }
            EXPECT_EQ(wrong, 0) << "plane " << plane << ", first at " << firstX << "," << firstY;
        }
    }
}

// Two codestreams of 16 lines each, one bright and one dark, are stored as a single packet. After
// weaving, each output line shows by its brightness which field it came from, so swapped fields or
// two fields stacked one above the other cannot pass.
TEST(EncoderDecode, FieldCodedJpeg2000BecomesOneFrameWithTheFirstFieldOnEvenLines)
{
    const int w = 64, fieldHeight = 16;
    const Bytes bright = jpeg2000Of(w, fieldHeight, 230), dark = jpeg2000Of(w, fieldHeight, 20);
    ASSERT_FALSE(bright.empty() || dark.empty()) << "FFmpeg's JPEG 2000 coder";
    Bytes pair = bright;
    pair.insert(pair.end(), dark.begin(), dark.end());
    MediaIndexEntry entry;
    // The index entry carries the only division between the fields: size covers both codestreams
    // and aux_value is the length of the first, which is where the second begins.
    entry.size = quint32(pair.size());
    entry.aux_value = quint32(bright.size());

    Job job("MPEG2", 3, QSize(w, 2 * fieldHeight));
    job.reader.m_source.interlaced = 1;
    job.video->m_pDecoder = contextFor(AV_CODEC_ID_JPEG2000, AV_PIX_FMT_RGB24);
    CPacket *p = job.add(pair, 0, -1, &entry);
    ASSERT_EQ(job.worker.preparePacket(p), 1) << job.worker.errorText().toStdString();
    const AVFrame *f = p->m_pFrame.get();
    ASSERT_TRUE(f);
    EXPECT_EQ(p->m_pixelFormat, AV_PIX_FMT_YUV420P);
    ASSERT_EQ(f->width, w);
    ASSERT_EQ(f->height, 2 * fieldHeight);
    EXPECT_EQ(p->m_dbTypeFlag, 1);
    EXPECT_EQ(p->m_readerMark, 1) << "top field first";
    // Grey 230 becomes luma of about 16 + 219 * 230 / 255 = 213 and grey 20 about 33. The limits
    // of 180 and 60 leave room for coding loss yet would catch lines blended from both fields.
    for (int y = 0; y < 2 * fieldHeight; ++y) {
        if (y % 2 == 0) {
            EXPECT_GT(at(f, 0, w / 2, y), 180) << "line " << y;
        } else {
            EXPECT_LT(at(f, 0, w / 2, y), 60) << "line " << y;
        }
    }

    // A first field that passes the codestreams' size.
    struct Case {
        const char *name;
        quint32 size, first;
    } cases[] = {
        {"first field beyond the pair", quint32(pair.size()), quint32(pair.size() + 1)},
        {"no first field", quint32(pair.size()), 0},
        {"pair beyond the data", quint32(pair.size() + 10), quint32(bright.size())},
    };
    // The coded data is the valid pair each time and just the index entry is wrong. This shows
    // that the entry's lengths are checked against each other and against the stored bytes before
    // either field is decoded.
    for (const Case &c : cases) {
        Job bad("MPEG2", 3, QSize(w, 2 * fieldHeight));
        bad.reader.m_source.interlaced = 1;
        bad.video->m_pDecoder = contextFor(AV_CODEC_ID_JPEG2000, AV_PIX_FMT_RGB24);
        MediaIndexEntry e;
        e.size = c.size;
        e.aux_value = c.first;
        CPacket *q = bad.add(pair, 0, -1, &e);
        EXPECT_EQ(bad.worker.preparePacket(q), 0) << c.name;
        EXPECT_EQ(bad.worker.errorText(), QStringLiteral("Error: Frame size mismatch")) << c.name;
        EXPECT_TRUE(bad.reader.m_bDecodeFailed) << c.name;
    }
}

} // namespace decodeframe_test_unit

#include "opj_util.h"

namespace decodeframe_test_unit {

// 2K frames of a clip whose headers ask for what no picture has (SIZ and
// COD rewritten, the first tile-part kept): the worker refuses each before
// decoding, with an error, where the decoder would have spent gigabytes and
// minutes on it or decoded a wrong picture. The frame they were made from,
// and one of four components at the bound, decode.
TEST(EncoderDecode, Jpeg2000FramesBeyondAnyPictureAreRefusedAtTheRealSize)
{
    const Bytes clean = jp2ktest::encode(jp2ktest::fullHd(40.0f));
    ASSERT_FALSE(clean.empty());
    // Prepares one frame in a job of its own, so that a refusal leaves nothing behind for the next
    // case. The entry's size must follow each rewritten frame, as rewriting the headers can change
    // the length.
    auto prepare = [](const Bytes &frame, QString *error) {
        Job job("MPEG2", 3, QSize(1920, 1080));
        job.video->m_pDecoder = contextFor(AV_CODEC_ID_JPEG2000, AV_PIX_FMT_RGB24);
        MediaIndexEntry entry;
        entry.size = quint32(frame.size());
        CPacket *p = job.add(frame, 0, -1, &entry);
        const int rc = job.worker.preparePacket(p);
        *error = job.worker.errorText();
        // The reader's failure flag and the return code have to agree both ways: set on a refusal,
        // and clear for a frame that decodes.
        EXPECT_EQ(job.reader.m_bDecodeFailed, rc == 0);
        return rc;
    };
    struct Case {
        // Tile cases count begun tiles: 8 x 4 gives 240 * 270 = 64,800, and 32 x 16 gives 60 * 68
        // = 4,080 because 1080 / 16 rounds up. Block and precinct sizes are exponents of two, so 2
        // stands for 4 x 4 blocks and 1 for 2 x 2 precincts.
        const char *name;
        jp2ktest::Rewrite r;
        bool refused;
    } cases[] = {
        {"as coded", {}, false}, // one tile-part: rewritten, it is the same codestream
        {"4 components", {.components = 4}, false},
        {"5 components", {.components = 5}, true},
        {"256 components", {.components = 256}, true},
        {"8192 components", {.components = 8192}, true},
        {"24-bit samples", {.components = 3, .precision = 24}, true},
        {"chroma a quarter across", {.subsampling = 4}, true},
        {"64,800 tiles of 8 x 4", {.tileWidth = 8, .tileHeight = 4}, true},
        {"4,080 tiles of 32 x 16", {.tileWidth = 32, .tileHeight = 16}, true},
        {"code-blocks of 4 x 4", {.blockExponent = 2}, true},
        {"precincts of 2 x 2", {.precinctExponent = 1}, true},
        {"65,535 layers", {.layers = 65535}, true},
        {"code-blocks of 4 x 4 from the tile-part header", {.blockExponent = 2, .inTilePart = true}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = jp2ktest::rewrite(clean, c.r);
        // An empty frame would be refused as well, but for having no data. Checking here makes
        // sure that a refusal comes from the rewritten header.
        ASSERT_FALSE(frame.empty());
        QString error;
        const int rc = prepare(frame, &error);
        if (c.refused) {
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(error.startsWith(QLatin1String("Error: "))) << error.toStdString();
        } else {
            EXPECT_EQ(rc, 1) << error.toStdString();
        }
    }
}

// A decoder that holds its first picture back delivers it with a later packet. The test compares
// that picture with a reference burnt as number 1, so a number taken from the packet it arrived in
// would show as differing pixels.
TEST(EncoderDecode, LateDecoderRaisesTheBurnInOffsetSoNumbersStartAtOne)
{
    const int w = 64, h = 32;
    std::vector<Bytes> packets;
    ASSERT_TRUE(encodeFrames(AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, w, h, 6,
        [](AVCodecContext *c) {
            // B pictures are coded after the reference picture that follows them, so the decoder
            // cannot put out its first picture until more packets have arrived. This delay is what
            // the test needs, and it is checked further down through the count of swallowed
            // packets.
            c->max_b_frames = 2;
            c->gop_size = 6;
            c->bit_rate = 2000000;
        },
        packets));
    ASSERT_GE(packets.size(), 4u);

    // What the first picture looks like with the number 1 burnt in.
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    // A second decoder, apart from the worker's, supplies the clean first picture. It stops at the
    // first frame it returns, so it must see the packets in the same order as the worker does.
    AVCodecContext *ref = avcodec_alloc_context3(codec);
    ASSERT_EQ(avcodec_open2(ref, codec, nullptr), 0);
    CPacket expected;
    expected.m_pFrame.reset(av_frame_alloc());
    for (const Bytes &b : packets) {
        AVPacket *pkt = av_packet_alloc();
        // The packet borrows the vector's bytes and has no buffer of its own, so av_packet_free
        // releases just the packet structure. The const_cast is needed because AVPacket has a
        // plain pointer; the bytes are read and not written.
        pkt->data = const_cast<uint8_t *>(b.data());
        pkt->size = int(b.size());
        avcodec_send_packet(ref, pkt);
        av_packet_free(&pkt);
        if (avcodec_receive_frame(ref, expected.m_pFrame.get()) == 0)
            break;
    }
    avcodec_free_context(&ref);
    ASSERT_GT(expected.m_pFrame->width, 0);
    // Frame number 0 with no offset is what burns as 1. The worker's picture sits in a packet with
    // a higher number and has to reach the same result through the offset.
    expected.m_frameNumber = 0;
    expected.m_reserved = 0;
    COverlay overlay;
    ASSERT_TRUE(overlay.burnFrameNumber(&expected, expected.m_pFrame->format, w, h));

    Job job("UNCOMP", 0, QSize(w, h));
    job.profile.m_burnFrameNumber = true;
    job.reader.m_targetBitRate = 8;
    job.reader.m_pTargetContext = contextFor(AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_YUV420P);
    // This job needs a decoder that is really opened, since the delay between packets and pictures
    // comes from its state. The context filled in by contextFor could not show it.
    job.video->m_pDecoder = avcodec_alloc_context3(codec);
    ASSERT_EQ(avcodec_open2(job.video->m_pDecoder, codec, nullptr), 0);
    int swallowed = 0;
    CPacket *first = nullptr;
    for (size_t i = 0; i < packets.size() && !first; ++i) {
        CPacket *p = job.add(packets[i], 4);
        ASSERT_EQ(job.worker.preparePacket(p), 1) << job.worker.errorText().toStdString();
        // A packet the worker still holds has received a picture. If it was let go, the decoder
        // had nothing to give yet, and the packet has already gone to the output queue without
        // one.
        if (job.worker.m_pPacket) {
            first = p;
        } else {
            ++swallowed;
            // Each packet without a picture raises the offset by one, so that it equals the lag
            // between packet numbers and picture numbers. With one swallowed packet the first
            // picture arrives in packet 1 and must still show 1.
            EXPECT_EQ(job.reader.m_burnOffset.load(), swallowed);
            EXPECT_EQ(job.outputCount(), swallowed) << "stored as it came, without a picture";
        }
    }
    ASSERT_TRUE(first);
    EXPECT_GE(swallowed, 1) << "B pictures hold the first picture back";
    EXPECT_EQ(first->m_frameNumber, swallowed);
    EXPECT_EQ(first->m_reserved, 0) << "the offset is not left in the packet";
    // The burnt-in picture is the one that shows 1.
    const AVFrame *got = first->m_pFrame.get();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->format, AV_PIX_FMT_YUV420P);
    // Luma is compared exactly. Both pictures come from the same packets through the same decoder
    // type, so any difference would be in the drawn digits or in where they lie.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(at(got, 0, x, y), at(expected.m_pFrame.get(), 0, x, y)) << x << "," << y;
}

TEST(EncoderDecode, TrailerPicturesByKind)
{
    const int w = 8, h = 4;
    // Appends 124 bytes of which the first three are set and the rest zero. The cases below use
    // kind 0 for BGRA, 1 for 16-bit ARGB, 3 for coded data, 4 for UYVY and 5 for v210.
    auto withTrailer = [](Bytes picture, uint8_t kind, uint8_t layout, uint8_t order) {
        Bytes trailer(124, 0);
        trailer[0] = kind;
        trailer[1] = layout;
        trailer[2] = order;
        picture.insert(picture.end(), trailer.begin(), trailer.end());
        return picture;
    };
    // UYVY and v210 pass through to an uncompressed target of their depth.
    {
        Job job("UNCOMP", 4, QSize(w, h));
        job.reader.m_targetBitRate = 8;
        // The picture is 64 bytes and the stored packet 188 with its trailer. Comparing the packet
        // with these 64 bytes afterwards shows that both the data and the reported size lost the
        // trailer.
        Bytes uyvy(size_t(w * h * 2), 0x55);
        CPacket *p = job.add(withTrailer(uyvy, 4, 0, 0), 0);
        ASSERT_EQ(job.worker.preparePacket(p), 1) << job.worker.errorText().toStdString();
        EXPECT_EQ(p->m_pixelFormat, AV_PIX_FMT_UYVY422);
        EXPECT_EQ(p->m_readerFlag, 0);
        EXPECT_EQ(Bytes(p->data(), p->data() + p->dataSize()), uyvy) << "trailer taken off";
    }
    {
        Job job("UNCOMP", 4, QSize(48, 2));
        job.reader.m_targetBitRate = 10;
        const Bytes rows = v210Rows(48, 2, 0x100, 0x200, 0x200);
        CPacket *p = job.add(withTrailer(rows, 5, 0, 0), 0);
        ASSERT_EQ(job.worker.preparePacket(p), 1) << job.worker.errorText().toStdString();
        EXPECT_EQ(p->m_pixelFormat, AV_PIX_FMT_YUV422P10);
        EXPECT_EQ(p->m_readerFlag, 0);
        EXPECT_EQ(Bytes(p->data(), p->data() + p->dataSize()), rows);
    }
    // BGRA with swapped fields: 24-bit RGB lines exchanged in pairs, top
    // field first.
    {
        Job job("MPEG2", 4, QSize(w, h));
        Bytes bgra(size_t(w * h * 4));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t *px = bgra.data() + (y * w + x) * 4;
                px[0] = uint8_t(10 * y);      // blue
                px[1] = uint8_t(10 * y + 1);  // green
                px[2] = uint8_t(60 + 40 * y); // red
                px[3] = 255;
            }
        CPacket *p = job.add(withTrailer(bgra, 0, 1, 0), 0);
        // decodeSource is called by itself because the RGB24 frame is an intermediate result; for
        // an MPEG2 target preparePacket would go on and turn it into 4:2:0.
        int produced = -1;
        ASSERT_TRUE(job.worker.decodeSource(p, produced)) << job.worker.errorText().toStdString();
        ASSERT_TRUE(p->m_pFrame);
        EXPECT_EQ(p->m_pixelFormat, AV_PIX_FMT_RGB24);
        EXPECT_EQ(p->m_readerMark, 1);
        const int source[4] = {1, 0, 3, 2};
        for (int y = 0; y < h; ++y) {
            const uint8_t *px = p->m_pFrame->data[0] + y * p->m_pFrame->linesize[0];
            EXPECT_EQ(px[0], 60 + 40 * source[y]) << y;
            EXPECT_EQ(px[1], 10 * source[y] + 1) << y;
            EXPECT_EQ(px[2], 10 * source[y]) << y;
        }
    }
    // 16-bit ARGB for a JPEG 2000 coder: the picture it codes, and no longer
    // the pixels it was made from.
    {
        Job job("JP2K FOR DCINEMA", 4, QSize(w, h));
        Bytes argb(size_t(w * h * 8));
        for (int i = 0; i < w * h; ++i) {
            // Each pixel is four 16-bit words in the order alpha, red, green, blue, written high
            // byte first. Red rises and blue falls with the pixel's index, so a wrong position,
            // channel order or byte order gives other numbers.
            const uint16_t words[4] = {0xFFFF, uint16_t(1000 * i), uint16_t(30000), uint16_t(65535 - 500 * i)};
            for (int k = 0; k < 4; ++k) {
                argb[size_t(i * 8 + 2 * k)] = uint8_t(words[k] >> 8);
                argb[size_t(i * 8 + 2 * k + 1)] = uint8_t(words[k]);
            }
        }
        CPacket *p = job.add(withTrailer(argb, 1, 0, 0), 0);
        int produced = -1;
        ASSERT_TRUE(job.worker.decodeSource(p, produced)) << job.worker.errorText().toStdString();
        ASSERT_TRUE(p->m_pPicture);
        EXPECT_EQ(p->m_pixelFormat, PF_RGB48_EXTENDED);
        EXPECT_EQ(p->data(), nullptr) << "the 16-bit ARGB pixels let go";
        const Magick::PixelPacket *px = p->m_pPicture->getConstPixels(5, 2, 1, 1);
        ASSERT_TRUE(px);
        EXPECT_EQ(px->red, 1000 * 21);
        EXPECT_EQ(px->blue, 65535 - 500 * 21);
    }
    struct Failure {
        const char *name;
        Bytes data;
        bool burn;
        const char *text;
    } failures[] = {
        {"coded data with numbers to burn", withTrailer(Bytes(16, 0), 3, 0, 0), true,
            "Error: No encoder/decoder is opened to process any scale operation"},
        {"shorter than a trailer", Bytes(123, 0), false, "Error: Frame size mismatch"},
        {"BGRA shorter than its picture", withTrailer(Bytes(size_t(w * h * 4 - 1), 0), 0, 0, 0), false,
            "Error: Frame size mismatch"},
        {"16-bit ARGB shorter than its picture", withTrailer(Bytes(size_t(w * h * 8 - 1), 0), 1, 0, 0), false,
            "Error: Frame size mismatch"},
        {"v210 shorter than its rows", withTrailer(Bytes(16, 0), 5, 0, 0), false, "Error: Frame size mismatch"},
    };
    // The trailer is appended after the picture was cut, so the stored size is still larger than a
    // full picture: 127 + 124 bytes for a BGRA picture of 128. The worker has to take the trailer
    // off before it compares sizes, or these cases would pass.
    for (const Failure &c : failures) {
        Job job("MPEG2", 4, QSize(w, h));
        job.profile.m_burnFrameNumber = c.burn;
        CPacket *p = job.add(c.data, 0);
        EXPECT_EQ(job.worker.preparePacket(p), 0) << c.name;
        EXPECT_EQ(job.worker.errorText(), QString::fromLatin1(c.text)) << c.name;
    }
}

// ---- Z4 device frames ----

} // namespace decodeframe_test_unit

#include "jpeg2000/myjp2k.h"
#include "opj_util.h"

namespace decodeframe_test_unit {

namespace enc2_test {

void put32(Bytes &b, size_t at, uint32_t v)
{
    // High byte first: 64 is stored as 00 00 00 40. There is no bounds check, so the caller has to
    // leave four bytes from `at` on.
    for (int k = 0; k < 4; ++k)
        b[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
}

// A device frame from its layout: header length at 32, payload length at
// 38, second payload flag at 20 and its length at 44, big-endian.
Bytes deviceFrame(const Bytes &payload, uint32_t secondLength = 0, int64_t claimed = -1)
{
    // The header is 64 zero bytes and just the fields written below are set. The payload follows
    // directly, with a second picture's bytes at its end when there is one.
    Bytes f(64, 0);
    put32(f, 32, 64);
    // The first length leaves out the second payload, which has its own field. A claimed length of
    // 0 or more replaces the true one, so a test can make the header promise more, or less, than
    // the frame holds; -1 keeps the real length.
    put32(f, 38, claimed >= 0 ? uint32_t(claimed) : uint32_t(payload.size() - secondLength));
    if (secondLength) {
        // The flag is read as a big-endian word starting at offset 20, so the bit set here lies in
        // its second byte.
        f[21] = 0x40;
        put32(f, 44, secondLength);
    }
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

int standardRow(int width, int height, bool interlaced)
{
    // Gives the first row of that size and scan type, leaving the table's last row out of the
    // search. The result is -1 if nothing matches, and callers assert on that before they use it
    // as an index.
    for (int i = 0; i < kVideoStandardCount - 1; ++i)
        if (videoStandards[i].width == width && videoStandards[i].height == height &&
            (videoStandards[i].interlaced != 0) == interlaced)
            return i;
    return -1;
}

// A unit's JPEG 2000 payload (Z4 blocks) of one or two codestreams.
Bytes z4Payload(const Bytes &first, const Bytes *second, int height, int64_t *secondBytes = nullptr)
{
    myjp2k driver(2, nullptr, nullptr);
    Bytes out(kJp2kBufferSize);
    uint64_t length = 0;
    // A negative result is an error and becomes an empty payload. Otherwise the result is the size
    // of the second codestream's part, which the device frame header needs, while `length`
    // receives the size of the whole.
    const int64_t rc = driver.buildZ4Frame(first.data(), first.size(), second ? second->data() : nullptr,
        second ? second->size() : 0, 1, 0, height, 0, 0, out.data(), &length);
    if (rc < 0)
        return {};
    if (secondBytes)
        *secondBytes = rc;
    // The buffer is allocated at the largest size the driver may need and cut to what it wrote,
    // because deviceFrame takes the payload's length from the vector.
    out.resize(length);
    return out;
}

Bytes sdCodestream(unsigned seed)
{
    // 240 lines are one field of a 480-line picture. The seed varies the content, so the two
    // fields of a frame can be told from each other.
    jp2ktest::EncodeOptions o;
    o.width = 720;
    o.height = 240;
    o.rate = 30.0f;
    o.seed = seed;
    return jp2ktest::encode(o);
}

// What the unit's SD codestream becomes: a "jp2c" box around it.
Bytes jp2cBox(const Bytes &cs)
{
    Bytes out(4, 0);
    // A box's length field counts its own eight header bytes as well as the content, hence the +
    // 8.
    put32(out, 0, uint32_t(cs.size() + 8));
    out.insert(out.end(), {'j', 'p', '2', 'c'});
    out.insert(out.end(), cs.begin(), cs.end());
    return out;
}

// The picture a joined codestream (bare, or in a "jp2c" box) decodes to is
// the one its source codestream decodes to.
void expectSamePicture(const uint8_t *data, size_t size, const Bytes &source, const char *what)
{
    SCOPED_TRACE(what);
    // The size is tested first so that the four type bytes can be read. A bare codestream has
    // marker data at this place and is decoded from its first byte.
    if (size >= 8 && std::memcmp(data + 4, "jp2c", 4) == 0) {
        data += 8;
        size -= 8;
    }
    const jp2ktest::Decoded got = jp2ktest::decode(data, size);
    const jp2ktest::Decoded want = jp2ktest::decode(source);
    // A failed ASSERT leaves just this helper and the calling test goes on. Pictures are compared
    // and not bytes, since a codestream whose parts were split and joined again may be laid out
    // differently and still decode to the same samples.
    ASSERT_TRUE(got.ok);
    ASSERT_TRUE(want.ok);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.planes, want.planes);
}

// A job whose source is a device clip. The row supplies both the input size and the standard the
// worker looks up, so the two cannot disagree. The kinds used here are 1 for uncompressed, 2 for
// frames passed on as they are and 5 for JPEG 2000.
struct UnitJob : Job {
    UnitJob(const char *codec, int row, int kind, int bitDepth = 8)
        : Job(codec, 2, QSize(videoStandards[row].width, videoStandards[row].height))
    {
        reader.m_media.video_standard = row;
        reader.m_source.deviceClip.compressionCode = kind;
        reader.m_targetBitRate = bitDepth;
    }
};

} // namespace enc2_test

TEST(EncoderDeviceFrame, UncompressedFramesThroughTheWorker)
{
    // 1920 x 1080 10-bit: 4800-byte lines to 5120-byte v210 lines; a longer
    // payload keeps its leading bytes as extended lines and tells the reader.
    const int row = standardRow(1920, 1080, false);
    ASSERT_GE(row, 0);
    // 9600 bytes are two more lines of 4800. Running the plain frame first shows that the reader's
    // extended-lines flag stays clear unless a payload really is longer.
    for (size_t extra : {size_t(0), size_t(9600)}) {
        UnitJob job("UNCOMP", row, 1, 10);
        Bytes payload(extra, 0xAB);
        // resize keeps the leading 0xAB bytes and fills just the new ones, so the extra lines come
        // before the picture. A line is 4800 bytes because 10-bit 4:2:2 takes 20 bits per pixel,
        // and 1920 * 20 / 8 = 4800.
        payload.resize(extra + 4800 * 1080, 0x40);
        CPacket *p = job.add(deviceFrame(payload), 0);
        ASSERT_EQ(job.worker.preparePacket(p), 1) << job.worker.errorText().toStdString();
        EXPECT_EQ(p->m_pixelFormat, AV_PIX_FMT_YUV422P10);
        EXPECT_EQ(p->dataSize(), 5120u * 1080u);
        EXPECT_EQ(p->m_readerFlag, 0) << "written without coding";
        EXPECT_EQ(p->m_extLineSize1, extra);
        EXPECT_EQ(job.reader.m_bExtendedLines.load(), extra > 0);
    }
    // Kind 2 passes as it came, still to be coded.
    {
        UnitJob job("JPEG 2000", row, 2);
        const Bytes frame = deviceFrame(Bytes(1000, 0x33));
        CPacket *p = job.add(frame, 0);
        ASSERT_EQ(job.worker.preparePacket(p), 1) << job.worker.errorText().toStdString();
        // The comparison covers the 64-byte device header too: for this kind it stays in place,
        // and the flag below says the frame still has to be coded.
        EXPECT_EQ(Bytes(p->data(), p->data() + p->dataSize()), frame);
        EXPECT_EQ(p->m_readerFlag, 1);
        EXPECT_FALSE(job.reader.m_bExtendedLines.load());
    }
    // Lengths beyond the data.
    UnitJob job("UNCOMP", row, 1, 10);
    CPacket *p = job.add(deviceFrame(Bytes(100, 0), 0, 4800 * 1080), 0);
    EXPECT_EQ(job.worker.preparePacket(p), 0);
    // This text ends in a full stop, unlike the size error of the other source types, so the two
    // checks can be told apart by their message.
    EXPECT_EQ(job.worker.errorText(), QStringLiteral("Error: Frame size mismatch."));
    EXPECT_TRUE(job.reader.m_bDecodeFailed);
}

TEST(EncoderDeviceFrame, Jpeg2000FramesBecomeStandardCodestreams)
{
    const Bytes cs = sdCodestream(1);
    ASSERT_FALSE(cs.empty());
    const Bytes payload = z4Payload(cs, nullptr, 240);
    ASSERT_FALSE(payload.empty());

    // Progressive: one codestream, joined from the 480-line picture's Y and
    // CbCr codestreams.
    const int progressive = standardRow(720, 480, false);
    ASSERT_GE(progressive, 0);
    {
        jp2ktest::EncodeOptions o;
        o.width = 720;
        o.height = 480;
        o.rate = 30.0f;
        o.seed = 1;
        // The payload for a progressive standard is made from a full 480-line picture and not from
        // the 240-line field above. The number of lines decides whether it travels as one
        // codestream or as separate Y and CbCr ones.
        const Bytes frameCs = jp2ktest::encode(o);
        ASSERT_FALSE(frameCs.empty());
        const Bytes framePayload = z4Payload(frameCs, nullptr, 480);
        ASSERT_FALSE(framePayload.empty());
        UnitJob job("JPEG 2000", progressive, 5);
        CPacket *p = job.add(deviceFrame(framePayload), 0);
        ASSERT_EQ(job.worker.preparePacket(p), 1) << job.worker.errorText().toStdString();
        expectSamePicture(p->data(), p->dataSize(), frameCs, "progressive");
        EXPECT_EQ(p->m_pixelFormat, AV_PIX_FMT_YUV422P);
        EXPECT_EQ(p->m_pending, 0);
        EXPECT_EQ(p->m_readerFlag, 0);
    }
    // Interlaced: two field frames, two codestreams one after the other.
    const int interlaced = standardRow(720, 480, true);
    ASSERT_GE(interlaced, 0);
    const Bytes other = sdCodestream(2);
    const Bytes otherPayload = z4Payload(other, nullptr, 240);
    Bytes fields = deviceFrame(payload);
    const size_t firstSize = fields.size();
    const Bytes second = deviceFrame(otherPayload);
    fields.insert(fields.end(), second.begin(), second.end());
    MediaIndexEntry entry;
    entry.size = quint32(fields.size());
    // aux_value is the length of the first device frame, header included, because the second field
    // starts with a header of its own.
    entry.aux_value = quint32(firstSize);
    {
        UnitJob job("JPEG 2000", interlaced, 5);
        CPacket *p = job.add(fields, 0, -1, &entry);
        ASSERT_EQ(job.worker.preparePacket(p), 1) << job.worker.errorText().toStdString();
        // Here the output is compared byte by byte: each field must come out as its original
        // codestream inside a box, first field first, with nothing between them.
        Bytes expected = jp2cBox(cs);
        const Bytes secondBox = jp2cBox(other);
        expected.insert(expected.end(), secondBox.begin(), secondBox.end());
        EXPECT_EQ(Bytes(p->data(), p->data() + p->dataSize()), expected);
        // The division has to be rewritten along with the data. On input it was the size of the
        // first device frame; now it is the size of the first box, and the old value would cut the
        // second field at the wrong byte.
        EXPECT_EQ(p->m_indexEntry.aux_value, jp2cBox(cs).size());
        EXPECT_EQ(p->m_dbTypeFlag, 1);
        EXPECT_EQ(p->m_readerMark, 1);
    }
    // Refusals: a progressive coding on an interlaced standard, a field not
    // marked field-coded, lengths beyond the data.
    struct Case {
        const char *name;
        int row;
        Bytes data;
        quint32 first;
        bool progressiveCoding;
        const char *text;
    } cases[] = {
        {"progressive coding", interlaced, fields, quint32(firstSize), true,
            "Error: Z4 encoded type should only exist for progressive video format."},
        {"not field-coded", interlaced, [&] {
             // Index 64 + 11 is byte 11 of the first payload, just behind the device header.
             // Clearing it takes away the field-coded mark while all lengths stay valid, so the
             // refusal can come just from the mark.
             Bytes b = fields;
             b[64 + 11] = 0;
             return b;
         }(),
            quint32(firstSize), false, "Error: Z4 encoded type should only exist for progressive video format."},
        {"payload beyond the data", progressive, deviceFrame(Bytes(600, 0), 0, 100000), 0, false,
            "Error: Failed to construct jp2 frame [Id 0]. Error: The device frame's lengths pass the end of its "
            "data."},
        {"first field beyond the data", interlaced, fields, quint32(fields.size() + 1), false,
            "Error: Failed to construct jp2 field [Id 0]. Error: The first field passes the end of the data."},
        {"empty payload", progressive, deviceFrame(Bytes(), 0, 0), 0, false, "Error: Video frame NULL."},
    };
    for (const Case &c : cases) {
        UnitJob job("JPEG 2000", c.row, 5);
        job.reader.m_source.deviceClip.formatFlag = c.progressiveCoding;
        MediaIndexEntry e;
        e.size = quint32(c.data.size());
        // For the progressive cases the first-field length is 0, as there is no second device
        // frame to divide off.
        e.aux_value = c.first;
        CPacket *p = job.add(c.data, 0, -1, &e);
        // Without the re-read from a unit that preparePacket would try.
        EXPECT_FALSE(job.worker.decodeDeviceFrame(p)) << c.name;
        EXPECT_EQ(job.worker.errorText(), QString::fromLatin1(c.text)) << c.name;
    }
}

// One device frame brings a left and a right picture, but the worker takes one packet. The right
// picture has to go into the packet stored next to it, which the reader sets aside beforehand; the
// second round leaves that packet out and expects a refusal.
TEST(EncoderDeviceFrame, SecondPayloadGoesIntoTheReservedPacket)
{
    const int row = standardRow(1280, 720, false);
    ASSERT_GE(row, 0);
    jp2ktest::EncodeOptions o;
    o.width = 1280;
    o.height = 720;
    o.rate = 40.0f;
    o.seed = 3;
    const Bytes left = jp2ktest::encode(o);
    o.seed = 4;
    const Bytes right = jp2ktest::encode(o);
    ASSERT_FALSE(left.empty() || right.empty());
    int64_t secondBytes = 0;
    const Bytes payload = z4Payload(left, &right, 720, &secondBytes);
    ASSERT_FALSE(payload.empty());
    ASSERT_GT(secondBytes, 0);
    // The header states both sizes: the right picture's bytes lie at the end of the payload, and
    // their count is what separates them from the left one.
    const Bytes frame = deviceFrame(payload, uint32_t(secondBytes));

    for (bool reserved : {true, false}) {
        UnitJob job("JPEG 2000", row, 5);
        CPacket *p = job.add(frame, 0);
        if (reserved) {
            // As the reader reserves it: empty, not to decode, to write.
            const int slot = job.video->FindFreeSlot();
            ASSERT_TRUE(job.video->StorePacket(slot, nullptr, 0, 0, 0, false, true, false, true, nullptr, -1, 0));
        }
        const int result = job.worker.preparePacket(p);
        if (!reserved) {
            EXPECT_EQ(result, 0);
            // The frame itself has number 0, so its companion is looked up as number 1, and the
            // message names that number.
            EXPECT_EQ(job.worker.errorText(), QStringLiteral("Error: Failed to get reserved dual packet id 1"));
            continue;
        }
        ASSERT_EQ(result, 1) << job.worker.errorText().toStdString();
        // The companion is found by its frame number, as the worker does it. Besides its content
        // the test checks that it is no longer in use, since a packet left in use would not be
        // free for the queue to pass on.
        CPacket *dual = job.video->PacketOfFrame(1);
        ASSERT_TRUE(dual);
        EXPECT_FALSE(dual->isInUse()) << "handed back to the queue";
        EXPECT_EQ(dual->m_pending, 0);
        EXPECT_EQ(dual->m_readerFlag, 0);
        EXPECT_EQ(dual->m_pixelFormat, AV_PIX_FMT_YUV422P);
        // Each joined codestream decodes to its own picture.
        const struct {
            const CPacket *packet;
            const Bytes *source;
        } pairs[] = {{p, &left}, {dual, &right}};
        for (const auto &pair : pairs) {
            const jp2ktest::Decoded got = jp2ktest::decode(pair.packet->data(), pair.packet->dataSize());
            const jp2ktest::Decoded want = jp2ktest::decode(pair.source->data(), pair.source->size());
            ASSERT_TRUE(got.ok && want.ok);
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(got.height, want.height);
            EXPECT_EQ(got.planes, want.planes);
        }
    }
}

// ---- A damaged unit frame read again ----

} // namespace decodeframe_test_unit

#include "devices/comport.h"
#include "devices/devlink.h"
#include "unit_sim.h"

namespace decodeframe_test_unit {

TEST(EncoderDeviceFrame, DamagedJpeg2000FrameIsReadAgainFromTheUnit)
{
    using namespace tavrel::sim;
    const int row = standardRow(720, 480, false);
    ASSERT_GE(row, 0);
    jp2ktest::EncodeOptions o;
    o.width = 720;
    o.height = 480;
    o.rate = 30.0f;
    o.seed = 5;
    const Bytes cs = jp2ktest::encode(o);
    ASSERT_FALSE(cs.empty());
    // The unit's block is the device frame: no sound, the picture (Y and
    // CbCr codestreams) after a 64-byte header.
    const Bytes good = deviceFrame(z4Payload(cs, nullptr, 480));

    // The ports and both simulators have to be running before the link is opened, and the link has
    // to exist before the reader opens the clip through it.
    initPorts();
    UnitSim unit;
    Z4DataSim data;
    UnitState s = UnitState::forKind(UnitKind::Z4);
    SimClip c;
    c.id = "CLIP0001";
    // The format block starts out zeroed and just a few bytes are set. The row in byte 1 is how
    // the reader learns the video standard, so it has to be the row the codestream was made for.
    c.videoFormat = QByteArray(11, '\0');
    c.videoFormat[0] = 5; // JPEG 2000
    c.videoFormat[1] = char(row);
    c.videoFormat[4] = 1;
    c.z4In = 0;
    c.z4Out = 99;
    c.z4Duration = 100;
    s.clips.push_back(c);
    s.status[2] = 1;
    s.status[4] = 1;
    s.pages[1] = QByteArray("\x05\x06\x01\x07\x08\x09\x0a\x0b", 8);
    unit.state() = s;
    ASSERT_TRUE(unit.startUdp());
    ASSERT_TRUE(data.start());
    data.setPicture(QByteArray(reinterpret_cast<const char *>(good.data()), int(good.size())));
    DeviceLink *link = openLinkByAddress(QStringLiteral("127.0.0.1"), unit.port());
    ASSERT_TRUE(link);
    link->port->replyTimeout = 1000;

    {
        Job job("JPEG 2000", 2, QSize(720, 480));
        CMyInputSource input{QStringLiteral("CLIP0001"), false, QString()};
        job.reader.Init();
        job.reader.m_dbType = QStringLiteral("Z4_HD");
        job.reader.m_dataPort = data.port();
        input.remoteIp = QStringLiteral("127.0.0.1");
        input.location = QStringLiteral("CLIP0001");
        std::memcpy(input.clip.m_entry.m_media.id83, "CLIP0001", 8);
        input.trim.trimIn = 0;
        input.trim.trimOut = 9;
        // Opening the reader takes the place of the hand-made stream from the Job constructor.
        // This is why the video pointer is fetched and the worker's init repeated after
        // FindStreams.
        ASSERT_TRUE(job.reader.Open(2, &input, &job.profile, false)) << job.reader.m_errorText.toStdString();
        ASSERT_TRUE(job.reader.FindStreams(true)) << job.reader.m_errorText.toStdString();
        job.video = job.reader.GetVideoStream();
        job.worker.init(&job.reader, 0, 0, 1, false, nullptr);
        bool v = false, a = false;
        ASSERT_EQ(job.reader.ReadPacket(&v, &a), 1) << job.reader.m_errorText.toStdString();
        CPacket *p = job.video->PacketOfFrame(0);
        ASSERT_TRUE(p);
        // Proves that the first delivery arrived whole, so that the damage done next is the only
        // reason for the worker to read the frame again.
        ASSERT_EQ(Bytes(p->data(), p->data() + p->dataSize()), good);
        // Damaged on the way: the codestream's blocks are lost.
        std::memset(p->data() + 64, 0, p->dataSize() - 64);
        // The packet came through the reader and not through Job::add, so it has to be marked as
        // taken and given to the worker by hand.
        p->setInUse(true);
        job.worker.m_pPacket = p;
        ASSERT_EQ(job.worker.preparePacket(p), 1) << job.worker.errorText().toStdString();
        // The first attempt fails inside preparePacket, but the second succeeds, and no error text
        // from the failed attempt may remain.
        EXPECT_EQ(job.worker.errorText(), QString());
        expectSamePicture(p->data(), p->dataSize(), cs, "picture read again");
        EXPECT_EQ(p->m_readerFlag, 0);
        // A frame that had to be read again leaves a line in the reader's list, even though its
        // picture is right in the end. The ending of that line gives the reason.
        const QList<QString> lines = job.reader.GetFrameList();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral("[jp2 error]"))) << lines.last().toStdString();
        job.reader.Close();
    }
    // The job has gone out of scope by now and its reader is closed, so nothing uses the link any
    // more. Links go before the ports beneath them, and the simulators stop last.
    closeAllLinks();
    closeAllPorts();
    unit.stop();
    data.stop();
}

// ---- 3D unit frames: two pictures in each device frame ----

namespace enc2_test {

// A 3D JPEG 2000 clip on a simulated unit: the block of each field (or
// picture) is a device frame carrying a left and a right picture, built from
// the frame layout (pictures of fewer than 360 lines as one YCbCr codestream,
// others as Y and CbCr). Frame 0 is read by the real reader and taken by a
// worker, with its first delivery damaged when asked.
struct DualUnitFrame {
    int row;
    int blocks = 1;
    // Index 0 is the first field, or the whole picture of a progressive standard; index 1 is
    // filled just for interlaced ones. `block` holds the device frame that carries left and right
    // of the same index.
    Bytes left[2], right[2];
    QByteArray block[2];

    explicit DualUnitFrame(int standardRow) : row(standardRow)
    {
        const VideoStandard &s = videoStandards[row];
        blocks = s.interlaced ? 2 : 1;
        // Each block covers a field of an interlaced standard, so 576 lines become two blocks of
        // 288, while a progressive one is sent as a single full-height block.
        const int lines = s.interlaced ? s.height / 2 : s.height;
        for (int k = 0; k < blocks; ++k) {
            jp2ktest::EncodeOptions o;
            o.width = s.width;
            o.height = lines;
            o.rate = 30.0f;
            // The seeds are 10 and 11 for left and right of the first field, 12 and 13 for the
            // second. All four pictures differ, so a swapped eye or field cannot pass the
            // comparison.
            o.seed = unsigned(10 + 2 * k);
            left[k] = jp2ktest::encode(o);
            o.seed = unsigned(11 + 2 * k);
            right[k] = jp2ktest::encode(o);
            int64_t secondBytes = 0;
            const Bytes payload = z4Payload(left[k], &right[k], lines, &secondBytes);
            // A constructor cannot use ASSERT, so a failure just leaves its block empty. ready()
            // reports that, and run() stops on it before a simulator is started.
            if (left[k].empty() || right[k].empty() || payload.empty() || secondBytes <= 0)
                return;
            const Bytes frame = deviceFrame(payload, uint32_t(secondBytes));
            block[k] = QByteArray(reinterpret_cast<const char *>(frame.data()), int(frame.size()));
        }
    }
    bool ready() const { return !block[0].isEmpty() && (blocks == 1 || !block[1].isEmpty()); }

    // Each picture of the frame ends in its own packet, field by field.
    void expectPictures(const CPacket *p, const Bytes (&sources)[2], const char *what) const
    {
        SCOPED_TRACE(what);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->m_pixelFormat, AV_PIX_FMT_YUV422P);
        EXPECT_EQ(p->m_pending, 0);
        EXPECT_EQ(p->m_readerFlag, 0);
        if (blocks == 1) {
            expectSamePicture(p->data(), p->dataSize(), sources[0], "picture");
            return;
        }
        const uint64_t first = p->m_indexEntry.aux_value;
        // The first field must end before the data does. If it did not, the size of the second
        // field would be computed below zero and wrap to a huge unsigned number.
        ASSERT_LT(first, p->dataSize());
        EXPECT_EQ(p->m_dbTypeFlag, 1);
        expectSamePicture(p->data(), first, sources[0], "first field");
        expectSamePicture(p->data() + first, p->dataSize() - first, sources[1], "second field");
    }

    void run(bool damage)
    {
        using namespace tavrel::sim;
        ASSERT_TRUE(ready());
        initPorts();
        UnitSim unit;
        Z4DataSim data;
        UnitState s = UnitState::forKind(UnitKind::Z4);
        SimClip c;
        c.id = "CLIP0001";
        c.videoFormat = QByteArray(11, '\0');
        c.videoFormat[0] = 5; // JPEG 2000
        c.videoFormat[1] = char(row);
        c.videoFormat[2] = 1; // 3D
        c.videoFormat[4] = 1;
        c.z4In = 0;
        c.z4Out = 99;
        c.z4Duration = 100;
        s.clips.push_back(c);
        s.status[2] = 1;
        s.status[4] = 1;
        s.pages[1] = QByteArray("\x05\x06\x01\x07\x08\x09\x0a\x0b", 8);
        unit.state() = s;
        ASSERT_TRUE(unit.startUdp());
        ASSERT_TRUE(data.start());
        // The block is chosen at the time of each request from the position the unit was last sent
        // to: even positions give the first field and odd ones the second. With one block the
        // remainder is 0. The lambda refers to this object and to the local simulator, so it must
        // not be called once run() has returned.
        data.setBlockSource([this, &unit] { return block[unit.lastGoto() % blocks]; });
        DeviceLink *link = openLinkByAddress(QStringLiteral("127.0.0.1"), unit.port());
        ASSERT_TRUE(link);
        link->port->replyTimeout = 1000;
        {
            const VideoStandard &st = videoStandards[row];
            Job job("JPEG 2000", 2, QSize(st.width, st.height));
            CMyInputSource input{QStringLiteral("CLIP0001"), false, QString()};
            job.reader.Init();
            job.reader.m_dbType = QStringLiteral("Z4_HD");
            job.reader.m_dataPort = data.port();
            input.remoteIp = QStringLiteral("127.0.0.1");
            input.location = QStringLiteral("CLIP0001");
            std::memcpy(input.clip.m_entry.m_media.id83, "CLIP0001", 8);
            input.trim.trimIn = 0;
            input.trim.trimOut = 9;
            ASSERT_TRUE(job.reader.Open(2, &input, &job.profile, false)) << job.reader.m_errorText.toStdString();
            ASSERT_TRUE(job.reader.FindStreams(true)) << job.reader.m_errorText.toStdString();
            // The standard has travelled through the simulated unit's format byte and back. If it
            // came out as another row, the worker would split the frame by the wrong field size.
            ASSERT_EQ(job.reader.m_media.video_standard, row);
            job.video = job.reader.GetVideoStream();
            job.worker.init(&job.reader, 0, 0, 1, false, nullptr);
            bool v = false, a = false;
            ASSERT_EQ(job.reader.ReadPacket(&v, &a), 1) << job.reader.m_errorText.toStdString();
            CPacket *p = job.video->PacketOfFrame(0);
            ASSERT_TRUE(p);
            // For a 3D clip the reader itself sets the second packet aside while reading frame 0.
            // In the damaged run it must still be free to take the right picture when the frame is
            // read a second time.
            ASSERT_TRUE(job.video->PacketOfFrame(1)) << "the dual reserved";
            if (damage) {
                // The first field's picture blocks are lost on the way.
                ASSERT_GT(p->dataSize(), 64u + 512u);
                // The 64-byte header and the first 512 payload bytes stay, so the lengths are
                // still valid and the loss shows up just when the codestreams are joined. The
                // range ends with the first device frame and leaves the second field as it was
                // delivered.
                std::memset(p->data() + 64 + 512, 0, uint64_t(block[0].size()) - 64 - 512);
            }
            // Taken by the worker.
            p->setInUse(true);
            job.worker.m_pPacket = p;
            ASSERT_EQ(job.worker.preparePacket(p), 1) << job.worker.errorText().toStdString();
            EXPECT_EQ(job.worker.errorText(), QString());
            EXPECT_TRUE(p->isInUse()) << "still held by the worker";
            expectPictures(p, left, "left");
            CPacket *dual = job.video->PacketOfFrame(1);
            ASSERT_TRUE(dual);
            EXPECT_FALSE(dual->isInUse()) << "handed back to the queue";
            expectPictures(dual, right, "right");
            const QList<QString> lines = job.reader.GetFrameList();
            if (damage) {
                ASSERT_FALSE(lines.isEmpty());
                EXPECT_TRUE(lines.last().endsWith(QStringLiteral("[jp2 error]"))) << lines.last().toStdString();
            } else {
                // An undamaged frame must not be read twice. An entry here would mean that a good
                // frame had been taken for a broken one and passed just thanks to the second
                // reading.
                EXPECT_TRUE(lines.isEmpty());
            }
            job.reader.Close();
        }
        closeAllLinks();
        closeAllPorts();
        unit.stop();
        data.stop();
    }
};

} // namespace enc2_test

// A damaged interlaced 3D frame read again from the unit: the worker still
// holds its picture, the reader's dual is free to fill, both pictures right.
TEST(EncoderDeviceFrame, DamagedInterlacedDualFrameIsReadAgainWithBothPictures)
{
    // The two standards cover both picture layouts. Fields of 576 lines have 288, fewer than 360,
    // and come as one codestream; fields of 720 lines have exactly 360 and come as Y and CbCr.
    for (const auto &standard : {std::pair{720, 576}, std::pair{1280, 720}}) {
        const int row = standardRow(standard.first, standard.second, true);
        ASSERT_GE(row, 0);
        SCOPED_TRACE(videoStandards[row].name);
        DualUnitFrame frame(row);
        frame.run(true);
    }
}

// Standard-definition 3D frames: every field (or picture) of each eye comes
// out as its own picture, interlaced (fields of 288 and 240 lines, one YCbCr
// codestream each) and progressive (576 and 480 lines, Y and CbCr).
TEST(EncoderDeviceFrame, StandardDefinitionDualFrameGivesEachFieldItsOwnPicture)
{
    // False gives the full-height pictures, which lie above the 360-line limit, and true the
    // fields below it. No damage is done here, so a wrong field comes from the splitting itself
    // and not from reading again.
    for (const auto &standard : {std::tuple{576, true}, std::tuple{480, true}, std::tuple{576, false},
             std::tuple{480, false}}) {
        const int row = standardRow(720, std::get<0>(standard), std::get<1>(standard));
        ASSERT_GE(row, 0);
        SCOPED_TRACE(videoStandards[row].name);
        DualUnitFrame frame(row);
        frame.run(false);
    }
}

// ---- Still pictures and 16-bit pictures ----

} // namespace decodeframe_test_unit

#include <Magick++.h>
#include <QImage>
#include <QTemporaryDir>

namespace decodeframe_test_unit {

TEST(EncoderDecode, StillPicturesByTarget)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pic_00001.png"));
    QImage image(32, 16, QImage::Format_RGB32);
    image.fill(QColor(200, 200, 200));
    ASSERT_TRUE(image.save(path));
    struct Case {
        const char *codec;
        bool library;
    } cases[] = {{"JPEG 2000", true}, {"MPEG2", false}};
    for (const Case &c : cases) {
        Job job(c.codec, 0, QSize(32, 16));
        // With this flag the packet carries a file path in m_text and no pixels, and the worker
        // loads the picture itself. That is why the packets here are stored empty.
        job.reader.m_bExtendedPictures = true;
        CPacket *p = job.add(Bytes(), 0);
        p->m_text = path;
        int produced = -1;
        ASSERT_TRUE(job.worker.decodeSource(p, produced)) << c.codec << ": " << job.worker.errorText().toStdString();
        EXPECT_EQ(produced, 1);
        // The target codec decides the form: a JPEG 2000 coder gets a picture-library image of 16
        // bits per channel, while MPEG2 gets UYVY held in the packet's own buffer.
        if (c.library) {
            ASSERT_TRUE(p->m_pPicture) << c.codec;
            EXPECT_EQ(p->m_pixelFormat, PF_RGB48_EXTENDED);
        } else {
            EXPECT_FALSE(p->m_pPicture) << c.codec;
            ASSERT_TRUE(p->m_pFrame) << c.codec;
            EXPECT_EQ(p->m_pixelFormat, AV_PIX_FMT_UYVY422);
            EXPECT_EQ(p->dataSize(), 32u * 16u * 2u);
            EXPECT_TRUE(p->m_text.isEmpty());
            EXPECT_NEAR(p->data()[0], 128, 2);
            // Full-range grey 200 becomes video-level luma: 16 + 219 * 200 / 255 = 187 in integer
            // arithmetic. Byte 0 is chroma, 128 for any grey.
            EXPECT_NEAR(p->data()[1], 16 + 219 * 200 / 255, 3);
        }
    }
    Job job("MPEG2", 0, QSize(32, 16));
    job.reader.m_bExtendedPictures = true;
    CPacket *p = job.add(Bytes(), 0);
    p->m_text = dir.filePath(QStringLiteral("missing.png"));
    EXPECT_EQ(job.worker.preparePacket(p), 0);
    EXPECT_TRUE(job.worker.errorText().startsWith(QStringLiteral("Error: "))) << job.worker.errorText().toStdString();
}

TEST(EncoderDecode, SixteenBitPicturesUseBt709FromSevenHundredTwentyLines)
{
    // One Y'CbCr frame, taken to R'G'B' for inputs of 576 and of 720 lines.
    std::vector<int> reds;
    // 719 and 720 lie on either side of the limit, and 576 and 1080 well away from it. Two equal
    // pairs of results then show that the step is exactly at 720 and that nothing else depends on
    // the height.
    for (int lines : {576, 719, 720, 1080}) {
        // Just the input size given here changes between rounds. The frame converted stays 16 x 8
        // with the same samples, so a difference in red can come just from the choice of colour
        // matrix.
        Job job("JP2K FOR DCINEMA", 0, QSize(16, lines));
        job.reader.m_media.video_width = 16;
        job.reader.m_media.video_height = 8;
        CPacket p;
        const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV444P, 16, 8, 1);
        ASSERT_TRUE(p.allocBuffer(uint64_t(size)));
        p.m_pFrame.reset(av_frame_alloc());
        AVFrame *f = p.m_pFrame.get();
        // The frame's planes point into the packet's buffer and own nothing themselves, so the
        // buffer has to be allocated first and outlive the frame.
        av_image_fill_arrays(f->data, f->linesize, p.data(), AV_PIX_FMT_YUV444P, 16, 8, 1);
        f->format = AV_PIX_FMT_YUV444P;
        f->width = 16;
        f->height = 8;
        std::memset(f->data[0], 120, 16 * 8);
        std::memset(f->data[1], 100, 16 * 8);
        std::memset(f->data[2], 190, 16 * 8);
        p.m_pixelFormat = AV_PIX_FMT_YUV444P;
        ASSERT_TRUE(job.worker.toPicture16(&p)) << job.worker.errorText().toStdString();
        ASSERT_TRUE(p.m_pPicture);
        EXPECT_FALSE(p.m_pFrame);
        EXPECT_EQ(p.m_pixelFormat, PF_RGB48_EXTENDED);
        const Magick::ColorRGB c = p.m_pPicture->pixelColor(3, 3);
        reds.push_back(int(c.red() * 255 + 0.5));
    }
    // Red = Y + 1.402 (Cr - 128) under BT.601, Y + 1.5748 (Cr - 128) under
    // BT.709 (video levels: the expansion is the same for both).
    EXPECT_EQ(reds[0], reds[1]);
    EXPECT_EQ(reds[2], reds[3]);
    // Cr is 62 above neutral, so the matrices differ by 62 * (1.5748 - 1.402) = 10.7 before the
    // level expansion. A margin of 5 is well above rounding and well below the real difference.
    EXPECT_GT(reds[2], reds[0] + 5) << "BT.709 gives the redder picture";
}

// A decoding slot feeding JPEG 2000 coders only decodes: the coding worker
// that takes the picture brings it to 16-bit R'G'B' itself, the same picture
// a worker that decodes and codes alone would code.
class PictureKeeper : public CEncodingVideoThread
{
public:
    std::vector<Magick::Image> coded;

protected:
    // Keeps a copy of what would be coded, since the packet moves on afterwards. Without a picture
    // it reports failure, so a conversion that was left out makes encodePacket fail.
    bool encodeCurrent(CPacket *packet) override
    {
        if (!packet->m_pPicture)
            return false;
        coded.push_back(*packet->m_pPicture);
        return true;
    }
};

TEST(EncoderDecode, CodingWorkerPreparesWhatTheDecodingSlotDecoded)
{
    const int w = 64, h = 32;
    std::vector<Bytes> packets;
    ASSERT_TRUE(encodeFrames(AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, w, h, 3,
        [](AVCodecContext *c) {
            // Every picture is coded by itself with no B pictures, so three packets give three
            // pictures in order and neither layout has a delay to deal with.
            c->max_b_frames = 0;
            c->gop_size = 1;
            c->bit_rate = 2000000;
        },
        packets));
    ASSERT_EQ(packets.size(), 3u);
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);

    // decoding slot + coder (1, 3), and one worker doing both (0).
    std::vector<Magick::Image> pictures[2];
    // Each layout gets a job of its own, with a new decoder and empty queues, and decodes the same
    // packets. In the second layout the coder is set up as well but is not called.
    for (int layout = 0; layout < 2; ++layout) {
        SCOPED_TRACE(layout == 0 ? "decoding slot and coder" : "one worker");
        Job job("JP2K FOR DCINEMA", 0, QSize(w, h));
        job.reader.m_media.video_width = w;
        job.reader.m_media.video_height = h;
        job.video->m_pDecoder = avcodec_alloc_context3(codec);
        // Every packet gives its picture at once.
        job.video->m_pDecoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
        ASSERT_EQ(avcodec_open2(job.video->m_pDecoder, codec, nullptr), 0);
        PictureKeeper decoder, coder;
        decoder.init(&job.reader, 0, layout == 0 ? 1 : 0, 1, false, nullptr);
        coder.init(&job.reader, 1, 3, 1, false, nullptr);
        for (PictureKeeper *k : {&decoder, &coder}) {
            k->setGeometry(QSize(w, h), QSize(w, h), QPoint(0, 0), QPoint());
            k->setWorkerCount(2);
        }
        for (const Bytes &b : packets) {
            CPacket *p = job.add(b, 4);
            if (layout == 0) {
                // The slot of -1 means no place in the output queue: the decoding worker has
                // nothing finished to store. The packet then goes to the coder with a real slot,
                // and just that call may add to the output.
                ASSERT_TRUE(decoder.encodePacket(p, -1)) << decoder.errorText().toStdString();
                EXPECT_TRUE(p->m_pFrame) << "handed on as decoded";
                EXPECT_FALSE(p->m_pPicture) << "the decoding slot left the conversion to the coder";
                ASSERT_TRUE(coder.encodePacket(p, job.reader.m_videoQueue.FindFreeSlot()))
                    << coder.errorText().toStdString();
            } else {
                ASSERT_TRUE(decoder.encodePacket(p, job.reader.m_videoQueue.FindFreeSlot()))
                    << decoder.errorText().toStdString();
            }
        }
        EXPECT_EQ(job.outputCount(), 3);
        pictures[layout] = layout == 0 ? coder.coded : decoder.coded;
        ASSERT_EQ(pictures[layout].size(), 3u);
    }
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pictures[0][i].columns(), size_t(w));
        // This metric counts differing pixels, so 0 asks for identical pictures and not merely
        // similar ones. Converting in the coder or in the decoding worker must make no difference
        // to what is coded.
        EXPECT_EQ(pictures[0][i].compare(pictures[1][i], Magick::AbsoluteErrorMetric), 0.0) << "picture " << i;
    }
}

} // namespace decodeframe_test_unit
