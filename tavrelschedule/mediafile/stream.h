#pragma once

// The packet queue of one stream of a media reader: a fixed set of packet
// slots that the reader fills in place and that decoder, encoder and writer
// threads claim, release and recycle in frame-number order. One mutex, shared
// by every queue of the process, guards all slots of all queues.

#include "media/audiodubbing.h"
#include "packet/packet.h"

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct SwrContext;

// One audio track of a stream: where its channels sit in the source frame
// (m_dubTrack.trackPos) and in the destination frame (m_dstChannel).
class CAudioTrack
{
public:
    CAudioTrack();
    virtual ~CAudioTrack();

    AudioDubTrack m_dubTrack;
    int32_t m_dstChannel = 0;
};

class CStream
{
public:
    static constexpr int kSlots = 34;
    static constexpr int64_t kEndMarker = -1000;
    static constexpr int64_t kEmpty = -1;

    CStream(int kind, int slotLimit);
    virtual ~CStream();
    CStream(const CStream &) = delete;
    CStream &operator=(const CStream &) = delete;

    // Lowers (or raises, up to 33) the number of slots in use.
    void setQueueLimit(int n);
    // Every slot empty and the per-stream state back to its start values.
    // The record owns its decoder and resampler handles: any still held are
    // released here.
    void Reset();
    // Every slot empty; the per-stream state stays.
    void Flush();

    // Filling. Slot indexes come from FindFreeSlot or FindSlot.
    int FindFreeSlot();
    bool StorePacket(int slot, const void *data, int64_t size, int64_t position, int64_t timestamp,
        bool needsDecode, bool needsConvert, bool outputReady, bool repeatFlag,
        const MediaIndexEntry *indexEntry, int pixelFormat, int kind,
        const void *extraData = nullptr, int64_t extraSize = 0, int64_t sideSize1 = 0,
        int64_t sideSize2 = 0, const void *sideData1 = nullptr, const void *sideData2 = nullptr,
        bool keepInUse = false, int int1 = 0, int int2 = 1, int64_t field1 = -1,
        int64_t field2 = -1, int64_t frameNumber = -1);
    // Fills the slot from a finished packet; the frame-buffer objects move
    // into the slot, the data buffer moves with takeBuffer and is copied
    // otherwise.
    bool StorePacketFrom(int slot, CPacket &source, bool takeBuffer);
    bool StoreTextPacket(int slot, const QString &text, bool needsDecode, bool needsConvert,
        bool outputReady, bool repeatFlag, int kind, bool inUse);
    void StoreEndMarker(int slot);
    bool AppendToPacket(int slot, const void *data, int64_t size);

    // Looking up. Lookups by number compare the low 32 bits of the request,
    // sign-extended, except PacketOfFrame.
    int FindSlot(int64_t frame, bool notReadyOnly);
    CPacket *Front();
    CPacket *FindPacket(int64_t frame);
    CPacket *PacketOfFrame(int64_t frame);
    CPacket *PacketAt(int slot) { return &m_packets[size_t(slot)]; }
    bool IsFrameReady(int64_t frame, bool requireDecoded, bool requireReady);
    bool HasEndMarker();
    int64_t LowestFrame();
    bool HasPendingWork();
    bool HasUndecoded();
    int64_t QueuedCount();
    int FreeSlots();
    QString ErrorText();
    CAudioTrack *AudioTrack(int index);

    // Handing out and giving back.
    CPacket *TakeNextPacket(int mode, bool inOrder, bool decodeStageOnly, bool encodeStage,
        int *status);
    void MarkPacketFree(CPacket *packet);
    // Gives a drain packet back for its next picture: its frame number is
    // read by every hand-out scan, so it moves on under the queue lock.
    void ReturnDrainPacket(CPacket *packet);
    void MarkSlotFree(int slot);
    void RecyclePacket(CPacket *packet);
    void RemovePacket(int64_t frame);
    // Removes every picture from `frame` on; false, removing nothing, while
    // another thread holds one of them.
    bool RemoveFramesFrom(int64_t frame);
    void DropFront();

    // Audio: bytes of the stream's byte sequence, and the samples of one
    // track run into an interleaved 16-bit buffer.
    bool ReadBytes(int64_t position, int64_t length, void *out);
    bool CopyTrackSamples(int trackIndex, int channelsToCopy, void *out, int sampleFrames,
        int outChannels, int mode);

    int64_t m_nextFrame = 0;
    int32_t m_lastFrame = -1;
    int32_t m_kind = 1;
    int32_t m_streamIndex = -1;
    int64_t m_bytesQueued = 0;

    // Decoding state of the media reader.
    AVCodecContext *m_pDecoder = nullptr; // built from the stream's parameters, owned
    std::array<SwrContext *, 16> m_resamplers{};
    std::array<SwrContext *, 16> m_tempoResamplers{};
    int32_t m_audioBytesPerFrame = 0;
    // Silence the reader has queued after the end of the sound to complete
    // a frame, counted over the stream's life: an owner tells by it whether
    // the end left any sound in the queue.
    int64_t m_endSilenceQueued = 0;
    bool m_bDecoderOpen = false;
    bool m_bVideoDecoderOpen = false;
    AVCodecContext *m_pEncoder = nullptr; // the encoder set-up's context, owned by it
    bool m_bEncode = false;
    bool m_bEncoderOpen = false;
    int32_t m_channels = 0;

    QString m_name;
    QString m_errorText;
    std::array<CPacket, kSlots> m_packets;
    std::vector<CAudioTrack> m_tracks;
    int64_t m_timeMark = -1;
    int32_t m_slotLimit = kSlots;
    int32_t m_count = 0;

private:
    static bool sameFrame(const CPacket &p, int64_t frame);
    static bool hasContent(const CPacket &p);
    int frontIndexLocked(bool endMarkerOnly) const;
    int findSlotLocked(int64_t frame, bool notReadyOnly) const;
    void recycleLocked(CPacket *packet);
    bool readBytesLocked(int64_t position, int64_t length, void *out) const;
    void releaseCodecState();
};
