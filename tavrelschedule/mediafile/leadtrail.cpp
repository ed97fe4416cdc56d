// Leading and trailing still frames of Korvel jobs, and picture folders read
// through the picture library (16-bit and alpha pictures).

#include "mediafile.h"

#include "cadence.h"

#include "media/ffwrappers.h"
#include "picture/imagelib.h"
#include "settings/profile.h"
#include "settings/timecode.h"
#include "settings/utils.h"

#include <QFile>
#include <QScopeGuard>
#include <Magick++.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace
{

// A frame and its av_malloc'd buffer for one picture of the given format:
// 0, or 1 when the frame and 2 when the buffer cannot be had.
int allocPicture(AVFrame **frame, uint8_t **buffer, int width, int height, int format)
{
    *frame = av_frame_alloc();
    if (!*frame)
        return 1;
    // Alignment 1 packs the rows without padding: 1920x1080 in 4:2:0 takes 1920 x 1080 x 3 / 2 =
    // 3110400 bytes. ReadLeadTrailFrame computes its packet size with the same alignment, so the
    // two must change together.
    const int size = av_image_get_buffer_size(AVPixelFormat(format), width, height, 1);
    *buffer = size > 0 ? static_cast<uint8_t *>(av_mallocz(size_t(size))) : nullptr;
    // The frame is freed and set to null here, so on failure the caller has nothing left to
    // release.
    if (!*buffer) {
        av_frame_free(frame);
        return 2;
    }
    // The planes point into the buffer, but the frame does not own it; both have to be freed.
    av_image_fill_arrays((*frame)->data, (*frame)->linesize, *buffer, AVPixelFormat(format), width,
        height, 1);
    (*frame)->width = width;
    (*frame)->height = height;
    (*frame)->format = format;
    return 0;
}

} // namespace

bool CMediaFile::leadingDue() const
{
    // Position 2 means trailer only. The done flag is needed besides the count: m_leadTrailCounter
    // goes back to 0 after the leader, which alone would make the leader due again.
    return m_pProfile && m_dbType == QLatin1String("Korvel") &&
        m_pProfile->m_leadingTrailingFramePos != 2 && m_leadTrailCounter < m_leadCount &&
        !m_bLeaderDone;
}

bool CMediaFile::trailingDue() const
{
    // The mirror of leadingDue: position 1 means leader only. The same counter is compared, so it
    // has to be reset between leader and trailer.
    return m_pProfile && m_dbType == QLatin1String("Korvel") &&
        m_pProfile->m_leadingTrailingFramePos != 1 && m_leadTrailCounter < m_trailCount &&
        !m_bTrailerDone;
}

bool CMediaFile::SoundEnded() const
{
    // The trailer's silence is queued a frame at a time, each once the one
    // before has gone.
    return m_bAudioEnded && !trailingDue();
}

// Gives the frames read so far, or -1 where they cannot be told: for other source types, for
// picture folders read through the picture library, and without a video stream. *all turns true
// once the final count is known.
int64_t CMediaFile::PictureFramesRead(bool *all) const
{
    *all = false;
    if ((m_sourceType != 0 && m_sourceType != 4) || m_bExtendedPictures)
        return -1;
    // Negative until the total is known; until then the video stream's next frame number serves as
    // the count.
    int64_t pictures = m_picturesAtEnd;
    if (pictures >= 0) {
        *all = true;
    } else {
        const CStream *video = nullptr;
        for (int i = 0; i < m_nbStreams && i < kMaxStreams && !video; ++i)
            if (m_streams[size_t(i)]->m_kind == 0)
                video = m_streams[size_t(i)].get();
        if (!video)
            return -1;
        pictures = video->m_nextFrame;
    }
    // Two pictures make one dual 3D frame, and a half pair is not counted: 101 pictures give 50
    // frames.
    return m_media.dual3d == 1 ? pictures / 2 : pictures;
}

// Both calls accept null and leave null behind, so this may run at any time and more than once.
void CMediaFile::freeLeadTrailPicture()
{
    av_frame_free(&m_pLeadTrailFrame);
    av_freep(&m_pLeadTrailBuffer);
}

// Black is made as zeroed RGB and then converted. Zero bytes put straight into the YUV planes
// would not be black, as neutral chroma is 128 and not 0.
bool CMediaFile::makeBlackFiller(int width, int height, int format)
{
    AVFrame *rgb = av_frame_alloc();
    if (!rgb) {
        m_errorText = QStringLiteral("Error: Failed to allocate frame.");
        return false;
    }
    auto freeRgb = qScopeGuard([&] { av_frame_free(&rgb); });
    const int rgbSize = av_image_get_buffer_size(AV_PIX_FMT_RGB24, width, height, 1);
    uint8_t *rgbData = rgbSize > 0 ? static_cast<uint8_t *>(av_mallocz(size_t(rgbSize))) : nullptr;
    if (!rgbData) {
        m_errorText = QStringLiteral("Error: Failed to allocate memory.");
        return false;
    }
    auto freeData = qScopeGuard([&] { av_free(rgbData); });
    // Fills the members themselves. If the conversion below fails they stay allocated, and
    // MakeLeaderTrailer frees them.
    if (const int r = allocPicture(&m_pLeadTrailFrame, &m_pLeadTrailBuffer, width, height, format)) {
        m_errorText = r == 1 ? QStringLiteral("Error 2: Failed to allocate frame.")
                             : QStringLiteral("Error 2: Failed to allocate memory.");
        return false;
    }
    FFPicture src{}, dst{};
    ffPictureFill(&src, rgbData, AV_PIX_FMT_RGB24, width, height);
    // Copies the plane pointers, not the pixels, so the conversion writes straight into the member
    // picture.
    for (int i = 0; i < 4; ++i) {
        dst.data[i] = m_pLeadTrailFrame->data[i];
        dst.linesize[i] = m_pLeadTrailFrame->linesize[i];
    }
    if (ffConvertPicture(&dst, AVPixelFormat(format), &src, AV_PIX_FMT_RGB24, width, height) != 0) {
        m_errorText = QStringLiteral("Error: Failed to convert video frame from RGB to YUV.");
        return false;
    }
    return true;
}

// Decodes one picture from the profile's file, converts it at its own size into the job's pixel
// format, and then scales it if the sizes differ. On failure the members may be left half set;
// MakeLeaderTrailer clears them.
bool CMediaFile::makeFileFiller(int width, int height, int format)
{
    const QString &file = m_pProfile->m_leadingTrailingFrameFile;
    const auto fail = [&](const char *text) {
        m_errorText = QString::fromLatin1(text).arg(file);
        return false;
    };
    AVFormatContext *input = nullptr;
    AVCodecContext *decoder = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *picture = nullptr;
    // The four pointers start as null and the free functions accept that, so one guard serves each
    // return, however far the set-up got.
    auto release = qScopeGuard([&] {
        av_frame_free(&picture);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&input);
    });
    if (avformat_open_input(&input, QFile::encodeName(file).constData(), nullptr, nullptr) != 0)
        return fail("Trailing/Leading error : Failed to open file %1");
    QString refusal;
    if (ffFindStreamInfo(input, &refusal) < 0) {
        fail("Trailing/Leading error : Failed to find information about file %1");
        // fail() has set the general text; the library's own reason is added behind it.
        if (!refusal.isEmpty())
            m_errorText += QStringLiteral(". ") + refusal;
        return false;
    }
    // Just a single video stream is accepted, so a film with a sound track is refused even though
    // its first picture could be decoded.
    if (input->nb_streams != 1 || input->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
        return fail("Trailing/Leading error : Invalid picture format for file %1");
    const AVCodecParameters *par = input->streams[0]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        return fail("Trailing/Leading error : Failed to find video decoder file %1");
    decoder = avcodec_alloc_context3(codec);
    if (!decoder || avcodec_parameters_to_context(decoder, par) < 0 ||
        avcodec_open2(decoder, codec, nullptr) < 0)
        return fail("Trailing/Leading error : Failed to open video decoder file %1");
    packet = av_packet_alloc();
    picture = av_frame_alloc();
    if (!packet || !picture || av_read_frame(input, packet) < 0) {
        m_errorText = QStringLiteral("Trailing/Leading error : Failed to read data");
        return false;
    }
    // A still-picture decoder may hold its picture until it is drained.
    bool got = avcodec_send_packet(decoder, packet) == 0 &&
        avcodec_receive_frame(decoder, picture) == 0;
    // A null packet starts the draining; no further packet could be sent after it, which does not
    // matter for a single picture.
    if (!got && avcodec_send_packet(decoder, nullptr) == 0)
        got = avcodec_receive_frame(decoder, picture) == 0;
    if (!got || picture->width <= 0 || picture->height <= 0) {
        m_errorText =
            QStringLiteral("Trailing/Leading error : Failed to decode data. Format may be not supported.");
        return false;
    }
    const int pw = picture->width, ph = picture->height;
    // Allocated at the picture's own size, so the first pass changes the pixel format and leaves
    // the scaling to the second.
    if (const int r = allocPicture(&m_pLeadTrailFrame, &m_pLeadTrailBuffer, pw, ph, format)) {
        m_errorText = r == 1 ? QStringLiteral("Trailing/Leading error 2: Failed to allocate memory.")
                             : QStringLiteral("Trailing/Leading error 3: Failed to allocate memory");
        return false;
    }
    SwsContext *convert = sws_getContext(pw, ph, AVPixelFormat(picture->format), pw, ph,
        AVPixelFormat(format), SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!convert) {
        m_errorText = QStringLiteral("Trailing/Leading error : Failed to convert video data");
        return false;
    }
    const int rows = sws_scale(convert, picture->data, picture->linesize, 0, ph,
        m_pLeadTrailFrame->data, m_pLeadTrailFrame->linesize);
    // Freed before the result is tested, so both outcomes release it.
    sws_freeContext(convert);
    if (rows <= 0) {
        m_errorText = QStringLiteral("Trailing/Leading error : Failed to convert video data");
        return false;
    }
    if (pw == width && ph == height)
        return true;

    AVFrame *scaled = nullptr;
    uint8_t *scaledBuffer = nullptr;
    // The scaled picture is built in local variables, because the scaler still reads from the
    // members.
    if (const int r = allocPicture(&scaled, &scaledBuffer, width, height, format)) {
        m_errorText = r == 1
            ? QStringLiteral("Trailing/Leading error : Failed to allocate rescaled frame")
            : QStringLiteral("Trailing/Leading error : Failed to allocate memory for rescaled frame");
        return false;
    }
    SwsContext *rescale = sws_getContext(pw, ph, AVPixelFormat(format), width, height,
        AVPixelFormat(format), SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!rescale) {
        // The guard above does not know these two, so they are released by hand.
        av_frame_free(&scaled);
        av_free(scaledBuffer);
        m_errorText = QStringLiteral("Trailing/Leading error : Failed to initialize resample context");
        return false;
    }
    sws_scale(rescale, m_pLeadTrailFrame->data, m_pLeadTrailFrame->linesize, 0, ph, scaled->data,
        scaled->linesize);
    sws_freeContext(rescale);
    // The unscaled picture has served its purpose once sws_scale is done. It has to go before the
    // members are overwritten, or its memory would be lost.
    freeLeadTrailPicture();
    m_pLeadTrailFrame = scaled;
    m_pLeadTrailBuffer = scaledBuffer;
    return true;
}

// Prepares the still frames of a job: works out the leader and trailer lengths, moves the
// encoder's start timecode back by the leader, and builds the one picture that all these frames
// repeat. Jobs of another type or with duration 0 succeed with both counts at 0.
bool CMediaFile::MakeLeaderTrailer()
{
    m_errorText.clear();
    CStream *video = GetVideoStream();
    if (!video) {
        m_errorText = QStringLiteral("Error: Failed to get video stream.");
        return false;
    }
    if (!m_pProfile) {
        m_errorText = QStringLiteral("Error: Profile NULL.");
        return false;
    }
    // Cleared before the early returns, so that leadingDue and trailingDue answer false for jobs
    // without still frames.
    m_leadCount = 0;
    m_leadFramesEncoded = 0;
    m_trailCount = 0;
    m_trailFramesEncoded = 0;
    if (m_dbType != QLatin1String("Korvel"))
        return true;
    const int seconds = m_pProfile->m_leadingTrailingDuration;
    if (seconds == 0)
        return true;
    AVCodecContext *enc = video->m_pEncoder;
    // No coder is open when the pictures are only re-wrapped.
    if (!enc) {
        m_errorText = QStringLiteral("Error: Leading and trailing frames need a profile that encodes the pictures.");
        return false;
    }
    // The text form holds seconds below 60, so longer durations carry one minute: 75 becomes
    // 00:01:15:00. This covers durations up to 119 seconds.
    const QString duration = seconds < 60 ? QString::asprintf("00:00:%02d:00", seconds)
                                          : QString::asprintf("00:01:%02d:00", seconds - 60);
    // 0 asks for both, 1 for the leader alone and 2 for the trailer alone. A duration of 5 seconds
    // at 25 frames per second gives 125 frames.
    const int pos = m_pProfile->m_leadingTrailingFramePos;
    if (pos == 0 || pos == 1)
        m_leadCount = timecodeToFrames(duration, m_timecodeRate, false);

    if (m_leadCount > 0) {
        // The clip keeps its own timecode: the encoder starts that many
        // frames earlier, wrapped into one day.
        int64_t start = m_gopTimecodeStart != -1 ? m_gopTimecodeStart : gopTimecodeStart(enc);
        // With a leader of 125 frames the encoder starts 125 frames early, so the clip's first
        // picture still gets its own timecode.
        start -= m_leadCount;
        if (m_gopParseResult == 0) {
            int pictures = m_mpeg2Gop.time_code_pictures;
            // Above 30 frames per second the timecode counts pairs of pictures, so the picture
            // number is halved: at 59.94, picture 44 becomes frame 22.
            if (m_frameRateText.left(2).toInt() > 30)
                pictures /= 2;
            QString tc = QString::asprintf("%02d:%02d:%02d:%02d", m_mpeg2Gop.time_code_hours,
                m_mpeg2Gop.time_code_minutes, m_mpeg2Gop.time_code_seconds, pictures);
            // Drop-frame timecode skips labels, so it is turned into a frame count and written
            // back without drops. At 29.97, 00:01:00:02 is frame 1800, which reads 00:01:00:00
            // without drops.
            if (m_mpeg2Gop.drop_frame_flag)
                tc = framesToTimecode(timecodeToFrames(tc, m_timecodeRate, true), m_timecodeRate, false);
            start += timecodeToFrames(tc, m_timecodeRate, false);
        }
        // At 25 frames per second a day has 2160000 frames. A clip starting at 100 with a 125
        // frame leader gives -25, which wraps to 2159975, or 23:59:59:00.
        const int64_t day = timecodeToFrames(QStringLiteral("24:00:00:00"), m_timecodeRate, false);
        if (start > day)
            start -= day;
        else if (start < 0)
            start += day;
        setGopTimecodeStart(enc, start);
    }
    if (pos == 0 || pos == 2)
        m_trailCount = timecodeToFrames(duration, m_timecodeRate, false);

    const int format = m_pProfile->chromaFormat() == 2 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
    const int width = m_media.video_width, height = m_media.video_height;
    // The fillers overwrite the members without freeing them, so a picture from an earlier call
    // has to go first.
    freeLeadTrailPicture();
    const bool ok = m_pProfile->m_leadingTrailingFrameType == 0 ? makeBlackFiller(width, height, format)
                                                                 : makeFileFiller(width, height, format);
    // A filler can fail with its picture already allocated; clearing it here keeps a half-made
    // picture from being queued.
    if (!ok)
        freeLeadTrailPicture();
    return ok;
}

// Queues one still frame with its share of silence; kind is 1 for the leader and 2 for the
// trailer. Returns 1 when done, 3 when the queues are full, -1 with m_errorText set, and -2 when
// the wait for a slot gives that result.
int CMediaFile::ReadLeadTrailFrame(int kind, bool *videoRead, bool *audioRead)
{
    const bool ready = outputReadyMark();
    // Tested before anything is stored. The counter is not advanced on 3, so the next call tries
    // the same frame again.
    if (!QueuesHaveRoom(m_media.dual3d, 0) || !QueuesHaveRoom(0, 1))
        return 3;
    // The counter still advances without streams, so the leader or trailer comes to its end.
    if (m_nbStreams == 0) {
        ++m_leadTrailCounter;
        return 1;
    }
    for (int i = 0; i < kMaxStreams; ++i) {
        CStream *s = m_streams[size_t(i)].get();
        if (s->m_streamIndex == -1)
            continue;
        if (s->m_kind == 1) {
            // Zero bytes are silence in PCM, but they do not form an AC-3 frame, so such sound
            // cannot be filled up this way.
            if (m_media.audio_type == 2 && (m_leadCount > 0 || m_trailCount > 0)) {
                m_errorText = QStringLiteral("Error: File with AC3 does not support lead/trail option.");
                return -1;
            }
            // Samples x channels x 2 bytes: 1920 samples in stereo take 7680 bytes. The counter
            // picks the place in the cadence, since at rates such as 29.97 the sample count
            // differs between frames.
            s->m_audioBytesPerFrame =
                audioSamplesPerFrame(m_dbType, m_frameRateText, m_leadTrailCounter) * s->m_channels * 2;
            *audioRead = true;
            // Only what the frame lacks is added: with 7680 needed and 1000 queued, 6680 zero
            // bytes. If enough is queued, nothing is stored, yet the sound counts as read.
            const int64_t missing = int64_t(s->m_audioBytesPerFrame) - s->m_bytesQueued;
            if (missing > 0) {
                const int slot = WaitForFreeSlot(s);
                if (slot == -2)
                    return -2;
                const std::vector<uint8_t> silence(size_t(missing), 0);
                if (!s->StorePacket(slot, silence.data(), missing, s->m_bytesQueued,
                        kPacketNoTimestamp, false, false, ready, true, nullptr, -1, 0)) {
                    m_errorText = s->ErrorText();
                    return -1;
                }
            }
        } else if (s->m_kind == 0) {
            // The still picture is raw pixels, so a stream that is not encoding has no use for it.
            if (!s->m_bEncode) {
                m_errorText = QStringLiteral("Error: Encoder had to be opened.");
                return -1;
            }
            const int slot = WaitForFreeSlot(s);
            if (slot == -2)
                return -2;
            const int format = m_pLeadTrailFrame ? m_pLeadTrailFrame->format : -1;
            // The same packed layout allocPicture used, so the size matches the buffer. Without a
            // picture the size is 0.
            const int size = m_pLeadTrailBuffer
                ? av_image_get_buffer_size(AVPixelFormat(format), m_pLeadTrailFrame->width,
                      m_pLeadTrailFrame->height, 1)
                : 0;
            if (!s->StorePacket(slot, m_pLeadTrailBuffer, size, 0, kPacketNoTimestamp, true, true,
                    ready, true, nullptr, format, kind, nullptr, 0, 0, 0, nullptr, nullptr, false,
                    isInterlacedStandard(m_media.video_standard) ? 1 : 0, 1)) {
                m_errorText = s->ErrorText();
                return -1;
            }
            *videoRead = true;
        }
    }
    // Raised once per frame, after all streams have been served, and not on the error returns.
    ++m_leadTrailCounter;
    return 1;
}

// Replaces the digits in the first picture's name. With pic_0001.dpx, position 4 and 4 digits,
// number 12 gives pic_0012.dpx. A number with more digits is not cut: 10000 gives pic_10000.dpx.
QString CMediaFile::ExtendedPicturePath(int64_t n) const
{
    const PictureSequence &ps = m_source.pictureSequence;
    const QString &first = ps.firstPictureFileName;
    const qsizetype pos = qsizetype(ps.firstPicturePosDigit);
    const qsizetype digits = qsizetype(ps.pictureNbDigit);
    const QString number = QString::number(n).rightJustified(digits, QLatin1Char('0'));
    return first.left(pos) + number + first.mid(pos + digits);
}

// Does one step per call, in the order leader, pictures, end flag, trailer, end marker. Returns 1
// after a step, 0 once the marker is in, 3 when the queue is full, and -1 or -2 on failure.
int CMediaFile::ReadExtendedPictures(bool *videoRead, bool *audioRead)
{
    const bool ready = outputReadyMark();
    m_errorText.clear();
    if (!QueuesHaveRoom(m_media.dual3d, -1))
        return 3;
    CStream *video = GetVideoStream();

    // The flag means the pictures have run out, not that the clip is finished: trailer frames are
    // still queued here, one per call, before the end marker.
    if (m_bEndQueued) {
        if (trailingDue())
            return ReadLeadTrailFrame(2, videoRead, audioRead);
        m_bTrailerDone = true;
        // Later calls come through here again, so the search keeps a second marker out of the
        // queue.
        if (video && video->FindSlot(CStream::kEndMarker, false) == -1) {
            const int slot = WaitForFreeSlot(video);
            if (slot == -2)
                return -2;
            video->StoreEndMarker(slot);
        }
        return 0;
    }

    if (m_pictureCounter <= m_lastPicture) {
        if (m_dbType != QLatin1String("Z4_UNCOMPRESSED")) {
            if (leadingDue())
                return ReadLeadTrailFrame(1, videoRead, audioRead);
            m_bLeaderDone = true;
            // The trailer counts with the same counter and has to start from 0.
            m_leadTrailCounter = 0;
        }
        const int method = m_pProfile ? m_pProfile->m_dual3dMethod : 0;
        if (method == 1 || method == 2) {
            // Method 1: reader 0 takes the even pictures; method 2 the odd.
            const bool wantEven = (method == 1) == (m_readerIndex == 0);
            // Skips a picture that belongs to the other reader. With method 1, reader 0 takes 0,
            // 2, 4 and reader 1 takes 1, 3, 5.
            if ((m_pictureCounter % 2 == 0) != wantEven)
                ++m_pictureCounter;
        }
    }

    // Tested again because the skip may have passed the end: with last picture 9, a reader of even
    // numbers goes from 9 to 10 and is finished.
    if (m_pictureCounter <= m_lastPicture) {
        const QString name = ExtendedPicturePath(m_pictureCounter);
        CStream *first = m_streams[0].get();
        if (!QFile::exists(name)) {
            // The folder scan found every number up to the last one: a
            // picture gone since then is an error, not the end of the clip.
            m_errorText = QStringLiteral("Error: Picture file %1 is missing.").arg(name);
            return -1;
        }
        const int slot = WaitForFreeSlot(first);
        if (slot == -2)
            return -2;
        // The packet first goes in with the file name as its text; the decoded picture is attached
        // to that same packet below.
        if (!first->StoreTextPacket(slot, name, true, true, ready, true, 0, true)) {
            m_errorText = first->ErrorText();
            return -1;
        }
        CPacket *packet = first->PacketAt(slot);
        ImageLibPicture picture = image_lib_read_picture(name, m_errorText, false);
        if (!picture) {
            // The packet is already in the queue, so it is taken back; otherwise a packet without
            // its picture would remain there.
            first->RecyclePacket(packet);
            if (m_errorText.isEmpty())
                m_errorText = QStringLiteral("Error: Failed to read picture %1.").arg(name);
            return -1;
        }
        // Ownership passes to the packet, so the picture lives on when the local variable goes out
        // of scope.
        packet->m_pPicture.reset(picture.release());
        // Comes after the picture is attached, so the slot is not marked while its packet is still
        // incomplete.
        first->MarkSlotFree(slot);
        *videoRead = true;
        ++m_pictureCounter;
        return 1;
    }

    // Long GOP formats get one extra packet without a picture after the last real one. The flag
    // set below keeps it to one, and it goes in ahead of any trailer frames.
    if (isLongGopFormat()) {
        CStream *first = m_streams[0].get();
        const int slot = WaitForFreeSlot(first);
        if (slot == -2)
            return -2;
        if (!first->StoreTextPacket(slot, QStringLiteral("null_frame"), true, true, ready, true, 5,
                false)) {
            m_errorText = first->ErrorText();
            return -1;
        }
        *videoRead = true;
    }
    // Returns 1 and not 0, so the caller comes back for the trailer and the end marker.
    m_bEndQueued = true;
    return 1;
}
