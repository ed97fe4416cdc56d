// GOP transfer of a database clip to a Z4 unit: the worker's thread reads
// and builds GOPs into two slots in turn, a sender thread ships them over
// the unit's data channel ("pgop" / "pgac" / "egop"), reconnecting after a
// failed attempt, and reports the progress into the task's report.

#include "z4uhdfile.h"

#include "cadence.h"
#include "mediafile.h"

#include "clipdb/cdb.h"
#include "packet/packet.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "settings/utils.h"
#include "tasks/task.h"
#include "worker/workerthread.h"
#include "worker/workerwindow.h"

#include <QTime>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// The worker and the sender share no wait condition: a thread that finds its slot not ready sleeps
// this many milliseconds and looks at the flag again.
constexpr int kPollMs = 5;
// Tries for one GOP. A failed try costs a 500 ms pause and a reconnect, so giving up on a GOP
// takes at least 4 x 500 ms = 2 s.
constexpr int kAttempts = 4;

// The channel's small headers and the two-byte start of each GOP would
// otherwise wait for delayed acknowledgements.
int connectData(const QString &address, quint16 port)
{
    const int s = z4data_connect(address, port);
    // A negative descriptor goes back unchanged, and the callers test for it. The option's result
    // is ignored because the channel also works without it, just more slowly.
    if (s >= 0) {
        int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return s;
}

// The rate as the text the cadence lookup takes: 30000/1001 gives "29.97" and 25/1 gives "25.00".
// A zero denominator counts as 1, so the division stays defined.
QString rateText2(const KrvMedia &m)
{
    return QString::asprintf("%.2f", double(m.frame_rate_num) / double(m.frame_rate_den > 0 ? m.frame_rate_den : 1));
}

// Frames of a database clip through two media readers: pictures from one,
// the stored sound frames from the other.
class ReaderFrameSource : public Z4FrameSource
{
public:
    // Holds references and a bare pointer, so the owner and both readers must outlive it. A null
    // audio reader is allowed; frames then come back with null sound.
    ReaderFrameSource(CZ4UHD_file &owner, CMediaFile &video, CMediaFile *audio)
        : m_owner(owner)
        , m_video(video)
        , m_audio(audio)
    {
    }

    // Returns 1 with a frame, 0 at the end of the clip and -1 with *error set. The packets and the
    // sound stay in the readers' queues, so the caller has to finish with them before releaseFrame
    // or the next call.
    int readFrame(int pictures, const CPacket **first, const CPacket **second, bool wantAudio,
        const uint8_t **audio, int64_t *audioBytes, QString *error) override
    {
        // The exact count test below works only if no picture of an earlier frame is left in the
        // queue.
        m_video.ClearQueues();
        m_read = 0;
        for (int i = 0; i < pictures; ++i) {
            bool v = false, a = false;
            const int r = m_video.ReadPacket(&v, &a);
            if (r < 0) {
                *error = m_video.m_errorText;
                return -1;
            }
            // The end also wins over a half-read pair: if a dual 3D clip ends after the left-over
            // first picture, that picture is dropped and 0 is returned.
            if (m_video.m_bEndQueued)
                return 0;
            // Nothing read without the end being flagged leaves the queue short, so the count test
            // below turns it into an error, not into an end of clip.
            if (r == 0)
                break;
            // This count runs through the whole clip and gives the packet ids below, so it must
            // rise once per picture read.
            ++m_owner.m_nPicturesRead;
            ++m_read;
        }
        if (m_video.m_videoQueue.QueuedCount() != pictures) {
            *error = QStringLiteral("Error: Failed to read video frame.");
            return -1;
        }
        const CPacket *p[2] = {};
        for (int j = 0; j < pictures; ++j) {
            // Ids run from 0 over the clip. For the third frame of a dual 3D clip the count is 6,
            // which gives ids 4 and 5.
            const int64_t id = m_owner.m_nPicturesRead - pictures + j;
            p[j] = m_video.FindVideoPacket(id);
            if (!p[j]) {
                *error = QStringLiteral("Error: Failed to get packet id %1.").arg(id);
                return -1;
            }
        }
        *first = p[0];
        *second = p[1];
        *audio = nullptr;
        *audioBytes = 0;
        // One sound packet is read per frame, which keeps the second reader in step with the
        // first.
        if (wantAudio && m_audio) {
            m_audio->ClearQueues();
            bool v = false, a = false;
            const int r = m_audio->ReadPacket(&v, &a);
            if (r < 0) {
                *error = m_audio->m_errorText;
                return -1;
            }
            // The end of the sound ends the clip too, even when pictures remain; SendFrames lowers
            // its frame total for such clips.
            if (m_audio->m_bEndQueued || r == 0)
                return 0;
            CStream *s = m_audio->GetStream(0);
            CPacket *front = s ? s->Front() : nullptr;
            if (!front) {
                *error = QStringLiteral("Error: Failed to read audio frame.");
                return -1;
            }
            *audio = front->data();
            *audioBytes = int64_t(front->dataSize());
        }
        return 1;
    }

    // Removes the pictures of the last readFrame by the same ids: with a count of 6 and two
    // pictures read, ids 4 and 5. Clearing m_read makes a second call do nothing.
    void releaseFrame() override
    {
        for (int j = 0; j < m_read; ++j)
            m_video.RemoveVideoPacket(m_owner.m_nPicturesRead - m_read + j);
        m_read = 0;
    }

private:
    CZ4UHD_file &m_owner;
    CMediaFile &m_video;
    CMediaFile *m_audio;
    // Pictures read by the latest readFrame and not yet released.
    int m_read = 0;
};

} // namespace

// ---------------------------------------------------------------- sender

CCnxn_send_gop_thread::CCnxn_send_gop_thread(CZ4UHD_file *owner)
    : m_pOwner(owner)
{
}

// Empties the two slots in strict turn, the order in which SendFrames fills them, so GOPs leave in
// clip order. A slot's free flag hands it over: false gives it to this thread, true gives it back.
// The loop ends on a stop request with both slots empty, or on a GOP that could not be sent.
void CCnxn_send_gop_thread::run()
{
    m_text.clear();
    CZ4UHD_file *o = m_pOwner;
    for (;;) {
        // A stop takes effect only once both slots are empty, so filled GOPs still go out. The
        // stop flag is read first: the worker sets it after its last fill, so whoever sees the
        // stop also sees that fill.
        if (m_bStop.load(std::memory_order_acquire) && o->m_gop[0].free.load(std::memory_order_acquire)
            && o->m_gop[1].free.load(std::memory_order_acquire))
            break;
        // The worker fills slot 0 first, so m_lastSlot must start at something other than 0, or
        // the first two GOPs would change places.
        const int s = m_lastSlot == 0 ? 1 : 0;
        Z4GopBuffer &slot = o->m_gop[s];
        if (slot.free.load(std::memory_order_acquire)) {
            QThread::msleep(kPollMs);
            continue;
        }
        // The slot stays taken and m_text keeps the reason; the worker learns of the failure from
        // m_bRunning.
        if (!SendGop(o, slot))
            break;
        // SendGop numbers the next GOP from this count, so it rises only after a success.
        o->m_nGopsSent.fetch_add(1);
        ReportProgress(o);
        slot.free.store(true, std::memory_order_release);
        // A GOP that got through on a retry leaves its warning here. It has to be cleared after
        // logging, because SendFrames takes a text left at the end for a failed transfer.
        if (!m_text.isEmpty()) {
            CTask *task = o->m_pTransferThread ? o->m_pTransferThread->task() : nullptr;
            if (task && task->log)
                task->log->writeLog(m_text, -1);
            m_text.clear();
        }
        m_lastSlot = s;
    }
    // Stored last, with release order, so that a worker seeing false can read m_text without a
    // lock.
    m_bRunning.store(false, std::memory_order_release);
}

// Sends one GOP to position m_nDeviceOffset + n on the unit, n being the GOPs already sent: with
// offset 100 the third GOP goes to 102. A retry uses the same position. On false, m_text says why.
bool CCnxn_send_gop_thread::SendGop(CZ4UHD_file *o, Z4GopBuffer &slot)
{
    m_text.clear();
    CTask *task = o->m_pTransferThread ? o->m_pTransferThread->task() : nullptr;
    const QString address = task ? task->transferIp() : QString();
    const quint64 n = o->m_nGopsSent.load();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        QString error;
        // 1 is success, a negative value a timeout, and 0 another error described in the text. A
        // closed socket counts as 0 with no text.
        const int r = o->m_socket >= 0 ? z4data_put_gop(o->m_socket, slot.data.get(), quint32(slot.size),
                                             quint32(o->m_nDeviceOffset + int64_t(n)), &error)
                                       : 0;
        if (r == 1)
            return true;
        if (r < 0)
            m_text = QStringLiteral("Warning ! Communication timeout detected. Restarting transfer for gop %1...")
                         .arg(n);
        else
            m_text = error;
        // After a failed attempt it is unknown how much of the GOP went out, so the connection is
        // replaced instead of being used again.
        if (o->m_socket >= 0)
            sock_close(o->m_socket);
        o->m_socket = -1;
        QThread::msleep(500);
        // This also runs after the last attempt, so SendFrames still has an open socket for its
        // closing eject.
        o->m_socket = connectData(address, o->m_dataPort);
        // A failed reconnect gives up at once; the remaining attempts are not used.
        if (o->m_socket < 0) {
            m_text = QStringLiteral("Error: Socket has been closed. Application has failed to reopen the socket.");
            return false;
        }
    }
    // The text of the last attempt is appended, so the reason survives in the final message.
    m_text = m_text.isEmpty() ? QStringLiteral("Error: Failed to transfer gop %1.").arg(n)
                              : QStringLiteral("Error: Failed to transfer gop %1. %2").arg(n).arg(m_text);
    return false;
}

// Runs on the sender's thread after each GOP sent, and turns the GOP count into frames, a
// percentage and an estimate of the time left.
void CCnxn_send_gop_thread::ReportProgress(CZ4UHD_file *o)
{
    uint64_t n = o->m_nGopsSent.load();
    // An interlaced frame travels as two GOPs, one per field. An odd count is half a frame and is
    // skipped; 14 GOPs are reported as 7 frames.
    if (o->m_bInterlacedTransfer) {
        if (n % 2)
            return;
        n /= 2;
    }
    if (n == 0 || o->m_nFramesTotal <= 0)
        return;
    // Assumes the pace so far holds. With 50 of 200 frames sent in 10000 ms: 10000 x 200 / 50 -
    // 10000 = 30000 ms, shown as 00:00:30.
    const double e = double(o->m_transferTime.elapsed());
    const int64_t seconds = int64_t((e * double(o->m_nFramesTotal) / double(n) - e) / 1000.0);
    const QString remaining = QTime(0, 0).addSecs(seconds).toString(QStringLiteral("hh:mm:ss"));
    const QString report = QStringLiteral("Transferring Z4_frame %1 [%2/%3]").arg(n).arg(n).arg(o->m_nFramesTotal);
    const QString percent = QStringLiteral("%1 %").arg(int64_t(n) * 100 / o->m_nFramesTotal);
    // The percentage is a whole number, so in a clip of 5000 frames about 50 frames share one
    // value, and the report is written once for them.
    if (percent == o->m_lastPercent)
        return;
    CWorkerThread *w = o->m_pTransferThread;
    CTask *task = w ? w->task() : nullptr;
    if (task && task->report)
        task->report->writeStatus(report, percent, remaining, QStringLiteral("Running"));
    // A task can only have come from w, so testing the task covers w as well.
    if (task && w->parentWindow())
        w->parentWindow()->setTaskStatus(task->taskFilePath, QStringLiteral("Running"));
    o->m_lastPercent = percent;
}

// ---------------------------------------------------------------- worker side

bool CZ4UHD_file::SendToDevice(CWorkerThread *worker, const myCDB *clip)
{
    // Opens one reader for the pictures and, for a clip with sound, a second one on the same clip,
    // then lets SendFrames pull frames from both. Once a reader is open, the way out goes through
    // closeReaders.
    m_error.clear();
    CTask *task = worker ? worker->task() : nullptr;
    if (!task || !clip) {
        m_error = QStringLiteral("Error: Failed to open source video file");
        return false;
    }
    const KrvMedia &m = clip->m_entry.m_media;
    // The type name and the source type number go together: both are set for uncompressed clips,
    // and anything else keeps the Z4_HD pair. Both readers get the same pair.
    QString dbType = QStringLiteral("Z4_HD");
    int sourceType = 3;
    if (m.enc_type == QLatin1String("UNCOMP")) {
        dbType = QStringLiteral("Z4_UNCOMPRESSED");
        sourceType = 1;
    }
    const CProfile *profile = &task->job.profile;
    const bool hasAudio = m.audio_frames > 0;

    CMySource videoSource(clip->m_entry.m_folder, profile, 0, dbType, clip, QStringLiteral("Transfer"),
        QStringLiteral("-db_sendto"));
    auto video = std::make_unique<CMediaFile>();
    video->Init();
    video->m_pSettings = &globalSettings();
    video->m_dbType = dbType;
    video->m_bIgnoreAudio = true;
    video->m_bTransportStream = false;
    video->m_bPadAudio = 0;
    std::unique_ptr<CMySource> audioSource;
    std::unique_ptr<CMediaFile> audio;
    // Set only after a successful Open, so closeReaders leaves alone a reader that was not opened.
    bool videoOpen = false, audioOpen = false;
    // Captures by reference, so it sees the flags and the audio reader as they are when it is
    // called, not as they are here.
    const auto closeReaders = [&] {
        if (videoOpen) {
            video->ClearQueues();
            video->CloseCodecs();
            video->Close();
        }
        if (audioOpen) {
            audio->ClearQueues();
            audio->CloseCodecs();
            audio->Close();
        }
    };
    if (!videoSource.input(0)) {
        m_error = videoSource.errorText.isEmpty() ? QStringLiteral("Error: Failed to open source video file")
                                                  : videoSource.errorText;
        return false;
    }
    if (!video->Open(sourceType, videoSource.input(0), const_cast<CProfile *>(profile), false)) {
        // The text is copied before Close. videoOpen is still false here, so the reader is closed
        // directly.
        m_error = video->m_errorText.isEmpty() ? QStringLiteral("Error: Failed to open source video file")
                                               : video->m_errorText;
        video->Close();
        return false;
    }
    videoOpen = true;
    if (!video->FindStreams(true)) {
        m_error = video->m_errorText.isEmpty()
            ? QStringLiteral("Error: Failed to find stream information for video file")
            : video->m_errorText;
        closeReaders();
        return false;
    }
    if (hasAudio) {
        // The sound has a source of its own because the two readers advance separately: one or two
        // pictures per frame on one side, one sound packet on the other.
        audioSource = std::make_unique<CMySource>(clip->m_entry.m_folder, profile, 0, dbType, clip,
            QStringLiteral("Transfer"), QStringLiteral("-db_sendto"));
        audio = std::make_unique<CMediaFile>();
        audio->Init();
        audio->m_pSettings = &globalSettings();
        audio->m_dbType = dbType;
        audio->m_bIgnoreAudio = true;
        audio->m_bTransportStream = false;
        audio->m_bPadAudio = 0;
        audio->m_bHasAudio = true;
        if (!audioSource->input(0)) {
            m_error = QStringLiteral("Error: Failed to open source audio file");
            closeReaders();
            return false;
        }
        if (!audio->Open(sourceType, audioSource->input(0), const_cast<CProfile *>(profile), true)) {
            m_error = audio->m_errorText.isEmpty() ? QStringLiteral("Error: Failed to open source audio file")
                                                   : audio->m_errorText;
            // audioOpen is still false, so closeReaders takes care of the video reader alone.
            audio->Close();
            closeReaders();
            return false;
        }
        audioOpen = true;
        if (!audio->FindStreams(true)) {
            m_error = audio->m_errorText.isEmpty()
                ? QStringLiteral("Error: Failed to find stream information for audio file")
                : audio->m_errorText;
            closeReaders();
            return false;
        }
        if (CStream *s = audio->GetStream(0))
            s->m_audioBytesPerFrame = -999;
    }
    ReaderFrameSource source(*this, *video, audio.get());
    const bool ok = SendFrames(worker, clip->m_entry, source);
    // The readers may close only now: the frames SendFrames builds from lie in their queues.
    closeReaders();
    return ok;
}

// Reads a frame, builds one GOP per field into the slots in turn and lets the sender thread ship
// them. The result is true only when the clip was read to its end and the sender left no error
// text; on a plain cancel it is false with m_error empty.
bool CZ4UHD_file::SendFrames(CWorkerThread *worker, const CEntry &clip, Z4FrameSource &source)
{
    m_error.clear();
    m_pTransferThread = worker;
    // Both counts must be zero before the sender starts, since GOP positions and packet ids are
    // derived from them.
    m_nGopsSent = 0;
    m_nPicturesRead = 0;
    m_socket = -1;
    m_lastPercent.clear();
    CTask *task = worker ? worker->task() : nullptr;
    const KrvMedia &m = clip.m_media;
    const int P = m.dual3d ? 2 : 1;
    const QString rate = rateText2(m);
    // The total is one more than the stored field: video_frames 99 gives 100. Shorter sound lowers
    // it, as the clip ends with whichever runs out first: audio_frames 49 gives 50.
    m_nFramesTotal = int64_t(m.video_frames) + 1;
    if (m.audio_frames != 0 && m.audio_frames < m.video_frames)
        m_nFramesTotal = int64_t(m.audio_frames) + 1;
    const bool interlaced = isInterlacedStandard(m.video_standard);
    const int F = interlaced ? 2 : 1;
    m_bInterlacedTransfer = interlaced;
    const bool hasAudio = m.audio_frames > 0;

    // The silent sound of a frame without stored sound, made once.
    std::unique_ptr<uint8_t[]> silence;
    const int64_t silenceBytes = 16 * int64_t(audioSamplesPerFrame(QStringLiteral("Z4_HD"), rate, 0));
    std::unique_ptr<CCnxn_send_gop_thread> sender;
    const auto cancelled = [worker] { return worker && worker->cancelFlag.load(); };

    bool result = false;
    bool cancelledRun = false;
    bool clipEnded = false;
    // Connecting comes first, so without a unit no buffer is allocated and no thread is started.
    m_socket = connectData(task ? task->transferIp() : QString(), m_dataPort);
    if (m_socket < 0) {
        m_error = QStringLiteral("Error: Failed to create socket");
    } else {
        bool allocated = true;
        // The buffers are kept for later transfers, but size and flag are reset: a slot still
        // marked as filled by a failed transfer would otherwise be sent as the first GOP.
        for (Z4GopBuffer &slot : m_gop) {
            if (!slot.data)
                slot.data.reset(static_cast<uint8_t *>(std::malloc(Z4GopBuffer::kDataSize)));
            if (!slot.scratch)
                slot.scratch.reset(static_cast<uint8_t *>(std::malloc(Z4GopBuffer::kScratchSize)));
            allocated = allocated && slot.data && slot.scratch;
            slot.size = 0;
            slot.free.store(true, std::memory_order_release);
        }
        // The trailing () zeroes the buffer, and zero samples are the silence. With nothrow, a
        // lack of memory becomes an error text instead of an exception.
        silence.reset(new (std::nothrow) uint8_t[size_t(std::max<int64_t>(silenceBytes, 1))]());
        if (!allocated || !silence) {
            m_error = QStringLiteral("Error: Failed to allocate memory for the GOP buffers.");
        } else {
            // Started before the thread, which reads it for the time estimate.
            m_transferTime.start();
            sender = std::make_unique<CCnxn_send_gop_thread>(this);
            // run() does not set m_bRunning itself; it must be true from construction, or the
            // first check would take the new sender for a failed one.
            sender->start(QThread::InheritPriority);
            int s = 0;
            int64_t f = 0;
            // 0 go on, 1 cancelled, -1 failed (m_error set).
            const auto check = [&]() -> int {
                // Tested first, so a cancel wins when the sender has failed at the same moment.
                if (cancelled())
                    return 1;
                if (!sender->m_bRunning.load(std::memory_order_acquire)) {
                    m_error = sender->m_text;
                    return -1;
                }
                return 0;
            };
            for (;;) {
                int c = check();
                if (c == 1) {
                    cancelledRun = true;
                    break;
                }
                if (c < 0)
                    break;
                // Waiting for room before reading keeps a frame from being read that has nowhere
                // to go.
                if (!m_gop[s].free.load(std::memory_order_acquire)) {
                    QThread::msleep(kPollMs);
                    continue;
                }
                const CPacket *first = nullptr, *second = nullptr;
                const uint8_t *audio = nullptr;
                int64_t audioBytes = 0;
                QString error;
                const int r = source.readFrame(P, &first, &second, hasAudio, &audio, &audioBytes, &error);
                if (r < 0) {
                    m_error = error;
                    break;
                }
                if (r == 0) {
                    clipEnded = true;
                    break;
                }
                // The offset counts GOPs, so it is divided by the GOPs per frame. Interlaced with
                // offset 200, frame 3 of the clip gets 200 / 2 + 3 = 103, which ties the sound
                // cadence to the position on the unit.
                const int64_t cadenceFrame = m_nDeviceOffset / F + f;
                std::unique_ptr<uint8_t[]> swapped;
                // Sound of another type is replaced by silence, though its packets are still read
                // and can still end the clip.
                if (hasAudio && m.audio_type != 1) {
                    audio = silence.get();
                    audioBytes = 16
                        * int64_t(audioSamplesPerFrame(QStringLiteral("Z4_UNCOMPRESSED"), rate, int(cadenceFrame)));
                } else if (!hasAudio) {
                    audio = silence.get();
                    audioBytes = 16 * int64_t(audioSamplesPerFrame(QStringLiteral("Z4_HD"), rate, int(cadenceFrame)));
                }
                if (m.stream_type == 10 && audio && audioBytes > 1 && audio != silence.get()) {
                    // The stored JPEG 2000 clips keep their sound little-endian.
                    swapped.reset(new (std::nothrow) uint8_t[size_t(audioBytes)]);
                    if (!swapped) {
                        m_error = QStringLiteral("Error: Failed to create gop.");
                        break;
                    }
                    // The packet's data is const, so the swap goes into a copy: bytes a b c d e
                    // become b a d c e.
                    for (int64_t i = 0; i + 1 < audioBytes; i += 2) {
                        swapped[size_t(i)] = audio[i + 1];
                        swapped[size_t(i + 1)] = audio[i];
                    }
                    // An odd last byte has no partner and is copied as it is; the new buffer is
                    // not zeroed, so it would otherwise hold garbage.
                    if (audioBytes % 2)
                        swapped[size_t(audioBytes - 1)] = audio[audioBytes - 1];
                    audio = swapped.get();
                }
                bool failed = false;
                // Both fields are built from the same pictures, sound and cadence frame, and go
                // into successive slots.
                for (int field = 1; field <= F && !failed && !cancelledRun; ++field) {
                    for (;;) {
                        c = check();
                        if (c == 1)
                            cancelledRun = true;
                        // The first field finds its slot free from the test above; the second may
                        // have to wait until the sender has emptied the other one.
                        if (c != 0 || m_gop[s].free.load(std::memory_order_acquire))
                            break;
                        QThread::msleep(kPollMs);
                    }
                    if (c < 0)
                        failed = true;
                    if (c != 0)
                        break;
                    const int64_t n = BuildGop(m_gop[s].data.get(), clip, first, second, audio, audioBytes,
                        cadenceFrame, m_gop[s].scratch.get(), interlaced ? 1 : 0, field);
                    // For -1 the message is set here; for other negative values m_error is left as
                    // it stands.
                    if (n < 0) {
                        if (n == -1)
                            m_error = QStringLiteral("Error: Failed to create gop.");
                        failed = true;
                        break;
                    }
                    m_gop[s].size = uint64_t(n);
                    // The release store comes after data and size, so the sender sees both
                    // complete. From here on the slot belongs to the sender.
                    m_gop[s].free.store(false, std::memory_order_release);
                    s = 1 - s;
                }
                // Not before the last field, since BuildGop reads the packets and the sound of
                // this frame for both.
                source.releaseFrame();
                if (failed || cancelledRun)
                    break;
                ++f;
            }
            if (clipEnded) {
                QThread::msleep(1000);
                if (sender->m_bRunning.load(std::memory_order_acquire)) {
                    sender->m_bStop.store(true, std::memory_order_release);
                    sender->wait();
                }
                // run() clears the text after each GOP that got through, so text left here means
                // that one was not delivered.
                if (!sender->m_text.isEmpty()) {
                    m_error = sender->m_text;
                } else {
                    result = true;
                }
            } else if (cancelledRun) {
                // GOPs already filled are still delivered. A sender that had ended by itself
                // passes on its reason instead.
                if (sender->m_bRunning.load(std::memory_order_acquire)) {
                    sender->m_bStop.store(true, std::memory_order_release);
                    sender->wait();
                } else {
                    m_error = sender->m_text;
                }
            } else {
                // A failure: the sender delivers what is filled, then ends.
                sender->m_bStop.store(true, std::memory_order_release);
                // m_error already holds the cause, so the sender's own text is not copied over it.
                sender->wait();
            }
        }
    }
    // m_bRunning turns false shortly before the thread really ends. Destroying a QThread that
    // still runs aborts the program, so this waits for the real end.
    if (sender && sender->isRunning())
        sender->wait();
    // Reached after success, failure and cancel alike. The sender has finished by now, so the
    // socket is used by this thread alone.
    if (m_socket >= 0) {
        z4data_send_eject(m_socket);
        sock_close(m_socket);
        m_socket = -1;
    }
    return result;
}
