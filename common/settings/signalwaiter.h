#pragma once

// Waits on the GUI thread for one signal of another object, or a time-out,
// while the thread's events keep being processed.

#include <QObject>
#include <QTimer>

class QSignalWaiter : public QObject {
    Q_OBJECT
public:
    // `signal` in SIGNAL() notation ("2done()"); neither is owned.
    QSignalWaiter(QObject *sender, const char *signal, bool option = false);
    ~QSignalWaiter() override;

    // True when the signal arrived; false on time-out (-1: none) or when
    // there is nothing to wait for.
    bool wait(int timeoutMs, QObject *sender = nullptr, const char *signal = nullptr);

private slots:
    void signalCaught();
    void timedOut();

private:
    QObject *m_sender;
    const char *m_signal;
    bool m_caught = false;
    bool m_timedOut = false;
    bool m_option;
    QTimer m_timer;
};
