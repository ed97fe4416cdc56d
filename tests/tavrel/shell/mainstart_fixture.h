#pragma once

// The main window started as `main` starts it (built, the style sheet
// applied, then initialised) in a private work root, over a cinema
// database whose list file the program's own scan writes, with a recording
// script in place of TavrelSchedule.

#include "tvstart_fixture.h"
#include "window_testutil.h"

#include "../../clipdb/cdb_testutil.h"

#include "clipdb/dbmanager.h"
#include "gui/stylesheet.h"
#include "shell/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QSplashScreen>

#include <gtest/gtest.h>

#include <memory>

namespace mainstart_fixture
{

class MainStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_profile = tavrel::test::freshProfileAndStore();
        const QString root = m_profile->path();
        ASSERT_TRUE(tvstart_fixture::writeRecorderScript(root + QStringLiteral("/TavrelSchedule"),
            root + QStringLiteral("/schedule.log")));
        ASSERT_TRUE(globalSettings().setValue(QStringLiteral("/settings/TavrelSchedule"),
            root + QStringLiteral("/TavrelSchedule")));
        ASSERT_TRUE(globalSettings().setValue(QStringLiteral("/settings/DeviceList"),
            root + QStringLiteral("/DeviceList.xml")));
        db = root + QStringLiteral("/work/DB");
        ASSERT_TRUE(QDir().mkpath(db));
        ASSERT_TRUE(globalSettings().setValue(QStringLiteral("/settings/Database"), db));
    }
    void TearDown() override
    {
        window.reset();
        qApp->setStyleSheet(QString());
        m_profile.reset();
    }

    // A cinema clip folder with its essence and a 16:9 thumbnail, as an
    // import leaves it.
    void addClip(const QString &title, int packaging, int uuidStart)
    {
        myCDB c;
        cdbtest::ClipSpec s;
        s.encType = QStringLiteral("JP2K FOR DCINEMA");
        s.title = title;
        s.videoName = title + QStringLiteral(".mxf");
        s.withAudio = false;
        s.extraFiles = QStringList { s.videoName };
        c.m_entry.m_oid = title.left(8).toUpper();
        c.m_entry.m_media.packaging_format = packaging;
        const QString folder = cdbtest::makeClip(db, s, c, uuidStart);
        QImage thumbnail(240, 135, QImage::Format_RGB32);
        thumbnail.fill(QColor(40, 90, 160));
        ASSERT_TRUE(thumbnail.save(folder + QLatin1Char('/') + c.m_thumbnailName));
    }

    // The database's list file, written by the program's own scan.
    void scanDatabase()
    {
        CDbManager scanner(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(scanner.writeDbTypeXml(db + QStringLiteral("/DB_type.xml"), QStringLiteral("DCP/PLX"), 4));
        ASSERT_TRUE(scanner.loadDatabase(db, nullptr, nullptr, true, nullptr));
    }

    void startAsMain()
    {
        window = tavrel::test::makeWindowWithValidConnections<MainWindow>();
        window->daemonPingTimeoutMs = 100;
        applyStyleSheet();
        QSplashScreen splash(QPixmap(QStringLiteral(":/images/SplashScreenTavrel.png")));
        ASSERT_TRUE(window->initialize(&splash));
    }

    tvstart_fixture::PrivateRuntime runtime;
    tvstart_fixture::PromptRecorder prompts;
    std::unique_ptr<tavrel::test::ScopedUserProfile> m_profile;
    std::unique_ptr<MainWindow> window;
    QString db;
};

} // namespace mainstart_fixture
