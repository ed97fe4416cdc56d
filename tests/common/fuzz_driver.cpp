// Drives a libFuzzer entry point without libFuzzer: every seed file, then a
// fixed set of mutations of each (bit flips, truncations, byte runs), so the
// same inputs run on every build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// An empty input reaches the entry point as a null pointer with size 0, so a target must accept
// that pair.
static void run(const std::vector<uint8_t> &v)
{
    LLVMFuzzerTestOneInput(v.empty() ? nullptr : v.data(), v.size());
}

int main(int argc, char **argv)
{
    // The standard fixes this engine's output for a given seed. Plain remainders are used, since
    // distribution objects may give different values from one library to another.
    std::mt19937 rng(12345);
    size_t inputs = 0;
    for (int a = 1; a < argc; ++a) {
        std::error_code ec;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(argv[a], ec)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<uint8_t> seed((std::istreambuf_iterator<char>(in)), {});
            run(seed);
            ++inputs;
            // The kinds take turns, so a seed gets 500 mutations of each. An empty seed runs once
            // only, because the remainders below would divide by zero.
            for (int m = 0; m < 2000 && !seed.empty(); ++m) {
                std::vector<uint8_t> v = seed;
                switch (m % 4) {
                case 0: v[rng() % v.size()] ^= uint8_t(1u << (rng() % 8)); break;
                // The new length runs from 0 to one less than the old, so a one-byte seed is cut
                // to nothing.
                case 1: v.resize(rng() % v.size()); break;
                case 2: v[rng() % v.size()] = uint8_t(rng()); break;
                default: {
                    size_t at = rng() % v.size();
                    // The run is 1 to 8 bytes long, clipped at the end of the input: starting 3
                    // bytes before it, a draw of 6 writes 3.
                    size_t len = std::min<size_t>(v.size() - at, 1 + rng() % 8);
                    for (size_t i = 0; i < len; ++i)
                        v[at + i] = 0xff;
                }
                }
                run(v);
                ++inputs;
            }
        }
    }
    std::printf("fuzz driver: %zu inputs run\n", inputs);
    return 0;
}
