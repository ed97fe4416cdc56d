// The written audio of each writer kind decoded by ffmpeg and compared
// sample by sample with the mix the composition asks for: two inputs of
// different lengths on different channels, a silent slot, an offset at the
// start and end silence after each input runs out.

#include "dubfixture.h"

#include "mediafile/cadence.h"

#include <QProcess>

namespace readback_test_unit {

using namespace dubtest;

namespace
{

// The decoded first audio stream as interleaved 32-bit samples.
QByteArray decode(const QStringList &inputArgs, const QString &path, QString *error)
{
    QProcess p;
    p.start("ffmpeg", QStringList { "-v", "error", "-nostdin" } + inputArgs +
            QStringList { "-i", path, "-map", "0:a:0", "-f", "s32le", "-c:a", "pcm_s32le", "-" });
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        *error = QString::fromLocal8Bit(p.readAllStandardError());
        return QByteArray();
    }
    return p.readAllStandardOutput();
}

QString probe(const QString &path)
{
    QProcess p;
    p.start("ffprobe", { "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", path });
    p.waitForFinished(60000);
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(DubReadBack, DecodedAudioIsTheComposedMix)
{
    struct Case {
        const char *name;
        const char *dbType;
        const char *family; // empty: the type's usual one
        int streamType;
        const char *audioFile; // empty: named after the new audio UUID
        int channels;
        const char *probe; // empty: raw data, not probed
    };
    const Case cases[] = {
        { "Korvel raw", "Korvel", "", 5, "clip.aif", 4, "" },
        { "DCP/PLX JP2K", "DCP/PLX", "", 11, "", 4, "pcm_s24le,48000,4" },
        { "DCP/PLX MPEG2", "DCP/PLX", "MPEG2 FOR DCINEMA", 11, "", 4, "pcm_s24le,48000,4" },
        { "DCP/PLX AVC", "DCP/PLX", "H264 FOR DCINEMA", 11, "", 4, "pcm_s24le,48000,4" },
        { "Vestaline AVC", "Vestaline", "", 14, "video.a.mxf", 4, "pcm_s24le,48000,4" },
        { "Vestaline MPEG2", "Vestaline", "MPEG2 FOR VESTALINE", 12, "video.a.mxf", 4, "pcm_s24le,48000,4" },
        { "Vestaline VC-1", "Vestaline", "VC-1 FOR VESTALINE", 15, "video.a.mxf", 4, "pcm_s24le,48000,4" },
        { "Z4_HD", "Z4_HD", "", 10, "video.aud.mxf", 8, "pcm_s16le,48000,8" },
        { "QRT", "QRT", "", 13, "video.aud.mxf", 8, "pcm_s16le,48000,8" },
    };
    const int frames = 10, offset = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString type = QString::fromLatin1(c.dbType);
        Job job(type);
        if (*c.family)
            job.full.encoding = QString::fromLatin1(c.family);
        const bool korvel = type == "Korvel";
        if (korvel)
            korvelClip(job, frames);
        else
            mxfClip(job, frames, c.streamType);
        const QString rate = korvel ? "29.97" : "24.00";
        // A ends inside frame 3 of its own, B inside frame 6.
        const qint64 endA = 3 * 1601 + 500, endB = 6 * 1601 + 7;
        const QString a = job.dir.path() + "/a.wav", b = job.dir.path() + "/b.wav";
        ASSERT_TRUE(writeWav(a, 1, 1, endA));
        ASSERT_TRUE(writeWav(b, 2, 1, endB));
        CAudioDubbing d = composition({ track(a, "A", 0), silence(), track(b, "B", 0), silence() });
        d.audioOffset = offset;
        d.addEndSilence = 1;
        job.run(d);
        ASSERT_EQ(job.window.taken().last(), "T1:Done") << job.logLines().join("\n").toStdString();
        const QString file = *c.audioFile ? QString::fromLatin1(c.audioFile) : job.savedMedia().audio_path;
        const QString path = job.folder + "/" + file;
        if (*c.probe) {
            EXPECT_EQ(probe(path), QString::fromLatin1(c.probe));
        }

        // The expected stream: per frame its samples (channel 0 from A,
        // channel 2 from B, the rest silent); raw Korvel frames are padded
        // to 16 bytes, which reads back as one silent sample frame.
        QByteArray expected;
        qint64 k = 0;
        for (int n = 0; n < frames + offset; ++n) {
            const int s = audioSamplesPerFrame(type, rate, n);
            for (int i = 0; i < s; ++i) {
                QByteArray f(c.channels * 4, '\0');
                if (n >= offset) {
                    if (k < endA)
                        qToLittleEndian<qint32>(qint32(sampleOf(1, 0, k)) * 65536, f.data());
                    if (k < endB)
                        qToLittleEndian<qint32>(qint32(sampleOf(2, 0, k)) * 65536, f.data() + 8);
                    ++k;
                }
                expected += f;
            }
            if (korvel && (s * 8) % 16)
                expected += QByteArray(c.channels * 4, '\0');
        }
        QString error;
        const QStringList rawArgs { "-f", "s16be", "-ar", "48000", "-ac", QString::number(c.channels) };
        const QByteArray got = decode(korvel ? rawArgs : QStringList(), path, &error);
        ASSERT_FALSE(got.isEmpty()) << error.toStdString();
        ASSERT_EQ(got.size(), expected.size());
        for (int at = 0; at < got.size(); at += c.channels * 4)
            if (got.mid(at, c.channels * 4) != expected.mid(at, c.channels * 4)) {
                ADD_FAILURE() << "sample frame " << at / (c.channels * 4) << " differs";
                break;
            }
    }
}

} // namespace readback_test_unit
