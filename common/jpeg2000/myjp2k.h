#pragma once

// The JPEG 2000 driver object: every JPEG 2000 job of the system goes through
// one of these. It holds where the kit's warnings and errors go, the thread
// count and the two colour tables of the digital-cinema conversion; each
// operation installs its own message handlers for the calling thread, so
// objects on different threads never mix their messages.

#include "kit.h"

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <memory>

class CPacket;

// Capacity of every JPEG 2000 frame buffer of the system.
inline constexpr uint64_t kJp2kBufferSize = 14000000;

// Owns a frame buffer taken with malloc or calloc.
struct Jp2kBufferFree {
    void operator()(uint8_t *p) const { std::free(p); }
};
using Jp2kBuffer = std::unique_ptr<uint8_t, Jp2kBufferFree>;

class myjp2k {
public:
    myjp2k(int threadCount, const float *inputTable, const float *outputTable);
    virtual ~myjp2k();
    myjp2k(const myjp2k &) = delete;
    myjp2k &operator=(const myjp2k &) = delete;

    // One picture to a JP2 file in outBuffer (kJp2kBufferSize bytes); the
    // codestream runs from codestreamOffset (> 0) to outLength. 1 or -1.
    int encode(int width, int height, float rate, int byteLimit, CPacket *packet, QString &message,
        uint8_t *outBuffer, uint64_t &outLength, int &codestreamOffset, const QString &format, int components,
        int sizeTolerance, bool releasePicture, const QString &settingsFile, bool convertColour);

    // Device pictures: Y and CbCr codestreams (one YCbCr below 360 lines)
    // joined into one standard frame.
    int encodeYCbCr(int width, int height, float rate, int byteLimit, CPacket *packet, QString &message,
        uint8_t *outBuffer, uint64_t &outLength, const QString &format);
    // Nothing is written past outCapacity: a frame that does not fit fails
    // the call (0 or -1 with an "Error: " text).
    static int joinComponents(myjp2k *driver, QString &message, bool rawSource, const uint8_t *z4Frame,
        uint64_t z4FrameSize, bool writeJp2, uint8_t *outBuffer, uint64_t &outLength, uint64_t outCapacity,
        bool twoPairs, bool useSecondPair, const uint8_t *yCodestream, uint64_t yLength,
        const uint8_t *cbcrCodestream, uint64_t cbcrLength, bool standardDefinition, int bitDepth, int height,
        int width);

    // Z4 device frames. outCapacity bounds every write (-1 when it would
    // overflow); the extract buffers hold kJp2kBufferSize bytes each.
    int64_t buildZ4Frame(const uint8_t *first, uint64_t firstLength, const uint8_t *second,
        uint64_t secondLength, int markerSelector, int unused1, int height, int unused2, int unused3,
        uint8_t *out, uint64_t *outLength, uint64_t outCapacity = kJp2kBufferSize);
    int extractZ4Frame(const uint8_t *frame, uint64_t length, bool go, uint8_t *y1, uint64_t *y1Length,
        uint8_t *c1, uint64_t *c1Length, uint8_t *y2, uint64_t *y2Length, uint8_t *c2, uint64_t *c2Length,
        uint64_t capacity = kJp2kBufferSize);
    bool checkZ4FrameBlocks(const uint8_t *frame, uint64_t length);
    // The block writer behind buildZ4Frame over ready streams (Y1, C1, Y2,
    // C2; null or empty for none): picture 2's data bytes, 0 for one
    // picture, -2 when the output would pass its capacity.
    static int64_t writeZ4Blocks(const uint8_t *const streams[4], const uint64_t lengths[4], bool twoPictures,
        int markerSelector, uint8_t *out, uint64_t *outLength, uint64_t capacity);

    // Decoding to a 32-bit BMP in memory. With too small a capacity the call
    // fails and outLength tells the size needed.
    // reduce > 0 renders at 1/2^reduce of the full size (thumbnails).
    int decodeToBmp(const uint8_t *data, uint64_t length, uint8_t *out, uint64_t *outLength, bool flip,
        uint64_t capacity, int reduce = 0);
    // The header check decodeToBmp makes before it decodes (a bare
    // codestream, a JP2 file or the first sample of an MJ2 file), without
    // decoding: 1; -1 with what the frame declares beyond any picture in
    // lastError(); 0 (with the text too) for headers it cannot read.
    int checkHeader(const uint8_t *data, uint64_t length);
    // Rewrites the codestream of a file in CPRL order without decoding.
    int convert_j2c_lrcp_to_cprl(const QString &path, uint8_t *out, uint64_t *outLength,
        uint64_t capacity = kJp2kBufferSize);

    bool isDciCodestream(const uint8_t *buffer, uint64_t length);
    // Always 1 on success; -1 when the output would not fit in `capacity`
    // or the input is shorter than its own box header.
    int j2cToJp2(const uint8_t *codestream, uint64_t length, int height, int width, int bitDepth,
        uint8_t *out, uint64_t *outLength, uint64_t capacity);
    void buildBmp(uint8_t *out, uint64_t *outLength, int width, int rows, const uint8_t *pixelRows,
        int strideInPixels, bool header);

    // The text of the last kit error ("Debug: " ...).
    QString lastError() const;
    int threadCount() const { return m_threadCount; }

    // Argument lists of the built-in parameter sets (shown for tests).
    static KitArgs dciArguments(int width, int height, float rate, int byteLimit, int pixelFormat,
        int threadCount, int sizeTolerance);
    static KitArgs deviceArguments(int width, int height, float rate, int byteLimit, int components,
        int threadCount);
    // Tokens of a parameter file, and the whitelist check of them: false
    // with a "Debug: " text for a switch that names a file or is unknown.
    static KitArgs parameterFileTokens(const QByteArray &text);
    static bool checkParameterTokens(const KitArgs &tokens, QString &message);
    static bool is4K(int width, int height, int sizeTolerance);
    // The digital-cinema patches of a coded codestream.
    static void patchDci(uint8_t *c, uint64_t n, bool fourK);
    // Shares of a device picture's rate and byte limit: two thirds for Y,
    // one third for CbCr.
    static void deviceShares(float rate, int byteLimit, float &yRate, int &yLimit, float &cRate, int &cLimit);
    // The bare codestream of an encoder output without its comment segment.
    static uint64_t stripCodestream(const uint8_t *out, uint64_t outLength, int codestreamOffset, uint8_t *dest);
    // Sets the process's heap up for coding digital-cinema frames (once);
    // best called before the threads that code them start.
    static void prepareCinemaHeap();

private:
    std::unique_ptr<kdu_stream_message> warningSink;
    std::unique_ptr<kdu_stream_message> errorSink;
    std::unique_ptr<kdu_message_formatter> warningFormatter;
    std::unique_ptr<kdu_message_formatter> errorFormatter;
    int m_threadCount;
    const float *inputTable;
    const float *outputTable;
};
