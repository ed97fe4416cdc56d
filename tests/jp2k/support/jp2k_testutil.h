// Hand-made codestreams for the codestream library's tests, written field by
// field from ISO/IEC 15444-1 Annex A: a main header with chosen SIZ, COD and
// QCD values, one tile-part, and empty packets (one 0x00 byte each).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jp2ktest {

using Bytes = std::vector<uint8_t>;

inline void be16(Bytes &b, unsigned v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

inline void be32(Bytes &b, uint32_t v)
{
    be16(b, v >> 16);
    be16(b, v & 0xFFFF);
}

inline void text(Bytes &b, const std::string &s)
{
    b.insert(b.end(), s.begin(), s.end());
}

struct Header {
    uint32_t width = 1920, height = 1080;
    uint32_t tileWidth = 0, tileHeight = 0; // 0: the picture size
    std::vector<int> xrsiz = {1, 2, 2};
    std::vector<int> ssiz = {7, 7, 7};
    int scod = 0, progression = 4, layers = 1, mct = 0, levels = 5, xcb = 5, ycb = 3, style = 0,
        wavelet = 0;
    int sqcd = 0x42;
    std::vector<uint16_t> steps; // empty: 0x4000, 0x4001, ...
    bool qcdFirst = false;
};

inline Bytes siz(const Header &h)
{
    Bytes b;
    size_t n = h.xrsiz.size();
    be16(b, 0xFF51);
    be16(b, unsigned(38 + 3 * n));
    be16(b, 0);
    be32(b, h.width);
    be32(b, h.height);
    be32(b, 0);
    be32(b, 0);
    be32(b, h.tileWidth ? h.tileWidth : h.width);
    be32(b, h.tileHeight ? h.tileHeight : h.height);
    be32(b, 0);
    be32(b, 0);
    be16(b, unsigned(n));
    for (size_t i = 0; i < n; ++i) {
        b.push_back(uint8_t(h.ssiz[i]));
        b.push_back(uint8_t(h.xrsiz[i]));
        b.push_back(1);
    }
    return b;
}

inline Bytes cod(const Header &h)
{
    Bytes b;
    be16(b, 0xFF52);
    be16(b, 12);
    b.push_back(uint8_t(h.scod));
    b.push_back(uint8_t(h.progression));
    be16(b, unsigned(h.layers));
    b.push_back(uint8_t(h.mct));
    b.push_back(uint8_t(h.levels));
    b.push_back(uint8_t(h.xcb));
    b.push_back(uint8_t(h.ycb));
    b.push_back(uint8_t(h.style));
    b.push_back(uint8_t(h.wavelet));
    return b;
}

inline Bytes qcd(const Header &h)
{
    Bytes b;
    int n = 3 * h.levels + 1;
    be16(b, 0xFF5C);
    be16(b, unsigned(3 + 2 * n));
    b.push_back(uint8_t(h.sqcd));
    for (int i = 0; i < n; ++i)
        be16(b, size_t(i) < h.steps.size() ? h.steps[size_t(i)] : unsigned(0x4000 + i));
    return b;
}

inline Bytes sot(uint32_t packetBytes, int index, int count)
{
    Bytes b;
    be16(b, 0xFF90);
    be16(b, 10);
    be16(b, 0);
    be32(b, packetBytes + 14);
    b.push_back(uint8_t(index));
    b.push_back(uint8_t(count));
    be16(b, 0xFF93);
    return b;
}

// SOC, SIZ, COD, QCD (or QCD before COD).
inline Bytes mainHeader(const Header &h)
{
    Bytes b;
    be16(b, 0xFF4F);
    Bytes s = siz(h), c = cod(h), q = qcd(h);
    b.insert(b.end(), s.begin(), s.end());
    if (h.qcdFirst) {
        b.insert(b.end(), q.begin(), q.end());
        b.insert(b.end(), c.begin(), c.end());
    } else {
        b.insert(b.end(), c.begin(), c.end());
        b.insert(b.end(), q.begin(), q.end());
    }
    return b;
}

// The main header, one tile-part of `packets`, EOC.
inline Bytes codestream(const Header &h, const Bytes &packets)
{
    Bytes b = mainHeader(h);
    Bytes t = sot(uint32_t(packets.size()), 0, 1);
    b.insert(b.end(), t.begin(), t.end());
    b.insert(b.end(), packets.begin(), packets.end());
    be16(b, 0xFFD9);
    return b;
}

// Empty packets: one per resolution of each component.
inline Bytes emptyPackets(const Header &h)
{
    return Bytes(size_t(h.levels + 1) * h.xrsiz.size(), 0x00);
}

inline Bytes codestream(const Header &h)
{
    return codestream(h, emptyPackets(h));
}

} // namespace jp2ktest
