// The job check: its rules, messages and colours, the header-once log with
// file-name prefixes, the destination format it writes into the job, and
// the stereoscopic pairing checks of jobs whose inputs are set up here.

#include "qt_printers.h"
#include "sources/jobmodel.h"
#include "checklog_testutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextDocument>

#include <limits>
#include <memory>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace sourcecheck_test_unit {

using namespace tavrel::test;


namespace {

// Runs CMySource::check() on small jobs and compares what it leaves behind: the log, errorText,
// checkPassed and the values written into the inputs, the profile and the destination. makeJob
// supplies a job that already has an ID and a category, makeInput and hdFile supply the inputs,
// and addInput puts them in order, the left eye first. Expected logs are put together after
// check() has run, because they end in the job's own summary. Many jobs use the database "Other"
// and the codec "SOMETHING" to keep rules tied to real names out of the way.
const QString &kHeader = kLogHeader;

// Both profile flags are set to the values the codec rules accept, so a test that wants a refusal
// clears just the one it is about. Nothing is probed here, so whether the stream is supported is
// also the caller's word.
SourceStream video(int codec, const QString &desc = QStringLiteral("Video"), bool supported = true)
{
    SourceStream s;
    s.type = QStringLiteral("Video");
    s.desc = desc;
    s.selected = true;
    s.supported = supported;
    s.vc1AdvancedProfile = true;
    s.h264Chroma420 = true;
    s.videoCodecId = codec;
    return s;
}

SourceStream audio(int codec, int channels, bool selected = true, bool supported = true)
{
    SourceStream s;
    s.type = QStringLiteral("Audio");
    s.desc = QStringLiteral("Audio");
    s.selected = selected;
    s.supported = supported;
    // The codec of a sound stream goes into videoCodecId as well; the sound rules are tested
    // through this field in spite of its name.
    s.videoCodecId = codec;
    s.audioChannels = channels;
    return s;
}

// Fills in by hand what probing a real file would give, so no media is needed. The rate is a
// fraction, 30000 / 1001 for 29.97, and square pixels are the default. Callers pass the pointer on
// to addInput and do not delete it; they may still change the input through it afterwards.
CMyInputSource *makeInput(const QString &type, const QString &file, const QString &base, int width, int height,
    int rateNum, int rateDen, const QVector<SourceStream> &streams)
{
    auto *in = new CMyInputSource(QString(), false, QString());
    in->type = type;
    in->file = file;
    in->baseFile = base;
    KrvMedia &m = in->clip.m_entry.m_media;
    m.video_width = width;
    m.video_height = height;
    m.frame_rate_num = rateNum;
    m.frame_rate_den = rateDen;
    m.pixel_aspect_ratio_num = 1;
    m.pixel_aspect_ratio_den = 1;
    in->streams = streams;
    return in;
}

// An input that the Korvel MPEG2 job accepts without any message: 1920x1080 at 25 fps with one
// stereo sound stream. Tests start from it and change the one thing they are about.
CMyInputSource *hdFile(const QString &base = QStringLiteral("clip"), QVector<SourceStream> streams = {})
{
    // An empty list means the default streams, so an input without streams cannot be made with
    // this helper; use makeInput for that.
    if (streams.isEmpty())
        streams = { video(AV_CODEC_ID_MPEG2VIDEO), audio(AV_CODEC_ID_PCM_S16LE, 2) };
    return makeInput(QStringLiteral("File"), QStringLiteral("/media/") + base + QStringLiteral(".mpg"), base, 1920,
        1080, 25, 1, streams);
}

CProfile profileFor(QString dbType, const QString &codec)
{
    // The constructor works on a copy of the codec name, and m_videoCodec is then set from the
    // untouched argument. The job therefore has exactly the codec the test names, whatever the
    // constructor made of its own.
    QString factoryCodec = codec;
    CProfile p(dbType, factoryCodec);
    p.m_videoCodec = codec;
    // With scaling off, a test sees geometry messages only if it asks for them by setting
    // m_scaling itself.
    p.m_scaling = QStringLiteral("No Scaling");
    p.m_useIdentifiers = false;
    return p;
}

// The empty path makes a job without inputs; each test adds its own. The mode decides whether the
// rules on destinations apply, and the default "-add" needs no destination device.
std::unique_ptr<CMySource> makeJob(const QString &dbType, const QString &codec,
    const QString &taskType = QStringLiteral("Import"), const QString &mode = QStringLiteral("-add"))
{
    const CProfile p = profileFor(dbType, codec);
    auto job = std::make_unique<CMySource>(QString(), &p, 0, dbType, nullptr, taskType, mode);
    // Without a category the check ends in "Category is null.", which would cover up the result of
    // the rule under test.
    job->destination.m_category = QStringLiteral("feature");
    // Every source the windows make has an ID from its name.
    QString id = QStringLiteral("CLIP0001");
    job->setClipId(id);
    return job;
}

// A golden log; "{summary}" marks where the job summary goes.
QString golden(const QString &name, const QString &summary)
{
    QByteArray bytes = readAll(dataPath(QStringLiteral("sources/golden/") + name));
    // The stored file ends in a newline and the log does not, so line ends at the end of the file
    // are cut off before comparing.
    while (bytes.endsWith('\n'))
        bytes.chop(1);
    // The summary is filled in from the job itself, so the golden file fixes the messages but not
    // the wording of the summary.
    return QString::fromUtf8(bytes).replace(QStringLiteral("{summary}"), summary);
}

// The log a check leaves: its messages, then "<br>" and the job summary.
QString logWith(CMySource &job, const QString &messages)
{
    // Call this after check(): the summary is taken from the job as it stands now, and the check
    // writes into the job.
    return messages + QStringLiteral("<br>") + job.summaryHtml();
}

} // namespace

// A name without Latin letters leaves the ID empty: the check fails on it.
TEST(SourceCheck, EmptyIdIsAnError)
{
    // Eight blanks count as empty too, so a name made only of padding is refused just like no
    // name.
    for (const QString &id : { QString(), QStringLiteral("        ") }) {
        auto job = makeJob(QStringLiteral("Korvel"), QStringLiteral("MPEG2"));
        QString given = id;
        // Replaces the ID that makeJob has set, which would otherwise let the check pass this
        // rule.
        job->setClipId(given);
        EXPECT_FALSE(job->check());
        EXPECT_TRUE(job->checkLog.contains(QLatin1String("Error: ID is empty."))) << job->checkLog.toStdString();
    }
}

// A database file named like markup that cannot be read: its error line in
// the log holds the name escaped, in the log's red, so that the log shows
// the name as it is and the error read back from the log is the input's own.
TEST(SourceCheck, UnreadFileNamedLikeMarkupShowsAsItIs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + QStringLiteral("/Night <b>& Day.dbc");
    // The file exists and holds 4096 bytes, so loading fails on the content and not on a missing
    // file.
    ASSERT_TRUE(writeAll(path, QByteArray(4096, 'x')));
    const CProfile p = profileFor(QStringLiteral("DCP/PLX"), QStringLiteral("JP2K FOR DCINEMA"));
    // Built without makeJob, because here the constructor gets a path and has to create the input
    // itself, read error included. That is also why the category is set by hand on the next line.
    CMySource job(path, &p, 0, QStringLiteral("DCP/PLX"), nullptr, QStringLiteral("Import"), QStringLiteral("-add"));
    job.destination.m_category = QStringLiteral("feature");
    ASSERT_NE(job.input(0), nullptr);
    const QString error = job.input(0)->readError;
    ASSERT_EQ(error, QStringLiteral("Error: Failed to load file %1").arg(path));
    EXPECT_FALSE(job.check());
    // Only the start of the log is compared, since further messages and the summary come after the
    // read error.
    EXPECT_TRUE(job.checkLog.startsWith(kHeader + red(error.toHtmlEscaped()))) << job.checkLog.toStdString();
    EXPECT_EQ(checkLogError(job.checkLog), error);
    // QTextDocument turns the log back into the text a user sees. Had the name gone in unescaped,
    // "<b>" would be taken as a tag and be missing from the plain text.
    QTextDocument shown;
    shown.setHtml(job.checkLog);
    EXPECT_TRUE(shown.toPlainText().contains(error)) << shown.toPlainText().toStdString();
}

TEST(SourceCheck, CleanJobLogIsTheSummaryAlone)
{
    auto job = makeJob(QStringLiteral("Korvel"), QStringLiteral("MPEG2"));
    job->addInput(hdFile());
    EXPECT_TRUE(job->check());
    EXPECT_TRUE(job->checkPassed);
    EXPECT_EQ(job->errorText, QString());
    // With no message there is no header and no "<br>" either; logWith is therefore not used for a
    // job that passes without warnings.
    EXPECT_EQ(job->checkLog, job->summaryHtml());

    // The destination format is written into the job.
    const KrvMedia &d = job->destination.m_entry.m_media;
    EXPECT_EQ(d.enc_type, QStringLiteral("MPEG2"));
    EXPECT_EQ(d.video_standard, 4); // "1080 25p"
    EXPECT_EQ(d.video_width, 1920);
    EXPECT_EQ(d.video_height, 1080);
    EXPECT_EQ(d.video_fps, 25);
    EXPECT_EQ(d.frame_rate_num, 25);
    EXPECT_EQ(d.frame_rate_den, 1);
    EXPECT_EQ(d.pixel_aspect_ratio_num, 1);
    EXPECT_EQ(d.pixel_aspect_ratio_den, 1);
    const CMyInputSource &in = *job->input(0);
    // The source already has the target size, so the scale is the source size and nothing is left
    // over to crop or pad.
    EXPECT_EQ(in.scaleWidth, 1920);
    EXPECT_EQ(in.scaleHeight, 1080);
    EXPECT_EQ(in.cropLeft + in.cropRight + in.cropTop + in.cropBottom, 0);
    EXPECT_EQ(in.padLeft + in.padRight + in.padTop + in.padBottom, 0);
}

// Two inputs: every prefixed message names its input (escaped) inside the
// colour tags; the header comes once; unprefixed messages stay bare.
TEST(SourceCheck, TwoInputLogMatchesGolden)
{
    // "-db_sendto" without a destination device, together with the write mode below and no clip to
    // append to, brings in the two transfer errors that TransferDestinations tests on their own.
    // They belong to the job and not to an input.
    auto job = makeJob(QStringLiteral("DCP/PLX"), QStringLiteral("JP2K FOR DCINEMA"), QStringLiteral("Import"),
        QStringLiteral("-db_sendto"));
    job->transfer.z4WriteMode = 1;
    // The base name becomes the prefix of the messages, and "<&>" in it shows whether the prefix
    // is escaped.
    CMyInputSource *left = hdFile(QStringLiteral("a<&>b"),
        { video(AV_CODEC_ID_MPEG2VIDEO), audio(AV_CODEC_ID_PCM_S16LE, 2), audio(AV_CODEC_ID_AC3, 6) });
    left->file = QStringLiteral("/media/a<&>b.mov");
    left->clip.m_entry.m_media.frame_rate_num = 24;
    left->qtFrameRateText = QStringLiteral("23.98");
    left->probeFrameRateText = QStringLiteral("24.00");
    job->addInput(left);
    CMyInputSource *right = hdFile(QStringLiteral("right"),
        { video(AV_CODEC_ID_MPEG2VIDEO, QStringLiteral("Video: <odd> & co"), false), audio(AV_CODEC_ID_PCM_S16LE, 2) });
    // The upper-case ending matters: both inputs have the same two differing rates, but the frame
    // rate conflict is looked for only with ".mov", so only the left input can get that warning.
    right->file = QStringLiteral("/media/right.MOV");
    right->qtFrameRateText = QStringLiteral("23.98");
    right->probeFrameRateText = QStringLiteral("24.00");
    right->clip.m_entry.m_media.frame_rate_num = 24;
    job->addInput(right);

    EXPECT_FALSE(job->check());
    EXPECT_EQ(job->checkLog, golden(QStringLiteral("checklog_two_inputs.html"), job->summaryHtml()));
    // The log collects all the messages, while errorText holds just the text of the last one.
    EXPECT_EQ(job->errorText, red(QStringLiteral("Error: Destination clip is not valid.")));
    // The mixed-codec rule dropped the AC-3 stream of the left eye.
    EXPECT_FALSE(job->input(0)->streams[2].selected);
}

// What counts as an error of the check: its own red "Error:" lines, never
// a file name, folder or stream text that holds the word.
TEST(SourceCheck, OnlyTheChecksOwnErrorLinesAreErrors)
{
    const QString folder = QStringLiteral("/media/ERROR error/Error reels");
    // The names are built to mislead a search for the first bracket or the first "Error:". An
    // input called "ERROR] x" gets the prefix "[ERROR] x]", so the prefix does not end at its
    // first "]", and "Error: left" puts the word and its colon into a name.
    struct Row {
        const char *name;
        const char *codec;
        QStringList bases; // one input per name
        const char *error; // expected first error line, null: none
    } rows[] = {
        { "clean job named error", "MPEG2", { QStringLiteral("Terror ERROR Error") }, nullptr },
        // A warning of a two-input job, each message behind its input's name.
        { "warnings behind names", "MPEG2", { QStringLiteral("Error: left"), QStringLiteral("[ERROR] right") }, nullptr },
        { "refused source named error", "H264 FOR VESTALINE", { QStringLiteral("Terror") },
            "Error: Source must be a H264 file." },
        { "refused eye behind its name", "H264 FOR VESTALINE", { QStringLiteral("ERROR] x"), QStringLiteral("error") },
            "[ERROR] x] Error: Source must be a H264 file." },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto job = makeJob(QStringLiteral("Vestaline"), QLatin1String(r.codec));
        for (const QString &base : r.bases) {
            // Sound from the first eye only.
            QVector<SourceStream> streams { video(AV_CODEC_ID_MPEG2VIDEO, QStringLiteral("Video: error stream")) };
            // The list of inputs is empty only for the first eye. A second eye with sound could
            // bring the left eye or right eye error into a row that expects another result.
            if (job->inputs.isEmpty())
                streams << audio(AV_CODEC_ID_PCM_S16LE, 2);
            CMyInputSource *in = hdFile(base, streams);
            // A movie whose two rates differ: a warning behind the name.
            in->file = folder + QLatin1Char('/') + base + QStringLiteral(".mov");
            in->location = folder;
            in->qtFrameRateText = QStringLiteral("23.98");
            in->probeFrameRateText = QStringLiteral("24.00");
            job->addInput(in);
        }
        // The result is not looked at, because some rows pass and others fail; the test is about
        // which line is read back from the log.
        job->check();
        // The names reach the log: the case is what it claims.
        ASSERT_TRUE(job->checkLog.contains(QLatin1String("ERROR"))) << job->checkLog.toStdString();
        ASSERT_TRUE(job->checkLog.contains(QLatin1String("Warning : Framerate conflict")));
        // A std::string must not be built from a null pointer, so a row without an error is
        // compared with the empty string.
        EXPECT_EQ(checkLogError(job->checkLog).toStdString(), std::string(r.error ? r.error : ""))
            << job->checkLog.toStdString();
    }
}

// Sound the import rules leave out is named in the log by its codec: AC-3,
// which goes into Korvel clips only, whether probing left it unselected (as
// it does for those databases) or it was selected; MP3, which probing never
// takes, for every database. A stream left unselected that the rules take
// (the user's choice, or one kind of sound only) is not named.
TEST(SourceCheck, SoundStreamNotImportedIsNamed)
{
    const struct {
        const char *dbType, *codec;
        int audioCodec;
        bool selected, supported;
        const char *named;
    } rows[] = {
        { "DCP/PLX", "JP2K FOR DCINEMA", AV_CODEC_ID_AC3, false, false, "AC3" },
        { "Vestaline", "MPEG2 FOR VESTALINE", AV_CODEC_ID_AC3, true, true, "AC3" },
        { "Korvel", "MPEG2", AV_CODEC_ID_AC3, true, true, nullptr },
        { "Korvel", "MPEG2", AV_CODEC_ID_AC3, false, true, nullptr },
        { "DCP/PLX", "JP2K FOR DCINEMA", AV_CODEC_ID_MP3, false, false, "MP3" },
        { "Korvel", "MPEG2", AV_CODEC_ID_MP3, false, false, "MP3" },
        { "Vestaline", "MPEG2 FOR VESTALINE", AV_CODEC_ID_PCM_S16LE, false, true, nullptr },
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.dbType) + " " + std::to_string(r.audioCodec) + (r.selected ? ", selected" : ", not selected"));
        auto job = makeJob(QLatin1String(r.dbType), QLatin1String(r.codec));
        // Six channels stay within the limit of each database used here, 6 for Korvel and 16 for
        // DCP/PLX and Vestaline, so the channel rule adds no message.
        job->addInput(hdFile(QStringLiteral("clip"), { video(AV_CODEC_ID_MPEG2VIDEO), audio(r.audioCodec, 6, r.selected, r.supported) }));
        job->check();
        if (!r.named) {
            // Searches for the part of the warning without the codec, so a warning that names the
            // wrong codec is found as well.
            EXPECT_FALSE(job->checkLog.contains(QLatin1String("is not supported for this kind of database")))
                << job->checkLog.toStdString();
            continue;
        }
        const QString warning = QStringLiteral("Warning : %1 is not supported for this kind of database. Audio stream 1 "
                                               "(Audio) is not imported.")
                                    .arg(QLatin1String(r.named));
        EXPECT_TRUE(job->checkLog.contains(orange(warning))) << job->checkLog.toStdString();
    }
}

TEST(SourceCheck, AudioChannelLimits)
{
    // The limit applies to the sum over the selected sound streams, not to each stream. For Korvel
    // 2 + 6 = 8 is over 6; for DCP/PLX 8 + 8 = 16 just passes and one more channel fails; for QRT
    // 4 + 5 = 9 is over 8. "Other" takes 64 without complaint.
    struct Row {
        const char *dbType;
        QVector<int> channels;
        int limit; // -1: passes
    } rows[] = {
        { "Korvel", { 2, 6 }, 6 },
        { "Korvel", { 6 }, -1 },
        { "DCP/PLX", { 8, 8 }, -1 },
        { "DCP/PLX", { 8, 8, 1 }, 16 },
        { "Vestaline", { 17 }, 16 },
        { "Z4_HD", { 9 }, 8 },
        { "Z4_UNCOMPRESSED", { 8 }, -1 },
        { "QRT", { 4, 5 }, 8 },
        { "Other", { 64 }, -1 },
    };
    for (const Row &r : rows) {
        const QString name = QStringLiteral("%1 %2").arg(QLatin1String(r.dbType)).arg(r.channels.size());
        // No category: when the limit is exceeded the category test must not run.
        auto job = makeJob(QLatin1String(r.dbType), QStringLiteral("SOMETHING"));
        job->destination.m_category.clear();
        QVector<SourceStream> streams;
        for (int c : r.channels)
            streams.append(audio(AV_CODEC_ID_PCM_S16LE, c));
        // No video stream is given, so the size of 0 by 0 is never measured against a target
        // format.
        job->addInput(makeInput(QStringLiteral("Plugin"), QStringLiteral("x"), QStringLiteral("x"), 0, 0, 25, 1,
            streams));
        const bool ok = job->check();
        if (r.limit < 0) {
            EXPECT_FALSE(ok) << qPrintable(name); // only for the missing category
            // Reaching the category message proves that the channel rule let the job through,
            // since that test comes later.
            EXPECT_EQ(job->errorText, red(QStringLiteral("Error: Category is null."))) << qPrintable(name);
        } else {
            EXPECT_FALSE(ok) << qPrintable(name);
            const QString msg = red(QStringLiteral("Error: Import is limited to %1 audio tracks").arg(r.limit));
            EXPECT_EQ(job->errorText, msg) << qPrintable(name);
            // The exact log shows that an exceeded limit ends the check early: the empty category
            // would otherwise add its own line.
            EXPECT_EQ(job->checkLog, logWith(*job, kHeader + msg)) << qPrintable(name);
        }
    }
}

TEST(SourceCheck, DcinemaBitrateCeiling)
{
    // The limit itself is allowed, so 250 passes at 24 fps and 251 does not. At 48 fps, which is
    // above 30, even 300 passes.
    struct Row {
        const char *name;
        int bitrate;
        int rateNum;
        bool ok;
    } rows[] = {
        { "251at24", 251, 24, false },
        { "250at24", 250, 24, true },
        { "300at48", 300, 48, true },
    };
    for (const Row &r : rows) {
        auto job = makeJob(QStringLiteral("DCP/PLX"), QStringLiteral("JP2K FOR DCINEMA"));
        job->profile.m_hdBitrate = r.bitrate;
        job->addInput(makeInput(QStringLiteral("File"), QStringLiteral("/m/a.mxf"), QStringLiteral("a"), 2048, 1080,
            r.rateNum, 1, { video(AV_CODEC_ID_JPEG2000) }));
        EXPECT_EQ(job->check(), r.ok) << r.name;
        if (r.ok) {
            EXPECT_EQ(job->checkLog, job->summaryHtml()) << r.name;
        } else {
            const QString msg = red(QStringLiteral(
                "Error: Bitrate bigger than 250 Mbs is allowed only when the source has a frame rate > 30 fps"));
            EXPECT_EQ(job->checkLog, logWith(*job, kHeader + msg)) << r.name;
        }
    }
}

TEST(SourceCheck, Z4TrimRule)
{
    // These two values make out - in overflow. The true span hi - lo is 2^64 - 1, which wraps
    // round to -1 in 64 bits, so a plain subtraction would refuse the longest possible trim. The
    // reversed pair has to be refused all the same.
    constexpr qint64 lo = std::numeric_limits<qint64>::min();
    constexpr qint64 hi = std::numeric_limits<qint64>::max();
    // The out point must lie at least 4 after the in point: 104 - 100 = 4 passes, 103 - 100 = 3
    // fails, and so do equal or reversed points. The address decides whether the rule applies, as
    // the tcp rows and the ftp row show.
    struct Row {
        const char *file;
        qint64 in;
        qint64 out;
        bool ok;
    } rows[] = {
        { "tcp://10.0.0.2/CLIP", 100, 104, true },
        { "tcp://10.0.0.2/CLIP", 100, 103, false },
        { "tcp://10.0.0.2/CLIP", 100, 100, false },
        { "tcp://10.0.0.2/CLIP", 100, 99, false },
        { "tcp://10.0.0.2/CLIP", lo, hi, true },
        { "tcp://10.0.0.2/CLIP", hi, lo, false },
        { "ftp://10.0.0.2/x.krv/CLIP", 100, 99, true }, // Korvel clips have no trim rule
    };
    for (const Row &r : rows) {
        // "Other" with the task type "Transfer" leaves the trim rule as the only one that can
        // refuse these inputs, which have no streams.
        auto job = makeJob(QStringLiteral("Other"), QStringLiteral("SOMETHING"), QStringLiteral("Transfer"));
        CMyInputSource *in = makeInput(QStringLiteral("Remote"), QLatin1String(r.file), QStringLiteral("CLIP"), 0, 0,
            25, 1, {});
        in->trim.trimIn = r.in;
        in->trim.trimOut = r.out;
        job->addInput(in);
        const QString name = QStringLiteral("%1..%2").arg(r.in).arg(r.out);
        EXPECT_EQ(job->check(), r.ok) << qPrintable(name);
        if (!r.ok) {
            EXPECT_EQ(job->checkLog, logWith(*job, kHeader + red(QStringLiteral("Error: Invalid trim values"))))
                << qPrintable(name);
        }
    }
}

TEST(SourceCheck, PictureFolderOptions)
{
    auto job = makeJob(QStringLiteral("Other"), QStringLiteral("SOMETHING"));
    // Both rate options are switched on together, so the log must hold one warning for each, in
    // this order, and the job must still pass.
    job->profile.m_import2398At24 = true;
    job->profile.m_importIntegerRatesAsNtsc = true;
    job->profile.m_interlaced = true;
    job->profile.m_frameRate = QStringLiteral("23.98");
    job->addInput(makeInput(QStringLiteral("Picture folder"), QStringLiteral("/pics"), QStringLiteral("pics"), 0, 0,
        25, 1, {}));
    EXPECT_TRUE(job->check());
    const QString expected = kHeader
        + orange(QStringLiteral("Warning : \"Import 23.98/29.97 fps files as 24/30 fps files\" option will not be "
                                "used with image sequence source"))
        + orange(QStringLiteral("Warning : \"Import 24/30/60 fps files as23.98/29.97/59.94 fps files\" option will "
                                "not be used with image sequence source"));
    EXPECT_EQ(job->checkLog, logWith(*job, expected));
    EXPECT_EQ(job->input(0)->interlaced, 1);
    // The rate comes from the profile's "23.98", which stands for 24000 / 1001, and not from the
    // 25 / 1 of the input: a picture sequence has no rate of its own.
    EXPECT_EQ(job->destination.m_entry.m_media.frame_rate_num, 24000);
    EXPECT_EQ(job->destination.m_entry.m_media.frame_rate_den, 1001);

    // Checks the same job a second time with the options off. The log must start afresh without
    // the old warnings, and the interlaced flag of the input must go back to 0 instead of keeping
    // the value of the first run.
    job->profile.m_interlaced = false;
    job->profile.m_import2398At24 = job->profile.m_importIntegerRatesAsNtsc = false;
    EXPECT_TRUE(job->check());
    EXPECT_EQ(job->input(0)->interlaced, 0);
    EXPECT_EQ(job->checkLog, job->summaryHtml());
}

TEST(SourceCheck, FrameRateConflictOnlyForLowerCaseMov)
{
    // The same input twice, with only the case of the ending changed. The comparison is
    // case-sensitive, so "/m/clip.MOV" gets no warning despite its differing rates.
    for (const char *file : { "/m/clip.mov", "/m/clip.MOV" }) {
        auto job = makeJob(QStringLiteral("Other"), QStringLiteral("SOMETHING"));
        CMyInputSource *in = makeInput(QStringLiteral("File"), QLatin1String(file), QStringLiteral("clip"), 0, 0, 25,
            1, {});
        in->qtFrameRateText = QStringLiteral("29.97");
        in->probeFrameRateText = QStringLiteral("25.00");
        // The message quotes three texts: the two detected rates, 29.97 and 25.00, and this one as
        // the rate in use. The check compares and prints them as text; the numeric rate of the
        // input is 25 / 1.
        in->frameRateText = QStringLiteral("25.00");
        job->addInput(in);
        EXPECT_TRUE(job->check()) << file;
        const QString expected = QLatin1String(file).endsWith(QLatin1String(".mov"))
            ? logWith(*job, kHeader
                      + orange(QStringLiteral("Warning : Framerate conflict between detected framerates (29.97 and "
                                              "25.00). Used framerate is 25.00 fps.")))
            : job->summaryHtml();
        EXPECT_EQ(job->checkLog, expected) << file;
    }
}

TEST(SourceCheck, CodecFamilies)
{
    // These two streams have the right codec but the wrong kind of it, so they get past the codec
    // test and are caught by the chroma or profile test behind it.
    SourceStream h264_422 = video(AV_CODEC_ID_H264);
    h264_422.h264Chroma420 = false;
    SourceStream vc1Main = video(AV_CODEC_ID_VC1);
    vc1Main.vc1AdvancedProfile = false;
    // The input type matters as much as the codec. A "Database" input passes with MPEG-2 where a
    // file is refused, and a "Remote" one is not held to the codec family either, but a remote
    // H264 stream that is not 4:2:0 is still refused.
    struct Row {
        const char *name;
        const char *codec;
        const char *type;
        SourceStream stream;
        const char *message; // null: passes the codec rule
    } rows[] = {
        { "h264_422", "H264 FOR DCINEMA", "File", h264_422,
            "Error: Only 420 H264 files are supported for H264 FOR DCINEMA database." },
        { "mpeg2_for_h264", "H264 FOR DCINEMA", "File", video(AV_CODEC_ID_MPEG2VIDEO),
            "Error: Source must be a H264 file." },
        { "pictures_for_h264", "H264 FOR VESTALINE", "Picture folder", video(AV_CODEC_ID_RAWVIDEO),
            "Error: Source must be a H264 file." },
        { "database_any", "H264 FOR DCINEMA", "Database", video(AV_CODEC_ID_MPEG2VIDEO), nullptr },
        { "h264_420", "H264 FOR DCINEMA", "File", video(AV_CODEC_ID_H264), nullptr },
        { "vc1_main", "VC-1 FOR VESTALINE", "File", vc1Main,
            "Error: Only VC-1 advanced profile is supported for VC-1 FOR VESTALINE database." },
        { "h264_for_vc1", "VC-1 FOR VESTALINE", "File", video(AV_CODEC_ID_H264), "Error: Source must be a VC-1 file." },
        { "remote_h264_422", "H264 FOR VESTALINE", "Remote", h264_422,
            "Error: Only 420 H264 files are supported for H264 FOR VESTALINE database." },
        { "remote_mpeg2", "VC-1 FOR VESTALINE", "Remote", video(AV_CODEC_ID_MPEG2VIDEO), nullptr },
    };
    for (const Row &r : rows) {
        auto job = makeJob(QStringLiteral("Other"), QLatin1String(r.codec));
        job->addInput(makeInput(QLatin1String(r.type), QStringLiteral("/m/x"), QStringLiteral("x"), 1920, 1080, 25, 1,
            { r.stream }));
        job->check();
        const QString log = job->checkLog;
        if (r.message) {
            EXPECT_FALSE(job->checkPassed) << r.name;
            EXPECT_EQ(log, logWith(*job, kHeader + red(QLatin1String(r.message)))) << r.name;
        } else {
            // A row that passes the codec rule may still collect other messages, so only the
            // wording of this rule is searched for and the result of the check is left alone.
            EXPECT_FALSE(log.contains(QLatin1String("Source must"))) << r.name;
            EXPECT_FALSE(log.contains(QLatin1String("are supported for"))) << r.name;
        }
    }
}

TEST(SourceCheck, UnscaledTaskTypesForceNoScaling)
{
    // "Import" is the counterexample: it has to keep "Aspect", which shows that the setting is not
    // simply overwritten for every task type.
    for (const char *type : { "Transfer", "Audio_dub", "Audio_dub_for_export", "Split_3D", "Merge", "Import" }) {
        auto job = makeJob(QStringLiteral("Korvel"), QStringLiteral("MPEG2"), QLatin1String(type));
        job->profile.m_scaling = QStringLiteral("Aspect");
        job->addInput(hdFile());
        job->check();
        const bool unscaled = qstrcmp(type, "Import") != 0;
        // The check changes the job's own profile, so whatever reads m_scaling later sees the
        // forced value and not the user's choice.
        EXPECT_EQ(job->profile.m_scaling, unscaled ? QStringLiteral("No Scaling") : QStringLiteral("Aspect")) << type;
    }
}

TEST(SourceCheck, UserDefinedGeometry)
{
    // Only the size and the left and top padding are given; the check works out the rest from the
    // 1920x1080 target. Across, 1920 - 1900 - 10 leaves 10 on the right, and down, 1080 - 1060 -
    // 10 leaves 10 at the bottom.
    auto job = makeJob(QStringLiteral("Korvel"), QStringLiteral("MPEG2"));
    CProfile &p = job->profile;
    p.m_scaling = QStringLiteral("User defined");
    p.m_resizeWidth = 1900;
    p.m_resizeHeight = 1060;
    p.m_crop.left = 0;
    p.m_crop.top = 0;
    p.m_pad.left = 10;
    p.m_pad.top = 10;
    job->addInput(hdFile());
    EXPECT_TRUE(job->check()) << qPrintable(job->checkLog);
    const CMyInputSource &in = *job->input(0);
    EXPECT_EQ(in.scaleWidth, 1900);
    EXPECT_EQ(in.scaleHeight, 1060);
    EXPECT_EQ(in.padLeft, 10);
    EXPECT_EQ(in.padRight, 10);
    EXPECT_EQ(in.padTop, 10);
    EXPECT_EQ(in.padBottom, 10);
    EXPECT_EQ(job->destination.m_entry.m_media.video_width, 1920);
    EXPECT_EQ(job->destination.m_entry.m_media.video_height, 1080);
}

TEST(SourceCheck, AudioFromOneEyeOnly)
{
    // The rule depends on the mode and on the number of inputs. Exactly two inputs form a pair of
    // eyes, so three inputs pass it, and "-cpl_sendto" accepts sound from both.
    struct Row {
        const char *mode;
        int inputs;
        bool refused;
    } rows[] = {
        { "-add_and_sendto", 2, true },
        { "-cpl_sendto", 2, false },
        { "-add_and_sendto", 3, false },
    };
    for (const Row &r : rows) {
        auto job = makeJob(QStringLiteral("Other"), QStringLiteral("SOMETHING"), QStringLiteral("Import"),
            QLatin1String(r.mode));
        // A device is given so that the error about an empty destination list stays out of the
        // exact comparison below.
        job->transfer.destinations = { QStringLiteral("10.0.0.2") };
        for (int i = 0; i < r.inputs; ++i)
            job->addInput(makeInput(QStringLiteral("Plugin"), QStringLiteral("x"), QStringLiteral("x%1").arg(i), 0, 0,
                25, 1, { audio(AV_CODEC_ID_PCM_S16LE, 2), audio(AV_CODEC_ID_PCM_S16LE, 2) }));
        job->check();
        const QString msg = red(QStringLiteral("Error: Please select audio from left eye OR right eye"));
        if (r.refused) {
            // Each selected stream of the right eye is refused on its own.
            EXPECT_EQ(job->checkLog, logWith(*job, kHeader + msg + msg)) << r.mode;
            EXPECT_FALSE(job->checkPassed);
        } else {
            EXPECT_FALSE(job->checkLog.contains(QLatin1String("left eye OR right eye"))) << r.mode << r.inputs;
        }
    }
}

TEST(SourceCheck, StereoscopicSourceRefusedPerStream)
{
    for (const char *dbType : { "Korvel", "Z4_UNCOMPRESSED", "DCP/PLX" }) {
        auto job = makeJob(QLatin1String(dbType), QStringLiteral("SOMETHING"));
        CMyInputSource *in = makeInput(QStringLiteral("File"), QStringLiteral("/m/3d.mxf"), QStringLiteral("3d"), 0, 0,
            25, 1, { video(AV_CODEC_ID_JPEG2000), audio(AV_CODEC_ID_PCM_S24LE, 2), audio(AV_CODEC_ID_PCM_S24LE, 2) });
        // The value 1 marks the single file as stereoscopic; no second input is involved, so this
        // is not the pairing rule.
        in->clip.m_entry.m_media.dual3d = 1;
        job->addInput(in);
        job->check();
        const int count = int(job->checkLog.count(QLatin1String("Error: Importing 3D file is not supported")));
        // One message for each of the three selected streams, video and sound alike, in the
        // databases that refuse such a file. DCP/PLX accepts it and must give none.
        EXPECT_EQ(count, qstrcmp(dbType, "DCP/PLX") == 0 ? 0 : 3) << dbType;
    }
}

TEST(SourceCheck, UnsupportedStreamBeforeVideoFailsTheJob)
{
    auto job = makeJob(QStringLiteral("Korvel"), QStringLiteral("MPEG2"));
    // The order of the streams is the point: the refused sound comes first, and the loop must go
    // on to the video after it.
    job->addInput(hdFile(QStringLiteral("clip"),
        { audio(AV_CODEC_ID_MP3, 2, true, false), video(AV_CODEC_ID_MPEG2VIDEO) }));
    EXPECT_FALSE(job->check());
    // A selected stream that is not supported gives this error alone. The warning about sound that
    // is not imported, which an unselected MP3 stream gets, must not come on top of it.
    EXPECT_EQ(job->checkLog,
        logWith(*job, kHeader + red(QStringLiteral("Error: Selected stream 0 (Audio) is not supported. Please uncheck it."))));
    // The video stream after it still got its destination format.
    EXPECT_EQ(job->destination.m_entry.m_media.video_standard, 4);
}

TEST(SourceCheck, FailedInputSkipsLaterStreamChecks)
{
    // With "-cpl_sendto" both inputs may have selected sound, so the one-eye rule adds no message
    // and the log shows only the two errors looked for.
    auto job = makeJob(QStringLiteral("Other"), QStringLiteral("SOMETHING"), QStringLiteral("Import"),
        QStringLiteral("-cpl_sendto"));
    job->transfer.destinations = { QStringLiteral("10.0.0.2") };
    job->addInput(makeInput(QStringLiteral("Plugin"), QStringLiteral("x"), QStringLiteral("first"), 0, 0, 25, 1,
        { audio(AV_CODEC_ID_PCM_S16LE, 2, true, false) }));
    // Stream checks of this input are skipped, its trim rule is not.
    CMyInputSource *second = makeInput(QStringLiteral("Remote"), QStringLiteral("tcp://10.0.0.2/CLIP"),
        QStringLiteral("second"), 0, 0, 25, 1, { audio(AV_CODEC_ID_PCM_S16LE, 2, true, false) });
    // Equal points give a length of 0, below the 4 that a tcp address needs.
    second->trim.trimIn = second->trim.trimOut = 5;
    job->addInput(second);
    EXPECT_FALSE(job->check());
    // The second input also has an unsupported stream, yet only its trim error is listed: once an
    // input has failed, the stream checks of those after it are left out. Two inputs also mean
    // that each message carries its name in brackets.
    const QString expected = kHeader
        + red(QStringLiteral("[first] Error: Selected stream 0 (Audio) is not supported. Please uncheck it."))
        + red(QStringLiteral("[second] Error: Invalid trim values"));
    EXPECT_EQ(job->checkLog, logWith(*job, expected));
}

TEST(SourceCheck, TransferDestinations)
{
    // Two separate conditions: the sending modes need at least one device, and write mode 1 needs
    // the name of a clip to append to. "-add" sends nothing, so neither is asked for even with
    // mode 1. Where both fail, both are reported, the device list first.
    struct Row {
        const char *mode;
        bool withAddress;
        int z4Mode;
        QStringList messages;
    } rows[] = {
        { "-add", false, 1, {} },
        { "-db_sendto", false, 0, { "Error: Destination device list is null." } },
        { "-db_sendto", false, 1, { "Error: Destination device list is null.", "Error: Destination clip is not valid." } },
        { "-add_and_sendto", true, 1, { "Error: Destination clip is not valid." } },
        { "-cpl_sendto", true, 0, {} },
    };
    for (const Row &r : rows) {
        auto job = makeJob(QStringLiteral("Other"), QStringLiteral("SOMETHING"), QStringLiteral("Import"),
            QLatin1String(r.mode));
        job->addInput(makeInput(QStringLiteral("Plugin"), QStringLiteral("x"), QStringLiteral("x"), 0, 0, 25, 1, {}));
        if (r.withAddress)
            job->transfer.destinations = { QStringLiteral("10.0.0.2") };
        job->transfer.z4WriteMode = r.z4Mode;
        EXPECT_EQ(job->check(), r.messages.isEmpty()) << r.mode;
        QString expected;
        for (const QString &m : r.messages)
            expected += red(m);
        EXPECT_EQ(job->checkLog, expected.isEmpty() ? job->summaryHtml() : logWith(*job, kHeader + expected)) << r.mode;
        // Supplies the clip name and the device together, which settles the complaints of all the
        // rows. The same job must then pass, so no error of the first run may stay behind.
        job->transfer.z4AppendClip.name = QStringLiteral("CLIP0001");
        job->transfer.destinations = { QStringLiteral("10.0.0.2") };
        EXPECT_TRUE(job->check()) << r.mode;
    }
}

TEST(SourceCheck, CategoryMustBeSet)
{
    auto job = makeJob(QStringLiteral("Other"), QStringLiteral("SOMETHING"));
    job->destination.m_category.clear();
    // This input breaks no other rule, so the category line has to stand alone in the log.
    job->addInput(makeInput(QStringLiteral("Plugin"), QStringLiteral("x"), QStringLiteral("x"), 0, 0, 25, 1, {}));
    EXPECT_FALSE(job->check());
    EXPECT_EQ(job->checkLog, logWith(*job, kHeader + red(QStringLiteral("Error: Category is null."))));
}

TEST(SourceCheck, GivenProfileReplacesTheJobs)
{
    auto job = makeJob(QStringLiteral("Korvel"), QStringLiteral("MPEG2"));
    job->addInput(hdFile());
    // Differs from the job's profile in database and codec as well as in name, so enc_type shows
    // that the given profile was really used for the target format and not only stored.
    CProfile other = profileFor(QStringLiteral("DCP/PLX"), QStringLiteral("JP2K FOR DCINEMA"));
    other.m_name = QStringLiteral("given");
    job->check(&other);
    EXPECT_EQ(job->profile.m_name, QStringLiteral("given"));
    EXPECT_EQ(job->destination.m_entry.m_media.enc_type, QStringLiteral("JP2K FOR DCINEMA"));
    // Changes the stored profile before a call without an argument. If that call went back to an
    // earlier profile, the name would be "given" again.
    job->profile.m_name = QStringLiteral("kept");
    job->check();
    EXPECT_EQ(job->profile.m_name, QStringLiteral("kept"));
}

TEST(SourceCheck, DcinemaWarningKeepsTheJobValid)
{
    auto job = makeJob(QStringLiteral("Korvel"), QStringLiteral("MPEG2"));
    // An NTSC picture: 720x480 at 30000 / 1001 fps. With pixels of 8:9 it is shown 720 * 8 / 9 =
    // 640 wide, which is 4:3 against 480 lines.
    CMyInputSource *in = makeInput(QStringLiteral("File"), QStringLiteral("/m/ntsc.mpg"), QStringLiteral("ntsc"), 720,
        480, 30000, 1001, { video(AV_CODEC_ID_MPEG2VIDEO) });
    in->clip.m_entry.m_media.pixel_aspect_ratio_num = 8;
    in->clip.m_entry.m_media.pixel_aspect_ratio_den = 9;
    in->interlaced = 1;
    job->addInput(in);
    // A warning goes into the log but leaves the result true; only errors make the check fail.
    EXPECT_TRUE(job->check()) << qPrintable(job->checkLog);
    EXPECT_EQ(job->destination.m_entry.m_media.video_standard, 1); // "NTSC"
    EXPECT_EQ(job->checkLog,
        logWith(*job, kHeader + orange(QStringLiteral("Warning : Generated package may not be DCinema compliant"))));
    // The pairing and category steps that follow leave their own empty text.
    EXPECT_EQ(job->errorText, QString());
}

TEST(SourceCheck, TargetFormatFailureKeepsPreviousGeometry)
{
    // The width of 1000 is 62 * 16 + 8, so it is not a multiple of 16 and the target format cannot
    // be worked out.
    auto job = makeJob(QStringLiteral("Korvel"), QStringLiteral("MPEG2"));
    CMyInputSource *in = makeInput(QStringLiteral("File"), QStringLiteral("/m/odd.mpg"), QStringLiteral("odd"), 1000,
        500, 25, 1, { video(AV_CODEC_ID_MPEG2VIDEO) });
    // 77 here and 11 for the destination width are values no format calculation would give.
    // Finding them unchanged afterwards proves that a failed calculation writes no sizes, neither
    // into the input nor into the destination.
    in->scaleWidth = 77;
    job->addInput(in);
    job->destination.m_entry.m_media.video_width = 11;
    EXPECT_FALSE(job->check());
    // The compliance warning still follows the failed stream.
    EXPECT_EQ(job->checkLog,
        logWith(*job, kHeader + red(QStringLiteral("Error: Source width 1000  must be modulo 16."))
                + orange(QStringLiteral("Warning : Generated package may not be DCinema compliant"))));
    EXPECT_EQ(job->input(0)->scaleWidth, 77);
    EXPECT_EQ(job->destination.m_entry.m_media.video_width, 11);
    EXPECT_EQ(job->destination.m_entry.m_media.video_standard, 63);
}

} // namespace sourcecheck_test_unit
