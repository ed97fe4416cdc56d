#pragma once

// Report (".rep") and log (".txt") file of one task. Status lines are
// appended; readers take the file's last line as the task's state.

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// A value of a report line with '&', '"' and '<' as references, and back.
// Lines of older files, written without escaping, read as they were.
QString escapeReportValue(const QString &value);
QString unescapeReportValue(const QString &value);

// Status words and placeholder fields of a report line, as the task lists
// read them back.
inline const QString kReportPending = QStringLiteral("Pending");
inline const QString kReportRunning = QStringLiteral("Running");
inline const QString kReportFailed = QStringLiteral("Failed");
inline const QString kReportCancelled = QStringLiteral("Cancelled");
inline const QString kReportUndetermined = QStringLiteral("...");
inline const QString kReportNoTime = QStringLiteral(" ");

// A report line is short: a last line longer than this (its line ends not
// counted) makes the report unreadable rather than being read whole.
inline constexpr qsizetype kMaxReportLineBytes = 64 * 1024;

class CReport
{
public:
    // Reads the file's last status once when `readNow` and the path is set.
    explicit CReport(const QString &path, bool readNow = true);
    virtual ~CReport();

    CReport(const CReport &) = delete;
    CReport &operator=(const CReport &) = delete;

    QString status() const { return m_status; }
    QString progress() const { return m_progress; }
    QString reportText() const { return m_reportText; }
    QString remainingTime() const { return m_remainingTime; }
    QString path() const { return m_path; }

    // Whether the file's time or size differs from the stamp; `update`
    // stores the current ones.
    bool hasChanged(bool update);
    // True when the last line was read and one of its four values changed.
    bool readLastStatus(bool force);
    void writeStatus(const QString &reportText, const QString &progress, const QString &remainingTime,
        const QString &status);
    // Levels: -1 by content, 0 debug, 1 normal, 2 highlight, 3 warning, 4 error.
    void writeLog(const QString &text, int level);
    // Frame number after "Z4_frame" in the last line holding it, or -1.
    qint64 lastTransferredFrame() const;
    void removeFile();

    // Attaches the SDK encoder's status segment when it exists.
    void attachEncoderStatus(const QString &segmentName = QStringLiteral("Velmora_SDK_encoder_status"));
    bool hasEncoderStatus() const { return m_segment != nullptr; }

    // One report line without its line end.
    static QString statusLine(const QString &reportText, const QString &progress,
        const QString &remainingTime, const QString &status);
    // Status code mirrored into the encoder segment.
    static qint32 segmentStatusCode(const QString &status);
    // Digits of `progress` read as one number; -1 without digits.
    static qint32 segmentProgress(const QString &progress);

private:
    void mirrorToSegment(const QString &reportText, const QString &progress, const QString &remainingTime,
        const QString &status);
    void detachSegment();

    unsigned char *m_segment = nullptr;
    size_t m_segmentSize = 0;
    qint32 m_updateCounter = 0;
    QDateTime m_stampTime;
    qint64 m_stampSize = 0;
    QString m_status = QStringLiteral("Pending");
    QString m_reportText;
    QString m_progress = QStringLiteral("0 %");
    QString m_path;
    QString m_remainingTime = QStringLiteral(" ");
    QString m_lastWritten;
};

// A log line on a log that may be missing.
inline void writeOptionalLog(CReport *log, const QString &text, int level)
{
    if (log)
        log->writeLog(text, level);
}
