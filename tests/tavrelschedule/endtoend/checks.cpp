/*
 * Checks finished clips with independent tools and drives the program through whole runs. ffmpeg,
 * ffprobe, sha1sum and xmllint run as child processes, and their answers are compared with the
 * clip's description, its packing list and the schemas. The run helpers start an Executor, poll
 * the tasks' reports until a final status, and then look the clip up through a second database
 * reader. Most problems are recorded as gtest failures while the helper still returns a value, so
 * callers have to look at the result before using it.
 */
#include "checks.h"
#include "media.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

namespace e2e {

QByteArray probe(const QString &path, const QStringList &args)
{
    return tavrel::test::ffprobe(path, args);
}

// Counts the lines of FFmpeg's framemd5 output, which has one for each decoded picture besides
// headers starting with '#'. Returns -1 when ffmpeg fails or takes over five minutes, so a failure
// cannot pass for an empty track.
int decodedFrames(const QString &path, bool jpeg2000)
{
    QStringList args { QStringLiteral("-v"), QStringLiteral("error") };
    // Placed before -i, the option picks the decoder of the input and not an encoder for the
    // output.
    if (jpeg2000)
        args << QStringLiteral("-c:v") << QStringLiteral("libopenjpeg");
    args << QStringLiteral("-i") << path << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-f")
         << QStringLiteral("framemd5") << QStringLiteral("-");
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), args);
    if (!p.waitForFinished(300000) || p.exitCode() != 0)
        return -1;
    int decoded = 0;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
        decoded += !line.startsWith('#') && !line.trimmed().isEmpty() ? 1 : 0;
    return decoded;
}

// Text that is not a number, such as the empty answer of a failed probe, becomes 0.
double durationOf(const QString &path)
{
    return probe(path, { QStringLiteral("-show_entries"), QStringLiteral("format=duration"), QStringLiteral("-of"),
                           QStringLiteral("csv=p=0") })
        .toDouble();
}

std::vector<int32_t> firstChannel(const QString &path, int channels)
{
    return firstChannel(QStringList { QStringLiteral("-i"), path }, channels);
}

// The samples arrive interleaved and are not remixed, so `channels` must be the stream's real
// count, and at least 1 for the loop to advance. With 2 channels a step is 8 bytes, and the
// samples at 0, 8, 16 and so on are kept.
std::vector<int32_t> firstChannel(const QStringList &input, int channels)
{
    QByteArray raw;
    QString error;
    if (!tavrel::test::runFfmpeg(input + QStringList { QStringLiteral("-map"), QStringLiteral("0:a:0"),
                                     QStringLiteral("-f"), QStringLiteral("s32le"), QStringLiteral("-") },
            &raw, &error)) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    std::vector<int32_t> out;
    const qsizetype frame = qsizetype(channels) * 4;
    // An incomplete frame at the end is left out.
    for (qsizetype at = 0; at + frame <= raw.size(); at += frame) {
        int32_t v;
        std::memcpy(&v, raw.constData() + at, 4);
        out.push_back(v);
    }
    return out;
}

// Only exact zeros count as silence, and a start must exceed an eighth of full scale (1 << 28 of 1
// << 31). After 4800 zeros a loud sample is a start; after 4799 it is not.
std::vector<qint64> beepStarts(const std::vector<int32_t> &samples)
{
    std::vector<qint64> out;
    // Begins as if silence had gone before, so that a beep on the very first sample is found.
    qint64 quiet = 4800;
    for (size_t k = 0; k < samples.size(); ++k) {
        const bool loud = samples[k] > (1 << 28) || samples[k] < -(1 << 28);
        if (loud && quiet >= 4800)
            out.push_back(qint64(k));
        // A soft sample other than zero also resets the count, so a beep that fades in is not
        // recorded.
        quiet = samples[k] == 0 ? quiet + 1 : 0;
    }
    return out;
}

QString clipPictures(const QString &video)
{
    QString line = QString::fromLatin1(probe(video,
        { QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
            QStringLiteral("stream=width,height,sample_aspect_ratio,r_frame_rate"), QStringLiteral("-of"),
            QStringLiteral("csv=p=0") }));
    // An elementary stream's fields that it lacks leave empty columns.
    while (line.endsWith(QLatin1Char(',')))
        line.chop(1);
    // Only the columns at the end are dropped; an empty one in the middle stays and keeps the
    // later ones in place.
    return line;
}

QByteArray sha1Base64(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("sha1sum"), { path });
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QByteArray();
    // sha1sum prints 40 hex digits and then the file name. The digits become 20 bytes and those 28
    // base64 characters, the form in which the packing list is searched.
    return QByteArray::fromHex(p.readAllStandardOutput().left(40)).toBase64();
}

QString onlyFile(const QString &folder, const QString &glob)
{
    const QStringList files = QDir(folder).entryList({ glob }, QDir::Files);
    return files.size() == 1 ? folder + QLatin1Char('/') + files[0] : QString();
}

QString schemaErrors(const QString &file, const QString &schema)
{
    // onlyFile gives an empty path for no match or several, which has to count as a complaint here
    // because an empty result means valid.
    if (file.isEmpty())
        return QStringLiteral("no file");
    const QString schemas = tavrel::test::dataPath(QStringLiteral("clipdb/schemas"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The catalog points the schemas' references to local copies, and --nonet keeps xmllint from
    // fetching any.
    env.insert(QStringLiteral("XML_CATALOG_FILES"), schemas + QStringLiteral("/catalog.xml"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xmllint"), { QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--schema"),
                                           schemas + QLatin1Char('/') + schema, file });
    if (!p.waitForFinished(60000))
        return QStringLiteral("xmllint did not run");
    return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardError());
}

// The last line must carry `done` and 100 %. Before that, one and the same line must be Running
// with a whole percentage such as "42 %" and a digit in its remaining time; the three spread over
// several lines do not count.
void expectProgressThenDone(const std::vector<Status> &lines, const char *done)
{
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().status.toStdString(), std::string(done)) << dump(lines);
    EXPECT_EQ(lines.back().progress.toStdString(), std::string("100 %")) << dump(lines);
    static const QRegularExpression percent(QStringLiteral("^\\d+ %$"));
    static const QRegularExpression remaining(QStringLiteral("\\d"));
    bool progressed = false;
    for (const Status &l : lines)
        progressed = progressed
            || (l.status == QLatin1String("Running") && percent.match(l.progress).hasMatch()
                && remaining.match(l.remaining).hasMatch());
    EXPECT_TRUE(progressed) << "no running line with a percentage and a remaining time\n" << dump(lines);
}

// Uses EXPECT throughout, since gtest's ASSERT macros cannot leave a function that returns a
// value. The search in the text is case-sensitive, the one among the loaded clips is not.
QString expectClipInDatabase(const QString &db, const QString &uuid)
{
    const QByteArray list = tavrel::test::readAll(db + QStringLiteral("/db_content.xml"));
    EXPECT_TRUE(list.contains(uuid.toLatin1())) << "db_content.xml lacks " << uuid.toStdString();
    CDbManager second(nullptr, nullptr, nullptr, nullptr, false);
    EXPECT_TRUE(second.load(db, nullptr, nullptr, false));
    QString folder;
    for (const myCDB *clip : second.clips())
        if (clip->m_entry.m_uuid.compare(uuid, Qt::CaseInsensitive) == 0)
            folder = clip->m_entry.m_folder;
    EXPECT_FALSE(folder.isEmpty()) << "a second reader of " << db.toStdString() << " does not see " << uuid.toStdString();
    // A relative folder is taken as lying below the database: "a/b" becomes db + "/a/b".
    if (!folder.isEmpty() && QFileInfo(folder).isRelative())
        folder = db + QLatin1Char('/') + folder;
    if (!folder.isEmpty()) {
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/content.dbc"))) << folder.toStdString();
    }
    return folder;
}

QString expectDoneClip(const QString &db, const TaskOnDisk &task)
{
    const std::vector<Status> lines = statusLines(task.report);
    if (lines.empty()) {
        ADD_FAILURE() << "no status in " << task.report.toStdString();
        return QString();
    }
    // The comparison is exact: "Done " with a trailing space, the status of a task done with
    // warnings, fails here.
    EXPECT_EQ(lines.back().status.toStdString(), std::string("Done")) << dump(lines);
    return expectClipInDatabase(db, task.uuid);
}

void expectDcpClip(const QString &folder, const DcpExpectation &e)
{
    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, folder)) << folder.toStdString();
    const KrvMedia &m = clip.m_entry.m_media;
    const QString video = folder + QLatin1Char('/') + m.video_path;
    // The description holds one less than the count: 24 pictures are stored as 23.
    EXPECT_EQ(m.video_frames + 1, e.frames);
    EXPECT_EQ(decodedFrames(video, e.jpeg2000), e.frames) << video.toStdString();
    // Both parts of the rate are checked first because the duration divides by them. At 24/1, 48
    // pictures must last 2 seconds, to within a millisecond.
    ASSERT_GT(m.frame_rate_num, 0);
    ASSERT_GT(m.frame_rate_den, 0);
    EXPECT_NEAR(durationOf(video), e.frames * double(m.frame_rate_den) / m.frame_rate_num, 0.001);
    if (!e.pixelFormat.isEmpty()) {
        EXPECT_EQ(probe(video, { QStringLiteral("-show_entries"), QStringLiteral("stream=pix_fmt"), QStringLiteral("-of"),
                                 QStringLiteral("csv=p=0") })
                      .toStdString(),
            e.pixelFormat.toStdString());
    }
    const QString pkl = onlyFile(folder, QStringLiteral("PKL_*.xml"));
    const QByteArray list = tavrel::test::readAll(pkl);
    EXPECT_TRUE(list.contains("<Hash>" + sha1Base64(video) + "</Hash>")) << "picture digest";
    if (e.sound) {
        const QString audio = folder + QLatin1Char('/') + m.audio_path;
        // Both counts come from the description and follow the same convention, so they are
        // compared as they stand.
        EXPECT_EQ(m.audio_frames, m.video_frames);
        EXPECT_EQ(m.audio_tracks, 2);
        EXPECT_NEAR(durationOf(audio), durationOf(video), 0.001);
        EXPECT_TRUE(list.contains("<Hash>" + sha1Base64(audio) + "</Hash>")) << "sound digest";
    }
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/VOLINDEX")));
    // A packaging format of 0 selects the Interop schemas, any other value the SMPTE ones.
    expectValidPackage(folder, m.packaging_format != 0);
}

void expectValidPackage(const QString &folder, bool smpte)
{
    const struct {
        QString file, schema;
    } xml[] = {
        { onlyFile(folder, QStringLiteral("CPL_*.xml")),
            smpte ? QStringLiteral("SMPTE-429-7-2006-CPL.xsd") : QStringLiteral("PROTO-ASDCP-CPL-20040511.xsd") },
        { onlyFile(folder, QStringLiteral("PKL_*.xml")),
            smpte ? QStringLiteral("SMPTE-429-8-2006-PKL.xsd") : QStringLiteral("PROTO-ASDCP-PKL-20040311.xsd") },
        { folder + QStringLiteral("/ASSETMAP"),
            smpte ? QStringLiteral("SMPTE-429-9-2007-AM.xsd") : QStringLiteral("PROTO-ASDCP-AM-20040311.xsd") },
    };
    // All three files are checked even when one fails, and a missing CPL or PKL shows up as "no
    // file".
    for (const auto &x : xml)
        EXPECT_EQ(schemaErrors(x.file, x.schema).toStdString(), std::string()) << x.file.toStdString();
}

// Failure and cancelling count as well, so that a wait ends at once and not at its time limit.
// Callers that need success must check for "Done" themselves.
bool finished(const QString &report)
{
    return lastStatusIs(report, QStringLiteral("Done")) || lastStatusIs(report, QStringLiteral("Failed"))
        || lastStatusIs(report, QStringLiteral("Cancelled"));
}

bool runUntilFinished(Executor &x, const std::vector<TaskOnDisk> &tasks)
{
    if (!x.start())
        return false;
    // One time limit covers all the tasks together. The outcome is kept and not returned yet, so
    // that the program is ended after a timeout too.
    const bool ended = x.waitFor(
        [&] { return std::all_of(tasks.begin(), tasks.end(), [](const TaskOnDisk &t) { return finished(t.report); }); },
        kRunMs);
    EXPECT_EQ(x.terminate(), 0);
    // Read after the program has ended, so that reports written at its exit are included.
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
    return ended;
}

// Waits for the imports one after another, each step with its own time limit, and stops at the
// first that fails. An entry can be empty when the second reader did not find the clip.
std::vector<QString> clipsOfImports(Executor &x, const std::vector<TaskOnDisk> &imports)
{
    std::vector<QString> folders;
    if (!x.start()) {
        ADD_FAILURE() << "the program did not start";
        return folders;
    }
    for (const TaskOnDisk &import : imports) {
        if (!x.waitFor([&] { return finished(import.report); }, kRunMs)) {
            ADD_FAILURE() << import.title.toStdString() << " did not finish";
            // Leaves the loop and not the function, because the program still has to be ended
            // below.
            break;
        }
        if (!lastStatusIs(import.report, QStringLiteral("Done"))) {
            ADD_FAILURE() << import.title.toStdString() << ": " << dump(statusLines(import.report));
            break;
        }
        // The status and the clip list are awaited separately, so the database is read only once
        // the clip is listed.
        if (!x.waitForClipListed(import.uuid, kRunMs)) {
            ADD_FAILURE() << import.title.toStdString() << " is not listed";
            break;
        }
        folders.push_back(expectClipInDatabase(x.db(), import.uuid));
    }
    EXPECT_EQ(x.terminate(), 0);
    return folders;
}

// The title also names the movie file, so it must be usable as a file name. `uuid` is set before
// the import is written, and so has a value even when the import fails.
QString importedClip(Executor &x, const QString &title, QString &uuid)
{
    const QString movie = h264Movie(x.root() + QLatin1Char('/') + title + QStringLiteral(".mov"), 6);
    EXPECT_FALSE(movie.isEmpty());
    uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    const TaskOnDisk import = readTask(
        writeImportTask(x, movie, QStringLiteral("Default H264"), title, uuid, SourceKind::File, &error));
    EXPECT_FALSE(import.file.isEmpty()) << error.toStdString();
    // The program is not started without a task to run.
    if (import.file.isEmpty() || !x.start())
        return QString();
    // A timeout is only recorded here; the status check that follows decides whether to go on.
    EXPECT_TRUE(x.waitFor([&] { return finished(import.report); }, kRunMs));
    if (!lastStatusIs(import.report, QStringLiteral("Done"))) {
        ADD_FAILURE() << dump(statusLines(import.report));
        return QString();
    }
    EXPECT_TRUE(x.waitForClipListed(uuid, kRunMs));
    return expectClipInDatabase(x.db(), uuid);
}

} // namespace e2e
