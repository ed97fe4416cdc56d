// MyFtp::get of a large file from vsftpd on 127.0.0.1 / `curl -o` of the same
// file from the same server, in paired rounds (ratio of throughputs; target
// at least 0.9, exits 1 below it). vsftpd runs in the foreground with a
// configuration of its own; it must run as root.
//
// Arguments: [MiB=1024] [rounds=3] [folder on disk=/var/tmp]

#include "dialogs/device/myftp.h"

#include "paired.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Binding with port 0, left by the zeroed address, makes the kernel pick an unused port, and
// getsockname reads back which one. The socket is closed before returning, so that vsftpd can bind
// the same number.
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Writes the configuration below work, starts vsftpd in p and returns true only once it has
// greeted a client. The caller keeps p, both to read the server's output after a failure and to
// stop it at the end.
bool startVsftpd(QProcess &p, const QString &work, const QString &root, quint16 port)
{
    QDir().mkpath(work + QStringLiteral("/empty"));
    // background=NO keeps vsftpd a direct child of the QProcess, so killing p later reaches the
    // server itself.
    QByteArray conf = "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nbackground=NO\n"
                      "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\nwrite_enable=NO\n"
                      "anon_world_readable_only=NO\nftp_username=ftp\nseccomp_sandbox=NO\nisolate=NO\n"
                      "isolate_network=NO\npasv_enable=YES\npasv_address=127.0.0.1\nconnect_from_port_20=NO\n"
                      "xferlog_enable=NO\n";
    conf += "listen_port=" + QByteArray::number(port) + "\n";
    conf += "anon_root=" + QFile::encodeName(root) + "\n";
    conf += "secure_chroot_dir=" + QFile::encodeName(work + QStringLiteral("/empty")) + "\n";
    const QString path = work + QStringLiteral("/vsftpd.conf");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(conf) != conf.size())
        return false;
    // The close flushes QFile's buffer; without it vsftpd could read a configuration that is still
    // incomplete on disk.
    f.close();
    ::chmod(QFile::encodeName(path).constData(), 0600);
    // Merged, so that main's readAll() also gets what vsftpd writes to standard error.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/sbin/vsftpd"), {path});
    if (!p.waitForStarted(5000))
        return false;
    // A started process is not yet a listening one, so this polls for 220, FTP's ready reply.
    // Refused connections fail at once, so 100 tries with 50 ms pauses wait about 5 seconds; a
    // connection without a greeting adds up to 2 seconds each.
    for (int i = 0; i < 100; ++i) {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (s.waitForConnected(200) && s.waitForReadyRead(2000) && s.readAll().startsWith("220"))
            return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication is built, which picks its platform plugin then; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const QString disk = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("/var/tmp");
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_ftp: vsftpd needs root\n");
        return 2;
    }

    // QTemporaryDir creates the folder for its owner alone, so it is opened to 0755 for the
    // unprivileged ftp user to reach root below it. The destructor deletes the whole tree,
    // downloads included.
    QTemporaryDir work(disk + QStringLiteral("/bench_ftp_XXXXXX"));
    ::chmod(QFile::encodeName(work.path()).constData(), 0755);
    const QString root = work.path() + QStringLiteral("/root");
    QDir().mkpath(root);
    ::chmod(QFile::encodeName(root).constData(), 0755);
    // The same bytes for both sides: a pattern, so neither reads a hole.
    const QString source = root + QStringLiteral("/big.bin");
    {
        // The enclosing block closes and flushes the file before the server can serve it.
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly))
            return 2;
        // The multiplier alone repeats every 256 bytes; the shifted term moves the pattern on by
        // one every 512. Byte 0 is 0, and byte 512 is 67072 + 1, which is 1 after the cast. The
        // same 1 MiB block is written mib times.
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + (i >> 9));
        for (qint64 i = 0; i < mib; ++i)
            f.write(block);
    }
    ::chmod(QFile::encodeName(source).constData(), 0644);
    const quint16 port = freePort();
    // Declared after work and so destroyed before it: on an early return the server is killed
    // before its folder is deleted.
    QProcess server;
    if (!startVsftpd(server, work.path(), root, port)) {
        std::fprintf(stderr, "bench_ftp: vsftpd did not start: %s\n", server.readAll().constData());
        return 2;
    }
    const qint64 bytes = mib << 20;
    const QString ours = work.path() + QStringLiteral("/ours.bin");
    const QString theirs = work.path() + QStringLiteral("/curl.bin");

    // Returns bytes per second, or -1 on failure. The old copy is removed first, so the size check
    // cannot pass on a file left by an earlier round.
    const auto runOurs = [&]() -> double {
        QFile::remove(ours);
        MyFtp ftp(nullptr, QStringLiteral("127.0.0.1"), QStringLiteral("anonymous"), QString(), port);
        const double t0 = benchutil::now();
        if (!ftp.get(QStringLiteral("big.bin"), ours, false) || QFileInfo(ours).size() != bytes) {
            std::fprintf(stderr, "bench_ftp: MyFtp failed: %s\n", qPrintable(ftp.errorText));
            return -1;
        }
        return bytes / (benchutil::now() - t0);
    };
    // The measured time includes starting the curl process, while MyFtp runs inside this one.
    // QProcess::execute returns a negative code when curl cannot be started, so that also counts
    // as a failure.
    const auto runCurl = [&]() -> double {
        QFile::remove(theirs);
        const QString url = QStringLiteral("ftp://127.0.0.1:%1/big.bin").arg(port);
        const double t0 = benchutil::now();
        // The colon gives curl an empty password; with a bare user name it would prompt for one.
        const int rc = QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), theirs,
                                                                     QStringLiteral("--user"), QStringLiteral("anonymous:"), url});
        const double t = benchutil::now() - t0;
        if (rc != 0 || QFileInfo(theirs).size() != bytes) {
            std::fprintf(stderr, "bench_ftp: curl failed (%d)\n", rc);
            return -1;
        }
        return bytes / t;
    };

    benchutil::Paired paired;
    for (int r = 0; r < rounds; ++r) {
        double a, b;
        // The order alternates, so that disk or cache state left by one side does not always fall
        // on the same other side.
        if (r % 2 == 0) {
            a = runOurs();
            b = runCurl();
        } else {
            b = runCurl();
            a = runOurs();
        }
        // Exit code 2 means that the measurement failed, while 1 is kept for a valid result below
        // the target.
        if (a <= 0 || b <= 0)
            return 2;
        std::printf("round %d: MyFtp %.0f MiB/s, curl %.0f MiB/s\n", r + 1, a / 1048576.0, b / 1048576.0);
        // Above 1 means MyFtp was faster: 450 against 500 MiB/s adds 0.9, which as a median still
        // passes.
        paired.add(a / b);
    }
    benchutil::report("MyFtp::get / curl -o", "curl (same vsftpd, same file)",
        std::to_string(mib) + " MiB from vsftpd on 127.0.0.1 to " + disk.toStdString(), "throughput ratio", paired,
        "warm (server side)");
    server.kill();
    server.waitForFinished(5000);
    return paired.median() >= 0.9 ? 0 : 1;
}
