// The driver of one import: the order of the steps that turn the task's one
// or two inputs into a clip in the work folder, what it reports of each,
// what it computes between them and how every failure ends. The steps
// themselves are the engine's other operations.

#include "mediaconvert.h"

#include "settings/report.h"
#include "settings/settings.h"
#include "settings/utils.h"
#include "sources/jobmodel.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{


bool isZ4OrQrt(const QString &type)
{
    return type == QLatin1String("Z4_UNCOMPRESSED") || type == QLatin1String("Z4_HD") ||
        type == QLatin1String("QRT");
}

// The codec whose GOPs the picture writer indexed, for the long-GOP
// encodings, in the stored codec numbers the GOP reorder takes (not
// FFmpeg's: H.264 is 28 there); 0 for the others.
int longGopCodec(const QString &family)
{
    enum { kMpeg2 = 2, kH264 = 28, kVc1 = 73 };
    if (family == QLatin1String("H264 FOR VESTALINE") || family == QLatin1String("H264 FOR DCINEMA"))
        return kH264;
    if (family == QLatin1String("MPEG2 FOR DCINEMA") || family == QLatin1String("MPEG2") ||
        family == QLatin1String("MPEG2 FOR VESTALINE"))
        return kMpeg2;
    if (family == QLatin1String("VC-1 FOR VESTALINE"))
        return kVc1;
    return 0;
}

// What decides whether two inputs can be one clip: the picture size and the
// frame rate of the source as its reader found them.
struct VideoFormat {
    int width = 0;
    int height = 0;
    QString rate;
    bool operator==(const VideoFormat &o) const
    {
        return width == o.width && height == o.height && rate == o.rate;
    }
};

VideoFormat videoFormatOf(CMediaFile &reader)
{
    VideoFormat f;
    f.width = reader.m_media.video_width;
    f.height = reader.m_media.video_height;
    for (int i = 0; i < reader.m_nbStreams && i < CMediaFile::kMaxStreams; ++i) {
        const CStream *s = reader.m_streams[size_t(i)].get();
        if (s && s->m_kind == 0 && s->m_pDecoder && s->m_pDecoder->width > 0) {
            f.width = s->m_pDecoder->width;
            f.height = s->m_pDecoder->height;
            break;
        }
    }
    f.rate = reader.m_frameRateText;
    return f;
}

// The sound streams of a local file that the reader left out because the
// import rules do not take them for this clip (AC-3 outside Korvel, MP3),
// named as the source check names them.
QStringList audioStreamsLeftOut(const CMediaFile &reader, const CMyInputSource *in, const QString &dbType)
{
    QStringList out;
    const AVFormatContext *container = reader.m_pVideoInput;
    if (!container || !in)
        return out;
    const QString destination = reader.m_pProfile ? reader.m_pProfile->m_videoCodec : QString();
    for (unsigned i = 0; i < container->nb_streams; ++i) {
        const AVCodecParameters *par = container->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        const bool taken = std::any_of(reader.m_streams.begin(), reader.m_streams.end(),
            [&](const auto &s) { return s && s->m_kind == 1 && s->m_streamIndex == int(i); });
        if (taken || !audioLeftOut(par->codec_id, audioStreamSupported(par, destination), dbType))
            continue;
        for (int p = 0; p < in->streams.size(); ++p)
            if (in->streams[p].index == int(i))
                out << audioNotImportedWarning(par->codec_id, p, in->streams[p].desc);
    }
    return out;
}

} // namespace

QString CMediaConvert::resumeFolderOfWork() const
{
    // The work folder is the database's temporary folder, "/" and the
    // clip's folder name; the resume folder sits beside that temporary
    // folder under the same clip folder name.
    const int slash = m_workFolder.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QString();
    QString parent = m_workFolder.left(slash);
    const QString name = m_workFolder.mid(slash + 1);
    if (name.isEmpty())
        return QString();
    if (parent.endsWith(QLatin1String("_tMpPlugin")))
        parent.chop(int(qstrlen("_tMpPlugin")));
    else if (parent.endsWith(QLatin1String("_tMp")))
        parent.chop(int(qstrlen("_tMp")));
    else
        return QString();
    return parent + QLatin1String("_tMpResume/") + name;
}

bool CMediaConvert::startImport()
{
    // A second run on the same engine reuses nothing of the first.
    std::free(m_audioBuffer);
    std::free(m_zeroBuffer);
    m_audioBuffer = static_cast<uint8_t *>(std::malloc(kAudioBufferSize));
    m_zeroBuffer = static_cast<uint8_t *>(std::calloc(1, kZeroBufferSize));
    if (!m_audioBuffer || !m_zeroBuffer) {
        m_errorText = QStringLiteral("Error: Failed to allocate memory for audio buffers.");
        reportStatus(-1, m_errorText, kReportFailed, QString(), QString());
        return false;
    }
    return import();
}

void CMediaConvert::resetRunState()
{
    m_videoFrames = 0;
    m_audioFrames = 0;
    m_trackingStarted = false;
    m_ac3Pending = false;
    m_ac3Samples = 0;
    m_prevTemporalRef = 0;
    m_temporalRefWrap = 0;
    m_countB = m_countP = m_countI = 0;
    m_gopPosition = 0;
    m_videoOffset = 0;
    m_audioOffset = 0;
    m_audioEntryBytes = 0;
    m_audioSamplesDue = 0;
    m_reorderCount = 0;
    m_progressText.clear();
    krv_media_init(&m_media);
    m_warnings.clear();
    m_gopEntries.clear();
    m_displaySlots.fill(-1);
    m_gopEye = 0;
    m_otherEyeGop = EyeGop();
    m_leftPicture = LeftPicture();
}

bool CMediaConvert::import()
{
    if (!m_ok)
        return false;

    // Run start: nothing of an earlier run is counted.
    resetRunState();

    const auto report = [this](const QString &text) {
        reportStatus(-1, text, kReportRunning, QString(), QString());
    };
    const int inputCount = m_pInputs ? int(m_pInputs->size()) : 0;
    // There are two readers: a third input is never opened, and the frame
    // loop step refuses the job.
    const int opened = std::min(inputCount, 2);
    const QString dbType = destinationDbType();
    const QString family = destinationFamily();
    int audioInput = 0;
    int trailing = 0;
    bool ok = false;

    const auto fail = [this](int input, const QString &text) {
        reportStatus(input, text, kReportFailed, QString(), QString());
    };
    // The three lines of an audio decoder that cannot be opened.
    const auto failAudio = [this](int input) {
        const QString readerText = m_reader[input].m_errorText;
        if (!readerText.isEmpty())
            reportStatus(input, readerText, kReportFailed, QString(), QString());
        reportStatus(input, QStringLiteral("Error: Unable to decode audio or audio format is not supported."),
            kReportFailed, QString(), QString());
        reportStatus(input,
            QStringLiteral("File can still be imported without audio by checking the 'Do not import audio "
                           "tracks' box before clicking on 'Finish' in the 'Add to Velmora database' window"),
            kReportFailed, QString(), QString());
    };
    // Remote unit clips and plug-in data bring their audio as it is; 16-bit
    // picture sequences have none to decode.
    const auto needsAudioDecoder = [this](int input) {
        const CMediaFile &r = m_reader[input];
        return r.m_sourceType != 2 && r.m_sourceType != 4 && !r.m_bExtendedPictures;
    };

    if (m_passIndex == -1 || m_passIndex == 0)
        report(QStringLiteral("Application: %1 %2").arg(QStringLiteral("Tavrel Version"),
            QLatin1String(CSettings::kVersion)));
    if (m_passIndex == -1)
        report(QStringLiteral("Starting import..."));
    else
        report(QStringLiteral("[Pass %1/2] Starting import...").arg(m_passIndex + 1));

    do {
        // A task whose check found an error, or that has no standard to
        // make the clip in, is refused before anything is written.
        if (const CTask *task = m_pTask ? m_pTask->taskAt(0) : nullptr) {
            QString refusal = checkLogError(task->specialLog);
            if (refusal.isEmpty() && !videoStandardRow(task->job.destination.m_entry.m_media.video_standard))
                refusal = QStringLiteral("Error: Invalid video standard.");
            if (!refusal.isEmpty()) {
                fail(-1, refusal);
                break;
            }
            // A pair its check cut to the shorter eye ends with a word of it,
            // as a sound left out does.
            const QString cut = inputCount == 2 ? checkLogPairCut(task->specialLog) : QString();
            if (!cut.isEmpty()) {
                report(cut);
                m_warnings << cut;
            }
        }

        bool stepFailed = false;
        for (int i = 0; i < opened && !stepFailed; ++i) {
            CMediaFile &reader = m_reader[i];
            if (prepareSource(i) < 0) {
                fail(i, m_errorText);
                stepFailed = true;
                break;
            }
            report(QStringLiteral("Opening source file..."));
            if (openSource(i) < 0) {
                fail(i, m_errorText);
                stepFailed = true;
                break;
            }
            for (const QString &warning : audioStreamsLeftOut(reader, inputRecord(i), dbType)) {
                report(warning);
                m_warnings << warning;
            }
            // The destination as a task file gives it names its standard but
            // not the standard's whole frame rate, which the clip's
            // timecodes are counted in.
            KrvMedia &out = reader.m_media;
            if (out.video_fps == 0 && out.video_standard >= 0 && out.video_standard < kVideoStandardCount)
                out.video_fps = videoStandards[out.video_standard].fps;
            if (!reader.GetVideoStream()) {
                fail(i, QStringLiteral("Error: Failed to find any video stream"));
                stepFailed = true;
                break;
            }
            report(QStringLiteral("Opening video encoder(s)/decoder(s)..."));
            if (openCodecs(i) < 0) {
                fail(i, m_errorText);
                stepFailed = true;
                break;
            }
            if (i == 0) {
                report(QStringLiteral("Creating destination video file..."));
                krv_uuid_generate(m_media.video_uuid);
                // Both eyes go into one track: its edit rate is doubled.
                if (inputCount > 1)
                    reader.m_media.dual3d = 1;
                const int created = createVideoDestination(0, &m_media);
                if (inputCount > 1)
                    reader.m_media.dual3d = 0;
                if (created < 0) {
                    fail(0, m_errorText);
                    stepFailed = true;
                    break;
                }
            }
            if (!reader.MakeLeaderTrailer()) {
                fail(i, reader.m_errorText);
                stepFailed = true;
                break;
            }
            if (reader.m_bHasAudio) {
                if (needsAudioDecoder(i)) {
                    report(QStringLiteral("Opening audio decoder..."));
                    if (!reader.InitAudio()) {
                        failAudio(i);
                        stepFailed = true;
                        break;
                    }
                }
                report(QStringLiteral("Creating destination audio file..."));
                krv_uuid_generate(m_media.audio_uuid);
                if (createAudioDestination(i, &m_media) < 0) {
                    fail(i, m_errorText);
                    stepFailed = true;
                    break;
                }
                audioInput = i;
            }
            if (reader.m_sourceType == 2) {
                // What an earlier, failed run of the same clip kept.
                const QString resume = resumeFolderOfWork();
                if (!resume.isEmpty()) {
                    if (!reader.OpenResumeFiles(resume, m_destVideoPath)) {
                        fail(i, reader.m_errorText);
                        stepFailed = true;
                        break;
                    }
                    if (reader.m_resumeMode > 0)
                        report(QStringLiteral("File can be resume..."));
                }
            }
        }
        if (stepFailed)
            break;

        // Z4 and QRT clips always get a sound track, silent when no input
        // has sound.
        const int last = inputCount - 1;
        const bool secondHasAudio = inputCount == 2 && m_reader[1].m_bHasAudio;
        if (inputCount >= 1 && last <= 1 && !m_reader[0].m_bHasAudio && isZ4OrQrt(dbType) && !secondHasAudio) {
            if (needsAudioDecoder(last)) {
                report(QStringLiteral("Opening audio decoder..."));
                if (!m_reader[last].InitAudio()) {
                    failAudio(last);
                    break;
                }
            }
            report(QStringLiteral("Creating destination audio file..."));
            audioInput = last;
            krv_uuid_generate(m_media.audio_uuid);
            if (createAudioDestination(last, &m_media) < 0) {
                fail(last, m_errorText);
                break;
            }
        }

        if (opened > 1) {
            const VideoFormat first = videoFormatOf(m_reader[0]);
            int differing = -1;
            for (int j = 1; j < opened && differing < 0; ++j) {
                if (!(videoFormatOf(m_reader[j]) == first))
                    differing = j;
            }
            if (differing >= 0) {
                fail(differing, QStringLiteral("Error: Source files have not the same video format"));
                break;
            }
        }

        // The writers take the pictures from frame 0 on; the reader's reset
        // leaves its current frame at -1.
        for (int i = 0; i < opened; ++i) {
            if (m_reader[i].m_currentFrame < 0)
                m_reader[i].m_currentFrame = 0;
        }

        m_runTime.start();
        m_reportTime.start();
        report(QStringLiteral("Processing frames..."));
        int loop = 0;
        if (inputCount == 1)
            loop = processOneInput(0, 0);
        else if (inputCount == 2)
            loop = processTwoInputs();
        else {
            fail(-1, QStringLiteral("Error: Invalid number of source files."));
            break;
        }
        if (loop < 0) {
            fail(-1, m_errorText);
            break;
        }

        // A cancelled run says so through the warnings; nothing more here.
        if (isCancelled())
            break;

        bool checkFailed = false;
        for (int i = 0; i < opened; ++i) {
            CMediaFile &reader = m_reader[i];
            if (checkWrittenFrames(i) < 0) {
                fail(-1, m_errorText);
                checkFailed = true;
                break;
            }
            if (reader.m_bigPictureCount > 0)
                report(QStringLiteral("Warning : Application had to re-encode %1 frames.").arg(reader.m_bigPictureCount));
            const CMyInputSource *in = inputRecord(i);
            const QString file = in ? in->file : QString();
            if (m_pTask && m_pTask->report)
                m_pTask->report->writeStatus(QStringLiteral("Importing file ") + file, QStringLiteral("100 %"),
                    QStringLiteral(" "), kReportRunning);

            // Frames the source's time stamps say are missing or doubled;
            // encoders and device formats write every frame anyway.
            const bool checkedFamily = family != QLatin1String("JP2K FOR DCINEMA") &&
                family != QLatin1String("H264 FOR VESTALINE") && family != QLatin1String("VC-1 FOR VESTALINE") &&
                family != QLatin1String("H264 FOR DCINEMA");
            const int64_t gap = reader.m_dtsCorrection;
            const int num = reader.m_media.frame_rate_num;
            const int den = reader.m_media.frame_rate_den;
            if (checkedFamily && !isZ4OrQrt(dbType) && !file.endsWith(QLatin1String(".AVI"), Qt::CaseInsensitive) &&
                gap != 0 && num > 0 && den > 0) {
                const int64_t t = int64_t(90000.0 / (double(num) / double(den)));
                if (t > 0) {
                    // The reader's correction is negative where the time
                    // stamps ran ahead of the pictures: frames are missing.
                    // A clock coarser than 90 kHz measures the gap to within
                    // its rounding, so the nearest count of frames; a gap
                    // under half a frame counts none and says nothing.
                    const int64_t v = std::llround(double(-gap) / double(t));
                    if (v < 0)
                        m_warnings << QStringLiteral("Warning: Unexpected %1 extra frame(s)").arg(-v);
                    else if (v > 0)
                        m_warnings << QStringLiteral("Warning: Possible %1 missing frame(s)").arg(v);
                }
            }
        }
        if (checkFailed)
            break;

        // The last GOP (of each eye of a pair in one track): its pictures
        // get their display positions, and those that cannot be shown whole
        // are left out of the clip.
        if (const int codec = longGopCodec(family)) {
            bool flushFailed = false;
            const int eyes = pairInOneTrack() ? 2 : 1;
            for (int eye = 0; eye < eyes && !flushFailed; ++eye) {
                useGopOf(eye);
                const int n = int(m_gopEntries.size());
                reorderGop(codec, m_displaySlots.data());
                const int tail = countIncompleteTail(m_displaySlots.data(), n);
                trailing += tail;
                const size_t keep = size_t(std::max(0, n - tail));
                while (m_gopEntries.size() > keep)
                    m_gopEntries.pop_back();
                flushFailed = dbType == QLatin1String("Korvel") && !flushGopIndex();
                m_gopEntries.clear();
            }
            if (flushFailed)
                break;
        }

        const bool stereo = m_reader[0].m_media.dual3d != 0 || inputCount == 2;
        padOddFrameCount(stereo ? 1 : 0, &trailing);

        report(QString::asprintf("Debug: Input : %d video frames and %d audio frames have been found.",
            m_videoFrames, m_audioFrames));

        const int a0 = m_audioFrames;
        if (!completeAudio(audioInput)) {
            fail(-1, m_errorText);
            break;
        }

        CMediaFile &first = m_reader[0];
        if (first.m_bMpeg2Source && a0 != 0 && m_videoFrames != a0) {
            int64_t v = m_videoFrames;
            if (inputCount == 2 && dbType != QLatin1String("Korvel"))
                v /= 2;
            const int64_t s = std::abs(first.m_lastVideoDts - first.m_lastAudioPts);
            const int64_t e = int64_t(first.m_frameRateText.toDouble() * double(s) / 90000.0);
            const int64_t d = std::abs(int64_t(a0) - v);
            if (std::abs(e - d) > 2)
                report(QStringLiteral("Debug: Warning ! %1 frames possibly missing (does not match with pts/dts "
                                      "references). There should be approximately %2 missing frames.")
                           .arg(d)
                           .arg(e));
        }

        CMediaFile &audioReader = m_reader[audioInput];
        const bool describeAudio = audioReader.m_bHasAudio || isZ4OrQrt(dbType);
        if (describeAudio) {
            if (m_audioFrames > a0)
                report(QString::asprintf("Debug: Output : %d video frames and %d audio frames have been written "
                                         "(Silence added at the end). Possible missing %d audio frames",
                    m_videoFrames, m_audioFrames, m_audioFrames - a0));
            else
                report(QString::asprintf("Debug: Output : %d video frames and %d audio frames have been written.",
                    m_videoFrames, m_audioFrames));
        }

        if (fillClipDescription(0, &m_media, trailing) < 0) {
            fail(-1, m_errorText);
            break;
        }
        m_media.audio_sample_rate = 48000;
        m_media.loop_mode = 0;
        m_media.audio_offset = 0;
        m_media.audio_type = audioReader.m_media.audio_type;
        if (describeAudio) {
            int tracks = audioReader.m_media.audio_tracks;
            if ((dbType == QLatin1String("DCP/PLX") || dbType == QLatin1String("Vestaline")) && (tracks & 1))
                ++tracks;
            if (isZ4OrQrt(dbType)) {
                if (tracks == 0)
                    m_media.audio_type = 1;
                else if (m_media.audio_type != 1)
                    m_warnings << QStringLiteral("Warning ! Audio will have to be converted to PCM 48KHz.");
                tracks = 8;
            }
            m_media.audio_tracks = tracks;
        }

        if (!m_noExtraFiles) {
            report(QStringLiteral("Saving db media file..."));
            if (saveDbFile(m_workFolder, &m_media) < 0) {
                fail(-1, m_errorText);
                break;
            }
        }
        ok = true;
    } while (false);

    // Common end, on success and on every failure after the start.
    if (m_reorderCount > 0 && m_pTask && m_pTask->log)
        m_pTask->log->writeLog(QString::asprintf("Warning ! Application has reordered %d gop.", m_reorderCount), 3);
    for (int i = 0; i < opened; ++i) {
        CMediaFile &reader = m_reader[i];
        reader.StopEncoders(true);
        reader.ClearQueues();
        vc1ParserFree(&m_vc1Parser[i]);
        reader.CloseCodecs();
        reader.Close();
    }
    if (closeDestinationFiles() < 0) {
        fail(-1, m_errorText);
        return false;
    }
    if (!ok)
        return false;
    report(QStringLiteral("Creating XML files..."));
    if (writePackageFiles(0, &m_media, m_workFolder, false) < 0) {
        fail(-1, m_errorText);
        return false;
    }
    return true;
}
