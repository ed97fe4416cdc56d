// The count of decodercount.h. The test executable defines
// avcodec_send_packet itself: the dynamic linker finds the executable's
// definition before libavcodec's, for the calls of libavformat and of the
// movie library as for ours, and each call is passed on to libavcodec's.

#include "decodercount.h"

#include "testutil.h"

#include <QFile>
#include <QProcess>
#include <atomic>
#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace
{

std::atomic<long> g_jpeg2000Packets { 0 };

} // namespace

extern "C" int avcodec_send_packet(AVCodecContext *avctx, const AVPacket *avpkt)
{
    using Send = int (*)(AVCodecContext *, const AVPacket *);
    static const Send real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "avcodec_send_packet"));
    if (avctx && avctx->codec_id == AV_CODEC_ID_JPEG2000 && avpkt && avpkt->size > 0)
        ++g_jpeg2000Packets;
    return real ? real(avctx, avpkt) : AVERROR(ENOSYS);
}

long convert_test::jpeg2000PacketsDecoded()
{
    return g_jpeg2000Packets.load();
}

bool convert_test::opjMovie(const QString &dir, const QString &path, const QStringList &options)
{
    const QString picture = dir + QStringLiteral("/picture.ppm"), frame = dir + QStringLiteral("/frame.j2c");
    if (!tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc2=size=1920x1080"), QStringLiteral("-frames:v"), QStringLiteral("1"),
            picture }))
        return false;
    QProcess opj;
    opj.start(QStringLiteral("opj_compress"),
        QStringList { QStringLiteral("-i"), picture, QStringLiteral("-o"), frame } + options);
    if (!opj.waitForFinished(120000) || opj.exitCode() != 0)
        return false;
    for (int i = 1; i <= 2; ++i)
        if (!QFile::copy(frame, dir + QStringLiteral("/frame_%1.j2c").arg(i)))
            return false;
    return tavrel::test::ffmpegOrFail(
        { QStringLiteral("-framerate"), QStringLiteral("24"), QStringLiteral("-i"),
            dir + QStringLiteral("/frame_%d.j2c"), QStringLiteral("-c:v"), QStringLiteral("copy"), path });
}
