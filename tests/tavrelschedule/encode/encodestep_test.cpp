// The worker's hand-over to its frame encoder on a real reader: decoded
// pictures of the source queue are coded by the reader's encoder and
// written to the output queue in order; the burn-in offset, the priming of
// the first picture, held pictures and the filler counters.

#include "encode/encoder.h"
#include "encode/encoderfactory.h"
#include "encode/encodingvideothread.h"
#include "encode/overlay.h"
#include "mediafile/mediafile.h"
#include "mediafile/stream.h"
#include "settings/profile.h"
#include "settings/utils.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace enc1_test {

struct CodecDeleter {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};

AVCodecContext *openEncoder(AVCodecID id, AVPixelFormat format, int w, int h, int gop, int bFrames)
{
    const AVCodec *codec = avcodec_find_encoder(id);
    AVCodecContext *c = avcodec_alloc_context3(codec);
    c->width = w;
    c->height = h;
    c->pix_fmt = format;
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    c->bit_rate = 8000000;
    c->gop_size = gop;
    c->max_b_frames = bFrames;
    if (id == AV_CODEC_ID_MPEG2VIDEO && gop == 0)
        c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(c, codec, nullptr) < 0)
        avcodec_free_context(&c);
    return c;
}

// With the encoder's tests.
int standardRow(const char *name);

// A reader whose source video queue holds decoded pictures waiting to be
// coded, as a decoding worker leaves them.
struct CodingJob {
    QString device, codec;
    CProfile profile{device, codec};
    CMediaFile reader;
    CStream *video = nullptr;
    int width, height;
    AVPixelFormat format;

    CodingJob(const char *videoCodec, AVPixelFormat format, int w, int h)
        : width(w), height(h), format(format)
    {
        profile.m_videoCodec = QString::fromLatin1(videoCodec);
        reader.m_pProfile = &profile;
        reader.m_media.video_standard = standardRow("1080 25p");
        reader.m_media.video_width = w;
        reader.m_media.video_height = h;
        video = reader.GetStream(reader.AddStream());
        video->m_kind = 0;
        video->m_streamIndex = 0;
    }
    ~CodingJob()
    {
        avcodec_free_context(&video->m_pEncoder);
        avcodec_free_context(&reader.m_pTargetContext);
    }
    static int luma(int x, int y, int seed) { return 40 + (x * 3 + y * 2 + seed * 17) % 160; }
    void add(int seed, int kind = 0)
    {
        const int size = av_image_get_buffer_size(format, width, height, 1);
        std::vector<uint8_t> bytes(size_t(size), 128);
        // Running workers take what is queued: wait for room as the reader
        // does, and keep the packet in use until its picture is in place.
        int slot = -1;
        for (int tries = 0; tries < 10000 && (slot = video->FindFreeSlot()) < 0; ++tries)
            QThread::msleep(1);
        ASSERT_GE(slot, 0);
        ASSERT_TRUE(video->StorePacket(slot, bytes.data(), size, 0, 0, false, true, false, true, nullptr,
            format, kind, nullptr, 0, 0, 0, nullptr, nullptr, true));
        CPacket *p = video->PacketAt(slot);
        p->m_pFrame.reset(av_frame_alloc());
        AVFrame *f = p->m_pFrame.get();
        av_image_fill_arrays(f->data, f->linesize, p->data(), format, width, height, 1);
        f->format = format;
        f->width = width;
        f->height = height;
        const bool wide = format == AV_PIX_FMT_YUV422P10;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (wide)
                    reinterpret_cast<uint16_t *>(f->data[0] + y * f->linesize[0])[x] = uint16_t(luma(x, y, seed) * 4);
                else
                    f->data[0][y * f->linesize[0] + x] = uint8_t(luma(x, y, seed));
            }
        video->MarkPacketFree(p);
        reader.WakeUp();
    }
    // Drives one inline worker until the source queue has nothing for it.
    bool run(CEncodingVideoThread &worker)
    {
        for (;;) {
            const int slot = reader.m_videoQueue.FindFreeSlot();
            int status = 0;
            CPacket *p = worker.takeSourcePacket(&status);
            if (status != 1) {
                reader.m_videoQueue.MarkSlotFree(slot);
                return true;
            }
            if (!worker.encodePacket(p, slot))
                return false;
        }
    }
    std::vector<uint8_t> output(int64_t frame)
    {
        CPacket *p = reader.m_videoQueue.PacketOfFrame(frame);
        return p && p->data() ? std::vector<uint8_t>(p->data(), p->data() + p->dataSize()) : std::vector<uint8_t>();
    }
};

std::unique_ptr<CEncodingVideoThread> inlineWorker(CodingJob &job)
{
    auto w = std::make_unique<CEncodingVideoThread>();
    w->init(&job.reader, 0, 0, 1, false, nullptr);
    w->setThreaded(false);
    w->setWorkerCount(1);
    w->setGeometry(QSize(job.width, job.height), QSize(job.width, job.height), QPoint(), QPoint());
    return w;
}

} // namespace enc1_test

using namespace enc1_test;

// Intra-only MPEG-2 through the source stream's encoder: every picture is
// written under its number and decodes to its source; the first one was
// primed.
TEST(EncoderHandOver, IntraMpeg2PicturesAreCodedAndWrittenInOrder)
{
    CodingJob job("MPEG2", AV_PIX_FMT_YUV420P, 176, 144);
    job.video->m_pEncoder = openEncoder(AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, 176, 144, 0, 0);
    ASSERT_TRUE(job.video->m_pEncoder);
    for (int i = 0; i < 3; ++i)
        job.add(i);
    auto worker = inlineWorker(job);
    ASSERT_TRUE(job.run(*worker)) << worker->errorText().toStdString();
    EXPECT_EQ(job.video->m_pEncoder->frame_number, 12) << "ten codings of the first picture, then one each";

    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    std::unique_ptr<AVCodecContext, CodecDeleter> dec(avcodec_alloc_context3(codec));
    ASSERT_EQ(avcodec_open2(dec.get(), codec, nullptr), 0);
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> bytes = job.output(i);
        ASSERT_FALSE(bytes.empty()) << i;
        AVPacket *pkt = av_packet_alloc();
        av_new_packet(pkt, int(bytes.size()));
        std::memcpy(pkt->data, bytes.data(), bytes.size());
        ASSERT_EQ(avcodec_send_packet(dec.get(), pkt), 0);
        av_packet_free(&pkt);
        AVFrame *f = av_frame_alloc();
        ASSERT_EQ(avcodec_receive_frame(dec.get(), f), 0) << "picture " << i << " decodes at once";
        double se = 0;
        for (int y = 0; y < 144; ++y)
            for (int x = 0; x < 176; ++x) {
                const double e = f->data[0][y * f->linesize[0] + x] - CodingJob::luma(x, y, i);
                se += e * e;
            }
        EXPECT_LT(se / (176 * 144), 10.0) << "picture " << i << " is its own source";
        av_frame_free(&f);
    }
    EXPECT_EQ(job.video->QueuedCount(), 0) << "the source packets were recycled";
}

// The reader's burn-in offset lowers the burnt-in number for the call and
// leaves the packet as it was; v210 output compares byte for byte.
TEST(EncoderHandOver, BurnInOffsetLowersTheNumber)
{
    auto code = [](int64_t offset) {
        CodingJob job("UNCOMP", AV_PIX_FMT_YUV422P10, 384, 216);
        job.profile.m_burnFrameNumber = true;
        job.reader.m_pTargetContext = openEncoder(AV_CODEC_ID_V210, AV_PIX_FMT_YUV422P10, 384, 216, 0, 0);
        job.reader.m_burnOffset = offset;
        job.video->m_nextFrame = 7;
        job.add(1);
        auto worker = inlineWorker(job);
        EXPECT_TRUE(job.run(*worker)) << worker->errorText().toStdString();
        return job.output(7);
    };
    // Frame 7 as the overlay draws it with the packet's offset field set:
    // the number 7 + 1 - offset.
    auto expected = [](int32_t reserved) {
        CodingJob ref("UNCOMP", AV_PIX_FMT_YUV422P10, 384, 216);
        ref.video->m_nextFrame = 7;
        ref.add(1);
        CPacket *p = ref.video->PacketOfFrame(7);
        p->m_reserved = reserved;
        COverlay overlay;
        EXPECT_TRUE(overlay.burnFrameNumber(p, p->m_pixelFormat, 384, 216));
        const KrvMedia media;
        CEncoder encoder(QStringLiteral("UNCOMP"), 0, 0, &media, 1, nullptr, QString(), nullptr, nullptr);
        AVCodecContext *ctx = openEncoder(AV_CODEC_ID_V210, AV_PIX_FMT_YUV422P10, 384, 216, 0, 0);
        EXPECT_EQ(encoder.encode(p, &ctx, false, 0, 0, false, false), 1);
        avcodec_free_context(&ctx);
        return std::vector<uint8_t>(p->data(), p->data() + p->dataSize());
    };
    const std::vector<uint8_t> withOffset = code(3), without = code(0);
    ASSERT_FALSE(withOffset.empty());
    EXPECT_TRUE(withOffset == expected(3)) << "frame 7 shows 5";
    EXPECT_TRUE(without == expected(0)) << "frame 7 shows 8";
    EXPECT_FALSE(withOffset == without);
}

// A picture the encoder holds is written with its valid flag cleared, so
// the reader skips it; what comes out later carries the pictures in order.
// Filler pictures are counted by the reader and end the priming.
TEST(EncoderHandOver, HeldPictureIsWrittenAsNotValidAndFillersAreCounted)
{
    CodingJob job("MPEG2", AV_PIX_FMT_YUV420P, 176, 144);
    job.video->m_pEncoder = openEncoder(AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, 176, 144, 12, 2);
    ASSERT_TRUE(job.video->m_pEncoder);
    job.add(0, 1);
    job.add(1, 1);
    job.add(2);
    auto worker = inlineWorker(job);
    ASSERT_TRUE(job.run(*worker)) << worker->errorText().toStdString();
    EXPECT_EQ(job.reader.m_leadFramesEncoded.load(), 2);
    EXPECT_EQ(job.reader.m_trailFramesEncoded.load(), 0);
    const CPacket *first = job.reader.m_videoQueue.PacketOfFrame(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->m_hasOutput, 0) << "nothing coded yet: not a picture";
    EXPECT_EQ(job.video->m_pEncoder->frame_number, 3) << "a long-GOP encoder is never primed";
}

// Uncompressed 8-bit pictures the preparation left as UYVY are written as
// they are, with or without an output encoder.
TEST(EncoderHandOver, UyvyPicturesNeedNoCoding)
{
    for (bool withEncoder : {true, false}) {
        CodingJob job("UNCOMP", AV_PIX_FMT_UYVY422, 64, 16);
        job.reader.m_targetBitRate = 8;
        if (withEncoder)
            job.reader.m_pTargetContext = openEncoder(AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_UYVY422, 64, 16, 0, 0);
        job.add(0);
        const CPacket *source = job.video->PacketAt(0);
        const std::vector<uint8_t> bytes(source->data(), source->data() + source->dataSize());
        auto worker = inlineWorker(job);
        ASSERT_TRUE(job.run(*worker)) << worker->errorText().toStdString();
        EXPECT_EQ(job.output(0), bytes) << withEncoder;
    }
}

TEST(EncoderHandOver, FailureTextComesFromTheEncoder)
{
    CodingJob job("MPEG2", AV_PIX_FMT_YUV420P, 64, 48);
    job.add(0);
    job.video->m_nextFrame = 0;
    auto worker = inlineWorker(job);
    EXPECT_FALSE(job.run(*worker));
    EXPECT_EQ(worker->errorText(), QStringLiteral("Error: Failed to get encoder."));
    EXPECT_EQ(job.video->QueuedCount(), 0) << "the failed packet is recycled";
}

// The reader makes its workers through the factory and starts them by its
// own set-up; a threaded worker codes the queued pictures and ends at the
// end marker.
TEST(EncoderFactory, ReaderRunsTheWorkersItMadeThroughTheFactory)
{
    CodingJob job("MPEG2", AV_PIX_FMT_YUV420P, 176, 144);
    job.reader.SetEncoderFactory(encodingVideoThreadFactory());
    for (int i : {0, 31}) {
        auto *worker = dynamic_cast<CEncodingVideoThread *>(job.reader.EncoderSlot(i));
        ASSERT_TRUE(worker) << i;
        EXPECT_EQ(worker->m_index, i);
        EXPECT_TRUE(worker->isThreaded());
        EXPECT_EQ(worker->m_destSlot, -1);
    }
    EXPECT_FALSE(job.reader.EncoderSlot(32));

    // A database clip: one threaded worker that decodes, codes and writes.
    job.reader.m_sourceType = 1;
    job.reader.m_source.clip.m_entry.m_media.video_width = 176;
    job.reader.m_source.clip.m_entry.m_media.video_height = 144;
    job.reader.m_scaleWidth = 176;
    job.reader.m_scaleHeight = 144;
    job.reader.m_paramFile = QStringLiteral("/nonexistent/jp2k_settings.txt");
    job.video->m_pEncoder = openEncoder(AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P, 176, 144, 0, 0);
    ASSERT_TRUE(job.video->m_pEncoder);
    ASSERT_TRUE(job.reader.StartEncoders(1, false)) << job.reader.m_errorText.toStdString();
    // The set-up has set the source queue's limit; the pictures come after.
    for (int i = 0; i < 4; ++i)
        job.add(i);
    int slot = -1;
    for (int tries = 0; tries < 10000 && (slot = job.video->FindFreeSlot()) < 0; ++tries)
        QThread::msleep(1);
    job.video->StoreEndMarker(slot);
    ASSERT_EQ(job.reader.ThreadedEncoderCount(), 1);
    auto *worker = dynamic_cast<CEncodingVideoThread *>(job.reader.EncoderSlot(0));
    ASSERT_TRUE(worker);
    EXPECT_EQ(worker->m_paramFile, job.reader.m_paramFile) << "the parameter file reaches the worker";
    ASSERT_TRUE(worker->wait(QDeadlineTimer(20000)));
    EXPECT_EQ(worker->errorText(), QString());
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(job.output(i).empty()) << i;
    EXPECT_TRUE(job.reader.EncodersIdle());
    job.reader.StopEncoders(false);
}
