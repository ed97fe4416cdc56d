#include "mediaconvert.h"

#include <QThread>

namespace
{

const QString kKorvel = QStringLiteral("Korvel");

bool isWarning(const QString &text)
{
    return !text.isEmpty() && text.toUpper().contains(QLatin1String("WARNING"));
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
            if (isWarning(reader.m_errorText))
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
