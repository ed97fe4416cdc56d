// Opening a clip database of 10,000 generated clips, side by side with the
// floor of each way in:
//   - from its list file db_content.xml, against QXmlStreamReader alone
//     reading that file token by token;
//   - by scanning its clip folders (which also rebuilds the list file),
//     against QFile reading every clip's content.dbc.
// Each is timed best of several alternating rounds, warm cache. The memory a
// loaded clip costs is taken from the heap's own count.
//
//   bench_clipdb_opendb [clips] [rounds] [scan|list|files|stream]
// Exit status 1 when a way in takes more than 3 times its floor.

#include "clipdb/dbmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace
{

// Generates a database of synthetic clips in a temporary directory, then loads it once by scan, so
// that the list file exists and the clip count is proven before anything is timed. From there a
// third argument runs one loop on its own and exits without a report; otherwise four closures over
// the same paths are timed in turn. Two of them load through a new CDbManager, and two do only the
// raw file reading underneath. The loading closures also leave their clip counts behind, and the
// exit status depends on those counts as well as on the two time ratios.
QString makeDatabase(const QString &db, int clips)
{
    QDir().mkpath(db);
    CDbManager type(nullptr, nullptr, nullptr, nullptr, false);
    type.writeDbTypeXml(db + "/DB_type.xml", QStringLiteral("DCP/PLX"), -1);
    for (int i = 0; i < clips; ++i) {
        myCDB c;
        KrvMedia &m = c.m_entry.m_media;
        // The number is zero-padded to five digits, so i = 42 gives "Clip 00042"; the track file
        // names and the folder name below are built from this title.
        m.title = QStringLiteral("Clip %1").arg(i, 5, 10, QLatin1Char('0'));
        m.enc_type = QStringLiteral("JP2K FOR DCINEMA");
        m.packaging_format = i % 2;
        m.video_standard = 33;
        m.video_fps = 24;
        m.video_frames = 1000 + i;
        m.audio_frames = 1000 + i;
        m.audio_tracks = 6;
        m.video_path = m.title + QStringLiteral(".v.mxf");
        m.audio_path = m.title + QStringLiteral(".a.mxf");
        m.comment = QStringLiteral("Feature/trailer");
        krv_uuid_generate(m.uuid);
        // A fresh UUID ends the folder name, so the folders differ from run to run even though the
        // titles repeat.
        const QString folder = db + QLatin1Char('/') + m.title + QLatin1Char('-') + uuidText(m.uuid);
        QDir().mkpath(folder);
        if (!c.writeNewContentDbc(folder, m))
            return QStringLiteral("cannot write ") + folder;
    }
    // An empty string means success; main prints any other text and exits with 2.
    return QString();
}

double bestOf(int rounds, const std::function<void()> &fn)
{
    // Starts above any real time, so the first round always replaces it. Times are in
    // milliseconds: 2,500,000 ns becomes 2.5. With no rounds at all the 1e300 itself is returned.
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        fn();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int clips = argc > 1 ? atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? atoi(argv[2]) : 5;
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("db"));
    const QString error = makeDatabase(db, clips);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    const QString list = db + QStringLiteral("/db_content.xml");
    {
        CDbManager first(nullptr, nullptr, nullptr, nullptr, false);
        // Must run before the list file is read below, since this scan is what writes
        // db_content.xml; makeDatabase leaves only DB_type.xml and the clip folders.
        first.loadDatabase(db, nullptr, nullptr, true, nullptr);
        if (first.clipCount() != clips) {
            std::fprintf(stderr, "scan found %lld of %d clips\n", qlonglong(first.clipCount()), clips);
            return 2;
        }
    }
    // The paths are collected here, outside the timing, so the floor of the scan covers opening
    // and reading the files but not listing the folders. Only directories are taken, which leaves
    // out the XML files lying beside them.
    QStringList dbcFiles;
    for (const QString &name : QDir(db).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        dbcFiles << db + QLatin1Char('/') + name + QStringLiteral("/content.dbc");

    // "scan", "list", "files" or "stream" as third argument: only that, for
    // a profiler or a processor-time count.
    if (argc > 3) {
        for (int r = 0; r < rounds; ++r) {
            if (qstrcmp(argv[3], "files") == 0) {
                for (const QString &p : dbcFiles) {
                    QFile f(p);
                    f.open(QIODevice::ReadOnly);
                    f.readAll();
                }
            } else if (qstrcmp(argv[3], "stream") == 0) {
                QFile f(list);
                f.open(QIODevice::ReadOnly);
                QXmlStreamReader reader(&f);
                while (!reader.atEnd())
                    reader.readNext();
            } else {
                // Any third argument other than "files" and "stream" ends up here, and only "scan"
                // turns scanning on; "list" therefore loads from the list file.
                CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
                m.loadDatabase(db, nullptr, nullptr, qstrcmp(argv[3], "scan") == 0, nullptr);
            }
        }
        return 0;
    }
    qint64 tokens = 0;
    auto streamOnly = [&] {
        QFile f(list);
        f.open(QIODevice::ReadOnly);
        QXmlStreamReader reader(&f);
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
    };
    int opened = 0;
    auto openFromList = [&] {
        // The manager is local to the closure, so its destruction is part of the measured time,
        // and each round starts from an empty one.
        CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
        m.loadDatabase(db, nullptr, nullptr, false, nullptr);
        opened = m.clipCount();
    };
    qint64 bytes = 0;
    auto readFiles = [&] {
        for (const QString &p : dbcFiles) {
            QFile f(p);
            f.open(QIODevice::ReadOnly);
            bytes += f.readAll().size();
        }
    };
    int scanned = 0;
    auto openByScan = [&] {
        CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
        m.loadDatabase(db, nullptr, nullptr, true, nullptr);
        scanned = m.clipCount();
    };

    double tStream = 1e300, tList = 1e300, tFiles = 1e300, tScan = 1e300;
    // Each round runs all four once and keeps the minimum per way, so a slow spell of the machine
    // falls on loads and floors alike instead of on one block of repeats.
    for (int r = 0; r < rounds; ++r) {
        tStream = std::min(tStream, bestOf(1, streamOnly));
        tList = std::min(tList, bestOf(1, openFromList));
        tFiles = std::min(tFiles, bestOf(1, readFiles));
        tScan = std::min(tScan, bestOf(1, openByScan));
    }

    // Heap held by the loaded clips, per clip.
    const size_t before = mallinfo2().uordblks;
    // Allocated between the two heap readings and kept alive past the second, so the figure
    // includes the manager object itself, spread over the clips. A growth of 50,000,000 bytes with
    // 10,000 clips prints 5000 per clip.
    auto *held = new CDbManager(nullptr, nullptr, nullptr, nullptr, false);
    held->loadDatabase(db, nullptr, nullptr, false, nullptr);
    const size_t after = mallinfo2().uordblks;
    const qlonglong heldClips = held->clipCount();
    delete held;

    const double listRatio = tList / tStream;
    const double scanRatio = tScan / tFiles;
    std::printf("clips: %d (list %d, scan %d)\n", clips, opened, scanned);
    std::printf("list file:  QXmlStreamReader alone %9.1f ms | load from list %9.1f ms | ratio %.2f (limit 3)\n",
        tStream, tList, listRatio);
    std::printf("scan:       QFile reads of content.dbc %9.1f ms | load by scan %9.1f ms | ratio %.2f (limit 3)\n",
        tFiles, tScan, scanRatio);
    std::printf("memory per clip: %lld bytes of heap (sizeof myCDB %zu)\n",
        heldClips ? qlonglong((after - before) / size_t(heldClips)) : 0LL, sizeof(myCDB));
    // A load of 120 ms over a floor of 50 ms is a ratio of 2.4 and passes; 160 ms is 3.2 and
    // fails. A wrong clip count also gives 1, so a load that is fast because it dropped clips
    // cannot pass.
    return (listRatio <= 3.0 && scanRatio <= 3.0 && opened == clips && scanned == clips) ? 0 : 1;
}
