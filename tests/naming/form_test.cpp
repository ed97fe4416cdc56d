// The built form: what it shows before anything runs, its cells, colours
// and focus order, and that building it runs none of the dialog's slots.

#include "naming_testutil.h"

#include "gui/stylesheet.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHash>
#include <QImage>
#include <QTest>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace form_test_unit {

using namespace naming_test;

namespace
{

// A Qt message handler is a plain function without a context argument, so what it collects has to
// live outside the test.
QStringList g_messages;
void collect(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages << message;
}

// Takes the dialog straight from its constructor, with no initTables() or start(), so the values
// below are those of the form alone.
TEST(NamingForm, BuildingRunsNoSlotAndBindsEverySlot)
{
    g_messages.clear();
    // The collecting handler is in place just while the dialog is built, and the previous one
    // returns before the checks, so messages from elsewhere do not end up in the list.
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    auto dialog = std::make_unique<DlgNameConvention>(nullptr);
    qInstallMessageHandler(previous);
    // connectSlotsByName complains about every on_ slot it cannot bind.
    EXPECT_TRUE(g_messages.isEmpty()) << g_messages.join('\n').toStdString();

    // Any slot would have composed a title.
    EXPECT_EQ(dialog->clipTitle(), QString());
    // An empty code for each field shows that no combo box slot ran while the lists were being
    // filled.
    for (int f = 0; f < kNamingFieldCount; ++f)
        EXPECT_EQ(dialog->fieldCode(static_cast<NamingField>(f)), QString());
    EXPECT_EQ(dialog->dateCode(), QString());
    EXPECT_EQ(dialog->filmTitle(), QString());

    EXPECT_EQ(dialog->windowTitle(), "Digital Cinema Naming Convention v3.8");
    EXPECT_EQ(dialog->objectName(), "DlgNameConvention");
    EXPECT_EQ(dialog->size(), QSize(785, 495));
    EXPECT_EQ(dialog->label_clip_title_name->text(), "TextLabel");
    // With AutoText the label itself decides whether its text is rich, which is why titles with
    // markup in them need escaping.
    EXPECT_EQ(dialog->label_clip_title_name->textFormat(), Qt::AutoText);
    EXPECT_EQ(dialog->le_film_title->text(), "TAVREL ");
    EXPECT_EQ(dialog->de_date->date(), QDate(2000, 1, 1));
    EXPECT_EQ(dialog->de_date->displayFormat(), "yyyy/MM/dd");
    EXPECT_EQ(dialog->de_date->text(), "2000/01/01");
    EXPECT_TRUE(dialog->de_date->calendarPopup());
    for (const QString &name : comboNames()) {
        auto *combo = dialog->findChild<QComboBox *>(name);
        ASSERT_NE(combo, nullptr) << name.toStdString();
        // An empty combo box has index -1, so 0 also shows that the form fills the lists by
        // itself.
        EXPECT_EQ(combo->currentIndex(), 0) << name.toStdString();
        // This includes version and identifier: it is start() that disables them when there is no
        // content type.
        EXPECT_TRUE(combo->isEnabled()) << name.toStdString();
        EXPECT_FALSE(combo->isEditable());
    }
    EXPECT_EQ(dialog->pb_ok->text(), "Ok");
    EXPECT_EQ(dialog->pb_cancel->text(), "Cancel");
    EXPECT_FALSE(dialog->pb_ok->isDefault());
    EXPECT_FALSE(dialog->pb_cancel->isDefault());
}

// The dialog as the programs show it, under their style sheet: no combo box
// cuts its longest item.
TEST(NamingForm, ComboBoxesShowTheirLongestItemWhole)
{
    // The style sheet applies to the whole application, so it is cleared at the end; otherwise
    // later tests in the same process would see its fonts and colours.
    applyStyleSheet();
    {
        // The inner block destroys the dialog before the style sheet is taken away.
        DlgNameConvention dialog(nullptr);
        dialog.start(QString());
        dialog.show();
        // Lets the layout and the style settle after show(); the widths measured below depend on
        // both.
        QCoreApplication::processEvents();
        const QList<QComboBox *> combos = dialog.findChildren<QComboBox *>();
        // Without a single combo box the loop would check nothing and the test would pass.
        ASSERT_FALSE(combos.isEmpty());
        for (QComboBox *combo : combos) {
            // Widths are measured in the combo box's own font, and the widest text is kept so that
            // a failure can name it.
            int longest = 0;
            QString longestText;
            for (int i = 0; i < combo->count(); ++i) {
                const int width = combo->fontMetrics().horizontalAdvance(combo->itemText(i));
                if (width > longest) {
                    longest = width;
                    longestText = combo->itemText(i);
                }
            }
            // The widget's own function for filling this option is protected, so the parts that
            // affect the text area are copied through public getters.
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.rect = combo->rect();
            option.editable = combo->isEditable();
            option.frame = combo->hasFrame();
            // Asks the style for the area left to the text once frame and arrow have taken their
            // share; the full width of the box would be too generous.
            const QRect field
                = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            // The text may fill the area exactly: a field of 120 pixels passes with a longest item
            // of 120 and fails with one of 121.
            EXPECT_GE(field.width(), longest) << combo->objectName().toStdString() << ": " << longestText.toStdString();
        }
    }
    qApp->setStyleSheet(QString());
}

// Under the programs' style sheet, the row a user moves to in an open list
// shows its text on the highlight, in every coloured combo box.
TEST(NamingForm, TheHighlightedRowOfAnOpenListShowsItsText)
{
    applyStyleSheet();
    {
        DlgNameConvention dialog(nullptr);
        dialog.start(QString());
        dialog.show();
        QCoreApplication::processEvents();
        // Counts the lists that were really opened, since disabled boxes are skipped and skipping
        // too many would leave the test empty.
        int opened = 0;
        for (const QString &name : comboNames()) {
            SCOPED_TRACE(name.toStdString());
            auto *combo = dialog.findChild<QComboBox *>(name);
            ASSERT_NE(combo, nullptr);
            // The Down key below has to move from the first row to a second one.
            ASSERT_GE(combo->count(), 2);
            // Some lists open only once another field names what they hold.
            if (!combo->isEnabled())
                continue;
            ++opened;
            combo->showPopup();
            // The popup must be laid out before it can take the key, and the next call lets the
            // moved highlight take effect before the picture is taken.
            QCoreApplication::processEvents();
            QAbstractItemView *list = combo->view();
            ASSERT_TRUE(list->isVisible());
            QTest::keyClick(list, Qt::Key_Down);
            QCoreApplication::processEvents();
            const QModelIndex row = list->currentIndex();
            // Makes sure the key moved the selection; otherwise the colours of an ordinary row
            // would be measured.
            ASSERT_EQ(row.row(), 1);
            ASSERT_TRUE(list->selectionModel()->isSelected(row));
            const QImage shot = list->viewport()->grab().toImage();
            // The row is cut to the picture so that pixel() is not asked for points outside it.
            // Taking one off each dimension also drops the last line and column: a picture of 200
            // by 100 allows x up to 198 and y up to 98.
            const QRect rect = list->visualRect(row) & QRect(QPoint(0, 0), shot.size() - QSize(1, 1));
            // With the environment variable set, each list is also saved as a picture for looking
            // at; without it nothing is written.
            if (const QString folder = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR"); !folder.isEmpty())
                shot.save(folder + QStringLiteral("/naming_list_%1.png").arg(name));
            // The highlight is the colour most of the row has; the text is
            // what stands out from it.
            QHash<QRgb, int> counts;
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x)
                    ++counts[shot.pixel(x, y)];
            // Starts from a colour value of 0, for which counts.value() gives 0 if no pixel has
            // it, so the first colour counted can replace it. With 900 blue and 40 white pixels,
            // blue ends up as the highlight.
            QRgb highlight = 0;
            for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                if (it.value() > counts.value(highlight))
                    highlight = it.key();
            const QColor back = QColor::fromRgb(highlight);
            int text = 0;
            // Leaves out two pixels on each side, so that a border or focus frame is not counted
            // as text: a row from y 20 to 39 is read from 22 to 37.
            for (int y = rect.top() + 2; y < rect.bottom() - 1; ++y) {
                for (int x = rect.left() + 2; x < rect.right() - 1; ++x) {
                    const QColor c = QColor::fromRgb(shot.pixel(x, y));
                    // The comparison adds 1 or 0. On a highlight of lightness 100, white at 255
                    // differs by 155 and counts, while a blended edge pixel at 170 differs by 70
                    // and does not.
                    text += qAbs(c.lightness() - back.lightness()) > 80;
                }
            }
            // Text in nearly the same colour as the highlight gives hardly any such pixels; the
            // low limit leaves room for short items and soft glyph edges.
            EXPECT_GE(text, 20) << combo->itemText(1).toStdString() << " on " << back.name().toStdString();
            // Closes this list before the next box opens its own.
            combo->hidePopup();
        }
        // There are fifteen boxes, and without a content type version and identifier are disabled.
        // The limit of ten tolerates such skips but not a dialog whose boxes are mostly disabled.
        EXPECT_GE(opened, 10);
    }
    qApp->setStyleSheet(QString());
}

TEST(NamingForm, LabelsAndCells)
{
    DlgNameConvention dialog(nullptr);
    // The place a widget should have in the grid, rows and columns counted from 0. A span of 5
    // from column 1 reaches the last column, 5.
    struct Cell {
        QWidget *widget;
        int row, column, columnSpan;
    };
    const Cell cells[] = {
        { dialog.label_clip_title, 0, 0, 1 },
        { dialog.label_clip_title_name, 0, 1, 1 },
        { dialog.le_film_title, 1, 1, 5 },
        { dialog.cb_content_type, 2, 1, 1 },
        { dialog.label_content_type_version, 2, 2, 1 },
        { dialog.cb_content_type_version, 2, 3, 1 },
        { dialog.label_content_type_identifier, 2, 4, 1 },
        { dialog.cb_content_type_identifier, 2, 5, 1 },
        { dialog.cb_projector_aspect_ratio, 3, 1, 5 },
        { dialog.cb_rating, 7, 1, 5 },
        { dialog.de_date, 12, 1, 5 },
        { dialog.cb_package_type, 15, 1, 5 },
    };
    for (const Cell &c : cells) {
        // getItemPosition() returns its results through pointers and wants all four; the row span
        // is not compared.
        int row, column, rowSpan, columnSpan;
        dialog.gridLayout_2->getItemPosition(dialog.gridLayout_2->indexOf(c.widget), &row, &column, &rowSpan,
            &columnSpan);
        EXPECT_EQ(row, c.row) << c.widget->objectName().toStdString();
        EXPECT_EQ(column, c.column) << c.widget->objectName().toStdString();
        EXPECT_EQ(columnSpan, c.columnSpan) << c.widget->objectName().toStdString();
    }
    // Package type in row 15 is the last row, which makes sixteen; a row added or removed shows up
    // here even if its widget is not in the table above.
    EXPECT_EQ(dialog.gridLayout_2->rowCount(), 16);
    EXPECT_EQ(dialog.gridLayout_2->columnCount(), 6);

    // Pairs of object name and text. The name is looked up with findChild(), so renaming a label
    // in the form fails here as well.
    const char *labels[][2] = {
        { "label_clip_title", "Clip Title:" },
        { "label_film_title", "Film Title:" },
        { "label_content_type", "Content Type:" },
        { "label_content_type_version", "Version:" },
        { "label_content_type_identifier", "Identifier:" },
        { "label_projector_aspect_ratio", "Projector Aspect Ratio:" },
        { "label_language_audio", "Language Audio:" },
        { "label_language_subtitle", "Language Subtitle:" },
        { "label_territory", "Territory:" },
        { "label_rating", "Rating:" },
        { "label_audio_type", "Audio Type:" },
        { "label_narrative_description", "Narrative Description:" },
        { "label_resolution", "Resolution:" },
        { "label_studio", "Studio:" },
        { "label_date", "Date:" },
        { "label_facility", "Facility:" },
        { "label_3d_specs", "3D Specs:" },
        { "label_package_type", "Package Type:" },
    };
    for (const auto &l : labels) {
        auto *label = dialog.findChild<QLabel *>(l[0]);
        ASSERT_NE(label, nullptr) << l[0];
        EXPECT_EQ(label->text(), l[1]);
        // Tests single alignment bits, so a label may have further flags set.
        EXPECT_TRUE(label->alignment() & Qt::AlignRight) << l[0];
        EXPECT_TRUE(label->alignment() & Qt::AlignVCenter) << l[0];
        // The labels sit in the group box, while the two buttons checked below belong directly to
        // the dialog.
        EXPECT_EQ(label->parentWidget(), dialog.gb_naming_convention);
    }
    EXPECT_EQ(dialog.pb_ok->parentWidget(), &dialog);
    EXPECT_EQ(dialog.pb_cancel->parentWidget(), &dialog);
}

TEST(NamingForm, FieldColours)
{
    DlgNameConvention dialog(nullptr);
    // Expected text colour of one input and, where the form sets one, its link colour.
    struct Colour {
        QWidget *widget;
        QColor field;
        QColor link; // invalid: not set
    };
    // For territory and rating the link colour differs slightly from the field colour, 175 against
    // 170 in red; the other link colours listed equal their field's.
    const Colour colours[] = {
        { dialog.le_film_title, QColor(255, 0, 0), {} },
        { dialog.cb_content_type, QColor(0, 0, 255), {} },
        { dialog.cb_content_type_version, QColor(0, 0, 255), {} },
        { dialog.cb_content_type_identifier, QColor(0, 0, 255), {} },
        { dialog.cb_projector_aspect_ratio, QColor(0, 170, 0), {} },
        { dialog.cb_language_audio, QColor(255, 170, 0), {} },
        { dialog.cb_language_subtitle, QColor(255, 170, 0), {} },
        { dialog.cb_territory, QColor(170, 85, 255), QColor(175, 85, 255) },
        { dialog.cb_rating, QColor(170, 85, 255), QColor(175, 85, 255) },
        { dialog.cb_audio_type, QColor(0, 255, 255), {} },
        { dialog.cb_narrative_description, QColor(0, 255, 255), {} },
        { dialog.cb_resolution, QColor(25, 0, 127), QColor(25, 0, 127) },
        { dialog.cb_studio, QColor(170, 77, 105), QColor(170, 77, 105) },
        { dialog.de_date, QColor(127, 132, 95), QColor(127, 132, 95) },
        { dialog.cb_facility, QColor(13, 43, 111), QColor(13, 43, 111) },
        { dialog.cb_3d_specs, QColor(255, 0, 255), {} },
        { dialog.cb_package_type, QColor(0, 0, 52), QColor(0, 0, 52) },
    };
    for (const Colour &c : colours) {
        const std::string name = c.widget->objectName().toStdString();
        const QPalette &p = c.widget->palette();
        // The colour must be the same in each state, so three groups and three roles make nine
        // comparisons per widget.
        for (auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
            for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
                EXPECT_EQ(p.color(group, role), c.field) << name << " group " << group << " role " << role;
            if (c.link.isValid()) {
                EXPECT_EQ(p.color(group, QPalette::Link), c.link) << name;
            }
        }
        // The date field takes its selected text colour from the palette; the other styled inputs
        // use black on the highlight.
        const QString selection = c.widget == dialog.de_date ? QStringLiteral("palette(highlighted-text)")
                                                              : QStringLiteral("black");
        // The style sheet repeats the palette colour, so both have to be changed together. For the
        // content type it reads "color: rgb(0, 0, 255); selection-color: black;". The film title
        // has a palette but no style sheet.
        const QString expectedStyle = c.widget == dialog.le_film_title
            ? QString()
            : QStringLiteral("color: rgb(%1, %2, %3); selection-color: %4;")
                  .arg(c.field.red())
                  .arg(c.field.green())
                  .arg(c.field.blue())
                  .arg(selection);
        EXPECT_EQ(c.widget->styleSheet(), expectedStyle) << name;
    }
    const QPalette &film = dialog.le_film_title->palette();
    // The film title's background turns grey when disabled, so Base is checked in two groups.
    EXPECT_EQ(film.color(QPalette::Active, QPalette::Base), QColor(255, 255, 255));
    EXPECT_EQ(film.color(QPalette::Disabled, QPalette::Base), QColor(165, 165, 165));
    EXPECT_EQ(film.color(QPalette::Active, QPalette::Window), QColor(165, 165, 165));
    const QPalette &ratio = dialog.cb_projector_aspect_ratio->palette();
    EXPECT_EQ(ratio.color(QPalette::Inactive, QPalette::Base), QColor(255, 255, 255));
    EXPECT_EQ(ratio.color(QPalette::Disabled, QPalette::Base), QColor(241, 239, 226));
    EXPECT_EQ(ratio.color(QPalette::Active, QPalette::Button), QColor(241, 239, 226));

    EXPECT_EQ(dialog.cb_package_type->font().pointSize(), 8);
    EXPECT_EQ(dialog.le_film_title->font().weight(), QFont::Normal);
    // The title lines take 12 points from their style sheet, in a family
    // that exists here.
    dialog.label_clip_title_name->ensurePolished();
    // The dialog is not shown here, so it takes ensurePolished() to apply the style sheet's font
    // before it is read.
    EXPECT_EQ(dialog.label_clip_title_name->font().pointSize(), 12);
    EXPECT_EQ(dialog.label_clip_title->styleSheet(), dialog.label_clip_title_name->styleSheet());
    EXPECT_FALSE(dialog.label_clip_title_name->styleSheet().contains("MS Shell"));
}

TEST(NamingForm, FocusMovesInCreationOrder)
{
    DlgNameConvention dialog(nullptr);
    // Creation order decides the order of the Tab key, so a widget created elsewhere in the form
    // moves here too. The date comes between studio and facility, as it does in the title.
    const QStringList expected = { "le_film_title", "cb_content_type", "cb_content_type_version",
        "cb_content_type_identifier", "cb_projector_aspect_ratio", "cb_language_audio", "cb_language_subtitle",
        "cb_territory", "cb_rating", "cb_audio_type", "cb_narrative_description", "cb_resolution", "cb_studio",
        "de_date", "cb_facility", "cb_3d_specs", "cb_package_type", "pb_ok", "pb_cancel" };
    QStringList order;
    QWidget *w = dialog.le_film_title;
    do {
        // The chain also runs through labels and the inner parts of combo boxes and the date
        // field; those are passed over.
        if (expected.contains(w->objectName()) && !order.contains(w->objectName()))
            order << w->objectName();
        // The focus chain is a ring, so the walk ends when it is back at the film title.
        w = w->nextInFocusChain();
    } while (w != dialog.le_film_title);
    EXPECT_EQ(order, expected);
}

TEST(NamingForm, FilmTitleHoldsFourteenCharacters)
{
    DlgNameConvention dialog(nullptr);
    EXPECT_EQ(dialog.le_film_title->maxLength(), 14);
    // The limit applies to text set by code as well as to typing: of nineteen letters, A to N
    // remain.
    dialog.le_film_title->setText("ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(dialog.le_film_title->text(), "ABCDEFGHIJKLMN");
}

} // namespace

} // namespace form_test_unit
