// The database the executor opens at start-up: the configured folder when it
// exists, else one the user picks; "-init" prepares a default one first.

#include "mainwindow.h"

#include "settings/fileops.h"
#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The start-up settles on one database folder and leaves its path in the settings, where later
// code reads it. When a default is asked for, its folders and type file are prepared first, but
// its path is stored only if the configured folder is unusable. Without a usable folder the user
// is asked in a loop, until a choice is accepted, a write fails or the user quits. A folder's type
// file is dealt with before its path is stored, so a failed write leaves the previous setting in
// place.
const QString kDatabaseKey = QStringLiteral("/settings/Database");

bool isUsableDatabaseSetting()
{
    const QString folder = globalSettings().databaseFolder();
    // A path that names a plain file is as unusable as an empty setting.
    return !folder.isEmpty() && QFileInfo(folder).isDir();
}

QString typeFile(const QString &folder)
{
    return folder + QStringLiteral("/DB_type.xml");
}

} // namespace

bool MainWindow::chooseStartupDatabase(bool prepareDefault)
{
    const QString title = QStringLiteral("Tavrel");
    if (prepareDefault) {
        QString path = globalSettings().workRoot() + QStringLiteral("/Default_DCinema");
        if (!QFileInfo::exists(path) && !makeFolder(path)) {
            showMessageBox(nullptr, QMessageBox::Critical, title,
                QStringLiteral("Cannot create default database folder %1").arg(path));
            return false;
        }
        path += QStringLiteral("/DB");
        // Only a newly made folder gets a type file here; an existing one keeps what it holds.
        if (!QFileInfo::exists(path)) {
            if (!makeFolder(path)) {
                showMessageBox(nullptr, QMessageBox::Critical, title,
                    QStringLiteral("Cannot create default database folder %1").arg(path));
                return false;
            }
            if (!m_dbManager.writeDbTypeXml(typeFile(path), QStringLiteral("DCP/PLX"), -1)) {
                showMessageBox(this, QMessageBox::Critical, title, QStringLiteral("Cannot save database type"));
                return false;
            }
        }
        createWorkFolders(path);
        if (!isUsableDatabaseSetting()) {
            if (!globalSettings().setValue(kDatabaseKey, path)) {
                showMessageBox(nullptr, QMessageBox::Critical, title,
                    QStringLiteral("Cannot write DB entry to registry"));
                return false;
            }
            globalSettings().load(false, true);
            return true;
        }
    }

    // A usable configured folder also wins after a default was prepared above.
    if (isUsableDatabaseSetting())
        return true;
    showMessageBox(nullptr, QMessageBox::Information, title,
        QStringLiteral("Failed to scan database folder %1").arg(globalSettings().databaseFolder()));
    for (;;) {
        QString folder = chooseDatabaseFolder();
        if (!folder.isEmpty()) {
            toForwardSlashes(folder);
            // The user picks the parent folder: both "/data" and "/data/" become "/data/DB".
            folder += folder.endsWith(u'/') ? QStringLiteral("DB") : QStringLiteral("/DB");
            if (!QFileInfo::exists(folder) && !makeFolder(folder)) {
                showMessageBox(nullptr, QMessageBox::Critical, title, QStringLiteral("Cannot create database folder"));
                return false;
            }
            bool read = false;
            QString newLocation;
            const QString type = m_dbManager.readDbType(typeFile(folder), read, newLocation);
            // This case does not return: it falls through to the question below, so the user can
            // pick another folder.
            if (read && type == QLatin1String("Z4_JPEG2000")) {
                showMessageBox(this, QMessageBox::Critical, title,
                    QStringLiteral("Previous database Z4 JPEG 2000 is not supported anymore by %1 version %2. "
                                   "Please try to update your database using %1 version 4.4.44")
                        .arg(QStringLiteral("Tavrel"), QStringLiteral("5.2.11")));
            } else {
                // A folder whose type cannot be read is taken as a new database and gets the
                // default type; a type that was read is left as it is.
                if (!read && !m_dbManager.writeDbTypeXml(typeFile(folder), QStringLiteral("DCP/PLX"), -1)) {
                    showMessageBox(this, QMessageBox::Critical, title, QStringLiteral("Cannot save database type"));
                    return false;
                }
                if (!globalSettings().setValue(kDatabaseKey, folder)) {
                    showMessageBox(nullptr, QMessageBox::Critical, title,
                        QStringLiteral("Cannot write DB entry to registry"));
                    return false;
                }
                globalSettings().load(true, true);
                return true;
            }
        }
        const int answer = showMessageBox(nullptr, QMessageBox::Critical, title,
            QStringLiteral("You must select an existing/new database"),
            { QStringLiteral("&Yes"), QStringLiteral("&Quit") });
        // Answer 0 asks for a folder again, also after an empty choice; any other answer ends the
        // start-up, because startExecutor() returns on false.
        if (answer != 0)
            return false;
    }
}
