// The profile pane: the table of the profiles folder, the button rule, and
// what Load, Add, Save, Delete, Set as default, Edit, Import and Export do to
// the profile files and to the window.

#include "toprof_fixture.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

namespace profiles_test {

// Drives the profile pane of a real MainWindow and checks the result in three places: the files on
// disk, the window's widgets and the message boxes. A test opens the window, selects a row by
// name, calls the button's slot directly and then compares. Answers to message boxes and file
// dialogs are queued before the slot runs, because the slot asks for them while it is running.
// Profiles that the first listing must include are written before the window opens. The class adds
// nothing to its base and only gives the tests their group name.
class ProfilePane : public toprof_fixture::ToprofWindow
{
};

TEST_F(ProfilePane, TableListsSuitingProfilesAndAppliesTheDefault)
{
    // Written before the window opens, so that the first listing already meets it and has to leave
    // it out.
    ASSERT_TRUE(writeProfile({ QStringLiteral("Korvel only"), QStringLiteral("MPEG2") }));
    MainWindow &w = openWindow();

    // The expected rows come from the manager, so the comparison covers order and count as well.
    // The three name checks after it are still needed, because the table and the manager could
    // agree on a wrong list.
    QStringList expected;
    for (const CProfile &p : w.m_profileManager.profiles())
        expected << p.m_name;
    EXPECT_EQ(rowTexts(), expected);
    EXPECT_TRUE(expected.contains(QStringLiteral("Alpha")));
    EXPECT_TRUE(expected.contains(QStringLiteral("Default MPEG2")));
    EXPECT_FALSE(expected.contains(QStringLiteral("Korvel only")));
    // The flags are compared as a whole: an item that also had ItemIsEditable would fail, so a
    // name cannot be changed by typing into its cell.
    for (int r = 0; r < w.lbProfile->rowCount(); ++r)
        EXPECT_EQ(w.lbProfile->item(r, 0)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);

    // The default is current and shown.
    EXPECT_EQ(currentName(), QStringLiteral("House"));
    ASSERT_NE(w.lbProfile->currentItem(), nullptr);
    EXPECT_EQ(w.lbProfile->currentItem()->text(), QStringLiteral("House"));
    EXPECT_EQ(w.EdProfileName->text(), QStringLiteral("House"));

    // A refresh keeps the selected row current and applies it again.
    selectRow(QStringLiteral("Beta"));
    EXPECT_EQ(currentName(), QStringLiteral("Beta"));
    // The typed text is a marker. If the refresh only kept the row and did not apply it, the field
    // would still read "typed" instead of "Beta".
    w.EdProfileName->setText(QStringLiteral("typed"));
    w.updateProfileList();
    EXPECT_EQ(currentName(), QStringLiteral("Beta"));
    EXPECT_EQ(w.EdProfileName->text(), QStringLiteral("Beta"));

    // Once its file is gone, the default profile is current again.
    ASSERT_TRUE(QFile::remove(profileFile(QStringLiteral("Beta"))));
    // The file was removed without the window taking part, so the row can only go if the refresh
    // reads the folder again.
    w.updateProfileList();
    EXPECT_EQ(rowOf(QStringLiteral("Beta")), -1);
    EXPECT_EQ(currentName(), QStringLiteral("House"));
    EXPECT_EQ(w.EdProfileName->text(), QStringLiteral("House"));
    EXPECT_TRUE(prompts().messages.isEmpty());
}

// The picture a row's icon shows, to compare with the resource's own.
QImage profilesRowPicture(const QTableWidgetItem *item)
{
    // Rows and resource pictures go through the same size and pixel format, so that a mismatch
    // means a different picture. A missing item gives a null image, which cannot equal a resource
    // picture that was checked to be non-null.
    return item ? item->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32) : QImage();
}

TEST_F(ProfilePane, RowIconsMarkTheDefaultAndTheFactoryProfiles)
{
    MainWindow &w = openWindow();
    const QString dbType = w.m_dbManager.dbType();
    // Which names count as factory profiles depends on the database type, so the name is looked up
    // among the listed rows instead of being written here. The first match is enough.
    QString factory;
    for (const QString &name : rowTexts()) {
        if (CProfileManager::isFactoryProfileName(name, dbType)) {
            factory = name;
            break;
        }
    }
    ASSERT_FALSE(factory.isEmpty());
    // Drawn through an icon the same way as the rows' pictures.
    const auto picture = [](const char *file) {
        // The raw image is loaded only for its size: at exactly 16x16 the icon has nothing to
        // scale, and a missing resource shows up with its path. EXPECT is used because ASSERT
        // cannot be used in a lambda that returns a value.
        const QImage raw { QLatin1String(file) };
        EXPECT_EQ(raw.size(), QSize(16, 16)) << file;
        return QIcon(QLatin1String(file)).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    const QImage favorites = picture(":/images/favorites.png");
    const QImage favoritesLock = picture(":/images/favoriteslock.png");
    const QImage lock = picture(":/images/lock.png");
    const QImage plain = picture(":/images/Profile.png");
    for (const QImage *image : { &favorites, &favoritesLock, &lock, &plain })
        ASSERT_FALSE(image->isNull());
    // These two pairs are the ones told apart later, when House goes from favorites to plain and
    // the factory row from lock to favoritesLock. If the pictures of a pair were equal, those
    // checks would pass without any change.
    ASSERT_NE(favorites, plain);
    ASSERT_NE(lock, favoritesLock);

    struct Case
    {
        QString row;
        const QImage *icon;
    };
    // Rows are looked up by name on each call, so a refresh that reorders the table does no harm.
    // A failed ASSERT leaves only the lambda: the rest of that list is skipped and the test goes
    // on.
    const auto check = [&](const QList<Case> &cases) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.row.toStdString());
            const int row = rowOf(c.row);
            ASSERT_GE(row, 0);
            EXPECT_EQ(profilesRowPicture(w.lbProfile->item(row, 0)), *c.icon);
        }
    };
    check({ { QStringLiteral("House"), &favorites }, { QStringLiteral("Alpha"), &plain },
        { QStringLiteral("Beta"), &plain }, { factory, &lock } });

    // A factory profile made the default carries both marks; the old
    // default becomes a plain row.
    selectRow(factory);
    w.on_pbSetDefaultProfile_clicked();
    check({ { QStringLiteral("House"), &plain }, { factory, &favoritesLock }, { QStringLiteral("Alpha"), &plain } });
}

// Goes through combinations of database type, selected row, name field and edit mode, and compares
// the enabled state of the buttons for each. Import and Export are expected to be enabled
// throughout.
TEST_F(ProfilePane, ButtonRule)
{
    struct Case
    {
        const char *dbType;
        const char *row; // selected row, null: none
        const char *name; // name field
        // Copied into m_bLoadingProfile, the flag that the Edit button sets.
        bool edit;
        bool load, setDefault, add, save, remove, editButton;
    };
    // In these cases Set as default follows the selected row alone, and Add follows the typed name
    // alone. Save, Delete and Edit need a row and a name that are both no factory profile, and
    // Save needs edit mode too. For example, on Z4_HD the name "Default 25" is free, so Add is on,
    // but the selected row is a factory profile, so the other three stay off. Load needs a row and
    // goes off for names with "User defined" in them.
    const Case cases[] = {
        { "DCP/PLX", "Alpha", "Alpha", true, true, true, true, true, true, true },
        { "DCP/PLX", "Alpha", "Alpha", false, true, true, true, false, true, true },
        { "DCP/PLX", nullptr, "Alpha", true, false, false, true, false, false, false },
        { "DCP/PLX", "Default MPEG2", "Default MPEG2", true, true, true, false, false, false, false },
        // A typed factory name only blocks what would write it.
        { "DCP/PLX", "Alpha", "my none copy", true, true, true, false, false, false, false },
        { "DCP/PLX", "Alpha", "Alpha User defined", true, false, true, false, false, false, false },
        { "DCP/PLX", "Alpha", "User defined", false, false, true, false, false, false, false },
        { "Korvel", "Default 25", "Default 25", true, true, true, false, false, false, false },
        { "Korvel", nullptr, "Copy of Default 25 x", true, false, false, false, false, false, false },
        // Another database type's factory name is a plain name.
        { "Z4_HD", "Default Z4 JPEG 2000", "Default 25", true, true, true, true, false, false, false },
        { "Z4_HD", "Default Z4 JPEG 2000", "Default Z4 JPEG 2000 v2", true, true, true, false, false, false, false },
    };
    QString openType;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dbType) + " / " + (c.row ? c.row : "-") + " / " + c.name);
        // The cases of one database type share a window.
        if (openType != QLatin1String(c.dbType)) {
            // The old window goes first, while the prompts it was opened with still exist; then
            // the next window starts with no messages left over from the previous type.
            window.reset();
            m_prompts.reset();
            openWindow(QString::fromLatin1(c.dbType));
            openType = QString::fromLatin1(c.dbType);
        }
        MainWindow &w = *window;
        if (c.row) {
            selectRow(QString::fromLatin1(c.row));
        } else {
            // Clearing the selection leaves the table's current item in place, so both have to be
            // reset for a case without a row.
            w.lbProfile->clearSelection();
            w.lbProfile->setCurrentItem(nullptr);
        }
        w.EdProfileName->setText(QString::fromLatin1(c.name));
        // Set only after the row is chosen, because choosing a row ends edit mode.
        w.m_bLoadingProfile = c.edit;
        // Called by hand because setText sends its signal only when the text really changes, and
        // any such signal came before the flag was set. This call works out the buttons with row,
        // name and flag all in place.
        w.on_EdProfileName_textChanged(w.EdProfileName->text());
        EXPECT_EQ(w.pbLoadProfile->isEnabled(), c.load);
        EXPECT_EQ(w.pbSetDefaultProfile->isEnabled(), c.setDefault);
        EXPECT_EQ(w.pbAddProfile->isEnabled(), c.add);
        EXPECT_EQ(w.pbSaveProfile->isEnabled(), c.save);
        EXPECT_EQ(w.pbDeleteProfile->isEnabled(), c.remove);
        EXPECT_EQ(w.pbEditProfile->isEnabled(), c.editButton);
        EXPECT_TRUE(w.pbImport->isEnabled());
        EXPECT_TRUE(w.pbExport->isEnabled());
        // The next case may share this window and must not start in edit mode.
        w.m_bLoadingProfile = false;
    }
}

TEST_F(ProfilePane, AddWritesNewNamesOnly)
{
    MainWindow &w = openWindow();
    selectRow(QStringLiteral("Beta"));

    // A new name: its file is written and its row becomes current.
    w.EdProfileName->setText(QStringLiteral("Gamma"));
    // Add takes its options from the window, which still shows Beta's, and only the name from the
    // field. That is why Gamma is expected with Beta's bit rate of 60.
    w.on_pbAddProfile_clicked();
    EXPECT_TRUE(prompts().messages.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(profileFile(QStringLiteral("Gamma"))));
    EXPECT_GE(rowOf(QStringLiteral("Gamma")), 0);
    // The refresh keeps the selected row current.
    EXPECT_EQ(currentName(), QStringLiteral("Beta"));
    CProfile *gamma = w.m_profileManager.findProfile(QStringLiteral("Gamma"));
    ASSERT_NE(gamma, nullptr);
    EXPECT_EQ(gamma->m_hdBitrate, 60); // Beta's options, under the new name
    EXPECT_FALSE(gamma->m_isDefault);

    // Listed names and names that are no plain file name write nothing.
    const struct
    {
        const char *name;
        const char *message;
    } refused[] = {
        { "Alpha", "Error: Profile name Alpha already exists" },
        { "a/b", "Error: Invalid profile name \"a/b\"." },
        { "..", "Error: Invalid profile name \"..\"." },
        { "a\\b", "Error: Invalid profile name \"a\\b\"." },
    };
    // Three snapshots, each for a different kind of damage: the bytes of Alpha show a rewrite that
    // a list of names would miss, the folder's list shows a new file in it, and the parent's list
    // shows one that landed a level up.
    const QByteArray alphaBefore = toprof_fixture::readBytes(profileFile(QStringLiteral("Alpha")));
    const QStringList before = profileFiles();
    const QStringList parentBefore = QDir(profilesFolder() + "/..").entryList(QDir::AllEntries | QDir::Hidden);
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the count of one and the first message belong to this
        // name and not to an earlier one.
        prompts().messages.clear();
        prompts().answer(QMessageBox::Ok);
        w.EdProfileName->setText(QString::fromLatin1(c.name));
        w.on_pbAddProfile_clicked();
        // Stops here if no box appeared, since first() on an empty list is not allowed.
        ASSERT_EQ(prompts().messages.size(), 1);
        EXPECT_EQ(prompts().messages.first().text, QString::fromLatin1(c.message));
        EXPECT_EQ(prompts().messages.first().icon, QMessageBox::Critical);
        EXPECT_EQ(profileFiles(), before);
        EXPECT_EQ(QDir(profilesFolder() + "/..").entryList(QDir::AllEntries | QDir::Hidden), parentBefore);
    }
    EXPECT_EQ(toprof_fixture::readBytes(profileFile(QStringLiteral("Alpha"))), alphaBefore);
}

// An empty name is no error for Add: no box appears and no file is written, but edit mode still
// ends.
TEST_F(ProfilePane, AddWithEmptyNameOnlyEndsEditMode)
{
    MainWindow &w = openWindow();
    selectRow(QStringLiteral("Alpha"));
    w.on_pbEditProfile_clicked();
    // Makes sure edit mode is really on; otherwise the later check for "Edit" would pass without
    // Add having done anything.
    ASSERT_EQ(w.pbEditProfile->text(), QStringLiteral("Edit:On"));
    const QStringList before = profileFiles();
    // Emptied only now, because choosing the row fills the field with the profile's name.
    w.EdProfileName->setText(QString());
    w.on_pbAddProfile_clicked();
    EXPECT_EQ(profileFiles(), before);
    EXPECT_EQ(w.pbEditProfile->text(), QStringLiteral("Edit"));
    EXPECT_FALSE(w.m_bLoadingProfile);
    EXPECT_TRUE(prompts().messages.isEmpty());
}

TEST_F(ProfilePane, AddAndSaveRefuseTwoInputStereo)
{
    MainWindow &w = openWindow();
    selectRow(QStringLiteral("Alpha"));
    w.cbStereoscopic->setChecked(true);
    w.rbTwoInputSources->setChecked(true);
    const QStringList before = profileFiles();
    // One answer for each of the two boxes, the first for Add and the second for Save.
    prompts().answer(QMessageBox::Ok);
    prompts().answer(QMessageBox::Ok);
    // Add is tried with a new name and Save with a listed one, so neither refusal can come from
    // the name. Only the stereoscopic setting is left as the cause.
    w.EdProfileName->setText(QStringLiteral("Stereo"));
    w.on_pbAddProfile_clicked();
    w.EdProfileName->setText(QStringLiteral("Alpha"));
    w.on_pbSaveProfile_clicked();
    EXPECT_EQ(prompts().texts(),
        QStringList({ QStringLiteral("Cannot add profile. Please modify stereoscopic preferences."),
            QStringLiteral("Cannot save profile. Please modify stereoscopic preferences.") }));
    EXPECT_EQ(profileFiles(), before);
}

// A task that names the profile blocks saving it, even one that has failed or was cancelled. The
// last part repeats the save without a task, to show that the task was what stopped it.
TEST_F(ProfilePane, SaveAsksTheTaskList)
{
    for (const char *status : { "Failed", "Cancelled", "Pending" }) {
        SCOPED_TRACE(status);
        // Each status gets a window of its own, so that neither a message nor a changed option of
        // the previous round counts in this one.
        window.reset();
        m_prompts.reset();
        MainWindow &again = openWindow();
        const QByteArray before = toprof_fixture::readBytes(profileFile(QStringLiteral("Alpha")));
        addTaskUsing(QStringLiteral("Alpha"), QString::fromLatin1(status));
        selectRow(QStringLiteral("Alpha"));
        // Changed after the row is chosen, because choosing it loads the profile's own options.
        // The new value also makes a save that wrongly went through visible in the file's bytes.
        again.sbBitRateHD->setValue(50);
        again.EdProfileName->setText(QStringLiteral("Alpha"));
        prompts().answer(QMessageBox::Ok);
        again.on_pbSaveProfile_clicked();
        EXPECT_EQ(prompts().texts(),
            QStringList(QStringLiteral(
                "Cannot update profile. Profile is still in use. Please check Task tab on Tavrel application.")));
        EXPECT_EQ(toprof_fixture::readBytes(profileFile(QStringLiteral("Alpha"))), before);
    }

    // Without a task the file is written again with the window's options.
    window.reset();
    m_prompts.reset();
    MainWindow &free = openWindow();
    selectRow(QStringLiteral("Alpha"));
    // Edit comes before the new bit rate, since pressing it loads the profile again and would put
    // the old value back over 50.
    free.on_pbEditProfile_clicked();
    free.sbBitRateHD->setValue(50);
    free.on_pbSaveProfile_clicked();
    EXPECT_TRUE(prompts().messages.isEmpty());
    EXPECT_TRUE(toprof_fixture::readBytes(profileFile(QStringLiteral("Alpha"))).contains("<HD_BITRATE>50</HD_BITRATE>"));
    // The list in memory is checked as well as the file, so a save that wrote the file but left
    // the manager with the old value would fail.
    ASSERT_NE(free.m_profileManager.findProfile(QStringLiteral("Alpha")), nullptr);
    EXPECT_EQ(free.m_profileManager.findProfile(QStringLiteral("Alpha"))->m_hdBitrate, 50);
    EXPECT_EQ(currentName(), QStringLiteral("Alpha"));
}

// A CHROMA the profile format does not know codes 4:2:0: the pane shows
// that and a save keeps it, whatever else the user changed.
TEST_F(ProfilePane, UnknownChromaIsShownAndSavedAsTheFormatItCodes)
{
    // Two numbers that name no known format, and one text that is no number at all.
    for (const char *chroma : { "0", "7", "abc" }) {
        SCOPED_TRACE(chroma);
        window.reset();
        m_prompts.reset();
        QByteArray bytes = toprof_fixture::profileXml({ QStringLiteral("Odd"), QStringLiteral("MPEG2") });
        // The block goes in right after the bit rate line, so the replacement depends on the
        // fixture writing that closing tag followed by a line break. With "7" the file then holds
        // <CHROMA>7</CHROMA>.
        bytes.replace("</HD_BITRATE>\n", QByteArray("</HD_BITRATE>\n<CODEC_PREF>\n<GOP>Single Pass Closed GOP</GOP>\n<CHROMA>") + chroma
                + "</CHROMA>\n<RULE>0</RULE>\n</CODEC_PREF>\n");
        ASSERT_TRUE(toprof_fixture::writeBytes(profileFile(QStringLiteral("Odd")), bytes));
        // Opened as Korvel because this MPEG2 profile has to be listed for its row to be chosen;
        // the first test shows a similar one being left out of the default window.
        MainWindow &w = openWindow(QStringLiteral("Korvel"));
        selectRow(QStringLiteral("Odd"));
        w.on_pbEditProfile_clicked();
        EXPECT_EQ(w.cbChroma->currentText(), QStringLiteral("420"));
        // Another option is changed, so the new bit rate proves that the file was written again.
        // The chroma of 1 beside it then comes from this save: 7, for instance, is stored as 1 and
        // not carried over.
        w.sbBitRateHD->setValue(40);
        w.on_pbSaveProfile_clicked();
        EXPECT_TRUE(prompts().messages.isEmpty());
        const QByteArray saved = toprof_fixture::readBytes(profileFile(QStringLiteral("Odd")));
        EXPECT_TRUE(saved.contains("<HD_BITRATE>40</HD_BITRATE>")) << saved.constData();
        EXPECT_TRUE(saved.contains("<CHROMA>1</CHROMA>")) << saved.constData();
    }
}

TEST_F(ProfilePane, DeleteFallsBackToTheDefault)
{
    MainWindow &w = openWindow();
    selectRow(QStringLiteral("Alpha"));

    // "&No" keeps the file.
    prompts().answer(1);
    w.on_pbDeleteProfile_clicked();
    ASSERT_EQ(prompts().messages.size(), 1);
    EXPECT_EQ(prompts().messages.first().text, QStringLiteral("Are you sure you want to delete profile Alpha"));
    EXPECT_EQ(prompts().messages.first().buttonTexts, QStringList({ QStringLiteral("&Yes"), QStringLiteral("&No") }));
    EXPECT_TRUE(QFileInfo::exists(profileFile(QStringLiteral("Alpha"))));

    // The same row is still selected after the refusal, so the second press asks about Alpha again
    // and this time deletes it.
    prompts().answer(0);
    w.on_pbDeleteProfile_clicked();
    EXPECT_FALSE(QFileInfo::exists(profileFile(QStringLiteral("Alpha"))));
    EXPECT_EQ(rowOf(QStringLiteral("Alpha")), -1);
    EXPECT_EQ(currentName(), QStringLiteral("House"));
    EXPECT_EQ(w.EdProfileName->text(), QStringLiteral("House"));
    EXPECT_EQ(w.pbEditProfile->text(), QStringLiteral("Edit"));
}

// A task naming "Default 29.97" never holds that profile back.
TEST_F(ProfilePane, Default2997IsNeverReportedAsUsed)
{
    // Written before the window opens, so that the profile has a row to select.
    ASSERT_TRUE(writeProfile({ QStringLiteral("Default 29.97") }));
    MainWindow &w = openWindow();
    addTaskUsing(QStringLiteral("Default 29.97"), QStringLiteral("Pending"));
    selectRow(QStringLiteral("Default 29.97"));
    prompts().answer(0);
    w.on_pbDeleteProfile_clicked();
    // The question is the only box. For another profile with a task, a second one refusing the
    // deletion would follow, as the next test shows.
    EXPECT_EQ(prompts().texts(), QStringList(QStringLiteral("Are you sure you want to delete profile Default 29.97")));
    EXPECT_FALSE(QFileInfo::exists(profileFile(QStringLiteral("Default 29.97"))));
}

TEST_F(ProfilePane, DeleteRefusedWhileATaskUsesTheProfile)
{
    MainWindow &w = openWindow();
    addTaskUsing(QStringLiteral("Beta"), QStringLiteral("Failed"));
    selectRow(QStringLiteral("Beta"));
    // Two answers, because the task list is asked only after the user has confirmed: 0 says yes to
    // the question, and Ok closes the refusal that follows.
    prompts().answer(0);
    prompts().answer(QMessageBox::Ok);
    w.on_pbDeleteProfile_clicked();
    // Both boxes must have appeared before the second is read by its position.
    ASSERT_EQ(prompts().messages.size(), 2);
    EXPECT_EQ(prompts().messages.at(1).text,
        QStringLiteral("Cannot delete profile. Profile is still in use. Please check Task tab on Tavrel application."));
    EXPECT_TRUE(QFileInfo::exists(profileFile(QStringLiteral("Beta"))));
    EXPECT_EQ(currentName(), QStringLiteral("Beta"));
}

TEST_F(ProfilePane, SetDefault)
{
    MainWindow &w = openWindow();
    // The task uses House, the present default, and not Alpha, which is to replace it. Changing
    // the default also rewrites the old default's file, so a task on House is enough to refuse it.
    addTaskUsing(QStringLiteral("House"), QStringLiteral("Cancelled"));
    selectRow(QStringLiteral("Alpha"));
    prompts().answer(QMessageBox::Ok);
    w.on_pbSetDefaultProfile_clicked();
    EXPECT_EQ(prompts().texts(),
        QStringList(QStringLiteral("Cannot set new default profile. Actual default profile House is still in use. "
                                   "Please check Task tab on Tavrel application")));
    EXPECT_EQ(w.m_profileManager.defaultProfile()->m_name, QStringLiteral("House"));

    // Without a current profile the task list is not asked.
    w.m_pCurrentProfile = nullptr;
    w.on_pbSetDefaultProfile_clicked();
    EXPECT_EQ(prompts().messages.size(), 1);
    EXPECT_EQ(w.m_profileManager.defaultProfile()->m_name, QStringLiteral("Alpha"));
    // The mark has to move in both files. If House kept its 1, two profiles would claim to be the
    // default the next time the folder is read.
    EXPECT_TRUE(toprof_fixture::readBytes(profileFile(QStringLiteral("Alpha"))).contains("<IS_DEFAULT>1</IS_DEFAULT>"));
    EXPECT_TRUE(toprof_fixture::readBytes(profileFile(QStringLiteral("House"))).contains("<IS_DEFAULT>0</IS_DEFAULT>"));
    EXPECT_EQ(currentName(), QStringLiteral("Alpha"));
}

TEST_F(ProfilePane, EditOnlyWithoutSources)
{
    MainWindow &w = openWindow();
    selectRow(QStringLiteral("Alpha"));
    w.on_pbEditProfile_clicked();
    EXPECT_EQ(w.pbEditProfile->text(), QStringLiteral("Edit:On"));
    EXPECT_TRUE(w.m_bLoadingProfile);
    // A second press loads again and so stays on.
    w.on_pbEditProfile_clicked();
    EXPECT_EQ(w.pbEditProfile->text(), QStringLiteral("Edit:On"));
    // Choosing a row ends it.
    selectRow(QStringLiteral("Beta"));
    EXPECT_EQ(w.pbEditProfile->text(), QStringLiteral("Edit"));
    EXPECT_FALSE(w.m_bLoadingProfile);

    // With a source in the list the same press is refused. Edit mode was ended just before, so the
    // button still reading "Edit" shows that this press did not turn it on.
    addSource(m_profile->path() + "/clip.mov", QStringLiteral("Alpha"));
    prompts().answer(QMessageBox::Ok);
    w.on_pbEditProfile_clicked();
    EXPECT_EQ(prompts().texts(),
        QStringList(QStringLiteral("Error: Editing profile is only available under Tavrel GUI (Menu->File->Profiles...)")));
    EXPECT_EQ(prompts().messages.first().title, QStringLiteral("TavrelTransfer"));
    EXPECT_EQ(w.pbEditProfile->text(), QStringLiteral("Edit"));
    EXPECT_FALSE(w.m_bLoadingProfile);
}

TEST_F(ProfilePane, Import)
{
    MainWindow &w = openWindow();
    QTemporaryDir outside;
    const QString dir = outside.path();
    // File names and profile names differ on purpose: new.pro holds "Delta" and is expected as
    // Delta.pro, so the name must come from inside the file. The same goes for escape.pro, whose
    // harmless file name hides a profile called "..".
    ASSERT_TRUE(toprof_fixture::writeBytes(dir + "/new.pro", toprof_fixture::profileXml({ QStringLiteral("Delta") })));
    ASSERT_TRUE(toprof_fixture::writeBytes(dir + "/caps.PRO", toprof_fixture::profileXml({ QStringLiteral("Caps") })));
    ASSERT_TRUE(toprof_fixture::writeBytes(dir + "/broken.pro", "not a profile"));
    ASSERT_TRUE(toprof_fixture::writeBytes(dir + "/taken.pro", toprof_fixture::profileXml({ QStringLiteral("Beta") })));
    ASSERT_TRUE(toprof_fixture::writeBytes(dir + "/escape.pro", toprof_fixture::profileXml({ QStringLiteral("..") })));
    ASSERT_TRUE(toprof_fixture::writeBytes(dir + "/korvel.pro",
        toprof_fixture::profileXml({ QStringLiteral("Korvel one"), QStringLiteral("MPEG2") })));
    ASSERT_TRUE(toprof_fixture::writeBytes(dir + "/second.pro",
        toprof_fixture::profileXml({ QStringLiteral("Another default"), QStringLiteral("JP2K FOR DCINEMA"), true })));

    const struct
    {
        const char *file;
        const char *message; // null: none
        const char *written; // file expected in the profiles folder, null: none
        // Looked at only when a file is written. The Korvel profile is copied into the folder but
        // gets no row, because it does not suit the open database type.
        bool listed;
    } cases[] = {
        { "caps.PRO", nullptr, nullptr, false },
        { "broken.pro", "Error: Failed to load profile broken.pro", nullptr, false },
        { "taken.pro", "Error: Profile name Beta already exists", nullptr, false },
        { "escape.pro", "Error: Invalid profile name \"..\".", nullptr, false },
        { "new.pro", nullptr, "Delta.pro", true },
        { "korvel.pro", nullptr, "Korvel one.pro", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        prompts().messages.clear();
        // Taken anew for each case, since an earlier import may have added a file.
        const QStringList before = profileFiles();
        prompts().choose(dir + QLatin1Char('/') + QString::fromLatin1(c.file));
        // Queued only when a box is expected, so that no unused answer is left for the next case.
        if (c.message)
            prompts().answer(QMessageBox::Ok);
        w.on_pbImport_clicked();
        EXPECT_EQ(prompts().texts(), c.message ? QStringList(QString::fromLatin1(c.message)) : QStringList());
        QStringList after = before;
        if (c.written) {
            after << QString::fromLatin1(c.written);
            // The list is compared in order, so the added name has to be sorted into its place.
            after.sort();
        }
        EXPECT_EQ(profileFiles(), after);
        if (c.written) {
            // Cuts off the four characters of ".pro" to get the row's name: "Delta.pro" becomes
            // "Delta".
            EXPECT_EQ(rowOf(QString::fromLatin1(c.written).chopped(4)) >= 0, c.listed);
        }
    }
    // Only the messages are cleared between cases, so the first file request is still the one from
    // the first import.
    EXPECT_EQ(prompts().fileRequests.first().caption, QStringLiteral("Select a profile file"));
    EXPECT_EQ(prompts().fileRequests.first().filter, QStringLiteral("profile file (*.pro)"));

    // A second default joins the folder; the first in list order counts.
    prompts().choose(dir + "/second.pro");
    w.on_pbImport_clicked();
    EXPECT_TRUE(toprof_fixture::readBytes(profileFile(QStringLiteral("Another default"))).contains("<IS_DEFAULT>1</IS_DEFAULT>"));
    EXPECT_EQ(w.m_profileManager.defaultProfile()->m_name, QStringLiteral("Another default"));
}

TEST_F(ProfilePane, ExportWritesIntoTheChosenFolder)
{
    MainWindow &w = openWindow();
    QTemporaryDir outside;
    const QString dir = outside.path();
    selectRow(QStringLiteral("Beta"));
    // Only a lower-case ".pro" counts as the ending. "mine" gets it added and "done.pro" keeps it,
    // while "caps.PRO" is taken as a whole name and becomes caps.PRO.pro. The profile inside is
    // named after the file without that ending.
    const struct
    {
        const char *chosen;
        const char *file;
        const char *name;
    } cases[] = {
        { "mine", "mine.pro", "mine" },
        { "done.pro", "done.pro", "done" },
        { "caps.PRO", "caps.PRO.pro", "caps.PRO" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chosen);
        prompts().choose(dir + QLatin1Char('/') + QString::fromLatin1(c.chosen));
        w.on_pbExport_clicked();
        const QString written = dir + QLatin1Char('/') + QString::fromLatin1(c.file);
        ASSERT_TRUE(QFileInfo::exists(written));
        QString none;
        CProfile read(none, none);
        // Read back through the profile class itself, which proves that the exported file can be
        // loaded and not just that it exists.
        ASSERT_TRUE(read.load(dir, QString::fromLatin1(c.file)));
        EXPECT_EQ(read.m_name, QString::fromLatin1(c.name));
        // Beta's bit rate, so the options are those of the selected profile although the name is
        // new.
        EXPECT_EQ(read.m_hdBitrate, 60);
        EXPECT_FALSE(read.m_isDefault);
    }
    EXPECT_EQ(prompts().fileRequests.first().caption, QStringLiteral("Save profile"));
    // The dialog is offered the current profile's name as the file to save.
    EXPECT_EQ(prompts().fileRequests.first().dir, QStringLiteral("Beta"));
    // Nothing reached the profiles folder.
    EXPECT_FALSE(profileFiles().contains(QStringLiteral("mine.pro")));
    EXPECT_TRUE(prompts().messages.isEmpty());
}

} // namespace profiles_test
