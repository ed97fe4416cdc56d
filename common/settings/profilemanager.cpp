/*
 * Keeps the encoding profiles of one folder and one device type in m_profiles, alongside the files
 * that hold them. Loading runs fixed steps, each relying on the one before: files get their
 * extension, missing factory profiles are written from kFactoryRows, the folder is read into the
 * list, and the listed records are then repaired and saved back. Factory profiles are recognised
 * by their literal names, so a name in the table is repeated in the default, repair and lookup
 * code. Lookups hand out pointers into m_profiles, which a new load, an append or a removal can
 * leave dangling.
 */
#include "settings/profilemanager.h"

#include "settings/fileops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace
{

// One factory profile. Values of -1 or null are left as the constructor
// (or, for the shared-record families, the rows before) made them.
struct FactoryRow {
    const char *deviceType;
    // Also the file name, once ".pro" is added. The repair steps, the finders and
    // isFactoryProfileName compare against the same spelling, so it has to change in all of them
    // together.
    const char *name;
    // Goes to the CProfile constructor only; applyRow does not set it, so a shared record keeps
    // the codec it already has.
    const char *codec;
    const char *frameRate;
    // The numeric fields are applied from 0 upwards, so 0 is a real value here and not a sign for
    // "leave alone".
    int rule;
    int sdBitrate;
    int hdBitrate;
    // An existing file holding one of these codecs is written again.
    const char *rewriteCodecs[2];
};

// Row order matters for the families that share one record, since a row can inherit from those
// above it. In the first three DCP/PLX rows the rewrite list names the other two cinema codecs: a
// "Default H264.pro" that holds "JP2K FOR DCINEMA" is replaced. The 125Mbps row has no such list,
// so its file stays whatever its codec.
const FactoryRow kFactoryRows[] = {
    { "Korvel", "Default 29.97", "MPEG2", "29.97", -1, -1, -1, { nullptr, nullptr } },
    { "Korvel", "Default 25", "MPEG2", "25", -1, -1, -1, { nullptr, nullptr } },
    { "Korvel", "Post prod. 29.97", "MPEG2", "29.97", 2, -1, -1, { nullptr, nullptr } },
    { "Korvel", "Post prod. 25", "MPEG2", "25", 2, -1, -1, { nullptr, nullptr } },
    { "Z4_UNCOMPRESSED", "Default Z4_UNCOMPPRESSED 29.97", "UNCOMP", nullptr, -1, -1, -1,
        { nullptr, nullptr } },
    { "Z4_HD", "Default Z4 JPEG 2000", "JPEG 2000", nullptr, -1, -1, -1, { nullptr, nullptr } },
    { "QRT", "Default QRT JP2K", "JPEG 2000 FOR QRT", nullptr, -1, -1, -1, { nullptr, nullptr } },
    { "DCP/PLX", "Default MPEG2", "MPEG2 FOR DCINEMA", nullptr, -1, -1, -1,
        { "JP2K FOR DCINEMA", "H264 FOR DCINEMA" } },
    { "DCP/PLX", "Default H264", "H264 FOR DCINEMA", nullptr, -1, -1, -1,
        { "MPEG2 FOR DCINEMA", "JP2K FOR DCINEMA" } },
    { "DCP/PLX", "Default JP2K 250Mbps", "JP2K FOR DCINEMA", nullptr, -1, 250, 250,
        { "MPEG2 FOR DCINEMA", "H264 FOR DCINEMA" } },
    { "DCP/PLX", "Default JP2K 125Mbps 3D Comp", "JP2K FOR DCINEMA", nullptr, -1, 125, 125,
        { nullptr, nullptr } },
    { "Vestaline", "Vestaline Default MPEG2", "MPEG2 FOR VESTALINE", nullptr, -1, -1, -1,
        { nullptr, nullptr } },
    { "Vestaline", "Vestaline Default H264", "H264 FOR VESTALINE", nullptr, -1, -1, -1,
        { nullptr, nullptr } },
    { "Vestaline", "Vestaline Default VC-1", "VC-1 FOR VESTALINE", nullptr, -1, -1, -1,
        { nullptr, nullptr } },
};

// The profile flagged default when a folder has none.
const char *defaultProfileName(const QString &deviceType)
{
    // Each name returned here is also a row of kFactoryRows, so writeFactoryProfiles has normally
    // put that file in place before repairDefault looks for it. An unknown device type gives null.
    if (deviceType == QLatin1String("Korvel"))
        return "Default 29.97";
    if (deviceType == QLatin1String("Z4_UNCOMPRESSED"))
        return "Default Z4_UNCOMPPRESSED 29.97";
    if (deviceType == QLatin1String("Z4_HD"))
        return "Default Z4 JPEG 2000";
    if (deviceType == QLatin1String("QRT"))
        return "Default QRT JP2K";
    if (deviceType == QLatin1String("DCP/PLX"))
        return "Default MPEG2";
    if (deviceType == QLatin1String("Vestaline"))
        return "Vestaline Default MPEG2";
    return nullptr;
}

bool codecFitsDeviceType(const QString &codec, const QString &deviceType)
{
    auto any = [&codec](std::initializer_list<const char *> list) {
        for (const char *c : list)
            if (codec == QLatin1String(c))
                return true;
        return false;
    };
    if (deviceType == QLatin1String("DCP/PLX"))
        return any({ "JP2K FOR DCINEMA", "MPEG2 FOR DCINEMA", "H264 FOR DCINEMA" });
    if (deviceType == QLatin1String("Vestaline"))
        return any({ "H264 FOR VESTALINE", "VC-1 FOR VESTALINE", "MPEG2 FOR VESTALINE" });
    if (deviceType == QLatin1String("Z4_UNCOMPRESSED"))
        return codec == QLatin1String("UNCOMP");
    if (deviceType == QLatin1String("Z4_HD"))
        return codec == QLatin1String("JPEG 2000");
    if (deviceType == QLatin1String("QRT"))
        return codec == QLatin1String("JPEG 2000 FOR QRT");
    // Reached by Korvel and also by any device type not named above, so an unknown type accepts
    // MPEG2 profiles.
    return codec == QLatin1String("MPEG2");
}

// Lays only the values a row states over an existing record. "Post prod. 25" sets the name, frame
// rate 25 and rule 2, while both bit rates stay as they were.
void applyRow(CProfile &profile, const FactoryRow &row)
{
    profile.m_name = QLatin1String(row.name);
    if (row.frameRate)
        profile.m_frameRate = QLatin1String(row.frameRate);
    if (row.rule >= 0)
        profile.m_rule = row.rule;
    if (row.sdBitrate >= 0)
        profile.m_sdBitrate = row.sdBitrate;
    if (row.hdBitrate >= 0)
        profile.m_hdBitrate = row.hdBitrate;
}

CProfile makeProfile(const char *deviceType, const char *codec)
{
    // The constructor takes non-const references and may overwrite them, so it needs named local
    // strings rather than temporaries.
    QString type = QLatin1String(deviceType);
    QString c = QLatin1String(codec);
    return CProfile(type, c);
}

// Older versions wrote GOP texts and rules that no longer go together.
void repairGop(CProfile &p, bool fixRule, bool &changed)
{
    const bool encodedGop = p.m_gop == QLatin1String("Single Pass Closed GOP")
        || p.m_gop == QLatin1String("Dual Pass Open GOP");
    if (fixRule && encodedGop && p.m_rule != 1) {
        p.m_rule = 1;
        changed = true;
    }
    if (!encodedGop && p.m_gop != QLatin1String("I only")) {
        p.m_gop = QStringLiteral("I only");
        changed = true;
    }
}

} // namespace

CProfileManager::CProfileManager() = default;
CProfileManager::~CProfileManager() = default;

bool CProfileManager::load(const QString &folder, const QString &deviceType)
{
    m_profileFolder = folder;
    m_deviceType = deviceType;
    m_profiles.clear();

    // An empty folder text would make every step below work on the current
    // directory (renaming and writing files there): treat it like a folder
    // that does not exist.
    if (folder.isEmpty())
        return true;

    // Extensions come first because the factory step looks for names ending in ".pro"; a bare
    // "Default 25" would otherwise count as missing and be written anew beside the old file.
    // Listing follows the factory step so that new files are read too, and both repairs work on
    // the list.
    addExtensions();
    writeFactoryProfiles();
    listProfiles();
    repairDefault();
    repairOlderValues();
    return true;
}

void CProfileManager::addExtensions()
{
    // Repeat only after a pass that renamed something: each such pass leaves
    // one file fewer without the extension, so a file that cannot be renamed
    // cannot keep the loop going.
    for (;;) {
        bool renamed = false;
        const QStringList names = QDir(m_profileFolder).entryList(QDir::Files, QDir::NoSort);
        for (const QString &name : names) {
            if (name.endsWith(QLatin1String(".pro")))
                continue;
            const QString path = m_profileFolder + QLatin1Char('/') + name;
            // Where both names exist, the file with the extension wins and the bare one is
            // deleted. That does not count as a rename, so it does not by itself cause another
            // pass.
            const QString withExtension = path + QLatin1String(".pro");
            if (QFileInfo::exists(withExtension))
                QFile::remove(path);
            else if (renamePath(path, withExtension))
                renamed = true;
        }
        if (!renamed)
            break;
    }
}

void CProfileManager::writeFactoryProfiles()
{
    // Korvel and the Z4/QRT families run every row through one record, so a
    // missing row takes the values of the last earlier file that loaded.
    const bool sharedRecord = m_deviceType == QLatin1String("Korvel")
        || m_deviceType == QLatin1String("Z4_UNCOMPRESSED") || m_deviceType == QLatin1String("Z4_HD")
        || m_deviceType == QLatin1String("QRT");
    std::optional<CProfile> shared;

    for (const FactoryRow &row : kFactoryRows) {
        if (m_deviceType != QLatin1String(row.deviceType))
            continue;
        const QString fileName = QLatin1String(row.name) + QLatin1String(".pro");
        const QString path = m_profileFolder + QLatin1Char('/') + fileName;

        // Created once, from the first matching row; later rows reuse it together with whatever a
        // load or applyRow has left in it.
        if (sharedRecord && !shared)
            shared.emplace(makeProfile(row.deviceType, row.codec));
        CProfile fresh = makeProfile(row.deviceType, row.codec);
        CProfile &check = sharedRecord ? *shared : fresh;

        // The existence test comes first so that a missing file never touches the shared record.
        // If "Default 29.97.pro" loads and "Default 25.pro" is missing, the new file copies the
        // loaded values and changes only the name and frame rate.
        bool keep = QFileInfo::exists(path) && check.load(m_profileFolder, fileName);
        if (keep) {
            for (const char *codec : row.rewriteCodecs)
                if (codec && check.m_videoCodec == QLatin1String(codec))
                    keep = false;
        }
        if (keep)
            continue;

        // A second new record is needed because `fresh` may by now hold the values of the file
        // being replaced.
        CProfile written = makeProfile(row.deviceType, row.codec);
        CProfile &out = sharedRecord ? *shared : written;
        applyRow(out, row);
        // Not appended to the list: listProfiles reads the whole folder next, and the profile
        // would appear twice.
        saveProfile(out, false);
    }
}

void CProfileManager::listProfiles()
{
    const QDir dir(m_profileFolder);
    const QString absoluteFolder = dir.absolutePath();
    const QStringList names = dir.entryList(QDir::Files, QDir::NoSort);
    for (const QString &name : names) {
        // Declared inside the loop because the constructor fills in empty strings; each file must
        // start again from the same cinema JPEG 2000 record.
        QString type;
        QString codec;
        CProfile profile(type, codec);
        if (!profile.load(absoluteFolder, name))
            continue;
        // A profile with a codec of another family is left out of the list, but its file stays in
        // the folder.
        if (codecFitsDeviceType(profile.m_videoCodec, m_deviceType))
            m_profiles.append(profile);
    }
}

void CProfileManager::repairDefault()
{
    // One flagged profile is enough, whatever its name, so a user's own choice of default is kept.
    for (const CProfile &p : std::as_const(m_profiles))
        if (p.m_isDefault)
            return;
    const char *name = defaultProfileName(m_deviceType);
    if (!name)
        return;
    for (CProfile &p : m_profiles) {
        // If the named profile is not in the list, nothing gets flagged and defaultProfile returns
        // null.
        if (p.m_name != QLatin1String(name))
            continue;
        p.m_isDefault = true;
        if (m_deviceType == QLatin1String("DCP/PLX")) {
            p.m_sdBitrate = 80;
            p.m_hdBitrate = 80;
        }
        saveProfile(p, false);
        return;
    }
}

// Runs at every load, after the list is filled, and saves only records that it changes. Because
// the values are checked each time, a Korvel or DCP/PLX factory profile set to "No Scaling"
// returns to "Aspect" at the next load.
void CProfileManager::repairOlderValues()
{
    auto isOneOf = [](const QString &text, std::initializer_list<const char *> list) {
        for (const char *c : list)
            if (text == QLatin1String(c))
                return true;
        return false;
    };

    if (m_deviceType == QLatin1String("Korvel")) {
        for (CProfile &p : m_profiles) {
            if (isOneOf(p.m_name, { "Default 29.97", "Default 25", "Post prod. 29.97", "Post prod. 25" })
                && p.m_scaling == QLatin1String("No Scaling")) {
                p.m_scaling = QStringLiteral("Aspect");
                saveProfile(p, false);
            }
            bool changed = false;
            repairGop(p, true, changed);
            if (changed)
                saveProfile(p, false);
        }
    } else if (m_deviceType == QLatin1String("Vestaline")) {
        for (CProfile &p : m_profiles) {
            // Both rates must match, so 25/25 is reset to 25/50 just as 80/80 is.
            if (p.m_name == QLatin1String("Vestaline Default MPEG2")
                && !(p.m_sdBitrate == 25 && p.m_hdBitrate == 50)) {
                p.m_sdBitrate = 25;
                p.m_hdBitrate = 50;
                saveProfile(p, false);
            }
            bool changed = false;
            repairGop(p, true, changed);
            if (changed)
                saveProfile(p, false);
        }
    } else if (m_deviceType == QLatin1String("Z4_UNCOMPRESSED")) {
        for (CProfile &p : m_profiles) {
            if (p.m_name != QLatin1String("Default Z4_UNCOMPPRESSED 29.97"))
                continue;
            if (p.m_tenBitsSupport) {
                p.m_tenBitsSupport = false;
                saveProfile(p, false);
            }
            break;
        }
    } else if (m_deviceType == QLatin1String("DCP/PLX")) {
        for (CProfile &p : m_profiles) {
            if (isOneOf(p.m_name,
                    { "Default MPEG2", "Default H264", "Default JP2K 250Mbps",
                        "Default JP2K 125Mbps 3D Comp" })
                && p.m_scaling == QLatin1String("No Scaling")) {
                p.m_scaling = QStringLiteral("Aspect");
                saveProfile(p, false);
            }
            // Either sign is enough: an HD rate of 250 or a frame rate of 29.97 resets the frame
            // rate and both bit rates and flags the profile as default.
            if (p.m_name == QLatin1String("Default MPEG2")
                && (p.m_hdBitrate == 250 || p.m_frameRate == QLatin1String("29.97"))) {
                p.m_frameRate = QStringLiteral("24");
                p.m_sdBitrate = 80;
                p.m_hdBitrate = 80;
                p.m_isDefault = true;
                saveProfile(p, false);
            }
            // Goes by codec and not by name, so user profiles are covered as well. JP2K profiles
            // keep their own rates, such as 250 or 125.
            if (isOneOf(p.m_videoCodec, { "MPEG2 FOR DCINEMA", "H264 FOR DCINEMA" })
                && !(p.m_sdBitrate == 80 && p.m_hdBitrate == 80)) {
                p.m_sdBitrate = 80;
                p.m_hdBitrate = 80;
                saveProfile(p, false);
            }
            bool changed = false;
            // Passing false leaves the rule untouched for cinema profiles; only an unknown GOP
            // text is replaced.
            repairGop(p, false, changed);
            if (changed)
                saveProfile(p, false);
        }
    }
}

// Saves before appending, so a failed write leaves the list as it was. Pass `append` only for a
// profile not yet listed, as no check for an equal name is made here.
bool CProfileManager::saveProfile(CProfile &profile, bool append, QString *error)
{
    if (!profile.save(m_profileFolder, error))
        return false;
    if (append)
        m_profiles.append(profile);
    return true;
}

bool CProfileManager::removeProfile(const QString &name, QString *error)
{
    for (qsizetype i = 0; i < m_profiles.size(); ++i) {
        if (m_profiles.at(i).m_name != name)
            continue;
        // The name becomes part of a path, so one that is not a single path component is refused
        // while the entry and the disk are still untouched.
        if (!CProfile::isSafeName(name)) {
            if (error)
                *error = QStringLiteral("Error: Invalid profile name \"%1\".").arg(name);
            return false;
        }
        // The path is built before the entry is removed, because `name` may refer to that entry's
        // own m_name. A name already ending in ".pro" does not get the extension twice.
        QString path = m_profileFolder + QLatin1Char('/') + name;
        if (!name.endsWith(QLatin1String(".pro")))
            path += QLatin1String(".pro");
        m_profiles.remove(i);
        QFile::remove(path);
        return true;
    }
    return false;
}

// Works on the disk only: `fileName` is used as given, extension included, and m_profiles keeps
// its entry until the next load.
bool CProfileManager::removeFile(const QString &fileName, QString *error)
{
    if (!isPlainPathComponent(fileName)) {
        if (error)
            *error = QStringLiteral("Error: Invalid profile file name \"%1\".").arg(fileName);
        return false;
    }
    QFile::remove(m_profileFolder + QLatin1Char('/') + fileName);
    return true;
}

bool CProfileManager::setDefaultProfile(const CProfile &profile, bool save)
{
    // `profile` may be an entry of the list itself.
    const QString name = profile.m_name;
    for (CProfile &p : m_profiles) {
        // Matches by name and skips entries whose flag is already right, so usually just the old
        // and the new default are saved. A name that is not in the list clears the flag
        // everywhere. Without `save` the change stays in memory.
        const bool flag = p.m_name == name;
        if (p.m_isDefault == flag)
            continue;
        p.m_isDefault = flag;
        if (save)
            saveProfile(p, false);
    }
    return true;
}

CProfile *CProfileManager::defaultProfile()
{
    for (CProfile &p : m_profiles)
        if (p.m_isDefault)
            return &p;
    return nullptr;
}

// Exact, case-sensitive match; the first entry wins, and null means there is none. The fixed-name
// finders below pass that null on.
CProfile *CProfileManager::findProfile(const QString &name)
{
    for (CProfile &p : m_profiles)
        if (p.m_name == name)
            return &p;
    return nullptr;
}

CProfile *CProfileManager::findMpeg2Default()
{
    return findProfile(QStringLiteral("Default MPEG2"));
}

CProfile *CProfileManager::findH264Default()
{
    return findProfile(QStringLiteral("Default H264"));
}

CProfile *CProfileManager::findJp2k250Default()
{
    return findProfile(QStringLiteral("Default JP2K 250Mbps"));
}

CProfile *CProfileManager::findVestalineMpeg2Default()
{
    return findProfile(QStringLiteral("Vestaline Default MPEG2"));
}

CProfile *CProfileManager::findVestalineH264Default()
{
    return findProfile(QStringLiteral("Vestaline Default H264"));
}

CProfile *CProfileManager::findVestalineVc1Default()
{
    return findProfile(QStringLiteral("Vestaline Default VC-1"));
}

QString CProfileManager::describeProfile(const CProfile *profile) const
{
    return profile ? profile->toHtml(false) : QString();
}

// Looks for a table text anywhere inside the name, unlike findProfile, which needs an exact match.
// For Korvel, "Default 25 copy" therefore counts as a factory name, while "default 25" does not
// because case matters.
bool CProfileManager::isFactoryProfileName(const QString &name, const QString &deviceType)
{
    struct Texts {
        const char *deviceType;
        const char *texts[5];
    };
    static const Texts table[] = {
        { "Korvel", { "Default 29.97", "none", "Default 25", "Post prod. 25", "Post prod. 29.97" } },
        { "Z4_UNCOMPRESSED", { "Default Z4_UNCOMPPRESSED 29.97" } },
        { "Z4_HD", { "Default Z4 JPEG 2000" } },
        { "QRT", { "Default QRT JP2K" } },
        { "DCP/PLX",
            { "Default MPEG2", "none", "Default JP2K 250Mbps", "Default H264",
                "Default JP2K 125Mbps 3D Comp" } },
        { "Vestaline",
            { "Vestaline Default MPEG2", "Vestaline Default H264", "Vestaline Default VC-1", "none" } },
    };
    for (const Texts &row : table) {
        if (deviceType != QLatin1String(row.deviceType))
            continue;
        // Rows with fewer than five texts are padded with null pointers by the initialiser, hence
        // the test before each comparison.
        for (const char *text : row.texts)
            if (text && name.contains(QLatin1String(text)))
                return true;
        return false;
    }
    return false;
}

// Replaces the whole record, name and default flag included, with what the constructor gives for
// this family. No row of kFactoryRows is applied and nothing is saved; the three functions below
// work the same way.
void CProfileManager::makeKorvelDefault(CProfile &profile)
{
    profile = makeProfile("Korvel", "MPEG2");
}

void CProfileManager::makeZ4UncompressedDefault(CProfile &profile)
{
    profile = makeProfile("Z4_UNCOMPRESSED", "UNCOMP");
}

void CProfileManager::makeZ4HdDefault(CProfile &profile)
{
    profile = makeProfile("Z4_HD", "JPEG 2000");
}

void CProfileManager::makeQrtDefault(CProfile &profile)
{
    profile = makeProfile("QRT", "JPEG 2000 FOR QRT");
}
