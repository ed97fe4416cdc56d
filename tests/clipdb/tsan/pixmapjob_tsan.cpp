// The thumbnail job against loads, removals and its own restarts, for
// ThreadSanitizer: any race between the job and the owner's thread fails
// the run.

#include "cdb_testutil.h"
#include "clipdb/dbmanager.h"
#include "platform/platform.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace cdbtest;

namespace
{

TEST(ThumbnailJobThreads, LoadsRemovalsAndRestartsWhileTheJobRuns)
{
    QTemporaryDir dir;
    const QString db = dir.filePath("db");
    QDir().mkpath(db);
    {
        // This manager only writes the type file and is gone before the one under test opens the
        // folder.
        CDbManager t(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(t.writeDbTypeXml(db + "/DB_type.xml", "DCP/PLX", -1));
    }
    for (int i = 0; i < 12; ++i) {
        myCDB c;
        ClipSpec s;
        s.encType = "JP2K FOR DCINEMA";
        s.title = QString("C%1").arg(i);
        s.videoName = s.title + ".mxf";
        s.withAudio = false;
        const QString folder = makeClip(db, s, c, 0x10 + i);
        QImage img(240, 135, QImage::Format_RGB32);
        img.fill(Qt::blue);
        img.save(folder + "/" + s.videoName + ".png");
    }
    QTreeWidget view;
    view.setColumnCount(11);
    CDbManager m(&view, nullptr, nullptr, nullptr, false);
    m.setShowThumbnails(true);
    ASSERT_TRUE(m.loadDatabase(db, nullptr, nullptr, true, nullptr));
    QSignalSpy done(&m, &CDbManager::read_pixmap_done);
    m.startPixmapJob();
    // The wait runs the event loop, so queued signals from the job are delivered between the
    // steps. Restarts fall on rounds 0, 3 and 6, and each round removes at most one clip, so eight
    // rounds take at most 8 of the 12.
    for (int round = 0; round < 8; ++round) {
        QTest::qWait(10);
        ASSERT_TRUE(m.loadDatabase(QString(), nullptr, nullptr, false, nullptr));
        if (round % 3 == 0)
            m.startPixmapJob();
        if (m.clipCount() > 0) {
            QList<myCDB *> one { m.itemAt(m.clipCount() - 1) };
            QString error;
            m.removeItems(one, &error, nullptr);
        }
        m.applyFilter("", "", "", "", "", "");
    }
    EXPECT_TRUE(waitFor(
        [&] {
            // The flags are set while the job runs, so reading them without the manager's mutex
            // would itself be a race and fail the run. The lock is released between polls, so the
            // job can go on.
            std::lock_guard<std::mutex> locker(m.mutex());
            for (myCDB *c : m.clips())
                if (!c->m_thumbnailLoaded)
                    return false;
            return true;
        },
        20000));
    // The last flag can be set shortly before the job has ended, so waiting has to come before the
    // check that nothing runs.
    m.waitPixmapJob();
    EXPECT_FALSE(m.isPixmapJobRunning());
    // The pool's idle threads end here, not while the process tears down
    // the pool (Qt's own waits are not instrumented).
    tavrel::platform::longJobPool()->setExpiryTimeout(0);
    tavrel::platform::longJobPool()->waitForDone();
}

// A scan reads clip folders on worker threads, batch after batch.
TEST(ScanThreads, ReadsClipFoldersOnWorkers)
{
    QTemporaryDir dir;
    const QString db = dir.filePath("db");
    QDir().mkpath(db);
    {
        CDbManager t(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(t.writeDbTypeXml(db + "/DB_type.xml", "DCP/PLX", -1));
    }
    constexpr int kClips = 300;
    for (int i = 0; i < kClips; ++i) {
        myCDB c;
        KrvMedia &m = c.m_entry.m_media;
        m.title = QString("S%1").arg(i);
        m.enc_type = "JP2K FOR DCINEMA";
        fillUuid(m.uuid, i);
        // Comes after fillUuid, which would overwrite it, and before the folder name is made from
        // the UUID. The value is 0 up to clip 255 and 1 from 256 to 299, so clips 5 and 261, alike
        // in their low eight bits, still differ here.
        m.uuid.bytes[0] = quint8(i >> 8);
        const QString folder = db + "/" + m.title + "-" + uuidText(m.uuid);
        QDir().mkpath(folder);
        ASSERT_TRUE(c.writeNewContentDbc(folder, m));
    }
    CDbManager m(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(m.loadDatabase(db, nullptr, nullptr, true, nullptr));
    // An exact count shows that no clip was lost or taken twice when the batches were joined.
    EXPECT_EQ(m.clipCount(), kClips);
}

} // namespace
