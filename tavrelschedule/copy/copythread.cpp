// The copy worker itself: hand-over, thread body, reports, cancel and
// source checks.

#include "copythread.h"

CCopyThread::CCopyThread()
    : CWorkerThread(nullptr)
{
}

CCopyThread::~CCopyThread()
{
    cancelFlag = true;
    wait();
}

void CCopyThread::run()
{
    runJob();
}
