#pragma once

// The MXF track readers of a database clip, chosen by the clip's encoding
// family, shared by the thumbnails and the preview: opening, the frame
// count, reading one long-GOP frame with its picture type, the decoder of
// the essence, and closing what a clip reader holds open besides them.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

#include "AS_DCP.h"
#include "AS_DCP_AVC.h"
#include "AS_DCP_VC1.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVCodecContext;
struct AVFormatContext;

class ClipMxf {
public:
    enum Kind { None = 0, Mpeg2 = 1, Avc = 2, Vc1 = 3, Jp2k = 4 };

    // The reader kind of a family; None for a family without one.
    static Kind kindOf(const QString &family);
    static bool isJp2kFamily(const QString &family);

    // Opens the reader of the family and copies its descriptor.
    bool open(const QString &path, const QString &family);
    Kind kind() const { return m_kind; }
    bool isLongGop() const { return m_kind == Mpeg2 || m_kind == Avc || m_kind == Vc1; }
    uint32_t frameCount() const;
    // Decoder of the long-GOP essence.
    AVCodecID codecId() const;
    // Reads frame n into the kind's frame buffer (2 MB); false on failure.
    bool readLongGop(uint32_t n, bool *intra, const uint8_t **data, uint32_t *size);
    // An opened decoder of the long-GOP essence, or null. VC-1 decoding
    // needs the sequence header and entry point before the first frame:
    // they are taken from the first intra frame that carries them.
    AVCodecContext *openDecoder();

    ASDCP::MPEG2::VideoDescriptor mpeg2Desc;
    ASDCP::AVC::VideoDescriptor avcDesc;
    ASDCP::VC1::VideoDescriptor vc1Desc;
    ASDCP::JP2K::PictureDescriptor jp2kDesc;
    ASDCP::JP2K::MXFReader jp2kReader;

private:
    Kind m_kind = None;
    ASDCP::MPEG2::MXFReader m_mpeg2Reader;
    ASDCP::AVC::MXFReader m_avcReader;
    ASDCP::VC1::MXFReader m_vc1Reader;
    std::unique_ptr<ASDCP::MPEG2::FrameBuffer> m_mpeg2Frame;
    std::unique_ptr<ASDCP::AVC::FrameBuffer> m_avcFrame;
    std::unique_ptr<ASDCP::VC1::FrameBuffer> m_vc1Frame;
};

// SMPTE 421M Annex E: the bytes of a VC-1 frame from its sequence header
// start code (00 00 01 0F) up to the frame start code (00 00 01 0D) or the
// end; empty when the frame carries no sequence header.
QByteArray vc1SequenceHeaders(const uint8_t *data, uint32_t size);

// Closes what a thumbnail or a preview holds open on a clip besides its MXF
// readers (the decoder, the input file, the frame index and the raw essence
// file) and marks each as closed.
void closeClipFiles(AVCodecContext **decoder, AVFormatContext **input, int *indexFd, int *rawFd);
