#pragma once

// The real TavrelSchedule for the benchmarks that run it whole: a private
// work root with one drop-in folder, the program started offscreen in it,
// and what /proc and its reports tell of it. TAVREL_BIN_DIR names the
// program's folder (the build tree's, or the environment's).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

namespace benchutil {

inline QString schedulePath()
{
    const QString dir = qEnvironmentVariable("TAVREL_BIN_DIR");
    return (dir.isEmpty() ? QStringLiteral(TAVREL_BIN_DIR) : dir) + QStringLiteral("/TavrelSchedule");
}

// A value of /proc/<pid>/status in KiB ("VmRSS:", "VmHWM:"); 0 unread.
inline long statusKiB(qint64 pid, const char *key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).simplified().split(' ').value(0).toLong();
    return 0;
}

// A field of a report's last status line; empty when none.
inline QString lastReportField(const QString &report, const QRegularExpression &re)
{
    QFile f(report);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QString last;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const auto m = re.match(QString::fromUtf8(line).trimmed());
        if (m.hasMatch())
            last = m.captured(1);
    }
    return last;
}

// The status word of a report's last status line; empty when none.
inline QString lastReportStatus(const QString &report)
{
    static const QRegularExpression re(QStringLiteral("^<param status=\"([^\"]*)\""));
    return lastReportField(report, re);
}

// The report text of a report's last status line; empty when none.
inline QString lastReportText(const QString &report)
{
    static const QRegularExpression re(QStringLiteral("^<param status=\"[^\"]*\" progress=\"[^\"]*\" report=\"([^\"]*)\""));
    return lastReportField(report, re);
}

// A work root below `root` made by "TavrelSchedule -init", with the drop-in
// folder `dropin` of the default cinema database listed for `profile`.
struct ExecutorRoot {
    QString home, dropin, workRoot, db;
    QProcessEnvironment env;
    // The program's address-space limit (RLIMIT_AS) in bytes; 0 for none.
    quint64 addressSpaceLimit = 0;

    // False, with a line on standard error, when a step fails.
    bool prepare(const QString &root, const QString &profile)
    {
        home = root + QStringLiteral("/home");
        dropin = root + QStringLiteral("/dropin");
        const QString runtime = root + QStringLiteral("/runtime");
        QDir().mkpath(home + QStringLiteral("/.config"));
        QDir().mkpath(runtime);
        QDir().mkpath(dropin);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("USERPROFILE"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        QProcess init;
        init.setProcessEnvironment(env);
        init.start(schedulePath(), { QStringLiteral("-init") });
        if (!init.waitForFinished(120000) || init.exitCode() != 0) {
            std::fprintf(stderr, "TavrelSchedule -init failed\n");
            return false;
        }
        workRoot = home + QStringLiteral("/Velmora Tavrel");
        db = workRoot + QStringLiteral("/Default_DCinema/DB");
        QFile list(workRoot + QStringLiteral("/DropinFolderList_DCP-PLX.xml"));
        if (!list.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write the drop-in list\n");
            return false;
        }
        list.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<DROPIN_FOLDER_LIST>\r\n"
                                  "<DROPIN_FOLDER>\r\n<FOLDER>%1</FOLDER>\r\n<PROFILE>%2</PROFILE>\r\n"
                                  "<CHECKED>1</CHECKED>\r\n</DROPIN_FOLDER>\r\n</DROPIN_FOLDER_LIST>\r\n")
                       .arg(dropin, profile)
                       .toLatin1());
        return true;
    }

    // The executor, its output dropped; it ends with this process.
    bool start(QProcess &program) const
    {
        program.setProcessEnvironment(env);
        const quint64 limit = addressSpaceLimit;
        program.setChildProcessModifier([limit] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (limit) {
                const struct rlimit as { rlim_t(limit), rlim_t(limit) };
                ::setrlimit(RLIMIT_AS, &as);
            }
        });
        program.setStandardOutputFile(QProcess::nullDevice());
        program.setStandardErrorFile(QProcess::nullDevice());
        program.start(schedulePath(), QStringList());
        if (!program.waitForStarted(30000)) {
            std::fprintf(stderr, "TavrelSchedule did not start\n");
            return false;
        }
        return true;
    }

    // SIGTERM, then a kill when it does not end within a minute.
    static void stop(QProcess &program)
    {
        ::kill(pid_t(program.processId()), SIGTERM);
        if (!program.waitForFinished(60000)) {
            program.kill();
            program.waitForFinished(10000);
        }
    }
};

} // namespace benchutil
