// The M2V export of the export worker unwrapping a 2 GiB MPEG-2 MXF track
// file into an elementary stream, against
// `ffmpeg -i clip.mxf -c copy -f mpeg2video` on the same file, in paired
// rounds (alternating order), warm page cache. The clip is made at start:
// FFmpeg codes 1080p intra-only pictures at a high rate, which are wrapped
// again and again into the track file until it holds 2 GiB.
// Usage: bench_export [rounds=5] [folder on disk=/var/tmp] [GiB=2]

#include "export/exportthread.h"

#include "mediafile/myfile.h"
#include "settings/utils.h"

#include "exportrounds.h"

#include <QByteArray>
#include <QFile>
#include <QString>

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

// Pictures of an intra-only stream, each with the headers in front of it.
std::vector<QByteArray> splitPictures(const QByteArray &es)
{
    // Offsets of the sequence headers (start code 00 00 01 B3). Cutting there gives one picture
    // per piece only because the stream is coded with -g 1 and repeats the header before each
    // picture; with longer GOPs a piece would hold several pictures.
    std::vector<qsizetype> starts;
    // The bound keeps all four bytes of the start code inside the buffer. The last byte is cast to
    // quint8 because a signed char holding 0xB3 would compare as a negative number and never
    // match.
    for (qsizetype i = 0; i + 4 <= es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && quint8(es[i + 3]) == 0xB3)
            starts.push_back(i);
    std::vector<QByteArray> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A piece runs up to the next header, and the last one to the end of the data: headers at
        // 0, 900 and 2000 in 2500 bytes give pieces of 900, 1100 and 500. Without any header the
        // result is empty, which main treats as an error.
        const qsizetype end = k + 1 < starts.size() ? starts[k + 1] : es.size();
        out.push_back(es.mid(starts[k], end - starts[k]));
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string base = argc > 2 ? argv[2] : "/var/tmp";
    const double gib = argc > 3 ? std::atof(argv[3]) : 2.0;
    const std::string dir = exportbench::scratchFolder(base, "bench_export");
    if (dir.empty())
        return 1;
    const std::string es = dir + "/pictures.m2v";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 50 "
                            "-c:v mpeg2video -g 1 -q:v 2 -qmin 1 -b:v 300M -maxrate 300M -bufsize 20M -f mpeg2video "
        + quoted(es);
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the pictures\n");
        return 1;
    }
    QFile f(QString::fromStdString(es));
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    const std::vector<QByteArray> pictures = splitPictures(f.readAll());
    if (pictures.empty())
        return 1;

    KrvMedia m;
    krv_media_clear(&m);
    m.title = QStringLiteral("Bench");
    m.stream_type = 12;
    m.enc_type = QStringLiteral("MPEG2 FOR DCINEMA");
    // The standard is stored as an index into videoStandards, so it is looked up by name and does
    // not depend on the order of the table.
    for (int i = 0; i < kVideoStandardCount; ++i)
        if (std::strcmp(videoStandards[i].name, "1080 25p") == 0)
            m.video_standard = i;
    m.frame_rate_num = 25;
    m.frame_rate_den = 1;
    m.video_width = 1920;
    m.video_height = 1080;
    m.video_chroma = 1;
    m.video_bitrate = 300000000;
    m.video_path = QStringLiteral("clip.mxf");
    const std::string clip = dir + "/clip.mxf";
    // The size may be a fraction: 0.5 gives 536,870,912 bytes.
    const long long target = (long long)(gib * 1024 * 1024 * 1024);
    long long essence = 0;
    qint64 frames = 0;
    {
        MyFile w;
        if (!w.OpenWrite(FILE_MXF_MPEG2, QString::fromStdString(clip), &m, 4, 8, &m)) {
            std::fprintf(stderr, "%s\n", qPrintable(w.LastError()));
            return 1;
        }
        const int info[3] = { 1, 0, 1 };
        // The size is tested before each write, so the essence ends at the target or less than one
        // picture above it. Only picture bytes are counted, not what the MXF wrapping adds, which
        // lets the total be compared with the exported stream later.
        while (essence < target) {
            // The pictures are used in a cycle: with 50 of them, frame 50 takes picture 0 again.
            const QByteArray &p = pictures[size_t(frames) % pictures.size()];
            if (!w.WriteFrame(frames, p.constData(), p.size(), info)) {
                std::fprintf(stderr, "%s\n", qPrintable(w.LastError()));
                return 1;
            }
            essence += p.size();
            ++frames;
        }
        // Closed explicitly so that an error while finishing the file is reported here and does
        // not surface later as a failed export.
        if (!w.Close(0)) {
            std::fprintf(stderr, "%s\n", qPrintable(w.LastError()));
            return 1;
        }
    }
    // The number of the last frame, known only once the writing loop has ended: 1,000 frames are
    // stored as 999. It must be set before the rounds, as runOurs hands m to each export.
    m.video_frames = qint32(frames - 1);

    const std::string ours = dir + "/ours.m2v";
    const std::string peer = dir + "/peer.m2v";
    auto runOurs = [&]() { return exportbench::timedExport(dir, m, ours, &CExportThread::exportM2v); };
    const std::string peerCmd
        = "ffmpeg -nostdin -v quiet -y -i " + quoted(clip) + " -c copy -f mpeg2video " + quoted(peer);
    auto runPeer = [&]() { return exportbench::timedCommand(peerCmd); };

    benchutil::Paired paired;
    exportbench::Side oursSide { runOurs, ours };
    exportbench::Side peerSide { runPeer, peer };
    // The sides are passed by reference, and the rounds leave the best time and the last output
    // size in them for the report below.
    if (!exportbench::pairedRounds(rounds, oursSide, peerSide, paired))
        return 1;
    const double bestOurs = oursSide.best, bestPeer = peerSide.best;
    const long long oursSize = oursSide.size, peerSize = peerSide.size;
    char work[256];
    // The output is bounded by the buffer, so a long folder name cuts the text short instead of
    // overrunning it. Both speeds divide the same essence size by the best time of the side.
    std::snprintf(work, sizeof work,
        "%lld frames of 1080p intra MPEG-2, %.2f GiB of essence in an OP-Atom track file on %s; output %lld bytes "
        "(ffmpeg %lld); best %.2f s (%.0f MB/s) against %.2f s (%.0f MB/s)",
        (long long)frames, double(essence) / (1024.0 * 1024 * 1024), base.c_str(), oursSize, peerSize, bestOurs,
        double(essence) / bestOurs / 1e6, bestPeer, double(essence) / bestPeer / 1e6);
    benchutil::report("M2V export unwrapping an MPEG-2 MXF clip", "ffmpeg -i clip.mxf -c copy -f mpeg2video", work,
        "throughput ratio ours/peer (higher is better)", paired, "warm");
    // Unwrapping should give back exactly the picture bytes that were written. A difference is
    // only printed and does not change the exit code.
    if (oursSize != essence)
        std::printf("   output size %lld differs from the essence %lld\n", oursSize, essence);
    // The outputs were already removed after each run, so the clip, the source pictures and the
    // two report files remain. They have to go first because rmdir removes only an empty folder.
    syncAndRemove(clip);
    syncAndRemove(es);
    ::unlink((dir + "/bench.rep").c_str());
    ::unlink((dir + "/bench.txt").c_str());
    ::rmdir(dir.c_str());
    // A missed target exits with 2, which keeps it apart from the 1 returned when a step failed.
    const bool met = paired.median() >= 0.9;
    std::printf("   target: at least 0.9: %s\n", met ? "met" : "missed");
    return met ? 0 : 2;
}
