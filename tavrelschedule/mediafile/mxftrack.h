#pragma once

// One OP-Atom MXF track file, read or written through our MXF library:
// JPEG 2000, MPEG-2, AVC or VC-1 pictures, or PCM sound. The back end of
// MyFile's MXF types; it builds the descriptors and the writer
// identification from the clip description.
//
// A writer works on a temporary file beside the target and renames it into
// place when it finalises, so a failed or interrupted write never leaves a
// half file under the target name; an existing file there stays until then.

#include "clipdb/krvmedia.h"

#include "AS_DCP.h"
#include "AS_DCP_AVC.h"
#include "AS_DCP_VC1.h"

#include <QString>
#include <QtGlobal>
#include <memory>

class Mxf
{
public:
    // Identification written into every track file.
    static const byte_t kProductUuid[16];
    static constexpr const char *kProductVersion = "5.2.11";
    static constexpr const char *kCompanyName = "Velmora Labs, Inc.";
    static constexpr const char *kProductName = "Tavrel";

    Mxf();
    // Releases readers and writers without finalising; an unfinalised
    // writer's temporary file is removed.
    virtual ~Mxf();
    Mxf(const Mxf &) = delete;
    Mxf &operator=(const Mxf &) = delete;

    bool Create(int type, const QString &path, const KrvMedia &media, int profile, int level,
        const KrvMedia &ids);
    bool WriteFrame(qint64 frame, const void *data, qint64 size, const int *pictureInfo,
        int temporalOffset, ASDCP::MPEG2::FrameBuffer *mpeg2, ASDCP::AVC::FrameBuffer *avc,
        ASDCP::VC1::FrameBuffer *vc1);
    bool Finalize(int duration);
    bool Open(int type, const QString &path);
    bool ReadFrame(qint64 frame, ASDCP::FrameBuffer &buffer);

    const QString &ErrorText() const { return m_errorText; }
    // The last Open failed because the file's index does not follow its
    // essence (offsets that do not increase or lie outside it).
    bool IndexRefused() const { return m_indexRefused; }

    // Descriptors as built by Create or read by Open.
    const ASDCP::JP2K::PictureDescriptor &PictureDescriptor() const { return m_pictureDesc; }
    const ASDCP::PCM::AudioDescriptor &AudioDescriptor() const { return m_audioDesc; }
    // MPEG-2, AVC and VC-1 alike (same fields).
    const ASDCP::MPEG2::VideoDescriptor &VideoDescriptor() const { return m_videoDesc; }
    bool HasPictureReader() const { return bool(m_jp2kReader); }
    bool HasAudioReader() const { return bool(m_pcmReader); }
    bool HasVideoReader() const { return m_mpeg2Reader || m_avcReader || m_vc1Reader; }

    // Builders of the descriptors and the identification, for a file of
    // `media`'s format. `standard` rows outside the table count as its last.
    static ASDCP::MPEG2::VideoDescriptor videoDescriptorFor(const KrvMedia &media, int profile, int level);
    static ASDCP::JP2K::PictureDescriptor pictureDescriptorFor(const KrvMedia &media);
    static ASDCP::PCM::AudioDescriptor audioDescriptorFor(const KrvMedia &media);
    static ASDCP::WriterInfo writerInfoFor(int type, const KrvMedia &media, const KrvMedia &ids);

private:
    void setWriteFailure(bool audio, int err, quint64 size);
    void learnStreamFacts(const quint8 *data, int count);

    std::unique_ptr<ASDCP::JP2K::MXFReader> m_jp2kReader;
    std::unique_ptr<ASDCP::MPEG2::MXFReader> m_mpeg2Reader;
    std::unique_ptr<ASDCP::AVC::MXFReader> m_avcReader;
    std::unique_ptr<ASDCP::VC1::MXFReader> m_vc1Reader;
    std::unique_ptr<ASDCP::PCM::MXFReader> m_pcmReader;
    std::unique_ptr<ASDCP::JP2K::MXFWriter> m_jp2kWriter;
    std::unique_ptr<ASDCP::MPEG2::MXFWriter> m_mpeg2Writer;
    std::unique_ptr<ASDCP::AVC::MXFWriter> m_avcWriter;
    std::unique_ptr<ASDCP::VC1::MXFWriter> m_vc1Writer;
    std::unique_ptr<ASDCP::PCM::MXFWriter> m_pcmWriter;

    ASDCP::JP2K::PictureDescriptor m_pictureDesc;
    ASDCP::PCM::AudioDescriptor m_audioDesc;
    ASDCP::MPEG2::VideoDescriptor m_videoDesc;
    ASDCP::AVC::VideoDescriptor m_avcDesc;
    ASDCP::VC1::VideoDescriptor m_vc1Desc;
    ASDCP::WriterInfo m_pictureInfo;
    ASDCP::WriterInfo m_soundInfo;

    QString m_errorText;
    QString m_path;
    int m_type = -1;
    bool m_indexRefused = false;
    // An MPEG-2 writer has yet to see the stream's first sequence header.
    bool m_streamFactsPending = false;
};
