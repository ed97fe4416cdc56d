// The 3D merge: two clips of one database, a left-eye and a right-eye clip,
// become one stereoscopic clip of the same type. The pictures are copied as
// they were stored (never decoded), left then right for every frame; the
// sound comes from the eye whose audio was chosen, or is silence.

#include "mediaconvert.h"

#include "mediafile/cadence.h"
#include "mediafile/mediafile.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "settings/fileops.h"
#include "settings/profile.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "settings/utils.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QDir>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{


// Largest number of samples per channel that one frame may hold. Silence is clamped to it, while a
// longer frame from the chosen eye makes mergeFrame fail, because the work buffers are sized from
// it.
constexpr int kMaxFrameSamples = 2002;
// Room kept free beyond the two clips' pictures.
constexpr quint64 kSpaceMargin = 5242880;

// For this type mergeFrame puts pictures and sound into one file, which changes both the write
// order and the way index offsets are found.
bool isZ4FileType(const QString &type)
{
    return type == QLatin1String("Z4_UNCOMPRESSED");
}

// A row outside the standards table counts as progressive, so an unknown standard never splits a
// picture into fields.
bool interlacedStandard(int row)
{
    return row >= 0 && row < kVideoStandardCount && videoStandards[row].interlaced != 0;
}

// An unknown row gives 0.0, which keeps merge from making the even-count correction meant for
// rates above 30.
double standardRate(int row)
{
    return row >= 0 && row < kVideoStandardCount ? videoStandards[row].rate : 0.0;
}

// The rate text the cadence tables are looked up with: the input's, or the
// clip's own rate when the task did not name one.
QString rateTextOf(const CMediaFile &reader)
{
    if (!reader.m_source.frameRateText.isEmpty())
        return reader.m_source.frameRateText;
    return frameRateText(reader.m_media.frame_rate_num, reader.m_media.frame_rate_den);
}

// In and out point of an input; a clip without trim is taken whole.
int64_t inPoint(const CMyInputSource *in)
{
    // A null input is allowed and gives 0; merge relies on that when no eye's audio was chosen.
    return in && in->trim.trimIn > 0 ? in->trim.trimIn : 0;
}

int64_t outPoint(const CMyInputSource *in, const myCDB *clip)
{
    // Zero is a real out point here and only a negative value means unset. An unset one falls back
    // to the clip's own video_frames.
    if (in && in->trim.trimOut >= 0)
        return in->trim.trimOut;
    return clip ? clip->m_entry.m_media.video_frames : 0;
}

// The entry is initialised first and then filled in, so fields not named here keep the values
// mediaidx_init_entry gave them. For pictures, aux carries the size of the first field; for sound
// it is 0.
MediaIndexEntry indexEntry(quint64 offset, quint32 number, quint32 size, bool longEntry, quint32 aux)
{
    MediaIndexEntry e;
    mediaidx_init_entry(&e);
    e.offset = offset;
    e.number = number;
    e.size = size;
    e.picture_type = 1;
    e.long_entry = longEntry ? 1 : 0;
    e.reserved_a = 0;
    e.reserved_b = 0;
    e.aux_value = aux;
    return e;
}

// Prefers the file's own error text and uses the fallback when that is empty, so the caller ends
// up with something to show.
QString fileFailure(const MyFile &file, const char *fallback)
{
    const QString text = file.LastError();
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

} // namespace

// Runs the whole merge in one call: checks, readers, destination files, frame loop, description,
// closing and package files. The loop here fills the readers' queues and mergeFrame empties them
// into the destination. False means failure or cancel; the reason, if there is one, is in
// m_errorText.
bool CMediaConvert::merge(CDbManager *clips)
{
    // 1. Set-up.
    audioBuffer();
    // The result is not looked at here; mergeFrame asks for the buffers again and tests for null
    // at the point of use.
    zeroBuffer();
    m_reader[0].m_currentFrame = 0;
    m_pMergeSource = nullptr;
    m_mergeFrames = 0;
    resetRunState();
    m_pMergeClips = clips;
    // This exit reports no status, unlike the failures below, which go through fail.
    if (!m_ok)
        return false;

    // An empty text means the callee has already put its reason into m_errorText, which is then
    // kept. This closes nothing, so it suits failures before a destination file exists or after
    // closeMergeFiles has run.
    const auto fail = [this](int input, const QString &text) {
        if (!text.isEmpty())
            m_errorText = text;
        // Some creators fail without a text; a failure always says so.
        if (m_errorText.isEmpty())
            m_errorText = QStringLiteral("Error: Merge failed.");
        reportStatus(input, m_errorText, kReportFailed, kReportUndetermined, kReportNoTime);
        return false;
    };

    // 2. Start texts.
    m_mergeReader.Init();
    reportStatus(-1, QStringLiteral("Application: %1 %2").arg(QStringLiteral("Tavrel Version"),
                         QLatin1String(CSettings::kVersion)),
        kReportRunning, kReportUndetermined, kReportNoTime);
    reportStatus(-1, QStringLiteral("Starting merge..."), kReportRunning, kReportUndetermined, kReportNoTime);

    CTask *task = m_pTask ? m_pTask->taskAt(0) : nullptr;
    // The list must hold exactly two clips, and position decides the eye: index 0 is left and
    // index 1 is right in everything that follows.
    if (!clips || clips->clipCount() != 2 || !task || !m_pInputs || m_pInputs->size() < 2
        || !m_pInputs->at(0) || !m_pInputs->at(1))
        return fail(-1, QStringLiteral("Error: Merge needs two input sources."));
    const myCDB *clip[2] = { clips->itemAt(0), clips->itemAt(1) };
    if (!clip[0] || !clip[1])
        return fail(-1, QStringLiteral("Error: Merge needs two input sources."));
    const QString type = destinationDbType();

    // 3. Disk space and the audio choice; with both eyes chosen the right wins.
    int audioInput = -1;
    quint64 total = 0;
    for (int i = 0; i < 2; ++i) {
        m_reader[i].Init();
        m_reader[i].m_readerIndex = i;
        m_reader[i].m_pOwnerCondition = &m_frameReady;
        quint64 size = 0;
        const QString video = clip[i]->m_entry.m_folder + QLatin1Char('/') + clip[i]->m_entry.m_media.video_path;
        // The total grows with each eye, so the second check covers both files. Pictures of
        // 10000000 and 12000000 bytes are checked as 15242880 and then 27242880 with the margin. A
        // file whose size cannot be read, or is 0, adds nothing.
        if (getFileSize(video, size) && size != 0) {
            total += size;
            if (!hasFreeDiskSpace(m_workFolder, total + kSpaceMargin))
                return fail(-1, QStringLiteral("Error: Cannot execute operation : Insufficient disk space."));
        }
        if (m_pInputs->at(i)->hasSelectedAudio())
            audioInput = i;
    }
    // The template supplies the description of the new clip. Without chosen audio that is the left
    // eye.
    const int templateInput = audioInput >= 0 ? audioInput : 0;
    // From here on this pointer is also the flag for real sound: null makes mergeFrame write
    // silence or nothing, and makes closeMergeFiles leave the audio reader alone.
    if (audioInput >= 0)
        m_pMergeSource = m_pInputs->at(audioInput);

    // The readers open the clips of the list, at the inputs' trims and rates.
    CMyInputSource source[2] = { *m_pInputs->at(0), *m_pInputs->at(1) };
    // These are copies, so putting in the clip and a rate text leaves the task's own inputs
    // unchanged. The rate is filled in only where the input named none.
    for (int i = 0; i < 2; ++i) {
        source[i].clip = *clip[i];
        if (source[i].frameRateText.isEmpty())
            source[i].frameRateText =
                frameRateText(clip[i]->m_entry.m_media.frame_rate_num, clip[i]->m_entry.m_media.frame_rate_den);
    }
    // One mode serves both picture readers and the audio reader. Apart from the destination type,
    // only the left clip's stream type is consulted.
    const int openMode = isCinemaType(type) || clip[0]->m_entry.m_media.stream_type == 10
            || clip[0]->m_entry.m_media.stream_type == 13
        ? 3
        : 1;

    // 4. Opening the picture readers.
    reportStatus(-1, QStringLiteral("Opening source video files..."), kReportRunning, kReportUndetermined, kReportNoTime);
    for (int i = 0; i < 2; ++i) {
        CMediaFile &reader = m_reader[i];
        const int64_t in = inPoint(m_pInputs->at(i));
        const int n = reader.AddStream();
        if (n < 0)
            return fail(i, QStringLiteral("Error: Stream list is full"));
        CStream *stream = reader.GetStream(n);
        // The stream is set up before Open. Kind 0 marks pictures, as against kind 1, which
        // mergeFrame looks for in audio streams, and an index other than -1 marks the slot as
        // used.
        stream->m_kind = 0;
        stream->m_streamIndex = n;
        stream->m_nextFrame = in;
        stream->setQueueLimit(reader.m_queueLimit);
        if (!reader.Open(openMode, &source[i], &task->job.profile, false)) {
            QString text = reader.m_errorText;
            if (text.isEmpty())
                text = QStringLiteral("Error: Failed to open source video file");
            return fail(i, text);
        }
        // This must match the stream's m_nextFrame above: mergeFrame asks the queue for the
        // picture with exactly this number and fails when it is not there.
        reader.m_currentFrame = in;
    }

    // 5. The description of the new clip.
    m_media = m_reader[templateInput].m_media;
    m_media.dual3d = 1;
    m_media.dual3d_mode = type == QLatin1String("Korvel") ? task->job.profile.korvelPacking() : 2;
    m_media.title = m_pTask->title;
    // Fresh ids keep the merged clip's tracks distinct from those of the clip whose description
    // was copied.
    krv_uuid_generate(m_media.video_uuid);
    krv_uuid_generate(m_media.audio_uuid);
    // No extended-line files are written for a merged clip.
    m_media.z4_extended_line = 0;

    bool opened = false;
    // The failure path once destination files may exist. It reports first and then closes readers
    // and writers as an incomplete run. The flag opened is set even when opening fails, since part
    // of the files may have been made by then.
    const auto stop = [&](int input, const QString &text) {
        fail(input, text);
        if (opened)
            closeMergeFiles(false);
        return false;
    };

    // 6. The audio reader and the destination sound file.
    reportStatus(-1, QStringLiteral("Opening source audio file..."), kReportRunning, kReportUndetermined, kReportNoTime);
    QString audioName, audioIndexName;
    if (!m_pMergeSource) {
        // Without this a silent clip would still name the sound files copied from the left eye's
        // description.
        m_media.audio_path.clear();
        m_media.audio_index_path.clear();
        // Device clips always carry sound: their silence needs a track.
        if (isJp2kDeviceType(type) || isZ4FileType(type)) {
            if (!destinationNames(0, &m_media, false, audioName, audioIndexName))
                return fail(-1, QString());
            // These values describe the silence mergeFrame writes: 16-bit samples on kZ4Channels
            // channels. They must be set before the format is copied for openAudioFiles.
            m_media.audio_tracks = kZ4Channels;
            m_media.audio_type = 1;
            m_media.audio_sample_rate = 48000;
            m_media.audio_sample_width = 16;
            m_media.audio_packing_width = 16;
            reportStatus(-1, QStringLiteral("Creating destination audio file..."), kReportRunning, kReportUndetermined, kReportNoTime);
            // A separate copy serves as the input format, because m_media is passed in the same
            // call as the destination description.
            KrvMedia format = m_media;
            if (!openAudioFiles(&format, m_workFolder + QLatin1Char('/') + audioName,
                    audioIndexName.isEmpty() ? QString() : m_workFolder + QLatin1Char('/') + audioIndexName,
                    m_errorText, &m_media)) {
                opened = true;
                return stop(-1, QString());
            }
            opened = true;
            m_media.audio_path = audioName;
            m_media.audio_index_path = audioIndexName;
        }
    } else {
        m_mergeReader.m_dbType = type;
        m_mergeReader.m_pOwnerCondition = &m_frameReady;
        // The sound gets its own reader even though a picture reader has the same clip open, so
        // sound and pictures can advance independently. That is needed while sound before the in
        // point is dropped.
        if (!m_mergeReader.Open(openMode, &source[audioInput], &task->job.profile, true)) {
            const QString text = m_mergeReader.m_errorText;
            return fail(-1, text.isEmpty() ? QStringLiteral("Error: Failed to open source audio file") : text);
        }
        if (!m_mergeReader.FindStreams(true)) {
            const QString text = m_mergeReader.m_errorText;
            return fail(-1,
                text.isEmpty() ? QStringLiteral("Error: Failed to find stream information for audio file") : text);
        }
        if (m_mergeReader.m_nbStreams <= 0)
            return fail(-1, QStringLiteral("Error: Failed to find audio stream"));
        if (!destinationNames(0, &m_media, false, audioName, audioIndexName))
            return fail(-1, QString());
        m_media.audio_path = audioName;
        m_media.audio_index_path = audioIndexName;
        reportStatus(-1, QStringLiteral("Creating destination audio file..."), kReportRunning, kReportUndetermined, kReportNoTime);
        opened = true;
        // The source format comes from the reader, not from m_media, whose paths and ids already
        // belong to the new clip.
        if (!openAudioFiles(&m_reader[templateInput].m_media, m_workFolder + QLatin1Char('/') + audioName,
                audioIndexName.isEmpty() ? QString() : m_workFolder + QLatin1Char('/') + audioIndexName,
                m_errorText, &m_media))
            return stop(-1, QString());
    }

    // 7. The destination picture file: the writers take the left eye's
    // format, marked 3D while they are made.
    reportStatus(-1, QStringLiteral("Creating destination video file..."), kReportRunning, kReportUndetermined, kReportNoTime);
    QString videoName, videoIndexName;
    if (!destinationNames(0, &m_media, true, videoName, videoIndexName))
        return stop(-1, QString());
    m_media.video_path = videoName;
    m_media.video_index_path = videoIndexName;
    m_destVideoPath = m_workFolder + QLatin1Char('/') + videoName;
    m_reader[0].m_media.dual3d = 1;
    opened = true;
    const bool videoOpen = openVideoFiles(0, &m_reader[0].m_media, m_destVideoPath,
        videoIndexName.isEmpty() ? QString() : m_workFolder + QLatin1Char('/') + videoIndexName, m_errorText,
        &m_media);
    // The mark is taken off before the result is tested, so the reader is back to a plain
    // single-eye description on success and on failure alike.
    m_reader[0].m_media.dual3d = 0;
    if (!videoOpen)
        return stop(-1, QString());

    // 8. The frame loop.
    const int64_t leftIn = inPoint(m_pInputs->at(0));
    // With an in point of 24 and an out point of 124 the length is 100. The loop test below
    // includes the end value, so this allows 101 pairs.
    const int64_t leftLength = outPoint(m_pInputs->at(0), clip[0]) - leftIn;
    const int64_t audioIn = inPoint(m_pMergeSource);
    const int64_t audioLength = m_pMergeSource ? outPoint(m_pMergeSource, clip[audioInput]) - audioIn : 0;
    m_runTime.start();
    m_reportTime.start();
    reportStatus(-1, QStringLiteral("Processing frame..."), kReportRunning, kReportUndetermined, kReportNoTime);
    // A reader can leave a text although its result was not negative. Warnings are collected for
    // later, other texts are shown as status, and neither ends the merge.
    const auto readerText = [this](int input, const CMediaFile &reader) {
        if (CMediaConvert::isWarningText(reader.m_errorText))
            m_warnings.append(reader.m_errorText);
        else if (!reader.m_errorText.isEmpty())
            reportStatus(input, reader.m_errorText, kReportRunning, m_progressText, kReportNoTime);
    };
    // Each pass reads sound if an eye was chosen, then one picture per eye, and then lets
    // mergeFrame write. The loop ends when the audio reader returns 0 or when the length test
    // fails.
    for (;;) {
        // A cancel closes the files like a failed run but reports no error and sets no error text.
        if (isCancelled()) {
            closeMergeFiles(false);
            return false;
        }
        bool readPictures = true;
        if (m_pMergeSource) {
            // The samples per frame can vary with the frame number, so the byte count is set anew
            // before each read. Two channels at 2000 samples give 2 * 2 * 2000 = 8000 bytes.
            // mergeFrame repeats the calculation with the same m_audioFrames, so the two must stay
            // alike.
            const int samples =
                audioSamplesPerFrame(m_mergeReader.m_dbType, rateTextOf(m_mergeReader), m_audioFrames);
            for (int s = 0; s < m_mergeReader.m_nbStreams && s < CMediaFile::kMaxStreams; ++s) {
                CStream *stream = m_mergeReader.GetStream(s);
                if (stream && stream->m_streamIndex != -1)
                    stream->m_audioBytesPerFrame = stream->m_channels * 2 * samples;
            }
            const int result = m_mergeReader.ReadPacket(nullptr, nullptr);
            if (result < 0)
                return stop(-1, m_mergeReader.m_errorText);
            // The end of the sound ends the whole loop, even if pictures are left.
            if (result == 0)
                break;
            readerText(-1, m_mergeReader);
            // Sound ahead of the in point is read and dropped while the pictures wait. With an in
            // point of 24, mergeFrame drops 24 frames, m_mergeFrames reaches 24, and the next pass
            // starts reading pictures.
            readPictures = m_mergeFrames >= audioIn;
        }
        if (readPictures) {
            for (int i = 0; i < 2; ++i) {
                CMediaFile &reader = m_reader[i];
                bool complete = false;
                const int result = reader.ReadPacket(&complete, nullptr);
                if (result < 0)
                    return stop(i, reader.m_errorText);
                // This leaves the inner loop over the eyes only; the length test below still
                // decides whether the merge goes on.
                if (result == 0)
                    break;
                // A full queue (3) reads nothing, but the picture may
                // already be waiting there.
                if ((!complete && result != 3) || !reader.IsFrameQueued(reader.m_currentFrame, false))
                    return stop(i, QStringLiteral("Error: Failed to read frame data for frame %1").arg(reader.m_currentFrame));
                readerText(i, reader);
            }
        }
        reportProgress(0, nullptr, m_progressText);
        // m_videoFrames counts the pictures of both eyes, hence the halving. For a length of 100
        // the test still holds at 200 pictures, one more pair is written, and it fails at 202.
        // Sound has no halving, since there is one sound frame per pair.
        if (leftLength >= m_videoFrames / 2 || (m_pMergeSource && audioLength >= m_audioFrames)) {
            if (mergeFrame() < 0)
                return stop(-1, QString());
            continue;
        }
        break;
    }

    // 9. Finishing: the counts and the description.
    if (checkWrittenFrames(-1) < 0)
        return stop(-1, QString());
    // A chosen eye that delivered no sound frame is an error, whereas a merge without a chosen eye
    // may have none.
    if (m_pMergeSource && m_audioFrames == 0)
        return stop(-1, QStringLiteral("Error: 0 audio frames written. Possible unsupported video codec"));
    const QString leftTitle = clip[0]->m_entry.m_media.title;
    const QString rightTitle = clip[1]->m_entry.m_media.title;
    reportStatus(-1,
        leftTitle == rightTitle ? QStringLiteral("Merging left and right parts of %1.").arg(leftTitle)
                                : QStringLiteral("Merging %1 and %2.").arg(leftTitle, rightTitle),
        kReportRunning, QStringLiteral("100 %"), kReportNoTime);
    int excluded = 0;
    padOddFrameCount(1, &excluded);
    reportStatus(-1,
        QString::asprintf("Debug: Input : %d video frames and %d audio frames have been found.", m_videoFrames,
            m_audioFrames),
        kReportRunning, QStringLiteral("100 %"), kReportNoTime);
    reportStatus(-1,
        QString::asprintf("Debug: Output : %d video frames and %d audio frames have been written.", m_videoFrames,
            m_audioFrames),
        kReportRunning, QStringLiteral("100 %"), kReportNoTime);
    // The new clip carries both eyes' pictures, so the rates add up; the one named type gets a
    // fixed value instead.
    m_media.video_bitrate = type == QLatin1String("Z4_HD")
        ? 7
        : clip[0]->m_entry.m_media.video_bitrate + clip[1]->m_entry.m_media.video_bitrate;
    // The description stores the written number less one. With 101 pairs, 202 pictures and nothing
    // excluded, v is 201, and 101 sound frames give 100.
    int32_t v = m_videoFrames - 1 - excluded;
    // Silence written for a device clip counts like sound.
    const bool hasSound = m_pMergeSource || m_audioFrames > 0;
    int32_t a = hasSound ? std::max(m_audioFrames - 1, 0) : 0;
    // Above 30 frames per second the smaller of the two values is made odd, which stands for an
    // even number of frames. With v at 201 and a at 100, a becomes 99. On a tie v is the one
    // lowered, and 0 is left alone so it cannot go negative.
    if (standardRate(m_media.video_standard) > 30.0 && m_pMergeSource) {
        if (v > a) {
            if (a != 0 && a % 2 == 0)
                a -= 1;
        } else if (v != 0 && v % 2 == 0) {
            v -= 1;
        }
    }
    m_media.video_frames = v;
    m_media.video_frames_intrinsic = v;
    m_media.audio_frames = a;
    m_media.audio_frames_intrinsic = a;
    reportStatus(-1, QStringLiteral("Saving db media file..."), kReportRunning, QStringLiteral("100 %"), kReportNoTime);
    // These ids must be in place before the description is saved, as the package files are later
    // written from the same m_media.
    krv_uuid_generate(m_media.cpl_uuid);
    krv_uuid_generate(m_media.pkl_uuid);
    const QString leftFile = m_pInputs->at(0)->file;
    const QString rightFile = m_pInputs->at(1)->file;
    m_media.generated_from = leftFile == rightFile ? leftFile : leftFile + QStringLiteral(" and ") + rightFile;
    // The description is saved while the track files are still open, so a failure here still goes
    // through stop, which closes them.
    if (saveDbFile(m_workFolder, &m_media) < 0)
        return stop(-1, QString());

    // 10. Closing: a track file that does not finalise is a lost clip.
    if (!closeMergeFiles(true))
        return fail(-1, QString());

    // 11. Package files.
    if (type == QLatin1String("DCP/PLX") || type == QLatin1String("Vestaline") || type == QLatin1String("QRT")) {
        reportStatus(-1, QStringLiteral("Creating XML files..."), kReportRunning, QStringLiteral("100 %"), kReportNoTime);
        if (writePackageFiles(0, &m_media, m_workFolder, true) < 0)
            return fail(-1, QString());
    }
    return true;
}

// Closes the readers first and the destination files last, and returns whether the latter
// succeeded. The callers that pass false ignore the result because the merge is already lost.
bool CMediaConvert::closeMergeFiles(bool complete)
{
    for (CMediaFile &reader : m_reader) {
        reader.ClearQueues();
        reader.CloseCodecs();
        reader.Close();
    }
    if (m_pMergeSource) {
        m_mergeReader.ClearQueues();
        m_mergeReader.Close();
    }
    // A stopped merge closes with what it wrote; its files go with the
    // work folder.
    if (!complete) {
        // The counts must be set before closeDestinationFiles runs. They follow the same less-one
        // rule as a finished merge, held at 0 when nothing was written.
        m_media.video_frames = std::max(m_videoFrames - 1, 0);
        m_media.audio_frames = std::max(m_audioFrames - 1, 0);
    }
    m_media.dual3d = 1;
    return closeDestinationFiles() > 0;
}

// Writes at most one sound frame and one picture pair. A result of 1 can also mean that nothing
// was written, because sound was missing or was dropped ahead of the in point; the caller then
// simply reads on. A result of -1 leaves the reason in m_errorText.
int CMediaConvert::mergeFrame()
{
    m_errorText.clear();
    const QString type = destinationDbType();
    const bool cinema = isCinemaType(type);
    const bool z4File = isZ4FileType(type);
    // Whatever is neither cinema, Z4 file nor device type takes the raw layout, so a new type
    // lands here unless one of the other tests knows it.
    const bool korvel = !cinema && !z4File && !isJp2kDeviceType(type);

    // 2. The frame's sound: prepared here, written before the pictures (into
    // a Z4 file after them, as its own frames are laid out).
    std::vector<uint8_t> frame;
    // This points either into the shared zero buffer or into the local frame vector, so frame must
    // live and stay unresized until the late Z4 write at the end.
    const uint8_t *audio = nullptr;
    qint64 audioBytes = 0;
    bool audioDue = false;
    if (!m_pMergeSource) {
        if (isJp2kDeviceType(type) || z4File) {
            // Silence has no reader of its own, so its length follows the destination type and the
            // left eye's rate.
            const int n = audioSamplesPerFrame(type, rateTextOf(m_reader[0]), m_audioFrames);
            audioBytes = qint64(std::clamp(n, 0, kMaxFrameSamples)) * kZ4Channels * 2;
            audio = zeroBuffer();
            if (!audio) {
                m_errorText = QStringLiteral("Error: Failed to allocate memory for Z4 audio frame.");
                return -1;
            }
            audioDue = true;
        }
    } else {
        CStream *first = m_mergeReader.GetStream(0);
        if (!first || first->m_streamIndex == -1 || first->QueuedCount() == 0)
            return 1;
        // The first raw sound frame starts behind whatever the opened file already holds, so the
        // running offset is taken from the file once, before anything is added.
        if (m_audioFrames == 0 && korvel)
            m_audioOffset = std::max<qint64>(m_audioFile.GetWrittenSize(), 0);
        const int n = audioSamplesPerFrame(m_mergeReader.m_dbType, rateTextOf(m_mergeReader), m_audioFrames);
        const int channels = m_mergeReader.m_media.audio_tracks;
        // The samples go into the fixed audioBuffer, so the size is checked before anything is
        // read into it.
        if (channels <= 0 || n < 0 || n > kMaxFrameSamples || qint64(channels) * 2 * n > kAudioBufferSize) {
            m_errorText = QStringLiteral("Error: Audio frame too large for %1 channels.").arg(channels);
            return -1;
        }
        const qint64 sourceBytes = qint64(channels) * 2 * n;
        // Cinema sound is widened from 2 to 3 bytes per sample, raw sound is kept, and device
        // sound is spread over kZ4Channels channels. Six channels of 2000 samples are 24000 source
        // bytes and 36000 for cinema.
        const qint64 bytes = cinema ? qint64(channels) * 3 * n : korvel ? sourceBytes : qint64(n) * kZ4Channels * 2;
        if (!m_mergeReader.m_bHasAudio) {
            const int64_t in = inPoint(m_pMergeSource);
            if (first->m_nextFrame < in)
                first->m_nextFrame = in;
            // Nothing is read, so nothing waits to be dropped.
            m_mergeFrames = int32_t(std::max<int64_t>(m_mergeFrames, in));
            frame.assign(size_t(bytes), 0);
        } else {
            for (int s = 0; s < m_mergeReader.m_nbStreams && s < CMediaFile::kMaxStreams; ++s) {
                CStream *stream = m_mergeReader.GetStream(s);
                if (stream && stream->m_streamIndex != -1 && stream->m_kind == 1)
                    stream->m_audioBytesPerFrame = stream->m_channels * 2 * n;
            }
            // Zero means the tracks do not hold a whole frame yet; the function then returns
            // before touching pictures or counters, so the same frame is tried again after the
            // next read.
            const int ready = m_mergeReader.CheckAudioTracks();
            if (ready < 0) {
                m_errorText = m_mergeReader.m_errorText;
                if (m_errorText.isEmpty())
                    m_errorText = QStringLiteral("Error: Failed to read audio samples.");
                return -1;
            }
            if (ready == 0)
                return 1;
            auto *samples = reinterpret_cast<int16_t *>(audioBuffer());
            if (!samples) {
                m_errorText = QStringLiteral("Error: Failed to allocate memory for audio frame.");
                return -1;
            }
            if (n > 0 && !m_mergeReader.ReadAudioSamples(samples, n, 1, channels, nullptr)) {
                m_errorText = m_mergeReader.m_errorText;
                if (m_errorText.isEmpty())
                    m_errorText = QStringLiteral("Error: Failed to read audio samples.");
                return -1;
            }
            // The samples were already taken from the queues above, and returning here is what
            // drops them. m_audioFrames does not move, so the sample pattern starts at its first
            // step with the first frame kept.
            if (m_mergeFrames < inPoint(m_pMergeSource)) {
                m_mergeFrames += 1;
                return 1;
            }
            if (cinema) {
                try {
                    // 6006 is 3 * 2002, the largest 24-bit frame for one channel. The buffer may
                    // be longer than the frame; audioBytes limits what is written.
                    frame.assign(size_t(channels) * 6006, 0);
                } catch (const std::bad_alloc &) {
                    m_errorText = QStringLiteral("Error: Failed to allocate memory for MXF frame.");
                    return -1;
                }
                expand16To24(frame.data(), samples, int(sourceBytes), channels, channels);
            } else if (korvel) {
                frame.assign(reinterpret_cast<const uint8_t *>(samples),
                    reinterpret_cast<const uint8_t *>(samples) + sourceBytes);
            } else {
                // The buffer has room for the largest frame and starts as zeros, while audioBytes
                // covers just the n samples of this frame.
                frame.assign(size_t(kMaxFrameSamples) * kZ4Channels * 2, 0);
                remapChannels16(reinterpret_cast<int16_t *>(frame.data()), samples, int(sourceBytes), channels,
                    kZ4Channels);
            }
        }
        audio = frame.data();
        audioBytes = bytes;
        audioDue = true;
    }
    // Separate sound files are written before the pictures; if that fails, both pictures are still
    // in their queues and uncounted.
    if (audioDue && !z4File && writeMergeAudio(audio, audioBytes) < 0)
        return -1;

    // 3. The left picture, then the right one, as they were stored.
    const bool fields = interlacedStandard(m_reader[0].m_media.video_standard);
    // The order of the eyes is the layout of the file. m_videoFrames rises after each eye, so pair
    // k puts the left picture at 2k and the right one at 2k + 1.
    for (int eye = 0; eye < 2; ++eye) {
        CMediaFile &reader = m_reader[eye];
        const int64_t number = reader.m_currentFrame;
        CPacket *packet = reader.FindVideoPacket(number);
        if (!packet) {
            m_errorText = QStringLiteral("Error: Failed to get frame id : %1.").arg(number);
            return -1;
        }
        const qint64 size = qint64(packet->dataSize());
        // For interlaced pictures this is the byte length of the first field and therefore the
        // place where the stored picture is cut in two.
        const quint32 firstField = packet->m_indexEntry.aux_value;
        bool ok = true;
        if (type == QLatin1String("DCP/PLX") || type == QLatin1String("Vestaline") || type == QLatin1String("QRT")
            || reader.m_media.stream_type == 10) {
            if (type != QLatin1String("Vestaline") && fields) {
                // Each field becomes a frame of its own, so the numbers double: picture 2 is
                // written as 4 and 5. A picture of 900000 bytes with a first field of 450000 gives
                // two equal parts. The size test comes first because a larger value would make the
                // second length negative.
                ok = qint64(firstField) <= size
                    && m_videoFile.WriteFrame(2 * qint64(m_videoFrames), packet->data(), firstField)
                    && m_videoFile.WriteFrame(2 * qint64(m_videoFrames) + 1, packet->data() + firstField,
                        size - firstField);
            } else {
                // The frame buffers the track reader filled carry the
                // picture's coding values.
                ok = m_videoFile.WriteFrame(m_videoFrames, packet->data(), size, nullptr, 0,
                    packet->m_pMpeg2Frame.get(), packet->m_pAvcFrame.get(), packet->m_pVc1Frame.get());
            }
            if (!ok)
                m_errorText = QStringLiteral("Error while writing video data.");
        } else if (z4File) {
            // The place is read from the file before writing, since sound shares this file and
            // m_videoOffset adds up picture sizes only.
            const qint64 offset = std::max<qint64>(m_videoFile.GetWrittenSize(), 0);
            if (m_videoFile.WriteData(packet->data(), size, -1, 0) < 0) {
                m_errorText = fileFailure(m_videoFile, "Error: Failed to write data.");
                ok = false;
            } else if (!m_noExtraFiles
                && !m_videoIndexFile.WriteIndex(
                    indexEntry(quint64(offset), quint32(m_videoFrames), quint32(size), true, firstField))) {
                m_errorText = fileFailure(m_videoIndexFile, "Error writing data to index file.");
                ok = false;
            }
        } else {
            if (m_videoFile.WriteData(packet->data(), size) < 0) {
                m_errorText = fileFailure(m_videoFile, "Error: Failed to write data.");
                ok = false;
            } else if (!m_noExtraFiles
                && !m_videoIndexFile.WriteIndex(indexEntry(quint64(m_videoOffset), quint32(m_videoFrames),
                    quint32(size), false, fields ? firstField : 0))) {
                m_errorText = fileFailure(m_videoIndexFile, "Error writing data to index file.");
                ok = false;
            }
        }
        if (!ok) {
            // The failed picture's packet is released here; the success path below removes it from
            // the queue by number instead.
            reader.m_videoQueue.MarkPacketFree(packet);
            return -1;
        }
        m_videoOffset += size;
        m_videoFrames += 1;
        reader.RemoveVideoPacket(number);
        ++reader.m_currentFrame;
    }

    // The single sound frame follows both pictures of its pair, so the file runs left, right,
    // sound.
    if (audioDue && z4File && writeMergeAudio(audio, audioBytes) < 0)
        return -1;
    return 1;
}

// Writes one prepared frame in the layout of the destination type and then moves the sound
// counters. An empty frame writes no data but still counts, and gets its index entry where one is
// kept, so the numbering has no gaps.
int CMediaConvert::writeMergeAudio(const uint8_t *data, qint64 bytes)
{
    const QString type = destinationDbType();
    if (isCinemaType(type) || isJp2kDeviceType(type)) {
        if (bytes > 0 && !m_audioFile.WriteFrame(m_audioFrames, data, bytes)) {
            m_errorText = fileFailure(m_audioFile, "Error: Failed to write audio data.");
            return -1;
        }
        m_audioOffset += bytes;
    } else if (isZ4FileType(type)) {
        // Sound goes into the picture file, indexed by its place there.
        const qint64 position = std::max<qint64>(m_videoFile.GetWrittenSize(), 0);
        // The last argument is 1 for sound, where mergeFrame passes 0 for the pictures it writes
        // to the same file.
        if (bytes > 0 && m_videoFile.WriteData(const_cast<uint8_t *>(data), bytes, -1, 1) < 0) {
            m_errorText = fileFailure(m_videoFile, "Error: Failed to write audio data.");
            return -1;
        }
        if (!m_noExtraFiles
            && !m_audioIndexFile.WriteIndex(
                indexEntry(quint64(position), quint32(m_audioFrames), quint32(bytes), true, 0))) {
            m_errorText = QStringLiteral("Error while writing index data.");
            return -1;
        }
        m_audioOffset += bytes;
    } else {
        // Raw 16-bit frames padded to 16 bytes, each with its index entry.
        const int pad = bytes > 0 ? CMediaFile::paddingTo16(int(bytes)) : 0;
        if ((bytes > 0 && m_audioFile.WriteData(const_cast<uint8_t *>(data), bytes) < 0)
            || !writeZeros(m_audioFile, pad)) {
            m_errorText = fileFailure(m_audioFile, "Error: Failed to write audio data.");
            return -1;
        }
        // The index gets the length without the padding, and is written before m_audioOffset moves
        // past this frame.
        if (!m_noExtraFiles && !writeAudioIndexEntry(int(bytes))) {
            m_errorText = QStringLiteral("Error while writing index data.");
            return -1;
        }
        m_audioOffset += bytes + pad;
    }
    // Reached only after every write has succeeded. The count also selects the next frame's number
    // of samples, so it must rise exactly once per frame.
    m_audioFrames += 1;
    return 1;
}
