#pragma once

// The small JPEG 2000 kit of ours that myjp2k drives: message sinks and
// formatters, an argument list in the kit compressor's syntax (attributes such
// as "Clayers=1" and switches such as "-rate"), image readers, an in-memory
// target, and a compressor flow that translates the list to OpenJPEG 2.5
// parameters. The list is the interface the rest of the code keeps building;
// OpenJPEG stays behind this header.
//
// Errors: a kit error is formatted into the calling thread's installed error
// formatter, whose sink then throws int(0) at the end of the message. Callers
// catch that and read the sink's text.

#include "streaminfo/j2kbounds.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

inline void storeBe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Message interface of the kit.
class kdu_message {
public:
    virtual ~kdu_message() = default;
    virtual void put_text(const char *text) = 0;
    virtual void put_text(const wchar_t *text) = 0;
    virtual void flush(bool endOfMessage = false) = 0;
    virtual void start_message() = 0;
};

// Collects the text of one message; the error sink throws at its end.
class kdu_stream_message : public kdu_message {
public:
    explicit kdu_stream_message(int throwAtEnd) : throwAtEnd(throwAtEnd) {}
    void put_text(const char *text) override;
    void put_text(const wchar_t *) override {}
    void flush(bool endOfMessage = false) override;
    void start_message() override {}

    std::string text = "Debug: ";
    int throwAtEnd = 0;
};

// Breaks a message into lines of at most lineWidth characters for its sink.
// Thread-safe: OpenJPEG may report from its worker threads.
class kdu_message_formatter : public kdu_message {
public:
    kdu_message_formatter(kdu_message *sink, int lineWidth = 79, int maxIndent = 40);
    void put_text(const char *text) override;
    void put_text(const wchar_t *) override {}
    // At the end of a message the lines go to the sink, which is flushed
    // (the error sink throws from here).
    void flush(bool endOfMessage = false) override;
    void start_message() override {}
    // Appends without ever throwing: for OpenJPEG's C callbacks.
    void collect(const char *text);
    bool pending() const;
    // Drops what was collected: a text said better than the coder's own.
    void discard();

private:
    kdu_message *m_sink;
    int m_lineWidth;
    int m_maxIndent;
    mutable std::mutex m_mutex;
    std::string m_pending;
};

// The calling thread's handlers; every operation installs its own.
void kdu_customize_warnings(kdu_message_formatter *formatter);
void kdu_customize_errors(kdu_message_formatter *formatter);
kdu_message_formatter *kdu_current_warnings();
kdu_message_formatter *kdu_current_errors();

// Raises a kit error through the installed error handler (throws int(0));
// without a handler it throws int(0) directly.
[[noreturn]] void kdu_error(const std::string &text);
void kdu_warning(const std::string &text);

// Installs an object's formatters for one operation and removes them again.
class KitHandlerScope {
public:
    KitHandlerScope(kdu_message_formatter *warnings, kdu_message_formatter *errors);
    ~KitHandlerScope();
    KitHandlerScope(const KitHandlerScope &) = delete;
    KitHandlerScope &operator=(const KitHandlerScope &) = delete;

private:
    kdu_message_formatter *m_oldWarnings;
    kdu_message_formatter *m_oldErrors;
};

// One component's entry of the image-dimensions record; a negative bit depth
// means signed samples.
struct kdu_image_dim {
    int height = 0;
    int width = 0;
    int bitDepth = 0;
};
using kdu_image_dims = std::vector<kdu_image_dim>;

// One row (or horizontal piece) of samples handed to the compressor.
struct kdu_line_buf {
    int width = 0;
    int32_t *samples = nullptr;
};

// Image reader interface: one reader per component.
class kdu_image_in_base {
public:
    virtual ~kdu_image_in_base() = default;
    virtual bool get(int componentIndex, kdu_line_buf &line, int pieceIndex) = 0;
    // Back to the first row, for a coder that reads the picture again;
    // false when the reader cannot.
    virtual bool rewind() { return false; }
};

// In-memory compressed target over the caller's buffer: refuses a write that
// would reach the capacity, and supports rewriting earlier bytes.
class kdu_buffer_compressed_target {
public:
    kdu_buffer_compressed_target(uint8_t *buffer, uint64_t capacity);
    bool write(const uint8_t *data, uint64_t n);
    bool start_rewrite(uint64_t backtrack);
    bool end_rewrite();
    bool seek(uint64_t position);
    // Back to an empty target, for a coder that writes the file again.
    void reset()
    {
        m_position = m_highest = 0;
        m_rewriting = false;
    }
    uint64_t position() const { return m_position; }
    uint64_t length() const { return m_highest; }
    uint8_t *buffer() const { return m_buffer; }

private:
    uint8_t *m_buffer;
    uint64_t m_capacity;
    uint64_t m_position = 0;
    uint64_t m_highest = 0;
    bool m_rewriting = false;
    uint64_t m_rewriteLimit = 0;
    uint64_t m_rewriteReturn = 0;
};

// Sets the process's heap up for coding digital-cinema frames, once.
void kitPrepareCinemaHeap();

// The argument list of the kit compressor.
using KitArgs = std::vector<std::string>;

// Switches the compressor knows, and whether each takes a value token.
bool kitIsSwitch(const std::string &token, bool *takesValue = nullptr);

// The compressor flow over an argument list.
class KitCompressor {
public:
    explicit KitCompressor(KitArgs args);

    // The list is a built-in digital-cinema set: 3 for the 2K profile, 4 for
    // the 4K profile, 0 for none. OpenJPEG is told, so that it writes the
    // profile's codestream itself (guard bits, POC in the main header, byte
    // limits).
    void setCinemaProfile(int profile) { m_cinema = profile; }
    // Called once the readers have handed over every row, before coding:
    // what they read from may go then.
    void setInputRead(std::function<void()> done) { m_inputRead = std::move(done); }

    // Takes the switches, applies the size attributes and checks every token;
    // unknown tokens or values raise a kit error.
    void prepare();
    // Component dimensions for the readers (from Sdims/Sprecision/Ssigned or
    // their M forms).
    const kdu_image_dims &dims() const { return m_dims; }
    int threads() const { return m_threads; }

    // Codes the picture of the readers into a JP2 file on the target; the
    // offset of the codestream (its SOC) inside the target is returned in
    // codestreamOffset.
    void compress(std::vector<kdu_image_in_base *> &readers, kdu_buffer_compressed_target &target,
        uint64_t &codestreamOffset, kdu_message_formatter *warnings, kdu_message_formatter *errors);

private:
    struct Attribute {
        std::string name;
        int component = -1; // -1: every component
        std::string value;
    };
    void applySize();
    const Attribute *find(const std::string &name, int component = -1) const;

    KitArgs m_args;
    std::vector<Attribute> m_attributes;
    kdu_image_dims m_dims;
    std::vector<int> m_dx, m_dy;
    int m_threads = 0;
    double m_rate = 0;
    bool m_haveRate = false;
    std::string m_jp2Space;
    std::string m_comment;
    bool m_prepared = false;
    int m_cinema = 0;
    std::function<void()> m_inputRead;
};

// Decoded picture: 8-bit BGRA rows, top row first.
struct KitPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;
};

// Decodes a JP2 file or a bare codestream to 8-bit RGB, converting sYCC and
// sub-sampled chroma ourselves (`sycc`: the container names sYCC). Raises a
// kit error on failure, and before decoding when the headers ask for more
// components, bits, tiles, code-blocks or packets than a picture has.
// reduce > 0 decodes at 1/2^reduce of the size (fewer when the codestream
// has fewer resolution levels). A picture of more than maxPixels pixels at
// that size is not decoded: only its size is set, with no pixels.
void kitDecode(const uint8_t *data, uint64_t length, bool jp2, bool sycc, KitPicture &out,
    kdu_message_formatter *warnings, kdu_message_formatter *errors, int reduce = 0,
    uint64_t maxPixels = UINT64_MAX);

// The checks kitDecode makes of a frame's headers before OpenJPEG reads
// them, alone: raises a kit error naming what the frame declares beyond any
// picture (size, components, sample bits, sub-sampling, tiles, code-blocks,
// packets, a JP2 palette), so a reader can refuse it before any decoder
// sets it up. `malformed` tells a header it could not read at all.
void kitCheckHeader(const uint8_t *data, uint64_t length, bool jp2, bool *malformed = nullptr);

// Our own sYCC (BT.601 full range, as JPEG 2000 Annex I) to RGB, with chroma
// that may be sub-sampled horizontally and vertically; 8-bit results.
void kitYccToRgb(const int32_t *y, const int32_t *cb, const int32_t *cr, int width, int height,
    int chromaDx, int chromaDy, int chromaWidth, int precision, uint8_t *bgra);
