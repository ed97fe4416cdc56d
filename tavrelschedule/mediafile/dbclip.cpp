// Database clips: one side of a clip of a plain-file clip database, read
// frame by frame through its frame index (.idx): entry n gives the offset
// and size of frame n in the raw essence file.

#include "mediafile.h"

#include "cadence.h"
#include "myfile.h"

#include "settings/utils.h"

#include <QFileInfo>
#include <cstdlib>

namespace
{

// A row outside the table counts as not interlaced, so videoStandards is not indexed out of
// bounds.
bool standardIsInterlaced(int row)
{
    return row >= 0 && row < kVideoStandardCount && videoStandards[row].interlaced != 0;
}

// An entry whose bytes do not lie inside the file is refused before its size
// sizes an allocation.
bool entryInside(const MediaIndexEntry &e, int64_t fileSize)
{
    // A negative file size becomes 0. Testing the offset first keeps the subtraction from
    // wrapping, and no sum is formed that could overflow. In a 1000-byte file, offset 900 with
    // size 100 passes and size 101 fails.
    const uint64_t size = uint64_t(std::max<int64_t>(fileSize, 0));
    return e.offset <= size && uint64_t(e.size) <= size - e.offset;
}

// The extended-line file of an essence path: a ".mov" suffix becomes ".ext";
// any other path is its own.
QString extendedLinePath(const QString &essence)
{
    // The match is case-sensitive: "a.mov" gives "a.ext", while "a.MOV" comes back unchanged.
    if (essence.endsWith(QLatin1String(".mov")))
        return essence.chopped(4) + QLatin1String(".ext");
    return essence;
}

} // namespace

// Opens the essence file, then the index that locates its frames. With m_pSource set the path
// comes from the clip entry and m_media must already be filled; otherwise the path is
// m_source.file and m_media is loaded from content.dbc in the same folder. That has to happen
// before stream_type is tested, since it chooses the index name.
bool CMediaFile::OpenDatabaseClip(bool audioOnly)
{
    m_bAudioOnly = audioOnly;
    QString path;
    if (m_pSource) {
        const KrvMedia &clip = m_source.clip.m_entry.m_media;
        path = m_source.clip.m_entry.m_folder + QLatin1Char('/') +
            (audioOnly ? clip.audio_path : clip.video_path);
    } else {
        path = m_source.file;
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        m_errorText = QStringLiteral("Error: Source file ") + path + QStringLiteral(" does not exists");
        return false;
    }
    m_essenceFile = std::make_unique<MyFile>();
    if (!m_essenceFile->Open(FILE_DATA, path)) {
        m_errorText = m_essenceFile->LastError();
        return false;
    }
    // Kept so that each index entry can be checked against the end of the file before it is read.
    m_essenceSize = QFileInfo(path).size();
    if (!m_pSource) {
        myCDB clip;
        const QString dbc = info.absolutePath() + QStringLiteral("/content.dbc");
        if (!clip.loadContentDbc(dbc, m_media)) {
            m_errorText = QStringLiteral("Error: Failed to read db file %1.").arg(dbc);
            Close();
            return false;
        }
    }
    if (m_media.stream_type == 5) {
        m_indexPath = path + QStringLiteral(".idx");
        const QFileInfo index(m_indexPath);
        if (index.exists()) {
            // The index may lower audio_frames but does not raise it. A size of 2936 gives 2424 /
            // 24 - 1 = 100, so a record claiming 120 frames is cut to 100. A very short index
            // gives a negative count, which findClipStreams reports as no audio frames. The
            // INT32_MIN clamp protects the narrowing cast.
            const int64_t n = (index.size() - 512) / 24 - 1;
            if (n < m_media.audio_frames)
                m_media.audio_frames = int32_t(std::max<int64_t>(n, INT32_MIN));
        }
    } else if (audioOnly) {
        m_indexPath = path + QStringLiteral(".aud.idx");
    } else {
        // Extended lines belong to the picture side, so an audio-only open does not look for them.
        if (m_media.z4_extended_line == 1 && !openExtendedLines(extendedLinePath(path))) {
            Close();
            return false;
        }
        m_indexPath = path + QStringLiteral(".vid.idx");
    }
    m_indexFile = std::make_unique<MyFile>();
    if (!m_indexFile->Open(FILE_INDEX, m_indexPath)) {
        m_errorText = QStringLiteral("Error: Cannot open index file %1.").arg(m_indexPath);
        Close();
        return false;
    }
    return true;
}

// Discovery of database and MXF clips: the one record of the side read.
bool CMediaFile::findClipStreams(bool findAll)
{
    // With findAll false this only checks that the side has frames and sets the matching flag;
    // with true it also adds the stream that ReadDatabaseClipPacket reads from.
    m_errorText.clear();
    if (!m_bAudioOnly) {
        if (m_media.video_frames < 1) {
            m_bHasVideo = false;
            m_errorText = QStringLiteral("Error: Failed to find video frames");
            return false;
        }
        m_bHasVideo = true;
        if (!findAll)
            return true;
        const int n = AddStream();
        if (n < 0) {
            m_errorText = QStringLiteral("Error: Stream list is full");
            return false;
        }
        CStream *s = m_streams[size_t(n)].get();
        s->setQueueLimit(m_queueLimit);
        s->m_kind = 0;
        // ReadDatabaseClipPacket treats an index of -1 as a stream with nothing to read, so this
        // must be set.
        s->m_streamIndex = m_nbStreams - 1;
        return true;
    }
    const int samples = audioSamplesPerFrame(m_dbType, m_source.frameRateText, 0);
    if (m_media.audio_frames < 1) {
        m_bHasAudio = false;
        m_errorText = QStringLiteral("Error: Failed to find audio frames");
        return false;
    }
    m_bHasAudio = true;
    if (!findAll)
        return true;
    const int n = AddStream();
    if (n < 0) {
        m_errorText = QStringLiteral("Error: Stream list is full");
        return false;
    }
    CStream *s = m_streams[size_t(n)].get();
    s->m_kind = 1;
    s->m_tracks.clear();
    // Tracks map one to one onto destination channels and share one audio type, which is why the
    // reader can test only the first track for silence.
    for (int i = 0; i < m_media.audio_tracks; ++i) {
        CAudioTrack t;
        t.m_dubTrack.used = true;
        t.m_dubTrack.type = m_media.audio_type;
        t.m_dubTrack.trackPos = i;
        t.m_dstChannel = i;
        s->m_tracks.push_back(t);
    }
    s->m_channels = m_media.audio_tracks;
    // Two bytes per sample, using the sample count of frame 0: two tracks at 25.00 give 2 * 2 *
    // 1920 = 7680 bytes. The reader uses this as its fill level for the queue.
    s->m_audioBytesPerFrame = m_media.audio_tracks * 2 * samples;
    s->m_streamIndex = m_nbStreams - 1;
    return true;
}

bool CMediaFile::FindDatabaseClipStreams(bool findAll)
{
    return findClipStreams(findAll);
}

// Moves the picture just stored in `stream` into the output video queue.
// The extended-line data file and its index; false with the error text.
bool CMediaFile::openExtendedLines(const QString &ext)
{
    // Files opened before a failure stay in their members; OpenDatabaseClip calls Close() when
    // this returns false.
    const auto fail = [this](const char *text) {
        m_errorText = QString::fromLatin1(text);
        return false;
    };
    if (!QFileInfo::exists(ext))
        return fail("Error: Failed to find file to read extended data.");
    m_extDataFile = std::make_unique<MyFile>();
    if (!m_extDataFile->Open(FILE_DATA, ext))
        return fail("Error: Failed to open file to read extended data.");
    m_extDataSize = QFileInfo(ext).size();
    if (!QFileInfo::exists(ext + QStringLiteral(".idx")))
        return fail("Error: Failed to find index file to read extended data.");
    m_extIndexFile = std::make_unique<MyFile>();
    if (!m_extIndexFile->Open(FILE_INDEX, ext + QStringLiteral(".idx")))
        return fail("Error: Failed to open index file to read extended data position.");
    return true;
}

// The extended-line blocks of picture n (one per field), when the clip has
// them; -1 with the error text when they cannot be read.
int CMediaFile::readExtendedLines(int64_t n, bool longEntries, Block ext[2], int64_t extSize[2])
{
    // Returning 0 leaves the caller's blocks null and sizes 0, which it passes on as they are.
    if (m_media.z4_extended_line != 1 || !m_extIndexFile || !m_extDataFile)
        return 0;
    const bool interlaced = standardIsInterlaced(m_media.video_standard);
    for (int i = 0; i < (interlaced ? 2 : 1); ++i) {
        MediaIndexEntry e;
        e.long_entry = longEntries;
        // Interlaced clips hold two entries per picture, so picture 7 uses entries 14 and 15;
        // otherwise it uses entry 7 alone and the second block stays empty.
        e.number = quint32(interlaced ? 2 * n + i : n);
        if (!m_extIndexFile->ReadIndex(e) || !entryInside(e, m_extDataSize)) {
            m_errorText = QStringLiteral("Error: Failed to read index for extended line data.");
            return -1;
        }
        // At least one byte is requested, because malloc(0) may return null and an empty entry
        // would then look like a memory failure.
        ext[i].reset(static_cast<uint8_t *>(std::malloc(std::max<quint32>(e.size, 1))));
        if (!ext[i]) {
            m_errorText = QStringLiteral("Error: Failed to allocate memory.");
            return -1;
        }
        if (!m_extDataFile->ReadData(ext[i].get(), e.size, qint64(e.offset))) {
            m_errorText = QStringLiteral("Error: Failed to read data for extended line.");
            return -1;
        }
        extSize[i] = e.size;
    }
    return 1;
}

int CMediaFile::moveToOutputQueue(CStream *stream)
{
    // Relies on the store just before having advanced m_nextFrame, so the new picture is numbered
    // one below it.
    CPacket *packet = stream->FindPacket(stream->m_nextFrame - 1);
    if (!packet || !QueueVideoPacket(packet, -1, true)) {
        m_errorText = QStringLiteral("Error: Failed to add destination packet");
        return -1;
    }
    // The frame buffer objects went with the packet.
    stream->RemovePacket(packet->m_frameNumber);
    return 1;
}

// The clip has been read: a picture reader queues the one end marker.
int CMediaFile::endOfClip()
{
    // Makes repeated calls at the end harmless: the marker is queued once and later calls just
    // return 0.
    if (m_bEndQueued)
        return 0;
    if (m_bAudioOnly) {
        m_bEndQueued = true;
        return 0;
    }
    CStream *video = GetVideoStream();
    if (!video)
        return 0;
    // On -2 the flag stays unset, so a later call can still queue the marker.
    const int slot = WaitForFreeSlot(video);
    if (slot == -2)
        return -2;
    video->StoreEndMarker(slot);
    m_bEndQueued = true;
    return 0;
}

// Reads at most one frame per call. Returns 1 when the call succeeded, 0 at the end of the clip, 3
// when the queues lack room, -1 on an error with m_errorText set, and -2 as passed on from
// WaitForFreeSlot. The two flags are only ever set to true, so the caller must clear them, and
// both pointers must be valid.
int CMediaFile::ReadDatabaseClipPacket(bool *videoRead, bool *audioRead)
{
    const bool ready = outputReadyMark();
    m_errorText.clear();
    if (!QueuesHaveRoom(m_media.dual3d, -1))
        return 3;
    // Dual 3D needs two free slots. Checking before any file access means a full queue loses
    // nothing: the same frame is tried on a later call.
    if (m_videoQueue.FreeSlots() < (m_media.dual3d == 1 ? 2 : 1))
        return 3;
    CStream *s = m_streams[0].get();
    if (s->m_streamIndex == -1 || !m_indexFile || !m_essenceFile)
        return endOfClip();
    const bool sound = s->m_kind == 1;
    const int64_t bytesPerFrame = s->m_audioBytesPerFrame;
    if (sound && bytesPerFrame != -999) {
        // A full frame of sound is already waiting, so success is returned without reading and
        // without setting audioRead.
        if (s->m_bytesQueued >= bytesPerFrame)
            return 1;
        if (!s->m_tracks.empty() && s->m_tracks[0].m_dubTrack.type == -1) {
            const int slot = WaitForFreeSlot(s);
            if (slot == -2)
                return -2;
            // Tops the queue up to one frame of zeros: with 7680 bytes per frame and 1920 queued,
            // 5760 are added. This branch returns before the index or the frame count is
            // consulted.
            const int64_t missing = bytesPerFrame - s->m_bytesQueued;
            const std::vector<uint8_t> silence(size_t(missing), 0);
            if (!s->StorePacket(slot, silence.data(), missing, s->m_bytesQueued, kPacketNoTimestamp,
                    false, false, ready, true, nullptr, -1, 0)) {
                m_errorText = s->ErrorText();
                return -1;
            }
            *audioRead = true;
            return 1;
        }
    }

    const int64_t n = s->m_nextFrame;
    const int64_t count = sound ? m_media.audio_frames : m_media.video_frames;
    // The count is inclusive: with 100 frames, entry 100 is still read and 101 ends the clip.
    if (n > count)
        return endOfClip();

    const uint8_t longEntries = m_media.stream_type == 8 ? 1 : 0;
    const auto indexFailed = [&] {
        m_errorText = QStringLiteral("Error: Failed to read index for frame %1. File %2")
                          .arg(n)
                          .arg(m_source.file);
        return -1;
    };
    // long_entry and number tell ReadIndex what to fetch; the offset and size used below are its
    // results.
    m_indexEntry.long_entry = longEntries;
    m_indexEntry.number = quint32(n);
    if (!m_indexFile->ReadIndex(m_indexEntry) || !entryInside(m_indexEntry, m_essenceSize))
        return indexFailed();

    // An empty entry is stored as a packet without data. Handling it here also keeps malloc below
    // from being asked for 0 bytes.
    if (m_indexEntry.size == 0) {
        const int slot = WaitForFreeSlot(s);
        if (slot == -2)
            return -2;
        if (!s->StorePacket(slot, nullptr, 0, s->m_bytesQueued, kPacketNoTimestamp, false, false,
                ready, true, nullptr, -1, 0)) {
            m_errorText = s->ErrorText();
            return -1;
        }
        *audioRead = true;
        return 1;
    }

    Block frame(static_cast<uint8_t *>(std::malloc(m_indexEntry.size)));
    if (!frame) {
        m_errorText = QStringLiteral("Error: Failed to allocate memory for audio frame");
        return -1;
    }
    if (!m_essenceFile->ReadData(frame.get(), m_indexEntry.size, qint64(m_indexEntry.offset))) {
        m_errorText = m_essenceFile->LastError();
        return -1;
    }
    if (sound && (m_dbType == QLatin1String("DCP/PLX") || m_dbType == QLatin1String("Vestaline"))) {
        uint8_t *b = frame.get();
        // Swaps each byte pair in place before storing, so 12 34 becomes 34 12. The i + 1 bound
        // leaves an odd last byte untouched.
        for (quint32 i = 0; i + 1 < m_indexEntry.size; i += 2)
            std::swap(b[i], b[i + 1]);
    }

    Block ext[2];
    int64_t extSize[2] = {0, 0};
    if (!sound && readExtendedLines(n, longEntries, ext, extSize) < 0)
        return -1;

    // The slot is requested only after every read has succeeded, so a read error leaves the
    // stream's queue as it was.
    const int slot = WaitForFreeSlot(s);
    if (slot == -2)
        return -2;
    if (!s->StorePacket(slot, frame.get(), m_indexEntry.size, s->m_bytesQueued, kPacketNoTimestamp,
            false, false, ready, true, &m_indexEntry, -1, 0, nullptr, 0,
            extSize[0], extSize[1], ext[0].get(), ext[1].get())) {
        m_errorText = s->ErrorText();
        return -1;
    }
    // Sound stays in the stream, where m_bytesQueued is compared with the fill level on the next
    // call; a picture has to be moved on to the output queue at once.
    if (sound) {
        *audioRead = true;
        return 1;
    }
    *videoRead = true;
    return moveToOutputQueue(s);
}
