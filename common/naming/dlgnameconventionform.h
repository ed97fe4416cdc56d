#pragma once

// The naming dialog's widget tree: a group box with the coloured title line,
// the film title, fifteen coded-field combos and the date in a 16-row grid,
// and the Ok and Cancel row under it. No behaviour of its own; the dialog
// inherits it and its slots are bound by object name.

#include <QtCore/QVariant>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>

class Ui_DlgNameConvention
{
public:
    QGridLayout *gridLayout_3;
    QGroupBox *gb_naming_convention;
    QGridLayout *gridLayout_2;
    QLabel *label_clip_title;
    QLabel *label_clip_title_name;
    QLabel *label_film_title;
    QLineEdit *le_film_title;
    QLabel *label_content_type;
    QComboBox *cb_content_type;
    QLabel *label_content_type_version;
    QComboBox *cb_content_type_version;
    QLabel *label_content_type_identifier;
    QComboBox *cb_content_type_identifier;
    QLabel *label_projector_aspect_ratio;
    QComboBox *cb_projector_aspect_ratio;
    QLabel *label_language_audio;
    QComboBox *cb_language_audio;
    QLabel *label_language_subtitle;
    QComboBox *cb_language_subtitle;
    QLabel *label_territory;
    QComboBox *cb_territory;
    QLabel *label_rating;
    QComboBox *cb_rating;
    QLabel *label_audio_type;
    QComboBox *cb_audio_type;
    QLabel *label_narrative_description;
    QComboBox *cb_narrative_description;
    QLabel *label_resolution;
    QComboBox *cb_resolution;
    QLabel *label_studio;
    QComboBox *cb_studio;
    QLabel *label_date;
    QDateEdit *de_date;
    QLabel *label_facility;
    QComboBox *cb_facility;
    QLabel *label_3d_specs;
    QComboBox *cb_3d_specs;
    QLabel *label_package_type;
    QComboBox *cb_package_type;
    QGridLayout *gridLayout;
    QSpacerItem *spacer_left;
    QPushButton *pb_ok;
    QPushButton *pb_cancel;
    QSpacerItem *spacer_right;

    // Builds the tree on `dialog`, sets its texts, then binds the dialog's
    // on_<object>_<signal> slots; nothing is bound while the combos fill.
    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);
};

namespace Ui
{
class DlgNameConvention : public Ui_DlgNameConvention
{
};
} // namespace Ui
