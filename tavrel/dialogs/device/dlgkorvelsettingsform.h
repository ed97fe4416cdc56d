#pragma once

// The form of the Korvel settings dialog: every widget of the "General",
// "Audio / Video" and (never shown) "Playlist" pages and the buttons under
// them, with their ranges, captions and the fixed choice lists. The dialog
// takes Ui::DlgKorvelSettings as a base and reaches each widget by name.

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QWidget>

class Ui_DlgKorvelSettings
{
public:
    QGridLayout *gridLayout_4;
    QTabWidget *twDeviceSettings;
    // "General"
    QWidget *TabPage;
    QGridLayout *gridLayout_5;
    QGroupBox *groupBox8;
    QGridLayout *gridLayout_6;
    QLabel *textLabel2_2_3;
    QComboBox *cbTime;
    QLabel *textLabel2_2_2_3;
    QComboBox *cbDrop;
    QGroupBox *groupBox9_2_2;
    QGridLayout *gridLayout_7;
    QLabel *textLabel3_2_3;
    QComboBox *cbInternal;
    QLabel *textLabel3_2;
    QSpinBox *sbHz;
    QLabel *textLabel3_2_2;
    QSpinBox *sbVt;
    QComboBox *cbLock;
    QGroupBox *groupBox12_2;
    QGridLayout *gridLayout_8;
    QLabel *textLabel6_2_2;
    QSpinBox *sbLatencyStop;
    QLabel *textLabel6_2;
    QSpinBox *sbLatencyPlay;
    QLabel *textLabel6_2_3;
    QSpinBox *sbLatencyLTC;
    QGroupBox *groupBox9_3;
    QGridLayout *gridLayout_9;
    QLabel *textLabel3_3;
    QComboBox *cbTypeAutostart;
    QLabel *textLabel3_3_2;
    QComboBox *cbFileAutostart;
    QLabel *textLabel3_3_2_2;
    QComboBox *cbModeAutostart;
    QGroupBox *groupBox9_4;
    QGridLayout *gridLayout_10;
    QComboBox *cbEmulationMode;
    QGroupBox *groupBox9;
    QGridLayout *gridLayout_11;
    QComboBox *cbLoop;
    QGroupBox *gbVisualCues;
    QGridLayout *gridLayout_12;
    QLabel *textLabel1_2_2;
    QComboBox *cbWipeMode;
    QLabel *textLabel1;
    QSpinBox *sbWipeDelay;
    QLabel *textLabel1_3;
    QSpinBox *sbWipeDelayFrame;
    QLabel *textLabel1_3_2;
    QLabel *textLabel1_2;
    QComboBox *cbWipeTrigger;
    QLabel *textLabel1_2_3;
    QComboBox *cbWipePolarity;
    QLabel *textLabel1_2_3_2;
    QComboBox *cbRetrigger;
    QGroupBox *groupBox9_2;
    QGridLayout *gridLayout_13;
    QComboBox *cbChaseMode;
    QLabel *textLabel3;
    QSpinBox *sbDrift;
    QGroupBox *gbLocalRemoteswitch;
    QGridLayout *gridLayout_14;
    QComboBox *cbLocalRemoteSwitch;
    // "Audio / Video"
    QWidget *tab;
    QGridLayout *gridLayout_15;
    QGroupBox *groupBox15;
    QGridLayout *gridLayout_16;
    QLabel *textLabel4;
    QComboBox *cbFormat;
    QLabel *textLabel4_2;
    QComboBox *cbSidebar;
    QLabel *textLabel4_2_2;
    QComboBox *cbSidebar_2;
    QLabel *textLabel4_2_2_2;
    QComboBox *cbOutputMode;
    QGroupBox *groupBox14;
    QGridLayout *gridLayout_17;
    QLabel *textLabel5;
    QComboBox *cbAudio;
    QLabel *textLabel5_2;
    QSpinBox *sbDelay;
    QLabel *textLabel5_3;
    QComboBox *cbSpdif;
    QLabel *textLabel5_2_2;
    QSpinBox *sbVolume;
    QGroupBox *groupBox12;
    QGridLayout *gridLayout_18;
    QLabel *textLabel4_2_3;
    QComboBox *cbAnamorphic_2;
    QLabel *textLabel6_3;
    QSpinBox *sbVbi_2;
    QGroupBox *groupBox16_2;
    QGridLayout *gridLayout_19;
    QLabel *textLabel7_3;
    QComboBox *cbBIWSDI;
    QSpacerItem *spacerItem;
    QLabel *textLabel7_3_2;
    QComboBox *cbBIWSDI_ext;
    QGroupBox *groupBox16;
    QGridLayout *gridLayout_20;
    QGroupBox *groupBox18;
    QGridLayout *gridLayout_21;
    QLabel *textLabel8;
    QComboBox *cbLogo;
    QSpacerItem *spacerItem1;
    QLabel *textLabel8_2;
    QComboBox *cbZoom;
    QLabel *textLabel8_2_2;
    QSpinBox *sbHPAD;
    QLabel *textLabel8_2_2_2;
    QSpinBox *sbVPAD;
    QSpacerItem *spacerItem2;
    QLabel *textLabel7_2_2;
    QComboBox *cbLogPos;
    QLabel *textLabel7_4;
    QComboBox *cbBIWHDSDI_2;
    QSpacerItem *spacerItem3;
    QLabel *textLabel7_2_3;
    QComboBox *cbBIW_2_2;
    QLabel *textLabel7_4_2;
    QComboBox *cbBIWHDSDI_ext;
    QSpacerItem *spacerItem4;
    QLabel *textLabel7_2_3_2;
    QComboBox *cbHDBIW_size;
    // "Playlist"
    QWidget *TabPage_2;
    QGridLayout *gridLayout_22;
    QListWidget *lvPlaylist;
    QPushButton *pbUpdate;
    QPushButton *pbSend;
    QPushButton *pbGet;
    QPushButton *pbStart;
    QPushButton *pbDelete;
    // Buttons under the pages
    QGridLayout *gridLayout;
    QPushButton *pbSaveSettings;
    QPushButton *pbSaveDefaults;
    QPushButton *pbReboot;
    QPushButton *pbLoadSettings;
    QPushButton *pbSave;
    QPushButton *pbDiscard;
    QGridLayout *gridLayout_3;
    QSpacerItem *spacerItem5;
    QPushButton *pbClose;
    QSpacerItem *spacerItem6;

    void setupUi(QDialog *DlgKorvelSettings)
    {
        if (DlgKorvelSettings->objectName().isEmpty())
            DlgKorvelSettings->setObjectName(QString::fromUtf8("DlgKorvelSettings"));
        DlgKorvelSettings->resize(482, 613);

        gridLayout_4 = grid(DlgKorvelSettings, "gridLayout_4");
        twDeviceSettings = make<QTabWidget>(DlgKorvelSettings, "twDeviceSettings");

        // ---- "General"
        TabPage = make<QWidget>(nullptr, "TabPage");
        gridLayout_5 = grid(TabPage, "gridLayout_5");

        groupBox8 = make<QGroupBox>(TabPage, "groupBox8");
        gridLayout_6 = grid(groupBox8, "gridLayout_6");
        textLabel2_2_3 = label(groupBox8, "textLabel2_2_3");
        gridLayout_6->addWidget(textLabel2_2_3, 0, 0);
        cbTime = make<QComboBox>(groupBox8, "cbTime");
        gridLayout_6->addWidget(cbTime, 0, 1);
        textLabel2_2_2_3 = label(groupBox8, "textLabel2_2_2_3");
        gridLayout_6->addWidget(textLabel2_2_2_3, 1, 0);
        cbDrop = make<QComboBox>(groupBox8, "cbDrop");
        gridLayout_6->addWidget(cbDrop, 1, 1);
        gridLayout_5->addWidget(groupBox8, 0, 0);

        groupBox9_2_2 = make<QGroupBox>(TabPage, "groupBox9_2_2");
        gridLayout_7 = grid(groupBox9_2_2, "gridLayout_7");
        textLabel3_2_3 = label(groupBox9_2_2, "textLabel3_2_3");
        gridLayout_7->addWidget(textLabel3_2_3, 0, 0);
        cbInternal = make<QComboBox>(groupBox9_2_2, "cbInternal");
        gridLayout_7->addWidget(cbInternal, 0, 1);
        textLabel3_2 = label(groupBox9_2_2, "textLabel3_2");
        gridLayout_7->addWidget(textLabel3_2, 1, 0);
        sbHz = spin(groupBox9_2_2, "sbHz", -1375, 1375);
        gridLayout_7->addWidget(sbHz, 1, 1);
        textLabel3_2_2 = label(groupBox9_2_2, "textLabel3_2_2");
        gridLayout_7->addWidget(textLabel3_2_2, 2, 0);
        sbVt = spin(groupBox9_2_2, "sbVt", -100, 100);
        gridLayout_7->addWidget(sbVt, 2, 1);
        cbLock = make<QComboBox>(groupBox9_2_2, "cbLock");
        gridLayout_7->addWidget(cbLock, 3, 1);
        gridLayout_5->addWidget(groupBox9_2_2, 0, 1, 2, 1);

        groupBox12_2 = make<QGroupBox>(TabPage, "groupBox12_2");
        gridLayout_8 = grid(groupBox12_2, "gridLayout_8");
        textLabel6_2_2 = label(groupBox12_2, "textLabel6_2_2");
        gridLayout_8->addWidget(textLabel6_2_2, 0, 0);
        sbLatencyStop = spin(groupBox12_2, "sbLatencyStop", 0, 60);
        gridLayout_8->addWidget(sbLatencyStop, 0, 1);
        textLabel6_2 = label(groupBox12_2, "textLabel6_2");
        gridLayout_8->addWidget(textLabel6_2, 1, 0);
        sbLatencyPlay = spin(groupBox12_2, "sbLatencyPlay", 0, 60);
        gridLayout_8->addWidget(sbLatencyPlay, 1, 1);
        textLabel6_2_3 = label(groupBox12_2, "textLabel6_2_3");
        gridLayout_8->addWidget(textLabel6_2_3, 2, 0);
        sbLatencyLTC = spin(groupBox12_2, "sbLatencyLTC", 0, 60);
        gridLayout_8->addWidget(sbLatencyLTC, 2, 1);
        gridLayout_5->addWidget(groupBox12_2, 1, 0, 2, 1);

        groupBox9_3 = make<QGroupBox>(TabPage, "groupBox9_3");
        gridLayout_9 = grid(groupBox9_3, "gridLayout_9");
        textLabel3_3 = label(groupBox9_3, "textLabel3_3");
        gridLayout_9->addWidget(textLabel3_3, 0, 0);
        cbTypeAutostart = make<QComboBox>(groupBox9_3, "cbTypeAutostart");
        gridLayout_9->addWidget(cbTypeAutostart, 0, 1);
        textLabel3_3_2 = label(groupBox9_3, "textLabel3_3_2");
        gridLayout_9->addWidget(textLabel3_3_2, 1, 0);
        cbFileAutostart = make<QComboBox>(groupBox9_3, "cbFileAutostart");
        gridLayout_9->addWidget(cbFileAutostart, 1, 1);
        textLabel3_3_2_2 = label(groupBox9_3, "textLabel3_3_2_2");
        gridLayout_9->addWidget(textLabel3_3_2_2, 2, 0);
        cbModeAutostart = make<QComboBox>(groupBox9_3, "cbModeAutostart");
        gridLayout_9->addWidget(cbModeAutostart, 2, 1);
        gridLayout_5->addWidget(groupBox9_3, 2, 1, 2, 1);

        groupBox9_4 = make<QGroupBox>(TabPage, "groupBox9_4");
        gridLayout_10 = grid(groupBox9_4, "gridLayout_10");
        cbEmulationMode = make<QComboBox>(groupBox9_4, "cbEmulationMode");
        gridLayout_10->addWidget(cbEmulationMode, 0, 0);
        gridLayout_5->addWidget(groupBox9_4, 3, 0);

        groupBox9 = make<QGroupBox>(TabPage, "groupBox9");
        gridLayout_11 = grid(groupBox9, "gridLayout_11");
        cbLoop = make<QComboBox>(groupBox9, "cbLoop");
        gridLayout_11->addWidget(cbLoop, 0, 0);
        gridLayout_5->addWidget(groupBox9, 4, 0);

        gbVisualCues = make<QGroupBox>(TabPage, "gbVisualCues");
        gridLayout_12 = grid(gbVisualCues, "gridLayout_12");
        textLabel1_2_2 = label(gbVisualCues, "textLabel1_2_2");
        gridLayout_12->addWidget(textLabel1_2_2, 0, 0);
        cbWipeMode = make<QComboBox>(gbVisualCues, "cbWipeMode");
        gridLayout_12->addWidget(cbWipeMode, 0, 1, 1, 2);
        textLabel1 = label(gbVisualCues, "textLabel1");
        gridLayout_12->addWidget(textLabel1, 1, 0, 2, 1);
        sbWipeDelay = spin(gbVisualCues, "sbWipeDelay", 500, 4000, 100);
        gridLayout_12->addWidget(sbWipeDelay, 1, 1);
        textLabel1_3 = label(gbVisualCues, "textLabel1_3");
        gridLayout_12->addWidget(textLabel1_3, 1, 2);
        sbWipeDelayFrame = spin(gbVisualCues, "sbWipeDelayFrame", 500, 4000, 100);
        gridLayout_12->addWidget(sbWipeDelayFrame, 2, 1);
        textLabel1_3_2 = label(gbVisualCues, "textLabel1_3_2");
        gridLayout_12->addWidget(textLabel1_3_2, 2, 2);
        textLabel1_2 = label(gbVisualCues, "textLabel1_2");
        gridLayout_12->addWidget(textLabel1_2, 3, 0);
        cbWipeTrigger = make<QComboBox>(gbVisualCues, "cbWipeTrigger");
        gridLayout_12->addWidget(cbWipeTrigger, 3, 1, 1, 2);
        textLabel1_2_3 = label(gbVisualCues, "textLabel1_2_3");
        gridLayout_12->addWidget(textLabel1_2_3, 4, 0);
        cbWipePolarity = make<QComboBox>(gbVisualCues, "cbWipePolarity");
        gridLayout_12->addWidget(cbWipePolarity, 4, 1, 1, 2);
        textLabel1_2_3_2 = label(gbVisualCues, "textLabel1_2_3_2");
        gridLayout_12->addWidget(textLabel1_2_3_2, 5, 0);
        cbRetrigger = make<QComboBox>(gbVisualCues, "cbRetrigger");
        gridLayout_12->addWidget(cbRetrigger, 5, 1, 1, 2);
        gridLayout_5->addWidget(gbVisualCues, 4, 1, 3, 1);

        groupBox9_2 = make<QGroupBox>(TabPage, "groupBox9_2");
        gridLayout_13 = grid(groupBox9_2, "gridLayout_13");
        cbChaseMode = make<QComboBox>(groupBox9_2, "cbChaseMode");
        gridLayout_13->addWidget(cbChaseMode, 0, 0);
        textLabel3 = label(groupBox9_2, "textLabel3");
        gridLayout_13->addWidget(textLabel3, 0, 1);
        sbDrift = spin(groupBox9_2, "sbDrift", 0, 20);
        gridLayout_13->addWidget(sbDrift, 0, 2);
        gridLayout_5->addWidget(groupBox9_2, 5, 0);

        gbLocalRemoteswitch = make<QGroupBox>(TabPage, "gbLocalRemoteswitch");
        gridLayout_14 = grid(gbLocalRemoteswitch, "gridLayout_14");
        cbLocalRemoteSwitch = make<QComboBox>(gbLocalRemoteswitch, "cbLocalRemoteSwitch");
        gridLayout_14->addWidget(cbLocalRemoteSwitch, 0, 0);
        gridLayout_5->addWidget(gbLocalRemoteswitch, 6, 0);
        twDeviceSettings->addTab(TabPage, QString());

        // ---- "Audio / Video"
        tab = make<QWidget>(nullptr, "tab");
        gridLayout_15 = grid(tab, "gridLayout_15");

        groupBox15 = make<QGroupBox>(tab, "groupBox15");
        gridLayout_16 = grid(groupBox15, "gridLayout_16");
        textLabel4 = label(groupBox15, "textLabel4");
        gridLayout_16->addWidget(textLabel4, 0, 0);
        cbFormat = make<QComboBox>(groupBox15, "cbFormat");
        gridLayout_16->addWidget(cbFormat, 0, 1);
        textLabel4_2 = label(groupBox15, "textLabel4_2");
        gridLayout_16->addWidget(textLabel4_2, 1, 0, 1, 2);
        cbSidebar = make<QComboBox>(groupBox15, "cbSidebar");
        gridLayout_16->addWidget(cbSidebar, 2, 0, 1, 2);
        textLabel4_2_2 = label(groupBox15, "textLabel4_2_2");
        gridLayout_16->addWidget(textLabel4_2_2, 3, 0);
        cbSidebar_2 = make<QComboBox>(groupBox15, "cbSidebar_2");
        gridLayout_16->addWidget(cbSidebar_2, 3, 1);
        textLabel4_2_2_2 = label(groupBox15, "textLabel4_2_2_2");
        gridLayout_16->addWidget(textLabel4_2_2_2, 4, 0, 1, 2);
        cbOutputMode = make<QComboBox>(groupBox15, "cbOutputMode");
        gridLayout_16->addWidget(cbOutputMode, 5, 0, 1, 2);
        gridLayout_15->addWidget(groupBox15, 0, 0, 2, 1);

        groupBox14 = make<QGroupBox>(tab, "groupBox14");
        gridLayout_17 = grid(groupBox14, "gridLayout_17");
        textLabel5 = label(groupBox14, "textLabel5");
        gridLayout_17->addWidget(textLabel5, 0, 0);
        cbAudio = make<QComboBox>(groupBox14, "cbAudio");
        gridLayout_17->addWidget(cbAudio, 0, 1);
        textLabel5_2 = label(groupBox14, "textLabel5_2");
        gridLayout_17->addWidget(textLabel5_2, 0, 2);
        sbDelay = spin(groupBox14, "sbDelay", -30, 30);
        gridLayout_17->addWidget(sbDelay, 0, 3);
        textLabel5_3 = label(groupBox14, "textLabel5_3");
        gridLayout_17->addWidget(textLabel5_3, 1, 0);
        cbSpdif = make<QComboBox>(groupBox14, "cbSpdif");
        gridLayout_17->addWidget(cbSpdif, 1, 1);
        textLabel5_2_2 = label(groupBox14, "textLabel5_2_2");
        gridLayout_17->addWidget(textLabel5_2_2, 1, 2);
        sbVolume = spin(groupBox14, "sbVolume", -48, 12);
        gridLayout_17->addWidget(sbVolume, 1, 3);
        gridLayout_15->addWidget(groupBox14, 0, 1);

        groupBox12 = make<QGroupBox>(tab, "groupBox12");
        gridLayout_18 = grid(groupBox12, "gridLayout_18");
        textLabel4_2_3 = label(groupBox12, "textLabel4_2_3");
        gridLayout_18->addWidget(textLabel4_2_3, 0, 0, 1, 2);
        cbAnamorphic_2 = make<QComboBox>(groupBox12, "cbAnamorphic_2");
        gridLayout_18->addWidget(cbAnamorphic_2, 0, 2);
        textLabel6_3 = label(groupBox12, "textLabel6_3");
        gridLayout_18->addWidget(textLabel6_3, 1, 0);
        sbVbi_2 = spin(groupBox12, "sbVbi_2", 0, 4);
        gridLayout_18->addWidget(sbVbi_2, 1, 1, 1, 2);
        gridLayout_15->addWidget(groupBox12, 1, 1);

        groupBox16_2 = make<QGroupBox>(tab, "groupBox16_2");
        gridLayout_19 = grid(groupBox16_2, "gridLayout_19");
        textLabel7_3 = label(groupBox16_2, "textLabel7_3");
        gridLayout_19->addWidget(textLabel7_3, 0, 0);
        cbBIWSDI = make<QComboBox>(groupBox16_2, "cbBIWSDI");
        gridLayout_19->addWidget(cbBIWSDI, 0, 1);
        spacerItem = hspacer(40);
        gridLayout_19->addItem(spacerItem, 0, 2);
        textLabel7_3_2 = label(groupBox16_2, "textLabel7_3_2");
        gridLayout_19->addWidget(textLabel7_3_2, 0, 3);
        cbBIWSDI_ext = make<QComboBox>(groupBox16_2, "cbBIWSDI_ext");
        gridLayout_19->addWidget(cbBIWSDI_ext, 0, 4);
        gridLayout_15->addWidget(groupBox16_2, 2, 0, 1, 2);

        groupBox16 = make<QGroupBox>(tab, "groupBox16");
        gridLayout_20 = grid(groupBox16, "gridLayout_20");
        groupBox18 = make<QGroupBox>(groupBox16, "groupBox18");
        gridLayout_21 = grid(groupBox18, "gridLayout_21");
        textLabel8 = label(groupBox18, "textLabel8");
        gridLayout_21->addWidget(textLabel8, 0, 0);
        cbLogo = make<QComboBox>(groupBox18, "cbLogo");
        gridLayout_21->addWidget(cbLogo, 0, 1, 1, 3);
        spacerItem1 = hspacer(20);
        gridLayout_21->addItem(spacerItem1, 0, 4);
        textLabel8_2 = label(groupBox18, "textLabel8_2");
        gridLayout_21->addWidget(textLabel8_2, 0, 5);
        cbZoom = make<QComboBox>(groupBox18, "cbZoom");
        gridLayout_21->addWidget(cbZoom, 0, 6);
        textLabel8_2_2 = label(groupBox18, "textLabel8_2_2");
        gridLayout_21->addWidget(textLabel8_2_2, 1, 0);
        sbHPAD = spin(groupBox18, "sbHPAD", 0, 50, 5);
        gridLayout_21->addWidget(sbHPAD, 1, 1);
        textLabel8_2_2_2 = label(groupBox18, "textLabel8_2_2_2");
        gridLayout_21->addWidget(textLabel8_2_2_2, 1, 2);
        sbVPAD = spin(groupBox18, "sbVPAD", 0, 50, 5);
        gridLayout_21->addWidget(sbVPAD, 1, 3);
        spacerItem2 = hspacer(20);
        gridLayout_21->addItem(spacerItem2, 1, 4);
        textLabel7_2_2 = label(groupBox18, "textLabel7_2_2");
        gridLayout_21->addWidget(textLabel7_2_2, 1, 5);
        cbLogPos = make<QComboBox>(groupBox18, "cbLogPos");
        gridLayout_21->addWidget(cbLogPos, 1, 6);
        gridLayout_20->addWidget(groupBox18, 0, 0, 1, 5);
        textLabel7_4 = label(groupBox16, "textLabel7_4");
        gridLayout_20->addWidget(textLabel7_4, 1, 0);
        cbBIWHDSDI_2 = make<QComboBox>(groupBox16, "cbBIWHDSDI_2");
        gridLayout_20->addWidget(cbBIWHDSDI_2, 1, 1);
        spacerItem3 = hspacer(40);
        gridLayout_20->addItem(spacerItem3, 1, 2);
        textLabel7_2_3 = label(groupBox16, "textLabel7_2_3");
        gridLayout_20->addWidget(textLabel7_2_3, 1, 3);
        cbBIW_2_2 = make<QComboBox>(groupBox16, "cbBIW_2_2");
        gridLayout_20->addWidget(cbBIW_2_2, 1, 4);
        textLabel7_4_2 = label(groupBox16, "textLabel7_4_2");
        gridLayout_20->addWidget(textLabel7_4_2, 2, 0);
        cbBIWHDSDI_ext = make<QComboBox>(groupBox16, "cbBIWHDSDI_ext");
        gridLayout_20->addWidget(cbBIWHDSDI_ext, 2, 1);
        spacerItem4 = hspacer(40);
        gridLayout_20->addItem(spacerItem4, 2, 2);
        textLabel7_2_3_2 = label(groupBox16, "textLabel7_2_3_2");
        gridLayout_20->addWidget(textLabel7_2_3_2, 2, 3);
        cbHDBIW_size = make<QComboBox>(groupBox16, "cbHDBIW_size");
        gridLayout_20->addWidget(cbHDBIW_size, 2, 4);
        gridLayout_15->addWidget(groupBox16, 3, 0, 1, 2);
        twDeviceSettings->addTab(tab, QString());

        // ---- "Playlist"
        TabPage_2 = make<QWidget>(nullptr, "TabPage_2");
        gridLayout_22 = grid(TabPage_2, "gridLayout_22");
        lvPlaylist = make<QListWidget>(TabPage_2, "lvPlaylist");
        gridLayout_22->addWidget(lvPlaylist, 0, 0, 1, 2);
        pbUpdate = make<QPushButton>(TabPage_2, "pbUpdate");
        gridLayout_22->addWidget(pbUpdate, 1, 0, 1, 2);
        pbSend = make<QPushButton>(TabPage_2, "pbSend");
        gridLayout_22->addWidget(pbSend, 2, 0);
        pbGet = make<QPushButton>(TabPage_2, "pbGet");
        gridLayout_22->addWidget(pbGet, 2, 1);
        pbStart = make<QPushButton>(TabPage_2, "pbStart");
        gridLayout_22->addWidget(pbStart, 3, 0);
        pbDelete = make<QPushButton>(TabPage_2, "pbDelete");
        gridLayout_22->addWidget(pbDelete, 3, 1);
        twDeviceSettings->addTab(TabPage_2, QString());

        gridLayout_4->addWidget(twDeviceSettings, 0, 0);

        // ---- buttons
        gridLayout = new QGridLayout();
        gridLayout->setObjectName(QString::fromUtf8("gridLayout"));
        pbSaveSettings = make<QPushButton>(DlgKorvelSettings, "pbSaveSettings");
        gridLayout->addWidget(pbSaveSettings, 0, 0);
        pbSaveDefaults = make<QPushButton>(DlgKorvelSettings, "pbSaveDefaults");
        gridLayout->addWidget(pbSaveDefaults, 0, 1);
        pbReboot = make<QPushButton>(DlgKorvelSettings, "pbReboot");
        gridLayout->addWidget(pbReboot, 0, 2);
        pbLoadSettings = make<QPushButton>(DlgKorvelSettings, "pbLoadSettings");
        gridLayout->addWidget(pbLoadSettings, 1, 0);
        pbSave = make<QPushButton>(DlgKorvelSettings, "pbSave");
        gridLayout->addWidget(pbSave, 1, 1);
        pbDiscard = make<QPushButton>(DlgKorvelSettings, "pbDiscard");
        gridLayout->addWidget(pbDiscard, 1, 2);
        gridLayout_4->addLayout(gridLayout, 1, 0);

        gridLayout_3 = new QGridLayout();
        gridLayout_3->setObjectName(QString::fromUtf8("gridLayout_3"));
        spacerItem5 = new QSpacerItem(108, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        gridLayout_3->addItem(spacerItem5, 0, 0);
        pbClose = make<QPushButton>(DlgKorvelSettings, "pbClose");
        gridLayout_3->addWidget(pbClose, 0, 1);
        spacerItem6 = new QSpacerItem(138, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        gridLayout_3->addItem(spacerItem6, 0, 2);
        gridLayout_4->addLayout(gridLayout_3, 3, 0);

        retranslateUi(DlgKorvelSettings);

        twDeviceSettings->setCurrentIndex(1);

        QMetaObject::connectSlotsByName(DlgKorvelSettings);
    }

    void retranslateUi(QDialog *DlgKorvelSettings)
    {
        DlgKorvelSettings->setWindowTitle(tr("Dialog"));
        groupBox8->setTitle(tr("Time mode: "));
        textLabel2_2_3->setText(tr("Time :"));
        fill(cbTime, {"Timecode", "A Time"});
        textLabel2_2_2_3->setText(tr("Drop :"));
        fill(cbDrop, {"Off", "On"});
        groupBox9_2_2->setTitle(tr("Sync source: "));
        textLabel3_2_3->setText(tr("Source :"));
        fill(cbInternal, {"Sync In", "Internal", "LTC In"});
        textLabel3_2->setText(tr("HZ :"));
        textLabel3_2_2->setText(tr("VT :"));
        fill(cbLock, {"Lock HD", "Lock SD"});
        groupBox12_2->setTitle(QString());
        textLabel6_2_2->setText(tr("Stop :"));
        textLabel6_2->setText(tr("Play :"));
        textLabel6_2_3->setText(tr("LTC In :"));
        groupBox9_3->setTitle(tr("Autostart"));
        textLabel3_3->setText(tr("Type :"));
        fill(cbTypeAutostart, {"Unknown", "Playlist", "File", "Pattern"});
        textLabel3_3_2->setText(tr("Select :"));
        textLabel3_3_2_2->setText(tr("Mode :"));
        fill(cbModeAutostart, {"Play", "Pause"});
        groupBox9_4->setTitle(tr("Emulation mode"));
        fill(cbEmulationMode, {"Velmora", "DVW500", "BVW75"});
        groupBox9->setTitle(tr("Loop mode"));
        fill(cbLoop, {"On", "Off"});
        gbVisualCues->setTitle(tr("Visual cues"));
        textLabel1_2_2->setText(tr("Wipe mode :"));
        fill(cbWipeMode, {"Left to right", "Right to left", "Center"});
        textLabel1->setText(tr("Wipe duration :     or"));
        textLabel1_3->setText(tr("ms"));
        textLabel1_3_2->setText(tr("frames"));
        textLabel1_2->setText(tr("GPI trigger :"));
        fill(cbWipeTrigger, {"On", "Off"});
        textLabel1_2_3->setText(tr("GPI polarity :"));
        fill(cbWipePolarity, {"Rising edge", "Falling edge"});
        textLabel1_2_3_2->setText(tr("Re-Trigger :"));
        fill(cbRetrigger, {"Disabled", "Enabled"});
        groupBox9_2->setTitle(tr("Chase mode"));
        fill(cbChaseMode, {"Off", "On"});
        textLabel3->setText(tr("Drift :"));
        gbLocalRemoteswitch->setTitle(tr("Local/Remote switch"));
        fill(cbLocalRemoteSwitch, {"Disabled", "Enabled"});
        twDeviceSettings->setTabText(twDeviceSettings->indexOf(TabPage), tr("General"));

        groupBox15->setTitle(tr("Video: "));
        textLabel4->setText(tr("Format :"));
        fill(cbFormat, {"Auto", "PAL", "NTSC", "1080 59.94i", "1080 60i", "1080 25p", "1080 50i", "1080 23.98p",
                           "1080 24p", "720 59.94p", "720 60p", "1080 29.97p", "1080 30p", "1080 47.95i", "1080 48i",
                           "480 30", "480 29.97p", "576 25p", "480 24", "480 23.98p", "576 24", "720 29.97p",
                           "720 50p", "720 25p", "720 23.98p", "720 24p", "720 59.94i", "720 60i", "720 50i",
                           "720 47.95i", "720 48i", "480 59.94p", "480 60p", "2k 23.98p", "2k 24p", "2k 47.95i",
                           "2k 48i", "768 60p", "ERROR"});
        textLabel4_2->setText(tr("Aspect ratio :"));
        fill(cbSidebar, {"NONE", "SIDEBAR", "SIDEBAR_OVERSCAN", "PAN_AND_SCAN", "ANAMORPHIC", "PARTIAL_SIDEBAR",
                            "NONUNIFORM_SCALE", "GLASS_PRISM", "PRE_SIDEBARED", "PRE_PARTIAL_LETTERBOXED",
                            "CINEMASCOPE", "WATERGLASS", "BML_HD_16_9", "BML_HD_4_3", "BML_SD_16_9", "BML_SD_4_3",
                            "ANAMORPHIC_CROP", "ANAMORPHIC_NO_CROP", "PRE_SIDEBARRED_WATERGLASS",
                            "PRE_SIDEBARRED_TILT_AND_SCAN", "PRE_SIDEBARRED_SIDEBAR", "UNKNOWN"});
        textLabel4_2_2->setText(tr("Color space :"));
        fill(cbSidebar_2, {"NONE", "RGB", "YPbPr", "COMPUTER", "UNKNOWN"});
        textLabel4_2_2_2->setText(tr("Output mode :"));
        groupBox14->setTitle(tr("Audio: "));
        textLabel5->setText(tr("Audio :"));
        fill(cbAudio, {"Off", "On"});
        textLabel5_2->setText(tr("Delay :"));
        textLabel5_3->setText(tr("Spdif :"));
        fill(cbSpdif, {"Off", "On"});
        textLabel5_2_2->setText(tr("Vol :"));
        groupBox12->setTitle(QString());
        textLabel4_2_3->setText(tr("Aspect ratio :"));
        fill(cbAnamorphic_2, {"Off", "V-Narrow", "V-Wide", "G-Narrow", "V-Sp Wide", "G-Sp Wide", "V-Letter",
                                 "G-Letter", "V-PanScan", "G-PanScan", "Anamorphic", "Unknown"});
        textLabel6_3->setText(tr("VBI :"));
        groupBox16_2->setTitle(tr("SDI out: "));
        textLabel7_3->setText(tr("BIW :"));
        fill(cbBIWSDI, {"Off", "W/B", "B/W", "Unknown"});
        textLabel7_3_2->setText(tr("BIW Mode :"));
        fill(cbBIWSDI_ext, {"Normal", "Extended", "Unknown"});
        groupBox16->setTitle(tr("HDSDI out: "));
        groupBox18->setTitle(tr("Logo overlay: "));
        textLabel8->setText(tr("Name :"));
        textLabel8_2->setText(tr("Zoom :"));
        fill(cbZoom, {"Normal", "x2", "Unknown"});
        textLabel8_2_2->setText(tr("HPAD :"));
        textLabel8_2_2_2->setText(tr("VPAD :"));
        textLabel7_2_2->setText(tr("Position :"));
        fill(cbLogPos, {"Top Left", "Top Center", "Top Right", "Botttom Right", "Bottom Center", "Bottom Left",
                           "Unknown"});
        textLabel7_4->setText(tr("BIW :"));
        fill(cbBIWHDSDI_2, {"Off", "W/B", "While", "B/W", "Black", "Unknown"});
        textLabel7_2_3->setText(tr("Position :"));
        fill(cbBIW_2_2, {"Top Left", "Top Center", "Top Right", "Botttom Right", "Bottom Center", "Bottom Left",
                            "Unknown"});
        textLabel7_4_2->setText(tr("Mode :"));
        fill(cbBIWHDSDI_ext, {"Unknown", "Off", "On"});
        textLabel7_2_3_2->setText(tr("Size :"));
        fill(cbHDBIW_size, {"Auto", "Small", "Large", "Unknown"});
        twDeviceSettings->setTabText(twDeviceSettings->indexOf(tab), tr("Audio / Video"));

        pbUpdate->setText(tr("Update"));
        pbSend->setText(tr("Send"));
        pbGet->setText(tr("Get"));
        pbStart->setText(tr("Start"));
        pbDelete->setText(tr("Delete"));
        twDeviceSettings->setTabText(twDeviceSettings->indexOf(TabPage_2), tr("Playlist"));

        pbSaveSettings->setToolTip(tr("Transfer all settings to device"));
        pbSaveSettings->setText(tr("Apply"));
        pbSaveDefaults->setToolTip(tr("Transfer all settings to device and save to flash"));
        pbSaveDefaults->setText(tr("Save as defaults"));
        pbReboot->setText(tr("Reboot device"));
        pbLoadSettings->setToolTip(tr("Load settings file from Pc to device"));
        pbLoadSettings->setText(tr("Load..."));
        pbSave->setToolTip(tr("Export current settings to file"));
        pbSave->setText(tr("Save..."));
        pbDiscard->setToolTip(tr("Read settings from device"));
        pbDiscard->setText(tr("Discard"));
        pbClose->setText(tr("Close"));
    }

private:
    static QString tr(const char *text) { return QCoreApplication::translate("DlgKorvelSettings", text); }

    template <typename W> static W *make(QWidget *parent, const char *name)
    {
        W *w = new W(parent);
        w->setObjectName(QString::fromUtf8(name));
        return w;
    }
    static QGridLayout *grid(QWidget *owner, const char *name)
    {
        auto *g = new QGridLayout(owner);
        g->setObjectName(QString::fromUtf8(name));
        return g;
    }
    static QLabel *label(QWidget *parent, const char *name)
    {
        QLabel *l = make<QLabel>(parent, name);
        l->setWordWrap(false);
        return l;
    }
    static QSpinBox *spin(QWidget *parent, const char *name, int minimum, int maximum, int step = 1)
    {
        QSpinBox *s = make<QSpinBox>(parent, name);
        s->setRange(minimum, maximum);
        s->setSingleStep(step);
        return s;
    }
    static QSpacerItem *hspacer(int width)
    {
        return new QSpacerItem(width, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    }
    static void fill(QComboBox *combo, std::initializer_list<const char *> items)
    {
        QStringList texts;
        for (const char *item : items)
            texts << tr(item);
        combo->clear();
        combo->insertItems(0, texts);
    }
};

namespace Ui {
class DlgKorvelSettings : public Ui_DlgKorvelSettings
{
};
} // namespace Ui
