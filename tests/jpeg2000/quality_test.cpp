// Quality of digital-cinema coding: at the same byte limit, the planes our
// codestream carries decode (by OpenJPEG and by Grok) within 0.5 dB PSNR per
// component of what opj_compress makes from the same planes, on a flat, a
// gradient, a clean (edges, flat areas, text) and a grainy picture (the last
// cut deep by the limit, so coded from fewer bits), one whose coding just
// fits the limit, one whose grain a guess from a few rows misses, and one of
// fine grain that the limit cuts by too few planes to code it from fewer
// bits; 2K and 4K, by a frame-parallel object and a threaded one. Every
// codestream keeps the profile; which coder made it shows which way the frame
// went: a clean 2K frame is coded once, by Grok, a frame the limit cuts deep
// by OpenJPEG from fewer bits, one it cuts less by OpenJPEG at 12 bits.
#include "dcprofile.h"
#include "jpeg2000_testutil.h"
#include "opj_util.h"

#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace quality_test_unit {

namespace {

struct QualityCase {
    const char *name;
    int kind; // 0 flat, 1 gradient, 2 noise, 3 clean, 4 light grain, 5 grain between sampled rows,
              // 6 fine grain on one colour over ramps
    int threads;
    bool fourK = false;
    int fill = 0;              // opj_compress's codestream: -1 below 95 % of the limit, 1 at least that, 0 either
    const char *coder = nullptr; // the coder named in the codestream's comment, when it is known
    int cut = -1;              // bits the limit took off the samples (seen in the step sizes), when known
};

// A strip of a 2K or a 4K frame, with the 250 Mbit/s limit at 24 frames per
// second scaled to its area.
int kWidth = 512, kHeight = 272, kLimit = 0;

// A clean picture: a soft gradient, flat bars with sharp edges, two lines of
// glyphs (strokes of 2 x 2 pixels in cells of 6 x 8) and a sharp circle.
uint16_t cleanSample(int x, int y, int c)
{
    static const int bars[8][3] = {{60000, 60000, 60000}, {60000, 60000, 8000}, {8000, 60000, 60000},
        {8000, 60000, 8000}, {60000, 8000, 60000}, {60000, 8000, 8000}, {8000, 8000, 60000}, {4000, 4000, 4000}};
    if (y >= kHeight / 8 && y < kHeight * 3 / 8)
        return uint16_t(bars[x * 8 / kWidth][c]);
    if (y >= kHeight / 2 && y < kHeight / 2 + 16 && x >= 16 && x < kWidth / 2) {
        const uint32_t cell = uint32_t((x - 16) / 6) * 131u + uint32_t((y - kHeight / 2) / 8) * 7919u;
        const uint32_t glyph = (cell * 2654435761u) >> 7;
        const int bit = ((x - 16) % 6) / 2 + 3 * (((y - kHeight / 2) % 8) / 2);
        return uint16_t((glyph >> bit) & (glyph >> (bit + 12)) & 1 ? 56000 : 12000 + c * 1000);
    }
    const int dx = x - kWidth * 3 / 4, dy = y - kHeight * 13 / 16;
    if (dx * dx + dy * dy < 24 * 24)
        return uint16_t(30000 + c * 9000);
    return uint16_t(9000 + x * 24000 / kWidth + y * 6000 / kHeight + c * 1500);
}

void makePicture(int kind, std::vector<uint16_t> (&rgb)[3])
{
    std::mt19937 random(7);
    for (auto &plane : rgb)
        plane.assign(size_t(kWidth) * kHeight, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                uint16_t v = 0;
                if (kind == 0)
                    v = uint16_t(20000 + 9000 * c);
                else if (kind == 1)
                    v = uint16_t((x * 60000 / kWidth + y * 5000 / kHeight + c * 1000) % 65536);
                else if (kind == 2) // grain over a gradient
                    v = uint16_t(std::clamp<int>(x * 50000 / kWidth + 6000 + c * 2000 + int(random() % 8192) - 4096, 0, 65535));
                else if (kind == 3)
                    v = cleanSample(x, y, c);
                else if (kind == 4) // light grain: the coding just fits the limit (92 %)
                    v = uint16_t(std::clamp<int>(x * 50000 / kWidth + 6000 + c * 2000 + int(random() % 72) - 36, 0, 65535));
                else if (kind == 6) { // grain of 16 steps of 64 on the first colour, ramps on all three
                    const int base = (x * 40 + y * 25) % 60000;
                    v = uint16_t(c == 0 ? base + int(random() >> 28) * 64 : c == 1 ? (base + 9000) % 65000
                                                                                   : (base / 2 + y * 10) % 65000);
                }
                else // heavy grain on all rows but three in every 32
                    v = uint16_t(std::clamp<int>(x * 50000 / kWidth + 6000 + c * 2000 +
                                                     (y % 32 < 3 ? 0 : int(random() % 8192) - 4096),
                        0, 65535));
                rgb[c][size_t(y) * kWidth + size_t(x)] = v;
            }
}

// PSNR of 12-bit planes, capped at 99 dB for identical planes.
double psnr(const std::vector<int32_t> &a, const std::vector<int32_t> &b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i)
        se += double(a[i] - b[i]) * double(a[i] - b[i]);
    if (se == 0)
        return 99;
    return std::min(99.0, 10 * std::log10(4095.0 * 4095.0 / (se / double(a.size()))));
}

class Jpeg2000Quality : public ::testing::TestWithParam<QualityCase> {};

TEST_P(Jpeg2000Quality, WithinHalfADecibelOfOpenJpegsTool)
{
    const QualityCase &c = GetParam();
    kWidth = c.fourK ? 4096 : 512;
    kHeight = c.fourK ? 72 : 272;
    kLimit = int(1302083.0 * kWidth * kHeight / (c.fourK ? 4096 * 2160 : 2048 * 1080));
    std::vector<uint16_t> rgb[3];
    makePicture(c.kind, rgb);
    QString err;

    // The planes the digital-cinema path codes: 12-bit codes of the
    // conversion's 16-bit words.
    auto pic = image_lib_from_rgb_planes(kWidth, kHeight, rgb[0].data(), rgb[1].data(), rgb[2].data(), err);
    ASSERT_TRUE(pic) << err.toStdString();
    std::vector<uint8_t> words[3];
    for (auto &w : words)
        w.assign(size_t(kWidth) * kHeight * 2, 0);
    int32_t format = PF_RGB48_EXTENDED;
    ASSERT_TRUE(image_lib_get_buffers2(
        *pic, &format, true, false, nullptr, nullptr, words[0].data(), words[1].data(), words[2].data(), err));
    std::vector<int32_t> planes[3];
    for (int k = 0; k < 3; ++k)
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
            planes[k].push_back(((words[k][2 * i] << 8) | words[k][2 * i + 1]) >> 4);

    // opj_compress on the same planes with the same coding parameters and
    // byte limit.
    QTemporaryDir dir;
    const QString raw = dir.filePath("planes.raw"), coded = dir.filePath("planes.j2k");
    {
        QByteArray bytes;
        for (const auto &plane : planes)
            for (int32_t v : plane) {
                bytes.append(char(v >> 8));
                bytes.append(char(v & 0xFF));
            }
        QFile f(raw);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    const double ratio = double(kWidth) * kHeight * 3 * 12 / 8 / kLimit;
    QProcess tool;
    tool.start("opj_compress",
        {"-i", raw, "-o", coded, "-F", QString("%1,%2,3,12,u").arg(kWidth).arg(kHeight), "-I", "-mct", "0", "-n",
            c.fourK ? "7" : "6", "-b", "32,32", "-p", "CPRL", "-c",
            c.fourK ? "[256,256],[256,256],[256,256],[256,256],[256,256],[256,256],[128,128]"
                    : "[256,256],[256,256],[256,256],[256,256],[256,256],[128,128]",
            "-r", QString::number(ratio, 'f', 4)});
    ASSERT_TRUE(tool.waitForFinished(120000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    QFile cf(coded);
    ASSERT_TRUE(cf.open(QIODevice::ReadOnly));
    const QByteArray theirs = cf.readAll();
    ASSERT_LE(theirs.size(), kLimit);
    if (c.fill < 0)
        ASSERT_LT(theirs.size(), 0.95 * kLimit) << "the picture should stay clearly below the limit";
    if (c.fill > 0)
        ASSERT_GE(theirs.size(), 0.95 * kLimit) << "the picture should come to the limit";
    auto reference = jp2ktest::decode(reinterpret_cast<const uint8_t *>(theirs.constData()), size_t(theirs.size()));
    ASSERT_TRUE(reference.ok);
    ASSERT_EQ(reference.planes.size(), 3u);

    // Ours; the component transform flag is cleared so that the decoders
    // hand back the coded planes.
    myjp2k drv(c.threads, nullptr, nullptr);
    CPacket p;
    p.m_pPicture.reset(image_lib_from_rgb_planes(kWidth, kHeight, rgb[0].data(), rgb[1].data(), rgb[2].data(), err)
                           .release());
    p.m_pixelFormat = PF_RGB48_EXTENDED;
    auto e = j2test::encode(drv, p, kWidth, kHeight, 24.0f, kLimit);
    ASSERT_EQ(e.rc, 1) << e.message.toStdString();
    ASSERT_LE(e.size(), size_t(kLimit));
    j2test::Bytes cs(e.codestream(), e.codestream() + e.size());
    const auto parsed = j2test::parse(cs.data(), cs.size());
    const j2test::Marker *cod = parsed.find(0xFF52);
    ASSERT_NE(cod, nullptr);
    {
        // OpenJPEG's own tool takes the codestream.
        const QString ours = dir.filePath("ours.j2k"), back = dir.filePath("ours.raw");
        QFile f(ours);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(reinterpret_cast<const char *>(cs.data()), qint64(cs.size())), qint64(cs.size()));
        f.close();
        QProcess decoder;
        decoder.start("opj_decompress", {"-i", ours, "-o", back});
        ASSERT_TRUE(decoder.waitForFinished(120000));
        ASSERT_EQ(decoder.exitCode(), 0) << decoder.readAllStandardError().toStdString();
        EXPECT_EQ(QFile(back).size(), qint64(kWidth) * kHeight * 3 * 2);
    }
    const auto broken = j2test::cinemaViolations(cs.data(), cs.size(), c.fourK ? j2test::kCinema4K : j2test::kCinema2K);
    EXPECT_TRUE(broken.empty()) << "breaks: " << j2test::joined(broken);
    if (c.coder) {
        const j2test::Marker *com = parsed.find(0xFF64);
        ASSERT_NE(com, nullptr);
        const std::string text(com->content.begin() + 2, com->content.end());
        EXPECT_NE(text.find(c.coder), std::string::npos) << text;
    }
    if (c.cut >= 0) {
        // Against the step sizes of a coding at 12 bits of a clean picture.
        std::vector<uint16_t> clean[3];
        makePicture(3, clean);
        CPacket q;
        q.m_pPicture.reset(image_lib_from_rgb_planes(kWidth, kHeight, clean[0].data(), clean[1].data(),
            clean[2].data(), err).release());
        q.m_pixelFormat = PF_RGB48_EXTENDED;
        myjp2k other(2, nullptr, nullptr);
        auto f = j2test::encode(other, q, kWidth, kHeight, 24.0f, kLimit);
        ASSERT_EQ(f.rc, 1) << f.message.toStdString();
        const auto fullParsed = j2test::parse(f.codestream(), f.size());
        const j2test::Marker *qcd = parsed.find(0xFF5C), *fullQcd = fullParsed.find(0xFF5C);
        ASSERT_NE(qcd, nullptr);
        ASSERT_NE(fullQcd, nullptr);
        ASSERT_EQ(qcd->content.size(), fullQcd->content.size());
        for (size_t b = 1; b + 1 < qcd->content.size(); b += 2)
            EXPECT_EQ(qcd->content[b] >> 3, (fullQcd->content[b] >> 3) - c.cut) << "band " << b / 2;
    }
    ASSERT_EQ(cs[cod->pos + 4 + 4], 1) << "MCT announced";
    cs[cod->pos + 4 + 4] = 0;

    const jp2ktest::Decoded decoded[2] = {jp2ktest::decode(cs.data(), cs.size()), j2test::grokDecode(cs.data(), cs.size())};
    const char *decoders[2] = {"OpenJPEG", "Grok"};
    for (int d = 0; d < 2; ++d) {
        ASSERT_TRUE(decoded[d].ok) << decoders[d];
        ASSERT_EQ(decoded[d].planes.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            const double mine = psnr(planes[k], decoded[d].planes[size_t(k)]);
            const double tools = psnr(planes[k], reference.planes[size_t(k)]);
            EXPECT_GE(mine, tools - 0.5) << decoders[d] << " decoding, component " << k << ": " << mine
                                         << " dB against opj_compress's " << tools << " dB";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, Jpeg2000Quality,
    ::testing::Values(QualityCase{"Flat", 0, 1}, QualityCase{"Gradient", 1, 1},
        QualityCase{"Noise", 2, 1, false, 1, "OpenJPEG", 2}, QualityCase{"NoiseThreaded", 2, 2, false, 1, "OpenJPEG", 2},
        QualityCase{"Clean", 3, 1, false, -1, "Grok", 0}, QualityCase{"CleanThreaded", 3, 2, false, -1, "Grok", 0},
        QualityCase{"JustFits", 4, 1, false, 0, nullptr, 0},
        QualityCase{"GrainTheGuessMisses", 5, 1, false, 1, "OpenJPEG", 0},
        QualityCase{"FineGrain", 6, 1, false, 1, "OpenJPEG", 0},
        QualityCase{"Gradient4K", 1, 1, true}, QualityCase{"Clean4K", 3, 2, true, 0, "OpenJPEG", 0},
        QualityCase{"FineGrain4K", 6, 2, true, 0, "OpenJPEG"},
        QualityCase{"Noise4K", 2, 1, true, 1, "OpenJPEG"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

} // namespace quality_test_unit
