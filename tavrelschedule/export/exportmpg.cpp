// The MPEG program stream export (ISO/IEC 13818-1 program stream through
// FFmpeg's "vob" muxer): MPEG-2 pictures copied by their frame index with
// time stamps from the index's reorder counts, AC-3 frames (ATSC A/52)
// copied, or 16-bit PCM encoded to MPEG-1 Layer II streams (ISO/IEC 11172-3).

#include "exportthread.h"

#include "framereader.h"
#include "outputfile.h"

#include "clipdb/mediaidx.h"
#include "media/ffwrappers.h"
#include "settings/fileops.h"

#include <QFileInfo>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/ac3_parser.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace
{

// Has to hold the rest of earlier pictures plus one picture's PCM. With 16 channels at 25 fps that
// is less than 36864 bytes (one block of 1152 samples) plus 61440 (1920 samples).
constexpr int kPcmBuffer = 192000;
constexpr int kMp2Samples = 1152;
constexpr int kMaxChannels = 16;
// In 90 kHz ticks. A picture's duration is added before it is stamped, so with 3600 ticks a
// picture the first one gets DTS 353600.
constexpr qint64 kFirstDts = 350000;
constexpr quint32 kPictureLimit = 14000000;
// An AC-3 frame's sync information and bit stream id, read to size it.
constexpr qint64 kAc3HeaderBytes = 7;

} // namespace

// Opens the sources, builds the output streams, writes the header and then interleaves picture by
// picture: the video packet first, then the AC-3 entry or PCM blocks that go with it. The work
// happens in a temporary file, which is published once the trailer is written and the file closed.
// The return value tells whether the export completed; a file may be left at the target even when
// it is false.
bool CExportThread::exportMpg()
{
    errorText.clear();
    const KrvMedia &m = clip.m_entry.m_media;
    const double fps = m.frame_rate_den > 0 ? double(m.frame_rate_num) / double(m.frame_rate_den) : 0.0;
    // Two decimals, so 30000/1001 becomes "29.97"; frameDurationTicks takes the rate in this text
    // form, while the sums below use the exact fps.
    const QString rate = QString::asprintf("%.02f", fps);
    const QString text = QStringLiteral("Exporting mpg file from database %1").arg(m.title);
    announce(text);
    const QString target = destination();
    const QString videoPath = clip.m_entry.m_folder + QLatin1Char('/') + m.video_path;
    const QString audioPath = clip.m_entry.m_folder + QLatin1Char('/') + m.audio_path;
    const bool hasAudio = m.audio_frames > 0;
    // Type 2 is copied as AC-3; sound of any other type is treated as 16-bit PCM and encoded.
    const bool ac3 = hasAudio && m.audio_type == 2;
    const bool pcm = hasAudio && !ac3;
    const int tracks = m.audio_tracks;

    // Refused before anything is made: the stream table holds eight
    // streams of two channels.
    if (m.stream_type != 5) {
        errorText = QStringLiteral("Error: Source file is not a m2v file");
        return false;
    }
    if (pcm && (tracks <= 0 || tracks > kMaxChannels)) {
        errorText = QStringLiteral("Error: Cannot export %1 audio channels").arg(tracks);
        return false;
    }

    // Declared outside the lambda and null at first, so the cleanup after it can release whatever
    // had been made when the lambda returned early.
    AVFormatContext *videoIn = nullptr;
    AVFormatContext *audioIn = nullptr;
    AVFormatContext *oc = nullptr;
    std::vector<AVCodecContext *> encoders;
    std::vector<int> encoderChannels;
    AVFrame *frame = nullptr;
    AVPacket *pkt = nullptr;
    QString temp;
    bool headerWritten = false;
    bool ok = false;
    bool warned = false;
    IndexedEssence video;
    IndexedEssence audio;

    // Called after a write has failed: if the target's folder lacks room for the packet plus 5
    // MiB, the message names the full disk instead of the given failure.
    auto packetFailed = [&](const QString &failure, qint64 size) {
        errorText = hasFreeDiskSpace(QFileInfo(target).absolutePath(), quint64(size) + 5242880)
            ? failure
            : QStringLiteral("Error: Failed to write frame. Disk is full.");
    };

    [&] {
        if (ffOpenInputFile(&videoIn, videoPath, nullptr, nullptr) < 0) {
            errorText = QStringLiteral("Error: Failed to open video source file");
            return;
        }
        QString refusal;
        if (ffFindStreamInfo(videoIn, &refusal) < 0 || videoIn->nb_streams < 1) {
            errorText = QStringLiteral("Error: Failed to find video stream information");
            if (!refusal.isEmpty())
                errorText += QStringLiteral(". ") + refusal;
            return;
        }
        const AVOutputFormat *vob = av_guess_format("vob", nullptr, nullptr);
        if (!vob) {
            errorText = QStringLiteral("Error: Cannot find suitable output format");
            return;
        }
        temp = reserveOutputFile(target);
        if (temp.isEmpty()) {
            errorText = QStringLiteral("Error: Cannot open '%1'").arg(target);
            return;
        }
        // The format is passed explicitly, so the temporary file's name and extension play no part
        // in choosing the muxer.
        if (avformat_alloc_output_context2(&oc, vob, nullptr, QFile::encodeName(temp).constData()) < 0 || !oc) {
            errorText = QStringLiteral("Error: Unable to allocate memory for creating file %1").arg(target);
            return;
        }
        AVStream *vs = avformat_new_stream(oc, nullptr);
        if (!vs || avcodec_parameters_copy(vs->codecpar, videoIn->streams[0]->codecpar) < 0) {
            errorText = QStringLiteral("Error: Failed to add video stream to mpg file.");
            return;
        }
        // The tag belongs to the source container; zero lets the muxer choose one that suits the
        // output.
        vs->codecpar->codec_tag = 0;
        vs->time_base = AVRational { 1, 90000 };
        if (ac3) {
            const AVInputFormat *ac3Format = av_find_input_format("ac3");
            if (!ac3Format || ffOpenInputFile(&audioIn, audioPath, ac3Format, nullptr) < 0) {
                errorText = QStringLiteral("Error: Failed to open audio AC3 source file");
                return;
            }
            if (ffFindStreamInfo(audioIn) < 0 || audioIn->nb_streams < 1) {
                errorText = QStringLiteral("Error: Failed to find audio AC3 stream information");
                return;
            }
            AVStream *as = avformat_new_stream(oc, nullptr);
            if (!as || avcodec_parameters_copy(as->codecpar, audioIn->streams[0]->codecpar) < 0) {
                errorText = QStringLiteral("Error: Failed to add audio stream to mpg file.");
                return;
            }
            as->codecpar->codec_tag = 0;
        } else if (pcm) {
            const AVCodec *mp2 = avcodec_find_encoder(AV_CODEC_ID_MP2);
            for (int assigned = 0; assigned < tracks;) {
                // Channels are paired as long as two are left, so 5 tracks give streams of 2, 2
                // and 1 channels. Only the last stream can be mono, which is why stream i can
                // start at channel 2 * i later.
                const int c = tracks - assigned >= 2 ? 2 : 1;
                AVStream *as = avformat_new_stream(oc, nullptr);
                if (!as) {
                    errorText = QStringLiteral("Error: Failed to add audio stream to mpg file.");
                    return;
                }
                AVCodecContext *enc = mp2 ? avcodec_alloc_context3(mp2) : nullptr;
                // Stored before it is opened, so that the cleanup frees the context even if
                // avcodec_open2 fails. encoderChannels runs parallel to this list by index.
                if (enc)
                    encoders.push_back(enc);
                encoderChannels.push_back(c);
                if (!enc) {
                    errorText = QStringLiteral("Error :Failed to open audio encoder.");
                    return;
                }
                enc->bit_rate = 128000;
                // Interleaved samples: both channels of a stream lie in the frame's first plane,
                // which is why one memcpy fills it below.
                enc->sample_fmt = AV_SAMPLE_FMT_S16;
                enc->sample_rate = 48000;
                enc->time_base = AVRational { 1, 48000 };
                av_channel_layout_default(&enc->ch_layout, c);
                if (avcodec_open2(enc, mp2, nullptr) < 0 || avcodec_parameters_from_context(as->codecpar, enc) < 0) {
                    errorText = QStringLiteral("Error :Failed to open audio encoder.");
                    return;
                }
                // Only a hint: the vob muxer sets its streams to 1/90000 when the header is
                // written, and the audio packets are stamped in those ticks.
                as->time_base = enc->time_base;
                assigned += c;
            }
        }
        if (!(oc->oformat->flags & AVFMT_NOFILE)
            && avio_open(&oc->pb, QFile::encodeName(temp).constData(), AVIO_FLAG_WRITE) < 0) {
            errorText = QStringLiteral("Error: Cannot open '%1'").arg(target);
            return;
        }
        if (avformat_write_header(oc, nullptr) < 0) {
            errorText = QStringLiteral("Failed to write header for '%1'").arg(target);
            return;
        }
        // From here on the trailer is due, and a later failure, such as an index that does not
        // open, still leads to a published file.
        headerWritten = true;

        if (!video.open(videoPath, QStringLiteral(".idx"))) {
            errorText = video.error();
            return;
        }
        if (hasAudio && !audio.open(audioPath, QStringLiteral(".idx"))) {
            errorText = audio.error();
            return;
        }
        exportTimer.start();
        std::unique_ptr<quint8[]> pcmBuffer(new (std::nothrow) quint8[kPcmBuffer]);
        // Room for one block of the widest stream, two channels of 1152 samples.
        std::unique_ptr<qint16[]> block(new (std::nothrow) qint16[kMp2Samples * 2]);
        // The header reader may look a few bytes past a frame at the end.
        std::unique_ptr<quint8[]> ac3Buffer(
            ac3 ? new (std::nothrow) quint8[kTransferBuffer + AV_INPUT_BUFFER_PADDING_SIZE]() : nullptr);
        frame = av_frame_alloc();
        pkt = av_packet_alloc();
        if (!pcmBuffer || !block || !frame || !pkt || (ac3 && !ac3Buffer)) {
            errorText = QStringLiteral("Error: Failed to allocate memory");
            return;
        }

        // The reorder count is a signed byte: -1 for a B picture.
        auto ptsOf = [&](qint64 dts, qint64 n, quint8 reorder) {
            // With 3600 ticks a picture, a B picture (-1) is shown at its DTS, a count of 0 one
            // picture later, and a count of 2 three pictures later, at DTS + 10800.
            return dts + qint64(frameDurationTicks(rate, n)) * (qint8(reorder) + 1);
        };
        // The first presentation time, from the first ten pictures.
        qint64 p0 = 0;
        if (hasAudio) {
            // Pictures are stored in decoding order, so the first one need not be shown first and
            // the smallest PTS is searched. The DTS must advance here exactly as in the export
            // loop, or sound and picture would start apart. An index with fewer than ten entries
            // just ends the search early.
            qint64 dts = kFirstDts;
            bool first = true;
            for (qint64 n = 0; n < 10; ++n) {
                MediaIndexEntry e;
                if (!video.entry(n, false, e))
                    break;
                dts += frameDurationTicks(rate, n);
                const qint64 pts = ptsOf(dts, n, e.reserved_b);
                if (first || pts < p0)
                    p0 = pts;
                first = false;
            }
        }
        // Time stamp of the next Layer II block, shared by all encoders; it starts at the first
        // presentation time so that sound and picture begin together.
        qint64 clock = p0;
        // Bytes waiting at the start of pcmBuffer; what does not fill a block is carried over to
        // the next picture.
        int fill = 0;
        // PCM bytes of one video frame, for the silence after a short track.
        const int silenceBytes = pcm && fps > 0 ? int(48000.0 / fps) * tracks * 2 : 0;
        const QString progress = QStringLiteral("Exporting mpg file from database %1.").arg(m.title);
        const qint64 last = m.video_frames;
        qint64 dts = kFirstDts;
        // The AC-3 frames of audio entry k (ATSC A/52 syncframes, whole
        // within an entry), each stamped from P0 by the samples before it;
        // bytes between frames, such as zeros an entry may hold, are no
        // sound. False when the entry could not be read or a frame written.
        const int ac3Rate = audioIn && audioIn->streams[0]->codecpar->sample_rate > 0
            ? audioIn->streams[0]->codecpar->sample_rate
            : 48000;
        // Stamps are derived from the running sample total rather than by adding durations, so
        // rounding does not build up. At 48 kHz a frame of 1536 samples moves the stamp by 2880
        // ticks.
        qint64 ac3Samples = 0;
        auto copyAc3Entry = [&](qint64 k, qint64 n) {
            quint8 *data = nullptr;
            qint64 size = 0;
            const StreamFrame got = indexedFrame(audio, k, false, ac3Buffer.get(), data, size);
            if (got == StreamFrame::Failed)
                return false;
            // An entry that gives no bytes is no failure: it adds no samples, and the export goes
            // on.
            if (got != StreamFrame::Bytes)
                return true;
            for (qint64 at = 0; at + kAc3HeaderBytes <= size;) {
                uint8_t bitstream = 0;
                uint16_t frameSize = 0;
                // The sync word alone can occur by chance, so the header must parse too. A size
                // below the header length or beyond the entry's end is refused; the search then
                // moves on by one byte until a frame is found.
                if (data[at] != 0x0b || data[at + 1] != 0x77
                    || av_ac3_parse_header(data + at, size_t(size - at), &bitstream, &frameSize) < 0
                    || frameSize < kAc3HeaderBytes || frameSize > size - at) {
                    ++at;
                    continue;
                }
                const quint8 *frame = data + at;
                at += frameSize;
                // AC-3 codes six blocks of 256 samples a frame; E-AC-3
                // (bitstream ids above 10) says how many.
                static const int kBlocks[4] = { 1, 2, 3, 6 };
                // In E-AC-3 the top two bits of byte 4 are the sample rate code; 3 means a reduced
                // rate, which always has six blocks. Otherwise the next two bits select the count:
                // 0x10 gives code 1, two blocks, 512 samples.
                const int blocks = bitstream > 10 && (frame[4] >> 6) != 3 ? kBlocks[(frame[4] >> 4) & 3] : 6;
                av_packet_unref(pkt);
                // The packet has no buffer reference of its own, so av_interleaved_write_frame
                // copies the data and ac3Buffer can be reused for the next entry.
                pkt->data = const_cast<quint8 *>(frame);
                pkt->size = frameSize;
                pkt->pts = pkt->dts = p0 + av_rescale(ac3Samples, 90000, ac3Rate);
                pkt->stream_index = 1;
                pkt->flags |= AV_PKT_FLAG_KEY;
                ac3Samples += 256 * blocks;
                if (av_interleaved_write_frame(oc, pkt) < 0) {
                    packetFailed(QStringLiteral("Error: Failed to audio video frame %1.").arg(n), frameSize);
                    return false;
                }
            }
            return true;
        };
        const bool pictures = frameLoop(last, [&](qint64 n) {
            MediaIndexEntry e;
            if (!video.entry(n, false, e)) {
                errorText = video.error();
                return FrameStep::Failed;
            }
            // A picture holds bytes and fits a picture buffer; the muxer
            // never ends its trailer after an empty packet.
            if (!frameSizeFits(
                    e.size, 1, kPictureLimit, FrameName { "Frame", n, last + 1 }, "short", errorText))
                return FrameStep::Failed;
            // The size has passed the limit check above, which bounds this allocation and lets it
            // fit the int of pkt->size.
            std::unique_ptr<quint8[]> picture(new (std::nothrow) quint8[e.size]);
            if (!picture) {
                errorText = QStringLiteral("Error: Failed to allocate memory");
                return FrameStep::Failed;
            }
            if (!video.read(picture.get(), e.size, e.offset)) {
                errorText = video.error();
                return FrameStep::Failed;
            }
            const int d = frameDurationTicks(rate, n);
            dts += d;
            if (pcm) {
                MediaIndexEntry a;
                const bool haveAudio = n <= m.audio_frames && audio.entry(n, false, a);
                // The cap at one byte over the buffer keeps a huge index size from turning
                // negative as an int, while still failing the check below. Entry numbers run up to
                // and including audio_frames.
                const int bytes = haveAudio ? int(qMin<quint32>(a.size, quint32(kPcmBuffer) + 1)) : silenceBytes;
                if (bytes > kPcmBuffer - fill) {
                    errorText = QStringLiteral("Error: Audio frame %1 is too large (%2 bytes)").arg(n).arg(haveAudio ? a.size : quint32(bytes));
                    return FrameStep::Failed;
                }
                // Silence keeps the audio clock moving with the picture: at 25 fps in stereo it is
                // 1920 samples * 2 channels * 2 bytes = 7680 bytes a picture. The warning is
                // logged once only.
                if (!haveAudio) {
                    if (!warned)
                        log(QStringLiteral("Warning : The audio ends at frame %1; silence follows.").arg(n), 3);
                    warned = true;
                    std::memset(pcmBuffer.get() + fill, 0, size_t(bytes));
                } else if (bytes > 0 && !audio.read(pcmBuffer.get() + fill, bytes, a.offset)) {
                    errorText = audio.error();
                    return FrameStep::Failed;
                }
                fill += bytes;
            }
            av_packet_unref(pkt);
            // Borrowed memory again: the muxer makes its own copy, since picture is freed at the
            // end of this step.
            pkt->data = picture.get();
            pkt->size = int(e.size);
            pkt->stream_index = 0;
            pkt->dts = dts;
            pkt->pts = ptsOf(dts, n, e.reserved_b);
            pkt->duration = d;
            if (av_interleaved_write_frame(oc, pkt) < 0) {
                packetFailed(QStringLiteral("Error: Failed to write video frame %1.").arg(n), e.size);
                return FrameStep::Failed;
            }
            if (ac3 && n <= m.audio_frames && !copyAc3Entry(n, n))
                return FrameStep::Failed;
            const int blockBytes = tracks * kMp2Samples * 2;
            // Stereo at 25 fps brings 7680 bytes a picture and a block takes 4608: the first
            // picture gives one block and leaves 3072, the second gives two and leaves 1536. The
            // pcm test must stay, as without tracks blockBytes can be 0 and the loop would not
            // end.
            while (pcm && fill >= blockBytes) {
                // Duration of 1152 samples at 48 kHz in 90 kHz ticks, since d * fps is about
                // 90000: 2304 * 3600 * 25 / 96000 = 2160.
                const qint64 duration = qint64(2304.0L * d * fps / 96000.0L);
                for (size_t i = 0; i < encoders.size(); ++i) {
                    const int c = encoderChannels[i];
                    // Picks this stream's channels out of the interleaved tracks: encoder 1 takes
                    // channels 2 and 3.
                    extractChannels(block.get(), pcmBuffer.get(), qint64(kMp2Samples) * tracks, int(2 * i), c, tracks);
                    av_frame_unref(frame);
                    frame->nb_samples = kMp2Samples;
                    frame->format = AV_SAMPLE_FMT_S16;
                    frame->sample_rate = 48000;
                    av_channel_layout_copy(&frame->ch_layout, &encoders[i]->ch_layout);
                    // The sample count, format and channel layout must be set before this call,
                    // which sizes the buffer from them; the unref above drops the previous block's
                    // buffer.
                    if (av_frame_get_buffer(frame, 0) < 0) {
                        errorText = QStringLiteral("Error: Failed to allocate memory");
                        return FrameStep::Failed;
                    }
                    std::memcpy(frame->data[0], block.get(), size_t(kMp2Samples * c * 2));
                    bool encoded = avcodec_send_frame(encoders[i], frame) >= 0;
                    bool any = false;
                    while (encoded && avcodec_receive_packet(encoders[i], pkt) >= 0) {
                        any = true;
                        pkt->stream_index = int(i) + 1;
                        pkt->pts = pkt->dts = clock;
                        pkt->duration = duration;
                        pkt->flags |= AV_PKT_FLAG_KEY;
                        // Kept now because av_interleaved_write_frame takes over the packet and
                        // leaves it blank, even on failure.
                        const int size = pkt->size;
                        if (av_interleaved_write_frame(oc, pkt) < 0) {
                            packetFailed(QStringLiteral("Error: Failed to audio video frame %1.").arg(n), size);
                            return FrameStep::Failed;
                        }
                    }
                    // Each block is expected to give at least one packet at once; an encoder that
                    // refuses the frame ends up here too.
                    if (!any) {
                        errorText = QStringLiteral("Error: Failed to encode audio frame %1.").arg(n);
                        return FrameStep::Failed;
                    }
                }
                // Advanced only after every encoder has coded the block, so parallel streams carry
                // equal stamps.
                clock = qint64(double(clock) + double(duration));
                fill -= blockBytes;
                // memmove, because the rest may overlap the place it moves to.
                std::memmove(pcmBuffer.get(), pcmBuffer.get() + blockBytes, size_t(fill));
            }
            frameProgress(progress, n, last);
            return FrameStep::Next;
        });
        if (!pictures)
            return;
        // The AC-3 entries left after the last picture.
        for (qint64 k = last + 1; ac3 && k <= m.audio_frames; ++k)
            if (!copyAc3Entry(k, last + 1))
                return;
        // Reached only when all pictures and the AC-3 entries after them have been written; every
        // earlier return leaves ok false.
        ok = true;
    }();

    // Once the header is written the file is a program stream: its trailer
    // is written on every path, and it is kept.
    bool keep = false;
    if (headerWritten) {
        keep = true;
        // Also flushes the packets still held for interleaving, so it must come before the
        // encoders, the file and the context are released. Its failure is reported only if nothing
        // failed before.
        if (av_write_trailer(oc) < 0 && ok) {
            packetFailed(QStringLiteral("Error: Failed to write trailer."), 0);
            ok = false;
        }
    }
    for (AVCodecContext *&c : encoders)
        avcodec_free_context(&c);
    // The ok test comes last so that the file is closed after a failure too. A failed close counts
    // as a write error, since buffered data may not have reached the disk.
    if (oc && !(oc->oformat->flags & AVFMT_NOFILE) && oc->pb && avio_closep(&oc->pb) < 0 && ok) {
        packetFailed(QStringLiteral("Error: Failed to write trailer."), 0);
        ok = false;
    }
    if (oc)
        avformat_free_context(oc);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    if (videoIn)
        avformat_close_input(&videoIn);
    if (audioIn)
        avformat_close_input(&audioIn);
    video.close();
    audio.close();
    // Comes after the file is closed, so that the finished file is what gets published. If
    // publishing fails, keep is cleared and the temporary file is discarded below.
    if (keep && !publishOutputFile(temp, target)) {
        if (ok)
            errorText = QStringLiteral("Error: Cannot open '%1'").arg(target);
        ok = false;
        keep = false;
    }
    if (!keep)
        discardOutputFile(temp);
    if (!ok)
        return false;
    const QString done = QStringLiteral("mpg file has been successfully created.");
    setStatus(done, warned ? QStringLiteral("Done ") : QStringLiteral("Done"), QStringLiteral("100%"), QString());
    log(done, 1);
    return true;
}
