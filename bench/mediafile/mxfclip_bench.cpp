// Reading a 2K JPEG 2000 track file through the MXF clip source of
// CMediaFile (each edit unit read, stored in the stream record and moved
// into the output video queue, which a consumer empties as it fills)
// beside `cat file > /dev/null` of the same file. The file is made at start:
// DCI 2K codestreams by OpenJPEG (8 pictures cycled, 24 frames a second
// limit), wrapped by our writer. The file is dropped from the page cache
// before each side; both sides in every round, in alternating order; the
// ratio is our throughput / cat's (higher is better; target at least 0.85).
// One untimed read precedes the rounds.
//
// Usage: bench_mediafile_mxfclip [seconds=120] [rounds=5] [folder on disk=/var/tmp]

#include "mediafile/mediafile.h"
#include "mxf/AS_DCP.h"
#include "cinema2k.h"
#include "paired.h"
#include "settings/profile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <openjpeg.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

extern char **environ;

namespace
{

const ui32_t kPictures = 8;
const ui32_t kWidth = benchutil::kCinema2kWidth, kHeight = benchutil::kCinema2kHeight;

// One DCI 2K picture with its grid, coded through the file `path`.
std::vector<byte_t> encodePicture(ui32_t index, const std::string &path)
{
    if (!benchutil::encodeCinema2k(index, true, int(std::min(4u, std::thread::hardware_concurrency())), path))
        return {};
    return benchutil::readBytes(path);
}

bool writeTrack(const std::string &path, const std::vector<std::vector<byte_t>> &pictures, ui32_t frames)
{
    ASDCP::JP2K::PictureDescriptor d;
    d.EditRate = d.SampleRate = ASDCP::Rational(24, 1);
    d.StoredWidth = d.Xsize = kWidth;
    d.StoredHeight = d.Ysize = kHeight;
    d.XTsize = kWidth;
    d.YTsize = kHeight;
    d.Csize = 3;
    for (ui32_t c = 0; c < 3; ++c) {
        d.ImageComponents[c].Ssize = 11;
        d.ImageComponents[c].XRsize = d.ImageComponents[c].YRsize = 1;
    }
    d.AspectRatio = ASDCP::Rational(256, 135);
    ASDCP::WriterInfo info;
    info.CompanyName = "Velmora Labs, Inc.";
    info.ProductName = "Tavrel";
    info.ProductVersion = "bench";
    info.LabelSetType = ASDCP::LS_MXF_SMPTE;
    ASDCP::JP2K::MXFWriter w;
    if (w.OpenWrite(path.c_str(), info, d).Failure())
        return false;
    for (ui32_t i = 0; i < frames; ++i) {
        std::vector<byte_t> f = pictures[i % kPictures];
        ASDCP::JP2K::FrameBuffer fb;
        fb.SetData(f.data(), ui32_t(f.size()));
        fb.Size(ui32_t(f.size()));
        if (w.WriteFrame(fb).Failure())
            return false;
    }
    return w.Finalize().Success();
}

// Every edit unit through the clip source into the output queue, which is
// emptied as it fills; the frame count read.
int64_t readWithClipSource(const QString &folder, const QString &name, int frames)
{
    QString type = QStringLiteral("DCP/PLX");
    QString codec = QStringLiteral("JP2K FOR DCINEMA");
    CProfile profile(type, codec);
    CMyInputSource input(folder + QStringLiteral("/content.dbc"), false, QString());
    input.type = QStringLiteral("Database");
    input.frameRateText = QStringLiteral("24.00");
    input.clip.m_entry.m_folder = folder;
    input.clip.m_entry.m_media.video_path = name;
    input.clip.m_entry.m_media.video_frames = frames;
    input.clip.m_entry.m_media.stream_type = 11;
    input.clip.m_entry.m_media.video_standard = 7;
    CMediaFile reader;
    reader.m_dbType = type;
    int64_t read = 0, next = 0;
    if (!reader.Open(3, &input, &profile, false) || !reader.FindStreams(true)) {
        std::fprintf(stderr, "%s\n", reader.m_errorText.toLocal8Bit().constData());
        return -1;
    }
    for (;;) {
        bool v = false, a = false;
        const int r = reader.ReadPacket(&v, &a);
        if (r < 0) {
            std::fprintf(stderr, "%s\n", reader.m_errorText.toLocal8Bit().constData());
            read = -1;
            break;
        }
        while (CPacket *p = reader.m_videoQueue.PacketOfFrame(next)) {
            if (p->dataSize() == 0)
                break;
            reader.RemoveVideoPacket(next++);
            ++read;
        }
        if (r == 0)
            break;
    }
    reader.Close();
    return read;
}

bool catToNull(const std::string &path)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char cat[] = "cat";
    std::vector<char> file(path.begin(), path.end());
    file.push_back('\0');
    char *argv[] = {cat, file.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 120;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const QString parent = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("/var/tmp");
    QTemporaryDir dir(parent + QStringLiteral("/bench_mxfclip-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a folder under %s\n", parent.toLocal8Bit().constData());
        return 1;
    }
    const ui32_t frames = ui32_t(seconds) * 24;
    std::printf("encoding %u DCI 2K pictures with OpenJPEG\n", kPictures);
    std::fflush(stdout);
    std::vector<std::vector<byte_t>> pictures;
    for (ui32_t i = 0; i < kPictures; ++i) {
        pictures.push_back(encodePicture(i, QFile::encodeName(dir.filePath(QStringLiteral("p.j2c"))).toStdString()));
        if (pictures.back().empty()) {
            std::fprintf(stderr, "OpenJPEG could not encode picture %u\n", i);
            return 1;
        }
    }
    const QString name = QStringLiteral("clip.vid.mxf");
    const std::string track = QFile::encodeName(dir.filePath(name)).toStdString();
    if (!writeTrack(track, pictures, frames)) {
        std::fprintf(stderr, "cannot write the track file\n");
        return 1;
    }
    const double mib = double(QFileInfo(dir.filePath(name)).size()) / 1048576.0;
    std::printf("%u frames, %.1f MiB\n", frames, mib);

    // One untimed read first: the file has just been written, and the first
    // read after the write-back finds the storage below the page cache in
    // another state than every later one, whichever side it falls to.
    benchutil::evict(track);
    catToNull(track);

    benchutil::Paired paired;
    bool cold = true;
    for (int r = 0; r < rounds; ++r) {
        double ours = 0, peer = 0;
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (r % 2 == 0);
            cold = benchutil::evict(track) && cold;
            const double t0 = benchutil::now();
            bool ok = true;
            if (oursNow)
                ok = readWithClipSource(dir.path(), name, int(frames)) == int64_t(frames);
            else
                ok = catToNull(track);
            (oursNow ? ours : peer) = benchutil::now() - t0;
            if (!ok) {
                std::fprintf(stderr, "%s failed to read the track file\n", oursNow ? "the clip source" : "cat");
                return 1;
            }
        }
        paired.add(peer / ours);
        std::printf("   round %d: clip source %.3f s (%.0f MiB/s), cat %.3f s (%.0f MiB/s)\n", r + 1, ours, mib / ours,
            peer, mib / peer);
        std::fflush(stdout);
    }
    const std::string work = std::to_string(seconds) + " s of 2K JPEG 2000 at 24 frames a second, " +
        std::to_string(int(mib)) + " MiB";
    benchutil::report("MXF clip source into the output queue / cat", "cat file > /dev/null", work,
        "throughput ratio ours/peer (target at least 0.85)", paired, cold ? "cold" : "warm (eviction refused)");
    return paired.median() >= 0.85 ? 0 : 2;
}
