// Running the program and FFmpeg's tools from the Audrix tests.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace audrixtest {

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
