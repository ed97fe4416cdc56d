// The dispatcher: which pending entry starts first, what is never started
// here, the profile and database fit, the entries settled without a worker,
// the worker gate, the audio converter first, the database switch, and the
// transfer pass (choice of step and worker, its failure lines, the
// postponements and the start) against the unit simulator, and the target
// check on its own thread (the worker it holds, the calls that wait for it,
// a cancel and a shutdown meeting it). The start operations and the checks
// themselves are recorded by the window, not run.

#include "tasklist_fixture.h"

#include "dub/audrix.h"
#include "transfer/transferthread.h"

#include "clipdb/cdb.h"
#include "clipdb/krvmedia.h"
#include "devices/devicemanager.h"
#include "devices/devlink.h"
#include "settings/report.h"
#include "unit_sim.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <atomic>

namespace dispatch_test_unit {

using namespace tavrel::test;
using tavrel::sim::UnitKind;
using tavrel::sim::UnitSim;
using tavrel::sim::UnitState;

namespace {

const QString kUuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-0123456789ab");
const QString kUnit = QStringLiteral("127.0.0.1");

// A window whose start operations, target checks, pauses and device list
// reload are recorded; the checks hand the step to the worker when they pass,
// as the real ones do. A dispatcher call waits for the check it started
// unless `waitForChecks` is cleared.
class DispatchWindow : public TestWindow
{
public:
    explicit DispatchWindow(bool tray = false)
        : TestWindow(0, tray)
    {
        // Listed units are reached at a port this window holds and never
        // answers on: a unit simulator of another test on the default port
        // must not pass for a live unit here.
        silentUnitPort.bind(QHostAddress::LocalHost, 0);
        deviceManager().unitUdpPort = silentUnitPort.localPort();
    }

    QUdpSocket silentUnitPort;

    struct CheckCall {
        CTask *step;                // the step its worker holds
        CWorkerThread *worker;
        QString unitAddress;
        QString unitType;
        DeviceLink *link;
        bool offGuiThread;
    };
    std::vector<CheckCall> checks;
    TargetCheck checkResult = TargetCheck::Postponed;
    // Run on the check's thread before it answers.
    std::function<void(const std::atomic<bool> &stop)> duringCheck;
    bool waitForChecks = true;

    void dispatchTasks() override
    {
        MainWindow::dispatchTasks();
        if (waitForChecks)
            finishChecks();
    }
    // Events are taken until no target check runs.
    bool finishChecks(int ms = 30000)
    {
        QDeadlineTimer limit(ms);
        while (targetCheckRunning() && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return !targetCheckRunning();
    }
    QStringList starts; // "import:<id>", "export:<id>", "dub:<id>"
    std::vector<int> waits;
    std::function<void(int)> onWait;
    bool deviceListFails = false;
    int deviceListLoads = 0;

    using MainWindow::m_pAudrix;
    using MainWindow::cancelTask;

protected:
    TargetCheckOutcome runTargetCheck(const TargetCheckJob &job, const std::atomic<bool> &stop) override
    {
        CheckCall call { nullptr, nullptr, job.unitIp, job.unitType, job.link, QThread::currentThread() != thread() };
        for (CWorkerThread *w : m_pTransferThreads) {
            CTask *held = w->task();
            if (w->busyFlag && held && held->taskFilePath == job.taskFilePath) {
                call.step = held;
                call.worker = w;
            }
        }
        checks.push_back(call);
        if (duringCheck)
            duringCheck(stop);
        TargetCheckOutcome outcome;
        outcome.result = checkResult;
        outcome.handOver = checkResult == TargetCheck::Passed;
        outcome.resumeFrame = job.resumeFrame;
        return outcome;
    }
    bool startImportTask(CFullTask *entry) override
    {
        starts << QStringLiteral("import:") + entry->identifier;
        return true;
    }
    void startExportTask(CFullTask *entry) override { starts << QStringLiteral("export:") + entry->identifier; }
    void startAudioDubTask(CFullTask *entry) override { starts << QStringLiteral("dub:") + entry->identifier; }
    void waitMs(int ms) override
    {
        waits.push_back(ms);
        if (onWait)
            onWait(ms);
    }
    bool reloadDeviceList(const QString &path) override
    {
        ++deviceListLoads;
        return !deviceListFails && MainWindow::reloadDeviceList(path);
    }
};

struct Step {
    QString id;
    QString type = QStringLiteral("Import");
    QString codec = QStringLiteral("MPEG2");
    QString ip {};      // transfer address
    QString title {};   // "Clip" + id when empty
    QStringList inputs { QStringLiteral("File") }; // kinds of the inputs
};

// The profile family of each database type.
QString codecFor(const QString &dbType)
{
    if (dbType == QLatin1String("DCP/PLX"))
        return QStringLiteral("JP2K FOR DCINEMA");
    if (dbType == QLatin1String("Z4_HD"))
        return QStringLiteral("JPEG 2000");
    if (dbType == QLatin1String("Z4_UNCOMPRESSED"))
        return QStringLiteral("UNCOMP");
    if (dbType == QLatin1String("Vestaline"))
        return QStringLiteral("MPEG2 FOR VESTALINE");
    if (dbType == QLatin1String("QRT"))
        return QStringLiteral("JPEG 2000 FOR QRT");
    return QStringLiteral("MPEG2");
}

DeviceType deviceTypeOf(const QString &name)
{
    for (DeviceType t = 0; t <= 6; ++t)
        if (CDevice::typeName(t) == name)
            return t;
    return -1;
}

UnitKind simKindOf(const QString &unitType)
{
    if (unitType.startsWith(QLatin1String("Z4")))
        return UnitKind::Z4;
    if (unitType == QLatin1String("DCP/PLX"))
        return UnitKind::CinemaControl;
    if (unitType == QLatin1String("Vestaline"))
        return UnitKind::Vestaline;
    return UnitKind::Korvel;
}

// One report line as the report file holds it, without its CR LF.
QString param(const QString &status, const QString &progress, const QString &report)
{
    return QStringLiteral("<param status=\"%1\" progress=\"%2\" report=\"%3\" remaining_time=\" \"/>")
        .arg(status, progress, report);
}

QStringList reportLines(const CReport *report)
{
    QString text = QString::fromLatin1(readAll(report->path()));
    QStringList lines = text.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString logText(const CReport *log)
{
    return QString::fromLatin1(readAll(log->path()));
}

// Readable in a failure message.
std::string str(const QString &s)
{
    return s.toStdString();
}
std::string str(const QStringList &l)
{
    return l.isEmpty() ? std::string("(none)") : l.join(QStringLiteral(" | ")).toStdString();
}

class Dispatch : public TaskListShellTest {
protected:
    void SetUp() override
    {
        TaskListShellTest::SetUp();
        fresh();
    }
    void TearDown() override
    {
        Audrix::setProgramFolder(QString());
        Audrix::setTempFolder(QString());
        Audrix::setDecodableProbe(nullptr);
        TaskListShellTest::TearDown();
    }

    // Empty task, report and log folders for the next case.
    void fresh()
    {
        for (const QString &f : { tasks, db + QStringLiteral("/_Reports"), db + QStringLiteral("/_Logs") }) {
            QDir(f).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(f));
        }
        ASSERT_TRUE(QDir().mkpath(db + QStringLiteral("/_Reports/Conversion")));
        ASSERT_TRUE(QDir().mkpath(db + QStringLiteral("/_Reports/Transfer")));
    }

    // The window ready for the next case of a table: no tasks, no links,
    // idle transfer workers, nothing recorded.
    void restart(DispatchWindow &w)
    {
        for (CWorkerThread *t : w.m_pTransferThreads) {
            t->wait();
            t->busyFlag = false;
            t->setTask(nullptr);
        }
        w.taskManager().clear();
        fresh();
        closeAllLinks();
        w.starts.clear();
        w.checks.clear();
        w.waits.clear();
        w.onWait = nullptr;
        w.deviceListFails = false;
        w.deviceListLoads = 0;
        w.checkResult = MainWindow::TargetCheck::Postponed;
        w.duringCheck = nullptr;
        w.waitForChecks = true;
    }

    // Opens a database of that type and layout version in a folder of its
    // own; the settings keep naming the configured one.
    void openDb(MainWindow &w, const QString &type, int version = -1)
    {
        const QString folder = m_profile.path() + QStringLiteral("/open_%1_%2").arg(QString(type).replace(u'/', u'_')).arg(version);
        ASSERT_TRUE(QDir().mkpath(folder));
        CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
        ASSERT_TRUE(writer.writeDbTypeXml(folder + QStringLiteral("/DB_type.xml"), type, version));
        w.dbManager().load(folder, nullptr, nullptr, false);
        if (version == -1) {
            ASSERT_EQ(str(QDir(w.dbManager().dbFolder()).canonicalPath()), str(QDir(folder).canonicalPath()));
        }
        // The type file reader knows the other types by name; a Korvel
        // database is one whose type it does not name.
        w.dbManager().setDbType(type);
    }

    static QByteArray taskXml(const Step &s, const QString &destFolder)
    {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<TASK>\r\n";
        auto el = [&xml](const char *tag, const QString &v) {
            xml += QByteArray("<") + tag + ">" + v.toHtmlEscaped().toLatin1() + "</" + tag + ">\r\n";
        };
        el("IDENTIFIER", s.id);
        el("ISSUER", globalSettings().hostName());
        el("TYPE", s.type);
        el("EXTRA_STATUS", QStringLiteral("Idle"));
        el("TASK_PRIORITY", QStringLiteral("Normal"));
        xml += "<DESTINATION>\r\n";
        el("DEST_FOLDER", destFolder);
        el("DEST_FOLDER_IS_NOT_DB", QStringLiteral("0"));
        el("TITLE", s.title.isEmpty() ? QStringLiteral("Clip") + s.id : s.title);
        el("UUID", kUuid);
        el("OID", QStringLiteral("CLIP0001"));
        xml += "</DESTINATION>\r\n<PROFILE_V2>\r\n";
        el("NAME", QStringLiteral("Profile"));
        xml += "<ENCODING_PREF>\r\n";
        el("VIDEO_CODEC", s.codec);
        xml += "</ENCODING_PREF>\r\n</PROFILE_V2>\r\n";
        if (!s.ip.isEmpty()) {
            xml += "<TRANSFER>\r\n";
            el("IP", s.ip);
            xml += "</TRANSFER>\r\n";
        }
        xml += "</TASK>\r\n";
        return xml;
    }

    // Writes the step's task file into `folder`, loads it at the end of the
    // list and gives it its inputs.
    CTask *add(MainWindow &w, const Step &s, const QString &folder = QString(), const QString &dest = QString())
    {
        const QString path = (folder.isEmpty() ? tasks : folder) + QStringLiteral("/task%1.xml").arg(++m_files);
        EXPECT_TRUE(writeAll(path, taskXml(s, dest.isEmpty() ? db + u'/' : dest)));
        EXPECT_TRUE(w.taskManager().loadTaskFile(path)) << path.toStdString();
        CTask *t = w.taskManager().findTask(path);
        if (!t)
            return nullptr;
        for (const QString &kind : s.inputs) {
            auto *in = new CMyInputSource(QStringLiteral("/media/") + s.id + QStringLiteral(".ts"), false, QString());
            in->type = kind;
            t->job.addInput(in);
        }
        return t;
    }
    CFullTask *entryOf(MainWindow &w, const CTask *t) { return w.taskManager().fullTaskOfTask(t); }

    void writeDeviceList(const std::vector<std::pair<QString, QString>> &units)
    {
        DeviceManager list;
        list.groups.append(CGroup(QStringLiteral("Default")));
        for (const auto &[ip, type] : units)
            list.groups[0].addDevice(CDevice(QStringLiteral("unit ") + ip, ip, deviceTypeOf(type),
                QStringLiteral("Default")));
        ASSERT_TRUE(list.save(globalSettings().deviceListFile(), true));
    }

    // A clip folder that loads, at the destination of `title`.
    void writeClip(const QString &folder, const QString &title)
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        KrvMedia m;
        krv_media_clear(&m);
        m.title = title;
        m.enc_type = QStringLiteral("MPEG2");
        m.frame_rate_num = 25;
        m.frame_rate_den = 1;
        m.video_path = title + QStringLiteral(".m2v");
        m.video_frames = 25;
        myCDB clip;
        ASSERT_TRUE(clip.writeNewContentDbc(folder, m));
        myCDB check;
        ASSERT_TRUE(check.loadFolder(4, folder));
    }

private:
    int m_files = 0;
};

// High before Normal before Low; within a level, the list's order, wherever
// the entries stand in it.
TEST_F(Dispatch, PriorityThenListOrder)
{
    DispatchWindow w;
    openDb(w, QStringLiteral("Korvel"));
    const std::pair<const char *, const char *> entries[] = { { "A", "Normal" }, { "B", "Low" }, { "C", "High" },
        { "D", "High" }, { "E", "" } };
    for (const auto &[id, priority] : entries) {
        CTask *t = add(w, { .id = QLatin1String(id) });
        ASSERT_NE(t, nullptr);
        t->priority = QLatin1String(priority);
    }
    for (int i = 0; i < 5; ++i) {
        w.dispatchTasks();
        ASSERT_EQ(w.starts.size(), i + 1) << "one start per call";
        // The worker would take it: the entry runs from now on.
        entry(w, w.starts.last().section(u':', 1))->status = QStringLiteral("Running");
    }
    EXPECT_EQ(str(w.starts), str(QStringList({ "import:C", "import:D", "import:A", "import:E", "import:B" })));
    w.dispatchTasks();
    EXPECT_EQ(w.starts.size(), 5);
}

// Entries this executor never runs stay pending without a report line, and
// the walk goes on to the next entry.
TEST_F(Dispatch, NeverStartedHere)
{
    struct Case {
        const char *name;
        const char *codec;
        std::function<void(CFullTask *, CTask *)> change;
    } cases[] = {
        { "issued by another computer", "MPEG2", [](CFullTask *, CTask *t) { t->issuer = QStringLiteral("otherhost"); } },
        { "created by a plug-in", "MPEG2", [](CFullTask *, CTask *t) { t->createdByPlugin = true; } },
        { "plug-in data", "MPEG2", [](CFullTask *, CTask *t) { t->job.input(0)->type = QStringLiteral("Plugin"); } },
        { "profile of a cinema database", "JP2K FOR DCINEMA", [](CFullTask *, CTask *) {} },
        { "not pending", "MPEG2", [](CFullTask *e, CTask *) { e->status = QStringLiteral("Cancelled"); } },
    };
    DispatchWindow w;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart(w);
        openDb(w, QStringLiteral("Korvel"));
        // First in the list (ordered by identifier), so the walk meets it first.
        CTask *skipped = add(w, { .id = QStringLiteral("A"), .codec = QLatin1String(c.codec) });
        ASSERT_NE(skipped, nullptr);
        CFullTask *e = entryOf(w, skipped);
        c.change(e, skipped);
        const QString status = e->status;
        ASSERT_NE(add(w, { .id = QStringLiteral("N") }), nullptr);
        w.dispatchTasks();
        EXPECT_EQ(str(w.starts), str(QStringList({ "import:N" })));
        EXPECT_EQ(str(e->status), str(status));
        EXPECT_TRUE(reportLines(e->report).isEmpty());
    }
}

// The entry's profile against the open database: started, left waiting for
// its database, or refused for Z4 databases; exports, QuickTime exports and
// export dubbing run whatever their profile.
TEST_F(Dispatch, ProfileFitsTheDatabase)
{
    const QString refused = param("Failed", "...", "Import for Z4_UHD device is not yet supported");
    struct Case {
        const char *db;
        const char *type;
        const char *codec;
        QStringList inputs;
        QString start;   // empty: nothing starts
        QString status;  // of the entry after the call
        QString line;    // its report line, if any
    } cases[] = {
        { "Korvel", "Import", "MPEG2", { "File" }, "import:X", "Pending", "" },
        { "Korvel", "Import", "JP2K FOR DCINEMA", { "File" }, "", "Pending", "" },
        { "Korvel", "Import", "UNCOMP", { "File" }, "", "Pending", "" },
        { "DCP/PLX", "Import", "JP2K FOR DCINEMA", { "File" }, "import:X", "Pending", "" },
        { "DCP/PLX", "Import", "MPEG2", { "File" }, "", "Pending", "" },
        { "Vestaline", "Import", "H264 FOR VESTALINE", { "File" }, "import:X", "Pending", "" },
        { "Vestaline", "Import", "MPEG2", { "File" }, "", "Pending", "" },
        { "QRT", "Import", "JPEG 2000 FOR QRT", { "File" }, "import:X", "Pending", "" },
        { "QRT", "Import", "JPEG 2000", { "File" }, "", "Pending", "" },
        { "Z4_HD", "Import", "JPEG 2000", { "File" }, "", "Failed", refused },
        { "Z4_UNCOMPRESSED", "Import", "UNCOMP", { "File" }, "", "Failed", refused },
        { "Z4_HD", "Import", "UNCOMP", { "File" }, "", "Failed", refused },
        { "Z4_UNCOMPRESSED", "Import", "MPEG2", { "File" }, "", "Pending", "" },
        { "DCP/PLX", "CPL", "MPEG2 FOR VESTALINE", { "File" }, "export:X", "Pending", "" },
        { "Korvel", "Mov file", "JP2K FOR DCINEMA", { "File" }, "import:X", "Pending", "" },
        { "Z4_HD", "Uncompressed mov file", "JPEG 2000", { "File" }, "import:X", "Pending", "" },
        { "Korvel", "Audio_dub_for_export", "JP2K FOR DCINEMA", { "File" }, "dub:X", "Pending", "" },
    };
    DispatchWindow w;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.db) + " / " + c.type + " / " + c.codec);
        restart(w);
        openDb(w, QLatin1String(c.db));
        CTask *t = add(w, { .id = QStringLiteral("X"), .type = QLatin1String(c.type), .codec = QLatin1String(c.codec),
                              .inputs = c.inputs });
        ASSERT_NE(t, nullptr);
        CFullTask *e = entryOf(w, t);
        w.dispatchTasks();
        EXPECT_EQ(str(w.starts), str(c.start.isEmpty() ? QStringList() : QStringList({ c.start })));
        EXPECT_EQ(str(e->status), str(c.status));
        EXPECT_EQ(str(reportLines(e->report)), str(c.line.isEmpty() ? QStringList() : QStringList({ c.line })));
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(logText(e->log).contains(QLatin1String("Import for Z4_UHD device is not yet supported")));
        }
    }
}

// Entries the conversion pass settles without a worker, and those it hands
// to one; the folder of an existing clip is the open database's own.
TEST_F(Dispatch, SettledWithoutWorker)
{
    struct Case {
        const char *name;
        const char *type;
        QStringList inputs;
        // "" none; "db" in the open database; "empty" a folder there that is
        // no clip; "outside" next to the open database; "task's folder" in
        // the folder the task file names, which is not the open database.
        const char *clipAt;
        const char *title;
        QString start;
        QString status;
        QString line;
    } cases[] = {
        { "transfer of a database clip", "Transfer", { "Database" }, "", "ClipX", "", "Done",
            param("Done", "100 %", "Conversion already done.") },
        { "one database clip", "Import", { "Database" }, "", "ClipX", "", "Done", param("Done", "...", " ") },
        { "dubbing of a database clip", "Audio_dub", { "Database" }, "", "ClipX", "dub:X", "Pending", "" },
        { "two database clips", "Import", { "Database", "Database" }, "", "ClipX", "import:X", "Pending", "" },
        { "clip already in the database", "Import", { "File" }, "db", "ClipX", "", "Done",
            param("Done", "100 %", "Database already exists.") },
        { "clip only in the task's folder", "Import", { "File" }, "task's folder", "ClipX", "import:X", "Pending", "" },
        { "folder that holds no clip", "Import", { "File" }, "empty", "ClipX", "import:X", "Pending", "" },
        { "title that leads out of the database", "Import", { "File" }, "outside", "../ClipX", "import:X", "Pending",
            "" },
        { "no source", "Import", {}, "", "ClipX", "", "Failed", param("Failed", "...", "Error: Task has no source.") },
    };
    DispatchWindow w;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart(w);
        w.deviceListFails = true; // a transfer step chosen afterwards waits
        openDb(w, QStringLiteral("Korvel"));
        const QString name = QStringLiteral("ClipX-") + kUuid;
        const QString open = w.dbManager().dbFolder();
        const QString where = QLatin1String(c.clipAt);
        for (const QString &f : { open + u'/' + name, m_profile.path() + u'/' + name, db + u'/' + name })
            QDir(f).removeRecursively();
        if (where == QLatin1String("db"))
            writeClip(open + u'/' + name, QStringLiteral("ClipX"));
        else if (where == QLatin1String("empty"))
            ASSERT_TRUE(QDir().mkpath(open + u'/' + name));
        else if (where == QLatin1String("outside"))
            writeClip(m_profile.path() + u'/' + name, QStringLiteral("ClipX"));
        else if (where == QLatin1String("task's folder"))
            writeClip(db + u'/' + name, QStringLiteral("ClipX"));

        CTask *t = add(w, { .id = QStringLiteral("X"), .type = QLatin1String(c.type), .ip = QStringLiteral("192.0.2.1"),
                              .title = QLatin1String(c.title), .inputs = c.inputs });
        ASSERT_NE(t, nullptr);
        CFullTask *e = entryOf(w, t);
        w.dispatchTasks();
        EXPECT_EQ(str(w.starts), str(c.start.isEmpty() ? QStringList() : QStringList({ c.start })));
        EXPECT_EQ(str(e->status), str(c.status));
        EXPECT_EQ(str(reportLines(e->report)), str(c.line.isEmpty() ? QStringList() : QStringList({ c.line })));
        if (c.status == QLatin1String("Failed")) {
            EXPECT_TRUE(logText(e->log).contains(QLatin1String("Error: Task has no source.")));
        }
    }
}

// No conversion-side job starts while any of the four workers works.
TEST_F(Dispatch, WorkerGate)
{
    const char *names[] = { "copy", "conversion", "export", "audio dubbing", "none" };
    DispatchWindow w;
    for (const char *name : names) {
        SCOPED_TRACE(name);
        restart(w);
        openDb(w, QStringLiteral("Korvel"));
        CWorkerThread *workers[] = { w.m_pCopyThread, w.m_pConvertThread, w.m_pExportThread, w.m_pAudioDubThread };
        CWorkerThread *busy = nullptr;
        for (int i = 0; i < 4; ++i)
            if (QLatin1String(names[i]) == QLatin1String(name))
                busy = workers[i];
        if (busy)
            busy->busyFlag = true;
        CTask *import = add(w, { .id = QStringLiteral("I") });
        CTask *exportStep = add(w, { .id = QStringLiteral("E"), .type = QStringLiteral("CPL") });
        ASSERT_TRUE(import && exportStep);
        import->priority = QStringLiteral("High");
        w.dispatchTasks();
        EXPECT_EQ(str(w.starts), str(busy ? QStringList() : QStringList({ "import:I" })));
        EXPECT_EQ(str(entryOf(w, import)->status), str("Pending"));
        if (busy)
            busy->busyFlag = false;
    }
}

// An audio dubbing whose tracks hold Windows Media audio that FFmpeg cannot
// decode goes to the converter first; nothing else starts while it runs.
TEST_F(Dispatch, WindowsMediaThroughTheConverterFirst)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    // A converter that runs until it is stopped.
    ASSERT_TRUE(writeAll(bin.path() + QStringLiteral("/Audrix"), "#!/bin/sh\nexec sleep 60\n"));
    ASSERT_TRUE(QFile::setPermissions(
        bin.path() + QStringLiteral("/Audrix"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    Audrix::setProgramFolder(bin.path());
    Audrix::setTempFolder(bin.path() + QStringLiteral("/Temp"));
    Audrix::setDecodableProbe([](const QString &path) { return path.contains(QLatin1String("decodable")); });

    struct Case {
        const char *name;
        const char *track;
        int inputs;
        bool selectedAudio;
        bool converter;
    } cases[] = {
        { "Windows Media audio", "/media/voice.wma", 1, true, true },
        { "Windows Media video", "/media/voice.WMV", 1, true, true },
        { "audio FFmpeg decodes", "/media/decodable.wma", 1, true, false },
        { "no audio selected", "/media/voice.wma", 1, false, false },
        { "two inputs", "/media/voice.wma", 2, true, false },
    };
    DispatchWindow w;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart(w);
        openDb(w, QStringLiteral("Korvel"));
        QStringList inputs;
        for (int i = 0; i < c.inputs; ++i)
            inputs << QStringLiteral("File");
        CTask *dub = add(w, { .id = QStringLiteral("D"), .type = QStringLiteral("Audio_dub"), .inputs = inputs });
        ASSERT_NE(dub, nullptr);
        SourceStream audio;
        audio.type = QStringLiteral("Audio");
        audio.selected = c.selectedAudio;
        dub->job.input(0)->streams.append(audio);
        AudioDubTrackPair pair;
        pair.track[0].used = true;
        pair.track[0].type = AUDIO_DUB_AUDIO;
        pair.track[0].file = QLatin1String(c.track);
        dub->job.audioDubbing.pairs.append(pair);
        CTask *other = add(w, { .id = QStringLiteral("O") });
        ASSERT_NE(other, nullptr);
        other->priority = QStringLiteral("Low");

        auto *converter = qobject_cast<Audrix *>(w.m_pAudrix);
        ASSERT_NE(converter, nullptr);
        w.dispatchTasks();
        EXPECT_EQ(converter->IsBusy(), c.converter);
        if (c.converter) {
            EXPECT_TRUE(w.starts.isEmpty()) << "the driver starts the worker itself";
            EXPECT_TRUE(reportLines(entryOf(w, dub)->report)
                            .join(u'\n')
                            .contains(QStringLiteral("Extracting data from %1...").arg(QLatin1String(c.track))));
            // The converter counts as a working worker.
            w.dispatchTasks();
            EXPECT_TRUE(w.starts.isEmpty());
            EXPECT_EQ(str(entryOf(w, other)->status), str("Pending"));
            converter->Cancel();
            EXPECT_FALSE(converter->IsBusy());
        } else {
            EXPECT_EQ(str(w.starts), str(QStringList({ "import:D" })));
        }
    }
}

// A clip read from a Z4 unit waits while the unit is not ready; a unit
// without a live link is left to the worker to report.
TEST_F(Dispatch, ClipFromAUnitWaitsForIt)
{
    struct Case {
        const char *name;
        bool link;
        quint8 status0;
        bool starts;
    } cases[] = {
        { "unit ready", true, 0x00, true },
        { "unit rebooting", true, 0x80, false },
        { "unit busy after a reboot", true, 0x08, false },
        { "no link to the unit", false, 0x80, true },
    };
    DispatchWindow w;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart(w);
        UnitSim sim;
        sim.state() = UnitState::forKind(UnitKind::Z4);
        sim.state().status[0] = c.status0;
        ASSERT_TRUE(sim.startUdp());
        openDb(w, QStringLiteral("Korvel"));
        if (c.link) {
            ASSERT_NE(openLinkByAddress(kUnit, sim.port()), nullptr);
        }
        CTask *t = add(w, { .id = QStringLiteral("R") });
        ASSERT_NE(t, nullptr);
        t->job.input(0)->file = QStringLiteral("tcp://127.0.0.1/CLIP0001");
        t->job.input(0)->remoteIp = kUnit;
        w.dispatchTasks();
        EXPECT_EQ(str(w.starts), str(c.starts ? QStringList({ "import:R" }) : QStringList()));
        EXPECT_EQ(str(entryOf(w, t)->status), str("Pending"));
        EXPECT_TRUE(reportLines(entryOf(w, t)->report).isEmpty());
    }
}

// A new database folder in the settings: workers stopped, database, tasks
// and profiles of the new folder loaded, nothing dispatched in that call.
TEST_F(Dispatch, DatabaseSwitch)
{
    DispatchWindow w(true);
    w.createTrayActions();
    w.createTrayIcon();
    openDb(w, QStringLiteral("Korvel"));
    ASSERT_NE(add(w, { .id = QStringLiteral("K") }), nullptr);
    auto record = std::make_shared<WorkerRecord>();
    auto *worker = new TestWorker(record);
    delete w.m_pConvertThread; // the window's own
    w.m_pConvertThread = worker;
    worker->begin();

    const QString other = m_profile.path() + QStringLiteral("/cinema/");
    ASSERT_TRUE(QDir().mkpath(other + QStringLiteral("_Tasks")));
    ASSERT_TRUE(QDir().mkpath(other + QStringLiteral("_Reports/Conversion")));
    ASSERT_TRUE(QDir().mkpath(other + QStringLiteral("_Logs")));
    CDbManager writer(nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_TRUE(writer.writeDbTypeXml(other + QStringLiteral("DB_type.xml"), QStringLiteral("DCP/PLX"), -1));
    ASSERT_TRUE(writeAll(other + QStringLiteral("_Tasks/cinema.xml"),
        taskXml({ .id = QStringLiteral("C"), .codec = QStringLiteral("JP2K FOR DCINEMA") }, other)));
    globalSettings().setValue(QStringLiteral("/settings/Database"), other);
    w.balloons.clear();

    w.dispatchTasks();
    EXPECT_TRUE(record->cancelled.load());
    EXPECT_FALSE(worker->isBusy());
    EXPECT_EQ(str(w.dbManager().dbType()), str("DCP/PLX"));
    EXPECT_EQ(str(QDir(w.dbManager().dbFolder()).canonicalPath()), str(QDir(other).canonicalPath()));
    ASSERT_EQ(w.taskManager().fullTaskCount(), 1);
    EXPECT_EQ(str(w.taskManager().fullTaskAt(0)->identifier), str("C"));
    EXPECT_EQ(str(w.profileManager().deviceType()), str("DCP/PLX"));
    EXPECT_EQ(str(w.profileManager().profileFolder()), str(globalSettings().profilesFolder()));
    ASSERT_FALSE(w.balloons.empty());
    EXPECT_EQ(str(w.balloons.front().first), str("Checking database..."));
    EXPECT_EQ(w.balloons.front().second, QSystemTrayIcon::Information);
    EXPECT_TRUE(w.starts.isEmpty());

    // The next call works on the new database.
    CTask *cinema = w.taskManager().fullTaskAt(0)->taskAt(0);
    cinema->job.addInput(new CMyInputSource(QStringLiteral("/media/c.mxf"), false, QString()));
    worker->finish = true;
    ASSERT_TRUE(worker->wait(5000));
    w.dispatchTasks();
    EXPECT_EQ(str(w.starts), str(QStringList({ "import:C" })));
}

// A database of an older layout dispatches nothing and settles nothing.
TEST_F(Dispatch, OlderDatabaseLayout)
{
    DispatchWindow w;
    openDb(w, QStringLiteral("Korvel"), 3);
    ASSERT_EQ(w.dbManager().dbVersion(), 3);
    CTask *import = add(w, { .id = QStringLiteral("I") });
    CTask *settled = add(w, { .id = QStringLiteral("S"), .type = QStringLiteral("Transfer"), .ip = kUnit,
                                .inputs = { QStringLiteral("Database") } });
    ASSERT_TRUE(import && settled);
    w.dispatchTasks();
    EXPECT_TRUE(w.starts.isEmpty());
    EXPECT_EQ(str(entryOf(w, settled)->status), str("Pending"));
    EXPECT_EQ(w.deviceListLoads, 0);
}

// ------------------------------------------------------------ transfer pass

class TransferPass : public Dispatch {
protected:
    // An entry whose conversion is done, with one transfer step per address.
    std::vector<CTask *> doneEntry(DispatchWindow &w, const QString &id, const QStringList &addresses,
        const QString &dbType = QStringLiteral("Korvel"))
    {
        std::vector<CTask *> steps;
        for (const QString &ip : addresses) {
            CTask *t = add(w, { .id = id, .type = QStringLiteral("Transfer"), .codec = codecFor(dbType), .ip = ip,
                                  .inputs = { QStringLiteral("Database") } });
            EXPECT_NE(t, nullptr);
            steps.push_back(t);
        }
        if (steps.empty() || !steps[0])
            return {};
        CFullTask *e = entryOf(w, steps[0]);
        e->status = QStringLiteral("Done");
        // The steps in the entry's own order.
        return std::vector<CTask *>(e->tasks.begin(), e->tasks.end());
    }
    // A Korvel unit on `sim` and an entry `id` with one step to it, whose
    // check passes once `release` is set (or the window stops it); the
    // dispatcher's calls do not wait for it.
    CTask *stepWithHeldCheck(DispatchWindow &w, UnitSim &sim, const QString &id, const std::atomic<bool> &release)
    {
        writeDeviceList({ { kUnit, QStringLiteral("Korvel") } });
        EXPECT_TRUE(sim.startUdp());
        openDb(w, QStringLiteral("Korvel"));
        EXPECT_NE(openLinkByAddress(kUnit, sim.port()), nullptr);
        const auto steps = doneEntry(w, id, { kUnit });
        w.checkResult = MainWindow::TargetCheck::Passed;
        w.duringCheck = [&release](const std::atomic<bool> &stop) {
            while (!release && !stop)
                QThread::msleep(5);
        };
        w.waitForChecks = false;
        return steps.size() == 1 ? steps[0] : nullptr;
    }
    static void occupy(CWorkerThread *worker, CTask *step)
    {
        worker->setTask(step);
        worker->busyFlag = true;
    }
    static void release(DispatchWindow &w)
    {
        for (CWorkerThread *t : w.m_pTransferThreads) {
            t->busyFlag = false;
            t->setTask(nullptr);
        }
    }
};

const QString kNotListed = param("Failed", "...", "Unable to find destination device from device list.");

// Which step of an entry the pass takes: the first one that is due, issued
// here, not a plug-in's and not to an address a worker is sending to. The
// chosen step is seen failing on the empty device list; no unit is asked.
TEST_F(TransferPass, ChoiceOfTheStep)
{
    struct Case {
        const char *name;
        std::function<void(DispatchWindow &, CTask *)> first;
        bool firstChosen;
    } cases[] = {
        { "nothing special", [](DispatchWindow &, CTask *) {}, true },
        { "scheduled tomorrow",
            [](DispatchWindow &, CTask *t) {
                t->job.transfer.scheduled = true;
                t->job.transfer.schedule = QDateTime::currentDateTime().addDays(1);
            },
            false },
        { "scheduled yesterday",
            [](DispatchWindow &, CTask *t) {
                t->job.transfer.scheduled = true;
                t->job.transfer.schedule = QDateTime::currentDateTime().addDays(-1);
            },
            true },
        { "scheduled for this second",
            [](DispatchWindow &, CTask *t) {
                t->job.transfer.scheduled = true;
                t->job.transfer.schedule = QDateTime::currentDateTime();
            },
            true },
        { "issued by another computer", [](DispatchWindow &, CTask *t) { t->issuer = QStringLiteral("otherhost"); },
            false },
        { "created by a plug-in", [](DispatchWindow &, CTask *t) { t->createdByPlugin = true; }, false },
        { "already running", [](DispatchWindow &, CTask *t) { t->setStatus(QStringLiteral("Running")); }, false },
        { "lower priority", [](DispatchWindow &, CTask *t) { t->priority = QStringLiteral("Low"); }, false },
        { "a worker sends to its address",
            [](DispatchWindow &w, CTask *t) {
                static CTask sending;
                sending.job.transfer.destinations = { t->transferIp() };
                occupy(w.m_pTransferThreads[2], &sending);
            },
            false },
    };
    DispatchWindow w;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart(w);
        writeDeviceList({});
        openDb(w, QStringLiteral("Korvel"));
        const auto steps = doneEntry(w, QStringLiteral("T"), { "192.0.2.1", "192.0.2.2" });
        ASSERT_EQ(steps.size(), 2u);
        c.first(w, steps[0]);
        const QString firstStatus = steps[0]->status;
        w.dispatchTasks();
        CTask *chosen = c.firstChosen ? steps[0] : steps[1];
        CTask *left = c.firstChosen ? steps[1] : steps[0];
        EXPECT_EQ(str(chosen->status), str("Failed"));
        EXPECT_EQ(str(reportLines(chosen->report)), str(QStringList({ kNotListed })));
        EXPECT_EQ(str(left->status), str(c.firstChosen ? QStringLiteral("Pending") : firstStatus));
        EXPECT_TRUE(reportLines(left->report).isEmpty());
        release(w);
    }
}

// At most five transfers: with every worker busy no step is looked at; with
// one free, one step is taken (one per call) on the first free worker.
TEST_F(TransferPass, FiveWorkersAtMost)
{
    DispatchWindow w;
    for (int busy : { 5, 4, 0 }) {
        SCOPED_TRACE(busy);
        restart(w);
        writeDeviceList({ { kUnit, QStringLiteral("Korvel") } });
        UnitSim sim;
        ASSERT_TRUE(sim.startUdp());
        openDb(w, QStringLiteral("Korvel"));
        ASSERT_NE(openLinkByAddress(kUnit, sim.port()), nullptr);
        CTask others[5];
        for (int i = 0; i < busy; ++i) {
            others[i].job.transfer.destinations = { QStringLiteral("192.0.2.%1").arg(10 + i) };
            occupy(w.m_pTransferThreads[size_t(i)], &others[i]);
        }
        const auto steps = doneEntry(w, QStringLiteral("T"), { kUnit, kUnit });
        w.dispatchTasks();
        if (busy == 5) {
            EXPECT_TRUE(w.checks.empty());
            EXPECT_EQ(w.deviceListLoads, 0);
        } else {
            ASSERT_EQ(w.checks.size(), 1u);
            EXPECT_EQ(w.checks[0].step, steps[0]);
            EXPECT_EQ(w.checks[0].worker, w.m_pTransferThreads[size_t(busy)]);
        }
        for (CTask *t : steps) {
            EXPECT_EQ(str(t->status), str("Pending"));
        }
        release(w);
    }
}

// The report lines of a chosen step that cannot go, and its status.
TEST_F(TransferPass, FailureLines)
{
    struct Case {
        const char *name;
        const char *db;
        std::vector<std::pair<QString, QString>> units;
        bool link;
        bool noSource;
        QString line;
        std::vector<int> waits;
    } cases[] = {
        { "unit not in the device list", "Korvel", { { "192.0.2.7", "Korvel" } }, false, false, kNotListed, {} },
        { "cinema server for a Korvel database", "Korvel", { { kUnit, "DCP/PLX" } }, true, false,
            param("Failed", "...",
                "Invalid database type. Destination device type DCP/PLX and database type Korvel are not compatible."),
            {} },
        { "Korvel unit for a cinema database", "DCP/PLX", { { kUnit, "Korvel" } }, true, false,
            param("Failed", "...",
                "Invalid database type. Destination device type Korvel and database type DCP/PLX are not compatible."),
            {} },
        { "no control link", "Korvel", { { kUnit, "Korvel" } }, false, false,
            param("Failed", "...", "Error: Unable to connect to 127.0.0.1."), { 2000 } },
        { "no source", "Korvel", { { kUnit, "Korvel" } }, true, true,
            param("Failed", "...", "Error: Transfer task has no source."), {} },
    };
    DispatchWindow w;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart(w);
        writeDeviceList(c.units);
        UnitSim sim;
        sim.state() = UnitState::forKind(simKindOf(c.units[0].second));
        ASSERT_TRUE(sim.startUdp());
        openDb(w, QLatin1String(c.db));
        if (c.link) {
            ASSERT_NE(openLinkByAddress(kUnit, sim.port()), nullptr);
        }
        const auto steps = doneEntry(w, QStringLiteral("T"), { kUnit }, QLatin1String(c.db));
        ASSERT_EQ(steps.size(), 1u);
        if (c.noSource)
            steps[0]->job.clearInputs();
        w.dispatchTasks();
        EXPECT_EQ(str(steps[0]->status), str("Failed"));
        EXPECT_EQ(str(reportLines(steps[0]->report)), str(QStringList({ c.line })));
        const QString text = c.line.section(QStringLiteral("report=\""), 1).section(u'"', 0, 0);
        EXPECT_TRUE(logText(steps[0]->log).contains(text)) << "the failure is logged";
        EXPECT_EQ(w.waits, c.waits);
        EXPECT_TRUE(w.checks.empty());
        for (CWorkerThread *t : w.m_pTransferThreads) {
            EXPECT_FALSE(t->isBusy());
        }
    }
}

// Unit and database types: equal types pass, and so does every pairing with a
// Z4_HD database or a Z4_UNCOMPRESSED unit; the checks then get the unit,
// its live link and the first free worker.
TEST_F(TransferPass, PairingOfUnitAndDatabase)
{
    struct Case {
        const char *db;
        const char *unit;
        bool passes;
    } cases[] = {
        { "Korvel", "Korvel", true },
        { "DCP/PLX", "DCP/PLX", true },
        { "Z4_HD", "Z4_HD", true },
        { "Z4_HD", "Z4_UNCOMPRESSED", true },
        { "Z4_HD", "Korvel", true },
        { "Korvel", "Z4_UNCOMPRESSED", true },
        { "Z4_UNCOMPRESSED", "Z4_HD", false },
        { "Vestaline", "QRT", false },
        { "QRT", "DCP/PLX", false },
    };
    DispatchWindow w;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.db) + " database, " + c.unit + " unit");
        restart(w);
        writeDeviceList({ { kUnit, QLatin1String(c.unit) } });
        UnitSim sim;
        sim.state() = UnitState::forKind(simKindOf(QLatin1String(c.unit)));
        ASSERT_TRUE(sim.startUdp());
        openDb(w, QLatin1String(c.db));
        DeviceLink *link = openLinkByAddress(kUnit, sim.port());
        ASSERT_NE(link, nullptr);
        const auto steps = doneEntry(w, QStringLiteral("T"), { kUnit }, QLatin1String(c.db));
        ASSERT_EQ(steps.size(), 1u);
        w.dispatchTasks();
        if (c.passes) {
            ASSERT_EQ(w.checks.size(), 1u);
            EXPECT_EQ(w.checks[0].step, steps[0]);
            EXPECT_TRUE(w.checks[0].offGuiThread);
            EXPECT_EQ(w.checks[0].worker, w.m_pTransferThreads[0]);
            EXPECT_EQ(str(w.checks[0].unitAddress), str(kUnit));
            EXPECT_EQ(str(w.checks[0].unitType), str(QLatin1String(c.unit)));
            EXPECT_EQ(w.checks[0].link, link);
            EXPECT_EQ(w.waits, std::vector<int>({ 2000 })) << "readiness asked twice";
            EXPECT_EQ(str(steps[0]->status), str("Pending"));
        } else {
            EXPECT_TRUE(w.checks.empty());
            EXPECT_EQ(str(steps[0]->status), str("Failed"));
        }
    }
}

// Situations that put the step off: it stays pending without a line and the
// checks are not run.
TEST_F(TransferPass, Postponed)
{
    struct Case {
        const char *name;
        const char *unit;
        std::function<void(DispatchWindow &, UnitSim &)> setUp;
        std::vector<int> waits;
    } cases[] = {
        { "device list unreadable", "Korvel", [](DispatchWindow &w, UnitSim &) { w.deviceListFails = true; }, {} },
        { "unit not ready", "Korvel", [](DispatchWindow &, UnitSim &sim) { sim.state().status[0] = 0x80; }, {} },
        { "unit not ready on the second question", "Korvel",
            [](DispatchWindow &w, UnitSim &sim) { w.onWait = [&sim](int) { sim.state().status[0] = 0x08; }; },
            { 2000 } },
        { "checks put it off", "Korvel", [](DispatchWindow &w, UnitSim &) { w.checkResult = MainWindow::TargetCheck::Postponed; },
            { 2000 } },
    };
    DispatchWindow w;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart(w);
        writeDeviceList({ { kUnit, QLatin1String(c.unit) } });
        UnitSim sim;
        ASSERT_TRUE(sim.startUdp());
        openDb(w, QStringLiteral("Korvel"));
        ASSERT_NE(openLinkByAddress(kUnit, sim.port()), nullptr);
        const auto steps = doneEntry(w, QStringLiteral("T"), { kUnit });
        ASSERT_EQ(steps.size(), 1u);
        c.setUp(w, sim);
        w.dispatchTasks();
        w.onWait = nullptr;
        EXPECT_EQ(str(steps[0]->status), str("Pending"));
        EXPECT_TRUE(reportLines(steps[0]->report).isEmpty());
        EXPECT_EQ(w.waits, c.waits);
        EXPECT_EQ(w.checks.size(), QLatin1String(c.name) == QLatin1String("checks put it off") ? 1u : 0u);
        EXPECT_FALSE(w.m_pTransferThreads[0]->isBusy());
    }
}

// A Z4 unit is not sent to while the conversion worker reads a clip from a
// Z4 unit; a conversion of a local file does not hold it up.
TEST_F(TransferPass, NoSendingToZ4WhileReadingFromOne)
{
    DispatchWindow w;
    for (bool remote : { true, false }) {
        SCOPED_TRACE(remote ? "clip read from a unit" : "local file");
        restart(w);
        writeDeviceList({ { kUnit, QStringLiteral("Z4_HD") } });
        UnitSim sim;
        sim.state() = UnitState::forKind(UnitKind::Z4);
        ASSERT_TRUE(sim.startUdp());
        openDb(w, QStringLiteral("Z4_HD"));
        ASSERT_NE(openLinkByAddress(kUnit, sim.port()), nullptr);
        CTask *reading = add(w, { .id = QStringLiteral("R"), .codec = codecFor(QStringLiteral("Z4_HD")) });
        ASSERT_NE(reading, nullptr);
        reading->job.input(0)->file = remote ? QStringLiteral("tcp://127.0.0.1/CLIP0001") : QStringLiteral("/media/a.ts");
        entryOf(w, reading)->status = QStringLiteral("Running");
        w.m_pConvertThread->setFullTask(entryOf(w, reading));
        w.m_pConvertThread->busyFlag = true;
        const auto steps = doneEntry(w, QStringLiteral("T"), { kUnit }, QStringLiteral("Z4_HD"));
        ASSERT_EQ(steps.size(), 1u);
        w.dispatchTasks();
        EXPECT_EQ(w.checks.size(), remote ? 0u : 1u);
        EXPECT_EQ(str(steps[0]->status), str("Pending"));
        EXPECT_TRUE(reportLines(steps[0]->report).isEmpty());
        w.m_pConvertThread->busyFlag = false;
        w.m_pConvertThread->setFullTask(nullptr);
    }
}

// A transfer of database clips: the conversion part is settled, the step
// passes the checks and starts on the first worker with its start line.
TEST_F(TransferPass, StartsTheTransfer)
{
    writeDeviceList({ { kUnit, QStringLiteral("DCP/PLX") } });
    UnitSim sim;
    sim.state() = UnitState::forKind(UnitKind::CinemaControl);
    ASSERT_TRUE(sim.startUdp());
    DispatchWindow w;
    w.checkResult = MainWindow::TargetCheck::Passed;
    openDb(w, QStringLiteral("DCP/PLX"));
    ASSERT_NE(openLinkByAddress(kUnit, sim.port()), nullptr);
    CTask *step = add(w, { .id = QStringLiteral("T"), .type = QStringLiteral("Transfer"),
                             .codec = QStringLiteral("JP2K FOR DCINEMA"), .ip = kUnit,
                             .inputs = { QStringLiteral("Database") } });
    ASSERT_NE(step, nullptr);
    CFullTask *e = entryOf(w, step);

    w.dispatchTasks();
    EXPECT_EQ(str(e->status), str("Done"));
    EXPECT_EQ(str(reportLines(e->report)), str(QStringList({ param("Done", "100 %", "Conversion already done.") })));
    ASSERT_EQ(w.checks.size(), 1u);
    EXPECT_EQ(str(step->status), str("Running"));
    auto *worker = qobject_cast<CTransferThread *>(w.m_pTransferThreads[0]);
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->parentWindow(), &w);
    EXPECT_TRUE(worker->wait(10000));
    const QStringList lines = reportLines(step->report);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), param("Running", "...", "Starting transfer..."));
    EXPECT_TRUE(logText(step->log).contains(QLatin1String("Starting transfer of ClipT to 127.0.0.1...")));
    for (size_t i = 1; i < w.m_pTransferThreads.size(); ++i) {
        EXPECT_FALSE(w.m_pTransferThreads[i]->isBusy());
    }
}

// ---- the target check on its own thread ----

// The call that chose a step returns while its check runs; the worker is
// held for the step, the window takes its events, and no other step is
// looked at until the check has answered. The step starts then, not before.
TEST_F(TransferPass, CheckRunsOffTheGuiThreadAndHoldsItsWorker)
{
    DispatchWindow w;
    UnitSim sim;
    std::atomic<bool> release { false };
    CTask *checked = stepWithHeldCheck(w, sim, QStringLiteral("A"), release);
    ASSERT_NE(checked, nullptr);
    const auto other = doneEntry(w, QStringLiteral("B"), { QStringLiteral("192.0.2.9") });
    ASSERT_EQ(other.size(), 1u);

    w.dispatchTasks();
    EXPECT_TRUE(w.targetCheckRunning());
    CWorkerThread *worker = w.m_pTransferThreads[0];
    EXPECT_TRUE(worker->busyFlag);
    EXPECT_EQ(worker->task(), checked);
    EXPECT_FALSE(worker->isRunning());
    EXPECT_EQ(str(checked->status), str("Pending"));
    bool fired = false;
    QTimer::singleShot(0, [&fired] { fired = true; });
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(fired);

    w.dispatchTasks();
    EXPECT_EQ(str(other[0]->status), str("Pending"));
    EXPECT_TRUE(reportLines(other[0]->report).isEmpty());
    EXPECT_FALSE(w.m_pTransferThreads[1]->isBusy());
    EXPECT_EQ(str(checked->status), str("Pending"));

    release = true;
    ASSERT_TRUE(w.finishChecks());
    ASSERT_EQ(w.checks.size(), 1u);
    EXPECT_TRUE(w.checks[0].offGuiThread);
    EXPECT_EQ(w.checks[0].step, checked);
    EXPECT_EQ(w.checks[0].worker, worker);
    EXPECT_EQ(str(checked->status), str("Running"));
    EXPECT_TRUE(worker->wait(10000));
    const QStringList lines = reportLines(checked->report);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), param("Running", "...", "Starting transfer..."));

    // Now the next step is looked at.
    w.dispatchTasks();
    EXPECT_EQ(str(other[0]->status), str("Failed"));
    EXPECT_EQ(str(reportLines(other[0]->report)), str(QStringList({ kNotListed })));
}

// A cancel command that meets the step while its target is checked: the
// check's "yes" starts nothing, and the step ends "Cancelled" with its line.
TEST_F(TransferPass, CancelWhileCheckedKeepsTheStepFromStarting)
{
    DispatchWindow w;
    UnitSim sim;
    std::atomic<bool> release { false };
    CTask *step = stepWithHeldCheck(w, sim, QStringLiteral("C"), release);
    ASSERT_NE(step, nullptr);

    w.dispatchTasks();
    ASSERT_TRUE(w.targetCheckRunning());
    // What the command pass does with a "CancelTask" of the step.
    w.cancelTask(entryOf(w, step), step);
    release = true;
    ASSERT_TRUE(w.finishChecks());

    CWorkerThread *worker = w.m_pTransferThreads[0];
    EXPECT_FALSE(worker->isBusy());
    EXPECT_EQ(worker->task(), nullptr);
    EXPECT_EQ(str(step->status), str("Cancelled"));
    EXPECT_EQ(str(reportLines(step->report)),
        str(QStringList({ param("Cancelled", "...", "Transfer cancelled by user") })));
}

// Stopping the workers (a database switch, the end of the program) stops a
// running check at once: its worker is free, its step waits, its late
// answer is dropped.
TEST_F(TransferPass, StoppingTheWorkersAbandonsARunningCheck)
{
    DispatchWindow w;
    UnitSim sim;
    const std::atomic<bool> never { false };
    CTask *step = stepWithHeldCheck(w, sim, QStringLiteral("S"), never);
    ASSERT_NE(step, nullptr);

    w.dispatchTasks();
    ASSERT_TRUE(w.targetCheckRunning());
    QElapsedTimer clock;
    clock.start();
    w.cancelAllWorkers();
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_FALSE(w.targetCheckRunning());
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    CWorkerThread *worker = w.m_pTransferThreads[0];
    EXPECT_FALSE(worker->isBusy());
    EXPECT_EQ(worker->task(), nullptr);
    EXPECT_EQ(str(step->status), str("Pending"));
    EXPECT_TRUE(reportLines(step->report).isEmpty());
}

// A failed conversion fails the transfer steps this computer issued,
// whatever their status; a running one leaves them alone.
TEST_F(TransferPass, FailedEntryFailsItsTransferSteps)
{
    DispatchWindow w;
    for (const char *entryStatus : { "Failed", "Running" }) {
        SCOPED_TRACE(entryStatus);
        restart(w);
        openDb(w, QStringLiteral("Korvel"));
        CTask *import = add(w, { .id = QStringLiteral("F"), .type = QStringLiteral("Import_and_transfer"),
                                   .ip = QStringLiteral("192.0.2.1") });
        CTask *pending = add(w, { .id = QStringLiteral("F"), .type = QStringLiteral("Import_and_transfer"),
                                    .ip = QStringLiteral("192.0.2.2") });
        CTask *running = add(w, { .id = QStringLiteral("F"), .type = QStringLiteral("Import_and_transfer"),
                                    .ip = QStringLiteral("192.0.2.3") });
        CTask *foreign = add(w, { .id = QStringLiteral("F"), .type = QStringLiteral("Import_and_transfer"),
                                    .ip = QStringLiteral("192.0.2.4") });
        ASSERT_TRUE(import && pending && running && foreign);
        ASSERT_EQ(entryOf(w, import)->taskCount(), 4);
        entryOf(w, import)->status = QLatin1String(entryStatus);
        running->setStatus(QStringLiteral("Running"));
        foreign->issuer = QStringLiteral("otherhost");
        w.dispatchTasks();
        const bool failed = QLatin1String(entryStatus) == QLatin1String("Failed");
        for (CTask *t : { import, pending, running }) {
            const QString kept = t == running ? QStringLiteral("Running") : QStringLiteral("Pending");
            EXPECT_EQ(str(t->status), str(failed ? QStringLiteral("Failed") : kept));
            EXPECT_EQ(str(reportLines(t->report)), str(failed ? QStringList({ param("Failed", "...", " ") }) : QStringList()));
        }
        EXPECT_EQ(str(foreign->status), str("Pending"));
        EXPECT_TRUE(reportLines(foreign->report).isEmpty());
        EXPECT_TRUE(w.checks.empty());
    }
}

} // namespace

} // namespace dispatch_test_unit
