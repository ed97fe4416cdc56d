/*
 * Exercises a composition of audio tracks held as rows of two slots, from filling, moving and
 * removing slots to the task file block and tracks taken from media files or clip descriptions.
 * Slot tests reduce the rows to a short string and compare that, so one check covers order, gaps
 * and free slots. Media tests create their input with ffmpeg in a temporary directory and are
 * skipped where it is not installed. Clip tests replace the description reader, which is shared by
 * all compositions, so it has to be reset before other code relies on the built-in one.
 */
#include "clipdb/cdb.h"
#include "media/audiodubbing.h"

#include <gtest/gtest.h>

#include "testutil.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace audiodubbing_test_unit {

namespace {

// The result is empty when ffmpeg is not on the search path, and the media fixture uses that to
// skip.
QString ffmpegPath() { return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); }

// A silence track, as the dialog places it.
CAudioDubbing withSilence(int count)
{
    CAudioDubbing d;
    // Silence takes its length from these two defaults, so they must be set before the tracks are
    // added. Text and count agree at 25 frames per second: 250 frames are 10 seconds.
    d.defaultDurationText = "00:00:10:00";
    d.defaultDurationFrames = 250;
    // Row and side of -1 leave the choice to the composition, which takes the next free slot.
    // Three calls give "SS|S-".
    for (int i = 0; i < count; ++i)
        d.addSilenceTrack(-1, -1);
    return d;
}

AudioDubTrack audioTrack(const QString &file, int pos, int type = AUDIO_DUB_AUDIO)
{
    AudioDubTrack t;
    t.used = true;
    t.type = type;
    t.file = file;
    t.name = QFileInfo(file).fileName();
    t.trackPos = pos;
    t.stream = 1;
    // A fixed identifier keeps the expected task block constant.
    t.fileId = "0d3c6a3e-5f0e-4a44-9a55-0123456789ab";
    return t;
}

// Compact picture of the slots: "S" silence, "-" free, otherwise trackPos.
QString layout(const CAudioDubbing &d)
{
    QStringList rows;
    for (const AudioDubTrackPair &p : d.pairs) {
        QString row;
        // Whether the slot is used is checked before its type, so a free slot shows "-" whatever
        // else it still holds. Positions are written without a separator, so tests should keep
        // them to one digit.
        for (const AudioDubTrack &t : p.track)
            row += !t.used ? QString("-") : t.type == AUDIO_DUB_SILENCE ? QString("S") : QString::number(t.trackPos);
        rows << row;
    }
    return rows.join('|');
}

} // namespace

TEST(AudioDubbing, EmptyCompositionAndSilence)
{
    CAudioDubbing d;
    EXPECT_EQ(d.addEndSilence, 0);
    EXPECT_EQ(d.audioOffset, 0);
    // Starting from -5 shows that both outputs are written even when there are no rows.
    int row = -5, side = -5;
    EXPECT_EQ(d.nextFreeSlot(row, side), 0);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(side, 0);
    d.defaultDurationText = "00:00:04:00";
    d.defaultDurationFrames = 100;
    d.addSilenceTrack(-1, -1);
    ASSERT_EQ(d.pairs.size(), 1);
    const AudioDubTrack &t = d.pairs[0].track[0];
    EXPECT_TRUE(t.used);
    // The plain number pins the value that stands for silence in the task file.
    EXPECT_EQ(t.type, -1);
    EXPECT_EQ(t.name, "Silence");
    EXPECT_EQ(t.durationText, "00:00:04:00");
    EXPECT_EQ(t.durationFrames, 100);
    EXPECT_EQ(t.stream, 300);
    EXPECT_FALSE(d.pairs[0].track[1].used);
}

TEST(AudioDubbing, NextFreeSlotAfterThreeTracks)
{
    CAudioDubbing d = withSilence(3);
    EXPECT_EQ(layout(d).toStdString(), "SS|S-");
    int row = 0, side = 0;
    // The return value is the number of existing rows, not the slot, which comes back through row
    // and side. It is 2 here with (1,1) free, and 2 again below when both rows are full and the
    // slot is (2,0), in a row that does not exist yet.
    EXPECT_EQ(d.nextFreeSlot(row, side), 2);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(side, 1);
    d.addTrack(audioTrack("/a.wav", 7));
    EXPECT_EQ(layout(d).toStdString(), "SS|S7");
    EXPECT_EQ(d.nextFreeSlot(row, side), 2);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(side, 0);
    EXPECT_EQ(d.trackCount(), 4);
}

TEST(AudioDubbing, Moves)
{
    // A side of -1 stands for the whole row. row2 and side2 are where the arguments must point
    // after the call, and after is the layout.
    struct Case {
        bool up;
        int row, side;
        bool moved;
        int row2, side2;
        const char *after;
    } cases[] = {
        {true, 1, 0, true, 0, 1, "02|13"},    // (1,0) swaps with (0,1)
        {false, 0, 1, true, 1, 0, "02|13"},   // and (0,1) with (1,0)
        {true, 0, 0, false, 0, 0, "01|23"},   // the first slot stays
        {true, 0, 1, true, 0, 0, "10|23"},    // side 1 swaps within the row
        {false, 1, 0, true, 1, 1, "01|32"},   // side 0 down, also in the last row
        {false, 1, 1, false, 1, 1, "01|23"},  // side 1 of the last row stays
        {true, 1, -1, true, 0, -1, "23|01"},  // whole rows
        {false, 0, -1, true, 1, -1, "23|01"},
        {true, 0, -1, false, 0, -1, "01|23"},
        {false, 1, -1, false, 1, -1, "01|23"},
        {true, -1, 0, false, -1, 0, "01|23"},
        {false, 5, 0, false, 5, 0, "01|23"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString("%1 %2 %3").arg(c.up).arg(c.row).arg(c.side).toStdString());
        CAudioDubbing d;
        for (int pos : {0, 1, 2, 3})
            d.addTrack(audioTrack("/f.wav", pos));
        // Naming one slot shows that a move carries the whole track and not just its position
        // number.
        d.pairs[1].track[0].name = "moving";
        ASSERT_EQ(layout(d), "01|23");
        int row = c.row, side = c.side;
        // Both calls take row and side by reference and make them follow the moved track, so a
        // caller can keep its selection. A refused move leaves them as they were, even when they
        // are out of range.
        EXPECT_EQ(c.up ? d.moveTrackUp(row, side) : d.moveTrackDown(row, side), c.moved);
        EXPECT_EQ(row, c.row2);
        EXPECT_EQ(side, c.side2);
        EXPECT_EQ(layout(d).toStdString(), c.after);
        // Only slot (1,0) got the name. The test on side also leaves out the whole-row cases,
        // whose side2 of -1 is no index.
        if (c.moved && c.row == 1 && c.side == 0) {
            EXPECT_EQ(d.pairs[c.row2].track[c.side2].name, "moving"); // whole slot moves
        }
    }
}

TEST(AudioDubbing, RemoveTrackAndPair)
{
    CAudioDubbing d;
    for (int pos : {0, 1, 2})
        d.addTrack(audioTrack("/f.wav", pos));
    // The right track of the row slides into the left slot, but tracks of later rows do not move
    // up: "01|2-" becomes "1-|2-".
    d.removeTrack(0, 0);
    EXPECT_EQ(layout(d).toStdString(), "1-|2-");
    d.removeTrack(0, 0);
    EXPECT_EQ(layout(d).toStdString(), "--|2-"); // the row stays
    // A row that does not exist is ignored.
    d.removeTrack(7, 0);
    // Removing a pair takes its row out and closes the gap, while clearPair below empties the
    // slots and keeps the row.
    d.removePair(0);
    EXPECT_EQ(layout(d).toStdString(), "2-");
    d.clearPair(0);
    EXPECT_EQ(layout(d).toStdString(), "--");
}

TEST(AudioDubbing, Ac3Exclusivity)
{
    CAudioDubbing d = withSilence(1);
    d.addTrack(audioTrack("/a.wav", 4));
    EXPECT_FALSE(d.removeNonAc3Tracks()); // no AC-3 track: nothing happens
    EXPECT_EQ(layout(d).toStdString(), "S4");
    d.addTrack(audioTrack("/b.ac3", 0, AUDIO_DUB_AC3));
    d.addTrack(audioTrack("/b.ac3", 1, AUDIO_DUB_AC3));
    // The rows are now "S4|01|9-", with tracks of other types on both sides of the AC-3 pair.
    d.addTrack(audioTrack("/c.wav", 9));
    int row = -1, side = -1;
    ASSERT_TRUE(d.findFirstNonAc3Track(row, side));
    EXPECT_EQ(row, 0);
    EXPECT_EQ(side, 0);
    EXPECT_TRUE(d.hasAc3Track());
    // Slots are emptied but no row is dropped, so the AC-3 pair keeps its row number.
    EXPECT_TRUE(d.removeNonAc3Tracks());
    EXPECT_EQ(layout(d).toStdString(), "--|01|--");
    EXPECT_EQ(d.trackCount(), 2);
    EXPECT_FALSE(d.findFirstNonAc3Track(row, side));
}

TEST(AudioDubbing, TreeItems)
{
    CAudioDubbing d = withSilence(3);
    // These addresses point at no real items, so the lookup may compare them but must not follow
    // them.
    auto *rowItem = reinterpret_cast<QTreeWidgetItem *>(0x1000);
    auto *slotItem = reinterpret_cast<QTreeWidgetItem *>(0x2000);
    d.pairs[1].treeItem = rowItem;
    d.pairs[1].track[0].treeItem = slotItem;
    int row = 0, side = 0;
    // A row's own item gives side -1, a slot's item gives its side, and an unknown item gives -1
    // for both. Callers have to look at row before they use side.
    d.findTreeItem(rowItem, row, side);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(side, -1);
    d.findTreeItem(slotItem, row, side);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(side, 0);
    d.findTreeItem(reinterpret_cast<QTreeWidgetItem *>(0x3000), row, side);
    EXPECT_EQ(row, -1);
    EXPECT_EQ(side, -1);
    // Resetting a slot clears the track but keeps its tree item, so the link to the view survives.
    CAudioDubbing::initTrack(d.pairs[1].track[0]);
    EXPECT_EQ(d.pairs[1].track[0].treeItem, slotItem);
    EXPECT_FALSE(d.pairs[1].track[0].used);
}

// --- task file block -------------------------------------------------------

TEST(AudioDubbing, TaskBlockGolden)
{
    // The first track is silence. It is written with NA as its file, an empty identifier and
    // stream 300, so it has the same elements as a real track.
    CAudioDubbing d = withSilence(1);
    d.addEndSilence = 1;
    d.audioOffset = -40;
    AudioDubTrack t = audioTrack(QString::fromUtf8("/m\u00e9dia/R&D <1>.wav"), 1);
    t.stream = 2;
    d.addTrack(t);
    // Lines end in CR LF, the markup characters of the path are escaped and the accented letter is
    // the single Latin-1 byte E9. The literal is split after \xe9 because the d that follows would
    // be read as another hex digit.
    const QByteArray expected =
        "<AUDIO_DUB>\r\n"
        "<NB_TRACK>2</NB_TRACK>\r\n"
        "<ADD_END_SILENCE>1</ADD_END_SILENCE>\r\n"
        "<AUDIO_OFFSET>-40</AUDIO_OFFSET>\r\n"
        "<TRACK>\r\n"
        "<AUDIO_TRACK_TYPE>-1</AUDIO_TRACK_TYPE>\r\n"
        "<AUDIO_FILE>NA</AUDIO_FILE>\r\n"
        "<AUDIO_FILE_ID></AUDIO_FILE_ID>\r\n"
        "<AUDIO_TRACK_POS>0</AUDIO_TRACK_POS>\r\n"
        "<AUDIO_STREAM>300</AUDIO_STREAM>\r\n"
        "</TRACK>\r\n"
        "<TRACK>\r\n"
        "<AUDIO_TRACK_TYPE>1</AUDIO_TRACK_TYPE>\r\n"
        "<AUDIO_FILE>/m\xe9" "dia/R&amp;D &lt;1&gt;.wav</AUDIO_FILE>\r\n"
        "<AUDIO_FILE_ID>0d3c6a3e-5f0e-4a44-9a55-0123456789ab</AUDIO_FILE_ID>\r\n"
        "<AUDIO_TRACK_POS>1</AUDIO_TRACK_POS>\r\n"
        "<AUDIO_STREAM>2</AUDIO_STREAM>\r\n"
        "</TRACK>\r\n"
        "</AUDIO_DUB>\r\n";
    const QByteArray actual = d.taskXml();
    EXPECT_EQ(actual, expected) << tavrel::test::firstDifference(expected, actual).toStdString();
    // A composition without tracks writes no block at all, not one with a total of 0.
    EXPECT_TRUE(CAudioDubbing().taskXml().isEmpty());
    d.addEndSilence = 3; // only 1 means yes
    EXPECT_TRUE(d.taskXml().contains("<ADD_END_SILENCE>0</ADD_END_SILENCE>"));
}

namespace {

CAudioDubbing readBack(const QByteArray &block)
{
    QDomDocument doc;
    // The block holds Latin-1 bytes and has no declaration of its own. Without this line the
    // parser would take the bytes as UTF-8, and accented paths would not survive.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n" + block;
    EXPECT_TRUE(doc.setContent(xml));
    CAudioDubbing d;
    // The reader gets the AUDIO_DUB element itself, which is the root here, and not a parent of
    // it.
    d.readTaskXml(doc.documentElement());
    return d;
}

} // namespace

TEST(AudioDubbing, TaskBlockRoundTripsWithoutLosingTracks)
{
    // [silence, free] [L, R]: a gap before used slots.
    CAudioDubbing d = withSilence(1);
    d.addEndSilence = 1;
    d.audioOffset = 12;
    // The row is appended by hand, which leaves slot (0,1) free in front of used slots.
    d.pairs.append(AudioDubTrackPair());
    d.pairs[1].track[0] = audioTrack(QString::fromUtf8("/x/\u00e9&.wav"), 0);
    d.pairs[1].track[1] = audioTrack(QString::fromUtf8("/x/\u00e9&.wav"), 1, AUDIO_DUB_DOLBY_E);
    ASSERT_EQ(layout(d), "S-|01");
    // Free slots are not written, so the gap is lost and the reader packs the three tracks in
    // order: "S-|01" comes back as "S0|1-". No track is lost, but a left and right pair can end up
    // in different rows.
    const CAudioDubbing r = readBack(d.taskXml());
    EXPECT_EQ(layout(r).toStdString(), "S0|1-");
    EXPECT_EQ(r.trackCount(), 3);
    EXPECT_EQ(r.addEndSilence, 1);
    EXPECT_EQ(r.audioOffset, 12);
    EXPECT_EQ(r.pairs[0].track[0].file, "NA");
    EXPECT_EQ(r.pairs[0].track[1].file, QString::fromUtf8("/x/\u00e9&.wav"));
    EXPECT_EQ(r.pairs[0].track[1].fileId, "0d3c6a3e-5f0e-4a44-9a55-0123456789ab");
    EXPECT_EQ(r.pairs[0].track[1].stream, 1);
    EXPECT_EQ(r.pairs[1].track[0].type, AUDIO_DUB_DOLBY_E);
    EXPECT_EQ(r.pairs[1].track[0].trackPos, 1);
    // A packed composition comes back unchanged, and writes the same block.
    EXPECT_EQ(readBack(r.taskXml()).taskXml(), r.taskXml());
}

TEST(AudioDubbing, TaskBlockReaderTrackTotal)
{
    const QByteArray track = "<TRACK><AUDIO_TRACK_TYPE>1</AUDIO_TRACK_TYPE><AUDIO_FILE>/a</AUDIO_FILE>"
                             "<AUDIO_FILE_ID>id</AUDIO_FILE_ID><AUDIO_TRACK_POS>0</AUDIO_TRACK_POS>"
                             "<AUDIO_STREAM>0</AUDIO_STREAM></TRACK>";
    const CAudioDubbing with = readBack("<AUDIO_DUB><NB_TRACK>3</NB_TRACK>" + track + track + track + "</AUDIO_DUB>");
    EXPECT_EQ(layout(with).toStdString(), "00|0-");
    // Each row once, whatever the total says.
    const CAudioDubbing without = readBack("<AUDIO_DUB>" + track + track + track + "</AUDIO_DUB>");
    EXPECT_EQ(layout(without).toStdString(), "00|0-");
    // A total of 1 does not stop the reader: all three elements are taken and fill two rows.
    const CAudioDubbing early = readBack("<AUDIO_DUB><NB_TRACK>1</NB_TRACK>" + track + track + track + "</AUDIO_DUB>");
    EXPECT_EQ(early.pairs.size(), 2);
    EXPECT_EQ(early.trackCount(), 3);
}

TEST(AudioDubbing, TaskBlockRowsStartFromDefaults)
{
    const QByteArray audio = "<TRACK><AUDIO_TRACK_TYPE>1</AUDIO_TRACK_TYPE><AUDIO_FILE>/a</AUDIO_FILE>"
                             "<AUDIO_FILE_ID>id</AUDIO_FILE_ID><AUDIO_TRACK_POS>3</AUDIO_TRACK_POS>"
                             "<AUDIO_STREAM>2</AUDIO_STREAM></TRACK>";
    // This element has no identifier, position or stream. It comes after tracks with position 3
    // and stream 2, so values carried over from the previous element would show.
    const QByteArray silence = "<TRACK><AUDIO_TRACK_TYPE>-1</AUDIO_TRACK_TYPE><AUDIO_FILE>NA</AUDIO_FILE></TRACK>";
    const CAudioDubbing r = readBack("<AUDIO_DUB><NB_TRACK>3</NB_TRACK>" + audio + audio + silence + "</AUDIO_DUB>");
    ASSERT_EQ(r.pairs.size(), 2);
    EXPECT_EQ(r.pairs[1].track[0].stream, kAudioDubNoStream);
    EXPECT_EQ(r.pairs[1].track[0].trackPos, 0);
    EXPECT_TRUE(r.pairs[1].track[0].fileId.isEmpty());
    // The slot behind the last track must be untouched as well, not a copy of an earlier one.
    EXPECT_FALSE(r.pairs[1].track[1].used);
    EXPECT_TRUE(r.pairs[1].track[1].file.isEmpty());
}

// --- tracks from files --------------------------------------------------------

class AudioDubbingFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so the tests need no check of
        // their own.
        if (ffmpegPath().isEmpty())
            GTEST_SKIP() << "ffmpeg not installed";
        ASSERT_TRUE(dir.isValid());
    }
    // The output path goes last, where ffmpeg expects it, and its extension picks the container
    // unless the arguments do. A failed run gives an empty string, so each caller asserts on that
    // before using the path.
    QString make(const QString &name, const QStringList &args)
    {
        const QString path = dir.filePath(name);
        if (!tavrel::test::ffmpegOrFail(args + QStringList{path}))
            return QString();
        return path;
    }
    QString stereoWav()
    {
        // The sine source is mono, and -ac 2 turns it into two channels, which become two tracks.
        return make("stereo.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "2"});
    }
    // Each test has its own directory, removed with the fixture, so file names can repeat between
    // tests.
    QTemporaryDir dir;
};

TEST_F(AudioDubbingFiles, StereoWavAfterSilence)
{
    const QString wav = stereoWav();
    ASSERT_FALSE(wav.isEmpty());
    CAudioDubbing d = withSilence(1);
    ASSERT_TRUE(d.addTracksFromFile(wav)) << d.lastError.toStdString();
    EXPECT_TRUE(d.lastError.isEmpty());
    // The file's tracks start on a new row although (0,1) is free, which keeps left and right in
    // one pair.
    EXPECT_EQ(layout(d).toStdString(), "S-|01");
    EXPECT_EQ(d.trackCount(), 3);
    // The source name is the file name without its extension, while the track name below keeps it.
    EXPECT_EQ(d.sourceName, "stereo");
    const AudioDubTrack &left = d.pairs[1].track[0];
    const AudioDubTrack &right = d.pairs[1].track[1];
    EXPECT_EQ(left.type, AUDIO_DUB_AUDIO);
    EXPECT_EQ(left.stream, 0);
    EXPECT_EQ(left.file, wav);
    EXPECT_EQ(left.name, "stereo.wav");
    // A track from a media file has no frame count, so the value is -1 and the text stops at whole
    // seconds.
    EXPECT_EQ(left.durationFrames, -1);
    EXPECT_EQ(left.durationText, "00:00:02");
    // The identifier has 36 characters, the length of a UUID without braces, and is shared by the
    // tracks added in one call.
    EXPECT_EQ(left.fileId.size(), 36);
    EXPECT_EQ(left.fileId, right.fileId);
    EXPECT_EQ(right.trackPos, 1);
    // A second call gets its own identifier.
    ASSERT_TRUE(d.addTracksFromFile(wav));
    EXPECT_EQ(layout(d).toStdString(), "S-|01|01");
    EXPECT_NE(d.pairs[2].track[0].fileId, left.fileId);
}

TEST_F(AudioDubbingFiles, Ac3FiveOneThenExclusivity)
{
    // The pan filter copies the mono source into all six channels, since one AC-3 stream must give
    // six tracks.
    const QString ac3 = make("surround.ac3", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                              "-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0",
                                              "-c:a", "ac3"});
    ASSERT_FALSE(ac3.isEmpty());
    CAudioDubbing d = withSilence(1);
    ASSERT_TRUE(d.addTracksFromFile(ac3)) << d.lastError.toStdString();
    EXPECT_EQ(layout(d).toStdString(), "S-|01|23|45");
    for (int i = 0; i < 6; ++i) {
        // Row 0 holds the silence, so channel i is at row 1 + i / 2 and side i % 2. Channel 5 is
        // at row 3, side 1.
        const AudioDubTrack &t = d.pairs[1 + i / 2].track[i % 2];
        EXPECT_EQ(t.type, AUDIO_DUB_AC3);
        EXPECT_EQ(t.trackPos, i);
        EXPECT_EQ(t.stream, 0);
    }
    EXPECT_TRUE(d.removeNonAc3Tracks());
    // The silence goes but its row remains, and the AC-3 rows keep their numbers.
    EXPECT_EQ(layout(d).toStdString(), "--|01|23|45");
}

TEST_F(AudioDubbingFiles, Mp3IsRefused)
{
    const QString mp3 = make("song.mp3", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame"});
    ASSERT_FALSE(mp3.isEmpty());
    CAudioDubbing d;
    EXPECT_FALSE(d.addTracksFromFile(mp3));
    EXPECT_EQ(d.lastError, "Error: Unsupported audio format");
    // A refused stream must not leave a half-filled row behind.
    EXPECT_TRUE(d.pairs.isEmpty());
}

// MP4 gives MPEG-1 audio of every layer one object type, which FFmpeg reads
// as MP3: a Layer II stream there is MP2, taken as in any other file.
TEST_F(AudioDubbingFiles, Mp2InMp4IsTaken)
{
    // Two channels give the two tracks of the single expected row.
    const QString mp4 = make("layer2.mp4", {"-f", "lavfi", "-i", "sine=duration=1", "-ac", "2", "-c:a", "mp2"});
    ASSERT_FALSE(mp4.isEmpty());
    CAudioDubbing d;
    ASSERT_TRUE(d.addTracksFromFile(mp4)) << d.lastError.toStdString();
    EXPECT_EQ(layout(d).toStdString(), "01");
    EXPECT_EQ(d.pairs[0].track[0].type, AUDIO_DUB_AUDIO);
}

TEST_F(AudioDubbingFiles, RefusalKeepsCompletedRows)
{
    // A stereo AC-3 stream and then an MP3 stream in one file: the AC-3 row
    // stays, the MP3 tracks go.
    const QString mka = make("mixed.mka", {"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i",
                                           "sine=duration=1", "-map", "0", "-map", "1", "-ac", "2",
                                           "-c:a:0", "ac3", "-c:a:1", "libmp3lame"});
    ASSERT_FALSE(mka.isEmpty());
    CAudioDubbing d;
    // A false result does not mean that the composition is unchanged, as the row checked below
    // shows. A caller that needs the old state has to keep a copy.
    EXPECT_FALSE(d.addTracksFromFile(mka));
    EXPECT_EQ(d.lastError, "Error: Unsupported audio format");
    EXPECT_EQ(layout(d).toStdString(), "01");
}

TEST_F(AudioDubbingFiles, MissingAndUnreadableFiles)
{
    CAudioDubbing d;
    const QString missing = dir.filePath("nothing.wav");
    EXPECT_FALSE(d.addTracksFromFile(missing));
    EXPECT_EQ(d.lastError, "Error: Cannot find source file " + missing);
    const QString junk = dir.filePath("junk.bin");
    // The file exists but is no media, so the error is about opening it and not about finding it.
    ASSERT_TRUE(tavrel::test::writeAll(junk, QByteArray(64, '\x01')));
    EXPECT_FALSE(d.addTracksFromFile(junk));
    EXPECT_EQ(d.lastError, "Error: Cannot open input file " + junk);
    // The answer is also true for a file that cannot be opened, so it says nothing about whether
    // the file is readable.
    EXPECT_TRUE(isNotWmaProFile(junk));
}

TEST_F(AudioDubbingFiles, WindowsMediaProTagSkipsDecoder)
{
    // A WAVE file whose format tag says Windows Media Audio Professional.
    QByteArray fmt;
    // WAVE fields are little-endian, so the low byte goes first.
    auto le16 = [](int v) {
        QByteArray b;
        b.append(char(v & 0xFF));
        b.append(char((v >> 8) & 0xFF));
        return b;
    };
    auto le32 = [&](int v) { return le16(v & 0xFFFF) + le16((v >> 16) & 0xFFFF); };
    // The fields are format tag, channels, sample rate, bytes per second, block size, bits per
    // sample and the size of the codec data. That last 18 must match the zero bytes appended next.
    fmt += le16(0x162) + le16(2) + le32(48000) + le32(24000) + le16(4096) + le16(16) + le16(18);
    fmt += QByteArray(18, '\0'); // codec data
    // The data is two blocks of 4096 filler bytes, not encoded audio. The file must still be
    // accepted and give two tracks.
    const QByteArray data(8192, '\x11');
    QByteArray wav = "WAVE";
    wav += "fmt " + le32(fmt.size()) + fmt + "data" + le32(data.size()) + data;
    // The RIFF size counts from WAVE onward and leaves out its own 8 bytes: 4 + (8 + 36) + (8 +
    // 8192) = 8248. It has to be taken before the prefix is added.
    wav = "RIFF" + le32(wav.size()) + wav;
    const QString path = dir.filePath("pro.wav");
    ASSERT_TRUE(tavrel::test::writeAll(path, wav));
    EXPECT_FALSE(isNotWmaProFile(path));
    CAudioDubbing d;
    EXPECT_TRUE(d.addTracksFromFile(path)) << d.lastError.toStdString();
    EXPECT_EQ(layout(d).toStdString(), "01");
    const QString wavPath = stereoWav();
    EXPECT_TRUE(isNotWmaProFile(wavPath));
}

TEST_F(AudioDubbingFiles, DolbyEInSmpte302m)
{
    // ok is the expected result and type the expected track type. The refused case never reads its
    // type.
    struct Case {
        bool preamble;
        bool wide;
        bool ok;
        int type;
    } cases[] = {{true, false, true, AUDIO_DUB_DOLBY_E}, {false, false, true, AUDIO_DUB_AUDIO},
                 {true, true, false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preamble * 10 + c.wide);
        QByteArray raw;
        const int bytesPerSample = c.wide ? 4 : 2;
        // The 9600 values are interleaved stereo, 4800 per channel or a tenth of a second at 48
        // kHz.
        for (int i = 0; i < 9600; ++i) {
            int v = (i * 97) % 20000 - 10000;
            // Four zeros and the two sync words replace ordinary samples. Index 104 is even, so
            // 0xF872 falls on the left channel and 0x4E1F on the right one of the same sample
            // pair.
            if (c.preamble && i >= 100 && i < 106)
                v = QList<int>{0, 0, 0, 0, 0xF872, 0x4E1F}[i - 100];
            // The unsigned cast keeps the bit pattern of negative samples for the split into bytes
            // below.
            const auto u = static_cast<quint16>(v);
            // Two zero bytes in front put the 16-bit value into the upper half of a little-endian
            // 32-bit sample, where it survives the reduction to 24 bits.
            if (c.wide)
                raw.append(2, '\0');
            raw.append(char(u & 0xFF));
            raw.append(char(u >> 8));
        }
        const QString rawPath = dir.filePath("in.raw");
        ASSERT_TRUE(tavrel::test::writeAll(rawPath, raw));
        // FFmpeg treats its s302m encoder as experimental and refuses it without -strict -2.
        QStringList args{"-f", c.wide ? "s32le" : "s16le", "-ar", "48000", "-ac", "2", "-i", rawPath,
                         "-c:a", "s302m", "-strict", "-2"};
        // This makes the stream 24 bits wide, so the same sync words are found in a width that is
        // refused.
        if (c.wide)
            args << "-bits_per_raw_sample" << "24";
        args << "-f" << "mpegts";
        const QString ts = make(QString("aes%1.ts").arg(c.preamble * 10 + c.wide), args);
        ASSERT_FALSE(ts.isEmpty());
        ASSERT_EQ(raw.size() / bytesPerSample, 9600);
        CAudioDubbing d = withSilence(1);
        EXPECT_EQ(d.addTracksFromFile(ts), c.ok) << d.lastError.toStdString();
        if (c.ok) {
            EXPECT_EQ(layout(d).toStdString(), "S-|01");
            EXPECT_EQ(d.pairs[1].track[0].type, c.type);
            EXPECT_EQ(d.pairs[1].track[1].type, c.type);
            EXPECT_EQ(d.pairs[0].track[0].type, AUDIO_DUB_SILENCE); // other tracks untouched
            EXPECT_EQ(d.hasDolbyETrack(), c.type == AUDIO_DUB_DOLBY_E);
        } else {
            EXPECT_EQ(d.lastError, "Error: Only Dolby E 16 bits is currently supported.");
        }
    }
}

// --- tracks from database clips --------------------------------------------------

class AudioDubbingClips : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        clip.mediaName = "CLIP01";
        clip.standard = 2; // 1080 59.94i
        clip.videoFrames = 1799;
        clip.streamType = 3;
        clip.audioFile = "CLIP01.aif";
        clip.tracks = 3;
        clip.audioType = AUDIO_DUB_AUDIO;
        clip.audioFrames = 1799;
        dbc = dir.filePath("content.dbc");
        // The content does not matter because the reader is replaced, but the file itself must
        // exist.
        ASSERT_TRUE(tavrel::test::writeAll(dbc, "<DB/>"));
        // The reader is shared by all compositions. It copies clip when it is called, so a test
        // can change the fields between two calls, and it notes each path that was asked for.
        CAudioDubbing::setClipReader([this](const QString &path, AudioDubClipInfo *info) {
            readPaths << path;
            *info = clip;
            return readable;
        });
    }
    // The reader holds a pointer to this fixture and would outlive it. Null also brings back the
    // built-in reading through the clip database.
    void TearDown() override { CAudioDubbing::setClipReader(nullptr); }
    QTemporaryDir dir;
    AudioDubClipInfo clip;
    QString dbc;
    QStringList readPaths;
    // Set to false, it makes the reader report a failure.
    bool readable = true;
};

TEST_F(AudioDubbingClips, ClipAudioFromDescription)
{
    // One byte each is enough, because tracks and lengths come from the description and not from
    // the audio.
    ASSERT_TRUE(tavrel::test::writeAll(dir.filePath("CLIP01.aif"), "a"));
    ASSERT_TRUE(tavrel::test::writeAll(dir.filePath("CLIP01.aif.idx"), "i"));
    CAudioDubbing d;
    ASSERT_TRUE(d.addTracksFromFile(dbc)) << d.lastError.toStdString();
    EXPECT_EQ(layout(d).toStdString(), "01|2-");
    const AudioDubTrack &t = d.pairs[1].track[0];
    // The description holds a bare file name, which is resolved against the description's own
    // directory.
    EXPECT_EQ(t.file, QFileInfo(dir.path()).absoluteFilePath() + "/CLIP01.aif");
    EXPECT_EQ(t.name, "CLIP01.aif");
    // The length is one more than the number in the description: 1799 gives 1800.
    EXPECT_EQ(t.durationFrames, 1800);
    EXPECT_EQ(t.durationText, "00:01:00;02"); // 1800 frames of 29.97 in drop-frame form
    EXPECT_EQ(t.stream, 300);
    EXPECT_EQ(t.trackPos, 2);

    // The audio file itself reads the description beside it.
    CAudioDubbing d2;
    // Zero is kept as 0 and does not become 1, unlike other counts.
    clip.audioFrames = 0;
    ASSERT_TRUE(d2.addTracksFromFile(dir.filePath("CLIP01.aif")));
    EXPECT_EQ(readPaths.last(), QFileInfo(dir.path()).absoluteFilePath() + "/content.dbc");
    EXPECT_EQ(d2.pairs[0].track[0].durationFrames, 0);

    readable = false;
    EXPECT_FALSE(d2.addTracksFromFile(dbc));
    EXPECT_EQ(d2.lastError, "Error: Cannot read db file");
}

TEST_F(AudioDubbingClips, DatabaseClip)
{
    CAudioDubbing d;
    // A path is refused when the file is missing, but existing is not enough: content.xml has the
    // same content as the accepted description and is refused too.
    EXPECT_FALSE(d.addTracksFromClip("a.d", "x"));
    EXPECT_FALSE(d.addTracksFromClip(dir.filePath("missing.dbc"), "x"));
    const QString other = dir.filePath("content.xml");
    ASSERT_TRUE(tavrel::test::writeAll(other, "<DB/>"));
    EXPECT_FALSE(d.addTracksFromClip(other, "x"));

    // The default length comes from the video, 249 + 1 = 250 frames or 10 seconds at 25 frames per
    // second. The tracks take theirs from the audio, 124 + 1 = 125 frames or 5 seconds.
    clip.standard = 4; // 1080 25p
    clip.videoFrames = 249;
    clip.audioFrames = 124;
    clip.tracks = 2;
    d = withSilence(1);
    ASSERT_TRUE(d.addTracksFromClip(dbc, "My clip"));
    EXPECT_EQ(d.sourceName, "My clip");
    EXPECT_EQ(d.defaultDurationFrames, 250);
    EXPECT_EQ(d.defaultDurationText, "00:00:10:00");
    EXPECT_EQ(layout(d).toStdString(), "S-|01");
    // Tracks added through a clip carry the name passed in, not the name of the audio file.
    EXPECT_EQ(d.pairs[1].track[1].name, "My clip");
    EXPECT_EQ(d.pairs[1].track[1].durationText, "00:00:05:00");
    EXPECT_EQ(d.pairs[1].track[1].file, QFileInfo(dir.path()).absoluteFilePath() + "/CLIP01.aif");

    // Stream types 8, 9, 10 and 13 take the clip's own drop-frame flag.
    clip.standard = 2;
    clip.videoFrames = 1799;
    // The flag is false both times and the length is 1800 frames. Type 8 follows the flag and
    // gives 00:01:00:00, while type 3 follows the standard, where drop-frame counting skips the
    // first two numbers of the minute.
    for (int type : {8, 3}) {
        clip.streamType = type;
        clip.dropFrame = false;
        CAudioDubbing c;
        ASSERT_TRUE(c.addTracksFromClip(dbc, "n"));
        EXPECT_EQ(c.defaultDurationText, type == 8 ? "00:01:00:00" : "00:01:00;02") << type;
    }
    clip.audioFile.clear();
    CAudioDubbing none;
    // A clip without audio is a success with no rows, so callers cannot expect a track after true.
    EXPECT_TRUE(none.addTracksFromClip(dbc, "n"));
    EXPECT_TRUE(none.pairs.isEmpty());
}

// Without a reader of its own, the composition reads descriptions through
// the clip database's clip records.
TEST(AudioDubbingClipRecords, DescriptionReadByTheClipDatabase)
{
    CAudioDubbing::setClipReader(nullptr);
    QTemporaryDir dir;
    myCDB clip;
    // This refers to the clip's own record, so the assignments below fill the clip as well.
    KrvMedia &m = clip.m_entry.m_media;
    m.title = "CLIP01";
    m.video_standard = 2;
    m.video_frames = 1799;
    m.stream_type = 3;
    m.audio_path = "CLIP01.aif";
    m.audio_index_path = "CLIP01.aif.idx";
    m.audio_tracks = 2;
    m.audio_type = AUDIO_DUB_AUDIO;
    m.audio_frames = 1799;
    const QString dbc = dir.filePath("content.dbc");
    // The description is written by the same clip database that reads it back, so the test proves
    // that the two sides agree and does not pin the file format.
    ASSERT_TRUE(clip.writeContentDbc(dbc, m));
    CAudioDubbing d;
    ASSERT_TRUE(d.addTracksFromClip(dbc, "Clip"));
    EXPECT_EQ(d.defaultDurationFrames, 1800);
    ASSERT_FALSE(d.pairs.isEmpty());
    // No audio file is created in this test. The path is recorded without the file being there.
    EXPECT_EQ(d.pairs[0].track[0].file, QFileInfo(dir.path()).absoluteFilePath() + "/CLIP01.aif");
    EXPECT_EQ(d.pairs[0].track[1].trackPos, 1);
    EXPECT_FALSE(d.addTracksFromClip(dir.filePath("missing.dbc"), "Clip"));
}

} // namespace audiodubbing_test_unit
