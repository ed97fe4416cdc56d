// The about box as each program builds it: its picture, title and version
// line, the form texts after a language change, and Ok.

#include "gui/dlgabout.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace dlgabout_test_unit {

namespace
{

// Builds the about box once for each program's label, name, version and picture colour, and checks
// what it shows, how it reacts to a language change and how Ok closes it. Each test writes a plain
// coloured picture to a temporary folder and passes its path to the constructor, so the colour
// found in the window icon proves which file was used. The label only names the test instance.
struct Program {
    const char *label;
    const char *name;
    const char *version;
    QColor colour;
};

class AboutBox : public ::testing::TestWithParam<Program>
{
protected:
    // A picture of the caller's own, so the box shows what it is given.
    QString makePicture(const QColor &colour)
    {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(colour);
        const QString path = m_dir.filePath(QStringLiteral("icon.png"));
        EXPECT_TRUE(image.save(path));
        return path;
    }
    // A new folder for each test, deleted with the fixture. The box is local to the test body, so
    // it is gone before its picture file is.
    QTemporaryDir m_dir;
};

TEST_P(AboutBox, ShowsTheCallersPictureTitleAndVersion)
{
    const Program p = GetParam();
    const QString picture = makePicture(p.colour);
    DlgAbout box(picture, QString::fromLatin1(p.name), QString::fromLatin1(p.version));
    EXPECT_EQ(box.objectName(), "DlgAbout");
    EXPECT_EQ(box.size(), QSize(619, 639));
    EXPECT_EQ(box.windowTitle(), QString::fromLatin1(p.name));
    EXPECT_EQ(box.edVersion->text(), QStringLiteral("%1, Release version %2").arg(p.name, p.version));
    // Asked for at the picture's own 32x32 size, so the middle pixel has the exact fill colour,
    // unblended by scaling.
    const QImage shown = box.windowIcon().pixmap(32, 32).toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.pixelColor(16, 16), p.colour);
    ASSERT_NE(box.pixmapLabel1->pixmap().isNull(), true);
    // The label's pixmap is 128x64 although the file is 32x32, and label scaling is off, so this
    // size belongs to the pixmap itself.
    EXPECT_EQ(box.pixmapLabel1->pixmap().size(), QSize(128, 64));
    EXPECT_FALSE(box.pixmapLabel1->hasScaledContents());
    EXPECT_EQ(box.buttonBox->standardButtons(), QDialogButtonBox::Ok);
    EXPECT_TRUE(box.buttonBox->centerButtons());
}

TEST_P(AboutBox, LanguageChangePutsTheFormTextsBack)
{
    const Program p = GetParam();
    DlgAbout box(makePicture(p.colour), QString::fromLatin1(p.name), QString::fromLatin1(p.version));
    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers at once, so the texts can be checked on the next line. The form's fixed
    // texts replace the caller's name and version, so both programs end up with the same ones.
    QCoreApplication::sendEvent(&box, &change);
    EXPECT_EQ(box.windowTitle(), "Dialog");
    EXPECT_EQ(box.edVersion->text(), "Velmora Tavrel Desk, Release version 1.0.060411");
}

TEST_P(AboutBox, OkAccepts)
{
    const Program p = GetParam();
    DlgAbout box(makePicture(p.colour), QString::fromLatin1(p.name), QString::fromLatin1(p.version));
    box.setModal(true);
    // Uses show instead of exec, which would block before the click. The box must be visible
    // first, or the last check would prove nothing.
    box.show();
    box.buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(box.result(), QDialog::Accepted);
    EXPECT_FALSE(box.isVisible());
}

// TavrelTransfer shows its own picture under the same name and version.
INSTANTIATE_TEST_SUITE_P(Programs, AboutBox,
    ::testing::Values(Program { "Tavrel", "Tavrel", "5.2.11", QColor(200, 40, 40) },
        Program { "TavrelTransfer", "Tavrel", "5.2.11", QColor(40, 40, 200) }),
    [](const ::testing::TestParamInfo<Program> &info) { return std::string(info.param.label); });

} // namespace

} // namespace dlgabout_test_unit
