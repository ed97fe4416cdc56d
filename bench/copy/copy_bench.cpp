// Time of the copy worker adding a generated JPEG 2000 + PCM clip (stream
// type 11, a "DCP/PLX" clip: a 2K picture track file and a 6-channel 24-bit
// 48 kHz sound track file) to another database, against `cp` of the same two
// track files followed by `openssl dgst -sha1` of the copies, side by side.
// The worker's run covers its copies, hashes, package and thumbnail. Warm
// page cache, paired rounds in alternating order, each output removed
// outside the timing. Exits 2 when the median ratio of times is above 1.5.
//
// Arguments: [MiB=2048] [rounds=3] [folder on disk=/var/tmp]

#include "cinema2k.h"
#include "paired.h"
#include "process.h"

#include "copy/copythread.h"
#include "worker/workerwindow.h"

#include "clipdb/cdb.h"
#include "clipdb/krvmedia.h"
#include "mxf/AS_DCP.h"
#include "settings/report.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <openjpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace ASDCP;

namespace
{

const ui32_t kWidth = benchutil::kCinema2kWidth, kHeight = benchutil::kCinema2kHeight;
// A few coded pictures serve a clip of any length: writeTracks repeats them in turn, and main
// averages their sizes to work out the frame count.
const ui32_t kPictures = 4;
const ui32_t kChannels = 6;

// Receives the worker's status calls without showing anything. Only the status of the full task is
// kept, because addOnce compares the last one with "Done" to tell success from failure; the other
// overrides do nothing or return fixed answers.
class NullWindow : public WorkerWindow
{
public:
    void setFullTaskStatus(const QString &, const QString &status) override { last = status; }
    void setTaskStatus(const QString &, const QString &) override {}
    bool isAutoCloseChecked() const override { return false; }
    void setCancelButtonText(const QString &) override {}
    int workerMode() const override { return 0; }
    QString last;
};

// One DCI 2K picture (no grid), coded through a scratch file.
std::vector<byte_t> encodePicture(ui32_t index)
{
    // The process id in the name keeps two benches running at once from overwriting each other's
    // scratch file. Calls within one process share the name, which works because they run one
    // after another and each removes the file.
    const std::string path = QDir::tempPath().toStdString() + "/bench_copy_" + std::to_string(::getpid()) + ".j2c";
    std::vector<byte_t> out;
    if (benchutil::encodeCinema2k(index, false, int(std::thread::hardware_concurrency()), path))
        out = benchutil::readBytes(path);
    // Removed whether or not the coding worked. After a failure `out` is still empty, and main
    // takes an empty vector as the error.
    std::remove(path.c_str());
    return out;
}

WriterInfo writerInfo()
{
    WriterInfo info;
    info.CompanyName = "Velmora Labs, Inc.";
    info.ProductName = "Tavrel";
    info.ProductVersion = "bench";
    info.LabelSetType = LS_MXF_SMPTE;
    return info;
}

// The picture and sound track files of `frames` frames at 24 per second.
bool writeTracks(const QString &video, const QString &audio, ui32_t frames,
    const std::vector<std::vector<byte_t>> &pictures)
{
    JP2K::PictureDescriptor d;
    d.EditRate = d.SampleRate = Rational(24, 1);
    d.StoredWidth = d.Xsize = kWidth;
    d.StoredHeight = d.Ysize = kHeight;
    // The tile is as large as the picture, so each picture is a single tile.
    d.XTsize = kWidth;
    d.YTsize = kHeight;
    d.Csize = 3;
    for (ui32_t c = 0; c < 3; ++c) {
        // JPEG 2000 stores a component's bit depth less one, so 11 declares 12-bit samples. The
        // steps of 1 below mean that no component is subsampled.
        d.ImageComponents[c].Ssize = 11;
        d.ImageComponents[c].XRsize = 1;
        d.ImageComponents[c].YRsize = 1;
    }
    d.AspectRatio = Rational(2048, 1080);
    JP2K::MXFWriter vw;
    if (vw.OpenWrite(QFile::encodeName(video).constData(), writerInfo(), d).Failure())
        return false;
    // One buffer of 2 MiB (2 << 20 bytes) is reused for the whole track. Its Size is set again for
    // each frame, since coded pictures differ in length and WriteFrame must take only the bytes of
    // the current one.
    JP2K::FrameBuffer fb(2 << 20);
    for (ui32_t i = 0; i < frames; ++i) {
        // The pictures repeat in order: with four of them, frame 5 carries picture 1. The list
        // must not be empty, which main ensures by stopping at the first picture that fails to
        // code.
        const std::vector<byte_t> &pic = pictures[i % pictures.size()];
        std::memcpy(fb.Data(), pic.data(), pic.size());
        fb.Size(ui32_t(pic.size()));
        if (vw.WriteFrame(fb).Failure())
            return false;
    }
    // The track file is complete only after Finalize, so a failure here counts like a failed
    // frame.
    if (vw.Finalize().Failure())
        return false;

    PCM::AudioDescriptor a;
    // For sound this is the rate of the frames, not of the samples. At 24 frames per second one
    // buffer holds 48000 / 24 = 2000 samples per channel, which keeps the sound in step with the
    // picture frame by frame.
    a.SampleRate = Rational(24, 1);
    a.AudioSamplingRate = Rational(48000, 1);
    a.Locked = 1;
    a.ChannelCount = kChannels;
    a.QuantizationBits = 24;
    // Three bytes for each of 6 channels give 18 bytes per sample instant, so a frame takes 2000 x
    // 18 = 36000 bytes and a second 864000.
    a.BlockAlign = 3 * kChannels;
    a.AvgBps = 48000 * a.BlockAlign;
    PCM::MXFWriter aw;
    if (aw.OpenWrite(QFile::encodeName(audio).constData(), writerInfo(), a).Failure())
        return false;
    PCM::FrameBuffer ab(PCM::CalcFrameBufferSize(a));
    // The fixed seed gives the same noise in every run. The buffer is filled once and written for
    // every frame, so the sound track repeats it.
    std::mt19937 rng(7);
    for (ui32_t i = 0; i < ab.Capacity(); ++i)
        ab.Data()[i] = byte_t(rng());
    ab.Size(PCM::CalcFrameBufferSize(a));
    for (ui32_t i = 0; i < frames; ++i)
        if (aw.WriteFrame(ab).Failure())
            return false;
    return aw.Finalize().Success();
}

// One add of the clip described by `dbc` into `database`; seconds, or a
// negative value when the job did not end "Done".
double addOnce(const QString &work, const QString &dbc, const QString &database, const QString &uuid)
{
    NullWindow window;
    CCopyThread worker;
    worker.setParentWindow(&window);
    CFullTask full;
    full.encoding = QStringLiteral("JP2K FOR DCINEMA");
    full.identifier = QStringLiteral("bench");
    full.title = QStringLiteral("Bench");
    // The same id goes into the destination entry below. The caller chooses it, because main needs
    // it afterwards to find and remove the clip folder.
    full.uuid = uuid;
    full.report = new CReport(work + QStringLiteral("/task.rep"), false);
    full.log = new CReport(work + QStringLiteral("/task.txt"), false);
    auto *step = new CTask;
    step->destFolder = database;
    step->job.title = full.title;
    step->job.destination.m_entry.m_uuid = uuid;
    auto *in = new CMyInputSource(QString(), false, QString());
    // The input is the clip's description file, not a track file; the two selected streams ask for
    // both its picture and its sound.
    in->file = dbc;
    SourceStream video, audio;
    video.type = QStringLiteral("Video");
    video.selected = true;
    audio.type = QStringLiteral("Audio");
    audio.selected = true;
    in->streams = { video, audio };
    step->job.inputs.append(in);
    full.tasks.append(step);
    worker.setFullTask(&full);
    const double t0 = benchutil::now();
    // The clock covers the span from starting the job to the end of the worker's thread. Building
    // the task above stays outside it.
    if (!worker.startJob(&full) || !worker.wait())
        return -1;
    const double t = benchutil::now() - t0;
    // A thread that ended has not necessarily succeeded, so the last status decides. It is read
    // only after wait() has returned, when the worker no longer changes it.
    return window.last == QLatin1String("Done") ? t : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number becomes 0 here and in the rounds, and is refused by the check
    // below.
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 2048;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const QString base = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("/var/tmp");
    QTemporaryDir dir(base + QStringLiteral("/bench_copy-XXXXXX"));
    if (!dir.isValid() || mib <= 0 || rounds <= 0)
        return 2;

    std::printf("coding %u DCI 2K pictures...\n", kPictures);
    std::fflush(stdout);
    std::vector<std::vector<byte_t>> pictures;
    qint64 pictureBytes = 0;
    for (ui32_t i = 0; i < kPictures; ++i) {
        pictures.push_back(encodePicture(i));
        if (pictures.back().empty()) {
            std::fprintf(stderr, "could not code a picture\n");
            return 2;
        }
        pictureBytes += qint64(pictures.back().size());
    }
    // Bytes per frame: the average coded picture plus 2000 samples of 3 bytes in 6 channels, 36000
    // bytes of sound.
    const qint64 perFrame = pictureBytes / kPictures + 2000 * 3 * kChannels;
    // For example, 2048 MiB at 1300000 bytes per frame gives 1651 frames. The division rounds
    // down, and a very small size still yields 24 frames, one second.
    const ui32_t frames = ui32_t(std::max<qint64>(24, mib * 1024 * 1024 / perFrame));

    const QString source = dir.filePath(QStringLiteral("source"));
    const QString srcUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString clip = source + QStringLiteral("/Bench-") + srcUuid;
    const QString database = dir.filePath(QStringLiteral("database"));
    const QString peerFolder = dir.filePath(QStringLiteral("peer"));
    for (const QString &f : { clip, database + QStringLiteral("/_tMp"), peerFolder })
        QDir().mkpath(f);
    std::printf("writing %u frames of picture and sound...\n", frames);
    std::fflush(stdout);
    const QString video = clip + QStringLiteral("/Bench.mxf");
    const QString audio = clip + QStringLiteral("/Bench.wav.mxf");
    if (!writeTracks(video, audio, frames, pictures)) {
        std::fprintf(stderr, "could not write the track files\n");
        return 2;
    }
    KrvMedia media;
    krv_media_init(&media);
    krv_uuid_parse(media.uuid, srcUuid);
    media.title = QStringLiteral("Bench");
    media.enc_type = QStringLiteral("JP2K FOR DCINEMA");
    media.stream_type = 11;
    media.packaging_format = 1;
    media.video_standard = 7;
    media.frame_rate_num = 24;
    media.frame_rate_den = 1;
    media.video_width = int(kWidth);
    media.video_height = int(kHeight);
    // Picture and sound counts are both stored one below the number of frames written: 1651
    // written frames are recorded as 1650.
    media.video_frames = int(frames) - 1;
    media.video_frames_intrinsic = media.video_frames;
    // Bare names, since both track files lie in the same folder as the description.
    media.video_path = QStringLiteral("Bench.mxf");
    media.audio_path = QStringLiteral("Bench.wav.mxf");
    media.audio_tracks = int(kChannels);
    media.audio_sample_rate = 48000;
    media.audio_sample_width = 24;
    media.audio_packing_width = 24;
    media.audio_frames = int(frames) - 1;
    media.comment = QStringLiteral("Bench/feature");
    myCDB record;
    if (!record.writeNewContentDbc(clip, media)) {
        std::fprintf(stderr, "could not write the clip description\n");
        return 2;
    }
    const QString dbc = clip + QStringLiteral("/content.dbc");
    const qint64 total = QFileInfo(video).size() + QFileInfo(audio).size();

    // The && makes a failed copy fail the whole command, so a round cannot be timed on the hash
    // alone. All three paths are filled in by one arg() call, so a percent sign in a path is not
    // taken for a placeholder.
    const QString peerCommand = QStringLiteral("cp '%1' '%2' '%3'/ && openssl dgst -sha1 '%3/Bench.mxf' '%3/Bench.wav.mxf'")
                                    .arg(video, audio, peerFolder);
    // One untimed read of both files: every round starts warm.
    benchutil::run(QStringLiteral("cat"), { video, audio });

    benchutil::Paired paired;
    for (int r = 0; r < rounds; ++r) {
        double ours = 0, peer = 0;
        // The source just written, or the other side's output, is not still
        // being written back while a side is timed.
        benchutil::inAlternateOrder(
            r,
            [&] {
                ::sync();
                // A new id each round makes every add a new clip with a folder of its own.
                const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
                ours = addOnce(dir.path(), dbc, database, uuid);
                QDir(database + QStringLiteral("/Bench-") + uuid).removeRecursively();
            },
            [&] {
                ::sync();
                const double t0 = benchutil::now();
                peer = benchutil::run(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), peerCommand }) ? benchutil::now() - t0 : -1;
                QFile::remove(peerFolder + QStringLiteral("/Bench.mxf"));
                QFile::remove(peerFolder + QStringLiteral("/Bench.wav.mxf"));
            });
        if (ours <= 0 || peer <= 0) {
            std::fprintf(stderr, "a run failed (see %s/task.txt)\n", qPrintable(dir.path()));
            // The message points to the log inside the temporary folder, which would otherwise be
            // deleted when `dir` goes out of scope.
            dir.setAutoRemove(false);
            return 2;
        }
        std::printf("round %d: clip add %.3f s, cp + openssl dgst -sha1 %.3f s\n", r + 1, ours, peer);
        // Above 1 means the worker took longer: 3.0 s against 2.4 s gives 1.25.
        paired.add(ours / peer);
    }
    benchutil::report("database clip add of a JPEG 2000 + PCM clip (type 11) by the copy worker",
        "cp of the two track files, then openssl dgst -sha1 of the copies",
        std::to_string(total / (1024 * 1024)) + " MiB in two track files (" + std::to_string(frames) + " frames)",
        "ratio of times (ours / peer, lower is better)", paired, "warm");
    // The median keeps one slow round from deciding the result: 1.25, 1.4 and 1.9 give 1.4 and
    // pass. Exactly 1.5 passes too.
    return paired.median() <= 1.5 ? 0 : 2;
}
