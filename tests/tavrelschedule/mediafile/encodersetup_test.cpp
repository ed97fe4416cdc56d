// The reader's video encoder set-up: re-wrap or encode decisions, bit
// budgets, time bases and slot tables, seen through a slot that records what
// it is given; and the real FFmpeg encoders it opens, read back by ffprobe.

#include "mediafile/mediafile.h"

#include "settings/profile.h"
#include "settings/utils.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <sys/stat.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace encodersetup_test_unit {

namespace
{

// Standards used below, by row of the video standard table.
constexpr int kPal = 0;
// These numbers are positions in the table, stored as they are in m_media.video_standard by
// setStandard(). A row inserted before one of them would make the tests run with another standard.
constexpr int k1080i5994 = 2;
constexpr int k1080p2398 = 6;
constexpr int k720p50 = 21;
constexpr int k2K2398 = 32;
constexpr int k4K2398 = 38;
// The two rates near 48 are coded as field pairs at half the rate, which TimeBases and
// RealEncodersReadBack check.
constexpr int k1080p4795 = 51;
constexpr int k1080p48 = 52;

// What one slot has been told by the set-up. The defaults of -1 and null differ from what the
// set-up hands over, so that a value never passed on fails the comparison.
struct SlotCall {
    bool initialised = false;
    CMediaFile *reader = nullptr;
    int index = -1, mode = -1, threads = -1;
    bool alpha = false;
    FILE *stats = nullptr;
    // Starts as true, so a slot counts as threaded unless setThreaded(false) is called on it.
    bool threaded = true;
    int workers = 0;
    QSize input, scaled;
    QPoint crop, pad;
    bool started = false;
};

// Records what the set-up hands it; never runs.
class RecordingSlot : public CEncoderSlot
{
public:
    // Gives back the recorded flag, so that the set-up can ask a slot what it decided for it
    // earlier.
    bool isThreaded() const override { return call.threaded; }
    // Stays false even after startWorker(), since no thread exists behind the slot that anyone
    // could wait for.
    bool isRunning() const override { return false; }
    void requestStop() override {}
    int outputMode() const override { return call.mode; }
    QString errorText() const override { return QString(); }
    // Reports status 0 without a packet, as there is no queue behind this slot.
    CPacket *takeSourcePacket(int *status) override
    {
        *status = 0;
        return nullptr;
    }
    bool encodePacket(CPacket *, int) override { return true; }
    void init(CMediaFile *reader, int index, int mode, int threads, bool alpha, FILE *stats) override
    {
        call.initialised = true;
        call.reader = reader;
        call.index = index;
        call.mode = mode;
        call.threads = threads;
        call.alpha = alpha;
        call.stats = stats;
    }
    void setThreaded(bool threaded) override { call.threaded = threaded; }
    void setWorkerCount(int count) override { call.workers = count; }
    void setGeometry(QSize input, QSize scaled, QPoint crop, QPoint pad) override
    {
        call.input = input;
        call.scaled = scaled;
        call.crop = crop;
        call.pad = pad;
    }
    // Records the request and starts nothing; the tests compare this flag with the threaded one.
    void startWorker() override { call.started = true; }

    SlotCall call;
};

// A plain job that the tests then vary: one pass, intra-only, RULE 0 and 4:2:2. The format string
// is what selects the branch of the set-up.
CProfile makeProfile(const QString &format)
{
    QString type = QStringLiteral("Korvel");
    QString codec = format;
    CProfile p(type, codec);
    p.m_videoCodec = format;
    p.m_name = QStringLiteral("Test");
    // The name is an input too: profiles called "Post prod. ..." force an encode in the cases
    // further down.
    p.m_hdBitrate = 50;
    // Rates are in Mbit/s: 50 becomes a bit_rate of 50,000,000 in the encoder. The SD rate applies
    // to the 576-line standard, while 720 lines already take the HD one.
    p.m_sdBitrate = 15;
    p.m_gop = QStringLiteral("I only");
    p.m_rule = 0;
    // 2 selects 4:2:2 and 1 selects 4:2:0, as the encoder's pixel format shows in
    // Mpeg2BufferAndRates.
    p.m_chroma = 2;
    return p;
}

// Describes the source's video stream for setSource(). The tests fill it by position, so the order
// of the members matters.
struct Source {
    AVCodecID codec = AV_CODEC_ID_MPEG2VIDEO;
    int pixelFormat = AV_PIX_FMT_YUV422P;
    int width = 1920, height = 1080;
    int64_t bitRate = 40000000;
};

// Sets up a reader with one video stream, a profile and recording slots, without opening a media
// file. A test changes the profile, source or standard and then calls open(). The members are
// public because the Failures cases reach them through an EncoderSetup reference, which protected
// access from a derived test class would not allow.
class EncoderSetup : public ::testing::Test
{
public:
    void SetUp() override
    {
        reader.SetEncoderFactory([this](CMediaFile *, int) {
            auto slot = std::make_unique<RecordingSlot>();
            // The raw pointer is kept before ownership goes to the reader, so it may be used just
            // as long as the reader keeps the slot.
            made.push_back(slot.get());
            return slot;
        });
        // Fixed here so that slot and thread counts do not depend on the machine that runs the
        // tests.
        reader.m_nbProcessors = 8;
        // Half of this, 5, is the smallest queue depth seen in most slot cases.
        reader.m_queueLimit = 10;
        // Room for every slot unless a case says otherwise.
        reader.m_readMemoryRoom = [this] { return memory; };
        profile = makeProfile(QStringLiteral("MPEG2"));
        // The reader holds a pointer, so assigning to the profile member later changes the job in
        // place. It works the other way too: the reader sets m_rule to 1 in this object for a
        // resized job.
        reader.m_pProfile = &profile;
        reader.m_dbType = QStringLiteral("Korvel");
        reader.m_sourceType = 0;
        const int n = reader.AddStream();
        video = reader.GetStream(n);
        // Index of the stream in the format context; setSource() makes one stream, which gets
        // index 0.
        video->m_streamIndex = 0;
        // Kind 0 marks the video stream. The NoVideo case sets 1, and the set-up then finds none.
        video->m_kind = 0;
        setStandard(k1080i5994);
    }
    // The encoders go first and the reader's files after them, the same order that TwoPasses uses
    // between its passes.
    void TearDown() override
    {
        reader.CloseCodecs();
        reader.Close();
    }

    // A local file whose first stream is the given video.
    void setSource(const Source &s)
    {
        // Frees the previous source and nulls the pointer; FFmpeg accepts a null context here, so
        // the first call needs no special case.
        avformat_close_input(&reader.m_pVideoInput);
        // The context is built by hand and has no file behind it: the set-up gets its answers from
        // the codec parameters alone.
        AVFormatContext *ctx = avformat_alloc_context();
        AVStream *st = avformat_new_stream(ctx, nullptr);
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = s.codec;
        st->codecpar->format = s.pixelFormat;
        st->codecpar->width = s.width;
        st->codecpar->height = s.height;
        // A re-wrapped MPEG-2 source takes its target rate from here, while an encode uses the
        // profile's rate.
        st->codecpar->bit_rate = s.bitRate;
        reader.m_pVideoInput = ctx;
        // The picture size is also needed in the source clip's entry, which is where the size
        // handed to the slots as input comes from.
        KrvMedia &input = reader.m_source.clip.m_entry.m_media;
        input.video_width = s.width;
        input.video_height = s.height;
        // A scaled size equal to the source, with no crop or pad, means the job is not resized.
        // Tests that want a resize must therefore call SetScaleCropPad() after setSource().
        reader.SetScaleCropPad(QSize(s.width, s.height), QPoint(), QPoint());
    }
    void setStandard(int row) { reader.m_media.video_standard = row; }
    // Replaces the list of source streams by a single video one. The JPEG 2000 tests state the
    // source's rate in this text, with a bit_rate of 0 in the codec parameters.
    void describeVideo(const QString &desc)
    {
        SourceStream s;
        s.type = QStringLiteral("Video");
        s.desc = desc;
        reader.m_source.streams = {s};
    }
    bool open(int inputs = 1, bool start = true, bool alpha = false)
    {
        // Cleared first, so the text checked afterwards comes from this call and not from an
        // earlier one.
        message.clear();
        // The arguments change places here: open() takes the number of inputs first,
        // OpenVideoEncoder() the start flag.
        return reader.OpenVideoEncoder(&message, start, inputs, alpha);
    }
    std::vector<SlotCall> calls() const
    {
        // Takes the first m_nbEncoders slots, which relies on the factory having been called in
        // slot order.
        std::vector<SlotCall> out;
        for (int i = 0; i < reader.m_nbEncoders; ++i)
            out.push_back(made[size_t(i)]->call);
        return out;
    }
    int64_t privateInt(const char *name)
    {
        // The odd start value remains when there is no encoder or when it does not know the
        // option, because av_opt_get_int() leaves its output alone on failure.
        int64_t value = -12345;
        if (video->m_pEncoder)
            av_opt_get_int(video->m_pEncoder->priv_data, name, 0, &value);
        return value;
    }

    CMediaFile reader;
    CProfile profile = makeProfile(QStringLiteral("MPEG2"));
    CStream *video = nullptr;
    std::vector<RecordingSlot *> made;
    QString message;
    // Read through the reader's hook when it asks, so a test can still change the figures just
    // before it starts the slots.
    tavrel::platform::MemoryRoom memory;
};

TEST_F(EncoderSetup, TargetKindByFormat)
{
    const struct {
        const char *format;
        int kind;
    } cases[] = {
        {"JP2K FOR DCINEMA", 11}, {"H264 FOR DCINEMA", 11}, {"MPEG2 FOR DCINEMA", 11},
        {"JP2K FOR PLX", 11}, {"MPEG2 FOR PLX", 11}, {"UNCOMP", 8}, {"JPEG 2000", 10},
        {"MPEG2 FOR VESTALINE", 12}, {"H264 FOR VESTALINE", 14}, {"VC-1 FOR VESTALINE", 15},
        {"JPEG 2000 FOR QRT", 13}, {"MPEG2", 5}, {"uncomp", 5}, {"", 5},
    };
    for (const auto &c : cases) {
        // Set to a value that no format gives, so a call that left the field untouched would not
        // pass on the previous case's result.
        reader.m_media.stream_type = -1;
        // The match depends on upper and lower case: "UNCOMP" gives 8, while "uncomp" falls
        // through to 5, the kind that plain MPEG2 has as well.
        reader.TargetKindFromFormat(QString::fromLatin1(c.format));
        EXPECT_EQ(reader.m_media.stream_type, c.kind) << c.format;
    }
}

// Re-wrap or encode in the MPEG family, by format, source, RULE, geometry,
// post-production and chroma match.
struct FamilyCase {
    const char *name;
    const char *format;
    AVCodecID codec;
    int pixelFormat;
    // RULE 0 re-wraps a source that fits, 1 encodes, and 2 re-wraps if the source is already
    // intra-only.
    int rule;
    int inputs;
    bool encode;
    // Both outcomes return success from open(), so this text and the encode flag are what tell
    // them apart.
    const char *message;
    // Variations of the job.
    bool scaled = false;
    const char *profileName = "Test";
    // From here on a value counts only under RULE 2 in the cases below; the table sets them there
    // alone.
    bool intraOnly = true;
    int leadTrail = 0;
    int interlaced = 1;
    bool progToInterlaced = false;
};

// Joins the fixture with gtest's parameter interface, so each row runs as a test of its own with a
// fresh reader.
class EncoderFamily : public EncoderSetup, public ::testing::WithParamInterface<FamilyCase>
{
};

TEST_P(EncoderFamily, RewrapOrEncode)
{
    const FamilyCase &c = GetParam();
    // Assigns to the object the reader already points at, so m_pProfile needs no new value.
    profile = makeProfile(QString::fromLatin1(c.format));
    profile.m_rule = c.rule;
    profile.m_name = QString::fromLatin1(c.profileName);
    profile.m_leadingTrailingDuration = c.leadTrail;
    profile.m_convertProgToInterlaced = c.progToInterlaced;
    setSource({c.codec, c.pixelFormat, 1920, 1080, 40000000});
    reader.m_bIntraOnly = c.intraOnly;
    reader.m_source.interlaced = c.interlaced;
    // Other codecs than MPEG-2 may come rendered by the movie library.
    const bool rendered = c.codec != AV_CODEC_ID_MPEG2VIDEO;
    reader.m_bQuickTimeVideo = rendered;
    reader.m_qt.loaded = rendered;
    // Has to come after setSource(), which resets the geometry to the source size.
    if (c.scaled)
        reader.SetScaleCropPad(QSize(1280, 720), QPoint(), QPoint());

    ASSERT_TRUE(open(c.inputs)) << reader.m_errorText.toStdString();
    EXPECT_EQ(message, QString::fromLatin1(c.message));
    EXPECT_EQ(video->m_bEncode, c.encode);
    EXPECT_EQ(video->m_bEncoderOpen, c.encode);
    EXPECT_EQ(video->m_pEncoder != nullptr, c.encode);
    if (c.scaled) {
        EXPECT_EQ(profile.m_rule, 1) << "a resized job follows RULE 1";
    }
    if (c.encode) {
        // The rate is not divided by the number of inputs here, unlike JPEG 2000: the two-input
        // rows expect the full 50,000,000 as well.
        EXPECT_EQ(reader.m_targetBitRate, 50000000) << "the profile's HD rate";
        EXPECT_EQ(reader.m_bQuickTimeVideo, rendered);
    } else {
        EXPECT_EQ(reader.m_targetBitRate, 40000000) << "the source's own rate";
        EXPECT_EQ(reader.m_media.video_bitrate, 40000000);
        // H264 and VC-1 re-wraps read the compressed packets, so the movie library must have been
        // let go. In this table a rendered source is re-wrapped in just those two formats, which
        // makes the expected flags false for each re-wrap.
        const bool compressedRead = QString::fromLatin1(c.format).startsWith(QLatin1String("H264")) ||
            QString::fromLatin1(c.format).startsWith(QLatin1String("VC-1"));
        EXPECT_EQ(reader.m_qt.loaded, rendered && !compressedRead);
        EXPECT_EQ(reader.m_bQuickTimeVideo, rendered && !compressedRead);
        // A re-wrap needs one slot even though eight processors are available.
        EXPECT_EQ(reader.m_nbEncoders, 1);
    }
}

// Rows differ from a neighbour in one or two conditions. VESTALINE accepts 4:2:0 and encodes
// 4:2:2, while plain MPEG2 with this profile re-wraps 4:2:2. Under RULE 2, a long GOP, a second
// input, a "Post prod." name or a progressive source to be made interlaced each turn the re-wrap
// into an encode. Values after the message are the optional variations, in member order.
const FamilyCase kFamilyCases[] = {
    {"Mpeg2Rule0Rewraps422", "MPEG2", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV422P, 0, 1, false,
        "File does not need to be encoded"},
    {"VestalineEncodes422", "MPEG2 FOR VESTALINE", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV422P, 0, 1,
        true, "File needs to be encoded"},
    {"VestalineRewraps420", "MPEG2 FOR VESTALINE", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, 0, 1,
        false, "File does not need to be encoded"},
    {"ScaledEncodes", "MPEG2", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV422P, 0, 1, true,
        "File needs to be encoded", true},
    {"DcinemaAlwaysEncodes", "MPEG2 FOR DCINEMA", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, 0, 1,
        true, "File needs to be encoded"},
    {"DcinemaRule2Encodes", "MPEG2 FOR DCINEMA", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, 2, 1,
        true, "File needs to be encoded"},
    {"PostProductionEncodes", "MPEG2", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV422P, 0, 1, true,
        "File needs to be encoded", false, "Post prod. 25"},
    {"NoChromaMatchEncodes", "MPEG2", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV444P, 0, 1, true,
        "File needs to be encoded"},
    {"OtherCodecEncodes", "MPEG2", AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 0, 1, true,
        "File needs to be encoded"},
    {"Rule1Encodes", "MPEG2", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV422P, 1, 1, true,
        "File needs to be encoded"},
    {"TwoInputsRule0Encodes", "MPEG2", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV422P, 0, 2, true,
        "File needs to be encoded"},
    {"Rule2IntraRewraps", "MPEG2", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV422P, 2, 1, false,
        "File does not need to be encoded. Source is already I-only"},
    {"Rule2LongGopEncodes", "MPEG2", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV422P, 2, 1, true,
        "File needs to be encoded", false, "Test", false},
    {"Rule2TwoInputsEncode", "MPEG2", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV422P, 2, 2, true,
        "File needs to be encoded"},
    {"Rule2ProgressiveToInterlacedEncodes", "MPEG2", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV422P, 2,
        1, true, "File needs to be encoded", false, "Test", true, 0, 0, true},
    {"Rule2InterlacedStaysWithConversion", "MPEG2", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV422P, 2,
        1, false, "File does not need to be encoded. Source is already I-only", false, "Test", true,
        0, 1, true},
    {"Rule2PostProductionEncodes", "MPEG2", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV422P, 2, 1, true,
        "File needs to be encoded", false, "Post prod. 29.97"},
    {"Rule2Vestaline422Encodes", "MPEG2 FOR VESTALINE", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV422P,
        2, 1, true, "File needs to be encoded"},
    {"H264Rewraps", "H264 FOR VESTALINE", AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 0, 1, false,
        "File does not need to be encoded"},
    {"H264FromMpeg2Encodes", "H264 FOR DCINEMA", AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, 0, 1,
        true, "File needs to be encoded"},
    {"Vc1Rewraps", "VC-1 FOR VESTALINE", AV_CODEC_ID_VC1, AV_PIX_FMT_YUV420P, 0, 1, false,
        "File does not need to be encoded"},
};

// The row's name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, EncoderFamily, ::testing::ValuesIn(kFamilyCases),
    [](const ::testing::TestParamInfo<FamilyCase> &info) { return std::string(info.param.name); });

TEST_F(EncoderSetup, LeadingTrailingFramesCopyMatchingPictures)
{
    for (const int pixelFormat : {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P}) {
        // Cleared by hand, so that the 4:2:0 round cannot pass or fail on the flag left by the
        // 4:2:2 one.
        reader.m_bPassThrough = false;
        profile.m_rule = 2;
        // A duration other than zero makes an intra-only source open the encoder too, which RULE 2
        // would otherwise re-wrap.
        profile.m_leadingTrailingDuration = 5;
        profile.m_chroma = 2;
        setSource({AV_CODEC_ID_MPEG2VIDEO, pixelFormat, 1920, 1080, 40000000});
        ASSERT_TRUE(open()) << reader.m_errorText.toStdString();
        EXPECT_TRUE(video->m_bEncode) << "the encoder serves the leading and trailing frames";
        // Pictures are copied when the source's chroma matches the profile's 4:2:2; a 4:2:0 source
        // has to be encoded throughout.
        EXPECT_EQ(reader.m_bPassThrough, pixelFormat == AV_PIX_FMT_YUV422P);
        // Closes this round's encoder before the loop sets up the next one.
        reader.CloseCodecs();
    }
}

TEST_F(EncoderSetup, Mpeg2BufferAndRates)
{
    // 1080 lines: the HD rate and its rate-control buffer.
    setSource({AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 1920, 1080, 0});
    reader.m_media.pixel_aspect_ratio_num = 1;
    reader.m_media.pixel_aspect_ratio_den = 1;
    ASSERT_TRUE(open()) << reader.m_errorText.toStdString();
    AVCodecContext *enc = video->m_pEncoder;
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(enc->bit_rate, 50000000);
    // (50 x 40) / 1.15 x 8 x 1024 = 14,246,956.5, with the fraction cut off and not rounded.
    EXPECT_EQ(enc->rc_buffer_size, 14246956);
    // Three quarters of the buffer: 14,246,956 x 3 / 4 = 10,685,217.
    EXPECT_EQ(enc->rc_initial_buffer_occupancy, 10685217);
    EXPECT_EQ(reader.m_media.video_bitrate, 50000000);
    EXPECT_EQ(enc->pix_fmt, AV_PIX_FMT_YUV422P);
    EXPECT_EQ(reader.m_media.video_chroma, 2);
    EXPECT_EQ(enc->sample_aspect_ratio.num, 1);
    // One input gets a thread for each of the eight processors.
    EXPECT_EQ(enc->thread_count, 8);
    reader.CloseCodecs();

    // 576 lines: the SD rate; 4:2:0 profile.
    setStandard(kPal);
    profile.m_chroma = 1;
    // A 16:15 pixel shows that the media's aspect ratio reaches the encoder unchanged, which the
    // square pixel above could not.
    reader.m_media.pixel_aspect_ratio_num = 16;
    reader.m_media.pixel_aspect_ratio_den = 15;
    setSource({AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 720, 576, 0});
    ASSERT_TRUE(open(2)) << reader.m_errorText.toStdString();
    enc = video->m_pEncoder;
    EXPECT_EQ(enc->bit_rate, 15000000);
    // (15 x 40) / 1.15 x 8 x 1024 = 4,274,086.9
    EXPECT_EQ(enc->rc_buffer_size, 4274086);
    // Three quarters again: 4,274,086 x 3 / 4 = 3,205,564.5, cut to 3,205,564.
    EXPECT_EQ(enc->rc_initial_buffer_occupancy, 3205564);
    EXPECT_EQ(enc->pix_fmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(reader.m_media.video_chroma, 1);
    EXPECT_EQ(enc->sample_aspect_ratio.num, 16);
    EXPECT_EQ(enc->sample_aspect_ratio.den, 15);
    EXPECT_EQ(enc->thread_count, 4) << "processors shared by two inputs";
}

TEST_F(EncoderSetup, GopOptions)
{
    QTemporaryDir dir;
    // The dual-pass case writes statistics on its first pass, so the path must lie in a folder
    // where a file can be created.
    reader.m_passLogPath = dir.filePath(QStringLiteral("pass.log"));
    reader.m_encodePass = 0;
    const struct {
        const char *gop;
        int gopSize, bFrames;
        // Both limits equal to the rate give a constant rate for intra-only, the upper one alone
        // limits the single pass, and two passes set neither.
        bool maxIsRate, minIsRate, longGop, closed;
        int mpvFlags;
    } cases[] = {
        // strict_gop 2, cbp_rd 8, mv0 32
        {"I only", 0, 0, true, true, false, true, 42},
        {"Single Pass Closed GOP", 10, 2, true, false, true, true, 42},
        {"Dual Pass Open GOP", 10, 2, false, false, true, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gop);
        profile.m_gop = QString::fromLatin1(c.gop);
        // Interlaced, so that the check of the interlace flags below can tell the two-pass case
        // from the others.
        reader.m_source.interlaced = 1;
        setSource({AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 1920, 1080, 0});
        ASSERT_TRUE(open()) << reader.m_errorText.toStdString();
        AVCodecContext *enc = video->m_pEncoder;
        ASSERT_NE(enc, nullptr);
        EXPECT_EQ(enc->gop_size, c.gopSize);
        EXPECT_EQ(enc->max_b_frames, c.bFrames);
        EXPECT_EQ(enc->rc_max_rate, c.maxIsRate ? 50000000 : 0);
        EXPECT_EQ(enc->rc_min_rate, c.minIsRate ? 50000000 : 0);
        EXPECT_EQ(reader.m_bLongGop, c.longGop);
        EXPECT_EQ((enc->flags & AV_CODEC_FLAG_CLOSED_GOP) != 0, c.closed);
        // Intra-only pictures leave the encoder with the call that gave them.
        EXPECT_EQ((enc->flags & AV_CODEC_FLAG_LOW_DELAY) != 0, c.gopSize == 0);
        // The three flags add up: 2 + 8 + 32 = 42. The two-pass case sets none of them.
        EXPECT_EQ(privateInt("mpv_flags"), c.mpvFlags);
        EXPECT_EQ(privateInt("lmax"), 40120);
        // A threshold this high keeps scene changes from starting a GOP early, so the GOP length
        // stays regular.
        EXPECT_EQ(privateInt("sc_threshold"), 1000000000);
        EXPECT_EQ(privateInt("motion_est"), 1) << "epzs";
        EXPECT_EQ(enc->mb_decision, FF_MB_DECISION_RD);
        EXPECT_EQ(reader.m_gopText, QString::fromLatin1(c.gop));
        EXPECT_EQ(reader.m_mpegProfile, FF_PROFILE_UNKNOWN);
        EXPECT_EQ(reader.m_mpegLevel, FF_LEVEL_UNKNOWN);
        if (c.longGop) {
            // A long GOP counts its timecode from frame 0.
            EXPECT_EQ(privateInt("timecode_frame_start"), 0);
        } else {
            EXPECT_EQ(enc->trellis, 1);
            EXPECT_EQ(reader.m_gopTimecodeStart, -9) << "no GOP timecode of its own";
        }
        // Interlaced sources code interlaced, except in the two passes.
        const int interlace = AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        // In this table an open GOP means the two-pass case, so c.closed also serves to tell
        // whether interlace and first-pass flags are expected. Comparing the masked value checks
        // both interlace bits at once.
        EXPECT_EQ(enc->flags & interlace, c.closed ? interlace : 0);
        EXPECT_EQ((enc->flags & AV_CODEC_FLAG_PASS1) != 0, !c.closed);
        reader.CloseCodecs();
    }

    // An unknown GOP text must be refused before an encoder exists, and not fall back to one of
    // the known settings.
    profile.m_gop = QStringLiteral("Two Pass");
    ASSERT_FALSE(open());
    EXPECT_EQ(reader.m_errorText, QStringLiteral("Error: Unknown desired GOP option."));
    EXPECT_EQ(video->m_pEncoder, nullptr);
}

TEST_F(EncoderSetup, DcinemaJpeg2000Budgets)
{
    profile = makeProfile(QStringLiteral("JP2K FOR DCINEMA"));
    // 250 Mbit/s for the whole job; the case with two inputs gives each of them half, 125,000,000.
    profile.m_hdBitrate = 250;
    setStandard(k2K2398);
    setSource({AV_CODEC_ID_JPEG2000, AV_PIX_FMT_XYZ12LE, 2048, 1080, 0});
    reader.m_source.dcinemaCompatible = true;
    reader.m_source.file = QStringLiteral("/clips/a.mxf");
    // Uses the nominal 23.98 and not 24000/1001, because the reader's figures are compared with
    // this one: 23.98 x 2048 x 1080 = 53,039,923.2.
    const double pixelsPerSecond = 23.98 * 2048 * 1080;

    const struct {
        const char *name;
        const char *desc;
        bool compatible;
        int inputs;
        bool encode;
        // A re-wrap follows the rate in the stream's description, 250 or 125, and gets 250 when
        // none is given. An encode ignores the description.
        int rate;
    } cases[] = {
        {"Described250", "Video: jpeg2000 2048x1080 250 Mbits/s", true, 1, false, 250000000},
        {"Described125", "Video: jpeg2000 2048x1080 125 Mbits/s", true, 1, false, 125000000},
        {"NotDescribed", "Video: jpeg2000 2048x1080", true, 1, false, 250000000},
        {"NotCompatible", "Video: jpeg2000 2048x1080 250 Mbits/s", false, 1, true, 250000000},
        {"TwoInputs", "Video: jpeg2000 2048x1080 250 Mbits/s", false, 2, true, 125000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        describeVideo(QString::fromLatin1(c.desc));
        reader.m_source.dcinemaCompatible = c.compatible;
        ASSERT_TRUE(open(c.inputs)) << reader.m_errorText.toStdString();
        EXPECT_EQ(video->m_bEncode, c.encode);
        EXPECT_EQ(message, QString::fromLatin1(c.encode ? "File needs to be encoded"
                                                        : "File does not need to be encoded"));
        EXPECT_EQ(reader.m_targetBitRate, c.rate);
        EXPECT_EQ(reader.m_media.video_bitrate, c.rate);
        // The recorded chroma is 3 for this format, whether the source is re-wrapped or encoded
        // and whatever the profile's chroma says.
        EXPECT_EQ(reader.m_media.video_chroma, 3);
        // At 250,000,000 bits per second this is about 4.71 bits per picture element.
        EXPECT_FLOAT_EQ(reader.m_bitsPerPixel, float(c.rate / pixelsPerSecond));
        // 250,000,000 / (23.98 x 8) = 1,303,169.3, cut to 1,303,169 bytes.
        EXPECT_EQ(reader.m_bytesPerFrame, int64_t(c.rate / (23.98 * 8)));
        EXPECT_EQ(video->m_pEncoder, nullptr) << "no FFmpeg encoder for JPEG 2000";
    }

    // An interlaced standard doubles the bits per picture element.
    setStandard(k1080i5994);
    setSource({AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 1920, 1080, 0});
    ASSERT_TRUE(open());
    // 250,000,000 / (29.97 x 1920 x 1080) is about 4.02, doubled to 8.05.
    EXPECT_FLOAT_EQ(reader.m_bitsPerPixel, float(250000000 / (29.97 * 1920 * 1080) * 2));
    EXPECT_EQ(reader.m_frameRateText, QStringLiteral("29.97"));
    // The timecode counts whole frames, so 29.97 becomes 30.
    EXPECT_EQ(reader.m_timecodeRate, 30);

    // The colour conversion needs its tables.
    profile.m_convertToXyzPrim = true;
    ASSERT_TRUE(open());
    EXPECT_TRUE(reader.m_linearTable && reader.m_xyzGammaTable);
}

TEST_F(EncoderSetup, QrtJpeg2000Budgets)
{
    // The profile still says 50 Mbit/s, yet no case below expects it: the rate is 250 or 125 in
    // this format.
    profile = makeProfile(QStringLiteral("JPEG 2000 FOR QRT"));
    setStandard(k1080i5994);
    setSource({AV_CODEC_ID_JPEG2000, AV_PIX_FMT_YUV422P10LE, 1920, 1080, 0});
    const struct {
        const char *name;
        const char *file;
        const char *desc;
        int inputs;
        bool encode;
        // The target is the share of one input and the recorded rate that of the whole source.
        // They differ for a re-wrapped pair, 125,000,000 against 250,000,000.
        int target, recorded;
    } cases[] = {
        {"Rewrap250", "/c/x.vid.mxf", "Video: jpeg2000 250 Mbits/s", 1, false, 250000000, 250000000},
        {"Rewrap125", "/c/x.vid.mxf", "Video: jpeg2000 125 Mbits/s", 1, false, 125000000, 125000000},
        {"RewrapPair", "/c/x.vid.mxf", "Video: jpeg2000 250 Mbits/s", 2, false, 125000000, 250000000},
        {"OtherFile", "/c/x.mxf", "Video: jpeg2000 250 Mbits/s", 1, true, 125000000, 125000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The ending .vid.mxf is what allows a re-wrap. The same description on /c/x.mxf leads to
        // an encode at 125,000,000.
        reader.m_source.file = QString::fromLatin1(c.file);
        describeVideo(QString::fromLatin1(c.desc));
        ASSERT_TRUE(open(c.inputs)) << reader.m_errorText.toStdString();
        EXPECT_EQ(video->m_bEncode, c.encode);
        EXPECT_EQ(reader.m_targetBitRate, c.target);
        EXPECT_EQ(reader.m_media.video_bitrate, c.recorded);
        EXPECT_EQ(reader.m_media.video_chroma, 2);
        // Recorded as 8 although the source pictures are in a 10-bit format.
        EXPECT_EQ(reader.m_media.bit_precision, 8);
        // The standard is interlaced, hence the factor of 2, as for the DCINEMA format.
        EXPECT_FLOAT_EQ(reader.m_bitsPerPixel, float(c.target / (29.97 * 1920 * 1080) * 2));
    }
}

TEST_F(EncoderSetup, Z4Jpeg2000Budgets)
{
    profile = makeProfile(QStringLiteral("JPEG 2000"));
    setStandard(k1080p2398);
    setSource({AV_CODEC_ID_JPEG2000, AV_PIX_FMT_YUV422P10LE, 1920, 1080, 0});
    reader.m_source.file = QStringLiteral("/c/clip.mov");
    ASSERT_TRUE(open());
    EXPECT_TRUE(video->m_bEncode);
    // In this format the target is a rate code and not bits per second; the budget is worked out
    // from the code further down.
    EXPECT_EQ(reader.m_targetBitRate, 8);
    EXPECT_EQ(reader.m_media.video_bitrate, 8);
    EXPECT_EQ(reader.m_media.bit_precision, 8);
    // 80 % of the code's rate.
    const int64_t rate = int64_t(bitrateCodeValue(8, k1080p2398)) * 1000000 / 100 * 80;
    EXPECT_EQ(rate, 100000000);
    EXPECT_FLOAT_EQ(reader.m_bitsPerPixel, float(rate / (23.98 * 1920 * 1080)));
    // 100,000,000 / (23.98 x 8) = 521,267.7, cut to 521,267 bytes. This standard is progressive,
    // so the bits per picture element above are not doubled.
    EXPECT_EQ(reader.m_bytesPerFrame, int64_t(rate / (23.98 * 8)));

    // A track file of our own is re-wrapped at its code; a pair records 7.
    reader.m_source.file = QStringLiteral("/c/clip.vid.mxf");
    describeVideo(QStringLiteral("Video: jpeg2000 250 Mbits/s"));
    ASSERT_TRUE(open());
    EXPECT_FALSE(video->m_bEncode);
    // A description of 250 Mbits/s gives code 7 and replaces the 8 an encode would have used.
    EXPECT_EQ(reader.m_targetBitRate, 7);
    describeVideo(QStringLiteral("Video: jpeg2000 125 Mbits/s"));
    ASSERT_TRUE(open(2));
    EXPECT_EQ(reader.m_targetBitRate, 7);
    // For the pair the target is 7 while the media entry holds 8: as above, the two fields need
    // not agree when there are two inputs.
    EXPECT_EQ(reader.m_media.video_bitrate, 8);

    // A remote clip keeps its own code and depth, without a budget.
    avformat_close_input(&reader.m_pVideoInput);
    // Type 2 takes its answers from the device clip, so it opens without a format context.
    reader.m_sourceType = 2;
    reader.m_source.deviceClip.compressionCode = 5;
    reader.m_source.deviceClip.bitDepth = 10;
    // Set to zero first, so that a budget worked out by mistake would show.
    reader.m_bitsPerPixel = 0;
    ASSERT_TRUE(open()) << reader.m_errorText.toStdString();
    EXPECT_TRUE(video->m_bEncode);
    EXPECT_EQ(reader.m_targetBitRate, 5);
    EXPECT_EQ(reader.m_media.bit_precision, 10);
    EXPECT_EQ(reader.m_bitsPerPixel, 0.0f);
}

TEST_F(EncoderSetup, UncompressedBitDepth)
{
    profile = makeProfile(QStringLiteral("UNCOMP"));
    const struct {
        const char *name;
        int sourceType;
        int code, clipDepth;
        AVCodecID codec;
        // The remote cases set this to the opposite of their result, to show that the clip decides
        // and not the profile.
        bool tenBits;
        // In this format the bit rate fields hold a small code: 8 or 10 to match the depth, or the
        // clip's own code when that is neither 0 nor 1, as in RemoteCode2.
        int bitrate, depth;
    } cases[] = {
        {"RemoteCode0", 2, 0, 8, AV_CODEC_ID_NONE, true, 8, 8},
        {"RemoteCode1", 2, 1, 10, AV_CODEC_ID_NONE, false, 10, 10},
        {"RemoteCode2", 2, 2, 12, AV_CODEC_ID_NONE, false, 2, 12},
        {"PluginTenBits", 4, 0, 0, AV_CODEC_ID_NONE, true, 10, 10},
        {"PluginEightBits", 4, 0, 0, AV_CODEC_ID_NONE, false, 8, 8},
        {"FileV210TenBits", 0, 0, 0, AV_CODEC_ID_V210, true, 10, 10},
        {"FileV210EightBits", 0, 0, 0, AV_CODEC_ID_V210, false, 8, 8},
        {"FileOtherTenBits", 0, 0, 0, AV_CODEC_ID_PRORES, true, 8, 8},
    };
    // A plugin follows the profile's ten-bit setting. A file does so just for V210 sources; the
    // ProRes case stays at 8 although ten bits are allowed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reader.m_sourceType = c.sourceType;
        reader.m_source.deviceClip.compressionCode = c.code;
        reader.m_source.deviceClip.bitDepth = c.clipDepth;
        profile.m_tenBitsSupport = c.tenBits;
        // Drops the source of an earlier case, so that remote and plugin cases really run without
        // one.
        avformat_close_input(&reader.m_pVideoInput);
        if (c.sourceType == 0)
            setSource({c.codec, AV_PIX_FMT_YUV422P10LE, 1920, 1080, 0});
        ASSERT_TRUE(open()) << reader.m_errorText.toStdString();
        EXPECT_EQ(message, QStringLiteral("File needs to be encoded"));
        EXPECT_TRUE(video->m_bEncode);
        EXPECT_EQ(reader.m_media.video_bitrate, c.bitrate);
        EXPECT_EQ(reader.m_targetBitRate, c.bitrate);
        EXPECT_EQ(reader.m_media.bit_precision, c.depth);
        EXPECT_EQ(reader.m_media.video_chroma, 2);
    }
}

TEST_F(EncoderSetup, DestinationFigures)
{
    setStandard(k720p50);
    setSource({AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 1920, 1080, 0});
    // Scaled to 1200 x 680, padded by 40 each side, cropped by 0.
    reader.SetScaleCropPad(QSize(1200, 680), QPoint(0, 0), QPoint(40, 20));
    ASSERT_TRUE(open()) << reader.m_errorText.toStdString();
    // The padding counts on both sides: 1200 + 2 x 40 = 1280, and 680 + 2 x 20 = 720.
    EXPECT_EQ(reader.m_media.video_width, 1280);
    EXPECT_EQ(reader.m_media.video_height, 720);
    EXPECT_EQ(reader.m_media.frame_rate_num, 50);
    EXPECT_EQ(reader.m_media.frame_rate_den, 1);
    EXPECT_EQ(reader.m_frameRateText, QStringLiteral("50.00"));
    EXPECT_EQ(reader.m_timecodeRate, 50);
    // The reader changed the profile itself, because the scaled size differs from the source.
    EXPECT_EQ(profile.m_rule, 1);
    ASSERT_NE(video->m_pEncoder, nullptr);
    EXPECT_EQ(video->m_pEncoder->width, 1280);
    EXPECT_EQ(video->m_pEncoder->height, 720);
    EXPECT_EQ(video->m_pEncoder->time_base.num, 1);
    EXPECT_EQ(video->m_pEncoder->time_base.den, 50);
    EXPECT_EQ(video->m_pEncoder->bit_rate, 50000000) << "720 lines take the HD rate";
}

TEST_F(EncoderSetup, TimeBases)
{
    const struct {
        const char *rate;
        int num, den;
        // For rates near 48 two successive pictures share one coded frame as its fields, so the
        // time base is that of half the rate: 48 gives 1/24.
        bool pairs;
    } cases[] = {
        {"23.98", 1001, 24000, false}, {"24", 1, 24, false}, {"25.00", 1, 25, false},
        {"29.97", 1001, 30000, false}, {"47.95", 1001, 24000, true}, {"48.00", 1, 24, true},
        {"48", 1, 24, true}, {"59.94", 1001, 60000, false}, {"60.00", 1, 60, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        // A fresh context for each rate, so flags and field order from the previous one cannot
        // carry over.
        AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
        ASSERT_TRUE(reader.SetEncoderFrameRate(ctx, QString::fromLatin1(c.rate)));
        EXPECT_EQ(ctx->time_base.num, c.num);
        EXPECT_EQ(ctx->time_base.den, c.den);
        EXPECT_EQ(reader.m_bFieldPairs, c.pairs);
        EXPECT_EQ((ctx->flags & AV_CODEC_FLAG_INTERLACED_DCT) != 0, c.pairs);
        EXPECT_EQ(ctx->field_order, c.pairs ? AV_FIELD_TT : AV_FIELD_UNKNOWN);
        avcodec_free_context(&ctx);
    }

    // A 47.95 standard: the 23.98 time base, field pairs, timecode at 48.
    setStandard(k1080p4795);
    // The source is progressive, so the field pairs expected below come from the standard's rate
    // and not from the source.
    reader.m_source.interlaced = 0;
    setSource({AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 1920, 1080, 0});
    ASSERT_TRUE(open()) << reader.m_errorText.toStdString();
    EXPECT_EQ(reader.m_frameRateText, QStringLiteral("47.95"));
    EXPECT_EQ(reader.m_timecodeRate, 48);
    // The media keeps the full picture rate, 48000, while the encoder's time base beneath it uses
    // 24000.
    EXPECT_EQ(reader.m_media.frame_rate_num, 48000);
    EXPECT_EQ(video->m_pEncoder->time_base.den, 24000);
    EXPECT_TRUE(reader.m_bFieldPairs);
    reader.CloseCodecs();

    // The 48.00 standard runs on the same source and differs from 47.95 in having a time base
    // without the 1001.
    setStandard(k1080p48);
    ASSERT_TRUE(open()) << reader.m_errorText.toStdString();
    EXPECT_EQ(reader.m_frameRateText, QStringLiteral("48.00"));
    EXPECT_EQ(video->m_pEncoder->time_base.num, 1);
    EXPECT_EQ(video->m_pEncoder->time_base.den, 24);
    EXPECT_TRUE(reader.m_bFieldPairs);
}

// Slot tables by source kind, format and processor count.
struct SlotCase {
    const char *name;
    // 0 is a local file, 1 the database, 2 a remote clip, 3 MXF and 4 a plugin, as the names of
    // the rows show.
    int sourceType;
    const char *format;
    int processors;
    int inputs;
    // slot 0, then the others: mode, coder threads, threaded
    int mode0, threads0;
    // Slot 0 may work without a thread of its own, and is then not started; the other slots are
    // expected to be threaded in each case.
    bool threaded0;
    int count;
    int modeN, threadsN;
    // The standard decides the coder threads of a JPEG 2000 slot: 2 for 2K and 4 for 4K.
    int standard = k2K2398;
    bool extended = false;
    bool quickTime = false;
    AVCodecID sourceCodec = AV_CODEC_ID_MPEG2VIDEO;
    bool encoded = true;
    // What the process may still take, in MiB (0: no bound), and the
    // prefetch depth that follows (0: half the reader's, at least the slots).
    quint64 residentMiB = 0, addressSpaceMiB = 0;
    // A value given here is checked as it stands; 0 leaves the check to the general rule at the
    // end of the test.
    int slotLimit = 0;
};

class EncoderSlots : public EncoderSetup, public ::testing::WithParamInterface<SlotCase>
{
};

TEST_P(EncoderSlots, Table)
{
    const SlotCase &c = GetParam();
    profile = makeProfile(QString::fromLatin1(c.format));
    reader.m_nbProcessors = c.processors;
    reader.m_sourceType = c.sourceType;
    reader.m_bExtendedPictures = c.extended;
    reader.m_bQuickTimeVideo = c.quickTime;
    setStandard(c.standard);
    setSource({c.sourceCodec, AV_PIX_FMT_YUV420P, 1920, 1080, 0});
    // Crop and pad have four different values, so that swapped arguments or swapped coordinates
    // would be noticed.
    reader.SetScaleCropPad(QSize(1280, 720), QPoint(8, 4), QPoint(2, 6));
    // StartEncoders() is called directly, so the decision that open() would have made has to be
    // set by hand.
    video->m_bEncode = c.encoded;
    const quint64 MiB = 1024 * 1024;
    // A zero in the row means no bound and must not reach the reader as zero bytes of room.
    memory.resident = c.residentMiB ? c.residentMiB * MiB : tavrel::platform::kNoMemoryBound;
    memory.addressSpace = c.addressSpaceMiB ? c.addressSpaceMiB * MiB : tavrel::platform::kNoMemoryBound;
    // Stands in for a statistics file: the test just checks that the same pointer reaches the
    // slots.
    FILE *stats = std::tmpfile();
    reader.m_pPassLogFile = stats;

    ASSERT_TRUE(reader.StartEncoders(c.inputs, true));
    const std::vector<SlotCall> got = calls();
    // Must stop the test on a mismatch, since the loop below indexes the list up to the expected
    // count.
    ASSERT_EQ(int(got.size()), c.count);
    for (int i = 0; i < c.count; ++i) {
        SCOPED_TRACE(i);
        const SlotCall &s = got[size_t(i)];
        EXPECT_TRUE(s.initialised);
        EXPECT_EQ(s.reader, &reader);
        EXPECT_EQ(s.index, i);
        EXPECT_EQ(s.mode, i == 0 ? c.mode0 : c.modeN);
        EXPECT_EQ(s.threads, i == 0 ? c.threads0 : c.threadsN);
        EXPECT_EQ(s.threaded, i == 0 ? c.threaded0 : true);
        EXPECT_EQ(s.started, s.threaded);
        EXPECT_TRUE(s.alpha);
        EXPECT_EQ(s.stats, stats);
        // Each slot is told the total number of slots, not the number of helpers beside it.
        EXPECT_EQ(s.workers, c.count);
        EXPECT_EQ(s.input, QSize(1920, 1080));
        EXPECT_EQ(s.scaled, QSize(1280, 720));
        EXPECT_EQ(s.crop, QPoint(8, 4));
        EXPECT_EQ(s.pad, QPoint(2, 6));
    }
    // The factory may have made more slots than are in use; those beyond the count must not have
    // been initialised.
    for (size_t i = size_t(c.count); i < made.size(); ++i)
        EXPECT_FALSE(made[i]->call.initialised) << i;
    // Without a memory limit the larger of slot count and 5 applies: 8 slots give 8, and a single
    // slot gives 5.
    if (c.slotLimit)
        EXPECT_EQ(video->m_slotLimit, c.slotLimit) << "a picture queued for each slot the memory holds";
    else
        EXPECT_EQ(video->m_slotLimit, std::max(c.count, 5)) << "half the prefetch depth of 10";
}

// Memory is worked out as room less the reserve, divided by the size of a slot. FourKResident3GiB:
// (3072 - 768) / 384 = 6. FourKAddressSpace5GiB: (5120 - 768) / 480 = 9.07, so 9, below its 15
// processors. TwoKPairShares1GiB: each input has 512 MiB, and (512 - 256) / 128 = 2. When nothing
// remains, one slot is still made, with a queue depth of 2.
const SlotCase kSlotCases[] = {
    {"LocalJpeg2000", 0, "JP2K FOR DCINEMA", 8, 1, 1, 1, false, 8, 3, 2},
    {"LocalJpeg2000FourK", 0, "JP2K FOR DCINEMA", 8, 1, 1, 1, false, 8, 3, 4, k4K2398},
    {"LocalJpeg2000Pair", 0, "JPEG 2000 FOR QRT", 8, 2, 1, 1, false, 4, 3, 2},
    {"LocalMpeg2", 0, "MPEG2", 8, 1, 0, 1, false, 1, 0, 0},
    {"OneProcessorLocal", 0, "JP2K FOR DCINEMA", 1, 1, 0, 1, false, 1, 0, 0},
    {"OneProcessorRemote", 2, "JP2K FOR DCINEMA", 1, 1, 0, 1, true, 1, 0, 0},
    {"OneProcessorExtended", 0, "JP2K FOR DCINEMA", 1, 1, 0, 1, true, 1, 0, 0, k2K2398, true},
    {"PluginJpeg2000", 4, "JPEG 2000", 8, 1, 1, 1, false, 8, 3, 2},
    {"PluginMpeg2", 4, "MPEG2", 8, 1, 3, 1, false, 8, 1, 1},
    {"QuickTimeJpeg2000", 0, "JP2K FOR DCINEMA", 6, 1, 1, 1, true, 6, 3, 2, k2K2398, false, true},
    {"QuickTimeUncompressed", 0, "UNCOMP", 6, 1, 3, 1, true, 6, 1, 1, k2K2398, false, true},
    {"ExtendedJpeg2000", 0, "JP2K FOR DCINEMA", 8, 1, 0, 2, true, 8, 0, 2, k2K2398, true},
    {"ExtendedRenderedJpeg2000", 0, "JP2K FOR DCINEMA", 8, 1, 1, 1, true, 8, 3, 2, k2K2398, true,
        true},
    {"ExtendedUncompressed", 0, "UNCOMP", 8, 1, 3, 1, true, 8, 1, 1, k2K2398, true},
    {"Database", 1, "JP2K FOR DCINEMA", 8, 1, 0, 1, true, 1, 0, 0},
    {"RemoteJpeg2000", 2, "JPEG 2000", 8, 1, 0, 2, true, 8, 0, 2},
    {"RemoteJpeg2000FourK", 2, "JPEG 2000", 16, 2, 0, 4, true, 8, 0, 4, k4K2398},
    {"RemoteUncompressed", 2, "UNCOMP", 8, 1, 3, 1, true, 8, 1, 1},
    {"MxfEncodedJpeg2000", 3, "JP2K FOR DCINEMA", 8, 1, 0, 2, true, 8, 0, 2, k2K2398, false, false,
        AV_CODEC_ID_JPEG2000, true},
    {"MxfEncodedOther", 3, "UNCOMP", 8, 1, 3, 1, true, 8, 1, 1, k2K2398, false, false,
        AV_CODEC_ID_JPEG2000, true},
    {"MxfRewrapped", 3, "JP2K FOR DCINEMA", 8, 1, 0, 2, true, 8, 0, 2, k2K2398, false, false,
        AV_CODEC_ID_JPEG2000, false},
    {"MxfMpeg2", 3, "MPEG2", 8, 1, 0, 1, true, 1, 0, 0},
    {"UnknownKind", 7, "MPEG2", 8, 1, 0, 0, true, 0, 0, 0},
    // The memory the process may take bounds the slots: a 4K slot holds
    // 384 MiB resident and 480 MiB of address space, a 2K one 128 and 160,
    // beside 768 or 256 MiB for the reader, the queues and the writer.
    {"FourKRoomForEveryProcessor", 0, "JP2K FOR DCINEMA", 8, 1, 1, 1, false, 8, 3, 4, k4K2398, false, false,
        AV_CODEC_ID_MPEG2VIDEO, true, 16384, 65536},
    {"FourKResident3GiB", 0, "JP2K FOR DCINEMA", 8, 1, 1, 1, false, 6, 3, 4, k4K2398, false, false,
        AV_CODEC_ID_MPEG2VIDEO, true, 3072, 0, 6},
    {"FourKAddressSpace5GiB", 0, "JP2K FOR DCINEMA", 15, 1, 1, 1, false, 9, 3, 4, k4K2398, false, false,
        AV_CODEC_ID_MPEG2VIDEO, true, 24576, 5120, 9},
    // Room for one slot only: it decodes and codes, with a 4K coder's threads.
    {"FourKRoomForOne", 0, "JP2K FOR DCINEMA", 15, 1, 0, 4, false, 1, 0, 0, k4K2398, false, false,
        AV_CODEC_ID_MPEG2VIDEO, true, 1024, 0, 2},
    {"FourKNoRoomStillOne", 2, "JPEG 2000", 15, 1, 0, 4, true, 1, 0, 0, k4K2398, false, false,
        AV_CODEC_ID_MPEG2VIDEO, true, 0, 512, 2},
    {"TwoKResident1GiB", 0, "JP2K FOR DCINEMA", 15, 1, 1, 1, false, 6, 3, 2, k2K2398, false, false,
        AV_CODEC_ID_MPEG2VIDEO, true, 1024, 0, 6},
    // Two inputs share the room.
    {"TwoKPairShares1GiB", 0, "JPEG 2000 FOR QRT", 8, 2, 1, 1, false, 2, 3, 2, k2K2398, false, false,
        AV_CODEC_ID_MPEG2VIDEO, true, 1024, 0, 2},
    {"RemoteFourKPairShares4GiB", 2, "JPEG 2000", 16, 2, 0, 4, true, 3, 0, 4, k4K2398, false, false,
        AV_CODEC_ID_MPEG2VIDEO, true, 4096, 0, 3},
    // One processor gives one slot whatever the memory.
    {"OneProcessorLittleMemory", 0, "JP2K FOR DCINEMA", 1, 1, 0, 1, false, 1, 0, 0, k4K2398, false, false,
        AV_CODEC_ID_MPEG2VIDEO, true, 256, 256},
};

// The memory cases of the table run as separate tests, so a failure names the row and the loop's
// trace adds the slot.
INSTANTIATE_TEST_SUITE_P(Cases, EncoderSlots, ::testing::ValuesIn(kSlotCases),
    [](const ::testing::TestParamInfo<SlotCase> &info) { return std::string(info.param.name); });

TEST_F(EncoderSetup, SlotCountsStopAtTheTable)
{
    profile = makeProfile(QStringLiteral("JPEG 2000"));
    reader.m_sourceType = 2;
    // More processors than the reader has places for: the count must stop at 32 and not follow
    // them.
    reader.m_nbProcessors = 64;
    ASSERT_TRUE(reader.StartEncoders(1, false));
    EXPECT_EQ(reader.m_nbEncoders, 32);
    EXPECT_EQ(video->m_slotLimit, 32);

    // A shallow prefetch: the slot count, at least 2.
    reader.m_queueLimit = 3;
    reader.m_nbProcessors = 1;
    ASSERT_TRUE(reader.StartEncoders(1, false));
    EXPECT_EQ(reader.m_nbEncoders, 1);
    EXPECT_EQ(video->m_slotLimit, 2);
}

TEST_F(EncoderSetup, OpenStartsSlotsOnlyWhenAsked)
{
    profile = makeProfile(QStringLiteral("JP2K FOR DCINEMA"));
    setSource({AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 1920, 1080, 0});
    // With start set to false the set-up makes its decisions but leaves the slot count at 0.
    ASSERT_TRUE(open(1, false));
    EXPECT_EQ(reader.m_nbEncoders, 0);
    ASSERT_TRUE(open(1, true, true));
    EXPECT_EQ(reader.m_nbEncoders, 8);
    // The third argument of open() is the alpha flag; it was left false in the call before.
    EXPECT_TRUE(made[0]->call.alpha) << "the alpha flag reaches every slot";

    // A re-wrap of the MPEG family starts the slots for one input.
    profile = makeProfile(QStringLiteral("MPEG2"));
    setSource({AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV422P, 1920, 1080, 40000000});
    reader.m_sourceType = 3;
    ASSERT_TRUE(open());
    EXPECT_FALSE(video->m_bEncode);
    EXPECT_EQ(reader.m_nbEncoders, 1);
    // Slot 0 of a local JPEG 2000 job works without a thread, see LocalJpeg2000, while an MXF
    // source as here gets a started one.
    EXPECT_TRUE(made[0]->call.started);
}

TEST_F(EncoderSetup, Failures)
{
    const struct {
        const char *name;
        // Spoils one thing in a job that would otherwise open. It gets the fixture as an argument
        // because the table is built before the loop runs.
        std::function<void(EncoderSetup &)> prepare;
        int inputs;
        const char *text;
    } cases[] = {
        {"NoInputs", [](EncoderSetup &) {}, -1, "Error: OpenVideoEncoder() Invalid parameters."},
        {"ZeroInputs", [](EncoderSetup &) {}, 0, "Error: OpenVideoEncoder() Invalid parameters."},
        {"NoProfile", [](EncoderSetup &t) { t.reader.m_pProfile = nullptr; }, 1, "Error: Profile NULL."},
        {"NoVideo", [](EncoderSetup &t) { t.video->m_kind = 1; }, 1, "Error: Failed to find video stream."},
        {"NoFormatContext", [](EncoderSetup &t) { avformat_close_input(&t.reader.m_pVideoInput); }, 1,
            "Error: Ffmpeg AVFormatContext NULL"},
        {"StreamMissing", [](EncoderSetup &t) { t.video->m_streamIndex = 3; }, 1,
            "Error: Unsupported video codec : Unknown codec"},
        {"TiffWithoutSize",
            [](EncoderSetup &t) { t.setSource({AV_CODEC_ID_TIFF, AV_PIX_FMT_RGB24, 0, 0, 0}); }, 1,
            "Error: Unsupported video codec : Unknown codec"},
        {"UnknownFormat", [](EncoderSetup &t) { t.profile.m_videoCodec = QStringLiteral("MJPEG"); }, 1,
            "Error: Unknown DB format MJPEG"},
        {"PluginWithoutH264",
            [](EncoderSetup &t) {
                // Frame kind 1 is refused for this format; kind 3 is the one accepted in
                // PluginH264PassesThrough.
                t.profile.m_videoCodec = QStringLiteral("H264 FOR VESTALINE");
                t.reader.m_sourceType = 4;
                t.reader.m_pluginFrameKind = 1;
            },
            1, "Error: Plugin should give H264 frames."},
        {"PluginRule1",
            [](EncoderSetup &t) {
                // The frames are H.264 this time, but RULE 1 asks for an encode, which a plugin
                // source cannot have in this format. The text is the same as for the wrong kind.
                t.profile.m_videoCodec = QStringLiteral("H264 FOR DCINEMA");
                t.profile.m_rule = 1;
                t.reader.m_sourceType = 4;
                t.reader.m_pluginFrameKind = 3;
            },
            1, "Error: Plugin should give H264 frames."},
        {"NoVc1Encoder",
            [](EncoderSetup &t) { t.profile.m_videoCodec = QStringLiteral("VC-1 FOR VESTALINE"); }, 1,
            "Error: Video encoder not found."},
        {"PassLogNotCreated",
            [](EncoderSetup &t) {
                t.profile.m_gop = QStringLiteral("Dual Pass Open GOP");
                // Pass 0 creates the log and pass 1 reads it, so the same missing folder gives two
                // different texts.
                t.reader.m_encodePass = 0;
                t.reader.m_passLogPath = QStringLiteral("/nonexistent-folder/Tavrel_twopass.log");
            },
            1, "Error: Failed to create passlog file /nonexistent-folder/Tavrel_twopass.log"},
        {"PassLogNotRead",
            [](EncoderSetup &t) {
                t.profile.m_gop = QStringLiteral("Dual Pass Open GOP");
                t.reader.m_encodePass = 1;
                t.reader.m_passLogPath = QStringLiteral("/nonexistent-folder/Tavrel_twopass.log");
            },
            1, "Error: Failed to read passlog file /nonexistent-folder/Tavrel_twopass.log"},
        {"NoPictureSize",
            [](EncoderSetup &t) { t.reader.SetScaleCropPad(QSize(0, 0), QPoint(), QPoint()); },
            1, "Error: Failed to open video encoder. Incorrect encoding parameters?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Restores what an earlier case may have changed. A new case that touches another member
        // needs a line here as well. The plugin's frame kind can stay, because the type is back at
        // 0 and both plugin cases set their own.
        profile = makeProfile(QStringLiteral("MPEG2"));
        reader.m_pProfile = &profile;
        reader.m_sourceType = 0;
        // -1 means that no pass is chosen; the dual-pass cases set 0 or 1 themselves.
        reader.m_encodePass = -1;
        reader.m_passLogPath.clear();
        video->m_kind = 0;
        video->m_streamIndex = 0;
        setSource({AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 1920, 1080, 0});
        // Runs last, so that the lines above cannot undo the change it makes.
        c.prepare(*this);
        EXPECT_FALSE(open(c.inputs));
        EXPECT_EQ(reader.m_errorText, QString::fromLatin1(c.text));
        EXPECT_EQ(video->m_pEncoder, nullptr);
        EXPECT_FALSE(video->m_bEncoderOpen);
        // A failed open must not leave slots behind, even though the start flag was set.
        EXPECT_EQ(reader.m_nbEncoders, 0);
    }
}

TEST_F(EncoderSetup, PluginH264PassesThrough)
{
    profile = makeProfile(QStringLiteral("H264 FOR VESTALINE"));
    reader.m_sourceType = 4;
    reader.m_pluginFrameKind = 3;
    // No source is set: a plugin job opens without a format context.
    ASSERT_TRUE(open()) << reader.m_errorText.toStdString();
    EXPECT_EQ(message, QStringLiteral("File does not need to be encoded"));
    EXPECT_EQ(video->m_pEncoder, nullptr);
    EXPECT_FALSE(video->m_bEncode);
    // Without an encode this still takes a slot for each processor, whereas a re-wrapped local
    // file takes one.
    EXPECT_EQ(reader.m_nbEncoders, 8);
}

// ---- The real encoders -----------------------------------------------------

// Encodes `count` grey pictures with a moving bar; every packet goes to
// `out`, the encoder's statistics to `stats` when given.
bool encodePictures(AVCodecContext *enc, int count, QFile &out, FILE *stats, bool fieldPairs)
{
    AVFrame *frame = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    frame->format = enc->pix_fmt;
    frame->width = enc->width;
    frame->height = enc->height;
    // From here on ok gathers the result of each step, and the loops stop at the first failure.
    bool ok = av_frame_get_buffer(frame, 0) >= 0;
    // Takes out the packets that are ready. Asking for more input or reaching the end is a normal
    // finish; any other code from the encoder makes it return false.
    auto drain = [&] {
        int r;
        while ((r = avcodec_receive_packet(enc, pkt)) >= 0) {
            ok = ok && out.write(reinterpret_cast<char *>(pkt->data), pkt->size) == pkt->size;
            av_packet_unref(pkt);
            // What a first-pass slot does with every packet.
            if (stats && enc->stats_out)
                ok = ok && std::fputs(enc->stats_out, stats) >= 0;
        }
        return r == AVERROR(EAGAIN) || r == AVERROR_EOF;
    };
    for (int i = 0; ok && i < count; ++i) {
        // The encoder may still hold a reference to the picture sent before; this gives the frame
        // its own buffer before it is drawn over.
        ok = av_frame_make_writable(frame) >= 0;
        for (int p = 0; p < 3 && ok; ++p) {
            // The chroma planes have half the height in 4:2:0 and the full height in 4:2:2. For
            // 576 lines that is 288 or 576.
            const int h = p == 0 ? enc->height : enc->height / (enc->pix_fmt == AV_PIX_FMT_YUV420P ? 2 : 1);
            // Covers the full line size, padding included. Bars 16 samples wide stand 128 apart
            // and move 16 to the left with each picture: the bar at 0 to 15 in picture 0 is at 112
            // to 127 in picture 1. Chroma stays at the neutral 128.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < frame->linesize[p]; ++x)
                    frame->data[p][y * frame->linesize[p] + x] =
                        uint8_t(p == 0 ? ((x / 16 + i) % 8 == 0 ? 220 : 100) : 128);
        }
        // Counts in units of the encoder's time base, one for each picture.
        frame->pts = i;
        // Marks the picture as two fields with the top one first, to agree with the field order
        // that SetEncoderFrameRate() chose.
        frame->interlaced_frame = fieldPairs;
        frame->top_field_first = fieldPairs;
        ok = ok && avcodec_send_frame(enc, frame) >= 0 && drain();
    }
    // A null frame tells the encoder that no more pictures come, and the last drain collects those
    // it had held back.
    ok = ok && avcodec_send_frame(enc, nullptr) >= 0 && drain();
    av_packet_free(&pkt);
    av_frame_free(&frame);
    return ok;
}

// ffprobe's view of the first video stream: key=value lines.
QString probe(const QString &path)
{
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    // Returned as text, so that without the tool the comparison fails and the reason can be read
    // in its output.
    if (ffprobe.isEmpty())
        return QStringLiteral("ffprobe not found");
    QProcess p;
    const QString fields = QStringLiteral(
        "stream=codec_name,profile,width,height,pix_fmt,field_order,r_frame_rate,nb_read_frames");
    // -count_frames makes ffprobe decode the stream, so nb_read_frames counts pictures that can
    // really be read and not just packets.
    p.start(ffprobe, {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                         fields, "-of", "default=nw=1", path});
    p.waitForFinished(60000);
    // The error output is added, so that a broken stream shows its message next to the fields that
    // were found.
    return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

TEST_F(EncoderSetup, RealEncodersReadBack)
{
    QTemporaryDir dir;
    const struct {
        const char *name;
        const char *format;
        int standard;
        int width, height;
        int chroma;
        const char *gop;
        const char *file;
        // Lines that must appear in ffprobe's output. A row leaves out what it does not want to
        // fix, such as the profile for H.264.
        QStringList expected;
    } cases[] = {
        {"Mpeg2IntraPal", "MPEG2", kPal, 720, 576, 2, "I only", "a.m2v",
            {"codec_name=mpeg2video", "profile=4:2:2", "width=720", "height=576", "pix_fmt=yuv422p",
                "r_frame_rate=25/1", "nb_read_frames=6"}},
        {"Mpeg2LongGop720", "MPEG2 FOR VESTALINE", k720p50, 1280, 720, 1, "Single Pass Closed GOP",
            "b.m2v",
            {"codec_name=mpeg2video", "profile=Main", "width=1280", "height=720", "pix_fmt=yuv420p",
                "r_frame_rate=50/1", "nb_read_frames=6"}},
        {"Mpeg2FieldPairs", "MPEG2", k1080p4795, 1920, 1080, 2, "I only", "c.m2v",
            {"codec_name=mpeg2video", "width=1920", "height=1080", "field_order=tt",
                "r_frame_rate=24000/1001", "nb_read_frames=6"}},
        {"H264Vestaline", "H264 FOR VESTALINE", k720p50, 1280, 720, 1, "Single Pass Closed GOP",
            "d.h264",
            {"codec_name=h264", "width=1280", "height=720", "pix_fmt=yuv420p", "r_frame_rate=50/1",
                "nb_read_frames=6"}},
        {"H264Intra", "H264 FOR DCINEMA", k1080p2398, 1920, 1080, 1, "I only", "e.h264",
            {"codec_name=h264", "width=1920", "height=1080", "nb_read_frames=6"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        profile = makeProfile(QString::fromLatin1(c.format));
        profile.m_chroma = c.chroma;
        profile.m_gop = QString::fromLatin1(c.gop);
        profile.m_sdBitrate = 8;
        profile.m_hdBitrate = 20;
        setStandard(c.standard);
        reader.m_source.interlaced = 0;
        // ProRes fits none of the target formats, so each row leads to an encode.
        setSource({AV_CODEC_ID_PRORES, AV_PIX_FMT_YUV422P10LE, c.width, c.height, 0});
        ASSERT_TRUE(open()) << reader.m_errorText.toStdString();
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_TRUE(encodePictures(video->m_pEncoder, 6, out, nullptr, reader.m_bFieldPairs));
        // Closed before probing, so that buffered bytes are in the file when ffprobe reads it.
        out.close();
        const QString seen = probe(path);
        // Whole lines are compared, so "width=720" is not satisfied by a line that merely starts
        // that way.
        for (const QString &line : c.expected)
            EXPECT_TRUE(seen.split(QLatin1Char('\n')).contains(line)) << line.toStdString() << " in\n"
                                                                      << seen.toStdString();
        reader.CloseCodecs();
    }
}

TEST_F(EncoderSetup, TwoPasses)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("Tavrel_twopass.log"));
    profile.m_gop = QStringLiteral("Dual Pass Open GOP");
    profile.m_sdBitrate = 4;
    // The 576-line standard uses the SD rate set above, which keeps the pictures of this test
    // small.
    setStandard(kPal);
    setSource({AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 720, 576, 0});
    reader.m_passLogPath = log;

    // First pass: a private statistics file that the slots fill.
    const mode_t oldMask = ::umask(0);
    reader.m_encodePass = 0;
    const bool opened = open();
    ::umask(oldMask);
    ASSERT_TRUE(opened) << reader.m_errorText.toStdString();
    ASSERT_NE(reader.m_pPassLogFile, nullptr);
    EXPECT_EQ(made[0]->call.stats, reader.m_pPassLogFile);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(log).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(video->m_pEncoder->flags & AV_CODEC_FLAG_PASS1);
    QFile first(dir.filePath(QStringLiteral("first.m2v")));
    ASSERT_TRUE(first.open(QIODevice::WriteOnly));
    // The recording slots never encode, so this call does their part and writes the statistics to
    // the log.
    ASSERT_TRUE(encodePictures(video->m_pEncoder, 12, first, reader.m_pPassLogFile, false));
    reader.CloseCodecs();
    // Closes the log, so that the text still in the stream's buffer is on disk before its size is
    // taken.
    reader.Close();
    EXPECT_EQ(reader.m_pPassLogFile, nullptr);
    const qint64 logSize = QFileInfo(log).size();
    EXPECT_GT(logSize, 0);

    // Second pass: the whole file, NUL-terminated, for the encoder.
    setSource({AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 720, 576, 0});
    reader.m_encodePass = 1;
    ASSERT_TRUE(open()) << reader.m_errorText.toStdString();
    // The encoder must have the log's text as soon as it is open, since its rate control reads it
    // at that moment.
    ASSERT_NE(video->m_pEncoder->stats_in, nullptr);
    // Read again for comparison. A QByteArray made from a char pointer ends at the first NUL, so
    // just the first record is compared.
    QFile saved(log);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The rate control has cut the text into its records in place.
    EXPECT_EQ(QByteArray(video->m_pEncoder->stats_in), saved.readAll().split(';').first());
    EXPECT_TRUE(video->m_pEncoder->flags & AV_CODEC_FLAG_PASS2);
    QFile second(dir.filePath(QStringLiteral("second.m2v")));
    ASSERT_TRUE(second.open(QIODevice::WriteOnly));
    // The same 12 pictures as in the first pass, because the statistics hold one record for each
    // of them.
    ASSERT_TRUE(encodePictures(video->m_pEncoder, 12, second, nullptr, false));
    second.close();
    EXPECT_TRUE(probe(second.fileName()).contains(QLatin1String("nb_read_frames=12")));
    // The text is held by the reader, not by the encoder, and must outlive it; both are gone after
    // this call.
    reader.CloseCodecs();
    EXPECT_FALSE(reader.m_pPassLogData) << "released with the encoder";

    // Statistics the encoder cannot use, which FFmpeg would abort on: the
    // second pass's own text.
    for (const char *text : {"not statistics;\n", "", "in:12 out:0 type:1 q:189;\n",
             "in:0 out:0 type:1 q:189;\nin:-1 out:1;\n"}) {
        // The records with numbers point outside the list: in:12 with a single record, and in:-1
        // in the second one.
        SCOPED_TRACE(text);
        QFile broken(log);
        // Overwrites the log at the path the reader still has; the pass is still 1, so the next
        // open reads this text.
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write(text);
        broken.close();
        setSource({AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 720, 576, 0});
        // Bad statistics must be caught by the reader and reported as a failed open, with a text
        // that a user can act on.
        EXPECT_FALSE(open());
        EXPECT_EQ(reader.m_errorText,
            QStringLiteral("Error: Please retry with a different bitrate. Desired bitrate can be too "
                           "low or too high according to the complexity of the source file."));
        EXPECT_EQ(video->m_pEncoder, nullptr);
        // The failed open must release the text it had read as well as the encoder.
        EXPECT_FALSE(reader.m_pPassLogData);
    }
}

TEST_F(EncoderSetup, H264TwoPassesKeepStatisticsAtThePath)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("Tavrel_twopass.log"));
    profile = makeProfile(QStringLiteral("H264 FOR VESTALINE"));
    profile.m_gop = QStringLiteral("Dual Pass Open GOP");
    profile.m_sdBitrate = 2;
    setStandard(kPal);
    reader.m_passLogPath = log;
    // The order matters: pass 1 works from the statistics that pass 0 left at the same path.
    for (const int pass : {0, 1}) {
        SCOPED_TRACE(pass);
        reader.m_encodePass = pass;
        // An MPEG-2 source cannot be re-wrapped as H.264, so both rounds open a real encoder.
        setSource({AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, 720, 576, 0});
        ASSERT_TRUE(open()) << reader.m_errorText.toStdString();
        EXPECT_TRUE(video->m_pEncoder->flags & (pass == 0 ? AV_CODEC_FLAG_PASS1 : AV_CODEC_FLAG_PASS2));
        QFile out(dir.filePath(QStringLiteral("pass%1.h264").arg(pass)));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // No statistics file is handed over here, unlike in the MPEG-2 test.
        ASSERT_TRUE(encodePictures(video->m_pEncoder, 12, out, nullptr, false));
        out.close();
        EXPECT_TRUE(probe(out.fileName()).contains(QLatin1String("nb_read_frames=12")));
        // The encoder has to be closed before the log is read, since x264 puts its statistics in
        // place when it closes.
        reader.CloseCodecs();
        reader.Close();
        // x264 writes its statistics itself, under the reader's path.
        QFile stats(log);
        ASSERT_TRUE(stats.open(QIODevice::ReadOnly));
        // Checked after both rounds: the second pass must leave the statistics readable and not
        // replace them with something else.
        EXPECT_TRUE(stats.readAll().startsWith("#options:"));
    }
}

} // namespace

} // namespace encodersetup_test_unit
