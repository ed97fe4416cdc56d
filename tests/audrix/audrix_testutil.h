// Running the program and FFmpeg's tools from the Audrix tests.
#pragma once

#include <clipdb/mediaidx.h>

#include <QByteArray>
#include <QFileInfo>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

namespace audrixtest {

// The 24-byte entries of an index file.
inline std::vector<MediaIndexEntry> indexEntries(const QString &idx)
{
    std::vector<MediaIndexEntry> out;
    const qint64 size = QFileInfo(idx).size();
    const int fd = ::open(QFile::encodeName(idx).constData(), O_RDONLY);
    for (qint64 n = 0; fd >= 0 && 512 + (n + 1) * 24 <= size; ++n) {
        MediaIndexEntry e;
        e.long_entry = 0;
        if (mediaidx_read_entry_fd(fd, n, &e) != 0)
            break;
        out.push_back(e);
    }
    if (fd >= 0)
        ::close(fd);
    return out;
}

struct RunResult {
    int exitCode = -100;
    QByteArray out;
    QByteArray err;
};

inline QString audrixPath()
{
    return QDir(QString::fromLocal8Bit(qgetenv("TAVREL_BIN_DIR").isEmpty() ? QByteArray(TAVREL_BIN_DIR)
                                                                            : qgetenv("TAVREL_BIN_DIR")))
        .filePath(QStringLiteral("Audrix"));
}

// Runs a program without a shell; `env` entries are added to the process
// environment.
inline RunResult run(const QString &program, const QStringList &args, const QString &workDir = QString(),
    const QStringList &env = {}, int timeoutMs = 120000)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &kv : env)
        e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(e);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    RunResult r;
    if (!p.waitForStarted(10000))
        return r;
    p.closeWriteChannel();
    p.waitForFinished(timeoutMs);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -200;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

inline RunResult audrix(const QStringList &args, const QString &workDir = QString(), const QStringList &env = {})
{
    return run(audrixPath(), args, workDir, env);
}

// ffmpeg with quiet logging; true when it succeeded.
inline bool ffmpeg(const QStringList &args)
{
    QStringList all { QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y") };
    all += args;
    return run(QStringLiteral("ffmpeg"), all).exitCode == 0;
}

// Raw bytes that ffmpeg decodes from a file.
inline QByteArray ffmpegDecode(const QString &input, const QStringList &outputArgs)
{
    QStringList all { QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
        input };
    all += outputArgs;
    all += QStringLiteral("-");
    return run(QStringLiteral("ffmpeg"), all).out;
}

inline QString ffprobe(const QString &input, const QStringList &args)
{
    QStringList all { QStringLiteral("-v"), QStringLiteral("error") };
    all += args;
    all += input;
    return QString::fromUtf8(run(QStringLiteral("ffprobe"), all).out);
}

} // namespace audrixtest

namespace audrixtest {

// Short Windows Media files made once per test run with ffmpeg:
//   one48.wma   WMA 2, one stereo stream at 48 kHz, 3 s
//   two44.wma   WMA 2, a stereo and a mono stream at 44.1 kHz, 2 s
//   s24.wma     24-bit PCM in ASF, stereo 48 kHz, 1 s (the decode path of
//               high-resolution sources; FFmpeg cannot make WMA Pro)
//   video.wmv   WMV 8 picture and WMA 2 sound, 2 s
//   silent.wmv  WMV 8 picture only
//   source.avi  MPEG-4 picture 640x480 and PCM sound, for ASF encoding
//   eight.wma   16-bit PCM in ASF with eight channels, 1 s
class Media
{
public:
    static const Media &get()
    {
        static Media m;
        return m;
    }
    QString path(const char *name) const { return m_folder + QLatin1Char('/') + QString::fromLatin1(name); }
    bool ok() const { return m_ok; }

private:
    // Made once in the build tree and shared by every test process: a
    // finished set is moved into place whole, so a reader never sees half.
    Media()
    {
        m_folder = QDir(QStringLiteral(TAVREL_BIN_DIR)).absoluteFilePath(QStringLiteral("../tests/audrix_media_2"));
        if (QFile::exists(m_folder + QStringLiteral("/done"))) {
            m_ok = true;
            return;
        }
        QTemporaryDir work(m_folder + QStringLiteral(".XXXXXX"));
        work.setAutoRemove(true);
        if (make(work.path() + QLatin1Char('/')) && QFile(work.path() + QStringLiteral("/done")).open(QIODevice::WriteOnly)
            && QDir().rename(work.path(), m_folder))
            work.setAutoRemove(false);
        m_ok = QFile::exists(m_folder + QStringLiteral("/done"));
    }

    static bool make(const QString &d)
    {
        const QString sine48 = QStringLiteral("aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):s=48000:d=3");
        return ffmpeg({ "-f", "lavfi", "-i", sine48, "-c:a", "wmav2", "-b:a", "128k", d + "one48.wma" })
            && ffmpeg({ "-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*550*t):s=44100:d=2", "-f",
                "lavfi", "-i", "aevalsrc=0.4*sin(2*PI*880*t):s=44100:d=2", "-map", "0", "-map", "1", "-c:a", "wmav2",
                "-b:a", "96k", d + "two44.wma" })
            && ffmpeg({ "-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*661*t):s=48000:d=1", "-c:a",
                "pcm_s24le", "-f", "asf", d + "s24.wma" })
            && ffmpeg({ "-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=2", "-f", "lavfi", "-i",
                "sine=f=440:r=48000:d=2", "-c:v", "wmv2", "-c:a", "wmav2", "-ac", "2", d + "video.wmv" })
            && ffmpeg({ "-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=1", "-c:v", "wmv2", d + "silent.wmv" })
            && ffmpeg({ "-f", "lavfi", "-i", "testsrc=s=640x480:r=25:d=2", "-f", "lavfi", "-i",
                "sine=f=440:r=48000:d=2", "-c:v", "mpeg4", "-q:v", "3", "-c:a", "pcm_s16le", d + "source.avi" })
            && ffmpeg({ "-f", "lavfi", "-i", "sine=r=48000:d=1", "-ac", "8", "-c:a", "pcm_s16le", "-f", "asf",
                d + "eight.wma" });
    }
    QString m_folder;
    bool m_ok = false;
};

inline bool isProgressLine(const QByteArray &line)
{
    static const QRegularExpression re(QStringLiteral(
        "^<param status=\"Running\" progress=\"-?[0-9]+%\" report=\"Extracting datas from Windows Media file\" "
        "remaining_time=\"[0-9]{2}:[0-9]{2}:[0-9]{2}\"/>$"));
    const QString text = QString::fromUtf8(line);
    return re.match(text).hasMatch() && !text.contains(QStringLiteral("error"), Qt::CaseInsensitive)
        && !text.contains(QStringLiteral("failed"), Qt::CaseInsensitive);
}

} // namespace audrixtest
