// The combination of the two eyes' decoded pictures: Korvel packing (over-
// under and side by side) byte for byte on tiny 4:2:0 pictures, the Z4_HD
// field mixing line by line on tiny RGB 16-bit pictures, and the dropped and
// missing frames of both.

#include "convert/mediaconvert.h"

#include "packet/packet.h"
#include "picture/imagelib.h"
#include "settings/profile.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <Magick++.h>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace stereopack_test_unit {

namespace imC_test
{

constexpr int kWidth = 4;
constexpr int kHeight = 4;

// Sample value of the plane, line and byte of one eye.
using Pattern = std::function<uint8_t(int plane, int line, int x)>;

struct Engine {
    QTemporaryDir dir;
    CFullTask full;
    std::unique_ptr<CMediaConvert> conv;

    explicit Engine(int korvelMode, int probedHeight = kHeight)
    {
        auto *task = new CTask;
        task->job.profile.m_korvelMode = korvelMode;
        auto *in = new CMyInputSource(QStringLiteral("left.ts"), false, QString());
        in->clip.m_entry.m_media.video_height = probedHeight;
        task->job.addInput(in);
        full.tasks.append(task);
        conv = std::make_unique<CMediaConvert>(&full, dir.path(), dir.path(), nullptr, nullptr, false, false, -1);
        conv->m_reader[0].m_currentFrame = 7;
        conv->m_reader[1].m_currentFrame = 7;
    }
    // The decoded pictures wait in the source's video stream record.
    CStream &queue(int input)
    {
        CMediaFile &reader = conv->m_reader[input];
        if (CStream *s = reader.GetVideoStream())
            return *s;
        CStream *s = reader.GetStream(reader.AddStream());
        s->m_kind = 0;
        s->m_streamIndex = 0;
        return *s;
    }
    // A decoded packet of `frame` in the input's picture queue.
    CPacket *store(int input, int64_t frame, bool valid = true)
    {
        CStream &q = queue(input);
        const int slot = q.FindFreeSlot();
        EXPECT_GE(slot, 0);
        if (slot < 0)
            return nullptr;
        // As the reader queues a decoded picture: numbered by the queue.
        q.m_nextFrame = frame;
        const char placeholder[16] = {};
        EXPECT_TRUE(q.StorePacket(slot, placeholder, sizeof placeholder, 0, 0, false, true, true, valid, nullptr,
            -1, 4));
        return q.PacketAt(slot);
    }
    // `align` 1 gives lines without padding; a decoder's lines are longer
    // than the picture is wide.
    CPacket *storeYuv(int input, int64_t frame, const Pattern &pattern, bool valid = true, int align = 1)
    {
        CPacket *p = store(input, frame, valid);
        AVFrame *f = av_frame_alloc();
        f->format = AV_PIX_FMT_YUV420P;
        f->width = kWidth;
        f->height = kHeight;
        EXPECT_EQ(av_frame_get_buffer(f, align), 0);
        for (int plane = 0; plane < 3; ++plane) {
            const int lines = plane ? kHeight / 2 : kHeight;
            for (int y = 0; y < lines; ++y)
                for (int x = 0; x < f->linesize[plane]; ++x)
                    f->data[plane][y * f->linesize[plane] + x] = pattern(plane, y, x);
        }
        p->m_pFrame.reset(f);
        return p;
    }
};

std::vector<uint8_t> planeBytes(const CPacket *p, int plane)
{
    const AVFrame *f = p->m_pFrame.get();
    const int lines = plane ? kHeight / 2 : kHeight;
    return std::vector<uint8_t>(f->data[plane], f->data[plane] + lines * f->linesize[plane]);
}

// The bytes of the picture itself, line by line, without the padding that
// ends its lines.
std::vector<uint8_t> pictureBytes(const AVFrame *f, int plane)
{
    const int lines = plane ? kHeight / 2 : kHeight;
    const int width = plane ? kWidth / 2 : kWidth;
    std::vector<uint8_t> out;
    for (int y = 0; y < lines; ++y)
        out.insert(out.end(), f->data[plane] + y * f->linesize[plane],
            f->data[plane] + y * f->linesize[plane] + width);
    return out;
}

// Odd sums show the rounding down: 255 and 254 give 254.
const Pattern kLeft = [](int plane, int line, int x) { return uint8_t(255 - plane * 40 - line * 9 - x * 3 - (x & 1)); };
const Pattern kRight = [](int plane, int line, int x) { return uint8_t(plane * 50 + line * 11 + x * 5 + (x & 1)); };

TEST(StereoPack, KorvelPacksBothEyesIntoTheLeftPicture)
{
    struct Case {
        const char *name;
        int mode;
        // Expected plane bytes, line by line.
        std::vector<uint8_t> luma, cb, cr;
    };
    // The luma rows of the fixtures: left line y = 255-9y-3x-(x&1),
    // right line y = 11y+5x+(x&1).
    const std::vector<Case> cases = {
        { "over-under", 1,
            // mean of left 0,1 / left 2,3 / right 0,1 / right 2,3
            { 250, 246, 244, 240, 232, 228, 226, 222, 5, 11, 15, 21, 27, 33, 37, 43 },
            { 210, 206, 55, 61 }, { 170, 166, 105, 111 } },
        { "side by side", 0,
            // left pairs (0,1), (2,3) then right pairs of the same line
            { 253, 247, 3, 13, 244, 238, 14, 24, 235, 229, 25, 35, 226, 220, 36, 46 },
            { 213, 53, 204, 64 }, { 173, 103, 164, 114 } },
        { "over-under, any other mode", 2,
            { 250, 246, 244, 240, 232, 228, 226, 222, 5, 11, 15, 21, 27, 33, 37, 43 },
            { 210, 206, 55, 61 }, { 170, 166, 105, 111 } },
        // A Korvel profile file written without KORVEL_MODE, as the task's
        // profile is read: over-under, as the window shows and previews it.
        { "over-under, profile file without a mode", -1,
            { 250, 246, 244, 240, 232, 228, 226, 222, 5, 11, 15, 21, 27, 33, 37, 43 },
            { 210, 206, 55, 61 }, { 170, 166, 105, 111 } },
    };
    // Each case with lines as long as the picture is wide, and with
    // longer ones.
    for (size_t k = 0; k < 2 * cases.size(); ++k) {
        const Case &c = cases[k / 2];
        const int align = k % 2 ? 32 : 1;
        SCOPED_TRACE(testing::Message() << c.name << ", lines aligned to " << align);
        Engine e(c.mode);
        if (c.mode < 0) {
            QFile file(e.dir.filePath(QStringLiteral("korvel.pro")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("<PROFILE_V2>\n<NAME>korvel</NAME>\n<ENCODING_PREF>\n<VIDEO_CODEC>MPEG2</VIDEO_CODEC>\n"
                       "</ENCODING_PREF>\n<DUAL_OPTIONS>\n<USE_IDENTIFIERS>1</USE_IDENTIFIERS>\n<DUAL3D_METHOD>3</DUAL3D_METHOD>\n</DUAL_OPTIONS>\n"
                       "</PROFILE_V2>\n");
            file.close();
            // As a profile list or a task file reads it: over the factory
            // row of no device type.
            QString deviceType;
            QString codec;
            CProfile read(deviceType, codec);
            ASSERT_TRUE(read.load(e.dir.path(), QStringLiteral("korvel.pro")));
            e.full.tasks[0]->job.profile = read;
        }
        CPacket *left = e.storeYuv(0, 7, kLeft, true, align);
        e.storeYuv(1, 7, kRight, true, align);
        ASSERT_EQ(e.conv->packStereoPicture(), 1) << e.conv->m_errorText.toStdString();
        EXPECT_EQ(pictureBytes(left->m_pFrame.get(), 0), c.luma);
        EXPECT_EQ(pictureBytes(left->m_pFrame.get(), 1), c.cb);
        EXPECT_EQ(pictureBytes(left->m_pFrame.get(), 2), c.cr);
        // The right eye went out of its queue; the left picture waits for
        // the picture writer, free and no longer pending.
        EXPECT_EQ(e.queue(1).PacketOfFrame(7), nullptr);
        EXPECT_EQ(e.conv->m_reader[1].m_currentFrame, 8);
        EXPECT_EQ(e.conv->m_reader[0].m_currentFrame, 7);
        EXPECT_EQ(left->m_hasOutput, 1);
        EXPECT_EQ(left->m_encoded, 0);
        EXPECT_FALSE(left->isInUse());
        EXPECT_EQ(e.queue(0).PacketOfFrame(7), left);
    }
}

// The decoder keeps its own reference to a picture it predicts later ones
// from: the packing goes into a copy, and the decoder's picture stays as it
// was decoded.
TEST(StereoPack, KorvelPacksAPictureTheDecoderStillHoldsInACopy)
{
    for (const int mode : { 0, 1 }) {
        SCOPED_TRACE(mode);
        Engine e(mode);
        CPacket *left = e.storeYuv(0, 7, kLeft);
        e.storeYuv(1, 7, kRight);
        AVFrame *decoders = av_frame_alloc();
        ASSERT_EQ(av_frame_ref(decoders, left->m_pFrame.get()), 0);
        std::vector<uint8_t> decoded[3];
        for (int plane = 0; plane < 3; ++plane)
            decoded[plane] = pictureBytes(decoders, plane);
        ASSERT_EQ(e.conv->packStereoPicture(), 1) << e.conv->m_errorText.toStdString();
        for (int plane = 0; plane < 3; ++plane) {
            EXPECT_EQ(pictureBytes(decoders, plane), decoded[plane]) << "plane " << plane;
            EXPECT_NE(pictureBytes(left->m_pFrame.get(), plane), decoded[plane]) << "plane " << plane;
        }
        // Packed as a picture nobody else holds is.
        Engine alone(mode);
        CPacket *only = alone.storeYuv(0, 7, kLeft);
        alone.storeYuv(1, 7, kRight);
        ASSERT_EQ(alone.conv->packStereoPicture(), 1);
        for (int plane = 0; plane < 3; ++plane)
            EXPECT_EQ(pictureBytes(left->m_pFrame.get(), plane), pictureBytes(only->m_pFrame.get(), plane));
        EXPECT_EQ(left->m_encoded, 0);
        EXPECT_FALSE(left->isInUse());
        av_frame_free(&decoders);
    }
}

TEST(StereoPack, KorvelRowHeightIsTheProbedHeightOfTheFirstInput)
{
    // Two probed lines: luma lines 0 and 1 change; one chroma line has no
    // pair to pack.
    Engine e(1, 2);
    CPacket *left = e.storeYuv(0, 7, kLeft);
    e.storeYuv(1, 7, kRight);
    const std::vector<uint8_t> before = planeBytes(left, 0);
    ASSERT_EQ(e.conv->packStereoPicture(), 1);
    const std::vector<uint8_t> luma = planeBytes(left, 0);
    EXPECT_EQ(std::vector<uint8_t>(luma.begin(), luma.begin() + 8),
        (std::vector<uint8_t> { 250, 246, 244, 240, 5, 11, 15, 21 }));
    EXPECT_EQ(std::vector<uint8_t>(luma.begin() + 8, luma.end()), std::vector<uint8_t>(before.begin() + 8, before.end()));
    EXPECT_EQ(planeBytes(left, 1), (std::vector<uint8_t> { 215, 211, 206, 202 }));
}

TEST(StereoPack, KorvelDropsAFrameThatIsNotValidInEitherEye)
{
    for (int invalidEye : { 0, 1 }) {
        SCOPED_TRACE(invalidEye);
        Engine e(0);
        e.storeYuv(0, 7, kLeft, invalidEye != 0);
        e.storeYuv(1, 7, kRight, invalidEye != 1);
        EXPECT_EQ(e.conv->packStereoPicture(), 5);
        EXPECT_EQ(e.queue(0).PacketOfFrame(7), nullptr);
        EXPECT_EQ(e.queue(1).PacketOfFrame(7), nullptr);
        EXPECT_EQ(e.conv->m_reader[0].m_currentFrame, 8);
        EXPECT_EQ(e.conv->m_reader[1].m_currentFrame, 8);
    }
}

TEST(StereoPack, KorvelPictureMissingInOneEyeIsHandedOnUnpackedAndInvalid)
{
    Engine e(0);
    CPacket *left = e.storeYuv(0, 7, kLeft);
    e.store(1, 7);
    const std::vector<uint8_t> before = planeBytes(left, 0);
    EXPECT_EQ(e.conv->packStereoPicture(), 1);
    EXPECT_EQ(planeBytes(left, 0), before);
    EXPECT_EQ(left->m_hasOutput, 0);
    EXPECT_EQ(left->m_encoded, 0);
    EXPECT_FALSE(left->isInUse());
    EXPECT_EQ(e.queue(1).PacketOfFrame(7), nullptr);
    EXPECT_EQ(e.conv->m_reader[1].m_currentFrame, 8);
    EXPECT_EQ(e.conv->m_reader[0].m_currentFrame, 7);
}

TEST(StereoPack, KorvelMissingPacketFailsAndKeepsTheOtherFree)
{
    Engine e(0);
    CPacket *left = e.storeYuv(0, 7, kLeft);
    EXPECT_EQ(e.conv->packStereoPicture(), -1);
    EXPECT_EQ(e.conv->m_errorText, QStringLiteral("Error: Failed to get decoded frame id : 7."));
    EXPECT_FALSE(left->isInUse());
    EXPECT_EQ(e.queue(0).PacketOfFrame(7), left);
}

// ---------------------------------------------------------------------------
// Field mixing on RGB 16-bit pictures two columns wide: line k of picture
// `id` has red id * 1000 + k, green k, blue id.

constexpr int kMixLines = 4;

std::unique_ptr<Magick::Image> linesPicture(int id)
{
    auto img = std::make_unique<Magick::Image>(Magick::Geometry(2, kMixLines), Magick::Color(0, 0, 0));
    img->depth(16);
    img->modifyImage();
    for (int y = 0; y < kMixLines; ++y)
        for (int x = 0; x < 2; ++x)
            img->pixelColor(x, y, Magick::Color(Magick::Quantum(id * 1000 + y), Magick::Quantum(y), Magick::Quantum(id)));
    return img;
}

// The (red, green, blue) of each line, read from column 1.
std::vector<std::array<int, 3>> lineColours(const Magick::Image &img)
{
    std::vector<std::array<int, 3>> out;
    for (int y = 0; y < int(img.rows()); ++y) {
        const Magick::Color c = img.pixelColor(1, y);
        out.push_back({ int(c.redQuantum()), int(c.greenQuantum()), int(c.blueQuantum()) });
    }
    return out;
}

std::array<int, 3> line(int id, int k) { return { id * 1000 + k, k, id }; }

struct MixEngine : Engine {
    CPacket *packets[4] = {};
    MixEngine() : Engine(0) {}
    // Left 5, left 6, right 5, right 6 with pictures 1, 2, 3, 4.
    void fill(int invalid = -1, int format = PF_RGB48_EXTENDED, int missing = -1)
    {
        for (int i = 0; i < 4; ++i) {
            if (i == missing)
                continue;
            CPacket *p = store(i / 2, 5 + (i & 1), i != invalid);
            if (i != invalid)
                p->m_pPicture.reset(linesPicture(i + 1).release());
            p->m_pixelFormat = i == 0 ? format : PF_RGB48_EXTENDED;
            packets[i] = p;
        }
    }
};

TEST(StereoPack, FieldPairsMixLeftAndNextRightIntoTwoNewPictures)
{
    MixEngine e;
    e.fill();
    ASSERT_TRUE(e.conv->postProcessFieldPairs(5)) << e.conv->m_errorText.toStdString();
    const std::array<int, 3> black { 0, 0, 0 };
    // First: black, right-next line 1, left line 2, right-next line 3.
    EXPECT_EQ(lineColours(*e.packets[0]->m_pPicture),
        (std::vector<std::array<int, 3>> { black, line(4, 1), line(1, 2), line(4, 3) }));
    // Second: left line 1, right-next line 2, left line 3, black.
    EXPECT_EQ(lineColours(*e.packets[2]->m_pPicture),
        (std::vector<std::array<int, 3>> { line(1, 1), line(4, 2), line(1, 3), black }));
    for (int i : { 0, 2 }) {
        EXPECT_EQ(e.packets[i]->m_hasOutput, 1);
        EXPECT_EQ(e.packets[i]->m_encoded, 0);
    }
    EXPECT_EQ(e.packets[0]->m_reserved, 0);
    EXPECT_EQ(e.packets[2]->m_reserved, -1);
    for (int i : { 1, 3 }) {
        EXPECT_EQ(e.packets[i]->m_hasOutput, 0);
        EXPECT_EQ(e.packets[i]->m_encoded, 0);
        EXPECT_EQ(e.packets[i]->m_readerFlag, 0);
    }
    for (CPacket *p : e.packets)
        EXPECT_FALSE(p->isInUse());
}

TEST(StereoPack, FieldPairsWithAnInvalidPacketDropAllFourUnmixed)
{
    for (int invalid = 0; invalid < 4; ++invalid) {
        SCOPED_TRACE(invalid);
        MixEngine e;
        e.fill(invalid);
        std::vector<std::vector<std::array<int, 3>>> before;
        for (CPacket *p : e.packets)
            before.push_back(p->m_pPicture ? lineColours(*p->m_pPicture) : decltype(before)::value_type {});
        EXPECT_TRUE(e.conv->postProcessFieldPairs(5)) << e.conv->m_errorText.toStdString();
        for (int i = 0; i < 4; ++i) {
            CPacket *p = e.packets[i];
            EXPECT_EQ(p->m_hasOutput, 0) << i;
            EXPECT_EQ(p->m_encoded, 0) << i;
            EXPECT_FALSE(p->isInUse()) << i;
            EXPECT_EQ(p->m_reserved, 0) << i;
            if (p->m_pPicture) {
                EXPECT_EQ(lineColours(*p->m_pPicture), before[size_t(i)]) << i;
            }
        }
    }
}

TEST(StereoPack, FieldPairsRefuseMissingPacketsAndOtherPictureFormats)
{
    struct Case {
        const char *name;
        int missing;
        int format;
        const char *error;
    };
    const Case cases[] = {
        { "left n", 0, PF_RGB48_EXTENDED, "Error: Failed to get decoded frame id : 5." },
        { "left n + 1", 1, PF_RGB48_EXTENDED, "Error: Failed to get decoded frame id : 6." },
        { "right n", 2, PF_RGB48_EXTENDED, "Error: Failed to get decoded frame id : 5." },
        { "right n + 1", 3, PF_RGB48_EXTENDED, "Error: Failed to get decoded frame id : 6." },
        { "Y'CbCr 16-bit", -1, 1071, "Error: Decoded frame id : 5 should be RGB 16 bits" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MixEngine e;
        e.fill(-1, c.format, c.missing);
        EXPECT_FALSE(e.conv->postProcessFieldPairs(5));
        EXPECT_EQ(e.conv->m_errorText, QLatin1String(c.error));
        for (CPacket *p : e.packets) {
            if (!p)
                continue;
            EXPECT_FALSE(p->isInUse());
            EXPECT_EQ(p->m_hasOutput, 1);
        }
    }
}

} // namespace imC_test

} // namespace stereopack_test_unit
