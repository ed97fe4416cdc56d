#pragma once

// A task-list entry with one task step for the engine tests of source
// opening and destination files, with a work folder of its own, and small
// readers of what the engine wrote.

#include "convert/mediaconvert.h"
#include "describedinput.h"
#include "settings/profile.h"
#include "settings/report.h"

#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "testutil.h"

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace cvB_test
{

struct Job {
    QTemporaryDir dir;
    CFullTask full;
    CTask *task = nullptr; // owned by `full`

    // `encoding` gives the database type, `family` the step's VIDEO_CODEC.
    Job(const QString &encoding, const QString &family, const QString &title = QStringLiteral("Clip"))
    {
        task = new CTask;
        full.tasks.append(task);
        full.encoding = encoding;
        full.title = title;
        task->job.profile.m_videoCodec = family;
        task->job.profile.m_name = QStringLiteral("Test profile");
    }
    QString work() const { return dir.path() + QStringLiteral("/work"); }
    std::unique_ptr<CMediaConvert> engine(bool noExtraFiles = false, int passIndex = -1)
    {
        return std::make_unique<CMediaConvert>(
            &full, work(), dir.path() + QStringLiteral("/clip"), nullptr, nullptr, false, noExtraFiles, passIndex);
    }
    // Takes ownership.
    CMyInputSource *addInput(CMyInputSource *input)
    {
        task->job.inputs.append(input);
        return input;
    }
};

// The reader's output description of a 1080 25p picture with stereo sound.
inline void setReaderFormat(KrvMedia &m, int standard = 4, int num = 25, int den = 1)
{
    m.video_standard = standard;
    m.frame_rate_num = num;
    m.frame_rate_den = den;
    m.video_width = 1920;
    m.video_height = 1080;
    m.video_chroma = 2;
    m.video_bitrate = 50000000;
    m.audio_tracks = 2;
    m.audio_type = 1;
    m.audio_sample_rate = 48000;
}

inline void newEssenceUuids(KrvMedia &m)
{
    krv_media_init(&m);
    krv_uuid_generate(m.video_uuid.bytes);
    krv_uuid_generate(m.audio_uuid.bytes);
}

// Standard output of a program, empty when it fails.
inline QByteArray runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QByteArray();
    return p.readAllStandardOutput();
}

inline QByteArray ffprobe(const QString &path, const QString &entries)
{
    return runTool(QStringLiteral("ffprobe"), { QStringLiteral("-v"), QStringLiteral("error"),
        QStringLiteral("-count_frames"), QStringLiteral("-show_entries"), entries, QStringLiteral("-of"),
        QStringLiteral("csv=p=0"), path }).trimmed();
}

inline void putBe(QByteArray &b, int at, quint64 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char(quint8(v >> (8 * (bytes - 1 - i))));
}

// A frame index header as the .idx format lays it out: magic, version 1,
// 64-bit and 32-bit values 0, rate, scale, entry size, zeros to 512.
inline QByteArray indexHeader(int rate, int scale, int entrySize)
{
    QByteArray b(512, '\0');
    putBe(b, 0, 0x28104229, 4);
    putBe(b, 4, 1, 4);
    putBe(b, 20, quint64(rate), 2);
    putBe(b, 22, quint64(scale), 2);
    putBe(b, 24, quint64(entrySize), 2);
    return b;
}

// A task with a report and a log, its destination 320 x 240 at 25 frames.
inline void prepareImportTask(Job &job, const char *dbType, const char *codec)
{
    QString type = QLatin1String(dbType);
    QString c = QLatin1String(codec);
    job.task->job.profile = CProfile(type, c);
    job.task->job.profile.m_videoCodec = c;
    job.task->job.profile.m_name = QStringLiteral("Test profile");
    job.task->job.profile.m_frameRate = QStringLiteral("25");
    job.task->job.setMediaInfos(320, 240, 25, 1, 16, 1, 1);
    job.full.uuid = QStringLiteral("0b3c1d52-6a0e-4f7c-9a55-3f1f2e4d5c6b");
    job.full.report = new CReport(job.dir.path() + QStringLiteral("/report.rep"), false);
    job.full.log = new CReport(job.dir.path() + QStringLiteral("/log.txt"), false);
}

// An input describing every stream FFmpeg finds, each selected.
inline CMyInputSource *describedInputAt25(const QString &path)
{
    CMyInputSource *input = convert_test::describedInput(path);
    input->baseFile = QFileInfo(path).fileName();
    // What the probe of the task's creation found: every source here runs
    // at 25 frames a second.
    input->frameRateText = QStringLiteral("25.00");
    return input;
}

} // namespace cvB_test
