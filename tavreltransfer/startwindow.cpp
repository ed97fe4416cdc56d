// The source list as TavrelTransfer shows it once at start-up.

#include "mainwindow.h"

void MainWindow::buildStartSourceTree()
{
    twSrcList->clearSelection();
    twSrcList->clear();
    // Sorted once, then left in the order the rows are added.
    twSrcList->sortByColumn(0, Qt::AscendingOrder);
    twSrcList->setSortingEnabled(false);
    for (int i = 0; i < m_listSources.size(); ++i)
        addSourceItem(i);
    if (m_qsMode == QLatin1String("-db_sendto") || m_qsMode == QLatin1String("-cpl_sendto")) {
        twSrcList->selectAll();
    } else if (!m_listSources.isEmpty() && m_listSources.first()->listItem) {
        twSrcList->setCurrentItem(m_listSources.first()->listItem);
    }
    m_iStartSourceCount = int(m_listSources.size());
    twSrcList->resizeColumnToContents(0);
}
