// The background job of the main program's database manager: reads the list
// thumbnails of the clips and watches the list file and the clip folders for
// changes made by other programs. It reads clips under the manager's mutex,
// one at a time; its flags are atomic.

#include "dbmanager.h"

#include "platform/platform.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <mutex>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

void CDbManager::startPixmapJob()
{
    waitPixmapJob();
    m_pixmapJobStarts.fetch_add(1, std::memory_order_release);
    m_pixmapJob = QtConcurrent::run(tavrel::platform::longJobPool(), [this] { readPixmapsJob(); });
}

void CDbManager::waitPixmapJob()
{
    if (m_pixmapJobRunning.load() || m_pixmapJob.isRunning()) {
        m_cancelPixmapJob = true;
        m_pixmapJob.waitForFinished();
    }
    // Pairs with the job's last store: what the job did is visible here.
    m_pixmapJobRunning.load(std::memory_order_acquire);
    m_cancelPixmapJob = false;
}

void CDbManager::readPixmapsJob()
{
    m_pixmapJobStarts.load(std::memory_order_acquire);
    QElapsedTimer listTimer;
    QElapsedTimer folderTimer;
    listTimer.start();
    folderTimer.start();
    bool expected = false;
    if (!m_pixmapJobRunning.compare_exchange_strong(expected, true))
        return;
    while (!m_cancelPixmapJob.load()) {
        const int g0 = m_loadCount.load();
        if (listTimer.elapsed() > 3000) {
            listTimer.restart();
            bool changed = false;
            {
                std::lock_guard<std::mutex> locker(m_mutex);
                changed = !isLocked() && isDbListChanged();
            }
            if (changed)
                emit updated_dblist();
        }
        for (int i = 0;; ++i) {
            if (m_cancelPixmapJob.load())
                break;
            bool present = true;
            bool locked = false;
            {
                std::lock_guard<std::mutex> locker(m_mutex);
                if (m_loadCount.load() != g0)
                    break;
                myCDB *clip = itemAt(i);
                if (!clip) {
                    if (i >= clipCount())
                        break;
                    continue;
                }
                if (!clip->m_thumbnailLoaded) {
                    clip->loadThumbnail();
                    emit read_pixmap_done(clip, g0);
                } else if (folderTimer.elapsed() > 10000) {
                    present = QFileInfo::exists(clip->m_entry.m_folder);
                    locked = isLocked();
                }
            }
            if (!present && !locked)
                emit updated_dblist();
            if (folderTimer.elapsed() > 10000)
                folderTimer.restart();
        }
        if (m_cancelPixmapJob.load())
            break;
        QThread::msleep(20);
    }
    m_pixmapJobRunning.store(false, std::memory_order_release);
}
