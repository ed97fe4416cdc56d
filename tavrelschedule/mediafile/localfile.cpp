// Local media files, picture folders and plug-in streams: opening, stream
// discovery and packet reading. MPEG-2 headers after ISO/IEC 13818-2, H.264
// parameter sets after ITU-T H.264 Annex B, VC-1 entry points after SMPTE
// 421M Annex E.

#include "mediafile.h"
#include "myfile.h"

#include "mxf/AS_DCP.h"

#include "media/ffwrappers.h"
#include "picture/imagelib.h"
#include "settings/profile.h"
#include "settings/settings.h"
#include "settings/timecode.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace
{

// The match ignores case but includes the dot, so ".TS" accepts clip.ts and refuses clip.m2ts.
// FindStreamsFile relies on that when it tests the two transport stream suffixes separately.
bool endsWith(const QString &path, const char *suffix)
{
    return path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

// Upper bound on audio channels for a database type: 6, 16, or 8 for a type not named here. Both
// stream discoveries apply it twice, to the channel position inside a stream and to the number of
// tracks gathered before that stream.
int channelLimit(const QString &dbType)
{
    if (dbType == QLatin1String("Korvel"))
        return 6;
    if (dbType == QLatin1String("DCP/PLX") || dbType == QLatin1String("Vestaline"))
        return 16;
    return 8;
}

// One packet owned by a reading step.
struct PacketGuard {
    // The pointer is null when the allocation fails. ReadVideoPacket tests for that, and a null
    // packet handed to it by ReadFilePackets makes it fall back on one of its own. Freeing also
    // releases whatever payload the packet still refers to.
    AVPacket *p = av_packet_alloc();
    ~PacketGuard() { av_packet_free(&p); }
};

} // namespace

// Opens the same file twice, because each demuxer context has one read position: audio and video
// packets can then be read at their own pace. FindStreamsFile later tells each context which
// streams to skip. On failure m_errorText holds the reason and the failed pointer is null.
bool CMediaFile::OpenFile()
{
    if (m_source.type == QLatin1String("Picture folder"))
        return OpenPictureFolder();
    const QString &location = m_source.file;
    int r = ffOpenInputFile(&m_pVideoInput, location, nullptr, nullptr);
    if (r < 0) {
        m_errorText = QStringLiteral("Error: Cannot open file %1 : %2.").arg(location, ffErrorText(r));
        m_pVideoInput = nullptr;
        return false;
    }
    r = ffOpenInputFile(&m_pAudioInput, location, nullptr, nullptr);
    if (r < 0) {
        m_errorText = QStringLiteral("Error: Cannot open file %1 : %2.").arg(location, ffErrorText(r));
        m_pAudioInput = nullptr;
        return false;
    }
    return true;
}

// Turns the first picture's name into a numbered pattern by replacing its digit run with a %Nd
// field. For "shot%_0012.dpx", with the digits at position 6 and 4 long, the result is
// "shot%%_%4d.dpx". FFmpeg pads that field with zeros, so number 12 is looked up as 0012.
QString CMediaFile::PicturePattern() const
{
    const PictureSequence &ps = m_source.pictureSequence;
    const QString &first = ps.firstPictureFileName;
    const qsizetype pos = qsizetype(ps.firstPicturePosDigit);
    const qsizetype digits = qsizetype(ps.pictureNbDigit);
    // The digit run must lie inside the name. Ending exactly at its last character is allowed:
    // "frame0001" with position 5 and 4 digits gives 9, the length of the name. A run that does
    // not fit yields an empty pattern.
    if (pos < 0 || digits < 0 || pos + digits > first.size())
        return QString();
    // A '%' of the user's name must reach the demuxer as a literal.
    auto escape = [](QString s) { return s.replace(QLatin1Char('%'), QLatin1String("%%")); };
    return escape(first.left(pos)) + QLatin1Char('%') + QString::number(digits) +
        QLatin1Char('d') + escape(first.mid(pos + digits));
}

// Sets the number range first, as both kinds of sequence need it. Extended pictures then return
// without a demuxer, so m_pVideoInput is not opened for them: FindStreamsExtendedPictures builds
// their stream record and OpenVideoDecoder has nothing to open.
bool CMediaFile::OpenPictureFolder()
{
    const PictureSequence &ps = m_source.pictureSequence;
    m_bExtendedPictures = image_lib_is_extended_picture(ps.firstPictureFileName);
    m_firstPicture = ps.firstPictureNumber;
    m_pictureCounter = ps.firstPictureNumber;
    m_lastPicture = ps.lastPictureNumber;
    if (m_bExtendedPictures)
        return true;
    const QString pattern = PicturePattern();
    // Nothing is written next to the user's pictures: the first number goes
    // to the demuxer, and the reader itself stops after the last one.
    for (AVFormatContext **ctx : {&m_pVideoInput, &m_pAudioInput}) {
        // The open call receives the address of the dictionary and may change it, so each context
        // gets a freshly filled one, and it is freed whether or not the open succeeds.
        AVDictionary *options = nullptr;
        // Without a start number, image2 looks for its first file just above 0, and a sequence
        // that begins at 1001 would not be found.
        av_dict_set_int(&options, "start_number", m_firstPicture, 0);
        const int r = ffOpenInputFile(ctx, pattern, av_find_input_format("image2"), &options);
        av_dict_free(&options);
        if (r < 0) {
            m_errorText = QStringLiteral("Error: Cannot open file %1 : %2.")
                              .arg(m_source.file, ffErrorText(r));
            *ctx = nullptr;
            return false;
        }
    }
    // Recorded after both contexts have opened, so a failed attempt leaves the earlier demuxer
    // range as it was.
    m_demuxFirstPicture = m_firstPicture;
    m_demuxLastPicture = m_lastPicture;
    return true;
}

// Chooses who decodes the video: the MXF reader for JPEG 2000, QuickTime where it is installed and
// suited, otherwise an FFmpeg decoder. The records from stream discovery must exist already. A
// return of true does not imply an empty m_errorText, since the fallback from QuickTime to FFmpeg
// leaves a warning there.
bool CMediaFile::OpenVideoDecoder()
{
    m_errorText.clear();
    if (m_bExtendedPictures)
        return true;
    CStream *video = nullptr;
    // An index of -1 marks a record that is not in use, and kind 0 is video. The search ends at
    // the first video record, after clearing its decoder flag, so a failure further down leaves
    // the flag false.
    for (int i = 0; i < m_nbStreams && i < kMaxStreams; ++i) {
        CStream *s = m_streams[size_t(i)].get();
        if (s->m_streamIndex == -1)
            continue;
        s->m_bVideoDecoderOpen = false;
        if (s->m_kind == 0) {
            video = s;
            break;
        }
    }
    if (!video) {
        m_errorText = QStringLiteral("Error: Failed to find video stream.");
        return false;
    }
    if (!m_pVideoInput) {
        m_errorText = QStringLiteral("Error: ic_ref is NULL.");
        return false;
    }
    // The index comes from stream discovery, while the context may have been opened again since
    // then. It must be checked against the present stream count before it is used on the array.
    if (video->m_streamIndex >= int(m_pVideoInput->nb_streams)) {
        m_errorText = QStringLiteral("Error: Unable find video codec for video source.");
        return false;
    }
    AVStream *st = m_pVideoInput->streams[video->m_streamIndex];
    const AVCodecID codec = st->codecpar->codec_id;
    // FFmpeg names this demuxer "mov,mp4,m4a,3gp,3g2,mj2", hence the search for a part of the
    // name. MP4 files therefore count as QuickTime files here as well.
    const bool quickTimeFile =
        QString::fromLatin1(m_pVideoInput->iformat->name).contains(QLatin1String("mov"), Qt::CaseInsensitive);
    // The input's picture as probed: m_media already describes the
    // destination, which scaling and padding make of it.
    const KrvMedia &input = m_source.clip.m_entry.m_media;
    // DV up to 720 pixels wide goes to FFmpeg even where QuickTime is installed, and it raises no
    // warning where QuickTime is absent. A DV picture 1280 wide does not qualify.
    const bool smallDv = quickTimeFile && codec == AV_CODEC_ID_DVVIDEO && input.video_width <= 720;

    if (codec == AV_CODEC_ID_JPEG2000) {
        // JPEG 2000 sources are MXF clips, read by their own reader; FFmpeg's
        // input stays open for the encoder set-up.
        if (!OpenMxfClip()) {
            // A damaged index is told as the track reader found it.
            if (!m_pMxfReader || !m_pMxfReader->IndexRefused())
                m_errorText = QStringLiteral("Error: Failed to open JPEG200 MXF file.");
            return false;
        }
        // A JPEG 2000 clip with another suffix is ready at this point. It keeps its source type
        // and the frame count it had before.
        if (!m_source.file.endsWith(QLatin1String(".mxf"), Qt::CaseInsensitive))
            return true;
        m_sourceType = 3;
        if (const ASDCP::JP2K::PictureDescriptor *desc = m_pMxfReader->GetPictureDescriptor()) {
            int64_t count = desc->ContainerDuration;
            if (desc->FrameLayout == 1)
                count /= 2;
            // The field holds the count less one. A container duration of 48 with frame layout 1
            // is halved to 24 and stored as 23. If the edit and sample rates differ, the clip is
            // marked dual3d and the same 24 become 2 * 24 - 1 = 47.
            m_media.video_frames = int32_t(count - 1);
            if (m_dbType != QLatin1String("Korvel") && m_dbType != QLatin1String("Z4_UNCOMPRESSED") &&
                desc->EditRate != desc->SampleRate) {
                m_media.dual3d = 1;
                m_media.video_frames = int32_t(2 * count - 1);
            }
        }
        return true;
    }
    const bool hasQuickTime = m_pSettings && m_pSettings->hasQuickTime();
    if (hasQuickTime && quickTimeFile && !smallDv && codec != AV_CODEC_ID_MPEG2VIDEO) {
        const QString &format = m_pProfile ? m_pProfile->m_videoCodec : QString();
        const bool tenBits = m_pProfile && m_pProfile->m_tenBitsSupport;
        const bool v210 = codec == AV_CODEC_ID_V210;
        const bool uyvy = codec == AV_CODEC_ID_RAWVIDEO && st->codecpar->format == AV_PIX_FMT_UYVY422;
        // The file's own bytes can serve as the uncompressed output when size and position stay
        // the same, no frame number is burnt in and the pixel format fits the profile's depth:
        // v210 for ten bits, UYVY otherwise. QuickTime is then left out, and NeedsDecoding makes
        // the matching decision for each packet.
        const bool untouched = format == QLatin1String("UNCOMP") && geometryUnchanged() &&
            !(m_pProfile && m_pProfile->m_burnFrameNumber) && ((v210 && tenBits) || (uyvy && !tenBits));
        if (!untouched) {
            m_qt.attach(m_pSettings->quickTimeHandle, &m_pSettings->quickTimeLibrary);
            m_qt.close();
            if (!m_qt.load(m_source.file)) {
                m_errorText = m_qt.getLastError();
                return false;
            }
            const bool deep = format == QLatin1String("JP2K FOR DCINEMA") ||
                (format == QLatin1String("UNCOMP") && tenBits);
            if (m_qt.tryToRenderVideo(!deep)) {
                // The comparison is with the probed input, not with m_media, which may already
                // hold the scaled size. A difference ends the opening with an error rather than
                // falling back on FFmpeg.
                if (m_qt.width != input.video_width || m_qt.height != input.video_height) {
                    m_errorText = QStringLiteral("Error: Resolution mismatches");
                    return false;
                }
                // From here on ReadVideoPacket takes its pictures from ReadQuickTimeVideo and does
                // not reach av_read_frame, which is why no FFmpeg decoder is opened on this path.
                m_bQuickTimeVideo = true;
                return true;
            }
            m_errorText = QStringLiteral(
                "Warning : Failed to open Quicktime video decoder. You should install the required "
                "codec. Application is looking for an alternative solution");
        }
    } else if (quickTimeFile && !hasQuickTime && !smallDv) {
        m_errorText = QStringLiteral("Warning : You should intall or update Quicktime application.");
    }
    if (openStreamDecoder(st) != 0) {
        m_errorText = QStringLiteral("Error: Failed to open video decoder. Video format might not be supported");
        return false;
    }
    video->m_bVideoDecoderOpen = true;
    return true;
}

// With findAll the method builds one record for each accepted stream; without it, it keeps the
// existing records and just counts them again. In both cases it then sets the discard flags, which
// belong to the newly opened contexts. It needs an open video context and returns false without a
// message if there is none.
bool CMediaFile::FindStreamsFile(bool findAll)
{
    m_errorText.clear();
    if (!m_pVideoInput)
        return false;
    const int limit = channelLimit(m_dbType);
    const QString &location = m_source.file;
    // A first frame the header check refuses is named by what it declares.
    QString refusal;
    if (ffFindStreamInfo(m_pVideoInput, &refusal) < 0) {
        m_errorText = QStringLiteral("Error: Cannot get stream information for file ") + location;
        if (!refusal.isEmpty())
            m_errorText += QStringLiteral(". ") + refusal;
        // avformat_close_input also sets the member to null, so later tests of m_pVideoInput see
        // the file as closed.
        avformat_close_input(&m_pVideoInput);
        return false;
    }
    if (m_pAudioInput && ffFindStreamInfo(m_pAudioInput, &refusal) < 0) {
        m_errorText = QStringLiteral("Error: Cannot get stream information for file ") + location;
        if (!refusal.isEmpty())
            m_errorText += QStringLiteral(". ") + refusal;
        avformat_close_input(&m_pAudioInput);
        return false;
    }
    int tracks = 0;
    bool haveVideo = false;
    bool haveAc3 = false;
    if (findAll) {
        const QString &format = m_pProfile ? m_pProfile->m_videoCodec : QString();
        for (unsigned i = 0; i < m_pVideoInput->nb_streams; ++i) {
            SourceStream *desc = m_source.findStream(int(i));
            if (!desc)
                continue;
            // AddStream claims a record before it is known whether the stream will be used. Each
            // path that turns the stream down must therefore give the record back through
            // RemoveStream, or the list would fill up with unused entries.
            const int n = AddStream();
            if (n < 0)
                continue;
            CStream *rec = m_streams[size_t(n)].get();
            AVStream *st = m_pVideoInput->streams[i];
            const AVCodecParameters *par = st->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
                // JPEG 2000 passes even when FFmpeg has no decoder for it, because
                // OpenVideoDecoder hands such clips to the MXF reader.
                const bool hasDecoder = avcodec_find_decoder(par->codec_id) != nullptr ||
                    par->codec_id == AV_CODEC_ID_JPEG2000;
                if (!desc->selected || haveVideo || !hasDecoder) {
                    // Keep the record claimed until the index is set, so the
                    // next stream does not take the same one.
                    RemoveStream(rec);
                    continue;
                }
                haveVideo = true;
                rec->setQueueLimit(m_queueLimit);
                m_bTransportStream = endsWith(location, ".TS") || endsWith(location, ".M2TS");
                const AVCodecID id = par->codec_id;
                // While m_bHeaderFound is false, ReadVideoPacket drops packets until a sequence
                // header turns up. MPEG-2 needs that for each target format; H.264 and VC-1 need
                // it for the formats listed here. For other combinations the header counts as
                // found from the start.
                const bool needHeader = id == AV_CODEC_ID_MPEG2VIDEO ||
                    (id == AV_CODEC_ID_H264 &&
                        (format == QLatin1String("MPEG2 FOR VESTALINE") ||
                            format == QLatin1String("H264 FOR VESTALINE") ||
                            format == QLatin1String("H264 FOR DCINEMA"))) ||
                    (id == AV_CODEC_ID_VC1 && format == QLatin1String("VC-1 FOR VESTALINE"));
                m_bHeaderFound = !needHeader;
                if (!endsWith(location, ".TS"))
                    m_media.audio_frame_rate = 0;
                m_bMpeg2Source = id == AV_CODEC_ID_MPEG2VIDEO;
                rec->m_streamIndex = int(i);
                rec->m_kind = 0;
                rec->m_name = desc->desc;
                m_bHasVideo = true;
            } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
                if (m_bIgnoreAudio || m_bNoAudio || !desc->selected) {
                    RemoveStream(rec);
                    continue;
                }
                const bool ac3 = par->codec_id == AV_CODEC_ID_AC3;
                if (ac3) {
                    if (m_dbType != QLatin1String("Korvel")) {
                        m_errorText = QStringLiteral("Warning : AC3 is not supported for this kind of "
                                                     "database. Audio cannot be imported");
                        RemoveStream(rec);
                        continue;
                    }
                    m_media.audio_type = 2;
                    // The first selected AC-3 stream wins and later ones are passed over without a
                    // message. A first stream at another rate than 48 kHz, by contrast, stops the
                    // whole discovery. The rate in the message is cut to whole kilohertz, so 44100
                    // is shown as 44.
                    if (haveAc3) {
                        RemoveStream(rec);
                        continue;
                    }
                    if (par->sample_rate != 48000) {
                        m_errorText = QStringLiteral("Error: AC3 at %1 kHz is not supported.")
                                          .arg(par->sample_rate / 1000);
                        RemoveStream(rec);
                        return false;
                    }
                    haveAc3 = true;
                    m_audioSampleRate = 48000;
                }
                rec->m_streamIndex = int(i);
                rec->m_kind = 1;
                rec->m_name = desc->desc;
                const int channels = par->ch_layout.nb_channels;
                // The limit is checked against earlier streams once per
                // stream, so a stream that starts under it may pass it.
                const int before = tracks;
                // With a limit of 8 and three streams of 6 channels, the first fills destinations
                // 0 to 5. The second starts at 6, still under the limit, and fills 6 to 11. The
                // third starts at 12, gets no track and has its record released below.
                for (int c = 0; c < channels && c < limit && before < limit; ++c) {
                    CAudioTrack t;
                    t.m_dubTrack.used = true;
                    t.m_dubTrack.type = ac3 ? 2 : 1;
                    t.m_dubTrack.trackPos = c;
                    t.m_dubTrack.stream = int(i);
                    t.m_dstChannel = before + c;
                    rec->m_tracks.push_back(t);
                    ++tracks;
                }
                if (rec->m_tracks.empty()) {
                    RemoveStream(rec);
                    continue;
                }
                m_bHasAudio = true;
            } else {
                RemoveStream(rec);
            }
        }
    }
    if (!findAll) {
        // A source opened again keeps the records of its first discovery.
        for (const auto &s : m_streams) {
            if (s->m_streamIndex == -1)
                continue;
            if (s->m_kind == 0)
                haveVideo = true;
            else if (s->m_kind == 1)
                tracks += int(s->m_tracks.size());
        }
    }
    // A missing video stream is an error unless the reader was set up for sound alone. On the
    // second and later openings haveVideo comes from the kept records.
    if (!m_bAudioOnly && !haveVideo) {
        m_errorText = QStringLiteral("Error: Could not find any video stream with file ") + location;
        return false;
    }
    m_bAviFile = endsWith(location, ".AVI");
    m_bMovFile = endsWith(location, ".MOV");
    // Each context demultiplexes only what it is read for: the audio one its
    // audio streams, the video one every stream with a record (the start
    // probe reads the audio through it too).
    for (AVFormatContext *ctx : {m_pVideoInput, m_pAudioInput}) {
        if (!ctx)
            continue;
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            bool wanted = false;
            // A released record has index -1 and so matches no stream. Streams without a record
            // are discarded inside the demuxer, and av_read_frame does not return their packets.
            for (auto &s : m_streams)
                if (s->m_streamIndex == int(i) && (ctx == m_pVideoInput || s->m_kind == 1))
                    wanted = true;
            ctx->streams[i]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        }
    }
    UpdateAudioChannelCounts();
    m_media.audio_tracks = tracks;
    // Picture sequences are described without sound, whatever was counted above. Their rate text
    // is built from m_media, and just when both parts of the fraction are positive, so that a
    // missing rate cannot end up as a divisor.
    if (!m_source.pictureSequence.firstPictureFileName.isEmpty()) {
        m_media.audio_tracks = 0;
        m_media.audio_type = 1;
        if (m_media.frame_rate_num > 0 && m_media.frame_rate_den > 0) {
            m_frameRateText = frameRateText(m_media.frame_rate_num, m_media.frame_rate_den);
            m_source.frameRateText = m_frameRateText;
        }
    }
    return true;
}

// Stands in for the demuxer's discovery: one video record with index 0, described by the first
// picture file. The header counts as found because there is no stream header to wait for. When the
// source is opened again the existing record is kept.
bool CMediaFile::FindStreamsExtendedPictures(bool findAll)
{
    if (!findAll)
        return true;
    const int n = AddStream();
    if (n < 0) {
        m_errorText = QStringLiteral("Error: Stream list is full");
        return false;
    }
    CStream *rec = m_streams[size_t(n)].get();
    rec->setQueueLimit(m_queueLimit);
    m_bHeaderFound = true;
    m_bMpeg2Source = false;
    rec->m_streamIndex = 0;
    rec->m_kind = 0;
    QString text;
    int width = 0, height = 0;
    bool alpha = false;
    image_lib_get_info(m_source.pictureSequence.firstPictureFileName, text, width, height, alpha);
    rec->m_name = text;
    m_media.video_width = width;
    m_media.video_height = height;
    m_source.alpha = alpha;
    m_bHasVideo = true;
    m_bAviFile = false;
    m_bMovFile = false;
    m_media.audio_tracks = 0;
    m_media.audio_type = 1;
    if (m_media.frame_rate_num > 0 && m_media.frame_rate_den > 0) {
        m_frameRateText = frameRateText(m_media.frame_rate_num, m_media.frame_rate_den);
        m_source.frameRateText = m_frameRateText;
    }
    return true;
}

// Takes the streams from the description in m_source instead of a demuxer, so a record's index is
// its position in that list. Tracks are numbered and limited as for files, but the selected flag
// plays no part here. Without findAll the earlier records stand.
bool CMediaFile::FindStreamsPlugin(bool findAll)
{
    m_errorText.clear();
    const int limit = channelLimit(m_dbType);
    if (!findAll)
        return true;
    // The flag is cleared before its address is handed over. Clearing it afterwards could wipe out
    // an end reported in between.
    m_bShmEnded = false;
    m_shm.setChannel(m_readerIndex, &m_bShmEnded);
    int tracks = 0;
    bool haveVideo = false;
    for (int i = 0; i < m_source.streams.size(); ++i) {
        const SourceStream &desc = m_source.streams[i];
        const int n = AddStream();
        if (n < 0)
            continue;
        CStream *rec = m_streams[size_t(n)].get();
        if (desc.type == QLatin1String("Audio")) {
            rec->m_streamIndex = i;
            rec->m_kind = 1;
            rec->m_name = desc.desc;
            const int before = tracks;
            for (int c = 0; c < desc.audioChannels && c < limit && before < limit; ++c) {
                CAudioTrack t;
                t.m_dubTrack.used = true;
                t.m_dubTrack.type = 1;
                t.m_dubTrack.trackPos = c;
                t.m_dstChannel = before + c;
                rec->m_tracks.push_back(t);
                ++tracks;
            }
            rec->m_channels = int(rec->m_tracks.size());
            if (rec->m_tracks.empty()) {
                RemoveStream(rec);
                continue;
            }
            m_bHasAudio = true;
        } else if (desc.type == QLatin1String("Video")) {
            rec->setQueueLimit(m_queueLimit);
            m_bMpeg2Source = false;
            rec->m_streamIndex = i;
            rec->m_kind = 0;
            rec->m_name = desc.desc;
            // H.264 pictures come as kind 3, everything else as plain pictures.
            m_pluginFrameKind = desc.videoCodecId == AV_CODEC_ID_H264 ? 3 : 1;
            m_bHasVideo = true;
            haveVideo = true;
        } else {
            RemoveStream(rec);
        }
    }
    if (!m_bAudioOnly && !haveVideo) {
        m_errorText = QStringLiteral("Error: Could not find any video stream with remote Quicktime file");
        return false;
    }
    m_bTransportStream = false;
    m_bAviFile = false;
    m_bMovFile = true;
    m_media.audio_tracks = tracks;
    m_media.audio_type = 1;
    return true;
}

// ---- Packet reading ------------------------------------------------------

int64_t CMediaFile::gopTimecodeStart(AVCodecContext *enc) const
{
    // The encoder's option wins over the kept member. av_opt_get_int leaves the value alone when
    // it fails, so an encoder without such an option yields the member too.
    int64_t value = m_gopTimecodeStart;
    if (enc && enc->priv_data)
        av_opt_get_int(enc->priv_data, "timecode_frame_start", 0, &value);
    return value;
}

// startMpeg2 passes -9 when the first usable packet has no readable GOP header. That value stays
// in the member and does not reach the option, so gopTimecodeStart can report something else once
// an encoder is given.
void CMediaFile::setGopTimecodeStart(AVCodecContext *enc, int64_t value)
{
    // The encoder's own option takes no value below -1: the reader keeps
    // the start for the encoder set-up as well.
    m_gopTimecodeStart = value;
    if (enc && enc->priv_data)
        av_opt_set_int(enc->priv_data, "timecode_frame_start", value, 0);
}

// Tells the target formats for which endOfVideo queues a flush for the encoder, and for which
// ReadVideoPacket scans MPEG-2 picture headers even though the stream is encoded. The names must
// match exactly; without a profile the answer is no.
bool CMediaFile::isLongGopFormat() const
{
    if (!m_pProfile)
        return false;
    const QString &f = m_pProfile->m_videoCodec;
    for (const char *t : {"MPEG2 FOR DCINEMA", "MPEG2 FOR VESTALINE", "H264 FOR VESTALINE",
             "VC-1 FOR VESTALINE", "H264 FOR DCINEMA", "MPEG2"})
        if (f == QLatin1String(t))
            return true;
    return false;
}

// The profile is recognised by its exact name, so renaming one of these two switches off the
// direct copy of intra pictures and the handling of big ones in ReadVideoPacket.
bool CMediaFile::isPostProductionProfile() const
{
    return m_pProfile &&
        (m_pProfile->m_name == QLatin1String("Post prod. 25") ||
            m_pProfile->m_name == QLatin1String("Post prod. 29.97"));
}

// Comparing sizes is not enough: cropping 8 columns and padding 8 gives the old width with a
// shifted picture. Each border must be zero as well.
bool CMediaFile::geometryUnchanged() const
{
    return m_scaleWidth == m_media.video_width && m_scaleHeight == m_media.video_height &&
        m_cropLeft == 0 && m_cropTop == 0 && m_cropRight == 0 && m_cropBottom == 0 &&
        m_padLeft == 0 && m_padTop == 0 && m_padRight == 0 && m_padBottom == 0;
}

// The answer is no when the packet's bytes already have the form of the uncompressed target: v210
// to v210, or raw video with equal pixel formats. The target context must exist for that. Doubtful
// cases, such as a missing profile or codec, are decoded.
bool CMediaFile::NeedsDecoding(AVCodecContext *codec)
{
    if (!m_pProfile || !codec || m_pProfile->m_videoCodec != QLatin1String("UNCOMP") ||
        !geometryUnchanged() || m_pProfile->m_burnFrameNumber)
        return true;
    if (isV210Codec(codec) && m_pTargetContext && isV210Codec(m_pTargetContext))
        return false;
    if (codec->codec_id == AV_CODEC_ID_RAWVIDEO && m_pTargetContext &&
        codec->pix_fmt == m_pTargetContext->pix_fmt)
        return false;
    return true;
}

// One picture of 1001 ticks in a 1/24000 clock is 3753.75, which av_rescale_q rounds to 3754. A
// missing time stamp passes through unscaled, so callers can still compare the result with
// AV_NOPTS_VALUE.
int64_t CMediaFile::Ticks90k(int64_t timestamp, int tickNum, int tickDen)
{
    if (timestamp == AV_NOPTS_VALUE || tickNum <= 0 || tickDen <= 0)
        return timestamp;
    return av_rescale_q(timestamp, AVRational{tickNum, tickDen}, AVRational{1, 90000});
}

// Adds up how far the decoding times stray from an even picture rate. At 25 pictures a second the
// nominal step is 3600; a step of 7200 adds 3600 - 7200 = -3600 to the correction. The new stamp
// is remembered before the early returns, so the next step is measured from it even if this one is
// not judged.
void CMediaFile::TrackDtsStep(int64_t dts, int tickNum, int tickDen)
{
    const int64_t d = dts - m_prevVideoDts;
    m_prevVideoDts = dts;
    if (d == 1 || m_media.frame_rate_num <= 0 || m_media.frame_rate_den <= 0 || tickNum <= 0 || tickDen <= 0)
        return;
    const int64_t s = int64_t(90000.0 / (double(m_media.frame_rate_num) / m_media.frame_rate_den));
    if (s <= 0)
        return;
    // Step and correction in 90 kHz ticks, whatever the container counts in.
    // A coarser clock rounds each time stamp to one of its own ticks: a step
    // within one such tick of the nominal one is on time.
    const int64_t step = Ticks90k(d, tickNum, tickDen);
    const int64_t rounding = Ticks90k(1, tickNum, tickDen);
    const double ratio = double(step) / double(s);
    // Both tests must fail a step before it is corrected. At 60000/1001 the nominal step is 1501;
    // a millisecond clock may give 16 ms, or 1440 ticks. The ratio of 0.959 is outside the 3
    // percent, but the difference of 61 is within one clock tick of 90, so nothing is added.
    if ((ratio > 1.03 || ratio < 0.97) && std::abs(step - s) > rounding)
        m_dtsCorrection += s - step;
}

// Fills in the StorePacket arguments that are the same for all pictures stored here. On false the
// reason is in the stream's ErrorText, which the callers copy to m_errorText. With keepInUse set,
// the caller has to finish the entry and then call MarkSlotFree.
bool CMediaFile::storeVideo(CStream *stream, int slot, const uint8_t *data, int64_t size,
    int64_t timestamp, bool needsDecode, bool needsConvert, int kind, int pixelFormat,
    const void *extra, int64_t extraSize, bool keepInUse)
{
    return stream->StorePacket(slot, data, size, 0, timestamp, needsDecode, needsConvert,
        outputReadyMark(), true, nullptr, pixelFormat, kind, extra, extraSize, 0, 0, nullptr,
        nullptr, keepInUse, 0, 1, -1, -1, -1);
}

// A null packet drains the decoder. The result 1 means no failure, and *frame tells the rest: null
// if there was no picture or the packet was not video, otherwise a frame the caller owns. Results
// 0 and -1 are failures with m_errorText set.
int CMediaFile::DecodeVideoPacket(AVPacket *packet, AVFrame **frame, int *pixelFormat, bool feedPrevious)
{
    *frame = nullptr;
    CStream *rec = nullptr;
    if (!packet) {
        rec = GetVideoStream();
        if (!rec) {
            m_errorText = QStringLiteral("Error: Failed to get video stream.");
            return -1;
        }
    } else {
        for (auto &s : m_streams)
            if (s->m_streamIndex == packet->stream_index && s->m_streamIndex != -1)
                rec = s.get();
        if (!rec || rec->m_kind != 0)
            return 1;
    }
    AVCodecContext *ctx = rec->m_pDecoder;
    if (!ctx || !avcodec_is_open(ctx)) {
        m_errorText = QStringLiteral("Error: Failed to get video decoder.");
        return -1;
    }
    *pixelFormat = ctx->pix_fmt;
    *frame = av_frame_alloc();
    if (!*frame) {
        m_errorText = QStringLiteral("Error: Failed to allocate frame.");
        return 0;
    }
    bool got = false;
    if (!packet) {
        // The first null packet switches the decoder to draining; repeating it on later calls does
        // no harm, and its result is ignored. Each call fetches at most one picture, so the caller
        // comes back until *frame stays null.
        avcodec_send_packet(ctx, nullptr);
        for (int i = 0; i < 3 && !got; ++i)
            got = avcodec_receive_frame(ctx, *frame) == 0;
    } else {
        if (feedPrevious && m_packet.data() && m_packet.dataSize()) {
            AVFrame *scratch = av_frame_alloc();
            AVPacket *prev = av_packet_alloc();
            if (!scratch || !prev) {
                av_frame_free(&scratch);
                av_packet_free(&prev);
                av_frame_free(frame);
                m_errorText = QStringLiteral("Error: Failed to allocate frame.");
                return 0;
            }
            // The packet borrows its bytes: no buffer reference is set, so av_packet_free leaves
            // them to m_packet. The pictures decoded from it are thrown away, as its purpose is to
            // let the decoder see the preceding picture first.
            prev->data = m_packet.data();
            prev->size = int(std::min<uint64_t>(m_packet.dataSize(), INT32_MAX));
            if (avcodec_send_packet(ctx, prev) == 0)
                while (avcodec_receive_frame(ctx, scratch) == 0)
                    av_frame_unref(scratch);
            av_frame_free(&scratch);
            av_packet_free(&prev);
        }
        const int r = avcodec_send_packet(ctx, packet);
        if (r == 0 || r == AVERROR(EAGAIN))
            got = avcodec_receive_frame(ctx, *frame) == 0;
    }
    // av_frame_free also sets the caller's pointer to null, which is the sign that the decoder has
    // no picture ready yet.
    if (!got)
        av_frame_free(frame);
    return 1;
}

// Splits one picture sequence between two readers by parity. False means that no selection
// applies, and the counter then stands still. For folders the counter starts at the first
// picture's number: with method 1 and a first picture 1001, reader 0 drops it and the other reader
// keeps it.
bool CMediaFile::selectEye(bool *drop)
{
    *drop = false;
    const int method = m_pProfile ? m_pProfile->m_dual3dMethod : 0;
    if (method != 1 && method != 2)
        return false;
    const bool even = (m_pictureCounter % 2) == 0;
    const bool firstReader = m_readerIndex == 0;
    // Method 1: reader 0 keeps the even pictures; method 2 the odd ones.
    const bool keep = (method == 1) == (firstReader ? even : !even);
    ++m_pictureCounter;
    *drop = !keep;
    return true;
}

// Runs the end in order: trailer frames first, one call at a time, then an empty kind 5 entry that
// makes a long GOP encoder flush, then the ended flag. If no slot is to be had, -2 is returned
// with the flag unset, so a later call tries the flush again.
int CMediaFile::endOfVideo(bool *videoRead, bool *audioRead)
{
    if (trailingDue())
        return ReadLeadTrailFrame(2, videoRead, audioRead);
    m_bTrailerDone = true;
    if (m_bVideoEnded)
        return 1;
    CStream *video = GetVideoStream();
    // Counted before the encoders' flush, which is no picture.
    const int64_t pictures = video ? video->m_nextFrame : -1;
    const bool secondKorvelInput = m_readerIndex == 1 && m_inputCount >= 2 &&
        m_dbType == QLatin1String("Korvel");
    if (video && isLongGopFormat() && video->m_bEncode && !secondKorvelInput) {
        const int slot = WaitForFreeSlot(video);
        if (slot == -2)
            return -2;
        if (!storeVideo(video, slot, nullptr, 0, kPacketNoTimestamp, true, true, 5, -1, nullptr, 0,
                false)) {
            m_errorText = video->ErrorText();
            return -1;
        }
        *videoRead = true;
    }
    m_bVideoEnded = true;
    // Holds the count taken before the flush entry was stored, or -1 without a video stream.
    // CutVideoAt compares its cut with this number.
    m_picturesAtEnd = pictures;
    return 1;
}

// Shortens the video to the given number of pictures. If it ended at 250, a cut at 300 changes
// nothing, while a cut at 240 removes the entries from 240 on and runs the end again to queue a
// new flush. The result is 0 if the entries could not be removed and -1 if the new end failed.
int CMediaFile::CutVideoAt(int64_t pictures)
{
    CStream *video = GetVideoStream();
    if (!video || pictures < 0 || (m_bVideoEnded && m_picturesAtEnd <= pictures))
        return 1;
    // A drain already queued past the cut goes with the pictures.
    if (!video->RemoveFramesFrom(pictures))
        return 0;
    video->m_nextFrame = pictures;
    // Once the limit is set, ReadVideoPacket goes to endOfVideo instead of reading, so no picture
    // can follow the cut.
    m_pictureLimit = pictures;
    m_bVideoEnded = false;
    m_picturesAtEnd = -1;
    bool videoRead = false, audioRead = false;
    return endOfVideo(&videoRead, &audioRead) < 0 ? -1 : 1;
}

// Returns 0 for a packet to drop and 1 for one to keep. Packets are dropped up to the first one
// with a sequence header. A GOP header in that same packet supplies the start timecode, which is
// passed on if the stream is encoded and no picture has been stored yet.
int CMediaFile::startMpeg2(CStream *rec, AVPacket *pkt)
{
    const int size = pkt->size;
    if (!m_bHeaderFound) {
        if (mpeg2_parse_sequence_header(pkt->data, size, &m_mpeg2Sequence) != 0)
            return 0; // drop
        m_bHeaderFound = true;
        m_gopParseResult = mpeg2_parse_gop_header(pkt->data, size, &m_mpeg2Gop);
        if (m_gopParseResult == 0) {
            m_bStartFound = true;
            AVCodecContext *enc = rec->m_pEncoder;
            if (rec->m_bEncode && enc && rec->m_nextFrame == 0) {
                // The first two characters decide: "59.94" gives 59 and halves the picture number,
                // so 28 becomes 14, while "29.97" gives 29 and leaves it alone.
                if (m_frameRateText.left(2).toInt() > 30)
                    m_mpeg2Gop.time_code_pictures /= 2;
                QString tc = QString::asprintf("%02d:%02d:%02d:%02d", m_mpeg2Gop.time_code_hours,
                    m_mpeg2Gop.time_code_minutes, m_mpeg2Gop.time_code_seconds,
                    m_mpeg2Gop.time_code_pictures);
                // Drop frame exists only at 29.97 and 59.94; a flag at any
                // other rate is not counted in.
                if (m_mpeg2Gop.drop_frame_flag && (m_timecodeRate == 30 || m_timecodeRate == 60)) {
                    // Goes through a frame count to move from drop-frame to plain counting:
                    // 00:01:00;02 at 30 is frame 1800, which reads 00:01:00:00 without drop. The
                    // flag is then cleared, because the start below is computed without drop and
                    // m_media takes over the same flag.
                    const int frames = timecodeToFrames(tc, m_timecodeRate, true);
                    tc = framesToTimecode(frames, m_timecodeRate, false);
                    const QStringList parts = tc.split(QRegularExpression(QStringLiteral("[:;.]")));
                    if (parts.size() == 4) {
                        m_mpeg2Gop.time_code_hours = parts[0].toInt();
                        m_mpeg2Gop.time_code_minutes = parts[1].toInt();
                        m_mpeg2Gop.time_code_seconds = parts[2].toInt();
                        m_mpeg2Gop.time_code_pictures = parts[3].toInt();
                    }
                    m_mpeg2Gop.drop_frame_flag = 0;
                }
                // The source's timecode is added to a start that was set before, and a negative
                // start counts as 0. With -1 and 01:00:00:00 at 25, the new start is 90000.
                const int64_t current = gopTimecodeStart(enc);
                setGopTimecodeStart(enc, std::max<int64_t>(current, 0) +
                        timecodeToFrames(tc, m_timecodeRate, false));
            }
            m_media.timecode_drop = m_mpeg2Gop.drop_frame_flag;
            m_bNoStartGop = false;
        } else {
            m_bNoStartGop = true;
            m_errorText = QStringLiteral(
                "Debug: Video sequence does not correspond to a start GOP. A GOP position offset will be set.");
            if (rec->m_bEncode && rec->m_pEncoder)
                setGopTimecodeStart(rec->m_pEncoder, -9);
        }
    } else if (!m_bStartFound) {
        // Packets are already being kept at this stage; this just notes the first one that carries
        // both headers. The sequence header is parsed into a local so that the stream's first one
        // stays in m_mpeg2Sequence.
        Mpeg2SequenceHeader seq;
        if (mpeg2_parse_sequence_header(pkt->data, size, &seq) == 0) {
            m_gopParseResult = mpeg2_parse_gop_header(pkt->data, size, &m_mpeg2Gop);
            if (m_gopParseResult == 0) {
                m_bStartFound = true;
                m_media.timecode_drop = m_mpeg2Gop.drop_frame_flag;
            }
        }
    }
    return 1;
}

// Performs one reading step. The result 1 means go on, 3 that the queues are full, -2 that no slot
// was available and -1 an error; *videoRead is what tells whether something was queued. The tests
// come in order of precedence: room, leader, cut, then the source itself.
int CMediaFile::ReadVideoPacket(bool *videoRead, bool *audioRead, AVPacket *callerPacket)
{
    PacketGuard own;
    AVPacket *pkt = callerPacket ? callerPacket : own.p;
    if (!pkt) {
        m_errorText = QStringLiteral("Error: Failed to allocate frame.");
        return -1;
    }
    m_errorText.clear();
    // Room is checked before reading, because a packet taken from the demuxer cannot be put back.
    if (!QueuesHaveRoom(m_media.dual3d, 0))
        return 3;
    if (leadingDue())
        return ReadLeadTrailFrame(1, videoRead, audioRead);
    if (m_pictureLimit >= 0)
        return endOfVideo(videoRead, audioRead);

    if (m_sourceType == 4 || m_bQuickTimeVideo) {
        const int r = m_sourceType == 4 ? ReadPluginVideo(videoRead) : ReadQuickTimeVideo(videoRead);
        if (r == 0)
            return endOfVideo(videoRead, audioRead);
        // Any result other than the end means the source has taken over from the leader. The
        // counter is reset because the trailer uses it too.
        m_bLeaderDone = true;
        m_leadTrailCounter = 0;
        return r;
    }
    if (!m_pVideoInput)
        return endOfVideo(videoRead, audioRead);

    int r = av_read_frame(m_pVideoInput, pkt);
    const bool pictureFolder = m_source.type == QLatin1String("Picture folder");
    // With pictures 1001 to 1003, the fourth read finds 1001 + 3 above 1003. The packet is
    // released and the result replaced, so the end takes the same path as for a file.
    if (r >= 0 && pictureFolder) {
        // The demuxer would go on past the last picture of the sequence.
        if (m_firstPicture + m_picturesRead > m_lastPicture) {
            av_packet_unref(pkt);
            r = AVERROR_EOF;
        }
        ++m_picturesRead;
    }
    // Covers each return from here on, including those with a packet supplied by the caller, which
    // is thus handed back empty.
    auto unref = qScopeGuard([pkt] { av_packet_unref(pkt); });

    CStream *video = GetVideoStream();
    // Eye selection counts the pictures of the selected video stream only.
    if (r >= 0 && video && pkt->stream_index == video->m_streamIndex) {
        bool drop = false;
        if (selectEye(&drop) && drop)
            return 1;
    }

    // At the end of the input the decoder may still hold pictures. They are fetched one a call,
    // after the queue reports nothing undecoded, and endOfVideo follows once the decoder is empty.
    if (r < 0) {
        if (!video)
            return endOfVideo(videoRead, audioRead);
        if (video->HasUndecoded())
            return 1;
        if (!video->m_pDecoder) {
            m_errorText = QStringLiteral("Error: Failed to get video decoder.");
            return -1;
        }
        const bool postProdPass = m_bIntraOnly && m_bMpeg2Source && isPostProductionProfile() &&
            geometryUnchanged() && !(m_pProfile && m_pProfile->m_burnFrameNumber);
        // In these cases no decoder output is waiting: the video has ended already, or its packets
        // were queued as they came from the file.
        if (m_bVideoEnded || !video->m_bEncode || m_bPassThrough || postProdPass ||
            !NeedsDecoding(video->m_pDecoder))
            return endOfVideo(videoRead, audioRead);
        if (video->m_pDecoder->codec_id == AV_CODEC_ID_JPEG2000) {
            m_errorText = QStringLiteral("Error: Jpeg2000 is not handle by FFmpeg.");
            return -1;
        }
        const int slot = WaitForFreeSlot(video);
        if (slot == -2)
            return -2;
        AVFrame *frame = nullptr;
        int pixelFormat = -1;
        const int d = DecodeVideoPacket(nullptr, &frame, &pixelFormat, false);
        if (d != 1) {
            // The slot was reserved before decoding, so it has to be released when no picture
            // comes out.
            video->MarkSlotFree(slot);
            return d;
        }
        if (!frame) {
            video->MarkSlotFree(slot);
            return endOfVideo(videoRead, audioRead);
        }
        static const uint8_t placeholder[16] = {};
        if (!storeVideo(video, slot, placeholder, 16, kPacketNoTimestamp, true, true, 4, pixelFormat,
                nullptr, 0, true)) {
            av_frame_free(&frame);
            m_errorText = video->ErrorText();
            return -1;
        }
        // The 16 placeholder bytes only give the entry a payload; the picture itself is this
        // frame, and reset passes its ownership to the entry. The slot stays in use until the
        // frame is in place, so MarkSlotFree must come last.
        video->PacketAt(slot)->m_pFrame.reset(frame);
        video->MarkSlotFree(slot);
        *videoRead = true;
        return 1;
    }

    if (!video || pkt->stream_index != video->m_streamIndex)
        return 1;
    // A frame-wrapped MXF packet whose length runs past the end of the file
    // comes cut short: the damaged last frame is left out, with a word.
    if ((pkt->flags & AV_PKT_FLAG_CORRUPT) && m_pVideoInput->iformat &&
        qstrcmp(m_pVideoInput->iformat->name, "mxf") == 0) {
        m_errorText = damagedLastFrameText(m_source.file);
        return 1;
    }
    m_bLeaderDone = true;
    m_leadTrailCounter = 0;
    AVCodecContext *dec = video->m_pDecoder;
    if (!dec) {
        m_errorText = QStringLiteral("Error: Decoder NULL");
        return -1;
    }
    const AVCodecID codec = dec->codec_id;
    const QString format = m_pProfile ? m_pProfile->m_videoCodec : QString();
    // Only a start found by the probe counts. Pictures go by decoding time:
    // those the start picture needs come after it in that order.
    auto beforeStart = [&] {
        // If either time stamp is missing the packet is kept, and so is the packet at the start
        // time itself.
        return m_videoStartDts != AV_NOPTS_VALUE && pkt->dts != AV_NOPTS_VALUE && pkt->dts < m_videoStartDts;
    };

    if (codec == AV_CODEC_ID_H264 &&
        (format == QLatin1String("H264 FOR VESTALINE") || format == QLatin1String("H264 FOR DCINEMA"))) {
        // MP4 and similar files store H.264 units with length fields, whereas the header search
        // and parser below work on start codes. The filter is made once and kept. After a failed
        // set-up av_bsf_free nulls the pointer, so the next packet tries again.
        if (!m_pAnnexBFilter) {
            const AVBitStreamFilter *f = av_bsf_get_by_name("h264_mp4toannexb");
            if (!f || av_bsf_alloc(f, &m_pAnnexBFilter) < 0 ||
                avcodec_parameters_copy(m_pAnnexBFilter->par_in,
                    m_pVideoInput->streams[video->m_streamIndex]->codecpar) < 0 ||
                av_bsf_init(m_pAnnexBFilter) < 0) {
                av_bsf_free(&m_pAnnexBFilter);
                m_errorText = QStringLiteral("Error: Decoder NULL");
                return -1;
            }
        }
        if (beforeStart())
            return 1;
        // The same packet goes in and comes out: sending moves its payload into the filter and
        // leaves it blank for the result. From here on pkt holds the converted bytes.
        if (av_bsf_send_packet(m_pAnnexBFilter, pkt) < 0 || av_bsf_receive_packet(m_pAnnexBFilter, pkt) < 0)
            return 1;
        if (!m_bHeaderFound) {
            H264StreamInfo probe{};
            if (h264FindSps(pkt->data, size_t(pkt->size), &probe) != 1)
                return 1;
            m_bHeaderFound = true;
        }
        if (h264ParseBuffer(pkt->data, size_t(pkt->size), &m_h264State) != 1) {
            m_errorText = QStringLiteral("Warning ! [Dts pos %1] No picture found when parsing data.").arg(pkt->dts);
            return 1;
        }
        // The first picture stored must be a key frame, since nothing before it is available for
        // reference. Once one is stored, other pictures pass as well.
        if (video->m_nextFrame == 0) {
            if (!m_h264State.keyFrame)
                return 1;
            m_bStartFound = true;
        }
    } else if (codec == AV_CODEC_ID_VC1) {
        if (beforeStart())
            return 1;
        if (!m_bHeaderFound) {
            // The header is looked for with a parser of its own, so that packets dropped here do
            // not touch the state kept in m_vc1Parser.
            Vc1Parser probe;
            vc1ProbeBuffer(pkt->data, size_t(pkt->size), &probe);
            if (!probe.sequenceHeader)
                return 1;
            m_bHeaderFound = true;
            if (probe.is420)
                m_media.video_chroma = 1;
        }
        vc1ParseBuffer(pkt->data, size_t(pkt->size), &m_vc1Parser);
        if (video->m_nextFrame == 0) {
            // An entry point follows the sequence header at the start of a
            // VC-1 random access point: its picture is an I picture.
            if (!(m_vc1Parser.sequenceHeader && m_vc1Parser.pictureType == 1))
                return 1;
            m_bStartFound = true;
        }
    } else if (codec == AV_CODEC_ID_MPEG2VIDEO) {
        if (beforeStart())
            return 1;
        // This comes after the start test, so a header and timecode from before the start are not
        // taken as those of the stream.
        if (startMpeg2(video, pkt) == 0)
            return 1;
    } else if (beforeStart()) {
        // Decoded pictures start where the sound does, whatever the codec.
        return 1;
    }

    const AVRational clock = m_pVideoInput->streams[pkt->stream_index]->time_base;
    m_lastVideoDts = Ticks90k(pkt->dts, clock.num, clock.den);
    // 0 is a time stamp like any other: MP4 files with B pictures start
    // below it and pass through it.
    if (codec == AV_CODEC_ID_MPEG2VIDEO && m_bHasAudio && !m_bAviFile && !m_bMovFile &&
        pkt->dts != AV_NOPTS_VALUE) {
        // The first time stamp just serves as the reference. Measured against an unset value, it
        // would count as one huge step and spoil the correction.
        if (!m_bDtsSeen) {
            m_prevVideoDts = pkt->dts;
            m_bDtsSeen = true;
        } else {
            TrackDtsStep(pkt->dts, clock.num, clock.den);
        }
    }
    bool big = false;
    // An intra picture above 0x70000, or 458752, bytes is decoded and queued for encoding, even in
    // a stream whose other pictures are copied unchanged.
    if (codec == AV_CODEC_ID_MPEG2VIDEO && isPostProductionProfile() &&
        m_dbType == QLatin1String("Korvel") && m_bIntraOnly && pkt->size > 0x70000) {
        ++m_bigPictureCount;
        big = true;
    }

    if ((video->m_bEncode && !m_bPassThrough) || big) {
        const bool postProdPass = isPostProductionProfile() && !big && m_bIntraOnly &&
            codec == AV_CODEC_ID_MPEG2VIDEO && geometryUnchanged() &&
            !(m_pProfile && m_pProfile->m_burnFrameNumber);
        if (postProdPass) {
            const int slot = WaitForFreeSlot(video);
            if (slot == -2)
                return -2;
            // Both the decode and the convert flag are false: the intra picture goes on as it
            // stands in the file.
            if (!storeVideo(video, slot, pkt->data, pkt->size, pkt->pts, false, false, 0, -1, nullptr,
                    0, false)) {
                m_errorText = video->ErrorText();
                return -1;
            }
        } else {
            if (codec == AV_CODEC_ID_JPEG2000) {
                m_errorText = QStringLiteral("Error: Jpeg2000 is not handled by FFmpeg.");
                return -1;
            }
            AVFrame *frame = nullptr;
            int pixelFormat = -1;
            const bool decode = NeedsDecoding(dec);
            if (decode) {
                // The decoder may hold a picture back, and then the step ends here. Unlike at the
                // end of the file, the slot is requested after decoding, so there is none to
                // release.
                const int d = DecodeVideoPacket(pkt, &frame, &pixelFormat, big && m_bMpeg2Source);
                if (d != 1)
                    return d;
                if (!frame)
                    return 1;
            }
            const void *extra = nullptr;
            int64_t extraSize = 0;
            if (big) {
                // A big picture travels with the bytes of the one before it. The pointer leads
                // into m_packet, so the entry must be stored before the end of this method
                // overwrites that buffer. If nothing is kept yet, the picture's own bytes are put
                // there and no extra data is passed.
                if (m_packet.data() && m_packet.dataSize()) {
                    extra = m_packet.data();
                    extraSize = int64_t(m_packet.dataSize());
                } else {
                    m_packet.copyBuffer(pkt->data, uint64_t(pkt->size));
                }
            }
            const int slot = WaitForFreeSlot(video);
            if (slot == -2) {
                // The frame has not been handed to a queue entry yet and would be lost if it were
                // not freed here.
                av_frame_free(&frame);
                return -2;
            }
            static const uint8_t placeholder[16] = {};
            const bool ok = decode
                ? storeVideo(video, slot, placeholder, 16, pkt->pts, true, true, 4, pixelFormat, extra,
                      extraSize, true)
                : storeVideo(video, slot, pkt->data, pkt->size, pkt->pts, true, true, 0, -1, extra,
                      extraSize, false);
            if (!ok) {
                av_frame_free(&frame);
                m_errorText = video->ErrorText();
                return -1;
            }
            if (decode) {
                video->PacketAt(slot)->m_pFrame.reset(frame);
                video->MarkSlotFree(slot);
            }
        }
    } else {
        // Picture headers are scanned for a single input that is either copied or meant for a long
        // GOP format. The result also sets the entry's flags below: a checked stream is stored as
        // needing neither decoding nor conversion.
        const bool check = m_inputCount == 1 && (!video->m_bEncode || isLongGopFormat());
        if (codec == AV_CODEC_ID_JPEG2000) {
            m_errorText = QStringLiteral("Error: Jpeg2000 is not handled by FFmpeg.");
            return -1;
        }
        if (codec == AV_CODEC_ID_MPEG2VIDEO && check && format != QLatin1String("H264 FOR VESTALINE") &&
            format != QLatin1String("VC-1 FOR VESTALINE") && format != QLatin1String("H264 FOR DCINEMA")) {
            Mpeg2PictureHeader pic;
            if (mpeg2_parse_picture_header(pkt->data, pkt->size, &pic) != 0) {
                // One unreadable picture is left out at first, since it may be the cut-off end of
                // the file. Any further video packet, readable or not, shows that the damage lies
                // within the stream and turns it into an error.
                if (m_bDamagedPicture) {
                    m_errorText = QStringLiteral("Error: Application has failed to scan mpeg picture %1. "
                                                 "File may need to be reencoded).")
                                      .arg(video->m_nextFrame);
                    return -1;
                }
                m_bDamagedPicture = true;
                return 1;
            }
            if (m_bDamagedPicture) {
                m_errorText = QStringLiteral("Error: Application has failed to scan mpeg picture %1. "
                                             "File may need to be reencoded).")
                                  .arg(video->m_nextFrame);
                return -1;
            }
        }
        const int slot = WaitForFreeSlot(video);
        if (slot == -2)
            return -2;
        if (!storeVideo(video, slot, pkt->data, pkt->size, pkt->pts, !check, !check, 0, -1, nullptr, 0,
                false)) {
            m_errorText = video->ErrorText();
            return -1;
        }
    }
    *videoRead = true;
    // Kept for the next picture: if that one is too big, these bytes are fed to the decoder ahead
    // of it and stored as its extra data.
    if (isPostProductionProfile() && m_bIntraOnly && m_bMpeg2Source)
        m_packet.copyBuffer(pkt->data, uint64_t(pkt->size));
    return 1;
}

// Runs one round: audio reads first, then video until one picture is queued, and finally merges
// the two results. It returns 0 once both sides have ended and the end marker is in the queue or
// no video stream exists to carry one.
int CMediaFile::ReadFilePackets(bool *videoRead, bool *audioRead)
{
    *audioRead = false;
    const bool plugin = m_sourceType == 4;
    // One attempt for each stream, because a read may meet a packet that belongs to another
    // stream. QuickTime delivers one kind by itself and needs a single attempt.
    int A = m_bQuickTimeAudio ? 1 : m_nbStreams;
    int V = m_bQuickTimeVideo ? 1 : m_nbStreams;
    if (plugin) {
        // One of the plug-in's streams is the video, and GetStream(i + 1) skips position 0. With
        // three streams A becomes 2, and positions 1 and 2 are read as audio.
        A = A - 1;
        if (A < 0)
            A = m_nbStreams;
        V = 1;
    }
    int a = 1;
    if (A == 0) {
        // Without audio streams the sound counts as ended, or the end test below would wait for it
        // forever.
        m_bAudioEnded = true;
    } else if (A < 0) {
        a = 7;
    } else {
        for (int i = 0; i < A; ++i) {
            a = ReadAudioPacket(plugin ? GetStream(i + 1) : nullptr, audioRead);
            if (a == -1)
                return -1;
        }
    }
    *videoRead = false;
    // The value 7 means that no read was tried; it stays if the loop does not run.
    int v = 7;
    if (V > 0) {
        for (int i = 0; i < V; ++i) {
            const bool inlineEncoder = HasInlineEncoder();
            PacketGuard step;
            AVPacket *pkt = inlineEncoder ? step.p : nullptr;
            // Inline encoders are served on both sides of the read, so that they can empty the
            // queue before it and take the new picture after it. An error ends the round at once;
            // any other negative result leaves the loop and becomes the video result.
            int s = ServeInlineEncoders();
            if (s == -1)
                return -1;
            if (s < 0) {
                v = s;
                break;
            }
            // Once a picture has been queued, the remaining turns serve just the encoders.
            if (!*videoRead)
                v = ReadVideoPacket(videoRead, audioRead, pkt);
            if (v == -1)
                return -1;
            s = ServeInlineEncoders();
            if (s == -1)
                return -1;
            if (s < 0) {
                v = s;
                break;
            }
        }
    }
    if (m_bVideoEnded && m_bAudioEnded) {
        if (m_bEndQueued)
            return 0;
        CStream *video = GetVideoStream();
        // The end marker needs a slot too. With full queues the caller is told to come back, after
        // a short pause if the encoders are healthy; if they are not, waiting would not help and
        // the return is immediate.
        if (video && !QueuesHaveRoom(0, 0)) {
            if (EncodersHealthy())
                QThread::msleep(100);
            return 3;
        }
        // A marker already in the queue is not doubled. Without a video stream there is no queue
        // to put one in, and the end is reported directly.
        if (!video || video->FindSlot(CStream::kEndMarker, false) != -1) {
            m_bEndQueued = true;
            return 0;
        }
        const int slot = WaitForFreeSlot(video);
        if (slot == -2)
            return -2;
        video->StoreEndMarker(slot);
        m_bEndQueued = true;
        return 0;
    }
    if (m_bEndQueued)
        return 0;
    // The merge lets progress on one side outweigh a full queue or an end on the other: audio 3
    // with video 1 gives 1. Results such as -2 are passed on, and a side that has ended has no
    // say. If neither side made progress, the video result counts.
    if (a == v)
        return v;
    if (a != 1 && v != 1)
        return v;
    if (v == 1) {
        if (m_bAudioEnded)
            return 1;
        if (m_bVideoEnded)
            return a;
        if (a == 0 || a == 3)
            return 1;
        return a;
    }
    // a == 1
    if (m_bVideoEnded)
        return 1;
    if (!m_bAudioEnded)
        return (v == 0 || v == 3) ? 1 : v;
    if (v != 3)
        return v;
    // Reached when the audio is over while the video goes on and its queue is full. For
    // uncompressed output the audio is marked as running again, with padding switched on, so the
    // next rounds treat it as still going.
    if (m_pProfile && m_pProfile->m_videoCodec == QLatin1String("UNCOMP")) {
        m_bAudioEnded = false;
        m_bPadAudio = 1;
    }
    return 3;
}
