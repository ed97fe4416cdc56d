// Checks of a transfer's target unit before the transfer starts: the clip to
// send must load, the unit must have room, firmware and board for it, its
// clip ID must be free (or be the one of an interrupted Z4 transfer), and a
// Z4 unit gets its recording settings and the recording clip the transfer
// fills. The checks talk to the unit synchronously, over the control link or
// the cinema server's management protocol; the dispatcher runs them on a
// thread of their own, so that a unit that answers slowly holds neither the
// task check nor the drop-in folders nor a signal.

#include "mainwindow.h"

#include "transfer/transferthread.h"
#include "worker/workerthread.h"

#include "clipdb/cdb.h"
#include "devices/devcommands.h"
#include "devices/device.h"
#include "devices/devlink.h"
#include "settings/fileops.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "settings/timecode.h"
#include "settings/utils.h"
#include "srv_api.h"
#include "srv_client.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstring>
#include <functional>

namespace {

using Result = MainWindow::TargetCheck;

// A check copies what it needs from the step, the device and the settings into a job, runs over
// that copy and collects its findings in an outcome, which is applied to the step and the worker
// afterwards. Only the middle part runs on the check's own thread; the synchronous variant does
// all three in one call. Source clips are checked in order, and the first result other than Passed
// ends the run. Failed has been reported to the user, while Postponed leaves the step for a later
// try. The worker stays marked busy from the start of a threaded check until it is finished or
// abandoned, and both of these join the thread.
constexpr quint64 kMiB = 1048576;
// What a cinema server needs beyond the clip's files.
constexpr quint64 kServerMargin = 10240;

const QString kZ4Uncompressed = QStringLiteral("Z4_UNCOMPRESSED");
const QString kZ4Hd = QStringLiteral("Z4_HD");

// An index outside the table, negative ones included, gives the last row, so a clip with an
// unknown standard still yields a frame rate.
const VideoStandard &standardRow(int index)
{
    if (index < 0 || index >= kVideoStandardCount)
        return videoStandards[kVideoStandardCount - 1];
    return videoStandards[index];
}

// The first two bytes decide alone. A buffer still zeroed from before the call is not a refusal,
// which is why callers test the return code as well.
bool isNak(const quint8 *reply)
{
    return reply[0] == 0x11 && reply[1] == 0x12;
}

// The text a short reply carries from its first data byte, up to a zero
// byte, at most `maxLength` bytes; empty without a reply or for a refusal.
QByteArray replyText(qint16 code, const quint8 *reply, int maxLength = 15)
{
    if (code != DEVCTL_OK || isNak(reply))
        return QByteArray();
    // The low half of the first byte is the number of data bytes, and the data start at byte 2.
    // With 0x75 at most 5 characters are taken; with 0x7F and a maxLength of 8, at most 8.
    const int room = qMin(reply[0] & 0x0F, maxLength);
    const char *p = reinterpret_cast<const char *>(reply + 2);
    return QByteArray(p, int(qstrnlen(p, uint(room))));
}

using Job = MainWindow::TargetCheckJob;
using Outcome = MainWindow::TargetCheckOutcome;

// One run over one job. It keeps references to the job and the outcome and borrows the link and
// both reports, so all of them must outlive it. Progress goes into the outcome, never straight
// into the step, because the step belongs to the GUI thread.
class TargetCheckRun
{
public:
    TargetCheckRun(const Job &job, CReport *report, CReport *log, Outcome &out)
        : m_job(job)
        , m_report(report)
        , m_log(log)
        , m_out(out)
        , m_link(job.link)
        , m_unitType(job.unitType)
        , m_address(job.address)
    {
    }

    // These three callbacks must be set before run(): calling an empty std::function throws.
    std::function<void(int)> wait;
    std::function<qint64()> clock;
    // True once the caller gives up (the program ends): the step stays
    // pending and nothing more is asked.
    std::function<bool()> stopped;

    // A job without sources passes with no clips and without a hand-over. A stop is looked at
    // before each source, so the clips not yet reached are not even loaded.
    Result run()
    {
        for (int k = 0; k < int(m_job.sources.size()); ++k) {
            if (stopped())
                return Result::Postponed;
            const Result r = source(k);
            if (r != Result::Passed)
                return r;
        }
        return Result::Passed;
    }

private:
    bool isZ4() const { return m_unitType == kZ4Uncompressed || m_unitType == kZ4Hd; }

    void log(const QString &text, int level)
    {
        if (m_log)
            m_log->writeLog(text, level);
    }
    // The status is kept in the outcome even when there is no report file, since the step's own
    // status is set from it later.
    void report(const QString &text, const QString &status)
    {
        if (m_report)
            m_report->writeStatus(text, QStringLiteral("..."), QStringLiteral(" "), status);
        m_out.status = status;
    }
    Result fail(const QString &text)
    {
        log(text, 4);
        report(text, QStringLiteral("Failed"));
        return Result::Failed;
    }
    QString noSpaceText() const { return QStringLiteral("Error: Not enough space on destination device %1.").arg(m_address); }
    static QString noSizeText(const QString &path) { return QStringLiteral("Error: Failed to get file size for file %1").arg(path); }
    Result failNoSpace() { return fail(noSpaceText()); }
    Result failNoSize(const QString &path) { return fail(noSizeText(path)); }

    // Bytes of the clip's video file and of its audio file when it has one
    // apart from the video file. False with the path that has no size.
    static bool clipBytes(const myCDB &clip, quint64 &bytes, QString &unsized)
    {
        const KrvMedia &m = clip.m_entry.m_media;
        const QString folder = clip.m_entry.m_folder + QLatin1Char('/');
        quint64 size = 0;
        // On failure `bytes` is not a usable total: it is unset when the video has no size and
        // holds the video alone when the audio has none. Callers read it only after true.
        if (!getFileSize(folder + m.video_path, size)) {
            unsized = folder + m.video_path;
            return false;
        }
        bytes = size;
        if (!m.audio_path.isEmpty() && m.audio_path != m.video_path) {
            if (!getFileSize(folder + m.audio_path, size)) {
                unsized = folder + m.audio_path;
                return false;
            }
            bytes += size;
        }
        return true;
    }

    QString clipPath(int k) const
    {
        // An index past the list gives an empty path, which source() reports as a database that
        // was not found.
        if (m_job.stepType == QLatin1String("Transfer"))
            return m_job.sources.value(k);
        // The clip the conversion of this job has just made.
        QString folder = m_job.databaseFolder;
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        // Database folder "/db", title "Reel" and UUID "abc" give "/db/Reel-abc"; the index plays
        // no part here.
        return folder + m_job.clipTitle + QLatin1Char('-') + m_job.clipUuid;
    }

    // Loads one clip and puts it through the checks of the unit's type. Only a clip that passes
    // all of them is added to the outcome.
    Result source(int k)
    {
        const QString path = clipPath(k);
        const QString &title = m_job.entryTitle;
        if (path.isEmpty() || !QFileInfo::exists(path)) {
            log(QStringLiteral("Debug: Cannot find database for ") + title, 0);
            return fail(QStringLiteral("Error: Unable to find database for %1 (location %2).").arg(title, path));
        }
        myCDB clip;
        if (!clip.loadFolder(4, path)) {
            log(QStringLiteral("Debug: Failed to read database for ") + title, 0);
            return fail(clip.withLoadCause(
                QStringLiteral("Error: Failed to scan database for %1 (location %2)").arg(title, path), QStringLiteral(".")));
        }

        Result r = Result::Passed;
        // A cinema server is asked for everything over its own protocol. For the other units the
        // order matters: z4() creates a clip under the job's ID, so clipId() has to look for that
        // ID before it, or it would find the new clip.
        if (m_unitType == QLatin1String("DCP/PLX")) {
            r = cinemaServer(clip);
        } else {
            if (m_unitType == QLatin1String("Korvel"))
                r = korvel(clip);
            if (r == Result::Passed)
                r = clipId();
            if (r == Result::Passed && isZ4())
                r = z4(clip);
        }
        if (r != Result::Passed)
            return r;

        // The first clip that passes triggers the hand-over; later ones only extend the worker's
        // list, so the transfer is set up once.
        if (k == 0)
            m_out.handOver = true;
        m_out.clips.append(clip);
        return Result::Passed;
    }

    // ------------------------------------------------------------ cinema server

    static int stopCheck(void *user)
    {
        // The user pointer is the address of the run's `stopped` member, so the run must outlive
        // the client that calls back.
        return (*static_cast<const std::function<bool()> *>(user))() ? 1 : 0;
    }

    // Makes up to two attempts, each with a fresh client. Texts in `error` get the second attempt,
    // those in `settled` fail at once: a refused connection is tried again, a full disk is not.
    Result cinemaServer(const myCDB &clip)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (stopped())
                return Result::Postponed;
            QString error;
            srv_client *client = srv_client_new();
            if (!client) {
                // Without a client nothing has been learnt about the unit, so the step is put off
                // with a log line and its status stays as it was.
                log(QStringLiteral("Warning ! Unable to initialize vlm object"), 3);
                return Result::Postponed;
            }
            srv_set_ports(client, m_job.serverPort, m_job.serverTlsPort);
            // Every exchange ends at the client's own time limit, and at
            // once when the program ends.
            srv_set_stop_check(client, stopCheck, &stopped);
            srv_asset_list *list = nullptr;
            srv_asset_info *info = nullptr;
            // A failure that a second attempt would not change.
            QString settled;
            if (srv_connect(client, m_job.unitIp.toLocal8Bit().constData(), 2000) != 0) {
                error = QStringLiteral("Error: Failed to connect to %1").arg(m_job.unitIp);
            } else {
                // The list and the info come back through the references even when an error text
                // is returned, so they can be released below.
                error = findAsset(client, clip, list, info);
                if (error.isEmpty()) {
                    uint64_t total = 0, available = 0, third = 0;
                    if (srv_get_data_disk_space_usage(client, &total, &available, &third) != 0) {
                        error = QStringLiteral("Error: Failed to to get disk space information");
                    } else {
                        quint64 bytes = 0;
                        QString unsized;
                        // The margin is added to the clip: 1,000,000 bytes of files need at least
                        // 1,010,240 bytes available.
                        if (!clipBytes(clip, bytes, unsized))
                            settled = noSizeText(unsized);
                        else if (kServerMargin + bytes > available)
                            settled = noSpaceText();
                    }
                }
            }
            // Every attempt releases its objects here, before any of the returns below and before
            // the next attempt makes new ones.
            srv_client_free(client);
            srv_asset_list_free(list);
            srv_asset_info_free(info);
            // Tested before the texts, because an exchange cut short by a stop looks like an error
            // and would otherwise mark the step as failed.
            if (stopped())
                return Result::Postponed;
            if (!settled.isEmpty())
                return fail(settled);
            if (error.isEmpty())
                return Result::Passed;
            if (attempt == 1)
                return fail(error);
        }
        return Result::Passed;
    }

    // Walks the server's assets for the clip's UUID; the error text or empty.
    QString findAsset(srv_client *client, const myCDB &clip, srv_asset_list *&list, srv_asset_info *&info)
    {
        list = srv_asset_list_new();
        if (!list)
            return QStringLiteral("Error: Failed to init ASSET list");
        if (srv_get_asset_list(client, list) != 0)
            return QStringLiteral("Error: Failed to retrieve ASSET list");
        uint32_t count = 0;
        if (srv_asset_list_count(list, &count) != 0)
            return QStringLiteral("Error: Failed to get ASSET list size");
        info = srv_asset_info_new();
        if (!info)
            return QStringLiteral("Error: Failed to init ASSET");
        // A stop ends the walk with an empty text, the same as a clip that was not found; the
        // caller must test stopped() before it believes that.
        for (uint32_t i = 0; i < count && !stopped(); ++i) {
            char uuid[40] = {};
            if (srv_asset_list_item(list, i, uuid) != 0)
                return QStringLiteral("Error: Failed to get ASSET UUID");
            if (srv_get_asset_info(client, uuid, info) != 0)
                return QStringLiteral("Error: Failed to get ASSET");
            // The letter case is ignored, since the same UUID can be written in capitals or small
            // letters.
            if (QString::fromLatin1(uuid).compare(clip.m_entry.m_uuid, Qt::CaseInsensitive) == 0)
                return QStringLiteral("Error: Clip %1 already exists on device %2.")
                    .arg(clip.m_entry.m_media.title, m_address);
        }
        return QString();
    }

    // ------------------------------------------------------------ Korvel

    Result korvel(const myCDB &clip)
    {
        const KrvMedia &m = clip.m_entry.m_media;
        // A value of 1 marks an I-only clip, which needs no firmware check.
        if (m.mpeg_gop_struct != 1) {
            quint8 reply[kReplySize] = {};
            const QByteArray text = replyText(devctl_get_version_95(m_link, reply), reply);
            // The leading numbers of "%d.%d.%d-%d"; only the first two matter.
            static const QRegularExpression re(QStringLiteral("^\\s*([+-]?\\d+)(?:\\.\\s*([+-]?\\d+))?"));
            // "1.5.12-3" gives major 1 and minor 5 and is refused, "1.6.0-1" goes through. A text
            // without a leading number leaves both flags false and leads to the warning.
            const QRegularExpressionMatch match = re.match(QString::fromLatin1(text));
            bool majorOk = false, minorOk = false;
            const int major = match.hasMatch() ? match.captured(1).toInt(&majorOk) : 0;
            const int minor = match.hasMatch() && match.hasCaptured(2) ? match.captured(2).toInt(&minorOk) : 0;
            // The second number is needed only when the first is 1; "1" alone is therefore
            // unreadable. The warning does not end the check.
            if (!majorOk || (major == 1 && !minorOk)) {
                log(QStringLiteral("Warning : Unable to read the firmware version of device %1.").arg(m_address), 3);
            } else if (major == 5 || (major == 1 && minor == 5)) {
                return fail(QStringLiteral("Error: Cannot transfer non I-only encoded file with Korvel firmware 1.5.x."));
            }
        }

        QString freeText, totalText;
        devctl_korvel_get_disk_free(m_link, &freeText, &totalText);
        if (freeText.isEmpty())
            return Result::Passed;
        // Text that is not a number converts to 0, so it counts as a full disk, unlike the empty
        // text above.
        const qint64 freeMiB = freeText.toLongLong();
        quint64 bytes = 0;
        QString unsized;
        if (!clipBytes(clip, bytes, unsized))
            return failNoSize(unsized);
        // The negative case is caught first, since the cast would turn it into a huge amount of
        // space. One MiB stays in reserve: with 100 MiB free, a clip of 99 MiB just fits and one
        // byte more fails.
        if (freeMiB < 0 || bytes + kMiB > quint64(freeMiB) * kMiB)
            return failNoSpace();
        return Result::Passed;
    }

    // ------------------------------------------------------------ clip ID

    Result clipId()
    {
        const QString id = m_job.clipId;
        const QByteArray idBytes = id.toLatin1();
        const QString taken = QStringLiteral("Error: Clip ID %1 already exists on device %2.").arg(id, m_address);

        quint8 reply[kReplySize] = {};
        devctl_clip_status(m_link, 8, idBytes, reply);
        // Status 1 or 3 says that the clip is on the unit. With a resumeFrame of 1200 it is kept
        // as the interrupted clip; with 0 the ID is taken. When the clip is not there, or the unit
        // is a Vestaline, 1200 becomes -1, because no clip is left to continue.
        if (m_unitType != QLatin1String("Vestaline") && (reply[2] == 1 || reply[2] == 3)) {
            if (m_out.resumeFrame <= 0)
                return fail(taken);
        } else {
            m_out.resumeFrame = -1;
        }

        const QByteArray wanted = idBytes.toUpper();
        const auto listed = [&](const quint8 *r) {
            // An entry holds its ID in the eight bytes after the two header bytes, and all eight
            // are compared.
            const QByteArray entry(reinterpret_cast<const char *>(r + 2), 8);
            return entry.toUpper() == wanted;
        };
        // Resuming is for Z4 units only. Another unit with a positive resumeFrame gets past the
        // status test but fails once the ID turns up in the list.
        const auto acceptable = [&] { return isZ4() && m_out.resumeFrame != -1; };

        std::memset(reply, 0, sizeof reply);
        qint16 code = devctl_list_first_clip(m_link, reply);
        // Anything but an entry with the header 0x88 0x14 means that there is no list to walk, and
        // the status query alone has decided.
        if (code != DEVCTL_OK || isNak(reply) || reply[2] == 0x94 || reply[3] == 0x24 || reply[0] != 0x88 ||
            reply[1] != 0x14)
            return Result::Passed;
        if (listed(reply) && !acceptable())
            return fail(taken);
        // A unit that keeps answering cannot hold the check: the walk ends
        // where the unit lists can.
        for (int n = 1; n < kMaxUnitClipListing; ++n) {
            if (n > 1 && reply[1] == 0)
                break;
            if (stopped())
                return Result::Postponed;
            // Cleared each time, so that a call which fills nothing in cannot leave the previous
            // entry to be compared again.
            std::memset(reply, 0, sizeof reply);
            code = devctl_list_next_clip(m_link, reply);
            // A unit that refuses, does not answer or answers with no entry
            // has no further one.
            if (code != DEVCTL_OK || isNak(reply) || isEmptyListingReply(reply))
                break;
            // Byte 2 is also the first byte of an entry's ID, so 0x94 there ends the walk only if
            // the header is not that of an entry.
            if (reply[2] == 0x94 && !(reply[0] == 0x88 && reply[1] == 0x14))
                break;
            if (listed(reply) && !acceptable())
                return fail(taken);
        }
        return Result::Passed;
    }

    // ------------------------------------------------------------ Z4

    Result z4(const myCDB &clip)
    {
        const KrvMedia &m = clip.m_entry.m_media;
        // While a conversion reads from a unit, nothing is asked or changed here; the step waits
        // for a later call.
        if (m_job.convertReadsFromUnit)
            return Result::Postponed;

        const QString upgrade =
            QStringLiteral("Error: Please upgrade to Z4 firmware version 4.66f or higher to get this feature available.");
        quint8 reply[kReplySize] = {};
        const QByteArray version = replyText(devctl_get_version_95(m_link, reply), reply);
        // Five characters are needed, as indices 0 to 4 are read below.
        if (version.size() <= 4)
            return fail(upgrade);
        const auto be = [](char a, char b, char c, char d) {
            return quint32(quint8(a)) << 24 | quint32(quint8(b)) << 16 | quint32(quint8(c)) << 8 | quint8(d);
        };
        // Index 1, the dot, is skipped, and the other four characters are compared as one number,
        // the first weighing most. "4.66f" equals the limit and passes, while "4.66e" and "4.65z"
        // are below it.
        if (be(version[0], version[2], version[3], version[4]) < be('4', '6', '6', 'f'))
            return fail(upgrade);

        // Audio other than PCM does not stop the transfer. The warning is reported as Running, so
        // the step does not look failed, and it travels to the worker through the outcome.
        if (!m.audio_path.isEmpty() && m.audio_type != 1) {
            const QString warning = QStringLiteral(
                "Warning : Audio is not PCM compatible. Audio tracks will not be transferred to Z4 UHD unit. "
                "User should get a program to decode audio stream then overdub database entry using %1.")
                                        .arg(QStringLiteral("Tavrel"));
            log(warning, 3);
            m_out.warnings.append(warning);
            report(warning, QStringLiteral("Running"));
        }

        const QString id = m_job.clipId;
        const QByteArray idBytes = id.toLatin1();
        report(QStringLiteral("Creating new clip ID %1...").arg(id), QStringLiteral("Running"));

        wait(1000);
        devctl_z4_refresh_settings(m_link);
        std::memset(reply, 0, sizeof reply);
        const qint16 code = devctl_z4_read_settings_page(m_link, 8, reply);
        // The record of page 8: the page number, then its 12 bytes.
        if (code != DEVCTL_OK || (reply[0] >> 4) != 7 || reply[1] != 0xC0 || (reply[0] & 0x0F) < 13 || reply[2] != 8)
            return fail(QStringLiteral("Error: Failed to read recording settings from device %1.").arg(m_address));
        quint8 page[15];
        // The copy starts at the page number, so page[1] is the first of the record's 12 bytes.
        // Bytes not assigned below, such as page[7] and page[9], go back to the unit with the
        // values just read.
        std::memcpy(page, reply + 2, sizeof page);

        const bool eightBit = m.video_bitrate == 8 || m.bit_precision == 8;
        page[3] = 0;
        // This stream type needs a J2K card. An empty answer about the card counts the same as "No
        // J2K", so a unit that does not reply is refused too.
        if (m.stream_type == 10) {
            QString sdi;
            devctl_get_sdi_version(m_link, &sdi);
            if (sdi.isEmpty() || sdi.contains(QLatin1String("No J2K"), Qt::CaseInsensitive))
                return fail(QStringLiteral("Error: Failed to find J2K card on destination device %1. Database may be not "
                                           "compatible with destination device.")
                                .arg(m_address));
            page[1] = quint8(m.video_bitrate);
            page[3] = m.dual3d == 1 ? 1 : 0;
            page[10] = 0;
            page[5] = m.bit_precision != 8 ? 1 : 0;
        } else {
            // page[3] was cleared above, so it only has to be raised here; otherwise the unit's
            // old value would survive.
            if (m.z4_extended_line == 1)
                page[3] = 1;
            std::memset(reply, 0, sizeof reply);
            const QByteArray product = replyText(devctl_get_product_name(m_link, reply), reply, 8).toUpper();
            // A unit that gives no product name passes both product tests, because neither pattern
            // is found in an empty text.
            if (product.contains("Z4B8") && !eightBit)
                return fail(QStringLiteral("Error: Device %1 supports only uncompressed 8 bits.").arg(m_address));
            // A height of 720 is refused and 576 goes through; a Z4B8 unit is exempt even if its
            // name holds both patterns.
            if (!product.contains("Z4B8") && product.contains("Z4SD") && m.video_height > 719)
                return fail(QStringLiteral("Error: Device %1 supports only SD video formats.").arg(m_address));
            page[10] = 0;
            page[5] = 0;
            page[1] = eightBit ? 0 : 1;
        }
        page[2] = quint8(m.video_standard);
        page[4] = 0;
        page[6] = 8;
        page[8] = quint8(m.timecode_drop);
        page[11] = 0;
        // The command puts the page number first itself: the 12 page bytes
        // follow the record's page number.
        devctl_z4_write_settings_page(m_link, 8, page + 1, 12);
        devctl_z4_apply_page(m_link, 8);

        // The stop is tested before the result, since createRecordingClip() also returns false for
        // a stop, and that must not be reported as a failure.
        const bool created = createRecordingClip(idBytes);
        if (stopped())
            return Result::Postponed;
        if (!created)
            return fail(QStringLiteral("Error: Failed to create clip ID %1 on device %2.").arg(id, m_address));

        QString duration;
        const qint16 timesCode = devctl_get_times_d2(m_link, &duration);
        // A unit that does not tell the clip's duration skips this check.
        if (timesCode == DEVCTL_OK && !duration.isEmpty()) {
            // A duration without frames is completed for the conversion: "01:00:00" becomes
            // "01:00:00:00".
            if (duration.size() == 8)
                duration += QLatin1String(":00");
            const int rate = standardRow(m.video_standard).fps;
            const QString offsetText = m_job.z4Offset;
            const qint64 offset = offsetText == QLatin1String("00:00:00:00")
                ? 0
                : timecodeToFrames(offsetText, rate, m.timecode_drop != 0);
            const qint64 frames = timecodeToFrames(duration, rate, false);
            // One frame more than the clip and the offset is required. At 25 fps a duration of one
            // minute is 1500 frames: a clip of 1499 frames without offset fits, one of 1500 does
            // not. A dual3d clip counts half its frames, so 2998 of them fit as well.
            const qint64 need = qint64(m.dual3d == 1 ? m.video_frames / 2 : m.video_frames) + 1 + offset;
            if (frames < need) {
                // Deleted before the failure is reported, so the ID does not stay occupied by an
                // empty clip; the space checks below do the same.
                devctl_delete_clip(m_link, 8, idBytes);
                return fail(QStringLiteral("Error: Default clip duration is too short (%1). Please modify default clip "
                                           "duration on your Z4 device.")
                                .arg(duration.left(8)));
            }
        }

        QString space;
        devctl_korvel_get_disk_space(m_link, &space);
        if (!space.isEmpty()) {
            const qint64 freeMiB = space.trimmed().toLongLong();
            quint64 bytes = 0;
            QString unsized;
            if (!clipBytes(clip, bytes, unsized)) {
                devctl_delete_clip(m_link, 8, idBytes);
                return failNoSize(unsized);
            }
            // The same rule as for Korvel: one MiB must remain beyond the clip's files, and a
            // negative figure is caught before the cast.
            if (freeMiB < 0 || bytes + kMiB > quint64(freeMiB) * kMiB) {
                devctl_delete_clip(m_link, 8, idBytes);
                return failNoSpace();
            }
        }
        return Result::Passed;
    }

    // Polls a status bit every 20 ms until it is set or `limitMs` passed.
    bool pollBit(bool (*bit)(DeviceLink *), qint64 limitMs)
    {
        const qint64 start = clock();
        for (;;) {
            if (bit(m_link))
                return true;
            if (clock() - start > limitMs || stopped())
                return false;
            wait(20);
        }
    }

    // Creates the recording clip: an interrupted transfer's clip twice, then
    // a fresh one three times. False when every attempt failed.
    bool createRecordingClip(const QByteArray &idBytes)
    {
        int attempt = 0;
        for (;;) {
            if (stopped())
                return false;
            if (m_out.resumeFrame != -1) {
                log(QStringLiteral("Trying to resume transfer..."), -1);
                devctl_eject(m_link);
                wait(200);
                if (attempt == 2) {
                    log(QStringLiteral("Warning : Application has failed to resume transfer... Restarting transfer from "
                                       "position 0"),
                        -1);
                    // This reaches the step through the outcome, so the transfer starts from the
                    // beginning rather than at a frame of a clip that could not be reopened.
                    m_out.resumeFrame = -1;
                    attempt = 0;
                    continue;
                }
            } else if (attempt > 0) {
                // Only a repeated fresh attempt deletes the clip. While resuming, a delete would
                // throw away the frames that the interrupted transfer had already sent.
                devctl_delete_clip(m_link, 8, idBytes);
                wait(1000);
            }
            devctl_create_clip(m_link, idBytes);
            // The second bit is polled only after the first was seen, for about 5 and then about
            // 55 seconds at most.
            if (pollBit(devctl_status_byte4_bit0, 4999) && pollBit(devctl_status_byte2_bit0, 54999)) {
                quint8 reply[kReplySize] = {};
                devctl_clip_status(m_link, 8, idBytes, reply);
                // The bits alone are not enough: the clip must also report one of the two states
                // that clipId() takes as present.
                if (reply[2] == 1 || reply[2] == 3)
                    return true;
            }
            if (attempt == 2)
                return false;
            ++attempt;
        }
    }

    const Job &m_job;
    CReport *m_report;
    CReport *m_log;
    Outcome &m_out;
    DeviceLink *m_link;
    const QString m_unitType;
    const QString m_address;
};

} // namespace

// Counts milliseconds from its first call, so only the difference between two readings means
// anything. It does not depend on the system's time of day.
qint64 MainWindow::checkClockMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// Must run on the thread that owns the step and the device: it copies their values so that the
// check needs neither afterwards. The link is the exception, as only its pointer is copied.
// `entry` may be null and leaves the title empty; `task` and `device` may not.
MainWindow::TargetCheckJob MainWindow::makeTargetCheckJob(CFullTask *entry, CTask *task, CDevice *device,
    DeviceLink *link)
{
    TargetCheckJob job;
    job.entryTitle = entry ? entry->title : QString();
    job.stepType = task->type;
    job.taskFilePath = task->taskFilePath;
    for (int k = 0; k < task->job.inputCount(); ++k)
        job.sources << task->sourceFile(k);
    job.clipTitle = task->job.title;
    job.clipUuid = task->job.destination.m_entry.m_uuid;
    job.clipId = task->job.clipId();
    job.z4Offset = task->job.transfer.z4Offset;
    job.address = task->transferIp();
    job.resumeFrame = task->resumeFrame;
    job.reportPath = task->report ? task->report->path() : QString();
    job.logPath = task->log ? task->log->path() : QString();
    job.unitType = device->typeName();
    job.unitIp = device->ip;
    job.serverPort = device->serverPort;
    job.serverTlsPort = device->serverTlsPort;
    job.link = link;
    job.databaseFolder = globalSettings().databaseFolder();
    // Taken once, at the start; a conversion that begins or ends during the check does not change
    // the answer.
    job.convertReadsFromUnit = conversionReadsFromUnit();
    return job;
}

// Works on either thread, since it reads only the job and the stop flag and returns its findings
// by value.
MainWindow::TargetCheckOutcome MainWindow::runTargetCheck(const TargetCheckJob &job, const std::atomic<bool> &stop)
{
    TargetCheckOutcome outcome;
    outcome.resumeFrame = job.resumeFrame;
    // Report and log objects of this thread's own, on the step's files.
    std::unique_ptr<CReport> report = job.reportPath.isEmpty() ? nullptr : std::make_unique<CReport>(job.reportPath, false);
    std::unique_ptr<CReport> log = job.logPath.isEmpty() ? nullptr : std::make_unique<CReport>(job.logPath, false);
    TargetCheckRun run(job, report.get(), log.get(), outcome);
    run.wait = [this, &stop](int ms) {
        // A sleep that has begun is not cut short. The longest one asked for is 1000 ms, so
        // together with the command in progress this bounds how late a stop is noticed.
        if (!stop)
            waitMs(ms);
    };
    run.clock = [this] { return checkClockMs(); };
    run.stopped = [&stop] { return stop.load(); };
    outcome.result = run.run();
    return outcome;
}

// Carries the findings over to the step and the worker. The outcome of a failed run can be applied
// too: clips that passed before the failing one are then added as well, and the hand-over has
// taken place if the first clip passed.
void MainWindow::applyTargetCheck(const TargetCheckOutcome &outcome, CTask *task, CTransferThread *worker,
    const QString &login, const QString &password)
{
    if (!outcome.status.isEmpty())
        task->setStatus(outcome.status);
    task->resumeFrame = outcome.resumeFrame;
    if (outcome.handOver) {
        if (task->report)
            task->report->readLastStatus(true);
        worker->SetTransfer(task, login, password);
    }
    worker->databases.append(outcome.clips);
    worker->warnings.append(outcome.warnings);
}

// The synchronous form: it blocks the caller until the unit has answered. Its stop flag is never
// set, so Postponed comes only from the checks themselves, for instance when a conversion reads
// from a unit.
MainWindow::TargetCheck MainWindow::checkTransferTarget(CFullTask *entry, CTask *task, CTransferThread *worker,
    CDevice *device, DeviceLink *link)
{
    if (!task || !worker || !device)
        return TargetCheck::Failed;
    const std::atomic<bool> stop { false };
    const TargetCheckOutcome outcome = runTargetCheck(makeTargetCheckJob(entry, task, device, link), stop);
    applyTargetCheck(outcome, task, worker, device->login, device->password);
    return outcome.result;
}

// No other check may be running when this is called: replacing a RunningTargetCheck whose thread
// has not been joined would terminate the program.
void MainWindow::startTargetCheck(CFullTask *entry, CTask *step, CTransferThread *worker, CDevice *device,
    DeviceLink *link)
{
    auto check = std::make_unique<RunningTargetCheck>();
    // Each check gets a new number, by which a late result of an abandoned check is told from that
    // of its successor.
    check->number = ++m_targetChecks;
    check->entry = entry;
    check->step = step;
    check->worker = worker;
    // Copied now, because the device itself is not kept for the time when the result arrives.
    check->login = device->login;
    check->password = device->password;
    check->usesLink = device->typeName() != QLatin1String("DCP/PLX");
    const TargetCheckJob job = makeTargetCheckJob(entry, step, device, link);
    // Held for the step from here on (see RunningTargetCheck).
    worker->setTask(step);
    worker->busyFlag = true;
    // The plain pointer is taken before the move. It stays valid for the thread, because whoever
    // takes the object out of m_targetCheck joins the thread before destroying it.
    RunningTargetCheck *running = check.get();
    m_targetCheck = std::move(check);
    running->thread = std::thread([this, running, job] {
        const TargetCheckOutcome outcome = runTargetCheck(job, running->stop);
        const quint64 number = running->number;
        // Taken on the GUI thread, unless the check was abandoned meanwhile.
        QMetaObject::invokeMethod(
            this, [this, number, outcome] { finishTargetCheck(number, outcome); }, Qt::QueuedConnection);
    });
}

// Runs on the GUI thread, called through the event queue. It joins the thread, frees the worker,
// and then either launches the transfer or puts the result into the step.
void MainWindow::finishTargetCheck(quint64 number, const TargetCheckOutcome &outcome)
{
    // An abandoned check has left either nothing here or a newer check with another number; its
    // result is dropped.
    if (!m_targetCheck || m_targetCheck->number != number)
        return;
    const std::unique_ptr<RunningTargetCheck> check = std::move(m_targetCheck);
    // Posting this call was the thread's last action, so the join hardly waits.
    if (check->thread.joinable())
        check->thread.join();
    CTask *step = check->step;
    CTransferThread *worker = check->worker;
    // A cancel command, or a task file that vanished, while it was checked.
    const bool cancelled = worker->cancelFlag.load();
    // The worker is released whatever the result; for a check that passed, it gets the step again
    // below, in the same call.
    worker->busyFlag = false;
    worker->setTask(nullptr);
    // A cancelled step is not launched even if its check passed. Its clips and warnings are
    // dropped, and only the status and the resume frame are kept.
    if (outcome.result != TargetCheck::Passed || cancelled) {
        if (!outcome.status.isEmpty())
            step->setStatus(outcome.status);
        step->resumeFrame = outcome.resumeFrame;
        // Nobody runs the step now: its cancel is written as for a step
        // that waits.
        if (cancelled && outcome.result != TargetCheck::Failed)
            cancelTask(check->entry, step);
        return;
    }
    applyTargetCheck(outcome, step, worker, check->login, check->password);
    launchTransfer(step, worker);
}

// Blocks until the check's thread has ended. The outcome is thrown away, so the step keeps the
// status and the resume frame it had before.
void MainWindow::abandonTargetCheck()
{
    if (!m_targetCheck)
        return;
    // Taking the check out of the member makes finishTargetCheck() ignore a result that is already
    // in the event queue.
    const std::unique_ptr<RunningTargetCheck> check = std::move(m_targetCheck);
    // Set before the join, which would otherwise wait for the whole check, including its polls of
    // up to 55 seconds.
    check->stop = true;
    if (check->thread.joinable())
        check->thread.join();
    // The step waits for a later call; the worker is free again.
    check->worker->busyFlag = false;
    check->worker->setTask(nullptr);
}
