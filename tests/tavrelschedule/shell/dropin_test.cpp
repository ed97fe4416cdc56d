// The drop-in folder watcher: a file becomes a task on the second pass that
// finds it unchanged; growing, empty, unreadable and foreign files, the
// suffixes, the eye identifiers of a stereoscopic pair, a busy conversion
// worker, two entries for one folder and target units.

#include "tasklist_fixture.h"

#include "clipdb/cdb.h"

#include "devices/devicemanager.h"
#include "settings/profilemanager.h"
#include "settings/report.h"
#include "sources/jobmodel.h"
#include "sources/taskwriter.h"
#include "tasks/dropin.h"

#include <QDomDocument>
#include <QFileInfo>
#include <QProcess>

#include <map>
#include <set>
#include <utility>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace dropin_test_unit {

using namespace tavrel::test;

namespace {

const QString kDbType = QStringLiteral("DCP/PLX");

class DropInWindow : public TestWindow
{
public:
    DropInWindow()
        : TestWindow(0)
    {
    }
    using MainWindow::DropInCandidate;
    using MainWindow::m_dropInFiles;
    using MainWindow::processTaskCommands;
    using MainWindow::startImportTask;

    std::vector<int> waits;
    // Runs during a pause, as another program would meanwhile.
    std::function<void(int)> duringWait;

protected:
    void waitMs(int ms) override
    {
        waits.push_back(ms);
        if (duringWait)
            duringWait(ms);
    }
};

void setModified(const QString &path, const QDateTime &when)
{
    const qint64 ms = when.toMSecsSinceEpoch();
    const struct timespec times[2] = { { ms / 1000, (ms % 1000) * 1000000 }, { ms / 1000, (ms % 1000) * 1000000 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

void append(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The elements of a task file by tag, in document order.
QStringList elementTexts(const QString &taskFile, const QString &tag)
{
    QFile f(taskFile);
    QDomDocument doc;
    if (!f.open(QIODevice::ReadOnly) || !doc.setContent(&f))
        return { QStringLiteral("<unreadable>") };
    QStringList out;
    const QDomNodeList list = doc.elementsByTagName(tag);
    for (int i = 0; i < list.size(); ++i)
        out << list.at(i).toElement().text();
    return out;
}

class DropIn : public TaskListShellTest {
protected:
    static void SetUpTestSuite()
    {
        s_media = std::make_unique<QTemporaryDir>();
        s_clip = s_media->path() + QStringLiteral("/clip.ts");
        ASSERT_TRUE(ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=s=64x48:r=24:d=0.25"), QStringLiteral("-c:v"), QStringLiteral("mpeg2video"),
            QStringLiteral("-f"), QStringLiteral("mpegts"), s_clip }));
    }
    static void TearDownTestSuite() { s_media.reset(); }

    void SetUp() override
    {
        TaskListShellTest::SetUp();
        drop = m_profile.path() + QStringLiteral("/drop");
        ASSERT_TRUE(QDir().mkpath(drop));
        ASSERT_TRUE(QDir().mkpath(globalSettings().tasksFolder()));
        // Known identifiers and UUIDs in the written task files.
        setTaskWriterHooks({ .now = {}, .newUuid = [this] { return QUuid::fromString(QStringLiteral("6a1f0c1e-0000-4000-8000-%1").arg(++m_uuids, 12, 10, QLatin1Char('0'))); }, .check = {} });
    }
    void TearDown() override
    {
        setTaskWriterHooks({});
        TaskListShellTest::TearDown();
    }

    void openDb(MainWindow &w, int version = 4)
    {
        // An older database is another folder: the type file of an open one
        // is not read again.
        const QString folder = version == 4 ? db : m_profile.path() + QStringLiteral("/older");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(w.dbManager().writeDbTypeXml(folder + QStringLiteral("/DB_type.xml"), kDbType, version == 4 ? -1 : version));
        w.dbManager().load(folder, nullptr, nullptr, false);
        ASSERT_EQ(w.dbManager().dbType(), kDbType);
        ASSERT_EQ(w.dbManager().dbVersion(), version);
        QString tasksFolder = globalSettings().tasksFolder();
        w.taskManager().loadTasks(tasksFolder);
    }

    // Writes the drop-in list of the database type.
    void writeList(const QVector<CDropin> &folders)
    {
        CDropinManager list;
        for (const CDropin &d : folders)
            list.append(d);
        ASSERT_TRUE(list.save(globalSettings().dropinListFile(), kDbType));
    }
    CDropin entry(const QString &folder, const QString &profile = QString()) const
    {
        CDropin d;
        d.folder = folder;
        d.checked = true;
        d.profile = profile;
        return d;
    }

    QString put(const QString &name)
    {
        const QString path = drop + u'/' + name;
        EXPECT_TRUE(QFile::copy(s_clip, path));
        return path;
    }

    // A profile of the database type, made from the default one.
    void saveProfile(const QString &name, const std::function<void(CProfile &)> &change)
    {
        CProfileManager profiles;
        ASSERT_TRUE(profiles.load(globalSettings().profilesFolder(), kDbType));
        ASSERT_NE(profiles.defaultProfile(), nullptr);
        CProfile p = *profiles.defaultProfile();
        p.m_name = name;
        p.m_isDefault = false;
        change(p);
        ASSERT_TRUE(profiles.saveProfile(p, true));
    }

    // "Stereo": the two eyes in two files, named by "_L" and "_R".
    void saveStereoProfile()
    {
        saveProfile(QStringLiteral("Stereo"), [](CProfile &p) {
            p.m_useIdentifiers = true;
            p.m_dual3dMethod = 0;
            p.m_leftIdentifier = QStringLiteral("_L");
            p.m_rightIdentifier = QStringLiteral("_R");
        });
    }

    // An empty drop-in folder and an empty task folder, for the next case.
    void emptyFolders()
    {
        QDir(drop).removeRecursively();
        QDir().mkpath(drop);
        QDir(globalSettings().tasksFolder()).removeRecursively();
        QDir().mkpath(globalSettings().tasksFolder());
    }

    QStringList taskFiles() const
    {
        QStringList out;
        for (const QFileInfo &f : QDir(globalSettings().tasksFolder()).entryInfoList({ QStringLiteral("*.xml") }, QDir::Files, QDir::Name))
            out << f.filePath();
        return out;
    }

    // Each task's source file and the error of its check log.
    using Causes = std::multiset<std::pair<QString, QString>>;
    Causes taskCauses() const
    {
        Causes out;
        for (const QString &t : taskFiles())
            out.emplace(elementTexts(t, QStringLiteral("FILE")).value(0),
                checkLogError(elementTexts(t, QStringLiteral("SPECIAL_LOG")).value(0)));
        return out;
    }

    // Runs each task of the list; each must end failed, reporting the
    // refusal `expected` gives of its source.
    void runAndExpectRefusals(DropInWindow &w, const std::function<QString(const QString &)> &expected)
    {
        for (int i = 0; i < w.taskManager().fullTaskCount(); ++i) {
            CFullTask *ft = w.taskManager().fullTaskAt(i);
            const QString source = ft->taskAt(0)->sourceFile(0);
            SCOPED_TRACE(source.toStdString());
            ASSERT_TRUE(w.startImportTask(ft));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !w.m_pConvertThread->isBusy(); }, 60000));
            w.taskManager().refreshStatuses(true);
            EXPECT_EQ(ft->status, kReportFailed);
            EXPECT_EQ(ft->report->reportText(), expected(source));
        }
    }

    QStringList candidatePaths(const DropInWindow &w) const
    {
        QStringList out;
        for (const auto &c : w.m_dropInFiles)
            out << c.path;
        return out;
    }

    QString drop;
    static inline std::unique_ptr<QTemporaryDir> s_media;
    static inline QString s_clip;

private:
    int m_uuids = 0;
};

TEST_F(DropIn, AFileBecomesATaskOnTheSecondPassThatFindsItUnchanged)
{
    DropInWindow w;
    openDb(w);
    writeList({ entry(drop) });
    const QString file = put(QStringLiteral("My Film.v2.ts"));

    w.OnCheckDropInFolder();
    ASSERT_EQ(w.m_dropInFiles.size(), 1u);
    EXPECT_EQ(w.m_dropInFiles[0].path, file);
    EXPECT_EQ(w.m_dropInFiles[0].size, quint64(QFileInfo(file).size()));
    EXPECT_EQ(w.m_dropInFiles[0].modified, QFileInfo(file).lastModified().toString(QStringLiteral("yy/MM/dd hh:mm:ss.z")));
    EXPECT_TRUE(taskFiles().isEmpty());

    w.OnCheckDropInFolder();
    const QStringList written = taskFiles();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(elementTexts(written[0], QStringLiteral("TYPE")).value(0), QStringLiteral("Import"));
    EXPECT_EQ(elementTexts(written[0], QStringLiteral("DROPIN_FOLDER")), QStringList { drop });
    EXPECT_EQ(elementTexts(written[0], QStringLiteral("TASK_PRIORITY")), QStringList { QStringLiteral("Normal") });
    EXPECT_EQ(elementTexts(written[0], QStringLiteral("TITLE")), QStringList { QStringLiteral("My Film") });
    EXPECT_EQ(elementTexts(written[0], QStringLiteral("OID")), QStringList { QStringLiteral("MY FILM ") });
    EXPECT_TRUE(elementTexts(written[0], QStringLiteral("DEST_FOLDER")).isEmpty());
    EXPECT_EQ(elementTexts(written[0], QStringLiteral("FILE")).value(0), file);
    EXPECT_TRUE(w.m_dropInFiles.empty());
    EXPECT_EQ(w.waits, std::vector<int> { 500 });
    ASSERT_EQ(w.taskManager().fullTaskCount(), 1);
    EXPECT_NE(w.taskManager().findFullTaskBySource(file, w.taskManager().fullTaskAt(0)->taskAt(0)->job.profile.m_name),
        nullptr);
    EXPECT_TRUE(QFile::exists(file)); // the file stays where it was dropped

    // The file is found stable again later, but its task exists.
    w.OnCheckDropInFolder();
    w.OnCheckDropInFolder();
    EXPECT_EQ(taskFiles().size(), 1);
}

TEST_F(DropIn, AChangingFileIsRecordedAgainUntilItStaysTheSame)
{
    const struct {
        const char *name;
        bool keepTime; // the modification text stays, only the size changes
    } cases[] = { { "grows", false }, { "grows within the same time", true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolders();
        DropInWindow w;
        openDb(w);
        writeList({ entry(drop) });
        const QString file = put(QStringLiteral("growing.ts"));
        w.OnCheckDropInFolder();
        ASSERT_EQ(w.m_dropInFiles.size(), 1u);
        const QDateTime before = QFileInfo(file).lastModified();

        append(file, QByteArray(188, '\xff'));
        setModified(file, c.keepTime ? before : before.addSecs(3));
        w.OnCheckDropInFolder();
        EXPECT_TRUE(taskFiles().isEmpty());
        ASSERT_EQ(w.m_dropInFiles.size(), 1u);
        EXPECT_EQ(w.m_dropInFiles[0].size, quint64(QFileInfo(file).size()));
        EXPECT_EQ(w.m_dropInFiles[0].modified,
            QFileInfo(file).lastModified().toString(QStringLiteral("yy/MM/dd hh:mm:ss.z")));

        w.OnCheckDropInFolder();
        EXPECT_EQ(taskFiles().size(), 1);
    }
}

TEST_F(DropIn, FilesThatAreNotTaken)
{
    DropInWindow w;
    openDb(w);
    writeList({ entry(drop) });
    // Accepted whatever the case of the suffix; the base name ends at the
    // first dot.
    const QStringList accepted { put(QStringLiteral("clip.mxf")), put(QStringLiteral("CLIP2.MXF")),
        put(QStringLiteral("clip3.Mxf")), put(QStringLiteral("a.b.mov")), put(QStringLiteral("t.TS")),
        put(QStringLiteral("t.m2t")), put(QStringLiteral("t.trp")), put(QStringLiteral("t.vob")),
        put(QStringLiteral("t.m2v")), put(QStringLiteral("t.mpg")), put(QStringLiteral("t.mpeg")),
        put(QStringLiteral("t.dv")), put(QStringLiteral("t.avi")), put(QStringLiteral("t.wmv")) };
    put(QStringLiteral("clip.mp4"));
    put(QStringLiteral("clip"));
    put(QStringLiteral(".hidden.ts"));
    put(QStringLiteral("clip.ts.part"));
    ASSERT_TRUE(QDir().mkpath(drop + QStringLiteral("/folder.ts")));
    // A file this user cannot read is watched as any other: its task says
    // why it cannot be imported.
    const QString unreadable = put(QStringLiteral("locked.ts"));
    ASSERT_TRUE(QFile::setPermissions(unreadable, QFileDevice::Permissions()));

    w.OnCheckDropInFolder();
    QStringList expected = accepted;
    expected << unreadable;
    QStringList got = candidatePaths(w);
    got.sort();
    expected.sort();
    EXPECT_EQ(got, expected);

    w.OnCheckDropInFolder();
    const QStringList titles = [&] {
        QStringList out;
        for (const QString &t : taskFiles())
            out << elementTexts(t, QStringLiteral("TITLE"));
        return out;
    }();
    EXPECT_TRUE(titles.contains(QStringLiteral("a")));
}

// Files the folder takes but cannot import become tasks all the same, each
// with its cause as the error of its check log, which its run reports: an
// empty file, bytes that are no media, and a file whose name is no text
// (shown escaped; QDir cannot even list it). None is taken twice.
TEST_F(DropIn, FilesThatCannotBeImportedBecomeTasksThatSayWhy)
{
    DropInWindow w;
    openDb(w);
    writeList({ entry(drop) });
    const QString empty = drop + QStringLiteral("/empty.ts");
    ASSERT_TRUE(writeAll(empty, QByteArray()));
    const QString garbage = drop + QStringLiteral("/garbage.mxf");
    ASSERT_TRUE(writeAll(garbage, QByteArray(4096, 'x')));
    const QByteArray rawName = QFile::encodeName(drop) + "/bad\xff\xfe<name>.ts";
    ASSERT_TRUE(QFile::copy(s_clip, drop + QStringLiteral("/named.ts")));
    ASSERT_EQ(::rename(QFile::encodeName(drop + QStringLiteral("/named.ts")).constData(), rawName.constData()), 0);
    const QString shown = drop + QStringLiteral("/bad\\377\\376<name>.ts");

    for (int pass = 0; pass < 4; ++pass)
        w.OnCheckDropInFolder();
    std::map<QString, QString> errors; // by source file
    for (const QString &t : taskFiles()) {
        const QString source = elementTexts(t, QStringLiteral("FILE")).value(0);
        EXPECT_EQ(errors.count(source), 0u) << source.toStdString();
        errors[source] = checkLogError(elementTexts(t, QStringLiteral("SPECIAL_LOG")).value(0));
    }
    EXPECT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[empty], QStringLiteral("Error: File %1 is empty.").arg(empty));
    EXPECT_TRUE(errors[garbage].startsWith(QLatin1String("Error: "))) << errors[garbage].toStdString();
    EXPECT_EQ(errors[shown],
        QStringLiteral("Error: The name of file %1 is not valid text (UTF-8). Rename the file to import it.").arg(shown));
    EXPECT_EQ(w.taskManager().fullTaskCount(), 3);

    // Their runs fail; unchanged, none is taken again.
    for (int i = 0; i < w.taskManager().fullTaskCount(); ++i)
        w.taskManager().fullTaskAt(i)->status = kReportFailed;
    for (int pass = 0; pass < 4; ++pass)
        w.OnCheckDropInFolder();
    EXPECT_EQ(w.taskManager().fullTaskCount(), 3);
    ::unlink(rawName.constData());
}

// Dropped files this user may not open, in a folder it can list: one with
// no rights, and one it may only write, still being written. Each is
// watched by its status as any other file, becomes one task once it stays
// the same, whose run fails naming the file and the cause, and is not
// refused again on later passes. Once it can be opened (its rights put
// right, its writer done) it is a new drop and is taken.
TEST_F(DropIn, AFileThisUserCannotOpenIsRefusedOnceAndTakenOnceItOpens)
{
    // Root opens every file: the refusal needs an ordinary user.
    if (rerunCurrentTestUnprivileged())
        return;
    DropInWindow w;
    openDb(w);
    writeList({ entry(drop) });
    const QString locked = put(QStringLiteral("locked.ts"));
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    const QString writing = put(QStringLiteral("copy <1> & co.ts"));
    ASSERT_TRUE(QFile::setPermissions(writing, QFileDevice::WriteOwner));
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    const auto refusal = [&](const QString &path) {
        return QStringLiteral("Error: Cannot open file %1 : %2.").arg(path, denied);
    };
    // A sub-folder it may not enter is no file of the folder.
    const QString closed = drop + QStringLiteral("/closed.ts");
    ASSERT_TRUE(QDir().mkpath(closed));
    ASSERT_TRUE(QFile::copy(s_clip, closed + QStringLiteral("/inner.ts")));
    ASSERT_TRUE(QFile::setPermissions(closed, QFileDevice::Permissions()));

    w.OnCheckDropInFolder();
    QStringList watched = candidatePaths(w);
    watched.sort();
    EXPECT_EQ(watched, (QStringList { writing, locked }));
    append(writing, QByteArray(188, '\xff'));
    w.OnCheckDropInFolder();
    EXPECT_EQ(taskCauses(), (Causes { { locked, refusal(locked) } }));
    EXPECT_EQ(candidatePaths(w), QStringList { writing });
    for (int pass = 0; pass < 5; ++pass)
        w.OnCheckDropInFolder();
    EXPECT_EQ(taskCauses(), (Causes { { locked, refusal(locked) }, { writing, refusal(writing) } }));

    // The refusals' runs: "Failed", with the cause.
    ASSERT_EQ(w.taskManager().fullTaskCount(), 2);
    runAndExpectRefusals(w, refusal);
    for (int pass = 0; pass < 2; ++pass)
        w.OnCheckDropInFolder();
    EXPECT_EQ(w.taskManager().fullTaskCount(), 2);

    // Readable now: each taken as a new drop, once.
    for (const QString &f : { locked, writing })
        ASSERT_TRUE(QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    for (int pass = 0; pass < 6; ++pass)
        w.OnCheckDropInFolder();
    EXPECT_EQ(taskCauses(),
        (Causes { { locked, refusal(locked) }, { locked, QString() }, { writing, refusal(writing) },
            { writing, QString() } }));
    ASSERT_TRUE(QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// Links that lead to no file, which root cannot open either: one whose
// target is gone and one that leads to itself. Each becomes one task whose
// run fails naming the cause, is not refused again while it stays so, and
// once its target is there it is taken as a new drop.
TEST_F(DropIn, ALinkThatLeadsNowhereIsRefusedOnceAndTakenOnceItLeadsToAFile)
{
    DropInWindow w;
    openDb(w);
    writeList({ entry(drop) });
    const QString elsewhere = m_profile.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString target = elsewhere + QStringLiteral("/moved.ts");
    const QString gone = drop + QStringLiteral("/gone.mxf");
    const QString loop = drop + QStringLiteral("/loop.ts");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(gone).constData()), 0);
    ASSERT_EQ(::symlink("loop.ts", QFile::encodeName(loop).constData()), 0);
    const std::map<QString, QString> refusals {
        { gone, QStringLiteral("Error: Cannot open file %1 : %2.").arg(gone, QString::fromLocal8Bit(std::strerror(ENOENT))) },
        { loop, QStringLiteral("Error: Cannot open file %1 : %2.").arg(loop, QString::fromLocal8Bit(std::strerror(ELOOP))) },
    };
    const Causes refused { *refusals.find(gone), *refusals.find(loop) };

    w.OnCheckDropInFolder();
    QStringList watched = candidatePaths(w);
    watched.sort();
    EXPECT_EQ(watched, (QStringList { gone, loop }));
    w.OnCheckDropInFolder();
    EXPECT_EQ(taskCauses(), refused);
    ASSERT_EQ(w.taskManager().fullTaskCount(), 2);
    runAndExpectRefusals(w, [&](const QString &source) { return refusals.at(source); });
    for (int pass = 0; pass < 4; ++pass)
        w.OnCheckDropInFolder();
    EXPECT_EQ(taskCauses(), refused);

    ASSERT_TRUE(QFile::copy(s_clip, target));
    for (int pass = 0; pass < 4; ++pass)
        w.OnCheckDropInFolder();
    Causes taken = refused;
    taken.emplace(gone, QString());
    EXPECT_EQ(taskCauses(), taken);
}

// The word "error" in the names of a pair is no error of its check: the
// left eye is paired with its right eye as any other.
TEST_F(DropIn, APairWhoseNamesSayErrorIsPaired)
{
    saveStereoProfile();
    writeList({ entry(drop, QStringLiteral("Stereo")) });
    const QString left = put(QStringLiteral("TERROR_L.ts"));
    const QString right = put(QStringLiteral("TERROR_R.ts"));
    DropInWindow w;
    openDb(w);
    w.OnCheckDropInFolder();
    w.OnCheckDropInFolder();
    const QStringList written = taskFiles();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(elementTexts(written[0], QStringLiteral("FILE")), (QStringList { left, right }));
}

TEST_F(DropIn, FoldersThatAreNotLookedAt)
{
    const QString unchecked = m_profile.path() + QStringLiteral("/unchecked");
    ASSERT_TRUE(QDir().mkpath(unchecked));
    ASSERT_TRUE(QFile::copy(s_clip, unchecked + QStringLiteral("/u.ts")));
    CDropin off = entry(unchecked);
    off.checked = false;
    const QString notAFolder = put(QStringLiteral("plain.ts"));
    writeList({ off, entry(m_profile.path() + QStringLiteral("/missing")), entry(notAFolder) });
    DropInWindow w;
    openDb(w);
    w.OnCheckDropInFolder();
    EXPECT_TRUE(w.m_dropInFiles.empty());
}

TEST_F(DropIn, AnOlderDatabaseKeepsTheCandidates)
{
    writeList({ entry(drop) });
    put(QStringLiteral("one.ts"));
    DropInWindow w;
    openDb(w);
    w.OnCheckDropInFolder();
    ASSERT_EQ(w.m_dropInFiles.size(), 1u);
    openDb(w, 3);
    put(QStringLiteral("two.ts"));
    w.OnCheckDropInFolder();
    w.OnCheckDropInFolder();
    EXPECT_EQ(candidatePaths(w), QStringList { drop + QStringLiteral("/one.ts") });
    EXPECT_TRUE(taskFiles().isEmpty());
}

TEST_F(DropIn, ABusyConversionWorkerHoldsTheTaskBack)
{
    DropInWindow w;
    openDb(w);
    writeList({ entry(drop) });
    put(QStringLiteral("held.ts"));
    delete w.m_pConvertThread;
    auto *worker = new TestWorker(std::make_shared<WorkerRecord>());
    w.m_pConvertThread = worker;
    worker->busyFlag = true;

    w.OnCheckDropInFolder(); // recorded
    w.OnCheckDropInFolder(); // stable, worker busy: skipped and not recorded
    EXPECT_TRUE(taskFiles().isEmpty());
    EXPECT_TRUE(w.m_dropInFiles.empty());
    worker->busyFlag = false;
    w.OnCheckDropInFolder(); // recorded again
    EXPECT_TRUE(taskFiles().isEmpty());
    w.OnCheckDropInFolder();
    EXPECT_EQ(taskFiles().size(), 1);
}

TEST_F(DropIn, TwoEntriesForOneFolderGiveOneTask)
{
    writeList({ entry(drop), entry(drop) });
    const QString file = put(QStringLiteral("twice.ts"));
    DropInWindow w;
    openDb(w);
    w.OnCheckDropInFolder();
    EXPECT_EQ(candidatePaths(w), (QStringList { file, file }));
    w.OnCheckDropInFolder();
    EXPECT_EQ(taskFiles().size(), 1);
    EXPECT_EQ(w.taskManager().fullTaskCount(), 1);
}

TEST_F(DropIn, TargetUnitsMakeAnImportAndTransfer)
{
    CDropin sending = entry(drop);
    sending.devices.append({ QStringLiteral("Second"), QStringLiteral("10.0.0.2"), QString(), QString() });
    sending.devices.append({ QStringLiteral("First"), QStringLiteral("10.0.0.1"), QString(), QString() });
    DropInWindow w;
    w.deviceManager().defaultGroup()->addDevice(CDevice(QStringLiteral("First"), QStringLiteral("10.0.0.1")));
    w.deviceManager().defaultGroup()->addDevice(CDevice(QStringLiteral("Second"), QStringLiteral("10.0.0.2")));
    writeList({ sending });
    openDb(w);
    put(QStringLiteral("sent.ts"));
    w.OnCheckDropInFolder();
    w.OnCheckDropInFolder();
    const QStringList written = taskFiles();
    ASSERT_FALSE(written.isEmpty());
    QStringList addresses;
    for (const QString &t : written) {
        EXPECT_EQ(elementTexts(t, QStringLiteral("TYPE")).value(0), QStringLiteral("Import_and_transfer"));
        addresses << elementTexts(t, QStringLiteral("IP"));
    }
    addresses.removeDuplicates();
    EXPECT_EQ(addresses, (QStringList { QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.1") }));
}

TEST_F(DropIn, NamedProfileMustExist)
{
    writeList({ entry(drop, QStringLiteral("Later")) });
    put(QStringLiteral("named.ts"));
    DropInWindow w;
    openDb(w);
    w.OnCheckDropInFolder();
    w.OnCheckDropInFolder();
    EXPECT_TRUE(taskFiles().isEmpty());
    saveProfile(QStringLiteral("Later"), [](CProfile &) {});
    w.OnCheckDropInFolder();
    w.OnCheckDropInFolder();
    const QStringList written = taskFiles();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(elementTexts(written[0], QStringLiteral("NAME")).value(0), QStringLiteral("Later"));
}

TEST_F(DropIn, OnlyTheLeftEyeOfAPairStartsATaskOnceTheRightOneIsWhole)
{
    saveStereoProfile();
    writeList({ entry(drop, QStringLiteral("Stereo")) });
    const QString left = put(QStringLiteral("film_L.ts"));
    DropInWindow w;
    openDb(w);

    // Without its right eye the left one waits.
    w.OnCheckDropInFolder();
    w.OnCheckDropInFolder();
    EXPECT_TRUE(taskFiles().isEmpty());

    // A right eye still being written during the readiness pause.
    const QString right = put(QStringLiteral("film_R.ts"));
    w.duringWait = [&](int ms) {
        if (ms == 3000)
            append(right, QByteArray(188, '\xff'));
    };
    w.OnCheckDropInFolder();
    w.OnCheckDropInFolder();
    EXPECT_TRUE(taskFiles().isEmpty());
    EXPECT_NE(std::find(w.waits.begin(), w.waits.end(), 3000), w.waits.end());

    // Once it keeps its size the pair becomes one task, of the left eye.
    w.duringWait = nullptr;
    w.OnCheckDropInFolder();
    w.OnCheckDropInFolder();
    w.OnCheckDropInFolder();
    const QStringList written = taskFiles();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(elementTexts(written[0], QStringLiteral("FILE")), (QStringList { left, right }));
}

// A dropped file imported to its end, its done task then removed as the
// task pane removes it: the file left in the folder is not imported again,
// whether its clip names the file or (made by an earlier version) its folder.
TEST_F(DropIn, AFileWhoseClipExistsIsNotImportedAgainOnceItsTaskIsGone)
{
    const struct {
        const char *name;
        bool folderText;
        const char *base; // each case its own file and title
    } cases[] = { { "clip names the file", false, "clip1" }, { "clip names the folder", true, "clip2" } };
    const QString source = s_media->path() + QStringLiteral("/sound.ts");
    ASSERT_TRUE(ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=s=320x240:r=24:d=0.25"), QStringLiteral("-f"), QStringLiteral("lavfi"),
        QStringLiteral("-i"), QStringLiteral("sine=f=440:r=48000:d=0.25"), QStringLiteral("-c:v"),
        QStringLiteral("mpeg2video"), QStringLiteral("-c:a"), QStringLiteral("mp2"), QStringLiteral("-f"),
        QStringLiteral("mpegts"), QStringLiteral("-y"), source }));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(drop).removeRecursively();
        QDir().mkpath(drop);
        DropInWindow w;
        openDb(w);
        writeList({ entry(drop) });
        const QString base = QLatin1String(c.base);
        const QString file = drop + u'/' + base + QStringLiteral(".ts");
        ASSERT_TRUE(QFile::copy(source, file));
        w.OnCheckDropInFolder();
        w.OnCheckDropInFolder();
        ASSERT_EQ(w.taskManager().fullTaskCount(), 1);
        CFullTask *ft = w.taskManager().fullTaskAt(0);
        ASSERT_TRUE(w.startImportTask(ft));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !w.m_pConvertThread->isBusy() && readAll(ft->report->path()).contains("status=\"Done\""); },
            600000))
            << readAll(ft->report->path()).toStdString();
        // The worker names the clip folder it moved into the database.
        const QStringList made = QDir(db).entryList({ base + QStringLiteral("-*") }, QDir::Dirs);
        ASSERT_EQ(made.size(), 1);
        const QString clipFolder = db + u'/' + made[0];
        myCDB clip;
        ASSERT_TRUE(clip.loadFolder(4, clipFolder));
        EXPECT_EQ(clip.m_entry.m_media.generated_from, file);
        EXPECT_EQ(clip.m_entry.m_media.title, base);
        if (c.folderText) {
            KrvMedia m = clip.m_entry.m_media;
            m.generated_from = drop;
            ASSERT_TRUE(clip.writeContentDbc(clipFolder + QStringLiteral("/content.dbc"), m));
        }
        // As the worker tells the window of the clip it made.
        w.myon_updated_db({ clipFolder });

        w.taskManager().setTaskCommand(ft->taskAt(0), QStringLiteral("DeleteTask"));
        w.processTaskCommands(false);
        ASSERT_EQ(w.taskManager().fullTaskCount(), 0);
        ASSERT_TRUE(taskFiles().isEmpty());

        w.OnCheckDropInFolder();
        w.OnCheckDropInFolder();
        w.OnCheckDropInFolder();
        EXPECT_TRUE(taskFiles().isEmpty());
        EXPECT_EQ(w.taskManager().fullTaskCount(), 0);
        EXPECT_NE(w.dbManager().findByFolder(clipFolder), nullptr) << "the watcher knows the clip";
        // Clean slate for the next case.
        QDir(clipFolder).removeRecursively();
    }
}

TEST_F(DropIn, FileReadiness)
{
    const QString file = m_profile.path() + QStringLiteral("/r.ts");
    ASSERT_TRUE(writeAll(file, "abc"));
    const struct {
        const char *name;
        QString path;
        std::function<void()> meanwhile;
        bool ready;
    } cases[] = {
        { "missing", m_profile.path() + QStringLiteral("/none.ts"), [] {}, false },
        { "steady", file, [] {}, true },
        { "grows", file, [&] { append(file, "d"); }, false },
        { "removed meanwhile", file, [&] { QFile::remove(file); }, false },
        { "a folder", m_profile.path(), [] {}, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> waits;
        const bool ready = isFileReady(c.path, [&](int ms) {
            waits.push_back(ms);
            c.meanwhile();
        });
        EXPECT_EQ(ready, c.ready);
    }
    std::vector<int> waits;
    ASSERT_TRUE(writeAll(file, "abc"));
    isFileReady(file, [&](int ms) { waits.push_back(ms); });
    EXPECT_EQ(waits, std::vector<int> { 3000 });
}

// A copy that pauses mid-file, as a slow or stalled writer does: the file
// keeps its size and time across passes while its writer still holds it
// open. It is taken only once the writer has written the rest and closed it.
TEST_F(DropIn, FileWhoseWriterPausesMidFileIsTakenOnlyOnceClosed)
{
    DropInWindow w;
    openDb(w);
    writeList({ entry(drop) });
    const QString file = drop + QStringLiteral("/Paused.ts");
    const QByteArray whole = readAll(s_clip);
    ASSERT_GT(whole.size(), 1000);
    const qsizetype half = whole.size() / 2;

    // The writer: the first half, then it waits for a line before the rest.
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import sys\n"
                           "src = open(sys.argv[1], 'rb').read()\n"
                           "out = open(sys.argv[2], 'wb')\n"
                           "out.write(src[:int(sys.argv[3])]); out.flush()\n"
                           "print('paused', flush=True)\n"
                           "sys.stdin.readline()\n"
                           "out.write(src[int(sys.argv[3]):]); out.close()\n"),
            s_clip, file, QString::number(half) });
    ASSERT_TRUE(writer.waitForStarted(30000));
    ASSERT_TRUE(writer.waitForReadyRead(60000));
    ASSERT_TRUE(writer.readLine().startsWith("paused"));
    ASSERT_EQ(QFileInfo(file).size(), half);

    for (int pass = 0; pass < 3; ++pass)
        w.OnCheckDropInFolder();
    EXPECT_TRUE(taskFiles().isEmpty());
    EXPECT_EQ(QFileInfo(file).size(), half);

    writer.write("go\n");
    writer.closeWriteChannel();
    ASSERT_TRUE(writer.waitForFinished(60000));
    ASSERT_EQ(writer.exitCode(), 0);
    ASSERT_EQ(readAll(file), whole);
    w.OnCheckDropInFolder();
    w.OnCheckDropInFolder();
    const QStringList written = taskFiles();
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(elementTexts(written[0], QStringLiteral("FILE")).value(0), file);
}

// A file whose import failed because it changed during the import is taken
// again once it settles; a failure with the file unchanged since is not
// retried, nor is a task that did not fail.
TEST_F(DropIn, FileChangedAfterItsImportFailedIsTakenAgain)
{
    const struct {
        const char *name;
        QString status;
        bool changedAfter;
        int tasks;
    } cases[] = {
        { "failed, changed after", QStringLiteral("Failed"), true, 2 },
        { "failed, unchanged since", QStringLiteral("Failed"), false, 1 },
        { "done, changed after", QStringLiteral("Done"), true, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolders();
        DropInWindow w;
        openDb(w);
        writeList({ entry(drop) });
        const QString file = put(QStringLiteral("Copied.ts"));
        setModified(file, QDateTime::currentDateTime().addSecs(-600));
        w.OnCheckDropInFolder();
        w.OnCheckDropInFolder();
        ASSERT_EQ(taskFiles().size(), 1);
        ASSERT_EQ(w.taskManager().fullTaskCount(), 1);
        w.taskManager().fullTaskAt(0)->status = c.status;
        // Written to while its import ran, after its task was made.
        if (c.changedAfter)
            setModified(file, QDateTime::currentDateTime().addSecs(60));
        w.OnCheckDropInFolder();
        w.OnCheckDropInFolder();
        EXPECT_EQ(taskFiles().size(), c.tasks);
        // The new task stands for the file from then on.
        w.OnCheckDropInFolder();
        w.OnCheckDropInFolder();
        EXPECT_EQ(taskFiles().size(), c.tasks);
    }
}

} // namespace

} // namespace dropin_test_unit
