// Writes the decode fuzzers' seeds: an OpenJPEG codestream, its JP2 file and
// an MJ2 file around it; and, for the 2K target, 2K codestreams of OpenJPEG
// (4:4:4, the devices' 4:2:2 layout, tiled) and of our cinema coder (a flat
// frame, which Grok codes, and a JP2 file of it), with a frame of four
// components and one of 128 x 128 tiles, at the bounds of what is decoded.
#include "../jpeg2000_testutil.h"
#include "opj_util.h"

#include <QDir>
#include <QFile>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    QDir().mkpath(argv[1]);
    jp2ktest::EncodeOptions o;
    o.width = 64;
    o.height = 48;
    o.resolutions = 3;
    o.rate = 8.0f;
    std::vector<uint8_t> cs = jp2ktest::encode(o);
    if (cs.empty())
        return 1;
    myjp2k drv(1, nullptr, nullptr);
    std::vector<uint8_t> jp2(cs.size() + 85);
    uint64_t jl = 0;
    drv.j2cToJp2(cs.data(), cs.size(), 48, 64, 8, jp2.data(), &jl, jp2.size());
    std::vector<uint8_t> mj2 = j2test::mj2File(cs);
    auto write = [&](const char *name, const uint8_t *d, size_t n) {
        QFile f(QDir(argv[1]).filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(reinterpret_cast<const char *>(d), qint64(n)) == qint64(n);
    };
    bool ok = write("bare.j2c", cs.data(), cs.size()) && write("file.jp2", jp2.data(), jl) &&
              write("movie.mj2", mj2.data(), mj2.size());
    if (!ok || argc < 3)
        return ok ? 0 : 1;

    QDir().mkpath(argv[2]);
    auto write2k = [&](const char *name, const std::vector<uint8_t> &d) {
        QFile f(QDir(argv[2]).filePath(name));
        return !d.empty() && f.open(QIODevice::WriteOnly) &&
               f.write(reinterpret_cast<const char *>(d.data()), qint64(d.size())) == qint64(d.size());
    };
    jp2ktest::EncodeOptions k;
    k.rate = 200.0f;
    const std::vector<uint8_t> device = jp2ktest::encode(k);
    k = jp2ktest::fullHd(200.0f);
    const std::vector<uint8_t> full = jp2ktest::encode(k);
    k.tileWidth = k.tileHeight = 512;
    const std::vector<uint8_t> tiled = jp2ktest::encode(k);
    jp2ktest::Rewrite four, small;
    four.components = 4;
    small.tileWidth = small.tileHeight = 128;

    CPacket flat;
    std::vector<uint16_t> plane(size_t(1920) * 1080, 30000);
    QString error;
    flat.m_pPicture.reset(
        image_lib_from_rgb_planes(1920, 1080, plane.data(), plane.data(), plane.data(), error).release());
    flat.m_pixelFormat = PF_RGB48_EXTENDED;
    myjp2k coder(1, nullptr, nullptr);
    auto cinema = j2test::encode(coder, flat, 1920, 1080, 5.0f, 1302083);
    if (cinema.rc != 1)
        return 1;
    const std::vector<uint8_t> dci(cinema.codestream(), cinema.codestream() + cinema.size());
    std::vector<uint8_t> dciJp2(dci.size() + 85);
    uint64_t dl = 0;
    drv.j2cToJp2(dci.data(), dci.size(), 1080, 1920, 8, dciJp2.data(), &dl, dciJp2.size());
    dciJp2.resize(dl);
    ok = write2k("opj_444.j2c", full) && write2k("opj_422.j2c", device) && write2k("opj_tiles.j2c", tiled) &&
         write2k("cinema.j2c", dci) && write2k("cinema.jp2", dciJp2) &&
         write2k("four_components.j2c", jp2ktest::rewrite(full, four)) &&
         write2k("tiles_128.j2c", jp2ktest::rewrite(full, small));
    return ok ? 0 : 1;
}
