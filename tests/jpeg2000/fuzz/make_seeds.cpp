// Writes the decode fuzzer's seeds: an OpenJPEG codestream, its JP2 file and
// an MJ2 file around it.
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
    return ok ? 0 : 1;
}
