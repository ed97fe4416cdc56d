// Leading and trailing frames of Korvel profiles kept in profile files: a
// profile that would only re-wrap the source's pictures cannot add them,
// and the report says so; one that encodes every file adds them.

#include "checks.h"
#include "harness.h"
#include "media.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "settings/profile.h"
#include "settings/settings.h"

#include <QUuid>

#include <algorithm>

#include <gtest/gtest.h>

namespace leadtrail_test_unit {

namespace {

using namespace e2e;

struct Case {
    const char *name;
    int rule; // RULE of the profile
    const char *status, *report; // the report's last line
    int frames;                  // of the clip, when Done
};

// A 576p25 MPEG-2 stream of 10 pictures under Korvel profiles with a
// second of leading and of trailing black: with "Only encode to mpeg2 if
// needed" its pictures would be re-wrapped; with "Encode all files" the
// clip holds 25 + 10 + 25 pictures.
TEST(LeadingTrailingFrames, NeedAProfileThatEncodesThePictures)
{
    Executor x;
    ASSERT_TRUE(x.init());
    CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(writer.writeDbTypeXml(x.db() + QStringLiteral("/DB_type.xml"), QStringLiteral("Korvel")));
    const QString source = transportStream(x.root() + QStringLiteral("/Feature.ts"), 10, QStringLiteral("720x576"),
        QStringLiteral("25"));
    ASSERT_FALSE(source.isEmpty());

    const Case cases[] = {
        { "Leader rewrapped", 0, "Failed", "Error: Leading and trailing frames need a profile that encodes the pictures.",
            0 },
        { "Leader encoded", 1, "Done", nullptr, 60 },
    };
    std::vector<TaskOnDisk> tasks;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString type = QStringLiteral("Korvel"), codec = QStringLiteral("MPEG2");
        CProfile profile(type, codec);
        profile.m_name = QLatin1String(c.name);
        profile.m_rule = c.rule;
        profile.m_leadingTrailingDuration = 1;
        profile.m_leadingTrailingFramePos = 0;
        profile.m_leadingTrailingFrameType = 0;
        ASSERT_TRUE(profile.save(globalSettings().profilesFolder()));
        QString error;
        const QString file = writeImportTask(x, source, profile.m_name, QStringLiteral("Clip%1").arg(tasks.size() + 1),
            QUuid::createUuid().toString(QUuid::WithoutBraces), SourceKind::File, &error, QStringLiteral("Korvel"));
        ASSERT_FALSE(file.isEmpty()) << error.toStdString();
        tasks.push_back(readTask(file));
        ASSERT_FALSE(tasks.back().file.isEmpty());
    }
    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.waitFor(
        [&] { return std::all_of(tasks.begin(), tasks.end(), [](const TaskOnDisk &t) { return finished(t.report); }); },
        kRunMs));
    EXPECT_EQ(x.terminate(), 0);
    EXPECT_EQ(x.sanitizerReports().toStdString(), std::string());

    for (size_t i = 0; i < tasks.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const std::vector<Status> lines = statusLines(tasks[i].report);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().status.toStdString(), std::string(c.status)) << dump(lines);
        if (c.report) {
            EXPECT_EQ(lines.back().report.toStdString(), std::string(c.report)) << dump(lines);
            continue;
        }
        const QString folder = expectClipInDatabase(x.db(), tasks[i].uuid);
        ASSERT_FALSE(folder.isEmpty());
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, folder));
        EXPECT_EQ(decodedFrames(folder + QLatin1Char('/') + clip.m_entry.m_media.video_path, false), c.frames);
    }
}

} // namespace

} // namespace leadtrail_test_unit
