// The SAF writer (headers compared with bytes written from the format's
// keyword lines) and the SAF export of uncompressed clips: v210 and U Y V Y
// luma to 16-bit samples, padded v210 lines, skipped and refused frames,
// full disks.

#include "exportfixture.h"

#include "../mediafile/essencefixture.h"

#include "export/saffilewriter.h"

#include <QtEndian>

namespace saf_test_unit {

using namespace exporttest;

namespace
{

// The keyword header: CR LF lines, Int8/8 up to 8 bits, UInt16/16 above.
QByteArray safHeader(const char *type, int bits, int width, int height)
{
    // By hand count the 1920 x 1080 UInt16 header comes to 123 bytes. Only the type name and the
    // digits of the numbers change the length, so Int8 at 720 x 576 gives 118.
    return QByteArray("HDSIZE Auto\r\nHDVERS 5.0\r\nKEYWRD IMG\r\nMULTI NoHeaders\r\nBYTORD LH\r\nDATYPE ") + type
        + "\r\nADBITS " + QByteArray::number(bits) + "\r\nXPIXLS " + QByteArray::number(width) + "\r\nYPIXLS "
        + QByteArray::number(height) + "\r\nDATA\r\n";
}

// A frame index of long (32-byte) entries: big-endian offset, number, size.
QByteArray longIndex(const QList<QPair<quint64, quint32>> &frames)
{
    // The 512-byte head stays zero apart from three fields. The 32 at offset 24 is the entry size,
    // matching the 32 bytes appended per frame below.
    QByteArray b(512, '\0');
    qToBigEndian<quint32>(0x28104229, b.data());
    qToBigEndian<quint32>(1, b.data() + 4);
    qToBigEndian<quint16>(32, b.data() + 24);
    // Entry i starts at byte 512 + 32 * i, so an index of two frames is 576 bytes long. The
    // entries may share an offset or point past the essence; nothing is checked here, and some
    // tests rely on that.
    for (int i = 0; i < frames.size(); ++i) {
        QByteArray e(32, '\0');
        qToBigEndian<quint64>(frames[i].first, e.data());
        qToBigEndian<quint32>(quint32(i), e.data() + 8);
        qToBigEndian<quint32>(frames[i].second, e.data() + 12);
        e[16] = 1;
        e[17] = 1;
        b += e;
    }
    return b;
}

// v210 from luma values (chroma 512): per 6 pixels four little-endian words
// Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5, lines padded to 48 pixels.
QByteArray v210(const std::function<quint16(int, int)> &luma, int width, int height)
{
    // Rounds the width up to whole blocks of 48 pixels, 128 bytes each: width 6 gives 128 bytes,
    // 50 gives 256, 1280 gives 27 blocks or 3456, and 1920 gives exactly 40 blocks or 5120.
    const int lineBytes = (width + 47) / 48 * 128;
    QByteArray b(lineBytes * height, '\0');
    for (int y = 0; y < height; ++y) {
        for (int g = 0; g * 6 < width; ++g) {
            // The last group of a line may reach past the width. Its extra pixels get luma 64 and
            // luma() is not called for them: at width 50, group 8 holds pixels 48 and 49 and four
            // fillers. The rest of the padded line stays zero.
            quint32 ys[6];
            for (int i = 0; i < 6; ++i)
                ys[i] = g * 6 + i < width ? luma(g * 6 + i, y) : 64;
            // Each word holds three 10-bit values at bits 0, 10 and 20, with the top two bits left
            // zero. Luma must therefore stay below 1024, or it would spill into its neighbour.
            const quint32 c = 512;
            const quint32 w[4] = { c | ys[0] << 10 | c << 20, ys[1] | c << 10 | ys[2] << 20, c | ys[3] << 10 | c << 20,
                ys[4] | c << 10 | ys[5] << 20 };
            for (int i = 0; i < 4; ++i)
                qToLittleEndian<quint32>(w[i], b.data() + y * lineBytes + g * 16 + i * 4);
        }
    }
    return b;
}

// The expected SAF picture: 16-bit samples, low byte first.
QByteArray samples(const std::function<quint16(int, int)> &value, int width, int height)
{
    // Rows follow each other without padding, unlike the v210 source, so an exporter that copied
    // line padding along would fail the comparison.
    QByteArray b(width * height * 2, '\0');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            qToLittleEndian<quint16>(value(x, y), b.data() + 2 * (y * width + x));
    return b;
}

quint16 lumaAt(int x, int y, int frame)
{
    // Values run from 64 to 940 and fit in 10 bits. Neighbouring pixels, lines and frames differ,
    // so shifted or swapped data shows up: (1, 1) of frame 1 gives 64 + 51 = 115.
    return quint16(64 + (x * 7 + y * 13 + frame * 31) % 877);
}

TEST(SafFileWriter, HeadersDescribeTheSamples)
{
    // The cases cover both sides of the 8-bit limit: 8 bits stay Int8 with 8, while 10, 12 and 16
    // bits are all declared as UInt16 with 16.
    struct Case {
        int bits, width, height;
        QByteArray header;
    } cases[] = {
        { 8, 720, 576, safHeader("Int8", 8, 720, 576) },
        { 10, 1920, 1080, safHeader("UInt16", 16, 1920, 1080) },
        { 12, 2048, 858, safHeader("UInt16", 16, 2048, 858) },
        { 16, 4, 2, safHeader("UInt16", 16, 4, 2) },
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        QString name = dir.filePath(QStringLiteral("h%1").arg(c.bits));
        SafFileWriter w;
        ASSERT_EQ(w.open(name), 0);
        // open() changes the caller's string to the completed name, which is why name is not const
        // and can be used to read the result back.
        EXPECT_TRUE(name.endsWith(".saf"));
        // The same frame count 3 and frame size 16 go into every case, and the expected header
        // holds neither of them.
        ASSERT_EQ(w.writeHeader(c.width, c.height, c.bits, 3, 16), 0);
        EXPECT_EQ(w.headerLength(), c.header.size());
        ASSERT_EQ(w.close(), 0);
        // With no frame written, the closed file must be exactly the header: nothing is reserved
        // for the three announced frames.
        EXPECT_TRUE(tavrel::test::readAll(name) == c.header);
    }
    // Fixed lengths check the helper itself, since a mistake in safHeader would otherwise only be
    // compared with the writer. The 123 is also the picture offset used in
    // TenBitLumaAsSixteenBitSamples.
    EXPECT_EQ(safHeader("UInt16", 16, 1920, 1080).size(), 123);
    EXPECT_EQ(safHeader("Int8", 8, 720, 576).size(), 118);
}

TEST(SafFileWriter, NamesAndCallOrder)
{
    // The extension is matched without regard to case and kept as typed. Any other extension
    // counts as part of the name and gets .saf added after it.
    EXPECT_EQ(SafFileWriter::completeName("a"), "a.saf");
    EXPECT_EQ(SafFileWriter::completeName("clip.SaF"), "clip.SaF");
    EXPECT_EQ(SafFileWriter::completeName("clip.mov"), "clip.mov.saf");

    QTemporaryDir dir;
    SafFileWriter idle;
    // On a writer that was never opened, each of these calls returns 1 instead of 0, the result
    // for success.
    EXPECT_EQ(idle.writeHeader(2, 1, 10, 1, 4), 1);
    EXPECT_EQ(idle.writeFrame(0, "abcd"), 1);
    EXPECT_EQ(idle.close(), 1);

    QString name = dir.filePath("order.saf");
    SafFileWriter w;
    ASSERT_EQ(w.open(name), 0);
    // A frame is 2 x 1 samples of 2 bytes, which is the 4 passed as frame size. Each string below
    // is one such frame.
    ASSERT_EQ(w.writeHeader(2, 1, 10, 3, 4), 0);
    const int h = w.headerLength();
    // Frames are placed by number, not by order of calls. Frame 2 goes to header + 2 * 4, which
    // leaves eight zero bytes for frames 0 and 1. The data must be readable before close().
    ASSERT_EQ(w.writeFrame(2, "CCCC"), 0);
    EXPECT_TRUE(tavrel::test::readAll(name).mid(h) == QByteArray(8, '\0') + "CCCC") << "frame 1 not yet written";
    ASSERT_EQ(w.writeFrame(1, "BBBB"), 0);
    ASSERT_EQ(w.writeFrame(0, "AAAA"), 0);
    // Writing a number again replaces that frame in place, so the final content has bbbb between
    // its neighbours and does not grow.
    ASSERT_EQ(w.writeFrame(1, "bbbb"), 0);
    EXPECT_EQ(w.close(), 0);
    // A closed writer is back in the state of one never opened: a second close() and a later
    // writeFrame() both return 1.
    EXPECT_EQ(w.close(), 1);
    EXPECT_EQ(w.writeFrame(0, "AAAA"), 1);
    EXPECT_TRUE(tavrel::test::readAll(name).mid(h) == "AAAAbbbbCCCC");
}

TEST(SafFileWriter, AShortWriteFails)
{
    // The callback hands its results back as text, and they are compared after it returns. Opening
    // and the header succeed; the single frame of 1024 * 512 * 2 bytes, 1 MiB, does not fit, and
    // writeFrame() reports that as 4.
    const QStringList lines = essencetest::inSmallFileSystem(64, [&](const QString &fs) {
        QString name = fs + "/big.saf";
        SafFileWriter w;
        QStringList r { QString::number(w.open(name)), QString::number(w.writeHeader(1024, 512, 16, 1, 1024 * 1024)) };
        const QByteArray frame(1024 * 1024, 'x');
        r << QString::number(w.writeFrame(0, frame.constData()));
        w.close();
        return r;
    });
    EXPECT_EQ(lines.join(','), "0,0,4");
}

class Saf : public ExportTest
{
protected:
    // An uncompressed clip whose frames are the given pictures (an empty
    // one is an index entry of size 0); `sizes` overrides entry sizes.
    QString safClip(const QString &title, int width, int height, int depth, const QList<QByteArray> &frames,
        int streamType = 8, qint32 lastFrame = -2)
    {
        KrvMedia m = media(title, 3);
        m.enc_type = QStringLiteral("UNCOMPRESSED");
        m.stream_type = streamType;
        m.video_width = width;
        m.video_height = height;
        m.bit_precision = depth;
        m.video_standard = standardRow("1080 25p");
        // video_frames holds the number of the last frame, not the count: three frames give 2. The
        // default -2 means "derive it from the list", because -1 is a real value, that of a clip
        // without frames.
        m.video_frames = lastFrame == -2 ? qint32(frames.size()) - 1 : lastFrame;
        m.video_path = title + QStringLiteral(".yuv");
        QByteArray essence;
        QList<QPair<quint64, quint32>> entries;
        for (const QByteArray &f : frames) {
            // The offset is taken before the picture is appended. An empty picture thus gets size
            // 0 and the same offset as the one after it, and adds nothing to the essence.
            entries << qMakePair(quint64(essence.size()), quint32(f.size()));
            essence += f;
        }
        return makeClip(m, { { m.video_path, essence }, { m.video_path + ".vid.idx", longIndex(entries) } });
    }

    // Runs the SAF task through the worker's dispatch; its last report line.
    ReportLine run(const QString &clip, const QString &dest)
    {
        // The task must be set before runNow(), and the report line is read after it, so the line
        // returned is the outcome of this run.
        task(QStringLiteral("SAF"), { clip }, dest);
        runNow();
        return lastLine();
    }
};

TEST_F(Saf, TenBitLumaAsSixteenBitSamples)
{
    // Black and white in the first group's first sample, then a ramp.
    const int w = 1920, h = 1080;
    // luma(n) returns the picture function of frame n. Pixel (0, 0) is 64 in even frames and 940
    // in odd ones, which gives two known samples to check after scaling; the other pixels follow
    // lumaAt.
    auto luma = [](int frame) {
        return [frame](int x, int y) -> quint16 {
            if (x == 0 && y == 0)
                return frame % 2 ? 940 : 64;
            return lumaAt(x, y, frame);
        };
    };
    // 25 index entries over two stored pictures keep the fixture small.
    const QByteArray f0 = v210(luma(0), w, h), f1 = v210(luma(1), w, h);
    ASSERT_EQ(f0.size(), 40 * 128 * 1080);
    // The clip is built by hand because safClip stores every listed picture once, while here many
    // index entries have to share two pictures.
    KrvMedia m = media("Ten", 3);
    m.enc_type = "UNCOMPRESSED";
    m.stream_type = 8;
    m.video_width = w;
    m.video_height = h;
    m.bit_precision = 10;
    m.video_frames = 24;
    m.video_path = "Ten.yuv";
    QList<QPair<quint64, quint32>> index;
    // Even frames point at offset 0 and odd ones at the second picture, so 25 frames alternate
    // between f0 and f1. The last frame number set above, 24, has to match this loop.
    for (int n = 0; n < 25; ++n)
        index << qMakePair(quint64(n % 2 ? f0.size() : 0), quint32(f0.size()));
    const QString clip = makeClip(m, { { m.video_path, f0 + f1 }, { "Ten.yuv.vid.idx", longIndex(index) } });

    const ReportLine l = run(clip, out + "/ten");
    EXPECT_EQ(l.status, "Done") << l.report.toStdString();
    EXPECT_EQ(l.report, "SAF file has been successfully created.");
    EXPECT_EQ(l.progress, "100%");
    const QByteArray saf = tavrel::test::readAll(out + "/ten.saf");
    const qint64 pic = qint64(w) * h * 2;
    // Each picture is 1920 * 1080 * 2 = 4147200 bytes, so the file has 103680123 bytes in all. The
    // size is asserted first, since the checks below read at fixed offsets.
    ASSERT_EQ(saf.size(), 123 + 25 * pic);
    EXPECT_TRUE(saf.left(123) == safHeader("UInt16", 16, w, h));
    // Ten-bit luma becomes 16-bit by a shift of 6, the same as multiplying by 64: 64 turns into
    // 4096 and 940 into 60160. Chroma does not appear in the output.
    const QByteArray want0 = samples([&](int x, int y) { return quint16(luma(0)(x, y) << 6); }, w, h);
    const QByteArray want1 = samples([&](int x, int y) { return quint16(luma(1)(x, y) << 6); }, w, h);
    EXPECT_EQ(qFromLittleEndian<quint16>(saf.constData() + 123), 4096);
    EXPECT_EQ(qFromLittleEndian<quint16>(saf.constData() + 123 + pic), 940 * 64);
    for (int n = 0; n < 25; ++n)
        EXPECT_TRUE(saf.mid(123 + n * pic, pic) == (n % 2 ? want1 : want0)) << "frame " << n;
    EXPECT_EQ(entries(out), QStringList { "ten.saf" });
    EXPECT_TRUE(logText().contains("Exporting SAF file from database Ten"));
    // 48 % is 12 of 25 frames, so finding it shows that progress is reported during the export and
    // not just at its end.
    bool sawProgress = false;
    for (const ReportLine &r : report())
        sawProgress |= r.report == "Exporting SAF file from database Ten." && r.progress == "48 %";
    EXPECT_TRUE(sawProgress);
}

TEST_F(Saf, PaddedLinesAndEightBitClips)
{
    // Neither 1280 nor 50 is a multiple of 48, so their v210 lines carry padding that must be
    // dropped. At 1280 the last group also runs four pixels past the width. The 8-bit clip takes
    // the other source layout.
    struct Case {
        const char *name;
        int width, height, depth;
    } cases[] = { { "W1280", 1280, 3, 10 }, { "W50", 50, 2, 10 }, { "Uyvy", 8, 3, 8 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<QByteArray> frames;
        QList<QByteArray> want;
        for (int n = 0; n < 2; ++n) {
            auto luma = [n](int x, int y) { return lumaAt(x, y, n); };
            if (c.depth == 8) {
                QByteArray uyvy(c.width * c.height * 2, '\0');
                for (int y = 0; y < c.height; ++y)
                    for (int x = 0; x < c.width; ++x) {
                        // Each pixel takes two bytes, chroma first and luma second, without line
                        // padding, so a line of 8 pixels is 16 bytes. At this size luma stays at
                        // or below 170, so the mask cuts nothing off.
                        uyvy[2 * (y * c.width + x)] = char(128);
                        uyvy[2 * (y * c.width + x) + 1] = char(luma(x, y) & 0xff);
                    }
                frames << uyvy;
                // Eight-bit luma is shifted by 8, so 64 becomes 16384. The header expected below
                // is therefore UInt16 with 16 for these clips too, not Int8.
                want << samples([&](int x, int y) { return quint16((luma(x, y) & 0xff) << 8); }, c.width, c.height);
            } else {
                frames << v210(luma, c.width, c.height);
                want << samples([&](int x, int y) { return quint16(luma(x, y) << 6); }, c.width, c.height);
            }
        }
        const QString clip = safClip(c.name, c.width, c.height, c.depth, frames);
        // The destination already ends in .SAF, and the result is read back under that same
        // spelling.
        const ReportLine l = run(clip, out + "/" + c.name + ".SAF");
        EXPECT_EQ(l.status, "Done") << l.report.toStdString();
        const QByteArray saf = tavrel::test::readAll(out + "/" + c.name + ".SAF");
        const QByteArray header = safHeader("UInt16", 16, c.width, c.height);
        EXPECT_TRUE(saf == header + want[0] + want[1]);
    }
}

TEST_F(Saf, SkippedFramesAndEmptyClips)
{
    const int w = 6, h = 2;
    auto luma = [](int x, int y) { return lumaAt(x, y, 0); };
    const QByteArray f = v210(luma, w, h);
    const QByteArray pic = samples([&](int x, int y) { return quint16(luma(x, y) << 6); }, w, h);
    const QByteArray header = safHeader("UInt16", 16, w, h);
    // A source frame is 256 bytes and its picture 24. A skipped frame in the middle leaves 24 zero
    // bytes because the next one keeps its own place; a skipped last frame leaves nothing, so the
    // file just ends earlier. A clip without frames still succeeds, with a header alone.
    struct Case {
        const char *name;
        QList<QByteArray> frames;
        qint32 last;
        QByteArray want;
    } cases[] = {
        { "Middle", { f, QByteArray(), f }, -2, header + pic + QByteArray(pic.size(), '\0') + pic },
        { "Last", { f, QByteArray() }, -2, header + pic },
        { "None", {}, -1, header },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString clip = safClip(c.name, w, h, 10, c.frames, 8, c.last);
        const ReportLine l = run(clip, out + "/" + c.name);
        EXPECT_EQ(l.status, "Done") << l.report.toStdString();
        EXPECT_TRUE(tavrel::test::readAll(out + "/" + c.name + ".saf") == c.want);
    }
}

TEST_F(Saf, RefusalsLeaveNothingBehind)
{
    const int w = 6, h = 2;
    const QByteArray f = v210([](int x, int y) { return lumaAt(x, y, 0); }, w, h);
    // The valid 6 x 2 frame has 256 bytes, two lines of 128. The cases add one byte, add one whole
    // 16-byte group, or cut one byte from the 32 that 8 x 2 pixels need. Frame numbers in the
    // messages start at 0 and are followed by the count.
    struct Case {
        const char *name;
        int width, height, depth, streamType;
        QList<QByteArray> frames;
        QString error;
    } cases[] = {
        { "Type10", w, h, 10, 10, { f }, "Error: Unknown source type" },
        { "NotMultiple", w, h, 10, 8, { f, f + "x" }, "Invalid source frame size (Frame 1/2" },
        { "ExtraGroup", w, h, 10, 8, { f + QByteArray(16, '\0') }, "Invalid source frame size (Frame 0/1" },
        { "ShortUyvy", 8, 2, 8, 8, { QByteArray(8 * 2 * 2 - 1, 'a') }, "Error: Source frame 0/1 is too small (31 bytes)" },
        { "Huge", 4096, 2160, 10, 8, { f }, "Error: Unsupported picture size 4096 x 2160" },
        { "NoWidth", 0, 2, 10, 8, { f }, "Error: Unsupported picture size 0 x 2" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString clip = safClip(c.name, c.width, c.height, c.depth, c.frames, c.streamType);
        const ReportLine l = run(clip, out + "/" + c.name + ".saf");
        EXPECT_EQ(l.status, "Failed");
        EXPECT_EQ(l.report, c.error);
        // In NotMultiple the first frame is good and the second is refused, so this also shows
        // that a failure partway through leaves no partial file.
        EXPECT_EQ(entries(out), QStringList());
    }
}

TEST_F(Saf, OversizedEntryAndShortEssence)
{
    KrvMedia m = media("Odd", 3);
    m.stream_type = 8;
    m.video_width = 6;
    m.video_height = 2;
    m.bit_precision = 10;
    m.video_frames = 1;
    m.video_path = "Odd.yuv";
    const QByteArray f = v210([](int x, int y) { return lumaAt(x, y, 0); }, 6, 2);
    ASSERT_EQ(f.size(), 256);
    // The second entry claims 14000001 bytes although the essence holds 256. The expected message
    // speaks of the size and not of a failed read, so the limit has to be applied to the index
    // entry before any reading.
    const QString big = makeClip(m, { { m.video_path, f }, { "Odd.yuv.vid.idx", longIndex({ { 0, 256 }, { 0, 14000001 } }) } });
    ReportLine l = run(big, out + "/odd.saf");
    EXPECT_EQ(l.report, "Error: Source frame 1/2 is too large (14000001 bytes)");
    m.title = "Cut";
    m.video_path = "Cut.yuv";
    // Here the second entry has a valid size but starts at 256, exactly where the essence ends, so
    // the fault appears only when its data is read.
    const QString cut = makeClip(m, { { m.video_path, f }, { "Cut.yuv.vid.idx", longIndex({ { 0, 256 }, { 256, 256 } }) } });
    l = run(cut, out + "/cut.saf");
    EXPECT_EQ(l.status, "Failed");
    EXPECT_TRUE(l.report.startsWith("Error: Failed to read data")) << l.report.toStdString();
    EXPECT_EQ(entries(out), QStringList());
}

TEST_F(Saf, CancelAndFullDisk)
{
    QList<QByteArray> frames;
    for (int n = 0; n < 4; ++n)
        frames << v210([n](int x, int y) { return lumaAt(x, y, n); }, 960, 540);
    const QString clip = safClip("Disk", 960, 540, 10, frames);

    task(QStringLiteral("SAF"), { clip }, out + "/c.saf");
    // Status 3 is the window's Running status. Raising the flag from this hook cancels the export
    // at a fixed point, with no timing involved.
    window.onStatus = [&](int n) {
        if (n == 3)
            worker.cancelFlag = true;
    };
    worker.setFullTask(fullTask.get());
    ASSERT_TRUE(worker.clip.loadFolder(4, clip));
    // Cleared after the task and clip are loaded, so exportSaf() starts with the flag off.
    worker.cancelFlag = false;
    EXPECT_FALSE(worker.exportSaf());
    // A cancel and a failure both return false; the empty errorText is what tells them apart.
    EXPECT_EQ(worker.errorText, QString());
    EXPECT_EQ(entries(out), QStringList());
    // Left in place, the hook would cancel the next run too, and it would end without the disk
    // error expected there.
    window.onStatus = nullptr;

    // The four SAF pictures take 1036800 bytes each, over 4 MB together, which is more than the
    // small file system can hold.
    const QStringList lines = essencetest::inSmallFileSystem(1024, [&](const QString &fs) {
        task(QStringLiteral("SAF"), { clip }, fs + "/d.saf");
        worker.setFullTask(fullTask.get());
        worker.cancelFlag = false;
        const bool ok = worker.clip.loadFolder(4, clip) && worker.exportSaf();
        return QStringList { QString::number(ok), worker.errorText, essencetest::names(fs).join(' ') };
    });
    ASSERT_GE(lines.size(), 2) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[1], "Error: Failed to write data. Disk is full.");
    // value() gives an empty string if there is no third line, so an empty directory passes
    // whether its line arrives blank or not at all.
    EXPECT_EQ(lines.value(2), QString());
}

// A cancel after the first frame: the SAF file is published only when
// complete, so nothing is left at the destination.
TEST_F(Saf, CancelAfterTheFirstFrameLeavesNothing)
{
    // The pictures are one full v210 block wide, 48 pixels in 128 bytes, and three of them leave
    // frames still to export when the cancel comes after frame 0.
    QList<QByteArray> frames;
    for (int n = 0; n < 3; ++n)
        frames << v210([n](int x, int y) { return lumaAt(x, y, n); }, 48, 4);
    const ReportLine l
        = runCancelledAfter(QStringLiteral("SAF"), safClip("Stop", 48, 4, 10, frames), out + "/stop.saf", 0);
    EXPECT_EQ(l.status, "Cancelled");
    EXPECT_EQ(entries(out), QStringList());
}

} // namespace

} // namespace saf_test_unit
