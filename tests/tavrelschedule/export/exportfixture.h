#pragma once

// Helpers of the export worker tests: clip folders written through the
// clip database, export tasks with their report and log, a window that
// records the statuses it is told, and the report's lines read back.

#include "export/exportthread.h"

#include "worker/workerwindow.h"

#include "clipdb/cdb.h"
#include "clipdb/krvmedia.h"
#include "settings/report.h"
#include "settings/utils.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "testutil.h"

#include "../worker/worker_testutil.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace exporttest
{

class RecordingWindow : public WorkerWindow
{
public:
    void setFullTaskStatus(const QString &identifier, const QString &status) override
    {
        std::function<void(int)> hook;
        int n = 0;
        {
            QMutexLocker lock(&mutex);
            statuses << identifier + QLatin1Char('=') + status;
            n = int(statuses.size());
            hook = onStatus;
        }
        if (hook)
            hook(n);
    }
    void setTaskStatus(const QString &, const QString &) override {}
    bool isAutoCloseChecked() const override { return false; }
    void setCancelButtonText(const QString &) override {}
    int workerMode() const override { return 0; }

    QStringList taken()
    {
        QMutexLocker lock(&mutex);
        return statuses;
    }

    QMutex mutex;
    QStringList statuses;
    // Called with the count of statuses so far, on the worker's thread.
    std::function<void(int)> onStatus;
};

// The export worker with a hook after each frame's progress line, where a
// test can ask for a cancel at a chosen frame.
class TestWorker : public CExportThread
{
public:
    std::function<void(qint64 n)> afterFrame;

protected:
    void frameProgress(const QString &text, qint64 n, qint64 lastFrame) override
    {
        CExportThread::frameProgress(text, n, lastFrame);
        if (afterFrame)
            afterFrame(n);
    }
};

using ReportLine = tavrel::test::ReportParam;

inline int standardRow(const char *name)
{
    for (int i = 0; i < kVideoStandardCount; ++i)
        if (std::strcmp(videoStandards[i].name, name) == 0)
            return i;
    ADD_FAILURE() << "no standard " << name;
    return -1;
}

class ExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        db = tmp.filePath(QStringLiteral("db"));
        out = tmp.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(db));
        ASSERT_TRUE(QDir().mkpath(out));
        worker.setParentWindow(&window);
    }

    // A clip description of a package clip; callers change what they test.
    static KrvMedia media(const QString &title, int uuidSeed)
    {
        KrvMedia m;
        krv_media_clear(&m);
        m.title = title;
        m.enc_type = QStringLiteral("JP2K FOR DCINEMA");
        m.video_standard = standardRow("2K 24p");
        m.frame_rate_num = 24;
        m.frame_rate_den = 1;
        m.video_fps = 24;
        m.video_width = 2048;
        m.video_height = 1080;
        m.stream_type = 11;
        m.packaging_format = 1;
        m.video_path = title + QStringLiteral("_video.mxf");
        m.audio_path = title + QStringLiteral("_audio.mxf");
        m.video_frames = 23;
        m.audio_frames = 23;
        m.audio_tracks = 2;
        m.audio_type = 1;
        m.audio_sample_rate = 48000;
        auto fill = [&](KrvUuid &u, int base) {
            for (int i = 0; i < 16; ++i)
                u.bytes[i] = quint8(base + uuidSeed * 16 + i);
            u.bytes[6] = quint8((u.bytes[6] & 0x0f) | 0x40);
            u.bytes[8] = quint8((u.bytes[8] & 0x3f) | 0x80);
        };
        fill(m.uuid, 0x01);
        fill(m.video_uuid, 0x11);
        fill(m.audio_uuid, 0x21);
        fill(m.cpl_uuid, 0x31);
        fill(m.pkl_uuid, 0x41);
        return m;
    }

    // Writes the clip's description into a folder named as the database
    // names it, and the given files beside it; the clip folder.
    QString makeClip(KrvMedia m, const QList<QPair<QString, QByteArray>> &files, const QString &category = "feature")
    {
        const QString folder = db + QLatin1Char('/') + m.title + QLatin1Char('-') + uuidText(m.uuid);
        EXPECT_TRUE(QDir().mkpath(folder));
        for (const auto &f : files)
            EXPECT_TRUE(tavrel::test::writeAll(folder + QLatin1Char('/') + f.first, f.second));
        m.comment = QStringLiteral("Undefined/") + category;
        myCDB c;
        EXPECT_TRUE(c.writeNewContentDbc(folder, m));
        return folder;
    }

    // An export task of one step with these sources.
    CFullTask &task(const QString &type, const QStringList &sources, const QString &title)
    {
        fullTask = std::make_unique<CFullTask>();
        const QString stem = tmp.filePath(QStringLiteral("task%1").arg(++taskCount));
        fullTask->report = new CReport(stem + QStringLiteral(".rep"), false);
        fullTask->log = new CReport(stem + QStringLiteral(".txt"), false);
        fullTask->identifier = QStringLiteral("T%1").arg(taskCount);
        fullTask->title = title;
        auto *step = new CTask();
        step->type = type;
        for (const QString &s : sources)
            step->job.addInput(new CMyInputSource(s, false, QString()));
        fullTask->tasks.append(step);
        return *fullTask;
    }

    // Runs the task with a cancel asked for after the progress line of
    // frame `n` (the stored frame number the export counts in); the last
    // status line.
    ReportLine runCancelledAfter(const QString &type, const QString &clip, const QString &dest, qint64 n)
    {
        task(type, { clip }, dest);
        worker.afterFrame = [this, n](qint64 frame) {
            if (frame == n)
                worker.cancelFlag = true;
        };
        runNow();
        worker.afterFrame = nullptr;
        return lastLine();
    }

    // Runs the task on the calling thread, as the thread would.
    void runNow()
    {
        worker.busyFlag = true;
        worker.cancelFlag = false;
        worker.setFullTask(fullTask.get());
        worker.runTask();
    }

    QList<ReportLine> report() const { return tavrel::test::reportParams(fullTask->report->path()); }

    ReportLine lastLine() const
    {
        const QList<ReportLine> l = report();
        return l.isEmpty() ? ReportLine {} : l.last();
    }

    QString logText() const { return QString::fromUtf8(tavrel::test::readAll(fullTask->log->path())); }

    QTemporaryDir tmp;
    QString db;
    QString out;
    RecordingWindow window;
    TestWorker worker;
    std::unique_ptr<CFullTask> fullTask;
    int taskCount = 0;
};

inline QByteArray pattern(int size, int seed)
{
    QByteArray b(size, '\0');
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = char(x >> 24);
    }
    return b;
}

// One entry of a frame index: where the frame lies in the essence, its size,
// and the size of its first field (0 when it has none).
struct IndexedFrame {
    quint64 offset;
    quint32 size, firstField;
};

// A frame index of `entrySize`-byte entries (32 as ".vid.idx" files hold
// them, 24 in the short form).
inline QByteArray frameIndex(const QList<IndexedFrame> &frames, int entrySize)
{
    QByteArray b(512, '\0');
    qToBigEndian<quint32>(0x28104229, b.data());
    qToBigEndian<quint32>(1, b.data() + 4);
    qToBigEndian<quint16>(quint16(entrySize), b.data() + 24);
    for (int i = 0; i < frames.size(); ++i) {
        QByteArray e(entrySize, '\0');
        qToBigEndian<quint64>(frames[i].offset, e.data());
        qToBigEndian<quint32>(quint32(i), e.data() + 8);
        qToBigEndian<quint32>(frames[i].size, e.data() + 12);
        e[16] = 1;
        e[17] = char(entrySize == 32 ? 1 : 0);
        qToBigEndian<quint32>(frames[i].firstField, e.data() + 20);
        b += e;
    }
    return b;
}

// Names in a folder, hidden ones included, sorted.
inline QStringList entries(const QString &folder)
{
    QStringList l = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    l.sort();
    return l;
}

} // namespace exporttest
