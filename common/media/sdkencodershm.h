#pragma once

// Reading side of the SDK encoder's hand-over: the encoder process puts one
// video frame or audio block at a time into a named shared-memory segment per
// stream and channel; the reader polls, copies the record out and gives the
// slot back by clearing the ready byte.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

class SdkEncoderShm {
public:
    // Record kinds of the segment header's second byte.
    static constexpr uint8_t kKindNoData0 = 0x20;
    static constexpr uint8_t kKindNoData1 = 0x21;
    static constexpr uint8_t kKindData0 = 0x22;
    static constexpr uint8_t kKindData1 = 0x23;
    static constexpr uint8_t kKindEnd = 0x26;
    // Ready byte, kind byte and the big-endian payload length.
    static constexpr uint64_t kHeaderSize = 6;
    // The part of every record before its payload.
    static constexpr uint64_t kRecordPrefix = 124;

    SdkEncoderShm();
    ~SdkEncoderShm();
    SdkEncoderShm(const SdkEncoderShm &) = delete;
    SdkEncoderShm &operator=(const SdkEncoderShm &) = delete;

    void setChannel(int channelBase, bool *endFlag);

    // Milliseconds of a monotonic clock; the silence and gap warnings are
    // measured with it (a steady clock unless a test sets its own).
    using Clock = std::function<int64_t()>;
    void setClock(Clock nowMs);

    // 1 a record was copied into *buffer (capacity bytes), -2 the slot holds
    // no data, -1 nothing to take (nothing ready, end of stream, a kind or a
    // length that cannot be used), 0 the segment could not be attached.
    // Channel -1 reads without timing warnings.
    int readFrame(int channel, bool video, uint8_t **buffer, int64_t *byteCount, uint64_t capacity);

    // The segment name of a stream and channel ("Velmora_SDK_encoder_v1003").
    QString segmentName(int channel, bool video) const;

    QString errorText() const { return m_error; }
    uint64_t videoRecords() const { return m_videoRecords; }
    uint64_t audioRecords() const { return m_audioRecords; }
    bool isAttached() const { return m_base != nullptr; }
    // How many times a segment was attached (tests check re-use).
    int attachCount() const { return m_attachCount; }

private:
    bool attach(const QString &name);
    void detach();

    QString m_error;
    uint64_t m_videoRecords = 0;
    uint64_t m_audioRecords = 0;
    Clock m_now;
    // Start of each stream's wait for its next record; -1 before its first read.
    int64_t m_videoSince = -1;
    int64_t m_audioSince = -1;
    QString m_key;
    uint8_t *m_base = nullptr;
    uint64_t m_size = 0;
    bool *m_endFlag = nullptr;
    int m_channelBase = 0;
    int m_attachCount = 0;
};
