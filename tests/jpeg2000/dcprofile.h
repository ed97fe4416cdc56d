// The digital-cinema profiles of ISO/IEC 15444-1 Amendment 1 (Rsiz 3 and 4),
// as a table written from the profiles' text, and a checker that names every
// rule a codestream breaks. Byte positions follow Annex A (SIZ, COD, QCD,
// POC, TLM, SOT).
#pragma once

#include "jpeg2000_testutil.h"

#include <algorithm>
#include <string>
#include <vector>

namespace j2test {

// Compares the marker segments and byte counts of a codestream with one row of cinema limits and
// collects the names of the broken rules in the order it meets them. The row holds what is set per
// profile, while rules common to both are constants in the checker. cinemaViolations returns early
// only when SOC or SIZ is unusable; otherwise it goes on, so one call can report several rules.
// joined turns the list into one line for a failure message.
struct CinemaProfile {
    const char *name;
    unsigned rsiz;
    uint32_t maxWidth, maxHeight;
    int guardBits;
    bool pocInMainHeader; // the 4K progression change, and nowhere else
    int minLevels, maxLevels;
    int tilePartsPerComponent; // one per component, times the POC's progressions
    int codeBlockExponent;     // 32 x 32: xcb = ycb = 5, written as 3
    // 250,000,000 bits / 8 / 24 frames gives 1,302,083 whole bytes.
    uint32_t maxFrameBytes;    // at 24 frames per second
    uint32_t maxComponentBytes;
};

// What each profile requires (at 24 frames per second).
inline const CinemaProfile kCinema2K = {"2K", 3, 2048, 1080, 1, false, 1, 5, 1, 3, 1302083, 1041666};
inline const CinemaProfile kCinema4K = {"4K", 4, 4096, 2160, 2, true, 1, 6, 2, 3, 1302083, 1041666};

// Names of the rules the codestream breaks; empty when it keeps them all.
inline std::vector<std::string> cinemaViolations(const uint8_t *c, size_t n, const CinemaProfile &pr)
{
    std::vector<std::string> bad;
    // Keeps each name once, since the loops below can meet the same rule for several components or
    // tile-parts.
    auto fail = [&](const char *rule) {
        if (std::find(bad.begin(), bad.end(), rule) == bad.end())
            bad.emplace_back(rule);
    };
    if (n < 4 || be16(c) != 0xFF4F || be16(c + 2) != 0xFF51) {
        fail("SOC and SIZ first");
        return bad;
    }
    Parsed p = parse(c, n);
    if (!p.endsWithEoc)
        fail("tile-parts end with EOC");
    const Marker *siz = p.find(0xFF51);
    // Rsiz, eight 4-byte sizes and the component count take 36 bytes, and three components of 3
    // bytes make 45, so the fixed indexes below stay in range.
    if (!siz || siz->content.size() < 45) {
        fail("SIZ");
        return bad;
    }
    const Bytes &s = siz->content;
    if (be16(s.data()) != pr.rsiz)
        fail("Rsiz");
    const uint32_t w = be32(s.data() + 2), h = be32(s.data() + 6);
    if (w > pr.maxWidth || h > pr.maxHeight)
        fail("picture size");
    if (be32(s.data() + 10) || be32(s.data() + 14) || be32(s.data() + 26) || be32(s.data() + 30))
        fail("origins at 0");
    if (be32(s.data() + 18) < w || be32(s.data() + 22) < h)
        fail("one tile");
    if (be16(s.data() + 34) != 3)
        fail("three components");
    for (int i = 0; i < 3; ++i)
        if (s[size_t(36 + 3 * i)] != 0x0B || s[size_t(37 + 3 * i)] != 1 || s[size_t(38 + 3 * i)] != 1)
            fail("12-bit unsigned components, not sub-sampled");

    const Marker *cod = p.find(0xFF52);
    // Stays -1 without a usable COD, which later skips the POC comparison that needs the level
    // count.
    int levels = -1;
    if (!cod || cod->content.size() < 10) {
        fail("COD");
    } else {
        const Bytes &k = cod->content;
        levels = k[5];
        if (k[1] != 4)
            fail("CPRL progression");
        if (be16(&k[2]) != 1)
            fail("one quality layer");
        if (levels < pr.minLevels || levels > pr.maxLevels)
            fail("decomposition levels");
        if (k[6] != pr.codeBlockExponent || k[7] != pr.codeBlockExponent)
            fail("code-block size");
        if (k[8] != 0)
            fail("code-block style");
        if (k[9] != 0)
            fail("9/7 irreversible transform");
        // One precinct byte follows per resolution, one more than the levels: 5 levels need 10 + 6
        // = 16 bytes. The size is tested first so that the loop cannot read past the segment.
        if (!(k[0] & 1) || k.size() != size_t(10 + levels + 1)) {
            fail("precincts");
        } else {
            for (int r = 0; r <= levels; ++r)
                if (k[size_t(10 + r)] != (r == 0 ? 0x77 : 0x88))
                    fail("precincts");
        }
        if (k[0] & 0x06)
            fail("no SOP or EPH");
    }
    if (p.find(0xFF53) || p.find(0xFF5D) || p.find(0xFF5E))
        fail("no COC, QCC or RGN");
    const Marker *qcd = p.find(0xFF5C);
    if (!qcd || qcd->content.empty())
        fail("QCD");
    else if ((qcd->content[0] & 0x1F) != 2)
        fail("expounded quantization");
    else if (qcd->content[0] >> 5 != pr.guardBits)
        fail("guard bits");
    const Marker *tlm = p.find(0xFF55);
    if (!tlm || tlm->content.size() < 2) {
        fail("TLM");
    } else {
        // Every tile-part's length, in order (Ttlm of 0, 1 or 2 bytes; Ptlm
        // of 2 or 4).
        const Bytes &t = tlm->content;
        // With 0x50, st is 1 and sp is 4, so each entry takes 5 bytes.
        const size_t st = (t[1] >> 4) & 3, sp = (t[1] >> 6) & 1 ? 4 : 2, entry = st + sp;
        if (st == 3 || (t.size() - 2) % entry != 0 || (t.size() - 2) / entry != p.sots.size()) {
            fail("TLM");
        } else {
            for (size_t i = 0; i < p.sots.size(); ++i) {
                const uint8_t *e = t.data() + 2 + i * entry + st;
                const uint32_t length = sp == 4 ? be32(e) : be16(e);
                if (length != be32(p.sots[i].content.data() + 2))
                    fail("TLM");
            }
        }
    }

    // The POC: two progressions in the main header (4K), none in any
    // tile-part header.
    const Marker *poc = p.find(0xFF5F);
    bool pocInTile = false;
    // The SOT segment fills 12 bytes, so the walk starts at the next marker. Each step adds the 2
    // marker bytes to the segment length, and SOD (0xFF93) ends the header.
    for (const Marker &sot : p.sots)
        for (size_t i = sot.pos + 12; i + 4 <= n && be16(c + i) != 0xFF93; i += 2 + be16(c + i + 2))
            if (be16(c + i) == 0xFF5F)
                pocInTile = true;
    if (pocInTile || bool(poc) != pr.pocInMainHeader)
        fail("POC place");
    if (poc && pr.pocInMainHeader && levels >= 0) {
        // Each progression takes 7 bytes: first resolution, first component, layer end (2 bytes),
        // resolution end, component end and order, where 4 is CPRL. Ends are exclusive, so 6
        // levels give resolutions 0 to 5, then 6 alone.
        const Bytes expected = {0, 0, 0, 1, uint8_t(levels), 3, 4, uint8_t(levels), 0, 0, 1, uint8_t(levels + 1), 3, 4};
        if (poc->content != expected)
            fail("POC progressions");
    }

    const size_t parts = size_t(3 * pr.tilePartsPerComponent);
    if (p.sots.size() != parts) {
        fail("tile-parts");
    } else {
        uint64_t total = 0, component[3] = {0, 0, 0};
        for (size_t i = 0; i < parts; ++i) {
            const Bytes &t = p.sots[i].content;
            if (be16(t.data()) != 0 || t[6] != i || t[7] != parts)
                fail("tile-parts");
            const uint32_t psot = be32(t.data() + 2);
            // Tile-parts run through the components in turn, so in 4K parts 0 and 3 both count
            // towards component 0.
            component[i % 3] += psot;
            total += psot;
        }
        for (uint64_t b : component)
            if (b > pr.maxComponentBytes)
                fail("bytes per component");
        (void)total;
    }
    // Counts the whole codestream, main header included, whereas the component sums cover
    // tile-parts only.
    if (n > pr.maxFrameBytes)
        fail("bytes per frame");
    return bad;
}

inline std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &x : v)
        s += (s.empty() ? "" : ", ") + x;
    return s;
}

} // namespace j2test
