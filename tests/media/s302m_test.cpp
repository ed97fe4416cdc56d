/*
 * Exercises 302M header reading, frame splitting and decoding to 16-bit samples, first on frames
 * built in memory and then on transport streams written by the ffmpeg tool. makeFrame packs
 * samples into a frame, decodeAll decodes one frame, and parseAll and decodeTs push a byte stream
 * through s302mParse, which hands back complete frames. S302mCodecState links the two halves: the
 * parser stores width and channel count in it and the decoder takes the width from it, so tests
 * that bypass the parser set bitsPerSample themselves after s302mDecodeInit. The state also keeps
 * the Dolby E result, which the first decoded packet settles.
 */
#include "media/ffwrappers.h"
#include "media/s302m.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstring>
#include <vector>

namespace s302m_test_unit {

namespace {

// Same value as FFmpeg's AV_NOPTS_VALUE, so it looks to the parser like a demuxed packet without a
// time stamp.
constexpr int64_t kNoPts = INT64_MIN;

// Mirrors the bits of a byte, for example 0x0A becomes 0x50. It is its own inverse, so the same
// function turns payload bytes into packing order and back.
uint8_t rev(uint8_t v)
{
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i) {
        if (v & (1 << i))
            out |= static_cast<uint8_t>(0x80 >> i);
    }
    return out;
}

// Bit-serial AES3 words, least significant bit first, each followed by 4
// VUCF bits: the layout of a 302M payload before every byte is bit-reversed.
struct BitPacker {
    std::vector<uint8_t> bytes;
    // Total number of bits written so far, not reset per byte; bit % 8 is the next free position
    // in the last byte.
    int bit = 0;
    // Appends the low bits of value, lowest first; bits may be at most 32 because of the shift.
    // Calls follow each other without padding, so a 20-bit group ends in the middle of a byte and
    // the next one starts there.
    void put(uint32_t value, int bits)
    {
        for (int i = 0; i < bits; ++i) {
            // A fresh zero byte must exist before back() is used, and starting from zero lets the
            // loop only set bits.
            if (bit % 8 == 0)
                bytes.push_back(0);
            if (value & (1u << i))
                bytes.back() |= static_cast<uint8_t>(1 << (bit % 8));
            ++bit;
        }
    }
};

// One 302M frame carrying the given samples (top 16 bits of each word).
std::vector<uint8_t> makeFrame(const std::vector<int16_t> &samples, int bits, int channels,
                               uint32_t lowBits = 0, uint8_t channelId = 0)
{
    BitPacker packer;
    for (int16_t s : samples) {
        // The cast through uint16_t stops sign extension, which would fill the bits above the
        // word. With 24 bits, sample -1 and lowBits 0xABCDEF the word is 0xFFFF00 | 0xEF =
        // 0xFFFFEF. With 16 bits the mask is 0, so lowBits has no effect.
        const uint32_t word = (static_cast<uint32_t>(static_cast<uint16_t>(s)) << (bits - 16)) |
                              (lowBits & ((1u << (bits - 16)) - 1));
        packer.put(word, bits);
        // Non-zero on purpose of the comparison: a decoder that took one of these bits for sample
        // data would return different values.
        packer.put(0x5, 4); // VUCF bits, ignored by the decoder
    }
    std::vector<uint8_t> frame(4);
    const size_t payload = packer.bytes.size();
    // The size field counts the payload without the 4 header bytes, high byte first. The top two
    // bits of this byte hold the channel pairs minus one, so 4 channels with id 0 give 0x40.
    frame[0] = static_cast<uint8_t>(payload >> 8);
    frame[1] = static_cast<uint8_t>(payload & 0xFF);
    frame[2] = static_cast<uint8_t>((((channels / 2 - 1) & 3) << 6) | (channelId & 0x3F));
    // Width code in bits 4 and 5: 16 bits give 0x00, 20 give 0x10 and 24 give 0x20.
    frame[3] = static_cast<uint8_t>(((bits - 16) / 4) << 4);
    // Only the payload is bit-reversed; the header bytes stay as they are.
    for (uint8_t b : packer.bytes)
        frame.push_back(rev(b));
    return frame;
}

// Decodes one frame and expects the whole of it to be consumed, even when trailing bytes yield no
// sample. The caller must have initialised the state and set its bitsPerSample.
std::vector<int16_t> decodeAll(S302mCodecState &state, const std::vector<uint8_t> &frame)
{
    // More than enough room: even at 16 bits a sample takes 2.5 payload bytes, so there are fewer
    // samples than frame bytes.
    std::vector<int16_t> out(frame.size() + 64);
    // Goes in as the room in bytes and comes back as the number of bytes written, hence the
    // division by two below.
    int bytes = static_cast<int>(out.size() * 2);
    const int used = s302mDecode(&state, reinterpret_cast<uint8_t *>(out.data()), &bytes,
                                 frame.data(), static_cast<int>(frame.size()));
    EXPECT_EQ(used, static_cast<int>(frame.size()));
    out.resize(static_cast<size_t>(bytes / 2));
    return out;
}

// Sawtooth of distinct neighbouring values; the cast wraps once i * step - 20000 passes 32767, so
// long ramps cover both signs again and again.
std::vector<int16_t> ramp(int count, int step = 1237)
{
    std::vector<int16_t> v;
    for (int i = 0; i < count; ++i)
        v.push_back(static_cast<int16_t>(i * step - 20000));
    return v;
}

// Overwrites six samples from index at with four zeros and the two sync words the decoder looks
// for. The caller must make sure that at + 6 does not exceed the size; the length stays the same.
std::vector<int16_t> withDolbyEPreamble(std::vector<int16_t> v, size_t at)
{
    const int16_t pre[6] = {0, 0, 0, 0, static_cast<int16_t>(0xF872), static_cast<int16_t>(0x4E1F)};
    for (size_t i = 0; i < 6; ++i)
        v[at + i] = pre[i];
    return v;
}

} // namespace

// Four header bytes and the fields expected from them; the last three count only when result is 0.
struct HeaderCase {
    uint8_t bytes[4];
    int result;
    int frameSize;
    int channels;
    int bits;
};

class S302mHeaderTable : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(S302mHeaderTable, ParsesFields)
{
    const HeaderCase c = GetParam();
    S302mHeader h;
    ASSERT_EQ(s302mParseHeader(c.bytes, 4, &h), c.result);
    if (c.result == 0) {
        EXPECT_EQ(h.frameSize, c.frameSize);
        EXPECT_EQ(h.channels, c.channels);
        EXPECT_EQ(h.bitsPerSample, c.bits);
        EXPECT_EQ(h.sampleRate, 48000);
    }
}

// Row one: 0x0780 is 1920, plus 4 header bytes gives 1924. Row four shows the largest size, 65535
// + 4, and that the top two bits of the last byte do not matter. The last two rows are rejected,
// one for width code 3 and one for a non-zero low nibble; the parser test relies on the latter to
// skip junk.
INSTANTIATE_TEST_SUITE_P(
    Table, S302mHeaderTable,
    ::testing::Values(HeaderCase{{0x07, 0x80, 0x00, 0x10}, 0, 1924, 2, 20},
                      HeaderCase{{0x07, 0x80, 0x40, 0x20}, 0, 1924, 4, 24},
                      HeaderCase{{0x00, 0x0A, 0x80, 0x00}, 0, 14, 6, 16},
                      HeaderCase{{0xFF, 0xFF, 0xFF, 0xC0}, 0, 65539, 8, 16},
                      HeaderCase{{0x07, 0x80, 0x00, 0x30}, -1, 0, 0, 0},
                      HeaderCase{{0x07, 0x80, 0x00, 0x21}, -1, 0, 0, 0}));

TEST(S302m, ShortHeaderIsInvalid)
{
    const uint8_t b[3] = {0, 4, 0};
    S302mHeader h;
    EXPECT_EQ(s302mParseHeader(b, 3, &h), -1);
}

// The output keeps the top 16 bits of a word and drops the rest without rounding. The set low bits
// prove it: at 24 bits, 0xFFFFEF must come back as -1, not as 0.
TEST(S302m, SampleValuesForEachWidth)
{
    const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 0x1234, -0x5678, 0x0F0F};
    for (int bits : {16, 20, 24}) {
        SCOPED_TRACE(bits);
        S302mCodecState state;
        s302mDecodeInit(&state);
        state.bitsPerSample = bits;
        EXPECT_EQ(decodeAll(state, makeFrame(samples, bits, 2, 0xABCDEF)), samples);
    }
}

TEST(S302m, HandWrittenSixteenBitGroup)
{
    // s0 = 0x1234, s1 = 0xABCD written by hand from the bit layout:
    // r(b0)=0x34 r(b1)=0x12 r(b2)=0xD0 r(b3)=0xBC r(b4)=0x0A.
    const std::vector<uint8_t> frame = {0x00, 0x05, 0x00, 0x00, rev(0x34), rev(0x12),
                                        rev(0xD0), rev(0xBC), rev(0x0A)};
    S302mCodecState state;
    s302mDecodeInit(&state);
    state.bitsPerSample = 16;
    uint8_t out[8] = {0};
    int bytes = sizeof out;
    // The return value counts input, 4 header and 5 payload bytes, while bytes reports the two
    // 16-bit samples written.
    EXPECT_EQ(s302mDecode(&state, out, &bytes, frame.data(), static_cast<int>(frame.size())), 9);
    ASSERT_EQ(bytes, 4);
    const uint8_t expected[4] = {0x34, 0x12, 0xCD, 0xAB};
    EXPECT_EQ(std::memcmp(out, expected, 4), 0);
}

// Samples are decoded in pairs that take 5, 6 or 7 bytes at 16, 20 or 24 bits. So 9 bytes at 16
// bits hold one whole pair, 2 samples, and 1920 bytes at 20 bits hold 320 pairs, 640 samples. An
// unsupported width such as 18 gives none, yet the frame still counts as consumed.
TEST(S302m, GroupCountsIgnoreLeftoverBytes)
{
    struct Case {
        int bits;
        int payload;
        int samples;
    } cases[] = {{16, 10, 4}, {16, 9, 2}, {20, 1920, 640}, {24, 13, 2}, {24, 14, 4}, {18, 20, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits * 10000 + c.payload);
        // The header is filled with 0x5A as well, so the expected counts depend on the width in
        // the state and not on the header.
        std::vector<uint8_t> frame(4 + static_cast<size_t>(c.payload), 0x5A);
        S302mCodecState state;
        s302mDecodeInit(&state);
        state.bitsPerSample = c.bits;
        EXPECT_EQ(decodeAll(state, frame).size(), static_cast<size_t>(c.samples));
    }
}

TEST(S302m, OutputNeverExceedsRoom)
{
    const auto frame = makeFrame(ramp(100), 16, 2);
    S302mCodecState state;
    s302mDecodeInit(&state);
    state.bitsPerSample = 16;
    std::vector<uint8_t> out(64, 0xEE);
    // Room for 5 samples, which is not a whole number of pairs, while the frame holds 100. The
    // 0xEE bytes behind it reveal a write past the limit.
    int bytes = 10;
    s302mDecode(&state, out.data(), &bytes, frame.data(), static_cast<int>(frame.size()));
    EXPECT_LE(bytes, 10);
    for (size_t i = 10; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xEE);
}

// dolbyE is -1 until a packet has been decoded, then 0 without a preamble, 16 when one is found in
// 16-bit audio and -2 when one is found at 20 or 24 bits. The odd start index 21 puts the preamble
// across the pair boundaries.
TEST(S302m, DolbyEStates)
{
    struct Case {
        int bits;
        bool preamble;
        int state;
    } cases[] = {{16, true, 16}, {24, true, -2}, {20, true, -2}, {16, false, 0}, {24, false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits * 10 + c.preamble);
        S302mCodecState state;
        s302mDecodeInit(&state);
        EXPECT_EQ(state.dolbyE, -1);
        state.bitsPerSample = c.bits;
        auto samples = ramp(64);
        if (c.preamble)
            samples = withDolbyEPreamble(samples, 21);
        decodeAll(state, makeFrame(samples, c.bits, 2));
        EXPECT_EQ(state.dolbyE, c.state);
    }
}

TEST(S302m, OnlyFirstPacketIsScanned)
{
    S302mCodecState state;
    s302mDecodeInit(&state);
    state.bitsPerSample = 16;
    decodeAll(state, makeFrame(ramp(64), 16, 2));
    ASSERT_EQ(state.dolbyE, 0);
    decodeAll(state, makeFrame(withDolbyEPreamble(ramp(64), 10), 16, 2));
    EXPECT_EQ(state.dolbyE, 0);
}

TEST(S302m, SmallFirstPacketCountsAsNoDolbyE)
{
    // 12 output bytes: the preamble fits exactly but the scan needs 13.
    S302mCodecState state;
    s302mDecodeInit(&state);
    state.bitsPerSample = 16;
    decodeAll(state, makeFrame(withDolbyEPreamble(ramp(6), 0), 16, 2));
    EXPECT_EQ(state.dolbyE, 0);
    S302mCodecState state2;
    s302mDecodeInit(&state2);
    state2.bitsPerSample = 16;
    decodeAll(state2, makeFrame(withDolbyEPreamble(ramp(8), 0), 16, 2));
    EXPECT_EQ(state2.dolbyE, 16);
}

TEST(S302m, PacketShorterThanHeaderIsTheFirstPacketDecoded)
{
    // No samples, yet it is the first packet: no Dolby E, and a later burst
    // is not looked for.
    S302mCodecState state;
    s302mDecodeInit(&state);
    state.bitsPerSample = 16;
    const uint8_t runt[3] = {0x00, 0x05, 0x00};
    uint8_t out[16];
    int bytes = sizeof out;
    EXPECT_EQ(s302mDecode(&state, out, &bytes, runt, 3), 3);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(state.dolbyE, 0);
    decodeAll(state, makeFrame(withDolbyEPreamble(ramp(64), 10), 16, 2));
    EXPECT_EQ(state.dolbyE, 0);
}

namespace {

// Frames are copied out here; consumed also counts bytes the parser skipped while looking for a
// header.
struct ParsedFrames {
    std::vector<std::vector<uint8_t>> frames;
    int consumed = 0;
};

// Feeds the input in pieces of chunk bytes, which must not be 0. One call may use only part of a
// piece, because it can stop at the end of a frame, so the inner loop offers the remainder again.
ParsedFrames parseAll(S302mParser &parser, S302mCodecState &state, const std::vector<uint8_t> &in,
                      int64_t pts, size_t chunk)
{
    ParsedFrames result;
    for (size_t at = 0; at < in.size(); at += chunk) {
        const int size = static_cast<int>(std::min(chunk, in.size() - at));
        int off = 0;
        while (off < size) {
            const uint8_t *frame = nullptr;
            int frameSize = 0;
            const int used = s302mParse(&parser, &state, &frame, &frameSize, in.data() + at + off,
                                        size - off, pts, pts);
            EXPECT_GT(used, 0);
            // Without progress the inner loop would never end.
            if (used <= 0)
                return result;
            off += used;
            result.consumed += used;
            if (frame)
                result.frames.emplace_back(frame, frame + frameSize);
        }
    }
    return result;
}

} // namespace

TEST(S302mParser, FramesAcrossChunksAndResynchronises)
{
    // 124 samples make a 310-byte payload (header 01 36 31 00): no window of
    // four bytes before the real header is a valid one.
    const auto f1 = makeFrame(ramp(124), 16, 2, 0, 0x31);
    ASSERT_EQ(f1[0], 0x01);
    ASSERT_EQ(f1[1], 0x36);
    const auto f2 = makeFrame(ramp(30, 77), 24, 4);
    // Seven junk bytes put the parser out of step. The windows 3F 3F 3F 3F, 3F 3F 3F 01, 3F 3F 01
    // 36 and 3F 01 36 31 all end in a non-zero low nibble and are refused, so the first match is
    // 01 36 31 00.
    std::vector<uint8_t> stream(7, 0x3F);
    stream.insert(stream.end(), f1.begin(), f1.end());
    stream.insert(stream.end(), f2.begin(), f2.end());
    for (size_t chunk : {size_t(1), size_t(3), size_t(7), stream.size()}) {
        SCOPED_TRACE(chunk);
        S302mParser parser;
        s302mParserInit(&parser);
        S302mCodecState state;
        const ParsedFrames r = parseAll(parser, state, stream, 9000, chunk);
        EXPECT_EQ(r.consumed, static_cast<int>(stream.size()));
        ASSERT_EQ(r.frames.size(), 2u);
        EXPECT_EQ(r.frames[0], f1);
        EXPECT_EQ(r.frames[1], f2);
        // The state describes the frame parsed last, here f2 with its 4 channels and 24 bits.
        EXPECT_EQ(state.channels, 4);
        EXPECT_EQ(state.bitsPerSample, 24);
        EXPECT_EQ(state.frameSize, static_cast<int>(f2.size()));
        EXPECT_EQ(state.sampleRate, 48000);
    }
}

TEST(S302mParser, InputWithoutTimeStampOutsideFrameIsDropped)
{
    const auto f1 = makeFrame(ramp(20), 16, 2);
    S302mParser parser;
    s302mParserInit(&parser);
    S302mCodecState state;
    const uint8_t *frame = nullptr;
    // Starts at -1 to show that the parser writes 0 when it has no frame to return.
    int frameSize = -1;
    EXPECT_EQ(s302mParse(&parser, &state, &frame, &frameSize, f1.data(), static_cast<int>(f1.size()),
                         kNoPts, kNoPts),
              static_cast<int>(f1.size()));
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(frameSize, 0);
    // A frame already started goes on without time stamps.
    EXPECT_EQ(s302mParse(&parser, &state, &frame, &frameSize, f1.data(), 6, 100, 100), 6);
    EXPECT_EQ(frame, nullptr);
    const int rest = static_cast<int>(f1.size()) - 6;
    EXPECT_EQ(s302mParse(&parser, &state, &frame, &frameSize, f1.data() + 6, rest, kNoPts, kNoPts),
              rest);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + frameSize), f1);
}

// Streams made by FFmpeg's own 302M encoder, read back through the demuxer,
// our parser and our decoder.
namespace {

QString ffmpegPath() { return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); }

struct TsResult {
    std::vector<int16_t> samples;
    S302mCodecState state;
    int frames = 0;
};

// Demuxes the file, splits the 302M stream into frames and appends the decoded samples to result.
// Returns false when the file cannot be opened or has no such stream. After a successful open,
// failures only clear ok, so the cleanup at the end still runs.
bool decodeTs(const QString &path, TsResult *result)
{
    AVFormatContext *fmt = nullptr;
    if (ffOpenInputFile(&fmt, path, nullptr, nullptr) < 0)
        return false;
    bool ok = avformat_find_stream_info(fmt, nullptr) >= 0;
    int stream = -1;
    for (unsigned i = 0; ok && i < fmt->nb_streams; ++i) {
        if (fmt->streams[i]->codecpar->codec_id == AV_CODEC_ID_S302M)
            stream = static_cast<int>(i);
    }
    ok = ok && stream >= 0;
    AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
    S302mParser parser;
    s302mParserInit(&parser);
    s302mDecodeInit(&result->state);
    if (ok)
        ok = avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar) >= 0;
    AVPacket *pkt = av_packet_alloc();
    // The size field limits a payload to 65535 bytes, at most 26214 samples at 16 bits, so one
    // frame fits.
    std::vector<int16_t> buffer(96000);
    while (ok && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == stream) {
            int off = 0;
            while (off < pkt->size) {
                const uint8_t *frame = nullptr;
                int frameSize = 0;
                // Fills the width and channel count in the same state that ffDecodeAudio3 gets
                // below, so parsing has to come before decoding.
                const int used = s302mParse(&parser, &result->state, &frame, &frameSize,
                                            pkt->data + off, pkt->size - off, pkt->pts, pkt->dts);
                if (used <= 0)
                    break;
                off += used;
                if (!frame)
                    continue;
                // This packet only borrows the parser's bytes: it has no buffer reference of its
                // own, so av_packet_free releases the packet but not the data.
                AVPacket *one = av_packet_alloc();
                one->data = const_cast<uint8_t *>(frame);
                one->size = frameSize;
                int bytes = static_cast<int>(buffer.size() * 2);
                ffDecodeAudio3(ctx, buffer.data(), &bytes, one, &result->state);
                av_packet_free(&one);
                result->samples.insert(result->samples.end(), buffer.begin(),
                                       buffer.begin() + bytes / 2);
                ++result->frames;
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return ok;
}

} // namespace

// One encoder run; name becomes part of the test name, so it must be unique and made of letters
// and digits.
struct TsCase {
    const char *name;
    int inputBits; // 16 or 32 bits a sample in the raw input
    int rawBits;   // bits_per_raw_sample asked of the encoder, 0 default
    int expectBits;
    bool dolbyE;
    int expectState;
};

class S302mTransportStream : public ::testing::TestWithParam<TsCase> {};

// Encodes a known ramp with ffmpeg and expects the same samples back, Dolby E preamble included.
// Skipped when the tool is not found.
TEST_P(S302mTransportStream, DecodesEncoderOutput)
{
    const TsCase c = GetParam();
    if (ffmpegPath().isEmpty())
        GTEST_SKIP() << "ffmpeg not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 0.2 seconds of stereo: 9600 sample pairs, 19200 values.
    const int channels = 2, count = 48000 / 5 * channels;
    std::vector<int16_t> top = ramp(count, 311);
    if (c.dolbyE)
        top = withDolbyEPreamble(top, 40);
    QByteArray raw;
    for (int16_t s : top) {
        const auto u = static_cast<uint16_t>(s);
        // Little-endian 32-bit input: two zero bytes come first, so the sample sits in the top 16
        // bits and survives the cut to 20 or 24 bits unchanged.
        if (c.inputBits == 32) {
            raw.append(char(0));
            raw.append(char(0));
        }
        raw.append(char(u & 0xFF));
        raw.append(char(u >> 8));
    }
    const QString rawPath = dir.filePath("in.raw"), tsPath = dir.filePath("out.ts");
    QFile f(rawPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(raw), raw.size());
    // Closing flushes the data, so ffmpeg reads a complete file.
    f.close();
    // The option -strict -2 lets ffmpeg use encoders it marks as experimental.
    QStringList args{"-f", c.inputBits == 32 ? "s32le" : "s16le", "-ar", "48000", "-ac", "2",
                     "-i", rawPath, "-c:a", "s302m", "-strict", "-2"};
    if (c.rawBits)
        args << "-bits_per_raw_sample" << QString::number(c.rawBits);
    args << "-f" << "mpegts" << tsPath;
    ASSERT_TRUE(tavrel::test::ffmpegOrFail(args));

    TsResult r;
    ASSERT_TRUE(decodeTs(tsPath, &r));
    // More than one frame is needed to show that the Dolby E result of the first packet still
    // stands at the end.
    EXPECT_GT(r.frames, 1);
    EXPECT_EQ(r.state.bitsPerSample, c.expectBits);
    EXPECT_EQ(r.state.channels, 2);
    EXPECT_EQ(r.state.dolbyE, c.expectState);
    ASSERT_EQ(r.samples.size(), top.size());
    EXPECT_EQ(r.samples, top);
}

INSTANTIATE_TEST_SUITE_P(Encoder, S302mTransportStream,
                         ::testing::Values(TsCase{"s16", 16, 0, 16, false, 0},
                                           TsCase{"s16dolby", 16, 0, 16, true, 16},
                                           TsCase{"s24", 32, 24, 24, false, 0},
                                           TsCase{"s24dolby", 32, 24, 24, true, -2},
                                           TsCase{"s20", 32, 20, 20, false, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace s302m_test_unit
