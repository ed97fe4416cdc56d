// Throughput of the audio dubbing worker against ffmpeg, side by side: eight
// mono 48 kHz 16-bit WAV track files are dubbed onto a "DCP/PLX" clip (an
// 8-channel 24-bit PCM track file, its hash and package files included),
// and ffmpeg merges the same eight files into one 8-channel 24-bit WAV file
// (amerge). Paired rounds in alternating order; exits 2 when the median
// ratio of throughputs is below 0.8.
//
// Arguments: [seconds=600] [rounds=3] [folder on disk=/var/tmp]

#include "paired.h"
#include "process.h"

#include "dub/audiodubthread.h"
#include "worker/workerwindow.h"

#include "clipdb/cdb.h"
#include "settings/report.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace
{

// Receives what the worker reports during a run. Only the status of the full task is kept, since
// dubOnce reads it after the worker has ended to tell success from failure; the other callbacks
// drop their arguments, and the fixed return values mean no auto close and mode 0.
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

// One dubbing of the clip in `folder` from the eight tracks; the time in
// seconds, or a negative value when the run did not end "Done".
double dubOnce(const QString &work, const QString &folder, const KrvMedia &media, const QStringList &tracks)
{
    // Declared before the worker, so it is destroyed after it and the pointer given to
    // setParentWindow stays valid for the worker's whole life.
    NullWindow window;
    CAudioDubThread worker;
    worker.setParentWindow(&window);
    CFullTask full;
    full.encoding = QStringLiteral("JP2K FOR DCINEMA");
    full.identifier = QStringLiteral("bench");
    full.report = new CReport(work + QStringLiteral("/task.rep"), false);
    full.log = new CReport(work + QStringLiteral("/task.txt"), false);
    auto *step = new CTask;
    step->type = QStringLiteral("Audio_dub");
    step->job.title = QStringLiteral("Bench");
    CAudioDubbing d;
    // Tracks are consumed two at a time, one pair per step: i = 0 gives files 0 and 1 with ids T0
    // and T1, i = 6 gives T6 and T7, so eight files make four pairs. An odd number of tracks would
    // index past the end of the list at side 1.
    for (int i = 0; i < tracks.size(); i += 2) {
        AudioDubTrackPair p;
        for (int side = 0; side < 2; ++side) {
            AudioDubTrack &t = p.track[side];
            t.used = true;
            t.type = AUDIO_DUB_AUDIO;
            t.file = tracks[i + side];
            t.fileId = QStringLiteral("T%1").arg(i + side);
            t.stream = 0;
            t.trackPos = 0;
        }
        d.pairs.append(p);
    }
    step->job.audioDubbing = d;
    full.tasks.append(step);
    myCDB clip;
    // A copy goes to writeNewContentDbc, so the caller's media stays the same for the later
    // rounds; the worker's entry below is filled from the untouched original.
    KrvMedia m = media;
    if (!clip.writeNewContentDbc(folder, m))
        return -1;
    worker.clip = clip;
    worker.clip.m_entry.m_media = media;
    worker.clip.m_entry.m_folder = folder;
    worker.clip.m_entry.m_uuid = uuidText(media.uuid);
    // The clock starts only after the task, the track pairs and the clip's content record are in
    // place, so the result covers the worker's run from startJob until wait returns and none of
    // the preparation.
    const double t0 = benchutil::now();
    if (!worker.startJob(&full, false) || !worker.wait())
        return -1;
    const double t = benchutil::now() - t0;
    // A worker that finished has not necessarily succeeded, so the last status text decides. Any
    // text other than "Done" gives -1, which the caller treats as a failed round.
    return window.last == QLatin1String("Done") ? t : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const QString base = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("/var/tmp");
    QTemporaryDir dir(base + QStringLiteral("/bench_dub-XXXXXX"));
    // atoi yields 0 for text that is no number, so a mistyped argument stops here instead of
    // starting a run of zero length. The same exit code 2 also reports a missed target.
    if (!dir.isValid() || seconds <= 0 || rounds <= 0)
        return 2;
    std::printf("making eight %d-second mono WAV tracks...\n", seconds);
    std::fflush(stdout);
    QStringList tracks;
    for (int i = 0; i < 8; ++i) {
        const QString t = dir.filePath(QStringLiteral("t%1.wav").arg(i));
        // Each track gets its own tone, from 220 Hz for track 0 up to 220 + 110 * 7 = 990 Hz for
        // track 7.
        if (!benchutil::run(QStringLiteral("ffmpeg"),
                { "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2").arg(220 + 110 * i).arg(seconds),
                    "-c:a", "pcm_s16le", t })) {
            std::fprintf(stderr, "could not make the tracks\n");
            return 2;
        }
        tracks << t;
    }
    const QString folder = dir.filePath(QStringLiteral("clip"));
    QDir().mkpath(folder);
    KrvMedia media;
    krv_media_init(&media);
    media.video_path = QStringLiteral("video.mxf");
    // Holds the number of the last frame, not the count: 600 seconds at 24 frames a second are
    // 14,400 frames, stored as 14,399.
    media.video_frames = seconds * 24 - 1;
    media.video_frames_intrinsic = media.video_frames;
    media.frame_rate_num = 24;
    media.frame_rate_den = 1;
    media.video_standard = 7;
    media.stream_type = 11;
    media.packaging_format = 1;
    QFile video(folder + QStringLiteral("/video.mxf"));
    // The picture file is 4,096 bytes of the letter v under the name given in media.video_path,
    // with no MXF structure inside. A short write ends the bench before anything is timed.
    if (!video.open(QIODevice::WriteOnly) || video.write(QByteArray(4096, 'v')) != 4096)
        return 2;
    video.close();

    QStringList mergeArgs { "-nostdin", "-v", "error", "-y" };
    for (const QString &t : tracks)
        mergeArgs << "-i" << t;
    // The input count in the filter must equal the number of -i arguments added above, so it has
    // to change together with the loop that makes the tracks.
    mergeArgs << "-filter_complex" << "amerge=inputs=8" << "-c:a" << "pcm_s24le"
              << dir.filePath(QStringLiteral("merged.wav"));

    benchutil::Paired paired;
    for (int r = 0; r < rounds; ++r) {
        double ours = 0, peer = 0;
        // Both lambdas store their time by reference, so the check and the ratio below do not
        // depend on which side ran first. The clip folder is the same in every round, and dubOnce
        // writes its content record again before each timing.
        benchutil::inAlternateOrder(
            r, [&] { ours = dubOnce(dir.path(), folder, media, tracks); },
            [&] {
                const double t0 = benchutil::now();
                peer = benchutil::run(QStringLiteral("ffmpeg"), mergeArgs) ? benchutil::now() - t0 : -1;
            });
        // Catches the -1 of a failed side as well as a time of zero, which would make the division
        // below meaningless.
        if (ours <= 0 || peer <= 0) {
            std::fprintf(stderr, "a run failed\n");
            return 2;
        }
        std::printf("round %d: dubbing %.3f s, ffmpeg amerge %.3f s\n", r + 1, ours, peer);
        // Both sides handle the same length of audio, so the ratio of throughputs is the inverse
        // ratio of times: 12 s for ffmpeg against 10 s for the dubbing gives 1.2.
        paired.add(peer / ours);
    }
    benchutil::report("audio dubbing of 8 WAV tracks onto a DCP/PLX clip (8-channel 24-bit PCM MXF, hash, package)",
        "ffmpeg -filter_complex amerge=inputs=8 -c:a pcm_s24le (same eight files)",
        std::to_string(seconds) + " s of 48 kHz audio", "ratio of throughputs (ours / peer, higher is better)",
        paired, "warm");
    return paired.median() >= 0.8 ? 0 : 2;
}
