// The job as rich text: one input in both forms, the trim texts it
// rewrites, and the whole-job summary against hand-written golden files.

#include "qt_printers.h"
#include "sources/jobmodel.h"
#include "testutil.h"

#include <gtest/gtest.h>

namespace jobhtml_test_unit {

using namespace tavrel::test;


namespace {

// Builds inputs and jobs by hand, setting their fields directly, and compares the rich text from
// toHtml and summaryHtml with literals or golden files. An input is either held by the test and
// rendered alone, or handed to a job with addInput and rendered within the summary. toHtml is more
// than a getter: it also writes the trim texts back into the input, so tests read those after the
// call. The expected timecodes depend on the standard index in the media record, which the
// constants here name; -1 there means no standard.
constexpr int kPal = 0;
constexpr int k1080i5994 = 2;
constexpr int k1080p25 = 4;
constexpr int k1080p2398 = 6;
constexpr int k720p5994 = 8;

SourceStream stream(const char *desc, bool selected)
{
    SourceStream s;
    s.desc = QString::fromUtf8(desc);
    s.selected = selected;
    return s;
}

// Returned raw, so the caller must place it: in a unique_ptr when rendered alone, or in a job
// through addInput. Scale equals the picture size, and that keeps the Scaling option out of the
// text; a test that wants it sets another size, such as 1280x720.
CMyInputSource *input(const QString &file, const char *type = "File")
{
    auto *in = new CMyInputSource(file, false, QString());
    in->type = QString::fromLatin1(type);
    KrvMedia &m = in->clip.m_entry.m_media;
    m.video_width = 1920;
    m.video_height = 1080;
    m.video_standard = k1080p25;
    in->scaleWidth = 1920;
    in->scaleHeight = 1080;
    return in;
}

// Golden files hold one fragment per line; the text itself has no line ends.
QString golden(const QString &name)
{
    // Line ends are dropped, so a golden file may be wrapped between fragments, but a trailing
    // blank still counts. An empty read fails here with the file's name; EXPECT is needed because
    // ASSERT cannot be used in a function that returns a value.
    const QByteArray bytes = readAll(dataPath("sources/golden/" + name));
    EXPECT_FALSE(bytes.isEmpty()) << name.toStdString();
    return QString::fromUtf8(bytes).remove(QLatin1Char('\n'));
}

struct Job {
    // The empty path adds no input, so the list holds just what a test puts in. The mode is what
    // varies: it affects the headings and whether a transfer section appears.
    explicit Job(const char *mode)
        : job(QString(), nullptr, 0, QString(), nullptr, QStringLiteral("Import"), QLatin1String(mode))
    {
    }
    CMySource job;
};

} // namespace

TEST(InputHtml, CompactAndLongForms)
{
    std::unique_ptr<CMyInputSource> in(input("/m/a.mov"));
    in->streams = { stream("V", true), stream("A", false) };
    in->clip.m_entry.m_media.video_standard = kPal;
    // Both ends are set, if only to frame 0, so a trim line is due; the texts "xx" and "yy" must
    // be replaced by timecodes.
    in->trim = { 0, 0, "xx", "yy" };
    in->scaleWidth = 1280;
    in->scaleHeight = 720;

    // The first argument picks the compact form, the second leaves out the options.
    EXPECT_EQ(in->toHtml(true, false),
        "<b>Filename:</b> /m/a.mov<br>- Stream 0: V<br>- Stream 1: A[Unselected]<br>"
        "<b>Trim in:</b> 00:00:00:00   <b>Trim out:</b> 00:00:00:00<br>"
        "<b>Scaling:</b> 1280x720; <br>");
    EXPECT_EQ(in->trim.strIn, "00:00:00:00");
    EXPECT_EQ(in->trim.strOut, "00:00:00:00");

    EXPECT_EQ(in->toHtml(false, false),
        "<b>Filename:</b> /m/a.mov<br><br><u><b>Stream list:</b></u><br><b>0</b>: V<br><b>1</b>: A[Unselected]<br>"
        "<b>Trim in:</b> 00:00:00:00   <b>Trim out:</b> 00:00:00:00<br>"
        "<br><u><b>Options:</b></u><br><b>Scaling:</b> 1280x720<br><br>");

    // Without options: the trim line stays, the options go.
    EXPECT_EQ(in->toHtml(false, true),
        "<b>Filename:</b> /m/a.mov<br><br><u><b>Stream list:</b></u><br><b>0</b>: V<br><b>1</b>: A[Unselected]<br>"
        "<b>Trim in:</b> 00:00:00:00   <b>Trim out:</b> 00:00:00:00<br><br>");
}

TEST(InputHtml, PictureFolderWithPaddingOnlyAndEscapedNames)
{
    std::unique_ptr<CMyInputSource> in(input("/seq/a<b>", "Picture folder"));
    // The full path goes in, but only the part after the last slash is printed. The folder line
    // keeps its path, with the angle brackets escaped so that they are not taken for a tag.
    in->pictureSequence.firstPictureFileName = "/seq/a<b>/img_0001.dpx";
    in->pictureSequence.lastPictureFileName = "/seq/a<b>/img_0100.dpx";
    in->pictureSequence.pictureCount = 100;
    in->streams = { stream("Pictures & more", true) };
    in->clip.m_entry.m_media.video_standard = k1080i5994;
    // Drop-frame counting skips numbers 00 and 01 each minute except every tenth. Frame 1800 is
    // therefore 00:01:00;02, and 17982 (18000 less 9 times 2) is exactly 00:10:00;00.
    in->trim.trimIn = 1800;
    in->trim.trimOut = 17982;
    in->padLeft = 2;
    in->padTop = 6;
    EXPECT_EQ(in->toHtml(false, false),
        "<b>Folder:</b> /seq/a&lt;b&gt;<br><b>First picture:</b> img_0001.dpx<br>"
        "<b>Last picture:</b> img_0100.dpx<br><b>Total number of pictures:</b> 100<br>"
        "<br><u><b>Stream list:</b></u><br><b>0</b>: Pictures &amp; more<br>"
        "<b>Trim in:</b> 00:01:00;02   <b>Trim out:</b> 00:10:00;00<br>"
        "<br><u><b>Options:</b></u><br><b>Padding left:</b> 2   <b>Padding top:</b> 6<br><br>");
}

TEST(InputHtml, RemoteClips)
{
    // A Z4 clip keeps the unit's timecodes and shows its options.
    std::unique_ptr<CMyInputSource> z4(input("tcp://10.0.0.7/AB", "Remote"));
    z4->baseFile = "AB";
    z4->remoteIp = "10.0.0.7";
    z4->streams = { stream("V", true) };
    // Recomputed at 25 frames per second, frame 5 would read 00:00:00:05; the texts given here
    // must come out instead.
    z4->trim = { 0, 5, "01:00:00:00", "01:00:10:00" };
    // -1 differs from the 1920x1080 picture, so it is printed as it stands.
    z4->scaleWidth = z4->scaleHeight = -1;
    EXPECT_EQ(z4->toHtml(true, false),
        "<b>Filename:</b> AB<br><b>Ip:</b> 10.0.0.7<br>- Stream 0: V<br>"
        "<b>Trim in:</b> 01:00:00:00   <b>Trim out:</b> 01:00:10:00<br><b>Scaling:</b> -1x-1; <br>");
    EXPECT_EQ(z4->trim.strOut, "01:00:10:00");

    // A Korvel clip never shows options.
    std::unique_ptr<CMyInputSource> korvel(input("ftp://10.0.0.5/CLIP0001.krv/CLIP0001", "Remote"));
    korvel->baseFile = "CLIP0001";
    korvel->remoteIp = "10.0.0.5";
    korvel->streams = { stream("V", true) };
    // On a plain file this scale and crop would both be printed. The type is Remote as for the Z4
    // clip, so the type alone does not decide whether options show.
    korvel->scaleWidth = 720;
    korvel->cropLeft = 4;
    EXPECT_EQ(korvel->toHtml(true, false), "<b>Filename:</b> CLIP0001<br><b>Ip:</b> 10.0.0.5<br>- Stream 0: V<br>");

    // A database clip shows the title of its media description, no options.
    std::unique_ptr<CMyInputSource> db(input("/db/clip", "Database"));
    db->clip.m_entry.m_media.title = "T<1>";
    db->streams = { stream("V", true) };
    db->scaleWidth = 720;
    EXPECT_EQ(db->toHtml(true, false), "<b>Filename:</b> T&lt;1&gt;<br>- Stream 0: V<br>");
}

TEST(InputHtml, WithoutStreamsOnlyTrimAndOptions)
{
    std::unique_ptr<CMyInputSource> in(input("/m/a.mov"));
    in->trim.trimIn = 0;
    // An out point of -1 is unset, and with it the whole trim line goes, even though the in point
    // is 0.
    in->trim.trimOut = -1;
    EXPECT_EQ(in->toHtml(false, false), "<br>");
    EXPECT_EQ(in->toHtml(true, false), "");
    in->trim.trimOut = 25;
    // One nonzero crop side is enough to print the pair, so the left value appears as 0.
    in->cropTop = 2;
    EXPECT_EQ(in->toHtml(true, false),
        "<b>Trim in:</b> 00:00:00:00   <b>Trim out:</b> 00:00:01:00<br>"
        "<b>Cropping left:</b> 0   <b>Cropping top:</b> 2; <br>");
}

struct TrimCase {
    const char *name;
    int standard;
    qint64 in;
    qint64 out;
    const char *strIn;
    const char *strOut;
};

class TrimTexts : public ::testing::TestWithParam<TrimCase>
{
};

TEST_P(TrimTexts, RecomputedFromTheStandard)
{
    const TrimCase &c = GetParam();
    std::unique_ptr<CMyInputSource> in(input("/m/a.mov"));
    in->clip.m_entry.m_media.video_standard = c.standard;
    // Placeholder texts reveal whether a case was recomputed or left alone.
    in->trim = { c.in, c.out, "stored in", "stored out" };
    // Called for its side effect; the returned text is ignored. The trim texts are rewritten even
    // when options are left out.
    in->toHtml(true, true);
    EXPECT_EQ(in->trim.strIn, QLatin1String(c.strIn));
    EXPECT_EQ(in->trim.strOut, QLatin1String(c.strOut));
}

// At 59.94 the results match counting frames in pairs on a 30-frame base: 3600 becomes 1800, hence
// 00:01:00;02, and 7200 becomes 3600, hence 00:02:00;04. The 23.98 case drops nothing, so 24
// frames make one second.
INSTANTIATE_TEST_SUITE_P(Standards, TrimTexts,
    ::testing::Values(TrimCase { "Pal", kPal, 0, 0, "00:00:00:00", "00:00:00:00" },
        TrimCase { "DropFrame2997", k1080i5994, 1800, 17982, "00:01:00;02", "00:10:00;00" },
        TrimCase { "NonDrop2398", k1080p2398, 24, 48, "00:00:01:00", "00:00:02:00" },
        TrimCase { "DropFrame5994", k720p5994, 3600, 7200, "00:01:00;02", "00:02:00;04" },
        // No standard: no timecode base, so the stored texts stay.
        TrimCase { "NoStandard", -1, 10, 20, "stored in", "stored out" }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(JobSummary, SingleInputWithTransfers)
{
    Job j("-add_and_sendto");
    CMyInputSource *in = input("/media/In & Out.mov");
    in->streams = { stream("Video: mpeg2 1920x1080 PAR 1:1", true), stream("Audio: pcm 2 ch", true) };
    in->trim.trimIn = 25;
    in->trim.trimOut = 50;
    in->cropLeft = 8;
    in->cropTop = 4;
    j.job.addInput(in);
    j.job.setMediaInfos(1920, 1080, 25, 1, k1080p25, 1, 1);
    j.job.transfer.z4WriteMode = 1;
    j.job.setZ4AppendToClip("CLIP<1>");
    j.job.setZ4Offset(true, "01:00:00:00");
    // A fixed time is needed, since a new job's schedule follows the clock and could not match a
    // golden file.
    const QDateTime when(QDate(2026, 12, 24), QTime(10, 30, 0));
    const QStringList ips { "10.0.0.5", "10.0.0.6" };
    j.job.setSchedule(true, &when, &ips);
    EXPECT_EQ(j.job.summaryHtml(), golden("summary_transfer.html"));

    // The transfer section needs a sending mode and an address.
    j.job.mode = "-add";
    EXPECT_FALSE(j.job.summaryHtml().contains("Transfer(s)"));
    // The mode sends again, so the emptied address list is the only reason left for the missing
    // section.
    j.job.mode = "-db_sendto";
    j.job.transfer.destinations.clear();
    EXPECT_FALSE(j.job.summaryHtml().contains("Transfer(s)"));
}

TEST(JobSummary, TwoEyesShareTheOptionsOfMpeg2)
{
    Job j("-add");
    j.job.profile.m_videoCodec = "MPEG2";
    for (const char *name : { "left", "right" }) {
        CMyInputSource *in = input(QStringLiteral("/m/%1.mxf").arg(QLatin1String(name)));
        // Only the left eye's stream is selected, so the two inputs differ in text and in
        // selection while sharing one scale.
        in->streams = { stream(name[0] == 'l' ? "Video L" : "Video R", name[0] == 'l') };
        in->scaleWidth = 1280;
        in->scaleHeight = 720;
        j.job.addInput(in);
    }
    j.job.setMediaInfos(1280, 720, 30000, 1001, -1, 1, 1);
    j.job.destination.m_entry.m_media.dual3d = 1;
    EXPECT_EQ(j.job.summaryHtml(), golden("summary_two_eyes.html"));
}

TEST(JobSummary, HeadingsAndFormatLine)
{
    Job cpl("-cpl_sendto");
    for (int i = 0; i < 2; ++i)
        cpl.job.addInput(input(QStringLiteral("/m/%1.mxf").arg(i)));
    QString html = cpl.job.summaryHtml();
    EXPECT_TRUE(html.startsWith("<u><b><font color=\"#0000ff\"> Clip 0:</font></b></u><br>"));
    EXPECT_TRUE(html.contains("<u><b><font color=\"#0000ff\"> Clip 1:</font></b></u><br>"));
    EXPECT_FALSE(html.contains("Dual 3D"));

    Job three("-add");
    for (int i = 0; i < 3; ++i)
        three.job.addInput(input(QStringLiteral("/m/%1.mxf").arg(i)));
    // Scale 1920x1080 with no pad or crop; the destination standard is 2K 24p.
    three.job.setMediaInfos(2048, 1080, 24, 1, 33, 1, 1);
    html = three.job.summaryHtml();
    EXPECT_TRUE(html.contains(" Clip 2:</font>"));
    EXPECT_FALSE(html.contains("Left eye"));
    EXPECT_TRUE(html.contains("<b>Frame rate: </b>24.00<br><b>Final video size:</b> 1920x1080 (PAR : 1:1)<br>"
                              "<b>Final video format:</b> 2K 24p<br>"));
    // The flag on the first input's media record alone is enough to put "3D" before the format
    // name.
    three.job.input(0)->clip.m_entry.m_media.dual3d = 1;
    EXPECT_TRUE(three.job.summaryHtml().endsWith("<b>Final video format:</b> 3D 2K 24p<br>"));

    // With no inputs and no media infos the rate prints as 0.00, and the size and format lines are
    // left out.
    Job none("-add");
    EXPECT_EQ(none.job.summaryHtml(),
        "<u><b><font color=\"#0000ff\">Output:</font></b></u><br><b>Frame rate: </b>0.00<br>");
}

} // namespace jobhtml_test_unit
