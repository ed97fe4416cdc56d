// The program's command line as its callers use it: exit codes and
// standard output, line by line.

#include "audrix_testutil.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace cmdline_test_unit {

using namespace audrixtest;

namespace {

// Runs the program as a child process and compares its exit code and output with what callers
// expect. Each table row is a LineCase: ExitCodeAndOutput replaces the % names in its arguments
// with paths, runs it through audrix() and checks the RunResult against kSuccess, a failLine()
// text or the row's own text. The tests after the table cover what a row cannot express: files
// created or deleted, cut inputs and the power-off request, for which AUDRIX_PROBE is run instead.
// Tests work in temporary folders and only read the shared Media set.
struct LineCase {
    // Becomes part of the gtest name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    // %ONE% one48.wma, %TWO% two44.wma, %SILENT% silent.wmv, %OUT% an output
    // path in a fresh folder, %MISSING% a path that does not exist.
    std::vector<const char *> args;
    int exitCode;
    // The whole output; with `afterProgress`, the last line, any lines before
    // it being progress lines.
    const char *out;
    bool afterProgress = false;
};

// The report text and the blank remaining_time keep this line from passing isProgressLine(), so a
// success line printed before the last line fails the case.
const char kSuccess[]
    = "<param status=\"Running\" progress=\"100%\" report=\"Success : Datas have been extracted from Windows Media "
      "file\" remaining_time=\"  \"/>\n";

// The result ends with a newline and has one blank in remaining_time where kSuccess has two. Lines
// are compared whole, so the blanks count.
QString failLine(const char *text)
{
    return QStringLiteral("<param status=\"Failed\" progress=\" \" report=\"%1\" remaining_time=\" \"/>\n")
        .arg(QLatin1String(text));
}

class CommandLine : public ::testing::TestWithParam<LineCase> {
};

TEST_P(CommandLine, ExitCodeAndOutput)
{
    const Media &media = Media::get();
    ASSERT_TRUE(media.ok());
    // A new folder for each case, so no output of an earlier case can be mistaken for this one's.
    QTemporaryDir out;
    const QString garbage = out.filePath(QStringLiteral("garbage.wma"));
    tavrel::test::writeAll(garbage, QByteArray(4096, 'x'));
    QStringList args;
    for (const char *a : GetParam().args) {
        QString s = QString::fromUtf8(a);
        s.replace(QStringLiteral("%ONE%"), media.path("one48.wma"));
        s.replace(QStringLiteral("%TWO%"), media.path("two44.wma"));
        s.replace(QStringLiteral("%SILENT%"), media.path("silent.wmv"));
        s.replace(QStringLiteral("%EIGHT%"), media.path("eight.wma"));
        // Each %OUT% in a case becomes the same path, so the two pairs of WavSecondInputMissing
        // share one output.
        s.replace(QStringLiteral("%OUT%"), out.filePath(QStringLiteral("clip.aif")));
        s.replace(QStringLiteral("%MISSING%"), out.filePath(QStringLiteral("missing.wma")));
        // The folder nodir is not created, so the output cannot be opened for writing.
        s.replace(QStringLiteral("%NODIR%"), out.filePath(QStringLiteral("nodir/clip.aif")));
        s.replace(QStringLiteral("%GARBAGE%"), garbage);
        args << s;
    }
    const RunResult r = audrix(args, out.path());
    // An exit status is one byte on Unix: -1 comes back as 255, and qint8 turns it into -1 again.
    // The marks of run() for a program that did not start (-100) or crashed (-200, narrowed to 56)
    // match neither 0 nor -1.
    EXPECT_EQ(static_cast<qint8>(r.exitCode), GetParam().exitCode) << r.err.toStdString();
    const QByteArray expected = QString::fromUtf8(GetParam().out).toUtf8();
    // Comparing the whole output also catches extra lines; a row with an empty text demands
    // silence.
    if (!GetParam().afterProgress) {
        EXPECT_EQ(r.out.toStdString(), expected.toStdString());
        return;
    }
    ASSERT_TRUE(r.out.endsWith('\n'));
    // The text ends with a newline, so split() leaves an empty last piece, which is dropped to
    // make last() the closing line.
    QList<QByteArray> lines = r.out.split('\n');
    lines.removeLast();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last() + '\n', expected);
    // Stops before the closing line. With no progress lines at all the loop does nothing and the
    // case still passes.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(isProgressLine(lines[i])) << lines[i].toStdString();
}

// The rows keep bare c_str() pointers, so these strings need static storage and must be defined
// before the table; a temporary would leave a row pointing at freed memory.
const std::string kFileNotFound = failLine("Error : File not found.").toStdString();
const std::string kBadRate = failLine("Error : unsupported frame rate.").toStdString();
const std::string kBadOption = failLine("Error : invalid option.").toStdString();
const std::string kNoStream = failLine("Error : the stream list selects no audio stream.").toStdString();
const std::string kWriterInit = failLine("Error : Initialize Writer Failed.").toStdString();
const std::string kNotMedia = failLine("Invalid data found when processing input").toStdString();
const std::string kRefused = failLine("Error : Media file type may be not supported.").toStdString();
const std::string kNoAudio
    = failLine("Error : cannot play specified file, maybe relevant codecs has not installed.").toStdString();

// Usage errors exit with -1 and print nothing. WAV failures exit with -1 and one Failed line,
// while failed ASF conversions exit with 0 and plain text. Letter case matters unevenly: "IF=" and
// "-F:WAV" are accepted, but "dbtype:Korvel" is an invalid option where "DBType:Korvel" works.
// "/f:wav" without pairs is a success. In AsfVersionStopsScan a bare "/v" ends the reading of
// arguments, otherwise "/l" would bring its own message. In WavSecondInputMissing the first pair
// converts, yet only the failure of the second gets a closing line.
INSTANTIATE_TEST_SUITE_P(Table, CommandLine,
    ::testing::Values(LineCase { "NoArguments", {}, -1, "" }, LineCase { "Help", { "/?" }, -1, "" },
        LineCase { "HelpDash", { "if=%ONE%", "of=%OUT%", "-?" }, -1, "" },
        LineCase { "InputLast", { "/f:wav", "if=%ONE%" }, -1, "" },
        LineCase { "InputWithoutOutput", { "if=%ONE%", "/f:wav" }, -1, "" },
        LineCase { "UnknownKind", { "if=%ONE%", "of=%OUT%", "/f:mp3" }, -1, "" },
        LineCase { "EmptyKind", { "if=%ONE%", "of=%OUT%", "/f:" }, -1, "" },
        LineCase { "WavMissingInput", { "if=%MISSING%", "of=%OUT%", "/f:wav" }, -1, kFileNotFound.c_str() },
        LineCase { "WavRateOutsideTable", { "if=%ONE%", "of=%OUT%", "/f:wav", "/fps:23.97" }, -1, kBadRate.c_str() },
        LineCase { "WavUnknownOption", { "if=%ONE%", "of=%OUT%", "/f:wav", "dbtype:Korvel" }, -1, kBadOption.c_str() },
        LineCase { "WavStreamListSelectsNothing", { "if=%ONE%", "of=%OUT%", "/f:wav", "/c:3" }, -1, kNoStream.c_str() },
        LineCase { "WavOutputFolderMissing", { "if=%ONE%", "of=%NODIR%", "/f:wav" }, -1, kWriterInit.c_str() },
        LineCase { "WavNotMedia", { "if=%GARBAGE%", "of=%OUT%", "/f:wav" }, -1, kNotMedia.c_str() },
        LineCase { "WavEightChannels", { "if=%EIGHT%", "of=%OUT%", "/f:wav" }, -1, kRefused.c_str() },
        LineCase { "WavNoAudio", { "if=%SILENT%", "of=%OUT%", "/f:wav" }, -1, kNoAudio.c_str() },
        LineCase { "WavSuccess", { "if=%ONE%", "of=%OUT%", "/f:wav", "DBType:Korvel", "/fps:25.00" }, 0, kSuccess, true },
        LineCase { "WavCapitals", { "IF=%ONE%", "OF=%OUT%", "-F:WAV" }, 0, kSuccess, true },
        LineCase { "WavNoPairs", { "/f:wav" }, 0, kSuccess },
        LineCase { "WavSecondInputMissing", { "if=%ONE%", "of=%OUT%", "if=%MISSING%", "of=%OUT%", "/f:wav" }, -1,
            kFileNotFound.c_str(), true },
        LineCase { "AsfListNotAvailable", { "/f:wma", "/l" }, -1,
            "Processing failed.Error : system profiles cannot be listed on this system.\n\nApp:RunAsf\n" },
        LineCase { "AsfEditorNotAvailable", { "/f:asf", "-e" }, -1,
            "Processing failed.Error : the profile editor is not available on this system.\n\nApp:RunAsf\n" },
        LineCase { "AsfStreamZeroRejected", { "if=%ONE%", "of=%OUT%", "/f:wma", "/c:0" }, 0, "" },
        LineCase { "AsfUnknownOption", { "if=%ONE%", "of=%OUT%", "/f:wmv", "/x" }, 0, "" },
        LineCase { "AsfVersionStopsScan", { "if=%ONE%", "of=%OUT%", "/f:wma", "/v", "/l" }, 0,
            "This version of codecs is unsupported.\nConverting failed.\nInvalid argument\n\nApp:RunAsf\n" },
        LineCase { "AsfSystemProfileIndex", { "if=%ONE%", "of=%OUT%", "/f:wma", "profileid=3" }, 0,
            "Invalid profile: 3\nConverting failed.\nThe parameter is incorrect.\n\nAsfConverter:SetProfileById\n" },
        LineCase { "AsfMissingInput", { "if=%MISSING%", "of=%OUT%", "/f:wma" }, 0,
            "Converting failed.\nError : File not found.\n\nAsfConverter:SetInputFile\n" }),
    [](const ::testing::TestParamInfo<LineCase> &i) { return std::string(i.param.name); });

TEST(CommandLinePaths, InputPathKeepsEverythingAfterTheFirstEquals)
{
    const Media &media = Media::get();
    ASSERT_TRUE(media.ok());
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("a=b.wma"));
    ASSERT_TRUE(QFile::copy(media.path("one48.wma"), input));
    // The blanks around the path must be trimmed and only the first '=' may split the argument;
    // splitting at the last one would look for "b.wma".
    const RunResult r = audrix({ "if= " + input + " ", "of=" + dir.filePath(QStringLiteral("x=y.aif")), "/f:wav" });
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("x=y.aif"))));
    // The conversion also writes a .krv file beside the sound, under the same base name.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("x=y.krv"))));
}

TEST(CommandLinePaths, RemoveInputDeletesEachConvertedInput)
{
    const Media &media = Media::get();
    ASSERT_TRUE(media.ok());
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.wma"));
    // A copy, because "/r" deletes its input and the original is shared by other test processes.
    ASSERT_TRUE(QFile::copy(media.path("one48.wma"), input));
    const RunResult r = audrix({ "if=" + input, "of=" + dir.filePath(QStringLiteral("a.aif")), "if=" + dir.filePath("none.wma"),
        "of=" + dir.filePath(QStringLiteral("b.aif")), "/f:wav", "/r" });
    // The second pair fails and makes the whole run fail, yet the first input is gone and its
    // output stays: deletion follows each job's own result, not that of the run.
    EXPECT_EQ(static_cast<qint8>(r.exitCode), -1);
    EXPECT_FALSE(QFile::exists(input));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("a.aif"))));
}

TEST(DamagedInput, CutFileEndsWithOneClosingLine)
{
    const Media &media = Media::get();
    ASSERT_TRUE(media.ok());
    QTemporaryDir dir;
    const QByteArray whole = tavrel::test::readAll(media.path("one48.wma"));
    // The cuts leave 600 bytes, a third of the file, and all but the last 1000 bytes. The clip
    // holds about 48000 bytes of sound (3 s at 128 kbit/s), so the last cut loses only its end.
    for (const qsizetype cut : { qsizetype(600), whole.size() / 3, whole.size() - 1000 }) {
        const QString input = dir.filePath(QStringLiteral("cut%1.wma").arg(cut));
        ASSERT_TRUE(tavrel::test::writeAll(input, whole.left(cut)));
        const RunResult r = audrix({ "if=" + input, "of=" + dir.filePath(QStringLiteral("c%1.aif").arg(cut)), "/f:wav" });
        // Either result is accepted for a cut file, but a crash is not: run() reports it as -200,
        // which narrows to 56.
        ASSERT_TRUE(r.exitCode == 0 || static_cast<qint8>(r.exitCode) == -1) << r.exitCode;
        QList<QByteArray> lines = r.out.split('\n');
        // Fatal, because the closing line is read at size() - 2, just before the empty piece left
        // by the final newline.
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines.last().isEmpty());
        const QByteArray last = lines[lines.size() - 2];
        // The closing line must agree with the exit code: the exact success line for 0, a Failed
        // line otherwise.
        EXPECT_TRUE(r.exitCode == 0 ? last + '\n' == kSuccess : last.startsWith("<param status=\"Failed\""))
            << last.toStdString();
    }
}

// "/s" runs in the test copy of the program, whose power-off request only
// records that it was made.
TEST(Shutdown, PowerOffIsRequestedAfterTheJobsWhateverTheirResult)
{
    const Media &media = Media::get();
    ASSERT_TRUE(media.ok());
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("poweroff.txt"));
    // The first three runs share this record, and each request adds a line to it, so the expected
    // text grows by one "poweroff" per run.
    const QStringList env { "AUDRIX_POWEROFF_RECORD=" + record };
    RunResult r = run(QStringLiteral(AUDRIX_PROBE),
        { "if=" + media.path("one48.wma"), "of=" + dir.filePath(QStringLiteral("a.aif")), "/f:wav", "/s" }, dir.path(),
        env);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(tavrel::test::readAll(record), QByteArray("poweroff\n"));

    // The only input is missing, so the job fails, and the request must still be made. Here "/s"
    // also stands before "/f:wav", so its place among the options does not matter.
    r = run(QStringLiteral(AUDRIX_PROBE), { "if=" + dir.filePath("none.wma"), "of=" + dir.filePath("b.aif"), "/s", "/f:wav" },
        dir.path(), env);
    EXPECT_EQ(static_cast<qint8>(r.exitCode), -1);
    EXPECT_EQ(tavrel::test::readAll(record), QByteArray("poweroff\npoweroff\n"));

    // "/s" read before a failing argument still counts.
    r = run(QStringLiteral(AUDRIX_PROBE), { "/s", "/?" }, dir.path(), env);
    EXPECT_EQ(static_cast<qint8>(r.exitCode), -1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(tavrel::test::readAll(record), QByteArray("poweroff\npoweroff\npoweroff\n"));

    // A refusal is told beside the job lines, which stay as they are.
    r = run(QStringLiteral(AUDRIX_PROBE),
        { "if=" + media.path("one48.wma"), "of=" + dir.filePath(QStringLiteral("c.aif")), "/f:wav", "/s" }, dir.path(),
        { "AUDRIX_POWEROFF_REFUSE=1" });
    // The refusal changes neither the exit code nor standard output; it shows up on standard error
    // alone.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.endsWith(kSuccess));
    EXPECT_TRUE(r.err.contains("did not power off")) << r.err.toStdString();
}

TEST(Shutdown, WithoutTheOptionNothingIsRequested)
{
    const Media &media = Media::get();
    ASSERT_TRUE(media.ok());
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("poweroff.txt"));
    // The probe is used here too, since the record is what shows a request. The folder is new, so
    // a record found afterwards could only come from this run.
    const RunResult r = run(QStringLiteral(AUDRIX_PROBE),
        { "if=" + media.path("one48.wma"), "of=" + dir.filePath(QStringLiteral("a.aif")), "/f:wav" }, dir.path(),
        { "AUDRIX_POWEROFF_RECORD=" + record });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(QFile::exists(record));
}

} // namespace

} // namespace cmdline_test_unit
