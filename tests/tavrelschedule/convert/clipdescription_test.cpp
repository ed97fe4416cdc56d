// The clip description of a finished import: copied picture facts, 3D
// marking, bit rate, GOP structure code, frame counts, start timecode with
// its drop-frame flag by database type, and the task's texts.

#include "cvb_job.h"

#include "clipdb/cdb.h"
#include "settings/profile.h"
#include "settings/timecode.h"
#include "settings/report.h"

namespace clipdescription_test_unit {

namespace
{

using namespace cvB_test;

namespace imA_test
{

// The task's encoding that gives a destination database type.
QString encodingOf(const QString &type)
{
    if (type == QLatin1String("Z4_HD"))
        return QStringLiteral("JPEG 2000");
    if (type == QLatin1String("QRT"))
        return QStringLiteral("JPEG 2000 FOR QRT");
    if (type == QLatin1String("Vestaline"))
        return QStringLiteral("MPEG2 FOR VESTALINE");
    if (type == QLatin1String("DCP/PLX"))
        return QStringLiteral("JP2K FOR DCINEMA");
    // Types without a case of their own end here, Korvel among them.
    return QStringLiteral("MPEG2");
}

// Holds a finished import without running one: a job with its inputs, an engine and readers with a
// known format. A test changes the reader, the profile or the counters, calls run() and then
// checks the fields of media.
struct Fill {
    // The job is declared first because the engine and the profile are built from it. Members are
    // destroyed in reverse order, so the job and its input list outlive the engine that points to
    // them.
    Job job;
    std::unique_ptr<CMediaConvert> engine;
    // A copy of the job's profile, which the readers are pointed at. Changes to it do not reach
    // the job's own profile, so a test must pick the one its setting is read from.
    CProfile profile { job.task->job.profile };
    KrvMedia media;

    explicit Fill(const QString &type, int inputs = 1)
        : job(encodingOf(type), QStringLiteral("JP2K FOR DCINEMA"), QStringLiteral("Night & Day"))
    {
        for (int i = 0; i < inputs; ++i) {
            // The paths serve as texts here and come back in the source text of the description;
            // no test opens them.
            auto *in = new CMyInputSource(QStringLiteral("/media/in%1.ts").arg(i), false, QString());
            in->file = QStringLiteral("/media/in%1.ts").arg(i);
            in->location = QStringLiteral("Local: /media/in%1.ts").arg(i);
            job.addInput(in);
        }
        engine = job.engine();
        // The engine shares the job's list, so a test can still change an input after the fixture
        // is built.
        engine->m_pInputs = &job.task->job.inputs;
        profile.m_videoCodec = QStringLiteral("JP2K FOR DCINEMA");
        profile.m_dropFrameTimecode = true;
        // All readers get the same format and not just the first, so tests with two inputs have a
        // second one ready.
        for (CMediaFile &r : engine->m_reader) {
            r.m_dbType = type;
            r.m_pProfile = &profile;
            setReaderFormat(r.m_media, 4, 25, 1);
            r.m_media.video_fps = 25;
            r.m_frameRateText = QStringLiteral("25.00");
        }
        // Gives the result a defined start, so that the values checked later come from run().
        krv_media_init(&media);
    }
    CMediaFile &reader() { return engine->m_reader[0]; }
    // The rate is stored as a fraction, a rounded number and a text. They are set together so that
    // they agree, for example 30000/1001, 30 and "29.97".
    void rate(int num, int den, int fps, const char *text)
    {
        reader().m_media.frame_rate_num = num;
        reader().m_media.frame_rate_den = den;
        reader().m_media.video_fps = fps;
        reader().m_frameRateText = QString::fromLatin1(text);
    }
    // Describes the clip from input 0. The argument is the number of written pictures to leave out
    // of the count.
    int run(int excluded = 0) { return engine->fillClipDescription(0, &media, excluded); }
};

TEST(ClipDescription, CopiesTheDestinationFormatAndGivesNewPackageIds)
{
    Fill f(QStringLiteral("DCP/PLX"));
    // A reference, so the values set here are the ones run() copies from.
    KrvMedia &out = f.reader().m_media;
    out.video_chroma = 3;
    out.bit_precision = 12;
    out.stream_type = 7;
    out.pixel_aspect_ratio_num = 4;
    out.pixel_aspect_ratio_den = 3;
    out.audio_frame_rate = 48;
    out.z4_extended_line = 1;
    out.packaging_format = 1;
    out.video_bitrate = 125000000;
    ASSERT_EQ(f.run(), 1) << f.engine->m_errorText.toStdString();
    EXPECT_EQ(f.media.video_standard, 4);
    EXPECT_EQ(f.media.video_width, 1920);
    EXPECT_EQ(f.media.video_height, 1080);
    EXPECT_EQ(f.media.video_chroma, 3);
    EXPECT_EQ(f.media.frame_rate_num, 25);
    EXPECT_EQ(f.media.frame_rate_den, 1);
    EXPECT_EQ(f.media.video_fps, 25);
    EXPECT_EQ(f.media.bit_precision, 12);
    EXPECT_EQ(f.media.stream_type, 7);
    EXPECT_EQ(f.media.pixel_aspect_ratio_num, 4);
    EXPECT_EQ(f.media.pixel_aspect_ratio_den, 3);
    EXPECT_EQ(f.media.audio_frame_rate, 48);
    EXPECT_EQ(f.media.z4_extended_line, 1);
    EXPECT_EQ(f.media.packaging_format, 1);
    // One input means no 3D marking; the test with two inputs expects 1.
    EXPECT_EQ(f.media.dual3d, 0);
    EXPECT_EQ(f.media.video_bitrate, 125000000);
    // Both ids must be filled in, and they must differ from each other.
    EXPECT_TRUE(f.media.cpl_uuid.isSet());
    EXPECT_TRUE(f.media.pkl_uuid.isSet());
    EXPECT_NE(f.media.cpl_uuid, f.media.pkl_uuid);

    // The encoder's own bit rate wins over the description's.
    f.reader().m_targetBitRate = 80000000;
    // The second run fills the same description again, so the earlier 125000000 has to be
    // replaced.
    ASSERT_EQ(f.run(), 1);
    EXPECT_EQ(f.media.video_bitrate, 80000000);
}

TEST(ClipDescription, TwoInputsAreMarked3DWithTheSumOfTheirBitRates)
{
    struct Case {
        const char *type;
        int mode;
    } cases[] = { { "Korvel", 1 }, { "DCP/PLX", 2 } }; // a Korvel mode but 0 is top/bottom, written as 1
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Fill f(QString::fromLatin1(c.type), 2);
        // Set for both types, but only Korvel follows it: the 3 is written as 1 there, while
        // DCP/PLX still gets 2.
        f.job.task->job.profile.m_korvelMode = 3;
        f.engine->m_reader[0].m_media.video_bitrate = 40000000;
        f.engine->m_reader[1].m_media.video_bitrate = 30000000;
        // With one input this value would win. With two, the sum 40000000 + 30000000 must be used,
        // so a result of 99 would show that the wrong rule was applied.
        f.reader().m_targetBitRate = 99;
        ASSERT_EQ(f.run(), 1) << f.engine->m_errorText.toStdString();
        EXPECT_EQ(f.media.dual3d, 1);
        EXPECT_EQ(f.media.dual3d_mode, c.mode);
        EXPECT_EQ(f.media.video_bitrate, 70000000);
    }
}

TEST(ClipDescription, GopStructureCodes)
{
    struct Case {
        const char *option;
        int i, p, b, code;
    } cases[] = {
        { "", 10, 0, 0, 1 },
        { "", 10, 40, 0, 2 },
        { "", 10, 40, 100, 3 },
        { "", 10, 0, 100, 4 },
        { "", 0, 40, 100, 0 },
        { "I only", 0, 0, 0, 1 },
        { "IB", 10, 40, 100, 4 },
        { "IP", 0, 0, 0, 2 },
        { "Single Pass Closed GOP", 0, 0, 0, 3 },
        { "Dual Pass Open GOP", 1, 0, 0, 3 },
        { "IPB", 10, 40, 100, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        Fill f(QStringLiteral("Vestaline"));
        f.reader().m_gopText = QString::fromLatin1(c.option);
        // The option text belongs to the reader, but the picture counts are kept by the engine.
        f.engine->m_countI = c.i;
        f.engine->m_countP = c.p;
        f.engine->m_countB = c.b;
        ASSERT_EQ(f.run(), 1);
        EXPECT_EQ(f.media.mpeg_gop_struct, c.code) << c.i << " " << c.p << " " << c.b;
    }
}

TEST(ClipDescription, FrameCounts)
{
    struct Case {
        const char *label;
        int num, den, fps;
        const char *rateText;
        // These are the engine's counters at the end of the import. One picture is taken off the
        // video count besides the excluded ones, so 1000 written with 1 excluded leaves 998. Audio
        // loses one as well, but 0 stays 0.
        int written, audioWritten, excluded;
        // At 59.94 an even video count drops to the odd number below: 1001 written gives 1000 and
        // then 999. An audio count smaller than the video's follows the same rule, 998 becoming
        // 997, while 1000 beside 999 stays. In the row at 50 a count of 0 is kept and does not go
        // negative.
        int video, audio;
    } cases[] = {
        { "excluded_no_audio", 25, 1, 25, "25.00", 1000, 0, 1, 998, 0 },
        { "one_audio_frame", 25, 1, 25, "25.00", 10, 1, 0, 9, 0 },
        { "even_counts_at_25", 25, 1, 25, "25.00", 1001, 1001, 0, 1000, 1000 },
        { "5994_audio_smaller_even", 60000, 1001, 60, "59.94", 1000, 999, 0, 999, 997 },
        { "5994_audio_smaller_odd", 60000, 1001, 60, "59.94", 1000, 998, 0, 999, 997 },
        { "5994_video_even", 60000, 1001, 60, "59.94", 1001, 1001, 0, 999, 1000 },
        { "50_video_zero", 50, 1, 50, "50.00", 1, 1, 0, 0, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Fill f(QStringLiteral("Korvel"));
        f.rate(c.num, c.den, c.fps, c.rateText);
        // The counters are set directly, as no picture is encoded in this test.
        f.engine->m_videoFrames = c.written;
        f.engine->m_audioFrames = c.audioWritten;
        ASSERT_EQ(f.run(c.excluded), 1);
        EXPECT_EQ(f.media.video_frames, c.video);
        // The intrinsic counts must match the plain ones, for video and for audio.
        EXPECT_EQ(f.media.video_frames_intrinsic, c.video);
        EXPECT_EQ(f.media.audio_frames, c.audio);
        EXPECT_EQ(f.media.audio_frames_intrinsic, c.audio);
    }
}

TEST(ClipDescription, StartTimecodeByDatabaseType)
{
    // Korvel rows, and the DCP/PLX and Vestaline rows with an MPEG-2 source, start at the source's
    // GOP timecode minus the leading pictures. The Z4_HD and QRT rows start at 0 even though their
    // source says one hour.
    struct Case {
        const char *label;
        const char *type;
        int num, den, fps;
        const char *rateText;
        bool mpeg2;
        int h, m, s, f, gopDrop; // the source's first GOP timecode
        int readerDrop;          // the reader's drop-frame flag
        // Pictures before the start, taken off the timecode. In the Vestaline row 1 - 3 = -2 wraps
        // to two frames before 24 hours, 2160000 - 2.
        int lead;
        int sourceType;
        // Decides the drop flag in the Z4_HD rows at 29.97. It does not decide it for Korvel,
        // whose non-drop row has it on and still expects 0.
        bool profileDrop;
        // At 29.97, 00:01:00:02 counts as 60 * 30 + 2 = 1802 without drop frame, and as 1800 with
        // it, since two numbers were skipped.
        int offset, drop;
    } cases[] = {
        // The day wraps: 24 h at 25 fps minus the leading frames.
        { "korvel_day_wrap", "Korvel", 25, 1, 25, "25.00", false, 0, 0, 0, 0, 0, 0, 5, 0, true,
            24 * 3600 * 25 - 5, 0 },
        // Drop frame does not exist at 25: cleared, counted without drops.
        { "korvel_25_drop_cleared", "Korvel", 25, 1, 25, "25.00", false, 0, 1, 0, 0, 1, 1, 0, 0, true,
            60 * 25, 0 },
        // 00:01:00;02 is the first number after the dropped 00 and 01.
        { "korvel_2997_drop", "Korvel", 30000, 1001, 30, "29.97", false, 0, 1, 0, 2, 1, 1, 0, 0, true, 1800, 1 },
        { "korvel_2997_non_drop", "Korvel", 30000, 1001, 30, "29.97", false, 0, 1, 0, 2, 0, 0, 0, 0, true, 1802, 0 },
        { "dcp_mpeg2_gop", "DCP/PLX", 25, 1, 25, "25.00", true, 10, 0, 0, 0, 0, 0, 2, 0, true, 900000 - 2, 0 },
        { "vestaline_mpeg2_wrap", "Vestaline", 25, 1, 25, "25.00", true, 0, 0, 0, 1, 0, 0, 3, 0, true,
            24 * 3600 * 25 - 2, 0 },
        { "z4hd_2997_profile_drop", "Z4_HD", 30000, 1001, 30, "29.97", false, 1, 0, 0, 0, 0, 0, 4, 0, true, 0, 1 },
        { "z4hd_2997_no_profile_drop", "Z4_HD", 30000, 1001, 30, "29.97", false, 1, 0, 0, 0, 0, 0, 0, 0, false, 0,
            0 },
        { "qrt_25", "QRT", 25, 1, 25, "25.00", false, 1, 0, 0, 0, 0, 0, 0, 0, true, 0, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Fill f(QString::fromLatin1(c.type));
        f.rate(c.num, c.den, c.fps, c.rateText);
        CMediaFile &r = f.reader();
        r.m_bMpeg2Source = c.mpeg2;
        r.m_mpeg2Gop.time_code_hours = c.h;
        r.m_mpeg2Gop.time_code_minutes = c.m;
        r.m_mpeg2Gop.time_code_seconds = c.s;
        r.m_mpeg2Gop.time_code_pictures = c.f;
        r.m_mpeg2Gop.drop_frame_flag = c.gopDrop;
        r.m_media.timecode_drop = c.readerDrop;
        r.m_leadCount = c.lead;
        r.m_sourceType = c.sourceType;
        f.profile.m_dropFrameTimecode = c.profileDrop;
        ASSERT_EQ(f.run(), 1) << f.engine->m_errorText.toStdString();
        EXPECT_EQ(f.media.timecode_offset, c.offset);
        EXPECT_EQ(f.media.timecode_drop, c.drop);
        // At 25 the flag must be cleared in the reader's own description too, not only in the
        // result. The row korvel_25_drop_cleared starts with it set to 1.
        if (c.num == 25) {
            EXPECT_EQ(r.m_media.timecode_drop, 0);
        }
    }
}

// Above 30 fps two pictures share one timecode frame number, so picture 49 becomes 49 / 2 = 24 in
// whole numbers.
TEST(ClipDescription, HalvesTheFramesOfTheTimecodeAbove30)
{
    Fill f(QStringLiteral("Korvel"));
    f.rate(50, 1, 50, "50.00");
    f.reader().m_mpeg2Gop.time_code_seconds = 1;
    f.reader().m_mpeg2Gop.time_code_pictures = 49;
    ASSERT_EQ(f.run(), 1);
    EXPECT_EQ(f.media.timecode_offset, timecodeToFrames(QStringLiteral("00:00:01:24"), 50, false));
    // Shows that the two texts give different frame numbers, so the match above does prove the
    // halving.
    EXPECT_NE(f.media.timecode_offset, timecodeToFrames(QStringLiteral("00:00:01:49"), 50, false));
}

// Source type 2 changes the Z4_HD rule: the timecode already in the reader's description is kept,
// where the rows above expect a start of 0.
TEST(ClipDescription, RemoteUnitClipKeepsItsTimecode)
{
    Fill f(QStringLiteral("Z4_HD"));
    f.reader().m_sourceType = 2;
    f.rate(30000, 1001, 30, "29.97");
    f.reader().m_media.timecode_offset = 1234;
    f.reader().m_media.timecode_drop = 1;
    // The title of the input's clip takes the place of the file path in the source text.
    f.job.task->job.inputs[0]->clip.m_entry.m_media.title = QStringLiteral("Unit clip 7");
    ASSERT_EQ(f.run(), 1);
    EXPECT_EQ(f.media.timecode_offset, 1234);
    EXPECT_EQ(f.media.timecode_drop, 1);
    EXPECT_EQ(f.media.generated_from, QStringLiteral("Z4 Clip: Unit clip 7"));
}

TEST(ClipDescription, TextsFromTheTask)
{
    // The comment is the feature title, a slash and the category, with "Undefined" in place of an
    // empty title. Two inputs are joined by "and", but a path that occurs twice is named once.
    struct Case {
        const char *label;
        int inputs;
        bool samePath;
        const char *feature;
        const char *source, *comment;
    } cases[] = {
        { "one_input", 1, false, "Feature A", "/media/in0.ts", "Feature A/trailer" },
        { "two_inputs", 2, false, "", "/media/in0.ts and /media/in1.ts", "Undefined/trailer" },
        { "two_equal_inputs", 2, true, "", "/media/in0.ts", "Undefined/trailer" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Fill f(QStringLiteral("DCP/PLX"), c.inputs);
        // Changed after the fixture is built, which works because the engine reads the job's own
        // list.
        if (c.samePath)
            f.job.task->job.inputs[1]->file = f.job.task->job.inputs[0]->file;
        // A reference to the job's destination record, so the engine sees these values during
        // run().
        myCDB &dest = f.job.task->job.destination;
        dest.m_featureTitle = QString::fromLatin1(c.feature);
        dest.m_category = QStringLiteral("trailer");
        dest.m_entry.m_media.priority = 7;
        dest.m_entry.m_media.validity = QStringLiteral("2027-01-31");
        ASSERT_EQ(f.run(), 1);
        // The title is the one given to the job in the fixture, and its ampersand must arrive
        // unescaped.
        EXPECT_EQ(f.media.title, QStringLiteral("Night & Day"));
        EXPECT_EQ(f.media.priority, 7);
        EXPECT_EQ(f.media.comment, QString::fromLatin1(c.comment));
        EXPECT_EQ(f.media.validity, QStringLiteral("2027-01-31"));
        EXPECT_EQ(f.media.enc_type, QStringLiteral("JP2K FOR DCINEMA"));
        EXPECT_EQ(f.media.generated_from, QString::fromLatin1(c.source));
    }
}

TEST(ClipDescription, IntegerRateImportedAtTheProfileRateIsReported)
{
    // A line is expected only if the option is on and the probed rate is a whole number; the last
    // two rows each break one of these conditions.
    struct Case {
        const char *label;
        const char *probed;
        bool option;
        int num, den;
        const char *line; // null: no line
    } cases[] = {
        { "60_as_5994", "60.00", true, 60000, 1001,
            "Application has imported a 60.00 fps file at 59.94 fps according to profile option" },
        { "30_as_2997", "30.00", true, 30000, 1001,
            "Application has imported a 30.00 fps file at 29.97 fps according to profile option" },
        { "option_off", "30.00", false, 30000, 1001, nullptr },
        { "not_integer", "29.97", true, 30000, 1001, nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Fill f(QStringLiteral("Korvel"));
        const QString report = f.job.dir.path() + QStringLiteral("/task.rep");
        // Attached before run(), so that the line has a report to go to.
        f.job.full.report = new CReport(report, false);
        // The rate text is 29.97 in every row, so the 59.94 expected in the first row cannot come
        // from it.
        f.rate(c.num, c.den, 30, "29.97");
        f.reader().m_source.frameRateText = QString::fromLatin1(c.probed);
        f.profile.m_importIntegerRatesAsNtsc = c.option;
        ASSERT_EQ(f.run(), 1);
        const QString text = QString::fromUtf8(tavrel::test::readAll(report));
        if (c.line) {
            EXPECT_TRUE(text.contains(QString::fromLatin1(c.line))) << text.toStdString();
            // The message is a notice and not a failure, so the task's status must stay at
            // "Running".
            EXPECT_TRUE(text.contains(QStringLiteral("status=\"Running\""))) << text.toStdString();
        } else {
            // Looks for the common start of the line, so a line with any other rates would fail
            // the test too.
            EXPECT_FALSE(text.contains(QStringLiteral("Application has imported"))) << text.toStdString();
        }
    }
}

TEST(ClipDescription, InvalidInputFails)
{
    Fill f(QStringLiteral("DCP/PLX"));
    // Called directly because run() is fixed to input 0. The job has one input, so index 2 is out
    // of range, and the error text must name the index as it was passed.
    EXPECT_EQ(f.engine->fillClipDescription(2, &f.media, 0), -1);
    EXPECT_EQ(f.engine->m_errorText, QStringLiteral("Error: Invalid input 2."));
}

} // namespace imA_test

} // namespace

} // namespace clipdescription_test_unit
