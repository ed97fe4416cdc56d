/*
 * Runs the real TavrelSchedule program under a home folder of the test's own, hands it work and
 * watches what comes out. An Executor prepares the folders and the environment, init() runs the
 * program once with -init and loads the settings into the test process, and start() leaves the
 * program running. The task writers build a job in the test process and write its task file into
 * the program's task folder; readTask derives from that file where the report and the log will be.
 * Tests then poll those files through waitFor. Both processes depend on the same home folder, so
 * the Executor and its init() come before any task is written.
 */
#include "harness.h"

#include "clipdb/cdb.h"
#include "clipdb/dbmanager.h"
#include "media/audiodubbing.h"
#include "settings/profilemanager.h"
#include "settings/report.h"
#include "sources/jobmodel.h"
#include "settings/settings.h"
#include "tasks/task.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QThread>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <csignal>
#include <sys/prctl.h>

namespace e2e {

QString binDir()
{
    // A variable that is set but empty counts as unset, so the folder compiled in is used.
    const QString dir = qEnvironmentVariable("TAVREL_BIN_DIR");
    return dir.isEmpty() ? QStringLiteral(TAVREL_BIN_DIR) : dir;
}

std::vector<Status> statusLines(const QString &reportPath)
{
    // Anchored at both ends, so a line the program has written only in part does not match and is
    // skipped until a later read finds it whole. Only the report text is unescaped; the other
    // three values are returned as they stand in the file.
    static const QRegularExpression re(QStringLiteral(
        "^<param status=\"(.*)\" progress=\"(.*)\" report=\"(.*)\" remaining_time=\"(.*)\"/>$"));
    std::vector<Status> out;
    for (const QByteArray &raw : tavrel::test::readAll(reportPath).split('\n')) {
        const auto m = re.match(QString::fromUtf8(raw).trimmed());
        if (m.hasMatch())
            out.push_back({ m.captured(1), m.captured(2), unescapeReportValue(m.captured(3)), m.captured(4) });
    }
    return out;
}

// One line per status for failure messages, with the free report text last so that the short
// values stay easy to compare.
std::string dump(const std::vector<Status> &lines)
{
    std::string out;
    for (const Status &l : lines)
        out += (l.status + " | " + l.progress + " | " + l.remaining + " | " + l.report).toStdString() + "\n";
    return out;
}

Executor::Executor()
{
    QDir().mkpath(home() + QStringLiteral("/.config"));
    QDir().mkpath(root() + QStringLiteral("/runtime"));
    // Runtime folders are expected to be open to their owner alone; Qt checks the permissions of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(root() + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(root() + QStringLiteral("/sanitizer"));
    // The test process reads and writes the program's own store and work root.
    m_hadProfile = qEnvironmentVariableIsSet("USERPROFILE");
    // An unset variable and an empty one both read as an empty array here, which is why the flag
    // above is kept: the destructor needs it to choose between restoring the value and removing
    // the variable.
    m_oldProfile = qgetenv("USERPROFILE");
    qputenv("USERPROFILE", QFile::encodeName(home()));
    // This affects QSettings objects created from now on, not those that already exist, so the
    // Executor has to be built before the settings are opened.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home() + QStringLiteral("/.config"));
}

// Stops a program that is still running, so a test that returns early on a failed assertion leaves
// none behind, then gives the test process its old USERPROFILE back.
Executor::~Executor()
{
    if (isRunning())
        kill();
    if (m_hadProfile)
        qputenv("USERPROFILE", m_oldProfile);
    else
        qunsetenv("USERPROFILE");
}

QString Executor::home() const
{
    return root() + QStringLiteral("/home");
}

QString Executor::workRoot() const
{
    return home() + QStringLiteral("/Velmora Tavrel");
}

QString Executor::db() const
{
    return workRoot() + QStringLiteral("/Default_DCinema/DB");
}

QProcessEnvironment Executor::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The same home the constructor set for the test process: with different ones, the two would
    // read different settings and task folders.
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("USERPROFILE"), home());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root() + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The program points its standard error at /dev/null: the sanitizers
    // write to files the test reads instead.
    const QString log = QStringLiteral(":log_path=") + root() + QStringLiteral("/sanitizer/report");
    // The option is appended with a colon, so options already set for the test run stay in force.
    // The sanitizers add the process id to the path, which gives each process a report file of its
    // own.
    for (const char *name : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" })
        env.insert(QLatin1String(name), env.value(QLatin1String(name)) + log);
    return env;
}

// Joins every file in the sanitizer folder, since a run can leave reports from several processes.
// Empty means that none of them wrote anything.
QString Executor::sanitizerReports() const
{
    QString out;
    const QDir dir(root() + QStringLiteral("/sanitizer"));
    for (const QString &name : dir.entryList(QDir::Files))
        out += QString::fromUtf8(tavrel::test::readAll(dir.filePath(name)));
    return out;
}

// Runs the program with `args` and waits for its end. Returns its exit code, or -1001 when it did
// not start, -1002 when it was killed after `ms`, and -1003 when it crashed. These lie outside
// -128 to 127, so they cannot be mistaken for an exit code.
int Executor::runToEnd(const QStringList &args, int ms)
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(binDir() + QStringLiteral("/TavrelSchedule"), args);
    if (!p.waitForStarted(30000))
        return -1001;
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished(10000);
        return -1002;
    }
    if (p.exitStatus() != QProcess::NormalExit)
        return -1003;
    // The system keeps eight bits of an exit code: a program that returns -1 is seen as 255, and
    // the signed cast makes it -1 again.
    return qint8(quint8(p.exitCode()));
}

bool Executor::init()
{
    if (runToEnd({ QStringLiteral("-init") }) != 0)
        return false;
    globalSettings().initDefaults();
    // The folder comparison proves that the test process has loaded the settings of this home and
    // not those of the user who runs the tests.
    return globalSettings().load(false, true) && globalSettings().databaseFolder() == db();
}

bool Executor::start()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment());
    // A test process that is killed takes its executor with it.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process->start(binDir() + QStringLiteral("/TavrelSchedule"), QStringList());
    if (!m_process->waitForStarted(30000))
        return false;
    // The program has its single-instance channel once its application
    // object exists; what it does after that shows in its work folders.
    return waitFor(
        [&] {
            // The constructor made this folder empty, so any entry is the program's doing.
            // QDir::System is needed because sockets are not listed without it.
            const QDir runtime(root() + QStringLiteral("/runtime"));
            return !runtime.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty();
        },
        120000);
}

bool Executor::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

// The process id, or 0 when the program is not running.
qint64 Executor::pid() const
{
    return isRunning() ? m_process->processId() : 0;
}

// Ends the program with SIGKILL, so it gets no chance to tidy up, and does nothing when it is not
// running. The wait lets QProcess notice the end, after which isRunning() is false.
void Executor::kill()
{
    if (!isRunning())
        return;
    ::kill(pid_t(m_process->processId()), SIGKILL);
    m_process->waitForFinished(30000);
}

// Asks the program to end with SIGTERM and returns its exit code as runToEnd does. -1004 means it
// was not running, -1002 that it outlasted `ms` and was killed, -1003 that it ended by a signal or
// crash instead of exiting.
int Executor::terminate(int ms)
{
    if (!isRunning())
        return -1004;
    ::kill(pid_t(m_process->processId()), SIGTERM);
    if (!m_process->waitForFinished(ms)) {
        kill();
        return -1002;
    }
    if (m_process->exitStatus() != QProcess::NormalExit)
        return -1003;
    return qint8(quint8(m_process->exitCode()));
}

// Repeats `done` about every 100 ms until it holds, the time is up or the program has ended.
// Without a running program it does not wait at all.
bool Executor::waitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        if (done())
            return true;
        // Asked once more, because the program may have written its last lines and exited between
        // the check above and this one.
        if (!isRunning() || deadline.hasExpired())
            return done();
        // Lets Qt handle the news of the program's exit; without it isRunning() could stay true
        // until the deadline.
        QCoreApplication::processEvents();
        QThread::msleep(100);
    }
}

// What a test needs to follow a task, taken from its file. A file that cannot be read, or an empty
// path from a writer that failed, gives a result whose `file` is empty, which callers test for.
TaskOnDisk readTask(const QString &file)
{
    CTask t;
    if (!t.readTaskFile(file))
        return {};
    TaskOnDisk d;
    d.file = file;
    d.identifier = t.identifier;
    d.uuid = t.job.destination.m_entry.m_uuid;
    d.title = t.job.title;
    d.source = t.sourceFile(0);
    if (t.destIsDatabase) {
        // No slash is put after the folder, so its own ending decides the result: "/a/DB/" gives
        // "/a/DB/_Reports/Conversion/", while "/a/DB" would give "/a/DB_Reports/Conversion/".
        d.report = QStringLiteral("%1_Reports/Conversion/%2-%3.rep").arg(t.destFolder, d.identifier, d.uuid);
        d.log = QStringLiteral("%1_Logs/%2-%3.txt").arg(t.destFolder, d.identifier, d.uuid);
    } else {
        d.report = QStringLiteral("%1/%2-%3.rep").arg(globalSettings().conversionReportsFolder(), d.identifier, d.uuid);
        d.log = QStringLiteral("%1/%2-%3.txt").arg(globalSettings().logsFolder(), d.identifier, d.uuid);
    }
    return d;
}

// The report path for a task that the program turns down. The identifier and uuid are picked out
// of the text by pattern, without CTask, so this works for files that readTask cannot read. The
// path is in the general reports folder, not in the database's.
QString refusalReport(const QString &file)
{
    const QString text = QString::fromLatin1(tavrel::test::readAll(file));
    static const QRegularExpression id(QStringLiteral("<IDENTIFIER>([^<]*)</IDENTIFIER>"));
    static const QRegularExpression uuid(QStringLiteral("<UUID>([^<]*)</UUID>"));
    return QStringLiteral("%1/%2-%3.rep")
        .arg(globalSettings().conversionReportsFolder(), id.match(text).captured(1), uuid.match(text).captured(1));
}

bool Executor::waitForClipListed(const QString &uuid, int ms)
{
    return waitFor(
        [&] {
            // The wait may begin before the list exists, hence the first test. The uuid is sought
            // as plain text, so it must be spelled as the program writes it, in case and braces
            // too.
            return QFileInfo::exists(db() + QStringLiteral("/db_content.xml"))
                && tavrel::test::readAll(db() + QStringLiteral("/db_content.xml")).contains(uuid.toLatin1());
        },
        ms);
}

std::vector<TaskOnDisk> tasksIn(const Executor &x)
{
    std::vector<TaskOnDisk> out;
    const QDir dir(x.tasksFolder());
    for (const QString &name : dir.entryList({ QStringLiteral("*.xml") }, QDir::Files, QDir::Name)) {
        const TaskOnDisk d = readTask(dir.filePath(name));
        // Files that do not read as tasks are left out; the others come in order of name.
        if (!d.file.isEmpty())
            out.push_back(d);
    }
    return out;
}

TaskOnDisk taskFor(const Executor &x, const QString &source)
{
    // Canonical paths make a link and its target compare equal. `source` must exist, since the
    // canonical path of a missing file is empty. Of several tasks for one source, the first by
    // name is returned.
    for (const TaskOnDisk &t : tasksIn(x))
        if (QFileInfo(t.source).canonicalFilePath() == QFileInfo(source).canonicalFilePath())
            return t;
    return {};
}

// The job's destination set and its task file written into the program's
// task folder for its database; the file's path, or empty with `why` set.
static QString writeJobTask(const Executor &x, CMySource &job, const QString &title, const QString &uuid, QString &why,
    bool createdByPlugin = false)
{
    // Set before the file is written: readTask gets the title and uuid back from it, and the names
    // of the report and log contain the uuid.
    job.title = title;
    job.destination.m_entry.m_uuid = uuid;
    job.destination.m_category = QStringLiteral("feature");
    QString path;
    if (!job.writeTaskFile(x.tasksFolder(), path, QString(), QString(), QStringLiteral("Normal"), x.db(), false,
            createdByPlugin, true)) {
        why = job.errorText;
        return QString();
    }
    return path;
}

// The profile of that name in the profiles folder for databases of
// `dbType`, as `profiles` loads it; null with `why` set when there is none.
static const CProfile *namedProfile(CProfileManager &profiles, const QString &dbType, const QString &name, QString &why)
{
    // Callers keep the manager in their own scope for as long as they use the profile pointer.
    profiles.load(globalSettings().profilesFolder(), dbType);
    const CProfile *profile = profiles.findProfile(name);
    if (!profile)
        why = QStringLiteral("no profile ") + name;
    return profile;
}

QString writeImportTask(const Executor &x, const QString &source, const QString &profileName, const QString &title,
    const QString &uuid, SourceKind kind, QString *error, const QString &dbType)
{
    // `error` may be null; the reason then goes into a local string, and the code below can set
    // `why` without checking.
    QString ignored;
    QString &why = error ? *error : ignored;
    CProfileManager profiles;
    const CProfile *profile = namedProfile(profiles, dbType, profileName, why);
    if (!profile)
        return QString();
    if (kind == SourceKind::File)
        return writeImportTask(x, dbType, *profile, source, title, uuid, error);
    CMySource job(source, profile, 0, dbType, nullptr, QStringLiteral("Import"), QStringLiteral("-add"));
    // A folder of pictures passes only if refreshInput succeeds and also leaves no error text.
    const bool analysed = kind == SourceKind::PictureFolder
        ? job.refreshInput(source, QString(), true, 0) && job.errorText.isEmpty()
        // A cinema track is judged fit by the thumbnail search, as when a
        // user adds it to the job list.
        : job.analyse(QString(), false, 0);
    if (!analysed) {
        why = job.errorText;
        return QString();
    }
    return writeJobTask(x, job, title, uuid, why);
}

// Writes a task as if a plugin delivered the pictures. The source is first analysed like an
// ordinary import, then its first input is turned into a plugin's: only the video streams stay,
// marked as raw pictures, `frames` long.
QString writePluginImportTask(const Executor &x, const QString &source, const QString &profileName, const QString &title,
    const QString &uuid, qint64 frames, QString *error, const QString &dbType)
{
    QString ignored;
    QString &why = error ? *error : ignored;
    CProfileManager profiles;
    const CProfile *profile = namedProfile(profiles, dbType, profileName, why);
    if (!profile)
        return QString();
    CMySource job(source, profile, 0, dbType, nullptr, QStringLiteral("Import"), QStringLiteral("-add"));
    if (!job.analyse(QString(), true, 0)) {
        why = job.errorText;
        return QString();
    }
    CMyInputSource *in = job.input(0);
    if (!in) {
        why = QStringLiteral("no input");
        return QString();
    }
    in->type = QStringLiteral("Plugin");
    QVector<SourceStream> pictures;
    // Each stream is changed as a copy, and the new list replaces the old one below, which drops
    // the sound and any other stream.
    for (SourceStream s : in->streams) {
        if (s.type != QLatin1String("Video"))
            continue;
        // Plain pictures, not the master's coded ones.
        s.videoCodecId = AV_CODEC_ID_RAWVIDEO;
        s.remoteQuickTimeFrameCount = frames;
        pictures.push_back(s);
    }
    in->streams = pictures;
    return writeJobTask(x, job, title, uuid, why, true);
}

// Sets the type of the test's database by writing its DB_type.xml directly. The profiles for a
// task should be loaded for the same `dbType`.
bool useDatabaseType(const Executor &x, const QString &dbType)
{
    CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
    return writer.writeDbTypeXml(x.db() + QStringLiteral("/DB_type.xml"), dbType);
}

// Takes the profile itself instead of a name, so a test can change a copy, such as its chroma or
// size, without touching the profiles folder. The job points to `profile` only during this call.
QString writeImportTask(const Executor &x, const QString &dbType, const CProfile &profile, const QString &source,
    const QString &title, const QString &uuid, QString *error)
{
    QString ignored;
    QString &why = error ? *error : ignored;
    CMySource job(source, &profile, 0, dbType, nullptr, QStringLiteral("Import"), QStringLiteral("-add"));
    if (!job.analyse(QString(), true, 0)) {
        why = job.errorText;
        return QString();
    }
    return writeJobTask(x, job, title, uuid, why);
}

QString writeSplitTask(const Executor &x, const QString &contentDbc, const QString &dbType, const QString &title,
    const QString &uuid, QString *error)
{
    QString ignored;
    QString &why = error ? *error : ignored;
    CProfileManager profiles;
    profiles.load(globalSettings().profilesFolder(), dbType);
    const CProfile *profile = profiles.defaultProfile();
    if (!profile) {
        why = QStringLiteral("no default profile");
        return QString();
    }
    // The source here is the clip's description file, and no clip object is passed, unlike the
    // export and dubbing writers, which load the clip from its folder first.
    CMySource job(contentDbc, profile, 0, dbType, nullptr, QStringLiteral("Split_3D"), QStringLiteral("-db_split"));
    if (!job.analyse(QString(), true, 0)) {
        why = job.errorText;
        return QString();
    }
    return writeJobTask(x, job, title, uuid, why);
}

QString writeExportTask(const Executor &x, const QString &clipFolder, const QString &type, const QString &target,
    QString *error, const QString &plainFolder)
{
    QString ignored;
    QString &why = error ? *error : ignored;
    myCDB clip;
    if (!clip.loadFolder(4, clipFolder)) {
        why = QStringLiteral("no clip in ") + clipFolder;
        return QString();
    }
    clip.m_entry.m_folder = clipFolder;
    CProfileManager profiles;
    profiles.load(globalSettings().profilesFolder(), QStringLiteral("DCP/PLX"));
    CMySource job(clipFolder, profiles.defaultProfile(), 0, QStringLiteral("DCP/PLX"), &clip, type, QStringLiteral("-add"));
    job.title = target;
    job.destination.m_category = clip.m_category;
    // The task carries the uuid of the existing clip, so readTask names the report after that clip
    // and not after a new one.
    job.destination.m_entry.m_uuid = clip.m_entry.m_uuid;
    QString path;
    // With a plain folder, that folder is the destination and the last flag is false; without one,
    // the path is empty and the flag is true.
    if (!job.writeTaskFile(x.tasksFolder(), path, QString(), QString(), QStringLiteral("Normal"), plainFolder, false,
            false, plainFolder.isEmpty())) {
        why = job.errorText;
        return QString();
    }
    return path;
}

QString writeAudioDubTask(const Executor &x, const QString &clipFolder, const QString &soundFile, QString *error)
{
    QString ignored;
    QString &why = error ? *error : ignored;
    myCDB clip;
    if (!clip.loadFolder(4, clipFolder)) {
        why = QStringLiteral("no clip in ") + clipFolder;
        return QString();
    }
    clip.m_entry.m_folder = clipFolder;
    CAudioDubbing composition;
    if (!composition.addTracksFromFile(soundFile)) {
        why = QStringLiteral("no sound in ") + soundFile;
        return QString();
    }
    const int n = composition.trackCount();
    // Fills up the last pair when the number of tracks is odd. With 5 tracks the loop runs once,
    // for j = 5, and adds silence as track 1 of pair 2; with 6 it does not run.
    for (int j = n; j < n + n % 2; ++j)
        composition.addSilenceTrack(j / 2, j % 2);
    CProfileManager profiles;
    profiles.load(globalSettings().profilesFolder(), QStringLiteral("DCP/PLX"));
    const CProfile *profile = profiles.findProfile(QStringLiteral("Default H264"));
    if (!profile) {
        why = QStringLiteral("no profile");
        return QString();
    }
    CMySource job(clipFolder, profile, 0, QStringLiteral("DCP/PLX"), &clip, QStringLiteral("Audio_dub"),
        QStringLiteral("-add"));
    job.analyse(QString(), false, 0);
    job.audioDubbing.pairs = composition.pairs;
    job.audioDubbing.addEndSilence = 0;
    job.audioDubbing.audioOffset = composition.audioOffset;
    // The pairs come from a composition that ends with this function, so no tree item pointer is
    // carried over into the job.
    for (AudioDubTrackPair &pair : job.audioDubbing.pairs) {
        pair.treeItem = nullptr;
        pair.track[0].treeItem = nullptr;
        pair.track[1].treeItem = nullptr;
    }
    job.destination.m_category = clip.m_category;
    QString path;
    if (!job.writeTaskFile(x.tasksFolder(), path, QString(), QString(), QStringLiteral("Normal"), QString(), false,
            false, true)) {
        why = job.errorText;
        return QString();
    }
    return path;
}

// Judges the last line that reads as a status, whatever follows it in the file. `status` need only
// be its beginning, and a report without a status line gives false.
bool lastStatusIs(const QString &report, const QString &status)
{
    const std::vector<Status> lines = statusLines(report);
    return !lines.empty() && lines.back().status.startsWith(status);
}

} // namespace e2e
