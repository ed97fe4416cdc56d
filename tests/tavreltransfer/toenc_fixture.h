#pragma once

// The transfer window's option pages under test: a window set up on a
// database of a chosen type, profiles written by hand as profile files, and
// sources of a chosen kind built without probing.

#include "ttsetup_fixture.h"

#include "settings/profile.h"
#include "sources/jobmodel.h"

#include <QFile>
#include <QTableWidgetItem>

#include <memory>

namespace toenc_fixture {

// The factory profile of a database type and its first codec, which a
// profile file's values are read over.
inline CProfile factoryProfile(const QString &dbType)
{
    QString type = dbType;
    QString codec = MainWindow::codecsForDatabaseType(dbType).value(0);
    return CProfile(type, codec);
}

// A PROFILE_V2 file written by hand: `body` holds the elements after NAME
// and IS_DEFAULT. Read back over the factory values of `dbType`.
inline CProfile handProfile(const QString &folder, const QString &dbType, const QString &name,
    const QString &body)
{
    const QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<PROFILE_V2>\r\n"
                                        "<NAME>%1</NAME>\r\n<IS_DEFAULT>0</IS_DEFAULT>\r\n%2</PROFILE_V2>\r\n")
                             .arg(name, body);
    QFile file(folder + QStringLiteral("/hand.pro"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toLatin1());
    file.close();
    CProfile profile = factoryProfile(dbType);
    EXPECT_TRUE(profile.load(folder, QStringLiteral("hand.pro")));
    return profile;
}

// Every value of a profile that the option pages carry, for comparison.
inline QString profileValues(const CProfile &p)
{
    QStringList v;
    v << p.m_name << QString::number(p.m_isDefault) << p.m_videoCodec << QString::number(p.m_mxfPackagingFormat)
      << p.m_mxfDefaultCategory << QString::number(p.m_sdBitrate) << QString::number(p.m_hdBitrate) << p.m_gop
      << QString::number(p.m_chroma) << QString::number(p.m_rule) << QString::number(p.m_tenBitsSupport)
      << QString::number(p.m_dropFrameTimecode) << QString::number(p.m_convertProgToInterlaced)
      << QString::number(p.m_importIntegerRatesAsNtsc) << QString::number(p.m_import2398At24)
      << QString::number(p.m_convertToXyzPrim) << QString::number(p.m_interlaced)
      << QString::number(p.m_preserveAlphaChannel) << QString::number(p.m_burnFrameNumber) << p.m_frameRate
      << p.m_scaling << QString::number(p.m_forceResolution) << QString::number(p.m_resizeWidth)
      << QString::number(p.m_resizeHeight) << QString::number(p.m_crop.left) << QString::number(p.m_crop.top)
      << QString::number(p.m_pad.left) << QString::number(p.m_pad.top) << QString::number(p.m_useIdentifiers)
      << QString::number(p.m_dual3dMethod) << p.m_leftIdentifier << p.m_rightIdentifier
      << QString::number(p.m_audioSide) << QString::number(p.korvelPacking())
      << QString::number(p.m_leadingTrailingFrameType) << QString::number(p.m_leadingTrailingDuration)
      << QString::number(p.m_leadingTrailingFramePos) << p.m_leadingTrailingFrameFile;
    return v.join(QLatin1Char('|'));
}

class ToencTest : public ttsetup_test::TtSetupTest
{
protected:
    // A window of `mode` on a database of `dbType`, start-up finished.
    MainWindow &openWindow(const QString &dbType, const QString &mode = QStringLiteral("-add"))
    {
        MainWindow &w = initWindow(mode, dbType);
        w.m_bInitDone = true;
        m_handFolder = m_profile->path() + QStringLiteral("/hand");
        QDir().mkpath(m_handFolder);
        return w;
    }

    CProfile hand(const QString &dbType, const QString &name, const QString &body)
    {
        return handProfile(m_handFolder, dbType, name, body);
    }

    // A source of `inputs` inputs of `kind` at `file`, listed with its row;
    // the profile is the one the window shows.
    CMySource *addSource(const QString &kind, const QString &file, int inputs = 1)
    {
        MainWindow &w = *window;
        auto *source = new CMySource(QString(), nullptr, int(w.m_listSources.size()), w.m_dbManager.dbType(),
            nullptr, w.m_qsTaskType, w.m_qsMode);
        for (int i = 0; i < inputs; ++i) {
            auto *input = new CMyInputSource(i == 0 ? file : file + QStringLiteral(".right"), false, QString());
            input->type = kind;
            input->baseFile = QFileInfo(input->file).fileName();
            source->addInput(input);
        }
        source->profile.m_name = QStringLiteral("Initial");
        w.m_listSources.append(source);
        w.addSourceItem(int(w.m_listSources.size()) - 1);
        return source;
    }

    // Rows of the profile table with these names.
    void listRows(const QStringList &names)
    {
        QTableWidget *table = window->lbProfile;
        const QSignalBlocker block(table);
        table->clear();
        table->setColumnCount(1);
        table->setRowCount(int(names.size()));
        for (int i = 0; i < names.size(); ++i) {
            auto *item = new QTableWidgetItem(names.at(i));
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            table->setItem(i, 0, item);
        }
    }

    QString m_handFolder;
};

} // namespace toenc_fixture
