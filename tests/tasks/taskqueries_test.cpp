// Task queries: the finders and clip checks against a loaded list, unique
// titles and clip IDs, the database type of an encoding, accent replacement.

#include "tasklist_testutil.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "sources/jobmodel.h"

namespace taskqueries_test_unit {

using namespace tavrel::test;

namespace {

// The replacement is a fixed table, one character for one, with case kept. It is no general accent
// removal: U+00C4 and U+00E8 are not in it and pass through unchanged. Code that needs pure ASCII
// cannot rely on it.
TEST(RemoveAccents, Table)
{
    // Escapes in char16_t literals keep the table independent of the encoding in which the source
    // file is saved.
    const struct {
        const char16_t *from;
        const char16_t *to;
    } cases[] = {
        { u"\u010C\u00C9\u0118\u00CB", u"EEEE" },
        { u"\u00E9\u010D\u0119\u00EB", u"eeee" },
        { u"\u016F\u0171\u0170\u016E", u"uuUU" },
        { u"\u010F\u00EE\u010E\u00CE", u"iiII" },
        { u"\u0155\u00E2\u0154\u00C2", u"aaAA" },
        { u"\u00D4\u00F4\u00E7\u00C7", u"OocC" },
        { u"\u00C9t\u00E9", u"Ete" },
        { u"\u00C4 stays, so does \u00E8", u"\u00C4 stays, so does \u00E8" },
        { u"", u"" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(removeAccents(QString::fromUtf16(c.from)), QString::fromUtf16(c.to))
            << QString::fromUtf16(c.from).toStdString();
}

// The encoding is compared as a whole and with case: "JPEG 2000" and "JPEG 2000 FOR QRT" lead to
// different types, and "jpeg 2000" matches neither. What matches nothing ends at Korvel, as does a
// null job, so that result does not prove the encoding was recognised.
TEST(DbTypeOfProfile, Table)
{
    const struct {
        const char *encoding, *type;
    } cases[] = {
        { "MPEG2 FOR DCINEMA", "DCP/PLX" }, { "JP2K FOR DCINEMA", "DCP/PLX" }, { "H264 FOR DCINEMA", "DCP/PLX" },
        { "UNCOMP", "Z4_UNCOMPRESSED" }, { "MPEG2 FOR VESTALINE", "Vestaline" }, { "H264 FOR VESTALINE", "Vestaline" },
        { "VC-1 FOR VESTALINE", "Vestaline" }, { "JPEG 2000", "Z4_HD" }, { "JPEG 2000 FOR QRT", "QRT" },
        { "MPEG2", "Korvel" }, { "jpeg 2000", "Korvel" }, { "", "Korvel" },
    };
    for (const auto &c : cases) {
        CFullTask ft;
        ft.encoding = QString::fromLatin1(c.encoding);
        EXPECT_EQ(dbTypeOfProfile(&ft), QString::fromLatin1(c.type)) << c.encoding;
    }
    EXPECT_EQ(dbTypeOfProfile(nullptr), QStringLiteral("Korvel"));
}

// Three jobs whose statuses are set directly in memory, with no report files involved. Job A is
// the special one, finished as a job but with a step still running, which is where the finders and
// the clip checks part ways.
class TaskQueries : public TaskListFixture {
protected:
    // Job A: finished, its transfer still running. Job B: failed.
    // Job C: running under the factory default profile.
    void SetUp() override
    {
        TaskListFixture::SetUp();
        StepSpec a;
        a.identifier = QStringLiteral("20261217010000001");
        a.uuid = uuidA;
        a.title = QStringLiteral("Alpha");
        a.oid = QStringLiteral("ALPHA001");
        a.codec = QStringLiteral("JP2K FOR DCINEMA");
        a.profileName = QStringLiteral("Profile A");
        // A step loaded later goes first: the import step is the first step.
        a.type = QStringLiteral("Transfer");
        // The returned string is the handle by which job() and step() find the entry again. The
        // same spec is added twice with just the type changed, so both steps share identifier and
        // uuid and end up in one job.
        const QString aTransfer = addStep(a);
        a.type = QStringLiteral("Import");
        const QString aImport = addStep(a);
        EXPECT_EQ(job(aImport)->taskAt(0), step(aImport));
        job(aImport)->status = QStringLiteral("Done");
        step(aImport)->status = QStringLiteral("Done ");
        // Keeps the clip of a finished job in use: the finders skip the job by its own status,
        // while the clip checks look at the steps as well.
        step(aTransfer)->status = QStringLiteral("Running");

        StepSpec b;
        b.identifier = QStringLiteral("20261217010000002");
        b.uuid = uuidB;
        b.title = QStringLiteral("Beta");
        b.oid = QStringLiteral("BETA0001");
        b.profileName = QStringLiteral("Profile B");
        const QString bImport = addStep(b);
        job(bImport)->status = QStringLiteral("Failed");
        step(bImport)->status = QStringLiteral("Failed");

        StepSpec c;
        c.identifier = QStringLiteral("20261217010000003");
        c.uuid = QStringLiteral("22222222-3333-4444-5555-666666666666");
        // This title and the clip ID below are the first numbered candidates for "News" and "a/b".
        // As the job is unfinished, the naming tests have to go past them to 0001.
        c.title = QStringLiteral("News_0000");
        c.oid = QStringLiteral("A B 0000");
        c.profileName = QStringLiteral("Default 29.97");
        const QString cImport = addStep(c);
        job(cImport)->status = QStringLiteral("Running");
        step(cImport)->status = QStringLiteral("Running");
        jobB = job(bImport);
        jobC = job(cImport);
    }

    const QString uuidA = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-0123456789ab");
    const QString uuidB = QStringLiteral("11111111-2222-3333-4444-555555555555");
    CFullTask *jobB = nullptr;
    CFullTask *jobC = nullptr;
};

// The finders go by the status of the job and compare the text exactly: "beta" does not find
// "Beta", and a trailing blank spoils the match of a clip ID.
TEST_F(TaskQueries, Finders)
{
    ASSERT_EQ(list->fullTaskCount(), 3);
    // The finished job is skipped although its transfer still runs.
    EXPECT_EQ(list->findUnfinishedByTitle(QStringLiteral("Alpha")), nullptr);
    EXPECT_EQ(list->findUnfinishedByOid(QStringLiteral("ALPHA001")), nullptr);
    EXPECT_EQ(list->findUnfinishedByProfile(QStringLiteral("Profile A")), nullptr);
    // A failed job counts as unfinished.
    EXPECT_EQ(list->findUnfinishedByTitle(QStringLiteral("Beta")), jobB);
    EXPECT_EQ(list->findUnfinishedByOid(QStringLiteral("BETA0001")), jobB);
    EXPECT_EQ(list->findUnfinishedByProfile(QStringLiteral("Profile B")), jobB);
    EXPECT_EQ(list->findUnfinishedByTitle(QStringLiteral("beta")), nullptr);
    EXPECT_EQ(list->findUnfinishedByOid(QStringLiteral("BETA0001 ")), nullptr);
    // The factory default profile is never in use.
    EXPECT_EQ(list->findUnfinishedByProfile(QStringLiteral("Default 29.97")), nullptr);
}

// The two checks differ for a failed job. With an encoding other than the job's own, isClipFree
// lets the clip go, while isClipFreeForEncoding still refuses it. For the transfer running under a
// finished job both take the encoding into account. The word "alltype" asks about any encoding.
TEST_F(TaskQueries, ClipChecks)
{
    const QString inUse = QStringLiteral("Error: Database is in use. Please check task manager.");
    // A value of its own shows that the text is left alone when the clip is free; it is written on
    // a refusal.
    QString error = QStringLiteral("untouched");
    EXPECT_TRUE(list->isClipFree(QStringLiteral("99999999-2222-3333-4444-555555555555"), error,
        QStringLiteral("alltype")));
    EXPECT_EQ(error, QStringLiteral("untouched"));
    // Finished job, running transfer.
    EXPECT_FALSE(list->isClipFree(uuidA, error, QStringLiteral("alltype")));
    EXPECT_EQ(error, inUse);
    error.clear();
    EXPECT_FALSE(list->isClipFree(uuidA, error, QStringLiteral("JP2K FOR DCINEMA")));
    EXPECT_TRUE(list->isClipFree(uuidA, error, QStringLiteral("MPEG2")));
    EXPECT_FALSE(list->isClipFreeForEncoding(uuidA, QStringLiteral("JP2K FOR DCINEMA"), error));
    EXPECT_TRUE(list->isClipFreeForEncoding(uuidA, QStringLiteral("MPEG2"), error));
    // Failed job: in use whatever the encoding asked for by the second check.
    EXPECT_FALSE(list->isClipFree(uuidB, error, QStringLiteral("alltype")));
    EXPECT_TRUE(list->isClipFree(uuidB, error, QStringLiteral("JPEG 2000")));
    EXPECT_FALSE(list->isClipFreeForEncoding(uuidB, QStringLiteral("JPEG 2000"), error));
    // Once the transfer is done the clip is free.
    for (int i = 0; i < list->fullTaskCount(); ++i) {
        // The job is already Done, so setting its steps to Done as well removes the last reason to
        // hold the clip.
        CFullTask *ft = list->fullTaskAt(i);
        if (ft->uuid == uuidA)
            for (CTask *t : ft->tasks)
                t->status = QStringLiteral("Done");
    }
    EXPECT_TRUE(list->isClipFree(uuidA, error, QStringLiteral("alltype")));
}

// Candidates are tried in order: the title itself, then _0000 up to _0998, which makes 1000. Each
// is held against the clips of the database, the unfinished tasks and, if given, the other jobs.
TEST_F(TaskQueries, UniqueTitles)
{
    CDbManager db(nullptr, nullptr, nullptr, nullptr, false);
    auto clip = std::make_unique<myCDB>();
    // With "News" held by this clip and "News_0000" by job C, the first free candidate is
    // "News_0001".
    clip->m_entry.m_media.title = QStringLiteral("News");
    db.appendItem(std::move(clip));
    // Taken by a clip, then by an unfinished task.
    EXPECT_EQ(list->makeUniqueName(QStringLiteral("News"), false, &db, nullptr, -1), QStringLiteral("News_0001"));
    EXPECT_EQ(list->makeUniqueName(QStringLiteral("Fresh"), false, &db, nullptr, -1), QStringLiteral("Fresh"));
    // Accents go from the first candidate only; numbered ones use the text as given.
    EXPECT_EQ(list->makeUniqueName(QStringLiteral("\u00C9t\u00E9"), false, &db, nullptr, -1), QStringLiteral("Ete"));
    auto ete = std::make_unique<myCDB>();
    ete->m_entry.m_media.title = QStringLiteral("Ete");
    db.appendItem(std::move(ete));
    EXPECT_EQ(list->makeUniqueName(QStringLiteral("\u00C9t\u00E9"), false, &db, nullptr, -1),
        QStringLiteral("\u00C9t\u00E9_0000"));

    // Other jobs: the job itself never collides with itself.
    CMySource self(QString(), nullptr, 0, QString(), nullptr, QString(), QString());
    CMySource other(QString(), nullptr, 1, QString(), nullptr, QString(), QString());
    self.title = QStringLiteral("Show");
    other.title = QStringLiteral("Show");
    // The last argument of makeUniqueName is the index of the job being named, which is left out
    // of the comparison. With index 0 the second "Show" still collides and gives "Show_0000"; with
    // the list of one there is nothing left to collide with.
    const QList<CMySource *> jobs{ &self, &other };
    EXPECT_EQ(list->makeUniqueName(QStringLiteral("Show"), false, &db, &jobs, 0), QStringLiteral("Show_0000"));
    const QList<CMySource *> onlySelf{ &self };
    EXPECT_EQ(list->makeUniqueName(QStringLiteral("Show"), false, &db, &onlySelf, 0), QStringLiteral("Show"));

    // All 1000 candidates taken: empty.
    auto x = std::make_unique<myCDB>();
    x->m_entry.m_media.title = QStringLiteral("X");
    db.appendItem(std::move(x));
    myCDB *last = nullptr;
    // Fills X_0000 to X_0998, padded to four digits. Together with the plain "X" added above, this
    // takes every candidate.
    for (int n = 0; n < 999; ++n) {
        auto next = std::make_unique<myCDB>();
        next->m_entry.m_media.title = QStringLiteral("X_%1").arg(n, 4, 10, QLatin1Char('0'));
        // The raw pointer is taken before ownership moves to the database manager. Moving a
        // unique_ptr leaves the object where it is, so the pointer can still be used to rename the
        // clip.
        last = next.get();
        db.appendItem(std::move(next));
    }
    EXPECT_EQ(list->makeUniqueName(QStringLiteral("X"), false, &db, nullptr, -1), QString());
    // The new name lies outside the range of candidates, so the rename frees X_0998 and takes
    // nothing else. It also shows that titles are looked up afresh on each call.
    last->m_entry.m_media.title = QStringLiteral("X_0999"); // 0998 is free again
    EXPECT_EQ(list->makeUniqueName(QStringLiteral("X"), false, &db, nullptr, -1), QStringLiteral("X_0998"));
}

// With true as second argument the result is a clip ID of exactly eight characters: upper case,
// special characters turned into blanks, then padded or cut. A numbered candidate keeps four
// characters of text and adds four digits, so "a/b" gives "A B     " first and "A B 0000" next.
TEST_F(TaskQueries, UniqueClipIds)
{
    CDbManager db(nullptr, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(list->makeUniqueName(QStringLiteral("a/b"), true, &db, nullptr, -1), QStringLiteral("A B     "));
    // Blanks count towards the eight characters: R, S, T and U with a blank after each fill the
    // ID, and everything from v on is cut off.
    EXPECT_EQ(list->makeUniqueName(QStringLiteral("r;s,t!u?v*w$x&y\\z\u00a7#%"), true, &db, nullptr, -1),
        QStringLiteral("R S T U "));
    EXPECT_EQ(list->makeUniqueName(QStringLiteral("\u00e9clair longer"), true, &db, nullptr, -1),
        QStringLiteral("ECLAIR L"));

    // "A B     " taken by a clip, "A B 0000" by an unfinished task.
    auto clip = std::make_unique<myCDB>();
    // With this and the ID of job C taken, the search ends at "A B 0001".
    clip->m_entry.m_oid = QStringLiteral("A B     ");
    db.appendItem(std::move(clip));
    EXPECT_EQ(list->makeUniqueName(QStringLiteral("a/b"), true, &db, nullptr, -1), QStringLiteral("A B 0001"));

    // Another job of the list holds "A B 0001" too.
    CMySource self(QString(), nullptr, 0, QString(), nullptr, QString(), QString());
    CMySource other(QString(), nullptr, 1, QString(), nullptr, QString(), QString());
    QString id = QStringLiteral("A B 0001");
    other.setClipId(id);
    self.setClipId(id);
    const QList<CMySource *> jobs{ &self, &other };
    // Leaving out either job still leaves the other one holding "A B 0001", so both calls arrive
    // at 0002. The call only proposes an ID: the second gets the same answer because the first
    // reserved nothing.
    EXPECT_EQ(list->makeUniqueName(QStringLiteral("a/b"), true, &db, &jobs, 0), QStringLiteral("A B 0002"));
    EXPECT_EQ(list->makeUniqueName(QStringLiteral("a/b"), true, &db, &jobs, 1), QStringLiteral("A B 0002"));
}

} // namespace

} // namespace taskqueries_test_unit
