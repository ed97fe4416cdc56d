#pragma once

// Helpers of the essence file tests: clip descriptions, media made by
// FFmpeg, the outside readers (ffprobe, ffmpeg, mediainfo) and a small file
// system mounted in a private mount namespace, where a disk fills up.

#include "clipdb/krvmedia.h"
#include "settings/utils.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace essencetest
{

inline int standardRow(const char *name)
{
    for (int i = 0; i < kVideoStandardCount; ++i)
        if (std::strcmp(videoStandards[i].name, name) == 0)
            return i;
    ADD_FAILURE() << "no standard " << name;
    return -1;
}

// A clip description of the standard's frame rate and size.
inline KrvMedia media(const char *standard, int width = 0, int height = 0)
{
    KrvMedia m;
    m.video_standard = standardRow(standard);
    const VideoStandard &row = videoStandards[m.video_standard];
    m.frame_rate_num = row.rateNum;
    m.frame_rate_den = row.rateDen;
    m.video_width = width ? width : row.width;
    m.video_height = height ? height : row.height;
    m.video_chroma = 2;
    m.bit_precision = 10;
    m.audio_tracks = 2;
    for (int i = 0; i < 16; ++i) {
        m.video_uuid.bytes[i] = quint8(0x10 + i);
        m.audio_uuid.bytes[i] = quint8(0xA0 + i);
    }
    return m;
}

inline std::string sh(const QString &path)
{
    // Paths of the tests hold no single quote.
    return "'" + QFile::encodeName(path).toStdString() + "'";
}

inline std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

inline bool installed(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

inline QByteArray md5(const QByteArray &b)
{
    return QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex();
}

// Sizes and checksums of the packets `ffmpeg -c copy` takes out of a file.
inline std::vector<std::pair<int, QByteArray>> packetMd5s(const QString &path)
{
    std::vector<std::pair<int, QByteArray>> out;
    const QByteArray text = QByteArray::fromStdString(
        run("ffmpeg -nostdin -v quiet -i " + sh(path) + " -c copy -f framemd5 - 2>/dev/null"));
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> f = line.split(',');
        if (f.size() >= 6)
            out.emplace_back(f[4].trimmed().toInt(), f[5].trimmed());
    }
    return out;
}

// JPEG 2000 codestreams of FFmpeg's test picture, one file each.
inline std::vector<QByteArray> jpeg2000Frames(const QString &folder, int width, int height, int count)
{
    const QString pattern = folder + QStringLiteral("/cs_%03d.j2c");
    run("ffmpeg -nostdin -v quiet -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x"
        + std::to_string(height) + ":rate=25 -frames:v " + std::to_string(count)
        + " -c:v jpeg2000 -format j2k -f image2 " + sh(pattern));
    std::vector<QByteArray> frames;
    for (int i = 1; i <= count; ++i) {
        QFile g(folder + QStringLiteral("/cs_%1.j2c").arg(i, 3, 10, QLatin1Char('0')));
        if (g.open(QIODevice::ReadOnly))
            frames.push_back(g.readAll());
    }
    return frames;
}

// One MPEG-2 picture with the headers in front of it, its coding type
// (1 I, 2 P, 3 B) and temporal reference.
struct Mpeg2Picture {
    QByteArray bytes;
    int type = 0;
    int temporalReference = 0;
    bool gopHeader = false;
    bool closedGop = false; // the GOP header's closed_gop bit
};

inline std::vector<Mpeg2Picture> mpeg2Pictures(const QString &folder, int count, int gop,
    const std::string &encoderOptions = std::string())
{
    const QString es = folder + QStringLiteral("/a.m2v");
    run("ffmpeg -nostdin -v quiet -y -f lavfi -i testsrc=size=352x288:rate=25 -frames:v " + std::to_string(count)
        + " -c:v mpeg2video -g " + std::to_string(gop) + " -bf 2 " + encoderOptions + " -f mpeg2video " + sh(es));
    QFile f(es);
    std::vector<Mpeg2Picture> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray all = f.readAll();
    auto isCode = [&](qsizetype i, unsigned char c) {
        return all[i] == 0 && all[i + 1] == 0 && all[i + 2] == 1 && quint8(all[i + 3]) == c;
    };
    std::vector<qsizetype> cuts = { 0 };
    bool seenPicture = false;
    qsizetype lastPicture = 0;
    for (qsizetype i = 0; i + 4 < all.size(); ++i) {
        if (!isCode(i, 0x00))
            continue;
        if (seenPicture) {
            qsizetype c = i; // headers in front of this picture belong to it
            for (qsizetype j = lastPicture + 4; j < i; ++j)
                if (isCode(j, 0xB3) || isCode(j, 0xB8)) {
                    c = j;
                    break;
                }
            cuts.push_back(c);
        }
        seenPicture = true;
        lastPicture = i;
    }
    cuts.push_back(all.size());
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        Mpeg2Picture p;
        p.bytes = all.mid(cuts[k], cuts[k + 1] - cuts[k]);
        const QByteArray &b = p.bytes;
        qsizetype at = b.indexOf(QByteArray("\0\0\1\0", 4));
        const qsizetype g = b.indexOf(QByteArray("\0\0\1\xB8", 4));
        p.gopHeader = g >= 0;
        // 25 bits of time code, then closed_gop.
        p.closedGop = g >= 0 && g + 8 <= b.size() && (quint8(b[g + 7]) & 0x40) != 0;
        if (at >= 0 && at + 6 <= b.size()) {
            p.temporalReference = (quint8(b[at + 4]) << 2) | (quint8(b[at + 5]) >> 6);
            p.type = (quint8(b[at + 5]) >> 3) & 7;
        }
        out.push_back(p);
    }
    return out;
}

// Runs `body` in a child process inside a private mount namespace, with a
// tmpfs of `kilobytes` mounted on a fresh folder; the child's lines come
// back to the caller. Root (CI) gets the namespace directly, other users
// through a user namespace.
inline QStringList inSmallFileSystem(int kilobytes, const std::function<QStringList(const QString &)> &body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return { QStringLiteral("pipe failed") };
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        auto say = [&](const QByteArray &line) {
            const QByteArray l = line + '\n';
            (void)!::write(fds[1], l.constData(), size_t(l.size()));
        };
        if (unshare(CLONE_NEWNS) != 0) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
                say("unshare failed: " + QByteArray(strerror(errno)));
                _exit(1);
            }
            auto put = [](const char *file, const std::string &text) {
                const int fd = ::open(file, O_WRONLY);
                const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
                if (fd >= 0)
                    ::close(fd);
                return ok;
            };
            put("/proc/self/setgroups", "deny");
            put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            say("private mount failed: " + QByteArray(strerror(errno)));
            _exit(1);
        }
        char tmpl[] = "/tmp/tavrel-smallfs-XXXXXX";
        if (!mkdtemp(tmpl)) {
            say("mkdtemp failed");
            _exit(1);
        }
        const std::string opts = "size=" + std::to_string(kilobytes) + "k,mode=0755";
        if (mount("tmpfs", tmpl, "tmpfs", 0, opts.c_str()) != 0) {
            say("mount failed: " + QByteArray(strerror(errno)));
            _exit(1);
        }
        const QStringList lines = body(QString::fromLocal8Bit(tmpl));
        for (const QString &l : lines)
            say(l.toUtf8());
        umount2(tmpl, MNT_DETACH);
        rmdir(tmpl);
        _exit(0);
    }
    ::close(fds[1]);
    QByteArray out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, int(n));
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        lines.prepend(QStringLiteral("child failed"));
    return lines;
}

// Fills the file system that holds `folder` with one file.
inline void fill(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/filler")).constData(),
        O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> block(4096, 'f');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    // The last partial block.
    while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {
    }
    if (fd >= 0)
        ::close(fd);
}

// Names in a folder (the filler excepted).
inline QStringList names(const QString &folder)
{
    QStringList l = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    l.removeAll(QStringLiteral("filler"));
    return l;
}

} // namespace essencetest
