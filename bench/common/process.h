#pragma once

// Running a peer program from a benchmark.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace benchutil {

// Runs `program` to its end, its messages on our standard error and its
// output dropped; true when it ran and exited with 0.
inline bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForStarted(10000) && p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit
        && p.exitCode() == 0;
}

} // namespace benchutil
