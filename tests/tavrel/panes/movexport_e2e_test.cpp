// "Mov file" exports of database clips from the database pane, carried out
// by the real TavrelSchedule: each movie carries its own clip's sound,
// channel by channel, for its whole length, and the folder keeps nothing
// but the movies, also when several exports share the one export folder
// the dialog remembers.

#include "../shell/window_testutil.h"

#include "tavrelschedule/endtoend/checks.h"
#include "tavrelschedule/endtoend/harness.h"

#include "clipdb/dbmanager.h"
#include "dialogs/clip/dlgexport.h"
#include "settings/settings.h"
#include "tasks/task.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QTest>
#include <QTreeWidgetItem>
#include <QUuid>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>

namespace movexport_e2e_test_unit {

namespace
{

// A clip of the source database: the tones of its two channels, its
// picture count and the pictures it shows (a lavfi source of its own, so
// that no clip's pictures pass for another's).
struct SourceClip {
    const char *title;
    int left, right;
    int frames;
    const char *pictures;
};
const SourceClip kClips[] = {
    { "Alpha", 500, 1100, 12, "testsrc" },
    { "Bravo", 1700, 2300, 18, "testsrc2" },
    { "Charlie", 800, 2900, 15, "testsrc,negate" },
};

constexpr int kRate = 24;

// The program's window; the export dialog answers through the test, since
// the dialog itself offers no "Mov file".
class ExportWindow : public MainWindow
{
public:
    std::function<bool(DlgExport *)> answer;

protected:
    bool runExportDialog(DlgExport *dialog) override { return answer && answer(dialog); }
};

// An H.264 movie of the clip's pictures with a tone of its own in each of
// its two sound channels, as a user delivers one.
QString toneMovie(const QString &path, const SourceClip &c)
{
    const QString seconds = QString::number(double(c.frames) / kRate, 'f', 4);
    QString pictures = QLatin1String(c.pictures);
    pictures.insert(pictures.indexOf(QLatin1Char(',')) < 0 ? pictures.size() : pictures.indexOf(QLatin1Char(',')),
        QStringLiteral("=size=1920x1080:rate=%1:duration=%2").arg(kRate).arg(seconds));
    const bool ok = tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        pictures, QStringLiteral("-f"),
        QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("aevalsrc=0.4*sin(2*PI*%1*t)|0.4*sin(2*PI*%2*t):s=48000:d=%3").arg(c.left).arg(c.right).arg(seconds),
        QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
        QStringLiteral("-g"), QString::number(c.frames), QStringLiteral("-bf"), QStringLiteral("0"),
        QStringLiteral("-t"), seconds, path });
    return ok ? path : QString();
}

bool finished(const QString &report)
{
    return e2e::lastStatusIs(report, QStringLiteral("Done")) || e2e::lastStatusIs(report, QStringLiteral("Failed"))
        || e2e::lastStatusIs(report, QStringLiteral("Cancelled"));
}

// The frequency of a channel's tone over samples [from, from + count) from
// its zero crossings, snapped to the tones the sources carry when close to
// one; 0 for silence.
int toneOf(const QByteArray &pcm, int channels, int channel, int from, int count)
{
    const auto sample = [&](int i) {
        return qFromLittleEndian<qint16>(pcm.constData() + 2 * (qsizetype(i) * channels + channel));
    };
    double energy = 0;
    int crossings = 0;
    for (int i = from; i < from + count; ++i) {
        energy += double(sample(i)) * sample(i);
        if (i > from && (sample(i - 1) < 0) != (sample(i) < 0))
            ++crossings;
    }
    if (std::sqrt(energy / count) < 100)
        return 0;
    const int measured = int(std::lround(crossings * 48000.0 / (2.0 * count)));
    for (const SourceClip &c : kClips)
        for (int tone : { c.left, c.right })
            if (std::abs(measured - tone) * 50 < tone)
                return tone;
    return measured;
}

// Per channel of the movie's sound, the tones of five equal parts of the
// movie's length, as FFmpeg decodes it: "500 500 500 500 500 | 1100 ...".
std::string tonesOf(const QString &movie)
{
    const QByteArray frames = tavrel::test::ffprobe(movie, { QStringLiteral("-count_frames"), QStringLiteral("-select_streams"),
        QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("stream=nb_read_frames"),
        QStringLiteral("-of"), QStringLiteral("csv=p=0") });
    const int channels = tavrel::test::ffprobe(movie, { QStringLiteral("-select_streams"), QStringLiteral("a:0"),
        QStringLiteral("-show_entries"), QStringLiteral("stream=channels"), QStringLiteral("-of"),
        QStringLiteral("csv=p=0") }).toInt();
    QByteArray pcm;
    QString error;
    if (channels <= 0
        || !tavrel::test::runFfmpeg({ QStringLiteral("-i"), movie, QStringLiteral("-map"), QStringLiteral("0:a:0"),
               QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-acodec"), QStringLiteral("pcm_s16le"),
               QStringLiteral("-") },
            &pcm, &error))
        return "no sound: " + error.toStdString();
    // The whole length of the pictures, every part of it.
    const int samples = frames.toInt() * (48000 / kRate);
    if (samples <= 0 || pcm.size() < qsizetype(samples) * channels * 2)
        return "sound of " + std::to_string(pcm.size() / 2 / channels) + " samples for " + frames.toStdString()
            + " pictures";
    constexpr int kParts = 5;
    QStringList out;
    for (int ch = 0; ch < channels; ++ch) {
        QStringList parts;
        for (int k = 0; k < kParts; ++k)
            parts << QString::number(toneOf(pcm, channels, ch, k * samples / kParts, samples / kParts));
        out << parts.join(QLatin1Char(' '));
    }
    return out.join(QStringLiteral(" | ")).toStdString();
}

// The movie's pictures against the source movie of the clip, one by one in
// their order: "12 pictures, each as the source's" when every picture is
// the source's of the same place (all planes above 30 dB), else the count
// and the first picture that differs.
std::string picturesOf(const QString &movie, const QString &source)
{
    const std::vector<QMap<QString, double>> psnr = e2e::planePsnr({ QStringLiteral("-i"), movie, QStringLiteral("-i"),
        source }, QStringLiteral("[0:v]format=yuv444p,scale=1920:1080,setpts=N/(%1*TB)[a];"
                                 "[1:v]format=yuv444p,setpts=N/(%1*TB)[b]").arg(kRate));
    const int pictures = e2e::decodedFrames(movie, false);
    std::string out = std::to_string(pictures) + " pictures";
    if (psnr.empty())
        return out + ", none compared";
    // A movie longer or shorter than the source meets the other's last
    // picture again, and differs there.
    for (size_t i = 0; i < psnr.size(); ++i)
        for (auto it = psnr[i].cbegin(); it != psnr[i].cend(); ++it)
            if (it.value() < 30)
                return out + ", picture " + std::to_string(i) + " at " + std::to_string(int(it.value())) + " dB in "
                    + it.key().toStdString();
    return out + ", each as the source's";
}

std::string sourcePictures(const SourceClip &c)
{
    return std::to_string(c.frames) + " pictures, each as the source's";
}

// What a movie of the clip must carry: its two tones over the whole length,
// silence in the other six channels of the movie.
std::string expectedTones(const SourceClip &c)
{
    QStringList out;
    for (int ch = 0; ch < 8; ++ch) {
        const int tone = ch == 0 ? c.left : ch == 1 ? c.right : 0;
        out << QStringLiteral("%1 %1 %1 %1 %1").arg(tone);
    }
    return out.join(QStringLiteral(" | ")).toStdString();
}

// One export: the clip (an index into kClips) and the movie file chosen.
struct Export {
    int clip;
    const char *movie;
};

struct Case {
    const char *name;
    std::vector<Export> exports; // in this order
};

class MovExportWithExecutor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.init());
        // The source clips, imported by the program from the movies.
        std::vector<e2e::TaskOnDisk> imports;
        for (const SourceClip &c : kClips) {
            const QString movie = toneMovie(sourceMovie(c), c);
            ASSERT_FALSE(movie.isEmpty());
            QString error;
            imports.push_back(e2e::readTask(e2e::writeImportTask(x, movie, QStringLiteral("Default H264"),
                QLatin1String(c.title), QUuid::createUuid().toString(QUuid::WithoutBraces), e2e::SourceKind::File,
                &error)));
            ASSERT_FALSE(imports.back().file.isEmpty()) << error.toStdString();
        }
        ASSERT_TRUE(x.start());
        for (const e2e::TaskOnDisk &t : imports) {
            ASSERT_TRUE(x.waitFor([&] { return finished(t.report); }, e2e::kRunMs));
            ASSERT_TRUE(e2e::lastStatusIs(t.report, QStringLiteral("Done"))) << e2e::dump(e2e::statusLines(t.report));
            ASSERT_TRUE(x.waitForClipListed(t.uuid, e2e::kRunMs));
        }
        ASSERT_EQ(x.terminate(), 0);

        window = tavrel::test::makeWindowWithValidConnections<ExportWindow>();
        ASSERT_TRUE(window->dbManager->loadDatabase(x.db(), nullptr, nullptr, true, nullptr));
        // What the thumbnail job does: every row enabled.
        for (myCDB *c : window->dbManager->clips()) {
            c->loadThumbnail();
            window->dbManager->refreshItem(c);
        }
        window->resize(1000, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->tabWidget->setCurrentIndex(1);
        QApplication::processEvents();
    }

    void TearDown() override { window.reset(); }

    myCDB *clipTitled(const QString &title) const
    {
        for (myCDB *c : window->dbManager->clips())
            if (c->m_entry.m_media.title == title)
                return c;
        return nullptr;
    }

    // A click on the clip's row, then on "Export...", the dialog saving
    // the movie as `movie`; the folder the dialog offered.
    QString exportFromPane(const QString &title, const std::function<QString(const QString &offered)> &movie)
    {
        myCDB *clip = clipTitled(title);
        EXPECT_NE(clip, nullptr) << title.toStdString();
        if (!clip)
            return QString();
        QTreeWidget *list = window->lwDb;
        const int column = list->header()->sectionViewportPosition(1) + list->columnWidth(1) / 2;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
            QPoint(column, list->visualItemRect(clip->m_treeItem).center().y()));
        EXPECT_EQ(window->dbManager->current(), clip);
        QString offered;
        window->answer = [&](DlgExport *d) {
            offered = d->exportFolder;
            d->destinations[0] = movie(offered);
            d->formats[0] = QStringLiteral("Mov file");
            d->exportFolder = QFileInfo(d->destinations[0]).absolutePath();
            return true;
        };
        EXPECT_TRUE(window->pbExport->isEnabled());
        QTest::mouseClick(window->pbExport, Qt::LeftButton);
        window->answer = nullptr;
        return offered;
    }

    QString sourceMovie(const SourceClip &c) const
    {
        return x.root() + QStringLiteral("/%1.mov").arg(QLatin1String(c.title));
    }

    std::set<QString> taskFiles() const
    {
        const QStringList names = QDir(x.tasksFolder()).entryList({ QStringLiteral("*.xml") }, QDir::Files);
        return std::set<QString>(names.begin(), names.end());
    }

    e2e::Executor x;
    std::unique_ptr<ExportWindow> window;
};

// Exports queued into one folder before the executor takes them, each of
// another clip: every export and every sound step ends "Done", each movie
// is there under the name chosen for it with its own clip's pictures and
// tones, and no index or description is left beside the movies. Names
// that share what comes before their first dot are names of their own.
TEST_F(MovExportWithExecutor, EachMovieCarriesItsOwnClipsSoundAndNothingIsLeft)
{
    const Case cases[] = {
        { "one export", { { 0, "Alpha.mov" } } },
        { "two exports into one folder", { { 0, "Alpha.mov" }, { 1, "Bravo.mov" } } },
        { "names alike up to the first dot",
            { { 0, "Reel.1.mov" }, { 1, "Reel.2.mov" }, { 2, "promo.final.mov" } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = x.root() + QStringLiteral("/exports-") + QString::number(&c - cases);
        ASSERT_TRUE(QDir().mkpath(out));
        const std::set<QString> before = taskFiles();
        QStringList movies;
        for (size_t i = 0; i < c.exports.size(); ++i) {
            const QString title = QLatin1String(kClips[c.exports[i].clip].title);
            const QString movie = QLatin1String(c.exports[i].movie);
            const QString offered = exportFromPane(title, [&](const QString &offeredFolder) {
                // The first goes where the user browses to; the next one
                // into the folder the dialog remembered.
                return (i == 0 ? out : offeredFolder) + QLatin1Char('/') + movie;
            });
            if (i > 0) {
                EXPECT_EQ(offered, out);
            }
            movies << movie;
        }
        std::vector<e2e::TaskOnDisk> exports;
        for (const QString &name : taskFiles())
            if (!before.count(name))
                exports.push_back(e2e::readTask(x.tasksFolder() + QLatin1Char('/') + name));
        ASSERT_EQ(exports.size(), c.exports.size());

        // The sound steps the exports leave are new task files too.
        std::vector<e2e::TaskOnDisk> steps;
        const auto allDone = [&] {
            steps.clear();
            for (const QString &name : taskFiles())
                if (!before.count(name))
                    steps.push_back(e2e::readTask(x.tasksFolder() + QLatin1Char('/') + name));
            if (steps.size() < 2 * c.exports.size())
                return false;
            for (const e2e::TaskOnDisk &t : steps)
                if (!finished(t.report))
                    return false;
            return true;
        };
        ASSERT_TRUE(x.start());
        EXPECT_TRUE(x.waitFor(allDone, e2e::kRunMs));
        EXPECT_EQ(x.terminate(), 0);
        EXPECT_EQ(steps.size(), 2 * c.exports.size());
        for (const e2e::TaskOnDisk &t : steps) {
            SCOPED_TRACE(QFileInfo(t.file).fileName().toStdString());
            EXPECT_TRUE(e2e::lastStatusIs(t.report, QStringLiteral("Done"))) << e2e::dump(e2e::statusLines(t.report));
        }

        for (size_t i = 0; i < c.exports.size(); ++i) {
            SCOPED_TRACE(movies[int(i)].toStdString());
            const SourceClip &clip = kClips[c.exports[i].clip];
            const QString movie = out + QLatin1Char('/') + movies[int(i)];
            EXPECT_EQ(picturesOf(movie, sourceMovie(clip)), sourcePictures(clip));
            EXPECT_EQ(tonesOf(movie), expectedTones(clip));
        }
        QStringList left = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        left.sort();
        movies.sort();
        EXPECT_EQ(left.join(QLatin1Char(' ')).toStdString(), movies.join(QLatin1Char(' ')).toStdString());
    }
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());
}

} // namespace

} // namespace movexport_e2e_test_unit
