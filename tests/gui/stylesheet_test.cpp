// The shared style sheet: the resource is what gets applied, every picture it
// names is carried, its rules reach the widgets they name, and a missing
// resource leaves the look alone.

#include "gui/stylesheet.h"
#include "testutil.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QDateTimeEdit>
#include <QMainWindow>
#include <QMenu>
#include <QSpinBox>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace stylesheet_test_unit {

namespace
{

class StyleSheet : public ::testing::Test
{
protected:
    void SetUp() override { qApp->setStyleSheet(QString()); }
    void TearDown() override { qApp->setStyleSheet(QString()); }
};

QColor pixelAt(QWidget *w, QPoint p)
{
    w->ensurePolished();
    return w->grab().toImage().pixelColor(p);
}

TEST_F(StyleSheet, AppliesTheResourceAsWritten)
{
    applyStyleSheet();
    const QByteArray onDisk = tavrel::test::readAll(QStringLiteral(TAVREL_SOURCE_DIR "/common/gui/style/black.qss"));
    ASSERT_FALSE(onDisk.isEmpty());
    EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(onDisk));
}

TEST_F(StyleSheet, EveryPictureItNamesIsCarried)
{
    initGuiResources();
    QFile file(QStringLiteral(":/style/black.qss"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString sheet = QString::fromUtf8(file.readAll());
    const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    int found = 0;
    for (auto it = url.globalMatch(sheet); it.hasNext(); ++found) {
        const QString path = it.next().captured(1);
        EXPECT_FALSE(QPixmap(path).isNull()) << path.toStdString();
    }
    EXPECT_GE(found, 5);
    // 7 x 7 arrows and the 16 x 16 size grip, as the rules draw them.
    for (const char *arrow : {":/images/down_arrow.png", ":/images/down_arrow_disabled.png", ":/images/up_arrow.png",
             ":/images/up_arrow_disabled.png"})
        EXPECT_EQ(QPixmap(QString::fromLatin1(arrow)).size(), QSize(7, 7)) << arrow;
    EXPECT_EQ(QPixmap(QStringLiteral(":/images/sizegrip.png")).size(), QSize(16, 16));
}

TEST_F(StyleSheet, MissingResourceChangesNothing)
{
    const QString before = QStringLiteral("QLabel { color: red; }");
    qApp->setStyleSheet(before);
    applyStyleSheet(QStringLiteral(":/style/no-such.qss"));
    EXPECT_EQ(qApp->styleSheet(), before);
}

TEST_F(StyleSheet, RulesReachTheWidgetsTheyName)
{
    applyStyleSheet();
    QMainWindow window;
    auto *central = new QWidget(&window);
    auto *layout = new QVBoxLayout(central);
    auto *tree = new QTreeWidget(central);
    auto *enabledEdit = new QLineEdit(central);
    auto *disabledEdit = new QLineEdit(central);
    disabledEdit->setEnabled(false);
    auto *framed = new QGroupBox(QStringLiteral("x"), central);
    auto *bare = new QGroupBox(QStringLiteral("x"), central);
    bare->setObjectName(QStringLiteral("gbTrimZ4"));
    auto *button = new QPushButton(QStringLiteral("b"), central);
    for (QWidget *w : std::initializer_list<QWidget *> { tree, enabledEdit, disabledEdit, framed, bare, button }) {
        w->setMinimumSize(120, 40);
        layout->addWidget(w);
    }
    window.setCentralWidget(central);
    window.resize(300, 400);
    window.show();
    QCoreApplication::processEvents();

    const QColor grey(0xA6, 0xAD, 0xB0);
    const QColor frame(0x64, 0x66, 0x68);
    EXPECT_EQ(pixelAt(&window, QPoint(2, 2)), grey);
    EXPECT_EQ(pixelAt(tree->viewport(), QPoint(20, 10)), QColor(Qt::white));
    EXPECT_EQ(pixelAt(enabledEdit, QPoint(enabledEdit->width() - 4, enabledEdit->height() / 2)), QColor(Qt::white));
    EXPECT_EQ(pixelAt(disabledEdit, QPoint(disabledEdit->width() - 4, disabledEdit->height() / 2)), grey);
    EXPECT_EQ(pixelAt(enabledEdit, QPoint(0, enabledEdit->height() / 2)), frame);
    // The frame of a group box sits on its left edge below the title margin;
    // the named boxes have none.
    EXPECT_EQ(pixelAt(framed, QPoint(0, framed->height() - 8)), frame);
    EXPECT_EQ(pixelAt(bare, QPoint(0, bare->height() - 8)), grey);
    EXPECT_GE(button->minimumSizeHint().width(), 80);
    EXPECT_GE(button->sizeHint().width(), 80);
}

bool isWhite(const QColor &c) { return c.red() > 240 && c.green() > 240 && c.blue() > 240; }
bool isDark(const QColor &c) { return c.lightness() < 60; }
// The arrow pictures: dark, or mid grey when the step is not possible.
bool isArrow(const QColor &c)
{
    return isDark(c) || (qAbs(c.red() - 128) < 8 && qAbs(c.green() - 128) < 8 && qAbs(c.blue() - 128) < 8);
}

// A menu as the View menus and the tray menu have it: checkable entries on
// and off, a separator, a plain entry. Each checkable entry shows a white
// tick box, ticked (dark inside) or not; the separator is a line.
TEST_F(StyleSheet, MenusShowTickBoxesAndSeparators)
{
    applyStyleSheet();
    QMenu menu;
    QAction *on = menu.addAction(QStringLiteral("Load Tavrel at startup"));
    on->setCheckable(true);
    on->setChecked(true);
    QAction *off = menu.addAction(QStringLiteral("Source list"));
    off->setCheckable(true);
    off->setChecked(false);
    QAction *separator = menu.addSeparator();
    QAction *plain = menu.addAction(QStringLiteral("Quit"));
    menu.popup(QPoint(10, 10));
    QCoreApplication::processEvents();
    const QImage shot = menu.grab().toImage();
    if (const QString folder = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR"); !folder.isEmpty())
        shot.save(folder + QStringLiteral("/style_menu.png"));

    // The white box left of the entry's text, and the dark pixels inside
    // it (a tick); an empty rectangle when there is no box.
    const auto box = [&](QAction *a, int &darkInside) {
        const QRect row = menu.actionGeometry(a);
        QRect white;
        for (int y = row.top(); y <= row.bottom(); ++y) {
            for (int x = row.left(); x < row.left() + 28; ++x) {
                if (isWhite(shot.pixelColor(x, y)))
                    white |= QRect(x, y, 1, 1);
            }
        }
        darkInside = 0;
        for (int y = white.top() + 1; y < white.bottom(); ++y) {
            for (int x = white.left() + 1; x < white.right(); ++x)
                darkInside += isDark(shot.pixelColor(x, y));
        }
        return white;
    };
    int darkInside = 0;
    const QRect offBox = box(off, darkInside);
    EXPECT_GE(offBox.width(), 7) << "an unticked entry shows an empty box";
    EXPECT_GE(offBox.height(), 7);
    EXPECT_EQ(darkInside, 0);
    const QRect onBox = box(on, darkInside);
    EXPECT_GE(onBox.width(), 7) << "a ticked entry shows its box";
    EXPECT_GE(darkInside, 6) << "with a tick in it";
    EXPECT_TRUE(box(plain, darkInside).isEmpty()) << "a plain entry has no box";

    const QRect line = menu.actionGeometry(separator);
    ASSERT_GT(line.height(), 0);
    const QColor frame(0x64, 0x66, 0x68);
    int longest = 0;
    for (int y = line.top(); y <= line.bottom(); ++y) {
        int run = 0;
        for (int x = line.left(); x <= line.right(); ++x)
            run += shot.pixelColor(x, y) == frame;
        longest = std::max(longest, run);
    }
    EXPECT_GE(longest, line.width() / 2) << "the separator is drawn";
}

// Both arrows of a spin box, each in its own half of the box's right edge.
TEST_F(StyleSheet, SpinBoxArrowsHaveAHalfEach)
{
    applyStyleSheet();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *spin = new QSpinBox(&window);
    spin->setRange(0, 10);
    spin->setValue(5);
    auto *date = new QDateTimeEdit(&window);
    for (QAbstractSpinBox *box : std::initializer_list<QAbstractSpinBox *> { spin, date }) {
        box->setFixedHeight(26);
        layout->addWidget(box);
    }
    window.resize(200, 80);
    window.show();
    QCoreApplication::processEvents();
    for (QAbstractSpinBox *box : std::initializer_list<QAbstractSpinBox *> { spin, date }) {
        SCOPED_TRACE(box->metaObject()->className());
        const QImage shot = box->grab().toImage();
        if (const QString folder = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR"); !folder.isEmpty())
            shot.save(folder + QStringLiteral("/style_%1.png").arg(QLatin1String(box->metaObject()->className())));
        QList<int> rows;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = shot.width() - 18; x < shot.width(); ++x) {
                if (isArrow(shot.pixelColor(x, y))) {
                    rows << y;
                    break;
                }
            }
        }
        ASSERT_FALSE(rows.isEmpty()) << "no arrow drawn";
        const int middle = shot.height() / 2;
        EXPECT_LT(rows.first(), middle - 1) << "an arrow in the upper half";
        EXPECT_GT(rows.last(), middle) << "an arrow in the lower half";
        // A gap between the two.
        bool gap = false;
        for (int i = 1; i < rows.size(); ++i)
            gap = gap || rows[i] > rows[i - 1] + 1;
        EXPECT_TRUE(gap) << "the arrows run into one";
    }
}

} // namespace

namespace
{

// The pictures the device tree names for groups and for each unit state.
TEST(GuiPictures, DeviceTreePicturesAreCarried)
{
    initGuiResources();
    for (const char *path : {":/images/Icon1_16x16.png", ":/images/IconDeviceUnknown.png",
             ":/images/IconDevice16x16_ConnectedLocked.png", ":/images/IconDevice16x16_Connected.png",
             ":/images/IconDevice16x16_NotConnected.png"})
        EXPECT_EQ(QPixmap(QString::fromLatin1(path)).size(), QSize(16, 16)) << path;
}

} // namespace

} // namespace stylesheet_test_unit
