// The transfer window's construction, its start-up per database type and
// mode, the check timer's keep-alive, closing and exit codes, the View
// toggles, the about box and the language change.

#include "ttsetup_fixture.h"

#include "devices/comport.h"
#include "devices/devlink.h"
#include "gui/dlgabout.h"

#include <QAction>
#include <QDateTime>
#include <QDockWidget>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTreeWidget>

#include <sys/socket.h>

namespace ttsetup_test {

// Returns the texts in list order, so one comparison covers number, order and wording of the
// entries.
QStringList setupItemsOf(const QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

QStringList setupTabTexts(const QTabWidget *tabs)
{
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i)
        texts << tabs->tabText(i);
    return texts;
}

TEST_F(TtSetupTest, ConstructionFillsTheListsAndHidesWhatIsNeverShown)
{
    // Only the constructor has run here, not init(). That is why the init flag is still false and
    // no check timer exists yet.
    MainWindow &w = makeWindow();
    EXPECT_EQ(w.m_qsMode, "-add_and_sendto");
    EXPECT_EQ(w.m_qsTaskType, "Import");
    EXPECT_EQ(w.m_iCurrentSource, -1);
    EXPECT_EQ(w.m_iExitCode, 0);
    EXPECT_FALSE(w.m_bInitDone);
    EXPECT_TRUE(w.m_bSaveWindowState);
    EXPECT_EQ(w.m_pCheckTimer, nullptr);

    EXPECT_EQ(setupItemsOf(w.cbGop),
        QStringList({ "I only", "Single Pass Closed GOP", "Dual Pass Open GOP" }));
    EXPECT_EQ(setupItemsOf(w.cbDefaultMxfCategory),
        QStringList({ "feature", "trailer", "test", "teaser", "rating", "advertisement", "short", "transitional",
            "psa", "policy" }));
    EXPECT_EQ(setupItemsOf(w.cbFormat_2),
        QStringList({ "23.98", "24", "25", "29.97", "30", "47.95", "48", "50", "59.94", "60" }));
    EXPECT_EQ(w.cbFormat_2->currentText(), "29.97");
    EXPECT_EQ(setupItemsOf(w.cbForceResolutionMode),
        QStringList({ "Auto", "1920x1080", "1998x1080 2K Flat", "2048x858 2K Scope", "2048x1080 2K Full",
            "3840x2160", "3996x2160 4K Flat", "4096x1716 4K Scope", "4096x2160 4K Full" }));
    EXPECT_EQ(w.cbForceResolutionMode->currentIndex(), 0);
    EXPECT_EQ(setupItemsOf(w.cbScaling),
        QStringList({ "No Scaling", "User defined", "Aspect", "Fit Horizontally", "Fit Vertically", "Fill",
            "Canvas" }));
    EXPECT_EQ(w.cbScaling->currentText(), "No Scaling");

    // Trimming and Extras are gone from the pages; Information is shown.
    EXPECT_EQ(setupTabTexts(w.tabWidgetEncodingOptions),
        QStringList({ "Information", "Encoding options", "Stereoscopic options", "Scaling && resolution",
            "Image sequence" }));
    // indexOf() gives -1 for a page that is not in the tab widget, while the page object itself
    // still exists and can be asked about.
    EXPECT_EQ(w.tabWidgetEncodingOptions->indexOf(w.TabPage_4), -1);
    EXPECT_EQ(w.tabWidgetEncodingOptions->indexOf(w.tab_5), -1);
    EXPECT_EQ(w.tabWidgetEncodingOptions->currentIndex(), w.m_iTabInformation);

    // The window is not shown in this test, so isVisible() would be false for every child.
    // isHidden() is true only for those hidden on purpose, which is what has to be proved.
    for (QWidget *hidden : std::initializer_list<QWidget *> { w.tlIn_2, w.tlOut_2, w.slider_movie_2, w.pbLocate_2,
             w.rbAppendToClip, w.rbCreateNewClip, w.cbExistingClip, w.gb3Doptions, w.centralWidget() })
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();

    EXPECT_EQ(w.twSrcList->headerItem()->text(0), "Title/Filename");
    EXPECT_EQ(w.twSrcList->headerItem()->text(1), "OID/Filepath");
    EXPECT_EQ(w.twSrcList->headerItem()->text(3), "Sort order");
    EXPECT_EQ(w.twSrcList->iconSize(), QSize(64, 64));
    EXPECT_TRUE(w.twSrcList->rootIsDecorated());

    // id() gives -1 for a button outside the group, so these checks prove both the membership and
    // the number of each button.
    EXPECT_EQ(w.buttonGroup->id(w.rbIdentifiers), 0);
    EXPECT_EQ(w.buttonGroup->id(w.rbEvenOdd), 1);
    EXPECT_EQ(w.buttonGroup->id(w.rbOddEven), 2);
    EXPECT_EQ(w.buttonGroup->id(w.rbTwoInputSources), 3);
    EXPECT_EQ(w.buttonGroup_2->id(w.rbCreateNewClip), 0);
    EXPECT_EQ(w.buttonGroup_2->id(w.rbAppendToClip), 1);

    // The field is preset to one hour ahead. The current time is read after the constructor ran,
    // so the distance can only have shrunk from 3600 seconds; the lower limit allows for a slow
    // machine.
    const qint64 ahead = QDateTime::currentDateTime().secsTo(w.EdDateTime->dateTime());
    EXPECT_GT(ahead, 3500);
    EXPECT_LE(ahead, 3600);
    EXPECT_TRUE(w.lvUnits->isHeaderHidden());
    EXPECT_EQ(w.lvUnits->topLevelItemCount(), 0);
    EXPECT_TRUE(w.movie->isLoaded());

    QAction *nameAction = w.m_pSourceMenu->findChild<QAction *>(QStringLiteral("set_title_nc"), Qt::FindDirectChildrenOnly);
    // The action may belong to the menu or to the window, so both are searched. Who owns it does
    // not matter as long as the menu lists it, which the last check proves.
    if (!nameAction)
        nameAction = w.findChild<QAction *>(QStringLiteral("set_title_nc"));
    ASSERT_NE(nameAction, nullptr);
    EXPECT_EQ(nameAction->text(), "Edit title using Digital Cinema Naming Convention");
    EXPECT_TRUE(w.m_pSourceMenu->actions().contains(nameAction));
}

// The collected warnings live in a static list because qInstallMessageHandler() takes a plain
// function pointer, and a lambda can only become one if it captures nothing.
QStringList &setupConnectWarnings()
{
    static QStringList warnings;
    return warnings;
}

// The constructor's own connections name their slots as text: a slot or
// signal that does not exist would only be logged.
TEST_F(TtSetupTest, TheConstructorsConnectionsAllHold)
{
    // The list outlives a single test run, so it is emptied before the handler starts to fill it.
    setupConnectWarnings().clear();
    // While this handler is installed, messages other than the two kinds looked for are dropped,
    // not passed on. It therefore covers the construction alone, and the previous handler is put
    // back before the result is checked.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &t) {
        if (t.contains(QLatin1String("No such slot")) || t.contains(QLatin1String("No such signal")))
            setupConnectWarnings() << t;
    });
    makeWindow();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(setupConnectWarnings().isEmpty()) << setupConnectWarnings().join(u'\n').toStdString();
}

TEST_F(TtSetupTest, TheDeviceLinksAndPortsLiveAsLongAsTheWindow)
{
    makeWindow();
    EXPECT_NE(portList(), nullptr);
    // Destroying the window must take the port list and the links with it: the list pointer
    // becomes null again and no link stays counted.
    window.reset();
    EXPECT_EQ(portList(), nullptr);
    EXPECT_EQ(linkCount(), 0);
}

struct SetupDbTypeCase
{
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only letters, digits and underscores.
    const char *name;
    // The text handed to initWindow() as the database type, and expected back from the database
    // manager.
    QString type;
    // The whole codec list in its order; the first entry is the one selected before a profile is
    // applied.
    QStringList codecs;
    // The codec shown after set-up: the default profile's, applied at the
    // end of the set-up.
    QString shown;
    int maximum; // of both bit-rate boxes
    // After set-up the options view has shown the rows that suit the
    // shown codec.
    bool hdRow;
    bool sdRow;
    bool korvelOnly; // lead and trailing frames, stretch
    bool alpha;
    bool chroma;
};

class SetupByDatabaseType : public TtSetupTest, public ::testing::WithParamInterface<SetupDbTypeCase>
{
};

// Runs the full set-up in add mode for one database type, then checks the codec list, the limits
// of the bit-rate boxes, the option rows and the check timer that a successful start leaves
// running.
TEST_P(SetupByDatabaseType, CodecsBitRatesAndRows)
{
    const SetupDbTypeCase &c = GetParam();
    MainWindow &w = initWindow(QStringLiteral("-add"), c.type);
    EXPECT_EQ(w.m_dbManager.dbType(), c.type);
    EXPECT_EQ(setupItemsOf(w.cbFormat), c.codecs);
    // The list starts on its first codec; the default profile, applied at
    // the end of the set-up, may then choose another.
    EXPECT_EQ(w.cbFormat->currentText(),
        w.m_pCurrentProfile ? w.m_pCurrentProfile->m_videoCodec : c.codecs.value(0));
    // The check above follows the profile; this one pins the actual text. With DCP/PLX the two
    // steps differ: the list starts on JP2K FOR DCINEMA, but MPEG2 FOR DCINEMA is shown in the
    // end.
    EXPECT_EQ(w.cbFormat->currentText(), c.shown);
    EXPECT_EQ(w.sbBitRateSD->maximum(), c.maximum);
    EXPECT_EQ(w.sbBitRateHD->maximum(), c.maximum);
    // isHidden() reads each widget's own state, so the result does not depend on the window being
    // on screen.
    for (QWidget *x : std::initializer_list<QWidget *> { w.tlBitRateHd, w.sbBitRateHD, w.tlBitRateHd2 })
        EXPECT_EQ(!x->isHidden(), c.hdRow) << x->objectName().toStdString();
    for (QWidget *x : std::initializer_list<QWidget *> { w.tlBitRateSd, w.sbBitRateSD, w.tlBitRateSd2 })
        EXPECT_EQ(!x->isHidden(), c.sdRow) << x->objectName().toStdString();
    EXPECT_EQ(!w.gbLeadTrailOption->isHidden(), c.korvelOnly);
    EXPECT_EQ(!w.cbStretchFps->isHidden(), c.korvelOnly);
    EXPECT_EQ(!w.cbImportAlpha->isHidden(), c.alpha);
    EXPECT_EQ(w.cbChroma->isEnabled(), c.chroma);
    ASSERT_NE(w.m_pCheckTimer, nullptr);
    EXPECT_TRUE(w.m_pCheckTimer->isActive());
    EXPECT_EQ(w.m_pCheckTimer->interval(), 500);
    // The window is the timer's parent, so the timer is deleted together with it and cannot fire
    // on a dead window.
    EXPECT_EQ(w.m_pCheckTimer->parent(), &w);
    // The folder is kept as an absolute path with a slash at its end, so that file names can be
    // appended directly.
    EXPECT_EQ(w.m_dbManager.dbFolder(), QDir(m_dbFolder).absolutePath() + "/");
}

// The values after the shown codec are the bit-rate maximum, HD row, SD row, Korvel rows, alpha
// and chroma. Alpha is offered for Z4_HD alone, and chroma is disabled for Vestaline alone. The
// unknown type gets the same codec, maximum and bit-rate rows as Korvel, but not the lead and
// trailing frames or the stretch box.
INSTANTIATE_TEST_SUITE_P(Types, SetupByDatabaseType,
    ::testing::Values(
        SetupDbTypeCase { "Dcp", "DCP/PLX", { "JP2K FOR DCINEMA", "MPEG2 FOR DCINEMA", "H264 FOR DCINEMA" },
            "MPEG2 FOR DCINEMA", 80, false, false, false, false, true },
        SetupDbTypeCase { "Z4Uncompressed", "Z4_UNCOMPRESSED", { "UNCOMP" }, "UNCOMP", 250, false, true, false, false, true },
        SetupDbTypeCase { "Z4Hd", "Z4_HD", { "JPEG 2000" }, "JPEG 2000", 250, false, true, false, true, true },
        SetupDbTypeCase { "Qrt", "QRT", { "JPEG 2000 FOR QRT" }, "JPEG 2000 FOR QRT", 250, false, true, false, false, true },
        SetupDbTypeCase { "Vestaline", "Vestaline",
            { "MPEG2 FOR VESTALINE", "H264 FOR VESTALINE", "VC-1 FOR VESTALINE" }, "MPEG2 FOR VESTALINE", 80, true, true, false, false,
            false },
        SetupDbTypeCase { "Korvel", "Korvel", { "MPEG2" }, "MPEG2", 80, true, true, true, false, true },
        // A type text the type file may hold that names none of the six.
        SetupDbTypeCase { "Other", "Z4_JPEG2000", { "MPEG2" }, "MPEG2", 80, true, true, false, false, true }),
    [](const ::testing::TestParamInfo<SetupDbTypeCase> &info) { return std::string(info.param.name); });

// One start mode with a database type, and what the source list and the schedule box must look
// like. The three hidden flags belong to columns 1, 3 and 4 of the list.
struct SetupModeCase
{
    const char *name;
    QString mode;
    QString type;
    QAbstractItemView::SelectionMode selection;
    bool idHidden;
    bool sortHidden;
    bool featureHidden;
    bool schedule;
};

class SetupByMode : public TtSetupTest, public ::testing::WithParamInterface<SetupModeCase>
{
};

// Both mode and type matter: with -add, column 4 is visible for Korvel and hidden for DCP/PLX,
// while columns 1 and 3 are visible for both.
TEST_P(SetupByMode, SelectionColumnsAndSchedule)
{
    const SetupModeCase &c = GetParam();
    MainWindow &w = initWindow(c.mode, c.type);
    EXPECT_EQ(w.twSrcList->selectionMode(), c.selection);
    EXPECT_EQ(w.twSrcList->isColumnHidden(1), c.idHidden);
    EXPECT_EQ(w.twSrcList->isColumnHidden(3), c.sortHidden);
    EXPECT_EQ(w.twSrcList->isColumnHidden(4), c.featureHidden);
    EXPECT_EQ(w.cbSchedule->isEnabled(), c.schedule);
}

// In these rows the schedule box is enabled for the three modes that send and disabled for the
// others. Only -db_sendto and -cpl_sendto allow several rows to be selected, and they hide all
// three columns.
INSTANTIATE_TEST_SUITE_P(Modes, SetupByMode,
    ::testing::Values(
        SetupModeCase { "DbSendtoKorvel", "-db_sendto", "Korvel", QAbstractItemView::ExtendedSelection, true, true,
            true, true },
        SetupModeCase { "CplSendtoDcp", "-cpl_sendto", "DCP/PLX", QAbstractItemView::ExtendedSelection, true, true,
            true, true },
        SetupModeCase { "AddKorvel", "-add", "Korvel", QAbstractItemView::SingleSelection, false, false, false,
            false },
        SetupModeCase { "AddDcp", "-add", "DCP/PLX", QAbstractItemView::SingleSelection, false, false, true, false },
        SetupModeCase { "AddAndSendtoKorvel", "-add_and_sendto", "Korvel", QAbstractItemView::SingleSelection, false,
            false, false, true },
        SetupModeCase { "SplitZ4", "-db_split", "Z4_HD", QAbstractItemView::SingleSelection, false, false, true,
            false },
        SetupModeCase { "DuplicateKorvel", "-db_duplicate", "Korvel", QAbstractItemView::SingleSelection, false,
            false, false, false }),
    [](const ::testing::TestParamInfo<SetupModeCase> &info) { return std::string(info.param.name); });

TEST_F(TtSetupTest, WithoutArgumentsAFolderWithoutATypeFileEndsSilently)
{
    // The folder itself exists, so the start fails on the missing type file and not on creating
    // the folder.
    ASSERT_TRUE(QDir().mkpath(m_dbFolder));
    MainWindow &w = makeWindow();
    prompts(); // any message box fails the test
    EXPECT_FALSE(w.init(false));
    EXPECT_TRUE(prompts().messages.isEmpty());
    EXPECT_EQ(w.m_pCheckTimer, nullptr);
}

TEST_F(TtSetupTest, WithArgumentsTheDatabaseIsLoadedWhateverItHolds)
{
    // No type file: the load's result is not looked at.
    ASSERT_TRUE(QDir().mkpath(m_dbFolder));
    // The same folder as in the test before, but started with arguments: here init() succeeds and
    // the timer runs.
    MainWindow &w = makeWindow(QStringLiteral("-add"));
    prompts();
    EXPECT_TRUE(w.init(true));
    ASSERT_NE(w.m_pCheckTimer, nullptr);
    EXPECT_TRUE(w.m_pCheckTimer->isActive());
}

// Each case must give exactly one message box, make init() return false and leave the check timer
// uncreated.
TEST_F(TtSetupTest, FailuresOfStartUpAreReportedAndStopIt)
{
    struct Case
    {
        const char *name;
        QString databaseSetting; // empty: none set
        QString expectedText;
        QMessageBox::Icon icon;
    };
    // A plain file where the database folder should be made.
    const QString blocker = m_profile->path() + QStringLiteral("/blocker");
    // A path below a plain file cannot be created as a folder, whatever rights the test runs with.
    ASSERT_TRUE(tavrel::test::writeAll(blocker, "x"));
    const QList<Case> cases = {
        { "no database folder", QString(), "Please set database location first.", QMessageBox::Critical },
        { "folder cannot be made", blocker + QStringLiteral("/db/"),
            QStringLiteral("Cannot create database folder %1").arg(blocker + QStringLiteral("/db/")),
            QMessageBox::Information },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The setting is changed before the window is made, and every case gets a window of its
        // own.
        setDatabaseSetting(c.databaseSetting);
        MainWindow &w = makeWindow();
        auto &p = prompts();
        // The recorder is shared by the cases, so the earlier message is removed before exactly
        // one is expected. The answer is queued before init(), which is where the box appears.
        p.messages.clear();
        p.answer(QMessageBox::Ok);
        EXPECT_FALSE(w.init(true));
        ASSERT_EQ(p.messages.size(), 1);
        EXPECT_EQ(p.messages[0].title, "TavrelTransfer");
        EXPECT_EQ(p.messages[0].text, c.expectedText);
        EXPECT_EQ(p.messages[0].icon, c.icon);
        EXPECT_EQ(w.m_pCheckTimer, nullptr);
    }
}

TEST_F(TtSetupTest, UnreadableSettingsStopStartUp)
{
    // The user profile is a plain file, so no folder of the work root can be made.
    const QString file = m_profile->path() + QStringLiteral("/profile-file");
    ASSERT_TRUE(tavrel::test::writeAll(file, "x"));
    tavrel::test::ScopedEnv env("USERPROFILE", file);
    // The defaults are set up again after the variable has changed, so that the work root lies
    // below the plain file.
    globalSettings().initDefaults();
    MainWindow &w = makeWindow();
    auto &p = prompts();
    p.answer(QMessageBox::Ok);
    // Starts as true, so that only the return value of init() can make the check below pass.
    bool ok = true;
    {
        // The inner block limits this helper to the init() call; it is gone before the results are
        // checked.
        AutoCloseBoxes boxes;
        ok = w.init(true);
    }
    EXPECT_FALSE(ok);
    ASSERT_EQ(p.messages.size(), 1);
    EXPECT_EQ(p.messages[0].text, "Cannot read application settings.");
    EXPECT_EQ(p.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(p.messages[0].title, "TavrelTransfer");
}

// The check timer's keep-alive reaches a unit's data channel only while a
// clip of a Z4 unit is current and open in the preview.
TEST_F(TtSetupTest, TheCheckSendsAKeepAliveOnlyForAnOpenZ4Clip)
{
    MainWindow &w = initWindow(QStringLiteral("-add"), QStringLiteral("Z4_HD"));
    QTcpServer unit;
    // Port 0 lets the system choose a free port, which openRemote() is then given through
    // serverPort().
    ASSERT_TRUE(unit.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    w.movie->setDeviceJp2k(true, 0);
    ASSERT_NE(w.movie->openRemote(nullptr, QStringLiteral("CLIP0001"), QStringLiteral("127.0.0.1"), 8, 0, 1, 1,
                  unit.serverPort()),
        0);
    // No event loop runs in this test, so the connection has to be waited for explicitly.
    ASSERT_TRUE(unit.waitForNewConnection(5000));
    QTcpSocket *peer = unit.nextPendingConnection();
    ASSERT_NE(peer, nullptr);
    // The preview's own end of the connection. The test writes its marker to this socket, so that
    // marker and keep-alive travel through the same stream.
    const int sock = w.movie->remoteSocket();
    ASSERT_GT(sock, 0);

    auto *z4 = new CMySource(QStringLiteral("tcp://127.0.0.1/CLIP0001"), nullptr, 0, QStringLiteral("Z4_HD"),
        nullptr, QStringLiteral("Import"), QStringLiteral("-add"));
    const QString filePath = m_profile->path() + QStringLiteral("/movie.mpg");
    ASSERT_TRUE(tavrel::test::writeAll(filePath, QByteArray(16, '\0')));
    auto *plain = new CMySource(filePath, nullptr, 1, QStringLiteral("Z4_HD"), nullptr, QStringLiteral("Import"),
        QStringLiteral("-add"));
    // The order matters to the cases below: index 0 is the Z4 clip and index 1 the plain file.
    w.m_listSources << z4 << plain;

    // What the unit reads next: a keep-alive header, or the marker the test
    // writes itself after a check that must send nothing.
    auto nextFourBytes = [&]() {
        QByteArray got;
        // TCP may deliver the bytes in pieces, so reading goes on until four are there. Buffered
        // bytes are checked first, because waitForReadyRead() waits for new data and would block
        // on what has already arrived. After five seconds without data the shorter result is
        // returned and fails the comparison.
        while (got.size() < 4 && (peer->bytesAvailable() > 0 || peer->waitForReadyRead(5000)))
            got += peer->read(4 - got.size());
        return got;
    };
    // The whole message is 12 bytes: four letters and eight zero bytes.
    const QByteArray keepAlive = QByteArray("aliv") + QByteArray(8, '\0');

    struct Case
    {
        const char *name;
        int current;
        bool sends;
    };
    for (const Case &c : { Case { "no current source", -1, false }, Case { "a file source", 1, false },
             Case { "the Z4 clip", 0, true } }) {
        SCOPED_TRACE(c.name);
        w.m_iCurrentSource = c.current;
        // Called directly, so the test does not wait for the 500 ms timer.
        w.OnTimerCheckEvents();
        if (c.sends) {
            QByteArray got = nextFourBytes();
            // The first four bytes are already in; this loop collects the other eight.
            while (got.size() < 12 && (peer->bytesAvailable() > 0 || peer->waitForReadyRead(5000)))
                got += peer->read(12 - got.size());
            EXPECT_EQ(got, keepAlive);
        } else {
            // That nothing was sent is proved without waiting for a timeout. TCP keeps the order,
            // so a keep-alive sent by the check would arrive first and the next four bytes would
            // read "aliv" instead of "mark". MSG_NOSIGNAL turns a closed connection into an error
            // return instead of a signal that ends the process.
            ASSERT_EQ(::send(sock, "mark", 4, MSG_NOSIGNAL), 4);
            EXPECT_EQ(nextFourBytes(), QByteArray("mark"));
        }
    }
}

TEST_F(TtSetupTest, TheCheckSendsNothingWithoutAnOpenPreview)
{
    MainWindow &w = initWindow(QStringLiteral("-add"), QStringLiteral("Z4_HD"));
    w.m_listSources << new CMySource(QStringLiteral("tcp://127.0.0.1/CLIP0001"), nullptr, 0,
        QStringLiteral("Z4_HD"), nullptr, QStringLiteral("Import"), QStringLiteral("-add"));
    // The Z4 clip is current, so the preview that is not open is the only thing that can hold the
    // keep-alive back.
    w.m_iCurrentSource = 0;
    EXPECT_EQ(w.movie->remoteSocket(), -1);
    w.OnTimerCheckEvents(); // must not write to a closed or foreign handle
    SUCCEED();
}

struct SetupCloseCase
{
    const char *name;
    std::function<void(MainWindow &)> close;
    int exitCode;
};

// The exit code tells a deliberate quit from other ways of closing: the Quit action, the Close
// button and reject() give -128, while close() and accept() give 0.
TEST_F(TtSetupTest, QuitAndCloseGiveMinus128AndOtherClosesZero)
{
    const QList<SetupCloseCase> cases = {
        { "Quit action", [](MainWindow &w) { w.actionQuit->trigger(); }, -128 },
        { "Close button", [](MainWindow &w) { w.PbClose->click(); }, -128 },
        { "reject", [](MainWindow &w) { w.reject(); }, -128 },
        { "title bar", [](MainWindow &w) { w.close(); }, 0 },
        { "accept", [](MainWindow &w) { w.accept(); }, 0 },
    };
    for (const SetupCloseCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh window, since the exit code is stored in the window and would
        // otherwise carry over.
        MainWindow &w = initWindow(QStringLiteral("-add"), QStringLiteral("Korvel"));
        w.show();
        ASSERT_TRUE(w.isVisible());
        c.close(w);
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(w.m_iExitCode, c.exitCode);
    }
}

TEST_F(TtSetupTest, ViewActionsFollowTheDocksAndShowThemAgain)
{
    MainWindow &w = initWindow(QStringLiteral("-add_and_sendto"), QStringLiteral("Korvel"));
    w.show();
    const QList<std::pair<QDockWidget *, QAction *>> pairs = { { w.dwSummary, w.actionSummary_window },
        { w.dwTransfer, w.actionTransfer_options }, { w.dwProfile, w.actionProfile_encoding_options },
        { w.dwSourceList, w.actionSource_list }, { w.dwDrop, w.actionDrop_window } };
    for (const auto &[dock, action] : pairs) {
        SCOPED_TRACE(dock->objectName().toStdString());
        // Brings each dock to the same starting state, whatever the set-up for this mode left.
        dock->show();
        ASSERT_TRUE(action->isChecked());
        // Only a closable dock has a close button of its own. The others are hidden through the
        // action, so both branches end with a hidden dock.
        if (dock->features() & QDockWidget::DockWidgetClosable) {
            // The dock's own close (title-bar button) clears the check mark.
            dock->close();
            EXPECT_TRUE(dock->isHidden());
            EXPECT_FALSE(action->isChecked());
        } else {
            action->trigger();
            EXPECT_TRUE(dock->isHidden());
        }
        // From hidden, one trigger shows the dock and the next hides it again, which proves that
        // action and dock did not drift apart.
        action->trigger(); // checks it again
        EXPECT_TRUE(action->isChecked());
        EXPECT_FALSE(dock->isHidden());
        action->trigger();
        EXPECT_TRUE(dock->isHidden());
    }
}

TEST_F(TtSetupTest, AboutRunsModallyOverTheWindow)
{
    MainWindow &w = makeWindow();
    w.show();
    // Minimised on purpose: the window must be back to its normal size by the time the about box
    // is up.
    w.showMinimized();
    QString title;
    bool modalOverWindow = false;
    bool normal = false;
    // The timer has to be set before the action is triggered. The trigger returns only when the
    // box is closed, so this code runs inside the box's own event loop. What it sees is copied to
    // locals, because the box no longer exists when the checks run.
    QTimer::singleShot(0, [&] {
        QWidget *box = QApplication::activeModalWidget();
        if (!box)
            return;
        title = box->windowTitle();
        modalOverWindow = box->isModal() && box->parentWidget() == &w && qobject_cast<DlgAbout *>(box);
        normal = !w.isMinimized() && !w.isMaximized();
        // Ends the box's event loop; without it the trigger below would not return.
        static_cast<QDialog *>(box)->accept();
    });
    w.action_About->trigger();
    EXPECT_EQ(title, "Tavrel");
    EXPECT_TRUE(modalOverWindow);
    EXPECT_TRUE(normal);
    // The box must be destroyed after use, not kept as a hidden child of the window.
    EXPECT_TRUE(w.findChildren<DlgAbout *>().isEmpty());
}

TEST_F(TtSetupTest, ALanguageChangeKeepsTheWindowsListsAndChoices)
{
    MainWindow &w = initWindow(QStringLiteral("-add"), QStringLiteral("Vestaline"));
    w.setupForMode();
    const QString title = w.windowTitle();
    // Each box is moved away from its first entry, so that a list rebuilt by the translation and
    // reset to the start would be noticed.
    w.cbGop->setCurrentIndex(2);
    w.cbDefaultMxfCategory->setCurrentIndex(4);
    w.cbFormat_2->setCurrentIndex(7);
    w.cbForceResolutionMode->setCurrentIndex(3);
    w.cbScaling->setCurrentIndex(5);
    // Index 2 is the third Vestaline codec, VC-1 FOR VESTALINE, which is checked by its text
    // below.
    w.cbFormat->setCurrentIndex(2);
    const QList<QComboBox *> boxes = { w.cbGop, w.cbDefaultMxfCategory, w.cbFormat_2, w.cbForceResolutionMode,
        w.cbScaling, w.cbFormat };
    QList<QStringList> before;
    for (QComboBox *b : boxes)
        before << setupItemsOf(b);

    QEvent change(QEvent::LanguageChange);
    // sendEvent() delivers at once and does not take ownership, so the event can live on the stack
    // and the checks can follow directly.
    QApplication::sendEvent(&w, &change);

    for (int i = 0; i < boxes.size(); ++i)
        EXPECT_EQ(setupItemsOf(boxes[i]), before[i]) << boxes[i]->objectName().toStdString();
    EXPECT_EQ(w.cbGop->currentIndex(), 2);
    EXPECT_EQ(w.cbDefaultMxfCategory->currentIndex(), 4);
    EXPECT_EQ(w.cbFormat_2->currentIndex(), 7);
    EXPECT_EQ(w.cbForceResolutionMode->currentIndex(), 3);
    EXPECT_EQ(w.cbScaling->currentIndex(), 5);
    EXPECT_EQ(w.cbFormat->currentText(), "VC-1 FOR VESTALINE");
    EXPECT_EQ(w.windowTitle(), title);
    EXPECT_EQ(w.pbWarning->text(), "Error detected (Click me)");
    EXPECT_EQ(w.twSrcList->headerItem()->text(0), "Title/Filename");
    // The five pages left by the constructor: a language change must not bring back the two it
    // removed.
    EXPECT_EQ(w.tabWidgetEncodingOptions->count(), 5);
    // The flag must not stay set after the change.
    EXPECT_FALSE(w.m_bApplyingProfile);
}

} // namespace ttsetup_test
