/*
 * Builds the main window, loads what a run works on and keeps the widgets in step with the
 * database type and the interface language. The constructor prepares everything that depends on
 * neither the start mode nor the database; the mode must be set before init(), which reads the
 * settings, opens the database and then fills the profile, device and unit views. The database
 * type held by the database manager decides the codec list, the bit rate limits and the visible
 * rows, both at start and after a language change. A timer started at the end of init() looks
 * after the connection of a remote preview, and the exit code left by the closing slots becomes
 * the program's result.
 */
#include "mainwindow.h"

#include "devices/comport.h"
#include "devices/devlink.h"
#include "devices/z4data.h"
#include "gui/dlgabout.h"
#include "gui/prompts.h"
#include "settings/fileops.h"
#include "settings/settings.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QEvent>
#include <QMenu>
#include <QSignalBlocker>
#include <QTimer>

namespace {

const QString kTransferTitle = QStringLiteral("TavrelTransfer");

// Selects the entry with this text when the list holds it.
void selectText(QComboBox *box, const QString &text)
{
    // findText() gives -1 for a missing text and the box then keeps its selection; changeEvent()
    // relies on this to stay on the default entry.
    const int i = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i >= 0)
        box->setCurrentIndex(i);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_dbManager(nullptr, nullptr, nullptr, nullptr, false)
    , m_taskManager(nullptr, CTaskManager::Program::Transfer)
{
    // TavrelTransfer never scans, converts or locks the database itself.
    m_dbManager.setReducedForm(true);
    // Creates the widgets, so it has to precede every use of them below.
    setupUi(this);
    escapeDockTitles();
    // Every page's tab stays in sight rather than behind scroll arrows.
    tabWidgetEncodingOptions->setUsesScrollButtons(false);

    const QIcon icon(QStringLiteral(":/images/TavrelTransfer.png"));
    setWindowIcon(icon);
    setWindowTitle(QStringLiteral("Tavrel"));

    m_pSourceMenu = new QMenu(this);
    auto *nameAction = new QAction(tr("Edit title using Digital Cinema Naming Convention"), this);
    nameAction->setObjectName(QStringLiteral("set_title_nc"));
    m_pSourceMenu->addAction(nameAction);
    connect(nameAction, SIGNAL(triggered()), this, SLOT(on_pbEditUsingNameConvention()));

    // Appending to a unit's clip is not offered: every source creates a new clip.
    for (QWidget *w : std::initializer_list<QWidget *> { tlIn_2, tlOut_2, slider_movie_2, pbLocate_2,
             rbAppendToClip, rbCreateNewClip, cbExistingClip })
        w->hide();

    m_bSaveWindowState = true;
    m_bInitDone = false;
    m_iStartSourceCount = 0;

    for (QDockWidget *dock : { dwSummary, dwTransfer, dwProfile, dwSourceList, dwDrop })
        dock->setWindowIcon(icon);

    // Page positions as the form defines them, taken before any page is removed.
    m_iTabInformation = 0;
    m_iTabEncoding = 1;
    m_iTabStereo = 2;
    m_iTabScaling = 3;
    m_iTabSequence = 4;
    m_iTabTrimming = 5;
    m_iTabExtras = 6;
    m_bRemovingSources = false;

    // The Trimming and Extras pages are never shown.
    tabWidgetEncodingOptions->removeTab(6);
    // Page 6 is gone by now and this one lies behind the pages that stay, so the indexes 0 to 4
    // remain valid.
    tabWidgetEncodingOptions->removeTab(m_iTabTrimming);

    m_bApplyingProfile = false;
    m_qsTaskType = QStringLiteral("Import");
    // With the central widget hidden, the docks share the whole window.
    centralWidget()->hide();
    tabWidgetEncodingOptions->setCurrentIndex(m_iTabInformation);

    // Closing a dock by its title bar clears the check mark of its View action.
    connect(dwSummary->toggleViewAction(), &QAction::toggled, actionSummary_window, &QAction::setChecked);
    // setChecked() emits toggled() but not triggered(), so the slot that shows or hides the dock
    // is not called back from here.
    connect(dwTransfer->toggleViewAction(), &QAction::toggled, actionTransfer_options, &QAction::setChecked);
    connect(dwProfile->toggleViewAction(), &QAction::toggled, actionProfile_encoding_options,
        &QAction::setChecked);
    connect(dwSourceList->toggleViewAction(), &QAction::toggled, actionSource_list, &QAction::setChecked);
    connect(dwDrop->toggleViewAction(), &QAction::toggled, actionDrop_window, &QAction::setChecked);

    connect(dropZone, SIGNAL(changed(const QMimeData *)), this, SLOT(dropzone_addNewContents(const QMimeData *)));

    m_iExitCode = 0;

    fillOwnLists();

    gb3Doptions->hide();

    m_bLoadingProfile = false;
    // -1 means that no source is shown; the check timer's slot returns at once on it.
    m_iCurrentSource = -1;
    m_pCurrentProfile = nullptr;
    m_bApplyingProfile = false;
    m_lCurrentFrame = 0;
    // A default only: the program start replaces it with the mode of the command line before
    // init() reads it.
    m_qsMode = QStringLiteral("-add_and_sendto");

    twSrcList->setRootIsDecorated(true);
    setSourceTreeHeaders();
    twSrcList->setIconSize(QSize(64, 64));

    // These ids are what idClicked() hands to gb3D_clicked(), so they must stay in line with the
    // cases handled there.
    buttonGroup->setId(rbIdentifiers, 0);
    buttonGroup->setId(rbEvenOdd, 1);
    buttonGroup->setId(rbOddEven, 2);
    buttonGroup->setId(rbTwoInputSources, 3);
    connect(buttonGroup, &QButtonGroup::idClicked, this, &MainWindow::gb3D_clicked);
    buttonGroup_2->setId(rbCreateNewClip, 0);
    buttonGroup_2->setId(rbAppendToClip, 1);

    // The proposed schedule time lies one hour (3600 s) ahead.
    EdDateTime->setDateTime(QDateTime::currentDateTime().addSecs(3600));

    lvUnits->setHeaderHidden(true);
    lvUnits->clear();
    connect(lvUnits, &QTreeWidget::itemExpanded, this, &MainWindow::lvUnits_expanded);
    connect(lvUnits, &QTreeWidget::itemCollapsed, this, &MainWindow::lvUnits_collapsed);
    connect(buttonGroup_2, &QButtonGroup::idClicked, this, &MainWindow::gbZ4TRansfer_clicked);

    movie->setLoaded(true);

    // The ports are set up before the serial links are opened; the destructor closes them in the
    // opposite order.
    initPorts();
    openSerialLinks();
}

MainWindow::~MainWindow()
{
    closeAllLinks();
    closeAllPorts();
    // The tree's rows point at the sources: empty it before they go.
    twSrcList->clear();
    // The window owns its sources. qDeleteAll() frees the objects but leaves their pointers in the
    // list, hence the clear() after it.
    qDeleteAll(m_listSources);
    m_listSources.clear();
}

// Each list is emptied before it is filled, so this can run again after a language change, when
// the form has put its own items back. Selections return to the defaults; changeEvent() restores
// the user's.
void MainWindow::fillOwnLists()
{
    cbGop->clear();
    cbGop->addItems({ QStringLiteral("I only"), QStringLiteral("Single Pass Closed GOP"),
        QStringLiteral("Dual Pass Open GOP") });

    cbDefaultMxfCategory->clear();
    cbDefaultMxfCategory->addItems({ QStringLiteral("feature"), QStringLiteral("trailer"), QStringLiteral("test"),
        QStringLiteral("teaser"), QStringLiteral("rating"), QStringLiteral("advertisement"), QStringLiteral("short"),
        QStringLiteral("transitional"), QStringLiteral("psa"), QStringLiteral("policy") });

    cbFormat_2->clear();
    cbFormat_2->addItems({ QStringLiteral("23.98"), QStringLiteral("24"), QStringLiteral("25"),
        QStringLiteral("29.97"), QStringLiteral("30"), QStringLiteral("47.95"), QStringLiteral("48"),
        QStringLiteral("50"), QStringLiteral("59.94"), QStringLiteral("60") });
    // Entry 3 is 29.97, counted from 0; inserting a rate before it would change the default.
    cbFormat_2->setCurrentIndex(3);

    // Most of these texts are translated, so a selection has to be remembered by index, which
    // makes the order matter.
    cbForceResolutionMode->clear();
    cbForceResolutionMode->addItems({ tr("Auto"), tr("1920x1080"), tr("1998x1080 2K Flat"), tr("2048x858 2K Scope"),
        tr("2048x1080 2K Full"), tr("3840x2160"), tr("3996x2160 4K Flat"), tr("4096x1716 4K Scope"),
        tr("4096x2160 4K Full") });
    cbForceResolutionMode->setCurrentIndex(0);

    cbScaling->clear();
    cbScaling->addItems({ QStringLiteral("No Scaling"), QStringLiteral("User defined"), QStringLiteral("Aspect"),
        QStringLiteral("Fit Horizontally"), QStringLiteral("Fit Vertically"), QStringLiteral("Fill"),
        QStringLiteral("Canvas") });
    cbScaling->setCurrentIndex(0);
}

void MainWindow::setSourceTreeHeaders()
{
    twSrcList->headerItem()->setText(0, tr("Title/Filename"));
    twSrcList->headerItem()->setText(1, tr("OID/Filepath"));
}

// The texts are compared exactly. Korvel has no branch of its own and gets "MPEG2" from the last
// line, as does an unknown or empty type.
QStringList MainWindow::codecsForDatabaseType(const QString &dbType)
{
    if (dbType == QLatin1String("DCP/PLX"))
        return { QStringLiteral("JP2K FOR DCINEMA"), QStringLiteral("MPEG2 FOR DCINEMA"),
            QStringLiteral("H264 FOR DCINEMA") };
    if (dbType == QLatin1String("Z4_UNCOMPRESSED"))
        return { QStringLiteral("UNCOMP") };
    if (dbType == QLatin1String("Z4_HD"))
        return { QStringLiteral("JPEG 2000") };
    if (dbType == QLatin1String("QRT"))
        return { QStringLiteral("JPEG 2000 FOR QRT") };
    if (dbType == QLatin1String("Vestaline"))
        return { QStringLiteral("MPEG2 FOR VESTALINE"), QStringLiteral("H264 FOR VESTALINE"),
            QStringLiteral("VC-1 FOR VESTALINE") };
    return { QStringLiteral("MPEG2") };
}

// Needs the database type, so init() calls it only after the database was loaded or its type read.
void MainWindow::setupForDatabaseType()
{
    const QString type = m_dbManager.dbType();
    const bool korvel = type == QLatin1String("Korvel");
    const bool vestaline = type == QLatin1String("Vestaline");
    const bool dcp = type == QLatin1String("DCP/PLX");

    cbImportAlpha->setVisible(type == QLatin1String("Z4_HD"));
    cbChroma->setEnabled(!vestaline);

    cbFormat->clear();
    cbFormat->addItems(codecsForDatabaseType(type));
    cbFormat->setCurrentIndex(0);

    // Three cases: the Z4 and QRT types allow up to 250, DCP/PLX keeps the maximum the boxes
    // already have, and the others, Korvel and Vestaline among them, stop at 80.
    if (type == QLatin1String("Z4_UNCOMPRESSED") || type == QLatin1String("Z4_HD") || type == QLatin1String("QRT")) {
        sbBitRateSD->setMaximum(250);
        sbBitRateHD->setMaximum(250);
    } else if (!dcp) {
        sbBitRateSD->setMaximum(80);
        sbBitRateHD->setMaximum(80);
    }

    // Korvel and Vestaline show both bit rate rows, DCP/PLX the HD row alone, and the Z4 and QRT
    // types neither.
    const bool hdRow = korvel || vestaline || dcp;
    tlBitRateHd->setVisible(hdRow);
    sbBitRateHD->setVisible(hdRow);
    tlBitRateHd2->setVisible(hdRow);
    const bool sdRow = korvel || vestaline;
    tlBitRateSd->setVisible(sdRow);
    sbBitRateSD->setVisible(sdRow);
    tlBitRateSd2->setVisible(sdRow);

    gbLeadTrailOption->setVisible(korvel);
    cbStretchFps->setVisible(korvel);
}

bool MainWindow::init(bool loadDatabase)
{
    CSettings &settings = globalSettings();
    // Settings come first because the database and task folders below are taken from them.
    if (!settings.load(true, false)) {
        gui::critical(nullptr, kTransferTitle, tr("Cannot read application settings."));
        return false;
    }

    dwProfile->raise();

    const QString folder = settings.databaseFolder();
    if (folder.isEmpty()) {
        gui::critical(nullptr, kTransferTitle, tr("Please set database location first."));
        return false;
    }
    // An absent database folder is created here, so a new location need not exist yet.
    if (!makeFolder(folder)) {
        gui::information(nullptr, kTransferTitle, tr("Cannot create database folder %1").arg(folder));
        return false;
    }

    // These two modes send clips, and there several rows may be selected at once; elsewhere the
    // options belong to a single row.
    const bool sending = m_qsMode == QLatin1String("-db_sendto") || m_qsMode == QLatin1String("-cpl_sendto");
    twSrcList->setSelectionMode(sending ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);

    if (loadDatabase) {
        m_dbManager.load(folder, nullptr, this, false);
    } else {
        bool ok = false;
        QString newLocation;
        // Without arguments the program only manages profiles, for which the type is enough. Type
        // and location are then set by hand, as load() is not called.
        const QString type = m_dbManager.readDbType(QDir(folder).filePath(QStringLiteral("DB_type.xml")), ok,
            newLocation);
        if (!ok)
            return false;
        m_dbManager.setDbType(type);
        m_dbManager.setLocation(folder);
    }

    // The tree gets pointers to the window's own list and manager, so it sees later changes; it
    // must not use them once the window's members are gone.
    twSrcList->m_pSources = &m_listSources;
    twSrcList->m_pDbManager = &m_dbManager;

    setupForDatabaseType();

    if (sending) {
        twSrcList->setColumnHidden(3, true);
        twSrcList->setColumnHidden(1, true);
    } else {
        twSrcList->setColumnHidden(3, false);
    }
    // Column 4 shows only for a Korvel database outside the two sending modes.
    twSrcList->setColumnHidden(4, sending || m_dbManager.dbType() != QLatin1String("Korvel"));

    QString tasksFolder = settings.tasksFolder();
    m_taskManager.loadTasks(tasksFolder, nullptr, this);

    updateProfileList();

    // The device list has to be loaded before the units tree is built from it.
    loadDeviceList();
    fillUnitsTree();
    // A schedule applies only where clips go to units; the connections are polled in the same
    // three modes.
    cbSchedule->setEnabled(sending || m_qsMode == QLatin1String("-add_and_sendto"));
    if (sending || m_qsMode == QLatin1String("-add_and_sendto"))
        updateUnitConnections();

    m_pCheckTimer = new QTimer(this);
    connect(m_pCheckTimer, &QTimer::timeout, this, &MainWindow::OnTimerCheckEvents);
    // Started only after every step that can fail, so a failed init() leaves no timer running. It
    // fires twice a second.
    m_pCheckTimer->start(500);

    updateEncodingOptionsView();
    return true;
}

void MainWindow::OnTimerCheckEvents()
{
    // Covers -1 as well as an index left behind by a list that has become shorter.
    if (m_iCurrentSource < 0 || m_iCurrentSource >= m_listSources.size())
        return;
    const CMySource *source = m_listSources.at(m_iCurrentSource);
    if (source->inputCount() < 1 || !source->fileName(0).contains(QLatin1String("tcp://")))
        return;
    // Zero or a negative value means there is no open connection to keep alive.
    const int socket = movie->remoteSocket();
    if (socket > 0)
        z4data_keepalive(socket);
}

// The action has already switched its check mark when this runs, so the dock simply follows it.
// The slots for the other docks work the same way.
void MainWindow::on_actionSummary_window_triggered()
{
    dwSummary->setVisible(actionSummary_window->isChecked());
}

void MainWindow::on_actionTransfer_options_triggered()
{
    dwTransfer->setVisible(actionTransfer_options->isChecked());
}

void MainWindow::on_actionProfile_encoding_options_triggered()
{
    dwProfile->setVisible(actionProfile_encoding_options->isChecked());
}

void MainWindow::on_actionSource_list_triggered()
{
    dwSourceList->setVisible(actionSource_list->isChecked());
}

void MainWindow::on_actionDrop_window_triggered()
{
    dwDrop->setVisible(actionDrop_window->isChecked());
}

// Leaves the exit code as it is, 0 unless something else has set it.
void MainWindow::accept()
{
    close();
}

void MainWindow::reject()
{
    // Set before closing, since the program returns this value once the window has closed. A POSIX
    // shell sees the low eight bits, 128. Closing by the window frame does not pass here and
    // leaves the code alone.
    m_iExitCode = -128;
    close();
}

// Quitting by the menu or the Close button counts as a cancel, unlike accept().
void MainWindow::on_actionQuit_triggered()
{
    reject();
}

void MainWindow::on_PbClose_clicked()
{
    reject();
}

void MainWindow::on_action_About_triggered()
{
    // Brings a minimised window back first, so that the dialog does not open over a window out of
    // sight.
    showNormal();
    setFocus();
    DlgAbout about(QStringLiteral(":/images/TavrelTransfer.png"), QStringLiteral("Tavrel"),
        QString::fromLatin1(CSettings::kVersion), this);
    about.setModal(true);
    about.exec();
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;

    // The form's texts come back with the form's own list items: the lists
    // the window fills are rebuilt, keeping what was selected, and the option
    // handlers stay quiet meanwhile.
    const bool applying = m_bApplyingProfile;
    // The earlier value is put back at the end instead of false, because the event may arrive
    // while a profile is being applied.
    m_bApplyingProfile = true;
    const QString gop = cbGop->currentText();
    const QString category = cbDefaultMxfCategory->currentText();
    const QString rate = cbFormat_2->currentText();
    // Kept by index, because the texts of this list change with the language; the other lists are
    // found again by their text.
    const int resolution = cbForceResolutionMode->currentIndex();
    const QString scaling = cbScaling->currentText();
    const QString codec = cbFormat->currentText();
    // Texts the window set in place of the form's.
    const QString title = windowTitle();
    const QString warning = pbWarning->text();
    const QString sourceDockTitle = dwSourceList->windowTitle();

    // Overwrites texts and list items alike, so everything to be kept must have been read above
    // this call.
    retranslateUi(this);

    fillOwnLists();
    selectText(cbGop, gop);
    selectText(cbDefaultMxfCategory, category);
    selectText(cbFormat_2, rate);
    // -1, from a box without a selection, is skipped, which leaves the "Auto" entry set by
    // fillOwnLists().
    if (resolution >= 0 && resolution < cbForceResolutionMode->count())
        cbForceResolutionMode->setCurrentIndex(resolution);
    selectText(cbScaling, scaling);
    cbFormat->clear();
    cbFormat->addItems(codecsForDatabaseType(m_dbManager.dbType()));
    // The first codec is the fallback when the earlier one is not in the list for this database
    // type.
    cbFormat->setCurrentIndex(0);
    selectText(cbFormat, codec);
    setSourceTreeHeaders();
    pbWarning->setText(warning);
    // The width depends on the text, so it is fitted after the text is back.
    fitErrorIndicator();
    dwSourceList->setWindowTitle(sourceDockTitle);
    setWindowTitle(title);
    // Last of all, so that no restored selection is taken for a change made by the user.
    m_bApplyingProfile = applying;
}
