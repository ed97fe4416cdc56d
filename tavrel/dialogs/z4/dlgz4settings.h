#pragma once

// The settings dialog of a Z4 unit: one record per settings page, a tab per
// page, normal mode (the General tab with the most used settings of pages 0,
// 2 and 5) and expert mode (every tab), Commit and Refresh per page, the
// exchanges with the unit and the settings file. Modeless; the main window
// keeps one for its lifetime.

#include "ui_dlgz4settings.h"
#include "dialogs/z4/z4settingsfile.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <initializer_list>

class DialogHost;
class QComboBox;
struct DeviceLink;

// The item a setting's list shows for a value the unit did not give.
inline const QString kZ4UndefinedItem = QStringLiteral("Undefined");

class DlgZ4Settings : public QDialog
{
    Q_OBJECT

public:
    // The unit is reached through `host` (its current device); `parent` owns
    // the dialog.
    explicit DlgZ4Settings(DialogHost *host, QWidget *parent = nullptr);
    ~DlgZ4Settings() override;

    DlgZ4Settings(const DlgZ4Settings &) = delete;
    DlgZ4Settings &operator=(const DlgZ4Settings &) = delete;

    // Reads every page from the current unit and shows them.
    void loadFromDevice();

public slots:
    // Only hides the dialog: records, flags, mode and title stay.
    void reject() override;

protected:
    void changeEvent(QEvent *e) override;

    virtual void showPage(int page, const quint8 *record);
    virtual void readPage(int page, quint8 *record);
    virtual void buildPages();
    virtual bool getPageFromDevice(int page, quint8 *record);
    // Selects the list's last item, appending "Undefined" first unless the
    // last item already is.
    virtual void selectUndefined(QComboBox *combo);
    virtual void showAllPages();
    virtual void readAllPages();
    virtual void loadFile(const QString &path);
    virtual void saveFile(const QString &path);
    virtual void commitAllPages();
    virtual void updateTabs();
    virtual void getAllPagesFromDevice();
    virtual void refreshPage(int page);
    virtual void commitPage(int page);

    Ui_DlgZ4Settings ui;
    z4::PageRecords pageRecords;
    int pageSizes[z4::kPageCount] = {};
    bool filling = false;
    bool expert = false;
    QString fileName;
    int tabCount = 0;
    struct Tab
    {
        QWidget *widget = nullptr;
        QString text;
    };
    Tab tabs[10];
    bool modified[z4::kPageCount] = {};
    // Pages whose record came from the unit or a file; nothing else may be
    // sent or saved.
    z4::PageFlags known{};
    // Pages shown at least once (their widgets then reflect the record).
    z4::PageFlags shown{};

private slots:
    void on_pbCommit0_clicked();
    void on_pbCommit1_clicked();
    void on_pbCommit2_clicked();
    void on_pbCommit3_clicked();
    void on_pbCommit4_clicked();
    void on_pbCommit5_clicked();
    void on_pbCommit6_clicked();
    void on_pbCommit8_clicked();
    void on_pbCommit9_clicked();
    void on_pbCommit10_clicked();
    void on_pbRefresh0_clicked();
    void on_pbRefresh1_clicked();
    void on_pbRefresh2_clicked();
    void on_pbRefresh3_clicked();
    void on_pbRefresh4_clicked();
    void on_pbRefresh5_clicked();
    void on_pbRefresh6_clicked();
    void on_pbRefresh8_clicked();
    void on_pbRefresh9_clicked();
    void on_pbRefresh10_clicked();
    void on_pbRefreshAll_clicked();
    void on_pb_ExportToDevice_2_clicked();
    void on_pbSaveDefaults_clicked();
    void on_pbDiscard_clicked();
    void on_pb_SaveAs_clicked();
    void on_pb_Open_clicked();
    void on_pbExpertMode_toggled(bool checked);

    void on_item_0_3_activated(int index);
    void on_item_0_7_activated(int index);
    void on_item_2_5_activated(int index);
    void on_item_2_5_2_activated(int index);
    void on_item_5_0_activated(int index);
    void on_item_5_0_2_activated(int index);
    void on_item_8_1_activated(int index);

    void on_item_0_0_activated(int index);
    void on_item_0_2_activated(int index);
    void on_item_0_5_activated(int index);
    void on_item_0_6_activated(int index);
    void on_item_0_9_activated(int index);
    void on_item_0_10_activated(int index);
    void on_item_0_11_activated(int index);
    void on_item_1_0_activated(int index);
    void on_item_1_2_activated(int index);
    void on_item_1_3_activated(int index);
    void on_item_1_4_activated(int index);
    void on_item_1_5_activated(int index);
    void on_item_1_6_activated(int index);
    void on_item_1_7_activated(int index);
    void on_item_1_1_valueChanged(int value);
    void on_item_2_4_activated(int index);
    void on_item_2_6_activated(int index);
    void on_item_2_7_activated(int index);
    void on_item_2_0_valueChanged(int value);
    void on_item_2_1_valueChanged(int value);
    void on_item_3_8_activated(int index);
    void on_item_3_1_valueChanged(int value);
    void on_item_3_2_valueChanged(int value);
    void on_item_3_3_valueChanged(int value);
    void on_item_3_4_valueChanged(int value);
    void on_item_3_5_valueChanged(int value);
    void on_item_3_6_valueChanged(int value);
    void on_item_3_7_valueChanged(int value);
    void on_item_4_1_activated(int index);
    void on_item_4_5_activated(int index);
    void on_item_4_4_valueChanged(int value);
    void on_item_4_6_valueChanged(int value);
    void on_item_4_7_valueChanged(int value);
    void on_item_4_9_valueChanged(int value);
    void on_item_5_2_activated(int index);
    void on_item_5_1_valueChanged(int value);
    void on_item_6_1_activated(int index);
    void on_item_6_2_activated(int index);
    void on_item_6_3_activated(int index);
    void on_item_6_4_activated(int index);
    void on_item_6_0_valueChanged(int value);
    void on_item_8_0_activated(int index);
    void on_item_8_2_activated(int index);
    void on_item_8_3_activated(int index);
    void on_item_8_5_activated(int index);
    void on_item_8_10_activated(int index);
    void on_item_8_11_activated(int index);
    void on_item_9_0_valueChanged(int value);
    void on_item_9_1_valueChanged(int value);
    void on_item_9_2_valueChanged(int value);
    void on_item_9_3_valueChanged(int value);
    void on_item_9_4_valueChanged(int value);
    void on_item_9_5_valueChanged(int value);
    void on_item_9_6_valueChanged(int value);
    void on_item_9_7_valueChanged(int value);
    void on_item_10_4_activated(int index);
    void on_item_10_6_activated(int index);
    void on_item_10_7_activated(int index);
    void on_item_10_9_activated(int index);
    void on_item_10_11_activated(int index);
    void on_item_10_12_activated(int index);

private:
    // The link of the current unit when it is connected, else null.
    DeviceLink *connectedLink() const;
    // False, with a message, unless every page named came from the unit or a
    // file.
    bool requireKnown(std::initializer_list<int> pages);
    bool requireAllKnown();
    // Shows the errors gathered by the last action in one message.
    void reportErrors();
    void itemChanged(int page);
    void commitPages(std::initializer_list<int> pages);
    void refreshPages(std::initializer_list<int> pages);
    // Writes and applies one page from its record; false on a failure.
    bool sendPage(DeviceLink *link, int page);
    // "A-Time drop" offered in the Time Mode list or withdrawn for a video
    // standard code.
    void applyDropFrameRule(int code);
    void setPortLists(int emulation);
    void copyTwin(QComboBox *from, QComboBox *to);
    // The item at `index`, or "Undefined" for a negative index.
    void selectIndex(QComboBox *combo, int index);
    // The item with exactly this text, or "Undefined" when there is none.
    void selectText(QComboBox *combo, const QString &text);

    void showPage0(const quint8 *r);
    void showPage1(const quint8 *r);
    void showPage2(const quint8 *r);
    void showPage3(const quint8 *r);
    void showPage4(const quint8 *r);
    void showPage5(const quint8 *r);
    void showPage6(const quint8 *r);
    void showPage8(const quint8 *r);
    void showPage9(const quint8 *r);
    void showPage10(const quint8 *r);
    void readPage0(quint8 *r);
    void readPage1(quint8 *r);
    void readPage2(quint8 *r);
    void readPage3(quint8 *r);
    void readPage4(quint8 *r);
    void readPage5(quint8 *r);
    void readPage6(quint8 *r);
    void readPage8(quint8 *r);
    void readPage9(quint8 *r);
    void readPage10(quint8 *r);
    void buildPage0();
    void buildPages12();
    void buildPages34();
    void buildPages56();
    void buildPage8();
    void buildPages910();

    DialogHost *m_host = nullptr;
    QStringList m_errors;
};
