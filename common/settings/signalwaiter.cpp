/*
 * Turns an asynchronous signal into a blocking call: wait connects the signal to a slot, then
 * alternates between processing events and sleeping 20 ms until a flag is set. The slots for the
 * signal and the timer only set flags, and the loop in wait acts on them.
 */
#include "settings/signalwaiter.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

QSignalWaiter::QSignalWaiter(QObject *sender, const char *signal, bool option)
    : QObject(nullptr), m_sender(sender), m_signal(signal), m_option(option)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, SIGNAL(timeout()), this, SLOT(timedOut()));
}

QSignalWaiter::~QSignalWaiter() = default;

void QSignalWaiter::signalCaught()
{
    m_caught = true;
}

void QSignalWaiter::timedOut()
{
    m_timedOut = true;
}

bool QSignalWaiter::wait(int timeoutMs, QObject *sender, const char *signal)
{
    QObject *waitSender = nullptr;
    const char *waitSignal = nullptr;
    // A pair given in the call wins over the constructor's, but only when both parts are set.
    if (sender && signal) {
        waitSender = sender;
        waitSignal = signal;
    } else if (m_sender && m_signal) {
        waitSender = m_sender;
        waitSignal = m_signal;
    }

    if (waitSender) {
        connect(waitSender, waitSignal, this, SLOT(signalCaught()));
    } else if (timeoutMs == -1) {
        // Without a signal or a time-out the loop could never end.
        return false;
    }
    // One timer per waiter, restarted for each wait, so that the time-out of
    // an earlier wait cannot cut a later one short.
    m_timer.stop();
    if (timeoutMs != -1)
        m_timer.start(timeoutMs);

    m_caught = false;
    m_timedOut = false;
    // The signal is tested first, so it wins when both flags rise in one round.
    while (!m_caught) {
        if (m_timedOut) {
            m_timer.stop();
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(20);
    }
    m_timer.stop();
    return true;
}
