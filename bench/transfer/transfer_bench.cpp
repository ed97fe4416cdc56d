// A 1 GiB clip delivered to a Korvel unit over the own transfer protocol
// (login, size query, parts of 64 MiB in 1 MiB blocks, each part confirmed),
// the unit simulator storing it in tmpfs, beside `cat` of the same file into
// a raw sink of the same simulator over loopback (bash's /dev/tcp). Paired
// rounds in alternating order; ratio of throughputs.

#include "transfer/transferthread.h"

#include "paired.h"
#include "vlmxfer_sim.h"
#include "worker/workerwindow.h"

#include "devices/deviceaccounts.h"
#include "settings/report.h"
#include "tasks/task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace {

// Times two ways of moving the same generated clip to a unit simulator on loopback and reports how
// they compare. deliver runs a real CTransferThread against the simulator and judges the outcome
// by the last status text, which this window stub keeps under its mutex; catIntoSink sends the
// video through bash into a raw sink. main writes the clip once, runs both in paired rounds and
// turns the median ratio into the exit code. Both functions return seconds, or -1 on failure,
// which ends the run.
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

// Seconds for the whole delivery of the clip (video, index, descriptor);
// -1 when it did not end "Done".
double deliver(const QString &folder, const QString &unitRoot)
{
    // Leftovers of the previous round go before the clock starts, so each delivery creates its
    // files anew and the removal costs no measured time.
    QFile::remove(unitRoot + QStringLiteral("/clip.m2v"));
    QFile::remove(unitRoot + QStringLiteral("/clip.idx"));
    QFile::remove(unitRoot + QStringLiteral("/clip.krv"));
    tavrel::sim::VlmxferSim sim(unitRoot, korvelGuestPassword().toUtf8(), 2);
    if (!sim.start())
        return -1;
    CTask task;
    task.job.transfer.destinations = QStringList { QStringLiteral("127.0.0.1") };
    task.taskFilePath = folder + QStringLiteral("/t.tsk");
    task.job.title = QStringLiteral("Bench");
    task.identifier = QStringLiteral("B1");
    myCDB clip;
    clip.m_entry.m_folder = folder;
    KrvMedia &m = clip.m_entry.m_media;
    m.title = QStringLiteral("clip");
    m.enc_type = QStringLiteral("MPEG2");
    m.video_path = QStringLiteral("clip.m2v");
    m.video_index_path = QStringLiteral("clip.idx");
    LastStatus window;
    CTransferThread thread;
    thread.setVlmxferPort(sim.port());
    thread.SetTransfer(&task, QString(), QString());
    thread.databases = { clip };
    thread.setParentWindow(&window);
    thread.busyFlag = true;
    // Simulator start-up and task set-up stay outside the timed span, which runs from the start of
    // the thread to its end.
    const double t0 = benchutil::now();
    thread.start();
    thread.wait();
    const double t = benchutil::now() - t0;
    std::lock_guard<std::mutex> lock(window.mutex);
    // Both sides must agree: the last status is exactly "Done" and the simulator recorded no
    // error. Otherwise the time could belong to a partial delivery and is dropped.
    if (window.last != QLatin1String("Done") || !sim.errors().isEmpty()) {
        std::fprintf(stderr, "delivery ended \"%s\" %s\n", qPrintable(window.last),
            qPrintable(sim.errors().join(QLatin1Char(' '))));
        return -1;
    }
    return t;
}

// Seconds until the raw sink stored every byte `cat` sent.
double catIntoSink(const QString &file, quint64 bytes, const QString &unitRoot)
{
    tavrel::sim::VlmxferSim sink(unitRoot, QByteArray(), 2);
    sink.setRawSink(QStringLiteral("raw.bin"));
    if (!sink.start())
        return -1;
    // /dev/tcp is a redirection that bash itself turns into a TCP connection, so the command has
    // to run in bash and not in plain sh.
    const QString command = QStringLiteral("cat '%1' > /dev/tcp/127.0.0.1/%2").arg(file).arg(sink.port());
    const double t0 = benchutil::now();
    const int rc = QProcess::execute(QStringLiteral("bash"), { QStringLiteral("-c"), command });
    // bash can exit while the last bytes still sit in socket buffers, so the sink's own count
    // decides. The 600 seconds, counted from t0, keep a broken connection from being polled
    // forever.
    while (sink.sinkBytes() < bytes && benchutil::now() - t0 < 600)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    // The sink's file is complete when its connection has ended.
    sink.stop();
    const double t = benchutil::now() - t0;
    // The stored size must be taken before the file is removed; it is one of three checks below,
    // beside bash's exit code and the sink's counter.
    const qint64 stored = QFileInfo(unitRoot + QStringLiteral("/raw.bin")).size();
    QFile::remove(unitRoot + QStringLiteral("/raw.bin"));
    if (rc != 0 || sink.sinkBytes() != bytes || quint64(stored) != bytes) {
        std::fprintf(stderr, "cat failed (%d, %llu bytes)\n", rc, static_cast<unsigned long long>(sink.sinkBytes()));
        return -1;
    }
    return t;
}

} // namespace

// Optional arguments are the clip size in MiB (1024), the number of rounds (3) and the folder for
// the work files (/dev/shm). Exit code 0 means the median ratio reached 0.9, 2 that it did not, 1
// that set-up or a round failed.
int main(int argc, char **argv)
{
    // The unit's password comes from a settings store of its own, never the
    // user's.
    QStandardPaths::setTestModeEnabled(true);
    // A write to a socket whose peer has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const quint64 mib = argc > 1 ? quint64(std::atoll(argv[1])) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const QString base = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("/dev/shm");

    QTemporaryDir dir(base + QStringLiteral("/xferbenchXXXXXX"));
    if (!dir.isValid())
        return 1;
    const QString folder = dir.filePath(QStringLiteral("clip"));
    const QString unitRoot = dir.filePath(QStringLiteral("unit"));
    QDir().mkpath(folder);
    QDir().mkpath(unitRoot);
    const QString video = folder + QStringLiteral("/clip.m2v");
    // The shift multiplies by 1,048,576: 1024 MiB gives 1,073,741,824 bytes.
    const quint64 bytes = mib << 20;
    {
        // The enclosing braces close both files, and so flush their buffers, before a round reads
        // them.
        QFile f(video);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        // The fixed seed gives the same clip in every run; the chunk is refilled for each MiB, so
        // one block does not repeat the last.
        std::mt19937 rng(11);
        QByteArray chunk(1 << 20, '\0');
        for (quint64 left = bytes; left > 0;) {
            for (int i = 0; i + 4 <= chunk.size(); i += 4) {
                const uint32_t w = rng();
                std::memcpy(chunk.data() + i, &w, 4);
            }
            const qint64 n = qint64(std::min<quint64>(left, quint64(chunk.size())));
            if (f.write(chunk.constData(), n) != n)
                return 1;
            left -= quint64(n);
        }
        QFile idx(folder + QStringLiteral("/clip.idx"));
        if (!idx.open(QIODevice::WriteOnly) || idx.write(QByteArray(512, '\0')) != 512)
            return 1;
    }

    benchutil::Paired paired;
    for (int r = 0; r < rounds; ++r) {
        double ours = -1, peer = -1;
        if (r % 2 == 0) {
            ours = deliver(folder, unitRoot);
            peer = catIntoSink(video, bytes, unitRoot);
        } else {
            peer = catIntoSink(video, bytes, unitRoot);
            ours = deliver(folder, unitRoot);
        }
        if (ours <= 0 || peer <= 0)
            return 1;
        std::printf("round %d: ours %.3f s (%.0f MB/s), cat %.3f s (%.0f MB/s), ratio %.3f\n", r + 1, ours,
            double(bytes) / ours / 1e6, peer, double(bytes) / peer / 1e6, peer / ours);
        // Both sides move the same number of bytes, so the throughput ratio is the inverse ratio
        // of the times: 1.25 s for ours against 1.00 s for cat gives 0.8.
        paired.add(peer / ours);
    }
    benchutil::report("Korvel delivery of a clip over the own transfer protocol to the unit simulator (tmpfs)",
        "bash: cat file > /dev/tcp/127.0.0.1/<port> into the raw sink of the same simulator",
        std::to_string(mib) + " MiB clip on loopback", "throughput ours / peer", paired,
        "not involved (tmpfs)");
    return paired.median() >= 0.9 ? 0 : 2;
}
