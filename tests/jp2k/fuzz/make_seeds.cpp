// Writes the parser fuzzer's seeds: small codestreams OpenJPEG makes (whole
// pictures, their component codestreams and raw code-block frames).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jp2k.h"
#include "opj_util.h"
#include "raw_frame.h"

using namespace jp2ktest;

static bool save(const std::filesystem::path &p, const std::vector<uint8_t> &b)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    return bool(f);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    struct Case {
        const char *name;
        int w, h, dx, levels;
    } cases[] = {{"hd422", 1280, 720, 2, 3}, {"hd444", 1280, 720, 1, 2}, {"sd", 352, 288, 2, 4}};
    int written = 0;
    for (const Case &c : cases) {
        EncodeOptions o;
        o.width = c.w;
        o.height = c.h;
        o.chromaDx = c.dx;
        o.resolutions = c.levels + 1;
        o.rate = 40;
        std::vector<uint8_t> cs = encode(o);
        if (cs.empty())
            return 1;
        // The first byte tells the fuzzer which parser gets the rest.
        auto tagged = [](uint8_t tag, std::vector<uint8_t> b) {
            b.insert(b.begin(), tag);
            return b;
        };
        written += save(dir / (std::string(c.name) + ".j2c"), tagged(0, cs));
        std::vector<uint8_t> in(cs), part(cs.size() + 4096);
        jp2k_frame *f = jp2k_frame_create();
        if (jp2k_frame_open_memory(f, in.data(), int(in.size()), 0) == 0) {
            int n = jp2k_frame_get_component_n(f, part.data(), part.size(), jp2k_HD_Y);
            if (n > 0)
                written += save(dir / (std::string(c.name) + "_y.j2c"),
                                tagged(jp2k_HD_Y, {part.begin(), part.begin() + n}));
            n = jp2k_frame_get_component_n(f, part.data(), part.size(), jp2k_HD_CbCr);
            if (n > 0)
                written += save(dir / (std::string(c.name) + "_cbcr.j2c"),
                                tagged(jp2k_HD_CbCr, {part.begin(), part.begin() + n}));
        }
        jp2k_frame_close(f);
        jp2k_frame_destroy(f);
        if (c.w >= 1280) {
            std::vector<uint8_t> raw = rawFrameFrom(cs, jp2k_HD_Y);
            if (!raw.empty())
                written += save(dir / (std::string(c.name) + "_y.raw"), tagged(0x80 | jp2k_HD_Y, raw));
            if (c.dx == 2) {
                raw = rawFrameFrom(cs, jp2k_HD_CbCr, true);
                if (!raw.empty())
                    written += save(dir / (std::string(c.name) + "_cbcr.raw"),
                                    tagged(0x80 | jp2k_HD_CbCr, raw));
            }
        }
    }
    printf("%d seeds in %s\n", written, dir.c_str());
    return written > 0 ? 0 : 1;
}
