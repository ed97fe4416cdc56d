// The frame loop of a task with one input: the reader advances, the audio of
// the next frame is prepared, the next picture (two for a 3D input) and its
// audio go to the writers of the destination database type, and the loop
// decides when the input is finished.

#include "mediaconvert.h"

#include "mediafile/cadence.h"
#include "mediafile/encoderslot.h"
#include "packet/packet.h"

#include <QElapsedTimer>
#include <QMutex>

namespace
{

bool encodersIdle(const CMediaFile &reader)
{
    return reader.ThreadedEncoderCount() == 0 || reader.EncodersIdle();
}

// A 3D pair goes whole or not at all, so that the pictures after it stay
// left then right: true when one of its packets was unusable and both were
// dropped.
bool dropUnusableFramePair(CMediaFile &reader)
{
    const int64_t n = reader.m_currentFrame;
    bool usable = true;
    for (int k = 0; k < 2; ++k) {
        CPacket *packet = reader.FindVideoPacket(n + k);
        if (!packet)
            return false; // the writer reports it
        usable = usable && packet->m_hasOutput;
        reader.m_videoQueue.MarkPacketFree(packet);
    }
    if (usable)
        return false;
    reader.RemoveVideoPacket(n);
    reader.RemoveVideoPacket(n + 1);
    reader.m_currentFrame = n + 2;
    return true;
}

// The bound a picture queue keeps for a free slot: a picture still missing
// this long after its input ended and its encoders stopped will not come.
constexpr qint64 kMissingPictureMs = 10000;

} // namespace

bool CMediaConvert::HasFreeEncoder(int input)
{
    if (input < 0 || input > 1)
        return false;
    CMediaFile &reader = m_reader[input];
    for (int i = 0; i < reader.m_nbEncoders; ++i) {
        const CEncoderSlot *slot = reader.EncoderSlot(i);
        if (!slot || !slot->isThreaded() || !slot->isRunning())
            continue;
        // A slot that writes into the picture queue waits for a free slot
        // there before it takes a packet.
        const int mode = slot->outputMode();
        if (mode != 0 && mode != 3)
            return true;
        if (reader.m_videoQueue.FreeSlots() >= 1)
            return true;
    }
    return false;
}

int CMediaConvert::processOneInput(int input, int mode)
{
    // Only mode 0 (until the input is finished) is used; every mode loops so.
    (void)mode;
    if (!validInput(input))
        return -1;
    CMediaFile &reader = m_reader[input];
    CStream *video = reader.GetVideoStream();
    if (!video) {
        m_errorText = QStringLiteral("Error: Failed to get video stream");
        return -1;
    }

    // A reader that has not numbered its pictures from a clip's in point
    // (remote clips do) hands them on from 0.
    if (reader.m_currentFrame < 0)
        reader.m_currentFrame = 0;

    const QString type = destinationDbType();
    const bool z4File = type == QLatin1String("Z4_UNCOMPRESSED");
    const bool z4Pictures = type == QLatin1String("Z4_HD") || type == QLatin1String("QRT");
    const bool dual3d = reader.m_media.dual3d == 1;
    const bool hasAudio = reader.m_bHasAudio;

    int r = 1;
    bool readWanted = true;
    bool frameHeld = false;
    bool audioReady = false;
    bool moreAudio = false;
    bool complete = false;
    // Sound frames taken off the queues past the last picture: they carry on
    // the cadence of the frames written.
    int64_t dropped = 0;
    QElapsedTimer missingSince;

    auto progress = [&] { reportProgress(input, reader.m_pVideoInput, m_progressText); };

    // Returns 0 to go on with the cycle, else the loop's result.
    auto readStep = [&]() -> int {
        r = reader.ReadPacket(&complete, &moreAudio);
        const QList<QString> messages = reader.GetFrameList();
        for (const QString &m : messages)
            reportStatus(input, m, QStringLiteral("Running"), m_progressText, QStringLiteral(" "));
        if (!messages.isEmpty())
            reader.ClearFrameList();
        if (r < 0) {
            m_errorText = reader.m_errorText;
            if (m_errorText.isEmpty())
                m_errorText = QStringLiteral("Error: Failed to read packet");
            return -1;
        }
        readWanted = false;
        if (r == 3) {
            waitForFrame();
            return 0;
        }
        if (r == 0)
            reader.WakeUp();
        if (!reader.m_errorText.isEmpty()) {
            if (CMediaConvert::isWarningText(reader.m_errorText))
                m_warnings.append(reader.m_errorText);
            else
                reportStatus(input, reader.m_errorText, QStringLiteral("Running"), m_progressText, QStringLiteral(" "));
            if (r == 0)
                reader.m_errorText.clear();
        }
        return 0;
    };

    // Negative writer results end the loop with them, 0 ends it with 1;
    // `handled` tells the caller to return `result`.
    auto writerResult = [](int value, bool &handled) -> int {
        handled = value <= 0;
        return value == 0 ? 1 : value;
    };

    for (;;) {
        if (isCancelled())
            return 1;

        if (!reader.EncodersHealthy()) {
            const QString text = reader.m_errorText;
            if (CMediaConvert::isWarningText(text)) {
                reportStatus(input, text, QStringLiteral("Running"), m_progressText, QStringLiteral(" "));
                // The run ends, but not as a clean "Done".
                m_warnings.append(text);
                return 1;
            }
            if (!text.isEmpty()) {
                m_errorText = text;
                return -1;
            }
        }

        const int64_t stored = reader.m_videoQueue.m_nextFrame;
        if (r == 0) {
            // Idleness first: a picture an encoder queued before it went
            // idle is then seen by the queue test.
            const bool idle = encodersIdle(reader);
            if (!reader.IsFrameQueued(reader.m_currentFrame, false)) {
                reader.WakeUp();
                if (idle) {
                    if (reader.m_currentFrame >= stored || z4File || z4Pictures)
                        return 1;
                    // Counted as stored, yet nothing can deliver it now.
                    if (!missingSince.isValid())
                        missingSince.start();
                    if (missingSince.elapsed() >= kMissingPictureMs) {
                        m_errorText = QStringLiteral("Error: Frame %1 never reached the picture queue.")
                                          .arg(reader.m_currentFrame);
                        return -1;
                    }
                    waitForFrame();
                    continue;
                }
                if (HasFreeEncoder(input)) {
                    if (readStep() < 0)
                        return -1;
                    // The input has ended: a read only feeds the encoders,
                    // the pictures themselves come later.
                    if (r == 0)
                        waitForFrame();
                } else {
                    waitForFrame();
                    continue;
                }
            }
        } else if (readWanted) {
            if (readStep() < 0)
                return -1;
        }
        missingSince.invalidate();

        if (!audioReady) {
            if (reader.IsAudioReady(m_audioFrames + dropped, &audioReady) < 0) {
                m_errorText = reader.m_errorText;
                return -1;
            }
            if (!audioReady)
                readWanted = true;
        }

        if (z4File && !audioReady) {
            if (r == 0 && encodersIdle(reader))
                return 1;
            readWanted = true;
            continue;
        }

        const int64_t n = reader.m_currentFrame;
        if (n < stored) {
            if (reader.IsFrameQueued(n, false)) {
                if (!dual3d || reader.IsFrameQueued(n + 1, false)) {
                    frameHeld = true;
                } else {
                    if (r == 0 && encodersIdle(reader))
                        return 1;
                    if (video->m_nextFrame < n - 1)
                        waitForFrame();
                    else
                        readWanted = true;
                    continue;
                }
            } else {
                if (video->m_nextFrame < n - 1) {
                    waitForFrame();
                    continue;
                }
                // The end check decides once the input has ended: busy
                // encoders may still deliver the picture.
                if (r == 0)
                    continue;
                readWanted = true;
                continue;
            }
        }

        // Sound goes no further than the pictures read: a frame ahead of
        // them waits while the reading goes on, and once every picture is
        // read, one beyond them is read and dropped (kept queued, it would
        // leave the reader waiting for room for ever).
        if (!z4File && hasAudio && audioReady && !m_ac3Pending) {
            bool allPictures = false;
            const int64_t pictureFrames = reader.PictureFramesRead(&allPictures);
            const int held = holdSoundBeyondPictures(input, pictureFrames, allPictures, &dropped);
            if (held < 0)
                return -1;
            if (held > 0) {
                audioReady = false;
                readWanted = true;
            }
        }

        bool handled = false;
        int result = 1;
        if (z4File) {
            if (frameHeld && audioReady) {
                result = writerResult(writeZ4Frame(input, &moreAudio), handled);
                if (handled)
                    return result;
                if (result != 5) {
                    audioReady = false;
                    progress();
                }
            } else {
                readWanted = true;
            }
        } else if (z4Pictures) {
            if (frameHeld) {
                if (!hasAudio && audioReady) {
                    result = writerResult(processZ4AudioOfInput(input, &moreAudio), handled);
                    if (handled)
                        return result;
                    audioReady = false;
                    progress();
                }
                result = writerResult(writeZ4Picture(input), handled);
                if (handled)
                    return result;
                progress();
            }
            // Once the sound has ended, its last frames wait for their
            // pictures, as below.
            const bool held = hasAudio && audioReady && reader.SoundEnded() &&
                m_audioFrames >= m_videoFrames / (dual3d ? 2 : 1);
            if (hasAudio && audioReady && !held) {
                result = writerResult(processZ4AudioOfInput(input, &moreAudio), handled);
                if (handled)
                    return result;
                audioReady = false;
                progress();
            }
            if (!(audioReady && hasAudio) || held)
                readWanted = true;
        } else {
            bool audioDue = hasAudio;
            if (frameHeld) {
                const int pictures = dual3d ? 2 : 1;
                if (dual3d && dropUnusableFramePair(reader)) {
                    // Both pictures went: the eyes stay left then right.
                } else {
                    for (int k = 0; k < pictures; ++k) {
                        result = writerResult(writeCompressedPicture(input), handled);
                        if (handled)
                            return result;
                    }
                }
                progress();
                audioDue = true;
            }
            // A frame of no samples (the odd frames of Korvel's high rates)
            // is always ready, and so are the last frames once the sound has
            // ended (the last one completed with silence): written ahead of
            // their pictures, they would outlast the pictures. They wait for
            // their pictures instead, and one no picture comes for is left
            // out.
            if (audioDue && audioReady && soundWaitsForPictures(reader, m_videoFrames / (dual3d ? 2 : 1)))
                audioDue = false;
            if (audioDue && audioReady) {
                result = writerResult(processAudioOfInput(input), handled);
                if (handled)
                    return result;
                audioReady = false;
                progress();
            }
            // Sound alone does not move the input on: a frame of no samples
            // is always ready, and without a read the loop would write
            // such frames for ever.
            if (!frameHeld)
                readWanted = true;
        }
        frameHeld = false;
    }
}
