#pragma once

// Sources for the transfer window's source list tests, built by hand: an
// input of a chosen kind with the media description a database clip would
// carry, without probing anything.

#include "mainwindow.h"

#include "gui/prompt_testutil.h"
#include "testutil.h"

#include "clipdb/cdb.h"
#include "settings/profile.h"
#include "settings/profilemanager.h"
#include "sources/jobmodel.h"

#include "settings/settings.h"

#include <QApplication>
#include <QDir>
#include <QProgressDialog>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace ttsources_fixture {

// A source whose only input is of `kind`, at `file`.
inline std::unique_ptr<CMySource> sourceOfKind(const QString &kind, const QString &file,
    const QString &dbType = QStringLiteral("DCP/PLX"))
{
    auto source = std::make_unique<CMySource>(QString(), nullptr, 0, dbType, nullptr, QStringLiteral("Import"),
        QStringLiteral("-add"));
    auto *input = new CMyInputSource(file, false, QString());
    input->type = kind;
    source->addInput(input);
    source->profile.m_name = QStringLiteral("Initial");
    return source;
}

// A profile list of `dbType` in `folder` with a profile of our own marked
// default, so a copy of it can be told from every factory profile.
inline bool loadProfiles(CProfileManager &profiles, const QString &folder, const QString &dbType)
{
    QDir().mkpath(folder);
    if (!profiles.load(folder, dbType))
        return false;
    QString type = dbType;
    QString codec;
    CProfile house(type, codec);
    house.m_name = QStringLiteral("House default");
    house.m_mxfDefaultCategory = QStringLiteral("trailer");
    house.m_frameRate = QStringLiteral("house");
    if (!profiles.saveProfile(house, true))
        return false;
    return profiles.setDefaultProfile(house, false);
}

// A transfer window set up as start-up leaves it, without reading the
// settings: mode "-add", a "DCP/PLX" database in a temporary work root, the
// profiles of that type, start-up finished. Message boxes are scripted.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        globalSettings().initDefaults();
        db = profile.path() + QStringLiteral("/db/");
        media = profile.path() + QStringLiteral("/media");
        ASSERT_TRUE(QDir().mkpath(db));
        ASSERT_TRUE(QDir().mkpath(media));
        window = std::make_unique<MainWindow>();
        window->m_qsMode = QStringLiteral("-add");
        window->m_dbManager.setDbType(QStringLiteral("DCP/PLX"));
        window->m_dbManager.setLocation(db);
        window->twSrcList->m_pSources = &window->m_listSources;
        window->twSrcList->m_pDbManager = &window->m_dbManager;
        ASSERT_TRUE(loadProfiles(window->m_profileManager, profile.path() + QStringLiteral("/profiles"),
            QStringLiteral("DCP/PLX")));
        window->m_bInitDone = true;
    }

    void TearDown() override { window.reset(); }

    // A source of the start-up list, with its row.
    CMySource *addStartSource(const QString &path)
    {
        auto *source = new CMySource(path, window->m_profileManager.defaultProfile(),
            int(window->m_listSources.size()), window->m_dbManager.dbType(), nullptr, window->m_qsTaskType,
            window->m_qsMode);
        window->m_listSources.append(source);
        window->addSourceItem(int(window->m_listSources.size()) - 1);
        return source;
    }

    QStringList sourceFiles() const
    {
        QStringList files;
        for (const CMySource *s : window->m_listSources)
            files << (s->inputCount() > 0 ? s->fileName(0) : QString());
        return files;
    }

    // Runs `step` with the scan's progress dialog each time the dialog has
    // moved to another source, until the scan ends.
    void whileScanning(std::function<void(QProgressDialog *)> step)
    {
        auto *timer = new QTimer(window.get());
        auto lastValue = std::make_shared<int>(-1);
        QObject::connect(timer, &QTimer::timeout, window.get(), [this, step, lastValue] {
            for (QProgressDialog *dialog : window->findChildren<QProgressDialog *>()) {
                if (dialog->isVisible() && dialog->value() != *lastValue) {
                    *lastValue = dialog->value();
                    step(dialog);
                }
            }
        });
        timer->start(0);
    }

    tavrel::test::ScopedUserProfile profile;
    tavrel::test::ScriptedPrompts prompts;
    QString db;
    QString media;
    std::unique_ptr<MainWindow> window;
};

} // namespace ttsources_fixture
