// Source probing: the entry point, the dispatch by source kind, database
// clips (named by their description file or taken from an open database),
// clips on Korvel and Z4 units, and the common outcome. Local media files
// and pictures are described in localprobe.cpp.

#include "jobmodel.h"
#include "probe_p.h"

#include "devices/devcommands.h"
#include "devices/devlink.h"
#include "media/thumbnail.h"
#include "media/vlmqtclient.h"
#include "settings/utils.h"

#include <QDir>
#include <QFileInfo>

#include <Magick++.h>

#include <climits>
#include <cstring>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

const QString kVideo = QStringLiteral("Video");
const QString kAudio = QStringLiteral("Audio");

QString rateText(int num, int den)
{
    return frameRateText(num, den);
}

// A numerator of 0 counts as not set and becomes square pixels, 1:1. A ratio the clip already
// carries is kept.
void defaultPixelAspect(KrvMedia &m)
{
    if (m.pixel_aspect_ratio_num == 0) {
        m.pixel_aspect_ratio_num = 1;
        m.pixel_aspect_ratio_den = 1;
    }
}

// Video codec of a database clip's encoding.
int codecOfEncoding(const QString &enc)
{
    // Expects exactly the names that encodingOfStream gives. UNCOMP has no test of its own: it
    // reaches the raw video result at the end, as does a name that is not recognised.
    if (enc == QLatin1String("JP2K FOR DCINEMA") || enc == QLatin1String("JPEG 2000")
        || enc == QLatin1String("JPEG 2000 FOR QRT"))
        return AV_CODEC_ID_JPEG2000;
    if (enc == QLatin1String("MPEG2 FOR DCINEMA") || enc == QLatin1String("MPEG2")
        || enc == QLatin1String("MPEG2 FOR VESTALINE"))
        return AV_CODEC_ID_MPEG2VIDEO;
    if (enc == QLatin1String("H264 FOR VESTALINE") || enc == QLatin1String("H264 FOR DCINEMA"))
        return AV_CODEC_ID_H264;
    if (enc == QLatin1String("VC-1 FOR VESTALINE"))
        return AV_CODEC_ID_VC1;
    return AV_CODEC_ID_RAWVIDEO;
}

bool isH264Encoding(const QString &enc)
{
    return enc == QLatin1String("H264 FOR VESTALINE") || enc == QLatin1String("H264 FOR DCINEMA");
}

// 24-bit PCM for the package and Vestaline encodings, 16-bit big-endian
// for the unit encodings.
int pcmCodecOfEncoding(const QString &enc)
{
    // Names missing from this list, among them MPEG2, JPEG 2000 and UNCOMP, get the 16-bit codec.
    static const char *const wide[] = { "JP2K FOR DCINEMA", "MPEG2 FOR DCINEMA", "H264 FOR DCINEMA",
        "H264 FOR VESTALINE", "VC-1 FOR VESTALINE", "MPEG2 FOR VESTALINE" };
    for (const char *w : wide)
        if (enc == QLatin1String(w))
            return AV_CODEC_ID_PCM_S24LE;
    return AV_CODEC_ID_PCM_S16BE;
}

// Reads the ID that parseLocation stored in the media. A short ID ends at its first zero byte, a
// full one at the size of the field.
QString remoteOid(const KrvMedia &m)
{
    const auto *p = reinterpret_cast<const char *>(m.id83);
    return QString::fromLatin1(p, int(qstrnlen(p, sizeof m.id83)));
}

// A denominator of 0 prints as 0.00 instead of dividing by zero; 24000/1001 prints as 23.98.
QString videoSizeRate(const KrvMedia &m)
{
    return QStringLiteral("%1x%2, %3")
        .arg(m.video_width)
        .arg(m.video_height)
        .arg(QString::asprintf("%.02f", m.frame_rate_den ? double(m.frame_rate_num) / m.frame_rate_den : 0.0));
}

// Clip named by its description file ("Database ").
bool probeDescribedClip(CMyInputSource &in, QString &path, bool noThumbnail, QString &errorText,
    CThumbnail &maker)
{
    // parseLocation has already loaded the description file into this record, so the streams are
    // described from it and the essence is opened only for the thumbnail.
    KrvMedia &m = in.clip.m_entry.m_media;
    defaultPixelAspect(m);
    // JP2K FOR DCINEMA is given as 4.4.4 whatever chroma value is stored. For the rest, 2 means
    // 4.2.2 and other values are shown as 4.2.0.
    const QString chroma = m.enc_type == QLatin1String("JP2K FOR DCINEMA") ? QStringLiteral("4.4.4")
        : m.video_chroma == 2                                              ? QStringLiteral("4.2.2")
                                                                           : QStringLiteral("4.2.0");
    SourceStream v = probe_detail::streamRecord(kVideo, codecOfEncoding(m.enc_type), 0);
    // streamRecord starts this flag as true, so it has to be corrected here for H264 in 4.2.2.
    if (isH264Encoding(m.enc_type))
        v.h264Chroma420 = chroma == QLatin1String("4.2.0");
    v.supported = v.selected = true;
    v.desc = QStringLiteral("Video: %1, %2, ").arg(m.enc_type, chroma) + videoSizeRate(m);
    in.interlaced = isInterlacedStandard(m.video_standard) ? 1 : 0;
    in.streams.append(v);

    if (m.audio_tracks > 0) {
        const bool mpeg2 = m.enc_type == QLatin1String("MPEG2");
        SourceStream a = probe_detail::streamRecord(kAudio, pcmCodecOfEncoding(m.enc_type), 1);
        a.audioChannels = m.audio_tracks;
        // Types 2 and 13 are supported beside MPEG2 video alone. Type 13 keeps the PCM codec
        // chosen above, while type 2 replaces it with AC3.
        if (m.audio_type == 2) {
            a.desc = QStringLiteral("Audio: AC3 48 kHz");
            a.videoCodecId = AV_CODEC_ID_AC3;
            a.supported = mpeg2;
        } else if (m.audio_type == 13) {
            a.desc = QStringLiteral("Audio: %1, %2 channel(s)").arg(QStringLiteral("DolbyE")).arg(m.audio_tracks);
            a.supported = mpeg2;
        } else {
            a.desc = QStringLiteral("Audio: %1, %2 channel(s)").arg(QStringLiteral("PCM")).arg(m.audio_tracks);
            a.supported = true;
        }
        // An unsupported track is still listed with its description, but is not selected.
        a.selected = a.supported;
        in.streams.append(a);
    }

    QString folder = QFileInfo(in.file).absolutePath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // Hands the essence file back to the caller in place of the description file. This is done
    // before the early return, so it holds without a thumbnail too.
    path = folder + m.video_path;

    if (noThumbnail)
        return true;
    QImage big;
    // A thumbnail that cannot be made fails the whole probe, although the streams have already
    // been listed by then.
    if (!maker.getThumbnail(path, big, m.enc_type, -1, &m, nullptr)) {
        errorText = QStringLiteral("Error: Cannot create thumbnail.");
        return false;
    }
    probe_detail::finishThumbnails(in, big);
    return true;
}

// Clip taken from an open clip database ("Database").
bool probeDatabaseClip(CMyInputSource &in, bool noThumbnail, QString &errorText, CThumbnail &maker)
{
    // The record was copied from the open database by parseLocation. Unlike for a described clip,
    // the caller's path is not changed here.
    KrvMedia &m = in.clip.m_entry.m_media;
    defaultPixelAspect(m);
    SourceStream v = probe_detail::streamRecord(kVideo, codecOfEncoding(m.enc_type), 0);
    if (isH264Encoding(m.enc_type))
        v.h264Chroma420 = m.video_chroma == 1;
    v.supported = v.selected = true;
    v.desc = QStringLiteral("Video: %1, ").arg(m.enc_type) + videoSizeRate(m);
    in.streams.append(v);

    if (m.audio_tracks > 0) {
        // No codec is worked out for the sound of a database clip; its description is taken from
        // the database entry.
        SourceStream a = probe_detail::streamRecord(kAudio, AV_CODEC_ID_NONE, 1);
        a.supported = (m.audio_type == 2 || m.audio_type == 13) ? m.enc_type == QLatin1String("MPEG2") : true;
        a.selected = a.supported;
        a.desc = QStringLiteral("Audio: %1").arg(in.clip.m_entry.m_audioDesc);
        a.audioChannels = m.audio_tracks;
        in.streams.append(a);
    }

    if (noThumbnail)
        return true;
    // Joined with the entry's own folder, since the essence name in the record has no path here.
    const QString base = in.clip.m_entry.m_folder + QLatin1Char('/') + m.video_path;
    QImage big;
    const QString png = base + QStringLiteral(".png");
    if (QFileInfo::exists(png))
        big.load(png);
    // A stored picture that failed to load or is at most 45 rows high is not used; a new one is
    // then made from the essence.
    if (big.isNull() || big.height() <= 45) {
        big = QImage();
        if (!maker.getThumbnail(base, big, m.enc_type, -1, &m, nullptr)) {
            errorText = QStringLiteral("Error: Cannot create thumbnail.");
            return false;
        }
    }
    probe_detail::finishThumbnails(in, big);
    return true;
}

// Null means that no link was found for the unit. errorText then names it, so callers can simply
// return false.
DeviceLink *liveLinkOf(const CMyInputSource &in, QString &errorText)
{
    DeviceLink *link = findLiveLink(QString::fromLocal8Bit(in.remoteIp.toLocal8Bit()));
    if (!link)
        errorText = QStringLiteral("Error: Failed to connect to device %1").arg(in.remoteIp);
    return link;
}

// Audio tracks and video standard as the unit reports them; rate and
// picture size from the standard's row.
void takeUnitStandard(CMyInputSource &in, const DeviceClip &remote)
{
    // The picture size and rate come from the table row of the standard, not from the unit's
    // reply. The texts built by videoSizeRate and the test for audio tracks read these fields, so
    // this must run before the streams are described.
    KrvMedia &m = in.clip.m_entry.m_media;
    m.audio_tracks = remote.media.audio_tracks;
    m.video_standard = remote.media.video_standard;
    const VideoStandard *standard = videoStandardRow(m.video_standard);
    // A standard without a row gives a default row instead of following a null pointer.
    const VideoStandard row = standard ? *standard : VideoStandard {};
    m.frame_rate_num = row.rateNum;
    m.frame_rate_den = row.rateDen;
    m.video_width = row.width;
    m.video_height = row.height;
    in.frameRateText = rateText(m.frame_rate_num, m.frame_rate_den);
}

// Walks the unit's clip list for the clip's identifier.
bool korvelClipListed(DeviceLink *link, const KrvMedia &m)
{
    quint8 reply[kReplySize];
    for (bool first = true;; first = false) {
        // Cleared for every request, so bytes of the previous clip cannot be taken for part of a
        // shorter reply.
        std::memset(reply, 0, sizeof reply);
        const qint16 rc = first ? devctl_list_first_clip(link, reply) : devctl_list_next_clip(link, reply);
        // A unit that refuses or stops answering ends the list too; without
        // this a unit that keeps refusing would be asked forever.
        if (rc != DEVCTL_OK || devctl_reply_is_nak(link))
            return false;
        if (reply[2] == 0x94 || reply[3] == 0x24)
            return false;
        // All eight bytes are compared. setId83 fills a short ID with zeros, so the unit's entry
        // must have zeros in the same places to match.
        if (std::memcmp(reply + 2, m.id83, 8) == 0)
            return true;
        // Byte 1 being 0 ends the list. It is tested after the comparison, because the reply that
        // carries it can still hold the clip that is wanted.
        if (reply[1] == 0)
            return false;
    }
}

// Clip on a Korvel unit.
bool probeKorvelClip(CMyInputSource &in, QString &errorText)
{
    // Goes from the link to the clip list and then to the clip's details, stopping at the first
    // failure. No thumbnail is made for clips on units.
    DeviceLink *link = liveLinkOf(in, errorText);
    if (!link)
        return false;
    KrvMedia &m = in.clip.m_entry.m_media;
    defaultPixelAspect(m);
    // Looking through the list first lets a missing clip be reported as such, apart from a failure
    // to read its details.
    if (!korvelClipListed(link, m)) {
        errorText = QStringLiteral("Error: Failed to find clip ID %1").arg(remoteOid(m));
        return false;
    }
    DeviceClip remote;
    const QString oid = remoteOid(m);
    remote.name = oid;
    if (!remote.fromDevice(link, 0, oid, false)) {
        errorText = QStringLiteral("Error: Failed to get stream information for clip %1").arg(oid);
        return false;
    }
    // The title on the unit replaces the one in the media; the title parseLocation returned came
    // from the descriptor's name.
    m.title = remote.media.title;
    takeUnitStandard(in, remote);

    SourceStream v = probe_detail::streamRecord(kVideo, AV_CODEC_ID_MPEG2VIDEO, 0);
    v.supported = v.selected = true;
    v.desc = QStringLiteral("Video: ") + remote.description;
    in.streams.append(v);
    if (m.audio_tracks > 0) {
        SourceStream a = probe_detail::streamRecord(kAudio, AV_CODEC_ID_NONE, 1);
        a.supported = a.selected = true;
        a.desc = QStringLiteral("Audio: %1").arg(remote.audioText);
        a.audioChannels = m.audio_tracks;
        in.streams.append(a);
    }
    return true;
}

// Clip on a Z4 unit.
bool probeZ4Clip(CMyInputSource &in, QString &errorText)
{
    DeviceLink *link = liveLinkOf(in, errorText);
    if (!link)
        return false;
    KrvMedia &m = in.clip.m_entry.m_media;
    // Starts from the stored flag, so a request that writes nothing leaves the earlier value in
    // place.
    bool z4q = in.z4qDevice;
    devctl_device_type_request(link, &z4q);
    in.z4qDevice = z4q;
    const QString oid = remoteOid(m);
    // The clip is loaded on the unit and waited for before its properties are asked for below.
    if (devctl_load_clip_and_wait(link, oid.toLatin1()) != 0) {
        errorText = QStringLiteral("Error: Failed to load clip %1").arg(oid);
        return false;
    }
    // Refers to the input's own member, so what is read here outlives the probe. For Korvel clips
    // the same record is a local one and is dropped at the end.
    DeviceClip &remote = in.deviceClip;
    remote.name = oid;
    if (!remote.fromDevice(link, 3, oid, false)) {
        errorText = QStringLiteral("Error: Failed to get properties about clip %1").arg(oid);
        return false;
    }
    m.timecode_drop = remote.media.timecode_drop;
    takeUnitStandard(in, remote);
    // Depends on the video standard that the line above has just taken over from the unit.
    in.interlaced = isInterlacedStandard(m.video_standard) ? 1 : 0;
    m.pixel_aspect_ratio_num = 1;
    m.pixel_aspect_ratio_den = 1;

    int codec = AV_CODEC_ID_JPEG2000;
    // Codes up to 2 are treated as raw video, higher ones as JPEG 2000. The flag is cleared in the
    // record kept with the input, not in a copy.
    if (remote.compressionCode <= 2) {
        codec = AV_CODEC_ID_RAWVIDEO;
        remote.formatFlag = false;
    }
    SourceStream v = probe_detail::streamRecord(kVideo, codec, 0);
    v.supported = v.selected = true;
    v.desc = QStringLiteral("Video: %1, ").arg(remote.rateText) + videoSizeRate(m);
    in.streams.append(v);
    if (m.audio_tracks > 0) {
        // The codec is 24-bit PCM whatever the unit reports; the reported sample width goes into
        // the description alone.
        SourceStream a = probe_detail::streamRecord(kAudio, AV_CODEC_ID_PCM_S24BE, 1);
        a.supported = a.selected = true;
        a.desc = QStringLiteral("Audio: %1 channel(s), %2 bits").arg(m.audio_tracks).arg(remote.media.audio_sample_width);
        a.audioChannels = m.audio_tracks;
        in.streams.append(a);
    }
    return true;
}

} // namespace

namespace probe_detail {

// Both format flags start as true, so a probe needs to touch them only for streams where they do
// not hold. The supported and selected marks are left to the caller.
SourceStream streamRecord(const QString &type, int codec, int index)
{
    SourceStream s;
    s.type = type;
    s.videoCodecId = codec;
    s.index = index;
    s.vc1AdvancedProfile = true;
    s.h264Chroma420 = true;
    return s;
}

// The full picture is stored first because the thumbnail and the BMP form are both made from the
// stored one.
void finishThumbnails(CMyInputSource &in, const QImage &big)
{
    in.picture = big;
    in.thumbnail = thumbnailOf(in.picture);
    in.thumbnailPicture = image_lib_from_qimage(in.picture, QStringLiteral("BMP"));
}

} // namespace probe_detail

// Puts the number back between the unchanged start and end of the first name, with index 0 for the
// first picture. For shot_0086400.tif, index 12 gives shot_0086412.tif: position 5, seven digits
// and a tail of 4. The index is not checked against the picture count, and no file is looked for.
QString CMyInputSource::pictureFileName(qint64 index) const
{
    const PictureSequence &ps = pictureSequence;
    const QString &first = ps.firstPictureFileName;
    const qint64 tail = first.size() - ps.pictureNbDigit - ps.firstPicturePosDigit;
    const QString number = QString::number(ps.firstPictureNumber + index)
                               .rightJustified(int(qMax<qint64>(0, ps.pictureNbDigit)), QLatin1Char('0'));
    return first.left(int(qMax<qint64>(0, ps.firstPicturePosDigit))) + number
        + first.right(int(qMax<qint64>(0, tail)));
}

// Needs parseLocation to have run, since type and file decide which probe is called. Old results
// are cleared first, so probing an input again does not list its streams twice. On failure the
// check state is -1 and errorText comes from the probe that was called.
bool CMyInputSource::probe(QString &path, bool noThumbnail, const QString &destinationType, QString &errorText,
    const QString &destinationCodec)
{
    Q_UNUSED(destinationType);
    errorText.clear();
    streams.clear();
    // Stands for an unknown length; check3D compares the eyes' lengths only when both counts are
    // above 0.
    containerPictures = -1;
    CThumbnail maker;
    std::unique_ptr<VlmQtClient> movie;

    bool ok = false;
    // The blank at the end of the first name is significant. The test for a Z4 location further
    // down is case-sensitive and relies on parseLocation having put the scheme in small letters.
    if (type == QLatin1String("Database "))
        ok = probeDescribedClip(*this, path, noThumbnail, errorText, maker);
    else if (type == QLatin1String("Database"))
        ok = probeDatabaseClip(*this, noThumbnail, errorText, maker);
    else if (type == QLatin1String("Remote"))
        ok = file.contains(QLatin1String("tcp:/")) ? probeZ4Clip(*this, errorText) : probeKorvelClip(*this, errorText);
    else
        ok = probe_detail::probeLocal(*this, path, noThumbnail, errorText, destinationCodec, movie);

    // Done before the result is looked at, so the client is closed after a failed probe as well as
    // after a good one.
    if (movie)
        movie->close();
    movie.reset();
    if (!ok) {
        setCheckState(-1);
        return false;
    }
    const KrvMedia &m = clip.m_entry.m_media;
    // The scaled size starts as the source size. analyse puts a user-defined size over it
    // afterwards, so a new probe undoes that size until analyse sets it again.
    scaleWidth = m.video_width;
    scaleHeight = m.video_height;
    setCheckState(1);
    return true;
}
