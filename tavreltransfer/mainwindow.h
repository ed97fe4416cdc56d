#pragma once

// TavrelTransfer's window: the sources, the clip database manager, the
// profiles, the task list and the device list of one run.

#include "ui_mainwindow.h"

#include <QMainWindow>

class MainWindow : public QMainWindow, public Ui::MainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // --- set-up and window state ---
    // --- end set-up and window state ---

    // --- start-up modes and hand-off ---
    // --- end start-up modes and hand-off ---

    // --- source list, editing and default profiles ---
    // --- end source list, editing and default profiles ---

    // --- forms and widgets ---
    // The form's texts again, for a language change: the combo boxes that
    // have items in the form get exactly those items back (the window refills
    // its own lists afterwards). Hides the form's own, which only renames.
    void retranslateUi(QMainWindow *window);
    // --- end forms and widgets ---
};
