// The header checks of a JPEG 2000 frame: what a frame's main header may
// ask of a decoder before one sets it up.
#include "j2kbounds.h"

#include "mj2.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// A header that cannot be read: left to the reader that decodes the frames.
[[noreturn]] void malformed(const std::string &text)
{
    throw J2kRefusal{text, true};
}

// A header that declares more than a picture has.
[[noreturn]] void refuse(const std::string &text)
{
    throw J2kRefusal{text, false};
}

} // namespace

// A component's extent from v0 to v1 with subsampling d at 1/2^reduce of
// the size, as the decoder computes it (ISO/IEC 15444-1 B.2, B.5).
uint64_t reducedExtent(uint64_t v0, uint64_t v1, uint64_t d, int reduce)
{
    auto at = [d, reduce](uint64_t v) { return ((v + d - 1) / d + (uint64_t(1) << reduce) - 1) >> reduce; };
    return at(v1) - at(v0);
}

// The codestream of a JP2 file: the content of its contiguous-codestream
// box (ISO/IEC 15444-1 I.5.4), which may run to the end of a cut file, as
// OpenJPEG reads it. False when the boxes before it do not fit.
bool jp2Codestream(const uint8_t *data, uint64_t length, const uint8_t *&codestream, uint64_t &codestreamLength)
{
    uint64_t pos = 0;
    while (length - pos >= 8) {
        uint64_t size = loadBe32(data + pos), head = 8;
        if (size == 1) {
            if (length - pos < 16)
                return false;
            size = (uint64_t(loadBe32(data + pos + 8)) << 32) | loadBe32(data + pos + 12);
            head = 16;
        } else if (size == 0) {
            size = length - pos;
        }
        if (size < head)
            return false;
        if (memcmp(data + pos + 4, "jp2c", 4) == 0) {
            codestream = data + pos + head;
            codestreamLength = std::min(size, length - pos) - head;
            return true;
        }
        if (size > length - pos)
            return false;
        pos += size;
    }
    return false;
}

// The first component's size at 1/2^reduce, from the SIZ segment that
// follows SOC (ISO/IEC 15444-1 A.5.1). False when the bytes hold no such
// segment.
bool sizPictureSize(const uint8_t *data, uint64_t length, int reduce, uint64_t &w, uint64_t &h)
{
    if (length < 45 || data[0] != 0xFF || data[1] != 0x4F || data[2] != 0xFF || data[3] != 0x51)
        return false;
    const uint64_t x1 = loadBe32(data + 8), y1 = loadBe32(data + 12), x0 = loadBe32(data + 16), y0 = loadBe32(data + 20);
    if (x0 >= x1 || y0 >= y1 || reduce < 0 || reduce > 31)
        return false;
    w = reducedExtent(x0, x1, std::max<uint8_t>(1, data[43]), reduce);
    h = reducedExtent(y0, y1, std::max<uint8_t>(1, data[44]), reduce);
    return true;
}

namespace {

// A count as a reader writes it: 8192, 64,800.
std::string grouped(uint64_t n)
{
    const std::string digits = std::to_string(n);
    if (digits.size() < 5)
        return digits;
    std::string s;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            s += ',';
        s += digits[i];
    }
    return s;
}

// What a codestream may ask of the decoder. The pictures this suite codes
// and reads have one to four components of up to 16 bits, chroma at full or
// half resolution, and no more tiles, code-blocks or packets than a 4K
// picture of four components needs (a 4K cinema frame has one tile, about
// 27,000 code-blocks of 32 x 32 and about 600 packets). OpenJPEG sets up
// every component, tile, precinct and code-block before it decodes, so a
// header that asks for more holds a frame for minutes and gigabytes.
constexpr unsigned kMaxComponents = 4;
constexpr unsigned kMaxPrecision = 16;
constexpr uint64_t kMaxTiles = 4096;
constexpr uint64_t kMaxCodeBlocks = 65536;
constexpr uint64_t kMaxPackets = uint64_t(1) << 20;
// The largest picture any decoder of ours is handed, in columns and rows
// and in pixels (a 4K picture has about 8.8 million).
constexpr uint64_t kMaxSide = 65535;
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

// One coding style of a tile-component (COD or COC, ISO/IEC 15444-1
// A.6.1, A.6.2): decomposition levels, code-block and precinct exponents.
struct CodingStyle {
    int levels = 0;
    int xcb = 6, ycb = 6;
    uint8_t ppx[33], ppy[33];
    int layers = 1; // COD only
};

// Reads the coding style parameters SPcod/SPcoc at p (n bytes) with the
// precinct flag of Scod/Scoc; false when they are malformed.
bool readCodingStyle(const uint8_t *p, uint64_t n, bool precincts, CodingStyle &s)
{
    if (n < 5)
        return false;
    s.levels = p[0];
    s.xcb = (p[1] & 0x0F) + 2;
    s.ycb = (p[2] & 0x0F) + 2;
    if (s.levels > 32 || p[1] > 8 || p[2] > 8 || s.xcb + s.ycb > 12)
        return false;
    const uint64_t need = 5 + (precincts ? uint64_t(s.levels) + 1 : 0);
    if (n < need)
        return false;
    for (int r = 0; r <= s.levels; ++r) {
        s.ppx[r] = precincts ? p[5 + r] & 0x0F : 15;
        s.ppy[r] = precincts ? p[5 + r] >> 4 : 15;
    }
    return true;
}

int64_t ceilDiv(int64_t a, int64_t b)
{
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

int64_t floorDiv(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Cells of a partition into 2^ex x 2^ey from the origin that [x0, x1) x
// [y0, y1) touches.
uint64_t cells(int64_t x0, int64_t x1, int64_t y0, int64_t y1, int ex, int ey)
{
    if (x1 <= x0 || y1 <= y0)
        return 0;
    const int64_t w = int64_t(1) << ex, h = int64_t(1) << ey;
    return uint64_t(ceilDiv(x1, w) - floorDiv(x0, w)) * uint64_t(ceilDiv(y1, h) - floorDiv(y0, h));
}

// Precincts and code-blocks of one tile-component [x0, x1) x [y0, y1) (in
// component samples) under one coding style (ISO/IEC 15444-1 B.5, B.6, B.7;
// a code-block never crosses its precinct).
void countLayout(int64_t x0, int64_t x1, int64_t y0, int64_t y1, const CodingStyle &s, uint64_t &precincts,
    uint64_t &blocks)
{
    precincts = blocks = 0;
    for (int r = 0; r <= s.levels; ++r) {
        const int n = s.levels - r;
        const int64_t d = int64_t(1) << n;
        const int64_t rx0 = ceilDiv(x0, d), rx1 = ceilDiv(x1, d), ry0 = ceilDiv(y0, d), ry1 = ceilDiv(y1, d);
        precincts += cells(rx0, rx1, ry0, ry1, s.ppx[r], s.ppy[r]);
        if (r == 0) {
            blocks += cells(rx0, rx1, ry0, ry1, std::min(s.xcb, int(s.ppx[0])), std::min(s.ycb, int(s.ppy[0])));
            continue;
        }
        const int ex = std::min(s.xcb, std::max(0, s.ppx[r] - 1)), ey = std::min(s.ycb, std::max(0, s.ppy[r] - 1));
        const int64_t half = d; // 2^(nb - 1) for the bands of level nb = n + 1
        for (const auto &[xo, yo] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}})
            blocks += cells(ceilDiv(x0 - half * xo, 2 * d), ceilDiv(x1 - half * xo, 2 * d),
                ceilDiv(y0 - half * yo, 2 * d), ceilDiv(y1 - half * yo, 2 * d), ex, ey);
    }
}

} // namespace

std::string pictureSizeRefusal(uint64_t w, uint64_t h)
{
    const std::string declared = "The codestream declares a picture of " + grouped(w) + " x " + grouped(h);
    if (w > kMaxSide || h > kMaxSide)
        return declared + "; a picture is at most " + grouped(kMaxSide) + " pixels wide and high.";
    if (w * h > kMaxPixels)
        return declared + "; a picture has at most " + grouped(kMaxPixels) + " pixels.";
    return {};
}

// Refuses, before OpenJPEG reads it, a codestream (from its SOC) that no
// picture of ours can be, or that would cost a frame far more than a picture
// needs: the main header's SIZ, COD and COC, and the COD and COC of every
// tile-part header, against the bounds above. Throws J2kRefusal.
void checkDecodable(const uint8_t *c, uint64_t n)
{
    auto u16 = [&](uint64_t at) { return unsigned(c[at] << 8 | c[at + 1]); };
    if (n < 4 || u16(0) != 0xFF4F || u16(2) != 0xFF51)
        malformed("The data hold no JPEG 2000 codestream.");
    if (n < 6 || 2 + 2 + uint64_t(u16(4)) > n || u16(4) < 41)
        malformed("The codestream's size segment is malformed.");
    const uint8_t *siz = c + 6;
    const unsigned components = unsigned(siz[34] << 8 | siz[35]);
    if (components < 1 || components > kMaxComponents)
        refuse("The codestream declares " + grouped(components) + " components; a picture has at most " +
                  grouped(kMaxComponents) + ".");
    if (u16(4) != 38 + 3 * components)
        malformed("The codestream's size segment is malformed.");
    const int64_t xs = loadBe32(siz + 2), ys = loadBe32(siz + 6), x0 = loadBe32(siz + 10), y0 = loadBe32(siz + 14);
    const int64_t xt = loadBe32(siz + 18), yt = loadBe32(siz + 22), xt0 = loadBe32(siz + 26),
                  yt0 = loadBe32(siz + 30);
    unsigned dx[kMaxComponents], dy[kMaxComponents];
    for (unsigned k = 0; k < components; ++k) {
        const uint8_t *e = siz + 36 + 3 * k;
        if ((e[0] & 0x7F) + 1u > kMaxPrecision)
            refuse("The codestream declares " + std::to_string((e[0] & 0x7F) + 1) + "-bit samples in component " +
                      std::to_string(k) + "; a picture has at most " + std::to_string(kMaxPrecision) + ".");
        dx[k] = e[1];
        dy[k] = e[2];
        const unsigned most = k == 0 ? 1 : 2;
        if (dx[k] < 1 || dy[k] < 1 || dx[k] > most || dy[k] > most)
            refuse("The codestream declares component " + std::to_string(k) + " sub-sampled " +
                      std::to_string(dx[k]) + " x " + std::to_string(dy[k]) + ", which does not fit the picture.");
    }
    if (x0 >= xs || y0 >= ys || xt < 1 || yt < 1 || xt0 > x0 || yt0 > y0 || xt0 + xt <= x0 || yt0 + yt <= y0)
        malformed("The codestream's picture or tile grid is malformed.");
    const int64_t across = ceilDiv(xs - xt0, xt), down = ceilDiv(ys - yt0, yt);
    if (uint64_t(across) * uint64_t(down) > kMaxTiles)
        refuse("The codestream declares " + grouped(uint64_t(across) * uint64_t(down)) +
                  " tiles; a picture has at most " + grouped(kMaxTiles) + ".");
    const int64_t tiles = across * down;

    // The coding styles in the main header and in each tile's headers; a
    // tile-component is counted under the largest of those that may apply.
    struct Styles {
        std::vector<CodingStyle> all[kMaxComponents];
    };
    Styles main;
    std::vector<std::pair<int64_t, Styles>> ofTile;
    auto take = [&](uint64_t at, unsigned code, uint64_t len, Styles &into) {
        const uint8_t *p = c + at;
        CodingStyle s;
        if (code == 0xFF52) {
            if (len < 5 || !readCodingStyle(p + 5, len - 5, p[0] & 1, s))
                malformed("The codestream's coding style is malformed.");
            s.layers = int(p[2] << 8 | p[3]);
            for (unsigned k = 0; k < components; ++k)
                into.all[k].push_back(s);
        } else {
            if (len < 2 || p[0] >= components || !readCodingStyle(p + 2, len - 2, p[1] & 1, s))
                malformed("The codestream's component coding style is malformed.");
            s.layers = 0;
            into.all[p[0]].push_back(s);
        }
    };
    // Marker segments from `at` until `end` (SOT, SOD or the data's end).
    auto walk = [&](uint64_t at, unsigned end, Styles &into) {
        while (at + 4 <= n && c[at] == 0xFF && u16(at) != end) {
            const unsigned code = u16(at), len = u16(at + 2);
            if (len < 2 || at + 2 + len > n)
                break;
            if (code == 0xFF52 || code == 0xFF53)
                take(at + 4, code, len - 2, into);
            at += 2 + len;
        }
        return at;
    };
    uint64_t at = walk(4 + uint64_t(u16(4)), 0xFF90, main);
    // Tile-parts: each SOT's Psot leads to the next; 0 runs to the end.
    while (at + 12 <= n && u16(at) == 0xFF90 && u16(at + 2) == 10) {
        const int64_t tile = u16(at + 4);
        const uint64_t psot = loadBe32(c + at + 6);
        if (tile >= tiles)
            break;
        Styles here;
        walk(at + 12, 0xFF93, here);
        if (std::any_of(std::begin(here.all), std::end(here.all), [](const auto &v) { return !v.empty(); }))
            ofTile.emplace_back(tile, std::move(here));
        if (psot == 0 || psot < 14 || at + psot >= n)
            break;
        at += psot;
    }
    for (unsigned k = 0; k < components; ++k)
        if (main.all[k].empty())
            malformed("The codestream has no coding style.");
    std::sort(ofTile.begin(), ofTile.end(), [](const auto &a, const auto &b) { return a.first < b.first; });

    uint64_t blocks = 0, packets = 0;
    size_t next = 0;
    for (int64_t t = 0; t < tiles; ++t) {
        const int64_t p = t % across, q = t / across;
        const int64_t tx0 = std::max(xt0 + p * xt, x0), tx1 = std::min(xt0 + (p + 1) * xt, xs);
        const int64_t ty0 = std::max(yt0 + q * yt, y0), ty1 = std::min(yt0 + (q + 1) * yt, ys);
        const size_t first = next;
        while (next < ofTile.size() && ofTile[next].first == t)
            ++next;
        int layers = 0;
        for (const CodingStyle &s : main.all[0])
            layers = std::max(layers, s.layers);
        for (size_t i = first; i < next; ++i)
            for (const CodingStyle &s : ofTile[i].second.all[0])
                layers = std::max(layers, s.layers);
        for (unsigned k = 0; k < components; ++k) {
            uint64_t mostPrecincts = 0, mostBlocks = 0;
            auto count = [&](const CodingStyle &s) {
                uint64_t pr = 0, bl = 0;
                countLayout(ceilDiv(tx0, dx[k]), ceilDiv(tx1, dx[k]), ceilDiv(ty0, dy[k]), ceilDiv(ty1, dy[k]), s, pr,
                    bl);
                mostPrecincts = std::max(mostPrecincts, pr);
                mostBlocks = std::max(mostBlocks, bl);
            };
            for (const CodingStyle &s : main.all[k])
                count(s);
            for (size_t i = first; i < next; ++i)
                for (const CodingStyle &s : ofTile[i].second.all[k])
                    count(s);
            blocks += mostBlocks;
            packets += mostPrecincts * uint64_t(std::max(1, layers));
            if (blocks > kMaxCodeBlocks)
                refuse("The codestream declares more than " + grouped(kMaxCodeBlocks) +
                          " code-blocks; a picture has fewer.");
            if (packets > kMaxPackets)
                refuse("The codestream declares more than " + grouped(kMaxPackets) +
                          " packets; a picture has fewer.");
        }
    }
}

// A palette (ISO/IEC 15444-1 I.5.3.4) turns a JP2 file's components into as
// many as it has columns: more than a picture has are refused.
void checkPalette(const uint8_t *data, uint64_t length)
{
    const uint8_t *header = nullptr, *palette = nullptr;
    uint64_t headerLength = 0, paletteLength = 0;
    if (jp2FindTopBox(data, length, "jp2h", &header, &headerLength) &&
        jp2FindTopBox(header, headerLength, "pclr", &palette, &paletteLength) && paletteLength >= 3 &&
        palette[2] > kMaxComponents)
        refuse("The JP2 file's palette declares " + std::to_string(palette[2]) +
                  " columns; a picture has at most " + std::to_string(kMaxComponents) + " components.");
}


int j2kCheckHeader(const uint8_t *data, uint64_t length, std::string *why)
{
    if (why)
        why->clear();
    try {
        if (!data || length < 2)
            malformed("No JPEG 2000 data to decode.");
        static const uint8_t sig[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
        const uint8_t *codestream = data;
        uint64_t codestreamLength = length;
        bool jp2 = false;
        if (mj2IsMotionJpeg2000(data, length)) {
            Mj2Sample s;
            if (!mj2FirstSample(data, length, s))
                malformed("MJ2 source contains no video frames at all.");
            codestream = s.codestream;
            codestreamLength = s.length;
        } else {
            jp2 = length >= 12 && memcmp(data, sig, 12) == 0;
        }
        j2kCheckCodestreamHeader(codestream, codestreamLength, jp2);
        return 1;
    } catch (const J2kRefusal &r) {
        if (why)
            *why = r.text;
        return r.malformed ? 0 : -1;
    }
}

void j2kCheckCodestreamHeader(const uint8_t *data, uint64_t length, bool jp2)
{
    const uint8_t *codestream = data;
    uint64_t codestreamLength = length;
    if (jp2 && !jp2Codestream(data, length, codestream, codestreamLength))
        malformed("The JP2 file holds no codestream.");
    if (uint64_t sw = 0, sh = 0; sizPictureSize(codestream, codestreamLength, 0, sw, sh)) {
        if (const std::string why = pictureSizeRefusal(sw, sh); !why.empty())
            refuse(why);
    }
    checkDecodable(codestream, codestreamLength);
    if (jp2)
        checkPalette(data, length);
}
