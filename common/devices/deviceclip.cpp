// Device clip records filled from a 9-pin unit's replies or from a cinema
// server's composition playlist information.

#include "deviceclip.h"

#include "devcommands.h"
#include "devlink.h"
#include "destformat/destformat.h"
#include "srv_api.h"
#include "settings/timecode.h"
#include "settings/utils.h"

namespace {

const QString kZeroTimecode = QStringLiteral("00:00:00:00");

// A standard outside the table counts as 25, so a timecode text still comes out; clipFrameRate
// answers 0 for an unknown standard instead.
int wholeRate(int standard)
{
    return standard >= 0 && standard < kVideoStandardCount ? videoStandards[standard].fps : 25;
}

QString timecode(qint64 frames, int standard, bool drop)
{
    return framesToTimecode(frames, wholeRate(standard), drop);
}

// The bytes 00 00 01 2C give 300. Each byte is widened to quint32 before the shift, since a first
// byte of 0x80 or more would not fit a signed int once shifted by 24.
qint32 readBe32(const quint8 *p)
{
    return qint32(quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]));
}

} // namespace

DeviceClip::DeviceClip()
{
    reset();
}

// Both fill methods call this, so a record reused for another clip keeps nothing of the last one
// except treeItem, which is left as it is.
void DeviceClip::reset()
{
    name.clear();
    uuid.clear();
    description = QStringLiteral("Unknown");
    rateText = QStringLiteral("Unknown");
    gopText = QStringLiteral("Gop: Undefined");
    chromaText = QStringLiteral("Unknown");
    audioText.clear();
    audioParam = 0;
    durationText = kZeroTimecode;
    inText = kZeroTimecode;
    outText = kZeroTimecode;
    inFrame = outFrame = durationFrames = 0;
    tcOffsetText = kZeroTimecode;
    tcOffset = 0;
    compressionCode = 0;
    is422 = false;
    formatFlag = false;
    frameMultiplier = 1;
    frameDivisor = 1;
    bitDepth = 8;
    krv_media_init(&media);
    media.audio_sample_width = 16;
    eventNumber = eventOut = eventIn = 0;
    extraText1 = QStringLiteral("NA");
    extraText2 = QStringLiteral("Undefined");
}

// Queries go out one after another and the first needed one that fails ends the method, so after
// false the record may hold a mix of new values and reset defaults. A null link or an empty name
// returns before the reset and leaves the record unchanged. Types other than 0, 2, 3, 5 and 6 give
// false with only the name set.
bool DeviceClip::fromDevice(DeviceLink *link, int type, const QString &clipName, bool offsetMode)
{
    if (!link || clipName.isEmpty())
        return false;
    reset();
    name = clipName;
    // Commands carry at most eight bytes of the ID, while `name` keeps the full text: "CLIP000123"
    // is asked for as "CLIP0001".
    const QByteArray id = clipName.toLatin1().left(8);

    if (type == 0 || type == 5 || type == 6) {
        media.title = devctl_get_clip_title(link, id);
        uuid = devctl_get_clip_uuid(link, id);
        if (media.title.isEmpty())
            media.title = QString::fromLatin1(id);

        quint8 buffer[kReplySize] = {};
        // A refusal carries no clip data either.
        if (devctl_get_clip_info_bb01(link, id, buffer) != DEVCTL_OK || devctl_reply_is_nak(link)
            || buffer[3] > 62)
            return false;
        // data[1] is the same byte as buffer[3], whose limit of 62 was checked above; that check
        // keeps the look-ups in videoStandards below within the table.
        const quint8 *data = buffer + 2;
        chromaText = data[3] == 1 ? QStringLiteral("4.2.0")
            : (data[3] == 0 || data[3] == 2) ? QStringLiteral("4.2.2")
                                              : QString();
        media.video_standard = data[1];
        rateText = QString::asprintf("%d Mb/s", int(data[2]));
        if (type == 0)
            description = QStringLiteral("Mpeg2 %1 %2 %3")
                              .arg(chromaText, QLatin1String(videoStandards[data[1]].name), rateText);
        else
            description = rateText;
        switch (data[4]) {
        case 1: gopText = QStringLiteral("Gop: I Only"); break;
        case 2: gopText = QStringLiteral("Gop: IP"); break;
        case 3: gopText = QStringLiteral("Gop: IBP"); break;
        case 4: gopText = QStringLiteral("Gop: IB"); break;
        default: gopText = QStringLiteral("Gop: Undefined"); break;
        }
        const double rate = videoStandards[data[1]].rate;
        const bool drop = rate == 29.97 || rate == 59.94;
        media.timecode_drop = drop ? 1 : 0;

        if (devctl_get_clip_info_bb02(link, id, buffer) != DEVCTL_OK || devctl_reply_is_nak(link))
            return false;
        inFrame = readBe32(buffer + 3);
        outFrame = readBe32(buffer + 7);
        const int standard = media.video_standard;
        inText = timecode(inFrame, standard, drop);
        outText = timecode(outFrame, standard, drop);
        // The out point is itself part of the clip, hence the 1: in 0 and out 249 at 25 frames per
        // second give 250 frames, 00:00:10:00.
        durationText = timecode(outFrame - inFrame + 1, standard, drop);

        // The offset is optional: when its query fails, the zero offset from reset stays and the
        // method goes on. In offset mode the unit sends a drop flag of its own, used for this text
        // in place of the one derived from the rate.
        if (offsetMode) {
            qint32 value = 0;
            bool flag = false;
            if (devctl_get_clip_tc_offset_mode(link, id, &value, &flag) == DEVCTL_OK) {
                tcOffset = value;
                tcOffsetText = timecode(value, standard, flag);
            }
        } else {
            qint32 value = 0;
            if (devctl_get_clip_tc_offset(link, id, &value) == DEVCTL_OK) {
                tcOffset = value;
                tcOffsetText = timecode(value, standard, drop);
            }
        }

        ClipAudioInfo audio;
        if (devctl_get_clip_audio_info(link, id, &audio) != DEVCTL_OK)
            return false;
        media.audio_tracks = audio.tracks;
        audioParam = audio.param;
        if (audio.tracks >= 1) {
            if (audio.format == QLatin1String("AC3"))
                audioText = QString::asprintf("%s, %d kHz", qPrintable(audio.format), int(audio.sampleRate / 1000));
            else
                audioText = QString::asprintf("%s, %d Tracks, %d kHz", qPrintable(audio.format), int(audio.tracks),
                    int(audio.sampleRate / 1000));
        } else {
            audioText = QStringLiteral("NA");
        }
        return true;
    }

    if (type == 2 || type == 3) {
        ClipVideoFormat format;
        if (devctl_get_clip_video_format(link, id, &format) != DEVCTL_OK)
            return false;
        // A standard outside the table gives no rate to count frames with.
        if (format.standard < 0 || format.standard > 62)
            return false;
        compressionCode = format.rateCode;
        media.video_standard = format.standard;
        chromaText = format.chroma;
        media.audio_tracks = format.audioTracks;
        formatFlag = format.formatFlag;
        bitDepth = format.bitDepth;
        media.audio_sample_width = format.audioSampleWidth;
        media.title = QString::fromLatin1(id);
        if (format.dropFrame)
            media.timecode_drop = 1;
        if (format.stereo3D)
            media.dual3d = 1;
        is422 = chromaText == QLatin1String("4.2.2");

        qint64 positions[3] = {};
        if (devctl_get_clip_timecodes(link, id, positions) != DEVCTL_OK)
            return false;
        inFrame = positions[0];
        outFrame = positions[1];
        durationFrames = positions[2];

        const VideoStandard &row = videoStandards[format.standard];
        // A position of -1 (no in or out point) is looked at before the
        // positions are halved; halving would turn it into 0. The out point
        // is then the last frame.
        const bool noPoints = inFrame == -1 || outFrame == -1;
        // Positions are halved for interlaced and for fast standards, and `ratio` below scales
        // them for the texts. Take a reported length of 200: at 50 progressive it is stored as 100
        // and shown with ratio 2 as 200 frames, four seconds; at 25 interlaced it is stored as 100
        // and shown with ratio 1 as 100 frames, also four seconds.
        if (row.interlaced || row.fps > 30) {
            frameMultiplier = 2;
            inFrame /= 2;
            outFrame /= 2;
            durationFrames /= 2;
            if (row.interlaced && row.fps <= 30)
                frameDivisor = 2;
        }
        // Runs after the halving so that the out point is counted in the same units as
        // durationFrames: a stored length of 100 gives 0 to 99.
        if (noPoints) {
            inFrame = 0;
            outFrame = durationFrames - 1;
        }

        if (compressionCode > 2) {
            rateText = QStringLiteral("JPEG 2000 ") + bitrateCodeName(compressionCode, format.standard);
            description = QString::asprintf("%s %s %d bits", qPrintable(chromaText), qPrintable(rateText), bitDepth);
        } else {
            rateText = bitrateCodeName(compressionCode, format.standard);
            description = QString::asprintf("%s %s", qPrintable(chromaText), qPrintable(rateText));
            formatFlag = false;
        }
        if (media.dual3d == 1)
            description = QStringLiteral("3D ") + description;

        // The integer division loses nothing, as the pairs that can arise above are 1/1, 2/1 and
        // 2/2.
        const int ratio = frameMultiplier / frameDivisor;
        const bool drop = format.dropFrame;
        inText = timecode(inFrame * ratio, format.standard, drop);
        outText = timecode(outFrame * ratio, format.standard, drop);
        const QString total = timecode(durationFrames * ratio, format.standard, drop);
        durationText = QStringLiteral("%1 [%2]")
                           .arg(timecode((outFrame - inFrame + 1) * ratio, format.standard, drop), total);

        audioText = media.audio_tracks >= 1
            ? QString::asprintf("%d Tracks, %d bits", int(media.audio_tracks), int(media.audio_sample_width))
            : QStringLiteral("NA");
        return true;
    }
    return false;
}

// The reset comes first, so a null client still leaves a cleared record carrying the UUID. Once
// the info is allocated, each failure goes through `fail`, which frees it; a new early return must
// do the same.
bool DeviceClip::fromServerCpl(srv_client *client, const QString &cplUuid)
{
    reset();
    uuid = cplUuid;
    QString codec = QStringLiteral("MPEG2 FOR DCINEMA");
    if (!client)
        return false;
    srv_cpl_info *info = srv_cpl_info_new();
    if (!info)
        return false;
    auto fail = [&]() {
        srv_cpl_info_free(info);
        return false;
    };
    if (srv_get_cpl_info(client, cplUuid.toLatin1().constData(), info) != 0)
        return fail();
    name = cplUuid.left(8);

    // The buffer is zeroed and one byte larger than the length passed, so the text ends in a zero
    // byte even when 255 bytes are filled.
    char title[256] = {};
    if (srv_cpl_info_get_title(info, title, 255) == 0)
        media.title = QString::fromUtf8(title);
    uint32_t num = 0;
    uint32_t den = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    if (media.title.isEmpty() || srv_cpl_info_get_edit_rate(info, &num, &den) != 0
        || srv_cpl_info_get_size(info, &width, &height) != 0)
        return fail();
    // A zero denominator or size gives no rate and no standard.
    if (den == 0 || num == 0 || width == 0 || height == 0 || num > 0x7fffffffu || den > 0x7fffffffu)
        return fail();
    const QString rate = QString::asprintf("%.02f", double(num) / double(den));

    uint32_t coding = 0;
    if (srv_cpl_info_get_coding(info, &coding) != 0)
        return fail();
    if (coding == 2) {
        description = QStringLiteral("JP2K %1x%2 @ %3 fps").arg(width).arg(height).arg(rate);
        codec = QStringLiteral("JP2K FOR DCINEMA");
    } else if (coding == 1) {
        description = QStringLiteral("MPEG2 %1x%2 @ %3 fps").arg(width).arg(height).arg(rate);
    } else {
        description = QStringLiteral("%1x%2 @ %3 fps").arg(width).arg(height).arg(rate);
    }

    // The casts of num and den to int below rely on the 0x7fffffff limit checked above; a larger
    // value would turn negative.
    int standard = 63;
    ScaleCropPad geometry;
    QString error;
    if (!computeTargetFormat(width, height, int(num), int(den), 1, 1, 0, false, codec, QStringLiteral("DCP/PLX"),
            QStringLiteral("Aspect"), 0, standard, geometry, error))
        return fail();
    media.video_standard = standard;
    rateText = description;
    compressionCode = 0;

    uint32_t duration = 0;
    if (srv_cpl_info_get_duration(info, &duration) != 0)
        return fail();
    durationText = timecode(duration, standard, false);
    inFrame = 0;
    // Here the out point equals the length, so 1440 frames run from 0 to 1440, whereas fromDevice
    // counts the out point as the last frame.
    outFrame = durationFrames = duration;
    inText = kZeroTimecode;
    outText = durationText;

    uint32_t tracks = 0;
    if (srv_cpl_info_get_audio_tracks(info, &tracks) != 0)
        return fail();
    media.audio_tracks = qint32(tracks);
    audioText = tracks >= 1 ? QStringLiteral("PCM, %1 Tracks").arg(tracks) : QStringLiteral("NA");
    srv_cpl_info_free(info);
    return true;
}

// The pointer leads into the list's own storage and is good only until the list changes; adding or
// removing records may move them.
DeviceClip *CDeviceClipList::at(int index)
{
    return index >= 0 && index < items.size() ? &items[index] : nullptr;
}

void CDeviceClipList::clearMarks()
{
    for (DeviceClip &clip : items)
        clip.treeItem = nullptr;
}

// Matches by address, not by content: the pointer must come from this list, and a copy of the
// record removes nothing.
void CDeviceClipList::remove(const DeviceClip *clip)
{
    for (int i = 0; i < items.size(); ++i) {
        if (&items.at(i) == clip) {
            items.remove(i);
            return;
        }
    }
}

DeviceClip *CDeviceClipList::findByName(const QString &text)
{
    for (DeviceClip &clip : items) {
        if (clip.name == text)
            return &clip;
    }
    return nullptr;
}

// reset gives 0 as the event number, so asking for 0 finds the first record that was never
// numbered.
DeviceClip *CDeviceClipList::findById(int number)
{
    for (DeviceClip &clip : items) {
        if (clip.eventNumber == number)
            return &clip;
    }
    return nullptr;
}

void CDeviceClipList::replace(int index, const DeviceClip &clip)
{
    if (index >= 0 && index < items.size())
        items[index] = clip;
}

// The loaded clip's ID from a clip-status reply: the data bytes up to the
// first zero byte, at most 8 and never past the reply's own data (the bytes
// after it are its checksum and older replies); a shorter ID is padded with
// spaces, as the units pad their clip IDs. Empty when no clip is loaded.
QString loadedClipIdFromReply(const quint8 *reply)
{
    // The low four bits of the first byte count the data bytes, which start at reply[2]. A count
    // of 5 with the bytes CLIP1 gives CLIP1 and three spaces; a count of 12 is cut to 8.
    const int count = reply[0] & 0x0F;
    if (count == 0 || reply[2] == 0x11)
        return QString();
    const int limit = qMin(count, 8);
    int n = 0;
    while (n < limit && reply[2 + n])
        ++n;
    const QString id = QString::fromLatin1(reinterpret_cast<const char *>(reply + 2), n);
    // An empty ID is not padded: eight spaces would pass the isEmpty test in clipFrameRate and be
    // asked for as a clip.
    return id.isEmpty() ? id : id.leftJustified(8, QLatin1Char(' '));
}

int loadedClipFrameRate(DeviceLink *link, int type)
{
    if (!link)
        return 0;
    quint8 reply[kReplySize] = {};
    // An exchange can succeed and still bring a refusal, whose bytes must not be read as a clip
    // ID.
    if (devctl_clip_status(link, 0, QByteArray(), reply) != DEVCTL_OK || devctl_reply_is_nak(link))
        return 0;
    return clipFrameRate(link, type, loadedClipIdFromReply(reply).toLatin1());
}

int clipFrameRate(DeviceLink *link, int type, const QByteArray &id)
{
    if (!link || id.isEmpty())
        return 0;
    int standard = -1;
    // Only the query that fits the type's form is sent. Any other type, a failure or a refusal
    // leaves -1, which ends as 0. info[3] is the byte fromDevice takes as the video standard.
    if (type == 0 || type == 5 || type == 6) {
        quint8 info[kReplySize] = {};
        if (devctl_get_clip_info_bb01(link, id, info) == DEVCTL_OK && !devctl_reply_is_nak(link))
            standard = info[3];
    } else if (type == 2 || type == 3) {
        ClipVideoFormat format;
        if (devctl_get_clip_video_format(link, id, &format) == DEVCTL_OK && !devctl_reply_is_nak(link))
            standard = format.standard;
    }
    // Row 63 ("ERROR") names no standard.
    const VideoStandard *row = standard >= 0 && standard <= 62 ? videoStandardRow(standard) : nullptr;
    return row ? row->fps : 0;
}
