// Runs one Korvel delivery of a clip to a unit on 127.0.0.1, as the
// transfer worker of TavrelSchedule does, so that a test can kill it in the
// middle of an upload.
// Arguments: <unit port> <clip folder> <title> <task folder>; the clip is
// <title>.m2v with its index <title>.idx. Exit status 0 when the delivery
// ended "Done".

#include "transfer/transferthread.h"

#include "worker/workerwindow.h"

#include "settings/report.h"
#include "tasks/task.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <mutex>

namespace {

class LastStatus : public WorkerWindow
{
public:
    void setFullTaskStatus(const QString &, const QString &) override {}
    void setTaskStatus(const QString &, const QString &status) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        last = status;
    }
    bool isAutoCloseChecked() const override { return false; }
    void setCancelButtonText(const QString &) override {}
    int workerMode() const override { return 0; }
    std::mutex mutex;
    QString last;
};

} // namespace

int main(int argc, char **argv)
{
    // The settings store of the tests, as the test program redirects it.
    QStandardPaths::setTestModeEnabled(true);
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: korvel_upload_helper <port> <clip folder> <title> <task folder>\n");
        return 2;
    }
    const QString folder = args[2];
    const QString title = args[3];
    const QString taskFolder = args[4];

    CTask task;
    task.job.transfer.destinations = QStringList { QStringLiteral("127.0.0.1") };
    task.taskFilePath = taskFolder + QStringLiteral("/t.tsk");
    task.report = new CReport(taskFolder + QStringLiteral("/t.rep"), false);
    task.log = new CReport(taskFolder + QStringLiteral("/t.txt"), false);
    task.job.title = QStringLiteral("Feature");
    task.identifier = QStringLiteral("ID42");

    myCDB clip;
    clip.m_entry.m_folder = folder;
    KrvMedia &m = clip.m_entry.m_media;
    m.title = title;
    m.enc_type = QStringLiteral("MPEG2");
    m.video_path = title + QStringLiteral(".m2v");
    m.video_index_path = title + QStringLiteral(".idx");

    LastStatus window;
    CTransferThread thread;
    thread.setVlmxferPort(quint16(args[1].toUInt()));
    thread.SetTransfer(&task, QString(), QString());
    thread.databases = { clip };
    thread.setParentWindow(&window);
    thread.busyFlag = true;
    thread.start();
    thread.wait();
    std::lock_guard<std::mutex> lock(window.mutex);
    return window.last == QLatin1String("Done") ? 0 : 1;
}
