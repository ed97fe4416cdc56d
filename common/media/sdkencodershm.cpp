/*
 * Polls a shared-memory slot that another process fills and copies its records into the caller's
 * buffer. Each readFrame call derives a segment name, maps that segment unless it is already
 * mapped, tests the ready byte, acts on the kind byte and then clears the ready byte. One mapping
 * is held at a time, so switching between video and audio remaps, while record counts and wait
 * times are kept per stream.
 */
#include "sdkencodershm.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Time without records before the reader warns (ms).
constexpr qint64 kSilenceWarnMs = 10000;
// A gap between two records worth a warning (ms).
constexpr qint64 kGapWarnMs = 3000;

// Acquire order keeps the reads of kind, length and payload behind this load, so a set ready byte
// goes with the record written before it, provided the writer releases it.
uint8_t loadReady(const uint8_t *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void storeReady(uint8_t *p, uint8_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

SdkEncoderShm::SdkEncoderShm()
    : m_now(steadyMs)
{
}

void SdkEncoderShm::setClock(Clock nowMs) { m_now = nowMs ? std::move(nowMs) : Clock(steadyMs); }

SdkEncoderShm::~SdkEncoderShm() { detach(); }

void SdkEncoderShm::setChannel(int channelBase, bool *endFlag)
{
    m_channelBase = channelBase;
    // The flag stays the caller's, must outlive its use here and may be null. The mapping is kept:
    // a changed base alters the next video name, which makes readFrame attach anew.
    m_endFlag = endFlag;
    m_error.clear();
}

QString SdkEncoderShm::segmentName(int channel, bool video) const
{
    // With base 2, channel 1 gives v1003 for video and a2001 for audio, as the base enters only
    // the video name.
    if (video)
        return QStringLiteral("Velmora_SDK_encoder_v%1").arg(channel + m_channelBase + 1000);
    return QStringLiteral("Velmora_SDK_encoder_a%1").arg(channel + 2000);
}

void SdkEncoderShm::detach()
{
    if (m_base)
        munmap(m_base, m_size);
    m_base = nullptr;
    m_size = 0;
}

// The segment must belong to this user and be closed to everyone else: the
// records it carries go straight into our media pipeline.
bool SdkEncoderShm::attach(const QString &name)
{
    detach();
    // The key is stored even if attaching fails; readFrame also tests m_base, so its next call
    // tries again.
    m_key = name;
    const QByteArray posixName = "/" + QFile::encodeName(name);
    const int fd = shm_open(posixName.constData(), O_RDWR | O_NOFOLLOW, 0600);
    QString reason;
    if (fd < 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
    } else {
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            reason = QString::fromLocal8Bit(std::strerror(errno));
        } else if (st.st_uid != geteuid()) {
            reason = QStringLiteral("The segment belongs to another user.");
        } else if ((st.st_mode & 077) != 0) {
            reason = QStringLiteral("The segment is open to other users.");
        } else if (st.st_size < static_cast<off_t>(kHeaderSize)) {
            // readFrame reads m_base[0] to m_base[5] and subtracts kHeaderSize from m_size, which
            // would wrap around for a smaller segment.
            reason = QStringLiteral("The segment is too small.");
        } else {
            void *p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED) {
                reason = QString::fromLocal8Bit(std::strerror(errno));
            } else {
                m_base = static_cast<uint8_t *>(p);
                m_size = static_cast<uint64_t>(st.st_size);
            }
        }
        close(fd);
    }
    if (!m_base) {
        m_error = QStringLiteral("Error: Failed to attach to shared memory segment id %1. %2").arg(name, reason);
        return false;
    }
    ++m_attachCount;
    return true;
}

int SdkEncoderShm::readFrame(int channel, bool video, uint8_t **buffer, int64_t *byteCount, uint64_t capacity)
{
    *byteCount = 0;
    m_error.clear();
    const QString key = segmentName(channel, video);
    int64_t &since = video ? m_videoSince : m_audioSince;
    uint64_t &records = video ? m_videoRecords : m_audioRecords;
    // The wait starts before the attach, so time spent without a segment counts as silence too.
    if (channel != -1 && since < 0)
        since = m_now();
    if (key != m_key || !m_base) {
        if (!attach(key))
            return 0;
    }

    uint8_t *ready = m_base;
    if (loadReady(ready) == 0) {
        // The start time moves only when a record is copied, so past ten seconds this warning
        // returns on every poll until one arrives.
        if (channel != -1 && m_now() - since > kSilenceWarnMs) {
            m_error = video ? QStringLiteral("Warning! Deamon did not receive any video data during %1 seconds. "
                                             "Last video frame indicator is %2")
                            : QStringLiteral("Warning! Deamon did not receive any audio data during %1 seconds. "
                                             "Last audio frame indicator is %2");
            m_error = m_error.arg(kSilenceWarnMs / 1000).arg(records);
        }
        return -1;
    }

    int result = -1;
    const uint8_t kind = m_base[1];
    if (kind == kKindData0 || kind == kKindData1) {
        // Bytes 00 01 51 80 give a payload of 86400, so 86524 bytes are copied and the segment
        // must have at least 86530. The sum is 64-bit, so the largest length cannot wrap.
        const uint64_t length = (uint64_t(m_base[2]) << 24) | (uint64_t(m_base[3]) << 16)
            | (uint64_t(m_base[4]) << 8) | uint64_t(m_base[5]);
        const uint64_t recordSize = length + kRecordPrefix;
        // A record that fails either size check is dropped, because the slot is released at the
        // end in any case.
        if (recordSize > m_size - kHeaderSize) {
            m_error = QStringLiteral("Error: Record of %1 bytes does not fit in its segment of %2 bytes.")
                          .arg(recordSize)
                          .arg(m_size);
        } else if (!buffer || !*buffer || recordSize > capacity) {
            m_error = QStringLiteral("Error: Record of %1 bytes does not fit in a buffer of %2 bytes.")
                          .arg(recordSize)
                          .arg(capacity);
        } else {
            std::memcpy(*buffer, m_base + kHeaderSize, recordSize);
            *byteCount = static_cast<int64_t>(recordSize);
            ++records;
            result = 1;
            if (channel != -1) {
                const int64_t now = m_now();
                // A late record still returns 1, so a non-empty error text does not mean that the
                // read failed.
                if (now - since > kGapWarnMs) {
                    m_error = video
                        ? QStringLiteral("Warning! Time elapsed before to get new video data is %1 ms.")
                        : QStringLiteral("Warning! Time elapsed before to get new audio data is %1 ms.");
                    m_error = m_error.arg(now - since);
                }
                since = now;
            }
        }
    } else if (kind == kKindNoData0 || kind == kKindNoData1) {
        result = -2;
    } else if (kind == kKindEnd) {
        // The result stays -1, as for an empty slot; only the flag tells the caller that the
        // stream ended.
        if (m_endFlag)
            *m_endFlag = true;
    }
    // Hand the slot back only after the copy is complete.
    storeReady(ready, 0);
    return result;
}
