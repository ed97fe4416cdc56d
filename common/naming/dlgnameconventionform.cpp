// Builds the naming dialog's form: widgets, grid cells, field colours and the
// combo items. Every field has one colour, shared with the coloured title.

#include "naming/dlgnameconventionform.h"

#include "naming/namingtables.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>
#include <QStringList>

namespace
{

// Translation context for each text looked up here. It has to equal the context the translations
// are stored under; on a mismatch the lookup finds nothing and returns the source text, so the
// form silently stays untranslated.
const char *const kContext = "DlgNameConvention";

// Needed because the form class is no QObject and has no tr() of its own. The lookup goes by the
// text's content, so it serves the item texts of the naming tables as well as the literals below.
QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text, nullptr);
}

// The title line's size; no family is named, so the application font's is
// used (the old Windows dialog font does not exist here).
const char *const kTitleStyle = "font-size: 12pt;";

// Sets one role in the active, inactive and disabled groups together, so the colour does not
// change when the window loses focus or the widget is disabled.
void setAllGroups(QPalette &palette, QPalette::ColorRole role, const QColor &color)
{
    const QBrush brush(color, Qt::SolidPattern);
    for (auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        palette.setBrush(group, role, brush);
}

// A field's palette: its colour on window text, text and button text in
// every group (a disabled combo keeps it), optionally on the link role.
QPalette fieldPalette(const QColor &field, const QColor &link = QColor())
{
    // Starts from the default palette, so roles not set below keep the application's colours.
    QPalette palette;
    setAllGroups(palette, QPalette::WindowText, field);
    setAllGroups(palette, QPalette::Text, field);
    setAllGroups(palette, QPalette::ButtonText, field);
    // The default argument is an invalid colour, which means the link role is left as it was.
    if (link.isValid())
        setAllGroups(palette, QPalette::Link, link);
    return palette;
}

// Button, window and disabled base in one grey, active and inactive base white.
void setSurface(QPalette &palette, const QColor &grey)
{
    // Touches only the background roles, so it can follow fieldPalette() without disturbing the
    // field's text colours.
    setAllGroups(palette, QPalette::Button, grey);
    setAllGroups(palette, QPalette::Window, grey);
    palette.setBrush(QPalette::Active, QPalette::Base, QBrush(Qt::white, Qt::SolidPattern));
    palette.setBrush(QPalette::Inactive, QPalette::Base, QBrush(Qt::white, Qt::SolidPattern));
    // The grey base is what marks a disabled field, since its text keeps the field colour in that
    // state too.
    palette.setBrush(QPalette::Disabled, QPalette::Base, QBrush(grey, Qt::SolidPattern));
}

// The date's selected section keeps the usual highlight text colour; in the
// field colour it vanishes into the highlight.
const char *const kDateStyle = " selection-color: palette(highlighted-text);";
// An open list's highlighted row is drawn on the style sheet's light
// selection, where the highlight text colour (white) vanishes: it gets the
// dark text the programs' other lists show there.
const char *const kListStyle = " selection-color: black;";

// Turns a colour into a style sheet declaration: (255, 170, 0) becomes "color: rgb(255, 170, 0);".
// The closing semicolon lets callers append a further declaration directly. Alpha is dropped.
QString colourStyle(const QColor &c)
{
    return QStringLiteral("color: rgb(%1, %2, %3);").arg(c.red()).arg(c.green()).arg(c.blue());
}

// Creates the right-aligned label for a row, owned by the parent. Its text stays empty until
// retranslateUi() sets it.
QLabel *rowLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    return label;
}

// Creates an empty combo owned by the parent; retranslateUi() fills it later. The object name is
// part of the contract with the dialog, because its slots are found by that name.
QComboBox *fieldCombo(QWidget *parent, const char *name, const QPalette &palette, const QColor &field)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setPalette(palette);
    // The colour is given here as well as in the palette because a style sheet overrides palette
    // colours. The declarations have no selector, so they also reach the combo's child widgets,
    // and with them the open list.
    combo->setStyleSheet(colourStyle(field) + QLatin1String(kListStyle));
    combo->setEditable(false);
    return combo;
}

// The programs' style sheet gives a combo box with a styled drop-down
// button a size hint without its texts: it is made wide enough for the
// longest item here, whatever the style adds around the text.
void fitToLongestItem(QComboBox *combo)
{
    // Applies the style and style sheet now; before that the font metrics might belong to a font
    // the combo will not be drawn with.
    combo->ensurePolished();
    int longest = 0;
    for (int i = 0; i < combo->count(); ++i)
        longest = std::max(longest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
    // The room the style needs for frame and button is found by asking for the text field inside a
    // box of known width. The rectangle must be set after initFrom(), which fills in the widget's
    // own current one.
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.rect = QRect(0, 0, 1000, combo->sizeHint().height());
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    // Longest text, plus what the style takes, plus 2 pixels of slack. If the style leaves 970 of
    // the 1000 pixels for text and the longest item is 200 wide, the minimum is 200 + 1000 - 970 +
    // 2 = 232. It is only a minimum, so the layout may still stretch the combo.
    combo->setMinimumWidth(longest + option.rect.width() - field.width() + 2);
}

// Items go in unsorted, in the order of namingItems(), so a combo index is a position in that list
// whatever the language. Sorting or skipping an item here would break that match.
void fillCombo(QComboBox *combo, NamingField field)
{
    QStringList texts;
    for (const NamingItem &item : namingItems(field))
        texts << tr(item.text);
    // Without this a second retranslateUi() would append every item again. Clearing also drops the
    // current choice, and filling the empty combo selects the first item.
    combo->clear();
    combo->insertItems(0, texts);
    // Has to come after the insertion, as it measures the items present.
    fitToLongestItem(combo);
}

} // namespace

// Run this once per dialog, before anything uses the widget pointers: they have no value until it
// assigns them. The widgets belong to the dialog through their parents, so nothing here needs
// deleting by hand.
void Ui_DlgNameConvention::setupUi(QDialog *dialog)
{
    // A name the caller has already given the dialog is kept.
    if (dialog->objectName().isEmpty())
        dialog->setObjectName("DlgNameConvention");
    // A starting size only; the minimum widths that fitToLongestItem() sets can make the layout
    // demand more.
    dialog->resize(785, 495);
    dialog->setStyleSheet(QString());

    gridLayout_3 = new QGridLayout(dialog);
    gridLayout_3->setObjectName("gridLayout_3");
    gb_naming_convention = new QGroupBox(dialog);
    gb_naming_convention->setObjectName("gb_naming_convention");
    gb_naming_convention->setAutoFillBackground(false);
    gb_naming_convention->setStyleSheet(QString());
    gridLayout_2 = new QGridLayout(gb_naming_convention);
    gridLayout_2->setObjectName("gridLayout_2");
    QWidget *box = gb_naming_convention;

    // Row 0: the coloured title, in column 1 alone.
    label_clip_title = rowLabel(box, "label_clip_title");
    label_clip_title->setStyleSheet(QString::fromLatin1(kTitleStyle));
    gridLayout_2->addWidget(label_clip_title, 0, 0, 1, 1);
    label_clip_title_name = new QLabel(box);
    label_clip_title_name->setObjectName("label_clip_title_name");
    label_clip_title_name->setStyleSheet(QString::fromLatin1(kTitleStyle));
    // The label decides by content: a title with colour markup is drawn as rich text, one without
    // markup as plain text.
    label_clip_title_name->setTextFormat(Qt::AutoText);
    gridLayout_2->addWidget(label_clip_title_name, 0, 1, 1, 1);

    // Row 1: the film title, red from its palette alone. It holds the 14
    // characters that a parsed title keeps, so nothing typed is lost later.
    label_film_title = rowLabel(box, "label_film_title");
    label_film_title->setLayoutDirection(Qt::LeftToRight);
    gridLayout_2->addWidget(label_film_title, 1, 0, 1, 1);
    le_film_title = new QLineEdit(box);
    le_film_title->setObjectName("le_film_title");
    le_film_title->setMinimumSize(QSize(0, 0));
    QPalette filmPalette = fieldPalette(QColor(255, 0, 0));
    setSurface(filmPalette, QColor(165, 165, 165));
    le_film_title->setPalette(filmPalette);
    QFont filmFont;
    filmFont.setWeight(QFont::Normal);
    le_film_title->setFont(filmFont);
    le_film_title->setAutoFillBackground(false);
    le_film_title->setStyleSheet(QString());
    // The limit also cuts text set by the program, so it holds for the initial text in
    // retranslateUi() as well.
    le_film_title->setMaxLength(14);
    gridLayout_2->addWidget(le_film_title, 1, 1, 1, 5);

    // Row 2: content type, version and identifier side by side.
    const QColor contentColour(0, 0, 255);
    // One palette for all three combos of this row, which therefore appear as a single colour
    // group.
    const QPalette contentPalette = fieldPalette(contentColour);
    label_content_type = rowLabel(box, "label_content_type");
    gridLayout_2->addWidget(label_content_type, 2, 0, 1, 1);
    cb_content_type = fieldCombo(box, "cb_content_type", contentPalette, contentColour);
    gridLayout_2->addWidget(cb_content_type, 2, 1, 1, 1);
    label_content_type_version = rowLabel(box, "label_content_type_version");
    gridLayout_2->addWidget(label_content_type_version, 2, 2, 1, 1);
    cb_content_type_version = fieldCombo(box, "cb_content_type_version", contentPalette, contentColour);
    gridLayout_2->addWidget(cb_content_type_version, 2, 3, 1, 1);
    label_content_type_identifier = rowLabel(box, "label_content_type_identifier");
    gridLayout_2->addWidget(label_content_type_identifier, 2, 4, 1, 1);
    cb_content_type_identifier = fieldCombo(box, "cb_content_type_identifier", contentPalette, contentColour);
    gridLayout_2->addWidget(cb_content_type_identifier, 2, 5, 1, 1);

    // Rows 3 to 15: one field each, spanning columns 1 to 5.
    auto row = [&](int r, QLabel *&label, const char *labelName, QComboBox *&combo, const char *comboName,
                   const QPalette &palette, const QColor &colour) {
        // The label and combo parameters are references to the form's own pointers, so these
        // assignments fill the members that retranslateUi() and the dialog use afterwards.
        label = rowLabel(box, labelName);
        gridLayout_2->addWidget(label, r, 0, 1, 1);
        combo = fieldCombo(box, comboName, palette, colour);
        gridLayout_2->addWidget(combo, r, 1, 1, 5);
    };

    const QColor ratioColour(0, 170, 0);
    // The surface is set on top of the field palette; the other combos keep the application's
    // background colours.
    QPalette ratioPalette = fieldPalette(ratioColour);
    setSurface(ratioPalette, QColor(241, 239, 226));
    row(3, label_projector_aspect_ratio, "label_projector_aspect_ratio", cb_projector_aspect_ratio,
        "cb_projector_aspect_ratio", ratioPalette, ratioColour);

    const QColor languageColour(255, 170, 0);
    const QPalette languagePalette = fieldPalette(languageColour);
    row(4, label_language_audio, "label_language_audio", cb_language_audio, "cb_language_audio", languagePalette,
        languageColour);
    row(5, label_language_subtitle, "label_language_subtitle", cb_language_subtitle, "cb_language_subtitle",
        languagePalette, languageColour);

    // Territory and rating: the link colour differs a little from the text's.
    const QColor territoryColour(170, 85, 255);
    const QPalette territoryPalette = fieldPalette(territoryColour, QColor(175, 85, 255));
    row(6, label_territory, "label_territory", cb_territory, "cb_territory", territoryPalette, territoryColour);
    row(7, label_rating, "label_rating", cb_rating, "cb_rating", territoryPalette, territoryColour);

    const QColor audioColour(0, 255, 255);
    const QPalette audioPalette = fieldPalette(audioColour);
    row(8, label_audio_type, "label_audio_type", cb_audio_type, "cb_audio_type", audioPalette, audioColour);
    row(9, label_narrative_description, "label_narrative_description", cb_narrative_description,
        "cb_narrative_description", audioPalette, audioColour);

    const QColor resolutionColour(25, 0, 127);
    row(10, label_resolution, "label_resolution", cb_resolution, "cb_resolution",
        fieldPalette(resolutionColour, resolutionColour), resolutionColour);
    const QColor studioColour(170, 77, 105);
    row(11, label_studio, "label_studio", cb_studio, "cb_studio", fieldPalette(studioColour, studioColour),
        studioColour);

    const QColor dateColour(127, 132, 95);
    // Laid out by hand because row() builds combos only. It uses the same cells as the other rows
    // and takes row 12, between studio at 11 and facility at 13.
    label_date = rowLabel(box, "label_date");
    gridLayout_2->addWidget(label_date, 12, 0, 1, 1);
    de_date = new QDateEdit(box);
    de_date->setObjectName("de_date");
    de_date->setPalette(fieldPalette(dateColour, dateColour));
    de_date->setStyleSheet(colourStyle(dateColour) + QLatin1String(kDateStyle));
    // Set before the slots are bound, so this starting date is not reported to the dialog as a
    // change.
    de_date->setDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0)));
    de_date->setCalendarPopup(true);
    gridLayout_2->addWidget(de_date, 12, 1, 1, 5);

    const QColor facilityColour(13, 43, 111);
    row(13, label_facility, "label_facility", cb_facility, "cb_facility", fieldPalette(facilityColour, facilityColour),
        facilityColour);
    const QColor specsColour(255, 0, 255);
    row(14, label_3d_specs, "label_3d_specs", cb_3d_specs, "cb_3d_specs", fieldPalette(specsColour), specsColour);

    const QColor packageColour(0, 0, 52);
    row(15, label_package_type, "label_package_type", cb_package_type, "cb_package_type",
        fieldPalette(packageColour, packageColour), packageColour);
    QFont packageFont;
    // The font must be in place before retranslateUi() runs, because fitToLongestItem() measures
    // the package texts in it.
    packageFont.setPointSize(8);
    packageFont.setKerning(true);
    cb_package_type->setFont(packageFont);
    cb_package_type->setMouseTracking(false);
    cb_package_type->setAcceptDrops(false);
    cb_package_type->setFrame(true);

    gridLayout_3->addWidget(gb_naming_convention, 0, 0, 1, 1);

    // Created without a parent; the addLayout() call below hands it to the outer grid, which then
    // owns it and its spacers.
    gridLayout = new QGridLayout();
    gridLayout->setObjectName("gridLayout");
    // This spacer and its partner on the right both expand, which keeps the two buttons near the
    // middle when the dialog is widened.
    spacer_left = new QSpacerItem(218, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    gridLayout->addItem(spacer_left, 0, 0, 1, 1);
    pb_ok = new QPushButton(dialog);
    pb_ok->setObjectName("pb_ok");
    pb_ok->setStyleSheet(QString());
    gridLayout->addWidget(pb_ok, 0, 1, 1, 1);
    pb_cancel = new QPushButton(dialog);
    pb_cancel->setObjectName("pb_cancel");
    pb_cancel->setStyleSheet(QString());
    gridLayout->addWidget(pb_cancel, 0, 2, 1, 1);
    spacer_right = new QSpacerItem(268, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    gridLayout->addItem(spacer_right, 0, 3, 1, 1);
    gridLayout_3->addLayout(gridLayout, 1, 0, 1, 1);

    // Texts and items first, binding last: filling the combos runs no slot.
    retranslateUi(dialog);
    // Matches child object names to slot names: a change of index in cb_studio runs
    // on_cb_studio_currentIndexChanged(int). Children must exist and be named by now, and renaming
    // one without its slot cuts the connection while the code still compiles.
    QMetaObject::connectSlotsByName(dialog);
}

// Sets every text and refills every combo, so it needs the whole widget tree. A call after
// setupUi() finds the slots bound: each combo falls back to its first item and reports the change,
// and the film title is overwritten, so the dialog's choices must be shown again afterwards.
void Ui_DlgNameConvention::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(tr("DC Naming"));
    gb_naming_convention->setTitle(QString());
    label_clip_title->setText(tr("Clip Title:"));
    label_clip_title_name->setText(tr("TextLabel"));
    label_film_title->setText(tr("Film Title:"));
#if QT_CONFIG(accessibility)
    le_film_title->setAccessibleDescription(QString());
#endif
    le_film_title->setText(tr("TAVREL "));

    label_content_type->setText(tr("Content Type:"));
    // The field named in each of these calls must be the one the combo's slot handles. A mix-up
    // would show one list while the index is read against another.
    fillCombo(cb_content_type, NamingField::ContentType);
    label_content_type_version->setText(tr("Version:"));
    fillCombo(cb_content_type_version, NamingField::Version);
    label_content_type_identifier->setText(tr("Identifier:"));
    fillCombo(cb_content_type_identifier, NamingField::Identifier);
    label_projector_aspect_ratio->setText(tr("Projector Aspect Ratio:"));
    fillCombo(cb_projector_aspect_ratio, NamingField::AspectRatio);
    label_language_audio->setText(tr("Language Audio:"));
    fillCombo(cb_language_audio, NamingField::LanguageAudio);
    label_language_subtitle->setText(tr("Language Subtitle:"));
    fillCombo(cb_language_subtitle, NamingField::LanguageSubtitle);
    label_territory->setText(tr("Territory:"));
    fillCombo(cb_territory, NamingField::Territory);
    label_rating->setText(tr("Rating:"));
    fillCombo(cb_rating, NamingField::Rating);
    label_audio_type->setText(tr("Audio Type:"));
    fillCombo(cb_audio_type, NamingField::AudioType);
    label_narrative_description->setText(tr("Narrative Description:"));
    fillCombo(cb_narrative_description, NamingField::NarrativeDescription);
    label_resolution->setText(tr("Resolution:"));
    fillCombo(cb_resolution, NamingField::Resolution);
    label_studio->setText(tr("Studio:"));
    fillCombo(cb_studio, NamingField::Studio);
    label_date->setText(tr("Date:"));
    // The format is translatable so that a language can order the parts its own way. It changes
    // only how the date is shown, not the date held.
    de_date->setDisplayFormat(tr("yyyy/MM/dd"));
    label_facility->setText(tr("Facility:"));
    fillCombo(cb_facility, NamingField::Facility);
    label_3d_specs->setText(tr("3D Specs:"));
    fillCombo(cb_3d_specs, NamingField::Specs3D);
    label_package_type->setText(tr("Package Type:"));
    fillCombo(cb_package_type, NamingField::PackageType);
#if QT_CONFIG(tooltip)
    cb_package_type->setToolTip(QString());
#endif

    pb_ok->setText(tr("Ok"));
    pb_cancel->setText(tr("Cancel"));
}
