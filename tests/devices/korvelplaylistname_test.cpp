// Korvel playlist names: the one check at both callers' limits, over the
// whole base name.

#include "devices/korvelplaylistname.h"

#include <gtest/gtest.h>

namespace korvelplaylistname_test_unit {

namespace {

// Takes the base name from a file name with korvelPlaylistBaseName and checks that with
// isValidKorvelPlaylistName at the row's length limit. The limit is inclusive: nine characters
// fail at 8 and pass at 12.
struct NameCase {
    const char *name;
    const char *fileName;
    int limit;
    bool valid;
};

class PlaylistNameTest : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(PlaylistNameTest, WholeBaseNameChecked)
{
    const NameCase &c = GetParam();
    const QString base = korvelPlaylistBaseName(QString::fromUtf8(c.fileName));
    EXPECT_EQ(isValidKorvelPlaylistName(base, c.limit), c.valid) << c.fileName << " at " << c.limit;
}

// The fields are plain C strings, which end at the first NUL, so a NUL inside a name needs the
// separate test below. The last row tries a limit of 0, where even two characters are too many.
const NameCase kCases[] = {
    {"Eight8", "ABCDEFGH.VCL", 8, true},
    {"Nine8", "ABCDEFGHI.VCL", 8, false},
    {"Twelve12", "ABCDEFGHIJKL.VCL", 12, true},
    {"Thirteen12", "ABCDEFGHIJKLM.VCL", 12, false},
    {"Nine12", "ABCDEFGHI.VCL", 12, true},
    // Two characters before the first dot no longer let the rest through.
    {"TwoBeforeDot8", "ab.cdefghijklmnop.vcl", 8, false},
    {"TwoBeforeShortDot8", "ab.cd.vcl", 8, false},
    {"TwoBeforeDot12", "ab.cdefghijklmnop.vcl", 12, false},
    {"DotDot", "ab.c/../../x.vcl", 8, false},
    {"AllowedSigns", "a_B-9.vcl", 8, true},
    {"NoExtension", "PLAY1", 8, true},
    {"Empty", ".vcl", 8, false},
    {"Blank", "ab cd.vcl", 8, false},
    {"Slash", "a/b.vcl", 8, false},
    {"Backslash", "a\\b.vcl", 12, false},
    {"Latin1Letter", "caf\xc3\xa9.vcl", 8, false},
    {"Nul", "ab", 0, false},
};

INSTANTIATE_TEST_SUITE_P(Names, PlaylistNameTest, ::testing::ValuesIn(kCases),
    [](const testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

TEST(PlaylistName, NulInsideRefused)
{
    // The length 5 is given so that the text runs past the NUL; without it only "ab" would be
    // checked.
    EXPECT_FALSE(isValidKorvelPlaylistName(QString::fromLatin1("ab\0cd", 5), 8));
}

} // namespace

} // namespace korvelplaylistname_test_unit
