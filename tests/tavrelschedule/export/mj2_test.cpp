// The MJ2 video-only export: codestreams copied packet for packet (FFmpeg
// reads them back) from both stored forms, its progress, the refused clip
// types and a full disk.

#include "exportfixture.h"

#include "../mediafile/essencefixture.h"

#include "mediafile/myfile.h"

#include <QFileInfo>
#include <QtEndian>

#include <cstring>

namespace mj2_test_unit {

using namespace exporttest;

namespace
{

// A codestream in a 'jp2c' box, as raw essence stores a field.
QByteArray boxed(const QByteArray &codestream)
{
    // The length written first is big-endian and counts the box's own eight header bytes, so a
    // codestream of 100 bytes is stored with a length of 108, followed by the four type
    // characters.
    QByteArray b(8, '\0');
    qToBigEndian<quint32>(quint32(codestream.size() + 8), b.data());
    std::memcpy(b.data() + 4, "jp2c", 4);
    return b + codestream;
}

// The boxes of one sample: type and contents, in order; an empty list when
// the sample is not a run of boxes.
std::vector<std::pair<QByteArray, QByteArray>> boxesOf(const QByteArray &sample)
{
    std::vector<std::pair<QByteArray, QByteArray>> out;
    qsizetype at = 0;
    while (at + 8 <= sample.size()) {
        const quint32 len = qFromBigEndian<quint32>(sample.constData() + at);
        // A length below 8 cannot cover its own header: the subtraction further down would wrap
        // round, and a length of 0 would keep the loop on the same spot. Both that and a box
        // running past the sample give the empty list, so a caller checking the count sees the
        // failure.
        if (len < 8 || at + qsizetype(len) > sample.size())
            return {};
        out.emplace_back(sample.mid(at + 4, 4), sample.mid(at + 8, len - 8));
        at += len;
    }
    // One to seven bytes left over end the loop without forming a box header, so they are caught
    // here.
    if (at != sample.size())
        return {};
    return out;
}

// Builds clips holding the same pictures in either stored form, raw essence with an index or an
// MXF track file, and exports them through a task as the program would. The tests give each clip
// its own title, since the essence names are derived from it.
class Mj2 : public ExportTest
{
protected:
    KrvMedia mj2Media(const QString &title, int streamType, qint32 last)
    {
        KrvMedia m = media(title, 11);
        m.stream_type = streamType;
        m.enc_type = "JP2K FOR Z4";
        m.video_standard = standardRow("1080 25p");
        m.frame_rate_num = 25;
        m.video_width = 1920;
        m.video_height = 1080;
        // The number of the last picture, not a count: five pictures are given as 4, and -1 makes
        // a clip without pictures.
        m.video_frames = last;
        m.video_path = title + ".j2k";
        return m;
    }

    // Raw essence with its ".vid.idx" index; with `fields` each picture is
    // two boxed codestreams, the entry giving the first one's size.
    QString rawClip(KrvMedia m, const std::vector<QByteArray> &frames, bool fields = false)
    {
        QByteArray essence;
        QList<IndexedFrame> entries;
        // With fields the step is two and the second field is read without a bounds check, so the
        // list must hold an even number of codestreams.
        for (size_t i = 0; i < frames.size(); i += fields ? 2 : 1) {
            const quint64 at = quint64(essence.size());
            essence += fields ? boxed(frames[i]) : frames[i];
            if (fields)
                essence += boxed(frames[i + 1]);
            // The size is whatever this picture added to the essence, box headers included. Fields
            // of 100 and 120 bytes give an entry of 236 bytes whose first field takes 108; a
            // picture stored whole has 0 there.
            entries << IndexedFrame { at, quint32(quint64(essence.size()) - at),
                fields ? quint32(frames[i].size() + 8) : 0 };
        }
        return makeClip(m, { { m.video_path, essence }, { m.video_path + ".vid.idx", frameIndex(entries, 32) } });
    }

    QString mxfClip(KrvMedia m, const std::vector<QByteArray> &frames)
    {
        m.video_path = m.title + ".mxf";
        // The clip folder has to exist before the track file can be opened inside it, and the path
        // is changed first so that the clip is described with the MXF name.
        const QString folder = makeClip(m, {});
        MyFile f;
        EXPECT_TRUE(f.OpenWrite(FILE_MXF_JPEG2000, folder + "/" + m.video_path, &m, 0, 0, &m));
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_TRUE(f.WriteFrame(qint64(i), frames[i].constData(), frames[i].size()));
        EXPECT_TRUE(f.Close(0)) << f.LastError().toStdString();
        return folder;
    }

    ReportLine run(const QString &clip, const QString &dest)
    {
        task(QStringLiteral("MJ2 video only file"), { clip }, dest);
        runNow();
        return lastLine();
    }
};

TEST_F(Mj2, CodestreamsAreCopiedFromBothStoredForms)
{
    // Real codestreams, because ffprobe has to recognise the codec in the result. Comparing size
    // and MD5 packet by packet shows that nothing was encoded again or reordered.
    const std::vector<QByteArray> frames = essencetest::jpeg2000Frames(tmp.path(), 64, 32, 5);
    ASSERT_EQ(frames.size(), 5u);
    struct Form {
        const char *name;
        QString clip;
    } forms[] = { { "raw", rawClip(mj2Media("Raw", 10, 4), frames) }, { "mxf", mxfClip(mj2Media("Mxf", 10, 4), frames) } };
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        const QString dest = out + "/" + f.name + ".mj2";
        const ReportLine l = run(f.clip, dest);
        EXPECT_EQ(l.status, "Done") << l.report.toStdString();
        EXPECT_EQ(l.report, "MJ2 video file has been successfully created.");
        const auto packets = essencetest::packetMd5s(dest);
        // Stops the test on a wrong count, as the loop below indexes the packets by frame number.
        ASSERT_EQ(packets.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(packets[i].first, frames[i].size());
            EXPECT_EQ(packets[i].second, essencetest::md5(frames[i]));
        }
        const std::string codec = essencetest::run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + essencetest::sh(dest));
        EXPECT_EQ(codec, "jpeg2000\n");
    }
}

// Interlaced pictures: each field in a 'jp2c' box of its own within the
// sample, and the sample description says two fields; OpenJPEG decodes
// every field, which holds half the lines.
TEST_F(Mj2, FieldsOfAnInterlacedPictureInBoxesOfTheirOwn)
{
    // Six fields of 16 lines make three pictures, hence the last picture number 2 for both clips,
    // even though the track file receives six frames.
    const std::vector<QByteArray> fields = essencetest::jpeg2000Frames(tmp.path(), 64, 16, 6);
    ASSERT_EQ(fields.size(), 6u);
    KrvMedia raw = mj2Media("Fields", 10, 2), track = mj2Media("FieldsMxf", 10, 2);
    raw.video_standard = track.video_standard = standardRow("1080 50i");
    // the track file holds the fields as frames of their own
    struct Form {
        const char *name;
        QString clip;
    } forms[] = { { "raw", rawClip(raw, fields, true) }, { "mxf", mxfClip(track, fields) } };
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        const QString dest = out + "/" + f.name + ".mj2";
        const ReportLine l = run(f.clip, dest);
        ASSERT_EQ(l.status, "Done") << l.report.toStdString();
        const std::string order = essencetest::run("ffprobe -v error -show_entries stream=field_order,r_frame_rate -of default=nw=1 "
            + essencetest::sh(dest));
        EXPECT_NE(order.find("field_order=tt\n"), std::string::npos) << order;
        // The rate counts pictures, not fields, so it stays at 25 for 50i.
        EXPECT_NE(order.find("r_frame_rate=25/1\n"), std::string::npos) << order;
        // the samples where ffprobe finds them
        const QByteArray file = tavrel::test::readAll(dest);
        // ffprobe prints the size before the position whatever order is asked for, so the first
        // column is the length and the second the offset.
        const QStringList where = QString::fromStdString(essencetest::run("ffprobe -v error -select_streams v:0 "
            "-show_entries packet=pos,size -of csv=p=0 " + essencetest::sh(dest))).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(where.size(), 3);
        for (int n = 0; n < 3; ++n) {
            const QStringList ps = where[n].split(',');
            ASSERT_EQ(ps.size(), 2);
            const QByteArray sample = file.mid(ps[1].toLongLong(), ps[0].toLongLong());
            const auto boxes = boxesOf(sample);
            ASSERT_EQ(boxes.size(), 2u) << n;
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(boxes[size_t(k)].first, QByteArray("jp2c")) << n;
                // Picture n owns fields 2n and 2n + 1: the second box of picture 1 must equal
                // field 3.
                EXPECT_TRUE(boxes[size_t(k)].second == fields[size_t(2 * n + k)]) << n << " " << k;
                const QString cs = tmp.filePath(QStringLiteral("field.j2c"));
                ASSERT_TRUE(tavrel::test::writeAll(cs, boxes[size_t(k)].second));
                const QString png = tmp.filePath(QStringLiteral("field.png"));
                // The name is reused for every field, so a picture left from the previous one
                // would hide a failed decode.
                QFile::remove(png);
                essencetest::run("opj_decompress -i " + essencetest::sh(cs) + " -o " + essencetest::sh(png) + " >/dev/null 2>&1");
                EXPECT_GT(QFileInfo(png).size(), 0) << n << " " << k;
            }
        }
    }
}

TEST_F(Mj2, ProgressOfAClipOf250Pictures)
{
    // Two and a half pictures to each percent, so no value is skipped. The contents are plain
    // patterns, which is enough here because the packets are only copied and counted.
    std::vector<QByteArray> frames;
    for (int i = 0; i < 250; ++i)
        frames.push_back(pattern(30 + i % 5, i));
    const ReportLine l = run(rawClip(mj2Media("Long", 10, 249), frames), out + "/long.mj2");
    EXPECT_EQ(l.status, "Done") << l.report.toStdString();
    EXPECT_EQ(l.progress, "100%");
    QStringList progress;
    for (const ReportLine &r : report())
        if (r.report == "Exporting MJ2 video file from database Long.")
            progress << r.progress;
    // The report keeps a line only when it changes: every percent shows.
    progress.removeDuplicates();
    // The running lines go from "0 %" to "99 %" with a space; the closing line checked above reads
    // "100%" without one.
    QStringList want;
    for (int p = 0; p < 100; ++p)
        want << QStringLiteral("%1 %").arg(p);
    EXPECT_EQ(progress, want);
    EXPECT_EQ(essencetest::packetMd5s(out + "/long.mj2").size(), 250u);
}

TEST_F(Mj2, RefusedTypesEmptyClipsAndFullDisks)
{
    // Stream type 11 is turned down before any output exists, so the folder must still be empty.
    const ReportLine refused = run(rawClip(mj2Media("Dci", 11, 0), { pattern(40, 1) }), out + "/dci.mj2");
    EXPECT_EQ(refused.status, "Failed");
    EXPECT_EQ(refused.report, "Error: Source file is not a mj2 file");
    EXPECT_EQ(entries(out), QStringList());

    // The essence holds a picture, but the last picture number of -1 decides: the export succeeds
    // with a file that has no packets.
    const ReportLine empty = run(rawClip(mj2Media("None", 10, -1), { pattern(40, 1) }), out + "/none.mj2");
    EXPECT_EQ(empty.status, "Done") << empty.report.toStdString();
    EXPECT_EQ(entries(out), QStringList { "none.mj2" });
    EXPECT_EQ(essencetest::packetMd5s(out + "/none.mj2").size(), 0u);

    std::vector<QByteArray> big;
    for (int i = 0; i < 6; ++i)
        big.push_back(pattern(400000, i));
    // Built before the small file system is set up, so only the export's output, about 2400000
    // bytes of pictures, has to fit there.
    const QString clip = rawClip(mj2Media("Big", 10, 5), big);
    const QStringList lines = essencetest::inSmallFileSystem(1024, [&](const QString &fs) {
        task(QStringLiteral("MJ2 video only file"), { clip }, fs + "/big.mj2");
        worker.setFullTask(fullTask.get());
        worker.cancelFlag = false;
        // The export runs only if the clip loads; the outcome, the error text and the names left
        // on the disk come back as strings to be checked outside.
        const bool ok = worker.clip.loadFolder(4, clip) && worker.exportMj2();
        return QStringList { QString::number(ok), worker.errorText, entries(fs).join(' ') };
    });
    ASSERT_GE(lines.size(), 2) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], "0");
    EXPECT_TRUE(lines[1].endsWith("Disk is full.")) << lines[1].toStdString();
    // Reads as an empty string when the third entry is absent, which also means that no file was
    // left.
    EXPECT_FALSE(lines.value(2).contains("big.mj2"));
}

// A cancel after the first picture: the MJ2 file is published only when
// complete, so nothing is left at the destination.
TEST_F(Mj2, CancelAfterTheFirstPictureLeavesNothing)
{
    std::vector<QByteArray> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back(pattern(1000 + i, i));
    // The closing 0 is the number of the picture after which the cancel comes, so three of the
    // four are still to be written.
    const ReportLine l = runCancelledAfter(QStringLiteral("MJ2 video only file"),
        rawClip(mj2Media("Stop", 10, 3), frames), out + "/stop.mj2", 0);
    EXPECT_EQ(l.status, "Cancelled");
    EXPECT_EQ(entries(out), QStringList());
}

} // namespace

} // namespace mj2_test_unit
