#pragma once

// A transfer window set up as start-up leaves it, over a profiles folder of
// profile files written by hand, with sources made without probing and tasks
// loaded from task files written in the test.

#include "ttsetup_fixture.h"

#include "tasks/tasklist_testutil.h"

#include "sources/jobmodel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace toprof_fixture {

struct HandProfile
{
    QString name;
    QString codec = QStringLiteral("JP2K FOR DCINEMA");
    bool isDefault = false;
    int hdBitRate = 125;
};

// A profile file as the profile format gives it.
inline QByteArray profileXml(const HandProfile &p)
{
    QByteArray x = "<PROFILE_V2>\n";
    x += "<NAME>" + p.name.toHtmlEscaped().toLatin1() + "</NAME>\n";
    x += QByteArray("<IS_DEFAULT>") + (p.isDefault ? "1" : "0") + "</IS_DEFAULT>\n";
    x += "<ENCODING_PREF>\n<VIDEO_CODEC>" + p.codec.toLatin1() + "</VIDEO_CODEC>\n";
    x += "<SD_BITRATE>" + QByteArray::number(p.hdBitRate) + "</SD_BITRATE>\n";
    x += "<HD_BITRATE>" + QByteArray::number(p.hdBitRate) + "</HD_BITRATE>\n";
    x += "<IMAGE_SEQUENCE_PREF>\n<FRAME_RATE>24</FRAME_RATE>\n</IMAGE_SEQUENCE_PREF>\n";
    x += "</ENCODING_PREF>\n";
    x += "<MXF_PREF>\n<MXF_PACKAGING_FORMAT>1</MXF_PACKAGING_FORMAT>\n"
         "<MXF_DEFAULT_CATEGORY>feature</MXF_DEFAULT_CATEGORY>\n</MXF_PREF>\n";
    x += "<SCALING_RESOLUTION_PREF>\n<FORCE_RESOLUTION>0</FORCE_RESOLUTION>\n"
         "<SCALING>No Scaling</SCALING>\n</SCALING_RESOLUTION_PREF>\n";
    x += "</PROFILE_V2>\n";
    return x;
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ToprofWindow : public ttsetup_test::TtSetupTest
{
protected:
    // Profiles of our own beside the factory ones: "Alpha", "Beta" and the
    // default "House".
    void SetUp() override
    {
        TtSetupTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(profilesFolder()));
        ASSERT_TRUE(writeProfile({ QStringLiteral("Alpha") }));
        ASSERT_TRUE(writeProfile({ QStringLiteral("Beta"), QStringLiteral("JP2K FOR DCINEMA"), false, 60 }));
        ASSERT_TRUE(writeProfile({ QStringLiteral("House"), QStringLiteral("JP2K FOR DCINEMA"), true }));
    }

    void TearDown() override
    {
        TtSetupTest::TearDown();
        CTask::setKnownDatabaseFolders({});
    }

    static QString profilesFolder() { return globalSettings().profilesFolder(); }
    static QString profileFile(const QString &name) { return profilesFolder() + QLatin1Char('/') + name + ".pro"; }
    static bool writeProfile(const HandProfile &p) { return writeBytes(profileFile(p.name), profileXml(p)); }

    // The window of mode "-add" on a database of `type`.
    MainWindow &openWindow(const QString &type = QStringLiteral("DCP/PLX"),
        const QString &mode = QStringLiteral("-add"))
    {
        prompts(); // no real message box, ever
        MainWindow &w = initWindow(mode, type);
        w.m_bInitDone = true;
        return w;
    }

    QStringList rowTexts() const
    {
        QStringList rows;
        for (int r = 0; r < window->lbProfile->rowCount(); ++r)
            rows << (window->lbProfile->item(r, 0) ? window->lbProfile->item(r, 0)->text() : QString());
        return rows;
    }

    int rowOf(const QString &name) const { return int(rowTexts().indexOf(name)); }

    // Makes the row of `name` current, which applies its profile.
    void selectRow(const QString &name)
    {
        const int row = rowOf(name);
        ASSERT_GE(row, 0) << name.toStdString();
        window->lbProfile->setCurrentCell(row, 0);
    }

    QString currentName() const { return window->m_pCurrentProfile ? window->m_pCurrentProfile->m_name : QString(); }

    QStringList profileFiles() const
    {
        return QDir(profilesFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // A task not done yet of `status` whose job names `profileName`.
    void addTaskUsing(const QString &profileName, const QString &status)
    {
        const QString tasks = m_profile->path() + QStringLiteral("/tasks");
        ASSERT_TRUE(QDir().mkpath(tasks));
        for (const char *sub : { "_Logs", "_Reports/Transfer", "_Reports/Conversion" })
            ASSERT_TRUE(QDir().mkpath(m_dbFolder + QLatin1String(sub)));
        CTask::setKnownDatabaseFolders({ m_dbFolder });
        tavrel::test::StepSpec s;
        s.identifier = QStringLiteral("2026121701000000%1").arg(++m_taskCount);
        s.profileName = profileName;
        s.codec = QStringLiteral("JP2K FOR DCINEMA");
        const QString path = tasks + QStringLiteral("/[task]%1.xml").arg(m_taskCount);
        ASSERT_TRUE(writeBytes(path, tavrel::test::taskFileXml(s, m_dbFolder)));
        ASSERT_TRUE(window->m_taskManager.loadTaskFile(path));
        CTask *step = window->m_taskManager.findTask(path);
        ASSERT_NE(step, nullptr);
        CFullTask *job = window->m_taskManager.fullTaskOfTask(step);
        ASSERT_NE(job, nullptr);
        job->status = status;
        step->status = status;
    }

    // A source of one input of `kind` with its row in the source list,
    // carrying a copy of the listed profile `profileName`.
    CMySource *addSource(const QString &file, const QString &profileName,
        const QString &kind = QStringLiteral("File"))
    {
        auto *source = new CMySource(QString(), window->m_profileManager.findProfile(profileName),
            int(window->m_listSources.size()), window->m_dbManager.dbType(), nullptr,
            QStringLiteral("Import"), window->m_qsMode);
        auto *input = new CMyInputSource(file, false, QString());
        input->type = kind;
        input->checkState = 1;
        source->addInput(input);
        if (const CProfile *p = window->m_profileManager.findProfile(profileName))
            source->profile = *p;
        else
            source->profile.m_name = profileName;
        window->m_listSources.append(source);
        window->addSourceItem(int(window->m_listSources.size()) - 1);
        return source;
    }

    int m_taskCount = 0;
};

} // namespace toprof_fixture
