// The options dialog: location rules, drop-in table and units tree edits,
// the refusals of a new location, and Apply, OK and Cancel.

#include "dialogs/dlgoption.h"
#include "window_testutil.h"

#include "gui/prompts.h"
#include "gui/stylesheet.h"
#include "shell/dialoghost.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace dlgoption_test
{

// Answers the folder pickers from a queue and records every message box.
class OptionPrompts : public gui::PromptHandler
{
public:
    // Takes over the program's prompt handler for as long as the object lives and puts the earlier
    // one back at the end. Nested handlers therefore have to go in the reverse order of their
    // making.
    OptionPrompts() { m_previous = gui::setPromptHandler(this); }
    ~OptionPrompts() override { gui::setPromptHandler(m_previous); }
    // Answers Ok to whatever is asked, so no box can block a test. messages and titles grow
    // together: titles[i] belongs to messages[i].
    int message(const gui::MessageRequest &request) override
    {
        messages << request.text;
        titles << request.title;
        return QMessageBox::Ok;
    }
    // Each call uses up one answer. With the queue empty it returns no file, as when the user
    // picks nothing.
    QStringList chooseFiles(const gui::FileRequest &request, QString *) override
    {
        captions << request.caption;
        if (answers.isEmpty())
            return {};
        return { answers.takeFirst() };
    }
    QStringList answers;
    QStringList messages;
    QStringList titles;
    QStringList captions;

private:
    gui::PromptHandler *m_previous = nullptr;
};

// Lends the dialog its own device, database and task managers, so a test can prepare them through
// the members and see what the dialog makes of them. No unit is current.
class OptionHost : public DialogHost
{
public:
    DeviceManager *hostDeviceManager() override { return &devices; }
    CDevice *hostCurrentDevice() override { return nullptr; }
    QString hostDatabaseType() const override { return db.dbType(); }
    CDbManager *hostDbManager() override { return &db; }
    CTaskManager *hostTaskManager() override { return &tasks; }
    DeviceManager devices;
    // The four null pointers leave the manager without its helpers. The folder, the type and the
    // type file are all these tests need from it.
    CDbManager db { nullptr, nullptr, nullptr, nullptr, false };
    CTaskManager tasks;
};

// The using lines make the constructor and the two fill methods callable from the tests, which
// change the lists directly and then redraw.
class TestDlgOption : public DlgOption
{
public:
    using DlgOption::DlgOption;
    using DlgOption::fillDropinTable;
    using DlgOption::fillUnitsTree;
};

// Records each redraw of the units tree and whether it polled first.
class PollRecordingDlgOption : public DlgOption
{
public:
    using DlgOption::DlgOption;
    // Notes the argument before the real redraw runs. Calls made while the DlgOption constructor
    // runs do not arrive here, since the override is not yet in force then.
    void fillUnitsTree(bool refreshConnections) override
    {
        redraws.push_back(refreshConnections);
        DlgOption::fillUnitsTree(refreshConnections);
    }
    std::vector<bool> redraws;
};

// A file that cannot be opened reads as empty, so a missing type file shows up as a failed content
// check in the caller.
QByteArray readOptionFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Must return void because of the ASSERT inside. A failure there ends this helper but not the test
// that called it.
void writeTypeFile(const QString &dbFolder, const QString &type, int version)
{
    QDir().mkpath(dbFolder);
    CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(writer.writeDbTypeXml(dbFolder + "/DB_type.xml", type, version));
}

class DlgOptionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_profile = tavrel::test::freshProfileAndStore();
        // A store that names a database "<profile>/base/DB".
        QDir().mkpath(m_profile->path() + "/base/DB");
        // The key is written to the store first and the settings are loaded again after it; the
        // next check makes sure the new folder was taken up.
        ASSERT_TRUE(CSettings::writeKey("/settings/Database", m_profile->path() + "/base/DB"));
        ASSERT_TRUE(globalSettings().load(false, true));
        ASSERT_EQ(globalSettings().databaseFolder(), m_profile->path() + "/base/DB");
        // Browsed locations go below this folder, apart from the committed database under base.
        root = m_profile->path() + "/places";
        QDir().mkpath(root);
        // The committed database: the settings' own, a DCP/PLX one.
        committedDb = globalSettings().databaseFolder();
        writeTypeFile(committedDb, "DCP/PLX", 4);
        // The host's manager is set to the same folder and type as the settings, so the dialog
        // starts with the two in agreement.
        host.db.setLocation(committedDb);
        host.db.setDbType("DCP/PLX");
    }

    // The dialog's location is the folder that contains DB, not DB itself: for ".../base/DB" it is
    // ".../base". It is set before showDatabaseInfo, which takes it as its argument. The caller
    // owns the dialog.
    std::unique_ptr<TestDlgOption> openDialog()
    {
        auto d = std::make_unique<TestDlgOption>(nullptr, &host);
        QDir up(committedDb);
        up.cdUp();
        d->location = up.path();
        d->showDatabaseInfo(d->location, &host.db);
        return d;
    }

    // Declared first and therefore destroyed last: the profile outlives the host and the prompt
    // handler.
    std::unique_ptr<tavrel::test::ScopedUserProfile> m_profile;
    QString root;
    QString committedDb;
    OptionHost host;
    OptionPrompts prompts;
};

struct PickCase
{
    const char *name;
    // "/DB" stands for picking the database folder itself and "/" for a path with a slash at its
    // end.
    const char *answerSuffix; // appended to the location
    bool dbExists;
    // 4 when the dialog creates the DB folder itself, 1 when a DB folder was there already without
    // a type file.
    int expectedVersion; // of a type file the dialog writes
};

class DlgOptionPick : public DlgOptionTest, public ::testing::WithParamInterface<PickCase>
{
};

TEST_P(DlgOptionPick, LocationFromPickerAndTypeFileMade)
{
    const PickCase c = GetParam();
    const QString loc = root + "/site";
    QDir().mkpath(loc);
    if (c.dbExists)
        QDir().mkpath(loc + "/DB");
    auto d = openDialog();
    prompts.answers << loc + c.answerSuffix;
    d->on_pbChange_clicked();
    EXPECT_EQ(prompts.captions.value(0), "Select directory where DB folder is located");
    // All five answers lead to the same location. Picking ".../site/DB" is taken back to
    // ".../site", so the database folder does not become ".../site/DB/DB".
    EXPECT_EQ(d->edDBLocation->text(), loc);
    EXPECT_EQ(d->shownDb.dbFolder(), loc + "/DB");
    EXPECT_EQ(d->shownDb.dbType(), "DCP/PLX");
    // Browsing alone has already written the type file; neither Apply nor OK was pressed.
    const QByteArray type = readOptionFile(loc + "/DB/DB_type.xml");
    EXPECT_TRUE(type.contains("<DEVICE_DB_TYPE>DCP/PLX</DEVICE_DB_TYPE>")) << type.constData();
    EXPECT_TRUE(type.contains("<DB_VERSION>" + QByteArray::number(c.expectedVersion) + "</DB_VERSION>")) << type.constData();
    // A browsed database is not committed: its drop-in page waits.
    EXPECT_FALSE(d->tabWidget->isTabEnabled(1));
    EXPECT_EQ(d->tabWidget->currentIndex(), 0);
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Answers, DlgOptionPick,
    ::testing::Values(PickCase { "ParentNoDb", "", false, 4 }, PickCase { "DbFolderItself", "/DB", false, 4 },
        PickCase { "TrailingSlash", "/", false, 4 }, PickCase { "ParentWithEmptyDb", "", true, 1 },
        PickCase { "EmptyDbPicked", "/DB", true, 1 }),
    [](const ::testing::TestParamInfo<PickCase> &i) { return std::string(i.param.name); });

TEST_F(DlgOptionTest, BrowsingBackToCommittedEnablesDropinPage)
{
    auto d = openDialog();
    EXPECT_TRUE(d->tabWidget->isTabEnabled(1));
    // root has no DB folder yet, so this also creates one. It is not the committed database, which
    // switches the drop-in page off.
    d->selectDatabaseLocation(root);
    EXPECT_FALSE(d->tabWidget->isTabEnabled(1));
    // Browsing leaves d->location at the committed place, so it can serve as the way back.
    d->selectDatabaseLocation(d->location);
    EXPECT_TRUE(d->tabWidget->isTabEnabled(1));
}

TEST_F(DlgOptionTest, UncreatableDbFolderIsReported)
{
    // A file where the folder should be: fails for root too.
    const QString loc = root + "/blocked";
    QDir().mkpath(loc);
    QFile f(loc + "/DB");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    auto d = openDialog();
    d->selectDatabaseLocation(loc);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0], "Cannot create database folder " + loc + "/DB");
    EXPECT_EQ(prompts.titles[0], "Tavrel");
    // A failed change leaves the dialog showing the database it had before.
    EXPECT_EQ(d->shownDb.dbFolder(), committedDb);
}

TEST_F(DlgOptionTest, NewDropinFoldersAndDuplicates)
{
    auto d = openDialog();
    // The two paths differ only in case and must count as two folders.
    const QString a = root + "/In";
    const QString b = root + "/in";
    prompts.answers << a << a << b;
    // Each click takes one answer: a, a again, then b. The repeated folder is dropped without a
    // message, which leaves two entries.
    d->on_pbChangeDropInFolder_clicked();
    d->on_pbChangeDropInFolder_clicked();
    d->on_pbChangeDropInFolder_clicked();
    ASSERT_EQ(d->dropinList.folders.size(), 2);
    EXPECT_EQ(d->dropinList.folders[0].folder, a);
    EXPECT_EQ(d->dropinList.folders[1].folder, b);
    const CProfile *def = d->profileList.defaultProfile();
    ASSERT_NE(def, nullptr);
    for (const CDropin &dr : d->dropinList.folders) {
        // A new drop-in starts active, with the default profile and no target units.
        EXPECT_TRUE(dr.checked);
        EXPECT_EQ(dr.profile, def->m_name);
        EXPECT_TRUE(dr.devices.isEmpty());
    }
    EXPECT_EQ(d->tableFolders->rowCount(), 2);
    EXPECT_EQ(d->tableFolders->item(0, 0)->checkState(), Qt::Checked);
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_TRUE(d->pbRemoveDropInFolder->isEnabled());

    // Removing both leaves the buttons off.
    d->tableFolders->setCurrentCell(0, 0);
    d->on_pbRemoveDropInFolder_clicked();
    // After the first removal the other folder has moved up to row 0, so the same cell is chosen
    // again.
    d->tableFolders->setCurrentCell(0, 0);
    d->on_pbRemoveDropInFolder_clicked();
    EXPECT_TRUE(d->dropinList.folders.isEmpty());
    EXPECT_FALSE(d->pbRemoveDropInFolder->isEnabled());
    // With no drop-in left there is nothing to give a target to, so the units tree is off as well.
    EXPECT_FALSE(d->lvUnits->isEnabled());
}

// The profile column of a new drop-in shows its whole profile name, and
// every name of the list fits when chosen.
TEST_F(DlgOptionTest, ProfileColumnShowsWholeNames)
{
    // The program's look: the boxes' padding comes from the style sheet.
    applyStyleSheet();
    auto d = openDialog();
    d->show();
    // Widths are final only once the window is on screen; measured earlier, the columns might not
    // be laid out yet.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    d->tabWidget->setCurrentIndex(1);
    // A folder as deep as real ones are: its column takes most of the table.
    prompts.answers << root + "/Incoming media of the harbour lights festival/Projection booth drop-in";
    QTest::mouseClick(d->pbChangeDropInFolder, Qt::LeftButton);
    ASSERT_EQ(d->tableFolders->rowCount(), 1);
    // Lets pending layout work finish, so the box is measured at the width it really gets.
    QApplication::processEvents();
    auto *combo = qobject_cast<QComboBox *>(d->tableFolders->cellWidget(0, 1));
    ASSERT_NE(combo, nullptr);
    // With a single profile the loop below would test nothing beyond the name already shown.
    ASSERT_GT(combo->count(), 1);
    // Asks the style for the text area alone, without the arrow and the padding. Comparing with
    // the width of the whole box would let a cut-off name pass.
    const auto textRoom = [combo] {
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        opt.currentText = combo->currentText();
        return combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo).width();
    };
    for (int i = 0; i < combo->count(); ++i) {
        combo->setCurrentIndex(i);
        SCOPED_TRACE(combo->currentText().toStdString());
        EXPECT_GE(textRoom(), combo->fontMetrics().horizontalAdvance(combo->currentText()));
    }
    // The dialog goes before the style sheet is taken back. The sheet belongs to the application
    // and would otherwise change the look in later tests of the same run.
    d.reset();
    qApp->setStyleSheet(QString());
}

TEST_F(DlgOptionTest, UnitClicksEditTargetsAndExpandedFlagsKept)
{
    auto d = openDialog();
    CGroup group("Hall");
    group.addDevice(CDevice("Projector", "10.1.2.3", 4, "Hall"));
    group.addDevice(CDevice("Other", "10.1.2.4", 0, "Hall")); // Korvel: not listed for DCP/PLX
    d->deviceList.groups.push_back(group);
    // Set on the dialog's own copy of the list, since the group was copied in above. The target
    // made by the click has to carry it along.
    d->deviceList.findDeviceByName("Projector")->password = "secret";
    CDropin dropin;
    dropin.folder = root + "/drop";
    // A target whose unit the tree does not show. Edits made through the tree must leave it alone.
    dropin.devices.push_back(DropinDevice { "Other", "10.1.2.4", "", "" });
    d->dropinList.append(dropin);
    d->fillDropinTable();

    // Looks the group up anew each time, because a redraw can replace the tree's items.
    const auto hallItem = [&d] {
        const QList<QTreeWidgetItem *> found = d->lvUnits->findItems("Hall", Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    };
    QTreeWidgetItem *groupItem = hallItem();
    ASSERT_NE(groupItem, nullptr);
    // Only Projector is listed; the Korvel unit is left out.
    ASSERT_EQ(groupItem->childCount(), 1);
    QTreeWidgetItem *unit = groupItem->child(0);
    EXPECT_EQ(unit->text(0), "Projector");
    EXPECT_EQ(unit->checkState(0), Qt::Unchecked);

    // The state is set first and the signal sent after it, so the handler finds the new state and
    // turns it into an added or removed target.
    unit->setCheckState(0, Qt::Checked);
    emit d->lvUnits->itemClicked(unit, 0);
    // A second click event on a checked target adds nothing more.
    emit d->lvUnits->itemClicked(unit, 0);
    ASSERT_EQ(d->dropinList.folders[0].devices.size(), 2);
    // Targets are found by address, and the new one takes name and password from the device list.
    const DropinDevice *added = d->dropinList.folders[0].findDevice("10.1.2.3");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->name, "Projector");
    EXPECT_EQ(added->pwd, "secret");
    // A group click changes no target.
    emit d->lvUnits->itemClicked(groupItem, 0);
    EXPECT_EQ(d->dropinList.folders[0].devices.size(), 2);

    unit->setCheckState(0, Qt::Unchecked);
    emit d->lvUnits->itemClicked(unit, 0);
    ASSERT_EQ(d->dropinList.folders[0].devices.size(), 1);
    // The unlisted target stays.
    EXPECT_EQ(d->dropinList.folders[0].devices[0].ip, "10.1.2.4");

    groupItem->setExpanded(false);
    unit->setExpanded(true);
    // The flags are kept in the device list and not just in the tree items, which is how they last
    // through a redraw.
    EXPECT_FALSE(d->deviceList.findGroup("Hall")->expanded);
    EXPECT_TRUE(d->deviceList.findDeviceByName("Projector")->expanded);
    // A redraw for the selected drop-in keeps flags and checks.
    d->dropinList.folders[0].devices.clear();
    // The targets are changed behind the tree's back, so the check mark seen after the redraw must
    // come from the drop-in's list.
    d->dropinList.folders[0].devices.push_back(DropinDevice { "Projector", "10.1.2.3", "", "" });
    d->fillUnitsTree(false);
    // Fetched again after the redraw; groupItem from before may point to a deleted item.
    groupItem = hallItem();
    ASSERT_NE(groupItem, nullptr);
    EXPECT_FALSE(groupItem->isExpanded());
    EXPECT_TRUE(groupItem->child(0)->isExpanded());
    EXPECT_EQ(groupItem->child(0)->checkState(0), Qt::Checked);
}

TEST_F(DlgOptionTest, MissingProfileStoresFirstProfileOnApply)
{
    CDropin dropin;
    dropin.folder = root + "/drop";
    // Names no profile of the list, so the dialog has to fall back on another one.
    dropin.profile = "gone";
    dropin.checked = true;
    CDropinManager list;
    list.append(dropin);
    // Saved before the dialog is opened, because the table is filled from this file. The database
    // type is part of finding it.
    ASSERT_TRUE(list.save(globalSettings().dropinListFile(), "DCP/PLX"));
    auto d = openDialog();
    ASSERT_EQ(d->tableFolders->rowCount(), 1);
    ASSERT_FALSE(d->profileList.profiles().isEmpty());
    d->tableFolders->item(0, 0)->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(d->applyOptions());
    // The location was not changed, so there is no new folder to report even though Apply
    // succeeded.
    EXPECT_TRUE(d->newDbFolder.isEmpty());
    CDropinManager back;
    // Loaded into a fresh manager, so the checks below see what was written to disk and not what
    // the dialog remembers.
    ASSERT_TRUE(back.load(globalSettings().dropinListFile(), "DCP/PLX", nullptr));
    ASSERT_EQ(back.folders.size(), 1);
    EXPECT_EQ(back.folders[0].profile, d->profileList.profiles().first().m_name);
    EXPECT_FALSE(back.folders[0].checked);
    EXPECT_TRUE(prompts.messages.isEmpty());
}

struct RefusalCase
{
    const char *name;
    bool activeDropin;
    const char *newType;
    const char *message;
    // Whether the refusal takes the dialog back to the committed database or leaves it on the
    // browsed one.
    bool revertsToCommitted;
};

class DlgOptionRefusal : public DlgOptionTest, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(DlgOptionRefusal, NewLocationRefusedWithItsText)
{
    const RefusalCase c = GetParam();
    if (c.activeDropin) {
        CDropinManager list;
        CDropin dr;
        dr.folder = root + "/watched";
        list.append(dr);
        ASSERT_TRUE(list.save(globalSettings().dropinListFile(), "DCP/PLX"));
    }
    const QString loc = root + "/other";
    // The type file is there before browsing, so the dialog reads this type and does not make a
    // file of its own.
    writeTypeFile(loc + "/DB", c.newType, 4);
    auto d = openDialog();
    d->selectDatabaseLocation(loc);
    EXPECT_EQ(d->shownDb.dbType(), c.newType);
    QPushButton *ok = d->buttonBox->button(QDialogButtonBox::Ok);
    // OK has to pass the same checks as Apply; when they refuse, the dialog must not be accepted.
    ok->click();
    ASSERT_FALSE(prompts.messages.isEmpty());
    EXPECT_EQ(prompts.messages.first(), c.message);
    EXPECT_TRUE(d->newDbFolder.isEmpty());
    EXPECT_NE(d->result(), QDialog::Accepted);
    // An active drop-in is cured on the drop-in page of the committed database, so the dialog goes
    // there, to page 1. With a wrong type the browsed location stays in view, so another one can
    // be picked.
    if (c.revertsToCommitted) {
        EXPECT_EQ(d->shownDb.dbFolder(), committedDb);
        EXPECT_EQ(d->tabWidget->currentIndex(), 1);
    } else {
        EXPECT_EQ(d->shownDb.dbFolder(), loc + "/DB");
        EXPECT_EQ(d->edDBLocation->text(), loc);
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, DlgOptionRefusal,
    ::testing::Values(
        RefusalCase { "ActiveDropin", true, "DCP/PLX",
            "Cannot modify database location. Please uncheck any active dropin folders then press apply button.", true },
        RefusalCase { "OtherType", false, "Korvel", "Database type Korvel is not compatible with Tavrel application.",
            false }),
    [](const ::testing::TestParamInfo<RefusalCase> &i) { return std::string(i.param.name); });

TEST_F(DlgOptionTest, ApplyThenCancelKeepsAcceptedLocation)
{
    const QString loc = root + "/next";
    QDir().mkpath(loc);
    auto d = openDialog();
    d->selectDatabaseLocation(loc);
    // Apply makes the browsed location the committed one: newDbFolder is set, location moves along
    // and the drop-in page opens again.
    d->buttonBox->button(QDialogButtonBox::Apply)->click();
    EXPECT_EQ(d->newDbFolder, loc + "/DB");
    EXPECT_EQ(d->location, loc);
    EXPECT_TRUE(d->tabWidget->isTabEnabled(1));
    d->buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(d->result(), QDialog::Rejected);
    // Cancel does not undo an earlier Apply. Whoever opened the dialog has to look at newDbFolder
    // even when the result is Rejected.
    EXPECT_EQ(d->newDbFolder, loc + "/DB");
}

TEST_F(DlgOptionTest, BrowsingBackAfterApplyDropsTheAcceptedLocation)
{
    const QString loc = root + "/next";
    QDir().mkpath(loc);
    auto d = openDialog();
    // The starting place is worked out from committedDb, because Apply moves d->location on to the
    // new folder.
    QDir up(committedDb);
    up.cdUp();
    d->selectDatabaseLocation(loc);
    d->buttonBox->button(QDialogButtonBox::Apply)->click();
    ASSERT_EQ(d->newDbFolder, loc + "/DB");
    d->selectDatabaseLocation(up.path());
    d->buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    // Back at the database the host still uses, there is nothing to change, so the folder accepted
    // by Apply must be cleared again.
    EXPECT_TRUE(d->newDbFolder.isEmpty());
    EXPECT_TRUE(d->tabWidget->isTabEnabled(1));
}

TEST_F(DlgOptionTest, LanguageChangePutsOwnTitleBack)
{
    auto d = openDialog();
    EXPECT_EQ(d->windowTitle(), "Options");
    EXPECT_EQ(d->size(), QSize(513, 579));
    // A marker: the event has to put the real label back over it, which proves that the texts were
    // set again.
    d->pbChange->setText("x");
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(d.get(), &change);
    EXPECT_EQ(d->pbChange->text(), "change");
    // Setting the texts again must not undo what the dialog arranges for itself: its title, and
    // the update box that stays hidden.
    EXPECT_EQ(d->windowTitle(), "Options");
    EXPECT_TRUE(d->cbAutoUpdate->isHidden());
}

TEST_F(DlgOptionTest, BothPagesWithCheckedUnitsShot)
{
    auto d = openDialog();
    CGroup group("Screens");
    for (const char *name : { "Screen 1", "Screen 2" }) {
        CDevice unit(name, "127.0.0.1", 4, "Screens");
        unit.serverPort = 1; // nothing answers: the poll fails at once
        unit.serverTlsPort = 1;
        group.addDevice(unit);
    }
    group.devices.begin()->ip = "127.0.0.2";
    d->deviceList.groups.push_back(group);
    CDropin dropin;
    dropin.folder = root + "/drop";
    // Without a default profile the name stays empty, so no null pointer is followed.
    dropin.profile = d->profileList.defaultProfile() ? d->profileList.defaultProfile()->m_name : QString();
    dropin.devices.push_back(DropinDevice { "Screen 2", "127.0.0.1", "", "" });
    d->dropinList.append(dropin);
    d->fillDropinTable();
    d->show();
    const QByteArray folder = qgetenv("TAVREL_SCREENSHOT_DIR");
    // Pictures are saved only when the environment names a folder; the checks on the tree run
    // either way.
    if (!folder.isEmpty()) {
        EXPECT_TRUE(d->grab().save(QString::fromLocal8Bit(folder) + "/options_general.png"));
    }
    d->tabWidget->setCurrentIndex(1);
    // Opening the page polls and redraws: the target stays checked.
    const QList<QTreeWidgetItem *> found = d->lvUnits->findItems("Screen 2", Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0]->checkState(0), Qt::Checked);
    // The search has to be recursive, since units are children of their group's item and not top
    // level entries.
    const QList<QTreeWidgetItem *> other = d->lvUnits->findItems("Screen 1", Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(other.size(), 1);
    EXPECT_EQ(other[0]->checkState(0), Qt::Unchecked);
    if (!folder.isEmpty()) {
        EXPECT_TRUE(d->grab().save(QString::fromLocal8Bit(folder) + "/options_dropin.png"));
    }
}

TEST_F(DlgOptionTest, UnsavedDropinListIsReportedAndOkStaysOpen)
{
    // A folder where the list file should be: the write fails, for root too.
    QDir().mkpath(CDropinManager::listFilePath(globalSettings().dropinListFile(), "DCP/PLX"));
    auto d = openDialog();
    prompts.answers << root + "/drop";
    d->on_pbChangeDropInFolder_clicked();
    // OK tries to save the list first. When that fails the dialog stays open, so the result is not
    // Accepted.
    d->buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_NE(d->result(), QDialog::Accepted);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].startsWith("Cannot save drop-in folders list ")) << prompts.messages[0].toStdString();
    // The edit stays for another try.
    ASSERT_EQ(d->dropinList.folders.size(), 1);
    EXPECT_EQ(d->dropinList.folders[0].folder, root + "/drop");
}

TEST_F(DlgOptionTest, DropinPagePollsOnceSelectionRedrawsWithoutPolling)
{
    CDropinManager list;
    // Two folders, so that choosing row 1 further down can change the selection.
    for (const char *name : { "/a", "/b" }) {
        CDropin dr;
        dr.folder = root + name;
        list.append(dr);
    }
    ASSERT_TRUE(list.save(globalSettings().dropinListFile(), "DCP/PLX"));
    // Built by hand because openDialog makes another class; the location is set and shown in the
    // same order as there.
    PollRecordingDlgOption d(nullptr, &host);
    QDir up(committedDb);
    up.cdUp();
    d.location = up.path();
    d.showDatabaseInfo(d.location, &host.db);
    // Forgets the redraws made while the dialog was being filled, so only the page change counts.
    d.redraws.clear();
    d.tabWidget->setCurrentIndex(1);
    // Exactly one redraw, and it polls. A second one would make the user wait for the units twice.
    EXPECT_EQ(d.redraws, std::vector<bool>({ true }));
    d.redraws.clear();
    d.tableFolders->selectRow(1);
    // Guards the loop below, which would pass without checking anything if the selection caused no
    // redraw.
    ASSERT_FALSE(d.redraws.empty());
    for (bool polled : d.redraws)
        EXPECT_FALSE(polled);
    d.redraws.clear();
    d.tabWidget->setCurrentIndex(0);
    EXPECT_TRUE(d.redraws.empty());
}

// entryStatus is the state of the whole task entry and stepStatus that of its single step. blocks
// says whether the two together must hold up a new location.
struct TaskCase
{
    const char *name;
    const char *type;
    bool byPlugin;
    const char *entryStatus;
    const char *stepStatus;
    bool blocks;
};

class DlgOptionTasks : public DlgOptionTest, public ::testing::WithParamInterface<TaskCase>
{
};

QByteArray optionTaskXml(const TaskCase &c, const QString &db)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<TASK>\r\n";
    // Text is escaped and turned into Latin-1, to match the encoding named in the first line of
    // the file.
    auto el = [&xml](const char *tag, const QString &v) {
        xml += QByteArray("<") + tag + ">" + v.toHtmlEscaped().toLatin1() + "</" + tag + ">\r\n";
    };
    el("IDENTIFIER", "20261217010000001");
    el("ISSUER", globalSettings().hostName());
    el("TYPE", c.type);
    el("EXTRA_STATUS", "Idle");
    el("TASK_PRIORITY", "Normal");
    if (c.byPlugin)
        el("TASK_CREATED_BY_PLUGIN", "1");
    xml += "<DESTINATION>\r\n";
    // Ties the task to the committed database; the refusal is about tasks of the previous
    // location.
    el("DEST_FOLDER", db);
    el("DEST_FOLDER_IS_NOT_DB", "0");
    el("TITLE", "Clip");
    el("UUID", "0d3c6a3e-5f0e-4a44-9a55-000000000001");
    el("OID", "CLIP0001");
    xml += "</DESTINATION>\r\n<PROFILE_V2>\r\n";
    el("NAME", "Profile A");
    xml += "<ENCODING_PREF>\r\n";
    el("VIDEO_CODEC", "MPEG2");
    xml += "</ENCODING_PREF>\r\n</PROFILE_V2>\r\n";
    // Without its first letter the word is found in either case. "Import_and_transfer" gets the
    // block and plain "Import" does not.
    if (QByteArray(c.type).contains("ransfer"))
        xml += "<TRANSFER>\r\n<IP>127.0.0.1</IP>\r\n</TRANSFER>\r\n";
    xml += "</TASK>\r\n";
    return xml;
}

TEST_P(DlgOptionTasks, BusyTasksOfCurrentDatabaseBlockNewLocation)
{
    const TaskCase c = GetParam();
    const QString tasks = globalSettings().tasksFolder();
    QDir().mkpath(tasks);
    const QString path = tasks + "/[MPEG2]task.xml";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(optionTaskXml(c, committedDb));
    // Closed before loading, so the whole text is on disk when the task manager reads it.
    f.close();
    ASSERT_TRUE(host.tasks.loadTaskFile(path));
    ASSERT_EQ(host.tasks.fullTaskCount(), 1);
    CFullTask *entry = host.tasks.fullTaskAt(0);
    // The states are set in memory after loading, so one file text can serve for pending, running
    // and done tasks.
    entry->status = c.entryStatus;
    ASSERT_EQ(entry->taskCount(), 1);
    entry->taskAt(0)->status = c.stepStatus;
    // Confirms that the plugin mark got through the file, since the outcome of PendingByPlugin
    // rests on it.
    ASSERT_EQ(entry->taskAt(0)->isCreatedByPlugin(), c.byPlugin);

    const QString loc = root + "/next";
    QDir().mkpath(loc);
    auto d = openDialog();
    d->selectDatabaseLocation(loc);
    EXPECT_EQ(d->applyOptions(), !c.blocks);
    if (c.blocks) {
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0],
            "Cannot modify database location, there are still some pending/running tasks related to the previous "
            "database location.");
        EXPECT_TRUE(d->newDbFolder.isEmpty());
        // The browsed location stays in the field after the refusal, so it can be applied once the
        // tasks are finished.
        EXPECT_EQ(d->edDBLocation->text(), loc);
    } else {
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join('\n').toStdString();
        EXPECT_EQ(d->newDbFolder, loc + "/DB");
    }
}

// A pending or running entry blocks, unless a plugin created it. Once the entry is done, its step
// counts only for a transfer: Import_and_transfer with a pending step still blocks, while a plain
// Import with the same pending step does not.
INSTANTIATE_TEST_SUITE_P(Tasks, DlgOptionTasks,
    ::testing::Values(TaskCase { "PendingImport", "Import", false, "Pending", "Pending", true },
        TaskCase { "RunningImport", "Import", false, "Running", "Pending", true },
        TaskCase { "PendingByPlugin", "Import", true, "Pending", "Pending", false },
        TaskCase { "DoneWithPendingTransfer", "Import_and_transfer", false, "Done", "Pending", true },
        TaskCase { "DoneWithDoneTransfer", "Import_and_transfer", false, "Done", "Done", false },
        TaskCase { "DoneImport", "Import", false, "Done", "Pending", false }),
    [](const ::testing::TestParamInfo<TaskCase> &i) { return std::string(i.param.name); });

} // namespace dlgoption_test
