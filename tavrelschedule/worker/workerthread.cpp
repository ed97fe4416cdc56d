#include "workerthread.h"

CWorkerThread::CWorkerThread(QObject *parent)
    : QThread(parent)
{
}

CWorkerThread::~CWorkerThread()
{
    if (isRunning()) {
        cancelFlag = true;
        // The derived part is gone: a thread that had not reached run() yet
        // runs QThread's event loop instead.
        quit();
        wait();
    }
}

void CWorkerThread::cancelJob()
{
    cancelFlag = true;
}
