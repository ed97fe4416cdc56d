#pragma once

// The executor's reader of one media source. A worker embeds it, re-inits it
// for every job and drives it from its own thread: open, find the streams,
// read packets into the per-stream queues (no thread of the reader fills
// them), let the encoder slots turn pictures into output frames, take those
// from the output video queue, close.

#include "encoderslot.h"
#include "stream.h"

#include "clipdb/krvmedia.h"
#include "clipdb/mpeg2headers.h"
#include "media/h264parser.h"
#include "media/sdkencodershm.h"
#include "media/vc1parser.h"
#include "media/vlmqtclient.h"
#include "platform/platform.h"
#include "sources/jobmodel.h"

#include <QList>
#include <QMutex>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

struct AVBSFContext;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
class CProfile;
class CSettings;
struct DeviceLink;
class MyFile;
namespace ASDCP::JP2K {
class FrameBuffer;
}

// Free audio helpers of the workers: widen a frame's interleaved 16-bit
// samples to the destination's channel count, as 16 or as 24 bits.
void remapChannels16(int16_t *dst, const int16_t *src, int srcBytes, int srcChannels, int dstChannels);
void expand16To24(uint8_t *dst, const int16_t *src, int srcBytes, int srcChannels, int dstChannels);
// Turns each 16-bit sample of a block to the other byte order, in place.
void swap16(uint8_t *p, int64_t bytes);

class CMediaFile : public QThread
{
public:
    struct FreeDeleter {
        void operator()(void *p) const { std::free(p); }
    };
    using Block = std::unique_ptr<uint8_t, FreeDeleter>;

    static constexpr int kMaxStreams = 20;

    CMediaFile();
    ~CMediaFile() override;

    // Life cycle.
    void Init();
    bool Open(int sourceType, CMyInputSource *source, CProfile *profile, bool audioOnly);
    bool FindStreams(bool findAll);
    void SetScaleCropPad(QSize scale, QPoint crop, QPoint pad);
    void CloseCodecs();
    void Close();

    // 1 read, 0 end, 3 queues full, -1 error (m_errorText), -2 no free slot
    // within 10 s.
    int ReadPacket(bool *videoRead, bool *audioRead);

    // Stream table.
    int AddStream();
    CStream *GetStream(int n);
    void RemoveStream(CStream *stream);
    CStream *GetVideoStream();
    void UpdateAudioChannelCounts();
    void SetStreamsNextFrame(int64_t frame);

    // Output video queue.
    bool QueueVideoPacket(CPacket *packet, int slot, bool flag);
    CPacket *FindVideoPacket(int64_t frame);
    bool IsFrameQueued(int64_t frame, bool flag);
    void RemoveVideoPacket(int64_t frame);
    void WakeUp();
    void ClearQueues();
    bool QueuesHaveRoom(int stereoscopic, int kindFilter);
    int WaitForFreeSlot(CStream *stream);

    // Encoder slots. The owner hands the factory once; the table of
    // m_maxEncoders slots is made then and kept for every job.
    void SetEncoderFactory(const EncoderSlotFactory &factory);
    CEncoderSlot *EncoderSlot(int i) const;
    int ThreadedEncoderCount() const;
    bool HasInlineEncoder() const;
    bool EncodersIdle() const;
    bool EncodersHealthy();
    bool StopEncoders(bool clearOutputQueue);
    int ServeInlineEncoders();

    // Clips on a remote Z4 unit (source type 2): the unit is positioned
    // over its control link and each field's or picture's data block is
    // fetched over its data channel.
    bool OpenRemoteClip();
    bool ConnectDataChannel(const QString &address, int &socket, QString &error);
    bool FindRemoteClipStreams(bool findAll);
    bool LocateField(DeviceLink *link, int64_t field, QString &error);
    bool ReadGopData(uint8_t *&data, int64_t &size, QString &error);
    bool ReloadRemoteClip(std::atomic<bool> *cancelFlag, const QString &clipId, QString &error);
    int ReadRemotePacket(bool *videoRead, bool *audioRead, CPacket *reread);
    int ReadDevicePacket(bool *videoRead, bool *audioRead, CPacket *reread, QString &error);
    // The unit's clip id, and giving up the link, socket, read setting and
    // kept files.
    QString RemoteClipId() const;
    void CloseRemoteClip();
    // An interrupted import kept what it had received in the resume folder;
    // those frames are replayed before reading goes on from the unit.
    bool OpenResumeFiles(const QString &folder, const QString &path);
    int ReadResumedPacket(bool *videoRead, bool *audioRead);

    QString m_unitAddress;
    int m_dataSocket = -1;
    bool m_bQvbDevice = false;
    int m_resumeMode = 0;
    // The next picture the writers take (from 0 on); the readers leave it alone.
    int64_t m_currentFrame = -1;
    // A unit clip's frame position: trim-in after discovery, one up per frame read.
    int64_t m_remoteFrame = -1;
    int64_t m_firstField = 0;
    int64_t m_nextField = 0;
    int64_t m_lastField = 0;
    DeviceLink *m_pLink = nullptr;
    std::unique_ptr<MyFile> m_resumeAudioData, m_resumeVideoData;
    std::unique_ptr<MyFile> m_resumeAudioIndex, m_resumeVideoIndex;
    QString m_resumeAudioPath, m_resumeVideoPath;
    MediaIndexEntry m_resumeAudioEntry, m_resumeVideoEntry;
    std::unique_ptr<MyFile> m_pResumeAudioMxf, m_pResumeVideoMxf;
    int64_t m_resumeDataSize = 0;
    // The unit's data port (tests point it at a simulator).
    uint16_t m_dataPort = 5000;

    // Frame-error list of remote reads.
    int PendingFrameCount();
    QList<QString> GetFrameList();
    void ClearFrameList();
    void AddFrameError(const QString &text);

    // Shared operations.
    int openStreamDecoder(AVStream *stream);
    void BuildGammaTables();
    static int paddingTo16(int n);

    // Local files, picture folders and plug-in streams.
    bool OpenFile();
    bool OpenPictureFolder();
    bool OpenVideoDecoder();
    bool FindStreamsFile(bool findAll);
    bool FindStreamsExtendedPictures(bool findAll);
    bool FindStreamsPlugin(bool findAll);
    // The picture-sequence pattern of the input's picture folder.
    QString PicturePattern() const;

    // Packet reading of those sources.
    int ReadFilePackets(bool *videoRead, bool *audioRead);
    int ReadVideoPacket(bool *videoRead, bool *audioRead, AVPacket *packet);
    int ReadPluginVideo(bool *videoRead);
    int ReadQuickTimeVideo(bool *videoRead);
    int DecodeVideoPacket(AVPacket *packet, AVFrame **frame, int *pixelFormat, bool feedPrevious);
    bool NeedsDecoding(AVCodecContext *codec);
    // dts in ticks of tickNum / tickDen seconds (the stream's time base);
    // m_dtsCorrection in 90 kHz ticks.
    void TrackDtsStep(int64_t dts, int tickNum, int tickDen);
    // A time stamp of such ticks in 90 kHz ticks; FFmpeg's no-value time
    // stamp stays what it is.
    static int64_t Ticks90k(int64_t timestamp, int tickNum, int tickDen);

    // Audio.
    bool InitAudio();
    int ReadAudioPacket(CStream *pluginStream, bool *audioRead);
    int ReadPluginAudio(CStream *stream, bool *audioRead);
    int ReadQuickTimeAudio(bool *audioRead);
    // Converts every frame of `in`; `out` grows to what comes out.
    int ResampleAudio(SwrContext *const *resamplers, AVCodecContext *decoder, std::vector<int16_t> &out,
        const void *in, int bytes);
    bool ReadAudioSamples(int16_t *out, int sampleFrames, int kind, int outChannels,
        bool *remainderQueued);
    int CheckAudioTracks();
    int IsAudioReady(int64_t frame, bool *ready);
    // The sound has ended and no trailer will queue more: the frames still
    // queued are its last.
    bool SoundEnded() const;
    // The frames of the pictures read so far, leader and trailer included,
    // for files and plug-in streams (-1 for other sources): sound past them
    // has no picture yet, and none at all once `*all` says every picture is
    // read.
    int64_t PictureFramesRead(bool *all) const;
    // The video ends with its first `pictures` pictures, as at the end of
    // the source: those read past them are left out and the coder gives
    // what it holds. 0 while a coder thread holds one of those left out
    // (try again), -1 on failure.
    int CutVideoAt(int64_t pictures);
    // The rate text of the sound's cadence: the input's, or the new rate of
    // the 23.98/29.97-to-24/30 option.
    QString audioRateText() const;
    CStream *FindAC3Stream();

    // Database clips: one side of a clip kept as raw essence with its frame
    // index (.idx) beside it.
    bool OpenDatabaseClip(bool audioOnly);
    bool FindDatabaseClipStreams(bool findAll);
    int ReadDatabaseClipPacket(bool *videoRead, bool *audioRead);

    // MXF clips: one OP-Atom track file.
    bool OpenMxfClip();
    bool FindMxfClipStreams(bool findAll);
    int ReadMxfClipPacket(bool *videoRead, bool *audioRead);

    // Leading and trailing frames, extended picture folders.
    bool MakeLeaderTrailer();
    int ReadLeadTrailFrame(int kind, bool *videoRead, bool *audioRead);
    int ReadExtendedPictures(bool *videoRead, bool *audioRead);
    // The path of picture n of the input's picture folder.
    QString ExtendedPicturePath(int64_t n) const;

    // Frame rates and start timing.
    int AudioSamplesForFrame(int n) const;
    bool IsIntegerFrameRate() const;
    bool ProbeTiming(int64_t byteLimit);

    // Video encoder set-up: re-wrap or encode, the destination's picture
    // figures, the FFmpeg encoder where one is needed, the encoder slots.
    // `alpha` is handed to every slot (pictures keep their alpha channel).
    bool OpenVideoEncoder(QString *message, bool startEncoders, int inputCount, bool alpha);
    void TargetKindFromFormat(const QString &format);
    bool SetEncoderFrameRate(AVCodecContext *encoder, const QString &rateText);
    bool StartEncoders(int inputCount, bool alpha);
    // Slots the memory this process may take holds, at most `wanted` and at
    // least one: each costs what the real coder takes for pictures of its
    // size, beside a reserve for the reader, the queues and the writer.
    static int SlotsForMemory(int wanted, bool fourK, const tavrel::platform::MemoryRoom &room);
    // What the process may still take when the slots start; the platform's
    // reading, which a test replaces.
    std::function<tavrel::platform::MemoryRoom()> m_readMemoryRoom = tavrel::platform::memoryRoom;
    // The processors a new reader shares among its coders; the platform's
    // count, which a test replaces to run the coders as a smaller machine.
    static inline std::function<int()> s_countProcessors = tavrel::platform::processorCount;

    // What the encoder set-up decided for the job.
    // Bit/s of a compressed destination; the bit depth for "UNCOMP"; the
    // recording bit-rate code for "JPEG 2000".
    int m_targetBitRate = 0;
    float m_bitsPerPixel = 0;
    int64_t m_bytesPerFrame = 0;
    bool m_bLongGop = false;
    QString m_gopText;
    int m_mpegProfile = 4;
    int m_mpegLevel = 4;
    // Set by the owner: -1 one pass; 0 and 1 the passes of a two-pass run,
    // whose statistics go through m_passLogPath.
    int m_encodePass = -1;
    QString m_passLogPath;
    // The first pass's statistics, read whole for the second; the encoder
    // context points at them, so they go only after the context.
    Block m_pPassLogData;
    // 47.95 and 48 frames per second have no MPEG-2 frame rate: two pictures
    // are coded as the two fields of one frame on the 23.98 or 24 time base.
    bool m_bFieldPairs = false;

    // Owner's settings (QuickTime library); null for none.
    CSettings *m_pSettings = nullptr;

    std::atomic<bool> *m_pCancelFlag = nullptr;
    int m_nbEncoders = 0;
    int m_nbProcessors = 1;
    FILE *m_pPassLogFile = nullptr;
    std::unique_ptr<float[]> m_linearTable;
    std::unique_ptr<float[]> m_xyzGammaTable;
    bool m_bNoAudio = false;
    std::atomic<bool> m_bReadingStopped{false};
    QWaitCondition m_packetReady;
    QWaitCondition m_slotFreed;
    QWaitCondition *m_pOwnerCondition = nullptr;
    bool m_bUnitSettingChanged = false;
    int m_readerIndex = -1;
    QString m_dbType = QStringLiteral("Korvel");
    int m_bPadAudio = 0;
    QString m_errorText;
    bool m_bIgnoreAudio = false;
    bool m_bTransportStream = false;
    bool m_bHasVideo = false;
    bool m_bHasAudio = false;
    AVCodecContext *m_pTargetContext = nullptr;
    CMyInputSource m_source;
    int m_sourceType = 0;
    bool m_bAviFile = false;
    bool m_bMovFile = false;
    CProfile *m_pProfile = nullptr;
    bool m_bIntraOnly = true;
    QString m_frameRateText = QStringLiteral("29.97");
    KrvMedia m_media;
    int64_t m_bigPictureCount = 0;
    int m_audioSampleRate = 48000;
    // Leading and trailing frames. The encoder slots count what they encoded
    // of each from their own threads.
    int m_leadTrailCounter = 0;
    int m_leadCount = 0;
    int m_trailCount = 0;
    std::atomic<int> m_leadFramesEncoded{0};
    std::atomic<int> m_trailFramesEncoded{0};
    bool m_bTrailerDone = false;
    bool m_bLeaderDone = false;
    // The filler picture in the destination's pixel format; its planes point
    // into m_pLeadTrailBuffer (av_malloc'd). Both owned, freed by Close.
    AVFrame *m_pLeadTrailFrame = nullptr;
    uint8_t *m_pLeadTrailBuffer = nullptr;
    bool m_bPassThrough = false;
    QList<QString> m_frameErrors;
    AVFormatContext *m_pAudioInput = nullptr;
    AVFormatContext *m_pVideoInput = nullptr;
    int64_t m_picturesQueued = 0;
    int64_t m_demuxFirstPicture = 0;
    int64_t m_demuxLastPicture = 0;
    VlmQtClient m_qt;
    bool m_bAudioOnly = true;
    bool m_bExtendedPictures = false;
    int64_t m_firstPicture = 0;
    int64_t m_lastPicture = 0;
    int64_t m_pictureCounter = 0;
    SdkEncoderShm m_shm;
    AVCodecContext *m_pPluginDecoder = nullptr;
    bool m_bMpeg2Source = false;
    Mpeg2SequenceHeader m_mpeg2Sequence;
    Mpeg2GopHeader m_mpeg2Gop;
    int m_gopParseResult = -1;
    // GOP tracking of the picture writer: the temporal reference that shows
    // first in the current GOP, and whether the next picture is the first.
    int32_t m_displayBase = 0;
    bool m_bFirstPicture = true;
    // The start picture the timing probe of a transport stream found: the
    // time it is shown at (sound starts there) and its decoding time
    // (pictures start there; INT64_MIN, FFmpeg's "no time", before a probe).
    int64_t m_videoStartPts = 0;
    int64_t m_videoStartDts = INT64_MIN;
    // The last time stamps read, in 90 kHz ticks.
    int64_t m_lastVideoDts = 0;
    int64_t m_lastAudioPts = 0;
    int64_t m_lastAudioDts = 0;
    int64_t m_prevVideoDts = 0;
    int64_t m_dtsCorrection = 0;
    bool m_bNoStartGop = false;
    bool m_bHeaderFound = false;
    bool m_bStartFound = false;
    // Encoder figures of the encoder set-up.
    int m_timecodeRate = 30;
    // GOP timecode start handed to an MPEG-2 encoder: frames of the first
    // GOP's timecode, or -9 when the source did not start with a GOP.
    int64_t m_gopTimecodeStart = -1;
    bool m_bEndQueued = false;
    int m_inputCount = 1;
    // Set by the encoder workers, which run on threads of their own: a
    // picture could not be decoded; pictures the decoder swallowed before
    // its first output (burnt-in numbers are lowered by it, so they start
    // at 1); a unit's device frame carried lines above its picture.
    std::atomic<bool> m_bDecodeFailed{false};
    std::atomic<int64_t> m_burnOffset{0};
    std::atomic<bool> m_bExtendedLines{false};
    // "jp2k_settings.txt" of the settings folder when it exists, else
    // empty; set by the owner, handed to the encoders' digital-cinema
    // coding.
    QString m_paramFile;
    // Database clip files (made by OpenDatabaseClip, closed by Close).
    std::unique_ptr<MyFile> m_essenceFile;
    std::unique_ptr<MyFile> m_indexFile;
    std::unique_ptr<MyFile> m_extDataFile;
    std::unique_ptr<MyFile> m_extIndexFile;
    QString m_indexPath;
    MediaIndexEntry m_indexEntry;
    // Sizes of the essence and extended-line files when they were opened:
    // index entries are checked against them before anything is allocated.
    int64_t m_essenceSize = 0;
    int64_t m_extDataSize = 0;
    // The MXF clip's track reader (made by OpenMxfClip, deleted by Close).
    std::unique_ptr<MyFile> m_pMxfReader;
    // Sample width of the MXF clip's sound, 16 or 24 bits.
    int m_mxfSampleBits = 16;
    // The JPEG 2000 edit unit buffer and the field pair buffer, kept from
    // one read to the next.
    std::unique_ptr<ASDCP::JP2K::FrameBuffer> m_jp2kUnit;
    Block m_jp2kPair;
    int64_t m_frameCounter = 0;
    bool m_bVideoEnded = false;
    bool m_bAudioEnded = false;
    // The pictures the video stream was given when they ended; -1 before.
    int64_t m_picturesAtEnd = -1;
    // The pictures the video ends with before the source's end; -1: none.
    int64_t m_pictureLimit = -1;
    // The resamplers gave what they held at the end of the sound.
    bool m_bResamplersDrained = false;
    // The frame whose sound the audio queues begin with; -1 while the owner
    // takes the sound by sizes of its own rather than frame by frame.
    int64_t m_audioFrame = -1;
    int m_padLeft = 0, m_padTop = 0, m_padRight = 0, m_padBottom = 0;
    int m_cropLeft = 0, m_cropTop = 0, m_cropRight = 0, m_cropBottom = 0;
    int m_scaleWidth = 0, m_scaleHeight = 0;
    QMutex m_mutex;
    int m_maxEncoders = 32;
    CMyInputSource *m_pSource = nullptr;
    CStream m_videoQueue;
    CPacket m_packet;
    int m_queueLimit = 3;
    std::array<std::unique_ptr<CStream>, kMaxStreams> m_streams;
    int m_nbStreams = 0;
    H264StreamInfo m_h264State{};
    Vc1Parser m_vc1Parser;
    AVBSFContext *m_pAnnexBFilter = nullptr;

    // The plug-in stream's frame kind: 3 for H.264 pictures, 1 otherwise.
    int m_pluginFrameKind = 1;
    // A copy-path MPEG-2 packet without a picture header is waiting to see
    // whether it was the last one.
    bool m_bDamagedPicture = false;
    // The movie client renders this source's pictures, its sound.
    bool m_bQuickTimeVideo = false;
    bool m_bQuickTimeAudio = false;
    // Pictures the picture-sequence demuxer gave so far.
    int64_t m_picturesRead = 0;
    // The first decoding time stamp of the video has been kept.
    bool m_bDtsSeen = false;
    // Set by the shared-memory reader on an end-of-stream record.
    bool m_bShmEnded = false;
    // Bytes of a plug-in stream: all it will deliver and what it delivered
    // so far; the conversion engine's progress is measured with them.
    int64_t m_pluginTotalBytes = 0;
    int64_t m_pluginDoneBytes = 0;

private:
    bool outputReadyMark() const;
    bool leadingDue() const;
    bool findClipStreams(bool findAll);
    int endOfClip();
    int endOfMxfTrack();
    int moveToOutputQueue(CStream *stream);
    bool openExtendedLines(const QString &ext);
    int readExtendedLines(int64_t n, bool longEntries, Block ext[2], int64_t extSize[2]);
    int mxfReadFailed(int64_t n, int64_t count, bool picture);
    int64_t mxfListedPictures() const;
    // The warning of a source whose last frame, listed by its index, could
    // not be read whole.
    static QString damagedLastFrameText(const QString &path);
    bool mxfFieldPairs() const;
    bool trailingDue() const;
    void freeLeadTrailPicture();
    bool makeBlackFiller(int width, int height, int format);
    bool makeFileFiller(int width, int height, int format);
    bool bigEndianAudio() const;
    bool cancelled() const { return m_pCancelFlag && m_pCancelFlag->load(); }
    bool storeVideo(CStream *stream, int slot, const uint8_t *data, int64_t size,
        int64_t timestamp, bool needsDecode, bool needsConvert, int kind, int pixelFormat,
        const void *extra, int64_t extraSize, bool keepInUse);
    bool isLongGopFormat() const;
    int64_t gopTimecodeStart(AVCodecContext *enc) const;
    void setGopTimecodeStart(AVCodecContext *enc, int64_t value);
    bool isPostProductionProfile() const;
    bool geometryUnchanged() const;
    bool selectEye(bool *drop);
    int endOfVideo(bool *videoRead, bool *audioRead);
    int startMpeg2(CStream *stream, AVPacket *packet);
    int decodeAudioPacket(CStream *stream, AVStream *avStream, AVPacket *packet, bool *audioRead);
    int queueAudioChunk(CStream *stream, const uint8_t *data, int bytes, int64_t pts, int *slot,
        bool *audioRead);
    // The pairs of `channels` interleaved 16-bit channels through one
    // resampler table; a null `in` drains what the table still holds.
    int resamplePairs(SwrContext *const *resamplers, int channels, std::vector<int16_t> &out, const void *in,
        int bytes);
    // The 48048-to-48000 Hz stage of the 23.98/29.97-to-24/30 option, for
    // every reader of sound: made for `stream` when the option applies.
    bool initTempoStage(CStream *stream);
    // Native 16-bit samples through the stream's tempo stage, if it has one;
    // `samples` and `bytes` then describe what came out.
    void retime(CStream *stream, int channels, int16_t **samples, int *bytes);
    // At the end of the sound: what the stream's resamplers still hold, into
    // its queue.
    int drainResamplers(CStream *stream, bool *audioRead);
    // Silence that completes the frame in which the stream's queued sound
    // ends; 0 when it ends with a frame.
    int64_t silenceToCompleteFrame(const CStream *stream) const;
    bool otherSourceOpen(int type);
    // The H.264 steps of a plug-in picture: Annex B payload, decoder, SPS
    // and key picture at the start. 1 to store the record, else the result.
    int preparePluginH264(uint8_t **record, int64_t *size, Block *filtered);
    // What a read from the encoder's segment means for its stream: 0 the
    // stream ended, -1 failed, 1 nothing to store this time, 2 a record.
    int shmRecordOutcome(int r);
    // A picture the encoder or a movie hands over whole: a buffer of the
    // largest picture and a free slot of the video stream, which goes back
    // unless the picture is stored.
    struct PictureRead {
        CStream *video = nullptr;
        Block buffer;
        int64_t capacity = 0;
        int slot = -1;
        bool held = false;
        ~PictureRead();
    };
    // 1 with a buffer for a picture of `width` x `height` (at up to 8 bytes
    // a pixel, with the reader's trailer) and the slot ready; -1 with the
    // error text (allocError when the buffer cannot be had); -2 when
    // reading stops.
    int beginPictureRead(const char *allocError, int width, int height, PictureRead &read);
    // Stores the picture in the read's slot; 1, or -1 with the stream's text.
    int storePictureRead(PictureRead &read, const uint8_t *data, int64_t size, bool *videoRead);

    // Encoder set-up helpers.
    void resetEncoderSetup();
    void releaseEncoderContexts();

    std::vector<std::unique_ptr<CEncoderSlot>> m_encoders;
    // 302M decoder state of the audio streams, by FFmpeg stream index.
    std::vector<std::unique_ptr<struct S302mCodecState>> m_s302m;
    std::vector<std::unique_ptr<struct S302mParser>> m_s302mParsers;
    // Audio work buffers, grown as needed and kept for the next packet.
    std::vector<int16_t> m_decodeBuffer, m_resampleBuffer, m_tempoBuffer, m_pairIn, m_pairOut;
};
