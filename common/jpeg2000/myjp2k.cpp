// Driver object, encoding with the built-in and user parameter sets, and the
// small byte-level checks and conversions (ISO/IEC 15444-1 Annex A SIZ and
// COD fields, Annex I JP2 boxes; digital-cinema profiles of its Amendment 1;
// BMP as Windows writes it).
#include "myjp2k.h"

#include "buffer_raw_in.h"
#include "picture/imagelib.h"
#include "packet/packet.h"

#include <Magick++.h>
#include <QFile>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Compared exactly and case-sensitively in encode: this text selects the digital-cinema branch,
// and any other format gets the device parameter set.
const QString kDciFormat = QStringLiteral("JP2K FOR DCINEMA");

std::string fmt(const char *f, int a)
{
    char b[64];
    snprintf(b, sizeof b, f, a);
    return b;
}

std::string fmt2(const char *f, int a, int b)
{
    char s[96];
    snprintf(s, sizeof s, f, a, b);
    return s;
}

// "%g" drops trailing zeros and keeps six significant digits, so 2.0 becomes "2" and 1.25 stays
// "1.25".
std::string rateText(float rate)
{
    char b[64];
    snprintf(b, sizeof b, "%g", double(rate));
    return b;
}


// Writes the lowest byte first by shifting, so the result does not depend on the byte order of the
// machine: 54 becomes 36 00 00 00 in hexadecimal.
void le32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

using FramePtr = CPacket::FramePtr;

// The device set codes planar 8-bit 4:2:2. A decoded frame in another Y'CbCr
// layout (other chroma sampling, deeper samples, packed) is brought to it
// with its range kept; anything that would need a colour conversion (RGB,
// grey, palette, X'Y'Z', hardware frames) is refused.
bool toDevice422(const AVFrame *src, FramePtr &dst, QString &message)
{
    const auto format = AVPixelFormat(src->format);
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
    const uint64_t colourless = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                                AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BAYER;
    if (!d || d->nb_components < 3 || (d->flags & colourless) || format == AV_PIX_FMT_XYZ12LE ||
        format == AV_PIX_FMT_XYZ12BE || !sws_isSupportedInput(format)) {
        message = QStringLiteral("Error: Pixel format %1 of the decoded frame cannot be encoded.")
                      .arg(QString::fromLatin1(d ? d->name : "none"));
        return false;
    }
    // The YUVJ formats are the full-range variants of the YUV ones. Choosing the matching
    // destination keeps swscale from squeezing or stretching the sample values between the two
    // ranges.
    const bool fullRange = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ444P ||
                           format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
    dst.reset(av_frame_alloc());
    if (!dst) {
        message = QStringLiteral("Error: Malloc yuv buffer failed.");
        return false;
    }
    dst->width = src->width;
    dst->height = src->height;
    dst->format = fullRange ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUV422P;
    SwsContext *sws = sws_getContext(src->width, src->height, format, dst->width, dst->height,
        AVPixelFormat(dst->format), SWS_BICUBIC, nullptr, nullptr, nullptr);
    // The order matters: width, height and format must already be set for av_frame_get_buffer, and
    // the scaler may run only once the context and the buffers exist. sws_scale returns the number
    // of rows written, so a smaller number counts as failure. sws_freeContext accepts null, which
    // is why it can follow unconditionally.
    const bool ok = sws && av_frame_get_buffer(dst.get(), 0) == 0 &&
                    sws_scale(sws, src->data, src->linesize, 0, src->height, dst->data, dst->linesize) ==
                        dst->height;
    sws_freeContext(sws);
    if (!ok) {
        message = QStringLiteral("Error: The decoded frame cannot be converted to 4:2:2.");
        return false;
    }
    return true;
}

} // namespace

// The formatters take raw pointers to the sinks, so the sinks are built first; the member order in
// the class has to stay the same for this to hold. The two colour tables are kept as pointers and
// not freed here, so they must outlive the object.
myjp2k::myjp2k(int threadCount, const float *inputTable_, const float *outputTable_)
    : warningSink(std::make_unique<kdu_stream_message>(0)),
      errorSink(std::make_unique<kdu_stream_message>(1)),
      warningFormatter(std::make_unique<kdu_message_formatter>(warningSink.get(), 79, 40)),
      errorFormatter(std::make_unique<kdu_message_formatter>(errorSink.get(), 79, 40)),
      m_threadCount(threadCount), inputTable(inputTable_), outputTable(outputTable_)
{
}

// Teardown runs in the reverse order of construction: a formatter points to its sink and therefore
// goes first.
myjp2k::~myjp2k()
{
    // Handlers are installed per operation and removed at its end, so no
    // message can reach a destroyed object.
    errorFormatter.reset();
    warningFormatter.reset();
    errorSink.reset();
    warningSink.reset();
}

// Reads the error sink as it stands. When encode fails on a kit error it has already moved the
// text into its message argument and reset the sink to the bare "Debug: " prefix.
QString myjp2k::lastError() const
{
    return QString::fromLocal8Bit(errorSink->text.c_str());
}

// One matching dimension is enough, since cinema pictures of either aspect ratio fill just one
// side of the 4096 x 2160 container: 4096 x 1716 matches by width and 3996 x 2160 by height.
bool myjp2k::is4K(int width, int height, int sizeTolerance)
{
    return std::abs(height - 2160) <= sizeTolerance || std::abs(width - 4096) <= sizeTolerance;
}

// Builds the argument list as separate tokens, a switch and its value being two entries. The 2K
// and 4K variants differ in precincts, tile-part count, progression and level weights, and
// patchDci later relies on the single layer and the level counts chosen here.
KitArgs myjp2k::dciArguments(int width, int height, float rate, int byteLimit, int pixelFormat, int threadCount,
    int sizeTolerance)
{
    const bool fourK = is4K(width, height, sizeTolerance);
    // The product is formed in 64 bits because 75 times a limit above 28,633,115 no longer fits an
    // int. A limit of 1,302,083 gives 976,562, the fraction being cut off.
    const int l = byteLimit, l75 = int(int64_t(byteLimit) * 75 / 100);
    KitArgs a;
    a.push_back("Clayers=1");
    a.push_back("-num_threads");
    // In Kakadu's convention 0 means plain single-threaded processing, whereas 1 would still set
    // up the multi-threaded environment with one thread.
    a.push_back(threadCount == 1 ? "0" : std::to_string(threadCount));
    a.push_back("Cycc=no");
    a.push_back("Ssigned=no,no,no");
    a.push_back(pixelFormat == PF_RGB48_EXTENDED ? "Sprecision=12,12,12" : "Sprecision=8,8,8");
    a.push_back("Corder=CPRL");
    a.push_back("Cblk={32,32}");
    a.push_back("Cuse_precincts=yes");
    if (fourK) {
        // Precinct sizes are listed from the highest resolution down. Six decomposition levels
        // make seven resolutions, hence seven entries, with the smaller 128 x 128 precinct for the
        // lowest one. The 2K list has six entries for five levels.
        a.push_back("Cprecincts={256,256},{256,256},{256,256},{256,256},{256,256},{256,256},{128,128}");
        a.push_back("ORGgen_tlm=6");
        // Each record gives first resolution, first component, then the exclusive ends for layer,
        // resolution and component. The first covers resolutions 0 to 5 and the second resolution
        // 6 alone, so the 2K part of the picture comes before the 4K detail. Split by component,
        // two passes over three components give the 6 tile-parts announced in ORGgen_tlm; the 2K
        // set has one pass and 3.
        a.push_back("Porder={0,0,1,6,3,CPRL},{6,0,1,7,3,CPRL}");
        a.push_back("Clevels=6");
    } else {
        a.push_back("Cprecincts={256,256},{256,256},{256,256},{256,256},{256,256},{128,128}");
        a.push_back("ORGgen_tlm=3");
    }
    a.push_back(fmt("Creslengths=%d", l));
    // The list runs from the full resolution downwards: the component may use the whole limit at
    // full size and 75 percent of it at the next lower resolution.
    a.push_back(fmt2("Creslengths:C0=%d,%d", l, l75));
    a.push_back(fmt2("Creslengths:C1=%d,%d", l, l75));
    a.push_back(fmt2("Creslengths:C2=%d,%d", l, l75));
    char dims[128];
    // Kakadu takes vertical before horizontal, so a 2048 x 1080 picture becomes {1080,2048}.
    // Swapping the two would turn the dimensions around without any syntax error.
    snprintf(dims, sizeof dims, "Sdims={%d,%d},{%d,%d},{%d,%d}", height, width, height, width, height, width);
    a.push_back(dims);
    a.push_back("Scomponents=3");
    a.push_back("ORGtparts=C");
    a.push_back("-rate");
    a.push_back(rateText(rate));
    a.push_back("-double_buffering");
    a.push_back("32");
    char w[64];
    // The three weights share out the rate as 70, 15 and 15 percent: a rate of 4 gives 2.80, 0.60
    // and 0.60. They are in proportion to the rate, so changing one factor shifts quality between
    // components.
    snprintf(w, sizeof w, "Cweight:C0=%.02f", double(rate) * 0.7);
    a.push_back(w);
    snprintf(w, sizeof w, "Cweight:C1=%.02f", double(rate) * 0.15);
    a.push_back(w);
    snprintf(w, sizeof w, "Cweight:C2=%.02f", double(rate) * 0.15);
    a.push_back(w);
    if (fourK)
        a.push_back("Clev_weights=0.16,1.0");
    return a;
}

// Here components selects which planes of a 4:2:2 picture are coded: 1 for Y, 2 for the CbCr pair,
// and otherwise all three. encode picks its source planes by the same number, so both must change
// together.
KitArgs myjp2k::deviceArguments(int width, int height, float rate, int byteLimit, int components, int threadCount)
{
    const int l = byteLimit, l75 = int(int64_t(byteLimit) * 75 / 100), w2 = width / 2;
    KitArgs a;
    if (components == 3) {
        // sYCC describes three channels, so the colour space is named just for the full Y, Cb, Cr
        // set.
        a.push_back("-jp2_space");
        a.push_back("sYCC");
    }
    a.push_back("-num_threads");
    a.push_back(threadCount == 1 ? "0" : std::to_string(threadCount));
    a.push_back("Sprofile=PROFILE2");
    a.push_back("Scap=no");
    a.push_back("Sextensions=0");
    a.push_back(fmt2("Ssize={%d,%d}", height, width));
    a.push_back("Sorigin={0,0}");
    a.push_back(fmt2("Stiles={%d,%d}", height, width));
    char d[128];
    if (components == 1) {
        a.insert(a.end(), {"Scomponents=1", "Ssigned=no", "Sprecision=8", "Ssampling={1,1}"});
        a.push_back(fmt("Creslengths=%d", l));
        a.push_back(fmt2("Creslengths:C0=%d,%d", l, l75));
        a.push_back(fmt2("Sdims={%d,%d}", height, width));
    } else if (components == 2) {
        // The canvas keeps the full picture width, and sampling {1,2}, vertical first, halves both
        // components horizontally. With a width of 1920 this agrees with the 960 columns given in
        // Sdims below.
        a.insert(a.end(), {"Scomponents=2", "Ssigned=no,no", "Sprecision=8,8", "Ssampling={1,2},{1,2}"});
        a.push_back(fmt("Creslengths=%d", l));
        a.push_back(fmt2("Creslengths:C0=%d,%d", l, l75));
        a.push_back(fmt2("Creslengths:C1=%d,%d", l, l75));
        snprintf(d, sizeof d, "Sdims={%d,%d},{%d,%d}", height, w2, height, w2);
        a.push_back(d);
    } else {
        a.insert(a.end(),
            {"Scomponents=3", "Ssigned=no,no,no", "Sprecision=8,8,8", "Ssampling={1,1},{1,2},{1,2}"});
        a.push_back(fmt("Creslengths=%d", l));
        a.push_back(fmt2("Creslengths:C0=%d,%d", l, l75));
        a.push_back(fmt2("Creslengths:C1=%d,%d", l, l75));
        a.push_back(fmt2("Creslengths:C2=%d,%d", l, l75));
        snprintf(d, sizeof d, "Sdims={%d,%d},{%d,%d},{%d,%d}", height, width, height, w2, height, w2);
        a.push_back(d);
    }
    // Coding choices shared by the three variants are spelled out instead of being left to the
    // coder's defaults. A 32 x 128 code block holds 4096 coefficients, the most the standard
    // permits, so neither side can grow without the other shrinking. Cycc=no because the samples
    // arrive already split into luma and chroma.
    a.insert(a.end(), {"Cycc=no", "Cmct=0", "Clayers=1", "Cuse_sop=no", "Cuse_eph=no", "Corder=CPRL",
                          "Calign_blk_last={no,no}", "Clevels=5", "Cads=0", "Cdfs=0", "Cdecomp=B(-:-:-)",
                          "Creversible=no", "Ckernels=W9X7", "Catk=0", "Cuse_precincts=no", "Cblk={32,128}",
                          "Cmodes=0", "Qguard=2", "Qderived=no"});
    a.push_back("-rate");
    a.push_back(rateText(rate));
    a.push_back("-double_buffering");
    a.push_back("32");
    return a;
}

// Splits at spaces and line feeds and drops carriage returns, so files with Windows line ends
// work: "Clayers=1\r\n-rate 4" gives "Clayers=1", "-rate" and "4". Runs of separators yield no
// empty tokens. There is no quoting, and a tab stays part of its token.
KitArgs myjp2k::parameterFileTokens(const QByteArray &text)
{
    KitArgs out;
    std::string cur;
    auto finish = [&] {
        std::string t;
        for (char ch : cur)
            if (ch != '\r')
                t += ch;
        if (!t.empty())
            out.push_back(t);
        cur.clear();
    };
    for (char ch : text) {
        if (ch == ' ' || ch == '\n')
            finish();
        else
            cur += ch;
    }
    // The last token has no separator after it when the text does not end in a line feed.
    finish();
    return out;
}

bool myjp2k::checkParameterTokens(const KitArgs &tokens, QString &message)
{
    // Switches that name files (region, box and record files) are refused,
    // and so is anything the kit layer does not know.
    static const char *refused[] = {"-roi", "-jp2_box", "-record"};
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string &t = tokens[i];
        bool value = false;
        if (t[0] == '-') {
            bool known = kitIsSwitch(t, &value);
            // The list overrides the kit's own answer: a switch the kit knows is still turned down
            // when it appears here.
            for (const char *r : refused)
                if (t == r)
                    known = false;
            if (!known) {
                message = QStringLiteral("Debug: Refused argument \"%1\" in jp2k_settings.txt.")
                              .arg(QString::fromLocal8Bit(t.c_str()));
                return false;
            }
            // Steps over the switch's value. Otherwise the "4" of "-rate 4" would be examined as
            // an attribute and refused for having no '='. If the value is missing at the end, the
            // loop simply finishes.
            if (value)
                ++i;
            continue;
        }
        size_t eq = t.find('=');
        std::string name = t.substr(0, std::min(eq, t.find(':')));
        // Each attribute is tried alone in a throwaway compressor, so the kit's own parser decides
        // whether it is acceptable. Combinations of attributes are not judged here; they come up
        // when encode prepares the full list.
        KitCompressor probe({t});
        bool ok = eq != std::string::npos && eq > 0;
        if (ok) {
            // Null formatters are in force during the trial, so the outcome is taken from the
            // thrown int and the refusal text is composed below.
            KitHandlerScope none(nullptr, nullptr);
            try {
                probe.prepare();
            } catch (int) {
                ok = false;
            }
        }
        if (!ok) {
            message = QStringLiteral("Debug: Refused argument \"%1\" in jp2k_settings.txt.")
                          .arg(QString::fromLocal8Bit(t.c_str()));
            return false;
        }
    }
    return true;
}

// Edits header bytes in place and leaves the length unchanged. c must point at the start of the
// codestream, not of the JP2 file, because the profile is written at a fixed position. The guards
// on n come before each subtraction, which would wrap round for short input.
void myjp2k::patchDci(uint8_t *c, uint64_t n, bool fourK)
{
    const uint8_t levels = fourK ? 6 : 5;
    // The three bytes sought are the end of the COD fields for one layer: low byte of the layer
    // count, multiple component transform, decomposition levels. The coder ran with Cycc=no and
    // wrote 0 for the transform; setting it to 1 tells a decoder to undo a component transform.
    // The first match ends the search.
    for (uint64_t i = 0; n > 3 && i < n - 3; ++i)
        if (c[i] == 0x01 && c[i + 1] == 0x00 && c[i + 2] == levels) {
            c[i + 1] = 0x01;
            break;
        }
    // Three SIZ component entries in a row: precision minus one, then horizontal and vertical
    // sampling of 1. Changing 7 to 0x0B declares 12-bit instead of 8-bit unsigned samples. A
    // stream coded with Sprecision=12 already holds 0x0B, so nothing matches and it stays as it
    // is.
    static const uint8_t pattern[7] = {7, 1, 1, 7, 1, 1, 7};
    for (uint64_t i = 0; n > 7 && i < n - 7; ++i)
        if (memcmp(c + i, pattern, 7) == 0) {
            c[i] = c[i + 3] = c[i + 6] = 0x0B;
            break;
        }
    // Bytes 0 to 5 are the SOC marker, the SIZ marker and the segment length, so the capabilities
    // field Rsiz lies at 6 and 7. The value 3 stands for the 2K cinema profile and 4 for 4K, the
    // same two that isDciCodestream accepts.
    if (n > 7) {
        c[6] = 0x00;
        c[7] = fourK ? 0x04 : 0x03;
    }
}

// Chooses the argument list, has the compressor parse it, fills three working planes from the
// picture or the decoded frame, then codes them into outBuffer and applies the cinema patches. The
// packet can be changed on the way: its pixel format may be updated and its picture released.
int myjp2k::encode(int width, int height, float rate, int byteLimit, CPacket *packet, QString &message,
    uint8_t *outBuffer, uint64_t &outLength, int &codestreamOffset, const QString &format, int components,
    int sizeTolerance, bool releasePicture, const QString &settingsFile, bool convertColour)
{
    const bool dci = format == kDciFormat;
    bool fourK = false;
    int cinemaProfile = 0;
    KitArgs args;
    if (dci && !settingsFile.isEmpty() && QFile::exists(settingsFile)) {
        QFile f(settingsFile);
        if (f.open(QIODevice::ReadOnly)) {
            // A parameter file is a user's text: bounded before it is read.
            if (f.size() > 1024 * 1024) {
                message = QStringLiteral("Debug: jp2k_settings.txt is too large.");
                return -1;
            }
            args = parameterFileTokens(f.readAll());
        }
        if (!checkParameterTokens(args, message))
            return -1;
    } else if (dci) {
        fourK = is4K(width, height, sizeTolerance);
        cinemaProfile = fourK ? 4 : 3;
        args = dciArguments(width, height, rate, byteLimit, packet ? packet->m_pixelFormat : -1, m_threadCount,
            sizeTolerance);
    } else {
        args = deviceArguments(width, height, rate, byteLimit, components, m_threadCount);
    }

    // From here on a failure leaves the offset at 0, while outLength is written on success alone,
    // so callers must look at the return value before using it.
    codestreamOffset = 0;
    if (!packet || !outBuffer) {
        message = QStringLiteral("Error: No picture to encode.");
        return -1;
    }
    // Stays in force until the method returns, so kit errors from parsing, from the size check on
    // the readers and from the coding all end up in errorSink, where the catch block reads them.
    KitHandlerScope scope(warningFormatter.get(), errorFormatter.get());
    // Planes and readers are declared outside the try block so that they outlive the compressor,
    // which is destroyed first when an error unwinds.
    std::unique_ptr<uint8_t[]> planes[3];
    std::vector<std::unique_ptr<buffer_image_in>> readers;
    try {
        KitCompressor compressor(args);
        compressor.setCinemaProfile(cinemaProfile);
        compressor.prepare();
        kdu_image_dims dims = compressor.dims();

        // Working planes of 16-bit samples of the full picture.
        if (width <= 0 || height <= 0 || int64_t(width) * height > int64_t(16384) * 16384) {
            message = QStringLiteral("Error: Malloc yuv buffer failed.");
            return -1;
        }
        // Two bytes per sample for all three planes, even though chroma or 8-bit data fills less.
        // A 4096 x 2160 picture needs 17,694,720 bytes a plane; the limit above caps a plane at
        // 512 MiB.
        const size_t planeBytes = size_t(width) * size_t(height) * 2;
        for (auto &p : planes) {
            // The non-throwing form is needed because the catch block below handles only int: a
            // std::bad_alloc would leave the method instead of becoming a message.
            p.reset(new (std::nothrow) uint8_t[planeBytes]);
            if (!p) {
                message = QStringLiteral("Error: Malloc yuv buffer failed.");
                return -1;
            }
        }
        const uint8_t *sources[3] = {planes[0].get(), planes[1].get(), planes[2].get()};
        if (dci || packet->m_pixelFormat == PF_RGB48_EXTENDED || packet->m_pixelFormat == PF_ICT48) {
            if (!packet->m_pPicture) {
                message = QStringLiteral("Error: Pixel cache is null.");
                return -1;
            }
            Magick::Image &pic = *packet->m_pPicture;
            // The planes are sized from width and height: a picture of
            // another size would overrun them.
            if (int(pic.columns()) != width || int(pic.rows()) != height) {
                message = QStringLiteral("Error: Picture size does not match the encoding size.");
                return -1;
            }
            if (dci) {
                if (!image_lib_get_buffers2(pic, &packet->m_pixelFormat, true, convertColour, inputTable,
                        outputTable, planes[0].get(), planes[1].get(), planes[2].get(), message))
                    return -1;
            } else {
                if (packet->m_pixelFormat == PF_RGB48_EXTENDED) {
                    if (!image_lib_ICT(pic, message))
                        return -1;
                    // Records that the transform has been applied to the picture itself. When the
                    // same packet is encoded again, for instance Y first and CbCr second, the
                    // pixels are not transformed twice.
                    packet->m_pixelFormat = PF_ICT48;
                }
                if (!image_lib_get_buffers(pic, false, planes[0].get(), planes[1].get(), planes[2].get(), message))
                    return -1;
            }
        } else {
            // The decoded frame's planes; rows are taken at the component
            // width whatever the frame's line size.
            AVFrame *fr = packet->m_pFrame.get();
            // A larger frame is accepted and its top left part is coded; a smaller one would be
            // read beyond its rows.
            if (!fr || fr->width < width || fr->height < height) {
                message = QStringLiteral("Error: Unknow source pixel format.");
                return -1;
            }
            // Owns the converted frame while fr points into it, so it has to live until the rows
            // below are copied.
            FramePtr converted;
            if (fr->format != AV_PIX_FMT_YUV422P && fr->format != AV_PIX_FMT_YUVJ422P) {
                if (!toDevice422(fr, converted, message))
                    return -1;
                fr = converted.get();
            }
            if (!fr->data[0] || !fr->data[1] || !fr->data[2]) {
                message = QStringLiteral("Error: Unknow source pixel format.");
                return -1;
            }
            for (int p = 0; p < 3; ++p) {
                int w = p == 0 ? width : width / 2;
                // Also turns away negative line sizes, which the unsigned arithmetic of the copy
                // could not handle.
                if (fr->linesize[p] < w) {
                    message = QStringLiteral("Error: Unknow source pixel format.");
                    return -1;
                }
                // Packs the rows without padding: with a width of 1920 and a line size of 1984,
                // row 1 moves from byte 1984 to byte 1920.
                for (int r = 0; r < height; ++r)
                    memcpy(planes[p].get() + size_t(r) * size_t(w), fr->data[p] + size_t(r) * size_t(fr->linesize[p]),
                        size_t(w));
            }
        }
        // The samples are in the working planes by now, so the picture's memory can go before
        // coding starts. A caller that encodes the same picture again must pass false.
        if (releasePicture)
            packet->m_pPicture.reset();

        // A two-component run codes Cb and Cr, which are planes 1 and 2; the other runs begin at
        // plane 0.
        const int first = components == 2 ? 1 : 0;
        int next = 0;
        std::vector<kdu_image_in_base *> in;
        // At least one reader is made even when the dimensions list no component, and the plane
        // index is held at 2 so that further components cannot index past the three sources.
        for (size_t c = 0; c < std::max<size_t>(dims.size(), 1); ++c) {
            bool flip = false;
            readers.push_back(std::make_unique<buffer_image_in>(
                sources[std::min<size_t>(size_t(first) + c, 2)], dims, next, flip, nullptr, 0));
            in.push_back(readers.back()->reader());
        }
        // A reader must never run past its plane.
        for (size_t c = 0; c < in.size(); ++c) {
            auto *r = static_cast<buffer_raw_in *>(in[c]);
            // A parameter file sets its own dimensions, which need not agree with width and
            // height. For a 2048 x 1080 picture a plane has 4,423,680 bytes, so a component
            // declared as 4096 x 2160 with two-byte samples, 17,694,720 bytes, is stopped before
            // any sample is read.
            if (uint64_t(r->rows) * uint64_t(r->cols) * uint64_t(r->sampleBytes) > planeBytes)
                kdu_error("The image component dimensions exceed the picture.");
        }
        kdu_buffer_compressed_target target(outBuffer, kJp2kBufferSize);
        uint64_t offset = 0;
        // The coder keeps the samples it read: the working planes are not
        // held through the coding (50 MB of a 4K frame).
        compressor.setInputRead([&] {
            for (auto &p : planes)
                p.reset();
        });
        compressor.compress(in, target, offset, warningFormatter.get(), errorFormatter.get());
        readers.clear();
        codestreamOffset = int(offset);
        if (dci)
            patchDci(outBuffer + offset, target.length() - offset, fourK);
        // Counted from the start of outBuffer with the JP2 boxes included; the codestream itself
        // is outLength minus codestreamOffset bytes long.
        outLength = target.length();
        return 1;
    } catch (int) {
        readers.clear();
        message = QString::fromLocal8Bit(errorSink->text.c_str());
        // A later error must not carry this one's text.
        errorSink->text = "Debug: ";
        return -1;
    }
}

void myjp2k::prepareCinemaHeap()
{
    kitPrepareCinemaHeap();
}

// Copies the codestream but leaves out everything from the first COM marker (FF 64) up to the next
// SOT marker (FF 90). With the codestream at 85, COM at 200, SOT at 240 and a length of 1000, it
// copies 115 and then 760 bytes and returns 875. The offset must not exceed outLength, and dest
// needs room for outLength minus the offset and must not overlap out.
uint64_t myjp2k::stripCodestream(const uint8_t *out, uint64_t outLength, int codestreamOffset, uint8_t *dest)
{
    const uint64_t start = uint64_t(codestreamOffset);
    // The search window counts from the start of the output, so the boxes before the codestream
    // use up part of the 1024 bytes. If either marker lies beyond it, the codestream is copied
    // whole.
    const uint64_t window = std::min<uint64_t>(1024, outLength);
    for (uint64_t com = start; com + 1 < window; ++com) {
        if (out[com] != 0xFF || out[com + 1] != 0x64)
            continue;
        for (uint64_t sot = com; sot + 1 < window; ++sot)
            if (out[sot] == 0xFF && out[sot + 1] == 0x90) {
                uint64_t n = 0;
                memcpy(dest, out + start, com - start);
                n += com - start;
                memcpy(dest + n, out + sot, outLength - sot);
                return n + (outLength - sot);
            }
    }
    memcpy(dest, out + start, outLength - start);
    return outLength - start;
}

// Looks for SOC followed directly by SIZ at any position, so a codestream inside a JP2 file is
// recognised as well. The first hit decides by its Rsiz field, two bytes past the segment length.
// Lengths up to 8 are refused first, which keeps the loop bound from wrapping.
bool myjp2k::isDciCodestream(const uint8_t *buffer, uint64_t length)
{
    if (!buffer || length <= 8)
        return false;
    for (uint64_t i = 0; i < length - 8; ++i)
        if (buffer[i] == 0xFF && buffer[i + 1] == 0x4F && buffer[i + 2] == 0xFF && buffer[i + 3] == 0x51)
            return buffer[i + 6] == 0 && (buffer[i + 7] == 3 || buffer[i + 7] == 4);
    return false;
}

int myjp2k::j2cToJp2(const uint8_t *codestream, uint64_t length, int height, int width, int bitDepth, uint8_t *out,
    uint64_t *outLength, uint64_t capacity)
{
    *outLength = 0;
    const bool ownBox = length >= 8 && memcmp(codestream + 4, "jp2c", 4) == 0;
    // The fixed part is 40 bytes of signature, file type and jp2h header, 22 of ihdr and 15 of
    // colr, 77 together. Input that already begins with a jp2c box header is copied as it is;
    // otherwise 8 bytes are added for one. The later limit exists because a box length is stored
    // in 32 bits.
    const uint64_t total = (ownBox ? 77 : 85) + length;
    if (!codestream || !out || total > capacity || length + 8 > 0xFFFFFFFFull) {
        errorSink->text = "Debug: The JP2 file does not fit into the output buffer.";
        return -1;
    }
    static const uint8_t head[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0, 0, 20, 'f',
        't', 'y', 'p', 'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' ', 0, 0, 0, 45, 'j', 'p', '2', 'h'};
    uint8_t *p = out;
    memcpy(p, head, sizeof head);
    p += sizeof head;
    // 8 bytes of box header and 14 of content. Height comes before width here, the component count
    // is fixed at 3, and the depth is stored minus one, so 8 bits become 7. The 45 in the head
    // above is 8 + 22 + 15 and must follow any change to these two boxes.
    storeBe32(p, 22);
    memcpy(p + 4, "ihdr", 4);
    storeBe32(p + 8, uint32_t(height));
    storeBe32(p + 12, uint32_t(width));
    p[16] = 0;
    p[17] = 3;
    p[18] = uint8_t(bitDepth - 1);
    p[19] = 7;
    p[20] = 1;
    p[21] = 0;
    p += 22;
    // Method 1 means an enumerated colour space and 18 is sYCC, so the samples are declared as
    // luma and chroma, not RGB.
    storeBe32(p, 15);
    memcpy(p + 4, "colr", 4);
    p[8] = 1;
    p[9] = 0;
    p[10] = 0;
    storeBe32(p + 11, 18);
    p += 15;
    if (!ownBox) {
        storeBe32(p, uint32_t(length + 8));
        memcpy(p + 4, "jp2c", 4);
        p += 8;
    }
    memcpy(p, codestream, length);
    *outLength = total;
    return 1;
}

// Writes 32-bit rows in the order they are given, optionally behind a 54-byte header. There is no
// capacity argument: out must hold 4 * width * rows bytes, plus 54 with the header.
void myjp2k::buildBmp(uint8_t *out, uint64_t *outLength, int width, int rows, const uint8_t *pixelRows,
    int strideInPixels, bool header)
{
    *outLength = 0;
    if (header) {
        uint8_t *h = out;
        memset(h, 0, 54);
        h[0] = 'B';
        h[1] = 'M';
        // File size, computed in 64 bits before it is narrowed: 1920 x 1080 gives 8,294,400 + 54 =
        // 8,294,454. Rows of four-byte pixels are always a multiple of four, so BMP needs no row
        // padding.
        le32(h + 2, uint32_t(4 * int64_t(width) * rows + 54));
        le32(h + 10, 54);
        le32(h + 14, 40);
        le32(h + 18, uint32_t(width));
        // A positive height tells a BMP reader that the bottom row is stored first, so the rows
        // have to arrive in that order for the picture to stand upright.
        le32(h + 22, uint32_t(rows));
        h[26] = 1;
        h[28] = 32;
        *outLength = 54;
    }
    const uint8_t *src = pixelRows;
    for (int r = 0; r < rows; ++r) {
        memcpy(out + *outLength, src, size_t(width) * 4);
        *outLength += uint64_t(width) * 4;
        // The signed 64-bit step allows a negative stride: starting at the last row of a top-down
        // image, it walks upwards and yields the bottom-first order.
        src += int64_t(strideInPixels) * 4;
    }
}
