// The QuickTime movie exports of the conversion worker: where the movie may
// go, and the "Audio_dub_for_export" task a "Mov file" export leaves behind,
// written through the task writer and read back as the executor reads it.

#include "convert/exportmov.h"

#include "clipdb/cdb.h"
#include "clipdb/krvmedia.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"
#include "sources/taskwriter.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{

// A 48 kHz 16-bit PCM WAV file with `channels` channels of a ramp.
QByteArray wavBytes(int channels, int samples)
{
    QByteArray data(samples * channels * 2, '\0');
    for (int k = 0; k < samples * channels; ++k)
        qToLittleEndian<qint16>(qint16(k % 20000 + 1), data.data() + 2 * k);
    QByteArray h(44, '\0');
    auto le = [&h](int at, quint32 v, int n) {
        for (int i = 0; i < n; ++i)
            h[at + i] = char(v >> (8 * i));
    };
    h.replace(0, 4, "RIFF");
    le(4, quint32(36 + data.size()), 4);
    h.replace(8, 8, "WAVEfmt ");
    le(16, 16, 4);
    le(20, 1, 2);
    le(22, quint32(channels), 2);
    le(24, 48000, 4);
    le(28, quint32(48000 * channels * 2), 4);
    le(32, quint32(channels * 2), 2);
    le(34, 16, 2);
    h.replace(36, 4, "data");
    le(40, quint32(data.size()), 4);
    return h + data;
}

// --- The movie path ---

TEST(MoviePath, FolderAndTitleOfAnAbsolutePath)
{
    QTemporaryDir tmp;
    const QString out = tmp.filePath(QStringLiteral("Exports"));
    ASSERT_TRUE(QDir().mkpath(out));
    struct Case {
        const char *path; // below the temporary folder
        const char *folder;
        const char *title;
    } cases[] = {
        { "/Exports/promo.final.mov", "/Exports", "promo" },
        { "/Exports/promo.mov", "/Exports", "promo" },
        { "/Exports/promo", "/Exports", "promo" },
        { "/Exports/../Exports/trailer.mov", "/Exports", "trailer" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        QString folder, title, error;
        EXPECT_TRUE(movexport::splitMoviePath(tmp.path() + QLatin1String(c.path), folder, title, error))
            << error.toStdString();
        EXPECT_EQ(folder, tmp.path() + QLatin1String(c.folder));
        EXPECT_EQ(title, QLatin1String(c.title));
    }
}

TEST(MoviePath, RefusesWhatIsNotAnExistingFolderAndAPlainName)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.filePath(QStringLiteral("Exports"))));
    ASSERT_TRUE(tavrel::test::writeAll(tmp.filePath(QStringLiteral("file")), "x"));
    const QString t = tmp.path();
    struct Case {
        const char *name;
        QString path;
    } cases[] = {
        { "empty", QString() },
        { "relative", QStringLiteral("Exports/promo.mov") },
        { "missing folder", t + QStringLiteral("/Missing/promo.mov") },
        { "folder is a file", t + QStringLiteral("/file/promo.mov") },
        { "no file name", t + QStringLiteral("/Exports/") },
        { "dot dot", t + QStringLiteral("/Exports/..") },
        { "no title", t + QStringLiteral("/Exports/.mov") },
        { "backslash", t + QStringLiteral("/Exports/a\\b.mov") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString folder, title, error;
        EXPECT_FALSE(movexport::splitMoviePath(c.path, folder, title, error));
        EXPECT_EQ(error.toStdString(), (QStringLiteral("Error: Invalid movie path ") + c.path).toStdString());
    }
}

// --- The audio dubbing task of a "Mov file" export ---

class DubTask : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        m_oldDb = globalSettings().databaseFolder();
        CSettings::writeKey(QStringLiteral("/settings/Database"), tmp.filePath(QStringLiteral("DB")));
        ASSERT_TRUE(globalSettings().load(false, true));
        tasks = globalSettings().tasksFolder();
        ASSERT_EQ(tasks, tmp.filePath(QStringLiteral("DB_Tasks")));
        ASSERT_TRUE(QDir().mkpath(tasks));
        out = tmp.filePath(QStringLiteral("Exports"));
        ASSERT_TRUE(QDir().mkpath(out));
    }
    void TearDown() override
    {
        setTaskWriterHooks({});
        CSettings::writeKey(QStringLiteral("/settings/Database"), m_oldDb);
        globalSettings().load(false, false);
    }

    // A database clip whose sound is a WAV file of `channels` channels.
    QString sourceClip(int channels, const QString &audioName = QStringLiteral("Source.wav"))
    {
        const QString uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-000000000001");
        const QString folder = globalSettings().databaseFolder() + QStringLiteral("/Source-") + uuid;
        EXPECT_TRUE(QDir().mkpath(folder));
        KrvMedia m;
        krv_media_clear(&m);
        krv_uuid_parse(m.uuid, uuid);
        m.title = QStringLiteral("Source");
        m.enc_type = QStringLiteral("MPEG2");
        m.frame_rate_num = 25;
        m.frame_rate_den = 1;
        m.video_path = QStringLiteral("Source.m2v");
        m.video_index_path = QStringLiteral("Source.m2v.idx");
        m.audio_path = audioName;
        m.audio_tracks = channels;
        m.audio_type = 1;
        m.audio_sample_rate = 48000;
        m.video_frames = 24;
        m.audio_frames = 24;
        myCDB clip;
        EXPECT_TRUE(clip.writeNewContentDbc(folder, m));
        EXPECT_TRUE(tavrel::test::writeAll(folder + QStringLiteral("/Source.m2v"), QByteArray(64, '\0')));
        EXPECT_TRUE(tavrel::test::writeAll(folder + QLatin1Char('/') + audioName, wavBytes(channels, 48000)));
        return folder;
    }

    // The movie's description as the export's import leaves it in the folder.
    void exportedMovie()
    {
        KrvMedia m;
        krv_media_clear(&m);
        m.title = QStringLiteral("promo");
        m.enc_type = QStringLiteral("UNCOMP");
        m.frame_rate_num = 25;
        m.frame_rate_den = 1;
        m.video_path = QStringLiteral("promo.mov");
        m.video_index_path = QStringLiteral("promo.mov.vid.idx");
        m.audio_path = QStringLiteral("promo.mov");
        m.audio_index_path = QStringLiteral("promo.mov.aud.idx");
        m.audio_tracks = 8;
        m.audio_type = 1;
        m.video_frames = 24;
        m.audio_frames = 24;
        myCDB clip;
        ASSERT_TRUE(clip.writeNewContentDbc(out, m));
    }

    // A "Mov file" entry exporting the clip in `clipFolder`.
    CFullTask &entry(const QString &clipFolder)
    {
        full = std::make_unique<CFullTask>();
        full->identifier = QStringLiteral("20260101120000123");
        full->uuid = QStringLiteral("6f1d2b7a-3c4e-4d5f-8a9b-0c1d2e3f4a5b");
        full->title = QStringLiteral("promo");
        full->encoding = QStringLiteral("UNCOMP");
        auto *step = new CTask;
        step->type = QStringLiteral("Mov file");
        step->identifier = full->identifier;
        step->job.profile.m_videoCodec = QStringLiteral("UNCOMP");
        step->job.destination.m_category = QStringLiteral("trailer");
        auto *in = new CMyInputSource(clipFolder + QStringLiteral("/Source.m2v"), false, QString());
        step->job.inputs.append(in);
        full->tasks.append(step);
        return *full;
    }

    QStringList taskFiles() const
    {
        return QDir(tasks).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir tmp;
    QString tasks;
    QString out;
    std::unique_ptr<CFullTask> full;
    QString m_oldDb;
};

TEST_F(DubTask, OneTrackPerSourceChannelOntoTheExportedMovie)
{
    for (int channels : { 2, 6 }) {
        SCOPED_TRACE(channels);
        for (const QString &f : taskFiles())
            QFile::remove(tasks + QLatin1Char('/') + f);
        const QString clip = sourceClip(channels);
        exportedMovie();
        QString error, path;
        ASSERT_TRUE(movexport::writeAudioDubTask(entry(clip), out, error, &path)) << error.toStdString();
        ASSERT_EQ(taskFiles().size(), 1);
        EXPECT_EQ(QFileInfo(path).absolutePath(), tasks);
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QLatin1String("[Audio_dub_for_export]")));

        CTask read;
        ASSERT_TRUE(read.readTaskFile(path)) << read.errorText.toStdString();
        EXPECT_EQ(read.type, QStringLiteral("Audio_dub_for_export"));
        EXPECT_EQ(read.priority, QStringLiteral("Normal"));
        EXPECT_FALSE(read.noExtraFiles);
        EXPECT_FALSE(read.createdByPlugin);
        EXPECT_TRUE(read.destIsDatabase);
        EXPECT_TRUE(read.dropinFolder.isEmpty());
        EXPECT_FALSE(read.identifier.isEmpty());
        EXPECT_EQ(read.job.destination.m_entry.m_uuid, full->uuid);
        EXPECT_EQ(read.job.destination.m_category, QStringLiteral("trailer"));
        EXPECT_EQ(read.profileCodec(), QStringLiteral("UNCOMP"));
        ASSERT_EQ(read.job.inputCount(), 1);
        EXPECT_EQ(read.sourceFile(0), out + QStringLiteral("/content.dbc"));

        const CAudioDubbing &dub = read.audioDubbing();
        ASSERT_EQ(dub.trackCount(), channels);
        int k = 0;
        for (const AudioDubTrackPair &p : dub.pairs) {
            for (const AudioDubTrack &t : p.track) {
                if (!t.used)
                    continue;
                EXPECT_EQ(t.file, clip + QStringLiteral("/Source.wav"));
                EXPECT_EQ(t.type, int(AUDIO_DUB_AUDIO));
                EXPECT_EQ(t.trackPos, k);
                ++k;
            }
        }
        EXPECT_EQ(k, channels);
    }
}

TEST_F(DubTask, FailuresNameTheirCauseAndLeaveNoTask)
{
    exportedMovie();
    struct Case {
        const char *name;
        std::function<QString(DubTask &)> setUp; // the source FILE
        std::function<QString(const QString &file)> error;
    } cases[] = {
        { "source clip unreadable",
            [](DubTask &t) {
                const QString folder = t.tmp.filePath(QStringLiteral("NotAClip"));
                QDir().mkpath(folder);
                return folder;
            },
            [](const QString &file) { return QStringLiteral("Error: Failed to read source database %1.").arg(file); } },
        { "source audio missing",
            [](DubTask &t) {
                const QString clip = t.sourceClip(2);
                QFile::remove(clip + QStringLiteral("/Source.wav"));
                return clip;
            },
            [](const QString &) { return QStringLiteral("Error: Failed to read source file for dub task with mov export."); } },
        { "source audio named outside the clip",
            [](DubTask &t) {
                const QString clip = t.sourceClip(2, QStringLiteral("../Source.wav"));
                return clip;
            },
            [](const QString &) { return QStringLiteral("Error: Failed to read source file for dub task with mov export."); } },
        { "task folder not writable",
            [](DubTask &t) {
                const QString clip = t.sourceClip(2);
                // A file where the folder should be: refused for root too.
                QDir(t.tasks).removeRecursively();
                tavrel::test::writeAll(t.tasks, "x");
                return clip;
            },
            [](const QString &) { return QStringLiteral("Error: Failed to create dub task for mov export."); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString clip = c.setUp(*this);
        const QString file = clip + QStringLiteral("/Source.m2v");
        QString error;
        EXPECT_FALSE(movexport::writeAudioDubTask(entry(clip), out, error));
        EXPECT_EQ(error.toStdString(), c.error(file).toStdString());
        if (QFileInfo(tasks).isDir()) {
            EXPECT_TRUE(taskFiles().isEmpty()) << taskFiles().join(' ').toStdString();
        }
        QFile::remove(tasks);
        QDir().mkpath(tasks);
    }
}

} // namespace
