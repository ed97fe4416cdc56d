// A unit's clip given to "-add" without the unit's address, or a unit's
// address without a clip: its row says the location is not valid, and
// nothing is connected to.

#include "startup.h"

#include "mainwindow.h"

#include "ttstart_fixture.h"

#include "gui/prompt_testutil.h"
#include "testutil.h"

#include <QHeaderView>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace remoteaddress_test_unit {

namespace {

struct RemoteCase {
    const char *name;
    QString argument;
    QString error; // what the row's box says
};

class TransferStartRemote : public ::testing::TestWithParam<RemoteCase>
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ttstart_fixture::useFreshDatabase(m_profile.path(), QStringLiteral("DCP/PLX")));
    }

    tavrel::test::ScopedUserProfile m_profile;
};

// As the program starts with "-add" and the one argument; its row, clicked.
TEST_P(TransferStartRemote, TheRowSaysWhyTheLocationIsNotRead)
{
    const RemoteCase &c = GetParam();
    tavrel::test::ScriptedPrompts prompts;
    prompts.answerAllWith(QMessageBox::Ok);
    const tavreltransfer::StartCommand command = tavreltransfer::parseStartCommand(
        QStringList { QStringLiteral("TavrelTransfer"), QStringLiteral("-add"), c.argument });
    MainWindow window;
    ASSERT_NO_FATAL_FAILURE(ttstart_fixture::startAsMain(window, command));
    ASSERT_EQ(window.twSrcList->topLevelItemCount(), 1);
    QTreeWidgetItem *row = window.twSrcList->topLevelItem(0);
    EXPECT_EQ(row->checkState(0), Qt::Unchecked);
    const QRect rect = window.twSrcList->visualItemRect(row);
    ASSERT_TRUE(rect.isValid());
    // On the ID column, clear of the tick box and the row's widgets.
    const int x = window.twSrcList->header()->sectionViewportPosition(1) + window.twSrcList->columnWidth(1) / 2;
    prompts.messages.clear();
    QTest::mouseClick(window.twSrcList->viewport(), Qt::LeftButton, {}, QPoint(x, rect.center().y()));
    ASSERT_FALSE(prompts.messages.isEmpty());
    EXPECT_EQ(prompts.messages.last().text.toStdString(),
        QStringLiteral("Error detected !\r\nLast error message was : %1").arg(c.error).toStdString());
    EXPECT_TRUE(window.teOtherInfos->toPlainText().contains(c.error)) << window.teOtherInfos->toPlainText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Locations, TransferStartRemote,
    ::testing::Values(
        RemoteCase { "Z4ClipWithoutAddress", QStringLiteral("tcp:///CLIP1"),
            QStringLiteral("Error: Invalid syntax tcp:///CLIP1") },
        RemoteCase { "Z4ClipWithoutAddressInCapitals", QStringLiteral("TCP:///CLIP1"),
            QStringLiteral("Error: Invalid syntax tcp:///CLIP1") },
        RemoteCase { "Z4TrimWithoutAddress", QStringLiteral("tcp://[100,250]/CLIP1"),
            QStringLiteral("Error: Invalid syntax tcp://[100,250]/CLIP1") },
        RemoteCase { "KorvelClipWithoutAddress", QStringLiteral("ftp:///CLIP0001.krv/CLIP0001"),
            QStringLiteral("Error: Invalid syntax ftp:///CLIP0001.krv/CLIP0001") },
        // A unit's address and no clip, in each form.
        RemoteCase { "Z4AddressWithoutClip", QStringLiteral("tcp://127.0.0.22/"),
            QStringLiteral("Error: Invalid syntax tcp://127.0.0.22/") },
        RemoteCase { "Z4TrimWithoutClip", QStringLiteral("tcp://127.0.0.22[100,250]/"),
            QStringLiteral("Error: Invalid syntax tcp://127.0.0.22[100,250]/") },
        RemoteCase { "KorvelDescriptorWithoutClipId", QStringLiteral("ftp://127.0.0.22/CLIP0001.krv/"),
            QStringLiteral("Error: Invalid syntax ftp://127.0.0.22/CLIP0001.krv/") },
        RemoteCase { "KorvelClipIdWithoutDescriptor", QStringLiteral("ftp://127.0.0.22//CLIP0001"),
            QStringLiteral("Error: Invalid syntax ftp://127.0.0.22//CLIP0001") },
        // A whole location is a clip on a unit: no unit is listed, so none
        // answers.
        RemoteCase { "Z4ClipOfAUnit", QStringLiteral("tcp://127.0.0.1/CLIP1"),
            QStringLiteral("Error: Failed to connect to device 127.0.0.1") }),
    [](const ::testing::TestParamInfo<RemoteCase> &info) { return std::string(info.param.name); });

} // namespace

} // namespace remoteaddress_test_unit
