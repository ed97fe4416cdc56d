// The worker base: when a worker counts as busy, the flags shared with the
// window.

#include "worker/workerthread.h"


#include <gtest/gtest.h>

#include <atomic>

namespace workerthread_test_unit {

namespace {

// Runs until it is cancelled or told to finish; clears its busy flag at the
// end of the job as the real workers do.
class StepWorker : public CWorkerThread
{
public:
    std::atomic<bool> finish { false };
    std::atomic<bool> sawCancel { false };

protected:
    void run() override
    {
        while (!finish && !cancelFlag)
            QThread::msleep(2);
        sawCancel = cancelFlag.load();
        busyFlag = false;
    }
};

TEST(WorkerThread, BusyWhileAssignedOrRunning)
{
    StepWorker w;
    EXPECT_FALSE(w.isBusy());
    w.busyFlag = true; // assigned, not yet started
    EXPECT_TRUE(w.isBusy());
    w.start();
    w.busyFlag = false; // flag cleared early: the running thread still counts
    EXPECT_TRUE(w.isBusy());
    w.finish = true;
    ASSERT_TRUE(w.wait(10000));
    EXPECT_FALSE(w.isBusy());
    EXPECT_FALSE(w.sawCancel);
}

TEST(WorkerThread, CancelReachesTheJob)
{
    StepWorker w;
    w.busyFlag = true;
    w.start();
    w.cancelJob();
    ASSERT_TRUE(w.wait(10000));
    EXPECT_TRUE(w.sawCancel);
    EXPECT_FALSE(w.isBusy());
    EXPECT_FALSE(w.commandCancelFlag); // a window cancel is not a command cancel
}

} // namespace

} // namespace workerthread_test_unit
