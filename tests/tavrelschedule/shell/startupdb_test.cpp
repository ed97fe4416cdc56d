// The start-up database: "-init" preparing the default one, and the choice
// of a folder when the configured one is missing, with its refusals and its
// last question.

#include "shell_fixture.h"

#include "clipdb/dbmanager.h"

namespace startupdb_test_unit {

using namespace tavrel::test;

namespace {

// Puts the configured folder and the type files on disk into a known state, then reads them back.
// A test sets the folder, scripts the answers of a TestWindow, calls chooseStartupDatabase() and
// compares three things: the recorded boxes, the stored setting and the type file.
class StartupDatabase : public ShellTest {
protected:
    // The reload makes the stored value pass through the settings' own reading before a test
    // relies on it. An ASSERT in a helper leaves the helper alone: the failure is recorded, but
    // the calling test goes on.
    void setDatabaseSetting(const QString &folder)
    {
        globalSettings().setValue(QStringLiteral("/settings/Database"), folder);
        ASSERT_TRUE(globalSettings().load(false, false));
    }
    QString typeOf(const QString &folder)
    {
        CDbManager reader(nullptr, nullptr, nullptr, nullptr, false);
        bool ok = false;
        QString newLocation;
        const QString type = reader.readDbType(folder + QStringLiteral("/DB_type.xml"), ok, newLocation);
        return ok ? type : QStringLiteral("<none>");
    }
    // The folder is made first because the type file is written straight into it; mkpath() also
    // succeeds when the folder is already there.
    void writeType(const QString &folder, const QString &type)
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(writer.writeDbTypeXml(folder + QStringLiteral("/DB_type.xml"), type, -1));
    }
    // Keeps the order of the boxes, so one comparison checks texts, number and sequence together.
    QStringList boxTexts(const TestWindow &w)
    {
        QStringList texts;
        for (const auto &b : w.boxes)
            texts << b.text;
        return texts;
    }
};

// The default database is prepared in all three cases, even when the setting names another folder.
// What differs is whether the setting moves to it and whether an existing type file survives.
TEST_F(StartupDatabase, InitPreparesTheDefaultDatabase)
{
    const QString root = globalSettings().workRoot();
    const QString def = root + QStringLiteral("/Default_DCinema/DB");
    struct Case {
        const char *name;
        bool configured;     // the setting names an existing folder
        bool defaultExists;  // with a type file of another kind
        // A null text stands for "the setting keeps the configured folder"; the last check of the
        // loop tells it apart with isNull().
        QString expectedSetting;
        QString expectedType;
    } cases[] = {
        { "fresh store", false, false, def, "DCP/PLX" },
        { "configured database stays", true, false, QString(), "DCP/PLX" },
        { "existing default keeps its type", false, true, def, "Vestaline" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one work root. Without the removal, the type file made by one case would
        // count as an existing default in the next.
        QDir(root + QStringLiteral("/Default_DCinema")).removeRecursively();
        setDatabaseSetting(c.configured ? database : QString());
        if (c.defaultExists)
            writeType(def, QStringLiteral("Vestaline"));
        TestWindow w(0);
        EXPECT_TRUE(w.chooseStartupDatabase(true));
        EXPECT_TRUE(w.boxes.empty());
        EXPECT_EQ(w.chooserCalls, 0);
        EXPECT_EQ(typeOf(def), c.expectedType);
        // The raw text is checked where the file was newly written, because typeOf() does not show
        // the version number stored beside the type.
        if (!c.defaultExists) {
            const QByteArray file = readAll(def + QStringLiteral("/DB_type.xml"));
            EXPECT_TRUE(file.contains("<DEVICE_DB_TYPE>DCP/PLX</DEVICE_DB_TYPE>")) << file.constData();
            EXPECT_TRUE(file.contains("<DB_VERSION>4</DB_VERSION>")) << file.constData();
        }
        // The work folders are expected in the existing default database too, not just in a new
        // one.
        for (const char *work : { "_Logs", "_Tasks", "_Reports/Conversion", "_Reports/Transfer", "_tMp" })
            EXPECT_TRUE(QFileInfo(def + QLatin1String(work)).isDir()) << work;
        EXPECT_EQ(globalSettings().databaseFolder(), c.expectedSetting.isNull() ? database : c.expectedSetting);
    }
}

TEST_F(StartupDatabase, UsableSettingAsksNothing)
{
    TestWindow w(0);
    EXPECT_TRUE(w.chooseStartupDatabase(false));
    EXPECT_TRUE(w.boxes.empty());
    EXPECT_EQ(w.chooserCalls, 0);
}

// However the answer is spelled, the result is the picked folder plus one "/DB": "/picked",
// "/picked/" and "\picked\" all lead to "/picked/DB".
TEST_F(StartupDatabase, PickedFolderBecomesItsDbSubFolder)
{
    const QString picked = m_profile.path() + QStringLiteral("/picked");
    ASSERT_TRUE(QDir().mkpath(picked));
    struct Case {
        const char *name;
        QString answer;
    } cases[] = {
        { "plain", picked },
        { "trailing slash", picked + u'/' },
        { "backslashes", QString(picked).replace(u'/', u'\\') },
        { "trailing backslash", QString(picked).replace(u'/', u'\\') + u'\\' },
    };
    // Never created, so the configured folder cannot be scanned and the chooser has to be asked.
    const QString gone = m_profile.path() + QStringLiteral("/gone");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(picked + QStringLiteral("/DB")).removeRecursively();
        // Set again for each case, since a successful choice has just moved the setting to
        // picked/DB, which would be usable without a question.
        setDatabaseSetting(gone);
        TestWindow w(0);
        w.chooserAnswers = { c.answer };
        EXPECT_TRUE(w.chooseStartupDatabase(false));
        EXPECT_EQ(boxTexts(w), QStringList { QStringLiteral("Failed to scan database folder ") + gone });
        EXPECT_EQ(w.boxes[0].icon, QMessageBox::Information);
        EXPECT_EQ(globalSettings().databaseFolder(), picked + QStringLiteral("/DB"));
        EXPECT_EQ(typeOf(picked + QStringLiteral("/DB")), QStringLiteral("DCP/PLX"));
    }
    // A type file of another kind is kept.
    writeType(picked + QStringLiteral("/DB"), QStringLiteral("Vestaline"));
    // The loop left the setting on picked/DB; pointing it at the missing folder again forces the
    // choice that has to meet the Vestaline type file.
    setDatabaseSetting(gone);
    TestWindow w(0);
    w.chooserAnswers = { picked };
    EXPECT_TRUE(w.chooseStartupDatabase(false));
    EXPECT_EQ(typeOf(picked + QStringLiteral("/DB")), QStringLiteral("Vestaline"));
}

// A refused or cancelled choice leads to the question. Answer 0 opens the chooser again, while 1
// and -1 (closed) end with false. Example: cancel, 0, cancel, 1 gives two chooser calls, two
// questions and no database.
TEST_F(StartupDatabase, RefusalsEndInTheLastQuestion)
{
    const QString old = m_profile.path() + QStringLiteral("/old");
    const QString good = m_profile.path() + QStringLiteral("/good");
    ASSERT_TRUE(QDir().mkpath(good));
    // The refused type sits in old/DB, while the chooser answers with old: the check has to look
    // in the sub-folder.
    writeType(old + QStringLiteral("/DB"), QStringLiteral("Z4_JPEG2000"));
    const QString refusal = QStringLiteral("Previous database Z4 JPEG 2000 is not supported anymore by Tavrel "
                                           "version 5.2.11. Please try to update your database using Tavrel "
                                           "version 4.4.44");
    const QString question = QStringLiteral("You must select an existing/new database");
    const QString scan = QStringLiteral("Failed to scan database folder ");
    struct Case {
        const char *name;
        std::deque<QString> chooser;
        // Holds one answer per expected question; the scan and refusal boxes have no entry here.
        std::deque<int> answers;
        bool result;
        QStringList boxes;
        int chooserCalls;
    } cases[] = {
        { "old Z4 database, then yes and a good folder", { old, good }, { 0 }, true,
            { scan, refusal, question }, 2 },
        { "old Z4 database, then quit", { old }, { 1 }, false, { scan, refusal, question }, 1 },
        { "question closed", { old }, { -1 }, false, { scan, refusal, question }, 1 },
        { "cancelled, then quit", { QString() }, { 1 }, false, { scan, question }, 1 },
        { "cancelled, yes, cancelled, quit", { QString(), QString() }, { 0, 1 }, false,
            { scan, question, question }, 2 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, because the first one succeeds and leaves good/DB in the
        // settings.
        setDatabaseSetting(QString());
        TestWindow w(0);
        w.chooserAnswers = c.chooser;
        w.boxAnswers = c.answers;
        EXPECT_EQ(w.chooseStartupDatabase(false), c.result);
        EXPECT_EQ(boxTexts(w), c.boxes);
        EXPECT_EQ(w.chooserCalls, c.chooserCalls);
        // EXPECT_EQ goes on after a mismatch, so the size is tested before the second box is read.
        // That box is the refusal in the cases that pick the old folder.
        if (w.boxes.size() > 1 && c.boxes[1] == refusal) {
            EXPECT_EQ(w.boxes[1].icon, QMessageBox::Critical);
            EXPECT_TRUE(w.boxes[1].hasParent);
        }
        EXPECT_EQ(w.boxes.back().icon, QMessageBox::Critical);
        // The setting changes on success alone; the refused database also keeps its type file, as
        // the next line checks.
        EXPECT_EQ(globalSettings().databaseFolder(), c.result ? good + QStringLiteral("/DB") : QString());
        EXPECT_EQ(typeOf(old + QStringLiteral("/DB")), QStringLiteral("Z4_JPEG2000"));
    }
}

TEST_F(StartupDatabase, FolderThatCannotBeMadeFails)
{
    // A plain file where the picked folder's parent should be: holds for root too.
    const QString blocker = m_profile.path() + QStringLiteral("/file");
    ASSERT_TRUE(writeAll(blocker, "x"));
    setDatabaseSetting(QString());
    TestWindow w(0);
    w.chooserAnswers = { blocker };
    EXPECT_FALSE(w.chooseStartupDatabase(false));
    // Stops the test before back() is called on an empty list, which would be undefined.
    ASSERT_FALSE(w.boxes.empty());
    EXPECT_EQ(w.boxes.back().text, QStringLiteral("Cannot create database folder"));
}

} // namespace

} // namespace startupdb_test_unit
