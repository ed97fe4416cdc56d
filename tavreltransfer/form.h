#pragma once

// The form of TavrelTransfer's window beyond what the generated code does:
// its retranslation puts the form's own combo box items back.

#include "ui_mainwindow.h"

// Sets every text of the form again. The combo boxes that have items in the
// form get exactly those items back, whatever the window put into them; the
// ones without form items keep theirs.
void retranslateForm(Ui::MainWindow &form, QMainWindow *window);
