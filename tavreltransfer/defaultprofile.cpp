// Default profiles of new sources. The database clip rows read the clip's
// codec from its description (content.dbc) or from the record the clip was
// handed over with; only a "DCP/PLX" clip with a GOP structure needs a look
// at its video essence to tell MPEG-2 from H.264.

#include "defaultprofile.h"

#include "clipdb/cdb.h"
#include "mxf/AS_DCP.h"
#include "settings/profile.h"
#include "settings/profilemanager.h"
#include "sources/jobmodel.h"

#include <QFile>
#include <QFileInfo>

namespace tavreltransfer {

namespace {

const QString &userDefinedName()
{
    static const QString name = QStringLiteral("User defined");
    return name;
}

// The factory profile of a unit family into `profile`; false for a type
// without one.
bool makeFamilyDefault(CProfile &profile, const QString &dbType)
{
    if (dbType == QLatin1String("Korvel"))
        CProfileManager::makeKorvelDefault(profile);
    else if (dbType == QLatin1String("Z4_UNCOMPRESSED"))
        CProfileManager::makeZ4UncompressedDefault(profile);
    else if (dbType == QLatin1String("Z4_HD"))
        CProfileManager::makeZ4HdDefault(profile);
    else if (dbType == QLatin1String("QRT"))
        CProfileManager::makeQrtDefault(profile);
    else
        return false;
    profile.m_name = userDefinedName();
    return true;
}

// What a database clip tells about its codec.
struct ClipCodec {
    bool read = false;
    int streamType = 0;
    int gopStruct = 0;
    QString essencePath;
};

ClipCodec clipCodecOf(CMySource &source)
{
    ClipCodec codec;
    CMyInputSource *input = source.input(0);
    if (source.sourceType(0) == QLatin1String("Database ")) {
        const QString dbc = source.fileName(0);
        myCDB record;
        KrvMedia media;
        if (!record.loadContentDbc(dbc, media))
            return codec;
        codec.streamType = media.stream_type;
        codec.gopStruct = media.mpeg_gop_struct;
        codec.essencePath = QFileInfo(dbc).absolutePath() + QLatin1Char('/') + media.video_path;
    } else {
        const KrvMedia &media = input->clip.m_entry.m_media;
        codec.streamType = media.stream_type;
        codec.gopStruct = media.mpeg_gop_struct;
        codec.essencePath = input->clip.m_entry.m_folder + QLatin1Char('/') + media.video_path;
    }
    codec.read = true;
    return codec;
}

const CProfile *cinemaNamedDefault(CProfileManager &profiles, const ClipCodec &codec)
{
    if (codec.gopStruct != 0) {
        ASDCP::EssenceType_t kind = ASDCP::ESS_UNKNOWN;
        const Kumu::Result_t result = ASDCP::EssenceType(QFile::encodeName(codec.essencePath).constData(), kind);
        if (ASDCP_SUCCESS(result)) {
            if (kind == ASDCP::ESS_MPEG2_VES)
                return profiles.findMpeg2Default();
            if (kind == ASDCP::ESS_AVC_VES)
                return profiles.findH264Default();
        }
    }
    return profiles.findJp2k250Default();
}

const CProfile *vestalineNamedDefault(CProfileManager &profiles, const ClipCodec &codec)
{
    if (codec.streamType == 14)
        return profiles.findVestalineH264Default();
    if (codec.streamType == 15)
        return profiles.findVestalineVc1Default();
    return profiles.findVestalineMpeg2Default();
}

// A database clip: the unit family's factory profile, or the named default
// of its codec. Without a readable description, or when the named profile
// is missing from the list, the profile marked default under its own name.
void assignDatabaseClip(CMySource &source, const QString &dbType, CProfileManager &profiles, CProfile &working)
{
    if (makeFamilyDefault(working, dbType)) {
        source.setProfile(working);
        return;
    }
    const bool vestaline = dbType == QLatin1String("Vestaline");
    if (!vestaline && dbType != QLatin1String("DCP/PLX"))
        return;
    const ClipCodec codec = clipCodecOf(source);
    const CProfile *named = nullptr;
    if (codec.read)
        named = vestaline ? vestalineNamedDefault(profiles, codec) : cinemaNamedDefault(profiles, codec);
    if (named) {
        working = *named;
        working.m_name = userDefinedName();
        source.setProfile(working);
    } else if (const CProfile *marked = profiles.defaultProfile()) {
        source.setProfile(*marked);
    }
}

} // namespace

void assignDefaultProfiles(const QList<CMySource *> &sources, int first, const QString &dbType,
    CProfileManager &profiles)
{
    QString noType;
    QString noCodec;
    CProfile working(noType, noCodec);
    for (int i = qMax(0, first); i < sources.size(); ++i) {
        CMySource *source = sources.at(i);
        // A path that could not be parsed leaves a source without input.
        if (!source || source->inputCount() == 0)
            continue;
        const QString kind = source->sourceType(0);
        if (kind == QLatin1String("Remote")) {
            if (makeFamilyDefault(working, dbType))
                source->setProfile(working);
            source->destination.m_category = working.m_mxfDefaultCategory;
        } else if (kind == QLatin1String("Database ") || kind == QLatin1String("Database")) {
            assignDatabaseClip(*source, dbType, profiles, working);
        } else {
            if (const CProfile *marked = profiles.defaultProfile()) {
                working = *marked;
                source->setProfile(working);
            }
            source->destination.m_category = working.m_mxfDefaultCategory;
        }
    }
}

} // namespace tavreltransfer
