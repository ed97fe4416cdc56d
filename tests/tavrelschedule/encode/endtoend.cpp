/*
 * Runs whole encodes for the tests and turns their results back into luma planes that psnr() can
 * compare. The fixture functions let an ffmpeg child process draw a test pattern into files and
 * describe these as reader input. encode() then drives a CMediaFile through opening, reading and
 * draining, and collects the coded pictures in frame order. The decode functions and sourceLuma()
 * bring coded and source pictures into the same Luma form. Intermediate files stay in the folder
 * passed in, and sourceLuma() reads them again, so the folder must live until the comparison is
 * done.
 */
#include "endtoend.h"

#include "encode/encoderfactory.h"
#include "mediafile/stream.h"
#include "settings/settings.h"
#include "settings/utils.h"
#include "testutil.h"

#include "../../mxf/mxf_testutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

namespace enc3_test
{

// Succeeds only if the child was started, ended by itself and returned 0. Both out and error may
// be null. If a pipe cannot be made they are left untouched; otherwise out gets whatever was
// written, even when the run failed.
bool runFfmpeg(const QStringList &args, QByteArray *out, QString *error)
{
    // posix_spawn rather than QProcess: the thread checker's clone hook
    // cannot follow the way Qt starts a child.
    std::vector<QByteArray> words{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    for (const QString &a : args)
        words.push_back(a.toLocal8Bit());
    // The pointers reach into the buffers of words, so words is filled completely first and must
    // stay alive until the spawn. The closing null pointer marks the end of the list for
    // posix_spawnp.
    std::vector<char *> argv;
    for (QByteArray &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // With O_CLOEXEC the child keeps just the copies made by dup2 below. A stray write end in it,
    // or in another child started at the same time, would hold back the end of file.
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return false;
    }
    // The child gets an empty stdin and writes stdout and stderr into separate pipes, so messages
    // never mix with raw picture data.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // Index 0 is stdout and index 1 stderr, here and in fds. Both are read in one loop: draining
    // one to its end first could block forever once the child fills the other pipe and waits.
    QByteArray bytes[2];
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    // Counts the pipes not yet at their end. After a failed spawn there is nothing to read and the
    // loop is skipped.
    int open = spawned == 0 ? 2 : 0;
    char buffer[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe without data may report POLLHUP alone, so that must lead to a read
            // too; the read then returns 0 and ends this pipe.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                bytes[i].append(buffer, qsizetype(n));
            } else if (n == 0 || errno != EINTR) {
                // poll() ignores negative descriptors, so a finished pipe no longer wakes the
                // loop. The real descriptor is still in outPipe or errPipe and is closed after the
                // loop. An interrupted read does not get here and is tried again in the next
                // round.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    // The child is reaped even if reading broke off early, otherwise it would remain as a zombie.
    // A signal during the wait just repeats it.
    int status = -1;
    if (spawned == 0)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    if (out)
        *out = bytes[0];
    if (error)
        *error = spawned == 0 ? QString::fromLocal8Bit(bytes[1]) : QStringLiteral("ffmpeg cannot be started");
    return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// For commands whose result is a file: a failure is recorded in the running test with the full
// command, and the caller can still return early.
bool ffmpegOrFail(const QStringList &args)
{
    QString error;
    if (runFfmpeg(args, nullptr, &error))
        return true;
    ADD_FAILURE() << "ffmpeg " << args.join(' ').toStdString() << ": " << error.toStdString();
    return false;
}

namespace
{

// For commands that write to stdout. The failure is non-fatal, so the caller goes on with whatever
// arrived, possibly nothing.
QByteArray ffmpegOut(const QStringList &args)
{
    QByteArray out;
    QString error;
    EXPECT_TRUE(runFfmpeg(args, &out, &error)) << error.toStdString();
    return out;
}

// The luma planes of 4:2:0 pictures that ffmpeg wrote one after the other.
// (FFmpeg's gray is full range: luma is taken as it is stored instead.)
Luma splitLuma(const QByteArray &all, int width, int height)
{
    Luma l;
    l.width = width;
    l.height = height;
    // The chroma planes are rounded up for odd sizes: 5x3 gives 15 luma bytes and two planes of
    // 3x2, so 27 bytes from one picture to the next. An incomplete picture at the end is dropped.
    // The test for size > 0 matters because a 0x0 picture would make the step 0 and the loop
    // endless.
    const qsizetype size = qsizetype(width) * height;
    const qsizetype frame = size + 2 * (qsizetype((width + 1) / 2) * ((height + 1) / 2));
    for (qsizetype at = 0; size > 0 && at + frame <= all.size(); at += frame)
        l.frames.push_back(all.mid(at, size));
    return l;
}

// Planar 4:2:0 starts with the luma plane, so its first width * height bytes are enough; further
// pictures are ignored.
QByteArray firstLuma(const QByteArray &yuv420, int width, int height)
{
    return yuv420.left(qsizetype(width) * height);
}

// One selected description per stream FFmpeg finds, the picture size of the
// first video stream.
void describeStreams(CMyInputSource &input, const QString &path)
{
    AVFormatContext *ctx = nullptr;
    if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) != 0)
        return;
    avformat_find_stream_info(ctx, nullptr);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters *par = ctx->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        SourceStream s;
        // The index is that of the container, not a count of video streams: with sound in stream 0
        // and video in stream 1 it is 1.
        s.index = int(i);
        s.selected = true;
        s.type = QStringLiteral("Video");
        s.desc = QStringLiteral("stream %1").arg(i);
        input.clip.m_entry.m_media.video_width = par->width;
        input.clip.m_entry.m_media.video_height = par->height;
        input.streams.push_back(s);
    }
    avformat_close_input(&ctx);
}

// The output codec context the conversion engine opens for "UNCOMP".
AVCodecContext *uncompressedContext(bool tenBits, int width, int height, int standard)
{
    const AVCodec *codec = avcodec_find_encoder(tenBits ? AV_CODEC_ID_V210 : AV_CODEC_ID_RAWVIDEO);
    AVCodecContext *ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx)
        return nullptr;
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = tenBits ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_UYVY422;
    const VideoStandard &row = videoStandards[standard];
    // The time base is the inverse of the picture rate: a rate of 25/1 becomes 1/25. The standard
    // indexes the table without a check, so it must be a valid row.
    ctx->time_base = AVRational{row.rateDen, row.rateNum};
    // Freeing also sets ctx to null, so the caller sees one failure value for a missing codec and
    // for one that does not open. A context that is returned belongs to the caller.
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        avcodec_free_context(&ctx);
    return ctx;
}

// Takes every coded picture that is next in frame order out of the output
// queue.
void takeInOrder(CMediaFile &reader, Encoded &e, int64_t &next, bool keep)
{
    for (;;) {
        // Taking a packet marks it in use until it is removed.
        CPacket *p = reader.FindVideoPacket(next);
        if (!p)
            return;
        // A packet may use up a frame number without carrying a picture. It is left out of count
        // and bytes, but next still moves past it.
        if (p->m_hasOutput) {
            ++e.count;
            e.bytes += int64_t(p->dataSize());
        }
        // These vectors run in parallel, one entry per frame number, with valid telling real
        // pictures from empty ones. The bytes are copied here because the packet is given back
        // right after. Without keep just the totals are gathered, which spares memory on long
        // runs.
        if (keep) {
            e.frames.emplace_back(reinterpret_cast<const char *>(p->data()), qsizetype(p->dataSize()));
            e.numbers.push_back(p->m_frameNumber);
            e.firstField.push_back(p->m_indexEntry.aux_value);
            e.kinds.push_back(p->m_kind);
            e.valid.push_back(p->m_hasOutput != 0);
        }
        reader.RemoveVideoPacket(next);
        ++next;
    }
}

// Through the queue's own locked calls: the workers change it meanwhile.
bool onlyEndMarkerLeft(CMediaFile &reader)
{
    CStream *video = reader.GetVideoStream();
    if (!video)
        return true;
    // A single queued entry is not enough by itself: it may be a picture still waiting for a
    // worker, so it must also be found as the end marker.
    const int64_t queued = video->QueuedCount();
    return queued == 0 || (queued == 1 && video->FindSlot(CStream::kEndMarker, false) >= 0);
}

} // namespace

EncoderSlotFactory workerFactory()
{
    return encodingVideoThreadFactory();
}

// The pattern is always drawn at 25 pictures a second; rateText changes just what the reader is
// told. If ffmpeg fails, a default Source comes back and the failure is already recorded.
Source fileSource(const QString &folder, const QString &name, const QStringList &codecArgs, int width,
    int height, int frames, bool interlaced, const QString &rateText)
{
    Source s;
    const QString path = QDir(folder).filePath(name);
    QStringList args{"-f", "lavfi", "-i",
        QStringLiteral("testsrc2=size=%1x%2:rate=25").arg(width).arg(height), "-frames:v",
        QString::number(frames)};
    if (interlaced)
        args << QStringList{"-flags", "+ildct+ilme", "-top", "1"};
    args << codecArgs << path;
    if (!ffmpegOrFail(args))
        return s;
    s.input = CMyInputSource(path, false, QString());
    s.input.type = QStringLiteral("File");
    s.input.frameRateText = rateText;
    s.input.interlaced = interlaced ? 1 : 0;
    describeStreams(s.input, path);
    s.width = width;
    s.height = height;
    s.frames = frames;
    return s;
}

// Writes the pattern as numbered 16-bit RGB pictures and fills in the sequence description by
// hand, since there is no container to probe.
Source tiffSequence(const QString &folder, int width, int height, int frames)
{
    Source s;
    const QString pattern = QDir(folder).filePath(QStringLiteral("shot_%04d.tif"));
    if (!ffmpegOrFail({"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1x%2:rate=25").arg(width).arg(height),
            "-frames:v", QString::number(frames), "-pix_fmt", "rgb48le", pattern}))
        return s;
    s.input = CMyInputSource(folder, false, QString());
    s.input.type = QStringLiteral("Picture folder");
    PictureSequence &ps = s.input.pictureSequence;
    ps.firstPictureFileName = QDir(folder).filePath(QStringLiteral("shot_0001.tif"));
    // Position of the first digit, counted from the end: "0001.tif" has 8 characters, so in a path
    // of 30 characters the number starts at index 22.
    ps.firstPicturePosDigit = int(ps.firstPictureFileName.size()) - 8;
    ps.pictureNbDigit = 4;
    // ffmpeg numbers its pictures from 1 unless told otherwise, so the last number equals the
    // count.
    ps.firstPictureNumber = 1;
    ps.lastPictureNumber = frames;
    SourceStream v;
    v.type = QStringLiteral("Video");
    v.selected = true;
    s.input.streams.push_back(v);
    s.input.frameRateText = QStringLiteral("25.00");
    s.input.clip.m_entry.m_media.video_width = width;
    s.input.clip.m_entry.m_media.video_height = height;
    s.width = width;
    s.height = height;
    s.frames = frames;
    return s;
}

// Builds an MXF track in which each field is a codestream of its own, at half the height and twice
// the picture rate. The codestreams stay in the folder because sourceLuma() weaves its reference
// from them.
Source fieldCodedJpeg2000(const QString &folder, int width, int height, int frames)
{
    Source s;
    // The fields of the test pattern: even lines first, then odd lines.
    const QString fieldPattern = QDir(folder).filePath(QStringLiteral("field_%04d.j2c"));
    // The count applies after separatefields, which makes two pictures out of one. For 10 frames
    // it gives 20 files, numbered 0000 to 0019, matching the write loop below.
    if (!ffmpegOrFail({"-f", "lavfi", "-i",
            QStringLiteral("testsrc2=size=%1x%2:rate=25").arg(width).arg(height), "-frames:v", QString::number(2 * frames),
            "-vf", "separatefields", "-pix_fmt", "rgb24", "-c:v", "jpeg2000", "-format", "j2k", "-start_number", "0",
            fieldPattern}))
        return s;
    ASDCP::JP2K::PictureDescriptor d = mxftest::makeJP2KDesc(ui32_t(width), ui32_t(height / 2), {50, 1});
    d.FrameLayout = 1;
    // Not named as a clip's own track, whose pictures would be kept as
    // they are.
    const QString track = QDir(folder).filePath(QStringLiteral("fields.mxf"));
    ASDCP::JP2K::MXFWriter w;
    if (w.OpenWrite(QFile::encodeName(track).constData(), mxftest::makeInfo(ASDCP::LS_MXF_SMPTE), d) !=
        ASDCP::RESULT_OK) {
        ADD_FAILURE() << "cannot write the JPEG 2000 track";
        return s;
    }
    for (int f = 0; f < 2 * frames; ++f) {
        QFile file(QDir(folder).filePath(QStringLiteral("field_%1.j2c").arg(f, 4, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "missing field " << f;
            return s;
        }
        QByteArray bytes = file.readAll();
        ASDCP::JP2K::FrameBuffer fb;
        // The frame buffer borrows the memory of bytes instead of copying it, so bytes must live
        // until WriteFrame returns. SetData gives the capacity, Size the length actually filled.
        fb.SetData(reinterpret_cast<byte_t *>(bytes.data()), ui32_t(bytes.size()));
        fb.Size(ui32_t(bytes.size()));
        if (w.WriteFrame(fb) != ASDCP::RESULT_OK) {
            ADD_FAILURE() << "cannot write field " << f;
            return s;
        }
    }
    if (w.Finalize() != ASDCP::RESULT_OK) {
        ADD_FAILURE() << "cannot finish the JPEG 2000 track";
        return s;
    }
    // A file input: the reader finds the JPEG 2000 track and reads it as
    // an MXF clip, field pairs joined.
    s.input = CMyInputSource(track, false, QString());
    s.input.type = QStringLiteral("File");
    s.input.frameRateText = QStringLiteral("25.00");
    // This must come before the sizes are set below: it stores the size found in the track, which
    // is then replaced by that of the full picture.
    describeStreams(s.input, track);
    s.input.interlaced = 1;
    s.input.clip.m_entry.m_media.video_width = width;
    s.input.clip.m_entry.m_media.video_height = height;
    // The track is named by the clip's folder and video path.
    s.input.clip.m_entry.m_folder = folder;
    s.input.clip.m_entry.m_media.video_path = QStringLiteral("fields.mxf");
    s.width = width;
    s.height = height;
    s.frames = frames;
    return s;
}

// Decodes the source with ffmpeg alone, giving a reference that does not pass through the reader
// under test.
Luma sourceLuma(const Source &source)
{
    QStringList args;
    // The name must stay the one fieldCodedJpeg2000() writes; it is how a field track is told from
    // other files.
    if (source.input.file.endsWith(QLatin1String("fields.mxf"))) {
        // The woven fields of the codestreams the track was made from.
        const QString folder = QFileInfo(source.input.file).path();
        args = QStringList{"-f", "image2", "-start_number", "0", "-i", QDir(folder).filePath(QStringLiteral("field_%04d.j2c")),
            "-vf", "weave=first_field=top", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"};
    } else if (source.input.type == QLatin1String("Picture folder")) {
        args = QStringList{"-i", QDir(source.input.file).filePath(QStringLiteral("shot_%04d.tif")), "-f", "rawvideo",
            "-pix_fmt", "yuv420p", "-"};
    } else {
        // Passthrough keeps ffmpeg from repeating or dropping pictures to suit a constant rate, so
        // picture n here stays picture n of the file.
        args = QStringList{"-i", source.input.file, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"};
    }
    return splitLuma(ffmpegOut(args), source.width, source.height);
}

// Source is taken by value: the reader gets a pointer to its input, and this private copy outlives
// the reader. On failure ok is not set, error names the step, and the result still holds the
// pictures taken so far.
Encoded encode(Source source, const Job &job, CSettings *settings)
{
    Encoded e;
    QString type = QStringLiteral("Korvel");
    QString codec = job.codec;
    CProfile profile(type, codec);
    profile.m_videoCodec = job.codec;
    profile.m_name = QStringLiteral("Test");
    profile.m_gop = job.gop;
    // Both rates get the same value, so the job's rate holds whichever of the two the picture size
    // selects.
    profile.m_hdBitrate = job.megabits;
    profile.m_sdBitrate = job.megabits;
    profile.m_chroma = job.chroma;
    profile.m_rule = 1;
    profile.m_tenBitsSupport = job.tenBits;
    profile.m_burnFrameNumber = job.burnNumbers;

    CMediaFile reader;
    reader.SetEncoderFactory(workerFactory());
    reader.m_nbProcessors = job.processors;
    reader.m_queueLimit = 10;
    reader.m_pSettings = settings;
    reader.m_dbType = source.dbType;
    if (source.dataPort > 0)
        reader.m_dataPort = uint16_t(source.dataPort);
    AVCodecContext *target = nullptr;
    // Every exit after this point goes through here, so the workers are stopped on errors too.
    // They stop before the codecs and the file are closed under them. The target context goes last
    // because the reader holds a bare pointer to it.
    auto finish = [&](const QString &error) {
        if (!error.isEmpty())
            e.error = error;
        reader.StopEncoders(true);
        reader.CloseCodecs();
        reader.Close();
        avcodec_free_context(&target);
        return e;
    };
    if (!reader.Open(source.type, &source.input, &profile, false))
        return finish(QStringLiteral("Open: ") + reader.m_errorText);
    if (!reader.FindStreams(true))
        return finish(QStringLiteral("FindStreams: ") + reader.m_errorText);
    reader.m_media.video_standard = job.standard;
    reader.SetScaleCropPad(QSize(source.width, source.height), QPoint(), QPoint());
    if (source.type == 0 && !reader.OpenVideoDecoder())
        return finish(QStringLiteral("OpenVideoDecoder: ") + reader.m_errorText);
    // Just the uncompressed codec needs a context from outside, and it has to be in place before
    // OpenVideoEncoder.
    if (job.codec == QLatin1String("UNCOMP")) {
        target = uncompressedContext(job.tenBits, source.width, source.height, job.standard);
        if (!target)
            return finish(QStringLiteral("no output codec"));
        reader.m_pTargetContext = target;
    }
    if (!reader.OpenVideoEncoder(&e.message, true, 1, false))
        return finish(QStringLiteral("OpenVideoEncoder: ") + reader.m_errorText);
    e.workers = reader.m_nbEncoders;

    // Frame numbers are expected to start at 0 without gaps; takeInOrder() stops at the first
    // missing one and waits there.
    int64_t next = 0;
    bool readEnded = false;
    QElapsedTimer clock;
    clock.start();
    // Generous: the sanitizer tree runs everything several times slower.
    while (clock.elapsed() < int64_t(job.timeLimit) * 1000) {
        if (!readEnded) {
            bool v = false, a = false;
            // 0 means the input has ended and -2 is tolerated, so the loop simply goes on; other
            // negative values end the run.
            const int r = reader.ReadPacket(&v, &a);
            if (r < 0 && r != -2)
                return finish(QStringLiteral("ReadPacket: ") + reader.m_errorText);
            readEnded = r == 0;
        } else if (reader.HasInlineEncoder() && reader.ServeInlineEncoders() == -1) {
            return finish(QStringLiteral("inline encoder: ") + reader.m_errorText);
        }
        takeInOrder(reader, e, next, job.keep);
        if (!reader.EncodersHealthy() && !reader.m_errorText.isEmpty())
            return finish(QStringLiteral("worker: ") + reader.m_errorText);
        // All three conditions are needed: an empty input queue does not mean that the workers
        // have delivered what they took from it.
        if (readEnded && onlyEndMarkerLeft(reader) && reader.EncodersIdle()) {
            // A worker may have delivered its last picture between the take above and the idle
            // check, so the queue is emptied once more.
            takeInOrder(reader, e, next, job.keep);
            break;
        }
        // After the input has ended the loop just waits for workers; without the pause it would
        // take processor time from them.
        if (readEnded)
            QThread::msleep(2);
    }
    // The loop ends by break or by the clock, so the state is tested again to tell the two apart.
    if (!readEnded || !onlyEndMarkerLeft(reader))
        return finish(QStringLiteral("timed out after %1 pictures").arg(e.count));
    // Whatever is left in the output queue is out of order or beyond a gap.
    if (reader.m_videoQueue.QueuedCount() != 0) {
        // Example: if picture 7 never came, next stays 7 while 8 and 9 sit in the queue, and the
        // message lists these two.
        QStringList left;
        for (int i = 0; i < reader.m_videoQueue.m_slotLimit; ++i) {
            const CPacket *p = reader.m_videoQueue.PacketAt(i);
            if (p->m_frameNumber != CStream::kEmpty)
                left << QString::number(p->m_frameNumber) + (p->isInUse() ? QStringLiteral(" (in use)") : QString());
        }
        return finish(QStringLiteral("pictures left after frame %1: %2").arg(next).arg(left.join(QStringLiteral(", "))));
    }
    e.ok = true;
    return finish(QString());
}

// Drops the entries without output. Positions in the result can therefore differ from those in
// frames and numbers.
std::vector<QByteArray> Encoded::pictures() const
{
    std::vector<QByteArray> out;
    for (size_t i = 0; i < frames.size(); ++i)
        if (valid[i])
            out.push_back(frames[i]);
    return out;
}

// Joins the pictures into one elementary stream, since predicted pictures cannot be decoded alone.
// The size is read back from that stream, not taken from the job; if it cannot be opened, the size
// stays 0 and splitLuma() returns no frames.
Luma decodeMpeg2(const Encoded &e, const QString &folder)
{
    QByteArray stream;
    for (const QByteArray &f : e.pictures())
        stream += f;
    const QString path = QDir(folder).filePath(QStringLiteral("out.m2v"));
    EXPECT_TRUE(tavrel::test::writeAll(path, stream));
    AVFormatContext *ctx = nullptr;
    int width = 0, height = 0;
    if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) == 0) {
        avformat_find_stream_info(ctx, nullptr);
        if (ctx->nb_streams > 0) {
            width = ctx->streams[0]->codecpar->width;
            height = ctx->streams[0]->codecpar->height;
        }
        avformat_close_input(&ctx);
    }
    return splitLuma(ffmpegOut({"-f", "mpegvideo", "-i", path, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}), width,
        height);
}

// UYVY stores two bytes per pixel with luma in the second: pixel 3 is byte 7. A picture of the
// wrong length becomes an empty entry, which keeps later pictures at their index and gives a PSNR
// of 0.
Luma decodeUyvy(const Encoded &e, int width, int height)
{
    Luma l;
    l.width = width;
    l.height = height;
    const qsizetype size = qsizetype(width) * height;
    for (const QByteArray &f : e.frames) {
        QByteArray y(size, '\0');
        for (qsizetype i = 0; i < size && 2 * i + 1 < f.size(); ++i)
            y[i] = f[2 * i + 1];
        l.frames.push_back(f.size() == 2 * size ? y : QByteArray());
    }
    return l;
}

Luma decodeV210(const Encoded &e, int width, int height)
{
    // Six pixels in four little-endian 32-bit words; lines padded to 48
    // pixels (128 bytes).
    Luma l;
    l.width = width;
    l.height = height;
    // Width 1280 rounds up to 27 blocks, so 3456 bytes a line, though its pixels need just 214
    // groups of 16 bytes, or 3424. The padding also lets the last, partly used group be read in
    // full.
    const qsizetype stride = qsizetype((width + 47) / 48) * 128;
    for (const QByteArray &f : e.frames) {
        if (f.size() != stride * height) {
            l.frames.push_back(QByteArray());
            continue;
        }
        QByteArray y(qsizetype(width) * height, '\0');
        const auto *bytes = reinterpret_cast<const uint8_t *>(f.constData());
        for (int row = 0; row < height; ++row) {
            const uint8_t *line = bytes + row * stride;
            int x = 0;
            for (int group = 0; x < width; ++group) {
                uint32_t w[4];
                for (int k = 0; k < 4; ++k) {
                    const uint8_t *p = line + group * 16 + k * 4;
                    w[k] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
                }
                // Each word holds three 10-bit samples from the lowest bit up, and luma alternates
                // with chroma. That puts luma in the middle of words 0 and 2, and at both ends of
                // words 1 and 3.
                const uint32_t luma[6] = {(w[0] >> 10) & 0x3FF, w[1] & 0x3FF, (w[1] >> 20) & 0x3FF,
                    (w[2] >> 10) & 0x3FF, w[3] & 0x3FF, (w[3] >> 20) & 0x3FF};
                // Rounds 10 bits to 8: 940 gives 942 >> 2 = 235. The limit is needed at the top,
                // where 1023 would round to 256 and wrap to 0 in a byte. The test on x stops
                // inside a group when the width is no multiple of 6.
                for (int k = 0; k < 6 && x < width; ++k, ++x)
                    y[qsizetype(row) * width + x] = char((luma[k] + 2) >> 2 > 255 ? 255 : (luma[k] + 2) >> 2);
            }
        }
        l.frames.push_back(y);
    }
    return l;
}

// Codestreams are decoded one by one, as each picture stands alone. With fields set, an entry
// holds two codestreams back to back, and its firstField value is the length of the first.
Luma decodeJpeg2000(const Encoded &e, const QString &folder, bool fields)
{
    Luma l;
    auto decodeOne = [&](const QByteArray &codestream, int &w, int &h) {
        // The same file is overwritten for each codestream, so it must be fully decoded before the
        // next call.
        const QString path = QDir(folder).filePath(QStringLiteral("cs.j2c"));
        EXPECT_TRUE(tavrel::test::writeAll(path, codestream));
        AVFormatContext *ctx = nullptr;
        int format = -1;
        if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) == 0) {
            avformat_find_stream_info(ctx, nullptr);
            w = ctx->streams[0]->codecpar->width;
            h = ctx->streams[0]->codecpar->height;
            format = ctx->streams[0]->codecpar->format;
            avformat_close_input(&ctx);
        }
        if (format != AV_PIX_FMT_XYZ12LE)
            return firstLuma(ffmpegOut({"-i", path, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}), w, h);
        // FFmpeg takes every digital-cinema codestream for X'Y'Z'; these
        // hold R'G'B', whose studio-range BT.601 luma is made here.
        const QByteArray rgb = ffmpegOut({"-i", path, "-f", "rawvideo", "-pix_fmt", "xyz12le", "-"});
        QByteArray y(qsizetype(w) * h, '\0');
        const auto *v = reinterpret_cast<const uint16_t *>(rgb.constData());
        for (qsizetype i = 0; i < y.size() && 3 * i + 2 < rgb.size() / 2; ++i) {
            const double luma = 0.299 * v[3 * i] + 0.587 * v[3 * i + 1] + 0.114 * v[3 * i + 2];
            // Black gives 16. The 12 bits sit at the top of each 16-bit word, so white is 65520
            // and gives 16 + 218.95 + 0.5, cut to 235.
            y[i] = char(int(16 + 219 * luma / 65535 + 0.5));
        }
        return y;
    };
    for (size_t i = 0; i < e.frames.size(); ++i) {
        const QByteArray &f = e.frames[i];
        int w = 0, h = 0;
        if (!fields) {
            l.frames.push_back(decodeOne(f, w, h));
        } else {
            const qsizetype first = qsizetype(e.firstField[i]);
            // Both parts must be non-empty. With 1000 bytes and a first length of 480, the fields
            // are 480 and 520 bytes; a length of 0 or 1000 leaves an empty entry instead.
            if (first <= 0 || first >= f.size()) {
                l.frames.push_back(QByteArray());
                continue;
            }
            int w2 = 0, h2 = 0;
            const QByteArray top = decodeOne(f.left(first), w, h);
            const QByteArray bottom = decodeOne(f.mid(first), w2, h2);
            QByteArray woven(qsizetype(w) * h * 2, '\0');
            for (int y = 0; y < h && top.size() == qsizetype(w) * h && bottom.size() == top.size(); ++y) {
                std::memcpy(woven.data() + qsizetype(2 * y) * w, top.constData() + qsizetype(y) * w, size_t(w));
                std::memcpy(woven.data() + qsizetype(2 * y + 1) * w, bottom.constData() + qsizetype(y) * w, size_t(w));
            }
            h *= 2;
            l.frames.push_back(woven);
        }
        l.width = w;
        l.height = h;
    }
    return l;
}

// Peak signal-to-noise ratio in dB for 8-bit samples. Missing or differently sized pictures count
// as the worst result, 0, so a lower bound in a test catches them.
double psnr(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size() || a.isEmpty())
        return 0;
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // The cast to unsigned is needed where char is signed: 200 would otherwise be read as -56.
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    // Equal pictures have no finite ratio, and 99 stands in for it.
    if (sum == 0)
        return 99;
    // If all samples differ by 1, the mean square error is 1 and the result is about 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

} // namespace enc3_test
