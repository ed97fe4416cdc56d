#pragma once

// Helpers of the audio writer and completion tests: an engine whose input 0
// reads a sound file made by FFmpeg, the frame loop's audio step in small,
// and the stored .idx entries read from the bytes of the file.

#include "../mediafile/readerfixture.h"

#include "convert/mediaconvert.h"

#include "AS_DCP.h"
#include "settings/report.h"
#include "tasks/taskmanager.h"

#include <QFile>
#include <QtEndian>
#include <memory>

namespace cvD_test
{

// One stored 24-byte entry of a frame index file, as the format lays it out:
// big-endian offset, number and size, four flag bytes, one zero word.
struct StoredEntry {
    quint64 offset = 0;
    quint32 number = 0, size = 0;
    quint8 flags[4] = {};
    quint32 tail = 0;
};

inline std::vector<StoredEntry> storedEntries(const QString &path)
{
    const QByteArray bytes = tavrel::test::readAll(path);
    std::vector<StoredEntry> out;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    for (qsizetype at = 512; at + 24 <= bytes.size(); at += 24) {
        StoredEntry e;
        e.offset = qFromBigEndian<quint64>(p + at);
        e.number = qFromBigEndian<quint32>(p + at + 8);
        e.size = qFromBigEndian<quint32>(p + at + 12);
        for (int k = 0; k < 4; ++k)
            e.flags[k] = p[at + 16 + k];
        e.tail = qFromBigEndian<quint32>(p + at + 20);
        out.push_back(e);
    }
    return out;
}

// An engine without a task whose input 0 is `source`, read as audio only
// for the destination database type `dbType`.
struct AudioRig {
    QTemporaryDir dir;
    CMyInputSource input{QString(), false, QString()};
    CProfile profile = mediafiletest::profile("MPEG2");
    QList<CMyInputSource *> inputs;
    std::unique_ptr<CMediaConvert> engine;

    explicit AudioRig(bool noExtraFiles = false)
    {
        engine = std::make_unique<CMediaConvert>(nullptr, dir.path(), dir.path(), nullptr, nullptr, false,
            noExtraFiles, -1);
        inputs.append(&input);
        engine->m_pInputs = &inputs;
    }

    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    // Opens input 0 on a file; the reader's rate text is the source's.
    bool open(const QString &file, const QString &dbType, const QString &rate)
    {
        input = mediafiletest::inputFor(file, rate);
        CMediaFile &r = engine->m_reader[0];
        r.m_dbType = dbType;
        if (!r.Open(0, &input, &profile, true) || !r.FindStreams(true) || !r.InitAudio()) {
            ADD_FAILURE() << r.m_errorText.toStdString();
            return false;
        }
        r.m_source.frameRateText = rate;
        return true;
    }

    // The frame loop's audio step for one video frame: packets are read
    // until the frame's audio is ready, then the writer runs.
    int writeFrame()
    {
        CMediaFile &r = engine->m_reader[0];
        for (int i = 0; i < 10000; ++i) {
            bool ready = false;
            if (r.IsAudioReady(engine->m_audioFrames, &ready) < 0) {
                ADD_FAILURE() << r.m_errorText.toStdString();
                return -1;
            }
            if (ready)
                return engine->ProcessAudio(&r);
            bool v = false, a = false;
            const int got = r.ReadPacket(&v, &a);
            if (got < 0) {
                ADD_FAILURE() << r.m_errorText.toStdString();
                return -1;
            }
        }
        ADD_FAILURE() << "audio never ready";
        return -1;
    }

    ~AudioRig()
    {
        engine->m_reader[0].CloseCodecs();
        engine->m_reader[0].Close();
    }
};

// A stereo or multichannel PCM sound with a tone of its own per channel.
inline QStringList toneArgs(int channels, const char *seconds)
{
    QStringList exprs;
    for (int k = 0; k < channels; ++k)
        exprs << QStringLiteral("0.3*sin(%1*2*PI*t)").arg(330 + 110 * k);
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("aevalsrc=exprs=%1:s=48000:d=%2").arg(exprs.join(QLatin1Char('|')), QLatin1String(seconds))};
}

} // namespace cvD_test
