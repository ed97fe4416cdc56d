#pragma once

// The one typed facade through which the executor writes and reads essence
// files: OP-Atom MXF track files, raw data files and their frame index
// files (.idx), WAV files and Z4 UHD files. Every operation checks the type
// code given at opening and serves it, forwards it to the back end of that
// type or refuses it with a fixed text; failures leave a text for LastError.
//
// Raw data and index files are plain descriptors opened close-on-exec;
// exclusive use between our own programs goes through flock (a writer holds
// an exclusive lock, readers shared ones), never waiting.

#include "clipdb/krvmedia.h"
#include "clipdb/mediaidx.h"

#include <QString>
#include <QtGlobal>
#include <memory>

struct AVCodecContext;
namespace ASDCP {
class FrameBuffer;
namespace MPEG2 {
class FrameBuffer;
struct VideoDescriptor;
} // namespace MPEG2
namespace AVC {
class FrameBuffer;
} // namespace AVC
namespace VC1 {
class FrameBuffer;
} // namespace VC1
namespace JP2K {
struct PictureDescriptor;
} // namespace JP2K
namespace PCM {
struct AudioDescriptor;
} // namespace PCM
} // namespace ASDCP

class Mxf;
class CWav;
class CZ4UHD_file;

enum MyFileType : int {
    FILE_MXF_PCM = 0, // readable only: PCM sound of any pairing
    FILE_MXF_PCM_JP2K = 1,
    FILE_MXF_PCM_MPEG2 = 2,
    FILE_MXF_JPEG2000 = 3,
    FILE_MXF_JP2K = FILE_MXF_JPEG2000,
    FILE_MXF_MPEG2 = 4,
    FILE_DATA = 5,
    FILE_Z4 = 6,
    FILE_INDEX = 7,
    FILE_WAV = 8,
    FILE_MXF_PCM_AVC = 9,
    FILE_MXF_AVC = 10,
    FILE_MXF_VC1 = 11,
    FILE_MXF_PCM_VC1 = 12,
};

// True for the MXF types 0-4 and 9-12.
bool myFileIsMxfType(int type);
// True for the PCM sound types 0, 1, 2, 9 and 12.
bool myFileIsPcmType(int type);

class MyFile
{
public:
    MyFile();
    // Closes with duration 0: finalises an MXF file not yet finalised.
    virtual ~MyFile();
    MyFile(const MyFile &) = delete;
    MyFile &operator=(const MyFile &) = delete;

    // MXF writing types take the format from `media` (frame rate, standard,
    // size, chroma, bit rate, stream type, tracks, packaging), the profile
    // and level (MPEG-2, AVC, VC-1) and the essence UUIDs from `ids`; null
    // records count as cleared ones. Types 5 and 7 create (or truncate) the
    // file for reading and writing and use none of them.
    bool OpenWrite(int type, const QString &path, const KrvMedia *media = nullptr, int profile = 0,
        int level = 0, const KrvMedia *ids = nullptr);
    bool z4_openWrite(const QString &path, int standard, bool ac3, int channels, int sampleRate,
        bool eightBit, int fileKind);
    // `standard` is the row of the video standard table that gives the
    // stream's time base.
    bool wav_openWrite(const QString &path, int standard, int channels);
    // MXF types open the track reader and read its descriptor; 5 and 7 open
    // an existing file read-only.
    bool Open(int type, const QString &path);
    // Type 5 only: an existing file for reading and writing, not truncated.
    bool OpenForUpdate(int type, const QString &path);

    // One frame of an MXF writing type. `pictureInfo` (may be null) holds
    // the picture type (1 I, 2 P, 3 B) at [0] and 1 at [2] when the picture
    // starts a GOP. A given frame buffer of the writer's kind is written as
    // the caller prepared it, only its frame number set; otherwise one is
    // built over `data` (not copied).
    bool WriteFrame(qint64 frame, const void *data, qint64 size, const int *pictureInfo = nullptr,
        int temporalOffset = 0, ASDCP::MPEG2::FrameBuffer *mpeg2 = nullptr,
        ASDCP::AVC::FrameBuffer *avc = nullptr, ASDCP::VC1::FrameBuffer *vc1 = nullptr);
    // Reads a stored picture (both eyes and both fields count) or an edit
    // unit of sound. `buffer` is the frame buffer class of the file's kind;
    // picture kinds read into the capacity the caller reserved, PCM kinds
    // size the buffer to one edit unit themselves.
    bool ReadFrame(qint64 frame, ASDCP::FrameBuffer &buffer);

    // Type 5: at `position` (-1: where the last write or read ended);
    // returns the size, or -1. Type 8: `data` holds big-endian 16-bit
    // samples and is swapped to little-endian in place. Type 6: `kind` 0 a
    // picture, 1 sound.
    qint64 WriteData(void *data, qint64 size, qint64 position = -1, int kind = 0);
    // Type 5: exactly `size` bytes at `position` (-1: current position).
    bool ReadData(void *buffer, qint64 size, qint64 position = -1);

    // Type 7: the 512-byte header, and entries at 512 + number x 24 (32 for
    // long entries). ReadIndex reads the entry named by entry.number; its
    // long_entry on the call says which stride to try first.
    bool WriteIndexHeader(const MediaIndexHeader &header, bool longEntries);
    bool WriteIndex(const MediaIndexEntry &entry);
    bool ReadIndex(MediaIndexEntry &entry);

    // Type 5: where the last write ended; 8: the WAV output position; 6 the
    // Z4 output position; otherwise -1.
    qint64 GetWrittenSize();
    AVCodecContext *GetZ4Context();

    // MXF types: finalises once (a failed finalise is not tried again) with
    // `duration` (0: the frames written); a writer's file appears under its
    // name only then. Raw, index and WAV files are closed.
    bool Close(int duration = 0);
    bool CloseZ4File(qint64 &audioBytes);
    QString LastError() const;
    // An MXF open refused the file's index (Mxf::IndexRefused).
    bool IndexRefused() const;

    // The descriptors read by Open; null unless a track of that kind is open.
    // GetVideoDescriptor serves MPEG-2, AVC and VC-1 tracks alike (the three
    // descriptors have the same fields).
    const ASDCP::JP2K::PictureDescriptor *GetPictureDescriptor() const;
    const ASDCP::PCM::AudioDescriptor *GetAudioDescriptor() const;
    const ASDCP::MPEG2::VideoDescriptor *GetVideoDescriptor() const;

    int Type() const { return m_type; }
    QString Path() const { return m_path; }

private:
    bool openRaw(const QString &path, int flags, int lockMode);
    bool closeRaw();
    void setWriteError(const char *text, int err, quint64 needed);

    QString m_errorText;
    QString m_path;
    int m_type = -1;
    qint64 m_position = 0;
    std::unique_ptr<Mxf> m_mxf;
    bool m_finalized = false;
    std::unique_ptr<CWav> m_wav;
    std::unique_ptr<CZ4UHD_file> m_z4;
    int m_fd = -1;
};
