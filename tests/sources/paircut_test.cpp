// The warning of a stereoscopic pair of files cut to its shorter eye, as a
// run finds it in the check log its task file carries: whatever the eyes'
// names hold (the word "error", which turns the line red, or characters the
// log escapes), and nothing from a pair of equal eyes.

#include "sources/jobmodel.h"

#include <gtest/gtest.h>

#include <memory>

namespace paircut_test_unit {

struct PairCase {
    const char *name;
    const char *left, *right; // file names of the eyes
    qint64 leftPictures, rightPictures;
    const char *warning; // what the run takes from the log; empty for none
};

class PairCutInCheckLog : public ::testing::TestWithParam<PairCase>
{
};

namespace {

// An eye as probing leaves it: a file of 1920 x 1080 at 24 pictures a
// second whose container counts its pictures.
CMyInputSource *eye(const char *name, qint64 pictures)
{
    auto *in = new CMyInputSource(QString(), false, QString());
    in->type = QStringLiteral("File");
    in->file = QStringLiteral("/media/") + QString::fromUtf8(name);
    in->baseFile = in->file;
    in->containerPictures = pictures;
    KrvMedia &m = in->clip.m_entry.m_media;
    m.video_width = 1920;
    m.video_height = 1080;
    m.frame_rate_num = 24;
    m.frame_rate_den = 1;
    return in;
}

} // namespace

TEST_P(PairCutInCheckLog, TheRunFindsTheWarningTheCheckWrote)
{
    const PairCase &c = GetParam();
    QString dbType = QStringLiteral("DCP/PLX");
    QString codec = QStringLiteral("JP2K FOR DCINEMA");
    CProfile profile(dbType, codec);
    profile.m_useIdentifiers = true;
    profile.m_dual3dMethod = 0;
    profile.m_leftIdentifier = QStringLiteral("_L");
    profile.m_rightIdentifier = QStringLiteral("_R");
    CMySource job(QString(), &profile, 0, dbType, nullptr, QStringLiteral("Import"), QStringLiteral("-add"));
    job.destination.m_category = QStringLiteral("feature");
    QString id = QStringLiteral("FILM");
    job.setClipId(id);
    job.addInput(eye(c.left, c.leftPictures));
    job.addInput(eye(c.right, c.rightPictures));
    job.set3D(true);
    EXPECT_TRUE(job.check(nullptr)) << job.checkLog.toStdString();
    EXPECT_EQ(checkLogPairCut(job.checkLog).toStdString(), std::string(c.warning)) << job.checkLog.toStdString();
    EXPECT_EQ(checkLogError(job.checkLog).toStdString(), "") << "a warning is no refusal";
}

INSTANTIATE_TEST_SUITE_P(Eyes, PairCutInCheckLog,
    ::testing::Values(
        PairCase { "ShorterRightEye", "film_L.ts", "film_R.ts", 24, 20,
            "Warning : The left eye film_L.ts has 24 pictures and the right eye film_R.ts 20: the pair is cut to 20 "
            "pictures." },
        PairCase { "ShorterLeftEye", "film_L.mov", "film_R.mov", 9, 12,
            "Warning : The left eye film_L.mov has 9 pictures and the right eye film_R.mov 12: the pair is cut to 9 "
            "pictures." },
        PairCase { "NamesSayingError", "Error_L.ts", "Error_R.ts", 24, 20,
            "Warning : The left eye Error_L.ts has 24 pictures and the right eye Error_R.ts 20: the pair is cut to "
            "20 pictures." },
        PairCase { "NamesTheLogEscapes", "<a & b>_L.ts", "<a & b>_R.ts", 24, 20,
            "Warning : The left eye <a & b>_L.ts has 24 pictures and the right eye <a & b>_R.ts 20: the pair is "
            "cut to 20 pictures." },
        PairCase { "EqualEyes", "film_L.ts", "film_R.ts", 24, 24, "" }),
    [](const ::testing::TestParamInfo<PairCase> &info) { return std::string(info.param.name); });

} // namespace paircut_test_unit
