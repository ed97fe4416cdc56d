// The encoder worker's readers of outside bytes: unit device frames with
// JPEG 2000 payloads (a frame, or a field pair split at the recorded first
// field), JPEG 2000 field pairs of clip essence, and pictures with their
// 124-byte trailer. The first byte picks the reader and its settings, the
// next two the first field's size; the rest is the packet's data.

#include "encode/encodingvideothread.h"
#include "mediafile/mediafile.h"
#include "mediafile/stream.h"
#include "packet/packet.h"
#include "settings/profile.h"
#include "settings/utils.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstddef>
#include <cstdint>

namespace {

class Worker : public CEncodingVideoThread
{
protected:
    bool encodeCurrent(CPacket *) override { return true; }
};

int standardRow(int width, int height, bool interlaced)
{
    for (int i = 0; i < kVideoStandardCount - 1; ++i)
        if (videoStandards[i].width == width && videoStandards[i].height == height &&
            (videoStandards[i].interlaced != 0) == interlaced)
            return i;
    return 0;
}

struct Setup {
    QString device, codec;
    CProfile profile{device, codec};
    CMediaFile reader;
    Worker worker;
    Setup()
    {
        reader.m_pProfile = &profile;
        CStream *video = reader.GetStream(reader.AddStream());
        video->m_kind = 0;
        video->m_streamIndex = 0;
        video->m_pDecoder = avcodec_alloc_context3(nullptr);
        video->m_pDecoder->codec_id = AV_CODEC_ID_JPEG2000;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Setup *s = new Setup;
    if (size < 3)
        return 0;
    const uint8_t mode = data[0];
    CPacket packet;
    packet.m_frameNumber = 0;
    packet.m_indexEntry.aux_value = uint32_t(data[1]) << 8 | data[2];
    data += 3;
    size -= 3;
    if (!packet.copyBuffer(data, size))
        return 0;
    packet.m_indexEntry.size = uint32_t(size);
    Setup &t = *s;
    t.reader.m_bDecodeFailed = false;
    t.reader.m_burnOffset = 0;
    const bool interlaced = mode & 4;
    switch (mode & 3) {
    case 0: {
        // A unit's JPEG 2000 frame; SD or HD, progressive or field pair.
        t.reader.m_sourceType = 2;
        t.profile.m_videoCodec = QStringLiteral("JPEG 2000");
        t.reader.m_media.video_standard = (mode & 8) ? standardRow(1280, 720, interlaced)
                                                     : standardRow(720, 480, interlaced);
        t.reader.m_source.deviceClip.compressionCode = 5;
        t.reader.m_source.deviceClip.formatFlag = mode & 16;
        t.worker.init(&t.reader, 0, 0, 1, false, nullptr);
        t.worker.decodeDeviceFrame(&packet);
        break;
    }
    case 1: {
        // A clip's JPEG 2000 codestream, or two field codestreams.
        t.reader.m_sourceType = 3;
        t.reader.m_source.interlaced = interlaced ? 1 : 0;
        t.profile.m_videoCodec = QStringLiteral("MPEG2");
        t.worker.init(&t.reader, 0, 0, 1, false, nullptr);
        t.worker.setGeometry(QSize(16, 16), QSize(16, 16), QPoint(), QPoint());
        t.worker.decodeJp2kFrame(&packet, 16, 16);
        break;
    }
    default: {
        // A picture with its trailer, for an uncompressed or an MPEG-2
        // target, with or without numbers to burn in.
        t.reader.m_sourceType = 4;
        t.profile.m_videoCodec = (mode & 8) ? QStringLiteral("UNCOMP") : QStringLiteral("MPEG2");
        t.profile.m_burnFrameNumber = mode & 16;
        t.reader.m_targetBitRate = (mode & 32) ? 10 : 8;
        t.worker.init(&t.reader, 0, 0, 1, false, nullptr);
        const QSize size = (mode & 64) ? QSize(48, 2) : QSize(8, 4);
        t.worker.setGeometry(size, size, QPoint(), QPoint());
        t.worker.decodeQuickTimeFrame(&packet);
        t.profile.m_burnFrameNumber = false;
        break;
    }
    }
    return 0;
}
