#pragma once

// Small clips made in the tests with ffmpeg and our MXF writers, and the
// frame indexes that go with them.

#include "../mxf/mxf_testutil.h"
#include "clipdb/mediaidx.h"
#include "testutil.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

namespace mediatest {

using tavrel::test::ffmpegOrFail;

// Ten black pictures, then a test pattern.
inline bool makeClip(const QString &path, const QStringList &codec, int blackFrames = 10)
{
    QStringList args{"-f", "lavfi", "-i", QStringLiteral("color=black:s=160x120:r=25:d=%1").arg(blackFrames / 25.0),
        "-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=0.4", "-filter_complex", "[0][1]concat=n=2:v=1,format=yuv420p"};
    args << codec << path;
    return ffmpegOrFail(args);
}

// Frame index of an MPEG-2 elementary stream: one entry per picture, I
// pictures starting at their sequence header, the picture type from the
// picture header.
inline bool writeMpeg2Index(const QString &essence, const QString &indexPath)
{
    QFile f(essence);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray es = f.readAll();
    QFile idx(indexPath);
    if (!idx.open(QIODevice::WriteOnly))
        return false;
    MediaIndexHeader header;
    if (mediaidx_write_header_handle(&idx, &header, false) != 0)
        return false;
    qint64 lastSequence = -1;
    qint64 n = 0;
    QList<MediaIndexEntry> entries;
    for (qint64 i = 0; i + 5 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        const uint8_t code = uint8_t(es[i + 3]);
        if (code == 0xB3)
            lastSequence = i;
        if (code != 0x00)
            continue;
        const int type = (uint8_t(es[i + 5]) >> 3) & 7;
        MediaIndexEntry e;
        e.offset = quint64(type == 1 && lastSequence >= 0 ? lastSequence : i);
        e.number = quint32(n);
        e.picture_type = quint8(type);
        entries << e;
        ++n;
    }
    for (int k = 0; k < entries.size(); ++k) {
        const quint64 end = k + 1 < entries.size() ? entries[k + 1].offset : quint64(es.size());
        entries[k].size = quint32(end - entries[k].offset);
        if (mediaidx_write_entry_handle(&idx, k, &entries[k]) != 0)
            return false;
    }
    return n > 0;
}

// 64 x 48 JPEG 2000 track file of the given frames.
inline bool writeJp2kFrames(const QString &mxf, QList<QByteArray> frames)
{
    ASDCP::JP2K::MXFWriter w;
    if (w.OpenWrite(QFile::encodeName(mxf).constData(), mxftest::makeInfo(ASDCP::LS_MXF_SMPTE),
            mxftest::makeJP2KDesc(64, 48, ASDCP::Rational(25, 1)))
        != ASDCP::RESULT_OK)
        return false;
    for (QByteArray &f : frames) {
        ASDCP::JP2K::FrameBuffer fb;
        fb.SetData(reinterpret_cast<byte_t *>(f.data()), ui32_t(f.size()));
        fb.Size(ui32_t(f.size()));
        if (w.WriteFrame(fb) != ASDCP::RESULT_OK)
            return false;
    }
    return w.Finalize() == ASDCP::RESULT_OK;
}

// JPEG 2000 track file: `count` frames, lit from `firstLit` on. Raw device
// codestreams carry Y'CbCr; cinema ones RGB.
inline bool writeJp2kClip(const QString &dir, const QString &mxf, int count, int firstLit, bool ycc)
{
    const QString pix = ycc ? "yuv444p" : "rgb24";
    const QString black = dir + "/black.j2c";
    const QString lit = dir + "/lit.j2c";
    if (!ffmpegOrFail({"-f", "lavfi", "-i", "color=black:s=64x48", "-frames:v", "1", "-c:v", "jpeg2000", "-format", "j2k", "-pix_fmt",
            pix, "-f", "rawvideo", black})
        || !ffmpegOrFail({"-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1", "-c:v", "jpeg2000", "-format", "j2k", "-pix_fmt",
            pix, "-f", "rawvideo", lit}))
        return false;
    QByteArray black2 = tavrel::test::readAll(black);
    QByteArray lit2 = tavrel::test::readAll(lit);
    if (black2.size() < 8 || lit2.size() < 8)
        return false;
    // The capabilities (SIZ Rsiz) of a 2K cinema codestream, as the cinema
    // encoder writes them; the track file's descriptor follows its
    // codestreams.
    black2[7] = lit2[7] = 3;
    QList<QByteArray> frames;
    for (int i = 0; i < count; ++i)
        frames << (i >= firstLit ? lit2 : black2);
    return writeJp2kFrames(mxf, frames);
}

// JPEG 2000 track file of `count` frames that are not codestreams.
inline bool writeJunkJp2kClip(const QString &mxf, int count)
{
    return writeJp2kFrames(mxf, QList<QByteArray>(count, QByteArray(500, char(0x42))));
}

// Access units of an elementary stream with their picture types (1 intra).
struct Unit {
    QByteArray bytes;
    int type;
};

inline QList<Unit> splitMpeg2(const QByteArray &es)
{
    QList<Unit> units;
    qint64 start = -1;
    bool headerPending = false;
    int type = 0;
    auto flush = [&](qint64 end) {
        if (start >= 0)
            units << Unit{es.mid(start, end - start), type};
    };
    for (qint64 i = 0; i + 5 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        const uint8_t code = uint8_t(es[i + 3]);
        if (code == 0xB3 && !headerPending) {
            flush(i);
            start = i;
            headerPending = true;
        } else if (code == 0x00) {
            if (!headerPending) {
                flush(i);
                start = i;
            }
            headerPending = false;
            type = (uint8_t(es[i + 5]) >> 3) & 7;
        }
    }
    flush(es.size());
    return units;
}

// H.264 with access unit delimiters: intra when the unit holds an IDR slice.
inline QList<Unit> splitAvc(const QByteArray &es)
{
    QList<Unit> units;
    QList<qint64> starts;
    for (qint64 i = 0; i + 4 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && (es[i + 3] & 0x1F) == 9)
            starts << (i > 0 && es[i - 1] == 0 ? i - 1 : i);
    starts << es.size();
    for (int k = 0; k + 1 < starts.size(); ++k) {
        const QByteArray u = es.mid(starts[k], starts[k + 1] - starts[k]);
        bool idr = false;
        for (qint64 i = 0; i + 3 < u.size(); ++i)
            if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1 && (u[i + 3] & 0x1F) == 5)
                idr = true;
        units << Unit{u, idr ? 1 : 2};
    }
    return units;
}

// A VC-1 advanced-profile elementary stream written field by field from
// SMPTE 421M, since no VC-1 encoder is at hand. Every intra frame carries a
// sequence header (6.1) and an entry point (6.2) before its frame (7.1):
// a progressive I picture at PQINDEX 10 whose ACPRED bitplane is coded
// ROWSKIP with every row skipped, and whose macroblocks all have a coded
// block pattern of 0 (CBPCY "1") and DC differentials of 0 (DC table 0:
// luma "1", chroma "00"). With nothing to predict from, the first DC is 0,
// so the whole picture is mid-grey (128, 128, 128). A black intra picture
// differs in its first luma DC only: the escape code of DC table 0
// (index 119, 0x6078F in 24 bits), the value 80 in 8 bits and the minus
// sign; every other block predicts the same dark DC from its neighbours.
// Other frames are skipped P pictures (PTYPE "1111"), which repeat the
// picture before. `types` gives one frame per character: 'I' grey intra,
// 'K' black intra, 'P' skipped, 'X' an intra frame that cannot be decoded
// (PQINDEX 0 is forbidden).
struct Vc1Bits {
    QByteArray bytes;
    int bit = 0;
    Vc1Bits &u(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (bit % 8 == 0)
                bytes.append('\0');
            if ((v >> i) & 1)
                bytes.data()[bytes.size() - 1] |= char(0x80 >> (bit % 8));
            ++bit;
        }
        return *this;
    }
    Vc1Bits &s(const char *code)
    {
        for (const char *c = code; *c; ++c)
            u(*c == '1', 1);
        return *this;
    }
    // Stuffing to the byte boundary: a 1, then zeros.
    QByteArray done()
    {
        u(1, 1);
        while (bit % 8)
            u(0, 1);
        return bytes;
    }
};

// Start code, then the payload with emulation prevention bytes (Annex E).
inline QByteArray vc1Unit(uint8_t suffix, const QByteArray &payload)
{
    QByteArray out("\0\0\1", 3);
    out.append(char(suffix));
    int zeros = 0;
    for (char c : payload) {
        const uint8_t b = uint8_t(c);
        if (zeros >= 2 && b <= 3) {
            out.append('\3');
            zeros = 0;
        }
        out.append(c);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

inline QList<Unit> vc1Stream(const QString &types, int width = 64, int height = 48)
{
    Vc1Bits seq;
    // PROFILE 3, LEVEL 1, COLORDIFF_FORMAT 1 (4:2:0), FRMRTQ/BITRTQ_POSTPROC 0,
    // POSTPROCFLAG 0, MAX_CODED_WIDTH/HEIGHT, PULLDOWN, INTERLACE, TFCNTRFLAG,
    // FINTERPFLAG 0, reserved 1, PSF 0, DISPLAY_EXT 0, HRD_PARAM_FLAG 0.
    seq.u(3, 2).u(1, 3).u(1, 2).u(0, 3).u(0, 5).u(0, 1);
    seq.u(uint32_t(width / 2 - 1), 12).u(uint32_t(height / 2 - 1), 12).u(0, 4).u(1, 1).u(0, 1).u(0, 2);
    Vc1Bits entry;
    // BROKEN_LINK 0, CLOSED_ENTRY 1, PANSCAN, REFDIST, LOOPFILTER, FASTUVMC,
    // EXTENDED_MV 0, DQUANT 0, VSTRANSFORM 0, OVERLAP 0, QUANTIZER 0,
    // CODED_SIZE_FLAG 0, RANGE_MAPY/UV_FLAG 0.
    entry.u(0, 1).u(1, 1).u(0, 5).u(0, 2).u(0, 2).u(0, 2).u(0, 3);
    const QByteArray headers = vc1Unit(0x0F, seq.done()) + vc1Unit(0x0E, entry.done());

    const auto intraFrame = [&](bool black, int pqIndex = 10) {
        Vc1Bits intra;
        // PTYPE I, RNDCTRL 0, PQINDEX 10 (no HALFQP), ACPRED: INVERT 0,
        // IMODE ROWSKIP, each macroblock row skipped; TRANSACFRM 0,
        // TRANSACFRM2 0, TRANSDCTAB 0.
        intra.s("110").u(0, 1).u(uint32_t(pqIndex), 5).u(0, 1).s("010");
        const int mbWidth = (width + 15) / 16, mbHeight = (height + 15) / 16;
        for (int r = 0; r < mbHeight; ++r)
            intra.u(0, 1);
        intra.s("0").s("0").u(0, 1);
        for (int m = 0; m < mbWidth * mbHeight; ++m) {
            intra.s("1");
            if (m == 0 && black)
                intra.u(0x6078F, 24).u(80, 8).u(1, 1);
            else
                intra.s("1");
            intra.s("1").s("1").s("1").s("00").s("00");
        }
        return headers + vc1Unit(0x0D, intra.done());
    };
    const QByteArray grey = intraFrame(false);
    const QByteArray black = intraFrame(true);
    const QByteArray broken = intraFrame(false, 0);
    Vc1Bits skipped;
    const QByteArray pFrame = vc1Unit(0x0D, skipped.s("1111").done());

    QList<Unit> units;
    for (QChar t : types)
        units << (t == QLatin1Char('I')       ? Unit{grey, 1}
                     : t == QLatin1Char('K') ? Unit{black, 1}
                     : t == QLatin1Char('X') ? Unit{broken, 1}
                                             : Unit{pFrame, 2});
    return units;
}

// MPEG-2 and H.264 access units of makeClip's 20 pictures, an intra picture
// every fifth, no B pictures; the H.264 units start with delimiters.
inline bool gopFiveUnits(const QString &dir, QList<Unit> &mpeg2, QList<Unit> &avc)
{
    const QString m2v = dir + "/gop5.m2v";
    const QString h264 = dir + "/gop5.264";
    if (!makeClip(m2v, {"-c:v", "mpeg2video", "-g", "5", "-bf", "0", "-f", "mpeg2video"})
        || !makeClip(h264, {"-c:v", "libx264", "-bf", "0", "-x264-params",
                               "keyint=5:min-keyint=5:scenecut=0:repeat-headers=1", "-bsf:v",
                               "h264_metadata=aud=insert", "-f", "h264"}))
        return false;
    mpeg2 = splitMpeg2(tavrel::test::readAll(m2v));
    avc = splitAvc(tavrel::test::readAll(h264));
    return mpeg2.size() == 20 && avc.size() == 20;
}

template <class Writer, class FB, class VDesc>
inline bool writeLongGop(const QString &mxf, const QList<Unit> &units, ASDCP::LabelSet_t labels)
{
    Writer w;
    if (w.OpenWrite(QFile::encodeName(mxf).constData(), mxftest::makeInfo(labels),
            mxftest::makeVideoDesc<VDesc>())
        != ASDCP::RESULT_OK)
        return false;
    int display = 0;
    for (const Unit &u : units) {
        FB fb(2097152);
        memcpy(fb.Data(), u.bytes.constData(), size_t(u.bytes.size()));
        fb.Size(ui32_t(u.bytes.size()));
        fb.FrameType(decltype(fb.FrameType())(u.type));
        if (u.type == 1)
            display = 0;
        fb.TemporalOffset(display++);
        fb.GOPStart(u.type == 1);
        fb.ClosedGOP(true);
        if (w.WriteFrame(fb) != ASDCP::RESULT_OK)
            return false;
    }
    return w.Finalize() == ASDCP::RESULT_OK;
}

} // namespace mediatest
