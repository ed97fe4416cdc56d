// The JPEG 2000 image sequence export: file names, codestreams copied byte
// for byte, device fields wrapped into JP2 files that OpenJPEG decodes, both
// stored forms of device clips, cancels and refusals.

#include "exportfixture.h"

#include "../mediafile/essencefixture.h"

#include "mediafile/myfile.h"

#include <QtEndian>

namespace sequence_test_unit {

using namespace exporttest;

namespace
{

QByteArray bytesOf(int size, int seed)
{
    // These bytes are no valid codestream. They serve the tests in which frames are copied without
    // being parsed; tests that wrap or decode use essencetest::jpeg2000Frames instead.
    return pattern(size, seed);
}

// The width and height opj_dump reads from a JP2 file's image header.
QString jp2Size(const QString &path)
{
    const std::string out = essencetest::run("opj_dump -i " + essencetest::sh(path) + " 2>/dev/null");
    const QString text = QString::fromStdString(out);
    // x1 and y1 are the far corner of the image area, which equals width and height as long as the
    // origin is 0. The fallback text makes a failed dump visible in the comparison message.
    const QRegularExpression re(QStringLiteral("x1=(\\d+), y1=(\\d+)"));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1) + "x" + m.captured(2) : QStringLiteral("<no image header>");
}

// Whether opj_decompress decodes the file.
bool decodes(const QString &path, const QString &scratch)
{
    const QString out = scratch + "/decoded.ppm";
    // An output left from an earlier call would otherwise pass the size check below even if this
    // decode wrote nothing.
    QFile::remove(out);
    const int r = std::system(("opj_decompress -i " + essencetest::sh(path) + " -o " + essencetest::sh(out)
        + " >/dev/null 2>&1").c_str());
    return r == 0 && QFileInfo(out).size() > 0;
}

// The helpers build one set of frames either as an MXF track or as raw essence with an index, so
// the same expectations can be run against both stored forms.
class Sequence : public ExportTest
{
protected:
    KrvMedia jpegMedia(const QString &title, int streamType, const char *standard, qint32 lastFrame)
    {
        KrvMedia m = media(title, 5);
        m.stream_type = streamType;
        m.video_standard = standardRow(standard);
        // Rate and size come from the row of the standard, so a 1080 50i clip says 1080 lines even
        // though each stored field has 540.
        m.frame_rate_num = videoStandards[m.video_standard].rateNum;
        m.frame_rate_den = videoStandards[m.video_standard].rateDen;
        m.video_width = videoStandards[m.video_standard].width;
        m.video_height = videoStandards[m.video_standard].height;
        m.bit_precision = 8;
        m.video_chroma = 2;
        // This is the last picture's number, not a count, and for field clips it counts pictures
        // of two fields: four fields give 1.
        m.video_frames = lastFrame;
        m.video_path = title + (streamType == 11 ? "_video.mxf" : ".mxf");
        if (streamType == 10 || streamType == 13)
            m.enc_type = "JP2K FOR Z4";
        return m;
    }

    // A clip whose video is a JPEG 2000 MXF track of these frames.
    QString mxfClip(KrvMedia m, const std::vector<QByteArray> &frames)
    {
        // The clip folder is made first, without essence, because the MXF file is then written
        // into it.
        const QString folder = makeClip(m, {});
        MyFile f;
        EXPECT_TRUE(f.OpenWrite(FILE_MXF_JPEG2000, folder + "/" + m.video_path, &m, 0, 0, &m)) << f.LastError().toStdString();
        // Frames are numbered from 0 in vector order; for field clips each field is a frame of its
        // own.
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_TRUE(f.WriteFrame(qint64(i), frames[i].constData(), frames[i].size())) << f.LastError().toStdString();
        EXPECT_TRUE(f.Close(0)) << f.LastError().toStdString();
        return folder;
    }

    // The same frames as raw essence, two fields to an index entry when
    // `fieldPairs` is set.
    QString rawClip(KrvMedia m, const std::vector<QByteArray> &frames, bool fieldPairs)
    {
        // m is a copy, so changing the path here does not touch the caller's media, which can be
        // used for mxfClip as well.
        m.video_path = m.title + ".j2k";
        QByteArray essence;
        QList<IndexedFrame> entries;
        // With fieldPairs each step takes two vector elements, so the number of frames must be
        // even; frames[i + 1] is read without a check.
        for (size_t i = 0; i < frames.size(); i += fieldPairs ? 2 : 1) {
            const quint64 at = quint64(essence.size());
            essence += frames[i];
            quint32 first = 0;
            if (fieldPairs) {
                first = quint32(frames[i].size());
                essence += frames[i + 1];
            }
            // The entry size spans everything added since `at`. Two fields of 100 and 120 bytes
            // give size 220 with a first-field size of 100, which tells where the second begins.
            // For single frames the first-field size stays 0.
            entries << IndexedFrame { at, quint32(quint64(essence.size()) - at), first };
        }
        return makeClip(m, { { m.video_path, essence }, { m.video_path + ".vid.idx", frameIndex(entries, 32) } });
    }

    ReportLine run(const QString &clip, const QString &dest)
    {
        // dest is a folder, not a file name: the export makes a folder named after the clip title
        // in it.
        task(QStringLiteral("JPEG 2000 image sequence"), { clip }, dest);
        runNow();
        return lastLine();
    }
};

TEST(SequenceNames, FieldsEyesAndLongNumbers)
{
    // The index counts stored pictures, fields changing fastest, then eyes. With two fields in
    // stereo, 6 / 4 gives picture 1 and the remainder 2 means right eye, top field. Numbers are
    // padded to six digits, and longer ones are written in full.
    struct Case {
        qint64 i;
        int fields;
        bool stereo;
        const char *name;
    } cases[] = {
        { 0, 1, false, "/o/T/T_000000.jp2" },
        { 1234567, 1, false, "/o/T/T_1234567.jp2" },
        { 2, 2, false, "/o/T/T_000001_top.jp2" },
        { 3, 2, false, "/o/T/T_000001_bottom.jp2" },
        { 2, 1, true, "/o/T/left_T_000001.jp2" },
        { 3, 1, true, "/o/T/right_T_000001.jp2" },
        { 4, 2, true, "/o/T/left_T_000001_top.jp2" },
        { 5, 2, true, "/o/T/left_T_000001_bottom.jp2" },
        { 6, 2, true, "/o/T/right_T_000001_top.jp2" },
        { 7, 2, true, "/o/T/right_T_000001_bottom.jp2" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(sequencePictureName("/o/T/", "T", "jp2", c.i, c.fields, c.stereo), c.name);
}

TEST_F(Sequence, DigitalCinemaCodestreamsAreCopied)
{
    // The sizes differ, down to a frame of 5 bytes, so a mixed-up length or order would show. The
    // bytes need not be JPEG 2000, as type 11 frames are copied as they are.
    const std::vector<QByteArray> frames = { bytesOf(300, 1), bytesOf(411, 2), bytesOf(5, 3) };
    const QString clip = mxfClip(jpegMedia("Dci", 11, "2K 24p", 2), frames);
    const ReportLine l = run(clip, out);
    EXPECT_EQ(l.status, "Done") << l.report.toStdString();
    EXPECT_EQ(l.report, "JPEG2000 image sequence has been successfully created.");
    EXPECT_EQ(entries(out + "/Dci"), (QStringList { "Dci_000000.j2c", "Dci_000001.j2c", "Dci_000002.j2c" }));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(tavrel::test::readAll(out + QStringLiteral("/Dci/Dci_%1.j2c").arg(i, 6, 10, QLatin1Char('0'))) == frames[i]);
}

TEST_F(Sequence, DeviceFieldsBecomeJp2FilesInBothStoredForms)
{
    // The OpenJPEG tools are required: without them the test fails here instead of reporting
    // confusing size or decode errors later.
    ASSERT_TRUE(essencetest::installed("opj_decompress") && essencetest::installed("opj_dump"));
    const std::vector<QByteArray> fields = essencetest::jpeg2000Frames(tmp.path(), 1920, 540, 4);
    ASSERT_EQ(fields.size(), 4u);
    // Last picture 1 means two interlaced pictures, which matches the four fields generated above.
    const KrvMedia m = jpegMedia("Hd", 10, "1080 50i", 1);
    // The list is in sorted order, which puts bottom before top, although the top field is stored
    // first.
    const QStringList names { "Hd_000000_bottom.jp2", "Hd_000000_top.jp2", "Hd_000001_bottom.jp2", "Hd_000001_top.jp2" };
    struct Form {
        const char *name;
        QString clip;
    } forms[] = { { "mxf", mxfClip(m, fields) }, { "raw", rawClip(m, fields, true) } };
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        // Each form gets its own folder, since both clips have the title Hd and would otherwise
        // write to the same place.
        const QString dest = out + "/" + f.name;
        ASSERT_TRUE(QDir().mkpath(dest));
        const ReportLine l = run(f.clip, dest);
        EXPECT_EQ(l.status, "Done") << l.report.toStdString();
        EXPECT_EQ(entries(dest + "/Hd"), names);
        for (const QString &n : names) {
            // The JP2 header must give the size of one field, 540 lines, and not the clip's 1080.
            EXPECT_EQ(jp2Size(dest + "/Hd/" + n), "1920x540") << n.toStdString();
            EXPECT_TRUE(decodes(dest + "/Hd/" + n, tmp.path())) << n.toStdString();
        }
        // The codestream is carried unchanged at the end of the file.
        EXPECT_TRUE(tavrel::test::readAll(dest + "/Hd/Hd_000001_bottom.jp2").endsWith(fields[3]));
    }
}

TEST_F(Sequence, StereoOddCountsAndEmptyClips)
{
    const std::vector<QByteArray> four = { bytesOf(40, 1), bytesOf(41, 2), bytesOf(42, 3), bytesOf(43, 4) };
    // In stereo the four frames alternate between left and right, giving two numbers per eye. Odd
    // shows that an interlaced standard alone does not make fields: three type 11 frames get plain
    // numbers. Empty has a frame in its track, but last number -1 means none is exported.
    struct Case {
        const char *name;
        int streamType;
        const char *standard;
        int last;
        bool stereo;
        std::vector<QByteArray> frames;
        QStringList files;
    } cases[] = {
        { "Stereo", 11, "2K 24p", 3, true, four,
            { "left_Stereo_000000.j2c", "left_Stereo_000001.j2c", "right_Stereo_000000.j2c", "right_Stereo_000001.j2c" } },
        // Frames of an interlaced standard that are not stored as fields.
        { "Odd", 11, "1080 50i", 2, false, { four[0], four[1], four[2] }, { "Odd_000000.j2c", "Odd_000001.j2c", "Odd_000002.j2c" } },
        { "Empty", 11, "2K 24p", -1, false, { four[0] }, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KrvMedia m = jpegMedia(c.name, c.streamType, c.standard, c.last);
        // Must be set before mxfClip, which takes its own copy of the media to write the clip.
        m.dual3d = c.stereo ? 1 : 0;
        const ReportLine l = run(mxfClip(m, c.frames), out);
        EXPECT_EQ(l.status, "Done") << l.report.toStdString();
        EXPECT_EQ(entries(out + "/" + c.name), c.files);
        if (c.stereo) {
            // Stored frame 3 is picture 1 of the right eye, so finding four[3] there checks the
            // content as well as the name.
            EXPECT_TRUE(tavrel::test::readAll(out + "/Stereo/right_Stereo_000001.j2c") == four[3]);
        }
    }
}

TEST_F(Sequence, CancelRemovesOnlyAFolderItMade)
{
    std::vector<QByteArray> frames;
    // Six frames leave more work after the first picture, so a cancel at that point really cuts
    // the export short.
    for (int i = 0; i < 6; ++i)
        frames.push_back(bytesOf(100 + i, i));
    const QString clip = mxfClip(jpegMedia("Stop", 11, "2K 24p", 5), frames);
    // Progress lines go to the report only; the cancel comes with the first
    // picture's file, seen from the window's "Running" status.
    auto runCancelled = [&](const QString &dest) {
        task(QStringLiteral("JPEG 2000 image sequence"), { clip }, dest);
        {
            // Statuses of the previous run are dropped under the window's mutex.
            QMutexLocker lock(&window.mutex);
            window.statuses.clear();
        }
        window.onStatus = [&](int n) {
            if (n == 3)
                worker.cancelFlag = true;
        };
        // The worker is driven directly and not through runNow(), so the return value and
        // errorText of the export can be checked.
        worker.setFullTask(fullTask.get());
        worker.cancelFlag = false;
        EXPECT_TRUE(worker.clip.loadFolder(4, clip));
        const bool ok = worker.exportJpeg2000Sequence();
        // The helper is used twice, and its next call sets up the task first; the hook must not be
        // active during that.
        window.onStatus = nullptr;
        return ok;
    };
    // The chosen folder exists; the clip's folder in it is made.
    ASSERT_TRUE(QDir().mkpath(out + "/new"));
    EXPECT_FALSE(runCancelled(out + "/new"));
    // No error text means the false came from the cancel and not from a failure.
    EXPECT_EQ(worker.errorText, QString());
    EXPECT_FALSE(QFileInfo::exists(out + "/new/Stop"));
    ASSERT_TRUE(QDir().mkpath(out + "/old/Stop"));
    ASSERT_TRUE(tavrel::test::writeAll(out + "/old/Stop/keep.txt", "kept"));
    EXPECT_FALSE(runCancelled(out + "/old"));
    // Only the presence of the old file is checked, because files of an already exported picture
    // may stay beside it.
    EXPECT_TRUE(entries(out + "/old/Stop").contains("keep.txt"));
}

TEST_F(Sequence, RefusalsAndBrokenFrames)
{
    const QByteArray cs = essencetest::jpeg2000Frames(tmp.path(), 64, 32, 1).at(0);
    KrvMedia shortField = jpegMedia("Short", 13, "1080 50i", 0);
    KrvMedia noFields = jpegMedia("NoFields", 10, "1080 50i", 0);
    // The entry covers both fields but gives a first-field size of 0, so there is no way to tell
    // where the second one begins. The message counts fields, hence 0/2 for a clip of one picture.
    const QString rawNoFields = [&] {
        KrvMedia m = noFields;
        m.video_path = "NoFields.j2k";
        return makeClip(m, { { m.video_path, cs + cs }, { m.video_path + ".vid.idx", frameIndex({ { 0, quint32(2 * cs.size()), 0 } }, 32) } });
    }();
    KrvMedia big = jpegMedia("Big", 10, "1080 25p", 0);
    big.video_path = "Big.j2k";
    // The entry claims far more bytes than the essence holds, so the size has to be refused from
    // the index alone. The progressive standard gives one frame, hence 0/1.
    const QString rawBig = makeClip(big, { { big.video_path, cs }, { big.video_path + ".vid.idx", frameIndex({ { 0, 14000001, 0 } }, 32) } });
    struct Case {
        const char *name;
        QString clip;
        QString error;
    } cases[] = {
        { "Short", mxfClip(shortField, { cs, QByteArray("\xff\x4f\xff\x51", 4) }), "Error: Frame 1/2 is too short (4 bytes)" },
        { "NoFields", rawNoFields, "Error: Frame 0/2 has no field sizes" },
        { "Big", rawBig, "Error: Frame 0/1 is too large (14000001 bytes)" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ReportLine l = run(c.clip, out);
        EXPECT_EQ(l.status, "Failed");
        EXPECT_EQ(l.report, c.error);
        // In Short the first field is valid and only the second is refused, so the clip's folder
        // must go even when the export had already begun.
        EXPECT_FALSE(QFileInfo::exists(out + "/" + c.name));
    }
    KrvMedia bad = jpegMedia("x", 11, "2K 24p", 0);
    // The title is changed after the media is built, so video_path keeps its ordinary name. Used
    // as a folder name, .. would lead out of the chosen destination.
    bad.title = "..";
    const QString clip = mxfClip(bad, { cs });
    const ReportLine l = run(clip, out);
    EXPECT_EQ(l.report, "Error: Invalid clip title ..");
}

TEST_F(Sequence, FullDisk)
{
    std::vector<QByteArray> frames;
    // Four pictures of 400000 bytes make 1.6 million in all, more than the small file system
    // takes, so the export has to fail partway.
    for (int i = 0; i < 4; ++i)
        frames.push_back(bytesOf(400000, i));
    const QString clip = mxfClip(jpegMedia("Full", 11, "2K 24p", 3), frames);
    const QStringList lines = essencetest::inSmallFileSystem(1024, [&](const QString &fs) {
        task(QStringLiteral("JPEG 2000 image sequence"), { clip }, fs);
        worker.setFullTask(fullTask.get());
        worker.cancelFlag = false;
        const bool ok = worker.clip.loadFolder(4, clip) && worker.exportJpeg2000Sequence();
        return QStringList { QString::number(ok), worker.errorText, entries(fs).join(' ') };
    });
    ASSERT_GE(lines.size(), 2) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], "0");
    EXPECT_TRUE(lines[1].startsWith("Error: Failed to write data.")) << lines[1].toStdString();
    // Only the clip's folder is looked for; other names in the file system are tolerated.
    EXPECT_FALSE(lines.value(2).contains("Full")) << "the folder it made is gone: " << lines.value(2).toStdString();
}

// A cancel after the first picture (both its fields), in both stored forms
// of a device clip: a folder the export made goes; in a folder that was
// there, the picture's files stay beside what it held.
TEST_F(Sequence, CancelAfterTheFirstPicture)
{
    // Six fields make three pictures, so the last number below is 2, and two pictures remain when
    // the cancel comes.
    const std::vector<QByteArray> fields = essencetest::jpeg2000Frames(tmp.path(), 64, 32, 6);
    ASSERT_EQ(fields.size(), 6u);
    KrvMedia m = jpegMedia("Stop", 10, "1080 50i", 2);
    // Overrides the size taken from the standard: two fields of 32 lines make a picture of 64.
    m.video_width = 64;
    m.video_height = 64;
    struct Form {
        const char *name;
        QString clip;
    } forms[] = { { "mxf", mxfClip(m, fields) }, { "raw", rawClip(m, fields, true) } };
    for (const Form &f : forms) {
        for (bool existing : { false, true }) {
            SCOPED_TRACE(std::string(f.name) + (existing ? " existing" : " new"));
            // Each combination of form and folder state has its own destination, so no run finds
            // the folder of another.
            const QString dest = out + "/" + f.name + (existing ? "_old" : "_new");
            ASSERT_TRUE(QDir().mkpath(dest));
            if (existing) {
                ASSERT_TRUE(QDir().mkpath(dest + "/Stop"));
                ASSERT_TRUE(tavrel::test::writeAll(dest + "/Stop/keep.txt", "kept"));
            }
            // Stored frame 1, the bottom field, ends the first picture.
            const ReportLine l
                = runCancelledAfter(QStringLiteral("JPEG 2000 image sequence"), f.clip, dest, 1);
            EXPECT_EQ(l.status, "Cancelled") << l.report.toStdString();
            if (existing) {
                // Both fields of picture 0 are complete and nothing of picture 1 was begun. The
                // names are in sorted order, capitals before small letters.
                EXPECT_EQ(entries(dest + "/Stop"),
                    (QStringList { "Stop_000000_bottom.jp2", "Stop_000000_top.jp2", "keep.txt" }));
            } else {
                EXPECT_FALSE(QFileInfo::exists(dest + "/Stop"));
            }
        }
    }
}

} // namespace

} // namespace sequence_test_unit
