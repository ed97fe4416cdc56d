// Clips read from a remote Z4 unit: the clip is loaded and each field (or
// picture) located over the unit's 9-pin control link, and its data block
// fetched over the TCP data channel ("pggc" announces the size, "data"
// sends it). A block starts with the 512-byte big-endian GOP header; the
// picture packets keep whole blocks, the sound is cut out of them here.

#include "mediafile.h"
#include "myfile.h"

#include "AS_DCP.h"
#include "z4block.h"

#include "devices/devcommands.h"
#include "devices/devlink.h"
#include "devices/ipv4address.h"
#include "devices/z4data.h"
#include "settings/timecode.h"
#include "settings/utils.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>

namespace {

// A row outside the table falls back to the last row, so a row number taken from a device record
// can be passed in unchecked: -1 and kVideoStandardCount both give row kVideoStandardCount - 1.
// The result refers to the table itself and is never null.
const VideoStandard &standardOf(int row)
{
    return videoStandards[(row >= 0 && row < kVideoStandardCount) ? row : kVideoStandardCount - 1];
}

// Built byte by byte, so neither the alignment of p nor the host's byte order matters. Each byte
// is widened before the shift, because a byte of 0x80 or more shifted by 24 would overflow an int.
// The bytes 00 00 02 00 give 512.
uint32_t be32At(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint16_t be16At(const uint8_t *p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

// Blocks are allocated with malloc (ReadGopData hands them out that way), so they must be released
// with free and not with delete.
struct FreeBlock {
    void operator()(uint8_t *p) const { std::free(p); }
};
using BlockPtr = std::unique_ptr<uint8_t, FreeBlock>;

} // namespace

// Finds the sound inside a block from its header and says whether it lies within the bytes
// received. A null block, one shorter than the header, or a sound range past the end gives false.
// After a failed range check f still holds the refused values, so use f only after true.
bool z4BlockFacts(const uint8_t *block, int64_t size, bool jpeg2000, bool addSecondSound, Z4BlockFacts &f)
{
    f = Z4BlockFacts();
    if (!block || size < kZ4BlockHeader)
        return false;
    f.threeD = be16At(block + 20) != 0;
    f.soundOffset = be32At(block + 28);
    f.soundBytes = be16At(block + 36);
    // The second length is added to the first, so the sound is treated as one run starting at
    // soundOffset and a single copy takes both parts.
    if (jpeg2000 && f.threeD && addSecondSound)
        f.soundBytes = uint16_t(f.soundBytes + be16At(block + 42));
    // Added in 64 bits, because an offset near the 32-bit limit would wrap to a small number and
    // pass. With size 1000 and offset 600, 400 sound bytes are accepted and 401 are refused.
    return uint64_t(f.soundOffset) + f.soundBytes <= uint64_t(size);
}

// Copies the sound out and converts the copy, leaving the block as it was. There is no bounds
// check here: f must come from a z4BlockFacts call that returned true for this same block. False
// means that memory ran out.
bool z4BlockSound(const uint8_t *block, const Z4BlockFacts &f, bool swap, bool cut32, std::vector<uint8_t> &out)
{
    try {
        out.assign(block + f.soundOffset, block + f.soundOffset + f.soundBytes);
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (swap) {
        // The i + 1 bound leaves the last byte of an odd length where it is instead of reading
        // past the end.
        for (size_t i = 0; i + 1 < out.size(); i += 2)
            std::swap(out[i], out[i + 1]);
    }
    // Keeps the first two bytes of each four-byte sample: 12 34 56 78 becomes 12 34. Working
    // forward in place is sound because the write position 2 * i never passes the read position 4
    // * i. Eight bytes, two samples, shrink to four.
    if (cut32) {
        const size_t samples = out.size() / 4;
        for (size_t i = 0; i < samples; ++i) {
            out[2 * i] = out[4 * i];
            out[2 * i + 1] = out[4 * i + 1];
        }
        out.resize(out.size() / 2);
    }
    return true;
}

QString CMediaFile::RemoteClipId() const
{
    const auto *p = reinterpret_cast<const char *>(m_source.clip.m_entry.m_media.id83);
    // An id that fills all 8 bytes has no terminator, so the length is bounded at 8; a shorter one
    // ends at its first null byte.
    return QString::fromLatin1(p, int(qstrnlen(p, 8)));
}

// The order matters: the link must exist before the clip can be loaded over it, and the data
// channel is opened only once the clip is loaded. The link is borrowed: CloseRemoteClip drops the
// pointer without deleting it. When the data channel fails, ConnectDataChannel has already set the
// error text.
bool CMediaFile::OpenRemoteClip()
{
    m_unitAddress = m_source.remoteIp;
    m_bQvbDevice = m_source.z4qDevice;
    m_pLink = findLiveLink(m_unitAddress);
    if (!m_pLink) {
        m_errorText = QStringLiteral("Error: 1.Failed to connect to %1").arg(m_unitAddress);
        return false;
    }
    if (devctl_load_clip_and_wait(m_pLink, RemoteClipId().toLatin1()) != 0) {
        m_errorText = QStringLiteral("Error: 1.Failed to load file %1").arg(m_source.location);
        Close();
        return false;
    }
    if (!ConnectDataChannel(m_unitAddress, m_dataSocket, m_errorText))
        return false;
    if (m_pLink->port)
        m_pLink->port->replyTimeout = 1000;
    return true;
}

// Serves the first connection as well as the reconnects of ReadGopData and ReloadRemoteClip, so it
// first closes the connection held in `socket` and pauses before opening the new one. After a
// failed connect the new descriptor stays in `socket`, to be closed by a later call or by
// CloseRemoteClip. Go by the result, not by the descriptor, to know whether the channel is up.
bool CMediaFile::ConnectDataChannel(const QString &address, int &socket, QString &error)
{
    if (socket > 0) {
        sock_close(socket);
        socket = -1;
        sleepMs(500);
    }
    // One dotted-IPv4 reading for every unit address: a number above 255 is
    // refused rather than cut to its low bits (another unit).
    quint8 octets[4] = {};
    const bool valid = parseIpv4Address(address, octets);
    // Preset so that an address that does not parse reports a definite code; no socket call has
    // set errno in that case.
    int err = EINVAL;
    if (valid) {
        socket = sock_open(AF_INET, SOCK_STREAM, 0);
        if (socket >= 0) {
            sockaddr_in to {};
            to.sin_family = AF_INET;
            to.sin_port = htons(m_dataPort);
            // The octets are already in network order, most significant first, which is how
            // sin_addr stores them, so no byte swap is applied.
            std::memcpy(&to.sin_addr, octets, 4);
            if (sock_connect(socket, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
                error.clear();
                return true;
            }
        }
        err = errno;
    }
    error = QStringLiteral("Error: Failed to connect to %1 and WSAGetLastError = %2").arg(address).arg(err);
    return false;
}

// Sets up the video and sound records of the clip and fills the media record from what the device
// reports. With findAll false or no link it does nothing and succeeds. ReadRemotePacket later
// takes the video from GetStream(0) and the sound from GetStream(1), so the video record has to be
// added first.
bool CMediaFile::FindRemoteClipStreams(bool findAll)
{
    m_errorText.clear();
    if (!findAll || !m_pLink)
        return true;
    const int vi = AddStream();
    CStream *V = GetStream(vi);
    if (V) {
        V->m_streamIndex = 0;
        V->setQueueLimit(m_queueLimit);
    }
    const int ai = V ? AddStream() : -1;
    CStream *A = GetStream(ai);
    if (!V || !A) {
        if (V)
            RemoveStream(V);
        m_errorText = QStringLiteral("Error: Stream list is full");
        return false;
    }
    // A placeholder index until the sound is known, so the record counts as taken.
    A->m_streamIndex = 1;
    if (m_dataSocket < 0) {
        m_errorText = QStringLiteral("Failed to connect to destination device");
        RemoveStream(A);
        RemoveStream(V);
        return false;
    }
    const QString clipId = RemoteClipId();
    DeviceClip &clip = m_source.deviceClip;
    clip.name = clipId;
    if (!clip.fromDevice(m_pLink, 3, clipId, false)) {
        m_errorText = QStringLiteral("Error: Failed to retrieve stream information about %1").arg(clipId);
        A->Reset();
        V->Reset();
        return false;
    }
    const int row = clip.media.video_standard;
    m_media.video_standard = row;
    const VideoStandard &std = standardOf(row);
    const int64_t trimIn = m_source.trim.trimIn < 0 ? 0 : m_source.trim.trimIn;
    const int64_t trimOut = m_source.trim.trimOut;
    m_media.timecode_drop = clip.media.timecode_drop;
    // Standards above 30 frames per second count two timecode frames for each clip frame: a trimIn
    // of 100 gives 200 at 60 fps and 100 at 25 fps.
    m_media.timecode_offset = qint32(std.fps > 30 ? 2 * trimIn : trimIn);

    devctl_z4_refresh_settings(m_pLink);
    // For interlaced standards a setting on the unit's page 1 must be 0 while the clip is read. It
    // is written only when it differs, and m_bUnitSettingChanged then tells CloseRemoteClip to put
    // it back to 1. A unit that already has 0 is left untouched, now and at closing.
    if (std.interlaced) {
        quint8 reply[kReplySize] = {};
        devctl_z4_read_settings_page(m_pLink, 1, reply);
        quint8 *payload = reply + 2;
        if (payload[3] != 0) {
            payload[3] = 0;
            devctl_z4_write_settings_page(m_pLink, 1, payload + 1, 8);
            devctl_z4_apply_page(m_pLink, 1);
            sleepMs(100);
            m_bUnitSettingChanged = true;
        }
    }
    const int code = clip.compressionCode;
    if (code >= 3)
        m_media.dual3d = clip.media.dual3d;
    // Codes below 3 are the uncompressed ones and are accepted only with the uncompressed database
    // type. Code 2 passes this test but is refused further down, as 12-bit material is not
    // supported.
    if (code < 3 && m_dbType != QLatin1String("Z4_UNCOMPRESSED")) {
        m_errorText = QStringLiteral("Error: File is not compatible with database.");
        return false;
    }
    m_media.audio_frame_rate = 0;
    V->m_kind = 0;
    V->m_name = QStringLiteral("Video : %1 %2. Duration : %3 (From frame %4 to %5)")
                    .arg(QLatin1String(std.name), clip.description,
                        framesToTimecode(trimOut - trimIn + 1, std.fps, false))
                    .arg(trimIn)
                    .arg(trimOut);
    // Field numbers are what the unit is asked to locate. Progressive standards up to 30 fps have
    // one number per clip frame, the others two, so a trimIn of 10 starts at 10 or at 20.
    if (std.fps <= 30 && !std.interlaced) {
        m_firstField = m_nextField = trimIn;
        m_lastField = trimOut;
    } else {
        m_firstField = m_nextField = 2 * trimIn;
        m_lastField = 2 * trimOut;
    }
    // Counts clip frames, not fields; ReadRemotePacket compares it with trimOut to find the end of
    // the clip.
    m_remoteFrame = trimIn;
    m_bHasVideo = true;

    int tracks = 0;
    if (clip.media.audio_tracks <= 0 || m_bIgnoreAudio) {
        RemoveStream(A);
    } else {
        A->m_streamIndex = 1;
        A->m_kind = 1;
        A->m_name = QString::asprintf("Audio : %d tracks.", int(clip.media.audio_tracks));
        A->m_tracks.clear();
        // At most 8 tracks are taken, so a clip reporting 16 yields 8. Each track starts out
        // mapped to the destination channel of its own number, and m_media.audio_tracks gets the
        // number actually listed.
        for (int t = 0; t < clip.media.audio_tracks && t < 8; ++t) {
            CAudioTrack track;
            track.m_dubTrack.used = true;
            track.m_dubTrack.type = 1;
            track.m_dubTrack.trackPos = t;
            track.m_dstChannel = t;
            A->m_tracks.push_back(track);
        }
        tracks = int(A->m_tracks.size());
        if (tracks > 0) {
            A->m_channels = tracks;
            m_bHasAudio = true;
        }
    }
    m_media.audio_tracks = tracks;
    m_media.audio_type = 1;
    m_media.audio_sample_width = clip.media.audio_sample_width;
    m_media.audio_packing_width = clip.media.audio_sample_width;
    m_media.frame_rate_num = std.rateNum;
    m_media.frame_rate_den = std.rateDen;
    m_timecodeRate = std.fps;
    if (code == 2) {
        m_errorText = QStringLiteral("Error: Uncompressed 12 bits files are not supported");
        return false;
    }
    // Codes 0 and 1 stand for 8 and 10 here; from 3 upwards the code itself is taken over as the
    // value, so a code of 100 gives 100.
    m_targetBitRate = code == 0 ? 8 : code == 1 ? 10 : code;
    m_media.bit_precision = clip.bitDepth;
    m_media.video_bitrate = m_targetBitRate;
    m_media.video_width = std.width;
    m_media.video_height = std.height;
    m_media.video_chroma = 2;
    m_source.interlaced = std.interlaced;
    return true;
}

// Sends the unit to a field and succeeds only when the unit then reports that very position, since
// an accepted command does not prove arrival. It retries for about a second; the time is checked
// between tries, so the last one may run over. Callers must go by the result: after success
// `error` can still hold the text of an earlier try, and with a null link it is empty.
bool CMediaFile::LocateField(DeviceLink *link, int64_t field, QString &error)
{
    error.clear();
    QElapsedTimer timer;
    timer.start();
    if (!link)
        return false;
    int busyWaits = 0;
    while (timer.elapsed() < 1000) {
        if (devctl_goto_frame(link, quint32(field)) != 0) {
            sleepMs(40);
            error = QStringLiteral("Error: Failed to locate field/frame : %1. FieldGoto failed.").arg(field);
            continue;
        }
        // busyWaits is not reset between tries, so the whole call spends at most five of these 10
        // ms waits.
        while (busyWaits < 5 && devctl_status_byte4_bit0(link)) {
            sleepMs(10);
            ++busyWaits;
        }
        if (!devctl_wait_cue_complete(link, 300, 20))
            continue;
        if (devctl_get_position_a2(link) == qint32(field))
            return true;
        error = QStringLiteral("Error: Failed to locate field/frame : %1. Current field is not the desired one.")
                    .arg(field);
    }
    return false;
}

// Fetches the block of the located field or picture. `data` must be null on entry; on success the
// caller owns it and releases it with free, on failure it is null again. Failed transfers are
// retried over a new connection, up to four attempts in all, while an impossible size or lack of
// memory ends the call at once.
bool CMediaFile::ReadGopData(uint8_t *&data, int64_t &size, QString &error)
{
    if (data) {
        error = QStringLiteral("Error: Please release first memory.");
        return false;
    }
    size = 0;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        quint64 count = 0;
        QString channelError;
        bool failed = z4data_query_pggc(m_dataSocket, &count, &channelError) != 1;
        if (!failed) {
            if (count > quint64(kZ4MaxBlockSize)) {
                error = QStringLiteral("Error: Size of the retrieved data is too large (%1 bytes).").arg(count);
                return false;
            }
            // At least one byte is requested, because malloc(0) may return null and would be
            // reported as lack of memory. A count of 0 therefore reaches the size check below and
            // gets that text.
            data = static_cast<uint8_t *>(std::malloc(size_t(std::max<quint64>(count, 1))));
            if (!data) {
                error = QStringLiteral("Error: Failed to allocate memory");
                return false;
            }
            if (count < quint64(kZ4BlockHeader)) {
                error = QStringLiteral("Error: Size of the retrieved data may be too small.");
                std::free(data);
                data = nullptr;
                return false;
            }
            if (z4data_read_data(m_dataSocket, data, count, &channelError) == 1) {
                size = int64_t(count);
                return true;
            }
            failed = true;
        }
        std::free(data);
        data = nullptr;
        // The last attempt returns without reconnecting, so there are at most three reconnects,
        // and `error` keeps the warning set after the third attempt.
        if (attempt == 4)
            return false;
        error = QStringLiteral("Warning ! Communication timeout detected. Restarting import for frame %1...")
                    .arg(m_remoteFrame);
        QString connectError;
        if (!ConnectDataChannel(m_unitAddress, m_dataSocket, connectError)) {
            error = connectError;
            return false;
        }
        sleepMs(300);
    }
    return false;
}

// Waits for the unit to be reachable again, then ejects the clip, loads it and reopens the data
// channel. Any step that fails starts a new pass, until five minutes (300000 ms) are over. The
// limit and the cancel flag are checked once per pass, and a pass that gets as far as loading
// sleeps for at least 8 seconds, so both can take effect late.
bool CMediaFile::ReloadRemoteClip(std::atomic<bool> *cancelFlag, const QString &clipId, QString &error)
{
    error.clear();
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (timer.elapsed() >= 300000) {
            error = QStringLiteral("Error: [Timeout error]Application has failed to (re)connect to device %1")
                        .arg(m_unitAddress);
            return false;
        }
        if (cancelFlag && cancelFlag->load()) {
            error = QStringLiteral("Warning ! User cancelled import");
            return false;
        }
        sleepMs(1000);
        // The link is looked up anew in each pass, which is why the reply timeout is set again
        // below. When the call gives up, m_pLink may be left null; LocateField answers that with a
        // plain failure.
        m_pLink = findLiveLink(m_unitAddress);
        if (!m_pLink)
            continue;
        if (m_pLink->port)
            m_pLink->port->replyTimeout = 1000;
        if (!devctl_ready_after_reboot(m_pLink))
            continue;
        sleepMs(2000);
        devctl_eject(m_pLink);
        sleepMs(5000);
        if (devctl_load_clip_and_wait(m_pLink, clipId.toLatin1()) != 0)
            continue;
        sleepMs(1000);
        // A failed connection only leads to another pass. Its text does not reach the caller,
        // because the timeout and cancel exits both write their own.
        if (ConnectDataChannel(m_unitAddress, m_dataSocket, error)) {
            error.clear();
            return true;
        }
    }
}

// The unit's setting is restored first, as that needs the link, which is dropped right after. Each
// member is reset once released, so a second call finds nothing left to do.
void CMediaFile::CloseRemoteClip()
{
    if (m_pLink && m_bUnitSettingChanged) {
        devctl_z4_refresh_settings(m_pLink);
        quint8 reply[kReplySize] = {};
        // The page is read again before writing, so that its other bytes go back with their
        // present values and only payload[3] changes.
        devctl_z4_read_settings_page(m_pLink, 1, reply);
        quint8 *payload = reply + 2;
        payload[3] = 1;
        devctl_z4_write_settings_page(m_pLink, 1, payload + 1, 8);
        devctl_z4_apply_page(m_pLink, 1);
        sleepMs(1000);
        m_bUnitSettingChanged = false;
    }
    m_pLink = nullptr;
    if (m_dataSocket >= 0)
        sock_close(m_dataSocket);
    m_dataSocket = -1;
    for (auto *file : { &m_resumeAudioData, &m_resumeVideoData, &m_resumeAudioIndex, &m_resumeVideoIndex,
             &m_pResumeAudioMxf, &m_pResumeVideoMxf }) {
        if (*file)
            (*file)->Close();
        file->reset();
    }
    m_resumeDataSize = 0;
}

// The lock is held for the whole read and the text is copied before it is released, so result and
// error text belong to the same call.
int CMediaFile::ReadDevicePacket(bool *videoRead, bool *audioRead, CPacket *reread, QString &error)
{
    QMutexLocker lock(&m_mutex);
    const int r = ReadRemotePacket(videoRead, audioRead, reread);
    error = m_errorText;
    return r;
}

// Reads one picture with its sound from the unit into the stream queues. Results: 1 done, or given
// up after a cancel; 0 end of the clip; 3 no room, nothing read; -1 error; -2 no slot for the end
// marker. With `reread` the picture is fetched again into the packet it already has: sound is not
// stored a second time and the reading position does not move.
int CMediaFile::ReadRemotePacket(bool *videoRead, bool *audioRead, CPacket *reread)
{
    bool v = false, a = false;
    if (!videoRead)
        videoRead = &v;
    if (!audioRead)
        audioRead = &a;
    const bool R = outputReadyMark();
    m_errorText.clear();
    int64_t F = m_nextField;
    int64_t CF = m_remoteFrame;
    int64_t frameNumber = -1;
    int64_t dualFrame = -1;
    const QString clipId = RemoteClipId();
    const auto cancelled = [this] { return m_pCancelFlag && m_pCancelFlag->load(); };

    if (!reread) {
        if (!QueuesHaveRoom(m_media.dual3d, -1))
            return 3;
    } else {
        // The packet remembers the field and clip frame it came from, so the same place is read
        // again whatever m_nextField and m_remoteFrame have become. Its dual, if there is one, has
        // the next frame number: 6 beside 5.
        F = reread->m_sourceRef1;
        CF = reread->m_sourceRef2;
        frameNumber = reread->m_frameNumber;
        dualFrame = frameNumber + 1;
        if (m_bQvbDevice) {
            m_errorText = QStringLiteral(".") + QStringLiteral(" Please try to reboot the unit and restart the task "
                                                               "(Import should be resumed).");
            return -1;
        }
        QString reloadError;
        if (!ReloadRemoteClip(m_pCancelFlag, clipId, reloadError)) {
            m_errorText = cancelled() ? QStringLiteral("Error: User cancelled import")
                                      : QStringLiteral("Error: Reboot operation has failed : ") + reloadError;
            return -1;
        }
        m_frameErrors.append(QStringLiteral("Warning ! Application had to eject/reload the clip while processing "
                                            "field/frame number: %1 [jp2 error]")
                                 .arg(F));
    }

    // trimOut is inclusive: with trimOut 20, frame 20 is still read and 21 ends the clip. The end
    // marker is queued once. If no slot can be had, m_bEndQueued stays false, so a later call
    // tries again.
    if (m_source.trim.trimOut < CF) {
        if (m_bEndQueued)
            return 0;
        CStream *video = GetVideoStream();
        if (video && video->FindSlot(CStream::kEndMarker, false) < 0) {
            const int slot = WaitForFreeSlot(video);
            if (slot == -2)
                return -2;
            video->StoreEndMarker(slot);
        }
        m_bEndQueued = true;
        return 0;
    }
    const int code = m_source.deviceClip.compressionCode;
    if (code == 2) {
        m_errorText = QStringLiteral("Error: Uncompressed 12 bits is not supported.");
        return -1;
    }
    const VideoStandard &std = standardOf(m_media.video_standard);
    const bool jpeg2000 = code >= 3;
    const bool interlaced = std.interlaced != 0;
    // With two attempts there is one reload between them. With one attempt the reload is never
    // reached, because the attempt == N test returns first.
    const int N = m_bQvbDevice ? 1 : 2;
    CStream *V = GetStream(0);
    CStream *A = GetStream(1);
    if (!V) {
        m_errorText = QStringLiteral("Error: Failed to get free packet.");
        return -1;
    }
    const auto attemptLine = [this](int attempt, int of, const QString &warning) {
        m_frameErrors.append(QString::asprintf("[Attempt %d/%d]", attempt, of) + warning);
    };
    // 1 go on, 0 the reload was cancelled (frame given up, result 1).
    const auto reload = [&](int attempt, int64_t at) -> int {
        QString reloadError;
        if (!ReloadRemoteClip(m_pCancelFlag, clipId, reloadError)) {
            if (cancelled()) {
                m_errorText.clear();
                attemptLine(attempt, N, QStringLiteral("Warning ! User cancelled event detected : frame %1").arg(at));
                return 0;
            }
            // A reload that fails without a cancel is only noted; the next attempt still runs, and
            // its own failure then ends the read with -1.
            attemptLine(attempt, N,
                QStringLiteral("Warning ! Application has failed to eject/reload clip. Current frame %1 ").arg(at)
                    + reloadError);
            return 1;
        }
        m_frameErrors.append(
            QStringLiteral("Warning ! Application had to eject/reload the clip while processing frame number: %1")
                .arg(at));
        return 1;
    };
    // Sound of one block into A (field 0 or a picture stores, field 1 appends).
    int soundSlot = -1;
    const auto storeSound = [&](const uint8_t *block, const Z4BlockFacts &f, bool append) -> int {
        if (!m_bHasAudio || !A)
            return 1;
        if (f.soundBytes == 0) {
            m_errorText = QStringLiteral("Error: Audio frame NULL.");
            return -1;
        }
        std::vector<uint8_t> cut;
        const bool swap = m_dbType == QLatin1String("Z4_HD") || m_dbType == QLatin1String("QRT");
        const bool narrow = m_source.deviceClip.media.audio_sample_width == 32;
        if (!z4BlockSound(block, f, swap, narrow, cut)) {
            m_errorText = narrow ? QStringLiteral("Error: Failed to allocate memory for audio 16 bits frame.")
                                 : QStringLiteral("Error: Failed to allocate memory");
            return -1;
        }
        const int64_t bytes = int64_t(cut.size());
        // A picture or first field opens the sound packet and its slot is remembered in soundSlot;
        // the second field is appended to it. Two fields of 4000 bytes thus give one packet of
        // 8000, keeping one sound packet per clip frame.
        if (!append) {
            soundSlot = WaitForFreeSlot(A);
            if (soundSlot == -2) {
                m_errorText = QStringLiteral("Error: Failed to get free space to add new packet.");
                return -1;
            }
            if (!A->StorePacket(soundSlot, cut.data(), bytes, A->m_bytesQueued, kPacketNoTimestamp, false, false, R,
                    true, nullptr, -1, 0, nullptr, 0, 0, 0, nullptr, nullptr, false, 0, 1, -1, -1, -1)) {
                m_errorText = A->ErrorText();
                return -1;
            }
        } else if (soundSlot < 0 || !A->AppendToPacket(soundSlot, cut.data(), bytes)) {
            m_errorText = QStringLiteral("Error: Failed to add audio data to existing frame.");
            return -1;
        }
        *audioRead = true;
        return 1;
    };

    BlockPtr picture;
    int64_t pictureSize = 0;
    bool dual = false;
    const int64_t firstField = F;
    const QString what = interlaced ? QStringLiteral("field") : QStringLiteral("frame");
    const int blocks = interlaced ? 2 : 1;
    BlockPtr parts[2];
    int64_t partSize[2] = {};
    for (int k = 0; k < blocks; ++k) {
        bool read = false;
        for (int attempt = 1; attempt <= N && !read; ++attempt) {
            m_errorText.clear();
            parts[k].reset();
            QString error;
            // Locating comes before every fetch, because ReadGopData asks for no particular field:
            // it receives the block at the unit's current position.
            const bool located = LocateField(m_pLink, F, error);
            if (located) {
                uint8_t *data = nullptr;
                int64_t size = 0;
                if (ReadGopData(data, size, error)) {
                    parts[k].reset(data);
                    partSize[k] = size;
                    m_errorText.clear();
                    read = true;
                    break;
                }
                std::free(data);
                attemptLine(attempt, N,
                    QStringLiteral("Warning ! Application has failed to read gop data from Z4 for %1 %2 ")
                            .arg(what)
                            .arg(F)
                        + error);
            } else {
                attemptLine(attempt, N,
                    QStringLiteral("Warning ! Application has failed to locate %1 %2 ").arg(what).arg(F) + error);
            }
            if (attempt == N) {
                m_errorText = QStringLiteral("Error: Application has tried too many times to eject/reload the clip");
                return -1;
            }
            parts[0].reset();
            parts[1].reset();
            if (reload(attempt, F) == 0)
                return 1;
        }
        Z4BlockFacts facts;
        // The offsets in the header come from the unit, so they are checked against the size
        // really received before storeSound copies anything.
        if (!z4BlockFacts(parts[k].get(), partSize[k], jpeg2000, interlaced, facts)) {
            m_errorText = QStringLiteral("Error: The data block of %1 %2 does not hold what its header says.")
                              .arg(what)
                              .arg(F);
            return -1;
        }
        if (jpeg2000 && facts.threeD)
            m_media.dual3d = 1;
        // The last block read (the second field) decides on the dual.
        if (jpeg2000 && k == blocks - 1)
            dual = facts.threeD;
        // On a re-read the sound is already queued from the first time and the position has moved
        // on, so both are left alone. Otherwise m_nextField advances once per block, by two for an
        // interlaced picture.
        if (!reread) {
            const int r = storeSound(parts[k].get(), facts, interlaced && k == 1);
            if (r != 1)
                return r;
            m_nextField += 1;
        }
        F += 1;
    }
    // Both field blocks are laid end to end, each with its own header. With fields of 600000 and
    // 500000 bytes the packet holds 1100000, and the entry's aux_value of 600000 marks where the
    // second begins.
    if (interlaced) {
        pictureSize = partSize[0] + partSize[1];
        picture.reset(static_cast<uint8_t *>(std::malloc(size_t(pictureSize))));
        if (!picture) {
            m_errorText = QStringLiteral("Error: Failed to allocate memory");
            return -1;
        }
        std::memcpy(picture.get(), parts[0].get(), size_t(partSize[0]));
        std::memcpy(picture.get() + partSize[0], parts[1].get(), size_t(partSize[1]));
    } else {
        picture = std::move(parts[0]);
        pictureSize = partSize[0];
    }

    // The picture packet, kept in use until its dual exists (or while an
    // encoder re-reads it).
    int slot;
    if (!reread) {
        slot = WaitForFreeSlot(V);
        if (slot == -2) {
            m_errorText = QStringLiteral("Error: Failed to get free packet.");
            return -1;
        }
    } else {
        // A re-read must refill the packet its encoder is holding, so that slot is looked up by
        // frame number instead of waiting for a free one.
        slot = V->FindSlot(frameNumber, false);
        if (slot < 0) {
            m_errorText = QStringLiteral("Error: Failed to get resumed packet id %1.").arg(frameNumber);
            return -1;
        }
    }
    m_errorText.clear();
    MediaIndexEntry entry;
    entry.size = quint32(pictureSize);
    // The encoder workers split the two field frames here.
    if (interlaced)
        entry.aux_value = quint32(partSize[0]);
    const bool keep = dual || reread;
    if (!V->StorePacket(slot, picture.get(), pictureSize, 0, kPacketNoTimestamp, true, false, R, true,
            interlaced ? &entry : nullptr, -1, 0, nullptr, 0, 0, 0, nullptr, nullptr, keep, 0, 1, firstField, CF,
            frameNumber)) {
        m_errorText = V->ErrorText();
        return -1;
    }
    *videoRead = true;
    // The dual packet carries no bytes of its own, only its mark and the same field and clip frame
    // as the picture. On a first read the picture is released only after the dual is stored.
    if (dual) {
        int dslot;
        if (!reread) {
            dslot = WaitForFreeSlot(V);
            if (dslot == -2) {
                m_errorText = QStringLiteral("Error: Failed to get free dual packet.");
                return -1;
            }
        } else {
            dslot = V->FindSlot(dualFrame, false);
            if (dslot < 0) {
                m_errorText = (interlaced ? QStringLiteral("Error: Failed to get resumed dual packet id %1.")
                                          : QStringLiteral("Error: Failed to get resumed packet id %1."))
                                  .arg(dualFrame);
                return -1;
            }
        }
        m_errorText.clear();
        if (!V->StorePacket(dslot, nullptr, 0, 0, kPacketNoTimestamp, false, true, R, true, nullptr, -1, 0, nullptr,
                0, 0, 0, nullptr, nullptr, interlaced && reread, 0, 1, firstField, CF, dualFrame)) {
            m_errorText = V->ErrorText();
            return -1;
        }
        *videoRead = true;
        // A re-read picture stays with the worker that holds it: released,
        // another worker could take it while the first still decodes it.
        if (!reread)
            V->MarkSlotFree(slot);
    }
    if (!reread) {
        // Above 30 fps two pictures make one clip frame, so the count moves on every second one.
        // Starting at field 20, clip frame 10: after that read F is 21 and the frame stays 10,
        // after the next F is 22 and it becomes 11.
        if (!(std.fps > 30 && (F % 2) != 0))
            m_remoteFrame += 1;
    }
    return 1;
}

// ---------------------------------------------------------------- resume

namespace {

// The kept file must be one plain name inside the resume folder.
bool plainComponent(const QString &name)
{
    // Separators and dot names could lead out of the folder, and an embedded null would cut the
    // path short once it is passed to the system as a C string.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

} // namespace

// Opens what an interrupted import left behind. The result is true on every path, so the outcome
// is in the members: m_errorText tells of a failure, and m_resumeMode is 1 for a raw .mov with
// index files or 2 for an MXF pair. The mode is set only after the last file has opened, so
// ReadResumedPacket never works on a partial set. An absent file is no error.
bool CMediaFile::OpenResumeFiles(const QString &folder, const QString &path)
{
    // The location may name the clip with '\' as well as '/'.
    QString name = path;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    m_errorText.clear();
    if (!plainComponent(name))
        return true;
    const QString K = QStringLiteral("%1/%2").arg(folder, name);
    if (!QFileInfo::exists(K))
        return true;
    m_resumeMode = 0;
    if (K.right(4) == QLatin1String(".mov")) {
        m_resumeAudioData = std::make_unique<MyFile>();
        if (!m_resumeAudioData->Open(FILE_DATA, K)) {
            m_errorText = m_resumeAudioData->LastError();
            return true;
        }
        m_resumeDataSize = QFileInfo(K).size();
        QString E = K;
        // The extended lines replace the ending, the index files add to it: clip.mov goes with
        // clip.ext, clip.mov.aud.idx and clip.mov.vid.idx.
        E.replace(E.size() - 4, 4, QStringLiteral(".ext"));
        if (QFileInfo::exists(E)) {
            if (!openExtendedLines(E)) {
                // The text is saved and put back so that it survives Close().
                const QString text = m_errorText;
                Close();
                m_errorText = text;
                return true;
            }
            m_media.z4_extended_line = 1;
        }
        m_resumeAudioPath = K + QStringLiteral(".aud.idx");
        m_resumeAudioIndex = std::make_unique<MyFile>();
        if (!m_resumeAudioIndex->Open(FILE_INDEX, m_resumeAudioPath)) {
            m_errorText = QStringLiteral("Error: Cannot open index file %1.").arg(m_resumeAudioPath);
            return true;
        }
        // A second handle on the .mov already opened for the sound. Both are readers, whose locks
        // are shared, so they do not shut each other out.
        m_resumeVideoData = std::make_unique<MyFile>();
        if (!m_resumeVideoData->Open(FILE_DATA, K)) {
            m_errorText = m_resumeVideoData->LastError();
            return true;
        }
        m_resumeVideoPath = K + QStringLiteral(".vid.idx");
        m_resumeVideoIndex = std::make_unique<MyFile>();
        if (!m_resumeVideoIndex->Open(FILE_INDEX, m_resumeVideoPath)) {
            m_errorText = QStringLiteral("Error: Cannot open index file %1.").arg(m_resumeVideoPath);
            return true;
        }
        m_resumeMode = 1;
        return true;
    }
    // An MXF picture track with its sound track beside it.
    QString A = K;
    // For clip.vid.mxf the sound is expected in clip.aud.mxf.
    A.replace(QLatin1String(".vid.mxf"), QLatin1String(".aud.mxf"));
    m_pResumeVideoMxf = std::make_unique<MyFile>();
    if (!m_pResumeVideoMxf->Open(FILE_MXF_JPEG2000, K)) {
        m_errorText = m_pResumeVideoMxf->LastError();
        return true;
    }
    m_pResumeAudioMxf = std::make_unique<MyFile>();
    if (!m_pResumeAudioMxf->Open(FILE_MXF_PCM, A)) {
        m_errorText = m_pResumeAudioMxf->LastError();
        return true;
    }
    m_resumeMode = 2;
    return true;
}

// Queues one frame from the kept files, sound first and then picture, and advances the same
// position members as ReadRemotePacket, so that reading can go on from the unit where the files
// end. Results: 1 frame queued, 0 nothing more to resume, 3 no room, -1 error. A frame whose
// picture cannot be found must not leave its sound behind; takeBack sees to that.
int CMediaFile::ReadResumedPacket(bool *videoRead, bool *audioRead)
{
    bool v = false, a = false;
    if (!videoRead)
        videoRead = &v;
    if (!audioRead)
        audioRead = &a;
    const bool R = outputReadyMark();
    m_errorText.clear();
    *videoRead = *audioRead = false;
    if (m_resumeMode != 1 && m_resumeMode != 2)
        return 0;
    const bool kept = m_resumeMode == 1;
    const int stereo = m_media.dual3d;
    if (!QueuesHaveRoom(stereo, -1))
        return 3;
    // Each picture is passed on to the output queue within this call, so that queue needs room
    // beforehand: two slots for a stereo frame, one otherwise.
    if (m_videoQueue.FreeSlots() < (stereo == 1 ? 2 : 1))
        return 3;
    CStream *V = GetStream(0);
    CStream *A = GetStream(1);
    if (!V || V->m_kind != 0)
        return 0;
    if (A && (A->m_streamIndex == -1 || A->m_kind != 1))
        A = nullptr;

    // Sound of the frame.
    int64_t soundBytes = -1;
    std::vector<uint8_t> sound;
    if (A && kept) {
        m_resumeAudioEntry = MediaIndexEntry();
        m_resumeAudioEntry.long_entry = 1;
        m_resumeAudioEntry.number = quint32(A->m_nextFrame);
        // A missing, empty or overreaching entry means the kept data ends here, which is not an
        // error. Offset is tested first so that the subtraction cannot wrap, and subtracting
        // avoids an overflowing sum. In a file of 1000 bytes, offset 900 allows a size of 100 but
        // not 101.
        if (!m_resumeAudioIndex->ReadIndex(m_resumeAudioEntry) || m_resumeAudioEntry.size == 0
            || m_resumeAudioEntry.offset > quint64(m_resumeDataSize)
            || m_resumeAudioEntry.size > quint64(m_resumeDataSize) - m_resumeAudioEntry.offset)
            return 0;
        try {
            sound.resize(m_resumeAudioEntry.size);
        } catch (const std::bad_alloc &) {
            m_errorText = QStringLiteral("Error: Failed to allocate memory for audio frame");
            return -1;
        }
        if (!m_resumeAudioData->ReadData(sound.data(), m_resumeAudioEntry.size, qint64(m_resumeAudioEntry.offset))) {
            m_errorText = m_resumeAudioData->LastError();
            return -1;
        }
    } else if (A) {
        ASDCP::PCM::FrameBuffer unit;
        if (!m_pResumeAudioMxf->ReadFrame(A->m_nextFrame, unit))
            return 0;
        try {
            sound.assign(unit.RoData(), unit.RoData() + unit.Size());
        } catch (const std::bad_alloc &) {
            m_errorText = QStringLiteral("Error: Failed to allocate memory for audio frame");
            return -1;
        }
    }
    if (A) {
        const int slot = WaitForFreeSlot(A);
        if (slot == -2)
            return 0;
        if (!A->StorePacket(slot, sound.data(), int64_t(sound.size()), A->m_bytesQueued, kPacketNoTimestamp, false,
                false, R, true, &m_indexEntry, -1, 0)) {
            m_errorText = A->ErrorText();
            return -1;
        }
        soundBytes = int64_t(sound.size());
        *audioRead = true;
    }
    // Takes the frame's sound back when its picture is not there.
    const auto takeBack = [&](int result) {
        // Storing sound frame 7 has moved m_nextFrame to 8; this removes packet 7 and sets the
        // count back to 7, with the byte count. Sound and picture then continue at the same frame.
        // The result is passed through, so callers can return the call directly.
        if (A && soundBytes >= 0) {
            A->m_bytesQueued -= soundBytes;
            A->RemovePacket(A->m_nextFrame - 1);
            A->m_nextFrame -= 1;
            *audioRead = false;
        }
        return result;
    };

    const VideoStandard &std = standardOf(m_media.video_standard);
    if (!kept) {
        // Edit units of the frame's pictures: two fields each when interlaced.
        const int u = std.interlaced ? 2 : 1;
        const int p = stereo == 1 ? 2 : 1;
        // Taken before the loop, because storing each picture advances V->m_nextFrame. For stereo
        // interlaced material with n = 4, the first picture reads units 8 and 9, the second 10 and
        // 11; the next call starts with n = 6 at unit 12.
        const int64_t n = V->m_nextFrame;
        BlockPtr buffer(static_cast<uint8_t *>(std::malloc(28000000)));
        if (!buffer) {
            m_errorText = QStringLiteral("Error: Failed to allocate memory for audio frame");
            return takeBack(-1);
        }
        // Allocated on first use and kept for later frames. The joining buffer above has twice
        // this capacity, enough for two full units of an interlaced picture.
        if (!m_jp2kUnit)
            m_jp2kUnit = std::make_unique<ASDCP::JP2K::FrameBuffer>(14000000);
        int moved = 0;
        int64_t movedFrames[2] = { -1, -1 };
        for (int pic = 0; pic < p; ++pic) {
            uint64_t size = 0;
            for (int k = 0; k < u; ++k) {
                const int64_t unitNumber = n * u + int64_t(pic) * u + k;
                if (!m_pResumeVideoMxf->ReadFrame(unitNumber, *m_jp2kUnit)
                    || size + m_jp2kUnit->Size() > 28000000) {
                    // A picture of this frame already queued goes back.
                    for (int b = 0; b < moved; ++b) {
                        // The output queue and the stream each keep a frame count, so both step
                        // back for every picture removed; otherwise the next picture would get a
                        // wrong number.
                        m_videoQueue.RemovePacket(movedFrames[b]);
                        m_videoQueue.m_nextFrame -= 1;
                        V->m_nextFrame -= 1;
                    }
                    return takeBack(0);
                }
                std::memcpy(buffer.get() + size, m_jp2kUnit->RoData(), m_jp2kUnit->Size());
                size += m_jp2kUnit->Size();
            }
            const int slot = WaitForFreeSlot(V);
            if (slot == -2)
                return takeBack(0);
            MediaIndexEntry entry;
            entry.size = quint32(size);
            if (!V->StorePacket(slot, buffer.get(), int64_t(size), 0, kPacketNoTimestamp, false, false, R, true,
                    &entry, -1, 0, nullptr, 0, 0, 0, nullptr, nullptr, true)) {
                m_errorText = V->ErrorText();
                return -1;
            }
            movedFrames[moved] = V->m_nextFrame - 1;
            if (moveToOutputQueue(V) < 0)
                return -1;
            ++moved;
        }
        *videoRead = true;
    } else {
        // The picture.
        m_resumeVideoEntry = MediaIndexEntry();
        m_resumeVideoEntry.long_entry = 1;
        m_resumeVideoEntry.number = quint32(V->m_nextFrame);
        // The same limits as for the sound entry. If the sound index reaches frame 99 but the
        // picture index stops at 98, the sound of 99 is taken back and the resume ends after 98.
        if (!m_resumeVideoIndex->ReadIndex(m_resumeVideoEntry) || m_resumeVideoEntry.size == 0
            || m_resumeVideoEntry.offset > quint64(m_resumeDataSize)
            || m_resumeVideoEntry.size > quint64(m_resumeDataSize) - m_resumeVideoEntry.offset)
            return takeBack(0);
        BlockPtr picture(static_cast<uint8_t *>(std::malloc(m_resumeVideoEntry.size)));
        if (!picture) {
            m_errorText = QStringLiteral("Error: Failed to allocate memory for audio frame");
            return takeBack(-1);
        }
        if (!m_resumeVideoData->ReadData(picture.get(), m_resumeVideoEntry.size, qint64(m_resumeVideoEntry.offset)))
            return takeBack(0);
        Block ext[2];
        int64_t extSize[2] = { 0, 0 };
        if (readExtendedLines(V->m_nextFrame, true, ext, extSize) < 0) {
            // Result 0 means the end of the kept data, so no error text may remain from the failed
            // read.
            m_errorText.clear();
            return takeBack(0);
        }
        const int slot = WaitForFreeSlot(V);
        if (slot == -2)
            return takeBack(0);
        if (!V->StorePacket(slot, picture.get(), m_resumeVideoEntry.size, V->m_bytesQueued, kPacketNoTimestamp, false,
                false, R, true, &m_resumeVideoEntry, -1, 0, nullptr, 0, extSize[0], extSize[1], ext[0].get(),
                ext[1].get(), true)) {
            m_errorText = V->ErrorText();
            return -1;
        }
        *videoRead = true;
        if (moveToOutputQueue(V) < 0)
            return -1;
    }

    // Keeps step with ReadRemotePacket: two fields for an interlaced picture, and above 30 fps a
    // new clip frame only when the field number is even again.
    m_nextField += std.interlaced ? 2 : 1;
    if (std.fps > 30 && (m_nextField % 2) != 0)
        return 1;
    m_remoteFrame += 1;
    return 1;
}
