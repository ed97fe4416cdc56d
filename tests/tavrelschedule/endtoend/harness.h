#pragma once

// Runs the real TavrelSchedule program as a user would: offscreen, with its
// own home, settings store and runtime folder, and reads what it leaves in
// its work folders (task files, reports, the clip database). The test
// process shares that settings store, so the task writer and the clip
// database classes see the same folders as the program.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

class CProfile;

namespace e2e {

// The longest wait for one step of a run: the slowest conversion of these
// short sources in the sanitizer tree on a small machine, with room to
// spare; a run ends as soon as its reports do.
constexpr int kRunMs = 420000;

// Folder of the programs under test: TAVREL_BIN_DIR, which ctest sets.
QString binDir();

// One status line of a report file.
struct Status {
    QString status, progress, report, remaining;
};
std::vector<Status> statusLines(const QString &reportPath);
std::string dump(const std::vector<Status> &lines);

class Executor
{
public:
    Executor();
    ~Executor();
    Executor(const Executor &) = delete;
    Executor &operator=(const Executor &) = delete;

    QString root() const { return m_root.path(); }
    QString home() const;
    QString workRoot() const;
    // The database "-init" prepares, and the folders beside it.
    QString db() const;
    QString tasksFolder() const { return db() + QStringLiteral("_Tasks"); }
    QString conversionReports() const { return db() + QStringLiteral("_Reports/Conversion"); }
    QString transferReports() const { return db() + QStringLiteral("_Reports/Transfer"); }
    QString logs() const { return db() + QStringLiteral("_Logs"); }

    // Runs the program with `args` to its end; its exit code as the signed
    // value main returned (-1 reads 255 in the process table), or a value
    // below -1000 when it did not end within `ms`.
    int runToEnd(const QStringList &args, int ms = 120000);
    // "-init", then the test process reads the same settings.
    bool init();

    // The executor: starts it and waits until its database and task folder
    // are open (the program writes nothing to standard output).
    bool start();
    bool isRunning() const;
    // The running program's process id; 0 when none runs.
    qint64 pid() const;
    void kill();
    // SIGTERM and the exit code.
    int terminate(int ms = 60000);

    // Polls `done` while the program runs; false when it stops first or
    // `ms` pass.
    bool waitFor(const std::function<bool()> &done, int ms);

    // Waits until the program has listed the clip of `uuid` in its
    // database's db_content.xml (it adds a clip once the worker is done).
    bool waitForClipListed(const QString &uuid, int ms);

    // Sanitizer reports the program left (it has no standard error).
    QString sanitizerReports() const;

private:
    QProcessEnvironment environment() const;

    QTemporaryDir m_root;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_oldProfile;
    bool m_hadProfile = false;
};

// A task as its file and reports tell it.
struct TaskOnDisk {
    QString file;       // task file
    QString identifier; // IDENTIFIER
    QString uuid;       // destination clip UUID
    QString title;
    QString source; // first input's file
    QString report; // the entry's conversion report (for a task read or refused)
    QString log;
};
// A task file read back with the task reader; empty file when it cannot be.
TaskOnDisk readTask(const QString &file);
// The report of the job that a task file the reader refuses names (its
// IDENTIFIER and UUID): where the executor reports the refusal.
QString refusalReport(const QString &file);
// Every task file of the folder, read back with the task reader.
std::vector<TaskOnDisk> tasksIn(const Executor &x);
// The one task whose first input is `source`; empty file when none.
TaskOnDisk taskFor(const Executor &x, const QString &source);

// How the task writer is to read an import's source.
enum class SourceKind { File, PictureFolder, CinemaTrack };

// An import task for the program's database, written with the task writer
// into its task folder as another program would, with a profile of the
// profiles folder for databases of `dbType`; the task file's path, or an
// empty text with the writer's complaint in *error.
QString writeImportTask(const Executor &x, const QString &source, const QString &profile, const QString &title,
    const QString &uuid, SourceKind kind = SourceKind::File, QString *error = nullptr,
    const QString &dbType = QStringLiteral("DCP/PLX"));

// A plug-in's import: the job the task writer plans for `source` with the
// profile, whose pictures an encoder process then delivers through shared
// memory in place of the file (the input's kind "Plugin", its picture stream
// alone, of plain pictures, `frames` pictures long), written with the plug-in mark as a plug-in
// writes it for the one-shot "-export" mode.
QString writePluginImportTask(const Executor &x, const QString &source, const QString &profile, const QString &title,
    const QString &uuid, qint64 frames, QString *error = nullptr, const QString &dbType = QStringLiteral("Korvel"));

// The program's own database made one of `dbType` before the program first
// opens it.
bool useDatabaseType(const Executor &x, const QString &dbType);

// An import of `source` into the program's database of `dbType` with
// `profile`, written with the task writer as TavrelTransfer writes it.
QString writeImportTask(const Executor &x, const QString &dbType, const CProfile &profile, const QString &source,
    const QString &title, const QString &uuid, QString *error = nullptr);

// A "Split_3D" of the stereoscopic clip whose description is `contentDbc`,
// in a database of type `dbType`, written as TavrelTransfer writes it for
// the main program.
QString writeSplitTask(const Executor &x, const QString &contentDbc, const QString &dbType, const QString &title,
    const QString &uuid, QString *error = nullptr);

// An export of the database clip in `clipFolder` of this type (for example
// "Digital Cinema Package") to `target`, written as the main program's
// export dialog writes it; with `plainFolder`, as a task whose destination
// is that folder and no database (DEST_FOLDER_IS_NOT_DB 1).
QString writeExportTask(const Executor &x, const QString &clipFolder, const QString &type, const QString &target,
    QString *error = nullptr, const QString &plainFolder = QString());

// An audio dubbing of the database clip in `clipFolder` with the sound of
// `soundFile` (every track of it, made up to pairs with silence), written
// as the main program's dubbing dialog writes it.
QString writeAudioDubTask(const Executor &x, const QString &clipFolder, const QString &soundFile,
    QString *error = nullptr);

// True when the last status line of `report` starts with `status`.
bool lastStatusIs(const QString &report, const QString &status);

} // namespace e2e
