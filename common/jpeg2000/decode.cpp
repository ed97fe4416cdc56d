// Decoding to BMP for previews and thumbnails, and the LRCP to CPRL rewrite
// that reorders packets without decoding (ISO/IEC 15444-1 B.12 progression
// orders; one tile, one layer).
#include "jp2k_internal.h"
#include "streaminfo/mj2.h"
#include "myjp2k.h"

#include <QFile>
#include <cstring>
#include <vector>

// Turns JPEG 2000 data into BMP pictures, checks headers, and regroups a codestream's packets by
// component without decoding samples. Each entry point installs the object's message formatters
// for its own duration and catches the int that kdu_error throws, so failures come back as return
// codes. The decoding and checking paths tell motion files, JP2 files and bare codestreams apart
// by content before calling the kit. The rewrite path patches the header first, then measures
// every packet by parsing, and copies only once the whole tile is accounted for.
int myjp2k::decodeToBmp(const uint8_t *data, uint64_t length, uint8_t *out, uint64_t *outLength, bool flip,
    uint64_t capacity, int reduce)
{
    KitHandlerScope scope(warningFormatter.get(), errorFormatter.get());
    try {
        if (!data || length < 2)
            kdu_error("No JPEG 2000 data to decode.");
        static const uint8_t sig[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
        KitPicture pic;
        // A picture the output cannot take is not decoded; the check below
        // tells the caller its size.
        const uint64_t maxPixels = capacity > (flip ? 54u : 0u) ? (capacity - (flip ? 54 : 0)) / 4 : 0;
        // This test comes first because a motion file opens with the same signature box as a JP2
        // file and would otherwise be taken for one.
        if (mj2IsMotionJpeg2000(data, length)) {
            Mj2Sample s;
            if (!mj2FirstSample(data, length, s))
                kdu_error("MJ2 source contains no video frames at all.");
            kitDecode(s.codestream, s.length, false, s.sycc, pic, warningFormatter.get(), errorFormatter.get(), reduce, maxPixels);
        } else if (length >= 12 && memcmp(data, sig, 12) == 0) {
            kitDecode(data, length, true, false, pic, warningFormatter.get(), errorFormatter.get(), reduce, maxPixels);
        } else {
            kitDecode(data, length, false, false, pic, warningFormatter.get(), errorFormatter.get(), reduce, maxPixels);
        }
        // Four bytes per pixel, plus 54 for the header when flipping: 100 by 50 needs 20054 bytes.
        const uint64_t needed = uint64_t(pic.width) * uint64_t(pic.height) * 4 + (flip ? 54 : 0);
        // An empty bgra means kitDecode stopped at the size. The call still fails with -1, but
        // outLength tells the caller what to allocate; a capacity of 0 thus works as a size query.
        if (!out || needed > capacity || pic.bgra.empty()) {
            if (outLength)
                *outLength = needed;
            kdu_error("The BMP picture needs " + std::to_string(needed) + " bytes, more than the output buffer holds.");
        }
        const int stride = pic.width;
        // Flipping starts at the last row and walks backwards: for 3 rows of 4 pixels the start is
        // byte 32 and the stride is -4 pixels.
        if (flip)
            buildBmp(out, outLength, pic.width, pic.height,
                pic.bgra.data() + (size_t(pic.height) - 1) * size_t(pic.width) * 4, -stride, true);
        else
            buildBmp(out, outLength, pic.width, pic.height, pic.bgra.data(), stride, false);
        return 1;
    } catch (int) {
        return -1;
    }
}

// Returns 1 for an accepted header, 0 for malformed data and -1 for data refused on other grounds.
int myjp2k::checkHeader(const uint8_t *data, uint64_t length)
{
    KitHandlerScope scope(warningFormatter.get(), errorFormatter.get());
    // Starts true so that errors raised before kitCheckHeader runs, such as null or too short
    // input, count as malformed. kitCheckHeader then clears it and sets it again from the
    // refusal's own flag.
    bool malformed = true;
    try {
        if (!data || length < 2)
            kdu_error("No JPEG 2000 data to decode.");
        static const uint8_t sig[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
        if (mj2IsMotionJpeg2000(data, length)) {
            Mj2Sample s;
            if (!mj2FirstSample(data, length, s))
                kdu_error("MJ2 source contains no video frames at all.");
            kitCheckHeader(s.codestream, s.length, false, &malformed);
        } else {
            kitCheckHeader(data, length, length >= 12 && memcmp(data, sig, 12) == 0, &malformed);
        }
        return 1;
    } catch (int) {
        return malformed ? 0 : -1;
    }
}

namespace {

// Frees a frame on every exit, including a kdu_error thrown while a component's stream is still
// open. The components' parts go first, while the frame holding them still exists.
struct FrameDel {
    void operator()(jp2k_frame *f) const
    {
        for (int c = 0; c < 3; ++c) {
            if (f->component[c].stream)
                jp2k_release_stream(f->component[c].stream);
            f->component[c].stream = nullptr;
            jp2k_release_cmpnt_tree(&f->component[c]);
        }
        jp2k_frame_reset(f);
        jp2k_frame_destroy(f);
    }
};

// One packet of the input: its offset counts from the start of the file, and its length covers
// packet header and body.
struct Packet {
    int component;
    int resolution;
    size_t offset;
    size_t length;
};

} // namespace

// Returns 1 on success and -1 on failure; outLength is set only on success. Both output pointers
// must be valid.
int myjp2k::convert_j2c_lrcp_to_cprl(const QString &path, uint8_t *out, uint64_t *outLength, uint64_t capacity)
{
    KitHandlerScope scope(warningFormatter.get(), errorFormatter.get());
    try {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            kdu_error("Error in Kakadu File Format Support:\nUnable to open compressed data file \"" +
                      path.toStdString() + "\"");
        // The INT32_MAX bound keeps the later casts of sizes to int exact.
        if (f.size() <= 0 || uint64_t(f.size()) > capacity || f.size() > INT32_MAX)
            kdu_error("The codestream file is empty or larger than the output buffer.");
        std::vector<uint8_t> in(size_t(f.size()));
        if (f.read(reinterpret_cast<char *>(in.data()), f.size()) != f.size())
            kdu_error("Unable to read the codestream file.");

        // The main header must end before the first tile-part; the COD's
        // progression byte becomes CPRL, everything else is kept.
        size_t end = 0;
        // The end position lies just past the end marker, so packets must stop at end - 2 and
        // trailing bytes of the file are dropped.
        if (jp2k_find_eoc(in.data(), in.size(), &end) < 0)
            kdu_error("The codestream has no end marker.");
        jp2k_cursor cur{in.data(), in.data() + end};
        jp2k_marker m;
        size_t codPos = 0;
        // The position skips the coding style byte and lands on the progression byte. The two
        // bytes after it hold the layer count, which is why 0 and 1 are required there below.
        while (jp2k_get_next_marker(&cur, &m) == 0 && m.code != 0xFF90)
            if (m.code == 0xFF52 && m.length >= 4)
                codPos = size_t(m.content - in.data()) + 1;
        if (codPos == 0 || m.code != 0xFF90)
            kdu_error("The codestream has no coding style or no tile-part.");
        if (in[codPos] == jp2k_CPRL)
            kdu_error("The codestream is in CPRL order already.");
        if (in[codPos] != jp2k_LRCP || in[codPos + 1] != 0 || in[codPos + 2] != 1)
            kdu_error("Only single-layer LRCP codestreams can be rewritten.");
        // Patched before the header is parsed and copied, so both the frame and the output carry
        // the new order.
        in[codPos] = jp2k_CPRL;

        std::unique_ptr<jp2k_frame, FrameDel> frame(jp2k_frame_create());
        if (!frame)
            kdu_error("Out of memory.");
        // The frame borrows the input vector, which is declared earlier and therefore outlives it.
        frame->buffer = in.data();
        frame->size = int(end);
        // Component sizes come from each component's own sub-sampling: a
        // CbCr codestream has two half-width components and no luma.
        int widths[3] = {}, heights[3] = {};
        if (jp2k_parse_rewrite_header(in.data(), end, frame.get(), widths, heights) < 0)
            kdu_error("Transcoding operation cannot proceed: the codestream layout is not supported.");
        // With a single tile-part its recorded length stays right, because packets only change
        // places inside it.
        if (frame->tileParts > 1)
            kdu_error("Transcoding operation cannot proceed: several tile-parts are not supported.");
        for (int c = 0; c < frame->components; ++c) {
            jp2k_cmpnt *cm = &frame->component[c];
            cm->data = in.data();
            cm->dataSize = int(end) - 2;
            if (jp2k_init_cmpnt_size(frame.get(), c, widths[c], heights[c]) < 0)
                kdu_error("Transcoding operation cannot proceed: a component cannot be described.");
        }
        // Packets in the input order: resolution, then component.
        std::vector<Packet> packets;
        size_t pos = size_t(frame->headerLength);
        for (int r = 0; r < frame->resolutions; ++r)
            for (int c = 0; c < frame->components; ++c) {
                jp2k_cmpnt *cm = &frame->component[c];
                // Components may have fewer resolutions than the frame; they contribute no packet
                // at the higher ones.
                if (r >= cm->resolutionCount)
                    continue;
                // A packet's start is known only once the one before it has been parsed, so each
                // gets a fresh stream at the running position.
                cm->stream = jp2k_open_stream(in.data(), intmax_t(pos), 0);
                if (!cm->stream)
                    kdu_error("Out of memory.");
                jp2k_stream_set_limit(cm->stream, size_t(cm->dataSize));
                int before = cm->packetIndex;
                int rc = jp2k_parse_packet(frame.get(), c, r, 0, 0);
                jp2k_release_stream(cm->stream);
                cm->stream = nullptr;
                // Exactly one packet must have been recorded; otherwise the length read below
                // would not belong to this one.
                if (rc < 0 || cm->packetIndex != before + 1)
                    kdu_error("Transcoding operation cannot proceed: a packet header is invalid.");
                size_t len = size_t(cm->packetLengths[before]);
                packets.push_back({c, r, pos, len});
                pos += len;
            }
        // Landing exactly on the end marker shows that the walk found every packet. A leftover or
        // an overrun means that the assumed one packet per resolution and component does not hold.
        if (pos != end - 2)
            kdu_error("Transcoding operation cannot proceed: the packets do not fill the tile.");

        const size_t header = size_t(frame->headerLength);
        if (end > capacity)
            kdu_error("The output buffer is too small.");
        memcpy(out, in.data(), header);
        size_t w = header;
        // Resolution order survives within each component: r0c0, r0c1, r1c0, r1c1 becomes r0c0,
        // r1c0, r0c1, r1c1.
        for (int c = 0; c < frame->components; ++c)
            for (const Packet &p : packets)
                if (p.component == c) {
                    memcpy(out + w, in.data() + p.offset, p.length);
                    w += p.length;
                }
        // Header and packets add up to end - 2 bytes, so with this marker the output is exactly
        // end bytes, within the capacity checked above.
        out[w++] = 0xFF;
        out[w++] = 0xD9;
        *outLength = w;
        return 1;
    } catch (int) {
        return -1;
    }
}
