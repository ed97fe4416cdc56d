/*
 * Gives callers one interface over three back ends (MXF tracks, Z4 files, WAV files) and over raw
 * data and index files, which are read and written here through a file descriptor. The opening
 * call stores the type in m_type, and later reads, writes and closes are routed by it, so a file
 * must be opened before it is used. Calls that do not suit the type fail, mostly with a text
 * naming the right one. Failures come back as false, -1 or null, with the reason available from
 * LastError until a later call clears it.
 */
#include "myfile.h"

#include "diskfull.h"
#include "mxftrack.h"
#include "wav.h"
#include "z4uhdfile.h"

#include "settings/fileops.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{

const QString kInvalidType = QStringLiteral("Error: Invalid file type.");

} // namespace

bool myFileIsMxfType(int type)
{
    // Tested ahead of the raw, Z4 and WAV branches in OpenWrite, so their type values must stay
    // outside both ranges or those branches are never reached.
    return (type >= 0 && type <= 4) || (type >= 9 && type <= 12);
}

bool myFileIsPcmType(int type)
{
    // Each value here also passes myFileIsMxfType. Types 3, 4, 10 and 11 are MXF without being
    // PCM.
    return type == 0 || type == 1 || type == 2 || type == 9 || type == 12;
}

// All three back ends exist from the start, whatever type is opened later, which is why the
// methods use them without a null check.
MyFile::MyFile()
    : m_mxf(std::make_unique<Mxf>())
    , m_wav(std::make_unique<CWav>())
    , m_z4(std::make_unique<CZ4UHD_file>(QString(), 63))
{
}

MyFile::~MyFile()
{
    // Must come before the resets, because Close reaches the back ends through these pointers. An
    // MXF writer still unfinalised is finalised here with a duration of 0, and a failure goes
    // unreported, so callers who care about the result call Close themselves.
    Close(0);
    m_wav.reset();
    m_z4.reset();
    m_mxf.reset();
}

// Opens and locks the single raw descriptor, dropping any earlier one first. On failure m_fd stays
// -1 and errno tells the caller why, whether the open or the lock failed.
bool MyFile::openRaw(const QString &path, int flags, int lockMode)
{
    closeRaw();
    m_position = 0;
    // O_CLOEXEC matters for the lock too: flock belongs to the open file, so a child process that
    // inherited the descriptor would keep the lock held after we close ours. The mode counts only
    // when O_CREAT creates the file, and the umask still trims it.
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // Another of our programs holding the file the other way refuses us at
    // once, as the share modes of the old file API did.
    int rc;
    // Readers ask for LOCK_SH and can share a file, while writers ask for LOCK_EX and exclude
    // everyone else. Only an interrupted call is repeated; a lock held elsewhere ends the loop
    // with an error.
    do
        rc = ::flock(fd, lockMode | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // close() may overwrite errno, and the caller needs the reason the lock failed.
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    m_fd = fd;
    return true;
}

// Having nothing open counts as success, so it can be called repeatedly. m_fd is forgotten even
// when close() fails, since the number may already belong to another file and must not be closed
// twice. errno is left for Close to report.
bool MyFile::closeRaw()
{
    if (m_fd < 0)
        return true;
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc == 0;
}

// `needed` is the room the failed write still wanted. With 400 of 1000 bytes written, WriteData
// passes 600 plus the margin.
void MyFile::setWriteError(const char *text, int err, quint64 needed)
{
    m_errorText = QString::fromLatin1(text);
    if (essenceDiskFull(err, m_path, needed))
        m_errorText += QStringLiteral(" Disk is full.");
}

// m_type and m_path are stored before anything can fail, so LastError can find the right back end
// after a refusal. When the MXF Create fails, m_errorText stays empty and LastError takes the text
// from m_mxf.
bool MyFile::OpenWrite(int type, const QString &path, const KrvMedia *media, int profile, int level,
    const KrvMedia *ids)
{
    m_type = type;
    m_path = path;
    m_errorText.clear();
    if (type == FILE_MXF_PCM) {
        m_errorText = QStringLiteral("Error: Please use PCM_JP2K or PCM_MPEG2");
        return false;
    }
    if (myFileIsMxfType(type)) {
        // Stands in for a null `media` or `ids`, so Create gets a valid reference in both places.
        const KrvMedia cleared;
        // Reset before Create, so the next Close calls Finalize once, even if Create failed.
        m_finalized = false;
        return m_mxf->Create(type, path, media ? *media : cleared, profile, level, ids ? *ids : cleared);
    }
    switch (type) {
    case FILE_DATA:
    case FILE_INDEX: {
        // Locked before it is cut, so that a file another program holds
        // keeps its bytes.
        if (!openRaw(path, O_RDWR | O_CREAT, LOCK_EX) || ::ftruncate(m_fd, 0) != 0) {
            // Gives up the descriptor and its lock when only the truncation failed. After a failed
            // openRaw there is nothing left to close.
            closeRaw();
            m_errorText = QStringLiteral("Error: Cannot create file : ") + path;
            return false;
        }
        return true;
    }
    case FILE_Z4:
        m_errorText = QStringLiteral("Error: Use z4_openWrite().");
        return false;
    case FILE_WAV:
        m_errorText = QStringLiteral("Error: Use wav_openWrite().");
        return false;
    default:
        return false;
    }
}

// The name and standard are handed over through fields, so they must be set before Create. The
// error is copied here because LastError falls back only to the MXF back end.
bool MyFile::z4_openWrite(const QString &path, int standard, bool ac3, int channels, int sampleRate,
    bool eightBit, int fileKind)
{
    m_type = FILE_Z4;
    m_path = path;
    m_errorText.clear();
    m_z4->Close();
    m_z4->m_fileName = path;
    m_z4->m_iVideoStandard = standard;
    if (!m_z4->Create(ac3, channels, sampleRate, eightBit, fileKind, false)) {
        m_errorText = m_z4->m_error;
        return false;
    }
    return true;
}

bool MyFile::wav_openWrite(const QString &path, int standard, int channels)
{
    m_type = FILE_WAV;
    m_path = path;
    m_errorText.clear();
    m_wav->m_path = path;
    m_wav->m_standard = standard;
    if (!m_wav->Create(channels)) {
        m_errorText = m_wav->m_errorText;
        return false;
    }
    return true;
}

// Opens for reading only, and only MXF, data and index files. Other types return false without an
// error text.
bool MyFile::Open(int type, const QString &path)
{
    m_type = type;
    m_path = path;
    m_errorText.clear();
    if (myFileIsMxfType(type)) {
        // A reader has nothing to finalise.
        m_finalized = true;
        return m_mxf->Open(type, path);
    }
    if (type == FILE_DATA || type == FILE_INDEX) {
        if (!openRaw(path, O_RDONLY, LOCK_SH)) {
            m_errorText = QStringLiteral("Error: Cannot open %1 file for reading. Error %2").arg(path).arg(errno);
            return false;
        }
        return true;
    }
    return false;
}

// Passes neither O_CREAT nor a truncation: the file must already exist, and it keeps its bytes
// except where WriteData overwrites them. The position starts at 0.
bool MyFile::OpenForUpdate(int type, const QString &path)
{
    m_type = type;
    m_path = path;
    m_errorText.clear();
    if (type != FILE_DATA) {
        m_errorText = kInvalidType;
        return false;
    }
    if (!openRaw(path, O_RDWR, LOCK_EX)) {
        m_errorText = QStringLiteral("Error: Cannot open file for writing.");
        return false;
    }
    return true;
}

// `data` and the typed buffers are passed through untouched. An MXF failure leaves m_errorText
// empty, so LastError returns the back end's text.
bool MyFile::WriteFrame(qint64 frame, const void *data, qint64 size, const int *pictureInfo, int temporalOffset,
    ASDCP::MPEG2::FrameBuffer *mpeg2, ASDCP::AVC::FrameBuffer *avc, ASDCP::VC1::FrameBuffer *vc1)
{
    m_errorText.clear();
    if (m_type == FILE_MXF_PCM) {
        m_errorText = QStringLiteral("Use PCM_JP2K or PCM_MPEG2.");
        return false;
    }
    if (myFileIsMxfType(m_type))
        return m_mxf->WriteFrame(frame, data, size, pictureInfo, temporalOffset, mpeg2, avc, vc1);
    if (m_type == FILE_DATA)
        m_errorText = QStringLiteral("Use WriteData().");
    else if (m_type == FILE_INDEX)
        m_errorText = QStringLiteral("Use WriteIndex().");
    return false;
}

bool MyFile::ReadFrame(qint64 frame, ASDCP::FrameBuffer &buffer)
{
    m_errorText.clear();
    if (myFileIsMxfType(m_type))
        return m_mxf->ReadFrame(frame, buffer);
    m_errorText = m_type == FILE_DATA ? QStringLiteral("Use ReadData().") : QStringLiteral("Use ReadIndex().");
    return false;
}

// Returns the bytes written, or -1 on failure. `position` applies to data files only, where -1
// carries on from the current offset; `kind` applies to Z4 only, 0 for video and 1 for audio.
qint64 MyFile::WriteData(void *data, qint64 size, qint64 position, int kind)
{
    m_errorText.clear();
    if (m_type == FILE_DATA) {
        if (position != -1) {
            if (!seekFile(m_fd, position)) {
                m_errorText = QStringLiteral("Error: Seek failure.");
                return -1;
            }
            m_position = position;
        }
        // Comes after the seek, so an empty write with a position still moves the file there.
        if (size <= 0)
            return 0;
        const char *p = static_cast<const char *>(data);
        qint64 done = 0;
        while (done < size) {
            // write() may take fewer bytes than asked: if it accepts 600 of 1000, the next round
            // sends 400 from p + 600. A null buffer is turned into an ordinary EFAULT failure.
            const ssize_t n = p ? ::write(m_fd, p + done, size_t(size - done)) : (errno = EFAULT, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A return of 0 counts as failure, or the loop might never end. It sets no errno,
                // so 0 is passed on in place of a stale code.
                const int err = n < 0 ? errno : 0;
                setWriteError("Error: Failed to write data.", err, quint64(size - done) + kDiskFullMargin);
                return -1;
            }
            done += n;
        }
        // Advanced only once the whole buffer is written. Writing 512 bytes at position 4096
        // leaves 4608.
        m_position += size;
        return size;
    }
    if (m_type == FILE_Z4) {
        if (kind != 0 && kind != 1)
            return -1;
        const qint64 r = kind == 0 ? m_z4->WriteVideoFrame(data, size) : m_z4->WriteAudioFrame(data, size);
        if (r < 0) {
            m_errorText = m_z4->m_error;
            return -1;
        }
        return r;
    }
    if (m_type == FILE_WAV) {
        const qint64 r = m_wav->WriteSamples(static_cast<quint8 *>(data), size);
        if (r < 0) {
            m_errorText = m_wav->m_errorText;
            return -1;
        }
        return r;
    }
    m_errorText = kInvalidType;
    return -1;
}

// Succeeds only when all `size` bytes arrive. As in WriteData, a position of -1 continues from the
// current offset.
bool MyFile::ReadData(void *buffer, qint64 size, qint64 position)
{
    m_errorText.clear();
    if (m_type == FILE_Z4) {
        m_errorText = QStringLiteral("Error: ReadData() not implemented for Z4 file. Try with index file.");
        return false;
    }
    if (m_type == FILE_WAV) {
        m_errorText = QStringLiteral("Error: ReadData() not implemented for wav file. Try with index file.");
        return false;
    }
    if (m_type != FILE_DATA) {
        m_errorText = kInvalidType;
        return false;
    }
    if (position != -1) {
        if (!seekFile(m_fd, position)) {
            m_errorText = QStringLiteral("Error: Seek failure.");
            return false;
        }
        m_position = position;
    }
    char *p = static_cast<char *>(buffer);
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = p ? ::read(m_fd, p + got, size_t(size - got)) : -1;
        if (n < 0 && errno == EINTR)
            continue;
        // End of file gives 0 and is a failure here, since the request is still short of bytes.
        if (n <= 0) {
            m_errorText = QStringLiteral("Error: Failed to read data at position %1.").arg(position);
            return false;
        }
        got += n;
    }
    m_position += got;
    return true;
}

bool MyFile::WriteIndexHeader(const MediaIndexHeader &header, bool longEntries)
{
    m_errorText.clear();
    if (m_type != FILE_INDEX) {
        m_errorText = kInvalidType;
        return false;
    }
    if (mediaidx_write_header_fd(m_fd, &header, longEntries) != 0) {
        m_errorText = QStringLiteral("Error writing data to index file.");
        return false;
    }
    return true;
}

bool MyFile::WriteIndex(const MediaIndexEntry &entry)
{
    m_errorText.clear();
    if (m_type != FILE_INDEX) {
        m_errorText = kInvalidType;
        return false;
    }
    // Cleared so that an error left by some earlier call is not taken for the cause if this write
    // fails without setting errno.
    errno = 0;
    if (mediaidx_write_entry_fd(m_fd, qint64(entry.number), &entry) != 0) {
        const int err = errno;
        m_errorText = essenceDiskFull(err, m_path, kDiskFullMargin + 32)
            ? QStringLiteral("Error: Failed to write data index. Disk is full.")
            : QStringLiteral("Error writing data to index file.");
        return false;
    }
    return true;
}

// `entry` works both ways: the caller sets entry.number to choose the record, and the call reads
// into the same structure.
bool MyFile::ReadIndex(MediaIndexEntry &entry)
{
    m_errorText.clear();
    if (m_type != FILE_INDEX) {
        m_errorText = kInvalidType;
        return false;
    }
    if (mediaidx_read_entry_fd(m_fd, qint64(entry.number), &entry) != 0) {
        m_errorText = QStringLiteral("Error reading data from index file.");
        return false;
    }
    return true;
}

qint64 MyFile::GetWrittenSize()
{
    m_errorText.clear();
    switch (m_type) {
    case FILE_DATA:
        // This is the current offset, not the largest size reached. Writing 1000 bytes and then 16
        // at position 0 gives 16, and reads move it as well.
        return m_position;
    case FILE_Z4:
        return m_z4->GetWrittenSize();
    case FILE_WAV:
        return m_wav->GetWrittenSize();
    default:
        m_errorText = kInvalidType;
        return -1;
    }
}

AVCodecContext *MyFile::GetZ4Context()
{
    m_errorText.clear();
    if (m_type != FILE_Z4) {
        m_errorText = kInvalidType;
        return nullptr;
    }
    return m_z4->GetVideoCodecContext();
}

// `duration` matters only to MXF writers. m_type is kept, so closing an MXF or raw file a second
// time does nothing and returns true. A Z4 file is not closed here; CloseZ4File does that.
bool MyFile::Close(int duration)
{
    m_errorText.clear();
    if (myFileIsMxfType(m_type)) {
        if (m_finalized)
            return true;
        // Set first: a failed finalise is not tried again.
        m_finalized = true;
        return m_mxf->Finalize(duration);
    }
    if (m_type == FILE_DATA || m_type == FILE_INDEX) {
        const int fd = m_fd;
        if (fd >= 0 && !closeRaw()) {
            // Errors of earlier buffered writes can surface only at close(), so they are reported
            // as write failures.
            setWriteError("Error: Failed to write data.", errno, kDiskFullMargin);
            return false;
        }
        return true;
    }
    if (m_type == FILE_WAV) {
        if (m_wav->Close() < 0) {
            m_errorText = m_wav->m_errorText;
            return false;
        }
        return true;
    }
    return true;
}

bool MyFile::CloseZ4File(qint64 &audioBytes)
{
    audioBytes = 0;
    // qint64 and int64_t can be different types of the same width, so audioBytes is filled through
    // a local of the type Close expects.
    int64_t flushed = 0;
    // A file without its trailer cannot be played: its failure is the
    // close's failure.
    const bool closed = m_z4->Close(flushed);
    audioBytes = flushed;
    // Clears m_errorText, so the Z4 error has to be copied after this call, not before.
    Close(0);
    if (!closed) {
        m_errorText = m_z4->m_error;
        return false;
    }
    return true;
}

// This object's own text wins over the MXF one. That works because the opening, reading, writing
// and closing calls clear m_errorText first, so an old message does not hide a newer MXF error.
QString MyFile::LastError() const
{
    if (!m_errorText.isEmpty())
        return m_errorText;
    if (myFileIsMxfType(m_type))
        return m_mxf->ErrorText();
    return QString();
}

bool MyFile::IndexRefused() const
{
    // The type test keeps a refusal left in m_mxf from showing once a file of another kind has
    // been opened.
    return myFileIsMxfType(m_type) && m_mxf && m_mxf->IndexRefused();
}

// Null without a JPEG 2000 reader. The pointer leads into m_mxf's own descriptor, so it must not
// outlive this object, and a later open may change what it shows. The next two getters work the
// same way.
const ASDCP::JP2K::PictureDescriptor *MyFile::GetPictureDescriptor() const
{
    return m_mxf->HasPictureReader() ? &m_mxf->PictureDescriptor() : nullptr;
}

const ASDCP::PCM::AudioDescriptor *MyFile::GetAudioDescriptor() const
{
    return m_mxf->HasAudioReader() ? &m_mxf->AudioDescriptor() : nullptr;
}

const ASDCP::MPEG2::VideoDescriptor *MyFile::GetVideoDescriptor() const
{
    return m_mxf->HasVideoReader() ? &m_mxf->VideoDescriptor() : nullptr;
}
