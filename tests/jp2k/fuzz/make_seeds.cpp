// Writes the parser fuzzer's seeds: small codestreams OpenJPEG makes (whole
// pictures, and their component codestreams and raw code-block frames put
// together into writing frames), checking that every writing seed reaches
// the writer.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jp2k.h"
#include "jp2k_fuzz_input.h"
#include "opj_util.h"
#include "raw_frame.h"

using namespace jp2ktest;

// A failed open leaves the stream in its failed state, the write then does nothing, and the result
// is false. main adds the result to its count as 0 or 1.
static bool save(const std::filesystem::path &p, const std::vector<uint8_t> &b)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    return bool(f);
}

// The exit code is 2 for a wrong argument count and 1 as soon as an encode, a component cut or a
// writer check fails; seeds saved before that stay in the folder.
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
        // Each wavelet level adds one resolution to the lowest one, so hd422 with 3 levels asks
        // for 4.
        o.resolutions = c.levels + 1;
        o.rate = 40;
        std::vector<uint8_t> cs = encode(o);
        if (cs.empty())
            return 1;
        // A reading frame gets the whole picture; writing frames get its
        // components, as codestreams and as raw code-block frames.
        std::vector<uint8_t> whole{0};
        // The first byte chooses the kind of frame, 0 for reading here, so the codestream starts
        // at byte 1.
        whole.insert(whole.end(), cs.begin(), cs.end());
        written += save(dir / (std::string(c.name) + ".j2c"), whole);

        std::vector<int> types;
        int sampling = 0;
        if (c.w < 1280)
            sampling = jp2k_SD, types = {jp2k_SD_YCbCr};
        else if (c.dx == 2)
            sampling = jp2k_HD_422, types = {jp2k_HD_Y, jp2k_HD_CbCr};
        else
            sampling = jp2k_HD_444, types = {jp2k_HD_Y, jp2k_HD_Cb, jp2k_HD_Cr};
        std::vector<std::vector<uint8_t>> j2c, raw;
        std::vector<uint8_t> in(cs), part(cs.size() + 4096);
        jp2k_frame *f = jp2k_frame_create();
        if (jp2k_frame_open_memory(f, in.data(), int(in.size()), 0) == 0)
            for (int t : types) {
                // A result of 0 or less means that no component came out. Otherwise the first n
                // bytes of part are the component, and what follows them must not be copied.
                int n = jp2k_frame_get_component_n(f, part.data(), part.size(), t);
                if (n <= 0)
                    return 1;
                j2c.emplace_back(part.begin(), part.begin() + n);
            }
        jp2k_frame_close(f);
        jp2k_frame_destroy(f);
        if (sampling != jp2k_SD)
            for (int t : types) {
                raw.push_back(rawFrameFrom(cs, t, t == jp2k_HD_CbCr));
                if (raw.back().empty())
                    return 1;
            }

        // Each writing seed must get through the writer, or it only
        // exercises the refusals.
        auto writing = [&](const char *suffix, uint8_t flags, const std::vector<std::vector<uint8_t>> &parts) {
            // The sampling factor sits in the low bits and the flags in the top four: jp2k_HD_422
            // is 3, so its raw seed starts with 0x83.
            std::vector<uint8_t> seed{uint8_t(sampling | flags)};
            for (const auto &p : parts)
                jp2kfuzz::appendPart(seed, p);
            if (jp2kfuzz::runOne(seed.data(), seed.size()) <= 0) {
                fprintf(stderr, "seed %s%s does not reach the writer\n", c.name, suffix);
                return false;
            }
            written += save(dir / (std::string(c.name) + suffix), seed);
            return true;
        };
        if (!writing("_put.j2c", 0, j2c) || !writing("_put_jp2_one_part.j2c", 0x40 | 0x20 | 0x10, j2c))
            return 1;
        // The sd case has no raw parts, so an empty raw here means there is nothing to write, not
        // a failure.
        if (!raw.empty() && !writing("_put.raw", 0x80, raw))
            return 1;
    }
    // A full run counts 11: four files for each HD case and three for sd.
    printf("%d seeds in %s\n", written, dir.c_str());
    return written > 0 ? 0 : 1;
}
