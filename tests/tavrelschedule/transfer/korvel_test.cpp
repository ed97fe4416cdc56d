// Korvel deliveries over the own protocol to the unit simulator: the plan
// with the descriptor last, parts of 64 MiB, resume from the last whole MiB,
// files already there, the fill rule, retries after a broken connection and
// cancel; every file on the unit byte-identical afterwards.

#include "transfer/transferthread.h"

#include "testutil.h"
#include "vlmxfer_sim.h"
#include "worker/workerwindow.h"

#include "clipdb/krvfile.h"
#include "devices/deviceaccounts.h"
#include "settings/report.h"
#include "tasks/task.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include <signal.h>

namespace korvel_test_unit {

using tavrel::sim::VlmxferFault;
using tavrel::sim::VlmxferSim;
using namespace tavrel::test;

namespace {

// Stands in for the worker window and keeps every task status in the order it came. The worker
// thread writes while the test may read, hence the mutex, and all() hands out a copy of the list.
class RecordingWindow : public WorkerWindow
{
public:
    void setFullTaskStatus(const QString &, const QString &) override {}
    void setTaskStatus(const QString &, const QString &status) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        statuses << status;
    }
    bool isAutoCloseChecked() const override { return false; }
    void setCancelButtonText(const QString &) override {}
    int workerMode() const override { return 0; }
    QStringList all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return statuses;
    }
    std::mutex mutex;
    QStringList statuses;
};

// Test content that shows misplaced data. i * 7 alone would repeat every 256 bytes; i / 4093
// shifts the sequence by one every 4093 bytes. Byte 0 is 0, while byte 4096 is (28672 + 1) & 0xFF
// = 1, so a block written at the wrong offset does not compare equal.
QByteArray pattern(qint64 size)
{
    QByteArray b(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        b[i] = char((i * 7 + i / 4093) & 0xFF);
    return b;
}

// Everything for one delivery: a temporary folder with the clip database and the unit's files, the
// simulator, the worker thread and its task. A test makes a clip, sets faults if it wants any,
// calls run() and then compares log, window, requests and files. run() may be called again on the
// same object to play a second run of the task.
struct Korvel {
    QTemporaryDir dir;
    QString unitRoot;
    std::unique_ptr<VlmxferSim> sim;
    RecordingWindow window;
    CTransferThread thread;
    // A plain pointer that the worker uses while it runs; the destructor deletes it after the
    // thread has ended.
    CTask *task = new CTask;

    // The level is the protocol level the simulator works with. Level 2 is the default, and
    // FillByProtocolLevel uses level 1 to get padded writes.
    explicit Korvel(int level = 2)
    {
        unitRoot = dir.filePath(QStringLiteral("unit"));
        QDir().mkpath(unitRoot);
        // The simulator expects the same guest password that the worker looks up for such a
        // device, and it keeps the files it receives in unitRoot, where the tests read them back.
        sim = std::make_unique<VlmxferSim>(unitRoot, korvelGuestPassword().toUtf8(), level);
        // An EXPECT, because the fatal ASSERT macros return from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(sim->start());
        task->job.transfer.destinations = QStringList { QStringLiteral("127.0.0.1") };
        task->taskFilePath = dir.filePath(QStringLiteral("t.tsk"));
        task->report = new CReport(dir.filePath(QStringLiteral("t.rep")), false);
        task->log = new CReport(dir.filePath(QStringLiteral("t.txt")), false);
        task->job.title = QStringLiteral("Feature");
        // The identifier becomes part of the temporary descriptor's name, for example
        // clip.krvID42.tmp, which several tests look for after the run.
        task->identifier = QStringLiteral("ID42");
        // The port is known only once the simulator has started.
        thread.setVlmxferPort(sim->port());
        // Shortens the real pause between attempts. The notice in the log and report still reads
        // "Retry in 5 seconds".
        thread.setRetryPause(50);
    }
    // The order matters: the worker may still talk to the simulator and use the task, so it has to
    // end before either goes away.
    ~Korvel()
    {
        thread.wait();
        sim->stop();
        delete task;
    }
    // Writes the files of a clip into db/<title> and returns the entry that describes them. The
    // descriptor is not written here, because making it is the worker's job. Audio adds a second
    // pair of file and index, and a thumbHeight of 0 means no thumbnail.
    myCDB clip(const QString &title, qint64 videoSize, bool audio = false, int thumbHeight = 0)
    {
        const QString folder = dir.filePath(QStringLiteral("db/") + title);
        QDir().mkpath(folder);
        myCDB c;
        c.m_entry.m_folder = folder;
        KrvMedia &m = c.m_entry.m_media;
        m.title = title;
        m.enc_type = QStringLiteral("MPEG2");
        m.video_path = title + QStringLiteral(".m2v");
        m.video_index_path = title + QStringLiteral(".idx");
        writeAll(folder + QLatin1Char('/') + m.video_path, pattern(videoSize));
        writeAll(folder + QLatin1Char('/') + m.video_index_path, "index of " + title.toUtf8());
        if (audio) {
            m.audio_path = title + QStringLiteral(".wav");
            m.audio_index_path = title + QStringLiteral("_a.idx");
            writeAll(folder + QLatin1Char('/') + m.audio_path, "audio of " + title.toUtf8());
            writeAll(folder + QLatin1Char('/') + m.audio_index_path, "audio index of " + title.toUtf8());
        }
        if (thumbHeight) {
            QImage img(80, thumbHeight, QImage::Format_RGB32);
            img.fill(Qt::blue);
            // The thumbnail has no field of its own in the entry. It is tied to the video by its
            // name, the video's file name with ".png" added.
            img.save(folder + QLatin1Char('/') + m.video_path + QStringLiteral(".png"));
        }
        return c;
    }
    // Sets up the worker, starts it and waits for its end, so a test sees the final state when
    // this returns. Tests that must act during the delivery either use a second thread or write
    // these steps out themselves.
    void run(const QList<myCDB> &clips, bool cancelFirst = false)
    {
        thread.SetTransfer(task, QStringLiteral("ignored"), QStringLiteral("ignored"));
        thread.databases = clips;
        thread.setParentWindow(&window);
        // Set after SetTransfer() and before start(), so the worker finds the cancel at its first
        // look.
        if (cancelFirst)
            thread.cancelFlag = true;
        thread.busyFlag = true;
        thread.start();
        thread.wait();
    }
    QString log() { return QString::fromLocal8Bit(readAll(dir.filePath(QStringLiteral("t.txt")))); }
    QByteArray onUnit(const QString &name) { return readAll(unitRoot + QLatin1Char('/') + name); }
    QByteArray local(const myCDB &c, const QString &name) { return readAll(c.m_entry.m_folder + QLatin1Char('/') + name); }
    // The simulator notes requests as text, here "open", two numbers and the file name. In the
    // tests below "open 42 420" begins a file anew and "open 8 420" goes on with one that is
    // already there.
    QStringList opens()
    {
        return sim->requests().filter(QStringLiteral("open "));
    }
};

TEST(KorvelDelivery, OneClipWithItsDescriptorLast)
{
    Korvel k;
    const myCDB c = k.clip(QStringLiteral("clip"), 3 * 1048576 + 100, true, 240);
    k.run({ c });
    EXPECT_TRUE(k.sim->errors().isEmpty()) << k.sim->errors().join(QLatin1Char('\n')).toStdString();
    // Keeps the opens that send data and drops the "open 4 0" requests, which come before them.
    const QStringList opens = k.opens().filter(QRegularExpression(QStringLiteral("^open (42|8) ")));
    EXPECT_EQ(opens, (QStringList { "open 42 420 clip.m2v.png", "open 42 420 clip.m2v", "open 42 420 clip.idx",
                         "open 42 420 clip.wav", "open 42 420 clip_a.idx", "open 42 420 clip.krv" }));
    for (const char *n : { "clip.m2v.png", "clip.m2v", "clip.idx", "clip.wav", "clip_a.idx" })
        EXPECT_EQ(k.onUnit(QLatin1String(n)), k.local(c, QLatin1String(n))) << n;
    EXPECT_FALSE(k.onUnit(QStringLiteral("clip.krv")).isEmpty());
    // The temporary descriptor is gone.
    EXPECT_FALSE(QFileInfo::exists(c.m_entry.m_folder + QStringLiteral("/clip.krvID42.tmp")));
    EXPECT_EQ(k.window.all().last(), QStringLiteral("Done"));
    EXPECT_TRUE(k.log().contains(QStringLiteral("Transferring database Feature to device 127.0.0.1")));
    // The clip makes six parts: thumbnail, video, video index, audio, audio index and descriptor.
    // Part 5 is thus the last one before the descriptor.
    EXPECT_TRUE(k.log().contains(QStringLiteral("part 5 of 6 transferred successfully")));
    EXPECT_TRUE(k.log().contains(QStringLiteral("Feature transferred successfully. Time ")));
}

TEST(KorvelDelivery, ClipListedTwice)
{
    Korvel k;
    const myCDB c = k.clip(QStringLiteral("clip"), 1000);
    k.run({ c, c });
    // The same clip twice plans its descriptor twice.
    EXPECT_EQ(k.opens().filter(QStringLiteral("open 42")).filter(QStringLiteral(".png")).size(), 0);
    // Both times as a new file: the second copy of the descriptor is sent in full although the
    // first one is already on the unit.
    EXPECT_EQ(k.opens().filter(QStringLiteral("open 42 420 clip.krv")).size(), 2);
    // With more than one entry the log speaks of a playlist, where the single clip of the test
    // above was a database.
    EXPECT_TRUE(k.log().contains(QStringLiteral("Transferring playlist Feature to device 127.0.0.1")));
    EXPECT_EQ(k.window.all().last(), QStringLiteral("Done")) << k.log().toStdString();
}

// A thumbnail 46 pixels high goes as it is; a lower one is made again at
// 240 lines from the video first, and left out when that fails; a missing
// one is left out without a message.
TEST(KorvelDelivery, ThumbnailsByHeight)
{
    // The limit lies between 45 and 46 pixels. The "missing" case has a decodable video on
    // purpose: a thumbnail could be made from it, and still none may be sent.
    const struct {
        const char *name;
        int height; // 0: none
        bool realVideo;
        int sentHeight; // 0: not sent
    } cases[] = {
        { "missing", 0, true, 0 },
        { "46 pixels", 46, true, 46 },
        { "45 pixels", 45, true, 240 },
        { "45 pixels, video not decodable", 45, false, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Korvel k;
        myCDB clip = k.clip(QStringLiteral("th"), 1000, false, c.height);
        KrvMedia &m = clip.m_entry.m_media;
        const QString video = clip.m_entry.m_folder + QLatin1Char('/') + m.video_path;
        // The thumbnail maker finds the frame index beside the video.
        m.video_index_path = m.video_path + QStringLiteral(".idx");
        writeAll(video + QStringLiteral(".idx"), QByteArray(512, '\0'));
        // Otherwise the video keeps the bytes of pattern(), which no decoder takes for a video, so
        // the attempt to make a new thumbnail fails.
        if (c.realVideo) {
            ASSERT_TRUE(ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc=size=320x240:rate=25"), QStringLiteral("-frames:v"), QStringLiteral("5"),
                QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-f"),
                QStringLiteral("mpeg2video"), video }));
        }
        // Kept from before the run, because the worker may write a new thumbnail over this file.
        const QByteArray before = readAll(video + QStringLiteral(".png"));
        k.run({ clip });
        EXPECT_EQ(k.window.all().last(), QStringLiteral("Done")) << k.log().toStdString();
        const QStringList pngOpens = k.opens().filter(QStringLiteral("open 42 420 th.m2v.png"));
        const QString log = k.log();
        if (!c.sentHeight) {
            EXPECT_TRUE(pngOpens.isEmpty());
            EXPECT_FALSE(log.contains(QStringLiteral(".png"))) << log.toStdString();
            // Video, index and descriptor: the clip is complete without its thumbnail.
            EXPECT_EQ(k.opens().filter(QRegularExpression(QStringLiteral("^open (42|8) "))).size(), 3);
            continue;
        }
        ASSERT_EQ(pngOpens.size(), 1);
        // The thumbnail goes first, as it stands in the clip folder now.
        EXPECT_EQ(k.opens().filter(QRegularExpression(QStringLiteral("^open (42|8) "))).first(), pngOpens.first());
        const QByteArray sent = k.onUnit(QStringLiteral("th.m2v.png"));
        EXPECT_EQ(sent, readAll(video + QStringLiteral(".png")));
        EXPECT_EQ(QImage::fromData(sent).height(), c.sentHeight);
        // A thumbnail that was high enough must go out unchanged, byte for byte, and not as a new
        // picture of the same height.
        if (c.sentHeight == c.height) {
            EXPECT_EQ(sent, before);
        }
    }
}

TEST(KorvelDelivery, FreshFileGoesInPartsOf64MiB)
{
    Korvel k;
    const myCDB c = k.clip(QStringLiteral("big"), 150 * 1048576);
    k.run({ c });
    // 150 MiB are 157286400 bytes: two parts of 67108864 and a rest of 23068672, which is 22 MiB.
    // The writes for the index and the descriptor come after these three.
    QStringList writes = k.sim->requests().filter(QStringLiteral("write "));
    EXPECT_EQ(writes.mid(0, 3), (QStringList { "write 0 67108864", "write 67108864 67108864",
                                    "write 134217728 23068672" }));
    // Each part opens the file again. The first uses 42 to begin it, the other two use 8, since 42
    // would throw away the parts already sent.
    EXPECT_EQ(k.opens().mid(0, 4), (QStringList { "open 4 0 big.m2v", "open 42 420 big.m2v", "open 8 420 big.m2v",
                                       "open 8 420 big.m2v" }));
    EXPECT_EQ(k.onUnit(QStringLiteral("big.m2v")), k.local(c, QStringLiteral("big.m2v")));
}

// A file of the same name that this task did not leave on the unit (an
// older clip of the same title, shorter, as long or longer than ours) is
// replaced whole: the unit ends with our bytes.
TEST(KorvelDelivery, FilesThisTaskDidNotLeaveAreSentWhole)
{
    // 5242890 bytes, so the file does not end on a whole MiB.
    const qint64 size = 5 * 1048576 + 10;
    const struct {
        const char *name;
        qint64 onUnit; // bytes of an older, different file
    } cases[] = {
        { "shorter older file", 3 * 1048576 + 10 },
        { "remade clip of the same size", size },
        { "larger older file", 3 * size },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Korvel k;
        const myCDB clip = k.clip(QStringLiteral("old"), size, true);
        writeAll(k.unitRoot + QStringLiteral("/old.m2v"), QByteArray(c.onUnit, 'o'));
        // The audio on the unit has the same length as ours but other bytes, so equal size alone
        // may not pass for "already there".
        writeAll(k.unitRoot + QStringLiteral("/old.wav"), QByteArray(k.local(clip, QStringLiteral("old.wav")).size(), 'o'));
        k.run({ clip });
        EXPECT_EQ(k.window.all().last(), QStringLiteral("Done")) << k.log().toStdString();
        EXPECT_FALSE(k.log().contains(QStringLiteral("already exists"))) << k.log().toStdString();
        // Exactly one open, and with 42. A resumed upload would show "open 8" here and keep the
        // older clip's first bytes. The pattern "420 old.m2v" leaves out the "open 4 0" request.
        EXPECT_EQ(k.opens().filter(QStringLiteral("420 old.m2v")), QStringList { "open 42 420 old.m2v" });
        EXPECT_EQ(k.opens().filter(QStringLiteral("420 old.wav")), QStringList { "open 42 420 old.wav" });
        // Whole files are compared, so in the case of the larger file nothing of its 15728670
        // bytes may remain behind the new end.
        EXPECT_EQ(k.onUnit(QStringLiteral("old.m2v")), k.local(clip, QStringLiteral("old.m2v")));
        EXPECT_EQ(k.onUnit(QStringLiteral("old.wav")), k.local(clip, QStringLiteral("old.wav")));
    }
}

// A delivery of this task broken off in the middle of its video, then the
// clip remade under the same title before the task runs again: the unit's
// part is not the new file's, which goes whole.
TEST(KorvelDelivery, InterruptedUploadOfAClipRemadeSinceGoesWhole)
{
    Korvel k;
    const qint64 size = 10 * 1048576;
    const myCDB clip = k.clip(QStringLiteral("remade"), size);
    // Three cuts, one for each of the three attempts, so the first run fails and leaves a part of
    // the video on the unit.
    k.sim->setFault(VlmxferFault::CloseAfterBytes, 3, 0, 3 * 1048576 + 7);
    k.run({ clip });
    ASSERT_EQ(k.window.all().last(), QStringLiteral("Failed")) << k.log().toStdString();
    ASSERT_LT(QFileInfo(k.unitRoot + QStringLiteral("/remade.m2v")).size(), size);

    QByteArray remade = pattern(size);
    // Same length, other bytes: neither name nor size tells the remade clip from the one that was
    // broken off.
    std::reverse(remade.begin(), remade.end());
    writeAll(clip.m_entry.m_folder + QStringLiteral("/remade.m2v"), remade);
    // The simulator's list goes on through both runs, so the requests of the second are those from
    // this index on.
    const int before = int(k.sim->requests().size());
    k.run({ clip });
    const QStringList after = k.sim->requests().mid(before);
    EXPECT_EQ(k.window.all().last(), QStringLiteral("Done")) << k.log().toStdString();
    EXPECT_EQ(after.filter(QStringLiteral("420 remade.m2v")), QStringList { "open 42 420 remade.m2v" })
        << after.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(k.onUnit(QStringLiteral("remade.m2v")), remade);
}

TEST(KorvelDelivery, FillByProtocolLevel)
{
    // Level 1 fills a write up to a multiple of 8192 bytes: 10000 becomes 16384, and the single
    // byte after 64 MiB becomes 8192. A part of exactly 64 MiB needs no fill, and level 2 sends
    // the true length.
    const struct {
        int level;
        qint64 size;
        QStringList writes;
    } cases[] = {
        { 1, 10000, { "write 0 16384" } },
        { 2, 10000, { "write 0 10000" } },
        { 1, 64 * 1048576, { "write 0 67108864" } },
        { 1, 64 * 1048576 + 1, { "write 0 67108864", "write 67108864 8192" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        Korvel k(c.level);
        const myCDB clip = k.clip(QStringLiteral("f"), c.size);
        k.run({ clip });
        const QStringList writes = k.sim->requests().filter(QStringLiteral("write "));
        EXPECT_EQ(writes.mid(0, c.writes.size()), c.writes);
        // Only the clip's own length is compared, because the filled write may leave the file on
        // the unit longer than that.
        EXPECT_EQ(k.onUnit(QStringLiteral("f.m2v")).left(int(c.size)), k.local(clip, QStringLiteral("f.m2v")));
        EXPECT_TRUE(k.sim->errors().isEmpty());
    }
}

TEST(KorvelDelivery, BrokenConnectionIsRetriedAndTheFileEndsIdentical)
{
    Korvel k;
    const myCDB c = k.clip(QStringLiteral("cut"), 3 * 1048576);
    // Two connections are closed after 1053576 bytes of data, in the second MiB of the video. The
    // third attempt is left alone.
    k.sim->setFault(VlmxferFault::CloseAfterBytes, 2, 0, 1048576 + 5000);
    k.run({ c });
    const QString log = k.log();
    EXPECT_TRUE(log.contains(QStringLiteral("Connection error. Retry in 5 seconds [1/3]")));
    EXPECT_TRUE(log.contains(QStringLiteral("Connection error. Retry in 5 seconds [2/3]")));
    EXPECT_EQ(k.onUnit(QStringLiteral("cut.m2v")), k.local(c, QStringLiteral("cut.m2v")));
    EXPECT_EQ(k.window.all().last(), QStringLiteral("Done"));
    // The descriptor went only after the essence was confirmed.
    const QStringList opens = k.opens().filter(QRegularExpression(QStringLiteral("^open (42|8) ")));
    EXPECT_EQ(opens.last(), QStringLiteral("open 42 420 cut.krv"));
    EXPECT_EQ(opens.filter(QStringLiteral("cut.krv")).size(), 1);
}

// The connection of a part is cut at each point of a clip's delivery; two
// cuts give the retry notices 1 of 3 and 2 of 3, the third attempt goes
// through, every file ends identical on the unit, and the descriptor is
// opened only while the unit holds the whole essence.
TEST(KorvelDelivery, CutPointsAreRetried)
{
    // Writes count from 0 in the order they are sent. A video of 3 MiB is write 0, its index write
    // 1 and the descriptor write 2; a video of 66 MiB needs two parts, so write 1 is its second
    // one. The descriptor is opened three times only where it is the file being cut, once per
    // attempt.
    const struct {
        const char *name;
        qint64 videoSize;
        int fromWrite; // first write request the cut may hit
        qint64 closeAfter; // data bytes of that write taken before the cut
        int descriptorOpens;
    } cases[] = {
        { "before the first block", 3 * 1048576 + 77, 0, 0, 1 },
        { "mid-block", 3 * 1048576 + 77, 0, 1048576 + 5000, 1 },
        { "between parts", 66 * 1048576 + 123, 1, 0, 1 },
        { "during the descriptor", 3 * 1048576 + 77, 2, 100, 3 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Korvel k;
        myCDB clip = k.clip(QStringLiteral("cut"), c.videoSize);
        const QByteArray video = k.local(clip, QStringLiteral("cut.m2v"));
        const QByteArray index = k.local(clip, QStringLiteral("cut.idx"));
        QStringList incomplete;
        std::mutex mutex;
        // Called by the simulator when a file is opened. At that moment it compares what the unit
        // holds, so a descriptor sent too early is caught even if the essence is completed later.
        k.sim->setOpenHook([&](const QString &name, int) {
            if (!name.endsWith(QStringLiteral(".krv")))
                return;
            std::lock_guard<std::mutex> lock(mutex);
            if (k.onUnit(QStringLiteral("cut.m2v")) != video || k.onUnit(QStringLiteral("cut.idx")) != index)
                incomplete << name;
        });
        k.sim->setFaultFromWrite(c.fromWrite);
        k.sim->setFault(VlmxferFault::CloseAfterBytes, 2, 0, c.closeAfter);
        k.run({ clip });
        // The hook refers to local variables declared after k, which are destroyed before k and
        // its simulator. It has to go while they still exist.
        k.sim->setOpenHook({});

        const QString log = k.log();
        EXPECT_TRUE(log.contains(QStringLiteral("Connection error. Retry in 5 seconds [1/3]"))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Connection error. Retry in 5 seconds [2/3]")));
        EXPECT_FALSE(log.contains(QStringLiteral("[3/3]")));
        // The report file separates its lines with CR LF, and whole lines are compared with what
        // CReport::statusLine() gives for the retry notices.
        const QStringList report = QString::fromLocal8Bit(readAll(k.dir.filePath(QStringLiteral("t.rep"))))
                                       .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        for (int n : { 1, 2 })
            EXPECT_TRUE(report.contains(CReport::statusLine(
                QStringLiteral("Connection error. Retry in 5 seconds [%1/3]").arg(n), QStringLiteral("..."),
                QStringLiteral(" "), QStringLiteral("Running"))))
                << n;
        EXPECT_EQ(k.window.all().last(), QStringLiteral("Done"));

        EXPECT_EQ(k.onUnit(QStringLiteral("cut.m2v")), video);
        EXPECT_EQ(k.onUnit(QStringLiteral("cut.idx")), index);
        // The descriptor on the unit is the one the run wrote, whole.
        KrvMedia media = clip.m_entry.m_media;
        // The same entry is saved again as a descriptor and must give the same bytes. That shows
        // that the one on the unit is whole and that the run added nothing of its own.
        const QString expected = k.dir.filePath(QStringLiteral("expected.krv"));
        ASSERT_TRUE(krv_media_save(expected, &media));
        // The last case cuts after 100 bytes. A descriptor no longer than that would already be
        // complete, and the cut would not fall inside it.
        ASSERT_GT(QFileInfo(expected).size(), 100);
        EXPECT_EQ(k.onUnit(QStringLiteral("cut.krv")), readAll(expected));
        EXPECT_TRUE(incomplete.isEmpty()) << incomplete.join(QLatin1Char(' ')).toStdString();
        // Each open uses 42, so a descriptor that was cut starts again from its first byte instead
        // of being resumed.
        EXPECT_EQ(k.opens().filter(QStringLiteral("cut.krv")).filter(QRegularExpression(QStringLiteral("^open (42|8) "))),
            QStringList(c.descriptorOpens, QStringLiteral("open 42 420 cut.krv")));
        EXPECT_TRUE(k.sim->errors().isEmpty()) << k.sim->errors().join(QLatin1Char('\n')).toStdString();
    }
}

// A worker process killed in the middle of an upload: the next run of the
// task finds the part the unit holds and resumes from its last whole MiB,
// and the file ends identical.
TEST(KorvelDelivery, KilledWorkerResumesFromTheLastWholeMiB)
{
    // The upload runs in a process of its own, since SIGKILL gives it no chance to clean up or to
    // tell the unit anything. The second run then happens here, with the delay taken away.
    Korvel k;
    const qint64 size = 24 * 1048576 + 321;
    const myCDB clip = k.clip(QStringLiteral("big"), size);
    const QString onUnit = k.unitRoot + QStringLiteral("/big.m2v");
    // A slow unit, so that the kill falls in the middle of the file.
    k.sim->setDataDelayUs(1000);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // The helper gets the simulator's port, the clip's folder and title, and the temporary folder
    // of this delivery.
    child.start(QStringLiteral(KORVEL_UPLOAD_HELPER),
        { QString::number(k.sim->port()), clip.m_entry.m_folder, QStringLiteral("big"), k.dir.path() });
    ASSERT_TRUE(child.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    // Waits until the unit holds at least 9441505 bytes, which is 9 MiB and a bit, so that the
    // last whole MiB is not also the end of the data. A helper that ends early or 120 seconds
    // without success stop the wait.
    while (QFileInfo(onUnit).size() < 9 * 1048576 + 4321 && clock.elapsed() < 120000
        && child.state() == QProcess::Running)
        QThread::msleep(2);
    ASSERT_EQ(child.state(), QProcess::Running) << "the upload ended before the kill";
    ASSERT_EQ(::kill(pid_t(child.processId()), SIGKILL), 0);
    ASSERT_TRUE(child.waitForFinished());
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    // The unit stores what reached it before the connection closed.
    qint64 held = -1;
    // The size counts as final once it has stayed the same for 30 looks in a row, 10 ms apart; a
    // change sets the count back to 0. Without this, held could be smaller than what the next run
    // finds.
    for (int still = 0; still < 30; QThread::msleep(10)) {
        const qint64 now = QFileInfo(onUnit).size();
        still = now == held ? still + 1 : 0;
        held = now;
    }
    ASSERT_GT(held, 9 * 1048576);
    ASSERT_LT(held, size);
    EXPECT_FALSE(QFileInfo::exists(k.unitRoot + QStringLiteral("/big.krv")));

    k.sim->setDataDelayUs(0);
    const int before = int(k.sim->requests().size());
    k.run({ clip });
    const QStringList after = k.sim->requests().mid(before);
    EXPECT_TRUE(k.log().contains(QStringLiteral("Debug: File big.m2v already exists. We resume transfer on this file.")));
    // The integer division cuts off the incomplete MiB. With 9441505 bytes held the offset is 9 *
    // 1048576 = 9437184, and the write that follows has 25166145 - 9437184 = 15728961 bytes.
    const qint64 offset = held / 1048576 * 1048576;
    // The first open that sends the video in the second run. It has to be 8, as 42 would begin the
    // file again.
    const int open = int(after.indexOf(QRegularExpression(QStringLiteral("^open (42|8) 420 big.m2v$"))));
    ASSERT_GE(open, 0) << after.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(after[open], QStringLiteral("open 8 420 big.m2v"));
    ASSERT_LT(open + 1, after.size());
    EXPECT_EQ(after[open + 1], QStringLiteral("write %1 %2").arg(offset).arg(std::min<qint64>(size - offset, 67108864)));
    EXPECT_EQ(k.onUnit(QStringLiteral("big.m2v")), k.local(clip, QStringLiteral("big.m2v")));
    EXPECT_EQ(k.window.all().last(), QStringLiteral("Done"));
    EXPECT_TRUE(k.sim->errors().isEmpty()) << k.sim->errors().join(QLatin1Char('\n')).toStdString();
}

TEST(KorvelDelivery, CancelBeforeTheStartSendsNothing)
{
    Korvel k;
    const myCDB c = k.clip(QStringLiteral("c"), 1000);
    // The worker is started with the flag already set. One status, no connection and no temporary
    // descriptor show that it stops before it prepares anything.
    k.run({ c }, true);
    EXPECT_EQ(k.window.all(), QStringList { QStringLiteral("Cancelled") });
    EXPECT_EQ(k.sim->connections(), 0);
    EXPECT_FALSE(QFileInfo::exists(c.m_entry.m_folder + QStringLiteral("/c.krvID42.tmp")));
}

} // namespace

namespace {

// One way to spoil a good delivery, with the text expected in the log and in the last line of the
// report.
struct KorvelFailure {
    const char *name;
    // Runs after the clip's files are written and before the worker starts. It may change the
    // entry, the files or the task.
    std::function<void(myCDB &, Korvel &)> spoil;
    const char *log;
    const char *report;
};

TEST(KorvelDelivery, FailureTable)
{
    const auto remove = [](myCDB &c, const QString &name) { QFile::remove(c.m_entry.m_folder + QLatin1Char('/') + name); };
    // For each file of the clip a missing name in the entry and a missing file in the folder are
    // separate cases with separate messages. The expected texts are looked for inside the line, so
    // they need not be the whole of it.
    const KorvelFailure cases[] = {
        { "no video name", [](myCDB &c, Korvel &) { c.m_entry.m_media.video_path.clear(); },
            "Error: Unable to find video file in db file.", "Unable to find video file in db file." },
        { "video missing", [&](myCDB &c, Korvel &) { remove(c, QStringLiteral("k.m2v")); },
            "Error: Unable to find video file in database folder", "Error: Unable to find video file in database folder" },
        { "no index name", [](myCDB &c, Korvel &) { c.m_entry.m_media.video_index_path.clear(); },
            "Error: Unable to find video index file in db file.", "Error: Unable to find video index file in db file." },
        { "index missing", [&](myCDB &c, Korvel &) { remove(c, QStringLiteral("k.idx")); },
            "Error: Unable to find video file index in database folder.",
            "Error: Unable to find video file index in database folder." },
        { "audio missing", [&](myCDB &c, Korvel &) { remove(c, QStringLiteral("k.wav")); },
            "Error: Unable to find audio file in database folder.", "Error: Unable to find audio file in database folder." },
        { "no audio index name", [](myCDB &c, Korvel &) { c.m_entry.m_media.audio_index_path.clear(); },
            "Error: Unable to find audio index file in db file.", "Error: Unable to find audio index file in db file." },
        { "audio index missing", [&](myCDB &c, Korvel &) { remove(c, QStringLiteral("k_a.idx")); },
            "Error: Unable to find audio file index in database folder.",
            "Error: Unable to find audio file index in database folder." },
        { "address out of range",
            [](myCDB &, Korvel &k) { k.task->job.transfer.destinations = QStringList { "192.168.1.300" }; },
            "Error: Cannot connect to 192.168.1.300", "Error: Cannot connect to 192.168.1.300" },
    };
    for (const KorvelFailure &c : cases) {
        SCOPED_TRACE(c.name);
        Korvel k;
        myCDB clip = k.clip(QStringLiteral("k"), 1000, true);
        c.spoil(clip, k);
        k.run({ clip });
        const QString log = k.log();
        EXPECT_TRUE(log.contains(QLatin1String(c.log))) << log.toStdString();
        const QStringList rep = QString::fromLocal8Bit(readAll(k.dir.filePath(QStringLiteral("t.rep"))))
                                    .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_FALSE(rep.isEmpty());
        // The error must stand in the last line of the report together with "Failed", so nothing
        // may be reported after it.
        EXPECT_TRUE(rep.last().contains(QLatin1String(c.report))) << rep.last().toStdString();
        EXPECT_TRUE(rep.last().contains(QStringLiteral("Failed")));
        EXPECT_EQ(k.window.all().last(), QStringLiteral("Failed"));
        // run() sets busyFlag before the start. A failed delivery has to give the worker free
        // again, just as a finished one does.
        EXPECT_FALSE(k.thread.IsBusy());
        // No descriptor for an incomplete clip, and no temporary one left.
        EXPECT_FALSE(QFileInfo::exists(k.unitRoot + QStringLiteral("/k.krv")));
        EXPECT_FALSE(QFileInfo::exists(clip.m_entry.m_folder + QStringLiteral("/k.krvID42.tmp")));
    }
}

TEST(KorvelDelivery, CancelMidUploadStopsWithinABlock)
{
    Korvel k;
    // 200 MiB would take four parts, so a worker that looked at the flag only between parts would
    // still have sent the whole first one.
    const myCDB c = k.clip(QStringLiteral("long"), 200 * 1048576);
    std::thread canceller([&] {
        // Once the first part has started.
        for (int i = 0; i < 500 && k.sim->requests().filter(QStringLiteral("write ")).isEmpty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        k.thread.cancelFlag = true;
    });
    k.run({ c });
    canceller.join();
    EXPECT_EQ(k.window.all().last(), QStringLiteral("Cancelled"));
    EXPECT_TRUE(k.log().contains(QStringLiteral("Warning : Transfer cancelled by user")));
    EXPECT_FALSE(k.log().contains(QStringLiteral("Retry")));
    // The second part was not begun, and the size below shows that the first one stopped short of
    // its 64 MiB.
    EXPECT_EQ(k.sim->requests().filter(QStringLiteral("write ")).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(k.unitRoot + QStringLiteral("/long.krv")));
    EXPECT_LT(QFileInfo(k.unitRoot + QStringLiteral("/long.m2v")).size(), 64 * 1048576);
}

// A unit that stops taking data in the middle of a block: a cancel ends
// the delivery "Cancelled" while the unit still holds the connection open,
// without a retry. (The stall time-out is set far beyond the wait, so only
// the cancel can end it.)
TEST(KorvelDelivery, CancelWhileTheUnitTakesNothing)
{
    Korvel k;
    const myCDB c = k.clip(QStringLiteral("stall"), 200 * 1048576);
    // One hour in milliseconds, against the 60 seconds that the wait below allows.
    k.thread.setStatusTimeout(3600 * 1000);
    // The unit stops taking data 5 bytes after the third MiB, so the worker is caught in the
    // middle of sending.
    k.sim->holdWrites(QStringLiteral("stall.m2v"), 3 * 1048576 + 5);
    // The steps of run() without its wait, because the cancel has to come while the worker is
    // stuck.
    k.thread.SetTransfer(k.task, QString(), QString());
    k.thread.databases = { c };
    k.thread.setParentWindow(&k.window);
    k.thread.busyFlag = true;
    k.thread.start();
    QElapsedTimer clock;
    clock.start();
    while (!k.sim->held() && clock.elapsed() < 120000)
        QThread::msleep(5);
    ASSERT_TRUE(k.sim->held());
    k.thread.cancelFlag = true;
    const bool ended = k.thread.wait(60000);
    // Released before the result is checked. If the check failed, the test would return at once,
    // and the destructor waits for the worker without a limit.
    k.sim->releaseHold();
    ASSERT_TRUE(ended) << "the worker did not see the cancel";
    EXPECT_EQ(k.window.all().last(), QStringLiteral("Cancelled"));
    EXPECT_TRUE(k.log().contains(QStringLiteral("Warning : Transfer cancelled by user")));
    EXPECT_FALSE(k.log().contains(QStringLiteral("Retry"))) << k.log().toStdString();
    EXPECT_FALSE(QFileInfo::exists(k.unitRoot + QStringLiteral("/stall.krv")));
}

TEST(KorvelDelivery, FiveConcurrentDeliveriesReportInOrder)
{
    // Held by pointer, because the worker keeps the address of its window and a thread object
    // cannot be moved when the vector grows.
    std::vector<std::unique_ptr<Korvel>> units;
    std::vector<myCDB> clips;
    for (int i = 0; i < 5; ++i) {
        units.push_back(std::make_unique<Korvel>());
        // The sizes differ by one byte from clip to clip, so a file that ended up on the wrong
        // unit would not compare equal.
        clips.push_back(units.back()->clip(QStringLiteral("c%1").arg(i), 3 * 1048576 + i, true));
    }
    // All five are started before the first is waited for, so that the deliveries overlap.
    for (int i = 0; i < 5; ++i) {
        Korvel &k = *units[size_t(i)];
        k.thread.SetTransfer(k.task, QString(), QString());
        k.thread.databases = { clips[size_t(i)] };
        k.thread.setParentWindow(&k.window);
        k.thread.busyFlag = true;
        k.thread.start();
    }
    for (int i = 0; i < 5; ++i) {
        Korvel &k = *units[size_t(i)];
        k.thread.wait();
        const QStringList all = k.window.all();
        ASSERT_FALSE(all.isEmpty());
        EXPECT_EQ(all.last(), QStringLiteral("Done"));
        // Exactly one "Done", and as the last status: no progress report may arrive after the end,
        // and no window may receive the end of another delivery.
        EXPECT_EQ(all.count(QStringLiteral("Done")), 1);
        EXPECT_EQ(k.onUnit(QStringLiteral("c%1.m2v").arg(i)), k.local(clips[size_t(i)], QStringLiteral("c%1.m2v").arg(i)));
        EXPECT_TRUE(k.sim->errors().isEmpty());
    }
}

} // namespace

} // namespace korvel_test_unit
