// Z4 UHD files read back by FFmpeg, and Z4 GOPs byte for byte: the header
// fixtures below are written from the GOP layout (512-byte big-endian
// header: timecode, field, scan, area lengths and offsets, flags).

#include "mediafile/cadence.h"
#include "mediafile/z4uhdfile.h"

#include "clipdb/cdb.h"
#include "devices/devvalues.h"
#include "jpeg2000/myjp2k.h"
#include "packet/packet.h"
#include "settings/utils.h"

#include "essencefixture.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace z4uhdfile_test_unit {

namespace
{

using Bytes = std::vector<uint8_t>;

// Writes the low n bytes of v, highest first, starting at b[at]: v = 0x1234 with n = 2 stores 0x12
// and then 0x34. Higher bytes of v are dropped silently, and at + n must lie within b, since
// nothing checks it.
void be(Bytes &b, size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * (n - 1 - i)));
}

// Expected header values. The defaults describe the first field of a progressive picture at
// timecode zero without sound, so a test sets only what differs. Interlaced cases set scan to 0.
struct Header {
    int hh = 0, mm = 0, ss = 0, ff = 0;
    int field = 1;
    int scan = 2;
    uint32_t audioArea = 0;   // L as the header states it
    // Kept apart from audioArea because the picture offset at byte 32 counts the sound even where
    // the stated length is 0.
    uint32_t layoutArea = 0;  // L as laid out (the stereoscopic form states 0)
    uint32_t videoArea = 0;   // E + picture + R
    uint16_t flags = 0;
    uint16_t audioBytes = 0;
    uint32_t extPlusPicture = 0;
    bool stereo = false;
    uint32_t second = 0;
};

// The header as the table lays it out.
Bytes header(const Header &h)
{
    // Bytes not written below stay zero, and the tests compare all 512, so a stray value in an
    // unused position fails them too.
    Bytes b(512, 0);
    b[0] = uint8_t(h.ff);
    b[1] = uint8_t(h.ss);
    b[2] = uint8_t(h.mm);
    b[3] = uint8_t(h.hh);
    b[4] = uint8_t(h.field);
    b[5] = uint8_t(h.scan);
    be(b, 6, h.audioArea, 4);
    be(b, 10, h.videoArea, 4);
    // Bytes 14 to 19 repeat the timecode, field and scan of bytes 0 to 5.
    b[14] = b[0];
    b[15] = b[1];
    b[16] = b[2];
    b[17] = b[3];
    b[18] = b[4];
    b[19] = b[5];
    be(b, 20, h.flags, 2);
    be(b, 22, 1, 2);
    be(b, 24, 0x10000000, 4);
    // Sound starts straight after the header, at 512. The video area follows it: with 15360 bytes
    // of sound its offset is 15872.
    be(b, 28, 512, 4);
    be(b, 32, 512 + h.layoutArea, 4);
    be(b, 36, h.audioBytes, 2);
    be(b, 38, h.extPlusPicture, 4);
    // Other forms must leave bytes 44 to 47 at zero.
    if (h.stereo)
        be(b, 44, h.second, 4);
    return b;
}

// Builds a clip entry with eight PCM tracks. For uncompressed clips (stream type 0) the tests pass
// 8 or 10 as the bitrate, which selects the sample depth; JPEG 2000 clips use stream type 10.
CEntry clipOf(int standard, int width, int height, int num, int den, int bitrate, int streamType)
{
    CEntry e;
    e.m_media.video_standard = standard;
    e.m_media.video_width = width;
    e.m_media.video_height = height;
    e.m_media.frame_rate_num = num;
    e.m_media.frame_rate_den = den;
    e.m_media.video_bitrate = bitrate;
    e.m_media.stream_type = streamType;
    e.m_media.audio_type = 1;
    e.m_media.audio_tracks = 8;
    return e;
}

// Output and work areas for one BuildGop call. Both have the full size of Z4GopBuffer because
// BuildGop receives bare pointers and no lengths. The size starts at -1, the same value a refusal
// gives.
struct Gop {
    Bytes out = Bytes(Z4GopBuffer::kDataSize);
    Bytes scratch = Bytes(Z4GopBuffer::kScratchSize);
    int64_t size = -1;
};

// Fills a packet with a repeatable v210 picture. An ASSERT that fails here leaves only this
// helper, not the calling test.
void fillV210(CPacket &p, int width, int height, uint32_t seed)
{
    // A v210 line is stored in blocks of 48 pixels and 128 bytes, rounded up: 1920 pixels take 40
    // blocks, or 5120 bytes, and 1922 take 41, or 5248.
    const uint64_t stride = uint64_t((width + 47) / 48) * 128;
    ASSERT_TRUE(p.allocBuffer(stride * uint64_t(height)));
    uint32_t x = seed;
    for (uint64_t i = 0; i < p.dataSize(); i += 4) {
        // Unsigned arithmetic wraps at 32 bits, so the same seed gives the same picture on each
        // run.
        x = x * 1664525u + 1013904223u;
        const uint32_t w = x & 0x3FFFFFFFu; // three 10-bit components
        std::memcpy(p.data() + i, &w, 4);
    }
}

// Byte i is the low byte of i * 7 + 3, so the values start 3, 10, 17 and wrap at 256.
Bytes audioRamp(int64_t bytes)
{
    Bytes a = Bytes(size_t(bytes));
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = uint8_t(i * 7 + 3);
    return a;
}

// Copies n bytes from offset at. There is no bounds check, so at + n must not exceed the size of
// b.
Bytes slice(const Bytes &b, size_t at, size_t n)
{
    return Bytes(b.begin() + long(at), b.begin() + long(at + n));
}

// ---------------------------------------------------------------- BuildGop

TEST(Z4Gop, TenBitProgressiveFrame)
{
    // BuildGop works without Create, so no file name is needed. Picture size and rate come from
    // the clip passed to each call.
    CZ4UHD_file z(QString(), 63);
    const CEntry clip = clipOf(4, 1920, 1080, 25, 1, 10, 0); // 1080 25p
    CPacket p;
    fillV210(p, 1920, 1080, 1);
    const int S = audioSamplesPerFrame(QStringLiteral("Z4_UNCOMPRESSED"), QStringLiteral("25.00"), 0);
    ASSERT_EQ(S, 1920);
    // 1920 samples of 8 channels and 2 bytes make 30720 bytes of sound for one frame.
    const uint32_t L = uint32_t(S) * 8 * 2;
    const Bytes audio = audioRamp(L);
    Gop g;
    // 01:02:03:04 at 25 frames per second.
    const int64_t frame = 90000 + 2 * 1500 + 3 * 25 + 4;
    g.size = z.BuildGop(g.out.data(), clip, &p, nullptr, audio.data(), L, frame, g.scratch.data(), 0, 1);
    // Two pixels hold four 10-bit samples, or 5 bytes, so a line shrinks from 5120 bytes in v210
    // to 4800 packed.
    const uint32_t picture = 1920 * 10 / 4 * 1080;
    ASSERT_EQ(picture, 5184000u);
    ASSERT_EQ(g.size, int64_t(512 + L + picture));
    Header h;
    h.hh = 1, h.mm = 2, h.ss = 3, h.ff = 4;
    h.audioArea = h.layoutArea = L;
    h.videoArea = picture;
    h.audioBytes = uint16_t(L);
    h.extPlusPicture = picture;
    EXPECT_EQ(slice(g.out, 0, 512), header(h));
    EXPECT_EQ(slice(g.out, 512, L), audio);
    Bytes packed(picture);
    // The expected picture comes from the converter called directly, with a source stride of 5120
    // and a target stride of 4800. The comparison then shows that BuildGop puts the same bytes
    // right behind the sound.
    ASSERT_EQ(v210ToPacked10(p.data(), 5120, 1920, 1080, 4800, packed.data()), int(picture));
    EXPECT_TRUE(std::memcmp(g.out.data() + 512 + L, packed.data(), picture) == 0);
}

TEST(Z4Gop, TenBitInterlacedFieldsTakeAlternateLines)
{
    CZ4UHD_file z(QString(), 63);
    const CEntry clip = clipOf(5, 1920, 1080, 25, 1, 10, 0); // 1080 50i
    CPacket p;
    fillV210(p, 1920, 1080, 2);
    // Each field carries half of the frame's sound, 15360 bytes, while BuildGop is handed the
    // whole 30720.
    const uint32_t L = 1920 * 8 * 2 / 2;
    const Bytes audio = audioRamp(2 * L);
    Bytes packed(5184000);
    ASSERT_EQ(v210ToPacked10(p.data(), 5120, 1920, 1080, 4800, packed.data()), 5184000);
    for (int field = 1; field <= 2; ++field) {
        Gop g;
        // Frame 25 at 25 per second is timecode 00:00:01:00, hence only ss is set below. Both
        // fields carry the same timecode.
        g.size = z.BuildGop(g.out.data(), clip, &p, nullptr, audio.data(), 2 * L, 25, g.scratch.data(), 1, field);
        ASSERT_EQ(g.size, int64_t(512 + L + 2592000)) << field;
        Header h;
        h.ss = 1;
        h.field = field;
        h.scan = 0;
        h.audioArea = h.layoutArea = L;
        // A field has 540 lines of 4800 bytes, 2592000 in all.
        h.videoArea = h.extPlusPicture = 2592000;
        h.audioBytes = uint16_t(L);
        EXPECT_EQ(slice(g.out, 0, 512), header(h)) << field;
        EXPECT_EQ(slice(g.out, 512, L), slice(audio, field == 2 ? L : 0, L)) << "half of the frame's sound";
        for (int line = 0; line < 540; ++line) {
            ASSERT_EQ(std::memcmp(g.out.data() + 512 + L + size_t(line) * 4800,
                          packed.data() + size_t(2 * line + field - 1) * 4800, 4800),
                0)
                << "field " << field << " line " << line;
        }
    }
}

TEST(Z4Gop, EightBitHighRateMarksOddFramesAsSecondField)
{
    CZ4UHD_file z(QString(), 63);
    CEntry clip = clipOf(8, 1280, 720, 60000, 1001, 8, 0); // 720 59.94p
    clip.m_media.audio_type = 2; // not PCM: a silent area of 16 bytes a sample
    CPacket p;
    ASSERT_TRUE(p.allocBuffer(1280 * 720 * 2));
    // A row of 2560 bytes is not a multiple of 251, so each row starts 50 steps further on and
    // neighbouring rows differ.
    for (uint64_t i = 0; i < p.dataSize(); ++i)
        p.data()[i] = uint8_t(i % 251);
    const int S = audioSamplesPerFrame(QStringLiteral("Z4_UNCOMPRESSED"), QStringLiteral("59.94"), 0);
    const uint32_t L = uint32_t(S) * 16;
    // A non-zero filler, so that the expected silence cannot come from copying the input.
    Bytes audio(L, 0x55);
    // Frames 6 and 7 share timecode frame 3, and the field byte tells them apart: 1 for the even
    // frame and 2 for the odd one, although the call passes field 1 both times.
    for (int64_t frame : { 6, 7 }) {
        Gop g;
        g.size = z.BuildGop(g.out.data(), clip, &p, nullptr, audio.data(), 100, frame, g.scratch.data(), 0, 1);
        ASSERT_EQ(g.size, int64_t(512 + L + 1280 * 720 * 2));
        Header h;
        h.ff = 3; // counted at half the rate
        h.field = frame % 2 ? 2 : 1;
        h.audioArea = h.layoutArea = L;
        h.videoArea = h.extPlusPicture = 1280 * 720 * 2;
        // The header states the byte count the caller gave, 100, while the sound area keeps its
        // full length L.
        h.audioBytes = 100;
        EXPECT_EQ(slice(g.out, 0, 512), header(h)) << frame;
        EXPECT_EQ(slice(g.out, 512, L), Bytes(L, 0)) << "silent area of the full length";
        EXPECT_TRUE(std::memcmp(g.out.data() + 512 + L, p.data(), p.dataSize()) == 0);
    }
}

TEST(Z4Gop, ExtendedLinesComeBeforeThePictureOfTheirField)
{
    CZ4UHD_file z(QString(), 63);
    CEntry clip = clipOf(2, 1920, 1080, 30000, 1001, 8, 0); // 1080 59.94i
    clip.m_media.z4_extended_line = 1;
    CPacket p;
    ASSERT_TRUE(p.allocBuffer(1920 * 1080 * 2));
    std::memset(p.data(), 0x33, p.dataSize());
    // The first byte of each row holds the low byte of its row number, so a row can be recognised
    // in the output.
    for (int line = 0; line < 1080; ++line)
        p.data()[size_t(line) * 3840] = uint8_t(line);
    // The two fields get extended lines of different length and content, so using the wrong one
    // changes both the sizes and the bytes.
    p.m_extLineSize1 = 100;
    p.m_pExtLine1.reset(static_cast<uint8_t *>(std::malloc(100)));
    std::memset(p.m_pExtLine1.get(), 0xE1, 100);
    p.m_extLineSize2 = 200;
    p.m_pExtLine2.reset(static_cast<uint8_t *>(std::malloc(200)));
    std::memset(p.m_pExtLine2.get(), 0xE2, 200);
    for (int field = 1; field <= 2; ++field) {
        const uint32_t E = field == 1 ? 100 : 200;
        Gop g;
        // With no sound the audio area is empty, and the extended lines start directly at byte
        // 512.
        g.size = z.BuildGop(g.out.data(), clip, &p, nullptr, nullptr, 0, 0, g.scratch.data(), 1, field);
        const uint32_t picture = 1920 * 2 * 540;
        ASSERT_EQ(g.size, int64_t(512 + E + picture));
        Header h;
        h.field = field;
        h.scan = 0;
        // Both lengths include the extended lines: 100 + 2073600 for field 1 and 200 + 2073600 for
        // field 2.
        h.videoArea = h.extPlusPicture = E + picture;
        h.flags = 0x40;
        EXPECT_EQ(slice(g.out, 0, 512), header(h)) << field;
        EXPECT_EQ(slice(g.out, 512, E), Bytes(E, field == 1 ? 0xE1 : 0xE2));
        // Skips the header, the extended lines and one line of 3840 bytes. The byte found there
        // belongs to picture row 2 in field 1 and row 3 in field 2.
        EXPECT_EQ(g.out[512 + E + 3840], uint8_t(2 + field - 1)) << "second line of the field";
    }
}

// Two codestreams of a field pair, each ending with its end marker.
Bytes codestream(size_t n, uint8_t seed)
{
    Bytes b(n);
    // The modulo keeps each value below 0xF0, so 0xFF occurs only in the end marker and a joined
    // pair has one clear place to split. n must be at least 2.
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t((i * 13 + seed) % 0xF0);
    b[n - 2] = 0xFF;
    b[n - 1] = 0xD9;
    return b;
}

TEST(Z4Gop, JpegTwoThousandFieldsAndStereoscopicPairs)
{
    CZ4UHD_file z(QString(), 63);
    CEntry clip = clipOf(0, 720, 576, 25, 1, 100, 10); // PAL, JPEG 2000
    const Bytes f1 = codestream(3000, 1), f2 = codestream(2000, 2);
    const Bytes g1 = codestream(2600, 3), g2 = codestream(1800, 4);
    CPacket left, right;
    // The packet holds both fields back to back without any lengths, so BuildGop has to find the
    // boundary itself. Unequal field sizes make a wrong split visible.
    Bytes pair = f1;
    pair.insert(pair.end(), f2.begin(), f2.end());
    ASSERT_TRUE(left.copyBuffer(pair.data(), pair.size()));
    Bytes pair2 = g1;
    pair2.insert(pair2.end(), g2.begin(), g2.end());
    ASSERT_TRUE(right.copyBuffer(pair2.data(), pair2.size()));
    const uint32_t L = 1920 * 8 * 2 / 2;
    const Bytes audio = audioRamp(2 * L);
    myjp2k drv(2, nullptr, nullptr);
    // The stereoscopic pass must come last: it leaves dual3d at 1, which the check after the loops
    // relies on.
    for (bool stereo : { false, true }) {
        clip.m_media.dual3d = stereo ? 1 : 0;
        for (int field = 1; field <= 2; ++field) {
            const Bytes &a = field == 1 ? f1 : f2;
            const Bytes &b = field == 1 ? g1 : g2;
            Bytes expect(kJp2kBufferSize);
            uint64_t T = 0;
            // Builds the expected video area straight from the separate codestreams. T receives
            // its total length and R is the length of the second picture's part, so T - R is what
            // the header states for the first. A field of 576 lines has 288.
            const int64_t R = drv.buildZ4Frame(a.data(), a.size(), stereo ? b.data() : nullptr, stereo ? b.size() : 0,
                field, 720, 288, 0, 0, expect.data(), &T);
            ASSERT_GE(R, 0);
            Gop g;
            g.size = z.BuildGop(g.out.data(), clip, &left, stereo ? &right : nullptr, audio.data(), 2 * L, 0,
                g.scratch.data(), 1, field);
            ASSERT_EQ(g.size, int64_t(512 + L + T)) << stereo << field;
            Header h;
            h.field = field;
            h.scan = 0;
            // A stereoscopic header states no sound length, yet the sound is still there: the
            // picture is expected at 512 + L in both passes.
            h.audioArea = stereo ? 0 : L;
            h.layoutArea = L;
            h.videoArea = uint32_t(T);
            h.extPlusPicture = uint32_t(T - uint64_t(R));
            h.audioBytes = uint16_t(L);
            h.flags = stereo ? 0x40 : 0;
            h.stereo = stereo;
            h.second = uint32_t(R);
            EXPECT_EQ(slice(g.out, 0, 512), header(h)) << stereo << field;
            EXPECT_TRUE(std::memcmp(g.out.data() + 512 + L, expect.data(), T) == 0);
        }
    }
    // A stereoscopic clip without its second picture.
    Gop g;
    EXPECT_EQ(z.BuildGop(g.out.data(), clip, &left, nullptr, nullptr, 0, 0, g.scratch.data(), 1, 1), -1);
}

TEST(Z4Gop, RefusedPictures)
{
    CZ4UHD_file z(QString(), 63);
    struct Case {
        const char *what;
        int width, height, bitrate;
    } cases[] = {
        { "10-bit picture not a multiple of 16 bytes", 1922, 1080, 10 },
        { "10-bit picture larger than the scratch area", 4096, 2160, 10 },
        { "GOP larger than its buffer", 4096, 2160, 8 },
    };
    for (const Case &c : cases) {
        const CEntry clip = clipOf(4, c.width, c.height, 25, 1, c.bitrate, 0);
        CPacket p;
        // The v210 size is also enough for the 8-bit case: 4096 x 2160 takes 23777280 bytes here
        // against 17694720 needed. No case is refused merely for a short packet.
        ASSERT_TRUE(p.allocBuffer(uint64_t((c.width + 47) / 48) * 128 * uint64_t(c.height)));
        Gop g;
        EXPECT_EQ(z.BuildGop(g.out.data(), clip, &p, nullptr, nullptr, 0, 0, g.scratch.data(), 0, 1), -1) << c.what;
    }
    // A picture shorter than the clip says.
    const CEntry clip = clipOf(4, 1920, 1080, 25, 1, 8, 0);
    CPacket p;
    // The clip needs 1920 * 1080 * 2 = 4147200 bytes, so BuildGop must compare the packet's size
    // before reading from it.
    ASSERT_TRUE(p.allocBuffer(1000));
    Gop g;
    EXPECT_EQ(z.BuildGop(g.out.data(), clip, &p, nullptr, nullptr, 0, 0, g.scratch.data(), 0, 1), -1);
}

// ---------------------------------------------------------------- files

struct Demuxed {
    std::vector<int> codecs;
    std::vector<int> channels;
    std::vector<uint32_t> tags;
    std::map<int, int64_t> bytes;
    std::map<int, int> packets;
    std::map<int, Bytes> firstBytes;
    bool ok = false;
    int pixFmt = -1;
};

Demuxed demux(const QString &path)
{
    Demuxed d;
    AVFormatContext *ctx = nullptr;
    const QByteArray p = QFile::encodeName(path);
    // On failure avformat_open_input frees the context itself, so this return needs no close,
    // unlike the next one.
    if (avformat_open_input(&ctx, p.constData(), nullptr, nullptr) < 0)
        return d;
    if (avformat_find_stream_info(ctx, nullptr) < 0) {
        avformat_close_input(&ctx);
        return d;
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        d.codecs.push_back(ctx->streams[i]->codecpar->codec_id);
        d.channels.push_back(ctx->streams[i]->codecpar->ch_layout.nb_channels);
        d.tags.push_back(ctx->streams[i]->codecpar->codec_tag);
        // Only stream 0 gives the pixel format, because the writer's files are expected to have
        // the picture there.
        if (i == 0)
            d.pixFmt = ctx->streams[i]->codecpar->format;
    }
    AVPacket *pkt = av_packet_alloc();
    // A negative result ends the loop at the end of the file and on a read error alike, so the
    // tests compare packet and byte counts.
    while (av_read_frame(ctx, pkt) >= 0) {
        d.bytes[pkt->stream_index] += pkt->size;
        // The count is tested before it goes up, so only the first packet of a stream is sampled,
        // up to 16 bytes.
        if (d.packets[pkt->stream_index]++ == 0)
            d.firstBytes[pkt->stream_index] = Bytes(pkt->data, pkt->data + std::min(pkt->size, 16));
        // Each packet's data must be released before the next read fills pkt again.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    d.ok = true;
    return d;
}

TEST(Z4File, QuickTimeFormsReadBack)
{
    QTemporaryDir dir;
    struct Case {
        bool eightBit;
        int codec;
        int64_t pictureBytes;
    } cases[] = {
        { true, AV_CODEC_ID_RAWVIDEO, 720 * 576 * 2 },
        { false, AV_CODEC_ID_V210, 1920 * 576 },
    };
    for (const Case &c : cases) {
        const QString path = dir.filePath(c.eightBit ? QStringLiteral("a.mov") : QStringLiteral("b.mov"));
        CZ4UHD_file z(path, 0); // PAL
        ASSERT_TRUE(z.Create(false, 8, 48000, c.eightBit, 8, false)) << z.m_error.toStdString();
        ASSERT_NE(z.GetVideoCodecContext(), nullptr);
        Bytes picture(size_t(c.pictureBytes), 0x40);
        // One PAL frame of sound: 1920 samples of 8 channels and 2 bytes.
        Bytes sound(1920 * 16);
        for (size_t i = 0; i < sound.size(); ++i)
            sound[i] = uint8_t(i);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(z.WriteVideoFrame(picture.data(), int64_t(picture.size())), int64_t(picture.size()));
            EXPECT_EQ(z.WriteAudioFrame(sound.data(), int64_t(sound.size())), int64_t(sound.size()));
        }
        // Starts at a value other than 0, so the check shows that Close really sets it.
        int64_t flushed = 5;
        EXPECT_TRUE(z.Close(flushed));
        EXPECT_EQ(flushed, 0);
        const Demuxed d = demux(path);
        ASSERT_TRUE(d.ok) << path.toStdString();
        ASSERT_EQ(d.codecs.size(), 2u);
        EXPECT_EQ(d.codecs[0], c.codec);
        if (c.eightBit) {
            EXPECT_EQ(d.pixFmt, AV_PIX_FMT_UYVY422);
            EXPECT_EQ(d.tags[0], MKTAG('2', 'v', 'u', 'y'));
        } else {
            EXPECT_EQ(d.tags[0], MKTAG('v', '2', '1', '0'));
        }
        EXPECT_EQ(d.codecs[1], AV_CODEC_ID_PCM_S16BE);
        EXPECT_EQ(d.channels[1], 8);
        EXPECT_EQ(d.packets.at(0), 3);
        EXPECT_EQ(d.bytes.at(0), 3 * c.pictureBytes);
        EXPECT_EQ(d.bytes.at(1), 3 * int64_t(sound.size()));
        EXPECT_EQ(d.firstBytes.at(1), Bytes(sound.begin(), sound.begin() + 16)) << "big-endian sound as given";
    }
}

TEST(Z4File, MotionJpeg2000StagesSoundUntilAFrameIsThere)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.mj2"));
    CZ4UHD_file z(path, 0); // PAL: 1920 samples of 16 bytes a frame
    ASSERT_TRUE(z.Create(false, 2, 48000, false, 10, false)) << z.m_error.toStdString();
    EXPECT_EQ(z.m_nFrameAudioBytes, 30720);
    const Bytes cs = codestream(4000, 9);
    EXPECT_EQ(z.WriteVideoFrame(cs.data(), int64_t(cs.size())), int64_t(cs.size()));
    // Sample frames of 8 channels, big-endian: channel c of sample i holds
    // the value i * 16 + c.
    Bytes sound(70000 + 60000);
    for (size_t i = 0; i < sound.size() / 16; ++i)
        for (int c = 0; c < 8; ++c) {
            const uint16_t v = uint16_t(i * 16 + size_t(c));
            sound[i * 16 + size_t(c) * 2] = uint8_t(v >> 8);
            sound[i * 16 + size_t(c) * 2 + 1] = uint8_t(v);
        }
    int64_t written = 0;
    EXPECT_EQ(z.WriteAudioFrame(sound.data(), 1000), 0) << "less than a frame: nothing written";
    // Sound is written only in whole frames of 30720 bytes. After 70000 bytes two frames, 61440
    // bytes, have gone out and 8560 wait.
    for (int64_t at = 1000; at < 70000; at += 1000)
        written += z.WriteAudioFrame(sound.data() + at, 1000);
    EXPECT_EQ(written, 2 * 30720);
    // A block larger than the staging area grows it.
    EXPECT_EQ(z.WriteAudioFrame(sound.data() + 70000, 60000), 2 * 30720);
    EXPECT_EQ(z.m_nAudioPending, 130000 - 4 * 30720);
    int64_t flushed = 0;
    EXPECT_TRUE(z.Close(flushed));
    // Close writes the incomplete last frame and reports its 7120 bytes, so no sound is lost.
    EXPECT_EQ(flushed, 130000 - 4 * 30720);
    const Demuxed d = demux(path);
    ASSERT_TRUE(d.ok);
    // One video stream and four stereo streams: this form splits the eight channels into pairs and
    // swaps the bytes to little-endian.
    ASSERT_EQ(d.codecs.size(), 5u);
    EXPECT_EQ(d.codecs[0], AV_CODEC_ID_JPEG2000);
    for (int s = 1; s <= 4; ++s) {
        EXPECT_EQ(d.codecs[size_t(s)], AV_CODEC_ID_PCM_S16LE) << s;
        EXPECT_EQ(d.channels[size_t(s)], 2) << s;
        // Each pair receives a quarter of all the sound, 32500 bytes, including the part flushed
        // by Close.
        EXPECT_EQ(d.bytes.at(s), 130000 / 4) << s;
        // Channels 2s-1 and 2s of sample 0, little-endian.
        const Bytes first = d.firstBytes.at(s);
        // A stereo sample takes 4 bytes, so offsets 0, 2 and 4 are the low bytes of left, right
        // and the next left. Stream 3 starts with 4, 5 and 20.
        EXPECT_EQ(first[0], uint8_t(2 * (s - 1)));
        EXPECT_EQ(first[2], uint8_t(2 * (s - 1) + 1));
        EXPECT_EQ(first[4], uint8_t(16 + 2 * (s - 1))) << "next sample";
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray head = f.read(12);
    // The first four bytes are the box size, which may vary; the box type and the brand follow.
    EXPECT_EQ(head.mid(4, 8), QByteArray("ftypmjp2"));
}

TEST(Z4File, MotionJpeg2000WithoutSound)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.mj2"));
    CZ4UHD_file z(path, 5);
    // Zero channels and a true last argument ask for a file without any sound stream.
    ASSERT_TRUE(z.Create(false, 0, 0, false, 10, true)) << z.m_error.toStdString();
    const Bytes cs = codestream(1000, 1);
    EXPECT_EQ(z.WriteVideoFrame(cs.data(), int64_t(cs.size())), int64_t(cs.size()));
    EXPECT_GT(z.GetWrittenSize(), 0);
    EXPECT_TRUE(z.Close());
    const Demuxed d = demux(path);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.codecs, std::vector<int>({ AV_CODEC_ID_JPEG2000 }));
}

// ffprobe's values of one stream, `entries` as "name=value" lines.
std::map<std::string, std::string> probeStream(const QString &path, const char *select, const char *entries)
{
    std::map<std::string, std::string> out;
    // Error output is merged into the result, so a complaint from ffprobe reaches the caller as a
    // line of its own.
    const std::string cmd = "ffprobe -v error -select_streams " + std::string(select) + " -show_entries stream="
        + entries + " -of default=nw=1 '" + QFile::encodeName(path).toStdString() + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        const size_t eq = l.find('=');
        // A line without an equals sign is collected under "message"; "r_frame_rate=25/1" becomes
        // the key r_frame_rate with the value 25/1. Repeated keys are appended to each other.
        out[eq == std::string::npos ? "message" : l.substr(0, eq)] += eq == std::string::npos ? l : l.substr(eq + 1);
    }
    pclose(p);
    return out;
}

// Finds a row of videoStandards by its exact name, so the cases need no row numbers. Returns -1
// when there is none, which callers must check before indexing.
int standardNamed(const char *name)
{
    for (int i = 0; i < kVideoStandardCount; ++i)
        if (std::strcmp(videoStandards[i].name, name) == 0)
            return i;
    return -1;
}

// Every form the writer makes plays its pictures at the standard's rate,
// each one frame long, beside sound as long as the pictures.
TEST(Z4File, PicturesRunAtTheStandardsRateBesideTheSound)
{
    QTemporaryDir dir;
    struct Case {
        const char *what;
        const char *standard;
        int kind;
        bool eightBit;
        bool sound;
        const char *rate;
    } cases[] = {
        { "uncompressed 8-bit movie", "PAL", 8, true, true, "25/1" },
        { "uncompressed 10-bit movie", "NTSC", 8, false, true, "30000/1001" },
        { "MJ2 with sound", "1080 29.97p", 10, false, true, "30000/1001" },
        { "MJ2 without sound", "1080 23.98p", 10, false, false, "24000/1001" },
    };
    const int frames = 30;
    // a codestream FFmpeg made, so that its decoder has nothing to say
    const std::vector<QByteArray> made = essencetest::jpeg2000Frames(dir.path(), 64, 32, 1);
    ASSERT_EQ(made.size(), 1u);
    const Bytes realCodestream(made[0].begin(), made[0].end());
    for (const Case &c : cases) {
        const int row = standardNamed(c.standard);
        ASSERT_GE(row, 0) << c.standard;
        const VideoStandard &std = videoStandards[row];
        // The name is the case's label and has no extension, so the container has to follow from
        // the kind given to Create.
        const QString path = dir.filePath(QString::fromLatin1(c.what).replace(QLatin1Char(' '), QLatin1Char('_')));
        CZ4UHD_file z(path, row);
        ASSERT_TRUE(z.Create(false, c.sound ? 8 : 0, 48000, c.eightBit, c.kind, !c.sound)) << c.what;
        const int rowBytes = c.eightBit ? std.width * 2 : (std.width + 47) / 48 * 128;
        const Bytes picture = c.kind == 8 ? Bytes(size_t(rowBytes * std.height), 0x40) : realCodestream;
        // 16-bit sound of eight channels, one frame's samples a block (1920
        // at 25, 1601 or 1602 at 29.97)
        Bytes sound(1920 * 16, 0x10);
        int64_t samples = 0;
        for (int n = 0; n < frames; ++n) {
            ASSERT_EQ(z.WriteVideoFrame(picture.data(), int64_t(picture.size())), int64_t(picture.size())) << c.what;
            if (!c.sound)
                continue;
            // Takes the running total, rounded down, minus what was already sent. At 29.97 the
            // totals 1601 and 3203 give blocks of 1601 and 1602, so rounding never adds up and
            // five frames come to exactly 8008 samples.
            const int64_t want = int64_t((n + 1) * 48000LL * std.rateDen / std.rateNum) - samples;
            // Zero is allowed, since the MJ2 form may hold sound back until a frame is complete.
            ASSERT_GE(z.WriteAudioFrame(sound.data(), want * 16), 0) << c.what;
            samples += want;
        }
        ASSERT_TRUE(z.Close()) << c.what;

        const auto video = probeStream(path, "v:0", "r_frame_rate,avg_frame_rate,duration,nb_frames");
        // The message is looked up only if the check fails, because the streamed text is not
        // evaluated otherwise; at() would throw on a clean run.
        EXPECT_EQ(video.count("message"), 0u) << c.what << ": " << video.at("message");
        EXPECT_EQ(video.at("r_frame_rate"), c.rate) << c.what;
        EXPECT_EQ(video.at("avg_frame_rate"), c.rate) << c.what;
        EXPECT_EQ(video.at("nb_frames"), std::to_string(frames)) << c.what;
        // 30 frames last 1.2 seconds at 25 per second and 1.001 seconds at 29.97.
        const double seconds = double(frames) * std.rateDen / std.rateNum;
        EXPECT_NEAR(std::stod(video.at("duration")), seconds, 0.001) << c.what;
        if (c.sound) {
            const auto audio = probeStream(path, "a:0", "duration");
            EXPECT_NEAR(std::stod(audio.at("duration")), seconds, 0.001) << c.what;
        }
    }
}

TEST(Z4File, RefusedOutputs)
{
    CZ4UHD_file empty(QString(), 0);
    EXPECT_FALSE(empty.Create(false, 2, 48000, true, 8, false));
    EXPECT_EQ(empty.m_error, QStringLiteral("Filename is empty."));
    QTemporaryDir dir;
    // The parent directories do not exist, so opening fails and the error must name the full path.
    CZ4UHD_file missing(dir.filePath(QStringLiteral("no/such/x.mov")), 0);
    EXPECT_FALSE(missing.Create(false, 2, 48000, true, 8, false));
    EXPECT_EQ(missing.m_error, QStringLiteral("Cannot open '%1'").arg(dir.filePath(QStringLiteral("no/such/x.mov"))));
    // A path of 1101 characters has to be refused with its own message, not the general one for a
    // file that cannot be opened.
    CZ4UHD_file longName(QLatin1Char('/') + QString(1100, QLatin1Char('a')), 0);
    EXPECT_FALSE(longName.Create(false, 2, 48000, true, 8, false));
    EXPECT_TRUE(longName.m_error.startsWith(QStringLiteral("Error: File name is too long")));
}

} // namespace

} // namespace z4uhdfile_test_unit

#include "essencefixture.h"

namespace z4uhdfile_test_unit {

namespace
{

// On a full tmpfs (a private mount namespace) the header cannot be written:
// the text says the disk is full, and closing writes no trailer after it.
TEST(Z4File, FullDiskIsNamed)
{
    // The lambda returns its outcome as text, and the checks are made on that text afterwards.
    const QStringList out = essencetest::inSmallFileSystem(512, [](const QString &fs) {
        // The space is used up before the writer is created, so its first output already meets a
        // full disk.
        essencetest::fill(fs);
        CZ4UHD_file z(fs + QStringLiteral("/clip.mov"), 0);
        // The error may surface in Create or in a later write; either way its text is returned and
        // compared.
        if (!z.Create(false, 8, 48000, true, 8, false))
            return QStringList { z.m_error };
        QByteArray picture(720 * 576 * 2, '\x10');
        for (int i = 0; i < 8; ++i)
            if (z.WriteVideoFrame(picture.constData(), picture.size()) < 0)
                return QStringList { z.m_error };
        // Returned when all writes succeed, so that the comparison below fails with a readable
        // reason.
        return QStringList { QStringLiteral("no failure") };
    });
    ASSERT_EQ(out.size(), 1) << out.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(out[0], QStringLiteral("Error: Failed to write header. Disk is full.")) << "and the file closes cleanly";
}

} // namespace

} // namespace z4uhdfile_test_unit
