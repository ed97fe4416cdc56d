// The audio dubbing run: set-up (names, writers, the table of inputs),
// the frame loop by database type, and the finishing steps (description,
// renames, movie overdub, package files with the audio hash, status,
// clean-up and the release of the database lock).

#include "audiodubthread.h"

#include "mediafile/cadence.h"
#include "clipdb/mxfxmlfile.h"
#include "settings/fileops.h"
#include "settings/hashfile.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTime>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The value -1 matches no step, so nothing fails unless a test sets a number. It is atomic because
// the setter may be called from another thread than the one in run().
std::atomic<int> g_faultAt { -1 };
// Null means no hook, which is the normal state; callFrameHook() then does nothing.
std::atomic<CAudioDubThread::FrameHook> g_frameHook { nullptr };

// Finishing steps a test may make fail.
enum FaultStep { FaultFinalize = 0, FaultRename = 1, FaultHash = 2, FaultXml = 3, FaultSaveDb = 4, FaultOverdub = 5 };

// Asked just before each finishing step. Most callers put it first in an || or && chain, so an
// injected fault also keeps the real operation from running.
bool faultAt(int step)
{
    return g_faultAt.load() == step;
}

// Removes one entry of the clip folder named by the clip's description: a
// plain name inside the folder; a link is removed itself, never followed, and
// a folder is left alone.
void removeClipFile(const QString &folder, const QString &name)
{
    // An empty name is ordinary input here: nameInFolder() returns one for a path outside the
    // folder, and a clip may have no earlier audio name. Nothing is removed then.
    if (name.isEmpty() || !isPlainPathComponent(name))
        return;
    const QString path = folder + QLatin1Char('/') + name;
    if (!isPathInside(folder, path))
        return;
    const QFileInfo info(path);
    // The link test comes first because exists() follows links and reports false for one whose
    // target is gone. QFile::remove() unlinks the link itself, so its target is not touched.
    if (info.isSymLink() || (info.exists() && info.isFile()))
        QFile::remove(path);
}

// The name of a path in the clip folder, when it is one.
QString nameInFolder(const QString &folder, const QString &path)
{
    // An empty result means "not ours to delete": the caller hands it to removeClipFile(), which
    // ignores it.
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    // Both sides are made absolute and cleaned, so "/clips/a/./x.xml" still counts as lying in
    // "/clips/a". The comparison is textual; links in the path are not resolved.
    if (QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
        return QString();
    return info.fileName();
}

// The database locks runs have taken, one file per clip named by its UUID
// and holding the process id: the flag lives in the database list, so a
// run killed before releasing it would leave the clip locked for good; the
// next run releases the locks of processes that are gone.
QString lockRecordFolder()
{
    // Without a settings folder the result is empty, and the functions below then keep no records
    // at all instead of writing to a relative path.
    const QString settings = CSettings().settingsFolder();
    return settings.isEmpty() ? QString() : settings + QStringLiteral("/AudioDubLocks");
}

QString lockRecordPath(const QString &uuid)
{
    const QString folder = lockRecordFolder();
    // The UUID becomes a file name, so one holding a path separator must not pass. With an empty
    // result, both writing and removing the record do nothing.
    if (folder.isEmpty() || !isPlainPathComponent(uuid))
        return QString();
    return folder + QLatin1Char('/') + uuid + QStringLiteral(".lock");
}

// UUIDs of the locks whose process is gone; their records are removed.
QStringList takeStaleLocks()
{
    // The caller clears the database flag for each UUID returned here, so an entry must be listed
    // only when its owner is surely gone.
    QStringList stale;
    const QString folder = lockRecordFolder();
    if (folder.isEmpty())
        return stale;
    const QStringList names =
        QDir(folder).entryList({ QStringLiteral("*.lock") }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        bool ok = false;
        // Thirty-two bytes are ample for a decimal process id. Text that is not a number leaves ok
        // false, and the record then counts as abandoned.
        const qint64 pid = f.read(32).trimmed().toLongLong(&ok);
        f.close();
        // Signal 0 delivers nothing and just tests whether the process exists. ESRCH alone proves
        // that it is gone; a refusal for lack of permission means it is alive. Values of zero or
        // below are sorted out before the call because kill() would take them as process groups,
        // and values above the range of pid_t would be cut to another id. A record with this
        // process's own id is never stale.
        const bool gone = !ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max() ||
            (pid != ::getpid() && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH);
        // A lock is reported only if its record could be deleted; otherwise it stays for a later
        // run. Chopping five characters takes off ".lock", so "abc.lock" gives "abc".
        if (gone && QFile::remove(path))
            stale << name.chopped(5);
    }
    return stale;
}

void writeLockRecord(const QString &uuid)
{
    const QString path = lockRecordPath(uuid);
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return;
    // QSaveFile puts the file in place at commit(), complete or not at all. A half-written record
    // would be dangerous: takeStaleLocks() in another process could read no valid number and
    // release a lock still in use.
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly) && f.write(QByteArray::number(qint64(::getpid()))) > 0)
        f.commit();
}

// Called after the database flag has been cleared, so that a kill between the two leaves a record
// from which the next run can clear the flag again.
void removeLockRecord(const QString &uuid)
{
    const QString path = lockRecordPath(uuid);
    if (!path.isEmpty())
        QFile::remove(path);
}

} // namespace

// Takes one of the FaultStep numbers; -1 switches the injection off. The value stays set across
// runs until it is changed.
void CAudioDubThread::setFaultAtForTesting(int step)
{
    g_faultAt = step;
}

void CAudioDubThread::setFrameHookForTesting(FrameHook hook)
{
    g_frameHook = hook;
}

void CAudioDubThread::callFrameHook(int phase, int frame)
{
    // The pointer is loaded once and that copy is both tested and called, so a hook cleared by
    // another thread in between cannot lead to a call through null.
    if (FrameHook hook = g_frameHook.load())
        hook(phase, frame);
}

QString CAudioDubThread::elapsedText() const
{
    // QTime holds less than one day, so whole days are dropped: a run of 25 hours shows as
    // 01:00:00. A timer that was never started gives 00:00:00.
    const qint64 ms = startTime.isValid() ? startTime.elapsed() % (24LL * 3600 * 1000) : 0;
    return QTime(0, 0).addMSecs(int(ms)).toString(QStringLiteral("hh:mm:ss"));
}

// Runs all stages in order without an early return. A stage that goes wrong sets the local flag
// failed, and the later stages test it and skip themselves, so control reaches the roll-back, the
// clean-up and the lock release at the end whatever happened. New code must keep to this: a return
// in the middle would leave the clip locked and temporary files behind.
void CAudioDubThread::run()
{
    // Both pointers can be null. A missing step is not an error yet; it ends the run at the
    // composition stage, after the lock and the status have been set up.
    CFullTask *full = fullTask();
    CTask *step = full ? full->taskAt(0) : nullptr;
    const bool haveWindow = parentWindow() != nullptr;

    // 1. Start.
    dbType = dbTypeOfProfile(full);
    const bool isKorvel = dbType == QLatin1String("Korvel");
    const bool isDcp = dbType == QLatin1String("DCP/PLX");
    const bool isVestaline = dbType == QLatin1String("Vestaline");
    const bool isZ4U = dbType == QLatin1String("Z4_UNCOMPRESSED");
    const bool isZ4HD = dbType == QLatin1String("Z4_HD");
    const bool isQrt = dbType == QLatin1String("QRT");
    // These groups steer the rest of the run: mxf24 chooses 24-bit samples, hasPackage the CPL and
    // PKL files. QRT is in the second group but not in the first: it gets a package, yet its
    // samples stay 16-bit.
    const bool mxf24 = isDcp || isVestaline;
    const bool hasPackage = isDcp || isVestaline || isQrt;
    // Passed to writeAudioData(). It starts on for Korvel alone and is turned off in the frame
    // loop when a single AC-3 source is passed through.
    bool align16 = isKorvel;

    // Allocation does not throw, so a shortage of memory is seen as a null pointer and reported
    // through fail() below, once status and lock are in order.
    std::unique_ptr<uint8_t[]> frame(new (std::nothrow) uint8_t[kFrameBufferSize]);
    std::unique_ptr<uint8_t[]> frame24(new (std::nothrow) uint8_t[k24BitBufferSize]);
    // From here to the timer start the object is put back to its starting state, since members
    // keep their values from an earlier run. Inputs are closed before they are initialised again.
    lastReportedPercent = -1;
    progressText.clear();
    frameCount = 0;
    addEndSilence = 0;
    framesDone = 0;
    for (int i = 0; i < kMaxInputs; ++i) {
        inputs[size_t(i)]->Close();
        inputs[size_t(i)]->Init();
        inputInfo[size_t(i)] = InputInfo();
    }
    inputCount = 0;
    krv_media_init(&dubbedAudioInfo);
    warnings.clear();
    started = true;
    passes = 1;
    audioBytesWritten = 0;
    startTime.start();

    logLine(QStringLiteral("Application: %1 %2").arg(QStringLiteral("Tavrel Version"), QStringLiteral("5.2.11")), 1);
    logLine(QStringLiteral("Starting audio dub..."), 1);
    const QString clipUuid = clip.m_entry.m_uuid;
    const QString folder = clip.m_entry.m_folder;
    // Locks are signalled to the database list, so they are used only when there is a window.
    // Stale ones are released first: the list may contain this very clip, and releasing it
    // afterwards would clear the lock just taken.
    if (haveWindow) {
        for (const QString &stale : takeStaleLocks())
            emit setLockDb(stale, false);
        emit setLockDb(clipUuid, true);
        writeLockRecord(clipUuid);
    }
    setStatus(QStringLiteral("Starting audio dub..."), QStringLiteral("Running"), QString(), QString());

    bool failed = false;
    // Logs and shows the message and sets the flag, but does not leave the stage; a caller inside
    // a loop has to break by itself.
    auto fail = [&](const QString &message) {
        logLine(message, 4);
        setStatus(message, QStringLiteral("Failed"), QString(), QString());
        failed = true;
    };

    // Must come before the names are built, because the DCP/PLX file name contains this UUID.
    krv_uuid_generate(dubbedAudioInfo.audio_uuid);
    // A reference, not a copy: it shows the clip's old description until the entry is overwritten
    // near the end of a successful run.
    const KrvMedia &clipMedia = clip.m_entry.m_media;
    if (!frame || !frame24)
        fail(QStringLiteral("Error: Unable to allocate memory for audio frame"));

    // 2. Video file.
    const QString videoName = clipMedia.video_path;
    const QString videoPath = folder + QLatin1Char('/') + videoName;
    if (!failed && (!isPlainPathComponent(videoName) || !QFileInfo(videoPath).isFile()))
        fail(QStringLiteral("Error: Unable to find video file %1.").arg(videoPath));

    // 3. Names.
    const QString base = videoName.section(QLatin1Char('.'), 0, 0);
    QString audioName, finalAudio, tmpAudio, finalIndex, tmpIndex, indexName;
    if (isDcp) {
        audioName = QStringLiteral("wav_%1_aud%2").arg(uuidText(dubbedAudioInfo.audio_uuid), QStringLiteral(".mxf"));
    } else if (isVestaline) {
        audioName = base + QStringLiteral(".a.mxf");
    } else if (isZ4HD || isQrt) {
        audioName = base + QStringLiteral(".aud.mxf");
    } else if (isKorvel) {
        audioName = base + QStringLiteral(".aif");
    }
    // New audio is written under a temporary name in the clip folder itself, so that putting it in
    // place is a rename within one folder. The clip's present file is untouched while frames are
    // written.
    if (!isZ4U) {
        finalAudio = folder + QLatin1Char('/') + audioName;
        tmpAudio = finalAudio + QStringLiteral(".tmp");
        if (isKorvel) {
            finalIndex = finalAudio + QStringLiteral(".idx");
            tmpIndex = finalIndex + QStringLiteral(".tmp");
            indexName = audioName + QStringLiteral(".idx");
        }
    } else {
        // This type gets no audio file of its own: the temporary audio and index are input for
        // overdubMovie(), which works on the movie. finalAudio and finalIndex stay empty, and the
        // movie work counts as a second pass for the progress.
        tmpAudio = videoPath + QStringLiteral(".dub");
        tmpIndex = videoPath + QStringLiteral(".dub.idx.tmp");
        indexName = clipMedia.audio_index_path;
        passes = 2;
    }

    // Temporary files of a run that was killed go first; they were never
    // the clip's.
    if (!folder.isEmpty() && isPlainPathComponent(videoName)) {
        // An old file kept aside by a killed run: back in place unless the
        // description was saved after it was put aside.
        for (const QString &final : { finalAudio, finalIndex }) {
            // Both names are empty for Z4_UNCOMPRESSED, and the index name is set for Korvel
            // alone.
            if (final.isEmpty())
                continue;
            const QString bak = final + QStringLiteral(".bak");
            struct stat b {}, d {};
            // lstat() looks at the entry itself, so a backup that is a link is found even when its
            // target is missing. An error here usually just means that there is no backup to deal
            // with.
            if (::lstat(QFile::encodeName(bak).constData(), &b) != 0)
                continue;
            // Compares the description's modification time with the backup's change time, since a
            // rename commonly updates the latter while the backup's modification time still tells
            // when the audio was written. Seconds decide first, nanoseconds break a tie: a
            // description at 100 s + 9 ns is later than a backup at 100 s + 5 ns. Equal times
            // count as not described, which restores the old file.
            const bool described = ::stat(QFile::encodeName(folder + QStringLiteral("/content.dbc")).constData(), &d) == 0 &&
                (d.st_mtim.tv_sec > b.st_ctim.tv_sec ||
                    (d.st_mtim.tv_sec == b.st_ctim.tv_sec && d.st_mtim.tv_nsec > b.st_ctim.tv_nsec));
            // A later description already names the new file, so the backup is surplus. Otherwise
            // the killed run never got as far as saving, and the old file belongs back under its
            // final name.
            if (described)
                removeClipFile(folder, QFileInfo(bak).fileName());
            else
                renamePath(bak, final);
        }
        const QString tmpName = QFileInfo(tmpAudio).fileName();
        removeClipFile(folder, tmpName);
        if (!tmpIndex.isEmpty())
            removeClipFile(folder, QFileInfo(tmpIndex).fileName());
        // The track file writer's own files beside it; a DCP/PLX run names
        // its file after a UUID of its own.
        QStringList patterns { tmpName + QStringLiteral(".*") };
        if (isDcp)
            patterns << QStringLiteral("wav_*_aud.mxf.tmp") << QStringLiteral("wav_*_aud.mxf.tmp.*");
        // The System filter makes the listing include links whose target is gone, and
        // removeClipFile() can remove those too.
        const QStringList stale = QDir(folder).entryList(patterns, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : stale)
            removeClipFile(folder, name);
    }

    // 4. Composition.
    if (!failed) {
        const CAudioDubbing *composition = step ? &step->audioDubbing() : nullptr;
        if (!composition || composition->pairs.isEmpty()) {
            fail(QStringLiteral("Error: Cannot find audio dub information in task file."));
        } else {
            // The run works on its own copy of the composition, so the stages below read the
            // member and not the task.
            dubbing = *composition;
            addEndSilence = dubbing.addEndSilence;
            channelCount = dubbing.trackCount();
        }
    }

    // The frames of a Z4 or QRT job are widened to eight channels unless they
    // have eight already or come from AC-3: the writer is opened for that.
    bool firstIsAc3 = false;
    // Finds the first used track in pair order and looks at that one alone; a later AC-3 track
    // does not count.
    for (const AudioDubTrackPair &p : dubbing.pairs) {
        bool done = false;
        for (const AudioDubTrack &t : p.track) {
            if (t.used) {
                firstIsAc3 = t.type == AUDIO_DUB_AC3;
                done = true;
                break;
            }
        }
        if (done)
            break;
    }
    // Six PCM channels on a Z4_HD job give true and become eight. Eight channels, or a first track
    // of AC-3, give false and the frames go on as read.
    const bool widen = (isZ4U || isZ4HD || isQrt) && channelCount != 8 && !firstIsAc3;

    // 5. Media descriptions; 9.1 and 9.2 come first so that every later
    // step sees the clip's frame count.
    savedClipInfo = clipMedia;
    savedClipInfo.audio_uuid = dubbedAudioInfo.audio_uuid;
    if (!audioName.isEmpty())
        savedClipInfo.audio_path = audioName;
    dubbedAudioInfo.audio_sample_rate = 48000;
    dubbedAudioInfo.audio_sample_width = mxf24 ? 24 : 16;
    dubbedAudioInfo.audio_packing_width = mxf24 ? 24 : 16;
    // Has to be final before the writer is opened in the next stage; with widening the count is
    // eight although the sources supply channelCount channels.
    dubbedAudioInfo.audio_tracks = widen ? 8 : channelCount;
    dubbedAudioInfo.audio_index_path = indexName;
    dubbedAudioInfo.audio_path = audioName;
    dubbedAudioInfo.audio_type = 1;
    dubbedAudioInfo.video_fps = clipMedia.video_fps;
    dubbedAudioInfo.frame_rate_num = clipMedia.frame_rate_num;
    dubbedAudioInfo.frame_rate_den = clipMedia.frame_rate_den;
    dubbedAudioInfo.video_standard = clipMedia.video_standard;
    dubbedAudioInfo.stream_type = clipMedia.stream_type;
    dubbedAudioInfo.uuid = clipMedia.uuid;
    // The track file joins the clip's package: SMPTE or Interop as the clip.
    dubbedAudioInfo.packaging_format = clipMedia.packaging_format;
    // video_frames holds the number of the last frame, so 99 means 100 frames. The audio counts
    // set after the loop follow the same convention.
    frameCount = clipMedia.video_frames + 1;
    // With dual3d set and a stream type other than 5 the count is halved: a last frame of 199
    // gives 200, then 100 frames to dub.
    if (clipMedia.dual3d == 1 && clipMedia.stream_type != 5)
        frameCount /= 2;
    if (frameCount < 0)
        frameCount = 0;
    // The rate travels as text with two decimals, so 24000/1001 becomes "23.98".
    // audioSamplesPerFrame() receives this text, and the loop turns it back into a number for its
    // tests. A zero denominator gives "0.00" instead of a division by zero.
    frameRateText = QString::asprintf("%.2f",
        clipMedia.frame_rate_den != 0 ? double(clipMedia.frame_rate_num) / clipMedia.frame_rate_den : 0.0);

    // 6. Destination.
    bool mxfOpen = false, rawOpen = false, indexOpen = false;
    std::unique_ptr<MyFile> mxf;
    if (!failed) {
        logLine(QStringLiteral("Creating destination file..."), 1);
        setStatus(QStringLiteral("Creating destination file..."), QStringLiteral("Running"), QString(), QString());
        const QString family = full ? full->encoding : QString();
        // A type of -1 means no MXF: the audio then goes to a plain data file with a separate
        // index.
        int type = -1;
        // The encoding of the task chooses the variant. An encoding not listed falls back to JP2K
        // for DCP/PLX and to AVC for Vestaline, so a missing task is no error here.
        if (isDcp)
            type = family == QLatin1String("MPEG2 FOR DCINEMA") ? FILE_MXF_PCM_MPEG2
                : family == QLatin1String("H264 FOR DCINEMA")  ? FILE_MXF_PCM_AVC
                                                                 : FILE_MXF_PCM_JP2K;
        else if (isVestaline)
            type = family == QLatin1String("MPEG2 FOR VESTALINE") ? FILE_MXF_PCM_MPEG2
                : family == QLatin1String("VC-1 FOR VESTALINE")   ? FILE_MXF_PCM_VC1
                                                                    : FILE_MXF_PCM_AVC;
        else if (isZ4HD || isQrt)
            type = FILE_MXF_PCM_JP2K;
        if (type >= 0) {
            removePath(tmpAudio);
            mxf = std::make_unique<MyFile>();
            if (!mxf->OpenWrite(type, tmpAudio, &dubbedAudioInfo, 0, 0, &dubbedAudioInfo))
                fail(QStringLiteral("Error: Failed to create mxf audio file."));
            else
                mxfOpen = true;
        } else {
            if (!audioFile.OpenWrite(FILE_DATA, tmpAudio)) {
                fail(QStringLiteral("Error: Cannot open audio file %1 for writing.").arg(tmpAudio));
            } else {
                // Set before the index is tried, so that the clean-up closes the audio file even
                // if opening the index fails.
                rawOpen = true;
                if (!indexFile.OpenWrite(FILE_INDEX, tmpIndex))
                    fail(QStringLiteral("Error: Cannot open audio index file %1 for writing.").arg(tmpIndex));
                else
                    indexOpen = true;
            }
        }
    }

    // 7. Analysis of the sources.
    if (!failed) {
        logLine(QStringLiteral("Analyzing sources..."), 1);
        setStatus(QStringLiteral("Analyzing sources..."), QStringLiteral("Running"), QString(), QString());
        // Counts the used slots so far, and so gives the next output channel.
        int channel = 0;
        for (int pair = 0; pair < dubbing.pairs.size() && !failed; ++pair) {
            for (int side = 0; side < 2 && !failed; ++side) {
                // Slots are numbered through the pairs: pair 1, side 1 is slot 3.
                const int s = 2 * pair + side;
                const AudioDubTrack &slotTrack = dubbing.pairs[pair].track[side];
                // The first entry whose slot is -1 is free. Every slot of the composition claims
                // one at first and gives it back if it turns out not to need it.
                int e = -1;
                for (int i = 0; i < kMaxInputs; ++i) {
                    if (inputInfo[size_t(i)].slot == -1) {
                        e = i;
                        break;
                    }
                }
                if (e < 0) {
                    fail(QStringLiteral("Error: Audio file list is full."));
                    break;
                }
                inputInfo[size_t(e)].slot = e;
                ++inputCount;
                inputs[size_t(e)]->m_dbType = dbType;
                if (!slotTrack.used) {
                    releaseInput(e);
                    continue;
                }
                inputInfo[size_t(e)].endSilence = addEndSilence;
                CAudioTrack track;
                track.m_dubTrack = slotTrack;
                track.m_dubTrack.treeItem = nullptr;
                // Output channels follow the used slots in order.
                track.m_dstChannel = channel++;
                // A negative stream number is taken as stream 0.
                const int streamNumber = std::max(0, slotTrack.stream);
                const int k = findInputByKey(slotTrack.fileId, s);
                // No other input has this file yet, so the entry becomes its input, with one
                // stream holding one track. Finding the entry itself counts the same, because it
                // has already been claimed.
                if (k < 0 || k == e) {
                    CMediaFile &in = *inputs[size_t(e)];
                    CStream *st = in.GetStream(in.AddStream());
                    st->m_streamIndex = streamNumber;
                    st->m_kind = 1;
                    st->m_tracks.push_back(track);
                    InputInfo &info = inputInfo[size_t(e)];
                    info.trackCount = 1;
                    info.path = slotTrack.file;
                    info.key = slotTrack.fileId;
                    info.audioType = slotTrack.type == AUDIO_DUB_SILENCE ? 1 : slotTrack.type;
                    // Silence has no file behind it. The path "NA" is the mark by which the
                    // opening stage and the channel count update skip this input.
                    if (slotTrack.type == AUDIO_DUB_SILENCE) {
                        info.sourceKind = 1;
                        info.path = QStringLiteral("NA");
                        info.key = QStringLiteral("Silence");
                    }
                } else {
                    // The file already has an input, so the entry is handed back and the track
                    // joins that input. A file feeding several tracks is thus opened once. Within
                    // it, tracks of the same stream share one CStream, and a new one is added only
                    // for a stream number not seen yet.
                    releaseInput(e);
                    CMediaFile &in = *inputs[size_t(k)];
                    CStream *target = nullptr;
                    for (int n = 0; n < CMediaFile::kMaxStreams; ++n) {
                        CStream *st = in.GetStream(n);
                        if (st && st->m_streamIndex == streamNumber) {
                            target = st;
                            break;
                        }
                    }
                    // GetStream() yields null when no stream could be added, which is how a full
                    // stream list shows.
                    if (!target) {
                        target = in.GetStream(in.AddStream());
                        if (!target) {
                            fail(QStringLiteral("Error: Audio stream list is full."));
                            break;
                        }
                        target->m_streamIndex = streamNumber;
                        target->m_kind = 1;
                    }
                    target->m_tracks.push_back(track);
                    ++inputInfo[size_t(k)].trackCount;
                }
            }
        }
    }

    // 8. Opening.
    for (int i = 0; i < inputCount && !failed; ++i) {
        InputInfo &info = inputInfo[size_t(i)];
        if (info.slot == -1 || info.path == QLatin1String("NA"))
            continue;
        setStatus(QStringLiteral("Opening input sources..."), QStringLiteral("Running"), QString(), QString());
        logLine(QStringLiteral("Opening input sources..."), 1);
        CMediaFile &in = *inputs[size_t(i)];
        // The input leaves its own message in m_errorText; it goes to the status as it is, which
        // is why fail() is not used here.
        if (!openInputStreams(i)) {
            setStatus(in.m_errorText, QStringLiteral("Failed"), QString(), QString());
            failed = true;
            break;
        }
        setStatus(QStringLiteral("Opening audio decoders..."), QStringLiteral("Running"), QString(), QString());
        logLine(QStringLiteral("Opening audio decoders..."), 1);
        if (!in.InitAudio()) {
            fail(QStringLiteral("Error: Failed to open audio decoder for %1 (%2)").arg(info.path, in.m_errorText));
            break;
        }
        if (info.sourceKind == 0)
            in.m_bHasAudio = true;
        // AC-3 is passed through only as the one input; mixed with others
        // it is decoded like any sound.
        if (info.sourceKind == 0 && inputCount > 1 && !openAc3Decoders(in)) {
            fail(QStringLiteral("Error: Failed to open audio decoder for %1 (%2)").arg(info.path, in.m_errorText));
            break;
        }
    }
    // Done in a loop of its own, after every input has been opened and its decoders set up.
    if (!failed)
        for (int i = 0; i < inputCount; ++i)
            if (inputInfo[size_t(i)].slot != -1 && inputInfo[size_t(i)].path != QLatin1String("NA"))
                inputs[size_t(i)]->UpdateAudioChannelCounts();

    // 9. Frame loop preparation.
    if (!failed && (isKorvel || isZ4U)) {
        // The header must be written before the first entry. Z4_UNCOMPRESSED asks for the other
        // header form, and its entries are marked long_entry to go with it.
        indexHeader = MediaIndexHeader();
        indexHeader.rate = quint16(clipMedia.frame_rate_num);
        indexHeader.scale = quint16(clipMedia.frame_rate_den);
        if (!indexFile.WriteIndexHeader(indexHeader, isZ4U))
            fail(indexFile.LastError());
    }
    // The clip's description takes over the format of the new track, including the track count of
    // eight when frames are widened.
    savedClipInfo.audio_index_path = dubbedAudioInfo.audio_index_path;
    savedClipInfo.audio_sample_rate = dubbedAudioInfo.audio_sample_rate;
    savedClipInfo.audio_sample_width = dubbedAudioInfo.audio_sample_width;
    savedClipInfo.audio_packing_width = dubbedAudioInfo.audio_packing_width;
    savedClipInfo.audio_tracks = dubbedAudioInfo.audio_tracks;
    audioBytesWritten = 0;
    framesDone = 0;
    if (!failed) {
        logLine(QStringLiteral("Processing frames..."), 1);
        setStatus(QStringLiteral("Processing frames..."), QStringLiteral("Running"), QString(), QString());
    }

    // 10. Frame loop.
    int dueSamples = 0, usedSamples = 0, pendingBytes = 0;
    bool pending = false;
    // True when an AC-3 file is the one source. Its compressed frames go to the output unchanged,
    // and since they do not match the video frames in length, the index needs the sample
    // accounting below.
    const bool singleAc3 = inputCount == 1 && inputInfo[0].audioType == 2;
    // The offset lengthens or shortens the run: 100 frames with an offset of 10 make 110. If the
    // sum is zero or less, the loop is not entered.
    const qint64 totalFrames = qint64(frameCount) + dubbing.audioOffset;
    const double rate = frameRateText.toDouble();
    std::unique_ptr<uint8_t[]> wide;
    // Writes one index entry for a video frame. On failure it has already reported and set failed,
    // so the caller just leaves the loop.
    auto writeEntry = [&](qint64 position, int number, int size) {
        indexEntry = MediaIndexEntry();
        indexEntry.offset = quint64(position);
        indexEntry.number = quint32(number);
        indexEntry.size = quint32(size);
        indexEntry.long_entry = isZ4U ? 1 : 0;
        if (!indexFile.WriteIndex(indexEntry)) {
            const QString text = indexFile.LastError();
            logLine(text, 4);
            setStatus(QStringLiteral("Processing frames..."), QStringLiteral("Failed"), QString(), QString());
            failed = true;
            return false;
        }
        return true;
    };
    while (!failed && framesDone < totalFrames) {
        // Called before the cancel check, so a cancel raised inside the hook takes effect before
        // this frame is read.
        callFrameHook(0, framesDone);
        if (checkCancel()) {
            failed = true;
            break;
        }
        int length = 0;
        const int r = readAudioFrame(frame.get(), &length);
        // The sources ended early. This is a warning and not a failure: the run goes on to the
        // finishing steps with the frames written so far, and ends with the status that marks
        // warnings.
        if (r == 0) {
            const QString w = QStringLiteral("Warning : Stop audio dub. %1 audio frames have been written. "
                                             "(Number of video frame : %2)")
                                  .arg(framesDone)
                                  .arg(frameCount);
            logLine(w, 3);
            warnings.append(w);
            break;
        }
        if (r < 0) {
            fail(QStringLiteral("Error: Failed to read/create audio frame. Audio dubbing has failed [%1/%2].")
                     .arg(framesDone)
                     .arg(frameCount));
            break;
        }
        if (mxf24) {
            // The number of samples depends on the frame number, because at rates such as 29.97 a
            // frame does not hold a whole number of them. With 2000 samples and 6 channels the
            // 24-bit frame takes 6 * 3 * 2000 = 36000 bytes.
            const int n = audioSamplesPerFrame(dbType, frameRateText, framesDone);
            const qint64 size24 = qint64(channelCount) * 3 * n;
            // Checked before the expansion, which writes into a buffer of fixed size.
            if (size24 > k24BitBufferSize) {
                fail(QStringLiteral("Error: Audio frame of %1 bytes is larger than the 24-bit audio buffer.")
                         .arg(size24));
                break;
            }
            // The third argument is the size of the 16-bit source in bytes, two for each sample of
            // each channel.
            expand16To24(frame24.get(), reinterpret_cast<const int16_t *>(frame.get()), channelCount * 2 * n,
                channelCount, channelCount);
            if (!mxf->WriteFrame(framesDone, frame24.get(), size24)) {
                fail(QStringLiteral("%1 Audio dubbing has failed [%2/%3].")
                         .arg(mxf->LastError())
                         .arg(framesDone)
                         .arg(frameCount));
                break;
            }
            ++framesDone;
        } else {
            if (singleAc3)
                align16 = false;
            if (isZ4U || isQrt || isZ4HD) {
                align16 = false;
                if (widen) {
                    const int n = audioSamplesPerFrame(dbType, frameRateText, framesDone);
                    // Eight channels of two bytes make 16 bytes for each sample, so 2000 samples
                    // need 32000 bytes.
                    if (qint64(n) * 16 > kFrameBufferSize) {
                        fail(QStringLiteral("Error: Failed to allocate memory for Z4 audio frame."));
                        break;
                    }
                    // Widened into the 24-bit buffer's room would not fit; a
                    // second frame buffer is kept for the whole run.
                    if (!wide)
                        wide.reset(new (std::nothrow) uint8_t[kFrameBufferSize]);
                    if (!wide) {
                        fail(QStringLiteral("Error: Failed to allocate memory for Z4 audio frame."));
                        break;
                    }
                    // Cleared for every frame, so that output channels without a source stay
                    // silent and hold nothing of the frame before.
                    std::memset(wide.get(), 0, size_t(n) * 16);
                    remapChannels16(reinterpret_cast<int16_t *>(wide.get()),
                        reinterpret_cast<const int16_t *>(frame.get()), channelCount * 2 * n, channelCount, 8);
                    // Copied back so that the writing below finds the frame in the same buffer,
                    // widened or not; length must change with it.
                    std::memcpy(frame.get(), wide.get(), size_t(n) * 16);
                    length = n * 16;
                    dubbedAudioInfo.audio_tracks = 8;
                    savedClipInfo.audio_tracks = 8;
                }
            }
            // Here the clip's own stream type decides, not the database type: 10 and 13 go to the
            // MXF writer, which takes whole frames and needs no index entries.
            if (clipMedia.stream_type == 10 || clipMedia.stream_type == 13) {
                if (!mxf || !mxf->WriteFrame(framesDone, frame.get(), length)) {
                    fail(QStringLiteral("%1. Audio dubbing has failed [%2/%3].")
                             .arg(mxf ? mxf->LastError() : QString())
                             .arg(framesDone)
                             .arg(frameCount));
                    break;
                }
                ++framesDone;
            } else {
                QString error;
                const qint64 written = writeAudioData(audioFile, frame.get(), length, align16, &error);
                if (written < 0) {
                    fail(QStringLiteral("%1 [%2/%3].").arg(error).arg(framesDone).arg(frameCount));
                    break;
                }
                // An AC-3 frame holds 1536 samples, seldom what a video frame needs. dueSamples
                // counts what the video asks for and usedSamples what was supplied; each index
                // entry covers one or two AC-3 frames to keep them close. At 1920 samples per
                // video frame (25 fps) the first five entries hold 1, 2, 1, 1 and 1 AC-3 frames: 6
                // * 1536 = 9216 samples against 9600, and the remaining 384 are carried on.
                if (singleAc3 && !isZ4U) {
                    // The second AC-3 frame of the same video frame has arrived: one entry covers
                    // both. No new samples fall due, so the 1536 supplied are simply taken off. In
                    // the 25 fps case 768 becomes -768, a surplus that the next frame uses up.
                    if (pending) {
                        if (!writeEntry(audioBytesWritten, framesDone, pendingBytes + length))
                            break;
                        ++framesDone;
                        audioBytesWritten += pendingBytes + length;
                        dueSamples -= 1536;
                        pendingBytes = 0;
                        usedSamples = 0;
                        pending = false;
                    } else {
                        int s = audioSamplesPerFrame(dbType, frameRateText, framesDone);
                        dueSamples += s;
                        // Above 30 frames a second a video frame may get no samples of its own. It
                        // receives an entry of size 0, and the AC-3 frame just read goes to the
                        // following one, so framesDone can rise by two in a single pass.
                        if (s == 0 && rate > 30.0) {
                            if (!writeEntry(audioBytesWritten, framesDone, 0))
                                break;
                            ++framesDone;
                            s = audioSamplesPerFrame(dbType, frameRateText, framesDone);
                            dueSamples += s;
                        }
                        usedSamples += 1536;
                        // Keeps only the shortfall: 1920 due and 1536 used leave 384 due and 0
                        // used.
                        if (usedSamples < dueSamples) {
                            dueSamples -= usedSamples;
                            usedSamples = 0;
                        }
                        // 768 is half an AC-3 frame, so the shortfall is rounded to the nearest:
                        // 384 closes the entry with one AC-3 frame, while exactly 768 waits for a
                        // second.
                        if (dueSamples - usedSamples < 768) {
                            if (!writeEntry(audioBytesWritten, framesDone, pendingBytes + length))
                                break;
                            ++framesDone;
                            audioBytesWritten += pendingBytes + length;
                            pendingBytes = 0;
                        } else {
                            // These bytes are already in the file, but their entry waits for the
                            // next AC-3 frame. audioBytesWritten is left alone, so that the entry
                            // starts at the first of the two.
                            pendingBytes += length;
                            pending = true;
                        }
                    }
                } else {
                    if (!writeEntry(audioBytesWritten, framesDone, length))
                        break;
                    // The position advances by the bytes really written while the entry states
                    // length, so later offsets stay right if the two differ.
                    audioBytesWritten += written;
                    ++framesDone;
                }
            }
        }
        updateProgress();
    }

    // 11. Closing.
    logLine(QStringLiteral("Closing opened files..."), 1);
    if (!failed)
        setStatus(QStringLiteral("Closing opened files..."), QStringLiteral("Running"), progressText, QString());
    closeInputs();
    int audioType = 1;
    // The number of the last frame, not a count: 100 frames written give 99, and no frames give
    // -1.
    int lastFrame = framesDone - 1;
    if (!failed) {
        if (!mxf24) {
            // One source of type 2 or 13 keeps its type. Several sources give 13 if the first is
            // of type 13 and otherwise 1, so AC-3 mixed with PCM is described as type 1. Freed
            // entries are passed over. The 24-bit MXF types skip this and stay at 1.
            int used = 0, firstType = 1, onlyType = 1;
            for (int i = 0; i < inputCount; ++i) {
                if (inputInfo[size_t(i)].slot == -1)
                    continue;
                if (used == 0)
                    firstType = inputInfo[size_t(i)].audioType;
                onlyType = inputInfo[size_t(i)].audioType;
                ++used;
            }
            if (used == 1)
                audioType = onlyType == 2 || onlyType == 13 ? onlyType : 1;
            else if (used > 1)
                audioType = firstType == 13 ? 13 : 1;
        }
        dubbedAudioInfo.audio_type = audioType;
        if ((isZ4U || isQrt || isZ4HD) && audioType != 1) {
            const QString w = QStringLiteral("Warning ! Audio will have to be converted to PCM 48KHz.");
            logLine(w, 3);
            setStatus(w, QStringLiteral("Running"), progressText, QString());
            warnings.append(w);
        }
        savedClipInfo.audio_type = audioType;
        dubbedAudioInfo.audio_offset = 0;
        if (rate > 30.0) {
            const qint32 v = savedClipInfo.video_frames;
            const qint32 a = savedClipInfo.audio_frames;
            if (v <= a) {
                // The value is a last frame number, so an even one means an odd number of frames:
                // 100 stands for 101 frames and becomes 99, that is 100 frames. Zero is left alone
                // so that it does not turn negative.
                if (v % 2 == 0 && v != 0)
                    savedClipInfo.video_frames = v - 1;
            } else if (a % 2 == 0 && a != 0) {
                --lastFrame;
            }
        }
        dubbedAudioInfo.audio_frames = lastFrame;
        dubbedAudioInfo.audio_frames_intrinsic = lastFrame;
        savedClipInfo.audio_frames = lastFrame;
        savedClipInfo.audio_frames_intrinsic = lastFrame;
        savedClipInfo.audio_offset = 0;
        // The database type fixes the new stream type, except that Vestaline keeps the one the
        // clip had.
        savedClipInfo.stream_type = isDcp ? 11
            : isVestaline                 ? clipMedia.stream_type
            : isZ4U                       ? 8
            : isZ4HD                      ? 10
            : isQrt                       ? 13
                                          : 5;
        // The new audio is finalised before anything of the clip changes; the
        // description is saved last (below), once the audio is in place.
        if (mxfOpen) {
            const QString text = isZ4HD ? QStringLiteral("closing mxf destination audio file...")
                                        : QStringLiteral("Updating destination file information...");
            logLine(text, 1);
            setStatus(text, QStringLiteral("Running"), progressText, QString());
            // Close() takes the number of frames, hence the one added to the last frame number.
            if (faultAt(FaultFinalize) || !mxf->Close(lastFrame + 1))
                fail(QStringLiteral("Error: Failed to finalize MXF audio file."));
            mxfOpen = false;
        } else {
            logLine(QStringLiteral("closing destination audio file..."), 1);
            setStatus(QStringLiteral("closing destination audio file..."), QStringLiteral("Running"), progressText,
                QString());
            bool ok = audioFile.Close();
            // Close() stands on the left of && so that the index is closed even when closing the
            // audio file failed.
            ok = indexFile.Close() && ok;
            rawOpen = indexOpen = false;
            if (!ok || faultAt(FaultFinalize))
                fail(QStringLiteral("Error: Cannot close audio file %1.").arg(tmpAudio));
        }
    }
    frame.reset();
    frame24.reset();
    busyFlag = false;

    // Finishing of a successful run.
    // Files put in place of the clip's own, with the old ones kept aside.
    struct Placed {
        // The record for rolling back. An empty backup means that no file had this name before;
        // placed tells whether the new one has arrived there.
        QString final;
        QString backup;
        bool placed;
    };
    QList<Placed> placed;
    // The old names are taken now because the entry is overwritten after a successful save, and
    // these files are deleted just after that point.
    const QString oldAudioName = clipMedia.audio_path;
    const QString oldCpl = nameInFolder(folder, clip.m_entry.m_cplPath);
    const QString oldPkl = nameInFolder(folder, clip.m_entry.m_pklPath);
    if (!failed && isZ4U) {
        logLine(QStringLiteral("Overdubbing .mov file..."), 1);
        setStatus(QStringLiteral("Overdubbing .mov file..."), QStringLiteral("Running"), progressText, QString());
        QString error;
        // The movie pass continues the percentage of the audio pass.
        const bool ok = !faultAt(FaultOverdub) && overdubMovie(tmpAudio, tmpIndex, videoPath, &error);
        if (!ok) {
            if (faultAt(FaultOverdub))
                error = QStringLiteral("Error: Injected fault.");
            // A cancel is no error to report: the run counts as failed, but no failure message is
            // shown over the status here.
            if (error != QLatin1String("Cancelled")) {
                const QString text = QStringLiteral("Error: Cannot overdub file : %1").arg(error);
                logLine(text, 4);
                setStatus(text, QStringLiteral("Failed"), QString(), QString());
            }
            failed = true;
        }
        savedClipInfo.audio_frames = lastFrame;
        savedClipInfo.audio_frames_intrinsic = lastFrame;
        removePath(tmpAudio);
        removePath(tmpIndex);
    } else if (!failed) {
        // The new files go over the old ones by rename; each old file is
        // kept aside until the description names the new one.
        QList<std::pair<QString, QString>> moves { { tmpAudio, finalAudio } };
        if (!tmpIndex.isEmpty())
            moves.append({ tmpIndex, finalIndex });
        QString error;
        for (const auto &[from, to] : moves) {
            Placed p { to, QString(), false };
            const QFileInfo old(to);
            // The link test also catches a link whose target is gone, which exists() alone would
            // miss.
            if (old.exists() || old.isSymLink()) {
                p.backup = to + QStringLiteral(".bak");
                if (!renamePath(to, p.backup, &error)) {
                    fail(QStringLiteral("Error: Cannot move audio file into place : %1").arg(error));
                    break;
                }
            }
            // Recorded before the move, with placed still false. If the move then fails, the
            // roll-back knows the backup and puts it back.
            placed.append(p);
            if (faultAt(FaultRename) || !renamePath(from, to, &error)) {
                fail(QStringLiteral("Error: Cannot move audio file into place : %1").arg(error));
                break;
            }
            placed.last().placed = true;
        }
    }
    QString newCpl, newPkl;
    struct PackageFile {
        QString name;
        bool existed;
        QByteArray bytes;
    };
    QList<PackageFile> packageFiles;
    if (!failed && hasPackage) {
        logLine(QStringLiteral("Updating destination file information..."), 1);
        setStatus(QStringLiteral("Updating destination file information..."), QStringLiteral("Running"), progressText,
            QString());
        // The old hash belongs to the audio just replaced. It is cleared first because the
        // calculation below is skipped when audio_frames is not above zero.
        std::memset(savedClipInfo.audio_hash, 0, sizeof savedClipInfo.audio_hash);
        logLine(QStringLiteral("Creating XML files..."), 1);
        setStatus(QStringLiteral("Creating XML files..."), QStringLiteral("Running"), progressText, QString());
        // New UUIDs give the new CPL and PKL names of their own, so the old ones stay intact
        // beside them until the description has been saved.
        krv_uuid_generate(savedClipInfo.cpl_uuid);
        krv_uuid_generate(savedClipInfo.pkl_uuid);
        newCpl = QStringLiteral("CPL_") + uuidText(savedClipInfo.cpl_uuid) + QStringLiteral(".xml");
        newPkl = QStringLiteral("PKL_") + uuidText(savedClipInfo.pkl_uuid) + QStringLiteral(".xml");
        if (savedClipInfo.audio_frames > 0 && !finalAudio.isEmpty()) {
            if (QFileInfo::exists(finalAudio)) {
                QString error;
                // Hashes the file under its final name, so this has to come after the renames. A
                // result other than 0 is a failure, with the reason in error.
                if (faultAt(FaultHash) ||
                    hash_file(QFile::encodeName(finalAudio).constData(), savedClipInfo.audio_hash, error,
                        full ? full->report : nullptr) != 0)
                    fail(QStringLiteral("Error: [%1] Failed to calculate hash value : %2").arg(finalAudio, error));
            } else {
                fail(QStringLiteral("Error: Failed to find file %1 for hash operation").arg(finalAudio));
            }
        }
        if (!failed) {
            // The asset map and volume index are rewritten in place: kept
            // to put back should a later step fail.
            for (const char *name : { "ASSETMAP", "VOLINDEX" }) {
                QFile f(folder + QLatin1Char('/') + QLatin1String(name));
                PackageFile saved { QString::fromLatin1(name), false, QByteArray() };
                // A file that cannot be opened counts as not there before, and the roll-back will
                // then remove it.
                if (f.open(QIODevice::ReadOnly)) {
                    saved.existed = true;
                    saved.bytes = f.readAll();
                }
                packageFiles.append(saved);
            }
            CMxfXmlFile xml;
            QList<KrvMedia *> clips { &savedClipInfo };
            if (faultAt(FaultXml) ||
                !xml.writePackage(folder, folder, clipUuid, clips, step ? step->job.title : QString(),
                    step ? step->job.destination.m_category : QString()))
                fail(QStringLiteral("Error: Failed to create xml files : ") + xml.errorText);
        }
    }
    if (!failed) {
        logLine(QStringLiteral("Saving db file..."), 1);
        setStatus(QStringLiteral("Saving db file..."), QStringLiteral("Running"), progressText, QString());
        // An export's description keeps the name of its own movie.
        const QString dbcName =
            forExport ? QFileInfo(clip.m_entry.m_dbcPath).fileName() : QStringLiteral("content.dbc");
        // The turning point of the run: until this succeeds everything is rolled back, and after
        // it nothing sets failed any more. A new step that can fail belongs before it.
        if (faultAt(FaultSaveDb) || !clip.writeNewContentDbc(folder, savedClipInfo, dbcName))
            fail(QStringLiteral("Error: Cannot save db file."));
    }
    if (!failed) {
        // The description names the new files: the old ones can go.
        for (const Placed &p : placed)
            if (!p.backup.isEmpty())
                QFile::remove(p.backup);
        // An audio file of the same name was already replaced by the rename, so only one with a
        // different name is left over. Z4_UNCOMPRESSED is left out because it creates no separate
        // file.
        if (oldAudioName != audioName && !isZ4U)
            removeClipFile(folder, oldAudioName);
        if (hasPackage) {
            if (oldCpl != newCpl)
                removeClipFile(folder, oldCpl);
            if (oldPkl != newPkl)
                removeClipFile(folder, oldPkl);
            clip.m_entry.m_cplPath = folder + QLatin1Char('/') + newCpl;
            clip.m_entry.m_pklPath = folder + QLatin1Char('/') + newPkl;
        }
        // Updated after the save, so the entry in memory does not get ahead of the description on
        // disk.
        clip.m_entry.m_media = savedClipInfo;
    } else {
        // Back to the old files: the description still names them.
        for (const Placed &p : placed) {
            // Without a backup there was nothing before, so the new file is simply removed. With
            // one, the old file goes back to its name, whether or not the new file had arrived.
            if (p.placed && p.backup.isEmpty())
                removePath(p.final);
            if (!p.backup.isEmpty())
                renamePath(p.backup, p.final);
        }
        // The name is set once the package step has begun; before that there is nothing of the
        // package to undo.
        if (hasPackage && !newCpl.isEmpty()) {
            removeClipFile(folder, newCpl);
            removeClipFile(folder, newPkl);
            for (const PackageFile &p : packageFiles) {
                const QString path = folder + QLatin1Char('/') + p.name;
                if (!p.existed) {
                    removeClipFile(folder, p.name);
                    continue;
                }
                QSaveFile f(path);
                // Committed only if every byte was written; otherwise QSaveFile drops its
                // temporary file and the one in the folder stays as it is.
                if (f.open(QIODevice::WriteOnly) && f.write(p.bytes) == p.bytes.size())
                    f.commit();
            }
        }
    }
    logLine(QStringLiteral("Audio Dubbing done. Time : %1").arg(elapsedText()), 1);
    if (!failed) {
        progressText = QStringLiteral("100 %");
        // The trailing blank in "Done " is deliberate data: it tells a run with warnings from one
        // without, so it must not be trimmed.
        setStatus(QStringLiteral("Done"), warnings.isEmpty() ? QStringLiteral("Done") : QStringLiteral("Done "),
            QStringLiteral("100 %"), QString());
    } else {
        // A failed run leaves no file of its own behind.
        if (mxf)
            mxf.reset();
        if (rawOpen)
            audioFile.Close();
        if (indexOpen)
            indexFile.Close();
        removePath(tmpAudio);
        removePath(tmpIndex);
    }

    // End of every run.
    if (forExport && isPlainPathComponent(videoName)) {
        removePath(clip.m_entry.m_dbcPath);
        removePath(folder + QLatin1Char('/') + videoName + QStringLiteral(".vid.idx"));
        removePath(folder + QLatin1Char('/') + videoName + QStringLiteral(".aud.idx"));
    }
    if (haveWindow) {
        // The lock is released after all file work, so the clip is not offered for use half
        // finished. The flag goes first and the record second; the list is told to refresh only
        // when something has changed.
        emit setLockDb(clipUuid, false);
        removeLockRecord(clipUuid);
        if (!failed)
            emit updated_db(QStringList { folder });
    }
    busyFlag = false;
}
