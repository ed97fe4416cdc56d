// The shared style sheet: the resource is what gets applied, every picture it
// names is carried, its rules reach the widgets they name, and a missing
// resource leaves the look alone.

#include "gui/stylesheet.h"
#include "testutil.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMainWindow>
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
