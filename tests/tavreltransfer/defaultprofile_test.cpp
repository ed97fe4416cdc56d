// The profile each new source of the transfer window starts with, by the
// kind of the source and the database type.

#include "defaultprofile.h"
#include "ttsources_fixture.h"

#include "media/media_testclips.h"
#include "mxf/AS_DCP_AVC.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace defaultprofile_test_unit {

namespace defaultprofile_test {

using ttsources_fixture::loadProfiles;
using ttsources_fixture::sourceOfKind;

// Named profiles carry their own name as frame-rate text, so a copy shows
// which one it came from.
void markNamedProfiles(CProfileManager &profiles)
{
    // The house profile is left out so it keeps its loaded frame-rate text, which the table
    // expects to read "house"; a renamed copy of a named profile is then told apart by the marker
    // alone.
    for (CProfile &p : profiles.profiles()) {
        if (p.m_name != QLatin1String("House default"))
            p.m_frameRate = p.m_name;
    }
}

// Essence of a database clip of `dbType` in `folder`.
enum class Essence { None, Mpeg2, Avc };

// One row holds what the source looks like, then what its profile must become. The name ends up in
// the test's own name, so it has to be unique and made of letters and digits.
struct ProfileCase {
    const char *name;
    const char *kind;
    const char *dbType;
    int streamType;
    int gopStruct;
    // Written whatever dbcPresent says: DbcCinemaMissing has an AVC essence but no content.dbc,
    // and still expects the house profile.
    Essence essence;
    bool dbcPresent; // "Database ": the content.dbc exists
    const char *expectName;
    const char *expectMarker; // frame-rate text of the copy, empty to skip
    const char *expectCodec;  // empty to skip
};

class DefaultProfileTable : public ::testing::TestWithParam<ProfileCase> {};

// Returns true without creating a file for Essence::None, so the caller can assert on every row.
// False means the sample units could not be made or the MXF could not be written.
bool writeEssence(const QString &dir, const QString &mxf, Essence essence)
{
    if (essence == Essence::None)
        return true;
    // One call fills both lists, though a row uses only the one matching its essence.
    QList<mediatest::Unit> mpeg2;
    QList<mediatest::Unit> avc;
    if (!mediatest::gopFiveUnits(dir, mpeg2, avc))
        return false;
    // The two writers are separate library types with their own frame buffer and descriptor, so
    // the choice is made between template instances and not by a runtime argument.
    if (essence == Essence::Mpeg2)
        return mediatest::writeLongGop<ASDCP::MPEG2::MXFWriter, ASDCP::MPEG2::FrameBuffer,
            ASDCP::MPEG2::VideoDescriptor>(mxf, mpeg2, ASDCP::LS_MXF_SMPTE);
    return mediatest::writeLongGop<ASDCP::AVC::MXFWriter, ASDCP::AVC::FrameBuffer, ASDCP::AVC::VideoDescriptor>(
        mxf, avc, ASDCP::LS_MXF_SMPTE);
}

TEST_P(DefaultProfileTable, GivesTheProfileOfKindAndDatabaseType)
{
    const ProfileCase &c = GetParam();
    // Declared before the source and the profiles, so it is destroyed after them and the folder
    // exists for as long as they may refer to it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dbType = QString::fromLatin1(c.dbType);
    CProfileManager profiles;
    ASSERT_TRUE(loadProfiles(profiles, dir.filePath(QStringLiteral("profiles")), dbType));
    // The marking has to come before the assignment, because the marker is checked in the copy
    // that the assignment makes.
    markNamedProfiles(profiles);

    const QString clipFolder = dir.filePath(QStringLiteral("clip"));
    QDir().mkpath(clipFolder);
    ASSERT_TRUE(writeEssence(dir.path(), clipFolder + QStringLiteral("/video.mxf"), c.essence));
    // The same record serves both database kinds: it is written into content.dbc for "Database "
    // and put straight into the clip for "Database". The essence above is named video.mxf to match
    // video_path.
    KrvMedia media;
    media.title = QStringLiteral("CLIP");
    media.stream_type = c.streamType;
    media.mpeg_gop_struct = c.gopStruct;
    media.video_path = QStringLiteral("video.mxf");
    const QString dbc = clipFolder + QStringLiteral("/content.dbc");
    // Without the file the source below still gets its path, which is how the rows with a missing
    // or unread content.dbc arise.
    if (c.dbcPresent) {
        myCDB writer;
        QString error;
        ASSERT_TRUE(writer.writeContentDbc(dbc, media, &error)) << error.toStdString();
    }

    auto source = sourceOfKind(QString::fromLatin1(c.kind), dbc, dbType);
    CMyInputSource *input = source->input(0);
    // The comparison is exact, so "Database " with its trailing space does not match and such a
    // source has only the content.dbc to go by. RecordVestalineMpeg2 enters here, DbcVestalineVc1
    // does not.
    if (QLatin1String(c.kind) == QLatin1String("Database")) {
        input->clip.m_entry.m_media = media;
        input->clip.m_entry.m_folder = clipFolder;
        // A record points to the clip's folder, replacing the content.dbc path the source was made
        // with.
        input->file = clipFolder;
    }
    const QList<CMySource *> sources{ source.get() };
    tavreltransfer::assignDefaultProfiles(sources, 0, dbType, profiles);

    // A copy of a named profile is expected under the name "User defined", so the name alone
    // cannot show where it came from; the marker and the codec below do that.
    EXPECT_EQ(source->profile.m_name, QString::fromLatin1(c.expectName));
    if (*c.expectMarker) {
        EXPECT_EQ(source->profile.m_frameRate, QString::fromLatin1(c.expectMarker));
    }
    if (*c.expectCodec) {
        EXPECT_EQ(source->profile.m_videoCodec, QString::fromLatin1(c.expectCodec));
    }
}

// For Vestaline the stream type decides: 15 gives VC-1, 14 gives H264 and 12 gives MPEG2. For
// DCP/PLX records a nonzero GOP structure lets the essence decide, and without an essence the
// result falls back to JPEG 2000. "Initial" in the name column means the source's profile was not
// replaced.
const ProfileCase kProfileCases[] = {
    { "FileKorvel", "File", "Korvel", 0, 0, Essence::None, false, "House default", "house", "" },
    { "PictureFolderCinema", "Picture folder", "DCP/PLX", 0, 0, Essence::None, false, "House default", "house", "" },
    { "RemoteKorvel", "Remote", "Korvel", 0, 0, Essence::None, false, "User defined", "", "MPEG2" },
    { "RemoteZ4Uncompressed", "Remote", "Z4_UNCOMPRESSED", 0, 0, Essence::None, false, "User defined", "", "UNCOMP" },
    { "RemoteQrt", "Remote", "QRT", 0, 0, Essence::None, false, "User defined", "", "JPEG 2000 FOR QRT" },
    { "RemoteCinemaKeeps", "Remote", "DCP/PLX", 0, 0, Essence::None, false, "Initial", "", "" },
    { "DbcZ4HdUnread", "Database ", "Z4_HD", 15, 0, Essence::None, false, "User defined", "", "JPEG 2000" },
    { "DbcVestalineMissing", "Database ", "Vestaline", 15, 0, Essence::None, false, "House default", "house", "" },
    { "DbcCinemaMissing", "Database ", "DCP/PLX", 0, 1, Essence::Avc, false, "House default", "house", "" },
    { "DbcVestalineVc1", "Database ", "Vestaline", 15, 0, Essence::None, true, "User defined",
        "Vestaline Default VC-1", "VC-1 FOR VESTALINE" },
    { "DbcVestalineH264", "Database ", "Vestaline", 14, 0, Essence::None, true, "User defined",
        "Vestaline Default H264", "H264 FOR VESTALINE" },
    { "DbcCinemaAvc", "Database ", "DCP/PLX", 0, 1, Essence::Avc, true, "User defined", "Default H264",
        "H264 FOR DCINEMA" },
    { "DbcKorvelOtherType", "Database ", "Unknown", 0, 0, Essence::None, true, "Initial", "", "" },
    { "RecordVestalineMpeg2", "Database", "Vestaline", 12, 0, Essence::None, false, "User defined",
        "Vestaline Default MPEG2", "MPEG2 FOR VESTALINE" },
    { "RecordKorvel", "Database", "Korvel", 12, 0, Essence::None, false, "User defined", "", "MPEG2" },
    // No GOP structure: the essence is not asked, even an MPEG-2 one.
    { "RecordCinemaNoGop", "Database", "DCP/PLX", 0, 0, Essence::Mpeg2, false, "User defined",
        "Default JP2K 250Mbps", "JP2K FOR DCINEMA" },
    { "RecordCinemaMpeg2", "Database", "DCP/PLX", 0, 1, Essence::Mpeg2, false, "User defined", "Default MPEG2",
        "MPEG2 FOR DCINEMA" },
    { "RecordCinemaAvc", "Database", "DCP/PLX", 0, 2, Essence::Avc, false, "User defined", "Default H264",
        "H264 FOR DCINEMA" },
    { "RecordCinemaNoEssence", "Database", "DCP/PLX", 0, 1, Essence::None, false, "User defined",
        "Default JP2K 250Mbps", "JP2K FOR DCINEMA" },
    { "RecordOtherType", "Database", "Unknown", 12, 0, Essence::None, false, "Initial", "", "" },
};

INSTANTIATE_TEST_SUITE_P(Cases, DefaultProfileTable, ::testing::ValuesIn(kProfileCases),
    [](const ::testing::TestParamInfo<ProfileCase> &info) { return std::string(info.param.name); });

// Four sources go through one call, in an order that matters: the same kind of remote clip ends as
// "feature" before the file and as "trailer" after it.
TEST(DefaultProfile, CategoryFollowsTheProfileExceptForDatabaseClips)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CProfileManager profiles;
    ASSERT_TRUE(loadProfiles(profiles, dir.filePath(QStringLiteral("profiles")), QStringLiteral("DCP/PLX")));
    // A remote clip of a type without a rule, first in the call: "feature".
    auto remoteFirst = sourceOfKind(QStringLiteral("Remote"), QStringLiteral("tcp://10.0.0.1/A"));
    // Starts with a value other than the expected "feature", so the check proves that the category
    // was written.
    remoteFirst->destination.m_category = QStringLiteral("short");
    auto file = sourceOfKind(QStringLiteral("File"), dir.filePath(QStringLiteral("a.mpg")));
    // After the file, the remote clip takes the category of the file's profile.
    auto remoteAfter = sourceOfKind(QStringLiteral("Remote"), QStringLiteral("tcp://10.0.0.1/B"));
    auto record = sourceOfKind(QStringLiteral("Database"), dir.filePath(QStringLiteral("clip")));
    // The database clip comes after the file, whose "trailer" would replace "teaser" if the
    // category were carried over to it as well.
    record->destination.m_category = QStringLiteral("teaser");
    const QList<CMySource *> sources{ remoteFirst.get(), file.get(), remoteAfter.get(), record.get() };
    tavreltransfer::assignDefaultProfiles(sources, 0, QStringLiteral("DCP/PLX"), profiles);
    EXPECT_EQ(remoteFirst->destination.m_category, QStringLiteral("feature"));
    EXPECT_EQ(file->destination.m_category, QStringLiteral("trailer"));
    EXPECT_EQ(remoteAfter->destination.m_category, QStringLiteral("trailer"));
    EXPECT_EQ(record->destination.m_category, QStringLiteral("teaser"));
}

// The start index lets a caller add sources to a list without touching the profiles of those
// already there.
TEST(DefaultProfile, StartsAtFirstAndSkipsSourcesWithoutInput)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CProfileManager profiles;
    ASSERT_TRUE(loadProfiles(profiles, dir.filePath(QStringLiteral("profiles")), QStringLiteral("Korvel")));
    auto before = sourceOfKind(QStringLiteral("File"), dir.filePath(QStringLiteral("a.mpg")));
    auto after = sourceOfKind(QStringLiteral("File"), dir.filePath(QStringLiteral("b.mpg")));
    // A path that could not be parsed leaves a source without input.
    CMySource empty(QString(), nullptr, 2, QStringLiteral("Korvel"), nullptr, QStringLiteral("Import"),
        QStringLiteral("-add"));
    // Set by hand to the name the other sources are expected to start with, so an unwanted
    // assignment would show.
    empty.profile.m_name = QStringLiteral("Initial");
    const QList<CMySource *> sources{ before.get(), &empty, after.get() };

    // Index 3 equals the list's size, so there is nothing to assign, and the last source must stay
    // as it was.
    tavreltransfer::assignDefaultProfiles(sources, 3, QStringLiteral("Korvel"), profiles);
    EXPECT_EQ(after->profile.m_name, QStringLiteral("Initial"));

    // From index 1 the call passes over the first source, skips the empty one and still goes on to
    // the third, which gets the house profile.
    tavreltransfer::assignDefaultProfiles(sources, 1, QStringLiteral("Korvel"), profiles);
    EXPECT_EQ(before->profile.m_name, QStringLiteral("Initial"));
    EXPECT_EQ(empty.profile.m_name, QStringLiteral("Initial"));
    EXPECT_EQ(after->profile.m_name, QStringLiteral("House default"));
}

} // namespace defaultprofile_test

} // namespace defaultprofile_test_unit
