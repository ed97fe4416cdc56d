// The "Mpeg file" export of the export worker rewrapping a 10-minute
// MPEG-2 1080i clip with 8-channel PCM into a program stream (pictures
// copied, four 128 kb/s MP2 stereo streams, "vob" muxer), against ffmpeg
// doing the same rewrap from the same essence files, in paired rounds
// (alternating order), warm page cache. The clip is made at start: FFmpeg
// codes two closed GOPs of 1080i pictures, which are repeated into the
// clip's elementary stream with its frame index; the PCM is tones.
// Usage: bench_export_mpg [rounds=3] [folder on disk=/var/tmp] [minutes=10]

#include "export/exportthread.h"

#include "settings/utils.h"

#include "exportrounds.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using exportbench::fileSize;
using exportbench::quoted;
using exportbench::syncAndRemove;

constexpr int kChannels = 8;
constexpr int kSamplesPerFrame = 1920; // 48 kHz at 25 frames a second

struct Picture {
    QByteArray bytes;
    bool gopStart = false;
    int temporalReference = 0;
};

// Pictures in coded order, each with the sequence and GOP headers in front
// of it, and its temporal reference.
std::vector<Picture> splitPictures(const QByteArray &es)
{
    std::vector<Picture> out;
    qsizetype start = 0;
    bool headers = false; // sequence or GOP header since the last picture
    bool gop = false;
    auto code = [&](qsizetype i) { return quint8(es[i + 3]); };
    std::vector<qsizetype> starts;
    std::vector<bool> gops;
    for (qsizetype i = 0; i + 4 <= es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        const quint8 c = code(i);
        if (c == 0xB3 || c == 0xB8) {
            if (!headers)
                start = i;
            headers = true;
            gop = gop || c == 0xB8;
        } else if (c == 0x00) {
            starts.push_back(headers ? start : i);
            gops.push_back(gop);
            headers = false;
            gop = false;
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        const qsizetype end = k + 1 < starts.size() ? starts[k + 1] : es.size();
        Picture p;
        p.bytes = es.mid(starts[k], end - starts[k]);
        p.gopStart = gops[k];
        const qsizetype at = p.bytes.indexOf(QByteArray("\x00\x00\x01\x00", 4));
        if (at >= 0 && at + 5 < p.bytes.size())
            p.temporalReference = quint8(p.bytes[at + 4]) << 2 | quint8(p.bytes[at + 5]) >> 6;
        out.push_back(p);
    }
    return out;
}

void put32(QByteArray &b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (24 - 8 * i));
}

// A frame index entry of 24 bytes: offset, number, size, flags, reorder
// count at byte 19.
QByteArray entry(quint64 offset, quint32 number, quint32 size, quint8 reorder)
{
    QByteArray e(24, '\0');
    put32(e, 0, quint32(offset >> 32));
    put32(e, 4, quint32(offset));
    put32(e, 8, number);
    put32(e, 12, size);
    e[16] = 1;
    e[19] = char(reorder);
    return e;
}

QByteArray indexHeader()
{
    QByteArray h(512, '\0');
    put32(h, 0, 0x28104229);
    put32(h, 4, 1);
    h[24] = 0;
    h[25] = 24;
    return h;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::string base = argc > 2 ? argv[2] : "/var/tmp";
    const double minutes = argc > 3 ? std::atof(argv[3]) : 10.0;
    const std::string dir = exportbench::scratchFolder(base, "bench_export_mpg");
    if (dir.empty())
        return 1;
    const std::string gops = dir + "/gops.m2v";
    const std::string cmd
        = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 50 "
          "-c:v mpeg2video -flags +ilme+ildct+cgop -sc_threshold 1000000000 -top 1 -g 25 -bf 2 -b:v 15M "
          "-maxrate 15M "
          "-bufsize 9M -f mpeg2video "
        + quoted(gops);
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the pictures\n");
        return 1;
    }
    QFile g(QString::fromStdString(gops));
    if (!g.open(QIODevice::ReadOnly))
        return 1;
    const std::vector<Picture> pictures = splitPictures(g.readAll());
    g.close();
    if (pictures.size() != 50) {
        std::fprintf(stderr, "expected 50 pictures, found %zu\n", pictures.size());
        return 1;
    }

    // The clip: the GOPs again and again, each picture indexed with its
    // reorder count, and 16-bit big-endian PCM of eight channels.
    const qint64 frames = qint64(minutes * 60 * 25) / 50 * 50;
    const std::string video = dir + "/clip.m2v";
    const std::string audio = dir + "/clip.pcm";
    long long videoBytes = 0;
    {
        QFile v(QString::fromStdString(video)), vi(QString::fromStdString(video + ".idx"));
        QFile a(QString::fromStdString(audio)), ai(QString::fromStdString(audio + ".idx"));
        if (!v.open(QIODevice::WriteOnly) || !vi.open(QIODevice::WriteOnly) || !a.open(QIODevice::WriteOnly)
            || !ai.open(QIODevice::WriteOnly))
            return 1;
        vi.write(indexHeader());
        ai.write(indexHeader());
        QByteArray pcm(kSamplesPerFrame * kChannels * 2, '\0');
        qint64 gopBase = 0;
        for (qint64 n = 0; n < frames; ++n) {
            const Picture &p = pictures[size_t(n % 50)];
            if (p.gopStart)
                gopBase = n;
            const qint64 display = gopBase + p.temporalReference;
            vi.write(
                entry(quint64(videoBytes), quint32(n), quint32(p.bytes.size()), quint8(display + 1 - n)));
            v.write(p.bytes);
            videoBytes += p.bytes.size();
            for (int s = 0; s < kSamplesPerFrame; ++s) {
                for (int c = 0; c < kChannels; ++c) {
                    const qint16 x = qint16(8000 * std::sin((n * kSamplesPerFrame + s) * (c + 1) * 0.01));
                    pcm[2 * (s * kChannels + c)] = char(quint16(x) >> 8);
                    pcm[2 * (s * kChannels + c) + 1] = char(x & 0xff);
                }
            }
            ai.write(entry(quint64(n) * quint64(pcm.size()), quint32(n), quint32(pcm.size()), 0));
            a.write(pcm);
        }
    }
    const long long audioBytes = fileSize(audio);
    const long long essence = videoBytes + audioBytes;

    KrvMedia m;
    krv_media_clear(&m);
    m.title = QStringLiteral("Bench");
    m.stream_type = 5;
    m.enc_type = QStringLiteral("MPEG2");
    for (int i = 0; i < kVideoStandardCount; ++i)
        if (std::strcmp(videoStandards[i].name, "1080 50i") == 0)
            m.video_standard = i;
    m.frame_rate_num = 25;
    m.frame_rate_den = 1;
    m.video_width = 1920;
    m.video_height = 1080;
    m.video_frames = qint32(frames - 1);
    m.audio_frames = qint32(frames - 1);
    m.audio_type = 1;
    m.audio_tracks = kChannels;
    m.video_path = QStringLiteral("clip.m2v");
    m.audio_path = QStringLiteral("clip.pcm");

    const std::string ours = dir + "/ours.mpg";
    const std::string peer = dir + "/peer.mpg";
    auto runOurs = [&]() { return exportbench::timedExport(dir, m, ours, &CExportThread::exportMpg); };
    // The same streams: the pictures copied, channel pairs encoded to MP2.
    const std::string peerCmd = "ffmpeg -nostdin -v quiet -y -fflags +genpts -r 25 -f mpegvideo -i "
        + quoted(video) + " -f s16be -ar 48000 -ac 8 -i " + quoted(audio)
        + " -filter_complex \"[1:a]pan=stereo|c0=c0|c1=c1[a0];[1:a]pan=stereo|c0=c2|c1=c3[a1];"
          "[1:a]pan=stereo|c0=c4|c1=c5[a2];[1:a]pan=stereo|c0=c6|c1=c7[a3]\""
          " -map 0:v -map [a0] -map [a1] -map [a2] -map [a3] -c:v copy -c:a mp2 -b:a 128k -f vob "
        + quoted(peer);
    auto runPeer = [&]() { return exportbench::timedCommand(peerCmd); };

    benchutil::Paired paired;
    exportbench::Side oursSide { runOurs, ours };
    exportbench::Side peerSide { runPeer, peer };
    if (!exportbench::pairedRounds(rounds, oursSide, peerSide, paired))
        return 1;
    const double bestOurs = oursSide.best, bestPeer = peerSide.best;
    const long long oursSize = oursSide.size, peerSize = peerSide.size;
    char work[320];
    std::snprintf(work, sizeof work,
        "%lld frames of 1080i MPEG-2 (%.0f MB) with 8-channel PCM (%.0f MB) on %s; output %lld bytes (ffmpeg "
        "%lld); "
        "best %.2f s (%.0f MB/s) against %.2f s (%.0f MB/s)",
        (long long)frames, videoBytes / 1e6, audioBytes / 1e6, base.c_str(), oursSize, peerSize, bestOurs,
        double(essence) / bestOurs / 1e6, bestPeer, double(essence) / bestPeer / 1e6);
    benchutil::report("\"Mpeg file\" export rewrapping an MPEG-2 1080i clip with 8-channel PCM",
        "ffmpeg: video copied, four 128 kb/s MP2 stereo streams, vob muxer", work,
        "throughput ratio ours/peer (higher is better)", paired, "warm");
    for (const std::string &f :
        { gops, video, video + ".idx", audio, audio + ".idx", dir + "/bench.rep", dir + "/bench.txt" })
        syncAndRemove(f);
    ::rmdir(dir.c_str());
    const bool met = paired.median() >= 0.9;
    std::printf("   target: at least 0.9: %s\n", met ? "met" : "missed");
    return met ? 0 : 2;
}
