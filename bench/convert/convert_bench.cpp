// The conversion engine's compressed picture writer putting the pictures of
// a 2-minute 1080i MPEG-2 long-GOP elementary stream into a Vestaline MXF
// track file (each picture queued in the reader's video queue from memory,
// scanned, counted, listed for the GOP index and written as one frame),
// against `ffmpeg -i in.m2v -c:v copy -f mxf out.mxf` on the same stream, in
// paired rounds (alternating order), warm page cache. The stream is made at
// start by FFmpeg (1080 50i, GOP of 12 with 2 B pictures, 25 Mbit/s). Each
// output is synced and removed outside the timing; the ratio is our
// throughput / ffmpeg's (higher is better; target at least 0.9, exits 2
// below it).
// Usage: bench_convert [rounds=5] [folder on disk=/var/tmp] [seconds=120]

#include "convert/mediaconvert.h"

#include "settings/utils.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include "paired.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

std::string quoted(const std::string &path)
{
    return "'" + path + "'";
}

long long fileSize(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

void syncAndRemove(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    ::unlink(path.c_str());
}

// Access units of the elementary stream: a picture starts at its sequence
// header (or GOP header) when one precedes it, else at its picture start code.
std::vector<QByteArray> splitPictures(const QByteArray &es)
{
    std::vector<QByteArray> out;
    const uint8_t *d = reinterpret_cast<const uint8_t *>(es.constData());
    const qsizetype n = es.size();
    qsizetype start = -1, headerStart = -1;
    for (qsizetype i = 0; i + 3 < n; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1)
            continue;
        const uint8_t code = d[i + 3];
        if ((code == 0xB3 || code == 0xB8) && headerStart < 0)
            headerStart = i;
        else if (code == 0x00) {
            const qsizetype at = headerStart >= 0 ? headerStart : i;
            if (start >= 0)
                out.push_back(es.mid(start, at - start));
            start = at;
            headerStart = -1;
        }
    }
    if (start >= 0)
        out.push_back(es.mid(start));
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string base = argc > 2 ? argv[2] : "/var/tmp";
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 120;
    std::string tmpl = base + "/bench_convert_XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "cannot make a folder in %s\n", base.c_str());
        return 1;
    }
    const std::string dir = tmpl;
    const std::string es = dir + "/in.m2v";
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t "
        + std::to_string(seconds)
        + " -c:v mpeg2video -flags +ilme+ildct -top 1 -g 12 -bf 2 -b:v 25M -maxrate 25M -bufsize 9M "
          "-pix_fmt yuv422p -profile:v 0 -level:v 2 -f mpeg2video "
        + quoted(es);
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the stream\n");
        return 1;
    }
    QFile f(QString::fromStdString(es));
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray stream = f.readAll();
    f.close();
    const std::vector<QByteArray> pictures = splitPictures(stream);
    if (pictures.empty())
        return 1;

    KrvMedia m;
    krv_media_clear(&m);
    for (int i = 0; i < kVideoStandardCount; ++i)
        if (std::strcmp(videoStandards[i].name, "1080 50i") == 0)
            m.video_standard = i;
    m.frame_rate_num = 25;
    m.frame_rate_den = 1;
    m.video_width = 1920;
    m.video_height = 1080;
    m.video_chroma = 1;
    m.video_bitrate = 25000000;
    m.stream_type = 10;
    for (int i = 0; i < 16; ++i)
        m.video_uuid.bytes[i] = quint8(0x40 + i);

    const QString work = QString::fromStdString(dir);
    const std::string ours = dir + "/ours.v.mxf";
    const std::string peer = dir + "/peer.mxf";
    int gopWarnings = 0;
    auto runOurs = [&]() {
        CFullTask task;
        auto *step = new CTask;
        step->job.profile.m_videoCodec = QStringLiteral("MPEG2 FOR VESTALINE");
        task.tasks.append(step);
        task.encoding = QStringLiteral("MPEG2 FOR VESTALINE");
        CMediaConvert engine(&task, work, work, nullptr, nullptr, false, false, -1);
        engine.m_zeroBuffer = static_cast<uint8_t *>(std::calloc(CMediaConvert::kZeroBufferSize, 1));
        CMediaFile &reader = engine.m_reader[0];
        reader.m_currentFrame = 0;
        CStream &queue = reader.m_videoQueue;

        const double t0 = benchutil::now();
        bool ok = engine.m_videoFile.OpenWrite(FILE_MXF_MPEG2, QString::fromStdString(ours), &m, 4, 8, &m);
        for (size_t i = 0; ok && i < pictures.size(); ++i) {
            const int slot = queue.FindFreeSlot();
            ok = slot >= 0
                && queue.StorePacket(slot, pictures[i].constData(), pictures[i].size(), 0, 0, false, false, true,
                    true, nullptr, -1, 1);
            ok = ok && engine.writeCompressedPicture(0) == 1;
        }
        // The import run's end: the last GOP reordered, then the track closed.
        if (ok) {
            engine.reorderGop(2, engine.m_displaySlots.data());
            engine.m_gopEntries.clear();
            ok = engine.m_videoFile.Close(0);
        }
        const double t = benchutil::now() - t0;
        gopWarnings = int(engine.m_warnings.size()) + engine.m_reorderCount;
        if (!ok)
            std::fprintf(stderr, "writer failed: %s %s\n", qPrintable(engine.m_errorText),
                qPrintable(engine.m_videoFile.LastError()));
        return ok ? t : -1.0;
    };
    auto runPeer = [&]() {
        const std::string c = "ffmpeg -nostdin -v quiet -y -i " + quoted(es) + " -c:v copy -f mxf " + quoted(peer);
        const double t0 = benchutil::now();
        const int rc = std::system(c.c_str());
        const double t = benchutil::now() - t0;
        return rc == 0 ? t : -1.0;
    };

    // The stream once through ffmpeg, so that both sides find it warm.
    runPeer();
    syncAndRemove(peer);

    benchutil::Paired paired;
    double bestOurs = 1e9, bestPeer = 1e9;
    long long oursSize = 0, peerSize = 0;
    for (int r = 0; r < rounds; ++r) {
        double a, b;
        if (r % 2 == 0) {
            a = runOurs();
            oursSize = fileSize(ours);
            syncAndRemove(ours);
            b = runPeer();
            peerSize = fileSize(peer);
            syncAndRemove(peer);
        } else {
            b = runPeer();
            peerSize = fileSize(peer);
            syncAndRemove(peer);
            a = runOurs();
            oursSize = fileSize(ours);
            syncAndRemove(ours);
        }
        if (a <= 0 || b <= 0) {
            std::fprintf(stderr, "a side failed\n");
            syncAndRemove(es);
            ::rmdir(dir.c_str());
            return 1;
        }
        bestOurs = std::min(bestOurs, a);
        bestPeer = std::min(bestPeer, b);
        // Throughput ratio: the same stream, so the inverse ratio of times.
        paired.add(b / a);
        std::printf("round %d: ours %.3f s, ffmpeg %.3f s, ratio %.3f\n", r + 1, a, b, b / a);
    }
    syncAndRemove(es);
    ::rmdir(dir.c_str());

    const double mib = double(stream.size()) / (1024.0 * 1024.0);
    const std::string work_text = std::to_string(pictures.size()) + " pictures of 1080 50i MPEG-2 long GOP, "
        + std::to_string(int(mib)) + " MiB, into an MXF track file in " + base;
    benchutil::report("picture writer (scan, GOP index, MXF frames) / ffmpeg -c:v copy -f mxf",
        "ffmpeg -i in.m2v -c:v copy -f mxf out.mxf", work_text, "throughput ratio (higher is better)", paired,
        "warm");
    std::printf("   best: ours %.1f MiB/s, ffmpeg %.1f MiB/s; files: ours %lld bytes, ffmpeg %lld bytes; "
                "GOP warnings %d\n",
        mib / bestOurs, mib / bestPeer, oursSize, peerSize, gopWarnings);
    if (paired.median() < 0.9) {
        std::printf("   below the target of 0.9\n");
        return 2;
    }
    return 0;
}
