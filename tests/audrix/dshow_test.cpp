// Utilities of the job loop, the exception texts and the option parsers.

#include "app.h"
#include "audioconverter.h"
#include "audrix_testutil.h"
#include "decodercount.h"
#include "dshow.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace dshow_test_unit {

namespace {

// Records what a branch hands over: the first and last sample values, the
// sample count and the block times; fails from the given block on.
class RecordingSink : public CGraphSink
{
public:
    explicit RecordingSink(int failAt = -1)
        : m_failAt(failAt)
    {
    }
    int OnFrame(AVFrame *frame, int first, int count, int64_t time) override
    {
        if (m_failAt >= 0 && m_blocks >= m_failAt) {
            ++m_afterFailure;
            return AVERROR(EIO);
        }
        ++m_blocks;
        m_samples += count;
        m_times.push_back(time);
        // A checksum of the samples handed over, whatever their layout.
        const int channels = frame->ch_layout.nb_channels;
        const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
        const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format));
        for (int c = 0; c < (planar ? channels : 1); ++c) {
            const uint8_t *p = frame->extended_data[c] + size_t(first) * bytes * (planar ? 1 : channels);
            for (size_t i = 0; i < size_t(count) * bytes * (planar ? 1 : channels); ++i)
                m_sum = m_sum * 31 + p[i];
        }
        return 0;
    }
    int OnEnd() override
    {
        ++m_ends;
        return 0;
    }
    int m_failAt;
    int m_blocks = 0;
    int m_afterFailure = 0;
    int m_ends = 0;
    int64_t m_samples = 0;
    uint64_t m_sum = 0;
    std::vector<int64_t> m_times;
};

struct GraphRun {
    HRESULT result = E_FAIL;
    std::vector<std::unique_ptr<RecordingSink>> sinks;
};

GraphRun runGraph(const QString &file, bool threaded, int64_t start = kNoTime, int64_t stop = kNoTime,
    int failAt = -1)
{
    GraphRun run;
    CMediaGraph g;
    if (FAILED(g.RenderFile(file.toStdString())))
        return run;
    std::vector<int> audio;
    g.FindRenderers(&audio, nullptr);
    for (int stream : audio) {
        run.sinks.push_back(std::make_unique<RecordingSink>(failAt));
        if (FAILED(g.ConnectDecoder(stream, run.sinks.back().get())))
            return run;
    }
    if (start != kNoTime || stop != kNoTime)
        g.SetPositions(start, stop);
    if (FAILED(g.Run(threaded)))
        return run;
    while (!g.WaitDone(1000)) {
    }
    run.result = g.Stop();
    return run;
}

// Each threaded branch reads the file on its own and feeds its sink from a
// thread of its own: the same blocks must arrive as from the one reader.
TEST(MediaGraph, ThreadedBranchesDeliverWhatTheSingleReaderDelivers)
{
    ASSERT_TRUE(audrixtest::Media::get().ok());
    const QString file = audrixtest::Media::get().path("two44.wma");
    struct Range {
        int64_t start;
        int64_t stop;
    };
    for (const Range range : { Range { kNoTime, kNoTime }, Range { 5000000, 15000000 } }) {
        const GraphRun one = runGraph(file, false, range.start, range.stop);
        const GraphRun many = runGraph(file, true, range.start, range.stop);
        ASSERT_EQ(one.result, S_OK);
        ASSERT_EQ(many.result, S_OK);
        ASSERT_EQ(one.sinks.size(), 2u);
        ASSERT_EQ(many.sinks.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_GT(one.sinks[i]->m_samples, 0) << i;
            EXPECT_EQ(many.sinks[i]->m_samples, one.sinks[i]->m_samples) << i;
            EXPECT_EQ(many.sinks[i]->m_sum, one.sinks[i]->m_sum) << i;
            EXPECT_EQ(many.sinks[i]->m_times, one.sinks[i]->m_times) << i;
            EXPECT_EQ(many.sinks[i]->m_ends, 1) << i;
        }
    }
}

// A QuickTime movie whose frames have 64,800 tiles of 8 x 4 (opj_compress
// -t 8,4 -n 2) is refused when the graph opens it, before any decoder of the
// process, FFmpeg's stream probe among them, is handed a frame. The same
// picture as one tile opens, and the decoders see it (the count is live).
TEST(MediaGraph, Jpeg2000MovieOfTinyTilesIsRefusedBeforeAnyDecoderSeesIt)
{
    QTemporaryDir dir;
    const QString tiles = dir.filePath("tiles.mov");
    ASSERT_TRUE(convert_test::opjMovie(dir.path(), tiles, { "-t", "8,4", "-n", "2" }));
    const long before = convert_test::jpeg2000PacketsDecoded();
    {
        CMediaGraph g;
        EXPECT_TRUE(FAILED(g.RenderFile(tiles.toStdString())));
    }
    EXPECT_EQ(convert_test::jpeg2000PacketsDecoded(), before) << "a decoder was handed a frame of 64,800 tiles";

    QTemporaryDir one;
    const QString plain = one.filePath("one.mov");
    ASSERT_TRUE(convert_test::opjMovie(one.path(), plain, {}));
    const long clean = convert_test::jpeg2000PacketsDecoded();
    {
        CMediaGraph g;
        EXPECT_EQ(g.RenderFile(plain.toStdString()), S_OK);
    }
    EXPECT_GT(convert_test::jpeg2000PacketsDecoded(), clean);
}

TEST(MediaGraph, SinkFailureStopsTheThreadedRunWithItsCode)
{
    ASSERT_TRUE(audrixtest::Media::get().ok());
    const GraphRun run = runGraph(audrixtest::Media::get().path("two44.wma"), true, kNoTime, kNoTime, 3);
    EXPECT_EQ(run.result, AVERROR(EIO));
    ASSERT_EQ(run.sinks.size(), 2u);
    for (const auto &s : run.sinks) {
        // Nothing more is handed to a sink that failed.
        EXPECT_LE(s->m_blocks, 3);
        EXPECT_LE(s->m_afterFailure, 1);
        EXPECT_EQ(s->m_ends, 1);
    }
}

TEST(Utilities, FieldsDurationsAndPaths)
{
    EXPECT_EQ(GetField("if=C:\\x.wmv", '=', 1), "C:\\x.wmv");
    EXPECT_EQ(GetField("a=b=c", '=', 1), "b");
    EXPECT_EQ(GetField("abc", '=', 1), "");
    EXPECT_EQ(AfterFirst("if=/a=b.wmv", '='), "/a=b.wmv");
    EXPECT_EQ(FindNoCase("ProfileID=3", "profileid="), 0);
    EXPECT_EQ(FindNoCase("abc", "x"), -1);
    EXPECT_EQ(FormatDuration(3723000), "01:02:03");
    EXPECT_EQ(FormatDuration(90000000), "1 days 01:00:00");
    EXPECT_EQ(FormatDuration(1499), "00:00:01");
    EXPECT_EQ(FormatDuration(1500), "00:00:02");
    EXPECT_EQ(ReadNumber("5000"), 5000);
    EXPECT_EQ(ReadNumber("x12"), 0);
    EXPECT_EQ(MakeAbsolutePath("/a/./b/../c"), "/a/c");
    EXPECT_EQ(MakeAbsolutePath(""), "");
}

TEST(Exception, TextsByKind)
{
    auto text = [](uint32_t kind, int32_t code = 0) { return CTVException(kind, code, {}, {}).GetText(); };
    EXPECT_EQ(text(TV_E_FILE_NOT_FOUND), "Error : File not found.");
    EXPECT_EQ(text(TV_E_NO_AUDIO), "Error : cannot play specified file, maybe relevant codecs has not installed.");
    EXPECT_EQ(text(TV_E_FORMAT_REFUSED), "Error : Media file type may be not supported.");
    EXPECT_EQ(text(0), "Error : unknown error.");
    EXPECT_EQ(text(0x8000000F), "Error : unknown error.");
    EXPECT_EQ(text(TV_E_HRESULT, E_OUTOFMEMORY),
        "Not enough memory resources are available to complete this operation.");
    EXPECT_EQ(text(TV_E_HRESULT, static_cast<int32_t>(0x80040205)), "IDispatch error #5");
    EXPECT_EQ(text(TV_E_HRESULT, static_cast<int32_t>(0x80000123)), "Unknown error 0x80000123");
    EXPECT_FALSE(text(TV_E_HRESULT, -2).empty());
    EXPECT_FALSE(text(TV_E_SYSTEM, 2).empty());
}

// FFmpeg cannot make WMA Pro or WMA Lossless files, so their decoding path
// is checked up to the decoder: present, and 24-bit output for sources of
// more than 16 bits.
TEST(HighResolution, DecodersAndOutputWidth)
{
    for (AVCodecID id : { AV_CODEC_ID_WMAPRO, AV_CODEC_ID_WMALOSSLESS, AV_CODEC_ID_WMAV1, AV_CODEC_ID_WMAV2 })
        EXPECT_NE(avcodec_find_decoder(id), nullptr) << avcodec_get_name(id);
    AVCodecContext *ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_WMAPRO));
    ASSERT_NE(ctx, nullptr);
    ctx->bits_per_coded_sample = 24;
    EXPECT_EQ(CAudioConverter::OutputBits(ctx), 24);
    ctx->bits_per_coded_sample = 16;
    EXPECT_EQ(CAudioConverter::OutputBits(ctx), 16);
    ctx->bits_per_raw_sample = 24;
    EXPECT_EQ(CAudioConverter::OutputBits(ctx), 24);
    avcodec_free_context(&ctx);
}

TEST(StreamOptions, ListsOfStreamNumbers)
{
    CWavConverterCMD c;
    EXPECT_TRUE(c.ParseStreamOptions({ "/c:1,3", "-c:2" }));
    EXPECT_EQ(c.StreamNumbers(), (std::vector<int> { 1, 3, 2 }));
    CWavConverterCMD d;
    EXPECT_TRUE(d.ParseStreamOptions({ "/c:2,0,3" }));
    EXPECT_EQ(d.StreamNumbers(), (std::vector<int> { 2 }));
    CWavConverterCMD e;
    EXPECT_TRUE(e.ParseStreamOptions({ "/c:x" }));
    EXPECT_TRUE(e.StreamNumbers().empty());
    CWavConverterCMD f;
    EXPECT_FALSE(f.ParseStreamOptions({ "dbtype:korvel" }));
}

TEST(AsfOptionsParser, Entries)
{
    AsfOptions o;
    EXPECT_TRUE(ParseAsfOptions({ "ProfileId=4", "profilename=/P/Ab.prx", "/a", "-c:2", "/v8" }, &o));
    EXPECT_EQ(o.profileId, 4);
    EXPECT_EQ(o.profileName, "/P/Ab.prx");
    EXPECT_TRUE(o.audioOnly);
    EXPECT_EQ(o.audioStream, 2);
    EXPECT_EQ(o.version, "8");
    AsfOptions stop;
    EXPECT_TRUE(ParseAsfOptions({ "/v", "/l" }, &stop));
    EXPECT_FALSE(stop.list);
    EXPECT_EQ(stop.version, "");
    AsfOptions bad;
    EXPECT_FALSE(ParseAsfOptions({ "/c:0" }, &bad));
    EXPECT_FALSE(ParseAsfOptions({ "/c:x" }, &bad));
    EXPECT_FALSE(ParseAsfOptions({ "other" }, &bad));
}

} // namespace

} // namespace dshow_test_unit
