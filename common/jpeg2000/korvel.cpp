// Korvel and Z4 device pictures: separately coded Y and CbCr codestreams (one
// YCbCr codestream below 360 lines), joined into one standard frame with the
// codestream library.
#include "jp2k.h"
#include "myjp2k.h"

#include <QTemporaryFile>
#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The block comes uninitialised from malloc and is null when that fails, so each caller tests it
// before use.
Jp2kBuffer alloc14()
{
    return Jp2kBuffer(static_cast<uint8_t *>(malloc(kJp2kBufferSize)));
}


} // namespace

// Y gets two thirds of the rate and of the byte limit, CbCr one third. The limits are cut to whole
// bytes, so together they stay within byteLimit: 100 gives 66 and 33.
void myjp2k::deviceShares(float rate, int byteLimit, float &yRate, int &yLimit, float &cRate, int &cLimit)
{
    yRate = rate * 2.0f / 3.0f;
    yLimit = int(double(byteLimit) * 2.0 / 3.0);
    cRate = rate / 3.0f;
    cLimit = int(double(byteLimit) / 3.0);
}

// Codes Y and CbCr in separate encode calls, strips each result to its bare codestream and lets
// joinComponents build the frame. Failures here return -1 with a message that replaces encode's
// own; otherwise the result is that of joinComponents. outBuffer must hold kJp2kBufferSize bytes,
// because that is the capacity passed on.
int myjp2k::encodeYCbCr(int width, int height, float rate, int byteLimit, CPacket *packet, QString &message,
    uint8_t *outBuffer, uint64_t &outLength, const QString &format)
{
    message.clear();
    outLength = 0;
    // A height of 359 still gives one YCbCr codestream; 360 gives the separate pair.
    const bool sd = height <= 359;
    Jp2kBuffer y = alloc14();
    if (!y) {
        message = QStringLiteral("Error: Failed to allocate memory for Y buffer.");
        return -1;
    }
    uint64_t yOut = 0;
    int yOffset = 0;
    float yRate = 0, cRate = 0;
    int yLimit = 0, cLimit = 0;
    deviceShares(rate, byteLimit, yRate, yLimit, cRate, cLimit);
    // The component argument is 3 for the single YCbCr codestream and 1 for Y alone; the second
    // call below passes 2 for CbCr.
    int rc = encode(width, height, yRate, yLimit, packet, message, y.get(),
        yOut, yOffset, format, sd ? 3 : 1, 32, false, QString(), false);
    // An offset still at zero counts as a failure too, since stripCodestream needs to know where
    // the codestream starts.
    if (rc < 0 || yOffset == 0) {
        message = QStringLiteral("Error: Failed to encode Y data.");
        return -1;
    }
    Jp2kBuffer yTmp = alloc14();
    if (!yTmp) {
        message = QStringLiteral("Error: Failed to allocate memory for Y tmp buffer.");
        return -1;
    }
    const uint64_t yLen = stripCodestream(y.get(), yOut, yOffset, yTmp.get());
    // Released early so that at most three of these large buffers exist at once while CbCr is
    // coded.
    y.reset();

    // Stays null with length 0 for the single-codestream case, where joinComponents puts only the
    // first component.
    Jp2kBuffer cTmp;
    uint64_t cLen = 0;
    if (!sd) {
        Jp2kBuffer c = alloc14();
        if (!c) {
            message = QStringLiteral("Error: Failed to allocate memory for CbCr buffer.");
            return -1;
        }
        uint64_t cOut = 0;
        int cOffset = 0;
        rc = encode(width, height, cRate, cLimit, packet, message, c.get(), cOut, cOffset,
            format, 2, 32, false, QString(), false);
        if (rc < 0 || cOffset == 0) {
            message = QStringLiteral("Error: Failed to encode CbCr data.");
            return -1;
        }
        cTmp = alloc14();
        if (!cTmp) {
            message = QStringLiteral("Error: Failed to allocate memory for CbCr tmp buffer.");
            return -1;
        }
        cLen = stripCodestream(c.get(), cOut, cOffset, cTmp.get());
    }
    // A non-null Y codestream makes joinComponents skip the Z4 extraction, the only path that
    // reads bitDepth, height and width; the 8 and the zeros are therefore not used.
    return joinComponents(this, message, false, nullptr, 0, false, outBuffer, outLength, kJp2kBufferSize,
        false, false, yTmp.get(), yLen, cTmp.get(), cLen, sd, 8, 0, 0);
}

// Joins either the codestreams given or, when both are null, those extracted from z4Frame, which
// needs a driver. Input and extraction failures return -1; from the length check onward a failure
// returns 0, and a finished frame returns 1.
int myjp2k::joinComponents(myjp2k *driver, QString &message, bool rawSource, const uint8_t *z4Frame,
    uint64_t z4FrameSize, bool writeJp2, uint8_t *outBuffer, uint64_t &outLength, uint64_t outCapacity,
    bool twoPairs, bool useSecondPair, const uint8_t *yCodestream, uint64_t yLength,
    const uint8_t *cbcrCodestream, uint64_t cbcrLength, bool standardDefinition, int bitDepth, int height,
    int width)
{
    message.clear();
    outLength = 0;
    if (!outBuffer || outCapacity == 0) {
        message = QStringLiteral("Error: Frame does not fit into the output buffer.");
        return -1;
    }
    // Declared ahead of the frame guard and so destroyed after it: the frame is closed while the
    // extracted data it was given still exists.
    Jp2kBuffer yb, cb, y2b, c2b;
    // The library only reads the components it is given.
    const uint8_t *yData = yCodestream;
    const uint8_t *cData = cbcrCodestream;
    uint64_t yLen = yLength, cLen = cbcrLength;

    if (!yCodestream && !cbcrCodestream) {
        yb = alloc14();
        if (!yb) {
            message = QStringLiteral("Error: Failed to allocate memory for Y buffer.");
            return -1;
        }
        cb = alloc14();
        if (!cb) {
            message = QStringLiteral("Error: Failed to allocate memory for CbCr buffer.");
            return -1;
        }
        uint64_t y2Len = 0, c2Len = 0;
        if (twoPairs) {
            y2b = alloc14();
            if (!y2b) {
                message = QStringLiteral("Error: Failed to allocate memory for second Y buffer.");
                return -1;
            }
            c2b = alloc14();
            if (!c2b) {
                message = QStringLiteral("Error: Failed to allocate memory for second CbCr buffer.");
                return -1;
            }
        }
        uint64_t y1Len = 0, c1Len = 0;
        if (!driver || driver->extractZ4Frame(z4Frame, z4FrameSize, true, yb.get(), &y1Len, cb.get(), &c1Len,
                           y2b.get(), &y2Len, c2b.get(), &c2Len) < 0) {
            message = QStringLiteral("Error: Failed to extract Y and CbCr buffers from Z4 frame.");
            return -1;
        }
        if (standardDefinition) {
            // A picture's one YCbCr codestream travels in its luma blocks:
            // the second picture's is in the second pair.
            const bool second = twoPairs && useSecondPair;
            const uint8_t *d = second ? y2b.get() : yb.get();
            const uint64_t dLen = second ? y2Len : y1Len;
            uint64_t endPos = 0;
            // Searches backwards for the last end marker, which drops whatever follows it in the
            // blocks. With 10 bytes and FF D9 at 6 and 7, i runs 8, 7, 6 and endPos becomes 8.
            // Starting at dLen - 2 keeps d[i + 1] in range, and stopping at 1 keeps the unsigned
            // index from wrapping.
            for (uint64_t i = dLen >= 2 ? dLen - 2 : 0; i >= 1 && dLen >= 2; --i)
                if (d[i] == 0xFF && d[i + 1] == 0xD9) {
                    endPos = i + 2;
                    break;
                }
            if (endPos == 0) {
                message = QStringLiteral("Error: Failed to find FF.D9 marker.");
                return -1;
            }
            // Checked before anything is written. The 8 is the box header stored below, so a
            // 100-byte codestream needs 108 bytes.
            if (endPos + (writeJp2 ? 85 : 8) > outCapacity) {
                message = QStringLiteral("Error: Frame does not fit into the output buffer.");
                return -1;
            }
            if (writeJp2)
                return driver->j2cToJp2(d, endPos, height, width, bitDepth, outBuffer, &outLength, outCapacity);
            // A box length counts its own header: 100 codestream bytes are stored as 108, high
            // byte first.
            storeBe32(outBuffer, uint32_t(endPos + 8));
            memcpy(outBuffer + 4, "jp2c", 4);
            memcpy(outBuffer + 8, d, endPos);
            outLength = endPos + 8;
            return 1;
        }
        // Moving the second pair over the first frees the first and lets the code below handle one
        // pair. The raw pointers are taken only afterwards, as the moves change what yb and cb
        // own.
        if (twoPairs && useSecondPair) {
            yb = std::move(y2b);
            cb = std::move(c2b);
            y1Len = y2Len;
            c1Len = c2Len;
        }
        y2b.reset();
        c2b.reset();
        yData = yb.get();
        cData = cb.get();
        yLen = y1Len;
        cLen = c1Len;
    }
    // The library takes int lengths, so both are checked before put narrows them.
    if (yLen > uint64_t(INT32_MAX) || cLen > uint64_t(INT32_MAX)) {
        message = QStringLiteral("Error: jp2k_frame_put_component(jp2k_HD_Y) error.");
        return 0;
    }

    // Cleans up on every early return: an open frame is closed before it is destroyed, one that
    // never opened is only destroyed.
    struct FrameGuard {
        jp2k_frame *f = nullptr;
        bool open = false;
        ~FrameGuard()
        {
            if (f) {
                if (open)
                    jp2k_frame_close(f);
                jp2k_frame_destroy(f);
            }
        }
    } g;
    g.f = jp2k_frame_create();
    if (!g.f) {
        message = QStringLiteral("Error: jp2k_frame_create() error.");
        return 0;
    }
    // The library refuses at close a frame that does not fit.
    if (jp2k_frame_open_memory(g.f, outBuffer, int(std::min<uint64_t>(outCapacity, INT32_MAX)), 1) < 0) {
        message = QStringLiteral("Error: jp2k_frame_open_memory() error.");
        return 0;
    }
    g.open = true;
    if (jp2k_frame_set_src_frame_type(g.f, rawSource ? jp2k_ADV2x2_RAW : jp2k_J2C) < 0) {
        message = rawSource ? QStringLiteral("Error: jp2k_frame_set_src_frame_type(jp2k_ADV2x2_RAW) error.")
                            : QStringLiteral("Error: jp2k_frame_set_src_frame_type(jp2k_J2C) error.");
        return 0;
    }

    // Transcoded components live until the frame is closed.
    std::vector<Jp2kBuffer> transcoded;
    // Offers the codestream as it is first. If it is refused and its progression is LRCP, it is
    // converted to CPRL and offered once more. The lambda sets message itself, so callers just
    // return 0.
    auto put = [&](const uint8_t *data, uint64_t len, int type, const QString &failText) -> bool {
        if (jp2k_frame_put_component(g.f, data, int(len), type) == 0)
            return true;
        if (jp2k_frame_get_prog_order(g.f) != jp2k_LRCP || !driver) {
            message = type == jp2k_SD_YCbCr ? QStringLiteral("Error: jp2k_frame_get_prog_order() != jp2k_LRCP error.")
                                            : failText;
            return false;
        }
        // The converter reads from a file name, hence the temporary file. The flush puts all bytes
        // on disk before it is opened by name, and the file is removed when tmp goes out of scope.
        QTemporaryFile tmp;
        if (!tmp.open() || tmp.write(reinterpret_cast<const char *>(data), qint64(len)) != qint64(len) ||
            !tmp.flush()) {
            message = QStringLiteral("Error: Failed to create tmp file %1").arg(tmp.fileName());
            return false;
        }
        Jp2kBuffer conv = alloc14();
        uint64_t convLen = 0;
        if (!conv || driver->convert_j2c_lrcp_to_cprl(tmp.fileName(), conv.get(), &convLen) != 1) {
            message = QStringLiteral("Error: convert_j2c_lrcp_to_cprl() error.");
            return false;
        }
        // Stored before it is offered, so the memory outlives this call. Growth of the vector
        // moves the owners, not the blocks, and earlier pointers stay valid.
        transcoded.push_back(std::move(conv));
        if (jp2k_frame_put_component(g.f, transcoded.back().get(), int(convLen), type) != 0) {
            message = failText;
            return false;
        }
        return true;
    };

    if (standardDefinition) {
        if (jp2k_frame_set_sampling_factor(g.f, jp2k_SD) < 0) {
            message = QStringLiteral("Error: jp2k_frame_set_sampling_factor(jp2k_SD) error.");
            return 0;
        }
        if (!put(yData, yLen, jp2k_SD_YCbCr, QStringLiteral("Error: jp2k_frame_put_component(jp2k_SD_YCbCr) error.")))
            return 0;
    } else {
        if (jp2k_frame_set_sampling_factor(g.f, jp2k_HD_422) < 0) {
            message = QStringLiteral("Error: jp2k_frame_set_sampling_factor(jp2k_HD_422) error.");
            return 0;
        }
        if (writeJp2 && jp2k_frame_set_dest_frame_type(g.f, jp2k_JP2) < 0) {
            message = QStringLiteral("Error: jp2k_frame_set_dest_frame_type(jp2k_JP2) error.");
            return 0;
        }
        // CbCr is offered only once Y has been accepted.
        if (!put(yData, yLen, jp2k_HD_Y, QStringLiteral("Error: jp2k_frame_put_component(jp2k_HD_Y) error.")) ||
            !put(cData, cLen, jp2k_HD_CbCr, QStringLiteral("Error: jp2k_frame_put_component(jp2k_HD_CbCr) error.")))
            return 0;
    }
    // Cleared before the call so that the guard does not close the frame a second time, even when
    // closing fails; it still destroys it.
    g.open = false;
    int written = jp2k_frame_close(g.f);
    // Zero bytes count as a failure as well, and outLength then keeps its 0.
    if (written <= 0) {
        message = QStringLiteral("Error: jp2k_frame_close() error.");
        return 0;
    }
    outLength = uint64_t(written);
    return 1;
}
