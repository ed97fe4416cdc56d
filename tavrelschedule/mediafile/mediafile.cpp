/*
 * Opens a media source, finds its streams, reads packets and carries encoded video through a
 * shared output queue. Open() stores a numeric source type, and FindStreams() and ReadPacket()
 * later branch on it, so Open() has to come first. Streams live in a fixed set of preallocated
 * records in which an index of -1 marks a free one. Encoder slots, threaded or served inline, are
 * created through a factory and work beside the output queue, which the owner drains by frame
 * number. Failures are reported through return values, often with a message in m_errorText.
 */
#include "mediafile.h"

#include "cadence.h"
#include "myfile.h"

#include "mxf/AS_DCP.h"

#include "media/ffwrappers.h"
#include "media/s302m.h"
#include "settings/profile.h"
#include "settings/utils.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

// The stream records must exist before Init() runs, because Init() resets each of them through its
// pointer.
CMediaFile::CMediaFile()
    : m_source(QString(), false, QString()), m_qt(nullptr, nullptr), m_videoQueue(1, CStream::kSlots)
{
    m_packet.reset(false);
    m_maxEncoders = 32;
    m_nbProcessors = std::max(1, s_countProcessors());
    // With 8 processors the limit is 10; from 31 processors upward it stays at 33. The video queue
    // gets twice that, so 20 and at most 66.
    m_queueLimit = std::min(m_nbProcessors + 2, 33);
    for (auto &s : m_streams)
        s = std::make_unique<CStream>(1, CStream::kSlots);
    m_videoQueue.setQueueLimit(2 * m_queueLimit);
    vc1ParserInit(&m_vc1Parser);
    Init();
}

CMediaFile::~CMediaFile()
{
    // Running encoder threads must have ended before their slot objects are destroyed on the next
    // line.
    StopEncoders(false);
    m_encoders.clear();
    ClearQueues();
    releaseEncoderContexts();
    // Decoders and resamplers left open by an owner that did not close.
    for (auto &s : m_streams)
        s->Reset();
    if (m_pPassLogFile)
        std::fclose(m_pPassLogFile);
    m_pPassLogFile = nullptr;
    // The FFmpeg free and close calls accept a null pointer and null the variable afterwards, so
    // they do no harm when Close() or CloseCodecs() has already run.
    avcodec_free_context(&m_pPluginDecoder);
    av_bsf_free(&m_pAnnexBFilter);
    avformat_close_input(&m_pVideoInput);
    avformat_close_input(&m_pAudioInput);
    vc1ParserFree(&m_vc1Parser);
    for (auto &state : m_s302m)
        if (state)
            s302mDecodeClose(state.get());
    freeLeadTrailPicture();
}

// Puts the object back to its empty state. Inputs, filter and plugin decoder are set to null
// without being freed, so whatever is open must be closed before this is called.
void CMediaFile::Init()
{
    m_pAnnexBFilter = nullptr;
    m_h264State = H264StreamInfo{};
    m_bReadingStopped = false;
    m_bEndQueued = false;
    m_bDecodeFailed = false;
    m_burnOffset = 0;
    m_bExtendedLines = false;
    m_bVideoEnded = false;
    m_bAudioEnded = false;
    m_picturesAtEnd = -1;
    m_pictureLimit = -1;
    m_bResamplersDrained = false;
    m_audioFrame = -1;
    m_bHasVideo = false;
    m_bHasAudio = false;
    m_bIgnoreAudio = false;
    m_bTransportStream = false;
    m_bExtendedPictures = false;
    m_pOwnerCondition = nullptr;
    m_readerIndex = -1;
    for (auto &s : m_streams)
        s->Reset();
    m_nbStreams = 0;
    m_videoQueue.Flush();
    m_pSource = nullptr;
    m_frameCounter = 0;
    m_errorText.clear();
    m_frameRateText = QStringLiteral("29.97");
    m_audioSampleRate = 48000;
    krv_media_init(&m_media);
    m_media.video_chroma = 1;
    m_media.audio_type = 1;
    m_pProfile = nullptr;
    {
        // The error list is shared with AddFrameError() and the list accessors, which take the
        // same mutex.
        QMutexLocker lock(&m_mutex);
        m_frameErrors.clear();
    }
    m_pAudioInput = nullptr;
    m_pVideoInput = nullptr;
    m_bAudioOnly = true;
    m_padLeft = m_padTop = m_padRight = m_padBottom = 0;
    m_cropLeft = m_cropTop = m_cropRight = m_cropBottom = 0;
    m_scaleWidth = m_scaleHeight = 0;
    // The encoder loops run up to this count and not up to the number of created slots, so at zero
    // they treat no slot as active.
    m_nbEncoders = 0;

    // Per-type state.
    m_bPadAudio = 0;
    m_pTargetContext = nullptr;
    m_bAviFile = false;
    m_bMovFile = false;
    m_bIntraOnly = true;
    m_bigPictureCount = 0;
    m_leadTrailCounter = 0;
    m_leadCount = 0;
    m_trailCount = 0;
    m_leadFramesEncoded = 0;
    m_trailFramesEncoded = 0;
    m_bTrailerDone = false;
    m_bLeaderDone = false;
    m_bPassThrough = false;
    m_picturesQueued = 0;
    m_demuxFirstPicture = 0;
    m_demuxLastPicture = 0;
    m_firstPicture = 0;
    m_lastPicture = 0;
    m_pictureCounter = 0;
    m_pPluginDecoder = nullptr;
    m_bMpeg2Source = false;
    m_mpeg2Sequence = Mpeg2SequenceHeader();
    m_mpeg2Gop = Mpeg2GopHeader();
    m_gopParseResult = -1;
    m_displayBase = 0;
    m_bFirstPicture = true;
    m_videoStartPts = 0;
    m_videoStartDts = INT64_MIN;
    m_lastVideoDts = 0;
    m_lastAudioPts = 0;
    m_lastAudioDts = 0;
    m_prevVideoDts = 0;
    m_dtsCorrection = 0;
    m_bNoStartGop = false;
    m_bHeaderFound = false;
    m_bStartFound = false;
    m_inputCount = 1;
    m_indexPath.clear();
    m_indexEntry = MediaIndexEntry();
    m_essenceSize = 0;
    m_extDataSize = 0;
    m_mxfSampleBits = 16;
    m_pluginFrameKind = 1;
    m_bDamagedPicture = false;
    m_bQuickTimeVideo = false;
    m_bQuickTimeAudio = false;
    m_picturesRead = 0;
    m_bDtsSeen = false;
    m_bShmEnded = false;
    m_gopTimecodeStart = -1;
    m_unitAddress.clear();
    m_dataSocket = -1;
    m_bQvbDevice = false;
    m_resumeMode = 0;
    m_currentFrame = -1;
    m_remoteFrame = -1;
    m_pLink = nullptr;
    resetEncoderSetup();
}

bool CMediaFile::otherSourceOpen(int)
{
    // Database, remote and MXF clips are read by their own readers.
    m_errorText = QStringLiteral("Error: Unknown source type");
    return false;
}

// Picks the opener for the source type. A null profile fails at once with an empty error text,
// before the type or source is stored. A null source is meant for audio only.
bool CMediaFile::Open(int sourceType, CMyInputSource *source, CProfile *profile, bool audioOnly)
{
    m_errorText.clear();
    // Parser state from an earlier clip must not leak into the new one.
    vc1ParserFree(&m_vc1Parser);
    vc1ParserInit(&m_vc1Parser);
    if (!profile)
        return false;
    if (source) {
        // The object works on its own copy and m_pSource points at that copy, so the caller's
        // pointer is not kept here.
        m_source = *source;
        m_pSource = &m_source;
        m_media = source->clip.m_entry.m_media;
    } else {
        m_pSource = nullptr;
        if (!audioOnly)
            m_errorText = QStringLiteral("Error: Open() should look for audio only");
    }
    m_bAudioOnly = audioOnly;
    m_sourceType = sourceType;
    m_pProfile = profile;
    switch (sourceType) {
    case 0:
        return OpenFile();
    case 1:
        return OpenDatabaseClip(audioOnly);
    case 2:
        return OpenRemoteClip();
    case 3:
        return OpenMxfClip();
    case 4:
        // Nothing is opened for this type at this stage; FindStreams() passes it to the plugin
        // path.
        return true;
    default:
        m_errorText = QStringLiteral("Error: Unknown source type");
        return false;
    }
}

bool CMediaFile::FindStreams(bool findAll)
{
    m_errorText.clear();
    switch (m_sourceType) {
    case 1:
        return FindDatabaseClipStreams(findAll);
    case 2:
        return FindRemoteClipStreams(findAll);
    case 3:
        return FindMxfClipStreams(findAll);
    case 4:
        return FindStreamsPlugin(findAll);
    default:
        // Type 0 arrives here, as it has no case of its own. The extended picture flag must
        // already be set at this point to select the other search.
        return m_bExtendedPictures ? FindStreamsExtendedPictures(findAll) : FindStreamsFile(findAll);
    }
}

// Each point value is applied to both opposite edges: a crop of (8, 4) sets 8 left and right and 4
// top and bottom, 16 columns and 8 rows in total.
void CMediaFile::SetScaleCropPad(QSize scale, QPoint crop, QPoint pad)
{
    m_scaleWidth = scale.width();
    m_scaleHeight = scale.height();
    m_cropLeft = m_cropRight = crop.x();
    m_cropTop = m_cropBottom = crop.y();
    m_padLeft = m_padRight = pad.x();
    m_padTop = m_padBottom = pad.y();
}

// Passes the call to the reader for the source type and returns its result. Once reading is
// stopped it returns 0 and leaves the caller's flags as they were.
int CMediaFile::ReadPacket(bool *videoRead, bool *audioRead)
{
    bool v = false, a = false;
    // Null outputs are redirected to locals, so the readers and the wake-up test at the end can
    // dereference them unconditionally.
    if (!videoRead)
        videoRead = &v;
    if (!audioRead)
        audioRead = &a;
    if (m_bReadingStopped)
        return 0;
    int result;
    switch (m_sourceType) {
    case 0:
        result = m_bExtendedPictures ? ReadExtendedPictures(videoRead, audioRead)
                                     : ReadFilePackets(videoRead, audioRead);
        break;
    case 4:
        result = ReadFilePackets(videoRead, audioRead);
        break;
    case 1:
        result = ReadDatabaseClipPacket(videoRead, audioRead);
        break;
    case 2: {
        if (m_resumeMode > 0) {
            result = ReadResumedPacket(videoRead, audioRead);
            // Any nonzero result, errors included, ends this call. Zero moves on to the live
            // source within the same call, so the caller sees no gap.
            if (result != 0)
                break;
            // The kept frames are used up: on from the unit.
            m_resumeMode = 0;
            if (!OpenRemoteClip()) {
                result = -1;
                break;
            }
        }
        // Held during the whole remote read, so other threads calling AddFrameError() or the list
        // accessors wait until it returns.
        QMutexLocker lock(&m_mutex);
        result = ReadRemotePacket(videoRead, audioRead, nullptr);
        break;
    }
    case 3:
        result = ReadMxfClipPacket(videoRead, audioRead);
        break;
    default:
        m_errorText = QStringLiteral("Error: Unknown source type");
        result = -1;
        break;
    }
    if (*videoRead)
        m_packetReady.wakeAll();
    return result;
}

// Returns the index of a free record, or -1 when all are taken. The record is counted but not
// marked, so the caller must set its m_streamIndex before the next call, or the same index comes
// back again.
int CMediaFile::AddStream()
{
    for (int i = 0; i < kMaxStreams; ++i) {
        if (m_streams[size_t(i)]->m_streamIndex == -1) {
            ++m_nbStreams;
            return i;
        }
    }
    return -1;
}

// Checked against the fixed capacity and not the number of streams in use, so the record returned
// may be a free one.
CStream *CMediaFile::GetStream(int n)
{
    if (n < 0 || n >= kMaxStreams)
        return nullptr;
    return m_streams[size_t(n)].get();
}

// The count drops on every call with a non-null record, so pass a record that is in use, and only
// once.
void CMediaFile::RemoveStream(CStream *stream)
{
    if (!stream)
        return;
    stream->Reset();
    --m_nbStreams;
}

CStream *CMediaFile::GetVideoStream()
{
    m_errorText.clear();
    for (int i = 0; i < m_nbStreams && i < kMaxStreams; ++i)
        if (m_streams[size_t(i)]->m_kind == 0)
            return m_streams[size_t(i)].get();
    return nullptr;
}

// Audio records (kind 1) take their count from the clip's media entry when they have no input
// index or the source type is 1, otherwise from the open audio input. A missing input or an index
// beyond its streams ends the pass, leaving that record and later ones unchanged.
void CMediaFile::UpdateAudioChannelCounts()
{
    for (int i = 0; i < m_nbStreams && i < kMaxStreams; ++i) {
        CStream *s = m_streams[size_t(i)].get();
        if (s->m_kind != 1)
            continue;
        if (s->m_streamIndex == -1 || m_sourceType == 1) {
            s->m_channels = m_media.audio_tracks;
            continue;
        }
        if (!m_pAudioInput || s->m_streamIndex >= int(m_pAudioInput->nb_streams))
            return;
        s->m_channels = m_pAudioInput->streams[s->m_streamIndex]->codecpar->ch_layout.nb_channels;
    }
}

void CMediaFile::SetStreamsNextFrame(int64_t frame)
{
    for (auto &s : m_streams)
        if (s->m_streamIndex != -1)
            s->m_nextFrame = frame;
}

// A slot of -1 means that a free one is looked for here; any other value is taken as a slot the
// caller already holds and is used without waiting.
bool CMediaFile::QueueVideoPacket(CPacket *packet, int slot, bool flag)
{
    if (!packet)
        return false;
    // The wait for a free output slot also ends on cancel or stop, so that
    // an encoder slot never hangs on an owner that stopped draining.
    while (slot == -1) {
        slot = m_videoQueue.FindFreeSlot();
        if (slot != -1)
            break;
        if (cancelled() || m_bReadingStopped)
            return false;
        QThread::msleep(100);
    }
    const bool ok = m_videoQueue.StorePacketFrom(slot, *packet, flag);
    if (m_pSource && m_source.type == QLatin1String("Picture folder") && !m_bExtendedPictures)
        ++m_picturesQueued;
    // Tells a waiting owner that the output queue has changed; the condition is optional.
    if (m_pOwnerCondition)
        m_pOwnerCondition->wakeAll();
    return ok;
}

CPacket *CMediaFile::FindVideoPacket(int64_t frame)
{
    return m_videoQueue.FindPacket(frame);
}

bool CMediaFile::IsFrameQueued(int64_t frame, bool flag)
{
    return m_videoQueue.FindSlot(frame, flag) != -1;
}

// Wakes threads waiting on m_slotFreed. QueueVideoPacket() does not wait on it but polls, so it
// notices the room at its next try, after about 100 ms.
void CMediaFile::RemoveVideoPacket(int64_t frame)
{
    m_videoQueue.RemovePacket(frame);
    m_slotFreed.wakeAll();
}

void CMediaFile::WakeUp()
{
    m_packetReady.wakeAll();
}

void CMediaFile::ClearQueues()
{
    for (auto &s : m_streams)
        if (s->m_streamIndex != -1)
            s->Flush();
    m_videoQueue.Flush();
    m_packet.freeBuffer();
}

// Checks the streams in use for free slots. A filter of -1 looks at all of them, 0 at video and 1
// at audio. With filter 0 a full audio queue is ignored, while a video queue with one free slot
// passes normally but fails when stereoscopic is 1.
bool CMediaFile::QueuesHaveRoom(int stereoscopic, int kindFilter)
{
    const int needed = stereoscopic == 1 ? 2 : 1;
    for (auto &s : m_streams) {
        if (s->m_streamIndex == -1 || s->FreeSlots() >= needed)
            continue;
        if (kindFilter == -1)
            return false;
        if (kindFilter == 0 && s->m_kind == 0)
            return false;
        if (kindFilter == 1 && s->m_kind == 1)
            return false;
    }
    return true;
}

// Tries at least once, then every 100 ms for about 10 seconds. Timeout and a null stream both give
// -2, so -1 never reaches the caller.
int CMediaFile::WaitForFreeSlot(CStream *stream)
{
    if (!stream)
        return -2;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const int slot = stream->FindFreeSlot();
        if (slot != -1)
            return slot;
        if (timer.elapsed() > 10000)
            return -2;
        QThread::msleep(100);
    }
}

// Replaces all slots, stopping the running ones first. An empty factory leaves no slots. The
// number of active encoders, m_nbEncoders, is not changed here.
void CMediaFile::SetEncoderFactory(const EncoderSlotFactory &factory)
{
    StopEncoders(false);
    m_encoders.clear();
    if (!factory)
        return;
    for (int i = 0; i < m_maxEncoders; ++i)
        m_encoders.push_back(factory(this, i));
}

CEncoderSlot *CMediaFile::EncoderSlot(int i) const
{
    if (i < 0 || size_t(i) >= m_encoders.size())
        return nullptr;
    // Callers loop up to m_nbEncoders, which may exceed the number of created slots; the range
    // check above then gives them null, which they test for.
    return m_encoders[size_t(i)].get();
}

int CMediaFile::ThreadedEncoderCount() const
{
    int n = 0;
    for (int i = 0; i < m_nbEncoders; ++i)
        if (const CEncoderSlot *e = EncoderSlot(i); e && e->isThreaded())
            ++n;
    return n;
}

bool CMediaFile::HasInlineEncoder() const
{
    for (int i = 0; i < m_nbEncoders; ++i)
        if (const CEncoderSlot *e = EncoderSlot(i); e && !e->isThreaded())
            return true;
    return false;
}

// True when no threaded encoder is running; inline encoders are ignored, and with no threaded
// encoder the answer is also true.
bool CMediaFile::EncodersIdle() const
{
    for (int i = 0; i < m_nbEncoders; ++i)
        if (const CEncoderSlot *e = EncoderSlot(i); e && e->isThreaded() && e->isRunning())
            return false;
    return true;
}

// Unlike EncodersIdle(), this needs every active threaded encoder to be running. A thread that has
// ended for whatever reason counts as unhealthy, so it only makes sense while encoding is under
// way.
bool CMediaFile::EncodersHealthy()
{
    m_errorText.clear();
    for (int i = 0; i < m_nbEncoders; ++i) {
        const CEncoderSlot *e = EncoderSlot(i);
        if (e && e->isThreaded() && !e->isRunning()) {
            m_errorText = e->errorText();
            return false;
        }
    }
    return true;
}

// Stops threaded encoders one after another: each pass asks the first one still running, sleeps
// 100 ms and starts again from slot 0. Three that must be stopped in turn take at least 300 ms.
// There is no timeout, so it blocks until isRunning() is false for all of them.
bool CMediaFile::StopEncoders(bool clearOutputQueue)
{
    for (;;) {
        bool stopping = false;
        for (int i = 0; i < m_nbEncoders; ++i) {
            CEncoderSlot *e = EncoderSlot(i);
            if (e && e->isThreaded() && e->isRunning()) {
                e->requestStop();
                stopping = true;
                break;
            }
        }
        if (!stopping)
            break;
        QThread::msleep(100);
    }
    // Flushed only after the threads have ended, so that none of them can add a packet afterwards.
    if (clearOutputQueue)
        m_videoQueue.Flush();
    return true;
}

// Runs the encoders that have no thread of their own on the caller's thread, each until its source
// has no packet left. A full output queue also returns 1, since the work can continue on a later
// call; only a failed encode returns -1.
int CMediaFile::ServeInlineEncoders()
{
    for (int i = 0; i < m_nbEncoders; ++i) {
        CEncoderSlot *e = EncoderSlot(i);
        if (!e || e->isThreaded())
            continue;
        for (;;) {
            int reserved = -1;
            const int mode = e->outputMode();
            // In these modes an output slot is reserved before a source packet is taken, so that
            // no packet is pulled without a place for its result.
            if (mode == 0 || mode == 3) {
                if (m_videoQueue.FreeSlots() < 1)
                    return 1;
                reserved = m_videoQueue.FindFreeSlot();
                if (reserved == -1)
                    return 1;
            }
            int status = 0;
            CPacket *packet = e->takeSourcePacket(&status);
            if (status == -1 || status == 0 || !packet) {
                // The unused reservation is handed back, or the queue would lose a slot on each
                // idle pass. In the other modes reserved is still -1 here, so MarkSlotFree() has
                // to accept that value.
                m_videoQueue.MarkSlotFree(reserved);
                break;
            }
            if (!e->encodePacket(packet, reserved)) {
                m_errorText = e->errorText();
                m_videoQueue.MarkSlotFree(reserved);
                return -1;
            }
        }
    }
    return 1;
}

// Counts the stored error texts, the same list that GetFrameList() returns.
int CMediaFile::PendingFrameCount()
{
    QMutexLocker lock(&m_mutex);
    return int(m_frameErrors.size());
}

// Returns by value under the lock, so the caller's list is not affected by later additions.
QList<QString> CMediaFile::GetFrameList()
{
    QMutexLocker lock(&m_mutex);
    return m_frameErrors;
}

void CMediaFile::ClearFrameList()
{
    QMutexLocker lock(&m_mutex);
    m_frameErrors.clear();
}

void CMediaFile::AddFrameError(const QString &text)
{
    QMutexLocker lock(&m_mutex);
    m_frameErrors.append(text);
}

// With a matching video record, the decoder context is stored there and stays open for later use.
// Without one, the context is opened and freed again, so the call only tests whether the stream
// can be decoded. Returns 0 on success and -1 on failure.
int CMediaFile::openStreamDecoder(AVStream *stream)
{
    if (!stream || !stream->codecpar)
        return -1;
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return -1;
    CStream *record = nullptr;
    for (auto &s : m_streams)
        if (s->m_streamIndex == stream->index && s->m_kind == 0)
            record = s.get();
    AVCodecContext *ctx = record ? record->m_pDecoder : nullptr;
    if (!ctx) {
        ctx = avcodec_alloc_context3(codec);
        if (!ctx || avcodec_parameters_to_context(ctx, stream->codecpar) < 0) {
            avcodec_free_context(&ctx);
            return -1;
        }
        // The codec parameters carry no time base, so it has to be set separately before opening.
        ctx->pkt_timebase = stream->time_base;
        if (record)
            record->m_pDecoder = ctx;
    }
    // A repeated call for the same record ends here and keeps the open decoder.
    if (avcodec_is_open(ctx))
        return 0;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        if (!record)
            avcodec_free_context(&ctx);
        return -1;
    }
    if (!record)
        avcodec_free_context(&ctx);
    return 0;
}

// Builds both 65536-entry tables once. Allocation does not throw, so users must check for null; if
// either failed, the next call tries both again.
void CMediaFile::BuildGammaTables()
{
    if (m_linearTable && m_xyzGammaTable)
        return;
    m_linearTable.reset(new (std::nothrow) float[65536]);
    m_xyzGammaTable.reset(new (std::nothrow) float[65536]);
    if (!m_linearTable || !m_xyzGammaTable)
        return;
    for (int i = 0; i < 65536; ++i) {
        const double v = i / 65535.0;
        // Inverse of the Rec. 709 curve: a linear part below 0.081 and a power part above it.
        // Index 32768 is about 0.5 and becomes about 0.26, while 65535 stays 1.0.
        m_linearTable[size_t(i)] =
            float(v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1.0 / 0.45));
        // Digital cinema encoding with gamma 2.6. Full input gives (48 / 52.37)^(1 / 2.6), about
        // 0.967, so the table stays below 1.
        m_xyzGammaTable[size_t(i)] = float(std::pow(v * 48.0 / 52.37, 1.0 / 2.6));
    }
}

// Returns how much to add to reach a multiple of 16: 1080 leaves 8 and needs 8 more to make 1088,
// while 720 needs 0. Expects n to be zero or more, since a negative remainder would give more than
// 16.
int CMediaFile::paddingTo16(int n)
{
    const int r = n % 16;
    return r == 0 ? 0 : 16 - r;
}

// Frees codecs and resamplers but keeps the stream records and the inputs. The open flags decide
// what is freed.
void CMediaFile::CloseCodecs()
{
    avcodec_free_context(&m_pPluginDecoder);
    for (auto &s : m_streams) {
        if (s->m_streamIndex == -1)
            continue;
        if (s->m_kind == 1) {
            for (auto *table : {&s->m_resamplers, &s->m_tempoResamplers})
                for (SwrContext *&r : *table)
                    swr_free(&r);
            if (s->m_bDecoderOpen && s->m_pDecoder) {
                // AC-3 into cinema databases was never decoded.
                const bool keep = s->m_pDecoder->codec_id == AV_CODEC_ID_AC3 &&
                    (m_dbType == QLatin1String("DCP/PLX") || m_dbType == QLatin1String("Vestaline"));
                if (!keep)
                    avcodec_free_context(&s->m_pDecoder);
                // Cleared even when the context is kept; such a context is then freed by Close(),
                // which ignores the flags.
                s->m_bDecoderOpen = false;
            }
        } else {
            if (s->m_bVideoDecoderOpen)
                avcodec_free_context(&s->m_pDecoder);
            s->m_bVideoDecoderOpen = false;
            if (s->m_pEncoder && s->m_bEncode && s->m_bEncoderOpen) {
                avcodec_free_context(&s->m_pEncoder);
                m_pPassLogData.reset();
                s->m_bEncoderOpen = false;
                StopEncoders(false);
            }
        }
    }
}

void CMediaFile::Close()
{
    m_h264State = H264StreamInfo{};
    // Open() and the destructor free this parser again, so vc1ParserFree() must tolerate repeated
    // calls.
    vc1ParserFree(&m_vc1Parser);
    av_bsf_free(&m_pAnnexBFilter);
    avformat_close_input(&m_pVideoInput);
    avformat_close_input(&m_pAudioInput);
    for (auto &s : m_streams)
        avcodec_free_context(&s->m_pDecoder);
    // Each state is closed while its object still exists. Clearing the container afterwards keeps
    // the destructor from closing them a second time.
    for (auto &state : m_s302m)
        if (state)
            s302mDecodeClose(state.get());
    m_s302m.clear();
    m_s302mParsers.clear();
    m_qt.close();
    for (auto *file : {&m_essenceFile, &m_indexFile, &m_extDataFile, &m_extIndexFile, &m_pMxfReader}) {
        if (*file)
            (*file)->Close();
        file->reset();
    }
    CloseRemoteClip();
    m_jp2kUnit.reset();
    m_jp2kPair.reset();
    freeLeadTrailPicture();
    StopEncoders(false);
    if (m_pPassLogFile)
        std::fclose(m_pPassLogFile);
    // Set to null so that the destructor does not close the same file again.
    m_pPassLogFile = nullptr;
}

// For the first type two or more inputs are needed; with a single input the checks run on and the
// result is false. The second type follows the source's own setting.
bool CMediaFile::outputReadyMark() const
{
    if (m_dbType == QLatin1String("Korvel") && m_inputCount >= 2)
        return true;
    if (m_dbType == QLatin1String("Z4_HD"))
        return m_source.z4PostProcess;
    return false;
}

int CMediaFile::AudioSamplesForFrame(int n) const
{
    return audioSamplesPerFrameKorvel(m_frameRateText, n);
}

// Needs the profile option and an exact text match, so "24" without decimals does not count. The
// three rates are those with an NTSC counterpart (23.976, 29.97 and 59.94), which is why 25.00 is
// absent.
bool CMediaFile::IsIntegerFrameRate() const
{
    if (!m_pProfile || !m_pProfile->m_importIntegerRatesAsNtsc)
        return false;
    const QString &rate = m_source.frameRateText;
    return rate == QLatin1String("24.00") || rate == QLatin1String("30.00") ||
        rate == QLatin1String("60.00");
}
