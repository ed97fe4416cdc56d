// The compressed picture writer on streams made by FFmpeg (and VC-1 built
// from SMPTE 421M): the raw essence and .idx entries of Korvel clips byte for
// byte, with the display order that ffprobe reports as the truth, the MXF
// track of a Vestaline clip read back by ffprobe, and the writer's refusals.

#include "convert/mediaconvert.h"

#include "../../media/media_testclips.h"
#include "clipdb/mpeg2headers.h"
#include "settings/profile.h"
#include "settings/utils.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"
#include "testutil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

extern "C" {
#include <libavformat/avformat.h>
}

namespace picturewriter_test_unit {

namespace cvC_test
{

using mediatest::Unit;

// Encodes a synthetic lavfi source with the given codec options. A failed run yields an empty
// path, which callers can assert on before they read the file.
QString ffmpegStream(const QString &dir, const QString &name, const QString &source, const QStringList &codec)
{
    const QString path = dir + QLatin1Char('/') + name;
    QStringList args{"-f", "lavfi", "-i", source};
    args << codec << path;
    return tavrel::test::ffmpegOrFail(args) ? path : QString();
}

// FFmpeg's picture order: the coded picture number of each picture in
// display order, and its picture type.
struct PictureOrder {
    // Indexed by coded position, the order in which the writer receives pictures, so a test can
    // walk its units and look up where each one is shown.
    std::vector<int> displayOfCoded; // display index by coded index
    std::vector<char> typeOfCoded;
};

// ffprobe lists frames in display order, so the list index is the display position and
// coded_picture_number the coded one. For I B B P coded as I P B B, the numbers 0, 2, 3, 1 give
// displayOfCoded = {0, 3, 1, 2}.
PictureOrder probeOrder(const QString &path, const char *format)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {"-v", "error", "-f", format, "-show_entries",
                                           "frame=pict_type,coded_picture_number", "-of", "json", path});
    PictureOrder order;
    // The order returned here is empty, so the size check against the split units stops the
    // calling test.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << "ffprobe failed: " << p.readAllStandardError().toStdString();
        return order;
    }
    const QJsonArray frames = QJsonDocument::fromJson(p.readAllStandardOutput()).object()[QStringLiteral("frames")].toArray();
    // Positions that no frame claims keep -1 and '?'.
    order.displayOfCoded.assign(size_t(frames.size()), -1);
    order.typeOfCoded.assign(size_t(frames.size()), '?');
    for (int d = 0; d < frames.size(); ++d) {
        const QJsonObject f = frames[d].toObject();
        // A missing field reads as -1 and is caught by the range check below, which also keeps the
        // two vectors from being indexed out of bounds.
        const int coded = f[QStringLiteral("coded_picture_number")].toInt(-1);
        if (coded < 0 || coded >= frames.size()) {
            ADD_FAILURE() << "coded picture number " << coded;
            continue;
        }
        order.displayOfCoded[size_t(coded)] = d;
        order.typeOfCoded[size_t(coded)] = f[QStringLiteral("pict_type")].toString().toLatin1().at(0);
    }
    return order;
}

// Looks for the MPEG-2 group start code. The explicit length is needed because the literal begins
// with zero bytes, at which a plain C string would end.
bool hasGopHeader(const QByteArray &unit)
{
    return unit.contains(QByteArray("\x00\x00\x01\xB8", 4));
}

// The stored form of a short .idx entry: offset, number and size big-endian,
// the type code, the long-entry flag, a zero byte, the temporal offset and a
// zero word.
QByteArray idxEntry(quint64 offset, quint32 number, quint32 size, quint8 type, qint8 temporalOffset)
{
    // The fields add up to 8 + 4 + 4 + 1 + 1 + 1 + 1 + 4 = 24 bytes, with the temporal offset at
    // byte 19; LongGopKeepsZeroTemporalOffsets relies on both numbers.
    QByteArray b;
    for (int s = 56; s >= 0; s -= 8)
        b.append(char(offset >> s));
    for (int s = 24; s >= 0; s -= 8)
        b.append(char(number >> s));
    for (int s = 24; s >= 0; s -= 8)
        b.append(char(size >> s));
    b.append(char(type)).append('\0').append('\0').append(char(temporalOffset));
    b.append(QByteArray(4, '\0'));
    return b;
}

// An independent model of the writer's trim: up to six trailing zeros stay, more are cut to six. A
// unit with 20 zeros loses 14 of them, one with exactly six comes back unchanged.
QByteArray trimmedStuffing(const QByteArray &unit)
{
    int end = int(unit.size());
    while (end > 0 && unit[end - 1] == 0)
        --end;
    return unit.size() - end > 6 ? unit.left(end + 6) : unit;
}

// One engine over a task whose profile has `codec`; the clip goes to the
// database type that `taskEncoding` selects.
struct Writer {
    // Declared first and so destroyed last: the folder is removed after the engine that has files
    // open in it.
    QTemporaryDir dir;
    CFullTask full;
    std::unique_ptr<CMediaConvert> conv;

    Writer(const QString &codec, const QString &taskEncoding, bool noExtraFiles = false)
    {
        auto *task = new CTask;
        task->job.profile.m_videoCodec = codec;
        full.tasks.append(task);
        full.encoding = taskEncoding;
        conv = std::make_unique<CMediaConvert>(&full, dir.path(), dir.path(), nullptr, nullptr, false,
            noExtraFiles, -1);
        // The tests call the writer directly, without an import run, so the zero buffer and the
        // frame counter of reader 0 have to be set up here. Reader 1 is left alone; a test with
        // two eyes sets its counter itself.
        conv->m_zeroBuffer = static_cast<uint8_t *>(std::calloc(CMediaConvert::kZeroBufferSize, 1));
        conv->m_reader[0].m_currentFrame = 0;
    }
    QString path(const char *name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }
    // Opens a raw essence file and its index, the pair that idxEntries() and the essence
    // comparisons read back. The index is not opened when the essence file fails.
    bool openKorvel()
    {
        return conv->m_videoFile.OpenWrite(FILE_DATA, path("clip.m2v"))
            && conv->m_videoIndexFile.OpenWrite(FILE_INDEX, path("clip.idx"));
    }
    // Queues the unit as the next frame; `useCount` writes of it, or an
    // unusable packet when `valid` is false.
    void queue(const QByteArray &unit, int useCount = 1, bool valid = true)
    {
        // This serves reader 0 only. The ASSERTs end just this method, so after a failed store
        // write() still goes on to call the writer.
        CStream &q = conv->m_reader[0].m_videoQueue;
        const int slot = q.FindFreeSlot();
        ASSERT_GE(slot, 0);
        ASSERT_TRUE(q.StorePacket(slot, unit.constData(), unit.size(), 0, 0, false, false, true, valid, nullptr,
            -1, 1));
        // Set after storing, on the stored packet itself; the writer then uses the packet that
        // many times before it moves to the next frame.
        q.PacketAt(slot)->m_repeatCount = useCount;
    }
    int write(const QByteArray &unit)
    {
        queue(unit);
        return conv->writeCompressedPicture(0);
    }
    // What the import run does after the loop: the last GOP reordered and
    // flushed.
    bool finish(int codec)
    {
        // The picture that opens a GOP makes the writer handle the one before it, so the last GOP
        // has no such trigger and must be pushed out here. The tests pass 2 for MPEG-2, 28 for
        // H.264 and 73 for VC-1. The result of the reordering is not returned; m_reorderCount
        // shows it.
        conv->reorderGop(codec, conv->m_displaySlots.data());
        return conv->flushGopIndex();
    }
    // Closing first puts the buffered entries on disk, and the first 512 bytes, which come before
    // the entries, are skipped. Without finish() the entries of the open GOP are still in
    // m_gopEntries and do not show up here.
    QByteArray idxEntries()
    {
        conv->m_videoIndexFile.Close();
        return tavrel::test::readAll(path("clip.idx")).mid(512);
    }
};

// The Korvel essence and index that the writer must make of `units`, whose
// coded picture d shows at display[d] (ffprobe's order).
void expectedKorvel(const QList<Unit> &units, const std::vector<int> &display, const std::vector<int> &typeCodes,
    bool trim, QByteArray &essence, QByteArray &index)
{
    quint64 offset = 0;
    for (int d = 0; d < units.size(); ++d) {
        const QByteArray data = trim ? trimmedStuffing(units[d].bytes) : units[d].bytes;
        // The outer modulo turns 16 into 0 for data that is already aligned: 100 bytes get 12
        // bytes of padding, 96 bytes get none.
        const int pad = (16 - data.size() % 16) % 16;
        essence += data + QByteArray(pad, '\0');
        // The entry holds the size without padding, while the offset below advances with it: after
        // a first picture of 100 bytes the second starts at 112. The temporal offset is display
        // minus coded position, so I P B B shown at 0, 3, 1, 2 gives 0, 2, -1, -1.
        index += idxEntry(offset, quint32(d), quint32(data.size()), quint8(typeCodes[size_t(d)]),
            qint8(display[size_t(d)] - d));
        offset += quint64(data.size() + pad);
    }
}

struct Mpeg2Case {
    const char *name;
    const char *source;
    QStringList codec;
    // The zeros are added after ffprobe has read the file, so the order comes from the untouched
    // stream and only the writer sees the stuffing.
    int stuffingAdded; // zero bytes appended to every picture
};

void PrintTo(const Mpeg2Case &c, std::ostream *os)
{
    *os << c.name;
}

class Mpeg2Stream : public testing::TestWithParam<Mpeg2Case>
{
};

// Type codes, temporal offsets, 16-byte padding and stuffing trim against
// FFmpeg's own picture order.
TEST_P(Mpeg2Stream, KorvelEssenceAndIndexFollowFfmpegPictureOrder)
{
    const Mpeg2Case &c = GetParam();
    Writer w(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
    ASSERT_TRUE(w.dir.isValid());
    const QString m2v = ffmpegStream(w.dir.path(), QStringLiteral("in.m2v"), QLatin1String(c.source), c.codec);
    ASSERT_FALSE(m2v.isEmpty());
    QList<Unit> units = mediatest::splitMpeg2(tavrel::test::readAll(m2v));
    const PictureOrder order = probeOrder(m2v, "mpegvideo");
    // Equal counts show that the splitter and ffprobe agree on what one picture is; without that
    // the index by coded position would be meaningless.
    ASSERT_EQ(order.displayOfCoded.size(), size_t(units.size()));
    for (Unit &u : units)
        u.bytes += QByteArray(c.stuffingAdded, '\0');

    std::vector<int> typeCodes;
    int counts[3] = {};
    for (int d = 0; d < units.size(); ++d) {
        const char t = order.typeOfCoded[size_t(d)];
        typeCodes.push_back(t == 'I' ? (hasGopHeader(units[d].bytes) ? 5 : 1) : t == 'P' ? 2 : 0);
        ++counts[t == 'I' ? 0 : t == 'P' ? 1 : 2];
    }
    ASSERT_TRUE(w.openKorvel());
    // Each return of 1 means one picture written. The pictures go in one at a time, as the import
    // loop delivers them, so GOPs are closed along the way.
    for (const Unit &u : units)
        ASSERT_EQ(w.write(u.bytes), 1) << w.conv->m_errorText.toStdString();
    // Needed before anything is read back, since the entries of the last GOP are still in memory.
    ASSERT_TRUE(w.finish(2));
    EXPECT_EQ(w.conv->m_reorderCount, 0);
    EXPECT_TRUE(w.conv->m_warnings.isEmpty()) << w.conv->m_warnings.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(w.conv->m_countI, counts[0]);
    EXPECT_EQ(w.conv->m_countP, counts[1]);
    EXPECT_EQ(w.conv->m_countB, counts[2]);
    EXPECT_EQ(w.conv->m_videoFrames, units.size());

    QByteArray essence, index;
    expectedKorvel(units, order.displayOfCoded, typeCodes, true, essence, index);
    w.conv->m_videoFile.Close();
    const QByteArray written = tavrel::test::readAll(w.path("clip.m2v"));
    EXPECT_EQ(written.size(), essence.size());
    // Compared with == inside EXPECT_TRUE, so a failure prints the place of the first difference
    // instead of the whole stream.
    EXPECT_TRUE(written == essence) << tavrel::test::firstDifference(essence, written).toStdString();
    const QByteArray entries = w.idxEntries();
    EXPECT_TRUE(entries == index) << tavrel::test::firstDifference(index, entries).toStdString();
}

const char *const kMotion = "testsrc=s=64x48:r=25:d=2";

INSTANTIATE_TEST_SUITE_P(Streams, Mpeg2Stream,
    testing::Values(Mpeg2Case{"IntraOnly", kMotion, {"-c:v", "mpeg2video", "-g", "1", "-f", "mpeg2video"}, 0},
        Mpeg2Case{"ClosedGop", kMotion,
            {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-flags", "+cgop", "-sc_threshold", "1000000000", "-f", "mpeg2video"}, 0},
        Mpeg2Case{"OpenGop", kMotion, {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-f", "mpeg2video"}, 0},
        Mpeg2Case{"OpenGopThreeB", kMotion, {"-c:v", "mpeg2video", "-g", "15", "-bf", "3", "-f", "mpeg2video"}, 0},
        // A constant rate far above what black pictures need: FFmpeg fills
        // them up with zero stuffing.
        Mpeg2Case{"EncoderStuffing", "color=black:s=64x48:r=25:d=1",
            {"-c:v", "mpeg2video", "-g", "6", "-bf", "2", "-b:v", "4M", "-minrate", "4M", "-maxrate", "4M",
                "-bufsize", "1M", "-f", "mpeg2video"},
            0},
        Mpeg2Case{"TwentyZeros", kMotion, {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-f", "mpeg2video"}, 20},
        Mpeg2Case{"SixZeros", kMotion, {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-f", "mpeg2video"}, 6}),
    [](const testing::TestParamInfo<Mpeg2Case> &i) { return std::string(i.param.name); });

TEST(PictureWriterStuffing, FfmpegConstantRateStreamHasStuffingToTrim)
{
    // Guards the EncoderStuffing case above: it must really exercise the trim.
    QTemporaryDir dir;
    const QString m2v = ffmpegStream(dir.path(), QStringLiteral("cbr.m2v"), QStringLiteral("color=black:s=64x48:r=25:d=1"),
        {"-c:v", "mpeg2video", "-g", "6", "-bf", "2", "-b:v", "4M", "-minrate", "4M", "-maxrate", "4M", "-bufsize",
            "1M", "-f", "mpeg2video"});
    int trimmed = 0;
    // Each comparison adds 1 for a picture that the trim would shorten, so one such picture in the
    // whole stream is enough.
    for (const Unit &u : mediatest::splitMpeg2(tavrel::test::readAll(m2v)))
        trimmed += trimmedStuffing(u.bytes).size() < u.bytes.size();
    EXPECT_GT(trimmed, 0);
}

TEST(PictureWriterStuffing, TrimKeepsExactlySixTrailingZeros)
{
    // `size` is what must remain. Six bytes and 20 zeros leave 6 + 6 = 12; with only 3 zeros all 9
    // stay. In the last case the four inner zeros are followed by a 5 and do not count as
    // trailing, so 11 + 6 = 17.
    struct Case {
        QByteArray packet;
        int size;
    } cases[] = {
        {QByteArray("\x00\x00\x01\x00\x11\x22", 6) + QByteArray(20, '\0'), 12},
        {QByteArray("\x00\x00\x01\x00\x11\x22", 6) + QByteArray(6, '\0'), 12},
        {QByteArray("\x00\x00\x01\x00\x11\x22", 6) + QByteArray(7, '\0'), 12},
        {QByteArray("\x00\x00\x01\x00\x11\x22", 6) + QByteArray(3, '\0'), 9},
        {QByteArray("\x00\x00\x01\x00\x11\x22\x33", 7), 7},
        {QByteArray("\x01") + QByteArray(1000, '\0'), 7},
        {QByteArray(5, '\0'), 5},            // too short to be looked at
        {QByteArray(40, '\0'), 6},           // nothing but zeros
        {QByteArray("\x00\x00\x01\x00\x11\x22\x00\x00\x00\x00\x05", 11) + QByteArray(9, '\0'), 17},
    };
    Writer w(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
    for (const Case &c : cases) {
        // `skip` starts at 9, a value that the call must overwrite with 0; starting from 0 would
        // not show whether it is set at all.
        int skip = 9, size = int(c.packet.size());
        w.conv->trimMpeg2Stuffing(reinterpret_cast<const uint8_t *>(c.packet.constData()), &skip, &size);
        EXPECT_EQ(skip, 0);
        EXPECT_EQ(size, c.size) << c.packet.toHex().toStdString();
    }
}

// H.264 with B pyramids, IDR and open-GOP (non-IDR) I pictures: picture
// order counts become display slots. The index entries are compared through
// a raw destination, which shows the GOP list the writer builds.
TEST(PictureWriterH264, PyramidGopsFollowFfmpegPictureOrder)
{
    // The codec is H.264, but the task encoding sends it to the raw essence and index files, whose
    // entries can be read back one by one.
    Writer w(QStringLiteral("H264 FOR VESTALINE"), QStringLiteral("MPEG2"));
    const QString es = ffmpegStream(w.dir.path(), QStringLiteral("in.264"), QLatin1String(kMotion),
        {"-c:v", "libx264", "-bf", "3", "-x264-params",
            "keyint=12:min-keyint=12:scenecut=0:open_gop=1:b-pyramid=normal:repeat-headers=1", "-bsf:v",
            "h264_metadata=aud=insert", "-f", "h264"});
    ASSERT_FALSE(es.isEmpty());
    const QList<Unit> units = mediatest::splitAvc(tavrel::test::readAll(es));
    const PictureOrder order = probeOrder(es, "h264");
    ASSERT_EQ(order.displayOfCoded.size(), size_t(units.size()));
    std::vector<int> typeCodes;
    int intra = 0, idr = 0;
    for (int d = 0; d < units.size(); ++d) {
        const char t = order.typeOfCoded[size_t(d)];
        typeCodes.push_back(t == 'I' ? 5 : t == 'P' ? 2 : 0);
        intra += t == 'I';
        idr += units[d].type == 1;
    }
    ASSERT_GT(intra, idr) << "the stream needs non-IDR I pictures";
    ASSERT_TRUE(w.openKorvel());
    for (const Unit &u : units)
        ASSERT_EQ(w.write(u.bytes), 1) << w.conv->m_errorText.toStdString();
    ASSERT_TRUE(w.finish(28));
    EXPECT_EQ(w.conv->m_reorderCount, 0);
    EXPECT_EQ(w.conv->m_countI, intra);
    QByteArray essence, index;
    // Trimming is off, as zero stuffing is cut from MPEG-2 pictures only. The essence built here
    // serves for the sizes and offsets in the index.
    expectedKorvel(units, order.displayOfCoded, typeCodes, false, essence, index);
    const QByteArray entries = w.idxEntries();
    EXPECT_TRUE(entries == index) << tavrel::test::firstDifference(index, entries).toStdString();
}

// VC-1 pictures keep their decoding order (no B pictures); every I picture
// opens a GOP.
TEST(PictureWriterVc1, IntraAndPredictedPicturesInDecodingOrder)
{
    Writer w(QStringLiteral("VC-1 FOR VESTALINE"), QStringLiteral("MPEG2"));
    const QList<Unit> units = mediatest::vc1Stream(QStringLiteral("IPPPKPPIPP"));
    ASSERT_TRUE(w.openKorvel());
    for (const Unit &u : units)
        ASSERT_EQ(w.write(u.bytes), 1) << w.conv->m_errorText.toStdString();
    ASSERT_TRUE(w.finish(73));
    std::vector<int> display, typeCodes;
    for (int d = 0; d < units.size(); ++d) {
        // Decoding and display order are the same, so every expected temporal offset is 0.
        display.push_back(d);
        typeCodes.push_back(units[d].type == 1 ? 5 : 2);
    }
    QByteArray essence, index;
    expectedKorvel(units, display, typeCodes, false, essence, index);
    EXPECT_EQ(w.conv->m_countI, 3);
    EXPECT_EQ(w.conv->m_countP, 7);
    const QByteArray entries = w.idxEntries();
    EXPECT_TRUE(entries == index) << tavrel::test::firstDifference(index, entries).toStdString();
}

// The reorder step of a VC-1 GOP with B pictures: each B shows at once, each
// reference when the next one arrives.
TEST(PictureWriterVc1, ReorderPutsReferencesAfterTheirBPictures)
{
    Writer w(QStringLiteral("VC-1 FOR VESTALINE"), QStringLiteral("MPEG2"));
    // Decoding order I P B B P B B: display order I B B P B B P.
    const int types[] = {5, 2, 0, 0, 2, 0, 0};
    // The P at position 1 is held until the next P arrives, after both B pictures, and lands in
    // slot 3: 3 - 1 = 2. The B at position 2 takes slot 1, so 1 - 2 = -1. The last P is held to
    // the end and gets slot 6: 6 - 4 = 2.
    const int expectedOffsets[] = {0, 2, -1, -1, 2, -1, -1};
    for (int k = 0; k < 7; ++k) {
        auto e = std::make_unique<CMediaConvert::GopEntry>();
        e->entry.picture_type = quint8(types[k]);
        e->gopPosition = k;
        w.conv->m_gopEntries.push_back(std::move(e));
    }
    EXPECT_TRUE(w.conv->reorderGop(73, w.conv->m_displaySlots.data()));
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(int(int8_t(w.conv->m_gopEntries[size_t(k)]->entry.reserved_b)), expectedOffsets[k]) << k;
    // The inverse view, coded position by display slot: slot 1 shows the picture at position 2 and
    // slot 3 the one at position 1.
    const int positions[] = {0, 2, 3, 1, 5, 6, 4};
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(w.conv->m_displaySlots[size_t(k)], positions[k]);
}

// Display positions outside 0..249 count as a reordered GOP; the GOP is then
// incomplete and the picture that closes it fails.
TEST(PictureWriterGop, DisplayPositionsOutsideTheSlotsCountAsReordered)
{
    struct Case {
        const char *name;
        int temporalRef;
        int displayBase;
    } cases[] = {{"beyond 249", 250, 0}, {"far beyond", 100000, 0}, {"below 0", 0, 3}};
    for (const Case &c : cases) {
        Writer w(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
        for (int k = 0; k < 3; ++k) {
            auto e = std::make_unique<CMediaConvert::GopEntry>();
            // Only the middle picture is out of place. The others get k + displayBase, which is k
            // again once the base is taken off; the middle one becomes 250, 100000, or 0 - 3 = -3.
            e->temporalRef = k == 1 ? c.temporalRef : k + c.displayBase;
            e->displayBase = c.displayBase;
            e->gopPosition = k;
            w.conv->m_gopEntries.push_back(std::move(e));
        }
        EXPECT_FALSE(w.conv->reorderGop(2, w.conv->m_displaySlots.data())) << c.name;
        EXPECT_EQ(w.conv->m_reorderCount, 1) << c.name;
        EXPECT_EQ(w.conv->m_warnings.join(QLatin1Char('|')).toStdString(), "Debug: Error detected in GOP") << c.name;
        EXPECT_EQ(w.conv->m_displaySlots[0], 0) << c.name;
        // Slot 1 belongs to the picture that fell outside, so it keeps -1, the mark of an unfilled
        // slot, while its neighbour in slot 0 is placed as usual.
        EXPECT_EQ(w.conv->m_displaySlots[1], -1) << c.name;
    }
}

// The temporal reference has 10 bits: the upper 8 fill the byte after the picture start code, the
// lower 2 the top of the next byte, whose other 6 bits are kept. 300 is stored as 75 (300 >> 2)
// and 0 (300 & 3). A unit without a picture header comes back unchanged.
QByteArray withTemporalReference(QByteArray unit, int temporalRef)
{
    const int at = int(unit.indexOf(QByteArray("\x00\x00\x01\x00", 4)));
    if (at < 0)
        return unit;
    unit[at + 4] = char(temporalRef >> 2);
    unit[at + 5] = char((uint8_t(unit[at + 5]) & 0x3F) | ((temporalRef & 3) << 6));
    return unit;
}

TEST(PictureWriterGop, OutOfRangeTemporalReferenceFailsTheClosingPicture)
{
    Writer w(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
    const QString m2v = ffmpegStream(w.dir.path(), QStringLiteral("in.m2v"), QLatin1String(kMotion),
        {"-c:v", "mpeg2video", "-g", "6", "-bf", "0", "-flags", "+cgop", "-sc_threshold", "1000000000", "-f", "mpeg2video"});
    QList<Unit> units = mediatest::splitMpeg2(tavrel::test::readAll(m2v));
    ASSERT_GE(units.size(), 7);
    units[3].bytes = withTemporalReference(units[3].bytes, 300);
    ASSERT_TRUE(w.openKorvel());
    // All six pictures of the first GOP are accepted, even the changed one, because display
    // positions are looked at only when the GOP closes. The seventh picture opens the next GOP and
    // so gets the error.
    for (int k = 0; k < 6; ++k)
        ASSERT_EQ(w.write(units[k].bytes), 1) << w.conv->m_errorText.toStdString();
    EXPECT_EQ(w.write(units[6].bytes), -1);
    EXPECT_EQ(w.conv->m_errorText.toStdString(), std::string("Error: Failed to reorder gop."));
    EXPECT_EQ(w.conv->m_reorderCount, 1);
}

// A GOP of 250 pictures or more is flushed without reordering.
TEST(PictureWriterGop, LongGopKeepsZeroTemporalOffsets)
{
    Writer w(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
    const QString m2v = ffmpegStream(w.dir.path(), QStringLiteral("in.m2v"), QStringLiteral("testsrc=s=32x32:r=25:d=10.44"),
        {"-c:v", "mpeg2video", "-g", "300", "-bf", "0", "-f", "mpeg2video"});
    QList<Unit> units = mediatest::splitMpeg2(tavrel::test::readAll(m2v));
    // 10.44 seconds at 25 frames a second are 261 pictures, and -g 300 keeps them in a single GOP.
    ASSERT_EQ(units.size(), 261);
    // The 261st picture as an I picture closes a GOP of 260.
    QList<Unit> closing = mediatest::splitMpeg2(tavrel::test::readAll(ffmpegStream(w.dir.path(),
        QStringLiteral("i.m2v"), QStringLiteral("testsrc=s=32x32:r=25:d=0.04"), {"-c:v", "mpeg2video", "-f", "mpeg2video"})));
    ASSERT_EQ(closing.size(), 1);
    units[260] = closing[0];
    ASSERT_TRUE(w.openKorvel());
    for (const Unit &u : units)
        ASSERT_EQ(w.write(u.bytes), 1) << w.conv->m_errorText.toStdString();
    EXPECT_EQ(w.conv->m_gopEntries.size(), 1u);
    const QByteArray entries = w.idxEntries();
    ASSERT_EQ(entries.size(), 260 * 24);
    for (int k = 0; k < 260; ++k)
        EXPECT_EQ(entries[k * 24 + 19], 0) << k;
    // Without B pictures the offsets are zero in either case. The count shows that no reordering
    // was tried, since positions 250 to 259 have no slot and would have raised it.
    EXPECT_EQ(w.conv->m_reorderCount, 0);
}

// Only the frame-rate code of a sequence header changes: 24 becomes 23.976,
// 30 29.97, 60 59.94, when the profile imports integer rates at NTSC rates.
TEST(PictureWriterRate, SequenceHeaderRateCodeBecomesNtsc)
{
    // `code` is the frame-rate code expected in the output. 24 stays at 2 when the option is off,
    // and 25 stays at 3 even when it is on, because it has no NTSC partner.
    struct Case {
        const char *rate;
        const char *text;
        bool importAsNtsc;
        int code;
    } cases[] = {{"24", "24.00", true, 1}, {"30", "30.00", true, 4}, {"60", "60.00", true, 7},
        {"24", "24.00", false, 2}, {"25", "25.00", true, 3}};
    for (const Case &c : cases) {
        Writer w(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
        const QString m2v = ffmpegStream(w.dir.path(), QStringLiteral("in.m2v"),
            QStringLiteral("testsrc=s=64x48:r=%1:d=0.5").arg(QLatin1String(c.rate)),
            {"-c:v", "mpeg2video", "-g", "6", "-bf", "2", "-f", "mpeg2video"});
        const QList<Unit> units = mediatest::splitMpeg2(tavrel::test::readAll(m2v));
        ASSERT_FALSE(units.isEmpty());
        QString deviceType = QStringLiteral("Korvel"), codec = QStringLiteral("MPEG2");
        CProfile profile(deviceType, codec);
        profile.m_importIntegerRatesAsNtsc = c.importAsNtsc;
        CMediaFile &reader = w.conv->m_reader[0];
        reader.m_pProfile = &profile;
        reader.m_source.frameRateText = QLatin1String(c.text);
        reader.m_frameRateText = QLatin1String(c.text);
        ASSERT_TRUE(w.openKorvel());
        QByteArray expected;
        for (const Unit &u : units) {
            ASSERT_EQ(w.write(u.bytes), 1) << w.conv->m_errorText.toStdString();
            QByteArray e = u.bytes;
            // The rate code is the low half of byte 7: four bytes of start code, three of picture
            // size, then the aspect ratio in the high half, which must survive. Units without a
            // sequence header are expected unchanged.
            const int at = int(e.indexOf(QByteArray("\x00\x00\x01\xB3", 4)));
            if (at >= 0)
                e[at + 7] = char((uint8_t(e[at + 7]) & 0xF0) | c.code);
            expected += e + QByteArray((16 - e.size() % 16) % 16, '\0');
        }
        // The profile is declared after the writer and so destroyed before it; the pointer must
        // not be left behind in the reader.
        reader.m_pProfile = nullptr;
        w.conv->m_videoFile.Close();
        const QByteArray written = tavrel::test::readAll(w.path("clip.m2v"));
        EXPECT_TRUE(written == expected) << c.rate << " " << c.importAsNtsc << ": "
                                         << tavrel::test::firstDifference(expected, written).toStdString();
        // ffprobe is a second witness for the changed rates: it must read the new code as a
        // fraction over 1001. The 25 frames a second case has no such fraction and is left out.
        if (c.importAsNtsc && c.code != 3) {
            QProcess p;
            p.start(QStringLiteral("ffprobe"), {"-v", "error", "-f", "mpegvideo", "-select_streams", "v", "-show_entries",
                                                   "stream=r_frame_rate", "-of", "default=nw=1:nk=1", w.path("clip.m2v")});
            p.waitForFinished(30000);
            EXPECT_EQ(p.readAllStandardOutput().trimmed(),
                QByteArray(c.code == 1 ? "24000/1001" : c.code == 4 ? "30000/1001" : "60000/1001"));
        }
    }
}

// A sequence start code cut off by the end of the packet is never patched
// (nor read or written past the packet).
TEST(PictureWriterRate, SequenceStartCodeAtThePacketEndIsLeftAlone)
{
    Writer w(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
    const QString m2v = ffmpegStream(w.dir.path(), QStringLiteral("in.m2v"), QStringLiteral("testsrc=s=64x48:r=24:d=0.2"),
        {"-c:v", "mpeg2video", "-g", "1", "-f", "mpeg2video"});
    const QList<Unit> units = mediatest::splitMpeg2(tavrel::test::readAll(m2v));
    ASSERT_GE(units.size(), 2);
    QString deviceType = QStringLiteral("Korvel"), codec = QStringLiteral("MPEG2");
    CProfile profile(deviceType, codec);
    profile.m_importIntegerRatesAsNtsc = true;
    CMediaFile &reader = w.conv->m_reader[0];
    reader.m_pProfile = &profile;
    reader.m_source.frameRateText = QStringLiteral("24.00");
    reader.m_frameRateText = QStringLiteral("24.00");
    ASSERT_TRUE(w.openKorvel());
    // The picture's own headers stay in front; the tail holds a start code
    // with fewer than 7 bytes after it.
    const int picture = int(units[1].bytes.indexOf(QByteArray("\x00\x00\x01\x00", 4)));
    ASSERT_GE(picture, 0);
    // Starting at the picture header drops a sequence header in front of it. In the seven tail
    // bytes the rate code would be byte 7, one past the end of the packet, so a patch would write
    // outside it.
    const QByteArray packet = units[1].bytes.mid(picture) + QByteArray("\x00\x00\x01\xB3\x04\x00\x2F", 7);
    EXPECT_EQ(w.write(packet), 1) << w.conv->m_errorText.toStdString();
    reader.m_pProfile = nullptr;
    w.conv->m_videoFile.Close();
    // The packet must come out byte for byte, followed only by the padding to 16 bytes.
    EXPECT_TRUE(tavrel::test::readAll(w.path("clip.m2v")) == packet + QByteArray((16 - packet.size() % 16) % 16, '\0'));
}

// Field pictures are refused: the picture structure of the coding extension
// says top or bottom field.
TEST(PictureWriterRefusals, FieldPicturesAreRefused)
{
    // 1 is the top field and 2 the bottom field; a frame picture has 3.
    for (int structure : {1, 2}) {
        Writer w(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
        const QString m2v = ffmpegStream(w.dir.path(), QStringLiteral("in.m2v"), QStringLiteral("testsrc=s=64x48:r=25:d=0.2"),
            {"-c:v", "mpeg2video", "-g", "1", "-f", "mpeg2video"});
        QList<Unit> units = mediatest::splitMpeg2(tavrel::test::readAll(m2v));
        ASSERT_FALSE(units.isEmpty());
        QByteArray &u = units[0].bytes;
        const int pic = int(u.indexOf(QByteArray("\x00\x00\x01\x00", 4)));
        // The search starts at the picture header, because the sequence extension uses the same
        // start code and lies in front of it. The check of the identifier 8 below confirms that
        // the right extension was found.
        const int ext = int(u.indexOf(QByteArray("\x00\x00\x01\xB5", 4), pic));
        ASSERT_GT(ext, pic);
        ASSERT_EQ(uint8_t(u[ext + 4]) >> 4, 8); // picture coding extension
        // The picture structure is the lowest two bits of this byte; the mask keeps the other
        // fields, so the picture differs in nothing else.
        u[ext + 6] = char((uint8_t(u[ext + 6]) & 0xFC) | structure);
        ASSERT_TRUE(w.openKorvel());
        EXPECT_EQ(w.write(u), -1);
        EXPECT_EQ(w.conv->m_errorText.toStdString(), std::string("Error: Application does not support field encoded video file"));
        // The refusal comes before the picture is counted.
        EXPECT_EQ(w.conv->m_videoFrames, 0);
    }
}

// A picture that cannot be scanned: late in the file the import ends with a
// warning that gives the progress measured at the file's position (none once
// it reads 100 %); early it fails.
TEST(PictureWriterRefusals, UnscannablePicture)
{
    // `written` counts the pictures already done, `percentOfFile` sets the read position and
    // `progress` is the progress text on display. Text and position differ on purpose in most
    // rows, because the message has to give the measured position. Without a demuxer there is no
    // position to judge by, and even 150 written pictures do not turn the failure into an end.
    struct Case {
        const char *name;
        bool format;
        int written;
        int percentOfFile;
        const char *progress;
        int result;
        const char *error;
        bool warned;
    } cases[] = {
        {"no demuxer", false, 150, 50, "40 %", -1, "Error: Cannot scan picture.", false},
        {"early", true, 3, 10, "3 %", -1, "Error: Cannot scan picture 3. Error reading file position %1", false},
        {"after 100 pictures", true, 120, 10, "47 %", 0, "Warning : Unable to scan picture 120. Process completed at %2.",
            true},
        {"past a fifth of the file", true, 3, 25, "21 %", 0,
            "Warning : Unable to scan picture 3. Process completed at %2.", true},
        {"at the end", true, 120, 100, "100 %", 0, "", false},
    };
    for (const Case &c : cases) {
        Writer w(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
        const QString m2v = ffmpegStream(w.dir.path(), QStringLiteral("in.m2v"), QLatin1String(kMotion),
            {"-c:v", "mpeg2video", "-g", "1", "-f", "mpeg2video"});
        AVFormatContext *ctx = nullptr;
        ASSERT_EQ(avformat_open_input(&ctx, QFile::encodeName(m2v).constData(), nullptr, nullptr), 0);
        const int64_t size = avio_size(ctx->pb);
        const int64_t position = size * c.percentOfFile / 100;
        // Moves only the byte position that the writer will ask for; no packet is read from the
        // file.
        ASSERT_GE(avio_seek(ctx->pb, position, SEEK_SET), 0);
        CMediaFile &reader = w.conv->m_reader[0];
        reader.m_pVideoInput = c.format ? ctx : nullptr;
        w.conv->m_videoFrames = c.written;
        w.conv->m_progressText = QLatin1String(c.progress);
        ASSERT_TRUE(w.openKorvel());
        // A sequence start code followed by filler without any picture header, so the scan has
        // nothing to find.
        w.queue(QByteArray("\x00\x00\x01\xB3\x12\x34\x56", 7) + QByteArray(40, '\x55'));
        EXPECT_EQ(w.conv->writeCompressedPicture(0), c.result) << c.name;
        // The percentage is computed again from the position and not taken from the case, because
        // both divisions round down: for a size of 1001, 25 % is position 250, and 250 * 100 /
        // 1001 gives 24.
        EXPECT_EQ(w.conv->m_errorText.toStdString(),
            QString::fromLatin1(c.error)
                .replace(QStringLiteral("%1"), QString::number(position))
                .replace(QStringLiteral("%2"), QStringLiteral("%1 %").arg(position * 100 / size))
                .toStdString())
            << c.name;
        // A late end reports one text twice, as warning and as error text; at 100 % both stay
        // empty.
        EXPECT_EQ(w.conv->m_warnings.join(QLatin1Char('|')).toStdString(), c.warned ? w.conv->m_errorText.toStdString() : "")
            << c.name;
        if (c.result == 0) {
            // An import that ends early still has to take the packet out of the queue; the text
            // shown is for the case where it did not.
            EXPECT_EQ(reader.m_videoQueue.FindPacket(0), nullptr) << c.name << ": the packet stays queued";
        }
        // Detached before the context is freed, so the reader, which lives until the end of the
        // loop body, holds no dangling pointer.
        reader.m_pVideoInput = nullptr;
        avformat_close_input(&ctx);
    }
}

TEST(PictureWriterQueue, UnusableMissingAndRepeatedPackets)
{
    Writer w(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"));
    const QString m2v = ffmpegStream(w.dir.path(), QStringLiteral("in.m2v"), QStringLiteral("testsrc=s=64x48:r=25:d=0.2"),
        {"-c:v", "mpeg2video", "-g", "1", "-f", "mpeg2video"});
    const QList<Unit> units = mediatest::splitMpeg2(tavrel::test::readAll(m2v));
    ASSERT_GE(units.size(), 2);
    ASSERT_TRUE(w.openKorvel());
    CMediaFile &reader = w.conv->m_reader[0];

    // Nothing is queued yet, so the packet for frame 0 cannot be found.
    EXPECT_EQ(w.conv->writeCompressedPicture(0), -1);
    EXPECT_EQ(w.conv->m_errorText.toStdString(), std::string("Error: Failed to get packet id 0"));

    w.queue(units[0].bytes, 1, false);
    // 5 tells the caller that the frame was skipped: the reader moves on to frame 1, but no
    // picture is written or counted.
    EXPECT_EQ(w.conv->writeCompressedPicture(0), 5);
    EXPECT_EQ(reader.m_currentFrame, 1);
    EXPECT_EQ(w.conv->m_videoFrames, 0);

    // One packet used three times gives three pictures. The reader stays on frame 1 for the first
    // two and moves to 2 with the third, after which the packet is gone from the queue.
    w.queue(units[1].bytes, 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(w.conv->writeCompressedPicture(0), 1) << w.conv->m_errorText.toStdString();
        EXPECT_EQ(reader.m_currentFrame, k < 2 ? 1 : 2);
    }
    EXPECT_EQ(w.conv->m_videoFrames, 3);
    EXPECT_EQ(reader.m_videoQueue.FindPacket(1), nullptr);
    ASSERT_TRUE(w.finish(2));
    const QByteArray entries = w.idxEntries();
    const QByteArray data = trimmedStuffing(units[1].bytes);
    // Distance between two copies in the file: the trimmed size rounded up to 16 bytes.
    const quint64 step = quint64(data.size() + (16 - data.size() % 16) % 16);
    const quint8 type = hasGopHeader(data) ? 5 : 1;
    // The copies are full pictures of their own, numbered 0 to 2 at offsets 0, step and 2 * step.
    // The entries start at 0 because the skipped frame left no trace in the index.
    EXPECT_TRUE(entries == idxEntry(0, 0, quint32(data.size()), type, 0) + idxEntry(step, 1, quint32(data.size()), type, 0)
            + idxEntry(2 * step, 2, quint32(data.size()), type, 0));
}

TEST(PictureWriterQueue, NoIndexEntriesWithoutExtraFiles)
{
    Writer w(QStringLiteral("MPEG2"), QStringLiteral("MPEG2"), true);
    const QString m2v = ffmpegStream(w.dir.path(), QStringLiteral("in.m2v"), QStringLiteral("testsrc=s=64x48:r=25:d=0.6"),
        {"-c:v", "mpeg2video", "-g", "6", "-bf", "2", "-f", "mpeg2video"});
    // The test opens the index file itself, so the empty result below shows that the writer left
    // it alone and not that the file was absent.
    ASSERT_TRUE(w.openKorvel());
    for (const Unit &u : mediatest::splitMpeg2(tavrel::test::readAll(m2v)))
        ASSERT_EQ(w.write(u.bytes), 1) << w.conv->m_errorText.toStdString();
    ASSERT_TRUE(w.finish(2));
    EXPECT_TRUE(w.conv->m_gopEntries.empty());
    EXPECT_TRUE(w.idxEntries().isEmpty());
}

// The description of a 25 frames a second MPEG-2 track of the named
// standard.
KrvMedia trackMedia(const char *standard, int width, int height, int chroma)
{
    KrvMedia media;
    // The loop runs to the end, so with equal names the last match counts; without a match
    // video_standard keeps its initial value.
    for (int i = 0; i < kVideoStandardCount; ++i)
        if (QLatin1String(videoStandards[i].name) == QLatin1String(standard))
            media.video_standard = i;
    media.frame_rate_num = 25;
    media.frame_rate_den = 1;
    media.video_width = width;
    media.video_height = height;
    media.video_chroma = chroma;
    return media;
}

// Vestaline MPEG-2 pictures go into the MXF track file, which FFmpeg reads
// back picture for picture.
TEST(PictureWriterMxf, VestalineTrackReadsBack)
{
    Writer w(QStringLiteral("MPEG2 FOR VESTALINE"), QStringLiteral("MPEG2 FOR VESTALINE"));
    const QString m2v = ffmpegStream(w.dir.path(), QStringLiteral("in.m2v"), QStringLiteral("testsrc=s=1920x1080:r=25:d=0.6"),
        {"-c:v", "mpeg2video", "-g", "6", "-bf", "2", "-b:v", "8M", "-f", "mpeg2video"});
    const QList<Unit> units = mediatest::splitMpeg2(tavrel::test::readAll(m2v));
    KrvMedia media = trackMedia("1080 25p", 1920, 1080, 2);
    media.stream_type = 10;
    // Gives the track a fixed UUID, bytes 0x20 to 0x2F, that is not all zero.
    for (int i = 0; i < 16; ++i)
        media.video_uuid.bytes[i] = quint8(0x20 + i);
    ASSERT_TRUE(w.conv->m_videoFile.OpenWrite(FILE_MXF_MPEG2, w.path("clip.v.mxf"), &media, 4, 8, &media))
        << w.conv->m_videoFile.LastError().toStdString();
    for (const Unit &u : units)
        ASSERT_EQ(w.write(u.bytes), 1) << w.conv->m_errorText.toStdString();
    // The track must be closed, and closed without error, before ffprobe can be expected to read
    // it.
    ASSERT_TRUE(w.conv->m_videoFile.Close());
    EXPECT_FALSE(QFile::exists(w.path("clip.idx")));
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {"-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                                           "stream=codec_name,nb_read_frames", "-of", "default=nw=1:nk=1", w.path("clip.v.mxf")});
    p.waitForFinished(60000);
    // ffprobe prints the codec name and then the number of frames it decoded: 0.6 seconds at 25
    // frames a second make 15.
    EXPECT_EQ(p.readAllStandardOutput().trimmed(), QByteArray("mpeg2video\n") + QByteArray::number(units.size()));
}

// A stereoscopic pair into one Vestaline track: each eye keeps its own GOP
// bookkeeping while their pictures alternate, so long GOPs pass; the track
// indexes both pictures of a frame by the left one, so a right eye coded in
// other GOPs is refused at its first picture that differs.
TEST(PictureWriterMxf, PairOfEyesInOneTrack)
{
    for (const bool sameGops : { true, false }) {
        SCOPED_TRACE(sameGops ? "same GOPs" : "right eye in shorter GOPs");
        Writer w(QStringLiteral("MPEG2 FOR VESTALINE"), QStringLiteral("MPEG2 FOR VESTALINE"));
        CTask *task = w.full.tasks.first();
        // The second input is what makes the task a pair; the Writer itself sets up a task without
        // inputs.
        task->job.inputs.append(new CMyInputSource(QStringLiteral("left.m2v"), false, QString()));
        task->job.inputs.append(new CMyInputSource(QStringLiteral("right.m2v"), false, QString()));
        w.conv->m_reader[1].m_currentFrame = 0;
        // 0.48 seconds at 25 frames a second give 12 pictures per eye. Both eyes show the same
        // source and differ, in the second round, only in GOP length.
        const QList<Unit> eyes[2] = {
            mediatest::splitMpeg2(tavrel::test::readAll(ffmpegStream(w.dir.path(), QStringLiteral("l.m2v"),
                QStringLiteral("testsrc=s=352x288:r=25:d=0.48"),
                { "-c:v", "mpeg2video", "-g", "6", "-bf", "2", "-flags", "+cgop", "-sc_threshold", "1000000000", "-f", "mpeg2video" }))),
            mediatest::splitMpeg2(tavrel::test::readAll(ffmpegStream(w.dir.path(), QStringLiteral("r.m2v"),
                QStringLiteral("testsrc=s=352x288:r=25:d=0.48"),
                { "-c:v", "mpeg2video", "-g", sameGops ? "6" : "3", "-bf", "2", "-flags", "+cgop", "-sc_threshold", "1000000000", "-f", "mpeg2video" }))),
        };
        ASSERT_EQ(eyes[0].size(), 12);
        ASSERT_EQ(eyes[1].size(), 12);
        KrvMedia media = trackMedia("PAL", 352, 288, 1);
        media.dual3d = 1;
        ASSERT_TRUE(w.conv->m_videoFile.OpenWrite(FILE_MXF_MPEG2, w.path("pair.v.mxf"), &media, 4, 8, &media))
            << w.conv->m_videoFile.LastError().toStdString();
        int failedAt = -1;
        for (int k = 0; k < 12 && failedAt < 0; ++k) {
            for (int eye = 0; eye < 2 && failedAt < 0; ++eye) {
                // Each eye has a queue of its own, so Writer::queue(), which fills that of reader
                // 0, cannot be used here.
                CStream &q = w.conv->m_reader[eye].m_videoQueue;
                const int slot = q.FindFreeSlot();
                ASSERT_GE(slot, 0);
                const QByteArray &b = eyes[eye][k].bytes;
                ASSERT_TRUE(q.StorePacket(slot, b.constData(), b.size(), 0, 0, false, false, true, true, nullptr, -1, 1));
                if (w.conv->writeCompressedPicture(eye) != 1)
                    failedAt = 2 * k + eye;
            }
        }
        if (sameGops) {
            EXPECT_EQ(failedAt, -1) << w.conv->m_errorText.toStdString();
            // Pictures of both eyes are counted, 2 * 12.
            EXPECT_EQ(w.conv->m_videoFrames, 24);
        } else {
            // The right eye's second coded picture is shown elsewhere in its
            // shorter GOP than the left one's.
            EXPECT_EQ(failedAt, 3);
            EXPECT_EQ(w.conv->m_errorText.toStdString(),
                "Error: Picture 1 of the right eye is not coded as its left one: the eyes do not share one GOP "
                "structure.");
        }
    }
}

TEST(PictureWriterJpeg2000, PacketsGoStraightToTheTrack)
{
    Writer w(QStringLiteral("JP2K FOR DCINEMA"), QStringLiteral("JP2K FOR DCINEMA"));
    // An empty queue fails here as it does for MPEG-2, but with a text of its own.
    EXPECT_EQ(w.conv->writeCompressedPicture(0), -1);
    EXPECT_EQ(w.conv->m_errorText.toStdString(), std::string("Error: Failed to get frame id : 0."));
    w.queue(QByteArray(100, 'j'), 1, false);
    EXPECT_EQ(w.conv->writeCompressedPicture(0), 5);
    w.queue(QByteArray(100, 'j'));
    // No track file has been opened, so the write itself fails. The number in the text is still 0:
    // the unusable packet before it was skipped and does not count.
    EXPECT_EQ(w.conv->writeCompressedPicture(0), -1);
    EXPECT_TRUE(w.conv->m_errorText.endsWith(QStringLiteral(" (frame 0)"))) << w.conv->m_errorText.toStdString();
    // JPEG 2000 pictures are not grouped, so none may be left waiting for a GOP to close.
    EXPECT_TRUE(w.conv->m_gopEntries.empty());
}

} // namespace cvC_test

} // namespace picturewriter_test_unit
