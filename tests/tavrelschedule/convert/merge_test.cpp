// The 3D merge per destination database type: two clips written here with
// the clip database library and small essence files become one 3D clip
// whose pictures alternate left then right, whose sound is the chosen eye's
// (or silence), from the inputs' in points, with its description and texts.

#include "cvb_job.h"

#include "../../media/media_testclips.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "mediafile/myfile.h"
#include "mxf/AS_DCP.h"
#include "settings/report.h"
#include "settings/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <functional>

namespace merge_test_unit {

namespace
{

using namespace cvB_test;

// Tells which inputs get their audio stream selected in addClip. Both is a real case: the first
// test expects the right eye's sound then, and None gives either no audio file or silence,
// depending on the destination type.
enum class Sound { None, Left, Right, Both };

// Reads an unsigned big-endian number, the byte order in which idxEntry stores its fields. The
// caller must keep at + bytes within the array, and bytes may be at most 8 to fit the result. The
// four bytes 00 00 1E 00 give 7680.
quint64 getBe(const QByteArray &b, qsizetype at, int bytes)
{
    quint64 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | quint8(b[at + i]);
    return v;
}

// Builds one frame entry of an index file: offset in bytes 0 to 7, frame number in 8 to 11, size
// in 12 to 15, flags in 16 and 17, aux in 20 to 23. Bytes that are not set stay zero, which
// includes the last eight of the 32-byte form. readIndex relies on the first three positions.
QByteArray idxEntry(quint64 offset, quint32 number, quint32 size, bool longEntry, quint32 aux = 0)
{
    QByteArray e(longEntry ? 32 : 24, '\0');
    putBe(e, 0, offset, 8);
    putBe(e, 8, number, 4);
    putBe(e, 12, size, 4);
    e[16] = 1;
    e[17] = longEntry ? 1 : 0;
    putBe(e, 20, aux, 4);
    return e;
}

struct Entry {
    quint64 offset;
    quint32 number;
    quint32 size;
};

// Reads the entries back from byte 512, where they begin after the header. The stride must match
// the entry size of the file, 24 or 32. An incomplete entry at the end is dropped and a missing or
// short file gives an empty list, so callers check the size of the list before they use it.
QList<Entry> readIndex(const QString &path, int stride)
{
    const QByteArray b = tavrel::test::readAll(path);
    QList<Entry> out;
    for (qsizetype at = 512; at + stride <= b.size(); at += stride)
        out.append({ getBe(b, at, 8), quint32(getBe(b, at + 8, 4)), quint32(getBe(b, at + 12, 4)) });
    return out;
}

// Picture n of an eye: its size and bytes tell the eye and the frame apart.
QByteArray picture(int eye, int n)
{
    // The sizes are unique because frames are 7 bytes apart and eyes 3: left frame 0 has 100
    // bytes, right frame 0 has 103, left frame 1 has 107. A swapped or skipped picture therefore
    // shows in the index sizes and offsets as well as in the bytes.
    QByteArray p(100 + 7 * n + 3 * eye, '\0');
    for (qsizetype i = 0; i < p.size(); ++i)
        p[i] = char(eye * 101 + n * 13 + i);
    return p;
}

// Sound of frame n of an eye: `samples` interleaved 16-bit samples of
// `channels` channels, never zero, distinct per eye, frame and channel.
QByteArray sound(int eye, int n, int samples, int channels)
{
    // At 25 frames per second a stereo frame is 1920 * 2 * 2 = 7680 bytes, the constant size the
    // audio index is checked against.
    QByteArray s(samples * channels * 2, '\0');
    for (int k = 0; k < samples; ++k)
        for (int c = 0; c < channels; ++c) {
            // The steps are wide enough to keep the ranges apart: k % 29 stays below the channel
            // step of 37, eight channels stay below 288 and so below the frame step of 300, and
            // the few frames used stay below the eye step of 9000. The largest value, near 11400,
            // fits 16 bits, and the leading 1 keeps each sample distinct from silence.
            const qint16 v = qint16(1 + eye * 9000 + n * 300 + c * 37 + k % 29);
            std::memcpy(s.data() + (k * channels + c) * 2, &v, 2);
        }
    return s;
}

// A clip's folder in the database (TITLE-UUID) and its description.
struct Clip {
    QString folder;
    KrvMedia media;
};

// A new description with its clip UUID, and the folder that goes with it.
Clip newClip(const QString &db, const QString &title)
{
    Clip c;
    // The initialisation comes first because the identifiers and the title are filled in on top of
    // it.
    krv_media_init(&c.media);
    krv_uuid_generate(c.media.uuid);
    krv_uuid_generate(c.media.video_uuid);
    krv_uuid_generate(c.media.audio_uuid);
    c.media.title = title;
    // The UUID in the name gives two clips with the same title separate folders, which the tests
    // with two clips called "Same" depend on.
    c.folder = db + QLatin1Char('/') + title + QLatin1Char('-') + uuidText(c.media.uuid);
    // mkpath also creates the database folder itself, so Merge::db() needs no preparation.
    QDir().mkpath(c.folder);
    return c;
}

// Holds everything one merge needs. A test adds the left clip, then the right one, since the order
// of the addClip calls decides the eye, then calls run() and looks at the results through out(),
// description() and report(). The engine is the last member and so is destroyed first, while the
// job and the clip list it worked with still exist.
struct Merge {
    Job job;
    CDbManager clips { nullptr, nullptr, nullptr, nullptr, false };
    std::unique_ptr<CMediaConvert> engine;

    // The encoding selects the destination type, and the clips a test adds must be of the matching
    // kind. The default title is the stem of the file names the tests expect, such as Merged.m2v.
    Merge(const QString &encoding, const QString &title = QStringLiteral("Merged"))
        : job(encoding, encoding, title)
    {
        job.task->type = QStringLiteral("Merge");
        job.full.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        job.full.report = new CReport(job.dir.path() + QStringLiteral("/task.rep"), false);
        job.full.log = new CReport(job.dir.path() + QStringLiteral("/task.txt"), false);
        // The first test expects this value to become dual3d_mode 1 for MPEG2, while the UNCOMP
        // and JPEG 2000 tests expect mode 2 with the same profile.
        job.task->job.profile.m_korvelMode = 3;
    }
    QString db() const { return job.dir.path() + QStringLiteral("/DB"); }

    // Saves the clip's description in its folder, loads it back as the
    // worker does, lists it and adds the input with its trim and sound.
    void addClip(const Clip &clip, bool soundChosen, qint64 in = -1, qint64 out = -1)
    {
        const QString &dir = clip.folder;
        const KrvMedia &media = clip.media;
        myCDB record;
        // The writer gets a copy, so the caller's clip keeps the values the test later compares
        // with, whatever happens to the argument.
        KrvMedia saved = media;
        // The ASSERT macros need a function that returns void. A failure here leaves addClip and
        // marks the test as failed, but the calling test goes on to its next line.
        ASSERT_TRUE(record.writeNewContentDbc(dir, saved));
        auto loaded = std::make_unique<myCDB>();
        ASSERT_TRUE(loaded->loadFolder(4, dir));
        // The loaded entry and input->file must hold the same folder string, because the tests
        // later compare generated_from with clip.folder character by character.
        ASSERT_EQ(loaded->m_entry.m_folder, dir);
        auto *input = new CMyInputSource(dir, false, QString());
        input->type = QStringLiteral("Database");
        input->file = dir;
        // The record is copied into the input before it is moved into the clip list below; after
        // the move the pointer is null and could not be read.
        input->clip = *loaded;
        // Both points are frame numbers and the out point is included: 2 to 6 means five frames.
        // With -1 in both, the tests expect the whole clip.
        input->trim.trimIn = in;
        input->trim.trimOut = out;
        SourceStream video;
        video.type = QStringLiteral("Video");
        video.selected = true;
        input->streams.append(video);
        // A clip without audio tracks gets a video stream only, and soundChosen then has no
        // effect. Otherwise the audio stream is listed even when it is not chosen, so the engine
        // sees sound that is present but unselected.
        if (media.audio_tracks > 0) {
            SourceStream audio;
            audio.type = QStringLiteral("Audio");
            audio.selected = soundChosen;
            audio.index = 1;
            input->streams.append(audio);
        }
        job.addInput(input);
        clips.appendItem(std::move(loaded));
    }

    // Creates the engine only now, after the inputs have been added, and keeps it as a member so
    // that a test can read m_errorText and m_media afterwards. A test that has to change the
    // engine before the merge creates it itself and must not call run(), which would replace it.
    bool run()
    {
        engine = job.engine();
        return engine->merge(&clips);
    }
    QString out(const QString &name) const { return job.work() + QLatin1Char('/') + name; }
    // Loads the description from the output folder, so the tests check what was saved on disk and
    // not the engine's memory. It uses EXPECT because a function that returns a value cannot use
    // ASSERT; after a failed load the caller gets whatever m holds at that point.
    KrvMedia description() const
    {
        KrvMedia m;
        krv_media_init(&m);
        myCDB record;
        EXPECT_TRUE(record.loadContentDbc(out(QStringLiteral("content.dbc")), m));
        return m;
    }
    QString report() const { return QString::fromLatin1(tavrel::test::readAll(job.dir.path() + "/task.rep")); }
};

// A Korvel clip at 25 frames per second: raw pictures and stereo sound,
// each with its 24-byte frame index.
Clip korvelClip(const QString &db, const QString &title, int eye, int frames, bool withSound = true)
{
    Clip clip = newClip(db, title);
    const QString &dir = clip.folder;
    KrvMedia &m = clip.media;
    setReaderFormat(m, 4, 25, 1);
    m.stream_type = 5;
    // The two eyes differ by one, so the expected sum of 20000001 cannot be reached by doubling
    // either input's rate.
    m.video_bitrate = 10000000 + eye;
    m.video_path = title + QStringLiteral(".m2v");
    m.video_index_path = m.video_path + QStringLiteral(".idx");
    // The frame fields hold the number of the last frame, counted from zero, not a count: eight
    // frames are stored as 7.
    m.video_frames = frames - 1;
    QByteArray data, idx = indexHeader(25, 1, 24);
    for (int n = 0; n < frames; ++n) {
        // The entry is made before the picture is appended, while data.size() is still the offset
        // of this picture. For the left eye the offsets run 0, 100, 207.
        idx += idxEntry(quint64(data.size()), quint32(n), quint32(picture(eye, n).size()), false);
        data += picture(eye, n);
    }
    EXPECT_TRUE(tavrel::test::writeAll(dir + "/" + m.video_path, data));
    EXPECT_TRUE(tavrel::test::writeAll(dir + "/" + m.video_index_path, idx));
    if (!withSound) {
        // addClip looks at audio_tracks to decide whether to list an audio stream, so a silent
        // clip has to clear it explicitly.
        m.audio_tracks = 0;
        m.audio_frames = 0;
        return clip;
    }
    m.audio_path = title + QStringLiteral(".aif");
    m.audio_index_path = m.audio_path + QStringLiteral(".idx");
    m.audio_frames = frames - 1;
    data.clear();
    // The sound has its own index file, so the variable restarts with a fresh header; otherwise
    // the picture entries would come first in it.
    idx = indexHeader(25, 1, 24);
    for (int n = 0; n < frames; ++n) {
        const QByteArray s = sound(eye, n, 1920, 2);
        idx += idxEntry(quint64(data.size()), quint32(n), quint32(s.size()), false);
        data += s;
    }
    EXPECT_TRUE(tavrel::test::writeAll(dir + "/" + m.audio_path, data));
    EXPECT_TRUE(tavrel::test::writeAll(dir + "/" + m.audio_index_path, idx));
    return clip;
}

// Runs four choices of sound and trim and compares the merged files byte for byte with data
// rebuilt from picture() and sound(). For in 2 and out 6 that is five frames, hence ten pictures,
// a last picture number of 9 and a last sound number of 4.
TEST(Merge, KorvelPicturesAlternateAndSoundComesFromTheChosenEye)
{
    struct Case {
        const char *label;
        Sound sound;
        qint64 in, out; // of both inputs; -1: whole clip
        int soundEye;   // -1: none
    } cases[] = {
        { "right chosen, trimmed", Sound::Right, 2, 6, 1 },
        { "left chosen, whole clip", Sound::Left, -1, -1, 0 },
        { "both chosen: the right eye wins", Sound::Both, 1, 5, 1 },
        { "none chosen", Sound::None, 0, 7, -1 },
    };
    constexpr int kFrames = 8;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Merge merge(QStringLiteral("MPEG2"));
        const Clip leftClip = korvelClip(merge.db(), "Left", 0, kFrames);
        const Clip rightClip = korvelClip(merge.db(), "Right", 1, kFrames);
        const KrvMedia &left = leftClip.media;
        const KrvMedia &right = rightClip.media;
        merge.addClip(leftClip, c.sound == Sound::Left || c.sound == Sound::Both, c.in, c.out);
        merge.addClip(rightClip, c.sound == Sound::Right || c.sound == Sound::Both, c.in, c.out);
        ASSERT_TRUE(merge.run()) << merge.engine->m_errorText.toStdString();

        // Turns the trim into an inclusive range of source frames; -1 becomes the whole clip, 0 to
        // 7.
        const int first = c.in < 0 ? 0 : int(c.in);
        const int last = c.out < 0 ? kFrames - 1 : int(c.out);
        QByteArray pictures;
        // Keeps the pictures apart as well as joined, because the index check needs the size of
        // each one.
        QList<QByteArray> each;
        for (int n = first; n <= last; ++n)
            for (int eye = 0; eye < 2; ++eye) {
                each << picture(eye, n);
                pictures += picture(eye, n);
            }
        EXPECT_EQ(tavrel::test::readAll(merge.out("Merged.m2v")), pictures);
        const QList<Entry> entries = readIndex(merge.out("Merged.m2v.idx"), 24);
        ASSERT_EQ(entries.size(), each.size());
        // Follows the expected position through the output: with in point 2 the pictures have 114,
        // 117, 121 and more bytes, so the offsets are 0, 114, 231. Offsets and numbers start again
        // at zero and do not carry over from the source indexes.
        quint64 offset = 0;
        for (int k = 0; k < entries.size(); ++k) {
            EXPECT_EQ(entries[k].offset, offset) << k;
            EXPECT_EQ(entries[k].number, quint32(k));
            EXPECT_EQ(entries[k].size, quint32(each[k].size()));
            offset += quint64(each[k].size());
        }

        const KrvMedia m = merge.description();
        EXPECT_EQ(m.dual3d, 1);
        EXPECT_EQ(merge.engine->m_media.dual3d_mode, 1) << "the profile's Korvel mode 3 is top/bottom";
        EXPECT_EQ(m.title, QStringLiteral("Merged"));
        EXPECT_EQ(m.video_path, QStringLiteral("Merged.m2v"));
        EXPECT_EQ(m.video_index_path, QStringLiteral("Merged.m2v.idx"));
        // This counts pictures, not stereo frames: frames 2 to 6 give 2 * 5 - 1 = 9.
        EXPECT_EQ(m.video_frames, 2 * (last - first + 1) - 1) << "pictures of both eyes";
        EXPECT_EQ(m.video_bitrate, left.video_bitrate + right.video_bitrate);
        EXPECT_EQ(m.generated_from, leftClip.folder + " and " + rightClip.folder);
        EXPECT_NE(m.video_uuid, left.video_uuid);
        EXPECT_NE(m.video_uuid, right.video_uuid);

        // Without a chosen sound this destination gets no audio file and an empty audio
        // description. The Z4 types differ: their tests expect silent samples to be written.
        if (c.soundEye < 0) {
            EXPECT_TRUE(m.audio_path.isEmpty());
            EXPECT_TRUE(m.audio_index_path.isEmpty());
            EXPECT_EQ(m.audio_frames, 0);
            EXPECT_FALSE(QFileInfo::exists(merge.out("Merged.aif")));
            continue;
        }
        EXPECT_EQ(m.audio_path, QStringLiteral("Merged.aif"));
        EXPECT_EQ(m.audio_index_path, QStringLiteral("Merged.aif.idx"));
        // Sound is counted once per stereo frame, so its last number is 4 where the last picture
        // is 9.
        EXPECT_EQ(m.audio_frames, last - first);
        QByteArray expected;
        for (int n = first; n <= last; ++n)
            expected += sound(c.soundEye, n, 1920, 2);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing tens of kilobytes of
        // samples, which EXPECT_EQ would do.
        EXPECT_TRUE(tavrel::test::readAll(merge.out("Merged.aif")) == expected) << "the chosen eye's samples";
        const QList<Entry> audio = readIndex(merge.out("Merged.aif.idx"), 24);
        ASSERT_EQ(audio.size(), last - first + 1);
        for (int k = 0; k < audio.size(); ++k) {
            EXPECT_EQ(audio[k].offset, quint64(k) * 7680);
            EXPECT_EQ(audio[k].number, quint32(k));
            EXPECT_EQ(audio[k].size, 7680u);
        }
    }
}

// Covers both wordings of the merge message: two different titles are both named, equal titles are
// named once. The clips have no sound, which is why the closing line must report 0 audio frames.
TEST(Merge, ReportTellsTheTitlesOfBothEyes)
{
    struct Case {
        const char *left, *right;
        const char *text;
    } cases[] = {
        { "Left", "Right", "Merging Left and Right." },
        { "Same", "Same", "Merging left and right parts of Same." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Merge merge(QStringLiteral("MPEG2"));
        merge.addClip(korvelClip(merge.db(), c.left, 0, 6, false), false);
        merge.addClip(korvelClip(merge.db(), c.right, 1, 6, false), false);
        ASSERT_TRUE(merge.run()) << merge.engine->m_errorText.toStdString();
        const QString report = merge.report();
        EXPECT_TRUE(report.contains(QStringLiteral("Application: Tavrel Version 5.2.11"))) << report.toStdString();
        EXPECT_TRUE(report.contains(QStringLiteral("Starting merge...")));
        EXPECT_TRUE(report.contains(QStringLiteral("report=\"%1\"").arg(QLatin1String(c.text))));
        // Six frames of two eyes make the 12 pictures; the number counts pictures, not stereo
        // frames.
        EXPECT_TRUE(report.contains(
            QStringLiteral("Debug: Output : 12 video frames and 0 audio frames have been written.")));
    }
}

// Source texts: one name for two inputs of the same clip folder.
TEST(Merge, OneClipForBothEyesNamesItsFolderOnce)
{
    Merge merge(QStringLiteral("MPEG2"));
    const Clip clip = korvelClip(merge.db(), "Clip", 0, 6, false);
    // Both inputs point at the same folder, so the description is simply saved there twice.
    // generated_from must then be the folder alone, without the " and " that joins two different
    // ones.
    merge.addClip(clip, false);
    merge.addClip(clip, false);
    ASSERT_TRUE(merge.run()) << merge.engine->m_errorText.toStdString();
    EXPECT_EQ(merge.description().generated_from, clip.folder);
}

// Removes one essence file and expects the merge to fail with an error that names it, a failed
// status in the report and no content.dbc in the output folder.
TEST(Merge, MissingEssenceFailsWithTheReadersText)
{
    struct Case {
        const char *label;
        bool rightPictures; // else the left sound
        const char *name;
    } cases[] = {
        { "right pictures", true, "Right.m2v" },
        { "chosen sound", false, "Left.aif" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Merge merge(QStringLiteral("MPEG2"));
        const Clip left = korvelClip(merge.db(), "Left", 0, 6);
        const Clip right = korvelClip(merge.db(), "Right", 1, 6);
        // The left sound has to be selected here, because the second case removes exactly that
        // file and expects it to be needed.
        merge.addClip(left, true);
        merge.addClip(right, false);
        // The file goes away after addClip, so saving and loading the descriptions still succeed
        // and the error has to come from the merge itself.
        ASSERT_TRUE(QFile::remove((c.rightPictures ? right.folder : left.folder) + "/" + c.name));
        EXPECT_FALSE(merge.run());
        EXPECT_TRUE(merge.engine->m_errorText.contains(QLatin1String(c.name))) << merge.engine->m_errorText.toStdString();
        EXPECT_TRUE(merge.report().contains(QStringLiteral("status=\"Failed\"")));
        EXPECT_FALSE(QFileInfo::exists(merge.out("content.dbc")));
    }
}

// Two frames per eye make four pictures for both clips together. The limit is not on the frames of
// one eye: the interlaced test merges three frames per eye and expects success.
TEST(Merge, ClipsShorterThanFivePicturesFail)
{
    Merge merge(QStringLiteral("MPEG2"));
    merge.addClip(korvelClip(merge.db(), "Left", 0, 2, false), false);
    merge.addClip(korvelClip(merge.db(), "Right", 1, 2, false), false);
    EXPECT_FALSE(merge.run());
    EXPECT_EQ(merge.engine->m_errorText,
        QStringLiteral("Error: Importing clips that are shorter than 5 frames is not allowed."));
}

// A Z4_UNCOMPRESSED clip: pictures and eight channels of sound in one file,
// each side with its 32-byte frame index.
Clip z4Clip(const QString &db, const QString &title, int eye, int frames)
{
    // Picture and sound alternate in one file, and the two indexes hold offsets into that same
    // file. The left clip starts with a picture at 0 and 1920 * 8 * 2 = 30720 bytes of sound at
    // 100, so its second picture is at 30820. The bytes have no QuickTime structure despite the
    // name; the indexes are what locates each frame.
    Clip clip = newClip(db, title);
    const QString &dir = clip.folder;
    KrvMedia &m = clip.media;
    setReaderFormat(m, 4, 25, 1);
    m.stream_type = 8;
    m.video_bitrate = 10;
    m.video_path = title + QStringLiteral(".mov");
    m.video_index_path = m.video_path + QStringLiteral(".vid.idx");
    // Both paths name the same file, so only one data file is written next to the two indexes.
    m.audio_path = m.video_path;
    m.audio_index_path = m.video_path + QStringLiteral(".aud.idx");
    m.audio_tracks = 8;
    m.video_frames = frames - 1;
    m.audio_frames = frames - 1;
    QByteArray data, vidx = indexHeader(25, 1, 32), aidx = indexHeader(25, 1, 32);
    for (int n = 0; n < frames; ++n) {
        vidx += idxEntry(quint64(data.size()), quint32(n), quint32(picture(eye, n).size()), true);
        data += picture(eye, n);
        const QByteArray s = sound(eye, n, 1920, 8);
        aidx += idxEntry(quint64(data.size()), quint32(n), quint32(s.size()), true);
        data += s;
    }
    EXPECT_TRUE(tavrel::test::writeAll(dir + "/" + m.video_path, data));
    EXPECT_TRUE(tavrel::test::writeAll(dir + "/" + m.video_index_path, vidx));
    EXPECT_TRUE(tavrel::test::writeAll(dir + "/" + m.audio_index_path, aidx));
    return clip;
}

// Checks that pictures and sound land in one real QuickTime file, once with the left sound and
// once with none chosen. Frames 1 to 4 give eight pictures and four sound frames, so the last
// numbers are 7 and 3.
TEST(Merge, Z4UncompressedPicturesAndSoundGoIntoTheZ4File)
{
    for (Sound choice : { Sound::Left, Sound::None }) {
        SCOPED_TRACE(choice == Sound::Left ? "left sound" : "silence");
        Merge merge(QStringLiteral("UNCOMP"));
        merge.addClip(z4Clip(merge.db(), "Same", 0, 6), choice == Sound::Left, 1, 4);
        merge.addClip(z4Clip(merge.db(), "Same", 1, 6), false, 1, 4);
        ASSERT_TRUE(merge.run()) << merge.engine->m_errorText.toStdString();

        const KrvMedia m = merge.description();
        EXPECT_EQ(m.dual3d, 1);
        EXPECT_EQ(merge.engine->m_media.dual3d_mode, 2);
        EXPECT_EQ(m.video_path, QStringLiteral("Merged.mov"));
        EXPECT_EQ(m.video_index_path, QStringLiteral("Merged.mov.vid.idx"));
        EXPECT_EQ(m.audio_path, QStringLiteral("Merged.mov"));
        EXPECT_EQ(m.audio_index_path, QStringLiteral("Merged.mov.aud.idx"));
        EXPECT_EQ(m.video_frames, 7);
        EXPECT_EQ(m.audio_frames, 3);
        EXPECT_EQ(m.audio_tracks, 8);
        EXPECT_TRUE(merge.report().contains(QStringLiteral("Merging left and right parts of Same.")));

        // Every entry points at its bytes inside the QuickTime file.
        const QByteArray file = tavrel::test::readAll(merge.out("Merged.mov"));
        const QList<Entry> pictures = readIndex(merge.out("Merged.mov.vid.idx"), 32);
        ASSERT_EQ(pictures.size(), 8);
        for (int k = 0; k < 8; ++k) {
            // Even entries are the left eye and odd ones the right, starting at source frame 1:
            // entry 5 is the right eye's frame 3.
            const QByteArray expected = picture(k % 2, 1 + k / 2);
            EXPECT_EQ(pictures[k].number, quint32(k));
            // The size has to match before the bytes are cut out of the file, since the offset
            // comes from the index and the length from the expected picture.
            ASSERT_EQ(pictures[k].size, quint32(expected.size())) << k;
            EXPECT_TRUE(file.mid(qsizetype(pictures[k].offset), expected.size()) == expected) << "picture " << k;
        }
        const QList<Entry> audio = readIndex(merge.out("Merged.mov.aud.idx"), 32);
        ASSERT_EQ(audio.size(), 4);
        for (int k = 0; k < 4; ++k) {
            // With no sound chosen the file still has a sound frame per stereo frame, of the full
            // 30720 bytes but all zero.
            const QByteArray expected =
                choice == Sound::Left ? sound(0, 1 + k, 1920, 8) : QByteArray(1920 * 16, '\0');
            EXPECT_EQ(audio[k].number, quint32(k));
            ASSERT_EQ(audio[k].size, quint32(expected.size())) << k;
            EXPECT_TRUE(file.mid(qsizetype(audio[k].offset), expected.size()) == expected) << "sound " << k;
            // A frame's sound follows its two pictures.
            EXPECT_GT(audio[k].offset, pictures[2 * k + 1].offset);
        }
        // An independent reader has to find a picture track and a sound track, which the index
        // checks alone would not show.
        EXPECT_EQ(ffprobe(merge.out("Merged.mov"), QStringLiteral("stream=codec_type")),
            QByteArray("video\naudio"));
    }
}

// Distinct JPEG 2000 codestreams made by FFmpeg, six per eye.
const QList<QByteArray> &codestreams()
{
    // The static makes FFmpeg run once for the whole program, at first use. If it fails the list
    // is empty and stays so, which is why the tests that use it first assert a size of 12.
    static const QList<QByteArray> pictures = [] {
        QList<QByteArray> out;
        QTemporaryDir dir;
        if (!tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc=size=64x36:rate=24"), QStringLiteral("-frames:v"), QStringLiteral("12"),
                QStringLiteral("-c:v"), QStringLiteral("jpeg2000"), QStringLiteral("-f"), QStringLiteral("image2"),
                dir.path() + QStringLiteral("/p%02d.j2c") }))
            return out;
        // The image2 writer numbers its files from 1, so p01 to p12 become list places 0 to 11.
        // They are read into memory here because the temporary folder disappears when the lambda
        // returns.
        for (int i = 1; i <= 12; ++i)
            out << tavrel::test::readAll(dir.path() + QStringLiteral("/p%1.j2c").arg(i, 2, 10, QLatin1Char('0')));
        return out;
    }();
    return pictures;
}

QByteArray codestream(int eye, int n)
{
    // The left eye owns places 0 to 5 and the right eye 6 to 11, so n must stay below 6; a left n
    // of 6 would return the right eye's first picture. A place past the end gives an empty array
    // instead of stopping the program.
    return codestreams().value(eye * 6 + n);
}

// 16-bit samples as the 24-bit little-endian samples of a cinema track.
QByteArray widened(const QByteArray &samples16)
{
    QByteArray out;
    // The zero becomes the lowest byte, which multiplies each sample by 256: the value 1, stored
    // as 01 00, becomes 00 01 00. A stray last byte would be ignored.
    for (qsizetype i = 0; i + 1 < samples16.size(); i += 2)
        out += QByteArray(1, '\0') + samples16.mid(i, 2);
    return out;
}

// Samples of one frame at a whole frame rate.
int samplesAt(int rate)
{
    // Gives 2000 at 24, 1920 at 25 and 960 at 50. The division must come out even, otherwise the
    // fraction is lost.
    return 48000 / rate;
}

// A clip held in MXF track files (24p unless told): stream type 10
// ("Z4_HD": eight 16-bit channels) or 11 ("DCP/PLX": two 24-bit channels).
// An interlaced standard stores each picture as two fields, codestreams
// 2n and 2n + 1 of the eye.
Clip mxfClip(const QString &db, const QString &title, int eye, int frames, int streamType, int standard = 7,
    int rate = 24)
{
    Clip clip = newClip(db, title);
    const QString &dir = clip.folder;
    KrvMedia &m = clip.media;
    setReaderFormat(m, standard, rate, 1);
    // The standard table decides whether pictures are split into fields. With fields a clip can
    // have at most three frames, because each eye has six codestreams.
    const bool fields = videoStandards[standard].interlaced != 0;
    m.video_width = 64;
    m.video_height = 36;
    m.stream_type = streamType;
    m.video_bitrate = 125000000 + eye;
    m.video_frames = frames - 1;
    m.audio_frames = frames - 1;
    const bool cinema = streamType == 11;
    m.audio_tracks = cinema ? 2 : 8;
    m.packaging_format = 1;
    // Cinema tracks are named after their own UUIDs and the other type after the title. The tests
    // expect the same patterns for the merged tracks.
    m.video_path = cinema ? "jp2k_" + uuidText(m.video_uuid) + "_vid.mxf" : title + ".vid.mxf";
    m.audio_path = cinema ? "wav_" + uuidText(m.audio_uuid) + "_aud.mxf" : title + ".aud.mxf";
    MyFile video, audio;
    // The description is handed to both writers, so its format, size and track fields have to be
    // filled in before this point.
    EXPECT_TRUE(video.OpenWrite(FILE_MXF_JP2K, dir + "/" + m.video_path, &m, 0, 0, &m)) << video.LastError().toStdString();
    EXPECT_TRUE(audio.OpenWrite(FILE_MXF_PCM_JP2K, dir + "/" + m.audio_path, &m, 0, 0, &m)) << audio.LastError().toStdString();
    for (int n = 0; n < frames; ++n) {
        for (int f = 0; f < (fields ? 2 : 1); ++f) {
            const QByteArray p = fields ? codestream(eye, 2 * n + f) : codestream(eye, n);
            // Fields are numbered through the whole file: field 1 of frame 2 is written as frame
            // 5.
            EXPECT_TRUE(video.WriteFrame(fields ? 2 * n + f : n, p.data(), p.size())) << video.LastError().toStdString();
        }
        const int samples = samplesAt(rate);
        const QByteArray s = cinema ? widened(sound(eye, n, samples, 2)) : sound(eye, n, samples, 8);
        EXPECT_TRUE(audio.WriteFrame(n, s.data(), s.size())) << audio.LastError().toStdString();
    }
    // Both tracks are closed before the clip is returned, so the merge opens finished files.
    EXPECT_TRUE(video.Close(0)) << video.LastError().toStdString();
    EXPECT_TRUE(audio.Close(frames)) << audio.LastError().toStdString();
    return clip;
}

// The stored pictures (or sound frames) of a track file.
QList<QByteArray> trackFrames(int kind, const QString &path, int count)
{
    // Reads the first count frames in stored order. A failed read is reported but an entry is
    // still added, so the list has count entries and its places match the frame numbers. Frames
    // beyond count are not looked at.
    QList<QByteArray> out;
    MyFile file;
    EXPECT_TRUE(file.Open(kind, path)) << file.LastError().toStdString();
    for (int k = 0; k < count; ++k) {
        if (kind == FILE_MXF_PCM) {
            ASDCP::PCM::FrameBuffer buffer;
            EXPECT_TRUE(file.ReadFrame(k, buffer)) << k;
            // The array takes its own copy of the bytes, which is needed because the buffer ends
            // with this pass of the loop.
            out << QByteArray(reinterpret_cast<const char *>(buffer.RoData()), qsizetype(buffer.Size()));
        } else {
            ASDCP::JP2K::FrameBuffer buffer(4000000);
            EXPECT_TRUE(file.ReadFrame(k, buffer)) << k;
            out << QByteArray(reinterpret_cast<const char *>(buffer.RoData()), qsizetype(buffer.Size()));
        }
    }
    return out;
}

TEST(Merge, Z4HdPicturesAlternateWithTheChosenSoundOrSilence)
{
    // Stops here if FFmpeg did not deliver, as the clips would otherwise be written with empty
    // pictures.
    ASSERT_EQ(codestreams().size(), 12);
    for (Sound choice : { Sound::Right, Sound::None }) {
        SCOPED_TRACE(choice == Sound::Right ? "right sound" : "silence");
        Merge merge(QStringLiteral("JPEG 2000"));
        // The two clips have different in points, 1 and 2, but the same length of four frames.
        // This shows that each eye is read from its own in point.
        merge.addClip(mxfClip(merge.db(), "Left", 0, 6, 10), false, 1, 4);
        merge.addClip(mxfClip(merge.db(), "Right", 1, 6, 10), choice == Sound::Right, 2, 5);
        ASSERT_TRUE(merge.run()) << merge.engine->m_errorText.toStdString();

        const KrvMedia m = merge.description();
        EXPECT_EQ(m.dual3d, 1);
        EXPECT_EQ(merge.engine->m_media.dual3d_mode, 2);
        // Unlike the MPEG2 and cinema merges, this one does not expect the sum of the two input
        // rates.
        EXPECT_EQ(m.video_bitrate, 7);
        EXPECT_EQ(m.video_path, QStringLiteral("Merged.vid.mxf"));
        EXPECT_EQ(m.audio_path, QStringLiteral("Merged.aud.mxf"));
        EXPECT_EQ(m.video_frames, 7);
        EXPECT_EQ(m.audio_frames, 3);
        EXPECT_EQ(m.audio_tracks, 8);
        EXPECT_TRUE(merge.report().contains(QStringLiteral("Merging Left and Right.")));

        const QList<QByteArray> pictures = trackFrames(FILE_MXF_JP2K, merge.out("Merged.vid.mxf"), 8);
        ASSERT_EQ(pictures.size(), 8);
        for (int k = 0; k < 8; ++k) {
            const int eye = k % 2;
            // Output picture 3 is the right eye's frame 2 + 1 = 3, while picture 2 is the left
            // eye's frame 1 + 1 = 2.
            EXPECT_TRUE(pictures[k] == codestream(eye, (eye == 0 ? 1 : 2) + k / 2)) << "picture " << k;
        }
        const QList<QByteArray> frames = trackFrames(FILE_MXF_PCM, merge.out("Merged.aud.mxf"), 4);
        ASSERT_EQ(frames.size(), 4);
        for (int k = 0; k < 4; ++k) {
            // The right sound follows the right clip's in point of 2. Silence has the size of a
            // normal frame, 2000 samples of eight 16-bit channels or 32000 bytes.
            const QByteArray expected =
                choice == Sound::Right ? sound(1, 2 + k, 2000, 8) : QByteArray(2000 * 16, '\0');
            EXPECT_TRUE(frames[k] == expected) << "sound " << k;
        }
        EXPECT_EQ(ffprobe(merge.out("Merged.aud.mxf"), QStringLiteral("stream=channels")), QByteArray("8"));
    }
}

TEST(Merge, CinemaClipGetsTheLeftSoundAndItsPackage)
{
    ASSERT_EQ(codestreams().size(), 12);
    Merge merge(QStringLiteral("JP2K FOR DCINEMA"));
    merge.addClip(mxfClip(merge.db(), "Left", 0, 6, 11), true);
    merge.addClip(mxfClip(merge.db(), "Right", 1, 6, 11), false);
    ASSERT_TRUE(merge.run()) << merge.engine->m_errorText.toStdString();

    const KrvMedia m = merge.description();
    EXPECT_EQ(m.dual3d, 1);
    // The names must use the UUIDs of the merged description, so a track file and its description
    // can be matched.
    EXPECT_EQ(m.video_path, "jp2k_" + uuidText(m.video_uuid) + "_vid.mxf");
    EXPECT_EQ(m.audio_path, "wav_" + uuidText(m.audio_uuid) + "_aud.mxf");
    EXPECT_EQ(m.video_frames, 11);
    EXPECT_EQ(m.audio_frames, 5);
    // The sum of the two inputs, 125000000 and 125000001.
    EXPECT_EQ(m.video_bitrate, 250000001);

    const QList<QByteArray> pictures = trackFrames(FILE_MXF_JP2K, merge.out(m.video_path), 12);
    ASSERT_EQ(pictures.size(), 12);
    for (int k = 0; k < 12; ++k)
        EXPECT_TRUE(pictures[k] == codestream(k % 2, k / 2)) << "picture " << k;
    const QList<QByteArray> frames = trackFrames(FILE_MXF_PCM, merge.out(m.audio_path), 6);
    ASSERT_EQ(frames.size(), 6);
    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE(frames[k] == widened(sound(0, k, 2000, 2))) << "sound " << k;
    // The 3D track plays at twice the rate: both eyes of every frame.
    EXPECT_EQ(ffprobe(merge.out(m.video_path), QStringLiteral("stream=nb_read_frames")), QByteArray("12"));

    // The packing writes its XML files next to the tracks. There must be exactly one whose name
    // contains CPL and one with PKL.
    const QStringList packages = QDir(merge.job.work()).entryList({ QStringLiteral("*.xml") }, QDir::Files);
    EXPECT_TRUE(packages.filter(QStringLiteral("CPL")).size() == 1) << packages.join(' ').toStdString();
    EXPECT_TRUE(packages.filter(QStringLiteral("PKL")).size() == 1) << packages.join(' ').toStdString();
    const QByteArray zero(20, '\0');
    // Checks only that a 20-byte digest was filled in, not that its value fits the track.
    EXPECT_NE(QByteArray(reinterpret_cast<const char *>(m.video_hash), 20), zero) << "digest of the new track";
    EXPECT_TRUE(merge.report().contains(QStringLiteral("Creating XML files...")));
}

// An interlaced standard: each eye's picture is two MXF frames, the first
// field and the rest, so a stereo frame is four.
TEST(Merge, InterlacedPicturesAreWrittenAsTwoFieldsPerEye)
{
    ASSERT_EQ(codestreams().size(), 12);
    Merge merge(QStringLiteral("JPEG 2000"));
    // Three frames per eye use up the six codestreams of each, two per frame.
    merge.addClip(mxfClip(merge.db(), "Left", 0, 3, 10, 5, 25), false);
    merge.addClip(mxfClip(merge.db(), "Right", 1, 3, 10, 5, 25), false);
    ASSERT_TRUE(merge.run()) << merge.engine->m_errorText.toStdString();
    // The description counts pictures and not fields: three frames of two eyes end at number 5,
    // although the track holds 12 MXF frames.
    EXPECT_EQ(merge.description().video_frames, 5);
    const QList<QByteArray> fields = trackFrames(FILE_MXF_JP2K, merge.out("Merged.vid.mxf"), 12);
    ASSERT_EQ(fields.size(), 12);
    for (int k = 0; k < 12; ++k) {
        // The order is left field 0, left field 1, right field 0, right field 1, then the next
        // frame. Entry 7 is frame 1, right eye, field 1, which is codestream 3 of that eye.
        const int frame = k / 4, eye = (k / 2) % 2, field = k % 2;
        EXPECT_TRUE(fields[k] == codestream(eye, 2 * frame + field)) << "field " << k;
    }
}

// Above 30 frames per second an even last sound frame number is lowered by
// one when the pictures are longer (the clips have six frames each).
TEST(Merge, HighRatesLowerAnEvenLastSoundFrame)
{
    struct Case {
        int standard, rate;
        qint64 out; // -1: whole clip
        // Expected last numbers. Out point 4 means five frames, so pictures end at 9 and sound at
        // 4; at 50 frames per second the even 4 becomes 3. The whole clip ends at sound frame 5,
        // which is odd and stays.
        int video, audio;
    } cases[] = {
        { 7, 24, 4, 9, 4 },
        { 21, 50, 4, 9, 3 },
        { 21, 50, -1, 11, 5 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " fps, out point " << c.out);
        Merge merge(QStringLiteral("JPEG 2000"));
        merge.addClip(mxfClip(merge.db(), "Left", 0, 6, 10, c.standard, c.rate), false, 0, c.out);
        merge.addClip(mxfClip(merge.db(), "Right", 1, 6, 10, c.standard, c.rate), true, 0, c.out);
        ASSERT_TRUE(merge.run()) << merge.engine->m_errorText.toStdString();
        const KrvMedia m = merge.description();
        EXPECT_EQ(m.video_frames, c.video);
        EXPECT_EQ(m.audio_frames, c.audio);
        // The lowered number affects the description only: with pictures up to 9, (9 + 1) / 2 = 5
        // sound frames were written even where audio_frames says 3.
        EXPECT_EQ(merge.engine->m_audioFrames, (c.video + 1) / 2) << "every frame's sound was written";
    }
}

// Sets the cancel flag before the merge starts, which is why it creates the engine itself instead
// of calling run(). No picture may be counted and no description saved, and unlike the missing
// file case the report must not carry a failed status.
TEST(Merge, CancelStopsTheMergeAndClosesItsFiles)
{
    Merge merge(QStringLiteral("MPEG2"));
    merge.addClip(korvelClip(merge.db(), "Left", 0, 6), true);
    merge.addClip(korvelClip(merge.db(), "Right", 1, 6), false);
    merge.engine = merge.job.engine();
    merge.engine->m_cancelled = true;
    EXPECT_FALSE(merge.engine->merge(&merge.clips));
    EXPECT_EQ(merge.engine->m_videoFrames, 0);
    EXPECT_FALSE(QFileInfo::exists(merge.out("content.dbc")));
    EXPECT_FALSE(merge.report().contains(QStringLiteral("status=\"Failed\"")));
}

// MPEG-2 pictures (I P P ...) made by FFmpeg, six per eye.
const QList<mediatest::Unit> &mpeg2Pictures()
{
    static const QList<mediatest::Unit> units = [] {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/p.m2v");
        // A group length of 3 makes pictures 0, 3, 6 and 9 intra pictures, so the right eye's
        // half, which begins at 6, starts with one too. Without B pictures the file order equals
        // the display order, and a picture's place in the list is its frame number.
        if (!tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc=size=176x144:rate=25"), QStringLiteral("-frames:v"), QStringLiteral("12"),
                QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-g"), QStringLiteral("3"),
                QStringLiteral("-bf"), QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("mpeg2video"), path }))
            return QList<mediatest::Unit>();
        return mediatest::splitMpeg2(tavrel::test::readAll(path));
    }();
    return units;
}

// A Vestaline clip in MPEG-2 and 24-bit PCM track files, 1080 50i.
Clip vestalineClip(const QString &db, const QString &title, int eye)
{
    Clip clip = newClip(db, title);
    KrvMedia &m = clip.media;
    setReaderFormat(m, 5, 25, 1);
    m.video_width = 176;
    m.video_height = 144;
    m.stream_type = 12;
    m.enc_type = QStringLiteral("MPEG2 FOR VESTALINE");
    m.packaging_format = 1;
    m.video_bitrate = 8000000;
    // Six frames are written below, so the last number is 5.
    m.video_frames = 5;
    m.audio_frames = 5;
    m.video_path = title + QStringLiteral(".v.mxf");
    m.audio_path = title + QStringLiteral(".a.mxf");
    MyFile video, audio;
    EXPECT_TRUE(video.OpenWrite(FILE_MXF_MPEG2, clip.folder + "/" + m.video_path, &m, 4, 8, &m))
        << video.LastError().toStdString();
    EXPECT_TRUE(audio.OpenWrite(FILE_MXF_PCM_MPEG2, clip.folder + "/" + m.audio_path, &m, 0, 0, &m))
        << audio.LastError().toStdString();
    for (int n = 0; n < 6; ++n) {
        // at() requires a valid place, so a test has to assert that all 12 pictures exist before
        // it builds a clip.
        const mediatest::Unit &u = mpeg2Pictures().at(eye * 6 + n);
        const int info[4] = { u.type, 0, u.type == 1 ? 1 : 0, 0 };
        EXPECT_TRUE(video.WriteFrame(n, u.bytes.data(), u.bytes.size(), info)) << video.LastError().toStdString();
        const QByteArray s = widened(sound(eye, n, 1920, 2));
        EXPECT_TRUE(audio.WriteFrame(n, s.data(), s.size())) << audio.LastError().toStdString();
    }
    EXPECT_TRUE(video.Close(0)) << video.LastError().toStdString();
    EXPECT_TRUE(audio.Close(0)) << audio.LastError().toStdString();
    return clip;
}

// Vestaline pictures stay one MXF frame per eye even for an interlaced
// standard.
TEST(Merge, VestalinePicturesAreOneFramePerEye)
{
    ASSERT_EQ(mpeg2Pictures().size(), 12);
    Merge merge(QStringLiteral("MPEG2 FOR VESTALINE"));
    merge.addClip(vestalineClip(merge.db(), "Left", 0), false, 1, 5);
    merge.addClip(vestalineClip(merge.db(), "Right", 1), true, 1, 5);
    ASSERT_TRUE(merge.run()) << merge.engine->m_errorText.toStdString();

    const KrvMedia m = merge.description();
    EXPECT_EQ(m.video_path, QStringLiteral("Merged.v.mxf"));
    EXPECT_EQ(m.audio_path, QStringLiteral("Merged.a.mxf"));
    // Frames 1 to 5 of two eyes are ten pictures, ending at 9, with sound ending at 4.
    EXPECT_EQ(m.video_frames, 9);
    EXPECT_EQ(m.audio_frames, 4);
    // The picture elements in file order (SMPTE ST 381 MPEG-2 essence key),
    // read without the index.
    const QByteArray file = tavrel::test::readAll(merge.out("Merged.v.mxf"));
    // The search uses 15 of the 16 key bytes, because the last one numbers the element and may
    // differ.
    const QByteArray key = QByteArray::fromHex("060e2b34010201010d01030115010500").left(15);
    QList<QByteArray> elements;
    // A 16-byte key is followed by its length and then the value. The second condition makes sure
    // the first length byte can be read, and the next search starts right behind this key.
    for (qsizetype at = file.indexOf(key); at >= 0 && at + 17 <= file.size(); at = file.indexOf(key, at + 16)) {
        qsizetype length = 0, value = at + 17;
        const quint8 ber = quint8(file[at + 16]);
        // With the top bit set, the low seven bits tell how many length bytes follow, highest
        // first. The bytes 83 00 12 34 mean a length of 4660 and a value that starts three bytes
        // later.
        if (ber & 0x80) {
            for (int i = 0; i < (ber & 0x7f); ++i)
                length = length << 8 | quint8(file[value + i]);
            value += ber & 0x7f;
        } else {
            length = ber;
        }
        elements << file.mid(value, length);
    }
    // Five frames of two eyes. Splitting each picture into fields, as the JPEG 2000 merge does for
    // this standard, would give 20.
    ASSERT_EQ(elements.size(), 10) << "one element per eye and frame";
    // Both eyes start at source frame 1: element 3 is the right eye's frame 2, place 6 + 1 + 1 = 8
    // in the list.
    for (int k = 0; k < 10; ++k)
        EXPECT_TRUE(elements[k] == mpeg2Pictures().at((k % 2) * 6 + 1 + k / 2).bytes) << "picture " << k;
    const QList<QByteArray> frames = trackFrames(FILE_MXF_PCM, merge.out("Merged.a.mxf"), 5);
    ASSERT_EQ(frames.size(), 5);
    for (int k = 0; k < 5; ++k)
        EXPECT_TRUE(frames[k] == widened(sound(1, 1 + k, 1920, 2))) << "sound " << k;
}

} // namespace

} // namespace merge_test_unit
