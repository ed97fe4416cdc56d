#pragma once

// The executor's transfer worker: delivers the clips of one transfer task to
// one unit (packages over FTP to cinema servers, Vestaline and QRT units,
// GOPs to Z4 units) and reports into the task's log, report and the window.

#include "transfer/ftptransfer.h"
#include "worker/workerthread.h"

#include "clipdb/cdb.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class CTransferThread : public CWorkerThread
{
    Q_OBJECT

public:
    CTransferThread();
    ~CTransferThread() override;

    // Takes a task and the unit's account; clears the cancel and busy flags
    // and the clip list (cancel is cleared here only, never when a run
    // starts, so a cancel between dispatch and start holds).
    void SetTransfer(CTask *task, const QString &user, const QString &password);
    bool IsBusy() const { return isBusy(); }

    // One report line and the window's status for the task.
    void ReportFtpProgress(const QString &text, const QString &status, const QString &progress,
        const QString &remaining);
    // Size of a local file; a failure is reported and clears the busy flag.
    bool GetLocalFileSize(const QString &path, quint64 &size);
    // Uploads one file of the task through the thread's FTP member: empty on
    // success, else the error text.
    QString FtpSendFile(const QString &localPath, const QString &name, const QString &host,
        const QString &folder);

    // Upload of one file to a Korvel unit over the own protocol: 1 sent or
    // already there, 0 failed before any part or cancelled, -1 or -2 a part
    // failed (-2: a whole block could not be sent).
    int VlmxferSendFile(const QString &localPath, bool fullUpload);
    int VlmxferServerInfo();
    int VlmxferRemoteSize(const QString &path);

    // The own protocol's port (8080) and final-status wait (60 s) unless a
    // test runs its own unit.
    void setVlmxferPort(quint16 port) { m_vlmxferPort = port; }
    void setStatusTimeout(int ms) { m_statusTimeoutMs = ms; }

    // The Z4 units' data port unless a test runs its own unit.
    void setZ4DataPort(quint16 port) { m_z4DataPort = port; }

    // The FTP port of the units; 21 unless a test runs its own server.
    void setFtpPort(quint16 port) { m_ftp.setPort(port); }
    // Pause between the attempts at one file; 5 s unless a test shortens it.
    void setRetryPause(int ms) { m_retryPauseMs = ms; }

    QStringList warnings;
    QList<myCDB> databases;

protected:
    void run() override;

private:
    struct VlmxferPart {
        int fd = -1;
        QString remoteName;
        quint64 offset = 0;
        quint32 length = 0;
        quint32 fill = 0;
        int flags = 42;
    };
    int VlmxferSendPart(VlmxferPart &part);
    QString partProgress(int percent) const;
    void failReport(const QString &message, const QString &progress, const QString &status, int level = 4);
    void cancelReport();
    void updateProgress();
    QString remoteName(const QString &path) const;
    // This task's own uploads to Korvel units, kept beside its report so
    // that a later run of the task may resume or skip only what an earlier
    // one left: per file (unit, name, local path, size and time) the bytes
    // handed to the unit so far. Empty without a report.
    QString sentRecordPath() const;
    QMap<QByteArray, quint64> readSentRecord() const;
    void recordSent(const QByteArray &key, quint64 reach);
    bool korvelPlan(int index);
    void korvelSend();

    void TransferTask();
    bool packagePlan(int index);
    void ftpSend();
    void z4Delivery();
    void finalSuccess();

    void writeLog(const QString &text, int level);
    void reportStatus(const QString &text, const QString &progress, const QString &remaining,
        const QString &status);
    // Error line, report line ("...", " ", "Failed"), window status; ends the
    // run's busy state.
    void fail(const QString &message, const QString &reportText = QString());
    void cancelled(bool warningLevel);
    void removePackageFolder();

    QString m_user;
    QString m_password;
    QElapsedTimer m_runClock;
    QElapsedTimer m_transferClock;
    ftpTransfer m_ftp;
    std::atomic<bool> m_started { false };
    int m_fileCount = 0;
    QStringList m_plan;
    QString m_packageFolder;
    bool m_playlistPackage = false;
    int m_retryPauseMs = 5000;
    quint16 m_vlmxferPort = 8080;
    int m_statusTimeoutMs = 60000;
    quint16 m_z4DataPort = 0;
    uint32_t m_info[2] = {};
    uint64_t m_remoteSize = 0;
    uint32_t m_remoteFurther = 0;
    quint64 m_localSize = 0;
    quint64 m_totalBytes = 0;
    quint64 m_bytesSent = 0;
    int m_fileNumber = 0;
    int m_percent = -1;
    int m_prevPercent = 0;
    QString m_lastDescriptor;
    QStringList m_descriptors;
    // The last status this run reported: the Korvel sender's final one.
    QString m_lastStatus;
};
