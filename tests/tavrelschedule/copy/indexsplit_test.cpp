// The 3D split of a raw essence file through its frame index: left and right
// pictures apart, packed and renumbered, long entries at byte 512, and the
// failures (missing entries, entries outside the data file), cancel.

#include "essencefixture_copy.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace indexsplit_test_unit {

using namespace copytest;
using namespace essencecopytest;
using tavrel::test::readAll;

namespace {

// Splits a small indexed picture file into a left and a right file, each with its own index, and
// checks data and entries on both sides. Tests write src.m2v and its index, set the last picture
// number in the fixture's record and then call split(), which uses fixed file names in the
// temporary folder. The same record also supplies the rate for the new index headers. Results are
// 1, 0 or -1 for done, failed or cancelled, and in the last two cases what was split so far stays
// in the output files.
class IndexSplit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        worker.setParentWindow(&window);
        worker.setFullTask(&job.full);
        window.watched = &worker;
        // A total of 1000 makes ten copied bytes one percent, which the progress check in the
        // first test relies on.
        worker.m_totalSize = 1000;
        m = media("1080 25p");
        m.stream_type = 8;
        // This rate must reach the new headers. It differs from the 25/1 that the short-entry test
        // puts in its source header.
        m.frame_rate_num = 30000;
        m.frame_rate_den = 1001;
    }
    QString p(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }
    // None of the tests creates src.aif, so the split has to work without a sound file at that
    // path.
    int split()
    {
        return worker.splitIndexedFile(p("src.m2v"), p("src.aif"), p("src.m2v.idx"), p("l.m2v"), p("r.m2v"),
            p("l.m2v.idx"), p("r.m2v.idx"), &m);
    }

    QTemporaryDir dir;
    Job job;
    RecordingWindow window;
    CCopyThread worker;
    KrvMedia m;
};

TEST_F(IndexSplit, EvenEntriesGoLeftOddRightPackedAndRenumbered)
{
    // Six different sizes make each running offset unique. The left side gets 10, 30 and 50 bytes
    // at offsets 0, 10 and 40, the right side 20, 40 and 60 bytes at 0, 20 and 60.
    const int sizes[6] = { 10, 20, 30, 40, 50, 60 };
    std::vector<QByteArray> frames;
    for (int i = 0; i < 6; ++i)
        frames.push_back(picture(i, sizes[i]));
    std::vector<Entry> entries = writeContainer(p("src.m2v"), frames);
    for (int i = 0; i < 6; ++i)
        entries[size_t(i)].firstField = quint32(100 + i); // carried through
    ASSERT_TRUE(writeIndex(p("src.m2v.idx"), entries));
    m.video_frames = 5;

    ASSERT_EQ(split(), 1);
    EXPECT_EQ(readAll(p("l.m2v")), frames[0] + frames[2] + frames[4]);
    EXPECT_EQ(readAll(p("r.m2v")), frames[1] + frames[3] + frames[5]);
    struct Want {
        const char *file;
        quint64 offset;
        quint32 number, size, firstField;
    } want[] = {
        { "l.m2v.idx", 0, 0, 10, 100 }, { "l.m2v.idx", 10, 1, 30, 102 }, { "l.m2v.idx", 40, 2, 50, 104 },
        { "r.m2v.idx", 0, 0, 20, 101 }, { "r.m2v.idx", 20, 1, 40, 103 }, { "r.m2v.idx", 60, 2, 60, 105 },
    };
    // A long entry takes 32 bytes, so three of them after the 512-byte header give 608. Byte 17 of
    // an entry marks its form, which for the second entry is file byte 512 + 32 + 17 = 561.
    for (const char *file : { "l.m2v.idx", "r.m2v.idx" }) {
        EXPECT_EQ(QFileInfo(p(file)).size(), 512 + 3 * 32) << file;
        const QByteArray raw = readAll(p(file));
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(quint8(raw[512 + 32 * n + 17]), 1) << "long form, " << file << " " << n;
    }
    // Counts how many expected entries of each side have been compared, so the rows for one file
    // must stand in index order in the table above.
    int seen[2] = { 0, 0 };
    for (const Want &w : want) {
        const bool left = std::strcmp(w.file, "l.m2v.idx") == 0;
        const std::vector<Entry> got = readEntries(p(w.file));
        ASSERT_EQ(got.size(), 3u);
        const Entry &e = got[size_t(seen[left ? 0 : 1]++)];
        EXPECT_EQ(e.offset, w.offset) << w.file << " " << w.number;
        EXPECT_EQ(e.number, w.number);
        EXPECT_EQ(e.size, w.size);
        EXPECT_EQ(e.firstField, w.firstField);
    }
    // The new headers are the landed writer's with the record's rate.
    QByteArray expected;
    {
        MediaIndexHeader h;
        h.rate = 30000;
        h.scale = 1001;
        MyFile f;
        ASSERT_TRUE(f.OpenWrite(FILE_INDEX, p("h.idx")) && f.WriteIndexHeader(h, true) && f.Close(0));
        // Comparing with a header written separately by MyFile avoids spelling out its bytes here.
        // The file must be closed before it is read back.
        expected = readAll(p("h.idx")).left(512);
    }
    EXPECT_EQ(readAll(p("l.m2v.idx")).left(512), expected);
    EXPECT_EQ(readAll(p("r.m2v.idx")).left(512), expected);
    // The sum of the six pictures from both sides. The bytes of the two new indexes are not
    // counted.
    EXPECT_EQ(worker.m_copiedSize, 210);

    // A progress step after every picture: 1, 3, 6, 10, 15, 21 % of the job,
    // reported where it moved by 2 points.
    QStringList progress;
    for (const StatusCall &c : window.callsOf(QStringLiteral("Running")))
        progress.append(c.progress);
    EXPECT_EQ(progress, (QStringList { "3 %", "6 %", "10 %", "15 %", "21 %" }));
    const QList<StatusLine> lines = job.lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last().report, QStringLiteral("Splitting clip.vid.mxf"));
}

// Pictures from 7 bytes to 3000000 bytes must arrive complete. The third is one byte longer than 1
// MiB, so copying in blocks of a power of two leaves a remainder to handle. Together they far
// exceed the job's total of 1000, which must not limit the copy.
TEST_F(IndexSplit, LargePicturesPassWhole)
{
    std::vector<QByteArray> frames { picture(0, 3000000), picture(1, 500000), picture(2, 1048577), picture(3, 7) };
    ASSERT_TRUE(writeIndex(p("src.m2v.idx"), writeContainer(p("src.m2v"), frames, 3)));
    m.video_frames = 3;
    ASSERT_EQ(split(), 1);
    EXPECT_EQ(readAll(p("l.m2v")), frames[0] + frames[2]);
    EXPECT_EQ(readAll(p("r.m2v")), frames[1] + frames[3]);
}

TEST_F(IndexSplit, NoPicturesGiveHeaderOnlyIndexes)
{
    ASSERT_TRUE(writeIndex(p("src.m2v.idx"), writeContainer(p("src.m2v"), { picture(0), picture(1) })));
    // A last picture number of -1 means zero pictures. The record decides, not the index, so the
    // two pictures present in the source are left alone.
    m.video_frames = -1;
    ASSERT_EQ(split(), 1);
    EXPECT_EQ(QFileInfo(p("l.m2v")).size(), 0);
    EXPECT_EQ(QFileInfo(p("r.m2v")).size(), 0);
    EXPECT_EQ(QFileInfo(p("l.m2v.idx")).size(), 512);
    EXPECT_EQ(QFileInfo(p("r.m2v.idx")).size(), 512);
}

// The import writes its indexes in short entries: the split reads them in
// that form and writes long ones.
TEST_F(IndexSplit, ShortEntrySourceIsReadInItsForm)
{
    const std::vector<Entry> entries
        = writeContainer(p("src.m2v"), { picture(0), picture(1), picture(2), picture(3) });
    {
        MyFile f;
        MediaIndexHeader h;
        h.rate = 25;
        h.scale = 1;
        // The flag given to the header and long_entry in each entry have to agree; both ask for
        // the short form here.
        ASSERT_TRUE(f.OpenWrite(FILE_INDEX, p("src.m2v.idx")) && f.WriteIndexHeader(h, false));
        for (const Entry &e : entries) {
            // This local m is the index entry and hides the fixture's record of the same name
            // until the loop body ends.
            MediaIndexEntry m;
            m.offset = e.offset;
            m.number = e.number;
            m.size = e.size;
            m.long_entry = 0;
            ASSERT_TRUE(f.WriteIndex(m));
        }
        ASSERT_TRUE(f.Close(0));
    }
    // Four short entries of 24 bytes confirm that the source really is in the short form before
    // the split runs. The left index then has two entries of 32 bytes, which gives 576.
    ASSERT_EQ(QFileInfo(p("src.m2v.idx")).size(), 512 + 4 * 24);
    m.video_frames = 3;
    ASSERT_EQ(split(), 1);
    EXPECT_EQ(readAll(p("l.m2v")), picture(0) + picture(2));
    EXPECT_EQ(readAll(p("r.m2v")), picture(1) + picture(3));
    EXPECT_EQ(QFileInfo(p("l.m2v.idx")).size(), 512 + 2 * 32);
}

// Entries the record counts but the index lacks, and entries pointing
// outside the data file, fail the split with an error line.
TEST_F(IndexSplit, BrokenIndexesFail)
{
    // In the wrapping case the offset is 2^64 - 5. Adding the size of 10 in 64 bits gives 5, which
    // would look like a place inside the file, so the bounds check must not depend on that plain
    // sum.
    struct Case {
        const char *name;
        int frames;
        quint64 badOffset;
        quint32 badSize;
        const char *log;
        bool rightHasThree;
    } cases[] = {
        { "fewer entries than frames", 5, 0, 0, "Error: Cannot read index entry 4 of ", true },
        { "offset past the end", 3, 1000, 10, "Error: Index entry 3 lies outside ", false },
        { "size past the end", 3, 100, 4000000, "Error: Index entry 3 lies outside ", false },
        { "offset wraps", 3, ~quint64(0) - 4, 10, "Error: Index entry 3 lies outside ", false },
    };
    for (const Case &c : cases) {
        std::vector<Entry> entries = writeContainer(p("src.m2v"), { picture(0), picture(1), picture(2), picture(3) });
        // A bad size of 0 keeps all four entries valid. That case fails because a last number of 5
        // asks for entry 4, after picture 3 has already gone to the right file.
        if (c.badSize) {
            entries[3].offset = c.badOffset;
            entries[3].size = c.badSize;
        }
        ASSERT_TRUE(writeIndex(p("src.m2v.idx"), entries));
        m.video_frames = c.frames;
        EXPECT_EQ(split(), 0) << c.name;
        const QStringList log = job.log();
        ASSERT_FALSE(log.isEmpty()) << c.name;
        // The error has to be the last line of the log, with nothing written after it.
        EXPECT_TRUE(log.last().startsWith(QString::fromUtf8(c.log))) << c.name << ": " << log.last().toStdString();
        EXPECT_EQ(readAll(p("l.m2v")), picture(0) + picture(2)) << c.name;
        EXPECT_EQ(readAll(p("r.m2v")), c.rightHasThree ? picture(1) + picture(3) : picture(1)) << c.name;
    }
}

// With the flag set beforehand, picture 0 still goes left together with its index entry, and the
// split stops before picture 1. Data and index of the left side thus agree even after a cancel.
TEST_F(IndexSplit, CancelEndsAfterThePicture)
{
    ASSERT_TRUE(writeIndex(p("src.m2v.idx"), writeContainer(p("src.m2v"), { picture(0), picture(1), picture(2), picture(3) })));
    m.video_frames = 3;
    worker.cancelFlag = true;
    EXPECT_EQ(split(), -1);
    EXPECT_EQ(readAll(p("l.m2v")), picture(0));
    EXPECT_EQ(QFileInfo(p("r.m2v")).size(), 0);
    EXPECT_EQ(readEntries(p("l.m2v.idx")).size(), 1u);
    EXPECT_FALSE(window.callsOf(QStringLiteral("Cancelled")).isEmpty());
}

} // namespace

} // namespace indexsplit_test_unit
