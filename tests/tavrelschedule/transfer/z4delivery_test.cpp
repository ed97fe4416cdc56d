// Z4 deliveries: a clip of type "UNCOMP" or "JPEG 2000" goes whole to the
// Z4 data channel simulator as GOPs numbered from the task's timecode
// offset, and the run ends with the exact texts and statuses of a success,
// a failure of the sender and a cancel.

#include "transfer/transferthread.h"

#include "mxf/mxf_testutil.h"
#include "testutil.h"
#include "unit_sim.h"
#include "worker/workerwindow.h"

#include "settings/report.h"
#include "tasks/task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace z4delivery_test_unit {

using tavrel::sim::Z4DataSim;
using namespace tavrel::test;

namespace {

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

void put(QByteArray &b, int at, quint64 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char(v >> (8 * (bytes - 1 - i)));
}

quint32 rd32(const QByteArray &b, int at)
{
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8)
        | quint32(quint8(b[at + 3]));
}

// Frames back to back and their frame index: a 512-byte big-endian header
// (magic 0x28104229, version 1, rate, scale, entry size 24), then one
// 24-byte entry per frame (offset, number, size, key flag).
void writeRawClip(const QString &essence, const QString &index, const QList<QByteArray> &frames, int rate)
{
    QByteArray data, idx(512, '\0');
    put(idx, 0, 0x28104229, 4);
    put(idx, 4, 1, 4);
    put(idx, 20, quint64(rate), 2);
    put(idx, 22, 1, 2);
    put(idx, 24, 24, 2);
    for (int i = 0; i < frames.size(); ++i) {
        QByteArray e(24, '\0');
        put(e, 0, quint64(data.size()), 8);
        put(e, 8, quint64(i), 4);
        put(e, 12, quint64(frames[i].size()), 4);
        e[16] = 1;
        idx += e;
        data += frames[i];
    }
    ASSERT_TRUE(writeAll(essence, data));
    ASSERT_TRUE(writeAll(index, idx));
}

// A JPEG 2000 picture track file of `frames` codestreams, each ending with
// the end-of-codestream marker.
QList<QByteArray> writeJp2kTrack(const QString &path, int frames)
{
    ASDCP::JP2K::MXFWriter w;
    if (w.OpenWrite(QFile::encodeName(path).constData(), mxftest::makeInfo(ASDCP::LS_MXF_SMPTE),
            mxftest::makeJP2KDesc(64, 48, ASDCP::Rational(25, 1)))
        != ASDCP::RESULT_OK)
        return {};
    QList<QByteArray> written;
    for (int i = 0; i < frames; ++i) {
        const std::vector<byte_t> f = mxftest::makeFrame(ui32_t(i), 300);
        QByteArray cs(reinterpret_cast<const char *>(f.data()), qsizetype(f.size()));
        cs.append(char(0xFF)).append(char(0xD9));
        ASDCP::JP2K::FrameBuffer fb;
        fb.SetData(reinterpret_cast<byte_t *>(cs.data()), ui32_t(cs.size()));
        fb.Size(ui32_t(cs.size()));
        if (w.WriteFrame(fb) != ASDCP::RESULT_OK)
            return {};
        written << cs;
    }
    return w.Finalize() == ASDCP::RESULT_OK ? written : QList<QByteArray>();
}

struct Z4 {
    QTemporaryDir dir;
    Z4DataSim sim;
    RecordingWindow window;
    CTransferThread thread;
    CTask *task = new CTask;

    Z4()
    {
        EXPECT_TRUE(sim.start());
        task->job.transfer.destinations = QStringList { QStringLiteral("127.0.0.1") };
        task->taskFilePath = dir.filePath(QStringLiteral("t.tsk"));
        task->report = new CReport(dir.filePath(QStringLiteral("t.rep")), false);
        task->log = new CReport(dir.filePath(QStringLiteral("t.txt")), false);
        task->job.title = QStringLiteral("Feature");
        task->identifier = QStringLiteral("ID42");
        thread.setZ4DataPort(sim.port());
    }
    ~Z4()
    {
        thread.wait();
        sim.stop();
        delete task;
    }
    // An uncompressed clip of `frames` pictures, each stamped with its
    // number in its first line and in its second (so each field shows it).
    myCDB uncompressed(int standard, int width, int height, int frames)
    {
        const QString folder = dir.filePath(QStringLiteral("db/clip"));
        QDir().mkpath(folder);
        QList<QByteArray> pictures;
        for (int i = 0; i < frames; ++i) {
            QByteArray p(width * height * 2, '\x10');
            for (int line = 0; line < 2; ++line)
                put(p, line * width * 2, quint64(0xA000 + i), 2);
            pictures << p;
        }
        writeRawClip(folder + QStringLiteral("/clip.vid"), folder + QStringLiteral("/clip.vid.vid.idx"), pictures, 25);
        myCDB c;
        c.m_entry.m_folder = folder;
        KrvMedia &m = c.m_entry.m_media;
        m.title = QStringLiteral("clip");
        m.enc_type = QStringLiteral("UNCOMP");
        m.video_standard = standard;
        m.video_width = width;
        m.video_height = height;
        m.frame_rate_num = 25;
        m.frame_rate_den = 1;
        m.video_bitrate = 8;
        m.stream_type = 13;
        m.video_frames = frames - 1;
        m.video_path = QStringLiteral("clip.vid");
        return c;
    }
    myCDB jpeg2000(int frames, QList<QByteArray> *codestreams)
    {
        const QString folder = dir.filePath(QStringLiteral("db/j2k"));
        QDir().mkpath(folder);
        *codestreams = writeJp2kTrack(folder + QStringLiteral("/j2k.vid.mxf"), frames);
        myCDB c;
        c.m_entry.m_folder = folder;
        KrvMedia &m = c.m_entry.m_media;
        m.title = QStringLiteral("j2k");
        m.enc_type = QStringLiteral("JPEG 2000");
        m.video_standard = 16; // 576 25p
        m.video_width = 64;
        m.video_height = 48;
        m.frame_rate_num = 25;
        m.frame_rate_den = 1;
        m.stream_type = 10;
        m.video_frames = frames - 1;
        m.video_path = QStringLiteral("j2k.vid.mxf");
        return c;
    }
    void run(const QList<myCDB> &clips, bool cancelFirst = false)
    {
        thread.SetTransfer(task, QString(), QString());
        thread.databases = clips;
        thread.setParentWindow(&window);
        if (cancelFirst)
            thread.cancelFlag = true;
        thread.busyFlag = true;
        thread.start();
        thread.wait();
    }
    QStringList lines(const char *file)
    {
        return QString::fromLocal8Bit(readAll(dir.filePath(QLatin1String(file))))
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    std::vector<QByteArray> gopRequests()
    {
        std::vector<QByteArray> r;
        for (const QByteArray &h : sim.headers())
            if (h.startsWith("pgop"))
                r.push_back(h);
        return r;
    }
};

// The GOP numbers start at the task's timecode offset, in fields for an
// interlaced standard; the run ends "Done", or "Done " with warnings.
TEST(Z4Delivery, WholeClipFromTheTimecodeOffset)
{
    const struct {
        const char *name;
        int standard, width, height, fields;
        const char *offset;
        qint64 firstGop;
        bool warning;
    } cases[] = {
        { "progressive 30", 14, 720, 480, 1, "00:00:01:05", 35, false },
        { "interlaced 25", 0, 720, 576, 2, "00:00:01:05", 60, true },
        { "no offset", 16, 720, 576, 1, "00:00:00:00", 0, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Z4 z;
        const int frames = 3;
        z.task->job.transfer.z4Offset = QLatin1String(c.offset);
        if (c.warning)
            z.thread.warnings << QStringLiteral("Audio tracks 3 to 8 are dropped");
        z.run({ z.uncompressed(c.standard, c.width, c.height, frames) });

        const std::vector<QByteArray> gops = z.sim.gops();
        const std::vector<QByteArray> requests = z.gopRequests();
        ASSERT_EQ(int(gops.size()), frames * c.fields) << z.lines("t.txt").join('\n').toStdString();
        ASSERT_EQ(requests.size(), gops.size());
        for (size_t i = 0; i < gops.size(); ++i)
            EXPECT_EQ(qint64(rd32(requests[i], 4)), c.firstGop + qint64(i)) << i;

        const QString status = c.warning ? QStringLiteral("Done ") : QStringLiteral("Done");
        const QStringList log = z.lines("t.txt");
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().contains(QStringLiteral("Feature transferred successfully. Time 00:00:0")))
            << log.last().toStdString();
        EXPECT_EQ(z.lines("t.rep").last(), CReport::statusLine(QStringLiteral("Feature transferred successfully."),
                                               QStringLiteral("100 %"), QStringLiteral(" "), status));
        const QStringList statuses = z.window.all();
        ASSERT_FALSE(statuses.isEmpty());
        EXPECT_EQ(statuses.last(), status);
        EXPECT_EQ(statuses.count(status), 1);
        EXPECT_FALSE(z.thread.IsBusy());
        EXPECT_TRUE(z.thread.warnings.isEmpty());
    }
}

// A JPEG 2000 clip is read from its picture track file and goes frame by
// frame as Z4 frames built from its codestreams.
TEST(Z4Delivery, Jpeg2000ClipGoesWhole)
{
    Z4 z;
    QList<QByteArray> codestreams;
    const myCDB clip = z.jpeg2000(4, &codestreams);
    ASSERT_EQ(codestreams.size(), 4);
    z.task->job.transfer.z4Offset = QStringLiteral("00:00:02:00");
    z.run({ clip });
    const std::vector<QByteArray> gops = z.sim.gops();
    ASSERT_EQ(gops.size(), 4u) << z.lines("t.txt").join('\n').toStdString();
    const std::vector<QByteArray> requests = z.gopRequests();
    for (size_t i = 0; i < gops.size(); ++i) {
        EXPECT_EQ(rd32(requests[i], 4), quint32(50 + i)) << i;
    }
    EXPECT_EQ(z.window.all().last(), QStringLiteral("Done"));
    EXPECT_EQ(z.lines("t.rep").last(), CReport::statusLine(QStringLiteral("Feature transferred successfully."),
                                           QStringLiteral("100 %"), QStringLiteral(" "), QStringLiteral("Done")));
}

// Failures of the sender end the run with its own text; a cancel before
// the start ends it "Cancelled" at warning level with no GOP sent.
TEST(Z4Delivery, FailuresAndCancelEndWithTheirTexts)
{
    const struct {
        const char *name;
        const char *type;
        bool stopUnit, cancel;
        const char *text;
        const char *status;
    } cases[] = {
        { "no unit", "UNCOMP", true, false, "Error: Failed to create socket", "Failed" },
        // A JPEG 2000 clip is read as an MXF track file: the sender's own
        // text ends the run (%1 is the essence).
        { "JPEG 2000 essence not MXF", "JPEG 2000", false, false,
            "Error: Failed to open MXF file %1: essence kind unknown.", "Failed" },
        { "cancelled", "UNCOMP", false, true, "Warning : Transfer cancelled by user", "Cancelled" },
        { "cancelled before a JPEG 2000 clip opens", "JPEG 2000", false, true, "Warning : Transfer cancelled by user",
            "Cancelled" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Z4 z;
        myCDB clip = z.uncompressed(14, 720, 480, 2);
        clip.m_entry.m_media.enc_type = QLatin1String(c.type);
        if (c.stopUnit)
            z.sim.stop();
        z.run({ clip }, c.cancel);
        QString text = QLatin1String(c.text);
        if (text.contains(QStringLiteral("%1")))
            text = text.arg(clip.m_entry.m_folder + QStringLiteral("/clip.vid"));
        const QStringList log = z.lines("t.txt");
        ASSERT_FALSE(log.isEmpty());
        // A cancel is a warning (orange), a failure an error (red).
        const QString colour = c.cancel ? QStringLiteral("#ffaa00") : QStringLiteral("#ff0000");
        EXPECT_TRUE(log.last().endsWith(
            QStringLiteral("<font color=\"%1\">%2</font>").arg(colour, text)))
            << log.last().toStdString();
        EXPECT_EQ(z.lines("t.rep").last(),
            CReport::statusLine(text, QStringLiteral("..."), QStringLiteral(" "),
                QLatin1String(c.status)));
        EXPECT_EQ(z.window.all().last(), QLatin1String(c.status));
        EXPECT_TRUE(z.sim.gops().empty());
        EXPECT_FALSE(z.thread.IsBusy());
    }
}

} // namespace

} // namespace z4delivery_test_unit
