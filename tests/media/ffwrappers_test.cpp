/*
 * Exercises a set of wrappers over FFmpeg by feeding them small inputs whose results can be worked
 * out by hand. Pictures are laid out over plain byte buffers, then cropped, padded or converted,
 * and the tests read the result back by plane and line size. The audio tests run constant samples
 * through a resampler and decode a generated tone packet by packet. The JPEG 2000 test writes
 * codestreams to a temporary folder, opens them through two local helpers and compares the
 * wrapper's probe with FFmpeg's own. Each test builds its own input and depends on no other.
 */
#include "media/ffwrappers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cerrno>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace ffwrappers_test_unit {

TEST(FfWrappers, InitializeSilencesTheLog)
{
    // FFmpeg's log level is global to the process, so it is saved here and put back at the end;
    // otherwise tests that run later would inherit the silence.
    const int before = av_log_get_level();
    ffInitialize();
    EXPECT_EQ(av_log_get_level(), -8);
    av_log_set_level(before);
}

TEST(FfWrappers, FreeClearsOnlySetPointers)
{
    // The same call is made on a void, a byte and a frame pointer. It takes the pointer's address
    // so that it can null the caller's copy, which is what makes the second call on p harmless.
    void *p = av_malloc(16);
    ffFree(&p);
    EXPECT_EQ(p, nullptr);
    ffFree(&p); // null: nothing happens
    EXPECT_EQ(p, nullptr);
    uint8_t *bytes = static_cast<uint8_t *>(av_malloc(8));
    ffFree(&bytes);
    EXPECT_EQ(bytes, nullptr);
    AVFrame *frame = av_frame_alloc();
    ffFree(&frame);
    EXPECT_EQ(frame, nullptr);
}

TEST(FfWrappers, FillSizeAndCrop)
{
    const int w = 8, h = 4;
    // For 8x4 in 4:2:0, luma takes 32 bytes and each chroma plane 4x2 = 8, so 48 in all. RGB24
    // takes 8 * 4 * 3 = 96.
    EXPECT_EQ(ffPictureGetSize(AV_PIX_FMT_YUV420P, w, h), 48);
    EXPECT_EQ(ffPictureGetSize(AV_PIX_FMT_RGB24, w, h), 96);
    std::vector<uint8_t> buf(48);
    // Every byte holds its own offset, so a sample read through the cropped picture tells exactly
    // where its plane pointer landed.
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<uint8_t>(i);
    FFPicture pic;
    ASSERT_EQ(ffPictureFill(&pic, buf.data(), AV_PIX_FMT_YUV420P, w, h), 48);
    // The planes lie back to back without padding: U starts after the 32 luma bytes and V 8 bytes
    // later.
    EXPECT_EQ(pic.data[1], buf.data() + 32);
    EXPECT_EQ(pic.data[2], buf.data() + 40);
    EXPECT_EQ(pic.linesize[0], 8);
    EXPECT_EQ(pic.linesize[1], 4);
    FFPicture crop;
    // The crop takes the top rows first, then the left columns. Luma moves by 2 rows of 8 plus 4,
    // to offset 20; chroma halves both distances, one row of 4 plus 2, giving 38 in U and 46 in V.
    ASSERT_EQ(ffPictureCrop(&crop, &pic, AV_PIX_FMT_YUV420P, 2, 4), 0);
    EXPECT_EQ(crop.data[0][0], 2 * 8 + 4);
    EXPECT_EQ(crop.data[1][0], 32 + 1 * 4 + 2);
    EXPECT_EQ(crop.data[2][0], 40 + 1 * 4 + 2);
    // Cropping only moves pointers into the same buffer, so the line size stays that of the
    // uncropped picture and the source bytes must outlive the crop.
    EXPECT_EQ(crop.linesize[0], 8);
    // Packed RGB moves by whole pixels.
    std::vector<uint8_t> rgb(96);
    FFPicture rp, rc;
    ffPictureFill(&rp, rgb.data(), AV_PIX_FMT_RGB24, w, h);
    ASSERT_EQ(ffPictureCrop(&rc, &rp, AV_PIX_FMT_RGB24, 1, 2), 0);
    // One row is 8 * 3 = 24 bytes and two pixels are 6. The buffer's contents don't matter here
    // because only addresses are compared.
    EXPECT_EQ(rc.data[0], rgb.data() + 24 + 6);
    // A palette format is refused with -1 rather than cropped.
    EXPECT_EQ(ffPictureCrop(&rc, &rp, AV_PIX_FMT_PAL8, 1, 2), -1);
}

TEST(FfWrappers, PadFillsBordersAndCopiesTheMiddle)
{
    // 4x2 source into 8x6 with 2 rows above and below, 2 columns each side.
    std::vector<uint8_t> src(4 * 2 + 2 * 2 * 1, 0);
    FFPicture s;
    ffPictureFill(&s, src.data(), AV_PIX_FMT_YUV420P, 4, 2);
    // Consecutive luma values run across both source rows, 100 to 103 and 104 to 107, so a wrong
    // stride or row order shows up in the expected table.
    for (int i = 0; i < 8; ++i)
        s.data[0][i] = static_cast<uint8_t>(100 + i);
    s.data[1][0] = 50;
    s.data[1][1] = 51;
    s.data[2][0] = 60;
    s.data[2][1] = 61;
    std::vector<uint8_t> dst(ffPictureGetSize(AV_PIX_FMT_YUV420P, 8, 6));
    FFPicture d;
    ffPictureFill(&d, dst.data(), AV_PIX_FMT_YUV420P, 8, 6);
    // One border value per plane, in the order Y, U, V. U and V differ by one so that mixing up
    // the two planes is caught.
    const int color[3] = {16, 128, 129};
    // The output height comes before the width, and both include the margins: 2 + 2 + 2 = 6 rows
    // and 2 + 4 + 2 = 8 columns.
    ASSERT_EQ(ffPicturePad(&d, &s, 6, 8, AV_PIX_FMT_YUV420P, 2, 2, 2, 2, color), 0);
    const uint8_t expectedY[6][8] = {
        {16, 16, 16, 16, 16, 16, 16, 16},     {16, 16, 16, 16, 16, 16, 16, 16},
        {16, 16, 100, 101, 102, 103, 16, 16}, {16, 16, 104, 105, 106, 107, 16, 16},
        {16, 16, 16, 16, 16, 16, 16, 16},     {16, 16, 16, 16, 16, 16, 16, 16}};
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(d.data[0][y * d.linesize[0] + x], expectedY[y][x]) << x << "," << y;
    }
    // Chroma of the 8x6 output is 4x3 and the margins halve to 1, which leaves the 2x1 source
    // samples in the middle.
    const uint8_t expectedU[3][4] = {{128, 128, 128, 128}, {128, 50, 51, 128}, {128, 128, 128, 128}};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(d.data[1][y * d.linesize[1] + x], expectedU[y][x]);
            // One table serves both chroma planes: a border cell of 128 stands for 129 in V, and
            // the V samples were set 10 above those of U.
            EXPECT_EQ(d.data[2][y * d.linesize[2] + x], expectedU[y][x] == 128 ? 129 : expectedU[y][x] + 10);
        }
    }
    EXPECT_EQ(ffPicturePad(&d, &s, 6, 8, AV_PIX_FMT_RGB24, 2, 2, 2, 2, color), -1);
    // Margins of 3 above and below use up all 6 output rows and leave none for the picture, so the
    // call must fail.
    EXPECT_EQ(ffPicturePad(&d, &s, 6, 8, AV_PIX_FMT_YUV420P, 3, 3, 2, 2, color), -1);
}

// Odd sizes and margins in every sub-sampled plane. Each plane lies in a
// heap block of exactly its size, so a read or write past a row of the last
// line is an overflow; the result is compared with a reference that places
// each source sample where the margins put it: a sub-sampled plane keeps all
// its samples (the rounded-up count of an odd size) after the rounded-down
// margin, and the rest of the plane is border.
TEST(FfWrappers, PadPlacesEveryPlaneOfOddSizesAndMargins)
{
    // The output size is not stored; it follows from the source size plus the margins, so a new
    // case can't contradict itself.
    struct Case {
        const char *name;
        AVPixelFormat format;
        int width, height; // of the source
        int top, bottom, left, right;
    };
    const Case cases[] = {
        {"even 4:2:0", AV_PIX_FMT_YUV420P, 16, 8, 2, 2, 4, 4},
        {"1350 wide into 1920 (odd side margins)", AV_PIX_FMT_YUV420P, 1350, 6, 0, 0, 285, 285},
        {"675 wide into 1245 (odd width and margins)", AV_PIX_FMT_YUV420P, 675, 6, 0, 0, 285, 285},
        {"odd top and bottom margins", AV_PIX_FMT_YUV420P, 16, 8, 3, 3, 0, 0},
        {"odd width and height, one odd margin each", AV_PIX_FMT_YUV420P, 15, 9, 1, 2, 3, 0},
        {"odd margins only on the right and bottom", AV_PIX_FMT_YUV420P, 14, 10, 0, 1, 0, 3},
        {"4:2:2 odd side margins", AV_PIX_FMT_YUV422P, 10, 5, 1, 1, 3, 3},
        {"4:4:4 odd everything", AV_PIX_FMT_YUV444P, 9, 7, 1, 3, 5, 1},
        {"4:1:1 margins of 1 to 3", AV_PIX_FMT_YUV411P, 13, 4, 0, 0, 3, 6},
    };
    const int color[3] = {16, 128, 129};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(c.format);
        const int outW = c.width + c.left + c.right, outH = c.height + c.top + c.bottom;
        std::vector<std::vector<uint8_t>> in(3), out(3);
        // The pictures are put together by hand because ffPictureFill would place all planes in
        // one buffer, where a write past one plane would land unnoticed in the next.
        FFPicture s, t;
        for (int p = 0; p < 3; ++p) {
            const int xs = p ? d->log2_chroma_w : 0, ys = p ? d->log2_chroma_h : 0;
            const int w = AV_CEIL_RSHIFT(c.width, xs), h = AV_CEIL_RSHIFT(c.height, ys);
            in[p].resize(size_t(w) * size_t(h));
            for (size_t i = 0; i < in[p].size(); ++i)
                in[p][i] = uint8_t(200 - p * 40 + int(i % 31)); // never a border value
            s.data[p] = in[p].data();
            s.linesize[p] = w;
            // The output plane is rounded up from the total width, not summed from rounded parts.
            // For 675 wide with margins of 285, chroma has 338 samples after a left margin of 142
            // in a row of 623, so the right border gets 143, one more than the left.
            const int ow = AV_CEIL_RSHIFT(outW, xs), oh = AV_CEIL_RSHIFT(outH, ys);
            out[p].assign(size_t(ow) * size_t(oh), 0);
            t.data[p] = out[p].data();
            t.linesize[p] = ow;
        }
        ASSERT_EQ(ffPicturePad(&t, &s, outH, outW, c.format, c.top, c.bottom, c.left, c.right, color), 0);
        for (int p = 0; p < 3; ++p) {
            const int xs = p ? d->log2_chroma_w : 0, ys = p ? d->log2_chroma_h : 0;
            const int ow = t.linesize[p];
            // The reference starts as pure border and the source samples are then laid over it, so
            // whatever rounding leaves over on the right or at the bottom stays border.
            std::vector<uint8_t> expected(out[p].size(), uint8_t(color[p]));
            for (int y = 0; y < int(in[p].size()) / s.linesize[p]; ++y)
                for (int x = 0; x < s.linesize[p]; ++x)
                    expected[size_t((y + (c.top >> ys)) * ow + x + (c.left >> xs))] =
                        in[p][size_t(y * s.linesize[p] + x)];
            // Index of the first differing byte, or the plane's size when both agree. The failure
            // message turns it into column and row by dividing by the line size.
            const auto at = std::mismatch(out[p].begin(), out[p].end(), expected.begin()).first - out[p].begin();
            EXPECT_EQ(at, out[p].end() - out[p].begin())
                << "plane " << p << " differs first at " << at % ow << "," << at / ow;
        }
    }
}

TEST(FfWrappers, ConvertPicture)
{
    const int w = 16, h = 8;
    std::vector<uint8_t> rgb(ffPictureGetSize(AV_PIX_FMT_RGB24, w, h));
    // A solid colour with three different components, so that any swapped pair of channels changes
    // the result.
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 200;
        rgb[i + 1] = 40;
        rgb[i + 2] = 90;
    }
    std::vector<uint8_t> bgr(rgb.size());
    FFPicture s, d;
    ffPictureFill(&s, rgb.data(), AV_PIX_FMT_RGB24, w, h);
    ffPictureFill(&d, bgr.data(), AV_PIX_FMT_BGR24, w, h);
    ASSERT_EQ(ffConvertPicture(&d, AV_PIX_FMT_BGR24, &s, AV_PIX_FMT_RGB24, w, h), 0);
    EXPECT_EQ(bgr[0], 90);
    EXPECT_EQ(bgr[1], 40);
    EXPECT_EQ(bgr[2], 200);
    // The last byte is the red of the last pixel, which shows that the conversion reached the end
    // of the picture.
    EXPECT_EQ(bgr[bgr.size() - 1], 200);
    EXPECT_EQ(ffConvertPicture(&d, AV_PIX_FMT_NONE, &s, AV_PIX_FMT_RGB24, w, h), -1);
}

TEST(FfWrappers, ErrorTexts)
{
    // Several codes may share a text, as invalid data and EINVAL do. Codes without a text of their
    // own fall into two groups: system errors give the system's message, while FFmpeg's own EOF
    // and BUG end as "Unknown error".
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {AVERROR(EIO), "i/o error."},
        {AVERROR(ENOMEM), "Not enough memory"},
        {AVERROR_INVALIDDATA, "Invalid data found."},
        {AVERROR(EINVAL), "Invalid data found."},
        {AVERROR(EDOM), "Number syntax expected in filename."},
        {AVERROR(ENOSYS), "Operation not supported."},
        {AVERROR_DEMUXER_NOT_FOUND, "Unknown format."},
        // A failed system call's own cause.
        {AVERROR(ENOENT), "No such file or directory"},
        {AVERROR(EPERM), "Operation not permitted"},
        {AVERROR(EACCES), "Permission denied"},
        {AVERROR_EOF, "Unknown error"},
        {AVERROR_BUG, "Unknown error"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ffErrorText(c.code), QString::fromLatin1(c.text)) << c.code;
}

TEST(FfWrappers, SampleFormatBitsAndV210)
{
    // Packed and planar formats alike, in FFmpeg's order up to S64P.
    const int expected[] = {8, 16, 32, 32, 64, 8, 16, 32, 32, 64, 64, 64};
    for (int f = 0; f < 12; ++f)
        EXPECT_EQ(sampleFormatBits(f), expected[f]) << av_get_sample_fmt_name(AVSampleFormat(f));
    // A value that names no sample format falls back to 16 bits.
    EXPECT_EQ(sampleFormatBits(-1), 16);
    // The context is allocated without a codec and never opened, so the answer can rest on the
    // codec id alone. The similarly named V210X must not match, and a null context counts as no
    // match.
    AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
    ctx->codec_id = AV_CODEC_ID_V210;
    EXPECT_TRUE(isV210Codec(ctx));
    ctx->codec_id = AV_CODEC_ID_V210X;
    EXPECT_FALSE(isV210Codec(ctx));
    avcodec_free_context(&ctx);
    EXPECT_FALSE(isV210Codec(nullptr));
}

TEST(FfWrappers, ResamplerConvertsRateAndFormat)
{
    // Output comes before input in each pair of arguments: mono float goes in, interleaved 16-bit
    // stereo comes out.
    SwrContext *swr = ffAudioResampleInit(2, 1, 48000, 44100, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLT,
                                          16, 10, 0, 0.8);
    ASSERT_NE(swr, nullptr);
    std::vector<float> in(4410, 0.5f);
    std::vector<int16_t> out(2 * 6000);
    const uint8_t *inPlanes[1] = {reinterpret_cast<const uint8_t *>(in.data())};
    uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(out.data())};
    int n = swr_convert(swr, outPlanes, 6000, inPlanes, 4410);
    // A tenth of a second goes in, which is 4800 samples at 48000 Hz. The bound is lower because
    // the resampler may hold back samples that are never flushed here.
    EXPECT_GT(n, 4000);
    // Half of full scale is 0.5 * 32768 = 16384. Frame 2000 is well inside the signal, away from
    // the filter's settling at the start; the index is doubled because the two channels are
    // interleaved.
    EXPECT_NEAR(out[2 * 2000], 16384, 200);
    EXPECT_EQ(out[2 * 2000], out[2 * 2000 + 1]);
    swr_free(&swr);

    // Two channels into one.
    swr = ffAudioResampleInit(1, 2, 48000, 48000, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16, 16, 10, 0, 0.8);
    ASSERT_NE(swr, nullptr);
    std::vector<int16_t> stereo;
    for (int i = 0; i < 4800; ++i) {
        stereo.push_back(8000);
        stereo.push_back(2000);
    }
    std::vector<int16_t> mono(6000);
    const uint8_t *sIn[1] = {reinterpret_cast<const uint8_t *>(stereo.data())};
    uint8_t *mOut[1] = {reinterpret_cast<uint8_t *>(mono.data())};
    n = swr_convert(swr, mOut, 6000, sIn, 4800);
    EXPECT_GT(n, 4000);
    // The downmix averages the channels: (8000 + 2000) / 2 = 5000.
    EXPECT_NEAR(mono[2000], 5000, 50);
    swr_free(&swr);
}

TEST(FfWrappers, OpenInputAndDecodeAudio)
{
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty())
        GTEST_SKIP() << "ffmpeg not installed";
    QTemporaryDir dir;
    // A path outside ASCII reaches FFmpeg intact.
    const QString path = dir.filePath(QString::fromUtf8("t\u00f6ne \u65e5.wav"));
    QProcess p;
    p.start(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "sine=frequency=1000:duration=0.5", "-ac", "2", "-c:a", "pcm_s24le", path});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0);
    AVFormatContext *fmt = nullptr;
    ASSERT_EQ(ffOpenInputFile(&fmt, path, nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
    const AVCodec *codec = avcodec_find_decoder(fmt->streams[0]->codecpar->codec_id);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[0]->codecpar);
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket *pkt = av_packet_alloc();
    std::vector<int16_t> samples(192000 / 2);
    int64_t total = 0;
    int peak = 0;
    while (av_read_frame(fmt, pkt) >= 0) {
        // This value goes in as the buffer's capacity in bytes and comes back as the bytes
        // written, so it must be set again for every packet.
        int bytes = static_cast<int>(samples.size() * 2);
        // The return value is the number of packet bytes consumed; a PCM packet has to be used up
        // in one call.
        ASSERT_EQ(ffDecodeAudio3(ctx, samples.data(), &bytes, pkt), pkt->size);
        // A stereo frame is 4 bytes, as the 24-bit source is delivered as 16-bit samples. Half a
        // second at 44100 Hz therefore adds up to 22050.
        total += bytes / 4;
        for (int i = 0; i < bytes / 2; ++i)
            peak = std::max(peak, std::abs(static_cast<int>(samples[static_cast<size_t>(i)])));
        av_packet_unref(pkt);
    }
    EXPECT_EQ(total, 22050); // lavfi's sine runs at 44100 Hz
    // In numbers: 32768 / 8 = 4096, times 0.707 is about 2896, which lies between the two bounds.
    EXPECT_GT(peak, 2800);   // 1/8 of full scale, spread to two channels at -3 dB
    EXPECT_LT(peak, 3000);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    AVFormatContext *none = nullptr;
    EXPECT_LT(ffOpenInputFile(&none, dir.filePath("missing.wav"), nullptr, nullptr), 0);
}

} // namespace ffwrappers_test_unit

#include "opj_util.h"

namespace ffwrappers_test_unit
{

namespace
{

    // Two 2K codestreams of OpenJPEG as FFmpeg copies them into a container
    // (`ext`), or as the pattern of a picture folder ("j2c"); empty on failure.
    QString jpeg2000Input(
        const QTemporaryDir &dir, const QString &ext, const std::vector<std::vector<uint8_t>> &frames)
    {
        // Numbering starts at 1 to agree with the start_number given on opening. Each file is
        // closed at the end of its pass, so the data is on disk before anything reads it, and a
        // short write counts as failure.
        for (size_t i = 0; i < frames.size(); ++i) {
            QFile f(dir.filePath(QStringLiteral("f%1.j2c").arg(i + 1)));
            if (!f.open(QIODevice::WriteOnly)
                || f.write(reinterpret_cast<const char *>(frames[i].data()), qint64(frames[i].size()))
                    != qint64(frames[i].size()))
                return {};
        }
        const QString pattern = dir.filePath(QStringLiteral("f%d.j2c"));
        if (ext == QLatin1String("j2c"))
            return pattern;
        const QString path = dir.filePath(QStringLiteral("source.") + ext);
        QProcess p;
        // Stream copy keeps the codestreams as they are, so a rewritten header reaches the
        // container instead of being decoded and encoded anew.
        p.start(QStringLiteral("ffmpeg"),
            { "-nostdin", "-v", "error", "-y", "-framerate", "24", "-i", pattern, "-c:v", "copy", path });
        return p.waitForFinished(120000) && p.exitCode() == 0 ? path : QString();
    }

    // Opens the input without probing it, so the caller can choose which probe to run. Returns
    // null on failure; otherwise the caller has to close the context.
    AVFormatContext *openJpeg2000Input(const QString &path)
    {
        AVFormatContext *fmt = nullptr;
        AVDictionary *options = nullptr;
        // A picture folder is recognised by its file pattern and needs the image2 demuxer named
        // explicitly; for real containers the format is left to detection.
        const bool pattern = path.endsWith(QLatin1String("%d.j2c"));
        if (pattern)
            av_dict_set(&options, "start_number", "1", 0);
        const int r
            = ffOpenInputFile(&fmt, path, pattern ? av_find_input_format("image2") : nullptr, &options);
        // Must be freed whether or not opening worked; with no option set the pointer is still
        // null and this does nothing.
        av_dict_free(&options);
        return r == 0 ? fmt : nullptr;
    }

} // namespace

// JPEG 2000 in each container the suite reads: the stream's size, picture
// format and rates come out as FFmpeg's own probe finds them, though the
// probe decodes none of its frames; a first frame of 64,800 tiles (SIZ
// rewritten) is refused before anything decodes it, naming what it declares.
TEST(FfWrappers, Jpeg2000StreamsAreFoundAsTheProbeFindsThemAndHostileOnesRefused)
{
    const std::vector<uint8_t> clean = jp2ktest::encode(jp2ktest::fullHd(40.0f));
    // Tiles of 8x4 on a 1920x1080 picture make 240 * 270 = 64,800, far above the 4096 that the
    // refusal names as the limit.
    jp2ktest::Rewrite tiles;
    tiles.tileWidth = 8;
    tiles.tileHeight = 4;
    const std::vector<uint8_t> hostile = jp2ktest::rewrite(clean, tiles);
    ASSERT_FALSE(clean.empty() || hostile.empty());
    for (const char *ext : { "j2c", "mov", "mkv", "mxf" }) {
        SCOPED_TRACE(ext);
        {
            QTemporaryDir dir;
            const QString path = jpeg2000Input(dir, QLatin1String(ext), { clean, clean });
            ASSERT_FALSE(path.isEmpty());
            // The same input is opened twice because probing fills in the context; each probe
            // needs a fresh one for the comparison to mean anything.
            AVFormatContext *ours = openJpeg2000Input(path), *theirs = openJpeg2000Input(path);
            ASSERT_TRUE(ours && theirs);
            QString refusal;
            ASSERT_GE(ffFindStreamInfo(ours, &refusal), 0) << refusal.toStdString();
            EXPECT_TRUE(refusal.isEmpty());
            ASSERT_GE(avformat_find_stream_info(theirs, nullptr), 0);
            ASSERT_EQ(ours->nb_streams, theirs->nb_streams);
            const AVStream *a = ours->streams[0], *b = theirs->streams[0];
            EXPECT_EQ(a->codecpar->codec_id, AV_CODEC_ID_JPEG2000);
            EXPECT_EQ(a->codecpar->width, 1920);
            EXPECT_EQ(a->codecpar->height, 1080);
            EXPECT_EQ(a->codecpar->width, b->codecpar->width);
            EXPECT_EQ(a->codecpar->height, b->codecpar->height);
            EXPECT_NE(a->codecpar->format, AV_PIX_FMT_NONE);
            // Formats are compared by name so that a failure prints readable text; the check
            // before it rules out a missing format.
            EXPECT_STREQ(av_get_pix_fmt_name(AVPixelFormat(a->codecpar->format)),
                av_get_pix_fmt_name(AVPixelFormat(b->codecpar->format)));
            EXPECT_EQ(a->codecpar->bits_per_raw_sample, b->codecpar->bits_per_raw_sample);
            EXPECT_EQ(a->codecpar->profile, b->codecpar->profile);
            EXPECT_EQ(a->codecpar->color_range, b->codecpar->color_range);
            EXPECT_EQ(a->codecpar->color_space, b->codecpar->color_space);
            EXPECT_EQ(a->avg_frame_rate.num, b->avg_frame_rate.num);
            EXPECT_EQ(a->avg_frame_rate.den, b->avg_frame_rate.den);
            EXPECT_EQ(a->r_frame_rate.num, b->r_frame_rate.num);
            EXPECT_EQ(a->r_frame_rate.den, b->r_frame_rate.den);
            EXPECT_EQ(a->duration, b->duration);
            // The reader still starts at the first frame.
            AVPacket *pkt = av_packet_alloc();
            ASSERT_GE(av_read_frame(ours, pkt), 0);
            // The copied frame keeps its encoded length, so the packet must be as long as the
            // codestream.
            EXPECT_EQ(pkt->size, int(clean.size()));
            av_packet_free(&pkt);
            avformat_close_input(&ours);
            avformat_close_input(&theirs);
        }
        {
            QTemporaryDir dir;
            // The hostile frame comes first and a good one follows, so the refusal has to come
            // from the first frame and not be made up for by the second.
            const QString path = jpeg2000Input(dir, QLatin1String(ext), { hostile, clean });
            ASSERT_FALSE(path.isEmpty());
            AVFormatContext *fmt = openJpeg2000Input(path);
            ASSERT_TRUE(fmt);
            QString refusal;
            EXPECT_LT(ffFindStreamInfo(fmt, &refusal), 0);
            EXPECT_EQ(refusal.toStdString(),
                std::string("The codestream declares 64,800 tiles; a picture has at most 4096."));
            // A refusal does not close the input; the context still belongs to the caller.
            avformat_close_input(&fmt);
        }
    }
}

} // namespace ffwrappers_test_unit
