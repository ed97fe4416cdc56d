// Clip ID and title uniqueness over a database made in the test: which
// pairs are reported, from which side, which clip's properties open, the
// database types looked at, and a properties dialog after which the
// database reloads its list.

#include "taskcheck_fixture.h"

namespace clipuniqueness_test_unit {

namespace clipuniqueness_test
{

using tavrel::test::ScriptedPrompts;

// Looks for clips that share a clip ID or a title in a database of two clips and compares the
// warnings with the expected texts. makePair creates the clips and opens the database, and check
// runs the search with each box answered by OK. Creation order (older, newer) is kept apart from
// list order (first, second), because the texts follow the list position while the properties
// dialog opens for the clip made first. The window records the dialogs in propertyFolders and runs
// queued edits in them, so a test can change a clip or reload the list in the middle of a search.
QString idMessage(const QString &id, const QString &title)
{
    return QStringLiteral("Clip ID %1 already exists in database. Please modify clip ID for database %2.").arg(id, title);
}

QString titleMessage(const QString &title)
{
    return QStringLiteral("Clip Title %1 already exists in database. Please modify clip title.").arg(title);
}

class ClipUniqueness : public taskcheck_test::TaskCheckPane
{
protected:
    // Two clips, the first made before the second; the database of `type`
    // opened.
    void makePair(const QString &titleA, const QString &idA, const QString &titleB, const QString &idB,
        const QString &type = QStringLiteral("Z4_HD"))
    {
        // The order of these two calls decides which clip counts as the one made first. The
        // strings returned are the clips' folders, later compared with propertyFolders.
        older = addClip(titleA, "JPEG 2000", 0x10, idA);
        newer = addClip(titleB, "JPEG 2000", 0x40, idB);
        openDatabase(type);
        // A failing ASSERT leaves only this helper and not the calling test; first and second then
        // stay null.
        ASSERT_EQ(window->dbManager->clipCount(), 2);
        first = window->dbManager->itemAt(0);
        second = window->dbManager->itemAt(1);
    }

    QStringList check(ScriptedPrompts &prompts)
    {
        // The number of boxes differs from case to case, so one standing answer serves them all.
        prompts.answerAllWith(QMessageBox::Ok);
        window->checkClipUniqueness();
        for (const auto &m : prompts.messages) {
            EXPECT_EQ(m.icon, QMessageBox::Critical);
            EXPECT_EQ(m.title, QStringLiteral("Tavrel"));
        }
        // The flag must be down again after a search. Left set, it would make the next search
        // return at once, as the start-up test shows.
        EXPECT_FALSE(window->duplicateCheckRunning);
        return prompts.texts();
    }

    QString older, newer;
    // first and second point at the manager's own records and must not be read after the list is
    // reloaded.
    myCDB *first = nullptr;
    myCDB *second = nullptr;
};

struct PairCase {
    const char *name;
    const char *titleA, *idA, *titleB, *idB;
    // A hidden window stops after the first warning of each clip: the data that gives id0, title0,
    // id1, title1 when shown gives only id0 and id1 when hidden.
    bool visible;
    // Messages by the list position of the clip A they come from: "id0"
    // (the ID message for the first clip as A), "title1", ...
    QStringList messages;
};

class ClipUniquenessPairs : public ClipUniqueness, public ::testing::WithParamInterface<PairCase>
{
};

TEST_P(ClipUniquenessPairs, ReportsEachSharedValueFromBothSides)
{
    const PairCase &c = GetParam();
    makePair(QString::fromLatin1(c.titleA), QString::fromLatin1(c.idA), QString::fromLatin1(c.titleB),
        QString::fromLatin1(c.idB));
    if (c.visible)
        window->show();
    // Maps a list position to its record. The expected texts are read from the records because the
    // list need not be in creation order.
    const myCDB *byPosition[2] = { first, second };
    QStringList expected;
    for (const QString &m : c.messages) {
        // The last character is the position and the start is the kind: "title1" becomes the title
        // message for second.
        const myCDB *a = byPosition[m.right(1).toInt()];
        expected << (m.startsWith(QLatin1String("id")) ? idMessage(a->m_entry.m_oid, a->m_entry.m_media.title)
                                                       : titleMessage(a->m_entry.m_media.title));
    }
    ScriptedPrompts prompts;
    EXPECT_EQ(check(prompts), expected);
    // Every dialog (cancelled here) is for the clip made first, whichever
    // side of the pair it is on.
    EXPECT_EQ(cw()->propertyFolders, QStringList(QList<QString>(c.messages.size(), older)));
}

// "Alpha" and "ALPHA" with different IDs expect no message, so titles are compared with regard to
// case.
INSTANTIATE_TEST_SUITE_P(Table, ClipUniquenessPairs,
    ::testing::Values(PairCase { "IdTwice", "Alpha", "SAMEID01", "Bravo", "SAMEID01", true, { "id0", "id1" } },
        PairCase { "IdAndTitle", "Alpha", "SAMEID01", "Alpha", "SAMEID01", true, { "id0", "title0", "id1", "title1" } },
        PairCase { "TitleOnly", "Alpha", "IDALPHA1", "Alpha", "IDBRAVO1", true, { "title0", "title1" } },
        PairCase { "TitlesDifferingInCase", "Alpha", "IDALPHA1", "ALPHA", "IDBRAVO1", true, {} },
        PairCase { "HiddenWindowFirstWarningOfEachClip", "Alpha", "SAMEID01", "Alpha", "SAMEID01", false,
            { "id0", "id1" } }),
    [](const ::testing::TestParamInfo<PairCase> &info) { return std::string(info.param.name); });

struct TypeCase {
    const char *type;
    bool examined;
};

class ClipUniquenessTypes : public ClipUniqueness, public ::testing::WithParamInterface<TypeCase>
{
};

TEST_P(ClipUniquenessTypes, PackageDatabasesAreNotExamined)
{
    makePair(QStringLiteral("Alpha"), QStringLiteral("SAMEID01"), QStringLiteral("Bravo"), QStringLiteral("SAMEID01"));
    // Changes only the type, after the list was loaded as Z4_HD, so each case searches the same
    // two records. They share an ID, which gives one message from each side if the type is
    // examined and none if it is not.
    window->dbManager->setDbType(QString::fromLatin1(GetParam().type));
    ScriptedPrompts prompts;
    EXPECT_EQ(check(prompts).size(), GetParam().examined ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ClipUniquenessTypes,
    ::testing::Values(TypeCase { "Korvel", true }, TypeCase { "Z4_UNCOMPRESSED", true }, TypeCase { "Z4_HD", true },
        TypeCase { "QRT", true }, TypeCase { "DCP/PLX", false }, TypeCase { "Vestaline", false }),
    [](const ::testing::TestParamInfo<TypeCase> &info) {
        // Test names may hold only letters, digits and underscores, so "DCP/PLX" becomes
        // "DCP_PLX".
        std::string name;
        for (const char *p = info.param.type; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST_F(ClipUniqueness, NothingDuringStartUpOrWhileAlreadyChecking)
{
    makePair(QStringLiteral("Alpha"), QStringLiteral("SAMEID01"), QStringLiteral("Bravo"), QStringLiteral("SAMEID01"));
    window->startupDone = false;
    ScriptedPrompts duringStartUp;
    // Calls the search directly and not through check(), which also expects duplicateCheckRunning
    // to be down; the second half of this test sets it by hand.
    window->checkClipUniqueness();
    EXPECT_TRUE(duringStartUp.messages.isEmpty());

    window->startupDone = true;
    // Acts as a search already under way. The second call has to return without a box or a dialog.
    window->duplicateCheckRunning = true;
    ScriptedPrompts nested;
    window->checkClipUniqueness();
    EXPECT_TRUE(nested.messages.isEmpty());
    EXPECT_TRUE(cw()->propertyFolders.isEmpty());
}

TEST_F(ClipUniqueness, IdChangedInTheFirstDialogIsNotReportedAgain)
{
    makePair(QStringLiteral("Alpha"), QStringLiteral("SAMEID01"), QStringLiteral("Bravo"), QStringLiteral("SAMEID01"));
    window->show();
    // Plays the user in the first properties dialog: enters another ID, presses OK and reports
    // whether the dialog accepted it.
    cw()->edits.push_back([](DlgDbInfos *d) {
        d->edOID->setText(QStringLiteral("NEWID001"));
        d->pbOk->click();
        return d->result() == QDialog::Accepted;
    });
    ScriptedPrompts prompts;
    const QStringList texts = check(prompts);
    // The first side is reported while both clips have SAMEID01. The dialog then gives the older
    // clip NEWID001, so the second side finds no partner and adds no message.
    EXPECT_EQ(texts, QStringList { idMessage(QStringLiteral("SAMEID01"), first->m_entry.m_media.title) });
    EXPECT_EQ(cw()->propertyFolders, QStringList { older });
    QStringList ids;
    for (const myCDB *c : window->dbManager->clips())
        ids << c->m_entry.m_oid;
    ids.sort();
    EXPECT_EQ(ids, (QStringList { "NEWID001", "SAMEID01" }));
}

TEST_F(ClipUniqueness, ListReloadedDuringADialogStartsOverWithoutRepeating)
{
    makePair(QStringLiteral("Alpha"), QStringLiteral("SAMEID01"), QStringLiteral("Bravo"), QStringLiteral("SAMEID01"));
    window->show();
    // The titles are copied now because first and second are replaced by the reload inside the
    // dialog.
    const QString firstTitle = first->m_entry.m_media.title;
    const QString secondTitle = second->m_entry.m_media.title;
    // The first dialog makes the manager read the database again: every
    // record the check held is replaced.
    int loadsBefore = window->dbManager->loadCount();
    // These pointers are only compared by address after the reload; the records behind them are
    // not read.
    const QList<myCDB *> oldRecords = window->dbManager->clips();
    cw()->edits.push_back([this, oldRecords](DlgDbInfos *) {
        window->dbManager->clear();
        window->dbManager->loadDatabase(db, nullptr, nullptr, true, nullptr);
        EXPECT_EQ(window->dbManager->clipCount(), 2);
        for (myCDB *c : window->dbManager->clips()) {
            EXPECT_FALSE(oldRecords.contains(c)) << "the list was not rebuilt";
        }
        // Ends the dialog as cancelled, so both clips still share their ID when the search starts
        // over.
        return false;
    });
    ScriptedPrompts prompts;
    const QStringList texts = check(prompts);
    EXPECT_GT(window->dbManager->loadCount(), loadsBefore);
    // Starting over meets the first side again, which was already reported and must stay silent;
    // only the second side is new.
    EXPECT_EQ(texts, (QStringList { idMessage(QStringLiteral("SAMEID01"), firstTitle),
                         idMessage(QStringLiteral("SAMEID01"), secondTitle) }));
    EXPECT_EQ(cw()->propertyFolders, (QStringList { older, older }));
}

} // namespace clipuniqueness_test

} // namespace clipuniqueness_test_unit
