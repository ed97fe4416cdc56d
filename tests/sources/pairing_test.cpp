// Analysis, picture-sequence refresh and stereoscopic pairing: a lone left
// eye under a 3D profile finds its right eye (movies and pictures made here
// with FFmpeg), and the pair checks refuse eyes that do not fit together.

#include "sources/jobmodel.h"
#include "checklog_testutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <utility>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace pairing_test_unit {

using namespace tavrel::test;

namespace {

// Runs analyse, refreshInput and check3D on CMySource jobs and compares the inputs, the 3D flag,
// errorText and checkLog they leave behind. The fixture tests work on real files: FFmpeg makes the
// masters once, a test copies them under the names it needs into its own folder, and a job is
// built from a stereo profile and such a path. The plain tests put inputs together by hand with
// eye() and mostly call check3D directly, so that sizes, rates and picture counts can be varied
// without media. Input 0 is the left eye and input 1 the right one throughout.
const QString &kHeader = kLogHeader;
const char *const kNoRightEye = "Error: Failed to find source file for right eye. Please check stereoscopic settings.";

// The baseline from which the tests depart. The method decides where the second eye comes from: 0
// goes by the identifiers in the file name, 1 and 2 work on a picture sequence, and with 3 the
// right eye has to be given.
CProfile stereoProfile(int method, const QString &left = QStringLiteral("_L"), const QString &right = QStringLiteral("_R"))
{
    QString dbType = QStringLiteral("Korvel");
    QString codec = QStringLiteral("MPEG2");
    CProfile p(dbType, codec);
    p.m_scaling = QStringLiteral("No Scaling");
    p.m_useIdentifiers = true;
    p.m_dual3dMethod = method;
    p.m_leftIdentifier = left;
    p.m_rightIdentifier = right;
    // With 0 the sound of the left eye is selected, with 1 that of the right;
    // MethodZeroFindsTheRightEye runs both.
    p.m_audioSide = 0;
    // Mode 0 demands an even destination width and mode 1 an even height, as the odd sizes in
    // PairChecks show.
    p.m_korvelMode = 0;
    p.m_frameRate = QStringLiteral("25");
    return p;
}

// Task type and mode are parameters because they change the outcome: without a right eye an Import
// is refused while a Transfer goes on with one input, and a CPL task or the mode -cpl_sendto skips
// the pairing.
std::unique_ptr<CMySource> makeJob(const QString &path, const CProfile &p, const QString &taskType = QStringLiteral("Import"),
    const QString &mode = QStringLiteral("-add"))
{
    auto job = std::make_unique<CMySource>(path, &p, 0, QStringLiteral("Korvel"), nullptr, taskType, mode);
    job->destination.m_category = QStringLiteral("feature");
    return job;
}

// An input set up by hand, as probing would leave it.
CMyInputSource *eye(const QString &type, int width, int height, int rateNum = 25, qint64 pictures = 0,
    qint64 firstNumber = 0)
{
    // The location is left empty, so the values set below take the place of anything a probe would
    // have read.
    auto *in = new CMyInputSource(QString(), false, QString());
    in->type = type;
    in->file = QStringLiteral("/m/eye");
    in->baseFile = QStringLiteral("eye");
    KrvMedia &m = in->clip.m_entry.m_media;
    m.video_width = width;
    m.video_height = height;
    m.frame_rate_num = rateNum;
    m.frame_rate_den = 1;
    // The count and the first number matter to picture folders only; rows of plain files leave
    // both at zero.
    in->pictureSequence.pictureCount = pictures;
    in->pictureSequence.firstPictureNumber = firstNumber;
    return in;
}

// The order of the two addInput calls decides which eye is which, and with it the eye a message
// names. The flag is set last, when both eyes are present, so check3D judges a finished pair
// instead of looking for a partner.
std::unique_ptr<CMySource> pairJob(const CProfile &p, CMyInputSource *left, CMyInputSource *right)
{
    auto job = makeJob(QString(), p);
    job->addInput(left);
    job->addInput(right);
    job->set3D(true);
    return job;
}

// The two folders live for different times. s_source is shared by the whole suite and only copied
// from, while m_dir belongs to the fixture object, which GoogleTest makes anew for each test, so
// no test can find an eye that another one left behind.
class PairingFiles : public ::testing::Test
{
protected:
    // FFmpeg makes one movie and one picture once; the tests copy them.
    static void SetUpTestSuite()
    {
        // An ASSERT that fails in this function returns at once, so later masters are not
        // attempted after a failed one.
        s_source = new QTemporaryDir;
        ASSERT_TRUE(s_source->isValid());
        // A two-frame 1280x720 25p MPEG-2 movie with one stereo PCM track.
        ASSERT_TRUE(ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=1280x720:rate=25"), QStringLiteral("-f"), QStringLiteral("lavfi"),
            QStringLiteral("-i"), QStringLiteral("sine=sample_rate=48000"), QStringLiteral("-frames:v"),
            QStringLiteral("2"), QStringLiteral("-t"), QStringLiteral("0.08"), QStringLiteral("-ac"),
            QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-c:a"),
            QStringLiteral("pcm_s16le"), s_source->filePath(QStringLiteral("movie.mov")) }));
        // The same pictures and sound at 24 instead of 25 pictures a second. Paired with movie.mov
        // it differs in rate but not in size, so the rate check alone can refuse the pair.
        ASSERT_TRUE(ffmpegOrFail({ QStringLiteral("-i"), s_source->filePath(QStringLiteral("movie.mov")),
            QStringLiteral("-r"), QStringLiteral("24"), QStringLiteral("-c:v"), QStringLiteral("mpeg2video"),
            QStringLiteral("-c:a"), QStringLiteral("copy"), s_source->filePath(QStringLiteral("movie24.mov")) }));
        // One picture is enough, since the sequence tests look at numbers and counts and not at
        // what the pictures show.
        ASSERT_TRUE(ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=1280x720:rate=25"), QStringLiteral("-frames:v"), QStringLiteral("1"),
            s_source->filePath(QStringLiteral("picture.png")) }));
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the folder with the masters, so this has to wait
        // until the last test has made its copies.
        delete s_source;
        s_source = nullptr;
    }

    // A fatal failure here makes GoogleTest skip the test body, which would otherwise build paths
    // in a folder that does not exist.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // QFile::copy does not overwrite and returns false when the target exists, so a name can be
    // used once in a test. Callers assert the result, as a missing eye would look like a failed
    // search.
    bool movie(const QString &name, const char *source = "movie.mov")
    {
        return QFile::copy(s_source->filePath(QLatin1String(source)), path(name));
    }

    // `count` numbered pictures pic_NNNN.png from `first`.
    bool pictures(const QString &folder, int first, int count)
    {
        QDir().mkpath(path(folder));
        // The number is padded to four digits: folder seq with first 1 and count 4 gives
        // seq/pic_0001.png to seq/pic_0004.png.
        for (int n = first; n < first + count; ++n) {
            const QString name = QStringLiteral("%1/pic_%2.png").arg(folder).arg(n, 4, 10, QLatin1Char('0'));
            if (!QFile::copy(s_source->filePath(QStringLiteral("picture.png")), path(name)))
                return false;
        }
        return true;
    }

    static QTemporaryDir *s_source;
    QTemporaryDir m_dir;
};

QTemporaryDir *PairingFiles::s_source = nullptr;

} // namespace

// Starting from clip_L.mov alone, the job has to replace _L by _R, add clip_R.mov as its second
// input and turn itself into a 3D job. Both audio sides run on the same two files, each with a new
// job, because analysing adds an input.
TEST_F(PairingFiles, MethodZeroFindsTheRightEye)
{
    ASSERT_TRUE(movie(QStringLiteral("clip_L.mov")));
    ASSERT_TRUE(movie(QStringLiteral("clip_R.mov")));
    for (int side : { 0, 1 }) {
        CProfile p = stereoProfile(0);
        p.m_audioSide = side;
        auto job = makeJob(path(QStringLiteral("clip_L.mov")), p);
        ASSERT_EQ(job->inputCount(), 1);
        EXPECT_TRUE(job->analyse(QString(), true, 0)) << qPrintable(job->checkLog);
        ASSERT_EQ(job->inputCount(), 2);
        EXPECT_EQ(job->fileName(1), path(QStringLiteral("clip_R.mov")));
        EXPECT_TRUE(job->is3D());
        EXPECT_EQ(job->hasSelectedAudio(0), side == 0);
        EXPECT_EQ(job->hasSelectedAudio(1), side != 0);

        // The log is that of the last nested two-input check, then the outer
        // run's own end: "<br>" and the summary once more. Neither eye is a
        // digital-cinema size, so each warns under its own name.
        const QString dcinema = QStringLiteral("Warning : Generated package may not be DCinema compliant");
        // The expected text is put together after the run, so summaryHtml already describes the
        // paired job.
        const QString nested = kHeader + orange(QStringLiteral("[clip_L] ") + dcinema)
            + orange(QStringLiteral("[clip_R] ") + dcinema) + QStringLiteral("<br>") + job->summaryHtml();
        EXPECT_EQ(job->checkLog, nested + QStringLiteral("<br>") + job->summaryHtml()) << qPrintable(job->checkLog);
    }
}

// The right eye is found but does not fit: the nested two-input check and
// the outer run both report it, each run ending with its own summary.
TEST_F(PairingFiles, NestedCheckLogMatchesGolden)
{
    ASSERT_TRUE(movie(QStringLiteral("clip_L.mov")));
    // The right eye exists under the expected name but runs at 24 pictures a second against 25, so
    // the search succeeds and the pair check is what fails.
    ASSERT_TRUE(movie(QStringLiteral("clip_R.mov"), "movie24.mov"));
    auto job = makeJob(path(QStringLiteral("clip_L.mov")), stereoProfile(0));
    EXPECT_FALSE(job->analyse(QString(), true, 0));
    // The refused right eye stays in the job; only the result and the messages tell of the
    // mismatch.
    ASSERT_EQ(job->inputCount(), 2);
    QFile file(dataPath(QStringLiteral("sources/golden/checklog_nested_pair.html")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The summary belongs to this very job and is put in for the {summary} marks. Trimming comes
    // first, so it removes the line end of the golden file without touching the summary.
    const QString expected = QString::fromUtf8(file.readAll()).trimmed().replace(QStringLiteral("{summary}"),
        job->summaryHtml());
    EXPECT_EQ(job->checkLog, expected) << qPrintable(job->checkLog);
    // After analyse the message carries its red markup and a line break, whereas check3D called on
    // its own leaves the bare text that the Pairing tests compare.
    EXPECT_EQ(job->errorText,
        QStringLiteral("<b><font color=\"#ff0000\">Error: Left eye and right eye do not have the same "
                       "framerate.</font></b><br>"));
}

// The same lone left eye is judged by task type: an Import needs the pair and fails, a Transfer
// passes as a flat job with its one input.
TEST_F(PairingFiles, MethodZeroWithoutRightEye)
{
    ASSERT_TRUE(movie(QStringLiteral("clip_L.mov")));
    auto import = makeJob(path(QStringLiteral("clip_L.mov")), stereoProfile(0));
    EXPECT_FALSE(import->analyse(QString(), true, 0));
    EXPECT_EQ(import->inputCount(), 1);
    EXPECT_FALSE(import->is3D());
    EXPECT_TRUE(import->checkLog.contains(red(QLatin1String(kNoRightEye)))) << qPrintable(import->checkLog);

    auto transfer = makeJob(path(QStringLiteral("clip_L.mov")), stereoProfile(0), QStringLiteral("Transfer"));
    EXPECT_TRUE(transfer->analyse(QString(), true, 0)) << qPrintable(transfer->checkLog);
    EXPECT_EQ(transfer->inputCount(), 1);
    EXPECT_FALSE(transfer->is3D());
}

// Both files must exist side by side, which takes a file system that tells upper from lower case.
// The right identifier then leads to a real file and must still be passed over. A Transfer is used
// because a missing right eye is no error there, so success with one input shows that the search
// ended empty.
TEST_F(PairingFiles, IdentifiersDifferingOnlyInCaseFindNothing)
{
    ASSERT_TRUE(movie(QStringLiteral("clip_L.mov")));
    ASSERT_TRUE(movie(QStringLiteral("clip_l.mov")));
    auto job = makeJob(path(QStringLiteral("clip_L.mov")), stereoProfile(0, QStringLiteral("_L"), QStringLiteral("_l")),
        QStringLiteral("Transfer"));
    EXPECT_TRUE(job->analyse(QString(), true, 0));
    EXPECT_EQ(job->inputCount(), 1);
}

// The sequence runs from 1 to 4, and its odd first number is what method 1 refuses.
TEST_F(PairingFiles, MethodOneNeedsAnEvenStart)
{
    ASSERT_TRUE(pictures(QStringLiteral("seq"), 1, 4));
    auto job = makeJob(path(QStringLiteral("seq/pic_0001.png")), stereoProfile(1));
    ASSERT_EQ(job->sourceType(0), QStringLiteral("Picture folder"));
    // The refresh has to come before the analysis: it surveys the folder and fills
    // pictureSequence, from which the next line takes the first picture's name.
    ASSERT_TRUE(job->refreshInput(path(QStringLiteral("seq/pic_0001.png")), QString(), false, 0)) << qPrintable(job->errorText);
    EXPECT_FALSE(job->analyse(job->input(0)->pictureSequence.firstPictureFileName, true, 0));
    // The second input is added before the sequence is judged, so it is present although the
    // analysis fails. It reports all four pictures of the folder, not half of them.
    ASSERT_EQ(job->inputCount(), 2);
    EXPECT_EQ(job->sourceType(1), QStringLiteral("Picture folder"));
    EXPECT_EQ(job->input(1)->pictureSequence.pictureCount, 4);
    EXPECT_TRUE(job->checkLog.contains(red(QStringLiteral("Error: Image sequence has to start with an even number"))))
        << qPrintable(job->checkLog);
}

// Method 2 accepts the odd start at 1 that method 1 refuses. Three pictures cannot be shared out
// evenly between two eyes, which is worth a warning but does not fail the job.
TEST_F(PairingFiles, MethodTwoOddCountWarns)
{
    ASSERT_TRUE(pictures(QStringLiteral("seq"), 1, 3));
    auto job = makeJob(path(QStringLiteral("seq/pic_0001.png")), stereoProfile(2));
    ASSERT_TRUE(job->refreshInput(path(QStringLiteral("seq/pic_0001.png")), QString(), false, 0));
    EXPECT_TRUE(job->analyse(job->input(0)->pictureSequence.firstPictureFileName, true, 0)) << qPrintable(job->checkLog);
    ASSERT_EQ(job->inputCount(), 2);
    EXPECT_TRUE(job->checkLog.contains(
        orange(QStringLiteral("Warning : Left and right sources do not have the same number of pictures."))))
        << qPrintable(job->checkLog);
}

TEST_F(PairingFiles, RefreshStopsAtTheLeftEyesCount)
{
    ASSERT_TRUE(pictures(QStringLiteral("left"), 0, 3));
    ASSERT_TRUE(pictures(QStringLiteral("right"), 0, 5));
    // Method 3 does not search, so the right folder can be added by hand below and refreshed on
    // its own.
    auto job = makeJob(path(QStringLiteral("left/pic_0000.png")), stereoProfile(3), QStringLiteral("Transfer"));
    ASSERT_TRUE(job->refreshInput(path(QStringLiteral("left/pic_0000.png")), QString(), false, 0));
    EXPECT_EQ(job->input(0)->pictureSequence.pictureCount, 3);
    job->addInput(new CMyInputSource(path(QStringLiteral("right")), false, QString()));
    job->input(1)->type = QStringLiteral("Picture folder");
    // The right folder holds five pictures but the count ends at three, that of input 0. The left
    // eye therefore has to be refreshed first, or there is no count to stop at.
    EXPECT_TRUE(job->refreshInput(path(QStringLiteral("right/pic_0000.png")), QString(), false, 1));
    EXPECT_EQ(job->input(1)->pictureSequence.pictureCount, 3);

    // A failed set-up is reported and, when analysing, marks the input.
    EXPECT_FALSE(job->refreshInput(path(QStringLiteral("right/none.png")), QString(), true, 1));
    EXPECT_FALSE(job->errorText.isEmpty());
    EXPECT_EQ(job->input(1)->checkState, -1);
}

TEST(Pairing, NoRightEyeWithoutFileOrFolder)
{
    // Method 3 never looks for a right eye: it must be given.
    for (const char *taskType : { "Import", "Transfer" }) {
        for (const char *kind : { "File", "Picture folder" }) {
            auto job = makeJob(QString(), stereoProfile(3), QLatin1String(taskType));
            job->addInput(eye(QLatin1String(kind), 1920, 1080));
            EXPECT_FALSE(job->check3D()) << taskType << kind;
            EXPECT_EQ(job->errorText, QLatin1String(kNoRightEye)) << taskType << kind;
        }
    }
    // Method 1 needs a picture sequence, so a plain file is reported as a wrong setting and not as
    // a missing right eye.
    auto job = makeJob(QString(), stereoProfile(1));
    job->addInput(eye(QStringLiteral("File"), 1920, 1080));
    EXPECT_FALSE(job->check3D());
    EXPECT_EQ(job->errorText, QStringLiteral("Error: Invalid stereoscopic settings."));

    // Method 0 derives the partner from a file or picture name, and an input on a unit is neither,
    // so it gets a message of its own.
    auto remote = makeJob(QString(), stereoProfile(0));
    remote->addInput(eye(QStringLiteral("Remote"), 1920, 1080));
    EXPECT_FALSE(remote->check3D());
    EXPECT_EQ(remote->errorText, QStringLiteral("Error: 3D profile settings are not compatible with current source file"));
}

TEST(Pairing, SkippedForPlaylistsAndWithoutStereoOptions)
{
    for (const char *taskType : { "CPL", "Import" }) {
        // The playlist task runs with the ordinary mode and the Import with -cpl_sendto, so each
        // run has just one reason to skip the pairing and either must be enough by itself.
        auto job = makeJob(QString(), stereoProfile(3), QLatin1String(taskType),
            QLatin1String(qstrcmp(taskType, "CPL") == 0 ? "-add" : "-cpl_sendto"));
        job->addInput(eye(QStringLiteral("Remote"), 1920, 1080));
        EXPECT_TRUE(job->check3D()) << taskType;
        EXPECT_EQ(job->inputCount(), 1);
    }
    // With the identifiers switched off even a complete pair is taken apart: the check passes, but
    // the second input is dropped and the flag cleared.
    CProfile flat = stereoProfile(0);
    flat.m_useIdentifiers = false;
    auto job = pairJob(flat, eye(QStringLiteral("File"), 1920, 1080), eye(QStringLiteral("File"), 1920, 1080));
    EXPECT_TRUE(job->check3D());
    EXPECT_EQ(job->inputCount(), 1);
    EXPECT_FALSE(job->is3D());
}

TEST(Pairing, PairChecks)
{
    const QString file = QStringLiteral("File");
    const QString pics = QStringLiteral("Picture folder");
    // The eyes are given as a function, so a row's inputs are made only when its turn comes and go
    // straight into its job. The destination size is separate from theirs, because the evenness
    // rule looks at the destination.
    struct Row {
        const char *name;
        int method;
        int korvelMode;
        int destWidth;
        int destHeight;
        std::function<std::pair<CMyInputSource *, CMyInputSource *>()> eyes;
        bool ok;
        const char *message;
    };
    // A message with ok set is a warning. In method2OddStartOddCount both eyes count 9 pictures,
    // so the warning comes from the odd count and not from a difference. In method0Counts the
    // rates 25 and 30 pass, since picture folders are not held to one rate, and 100 against 101
    // pictures only warns. With different sizes added, the error takes the place of that warning.
    const Row rows[] = {
        { "fine", 0, 0, 1920, 1080, [&] { return std::pair(eye(file, 1920, 1080), eye(file, 1920, 1080)); }, true, "" },
        { "sbsOddWidth", 0, 0, 1919, 1080, [&] { return std::pair(eye(file, 1920, 1080), eye(file, 1920, 1080)); },
            false, "Error: Width must be a multiple of 2." },
        { "topBottomOddWidth", 0, 1, 1919, 1080,
            [&] { return std::pair(eye(file, 1920, 1080), eye(file, 1920, 1080)); }, true, "" },
        { "topBottomOddHeight", 0, 1, 1920, 1079,
            [&] { return std::pair(eye(file, 1920, 1080), eye(file, 1920, 1080)); }, false,
            "Error: Height must be a multiple of 2." },
        { "rates", 0, 0, 1920, 1080, [&] { return std::pair(eye(file, 1920, 1080, 25), eye(file, 1920, 1080, 24)); },
            false, "Error: Left eye and right eye do not have the same framerate." },
        { "sizes", 0, 0, 1920, 1080, [&] { return std::pair(eye(file, 1920, 1080), eye(file, 1280, 720)); }, false,
            "Error: Left and right sources must have the same resolution." },
        { "leftIs3D", 0, 0, 1920, 1080,
            [&] {
                CMyInputSource *l = eye(file, 1920, 1080);
                // Only one eye is marked here and only the other in the next row, so the message
                // must name the right one of the two.
                l->clip.m_entry.m_media.dual3d = 1;
                return std::pair(l, eye(file, 1920, 1080));
            },
            false, "Error: Left eye is already a 3D file." },
        { "rightIs3D", 0, 0, 1920, 1080,
            [&] {
                CMyInputSource *r = eye(file, 1920, 1080);
                r->clip.m_entry.m_media.dual3d = 1;
                return std::pair(eye(file, 1920, 1080), r);
            },
            false, "Error: Right eye is already a 3D file." },
        { "method1Files", 1, 0, 1920, 1080, [&] { return std::pair(eye(file, 1920, 1080), eye(file, 1920, 1080)); },
            false, "Error: Stereoscopic error: Source files have to be an image sequence." },
        { "method1OddStart", 1, 0, 1920, 1080,
            [&] { return std::pair(eye(pics, 1920, 1080, 25, 10, 1), eye(pics, 1920, 1080, 25, 10, 1)); }, false,
            "Error: Image sequence has to start with an even number" },
        { "method2OddStartOddCount", 2, 0, 1920, 1080,
            [&] { return std::pair(eye(pics, 1920, 1080, 25, 9, 1), eye(pics, 1920, 1080, 25, 9, 1)); }, true,
            "Warning : Left and right sources do not have the same number of pictures." },
        { "method0Counts", 0, 0, 1920, 1080,
            [&] { return std::pair(eye(pics, 1920, 1080, 25, 100), eye(pics, 1920, 1080, 30, 101)); }, true,
            "Warning : Left and right sources do not have the same number of pictures." },
        { "method0CountsDifferentSizes", 0, 0, 1920, 1080,
            [&] { return std::pair(eye(pics, 1920, 1080, 25, 100), eye(pics, 1280, 720, 25, 101)); }, false,
            "Error: Left and right sources must have the same resolution." },
    };
    for (const Row &r : rows) {
        CProfile p = stereoProfile(r.method);
        p.m_korvelMode = r.korvelMode;
        const auto [l, rt] = r.eyes();
        auto job = pairJob(p, l, rt);
        // The destination belongs to the job, so its size can be set only now, but it must be in
        // place before check3D reads it.
        job->destination.m_entry.m_media.video_width = r.destWidth;
        job->destination.m_entry.m_media.video_height = r.destHeight;
        EXPECT_EQ(job->check3D(), r.ok) << r.name;
        EXPECT_EQ(job->errorText, QLatin1String(r.message)) << r.name;
        // A refused pair keeps both inputs, unlike the pair under a profile without stereo
        // options.
        EXPECT_EQ(job->inputCount(), 2) << r.name;
    }
}

// The flag is set beforehand although there is one input. The failing check must take it back, or
// the job would go on as 3D with a single eye.
TEST(Pairing, ImportWithoutSecondEyeClearsTheFlag)
{
    auto job = makeJob(QString(), stereoProfile(0));
    job->addInput(eye(QStringLiteral("Picture folder"), 1920, 1080)); // no first picture: nothing to pair
    job->set3D(true);
    EXPECT_FALSE(job->check3D());
    EXPECT_EQ(job->errorText, QLatin1String(kNoRightEye));
    EXPECT_FALSE(job->is3D());
}

// The offset counts pictures and is turned into a timecode by the clip's rate: 90000 pictures at
// 25 a second are 3600 seconds, hence 01:00:00:00. A start of zero leaves the offset unset. With a
// rate of zero no time can be worked out, so the text stays at zero while the offset still counts
// as set.
TEST(Analyse, DatabaseClipOffset)
{
    struct Row {
        int start;
        int fps;
        bool set;
        const char *text;
    } rows[] = {
        { 0, 25, false, "00:00:00:00" },
        { 90000, 25, true, "01:00:00:00" },
        { 90000, 0, true, "00:00:00:00" },
    };
    for (const Row &r : rows) {
        CProfile p = stereoProfile(0);
        p.m_useIdentifiers = false;
        auto job = makeJob(QString(), p, QStringLiteral("Transfer"));
        CMyInputSource *in = eye(QStringLiteral("Database"), 1920, 1080);
        KrvMedia &m = in->clip.m_entry.m_media;
        m.enc_type = QStringLiteral("MPEG2");
        m.timecode_offset = r.start;
        m.video_fps = r.fps;
        job->addInput(in);
        // The result is not looked at, because only the offset that the analysis writes into
        // transfer matters here.
        job->analyse(QString(), true, 0);
        EXPECT_EQ(job->transfer.z4OffsetSet, r.set) << r.start;
        EXPECT_EQ(job->transfer.z4Offset, QLatin1String(r.text)) << r.start;
    }
}

TEST(Analyse, UserDefinedGeometryAndProbeFailure)
{
    CProfile p = stereoProfile(0);
    p.m_useIdentifiers = false;
    p.m_scaling = QStringLiteral("User defined");
    p.m_resizeWidth = 1900;
    p.m_resizeHeight = 1060;
    // The profile gives just the left and top values; the analysis uses each for the opposite edge
    // too, so a left crop of 2 also becomes the right crop and a top pad of 14 the bottom pad.
    p.m_crop.left = 2;
    p.m_crop.top = 4;
    p.m_pad.left = 12;
    p.m_pad.top = 14;
    auto job = makeJob(QString(), p);
    job->addInput(eye(QStringLiteral("Database"), 1920, 1080));
    job->analyse(QString(), true, 0);
    const CMyInputSource &in = *job->input(0);
    EXPECT_EQ(in.scaleWidth, 1900);
    EXPECT_EQ(in.scaleHeight, 1060);
    EXPECT_EQ(in.cropLeft, 2);
    EXPECT_EQ(in.cropRight, 2);
    EXPECT_EQ(in.cropTop, 4);
    EXPECT_EQ(in.cropBottom, 4);
    EXPECT_EQ(in.padLeft, 12);
    EXPECT_EQ(in.padRight, 12);
    EXPECT_EQ(in.padTop, 14);
    EXPECT_EQ(in.padBottom, 14);

    // A failed probe keeps its message and is the result; no check runs.
    auto missing = makeJob(QString(), p);
    missing->addInput(eye(QStringLiteral("File"), 0, 0));
    // A mark that a check would replace with its own log. Finding it unchanged at the end proves
    // that no check ran after the failed probe.
    missing->checkLog = QStringLiteral("before");
    EXPECT_FALSE(missing->analyse(QStringLiteral("/nonexistent/file.mov"), true, 0));
    EXPECT_FALSE(missing->checkPassed);
    EXPECT_TRUE(missing->errorText.startsWith(QLatin1String("Error: "))) << qPrintable(missing->errorText);
    EXPECT_EQ(missing->checkLog, QStringLiteral("before"));
}

// The found right eye cannot be set up as a sequence (its name holds no
// picture number): it is dropped again and the nested check of the lone
// left eye must not start the pairing once more.
TEST(Pairing, RightEyeThatCannotBeSetUpEndsThePairing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The working directory belongs to the whole process, so it is remembered here and put back at
    // the end; later tests would otherwise stand in a removed folder.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // Relative names, so that no digit of the temporary path is taken for
    // a picture number.
    QDir().mkdir(QStringLiteral("pairs"));
    for (const char *name : { "pairs/shot_L.png", "pairs/shot_R.png" }) {
        // The right picture is a real, readable one of the left eye's size, so only its name
        // without a number can stop it from being set up.
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(Qt::gray);
        ASSERT_TRUE(image.save(QLatin1String(name)));
    }
    {
        // The job lives in a block of its own and is gone before the working directory changes
        // back, as its names are relative to it.
        auto job = makeJob(QString(), stereoProfile(0));
        CMyInputSource *left = eye(QStringLiteral("Picture folder"), 64, 36);
        // The partner's name is derived from this one, shot_L.png leading to shot_R.png, so it
        // must be set although no folder was surveyed.
        left->pictureSequence.firstPictureFileName = QStringLiteral("pairs/shot_L.png");
        job->addInput(left);
        EXPECT_FALSE(job->check3D());
        EXPECT_EQ(job->errorText, QLatin1String(kNoRightEye));
        EXPECT_EQ(job->inputCount(), 1);
        EXPECT_FALSE(job->is3D());
    }
    QDir::setCurrent(previous);
}

} // namespace pairing_test_unit
