#pragma once

// The main window over a clip database made in the test, for the database
// pane's filter and clip properties. The properties dialog runs through a
// script of edits in place of its modal loop.

#include "../shell/window_testutil.h"
#include "../shell/shell_fixture.h"
#include "clipdb/cdb_testutil.h"
#include "gui/prompt_testutil.h"

#include "dialogs/clip/dlgdbinfos.h"

#include <QTemporaryDir>
#include <QTreeWidgetItem>

#include <deque>
#include <functional>

namespace dbA_test
{

class DbWindow : public MainWindow
{
public:
    using MainWindow::createTimers;

    // Each run of the dialog takes the next edit; none left: cancelled.
    std::deque<std::function<bool(DlgDbInfos *)>> edits;
    int dialogRuns = 0;
    // What the dialog showed at each run: title, ID.
    QStringList shownTitles;

protected:
    bool runClipPropertiesDialog(DlgDbInfos *dialog) override
    {
        ++dialogRuns;
        shownTitles << dialog->edTitle->text();
        if (edits.empty())
            return false;
        auto edit = edits.front();
        edits.pop_front();
        return edit(dialog);
    }
};

class DbPane : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_profile = tavrel::test::freshProfileAndStore();
        window = tavrel::test::makeWindowWithValidConnections<DbWindow>();
        db = QFileInfo(m_dir.filePath(QStringLiteral("db"))).absoluteFilePath();
        QDir().mkpath(db);
    }

    void TearDown() override
    {
        window.reset();
        m_profile.reset();
    }

    // A clip folder of the current layout with its video file present.
    QString addClip(const QString &title, const char *enc, int uuidStart, const QString &oid = QString())
    {
        myCDB c;
        c.m_category = QStringLiteral("feature");
        c.m_featureTitle = QStringLiteral("Undefined");
        // The dialog accepts no clip without an ID.
        c.m_entry.m_oid = oid.isEmpty() ? (title + QStringLiteral("0000000")).left(8).toUpper() : oid;
        cdbtest::ClipSpec s;
        s.encType = QString::fromLatin1(enc);
        s.title = title;
        s.videoName = title + QStringLiteral(".m2v");
        s.withAudio = false;
        s.extraFiles = QStringList { s.videoName };
        return cdbtest::makeClip(db, s, c, uuidStart);
    }

    void openDatabase(const QString &type)
    {
        ASSERT_TRUE(window->dbManager->writeDbTypeXml(db + QStringLiteral("/DB_type.xml"), type, 4));
        ASSERT_TRUE(window->dbManager->loadDatabase(db, nullptr, nullptr, true, nullptr));
        ASSERT_EQ(window->dbManager->clipCount(), QDir(db).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    }

    myCDB *clipTitled(const QString &title) const
    {
        for (myCDB *c : window->dbManager->clips())
            if (c->m_entry.m_media.title == title)
                return c;
        return nullptr;
    }

    // The clip as its folder holds it now.
    static myCDB reread(const myCDB *clip)
    {
        myCDB fresh;
        EXPECT_TRUE(fresh.loadFolder(4, clip->m_entry.m_folder));
        return fresh;
    }

    QTemporaryDir m_dir;
    QString db;
    std::unique_ptr<tavrel::test::ScopedUserProfile> m_profile;
    std::unique_ptr<DbWindow> window;
};

} // namespace dbA_test
