// Header parsing: JP2 boxes (ISO/IEC 15444-1 Annex I), main and tile-part
// header marker segments (Annex A), the checks against the one supported
// layout, and the component headers given to a writing frame.
#include <cstring>

#include "jp2k_internal.h"

namespace {

// Tells which markers are followed by a two-byte length. Any other code, such as SOC or SOD, is
// taken as two bare bytes, so a segment type missing from this list would leave the cursor on its
// length field and normally stop the walk there.
bool hasLengthField(unsigned code)
{
    return (code >= 0xFF51 && code <= 0xFF55) || code == 0xFF57 || code == 0xFF58 ||
           (code >= 0xFF5C && code <= 0xFF61) || code == 0xFF63 || code == 0xFF64 ||
           code == 0xFF90 || code == 0xFF91;
}

constexpr unsigned kSIZ = 0xFF51, kCOD = 0xFF52, kTLM = 0xFF55, kPLM = 0xFF57, kQCD = 0xFF5C,
                   kPPT = 0xFF61, kSOT = 0xFF90, kSOD = 0xFF93;

constexpr uint32_t kBoxJp2c = 0x6A703263; // "jp2c"

// The parsers below are shared, so the function name to report is passed in instead of taken from
// __func__.
#define LOG_AS(fn, ...) jp2k_log(stderr, "Error", fn, __VA_ARGS__)

// `need` counts content bytes, without the marker and its length field. Parsers call this before
// they index into the content; it logs the refusal itself.
bool segmentTooShort(const char *fn, const jp2k_marker &m, size_t need)
{
    if (m.length >= need)
        return false;
    LOG_AS(fn, "Invalid file::Marker segment too short (0x%04X).\n", m.code);
    return true;
}

// SIZ fields shared by every parser: components, size, precision of component 0.
int parseSizCommon(const char *fn, jp2k_frame *frame, const jp2k_marker &m, int *csiz)
{
    // The fixed part is 2 bytes of capabilities, eight 32-bit sizes and offsets and the 2-byte
    // component count, 36 in all. Three bytes per component follow, so three components need 45.
    if (segmentTooShort(fn, m, 36))
        return JP2K_EINVAL;
    const uint8_t *p = m.content;
    int n = jp2k_be16(p + 34);
    if (m.length < 36 + size_t(n) * 3) {
        LOG_AS(fn, "Invalid file::Marker segment too short (0x%04X).\n", m.code);
        return JP2K_EINVAL;
    }
    *csiz = n;
    // A value above 0x7FFFFFFF would turn negative as an int and slip under the maximum size
    // check; clamped, it is still refused there.
    frame->width = int(jp2k_be32(p + 2) > 0x7FFFFFFF ? 0x7FFFFFFF : jp2k_be32(p + 2));
    frame->height = int(jp2k_be32(p + 6) > 0x7FFFFFFF ? 0x7FFFFFFF : jp2k_be32(p + 6));
    // The precision is stored less one: a byte of 11 means 12 bits.
    frame->bitDepth = n > 0 ? p[36] + 1 : 0;
    return 0;
}

// One tile covering the picture from the origin: the band sizes rely on it.
int checkOneTile(const char *fn, const jp2k_frame *frame, const jp2k_marker &m)
{
    const uint8_t *p = m.content;
    // Image and tile offsets must be zero. A tile larger than the picture is accepted, as it still
    // covers it alone.
    if (jp2k_be32(p + 10) || jp2k_be32(p + 14) || jp2k_be32(p + 26) || jp2k_be32(p + 30) ||
        jp2k_be32(p + 18) < uint32_t(frame->width) || jp2k_be32(p + 22) < uint32_t(frame->height)) {
        LOG_AS(fn, "Unsupported file::Several tiles or image offsets not supported.\n");
        return JP2K_EUNSUPPORTED;
    }
    return 0;
}

// Takes the coding style into the frame and refuses anything outside the supported layout. With
// `keepMct` the colour transform in the segment is ignored. On refusal some fields may already be
// changed, so callers give up on the header.
int parseCod(const char *fn, jp2k_frame *frame, const jp2k_marker &m, bool keepMct = false)
{
    if (segmentTooShort(fn, m, 10))
        return JP2K_EINVAL;
    const uint8_t *p = m.content;
    // Zero means default precincts and no SOP or EPH markers, so no precinct sizes follow and the
    // ten bytes checked above are the whole segment.
    if (p[0] != 0) {
        LOG_AS(fn, "Unsupported file::Wrong Scod byte (0x%02X).\n", p[0]);
        return JP2K_EUNSUPPORTED;
    }
    if (p[5] > 6) {
        LOG_AS(fn, "Unsupported file::Too many DWT levels (%d).\n", p[5] + 1);
        return JP2K_EUNSUPPORTED;
    }
    // There is one resolution more than decomposition levels: five levels give 6 and the maximum
    // of six gives 7, which is JP2K_MAX_RESOLUTIONS.
    frame->resolutions = p[5] + 1;
    frame->progressionOrder = p[1];
    if (p[1] != jp2k_CPRL) {
        LOG_AS(fn, "Unsupported file::Wrong progression order (%d).\n", p[1]);
        return JP2K_EUNSUPPORTED;
    }
    frame->layers = jp2k_be16(p + 2);
    if (frame->layers != 1) {
        LOG_AS(fn, "Unsupported file::Wrong number of layers (%d).\n", frame->layers);
        return JP2K_EUNSUPPORTED;
    }
    // A writing frame keeps the colour transform its caller set.
    if (!keepMct)
        frame->colourTransform = p[4];
    // The bytes hold the exponent less two: 5 gives 2^7 = 128 across and 3 gives 2^5 = 32 down.
    if (p[6] != 5 || p[7] != 3) {
        LOG_AS(fn, "Unsupported file::Wrong codeblock dimensions (%dx%d).\n", p[6], p[7]);
        return JP2K_EUNSUPPORTED;
    }
    frame->codeBlockSize = 3;
    frame->codeBlockStyle = p[8];
    if (p[8] != 0) {
        LOG_AS(fn, "Unsupported file::Unsupported mode switch (0x%02X).\n", p[8]);
        return JP2K_EUNSUPPORTED;
    }
    // 0 is the irreversible 9/7 wavelet, 1 the reversible 5/3.
    if (p[9] != 0) {
        LOG_AS(fn, "Unsupported file::Unsupported wavelet type (%d).\n", p[9]);
        return JP2K_EUNSUPPORTED;
    }
    frame->transform = 0;
    return 0;
}

// Reads the quantization steps. COD has to come first, because the number of steps follows from
// the number of resolutions.
int parseQcd(const char *fn, jp2k_frame *frame, const jp2k_marker &m, bool codSeen)
{
    if (!codSeen) {
        LOG_AS(fn, "Invalid file::QCD marker segment before COD.\n");
        return JP2K_EINVAL;
    }
    if (segmentTooShort(fn, m, 1))
        return JP2K_EINVAL;
    uint8_t sqcd = m.content[0];
    // The low five bits are the style, the top three the guard bits: 0x42 is style 2 with 2 guard
    // bits. Style 2 stores a 16-bit step for each subband.
    frame->quantStyle = sqcd & 0x1F;
    if (frame->quantStyle != 2) {
        LOG_AS(fn, "Unsupported file::Unsupported quantization style (0x%02X).\n", frame->quantStyle);
        return JP2K_EUNSUPPORTED;
    }
    frame->guardBits = sqcd >> 5;
    // resolutions is 1..7 once COD passed, so the count fits the table.
    int count = 3 * frame->resolutions - 2;
    // One step for the lowest band and three for each further resolution: 6 resolutions give 16
    // steps, 7 give 19, the size of the table. The segment must hold two bytes for each, after the
    // style byte.
    if (count < 1 || count > JP2K_MAX_STEP_SIZES || segmentTooShort(fn, m, 1 + size_t(count) * 2))
        return JP2K_EINVAL;
    for (int i = 0; i < count; ++i)
        frame->stepSizes[i] = jp2k_be16(m.content + 1 + 2 * i);
    return 0;
}

} // namespace

extern "C" {

// Reads the marker at the cursor and steps past its whole segment. `view` points into the data,
// nothing is copied. On failure the cursor stays where it was, though `view` may be partly filled.
int jp2k_get_next_marker(jp2k_cursor *cursor, jp2k_marker *view)
{
    const uint8_t *p = cursor->p;
    if (cursor->end - p < 2 || p[0] != 0xFF)
        return -1;
    view->code = 0xFF00u | p[1];
    view->hasLength = hasLengthField(view->code);
    view->length = 0;
    view->content = p + 2;
    if (!view->hasLength) {
        cursor->p = p + 2;
        return 0;
    }
    if (cursor->end - p < 4)
        return -1;
    unsigned l = jp2k_be16(p + 2);
    // The length counts its own two bytes, so 12 leaves 10 of content. Values below 2 are kept as
    // they are, since subtracting would wrap the unsigned number.
    view->length = l < 2 ? l : l - 2;
    view->content = p + 4;
    // Compared as remaining bytes, so that no pointer past the end of the data is ever formed.
    if (size_t(cursor->end - view->content) < view->length)
        return -1;
    cursor->p = view->content + view->length;
    return 0;
}

// Reads one JP2 box header and moves the cursor behind the box. The length in `view` is that of
// the content alone, without the 8 or 16 header bytes. As with markers, a failure leaves the
// cursor in place.
int jp2k_get_next_box(jp2k_cursor *cursor, jp2k_box *view)
{
    const uint8_t *p = cursor->p;
    if (cursor->end - p < 8)
        return JP2K_EINVAL;
    uint32_t lbox = jp2k_be32(p);
    view->type = jp2k_be32(p + 4);
    view->extended = 0;
    // A length of 1 says that the real one follows as 64 bits after the type, which makes the
    // header 16 bytes long.
    if (lbox == 1) {
        if (cursor->end - p < 16)
            return JP2K_EINVAL;
        uint64_t xl = uint64_t(jp2k_be32(p + 8)) << 32 | jp2k_be32(p + 12);
        if (xl >= (1ull << 32)) {
            JP2K_ERROR("Unsupported file::Box length too long (%llu).\n", (unsigned long long)xl);
            return JP2K_EUNSUPPORTED;
        }
        if (xl < 16) {
            JP2K_ERROR("Invalid file::Invalid extra box length (%llu).\n", (unsigned long long)xl);
            return JP2K_EINVAL;
        }
        view->extended = 1;
        view->length = xl - 16;
        view->content = p + 16;
    } else if (lbox == 0) {
        // A length of 0 means that the box runs to the end of the data. `view` then reports 0 too,
        // so a caller must not take it for an empty box; the main header parser uses only the
        // start of the codestream box.
        view->length = 0;
        view->content = p + 8;
        cursor->p = cursor->end;
        return 0;
    } else if (lbox < 8) {
        JP2K_ERROR("Invalid file::Invalid box length (%zd).\n", size_t(lbox));
        return JP2K_EINVAL;
    } else {
        view->length = lbox - 8;
        view->content = p + 8;
    }
    if (uint64_t(cursor->end - view->content) < view->length) {
        JP2K_ERROR("Invalid file::Invalid box length (%zd).\n", size_t(view->length));
        return JP2K_EINVAL;
    }
    cursor->p = view->content + view->length;
    return 0;
}

// Searches backwards for the last EOC, so padding after the codestream is ignored. `size` includes
// the marker: with 10 bytes and FF D9 at offsets 5 and 6 it becomes 7. Callers rely on this when
// they take off two bytes to get the end of the data.
int jp2k_find_eoc(const uint8_t *data, size_t length, size_t *size)
{
    if (!data || length < 3)
        return -1;
    // Stopping at 1 keeps the unsigned index from wrapping below zero.
    for (size_t i = length - 2; i >= 1; --i) {
        if (data[i] == 0xFF && data[i + 1] == 0xD9) {
            *size = i + 2;
            return 0;
        }
    }
    return -1;
}

static int jp2k_frame_parse_tlm(jp2k_frame *frame, const jp2k_marker &m)
{
    if (m.length < 2) {
        JP2K_ERROR("Invalid file::Marker segment too short (0x%04X).\n", m.code);
        return JP2K_EINVAL;
    }
    if (m.content[0] != 0) {
        JP2K_ERROR("Unsupported file::Several TLM marker segments.\n");
        return JP2K_EUNSUPPORTED;
    }
    // Bits 4 and 5 give the bytes of the tile index, bit 6 chooses between 2 and 4 bytes of
    // length. 0x50 means 1 + 4 = 5 bytes an entry, so 17 content bytes hold (17 - 2) / 5 = 3
    // entries. An entry has at least 2 bytes, so the division is never by zero.
    uint8_t stlm = m.content[1];
    frame->tlmTsize = (stlm >> 4) & 3;
    frame->tlmPsize = (stlm & 0x40) ? 4 : 2;
    int entry = frame->tlmTsize + frame->tlmPsize;
    frame->tlmEntries = int((m.length - 2) / size_t(entry));
    return 0;
}

// Reads `count` packet lengths from [p, end); returns the bytes used or -1.
static long jp2k_plm_values(const uint8_t *p, const uint8_t *end, int count)
{
    const uint8_t *q = p;
    for (int v = 0; v < count; ++v) {
        int bytes = 0;
        for (;;) {
            // Each byte carries seven bits and a top bit that says another follows. Five bytes are
            // enough for 32 bits; a sixth is refused, as is a value cut off by the end.
            if (q >= end || ++bytes > 5)
                return -1;
            if (*q++ < 0x80)
                break;
        }
    }
    return long(q - p);
}

// The PLM is checked but never used: the packets are measured from their headers.
static int jp2k_frame_parse_plm(jp2k_frame *frame, const jp2k_marker &m, bool tlmSeen)
{
    // The grouping below depends on the number of TLM entries, which is unknown without an
    // accepted TLM.
    if (!tlmSeen) {
        JP2K_ERROR("Unsupported file::PLM marker must be AFTER TLM marker\n");
        return JP2K_EUNSUPPORTED;
    }
    // Packets per tile-part: the first holds component 0, the rest the others.
    int R = frame->resolutions, C = frame->components;
    int groups[3];
    int ngroups;
    // With 3 components of 6 resolutions, one tile-part holds 18 packets, two hold 6 and 12, and
    // three hold 6 each.
    if (frame->tlmEntries <= 1)
        groups[0] = C * R, ngroups = 1;
    else if (frame->tlmEntries == 2)
        groups[0] = R, groups[1] = (C - 1) * R, ngroups = 2;
    else
        groups[0] = groups[1] = groups[2] = R, ngroups = 3;
    const uint8_t *p = m.content + 1;
    const uint8_t *end = m.content + m.length;
    // An empty segment, or a PLM met before SIZ and COD have given the counts, is refused before
    // anything is read.
    bool ok = m.length >= 1 && R > 0 && C > 0;
    for (int g = 0; ok && g < ngroups; ++g) {
        if (p >= end) {
            ok = false;
            break;
        }
        int nplm = *p++;
        if (end - p < nplm) {
            ok = false;
            break;
        }
        // The lengths have to fill the announced bytes exactly: `used` is smaller when bytes are
        // left over and -1 when they run out.
        long used = jp2k_plm_values(p, p + nplm, groups[g]);
        ok = used == nplm;
        p += nplm;
    }
    // Bytes after the last group make the segment invalid as well. The caller turns this into a
    // warning and reads on.
    if (!ok || p != end) {
        JP2K_WARNING("Invalid PLM.\n");
        return JP2K_EINVAL;
    }
    return 0;
}

// With `widths` and `heights` (a codestream to be rewritten) each component's
// size is recorded and no sampling factor is required.
static int jp2k_parse_main_header_as(const char *fn, const uint8_t *data, size_t length, jp2k_frame *frame,
                                     int *widths, int *heights)
{
    // headerLength follows the cursor as an offset from `data` throughout, so at the end it is
    // where the first packet starts.
    jp2k_cursor cur{data, data + length};
    frame->headerLength = 0;
    // The type of the first box tells a JP2 file from a bare codestream, which starts with a
    // marker and skips this loop.
    if (length >= 8 && jp2k_be32(data + 4) == 0x6A502020) {
        for (;;) {
            jp2k_box box;
            if (jp2k_get_next_box(&cur, &box) < 0) {
                LOG_AS(fn, "Invalid JP2 file.\n");
                return JP2K_EINVAL;
            }
            // headerLength is still the start of this box, so the difference is its header size, 8
            // or 16. A first box of 12 bytes adds 8 + 4.
            size_t hdr = size_t(box.content - (data + frame->headerLength));
            if (box.type == kBoxJp2c) {
                frame->headerLength += int(hdr);
                // The box reader has moved past the whole codestream; the marker loop must start
                // at its first byte.
                cur.p = box.content;
                break;
            }
            frame->headerLength += int(hdr + box.length);
            if (cur.p >= cur.end) {
                LOG_AS(fn, "Invalid JP2 file.\n");
                return JP2K_EINVAL;
            }
        }
    }
    bool siz = false, cod = false, qcd = false, tlm = false;
    for (;;) {
        jp2k_marker m;
        if (jp2k_get_next_marker(&cur, &m) < 0) {
            LOG_AS(fn, "Invalid J2C file.\n");
            return JP2K_EINVAL;
        }
        // Two bytes for the marker and, where there is one, two for the length field plus the
        // content: a COD with 10 content bytes adds 14.
        frame->headerLength += 2 + (m.hasLength ? 2 + int(m.length) : 0);
        switch (m.code) {
        case kSIZ: {
            int csiz = 0;
            int rc = parseSizCommon(fn, frame, m, &csiz);
            if (rc < 0)
                return rc;
            frame->components = csiz;
            // The frame has room for three component records, and later loops run up to this
            // count.
            if (csiz < 1 || csiz > 3) {
                LOG_AS(fn, "Unsupported file::Wrong number of components (%d).\n", csiz);
                return JP2K_EUNSUPPORTED;
            }
            // The values were clamped to a positive int, so oversized pictures are caught here.
            if (frame->width > JP2K_MAX_WIDTH || frame->height > JP2K_MAX_HEIGHT) {
                LOG_AS(fn, "Unsupported file::Dimensions not supported (%ux%u).\n", unsigned(frame->width),
                       unsigned(frame->height));
                return JP2K_EUNSUPPORTED;
            }
            rc = checkOneTile(fn, frame, m);
            if (rc < 0)
                return rc;
            const uint8_t *c = m.content + 36;
            for (int i = 1; i < csiz; ++i)
                if (c[3 * i] != c[0]) {
                    LOG_AS(fn, "Invalid file::Not same bitdepth for all components\n");
                    return JP2K_EINVAL;
                }
            if (widths) {
                for (int i = 0; i < csiz; ++i) {
                    int dx = c[3 * i + 1], dy = c[3 * i + 2];
                    // Zero would be a division by zero below.
                    if (dx < 1 || dy < 1) {
                        LOG_AS(fn, "Invalid file::Wrong sampling factor.\n");
                        return JP2K_EINVAL;
                    }
                    // Rounded up, as a partly covered sample still counts: 1921 across with a
                    // factor of 2 gives 961.
                    widths[i] = (frame->width + dx - 1) / dx;
                    heights[i] = (frame->height + dy - 1) / dy;
                }
                frame->samplingFactor = 0;
            } else if (frame->width >= 1280 || frame->height > 719) {
                if (csiz == 1) {
                    frame->samplingFactor = jp2k_HD_MONO;
                } else {
                    // The factors of the second and third component are tested after the count,
                    // because with fewer components those bytes would lie outside the segment.
                    // Both must be equal, halved across at most and never halved down.
                    bool ok = csiz == 3 && (c[4] == 1 || c[4] == 2) && c[5] == 1 && c[7] == c[4] &&
                              c[8] == 1;
                    if (!ok) {
                        LOG_AS(fn, "Invalid file::Wrong sampling factor.\n");
                        return JP2K_EUNSUPPORTED;
                    }
                    frame->samplingFactor = c[4] == 1 ? jp2k_HD_444 : jp2k_HD_422;
                }
            } else {
                // Smaller pictures count as SD whatever their component sampling.
                frame->samplingFactor = jp2k_SD;
            }
            siz = true;
            break;
        }
        case kCOD: {
            int rc = parseCod(fn, frame, m);
            if (rc < 0)
                return rc;
            cod = true;
            break;
        }
        case kQCD: {
            int rc = parseQcd(fn, frame, m, cod);
            if (rc < 0)
                return rc;
            qcd = true;
            break;
        }
        case kTLM:
            // TLM is optional, so a bad one does not fail the file. `tlm` then stays false unless
            // another was accepted, and a PLM that follows is ignored too.
            if (jp2k_frame_parse_tlm(frame, m) == JP2K_EUNSUPPORTED)
                jp2k_log(stderr, "Warning", fn, "Unsupported TLM marker segment. Ignored.\n");
            else if (m.length >= 2)
                tlm = true;
            break;
        case kPLM:
            if (jp2k_frame_parse_plm(frame, m, tlm) < 0)
                jp2k_log(stderr, "Warning", fn, "Unsupported PLM marker segment. Ignored.\n");
            break;
        case kSOT:
            if (m.length < 8) {
                LOG_AS(fn, "Invalid file::Marker segment too short (0x%04X).\n", m.code);
                return JP2K_EINVAL;
            }
            frame->tileParts = m.content[7];
            // The standard lets a tile-part leave its number of parts open by writing 0; this
            // parser wants it known from the first one.
            if (frame->tileParts == 0) {
                LOG_AS(fn, "Unsupported file::Number of tile parts not specified (%d)\n", 0);
                return JP2K_EUNSUPPORTED;
            }
            break;
        case kSOD:
            // The first SOD ends the main header and the first tile-part header together. The
            // three segments are checked here since their order in the file is otherwise free,
            // apart from QCD after COD.
            if (!siz || !cod || !qcd) {
                LOG_AS(fn, "Invalid file::Missing SIZ, COD or QCD marker segment.\n");
                return JP2K_EINVAL;
            }
            // frame->size must have been set by the caller. The 2 is the EOC marker at the end,
            // which is not packet data.
            frame->dataLength = frame->size - frame->headerLength - 2;
            if (frame->dataLength < 0) {
                LOG_AS(fn, "Invalid J2C file.\n");
                return JP2K_EINVAL;
            }
            return 0;
        // SOC and segments of no interest here, comments for instance, are stepped over; the
        // reader has already moved the cursor.
        default:
            break;
        }
    }
}

int jp2k_frame_parse_j2c_main_header(const uint8_t *data, size_t length, jp2k_frame *frame)
{
    return jp2k_parse_main_header_as(__func__, data, length, frame, nullptr, nullptr);
}

int jp2k_parse_rewrite_header(const uint8_t *data, size_t length, jp2k_frame *frame, int widths[3],
                              int heights[3])
{
    return jp2k_parse_main_header_as(__func__, data, length, frame, widths, heights);
}

// Bytes of the tile-part header (SOT ... SOD) that starts at `pos`.
static int jp2k_get_tile_header_size(const jp2k_frame *frame, size_t pos, size_t *bytes)
{
    jp2k_cursor cur{frame->buffer + pos, frame->buffer + frame->size};
    jp2k_marker m;
    if (jp2k_get_next_marker(&cur, &m) < 0 || m.code != kSOT) {
        JP2K_ERROR("Wrong marker (0x%04X) instead of SOT.\n",
                   frame->size - pos >= 2 ? jp2k_be16(frame->buffer + pos) : 0u);
        return JP2K_EINVAL;
    }
    for (;;) {
        if (jp2k_get_next_marker(&cur, &m) < 0) {
            JP2K_ERROR("Invalid SOT header.\n");
            return JP2K_EINVAL;
        }
        if (m.code == kSOD)
            break;
    }
    *bytes = size_t(cur.p - (frame->buffer + pos));
    return 0;
}

// A tile-part header starts where a marker stands; a packet header byte after
// 0xFF has its top bit clear, so 0xFF alone does not tell.
static bool jp2k_at_marker(const uint8_t *data, size_t pos, size_t limit)
{
    // SOT is 0xFF90, the lowest code accepted. Both bytes must lie before `limit`.
    return pos + 1 < limit && data[pos] == 0xFF && data[pos + 1] >= 0x90;
}

// Finds where each component's packets start and has them measured. In CPRL order a component's
// packets stand together, so each one begins where the one before ended, and the components must
// be taken in ascending order.
int jp2k_frame_parse_packet_headers(jp2k_frame *frame)
{
    for (int c = 0; c < frame->components; ++c) {
        jp2k_cmpnt *cm = &frame->component[c];
        cm->data = frame->buffer;
        // Leaves out the EOC marker, so that packet reading cannot run into it.
        cm->dataSize = frame->size - 2;
        if (c == 0) {
            cm->offset = frame->headerLength;
        } else {
            size_t pos = size_t(frame->component[c - 1].offset) + size_t(frame->component[c - 1].size);
            if (jp2k_at_marker(frame->buffer, pos, size_t(cm->dataSize))) {
                size_t hdr = 0;
                if (jp2k_get_tile_header_size(frame, pos, &hdr) < 0) {
                    JP2K_ERROR("Invalid SOT header for cmpnt %d.\n", c);
                    return JP2K_EINVAL;
                }
                // Components may share a tile-part, so a header is skipped here only if one is
                // present.
                pos += hdr;
            }
            cm->offset = int(pos);
        }
        int rc = jp2k_parse_component_packets(frame, c);
        if (rc < 0)
            return rc == JP2K_EFAIL ? JP2K_EFAIL : JP2K_EINVAL;
    }
    return 0;
}

// Shared by reading from memory and from a file. The frame keeps a pointer to `buffer`, so it must
// stay valid while the frame is open. The callers set isOpen on success and release the frame on
// failure.
int jp2k_frame_open_read_memory(jp2k_frame *frame, uint8_t *buffer, int size)
{
    size_t end = 0;
    if (size < 0 || jp2k_find_eoc(buffer, size_t(size), &end) < 0) {
        JP2K_ERROR("Invalid file (no EOC marker)\n");
        return JP2K_EINVAL;
    }
    // Set before parsing: the main header needs the size for its data length, and the packet
    // parser reads through the buffer.
    frame->buffer = buffer;
    // The size ends at the EOC marker, so trailing padding is cut off from here on.
    frame->size = int(end);
    frame->mode = 0;
    int rc = jp2k_frame_parse_j2c_main_header(buffer, end, frame);
    if (rc < 0) {
        JP2K_ERROR("Failed to parse J2C main header.\n");
        return rc;
    }
    rc = jp2k_frame_parse_packet_headers(frame);
    if (rc < 0) {
        JP2K_ERROR("Failed to parse J2C packet headers.\n");
        return rc;
    }
    return 0;
}

// Coding parameters that every component of one written frame must share.
struct SharedParams {
    int width, height, bitDepth, resolutions;
};

static bool jp2k_any_present(const jp2k_frame *frame)
{
    for (const jp2k_cmpnt &c : frame->component)
        if (c.present)
            return true;
    return false;
}

static int jp2k_check_shared(const char *fn, const jp2k_frame *frame, const SharedParams &before,
                             bool hadBefore)
{
    // For the first component there is nothing to match; the saved values may still be the zeros
    // of the reset.
    if (!hadBefore)
        return 0;
    if (before.width != frame->width || before.height != frame->height ||
        before.bitDepth != frame->bitDepth || before.resolutions != frame->resolutions) {
        LOG_AS(fn, "Invalid file::Component does not match the components already put.\n");
        return JP2K_EINVAL;
    }
    return 0;
}

// Measures the packets of the components in one source. The caller has set the data and offset of
// the first; each later one starts at the end of the one before, since its position is not known
// until that one has been parsed.
static int jp2k_parse_payload_cmpnt(jp2k_frame *frame, int type, const int *comps, int n)
{
    for (int k = 0; k < n; ++k) {
        jp2k_cmpnt *c = &frame->component[comps[k]];
        if (k > 0) {
            const jp2k_cmpnt *prev = &frame->component[comps[k - 1]];
            size_t pos = size_t(prev->offset) + size_t(prev->size);
            if (jp2k_at_marker(prev->data, pos, size_t(prev->dataSize))) {
                // A tile-part header between components: step over it.
                jp2k_cursor cur{prev->data + pos, prev->data + prev->dataSize};
                jp2k_marker m;
                int rc;
                // The body is empty on purpose: the reader moves the cursor, and the loop ends
                // behind the SOD or on an error.
                while ((rc = jp2k_get_next_marker(&cur, &m)) == 0 && m.code != kSOD) {
                }
                if (rc < 0) {
                    JP2K_ERROR("Failed to parse component %d.\n", type);
                    return JP2K_EINVAL;
                }
                pos = size_t(cur.p - prev->data);
            }
            c->data = prev->data;
            c->dataSize = prev->dataSize;
            c->offset = int(pos);
            c->size = 0;
        }
        if (jp2k_parse_component_packets(frame, comps[k]) < 0) {
            JP2K_ERROR("Failed to parse component %d.\n", type);
            return JP2K_EINVAL;
        }
        // Set once the packets have parsed, so a failed component does not count as put.
        c->present = 1;
    }
    return 0;
}

// Walks a component's main header up to `stop` (SOD for codestreams, PPT for
// raw frames), taking SIZ, COD and QCD into the frame; messages name `fn`.
// On success the cursor stands after the stop marker, whose view is in `end`.
static int jp2k_walk_cmpnt_header(const char *fn, jp2k_frame *frame, jp2k_cursor *cur, int type,
                                  unsigned stop, jp2k_marker *end)
{
    int wantCsiz = type == jp2k_SD_YCbCr ? 3 : type == jp2k_HD_CbCr ? 2 : 1;
    // Saved before the walk, because SIZ and COD overwrite these fields of the frame; the check at
    // the stop marker compares old with new.
    SharedParams before{frame->width, frame->height, frame->bitDepth, frame->resolutions};
    bool hadBefore = jp2k_any_present(frame);
    bool siz = false, cod = false, qcd = false;
    for (;;) {
        // The caller's view doubles as the loop's marker, which is how it holds the stop marker on
        // return.
        jp2k_marker &m = *end;
        int rc = 0;
        if (jp2k_get_next_marker(cur, &m) < 0) {
            LOG_AS(fn, "Invalid file.\n");
            return JP2K_EINVAL;
        }
        if (m.code == kSIZ) {
            int csiz = 0;
            rc = parseSizCommon(fn, frame, m, &csiz);
            // The tile check uses the width and height just stored, and reads fields whose
            // presence the SIZ parser has checked.
            if (rc == 0)
                rc = checkOneTile(fn, frame, m);
            if (rc == 0 && csiz != wantCsiz) {
                LOG_AS(fn, "Component type (%d) and number of components (%d) don't match.\n", type, csiz);
                rc = JP2K_EINVAL;
            }
            siz = true;
        } else if (m.code == kCOD) {
            rc = parseCod(fn, frame, m, true);
            cod = true;
        } else if (m.code == kQCD) {
            rc = parseQcd(fn, frame, m, cod);
            qcd = true;
        } else if (m.code == stop) {
            // In a raw frame the PPT only marks where the header ends, so it must be empty; the
            // code-block table comes after it.
            if (stop == kPPT && m.length > 0) {
                LOG_AS(fn, "Unsupported::PPT marker segment in RAW mode.\n");
                return JP2K_EUNSUPPORTED;
            }
            if (!siz || !cod || !qcd) {
                LOG_AS(fn, "Invalid file::Missing SIZ, COD or QCD marker segment.\n");
                return JP2K_EINVAL;
            }
            return jp2k_check_shared(fn, frame, before, hadBefore);
        }
        if (rc < 0)
            return rc;
    }
}

// Puts a component source that is a normal codestream: `type` chooses the slots of the frame, the
// header is walked to SOD and the packets after it are measured.
static int jp2k_parse_main_header_j2cfile(jp2k_frame *frame, const uint8_t *data, size_t length,
                                          int type)
{
    int comps[3];
    int n;
    switch (type) {
    case jp2k_SD_YCbCr: comps[0] = 0, comps[1] = 1, comps[2] = 2, n = 3; break;
    case jp2k_HD_Y: comps[0] = 0, n = 1; break;
    case jp2k_HD_Cb: comps[0] = 1, n = 1; break;
    case jp2k_HD_Cr: comps[0] = 2, n = 1; break;
    // The caller has refused unknown types, so what is left is the Cb and Cr pair in slots 1 and
    // 2.
    default: comps[0] = 1, comps[1] = 2, n = 2; break;
    }
    for (int k = 0; k < n; ++k) {
        jp2k_cmpnt *c = &frame->component[comps[k]];
        // Cleared before the header walk, so a component being replaced does not count as one
        // already put. If it was the only one, the new data may have another size or bit depth.
        c->present = 0;
        c->offset = 0;
        c->size = 0;
        c->data = data;
        c->dataSize = int(length - 2);
    }
    // `length` ends with the EOC marker, which the cursor leaves out.
    jp2k_cursor cur{data, data + length - 2};
    jp2k_marker sod;
    int rc = jp2k_walk_cmpnt_header(__func__, frame, &cur, type, kSOD, &sod);
    if (rc < 0) {
        JP2K_ERROR("Failed to parse J2C file main header.\n");
        return rc;
    }
    jp2k_cmpnt *c = &frame->component[comps[0]];
    c->offset = int(cur.p - data);
    // At first the size covers everything up to the EOC marker.
    c->size = int(length - 2) - c->offset;
    rc = jp2k_parse_payload_cmpnt(frame, type, comps, n);
    if (rc < 0) {
        JP2K_ERROR("Failed to parse component payload\n");
        return rc;
    }
    return 0;
}

static int jp2k_parse_main_header_rawfile(jp2k_frame *frame, const uint8_t *data, size_t length,
                                          int type)
{
    jp2k_cursor cur{data, data + length - 2};
    jp2k_marker ppt;
    int rc = jp2k_walk_cmpnt_header(__func__, frame, &cur, type, kPPT, &ppt);
    if (rc == 0) {
        // The code-block table starts at the first even offset after the PPT.
        size_t table = size_t(cur.p - data);
        // An offset of 201 becomes 202, while 200 stays.
        table += table & 1;
        rc = jp2k_parse_raw_PPT(frame, data, length - 2, table, type);
        if (rc < 0)
            JP2K_ERROR("Failed to parse RAW header.\n");
    }
    if (rc < 0)
        JP2K_ERROR("Failed to parse RAW file main header.\n");
    return rc;
}

// Entry for jp2k_frame_put_component: finds the end of the data, drops a device header, checks the
// component type against the sampling factor and passes on by source type.
int jp2k_parse_main_header_cmpnt(jp2k_frame *frame, const uint8_t *data, size_t length, int type)
{
    size_t end = 0;
    if (!data || jp2k_find_eoc(data, length, &end) < 0) {
        JP2K_ERROR("Invalid file (no EOC marker)\n");
        return JP2K_EINVAL;
    }
    length = end;
    // The 16 bytes are dropped only if an SOC marker follows them directly. `data` just moves
    // forward in the caller's memory, and offsets count from the new start.
    if (length > 32 && data[0] == 0xFF && data[1] == 0xFF && data[2] == 0xFF &&
        (data[3] == 0xF0 || data[3] == 0xF1) && data[16] == 0xFF && data[17] == 0x4F) {
        JP2K_INFO("Found ADV2x2 header. Dropped.\n");
        data += 16;
        length -= 16;
    }
    int sf = frame->samplingFactor;
    bool ok;
    switch (type) {
    // SD takes its three components from one source, 4:2:2 takes Y and a CbCr pair, 4:4:4 takes
    // three single ones. A frame whose factor was never set has 0 and matches none of these.
    case jp2k_SD_YCbCr: ok = sf == jp2k_SD; break;
    case jp2k_HD_Y: ok = sf == jp2k_HD_MONO || sf == jp2k_HD_422 || sf == jp2k_HD_444; break;
    case jp2k_HD_Cb:
    case jp2k_HD_Cr: ok = sf == jp2k_HD_MONO || sf == jp2k_HD_444; break;
    case jp2k_HD_CbCr: ok = sf == jp2k_HD_422; break;
    default:
        JP2K_ERROR("Invalid component type (%d)\n", type);
        return JP2K_EINVAL;
    }
    if (!ok) {
        JP2K_ERROR("Incompatible sampling factor (%d) and component type (%d)\n", sf, type);
        return JP2K_EINVAL;
    }
    if (frame->srcFrameType == jp2k_J2C)
        return jp2k_parse_main_header_j2cfile(frame, data, length, type);
    if (frame->srcFrameType == jp2k_ADV2x2_RAW)
        return jp2k_parse_main_header_rawfile(frame, data, length, type);
    JP2K_ERROR("Invalid frame type (%d)\n", frame->srcFrameType);
    return JP2K_EINVAL;
}

} // extern "C"

#undef LOG_AS
