#include "mediaconvert.h"

#include "packet/packet.h"
#include "sources/jobmodel.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <algorithm>

namespace
{

const QString kKorvel = QStringLiteral("Korvel");

// The current pictures of both inputs form one pair: when either is
// unusable both are dropped, so that the pairs after it stay left then
// right. True when they were dropped.
bool dropUnusableInputPair(CMediaFile readers[2])
{
    bool usable = true;
    for (int i = 0; i < 2; ++i) {
        CPacket *packet = readers[i].FindVideoPacket(readers[i].m_currentFrame);
        if (!packet)
            return false; // the writer reports it
        usable = usable && packet->m_hasOutput;
        readers[i].m_videoQueue.MarkPacketFree(packet);
    }
    if (usable)
        return false;
    for (int i = 0; i < 2; ++i) {
        readers[i].RemoveVideoPacket(readers[i].m_currentFrame);
        ++readers[i].m_currentFrame;
    }
    return true;
}

// The pairs whose pictures both inputs have read, and in `*all` whether no
// more will come (the input with fewer has read all of its own); -1 when
// neither input counts its pictures.
int64_t pairFramesRead(const CMediaFile readers[2], bool *all)
{
    bool ended[2] = { false, false };
    const int64_t read[2] = { readers[0].PictureFramesRead(&ended[0]), readers[1].PictureFramesRead(&ended[1]) };
    *all = false;
    if (read[0] < 0 || read[1] < 0) {
        const int i = read[0] < 0 ? 1 : 0;
        *all = ended[i];
        return read[i];
    }
    const int64_t pairs = std::min(read[0], read[1]);
    *all = (ended[0] && read[0] == pairs) || (ended[1] && read[1] == pairs);
    return pairs;
}

} // namespace

bool CMediaConvert::isFrameAvailable(int input, int64_t frame)
{
    if (input < 0 || input > 1)
        return false;
    CMediaFile &reader = m_reader[input];
    if (destinationDbType() == kKorvel) {
        CStream *stream = reader.GetVideoStream();
        return stream && stream->IsFrameReady(frame, true, true);
    }
    return reader.IsFrameQueued(frame, false);
}

void CMediaConvert::readInputsStep(bool *bothReady, int *result0, int *result1)
{
    int *results[2] = { result0, result1 };
    bool holds[2] = { false, false };
    for (int *r : results)
        if (r)
            *r = 1;
    if (bothReady)
        *bothReady = false;

    const int64_t frame = m_reader[0].m_currentFrame;
    for (int i = 0; i < 2; ++i) {
        CMediaFile &reader = m_reader[i];
        reader.GetVideoStream();
        if (isFrameAvailable(i, frame)) {
            holds[i] = true;
            continue;
        }
        const int result = reader.ReadPacket(nullptr, nullptr);
        if (results[i])
            *results[i] = result;
        if (result < 0) {
            m_errorText = reader.m_errorText;
            return;
        }
        if (result == 3) {
            QThread::msleep(5);
        } else {
            if (CMediaConvert::isWarningText(reader.m_errorText))
                m_warnings.append(reader.m_errorText);
            else if (!reader.m_errorText.isEmpty())
                reportStatus(i, reader.m_errorText, QStringLiteral("Running"), m_progressText, QStringLiteral(" "));
            if (result == 0)
                reader.WakeUp();
        }
    }
    if (bothReady)
        *bothReady = holds[0] && holds[1];
}

int CMediaConvert::processTwoInputs()
{
    const QString type = destinationDbType();
    const bool korvel = type == kKorvel;
    const bool z4Pictures = type == QLatin1String("Z4_HD") || type == QLatin1String("QRT");
    const bool compressed = type == QLatin1String("DCP/PLX") || type == QLatin1String("Vestaline");
    const bool audioTypes = korvel || compressed || z4Pictures;
    const CMyInputSource *first = inputRecord(0);
    const bool postProcess = type == QLatin1String("Z4_HD") && first && first->z4PostProcess;

    // Readers that have not numbered their pictures from an in point hand
    // them on from 0.
    for (CMediaFile &reader : m_reader)
        if (reader.m_currentFrame < 0)
            reader.m_currentFrame = 0;

    bool finished[2] = { false, false };
    bool audio[2] = { false, false };
    int64_t frameInterval = 0; // A, ms
    int64_t pairInterval = 0; // B, ms
    QElapsedTimer frameTimer, pairTimer;
    frameTimer.start();
    pairTimer.start();
    bool moreAudio = false;
    // Sound frames taken off the queues past the last pair: they carry on
    // the cadence of the frames written.
    int64_t dropped = 0;

    // Negative results end the loop with them, 0 with 1; `handled` tells
    // the caller to return.
    auto writerResult = [](int value, bool &handled) -> int {
        handled = value <= 0;
        return value == 0 ? 1 : value;
    };
    auto stop = [&](int i) {
        m_reader[i].StopEncoders(false);
        finished[i] = true;
    };

    for (;;) {
        if (isCancelled())
            return 1;

        for (int i = 0; i < 2; ++i) {
            CMediaFile &reader = m_reader[i];
            audio[i] = reader.m_bHasAudio;
            if (finished[i])
                continue;
            const bool done = reader.ThreadedEncoderCount() == 0 ? reader.m_bEndQueued : reader.EncodersIdle();
            if (!done)
                continue;
            const QString text = reader.m_errorText;
            if (CMediaConvert::isWarningText(text)) {
                reportStatus(i, text, QStringLiteral("Running"), m_progressText, QStringLiteral(" "));
            } else if (!text.isEmpty()) {
                m_errorText = text;
                return -1;
            }
            finished[i] = true;
        }

        if (audio[0] && audio[1]) {
            m_errorText = QStringLiteral("Error: We should have only one audio source");
            return -1;
        }

        if (!korvel) {
            // The longer input goes once it has as many pictures as the other.
            for (int i = 0; i < 2; ++i) {
                const int other = 1 - i;
                if (finished[i] && m_reader[i].m_videoQueue.QueuedCount() == 0 && !finished[other]
                    && m_reader[other].m_videoQueue.m_nextFrame >= m_reader[i].m_videoQueue.m_nextFrame)
                    stop(other);
            }
        } else if (finished[0] && !finished[1]) {
            stop(1);
            continue;
        }

        if (postProcess) {
            CStream *left = m_reader[0].GetVideoStream();
            CStream *right = m_reader[1].GetVideoStream();
            const int64_t n = left ? left->LowestFrame() : -1;
            if (n >= 0 && right && left->IsFrameReady(n, true, true) && right->IsFrameReady(n, true, true)) {
                if (left->IsFrameReady(n + 1, true, true) && right->IsFrameReady(n + 1, true, true)) {
                    if (!postProcessFieldPairs(n))
                        return -1;
                } else {
                    // An odd last picture: only it and the end are left.
                    for (CStream *s : { left, right })
                        if (s->QueuedCount() == 2 && s->HasEndMarker())
                            return 1;
                }
            }
        }

        const int64_t current = m_reader[0].m_currentFrame;
        const bool heldBefore[2] = { isFrameAvailable(0, current), isFrameAvailable(1, current) };
        bool bothReady = false;
        int results[2] = { 1, 1 };
        readInputsStep(&bothReady, &results[0], &results[1]);
        for (int r : results)
            if (r < 0)
                return r;
        bool packetRead = false;
        for (int i = 0; i < 2; ++i)
            packetRead = packetRead || (!heldBefore[i] && results[i] != 0 && results[i] != 3);

        // The run ends once the sound of the pairs written is written too:
        // a frame waiting for its pair goes before the end.
        bool ended = false;
        if (!bothReady) {
            const bool empty0 = m_reader[0].m_videoQueue.QueuedCount() == 0;
            const bool empty1 = m_reader[1].m_videoQueue.QueuedCount() == 0;
            if (korvel) {
                if (handOnLeftDrain()) {
                    // The left eye's coder gives its last pictures.
                } else if (finished[0] && finished[1]) {
                    if (empty0 && empty1)
                        ended = true;
                } else if (finished[1]) {
                    CStream *video = m_reader[1].GetVideoStream();
                    if (!video || video->QueuedCount() <= 1) {
                        // A left eye longer than the right ends with it as
                        // with its own end: its coder gives the pictures it
                        // holds and the writer writes them.
                        const int cut = m_reader[0].CutVideoAt(m_reader[1].m_currentFrame);
                        if (cut < 0) {
                            m_errorText = m_reader[0].m_errorText;
                            return -1;
                        }
                    }
                }
            } else if (finished[0] && finished[1] && (empty0 || empty1)) {
                ended = true;
            }
        } else {
            pairInterval = pairTimer.restart() / 2;
        }

        // A pair's sound is as long as its pictures: a frame goes once its
        // pair is read, one past the last pair is dropped, and a frame that
        // is always ready waits for its pair to be written.
        const int64_t pairsShown = korvel ? m_videoFrames : m_videoFrames / 2;
        for (bool more = audioTypes && (audio[0] || audio[1]); more;) {
            more = false;
            const int a = audio[0] ? 0 : 1;
            CMediaFile *audioReader = &m_reader[a];
            bool ready = false;
            if (audioReader->IsAudioReady(m_audioFrames + dropped, &ready) < 0) {
                m_errorText = audioReader->m_errorText;
                return -1;
            }
            if (ready && !m_ac3Pending) {
                bool allPairs = false;
                const int64_t pairs = pairFramesRead(m_reader, &allPairs);
                const int held = holdSoundBeyondPictures(a, pairs, allPairs, &dropped);
                if (held < 0)
                    return -1;
                ready = held == 0;
            }
            if (ready && !soundWaitsForPictures(*audioReader, pairsShown)) {
                bool handled = false;
                const int result = writerResult(
                    z4Pictures ? Z4_ProcessAudio(audioReader, &moreAudio) : ProcessAudio(audioReader), handled);
                if (handled)
                    return result;
                more = ended && m_audioFrames < pairsShown;
            }
        }
        if (ended)
            return 1;

        bool wrote = false;
        if (korvel) {
            // A right eye longer than the left pairs its next picture with
            // the left eye's drain, which is no picture.
            if (bothReady && !handOnLeftDrain()) {
                const int packed = packStereoPicture();
                if (packed < 0)
                    return packed;
            }
            if (m_reader[0].IsFrameQueued(m_reader[0].m_currentFrame, true)) {
                const int64_t elapsed = frameTimer.restart();
                frameInterval = frameInterval == 0 ? elapsed : (elapsed + frameInterval) / 2;
                bool handled = false;
                const int result = writerResult(writeCompressedPicture(0), handled);
                if (handled)
                    return result;
                wrote = true;
            }
        } else if (bothReady) {
            if (!z4Pictures && !compressed) {
                m_errorText = QStringLiteral("Error: Unknown destination device from task type");
                return -1;
            }
            if (!dropUnusableInputPair(m_reader)) {
                for (int i = 0; i < 2; ++i) {
                    bool handled = false;
                    const int result = writerResult(z4Pictures ? writeZ4Picture(i) : writeCompressedPicture(i), handled);
                    if (handled)
                        return result;
                }
            }
            wrote = true;
        }
        if (wrote) {
            reportProgress(0, m_reader[0].m_pVideoInput, m_progressText);
            continue;
        }

        frameInterval = std::min<int64_t>(frameInterval, 200);
        pairInterval = std::min<int64_t>(pairInterval, 200);
        if (korvel) {
            if (pairInterval < frameInterval)
                pairInterval += 10;
            else
                frameInterval += 10;
            QThread::msleep(unsigned(std::min(frameInterval, pairInterval)));
        } else if (!packetRead) {
            // Nothing to read: no spinning while the encoders work; a queued
            // picture ends the wait.
            waitForFrame();
        }
    }
}
