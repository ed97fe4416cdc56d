// The window in each start mode with its sources, as the user first sees it
// (pictures saved when TAVREL_SCREENSHOT_DIR is set, to look at under Xvfb).

#include "ttsetup_fixture.h"

#include <QDockWidget>
#include <QTreeWidget>

namespace windowshots_test_unit {

namespace windowshots_test {

// Each row of the table at the end drives one run: the window is built for the row's mode and
// type, its sources go straight into the source list and tree, and only then is it shown and set
// up for the mode. The checks are the title and one top-level tree item per location. The picture
// must not be null, yet it reaches disk only when a folder is given.
struct ShotCase
{
    const char *name;
    QString mode;
    QString type;
    QStringList locations; // "<file>" stands for a small local file
    QString title;
};

class WindowShots : public ttsetup_test::TtSetupTest, public ::testing::WithParamInterface<ShotCase>
{
};

TEST_P(WindowShots, Shot)
{
    const ShotCase &c = GetParam();
    prompts().answerAllWith(QMessageBox::Ok);
    MainWindow &w = initWindow(c.mode, c.type);
    for (QString l : c.locations) {
        if (l.startsWith(QLatin1String("<file>"))) {
            const QString path = m_profile->path() + QStringLiteral("/") + l.mid(6);
            ASSERT_TRUE(tavrel::test::writeAll(path, QByteArray(16, '\0')));
            l = path;
        }
        // The size is read before the append, so the first source is given 1, while addSourceItem
        // then gets its list index, 0.
        w.m_listSources << new CMySource(l, nullptr, w.m_listSources.size() + 1, w.m_dbManager.dbType(), nullptr,
            w.m_qsTaskType, w.m_qsMode);
        w.twSrcList->addSourceItem(w.m_listSources.size() - 1, false);
    }
    w.m_iStartSourceCount = w.m_listSources.size();
    w.show();
    w.setupForMode();
    w.m_bInitDone = true;
    w.resize(1280, 860);
    // No event loop runs here, so the pending show and resize events are delivered by hand before
    // the grab.
    QApplication::processEvents();

    EXPECT_EQ(w.windowTitle(), c.title);
    EXPECT_EQ(w.twSrcList->topLevelItemCount(), c.locations.size());
    const QImage shot = w.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    if (const QString folder = qEnvironmentVariable("TAVREL_SCREENSHOT_DIR"); !folder.isEmpty()) {
        EXPECT_TRUE(shot.save(folder + QStringLiteral("/transfer_%1.png").arg(QLatin1String(c.name))));
    }
}

// The row names become test name suffixes, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Modes, WindowShots,
    ::testing::Values(
        ShotCase { "add_files", "-add", "DCP/PLX", { "<file>trailer.mpg", "<file>feature.mov" },
            "Add to VELMORA database [DCP/PLX]" },
        ShotCase { "add_z4_clip", "-add", "Z4_HD", { "tcp://127.0.0.1/NEWS0001" }, "Add to VELMORA database [Z4_HD]" },
        ShotCase { "add_korvel_clip", "-add", "Korvel", { "ftp://127.0.0.1/PROMO.krv/PROMO001" },
            "Add to VELMORA database [Korvel]" },
        ShotCase { "db_sendto", "-db_sendto", "Z4_HD", { "<file>news.mpg" }, "Send to VELMORA units" },
        ShotCase { "cpl_sendto", "-cpl_sendto", "DCP/PLX", { "<file>show.mpg" }, "Send to VELMORA units" },
        ShotCase { "db_split", "-db_split", "DCP/PLX", { "<file>left_right.mpg" }, "Split [DCP/PLX]" },
        ShotCase { "no_sources", "-add_and_sendto", "Korvel", {}, "Profile manager [Korvel]" }),
    [](const ::testing::TestParamInfo<ShotCase> &info) { return std::string(info.param.name); });

} // namespace windowshots_test

} // namespace windowshots_test_unit
