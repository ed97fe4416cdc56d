// The file plan of a database clip add as one table: for each stream type,
// video suffix and sound case, the names the pass writes, the routines, the
// new UUIDs and the names the new description records.

#include "copy/copythread.h"

#include "clipdb/krvmedia.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fileplan_test_unit {

namespace {

using Routine = CCopyThread::PlanRoutine;

// The text forms of the UUIDs the test fills with bytes 0x11 and 0x22. Both places must change
// together, or the names built from them no longer match.
constexpr const char *kV = "11111111-1111-1111-1111-111111111111";
constexpr const char *kA = "22222222-2222-2222-2222-222222222222";

// One row of the table: the inputs of planClipFiles first, then what the plan must hold. Rows are
// filled by position, so a field added or moved here has to be added or moved in each row too;
// many neighbours are of the same type, and a slip would still compile.
struct PlanCase {
    const char *name;
    int type;
    int gop;
    bool avc;
    const char *video;
    // The same name as video means that the sound lies inside the video file.
    const char *audio; // "" without sound
    const char *audioIndex;
    int extLine;
    bool split;
    // Only matters for a split: 0 is the left eye, 1 the right one. Rows without a split use 0.
    int pass;
    // Expected: files written (bare names in the folder, "" none).
    const char *videoOut;
    Routine videoRoutine;
    bool newVideoUuid;
    // The index a split writes for one eye, as opposed to videoIndexOut, the source's index copied
    // whole. No row has both, since they would go to the same name and the copy would overwrite
    // the eye's own index.
    const char *splitIndexOut;
    const char *videoIndexOut;
    // Only the data file is listed; the name of its index is derived in the test by adding ".idx".
    const char *extOut;
    const char *audioOut;
    // None goes with an empty audioOut, whether there is no sound, it lies inside the copied
    // video, or an earlier step has already placed it.
    Routine audioRoutine;
    bool newAudioUuid;
    const char *audioIndexOut;
    // Expected: names recorded.
    const char *videoName;
    const char *videoIndexName;
    // Can name a file this pass does not write: SplitType10Right has an empty audioOut but still
    // records N.aud.mxf, and for sound inside the video the video's own name is recorded.
    const char *audioName;
    const char *audioIndexName;
};

// Builds names such as jp2k_11111111-1111-1111-1111-111111111111_vid.mxf, with the codec as the
// prefix and the video UUID in the middle.
QString vid(const char *prefix) { return QStringLiteral("%1_%2_vid.mxf").arg(QLatin1String(prefix), QLatin1String(kV)); }

// These strings own the text that rows of kCases point to through c_str(). They must stay defined
// above the table, as globals of one source file are initialised in order, and must not be changed
// afterwards, or the pointers would dangle.
const std::string kJp2k = vid("jp2k").toStdString();
const std::string kMpeg2 = vid("mpeg2").toStdString();
const std::string kH264 = vid("h264").toStdString();
// Built from the sound's UUID, so a plan that mixed up the two UUIDs would fail.
const std::string kWav = QStringLiteral("wav_%1_aud.mxf").arg(QLatin1String(kA)).toStdString();

// Types 7 and 11 name their files after codec and UUID: gop 0 gives jp2k, gop 1 gives mpeg2, or
// h264 if avc is set. The other types use the title N. Sound copied with CopyEssence gets a new
// UUID in each such row, but video does not: type 12 keeps its UUID in a plain copy and gets a new
// one in a split, where two clips come from one file.
const PlanCase kCases[] = {
    { "Type11Jp2kWithSound", 11, 0, false, "in.mxf", "snd.mxf", "", 0, false, 0, kJp2k.c_str(), Routine::CopyEssence,
        true, "", "", "", kWav.c_str(), Routine::CopyEssence, true, "", kJp2k.c_str(), "", kWav.c_str(), "" },
    { "Type7LikeType11", 7, 0, false, "in.mxf", "snd.mxf", "", 0, false, 0, kJp2k.c_str(), Routine::CopyEssence, true,
        "", "", "", kWav.c_str(), Routine::CopyEssence, true, "", kJp2k.c_str(), "", kWav.c_str(), "" },
    { "Type11Mpeg2", 11, 1, false, "in.mxf", "snd.mxf", "", 0, false, 0, kMpeg2.c_str(), Routine::CopyEssence, true,
        "", "", "", kWav.c_str(), Routine::CopyEssence, true, "", kMpeg2.c_str(), "", kWav.c_str(), "" },
    { "Type7Avc", 7, 1, true, "in.mxf", "", "", 0, false, 0, kH264.c_str(), Routine::CopyEssence, true, "", "", "",
        "", Routine::None, false, "", kH264.c_str(), "", "", "" },
    { "Type11WithoutSound", 11, 0, false, "in.mxf", "", "", 0, false, 0, kJp2k.c_str(), Routine::CopyEssence, true,
        "", "", "", "", Routine::None, false, "", kJp2k.c_str(), "", "", "" },
    { "Type12", 12, 1, false, "in.v.mxf", "in.a.mxf", "", 0, false, 0, "N.v.mxf", Routine::CopyEssence, false, "",
        "", "", "N.a.mxf", Routine::CopyEssence, true, "", "N.v.mxf", "", "N.a.mxf", "" },
    { "Type14", 14, 1, true, "in.v.mxf", "in.a.mxf", "", 0, false, 0, "N.v.mxf", Routine::CopyEssence, false, "", "",
        "", "N.a.mxf", Routine::CopyEssence, true, "", "N.v.mxf", "", "N.a.mxf", "" },
    { "Type15", 15, 1, false, "in.v.mxf", "in.a.mxf", "", 0, false, 0, "N.v.mxf", Routine::CopyEssence, false, "",
        "", "", "N.a.mxf", Routine::CopyEssence, true, "", "N.v.mxf", "", "N.a.mxf", "" },
    { "Type13", 13, 0, false, "in.vid.mxf", "in.aud.mxf", "", 0, false, 0, "N.vid.mxf", Routine::CopyEssence, false,
        "", "", "", "N.aud.mxf", Routine::CopyEssence, true, "", "N.vid.mxf", "", "N.aud.mxf", "" },
    // A type 10 pair is copied byte for byte: its files keep their UUIDs.
    { "Type10", 10, 0, false, "in.vid.mxf", "in.aud.mxf", "", 0, false, 0, "N.vid.mxf", Routine::CopyFile, false,
        "", "", "", "N.aud.mxf", Routine::CopyFile, false, "", "N.vid.mxf", "", "N.aud.mxf", "" },
    // A raw container is converted whatever the case of its suffix; its
    // sound inside it is converted too.
    { "Type9Mj2LowerCase", 9, 0, false, "in.mj2", "in.mj2", "", 0, false, 0, "N.vid.mxf", Routine::ConvertContainer,
        false, "", "", "", "N.aud.mxf", Routine::ConvertContainer, false, "", "N.vid.mxf", "", "N.aud.mxf", "" },
    { "Type9Z4vNoSound", 9, 0, false, "in.Z4V", "", "", 0, false, 0, "N.vid.mxf", Routine::ConvertContainer, false,
        "", "", "", "", Routine::None, false, "", "N.vid.mxf", "", "", "" },
    // Type 8 in a .Z4V: the container's index files are copied, the
    // description names neither.
    { "Type8Z4vExtendedLine", 8, 0, false, "in.Z4V", "in.wav", "in.wav.aud.idx", 1, false, 0, "N.vid.mxf",
        Routine::ConvertContainer, false, "", "N.z4v.vid.idx", "N.ext", "N.aud.mxf", Routine::ConvertContainer, false,
        "N.wav.aud.idx", "N.vid.mxf", "", "N.aud.mxf", "" },
    { "Type8Mj2", 8, 0, false, "in.MJ2", "in.MJ2", "in.MJ2.aud.idx", 0, false, 0, "N.vid.mxf",
        Routine::ConvertContainer, false, "", "N.mj2.vid.idx", "", "N.aud.mxf", Routine::ConvertContainer, false,
        "N.mj2.aud.idx", "N.vid.mxf", "", "N.aud.mxf", "" },
    { "Type8SeparateAif", 8, 0, false, "in.m2v", "in.aif", "in.aif.idx", 0, false, 0, "N.m2v", Routine::CopyFile,
        false, "", "N.m2v.idx", "", "N.aif", Routine::CopyFile, false, "N.aif.idx", "N.m2v", "N.m2v.idx", "N.aif",
        "N.aif.idx" },
    // Sound inside a Korvel video file: no .aif is written, none recorded.
    { "Type5SoundInsideVideo", 5, 1, false, "in.m2v", "in.m2v", "in.aif.idx", 0, false, 0, "N.m2v", Routine::CopyFile,
        false, "", "N.m2v.idx", "", "", Routine::None, false, "N.aif.idx", "N.m2v", "N.m2v.idx", "N.m2v",
        "N.aif.idx" },
    { "Type5Mov", 5, 1, false, "in.MOV", "in.MOV", "in.mov.aud.idx", 0, false, 0, "N.mov", Routine::CopyFile, false,
        "", "N.mov.vid.idx", "", "", Routine::None, false, "N.mov.aud.idx", "N.mov", "N.mov.vid.idx", "N.mov",
        "N.mov.aud.idx" },
    // A type no database is bound to: copied as a plain file, no index is
    // copied, so none is recorded.
    { "Type6Plain", 6, 1, false, "in.m2v", "in.aif", "in.aif.idx", 0, false, 0, "N.m2v", Routine::CopyFile, false,
        "", "", "", "N.aif", Routine::CopyFile, false, "", "N.m2v", "", "N.aif", "" },
    // Splits.
    { "SplitType11Left", 11, 0, false, "in.mxf", "snd.mxf", "", 0, true, 0, kJp2k.c_str(), Routine::SplitEssence,
        true, "", "", "", kWav.c_str(), Routine::CopyEssence, true, "", kJp2k.c_str(), "", kWav.c_str(), "" },
    { "SplitType12Right", 12, 1, false, "in.v.mxf", "in.a.mxf", "", 0, true, 1, "N.v.mxf", Routine::SplitEssence,
        true, "", "", "", "N.a.mxf", Routine::CopyEssence, true, "", "N.v.mxf", "", "N.a.mxf", "" },
    // The pair split has placed each eye's sound already.
    { "SplitType10Right", 10, 0, false, "in.vid.mxf", "in.aud.mxf", "", 0, true, 1, "N.vid.mxf",
        Routine::SplitIndexed, false, "", "", "", "", Routine::None, false, "", "N.vid.mxf", "", "N.aud.mxf", "" },
    { "SplitType13Right", 13, 0, false, "in.vid.mxf", "in.aud.mxf", "", 0, true, 1, "N.vid.mxf",
        Routine::SplitIndexed, false, "", "", "", "N.aud.mxf", Routine::CopyEssence, true, "", "N.vid.mxf", "",
        "N.aud.mxf", "" },
    // Extended-line files go into the first clip only; each eye gets its
    // own index under its own title; the whole index is not copied over it.
    { "SplitType8Left", 8, 0, false, "in.m2v", "in.aif", "in.aif.idx", 1, true, 0, "N.m2v", Routine::SplitIndexed,
        false, "N.m2v.idx", "", "N.ext", "N.aif", Routine::CopyFile, false, "N.aif.idx", "N.m2v", "N.m2v.idx",
        "N.aif", "N.aif.idx" },
    { "SplitType8Right", 8, 0, false, "in.m2v", "in.aif", "in.aif.idx", 1, true, 1, "N.m2v", Routine::SplitIndexed,
        false, "N.m2v.idx", "", "", "N.aif", Routine::CopyFile, false, "N.aif.idx", "N.m2v", "N.m2v.idx", "N.aif",
        "N.aif.idx" },
    { "SplitType9Mj2", 9, 0, false, "in.MJ2", "in.MJ2", "", 0, true, 1, "N.vid.mxf", Routine::SplitIndexed, false,
        "N.mj2.vid.idx", "", "", "N.aud.mxf", Routine::ConvertContainer, false, "", "N.vid.mxf", "N.mj2.vid.idx",
        "N.aud.mxf", "" },
};

// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// PlanCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const PlanCase &c, std::ostream *os)
{
    *os << c.name;
}

// Puts the name into the target folder /T. An empty name stays an empty string and does not become
// "/T/", because an empty path in the plan means that no such file is written.
QString inT(const char *name)
{
    return *name ? QStringLiteral("/T/") + QLatin1String(name) : QString();
}

class FilePlan : public testing::TestWithParam<PlanCase> {};

TEST_P(FilePlan, NamesRoutinesAndUuids)
{
    const PlanCase &c = GetParam();
    KrvMedia media;
    media.stream_type = c.type;
    media.mpeg_gop_struct = c.gop;
    media.video_path = QLatin1String(c.video);
    // Set for each row, even for types that copy no index. Type 11 still expects an empty
    // videoIndex, so the plan must not decide by this path being present.
    media.video_index_path = QStringLiteral("in.idx");
    media.audio_path = QLatin1String(c.audio);
    media.audio_index_path = QLatin1String(c.audioIndex);
    media.z4_extended_line = c.extLine;
    KrvUuid v;
    KrvUuid a;
    // Gives the bytes whose text forms are kV and kA.
    std::memset(v.bytes, 0x11, 16);
    std::memset(a.bytes, 0x22, 16);

    // Only names are worked out: neither the folder /T nor the input files are created by the
    // test, so the plan must not depend on their existence.
    const CCopyThread::ClipFilePlan plan =
        CCopyThread::planClipFiles(media, c.split, c.pass, c.avc, QStringLiteral("/T"), QStringLiteral("N"), v, a);

    EXPECT_EQ(plan.video, inT(c.videoOut));
    EXPECT_EQ(plan.videoRoutine, c.videoRoutine);
    EXPECT_EQ(plan.newVideoUuid, c.newVideoUuid);
    EXPECT_EQ(plan.splitVideoIndex, inT(c.splitIndexOut));
    EXPECT_EQ(plan.videoIndex, inT(c.videoIndexOut));
    EXPECT_EQ(plan.extData, inT(c.extOut));
    // With extOut "N.ext" this expects /T/N.ext.idx; without extended-line data both paths must be
    // empty. SplitType8Right has extLine 1 and still expects neither, because the left pass
    // already took them.
    EXPECT_EQ(plan.extIndex, *c.extOut ? inT(c.extOut) + QStringLiteral(".idx") : QString());
    EXPECT_EQ(plan.audio, inT(c.audioOut));
    // The flag has no column of its own: it must be true exactly when the plan has a path for the
    // sound, also when that sound is converted and not copied.
    EXPECT_EQ(plan.copyAudio, *c.audioOut != 0);
    EXPECT_EQ(plan.audioRoutine, c.audioRoutine);
    EXPECT_EQ(plan.newAudioUuid, c.newAudioUuid);
    EXPECT_EQ(plan.audioIndex, inT(c.audioIndexOut));
    // The recorded names are bare, without /T, and are checked apart from the paths because they
    // can differ: Type8Z4vExtendedLine writes N.z4v.vid.idx but records no index.
    EXPECT_EQ(plan.videoName, QLatin1String(c.videoName));
    EXPECT_EQ(plan.videoIndexName, QLatin1String(c.videoIndexName));
    EXPECT_EQ(plan.audioName, QLatin1String(c.audioName));
    EXPECT_EQ(plan.audioIndexName, QLatin1String(c.audioIndexName));
}

// The row names become test names, so they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(EveryKind, FilePlan, testing::ValuesIn(kCases),
    [](const testing::TestParamInfo<PlanCase> &info) { return std::string(info.param.name); });

TEST(FilePlanSuffix, IndexSuffixesByVideoSuffix)
{
    const struct {
        const char *video;
        const char *videoIndex;
        const char *audioIndex;
    } rows[] = {
        { "a.mov", ".mov.vid.idx", ".mov.aud.idx" },
        { "a.z4v", ".z4v.vid.idx", ".wav.aud.idx" },
        { "a.Mj2", ".mj2.vid.idx", ".mj2.aud.idx" },
        { "a.m2v", ".m2v.idx", ".aif.idx" },
    };
    for (const auto &row : rows) {
        // Only the video path is set, so both suffixes have to come from it alone, including the
        // one for the sound.
        KrvMedia media;
        media.video_path = QLatin1String(row.video);
        EXPECT_EQ(CCopyThread::videoIndexSuffix(media), QLatin1String(row.videoIndex)) << row.video;
        EXPECT_EQ(CCopyThread::audioIndexSuffix(media), QLatin1String(row.audioIndex)) << row.video;
    }
}

// One eye's bit-rate: half the source's rate in the table of its standard.
TEST(FilePlanBitrate, HalfRateCodeOfOneEye)
{
    // The standard selects the row of rates, and the same code means different rates in each: 7 is
    // 250 Mbit/s for hd but 10 for pal.
    const int pal = 0;
    const int hd = 2; // "1080 59.94i"
    // The codes do not rise with the rate, so halving has to go through the rates: hd code 7
    // becomes 8. If half the rate is not in the table, the next lower one is taken, 110 becoming
    // 100; if nothing lies below, the lowest rate stays. Codes 0 and 2 come back unchanged, code 2
    // even for standard 99, so they must be handled before the standard is checked. Any other code
    // with an unknown or negative standard gives -1.
    const struct {
        int code;
        int standard;
        int expected;
    } rows[] = {
        { 7, hd, 8 },    // 250 -> 125 Mbit/s
        { 3, hd, 10 },   // 100 -> 50, not "uncompressed 10 bits"
        { 5, hd, 3 },    // 220 -> 110: highest below, 100
        { 6, pal, 5 },   // 100 -> 50
        { 7, pal, 7 },   // 10 -> 5: nothing below, the lowest (10)
        { 0, pal, 0 },   // bit depths kept
        { 2, 99, 2 },
        { 7, 99, -1 },   // a standard outside the table
        { 7, -1, -1 },
    };
    // The code and the standard are added to the failure message, since the rows have no names.
    for (const auto &row : rows)
        EXPECT_EQ(CCopyThread::halfBitrateCode(row.code, row.standard), row.expected)
            << row.code << " " << row.standard;
}

} // namespace

} // namespace fileplan_test_unit
