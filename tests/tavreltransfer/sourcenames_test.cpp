// Titles and clip IDs of newly scanned sources against the database, the
// unfinished tasks and the other sources of the window.

#include "sourcenames.h"
#include "ttsources_fixture.h"

#include "clipdb/dbmanager.h"
#include "tasks/tasklist_testutil.h"

#include <gtest/gtest.h>

namespace sourcenames_test_unit {

namespace sourcenames_test {

using ttsources_fixture::sourceOfKind;

struct NameCase {
    const char *name;
    const char *kind;
    const char *mode;
    const char *title;
    const char *clipId;
    const char *expectTitle;
    const char *expectClipId; // eight characters
};

class SourceNames : public tavrel::test::TaskListFixture,
                    public ::testing::WithParamInterface<NameCase> {};

TEST_P(SourceNames, AreUniqueAgainstClipsTasksAndOtherSources)
{
    const NameCase &c = GetParam();
    // A clip "Show" / "SHOW    ", an unfinished task "Live" / "LIVE0001",
    // a finished one "Done" / "DONE    ", another source "Mine" / "MINE    ".
    CDbManager database(nullptr, nullptr, nullptr, nullptr, false);
    auto clip = std::make_unique<myCDB>();
    clip->m_entry.m_media.title = QStringLiteral("Show");
    clip->m_entry.m_oid = QStringLiteral("SHOW    ");
    database.appendItem(std::move(clip));
    tavrel::test::StepSpec live;
    live.title = QStringLiteral("Live");
    live.oid = QStringLiteral("LIVE0001");
    addStep(live);
    tavrel::test::StepSpec done;
    done.identifier = QStringLiteral("20261217010000009");
    done.uuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-0123456789ac");
    done.title = QStringLiteral("Done");
    done.oid = QStringLiteral("DONE    ");
    const QString donePath = addStep(done);
    job(donePath)->status = QStringLiteral("Done");
    step(donePath)->status = QStringLiteral("Done");

    // The search alone, and with the names gathered once for a scan: both
    // give the same names.
    const tavreltransfer::TakenNames taken(*list, &database);
    for (const tavreltransfer::TakenNames *index : { static_cast<const tavreltransfer::TakenNames *>(nullptr), &taken }) {
        SCOPED_TRACE(index ? "gathered names" : "search alone");
        auto other = sourceOfKind(QStringLiteral("File"), QStringLiteral("/media/mine.mpg"));
        other->title = QStringLiteral("Mine");
        QString otherId = QStringLiteral("MINE");
        other->setClipId(otherId);
        auto source = sourceOfKind(QString::fromLatin1(c.kind), QStringLiteral("/media/new.mpg"));
        source->title = QString::fromUtf8(c.title);
        QString id = QString::fromUtf8(c.clipId);
        source->setClipId(id);
        const QList<CMySource *> sources{ other.get(), source.get() };

        tavreltransfer::makeSourceNamesUnique(*list, &database, sources, 1, QString::fromLatin1(c.mode), index);
        EXPECT_EQ(source->title, QString::fromUtf8(c.expectTitle));
        EXPECT_EQ(source->clipId(), QString::fromUtf8(c.expectClipId));
        // The other source is never renamed for the new one.
        EXPECT_EQ(other->title, QStringLiteral("Mine"));
    }
}

const NameCase kNameCases[] = {
    { "FreeNamesStay", "File", "-add", "Fresh", "FRESH", "Fresh", "FRESH   " },
    { "DatabaseClipTaken", "File", "-add", "Show", "SHOW", "Show_0000", "SHOW0000" },
    { "UnfinishedTaskTaken", "File", "-add_and_sendto", "Live", "LIVE0001", "Live_0000", "LIVE0000" },
    { "FinishedTaskFree", "File", "-add", "Done", "DONE", "Done", "DONE    " },
    { "OtherSourceTaken", "Picture folder", "-add", "Mine", "MINE", "Mine_0000", "MINE0000" },
    // A clip given by its description file is renamed like a file.
    { "ClipDescriptionRenamed", "Database ", "-add", "Show", "SHOW", "Show_0000", "SHOW0000" },
    // A clip handed over as a record keeps its names, and so does a split.
    { "DatabaseRecordKeeps", "Database", "-db_sendto", "Show", "SHOW", "Show", "SHOW    " },
    { "SplitKeeps", "File", "-db_split", "Show", "SHOW", "Show", "SHOW    " },
    { "AccentsAndRefusedCharacters", "File", "-add", "\xc3\x89t\xc3\xa9", "\xc3\xa9/x\xc2\xa7#", "Ete", "E X     " },
    { "AccentedTitleTaken", "File", "-add", "Sh\xc3\xb4w", "sh\xc3\xb4w", "Sh\xc3\xb4w_0000", "SHOW0000" },
};

INSTANTIATE_TEST_SUITE_P(Cases, SourceNames, ::testing::ValuesIn(kNameCases),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

} // namespace sourcenames_test

} // namespace sourcenames_test_unit
