#pragma once

// Sources for the transfer window's source list tests, built by hand: an
// input of a chosen kind with the media description a database clip would
// carry, without probing anything.

#include "clipdb/cdb.h"
#include "settings/profile.h"
#include "settings/profilemanager.h"
#include "sources/jobmodel.h"

#include <QDir>
#include <QString>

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

} // namespace ttsources_fixture
