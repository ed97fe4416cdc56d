/*
 * Turns a media file into the input record the reader expects, then pulls the reader dry and
 * gathers what came out for a test to compare. inputFor probes the file with FFmpeg directly, so
 * the stream list does not depend on the reader under test. drain calls ReadPacket step by step
 * and lets takeQueued empty the queues after each step that did not fail. takeQueued passes over
 * end markers, because countEndMarkers looks for them once the loop is over.
 */
#pragma once

// Helpers of the reader tests: media made by FFmpeg in a temporary folder,
// inputs describing it, and a loop that drains what the reader queues.

#include "mediafile/mediafile.h"

#include "settings/profile.h"
#include "testutil.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace mediafiletest
{

inline CProfile profile(const char *codec)
{
    QString type = QStringLiteral("Korvel");
    QString c = QString::fromLatin1(codec);
    CProfile p(type, c);
    p.m_videoCodec = QString::fromLatin1(codec);
    return p;
}

// An input with one selected description per stream FFmpeg finds.
inline CMyInputSource inputFor(const QString &path, const QString &rate = QString())
{
    // A file FFmpeg cannot open gives an input without streams instead of an error, so the failure
    // shows up later in the test.
    CMyInputSource input(path, false, QString());
    AVFormatContext *ctx = nullptr;
    if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) == 0) {
        avformat_find_stream_info(ctx, nullptr);
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVCodecParameters *par = ctx->streams[i]->codecpar;
            SourceStream s;
            s.index = int(i);
            s.selected = true;
            s.desc = QStringLiteral("stream %1").arg(i);
            if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
                s.type = QStringLiteral("Video");
                input.clip.m_entry.m_media.video_width = par->width;
                input.clip.m_entry.m_media.video_height = par->height;
            } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
                s.type = QStringLiteral("Audio");
                s.audioChannels = par->ch_layout.nb_channels;
            }
            input.streams.push_back(s);
        }
        avformat_close_input(&ctx);
    }
    input.frameRateText = rate;
    return input;
}

struct Drained {
    std::vector<QByteArray> video;       // by frame number
    std::vector<int64_t> videoFrames;
    std::vector<int> videoKinds;
    QByteArray decoded; // planes of the decoded pictures, rows without padding
    std::map<int, QByteArray> audio;      // by stream record
    int endMarkers = 0;
    // Last return of ReadPacket: 0 at the end, negative on failure. Still positive after drain
    // means that maxSteps ran out first.
    int result = 1;
    QString error;
};

// Takes every queued packet out of the reader's stream records.
inline void takeQueued(CMediaFile &reader, Drained &d)
{
    for (int n = 0; n < CMediaFile::kMaxStreams; ++n) {
        CStream *s = reader.GetStream(n);
        if (s->m_streamIndex == -1)
            continue;
        if (s->m_kind == 0) {
            // Pictures in frame order; the end marker stays queued.
            for (;;) {
                // Slots need not be in frame order, so each round takes the lowest number: slots
                // holding 7, 5 and 6 come out as 5, 6, 7. Recycling the packet is what keeps the
                // next round from picking it again, so it must follow the copies.
                CPacket *p = nullptr;
                for (int i = 0; i < s->m_slotLimit; ++i) {
                    CPacket *q = s->PacketAt(i);
                    if (q->m_frameNumber >= 0 && !q->isInUse() &&
                        (!p || q->m_frameNumber < p->m_frameNumber))
                        p = q;
                }
                if (!p)
                    break;
                d.video.push_back(QByteArray(reinterpret_cast<const char *>(p->data()), qsizetype(p->dataSize())));
                d.videoFrames.push_back(p->m_frameNumber);
                d.videoKinds.push_back(p->m_kind);
                if (const AVFrame *f = p->m_pFrame.get()) {
                    // Chroma sizes are halved and rounded up: a 5x3 picture gives 5x3 luma bytes
                    // and 3x2 bytes for each chroma plane. Copying w bytes per row leaves out the
                    // linesize padding, so pictures compare equal whatever their alignment.
                    for (int plane = 0; plane < 3 && f->data[plane]; ++plane) {
                        const int h = plane ? (f->height + 1) / 2 : f->height;
                        const int w = plane ? (f->width + 1) / 2 : f->width;
                        for (int y = 0; y < h; ++y)
                            d.decoded.append(reinterpret_cast<const char *>(f->data[plane] + y * f->linesize[plane]), w);
                    }
                }
                s->RecyclePacket(p);
            }
        } else if (s->m_bytesQueued > 0) {
            QByteArray bytes(qsizetype(s->m_bytesQueued), '\0');
            EXPECT_TRUE(s->ReadBytes(0, s->m_bytesQueued, bytes.data()));
            d.audio[n] += bytes;
            // Without this the next step would append the same bytes again.
            s->Flush();
        }
    }
}

inline int countEndMarkers(CMediaFile &reader)
{
    int n = 0;
    if (CStream *video = reader.GetVideoStream())
        for (int i = 0; i < video->m_slotLimit; ++i)
            n += video->PacketAt(i)->m_frameNumber == CStream::kEndMarker ? 1 : 0;
    return n;
}

// Reads to the end, taking every queued packet out as it comes.
inline Drained drain(CMediaFile &reader, int maxSteps = 100000)
{
    Drained d;
    for (int i = 0; i < maxSteps; ++i) {
        bool v = false, a = false;
        d.result = reader.ReadPacket(&v, &a);
        if (d.result < 0) {
            d.error = reader.m_errorText;
            break;
        }
        // Runs before the test for 0, so packets queued by the final step are kept too. A failing
        // step leaves the loop earlier and its packets stay in the reader.
        takeQueued(reader, d);
        if (d.result == 0)
            break;
    }
    d.endMarkers = countEndMarkers(reader);
    return d;
}

// Runs ffmpeg and returns its standard output.
inline QByteArray ffmpegOut(const QStringList &args)
{
    QByteArray out;
    QString error;
    EXPECT_TRUE(tavrel::test::runFfmpeg(args, &out, &error)) << error.toStdString();
    return out;
}

} // namespace mediafiletest
