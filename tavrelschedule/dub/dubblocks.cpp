// The audio dubbing worker's building blocks: hand-over, cancel, status and
// progress, and the assembly of one video frame of new audio from its inputs.

#include "audiodubthread.h"

#include "worker/workerwindow.h"

#include "mediafile/cadence.h"
#include "clipdb/krvfile.h"
#include "settings/profile.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <QTime>
#include <algorithm>
#include <cstring>

CAudioDubThread::CAudioDubThread()
    : m_zeroBuffer(new uint8_t[kZeroBufferSize]())
{
    // All readers are made once and reused by every job, so inputs[i] can be used without a null
    // test.
    for (auto &in : inputs) {
        in = std::make_unique<CMediaFile>();
        in->m_pSettings = &globalSettings();
    }
    krv_media_init(&dubbedAudioInfo);
    krv_media_init(&savedClipInfo);
}

CAudioDubThread::~CAudioDubThread()
{
    // The base waits for a thread that still runs; the inputs it reads must
    // outlive it.
    cancelFlag = true;
    wait();
}

// Everything the thread reads is stored before start(). busyFlag is set here and not in the
// thread, so a second call made before the thread gets going is already refused.
bool CAudioDubThread::startJob(CFullTask *fullTask, bool extracted)
{
    if (!fullTask || isBusy())
        return false;
    cancelFlag = false;
    audioExtracted = extracted;
    setFullTask(fullTask);
    setTask(fullTask->taskAt(0));
    busyFlag = true;
    start(InheritPriority);
    return true;
}

// Only raises the flag; the job goes on until the worker next asks checkCancel.
void CAudioDubThread::cancelJob()
{
    cancelFlag = true;
}

void CAudioDubThread::logLine(const QString &text, int level)
{
    CFullTask *t = fullTask();
    if (t && t->log)
        t->log->writeLog(text, level);
}

bool CAudioDubThread::checkCancel()
{
    if (!cancelFlag.load())
        return false;
    logLine(QStringLiteral("Warning : Audio dub has been cancelled"), 3);
    setStatus(QStringLiteral("Audio dub has been cancelled"), QStringLiteral("Cancelled"), QString(), QString());
    cancelFlag = false;
    return true;
}

// Needs both a window and a task: without the window not even the report is written.
void CAudioDubThread::setStatus(const QString &reportText, const QString &status, const QString &progress,
    const QString &remaining)
{
    WorkerWindow *window = parentWindow();
    CFullTask *t = fullTask();
    if (!window || !t)
        return;
    if (t->report)
        t->report->writeStatus(reportText, progress, remaining, status);
    window->setFullTaskStatus(t->identifier, status);
}

void CAudioDubThread::updateProgress()
{
    // The work of all passes together: with 2 passes of 500 frames, 250 frames done are 25 %. The
    // product is taken in 64 bits.
    const qint64 total = qint64(passes) * frameCount;
    // Without a frame count there is no percentage to tell.
    if (total <= 0)
        return;
    const int percent = int(std::min<qint64>(100, qint64(framesDone) * 100 / total));
    const QString text = QStringLiteral("%1 %").arg(percent);
    QString remaining;
    const qint64 elapsed = startTime.isValid() ? startTime.elapsed() : 0;
    if (elapsed > 0 && framesDone > 0) {
        // The time per finished frame is applied to those left: 250 of 1000 frames in 10 s leave
        // 750, so 30 s, shown as "00:00:30".
        const double left = double(std::max<qint64>(0, total - framesDone)) / framesDone * double(elapsed);
        // Shown as a time of day: it wraps after 24 hours.
        const qint64 ms = qint64(left) % (24LL * 3600 * 1000);
        remaining = QTime(0, 0).addMSecs(int(ms)).toString(QStringLiteral("hh:mm:ss"));
    }
    // Called far more often than the percentage moves, so the status is written only when it
    // changes; the remaining time is refreshed at the same moments.
    if (percent != lastReportedPercent) {
        setStatus(QStringLiteral("Audio dubbing..."), QStringLiteral("Running"), text, remaining);
        lastReportedPercent = percent;
        progressText = text;
    }
}

// Looks at the first n entries at most and never beyond inputCount. Free entries are passed over,
// because their key says nothing about an open input.
int CAudioDubThread::findInputByKey(const QString &key, int n) const
{
    if (n <= 0 || inputCount <= 0)
        return -1;
    const int limit = std::min(n, inputCount);
    for (int i = 0; i < limit && i < kMaxInputs; ++i)
        if (inputInfo[size_t(i)].slot != -1 && inputInfo[size_t(i)].key == key)
            return i;
    return -1;
}

void CAudioDubThread::releaseInput(int input)
{
    if (input < 0 || input >= kMaxInputs)
        return;
    inputs[size_t(input)]->Close();
    inputs[size_t(input)]->Init();
    // A fresh InputInfo has slot -1, which marks the entry as free.
    inputInfo[size_t(input)] = InputInfo();
    --inputCount;
}

// Closes only the readers; the entries and inputCount stay as they are. Codecs are closed before
// the file they belong to.
void CAudioDubThread::closeInputs()
{
    for (int i = 0; i < inputCount && i < kMaxInputs; ++i) {
        if (inputInfo[size_t(i)].slot == -1)
            continue;
        inputs[size_t(i)]->CloseCodecs();
        inputs[size_t(i)]->Close();
    }
}

namespace
{

// A silence has no file to read. The loops over the inputs skip it, and its share of the frame is
// the zeros already in the buffer.
bool isSilenceInput(const CAudioDubThread::InputInfo &info)
{
    return info.path == QLatin1String("NA");
}

// Calls f for the streams in use whose kind is 1, the ones treated here as sound.
template <typename F>
void forEachAudioStream(CMediaFile &file, F f)
{
    for (int n = 0; n < CMediaFile::kMaxStreams; ++n) {
        CStream *s = file.GetStream(n);
        if (s && s->m_streamIndex != -1 && s->m_kind == 1)
            f(s);
    }
}

// The end silence the reader has queued on the input's sound streams so far.
qint64 endSilenceOf(CMediaFile &file)
{
    qint64 bytes = 0;
    forEachAudioStream(file, [&bytes](CStream *s) { bytes += s->m_endSilenceQueued; });
    return bytes;
}

// The bytes of sound the input's queues hold, leaving out the end silence
// queued since `silenceBefore` was taken.
qint64 soundQueued(CMediaFile &file, qint64 silenceBefore)
{
    qint64 bytes = 0;
    forEachAudioStream(file, [&bytes](CStream *s) { bytes += s->m_bytesQueued; });
    // If the queues hold 7680 bytes and the end silence has grown by 4680 since the mark, 3000
    // bytes are sound; if it has grown by 7680, none are.
    return bytes - (endSilenceOf(file) - silenceBefore);
}

} // namespace

// Tells each sound stream how many bytes of 16-bit samples the coming frame takes: 2 channels and
// 1920 samples make 7680. It is set again for every frame because the sample count can differ
// between frames.
void CAudioDubThread::setWantedAudioBytes(int samples)
{
    for (int i = 0; i < inputCount; ++i) {
        if (inputInfo[size_t(i)].slot == -1 || isSilenceInput(inputInfo[size_t(i)]))
            continue;
        forEachAudioStream(*inputs[size_t(i)], [samples](CStream *s) {
            s->m_audioBytesPerFrame = s->m_channels * 2 * samples;
        });
    }
}

// Answers 1 when no input is short of data, otherwise the first lower result: 0 when more must be
// read, negative on a failure. With nothing but silences the answer is 1.
int CAudioDubThread::inputsReady(int)
{
    for (int i = 0; i < inputCount; ++i) {
        const InputInfo &info = inputInfo[size_t(i)];
        if (info.slot == -1 || isSilenceInput(info))
            continue;
        CMediaFile &in = *inputs[size_t(i)];
        const int r = in.CheckAudioTracks();
        if (r < 1) {
            if (r < 0 && !in.m_errorText.isEmpty())
                logLine(in.m_errorText, 4);
            return r;
        }
    }
    return 1;
}

// Zeros are stored in pieces no larger than the zero buffer: a stream that wants 100000 bytes and
// holds none gets 64000 and then 36000. A stream without a free slot ends the padding with a
// failure.
bool CAudioDubThread::padEndedInput(int input)
{
    bool ok = true;
    forEachAudioStream(*inputs[size_t(input)], [this, &ok](CStream *s) {
        while (ok && s->m_bytesQueued < s->m_audioBytesPerFrame) {
            const qint64 n = std::min<qint64>(kZeroBufferSize, s->m_audioBytesPerFrame - s->m_bytesQueued);
            const int slot = s->FindFreeSlot();
            if (slot < 0 || !s->StorePacket(slot, m_zeroBuffer.get(), n, s->m_bytesQueued, 0, false, false,
                                false, true, nullptr, -1, 0)) {
                ok = false;
                break;
            }
        }
    });
    if (!ok)
        logLine(QStringLiteral("Error: Cannot add end silence to input %1.").arg(inputInfo[size_t(input)].path), 4);
    return ok;
}

// Reads until every input holds enough for one frame: 1 when ready, 0 at the end of the audio, -1
// on a failure. Inputs take turns, one packet each, so that none is read far ahead of the others.
int CAudioDubThread::fillInputs(int samples)
{
    setWantedAudioBytes(samples);
    int ready = inputsReady(samples);
    if (ready != 0)
        return ready;
    int i = 0;
    for (;;) {
        if (i >= inputCount)
            i = 0;
        InputInfo &info = inputInfo[size_t(i)];
        // Skipping cannot go round forever: a 0 from inputsReady means that at least one input
        // with a reader is still short.
        if (info.slot == -1 || isSilenceInput(info)) {
            ++i;
            continue;
        }
        CMediaFile &in = *inputs[size_t(i)];
        if (info.ended) {
            // Ended inputs give silence up to the frame count when asked to;
            // otherwise the end of one is the end of the audio.
            if (!addEndSilence)
                return 0;
            if (!padEndedInput(i))
                return -1;
        } else {
            // An input that already holds enough is not read again on its turn; its queue would
            // grow without need.
            const int check = in.CheckAudioTracks();
            if (check < 0) {
                if (!in.m_errorText.isEmpty())
                    logLine(in.m_errorText, 4);
                return -1;
            }
            if (check == 0) {
                // Taken before the read, because the reader may queue silence of its own in the
                // very call that reports the end.
                const qint64 silenceBefore = endSilenceOf(in);
                const int r = in.ReadPacket(nullptr, nullptr);
                if (r == -1 || r == -2) {
                    if (!in.m_errorText.isEmpty())
                        logLine(in.m_errorText, 4);
                    return -1;
                }
                if (r == 0) {
                    // Without end silence, a last partial frame is kept only if it still holds
                    // sound and all inputs are ready. With 7680 bytes wanted, 3000 of sound filled
                    // up by 4680 of reader silence make a frame; 7680 of silence alone end the
                    // audio.
                    info.ended = true;
                    // A sound that ended on a frame leaves nothing for this
                    // one: the reader's silence alone is no frame of sound.
                    if (!addEndSilence && (soundQueued(in, silenceBefore) <= 0 || inputsReady(samples) != 1))
                        return 0;
                    if (addEndSilence && !padEndedInput(i))
                        return -1;
                }
                // A read that succeeded can still leave a message; it is logged and the run goes
                // on.
                if (!in.m_errorText.isEmpty())
                    logLine(in.m_errorText, -1);
            }
        }
        ready = inputsReady(samples);
        if (ready != 0)
            return ready;
        ++i;
    }
}

// All inputs are read into the same buffer one after another, so it has to be zeroed beforehand,
// as readAudioFrame does. False means that the buffer must not be used.
bool CAudioDubThread::mixInputs(uint8_t *buffer, int samples)
{
    bool remainder = false;
    for (int i = 0; i < inputCount; ++i) {
        const InputInfo &info = inputInfo[size_t(i)];
        if (info.slot == -1 || isSilenceInput(info))
            continue;
        CMediaFile &in = *inputs[size_t(i)];
        if (!in.ReadAudioSamples(reinterpret_cast<int16_t *>(buffer), samples, 1, channelCount, &remainder)) {
            if (!in.m_errorText.isEmpty())
                logLine(in.m_errorText, -1);
            return false;
        }
    }
    return true;
}

// Hands on the packets of the input's first sound stream without decoding them. The length is the
// packet's own size and is not worked out from the frame rate.
int CAudioDubThread::readPassThroughFrame(uint8_t *buffer, int *length)
{
    CMediaFile &in = *inputs[0];
    CStream *s = nullptr;
    forEachAudioStream(in, [&s](CStream *st) {
        if (!s)
            s = st;
    });
    if (!s)
        return -1;
    for (;;) {
        if (s->QueuedCount() > 0) {
            CPacket *p = s->Front();
            if (!p)
                return -1;
            // Checked before the copy, since the caller's buffer is only sure to hold
            // kFrameBufferSize bytes.
            if (p->dataSize() > uint64_t(kFrameBufferSize)) {
                logLine(QStringLiteral("Error: AC3 frame of %1 bytes is larger than the audio frame buffer.")
                            .arg(p->dataSize()),
                    4);
                return -1;
            }
            std::memcpy(buffer, p->data(), size_t(p->dataSize()));
            *length = int(p->dataSize());
            // Dropped after the copy, because p points into the queue.
            s->DropFront();
            return 1;
        }
        // The queue is empty here, so the byte count is set to match; with one byte wanted, a
        // packet of any size is enough. The loop goes round again because the packet read may
        // belong to another stream.
        s->m_audioBytesPerFrame = 1;
        s->m_bytesQueued = 0;
        const int r = in.ReadPacket(nullptr, nullptr);
        if (r == -1 || r == -2) {
            if (!in.m_errorText.isEmpty())
                logLine(in.m_errorText, 4);
            return -1;
        }
        if (r == 0)
            return 0;
        if (!in.m_errorText.isEmpty())
            logLine(in.m_errorText, -1);
    }
}

// Clears the whole buffer first, so a return without mixing already holds silence. The order of
// the tests matters: pass-through needs no sample count, and the size is checked before anything
// is put into the buffer.
int CAudioDubThread::readAudioFrame(uint8_t *buffer, int *length)
{
    std::memset(buffer, 0, kFrameBufferSize);
    if (inputCount <= 0)
        return -1;
    // Only a single AC-3 input is handed on undecoded; as soon as there are several, they must be
    // mixed as samples.
    if (inputCount == 1 && inputInfo[0].audioType == 2)
        return readPassThroughFrame(buffer, length);
    // The frame number is passed because some rates give no whole number of samples: at 48000 Hz a
    // 29.97 frame takes 1601.6 on average, so the count has to vary from frame to frame.
    const int samples = audioSamplesPerFrame(dbType, frameRateText, framesDone);
    const qint64 bytes = qint64(channelCount) * 2 * samples;
    if (bytes > kFrameBufferSize || bytes < 0) {
        logLine(QStringLiteral("Error: Audio frame of %1 bytes is larger than the audio frame buffer.").arg(bytes), 4);
        return -1;
    }
    // At rates above 30 a frame may carry no samples. It still counts as a good frame, and
    // writeAudioData writes nothing for its length of 0.
    if (frameRateText.toDouble() > 30.0 && samples == 0) {
        *length = 0;
        return 1;
    }
    // Frames before the offset are silent and the inputs are not read, so their sound begins
    // exactly at the offset: with 25, frames 0 to 24 are zeros.
    if (framesDone < dubbing.audioOffset) {
        *length = int(bytes);
        return 1;
    }
    // An end or a failure is passed on unchanged, and length is then left unset.
    const int r = fillInputs(samples);
    if (r != 1)
        return r;
    // A frame that could not be mixed is never written as audio.
    if (!mixInputs(buffer, samples))
        return -1;
    *length = int(bytes);
    return 1;
}

qint64 CAudioDubThread::writeAudioData(MyFile &writer, const void *data, qint64 length, bool pad, QString *error)
{
    if (error)
        error->clear();
    if (length <= 0)
        return 0;
    if (writer.WriteData(const_cast<void *>(data), length) < 0) {
        if (error)
            *error = writer.LastError();
        return -1;
    }
    // For 7690 bytes the remainder is 10, so 6 zeros follow and 7696 is returned. The result
    // includes the padding because it tells how far the file has grown.
    qint64 padding = 0;
    if (pad && length % 16 != 0)
        padding = 16 - length % 16;
    if (padding > 0 && writer.WriteData(m_zeroBuffer.get(), padding) < 0) {
        if (error)
            *error = writer.LastError();
        return -1;
    }
    return length + padding;
}

// Opens the reader of one input. Its streams must already carry their dub tracks, because the
// file's path is taken from them. The file counts as a database clip when it has an index beside
// it, otherwise as a plain media file.
bool CAudioDubThread::openInputStreams(int input)
{
    if (input < 0 || input >= kMaxInputs)
        return false;
    CMediaFile &in = *inputs[size_t(input)];
    InputInfo &info = inputInfo[size_t(input)];
    QString path;
    bool found = false;
    for (int n = 0; n < CMediaFile::kMaxStreams && !found; ++n) {
        CStream *s = in.GetStream(n);
        if (!s || s->m_streamIndex == -1 || !s->AudioTrack(0))
            continue;
        for (int t = 0; t < int(s->m_tracks.size()); ++t) {
            const CAudioTrack *track = s->AudioTrack(t);
            if (!track) {
                logLine(QStringLiteral("Error: Failed to get audio track %1 for stream %2").arg(t).arg(n), 4);
                return false;
            }
            // Unused tracks and silences name no file to open; the first other track decides the
            // path for the whole input.
            if (!track->m_dubTrack.used || track->m_dubTrack.type == AUDIO_DUB_SILENCE)
                continue;
            path = track->m_dubTrack.file;
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    // "a.mov" is looked up as "a.mov.aud.idx" and "a.aif" as "a.aif.idx". With other endings the
    // path stays empty and the file is opened as a media file.
    QString indexPath;
    if (path.endsWith(QLatin1String(".mov")))
        indexPath = path + QStringLiteral(".aud.idx");
    else if (path.endsWith(QLatin1String(".aif")))
        indexPath = path + QStringLiteral(".idx");
    const int kind = !indexPath.isEmpty() && QFileInfo::exists(indexPath) ? 1 : 0;
    info.sourceKind = kind;
    in.m_dbType = dbType;
    in.m_source.file = path;
    in.m_source.frameRateText = frameRateText;
    CTask *step = task();
    // Kept in a member so that it outlives this call and is built only once for jobs without a
    // step.
    if (!step && !m_fallbackProfile) {
        QString deviceType = dbType, codec;
        m_fallbackProfile = std::make_unique<CProfile>(deviceType, codec);
    }
    CProfile *profile = step ? &step->job.profile : m_fallbackProfile.get();
    // The converter's extracted files carry their description in a ".krv"
    // beside them instead of a clip folder's content.dbc.
    std::unique_ptr<CMyInputSource> extracted;
    const QFileInfo file(path);
    if (kind == 1 && path.endsWith(QLatin1String(".aif")) &&
        !QFileInfo::exists(file.absolutePath() + QStringLiteral("/content.dbc"))) {
        KrvMedia media;
        krv_media_init(&media);
        // The ending is replaced, not extended: "0_a.wma.aif" has its description in
        // "0_a.wma.krv".
        const QString krv = path.chopped(4) + QStringLiteral(".krv");
        // If the description is missing or cannot be read, extracted stays null and Open is called
        // without it.
        if (QFileInfo::exists(krv) && krv_media_load_file(krv, &media)) {
            extracted = std::make_unique<CMyInputSource>(path, false, QString());
            extracted->clip.m_entry.m_media = media;
            // The path in the description is replaced by the name the file has here, so that name
            // and folder together lead to the extracted file.
            extracted->clip.m_entry.m_media.audio_path = file.fileName();
            extracted->clip.m_entry.m_folder = file.absolutePath();
            extracted->frameRateText = frameRateText;
        }
    }
    if (!in.Open(kind, extracted.get(), profile, true)) {
        if (!in.m_errorText.isEmpty())
            logLine(QStringLiteral("Error: Failed to open input file %1 (Last error was %2).")
                        .arg(path, in.m_errorText),
                4);
        return false;
    }
    if (!in.FindStreams(false)) {
        if (!in.m_errorText.isEmpty())
            logLine(QStringLiteral("Error: Failed to get stream information for input file %1 (Last error was %2).")
                        .arg(path, in.m_errorText),
                4);
        return false;
    }
    return true;
}

// Opens a decoder for each AC-3 stream so that its sound can be mixed as samples. Streams of other
// codecs and those with an open decoder are left alone, and an input without an audio file context
// has nothing to open.
bool CAudioDubThread::openAc3Decoders(CMediaFile &in)
{
    if (!in.m_pAudioInput)
        return true;
    bool ok = true;
    forEachAudioStream(in, [&in, &ok](CStream *s) {
        if (!ok || s->m_bDecoderOpen || s->m_streamIndex >= int(in.m_pAudioInput->nb_streams))
            return;
        const AVCodecParameters *par = in.m_pAudioInput->streams[s->m_streamIndex]->codecpar;
        if (par->codec_id != AV_CODEC_ID_AC3)
            return;
        const AVCodec *codec = avcodec_find_decoder(par->codec_id);
        // A context left from before is freed first; the call also sets the pointer to null, so a
        // failure leaves no stale pointer behind.
        avcodec_free_context(&s->m_pDecoder);
        s->m_pDecoder = codec ? avcodec_alloc_context3(codec) : nullptr;
        // A stream that is not 48000 Hz is refused in the same way as one whose decoder does not
        // open.
        if (!s->m_pDecoder || avcodec_parameters_to_context(s->m_pDecoder, par) < 0 ||
            avcodec_open2(s->m_pDecoder, codec, nullptr) < 0 || par->sample_rate != 48000) {
            avcodec_free_context(&s->m_pDecoder);
            in.m_errorText = QStringLiteral("Error: Cannot open the AC3 decoder.");
            ok = false;
            return;
        }
        s->m_bDecoderOpen = true;
    });
    // Set only when no stream failed: the input now delivers decoded samples, so it is marked as
    // type 1, PCM in the numbering of InputInfo.
    if (ok)
        in.m_media.audio_type = 1;
    return ok;
}
