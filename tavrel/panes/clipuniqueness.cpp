// Clip IDs and titles must be unique within a database (except in the
// package databases): every pair that shares one is reported and one of the
// two clips is opened in the properties dialog for the user to change it.

#include "shell/mainwindow.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "gui/prompts.h"

#include <QFileInfo>
#include <QSet>

namespace clipuniqueness
{

// The listed clip with that UUID, or null.
myCDB *clipByUuid(const CDbManager *db, const QString &uuid)
{
    for (int i = 0; i < db->clipCount(); ++i) {
        myCDB *c = db->itemAt(i);
        if (c && c->m_entry.m_uuid == uuid)
            return c;
    }
    return nullptr;
}

// Creation time of the clip's description file; its last change where the
// file system keeps no creation time.
QDateTime descriptionCreated(const myCDB *clip)
{
    const QFileInfo info(clip->m_entry.m_folder + QStringLiteral("/content.dbc"));
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
}

} // namespace clipuniqueness

void MainWindow::checkClipUniqueness()
{
    using namespace clipuniqueness;
    if (!startupDone || duplicateCheckRunning || !dbManager)
        return;
    const QString type = dbManager->dbType();
    if (type == QLatin1String("DCP/PLX") || type == QLatin1String("Vestaline"))
        return;
    duplicateCheckRunning = true;

    // A properties dialog may make the manager reload its list, which
    // replaces every record: the check then starts over on the new list,
    // without warning again about a pair the user left as it was.
    QSet<QString> warned;
    // NextTest: the title test of the same pair follows (after the ID test).
    enum class Step { NextTest, NextB, NextA, Restart };

    bool restart = true;
    while (restart) {
        restart = false;
        for (int a = 0; !restart && a < dbManager->clipCount(); ++a) {
            myCDB *clipA = dbManager->itemAt(a);
            if (!clipA)
                continue;
            const QString uuidA = clipA->m_entry.m_uuid;
            const QString idA = clipA->m_entry.m_oid;
            const QString titleA = clipA->m_entry.m_media.title;

            // Warns about one shared value of A and B and offers the dialog.
            // A and B are looked up again afterwards (null when gone).
            auto warnPair = [&](myCDB *&clipB, const QString &kind, const QString &value, const QString &text) {
                const QString uuidB = clipB->m_entry.m_uuid;
                const QString key = kind + u'\n' + uuidA + u'\n' + uuidB + u'\n' + value;
                if (warned.contains(key))
                    return Step::NextTest;
                if (clipA->m_treeItem)
                    lwDb->scrollToItem(clipA->m_treeItem);
                if (!clipA->loadFolder(4, clipA->m_entry.m_folder) || !clipB->loadFolder(4, clipB->m_entry.m_folder))
                    return Step::NextB;
                warned.insert(key);
                gui::critical(this, QStringLiteral("Tavrel"), text, QMessageBox::Ok);
                const bool editA = descriptionCreated(clipA) < descriptionCreated(clipB);
                const int loads = dbManager->loadCount();
                editClipProperties((editA ? clipA : clipB)->m_entry.m_folder);
                if (dbManager->loadCount() != loads)
                    return Step::Restart;
                clipA = clipByUuid(dbManager, uuidA);
                if (!clipA)
                    return Step::NextA;
                clipB = clipByUuid(dbManager, uuidB);
                if (!clipB)
                    return Step::NextB;
                return isHidden() ? Step::NextA : Step::NextTest;
            };

            Step step = Step::NextTest;
            for (int b = 0; b < dbManager->clipCount(); ++b) {
                myCDB *clipB = dbManager->itemAt(b);
                if (!clipB || clipB == clipA)
                    continue;
                if (idA == clipB->m_entry.m_oid) {
                    step = warnPair(clipB, QStringLiteral("id"), idA,
                        QStringLiteral("Clip ID %1 already exists in database. Please modify clip ID for database %2.")
                            .arg(idA, titleA));
                    if (step == Step::NextA || step == Step::Restart)
                        break;
                    if (step == Step::NextB)
                        continue;
                }
                if (titleA == clipB->m_entry.m_media.title) {
                    step = warnPair(clipB, QStringLiteral("title"), titleA,
                        QStringLiteral("Clip Title %1 already exists in database. Please modify clip title.")
                            .arg(titleA));
                    if (step == Step::NextA || step == Step::Restart)
                        break;
                }
            }
            if (step == Step::Restart)
                restart = true;
        }
    }
    duplicateCheckRunning = false;
}
