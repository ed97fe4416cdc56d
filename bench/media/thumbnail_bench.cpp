// Thumbnails of 100 clips of each family, with the cost per clip; then a
// JPEG 2000 thumbnail of a 2K frame beside a full-resolution decode of the
// same frame, in paired rounds.
//
// Usage: bench_media_thumbnail [clips per family, default 100]

#include "media/thumbnail.h"
#include "clipdb/krvmedia.h"
#include "jpeg2000/myjp2k.h"
#include "media_testclips.h"
#include "paired.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace mediatest;

namespace {

// Builds short test clips in a temporary folder, times how long a small PNG takes to make from
// each, then sets the 2K thumbnail against a whole decode. A family whose clip could not be made
// is left out of the list, and the run goes on with the rest. Each timed call goes from a clip's
// path and family name to a PNG that the next call writes over. The 2K part feeds one codestream
// to both sides, wrapped in MXF for the thumbnail and straight from memory for the decoder.
struct Family {
    const char *name;
    QString path;
    QString family;
};

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which picks its platform plugin while it is constructed; with
    // offscreen no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi gives 0 for text that is no number; the floor of 1 then keeps the division by clips
    // further down valid.
    const int clips = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    QTemporaryDir dir;
    std::vector<Family> families;
    KrvMedia media;
    media.video_standard = 4;

    const QString mpg = dir.filePath("clip.mpg");
    if (makeClip(mpg, {"-c:v", "mpeg2video", "-g", "5"}))
        families.push_back({"file-mpeg2", mpg, "File"});
    const QString m2v = dir.filePath("clip.m2v");
    // Without B pictures the coded order is the display order. The same stream is split again
    // below for the MXF clip.
    if (makeClip(m2v, {"-c:v", "mpeg2video", "-g", "5", "-bf", "0", "-f", "mpeg2video"})
        && writeMpeg2Index(m2v, m2v + ".idx")) {
        families.push_back({"es-mpeg2-idx", m2v, "MPEG2"});
        const QString mxf = dir.filePath("mpeg2.mxf");
        if (writeLongGop<ASDCP::MPEG2::MXFWriter, ASDCP::MPEG2::FrameBuffer, ASDCP::MPEG2::VideoDescriptor>(
                mxf, splitMpeg2(tavrel::test::readAll(m2v)), ASDCP::LS_MXF_INTEROP))
            families.push_back({"mxf-mpeg2", mxf, "MPEG2 FOR VESTALINE"});
    }
    const QString h264 = dir.filePath("clip.264");
    // With the shortest and longest interval both 5 and no scene cuts, keyframes fall at pictures
    // 0, 5, 10 and so on; the repeated headers let decoding start at any of them.
    if (makeClip(h264, {"-c:v", "libx264", "-bf", "0", "-x264-params",
                           "keyint=5:min-keyint=5:scenecut=0:repeat-headers=1", "-bsf:v",
                           "h264_metadata=aud=insert", "-f", "h264"})) {
        const QString mxf = dir.filePath("avc.mxf");
        if (writeLongGop<ASDCP::AVC::MXFWriter, ASDCP::AVC::FrameBuffer, ASDCP::AVC::VideoDescriptor>(
                mxf, splitAvc(tavrel::test::readAll(h264)), ASDCP::LS_MXF_SMPTE))
            families.push_back({"mxf-avc", mxf, "H264 FOR VESTALINE"});
    }
    // VC-1 comes from the hand-made stream: five black pictures, then grey.
    const QString vc1 = dir.filePath("vc1.mxf");
    if (writeLongGop<ASDCP::VC1::MXFWriter, ASDCP::VC1::FrameBuffer, ASDCP::VC1::VideoDescriptor>(
            vc1, vc1Stream("KPPPPIPPPPIPPPPIPPPP"), ASDCP::LS_MXF_SMPTE))
        families.push_back({"mxf-vc1", vc1, "VC-1 FOR VESTALINE"});
    const QString j2k = dir.filePath("jp2k.mxf");
    if (writeJp2kClip(dir.path(), j2k, 20, 5, false))
        families.push_back({"mxf-jpeg2000", j2k, "JP2K FOR DCINEMA"});
    const QString mov = dir.filePath("uncomp.mov");
    if (ffmpegOrFail({"-f", "lavfi", "-i", "testsrc=s=720x576:r=25:d=0.2", "-c:v", "v210", mov})) {
        // The file object ends with this block, so the header is flushed and closed before the
        // timing loop gets to the clip.
        QFile idx(mov + ".vid.idx");
        MediaIndexHeader header;
        if (idx.open(QIODevice::WriteOnly) && mediaidx_write_header_handle(&idx, &header, true) == 0)
            families.push_back({"uncompressed", mov, "UNCOMP"});
    }

    for (const Family &f : families) {
        const double start = benchutil::now();
        int ok = 0;
        for (int i = 0; i < clips; ++i) {
            // A fresh object per call keeps its set-up in the cost. A failed call still counts in
            // the time, so read the mean together with the number made.
            CThumbnail t;
            ok += t.saveThumbnail(f.path, dir.filePath("t.png"), f.family, 0, &media, 240) ? 1 : 0;
        }
        const double each = (benchutil::now() - start) / clips;
        std::printf("thumbnail %-14s %d clips, %d made, %.2f ms per clip\n", f.name, clips, ok, each * 1000);
    }

    // A 2K JPEG 2000 frame: thumbnail against a full decode of that frame.
    const QString frame2k = dir.filePath("frame2k.j2c");
    if (!ffmpegOrFail({"-f", "lavfi", "-i", "testsrc=s=2048x1080", "-frames:v", "1", "-c:v", "jpeg2000", "-format",
            "j2k", "-pix_fmt", "rgb24", "-f", "rawvideo", frame2k}))
        return 1;
    const QByteArray cs = tavrel::test::readAll(frame2k);
    const QString clip2k = dir.filePath("clip2k.mxf");
    {
        ASDCP::JP2K::MXFWriter w;
        if (w.OpenWrite(QFile::encodeName(clip2k).constData(), mxftest::makeInfo(ASDCP::LS_MXF_SMPTE),
                mxftest::makeJP2KDesc(2048, 1080, ASDCP::Rational(24, 1)))
            != ASDCP::RESULT_OK)
            return 1;
        ASDCP::JP2K::FrameBuffer fb;
        // The buffer only borrows the bytes of cs, which must outlive the write; SetData gives the
        // capacity and Size the used length.
        fb.SetData(reinterpret_cast<byte_t *>(const_cast<char *>(cs.constData())), ui32_t(cs.size()));
        fb.Size(ui32_t(cs.size()));
        w.WriteFrame(fb);
        w.Finalize();
    }
    std::vector<double> ratios;
    // Allocated once, outside the timed spans. It has 2048 * 1080 * 5 + 54 = 11059254 bytes, while
    // a 24-bit picture with a 54-byte header needs 6635574.
    std::vector<uint8_t> bmp(size_t(2048) * 1080 * 5 + 54);
    for (int round = 0; round < 5; ++round) {
        double t0 = benchutil::now();
        CThumbnail t;
        t.saveThumbnail(clip2k, dir.filePath("t2k.png"), "JP2K FOR DCINEMA", 0, &media, 240);
        const double thumb = benchutil::now() - t0;
        t0 = benchutil::now();
        myjp2k driver(2, nullptr, nullptr);
        uint64_t n = 0;
        driver.decodeToBmp(reinterpret_cast<const uint8_t *>(cs.constData()), uint64_t(cs.size()), bmp.data(), &n,
            true, bmp.size());
        const double full = benchutil::now() - t0;
        ratios.push_back(thumb / full);
        std::printf("round %d: 2K thumbnail %.1f ms, full decode %.1f ms\n", round, thumb * 1000, full * 1000);
    }
    // With five sorted rounds, index 5 / 2 = 2 is the third value, the median.
    std::sort(ratios.begin(), ratios.end());
    std::printf("jpeg2000 thumbnail / full decode (times, target at most 0.25): min %.2f median %.2f\n", ratios.front(),
        ratios[ratios.size() / 2]);
    return 0;
}
