#pragma once

// TavrelTransfer's window built in a private work root with its own settings
// store, a clip database folder of a chosen type and scripted message boxes.

#include "mainwindow.h"

#include "gui/prompt_testutil.h"
#include "testutil.h"

#include "clipdb/dbmanager.h"
#include "settings/settings.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace ttsetup_test {

// Closes every message box the settings object opens by itself while the
// object lives (its warnings do not go through the prompt seam).
class AutoCloseBoxes
{
public:
    AutoCloseBoxes()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                    texts << box->text();
                    box->done(QMessageBox::Ok);
                }
            }
        });
        m_timer.start(0);
    }
    QStringList texts;

private:
    QTimer m_timer;
};

class TtSetupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_profile = std::make_unique<tavrel::test::ScopedUserProfile>();
        const QString store = m_profile->path() + QStringLiteral("/config");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, store);
        QSettings(QString::fromLatin1(CSettings::kOrganization), QString::fromLatin1(CSettings::kApplication)).clear();
        globalSettings().initDefaults();
        m_dbFolder = m_profile->path() + QStringLiteral("/db/");
        setDatabaseSetting(m_dbFolder);
    }
    void TearDown() override
    {
        window.reset();
        m_prompts.reset();
        m_profile.reset();
    }

    static void setDatabaseSetting(const QString &folder)
    {
        QSettings s(QString::fromLatin1(CSettings::kOrganization), QString::fromLatin1(CSettings::kApplication));
        s.setValue(QStringLiteral("/settings/Database"), folder);
        s.sync();
    }

    // Makes the database folder with a type file of that type.
    void makeDatabase(const QString &type)
    {
        ASSERT_TRUE(QDir().mkpath(m_dbFolder));
        CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(writer.writeDbTypeXml(m_dbFolder + QStringLiteral("DB_type.xml"), type));
    }

    tavrel::test::ScriptedPrompts &prompts()
    {
        if (!m_prompts)
            m_prompts = std::make_unique<tavrel::test::ScriptedPrompts>();
        return *m_prompts;
    }

    MainWindow &makeWindow(const QString &mode = QStringLiteral("-add_and_sendto"),
        const QString &taskType = QStringLiteral("Import"))
    {
        window = std::make_unique<MainWindow>();
        window->m_qsMode = mode;
        window->m_qsTaskType = taskType;
        return *window;
    }

    // A window of that mode on a database of that type, set up as `main`
    // does before it adds the sources.
    MainWindow &initWindow(const QString &mode, const QString &type, bool loadDatabase = false)
    {
        makeDatabase(type);
        MainWindow &w = makeWindow(mode);
        EXPECT_TRUE(w.init(loadDatabase));
        return w;
    }

    std::unique_ptr<tavrel::test::ScopedUserProfile> m_profile;
    std::unique_ptr<tavrel::test::ScriptedPrompts> m_prompts;
    QString m_dbFolder;
    std::unique_ptr<MainWindow> window;
};

} // namespace ttsetup_test
