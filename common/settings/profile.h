#pragma once

// One encoding profile: how a source becomes a clip of one device family.
// Stored one per ".pro" file as a PROFILE_V2 element and embedded whole in
// task files.

#include <QDomNode>
#include <QString>

class CProfile
{
public:
    // Factory profile of a device type. Empty device type or codec means the
    // cinema JPEG 2000 profile; both caller strings are then overwritten.
    CProfile(QString &deviceType, QString &codec);
    CProfile(const CProfile &other);
    CProfile &operator=(const CProfile &other);
    virtual ~CProfile();

    // The PROFILE_V2 element, one element a line, lines ending in '\n'.
    // Normalises the MPEG2/H264 cinema bit rates to 80 in the record too.
    QString toXml(const QString &sourceKind);

    // Writes <folder>/<name>[.pro] through a temporary file. False with an
    // "Error: " text when the name is not a plain file name or the write fails.
    bool save(const QString &folder, QString *error = nullptr);
    // False, with `error` set, when the profile's name or the frame file it
    // names holds a character that XML cannot hold (see checkXmlName).
    bool checkXmlNames(QString *error) const;

    // Reads <folder>/<fileName>; an older-format file is converted once.
    bool load(const QString &folder, const QString &fileName, QString *error = nullptr);

    // Fills the record from `first` and its following siblings.
    bool readXmlV2(const QDomNode &first);

    // Reads an older PROFILE file at <m_folder>/<fileName>.
    bool readOldXml(const QString &fileName);

    QString toHtml(bool compact) const;

    // A profile name may become a file name only when it is one plain path
    // component.
    static bool isSafeName(const QString &name);

    QString m_folder;
    QString m_name;
    QString m_mxfDefaultCategory;
    QString m_videoCodec;
    int m_sdBitrate = 0;
    int m_hdBitrate = 0;
    QString m_frameRate;
    QString m_gop;
    int m_chroma = 1;
    // The chroma format the pictures are coded in: 2 for 4:2:2, else 1 for
    // 4:2:0, the default, which also stands for any value the record does
    // not know (a CHROMA text that is not a number reads as 0).
    int chromaFormat() const { return m_chroma == 2 ? 2 : 1; }
    int m_rule = 0;
    bool m_isDefault = false;
    bool m_tenBitsSupport = false;
    bool m_dropFrameTimecode = true;
    bool m_interlaced = false;
    bool m_convertProgToInterlaced = false;
    bool m_importIntegerRatesAsNtsc = false;
    bool m_import2398At24 = false;
    bool m_convertToXyzPrim = false;
    bool m_preserveAlphaChannel = false;
    QString m_scaling;
    bool m_burnFrameNumber = false;
    int m_resizeWidth = -1;
    int m_resizeHeight = -1;
    struct Offset {
        int left = 0;
        int top = 0;
    };
    Offset m_crop;
    Offset m_pad;
    bool m_useIdentifiers = false;
    int m_dual3dMethod = 0;
    int m_audioSide = 0;
    int m_korvelMode = 0;
    // How a Korvel clip packs its two eyes: 0 side by side, 1 top/bottom,
    // which any value but 0 stands for.
    int korvelPacking() const { return m_korvelMode == 0 ? 0 : 1; }
    QString m_leftIdentifier;
    QString m_rightIdentifier;
    int m_leadingTrailingFrameType = 0;
    int m_leadingTrailingDuration = 0;
    int m_leadingTrailingFramePos = 0;
    QString m_leadingTrailingFrameFile;
    int m_mxfPackagingFormat = 0;
    int m_forceResolution = 0;
    int m_formatVersion = 0;

private:
    bool loadFile(const QString &folder, const QString &fileName, bool convert, QString *error);
};
