/*
 * Makes small media files for the end-to-end runs. The FFmpeg functions build one command from
 * synthetic picture and, where there is sound, sine sources; the other two write MXF tracks
 * through the ASDCP writers, the picture track using FFmpeg codestreams. No state is shared, and
 * files appear only where the caller's path or folder points. A failure that is detected comes
 * back as an empty string, so callers test the returned path before using it.
 */
#include "media.h"

#include "testutil.h"

#include "mxf_layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace e2e {

namespace {

// Length of `frames` pictures as text for FFmpeg, with 0.01 s added so that rounding to three
// decimals can't cut the last picture short. Ten pictures at "24" give 0.4167 + 0.01, so "0.427";
// at "60000/1001" they give "0.177".
QString seconds(int frames, const QString &rate)
{
    const QStringList parts = rate.split(QLatin1Char('/'));
    const double fps = parts.size() == 2 ? parts[0].toDouble() / parts[1].toDouble() : rate.toDouble();
    return QString::number(frames / fps + 0.01, 'f', 3);
}

} // namespace

// The sources run slightly longer than needed, and -frames:v then stops the pictures at exactly
// `frames`.
QString transportStream(const QString &path, int frames, const QString &size, const QString &rate)
{
    const QString s = seconds(frames, rate);
    const bool ok = tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=%1:rate=%2:duration=%3").arg(size, rate, s), QStringLiteral("-f"),
        QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(s), QStringLiteral("-ac"),
        QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-g"),
        QStringLiteral("12"), QStringLiteral("-c:a"), QStringLiteral("mp2"), QStringLiteral("-frames:v"),
        QString::number(frames), QStringLiteral("-f"), QStringLiteral("mpegts"), path });
    return ok ? path : QString();
}

// The container follows from the extension of `path`, as no output format is given. The keyframe
// interval equals the picture count and B-frames are off, so pictures are stored in display order.
QString h264Movie(const QString &path, int frames, const QString &size)
{
    const QString s = seconds(frames, QStringLiteral("24"));
    const bool ok = tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=%1:rate=24:duration=%2").arg(size, s), QStringLiteral("-f"),
        QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(s), QStringLiteral("-ac"),
        QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-c:v"),
        QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-preset"),
        QStringLiteral("ultrafast"), QStringLiteral("-g"), QString::number(frames), QStringLiteral("-bf"),
        QStringLiteral("0"), QStringLiteral("-frames:v"), QString::number(frames), path });
    return ok ? path : QString();
}

// Length is given in time, not pictures: 2.0 makes about 48 pictures at the fixed rate of 24. The
// parameter hides the helper seconds() in this body.
QString windowsMedia(const QString &path, double seconds)
{
    const QString s = QString::number(seconds, 'f', 3);
    const bool ok = tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=160x120:rate=24:duration=%1").arg(s), QStringLiteral("-f"),
        QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=%1").arg(s), QStringLiteral("-ac"),
        QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("wmv2"), QStringLiteral("-c:a"),
        QStringLiteral("wmav2"), path });
    return ok ? path : QString();
}

QString tiffSequence(const QString &folder, int frames, const QString &size)
{
    QDir().mkpath(folder);
    // This testsrc has no duration and would run forever; -frames:v is what ends it. FFmpeg
    // numbers the files from 1, hence the pic_00001 returned below.
    const bool ok = tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=%1:rate=24").arg(size), QStringLiteral("-frames:v"), QString::number(frames),
        QStringLiteral("-pix_fmt"), QStringLiteral("rgb48le"), folder + QStringLiteral("/pic_%05d.tif") });
    return ok ? folder + QStringLiteral("/pic_00001.tif") : QString();
}

QString otherWriterPictureTrack(const QString &folder, int frames)
{
    const QString j2c = folder + QStringLiteral("/j2c");
    QDir().mkpath(j2c);
    if (!tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=2048x1080:rate=24"), QStringLiteral("-frames:v"), QString::number(frames),
            QStringLiteral("-c:v"), QStringLiteral("libopenjpeg"), QStringLiteral("-profile:v"),
            QStringLiteral("cinema2k"), QStringLiteral("-cinema_mode"), QStringLiteral("2k_24"),
            QStringLiteral("-pix_fmt"), QStringLiteral("xyz12le"), QStringLiteral("-f"), QStringLiteral("image2"),
            j2c + QStringLiteral("/f%02d.j2c") }))
        return QString();
    // Our writer first, then the other writer's layout around its packets.
    const QString ours = folder + QStringLiteral("/ours.mxf");
    {
        const ASDCP::JP2K::PictureDescriptor d = mxftest::makeJP2KDesc(2048, 1080, ASDCP::Rational(24, 1));
        ASDCP::JP2K::MXFWriter w;
        if (w.OpenWrite(QFile::encodeName(ours).constData(), mxftest::makeInfo(ASDCP::LS_MXF_SMPTE), d)
            != ASDCP::RESULT_OK)
            return QString();
        // Counts from 1 with two padded digits to match the f%02d names FFmpeg wrote: f01.j2c,
        // f02.j2c.
        for (int i = 1; i <= frames; ++i) {
            QByteArray f = tavrel::test::readAll(j2c + QStringLiteral("/f%1.j2c").arg(i, 2, 10, QLatin1Char('0')));
            if (f.isEmpty())
                return QString();
            ASDCP::JP2K::FrameBuffer fb;
            // The frame buffer borrows the bytes of `f`, which must live until WriteFrame returns.
            // SetData resets the used length, so Size has to follow it.
            fb.SetData(reinterpret_cast<byte_t *>(f.data()), ui32_t(f.size()));
            fb.Size(ui32_t(f.size()));
            if (w.WriteFrame(fb) != ASDCP::RESULT_OK)
                return QString();
        }
        // The track is complete only once finalized, and the writer is gone at the end of this
        // block, before takeSource reads the file.
        if (w.Finalize() != ASDCP::RESULT_OK)
            return QString();
    }
    const mxftest::SourceFile src = mxftest::takeSource(QFile::encodeName(ours).toStdString(), ui32_t(frames));
    // The layout below gets one entry per picture, so the packet count must equal `frames`.
    if (src.packets.size() != size_t(frames))
        return QString();
    mxftest::Layout layout;
    layout.kag = 512;
    layout.berBytes = 8;
    layout.darkSets = 2;
    layout.entriesPerSegment = 2;
    const QString path = folder + QStringLiteral("/other_writer.mxf");
    mxftest::saveFile(QFile::encodeName(path).toStdString(),
        mxftest::buildFile(src, std::vector<mxftest::LayoutEntry>(size_t(frames), mxftest::LayoutEntry { 0, 0, 0x80 }),
            layout));
    // The intermediate track goes; the j2c folder stays beside the result.
    QFile::remove(ours);
    return path;
}

QString soundTrack(const QString &path, int frames)
{
    const ASDCP::PCM::AudioDescriptor d = mxftest::makeAudioDesc(2, ASDCP::Rational(24, 1));
    // Bytes in one edit unit: at 48 kHz, 24-bit stereo would be 2000 samples of 6 bytes, 12000 in
    // all.
    const ui32_t size = ASDCP::PCM::CalcFrameBufferSize(d);
    ASDCP::PCM::MXFWriter w;
    if (w.OpenWrite(QFile::encodeName(path).constData(), mxftest::makeInfo(ASDCP::LS_MXF_SMPTE), d) != ASDCP::RESULT_OK)
        return QString();
    for (int i = 0; i < frames; ++i) {
        ASDCP::PCM::FrameBuffer fb(size);
        std::vector<byte_t> f = mxftest::makeFrame(ui32_t(i), size);
        std::copy_n(f.begin(), size, fb.Data());
        // Constructing the buffer only sets its capacity; WriteFrame needs the used length as
        // well.
        fb.Size(size);
        if (w.WriteFrame(fb) != ASDCP::RESULT_OK)
            return QString();
    }
    return w.Finalize() == ASDCP::RESULT_OK ? path : QString();
}

} // namespace e2e
