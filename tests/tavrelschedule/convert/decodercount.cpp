// The count of decodercount.h. The test executable defines
// avcodec_send_packet itself: the dynamic linker finds the executable's
// definition before libavcodec's, for the calls of libavformat and of the
// movie library as for ours, and each call is passed on to libavcodec's.

#include "decodercount.h"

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
