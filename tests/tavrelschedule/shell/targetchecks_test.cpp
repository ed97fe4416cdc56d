// The checks of a transfer's target before its start, against the unit
// simulator (as a Korvel, Z4 or Vestaline unit) and the cinema-server
// simulator: what fails a step with which text, what leaves it pending, the
// bytes the unit receives, and what the transfer worker is handed.

#include "tasklist_fixture.h"

#include "transfer/transferthread.h"

#include "cinema_canned.h"
#include "cinema_sim.h"
#include "unit_sim.h"

#include "catalog.h"
#include "clipdb/cdb.h"
#include "devices/device.h"
#include "devices/devlink.h"
#include "settings/fileops.h"
#include "settings/report.h"
#include "srv_client.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

namespace targetchecks_test_unit {

using namespace tavrel::sim;
using namespace tavrel::test;

namespace {

using Result = MainWindow::TargetCheck;

// One mebibyte in bytes, as a 64-bit value so that clip sizes such as 50 * kMiB are computed and
// compared without narrowing.
constexpr qint64 kMiB = 1048576;
// Default of both ClipSpec and TransferStep. Since a clip folder is named title-UUID, a step with
// the default title and UUID points at the folder makeClip() creates by default.
const QString kUuid = QStringLiteral("0d3c6a3e-5f0e-4a44-9a55-0123456789ab");
// The UUID text of the cinema simulator's second asset.
const QString kAssetUuid = QStringLiteral("c0000000-0000-0000-0000-000000000002");

// A window whose fixed pauses are recorded and whose poll clock moves only
// with them, `clockScale` virtual milliseconds per millisecond waited.
class CheckWindow : public TestWindow
{
public:
    CheckWindow()
        : TestWindow(0)
    {
    }
    // The pauses asked for, in call order. Tests read the first one or count those of a certain
    // length, so a test that loops over cases clears the list before it looks.
    std::vector<int> waits;
    // Virtual milliseconds since the window was made. It is not reset between checks, so it adds
    // up over all of them.
    qint64 now = 0;
    // With 100, a wait of 200 ms moves the clock by 20 s, which lets a limit of many seconds run
    // out after a few polls.
    qint64 clockScale = 1;
    using MainWindow::m_pConvertThread;

protected:
    // Returns at once instead of sleeping. Moving the clock here is what lets a poll loop reach
    // its limit; with a clock that stood still, a loop waiting for a state that does not come
    // would not end.
    void waitMs(int ms) override
    {
        waits.push_back(ms);
        now += qint64(ms) * clockScale;
    }
    qint64 checkClockMs() override { return now; }
};

// The defaults describe a clip that passes the checks of every kind of unit used here, so a test
// changes just the fields it is about.
struct ClipSpec {
    QString title = QStringLiteral("Clip A");
    QString uuid = kUuid;
    // 10 is JPEG 2000; makeClip() labels any other value as uncompressed.
    int streamType = 8;
    // 1 means I-frames only. The Korvel test uses 0 and 2 as the long-GOP values that its 1.5
    // firmware refuses.
    int gop = 1;
    int standard = 0; // PAL, 25 frame/s
    int height = 576;
    // For uncompressed clips a value of 8 counts as 8-bit even when bitDepth says 10, as the board
    // and model cases show. For JPEG 2000 its low byte goes into the recording settings.
    int bitrate = 10;
    int bitDepth = 10;
    // For a stereoscopic clip, two frames count as one against the unit's default clip duration.
    int stereo = 0;
    int extLine = 0;
    int frames = 100;
    int drop = 0;
    // The space checks go by the real length of the file, not by a number in the description.
    qint64 videoBytes = 1000;
    qint64 audioBytes = 0; // no audio file
    // 1 passes without remark; 2 is the non-PCM case that makes a Z4 transfer go on with a
    // warning.
    int audioType = 1;
};

// A short control frame as it travels: group and data count, command, data,
// then the 8-bit sum of the bytes before it.
QByteArray ctlFrame(int group, quint8 command, const QByteArray &data = QByteArray())
{
    QByteArray f;
    // The count has four bits, so a short frame carries at most 15 data bytes. Group 0xA with an
    // eight-character clip ID starts with A8.
    f.append(char((group << 4) | int(data.size())));
    f.append(char(command));
    f.append(data);
    quint8 sum = 0;
    // The sum wraps at 256: for 61 BD 06 the bytes add up to 0x124, and 0x24 is sent.
    for (char c : f)
        sum = quint8(sum + quint8(c));
    f.append(char(sum));
    return f;
}

// fromHex() skips the blanks, so frames can be written as spaced byte pairs.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Gives both sides of a comparison as text, so that a mismatch prints the bytes legibly.
std::string hexOf(const QByteArray &b)
{
    return b.toHex(' ').toUpper().toStdString();
}

// Holds the parties of one check: the window that runs it, the worker that receives the result,
// the entry, the device and the two simulators. A test starts one simulator, builds a clip and a
// step from files, calls check(), then looks at the result, the step's log and report, the worker
// and the frames the unit received.
class TargetChecks : public TaskListShellTest
{
protected:
    void SetUp() override
    {
        // The base set-up goes first, because the inherited database folder is used right after
        // it.
        TaskListShellTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(db + QStringLiteral("/_Reports/Transfer")));
        window = std::make_unique<CheckWindow>();
        worker = std::make_unique<CTransferThread>();
        entry.title = QStringLiteral("Clip A");
        device.ip = QStringLiteral("127.0.0.1");
        device.login = QStringLiteral("operator");
        // A text that occurs nowhere else, so that a test can search the log and the report for
        // it.
        device.password = QStringLiteral("Pw-9f2c7e");
    }
    void TearDown() override
    {
        // A test that stops early at an ASSERT may leave the conversion thread marked busy and
        // pointing at a local entry that is already gone. Both are cleared before the window and
        // its threads are destroyed.
        if (window->m_pConvertThread) {
            window->m_pConvertThread->busyFlag = false;
            window->m_pConvertThread->setFullTask(nullptr);
        }
        // The worker may still point at the step of the finished test, so it goes first. The
        // window follows while the simulators are still running, and they are stopped last.
        worker.reset();
        window.reset(); // closes the links
        unit.stop();
        cinema.stop();
        TaskListShellTest::TearDown();
    }

    // A unit of that kind, reached over a control link.
    void startUnit(const UnitState &state)
    {
        // The state is set before the simulator starts, so the first request already meets the
        // right kind of unit.
        unit.state() = state;
        ASSERT_TRUE(unit.startUdp());
        // The port is known once the simulator runs, which is why the link is opened last. It
        // addresses the unit directly, independent of device.type, which the tests set on their
        // own.
        link = openLinkByAddress(QStringLiteral("127.0.0.1"), unit.port());
        ASSERT_NE(link, nullptr);
    }
    // A Z4 unit that passes all checks with the default clip; tests spoil one property at a time.
    static UnitState z4State()
    {
        UnitState s = UnitState::forKind(UnitKind::Z4);
        // The lowest firmware version that is accepted.
        s.version95 = "4.66f";
        s.sdiVersion = "J2K 2.0";
        s.productName = "Z4HD";
        s.clipListEntries = true;
        // An acknowledged creation really adds the clip to the unit's list. Tests that run several
        // cases on one unit therefore clear the list in between, or the clip ID would count as
        // taken.
        s.createMakesClip = true;
        // Each byte gets a value of its own, 11 to 1E, so a test can tell which bytes were carried
        // over from the unit and which were replaced.
        for (int i = 0; i < 14; ++i)
            s.pages[8].append(char(0x11 + i)); // page bytes 0-13
        return s;
    }
    // Type 3 is the usual Z4 device here; the last test passes 2 to run the same unit as the other
    // Z4 type.
    void startZ4(const UnitState &state = z4State(), int type = 3)
    {
        device.type = type;
        startUnit(state);
    }
    void startCinema()
    {
        device.type = 4;
        // The replies are in place before the server accepts connections, and the port is read
        // after the start. A test that wants another reply, as setDiskUsage() does, replaces the
        // handler afterwards.
        installCannedReplies(cinema, canned);
        ASSERT_TRUE(cinema.start());
        device.serverPort = cinema.port();
    }
    // The data disk as the cinema server reports it.
    void setDiskUsage(uint64_t available, uint64_t third)
    {
        // The two numbers are captured by value, because the handler runs long after this function
        // has returned.
        cinema.setHandler(ID_CMD_GETDATADISKSPACEUSAGE, [=](const void *, void *reply) {
            auto *r = static_cast<REPLY_GETDATADISKSPACEUSAGE *>(reply);
            // The total differs from the available count, so mixing up the two would change the
            // result: 13240 available gives a total of 26481.
            r->total = available * 2 + 1;
            r->available = available;
            r->u64_a = third;
            return 0;
        });
    }

    // The clip folder in the database: content.dbc and essence files of the
    // sizes asked for (sparse).
    QString makeClip(const ClipSpec &c)
    {
        // The folder name is title, hyphen, UUID. The import tests depend on this form, since such
        // a step has its clip looked up by title and UUID.
        const QString folder = db + u'/' + c.title + u'-' + c.uuid;
        EXPECT_TRUE(QDir().mkpath(folder));
        KrvMedia m;
        m.title = c.title;
        m.enc_type = c.streamType == 10 ? QStringLiteral("JPEG 2000") : QStringLiteral("UNCOMP");
        m.stream_type = c.streamType;
        m.mpeg_gop_struct = c.gop;
        m.video_standard = c.standard;
        m.video_width = 720;
        m.video_height = c.height;
        m.video_bitrate = c.bitrate;
        m.bit_precision = c.bitDepth;
        m.dual3d = c.stereo;
        m.z4_extended_line = c.extLine;
        m.video_frames = c.frames;
        m.timecode_drop = c.drop;
        // File names are stored without a folder; they belong to the clip folder they are created
        // in.
        m.video_path = c.title + QStringLiteral(".v");
        // resize() gives the file its length without writing data, so a clip of 50 MiB costs
        // hardly any time.
        const auto sized = [&](const QString &name, qint64 bytes) {
            QFile f(folder + u'/' + name);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            EXPECT_TRUE(f.resize(bytes));
        };
        sized(m.video_path, c.videoBytes);
        // Without audio bytes the audio fields stay at their defaults and no file is made, so the
        // description and the folder agree.
        if (c.audioBytes > 0) {
            m.audio_path = c.title + QStringLiteral(".a");
            m.audio_frames = c.frames;
            m.audio_tracks = 2;
            m.audio_type = c.audioType;
            sized(m.audio_path, c.audioBytes);
        }
        // The description is written last, from the finished media record. Failures use EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        myCDB cdb;
        cdb.m_entry.m_uuid = c.uuid;
        cdb.m_entry.m_oid = QStringLiteral("CLIP0001");
        QString error;
        EXPECT_TRUE(cdb.writeContentDbc(folder + QStringLiteral("/content.dbc"), m, &error)) << error.toStdString();
        return folder;
    }

    // What varies between the steps; the rest of the task file is fixed in makeStep(). The
    // defaults match those of ClipSpec, so a plain step fits a plain clip.
    struct TransferStep {
        QString type = QStringLiteral("Transfer");
        QStringList files;
        // The clip ID on the unit, eight characters long; shorter ones are padded on the way.
        QString oid = QStringLiteral("CLIP0001");
        // For an import step, title and UUID decide which clip folder is sent, and the source file
        // does not.
        QString title = QStringLiteral("Clip A");
        QString uuid = kUuid;
        QString z4Offset; // empty: none
    };
    // A transfer step read from its task file, as the task list has it.
    std::unique_ptr<CTask> makeStep(const TransferStep &s)
    {
        // The header names iso-8859-1, so the values are written with toLatin1(); markup
        // characters are escaped first.
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<TASK>\r\n";
        const auto el = [&xml](const char *tag, const QString &v) {
            xml += QByteArray("<") + tag + ">" + v.toHtmlEscaped().toLatin1() + "</" + tag + ">\r\n";
        };
        // One report and one log per step.
        ++m_steps;
        // The counter fills seven digits, so step 12 ends in 0000012. A repeated identifier would
        // mix the logs and reports of two steps.
        el("IDENTIFIER", QStringLiteral("2026121701%1").arg(m_steps, 7, 10, QLatin1Char('0')));
        el("ISSUER", globalSettings().hostName());
        el("TYPE", s.type);
        el("EXTRA_STATUS", QStringLiteral("Idle"));
        el("TASK_PRIORITY", QStringLiteral("Normal"));
        xml += "<SOURCES>\r\n";
        for (const QString &f : s.files) {
            xml += "<SOURCE>\r\n";
            el("FILE", f);
            el("TYPE", QStringLiteral("Database"));
            xml += "</SOURCE>\r\n";
        }
        xml += "</SOURCES>\r\n<DESTINATION>\r\n";
        el("DEST_FOLDER", db + u'/');
        el("DEST_FOLDER_IS_NOT_DB", QStringLiteral("0"));
        el("TITLE", s.title);
        el("UUID", s.uuid);
        el("OID", s.oid);
        xml += "</DESTINATION>\r\n<PROFILE_V2>\r\n";
        el("NAME", QStringLiteral("Profile A"));
        xml += "<ENCODING_PREF>\r\n";
        el("VIDEO_CODEC", QStringLiteral("MPEG2"));
        xml += "</ENCODING_PREF>\r\n</PROFILE_V2>\r\n<TRANSFER>\r\n";
        el("IP", QStringLiteral("127.0.0.1"));
        // The element is left out when there is no offset. An offset of zero is a case of its own
        // and is written.
        if (!s.z4Offset.isEmpty())
            el("Z4_OFFSET", s.z4Offset);
        xml += "</TRANSFER>\r\n</TASK>\r\n";
        const QString path = tasks + QStringLiteral("/[MPEG2]%1.xml").arg(m_steps);
        EXPECT_TRUE(writeAll(path, xml));
        // The step is read back from the file instead of being filled in by hand, so its log,
        // report and fields come from the same reader the program uses.
        auto task = std::make_unique<CTask>();
        EXPECT_TRUE(task->readTaskFile(path)) << task->errorText.toStdString();
        return task;
    }
    // The common case: a plain transfer of one clip folder. Steps with an offset, several sources
    // or another type go through makeStep() directly.
    std::unique_ptr<CTask> transferOf(const QString &clipFolder, const QString &oid = QStringLiteral("CLIP0001"))
    {
        TransferStep s;
        s.files = QStringList { clipFolder };
        s.oid = oid;
        return makeStep(s);
    }

    // In the cinema-server tests the link is still null, since that server is reached over the
    // address and port in the device.
    Result check(CTask &task)
    {
        return window->checkTransferTarget(&entry, &task, worker.get(), &device, link);
    }

    // Reads the file anew on each call, so a test sees what has reached the disk up to then.
    static QString logOf(const CTask &task) { return QString::fromLatin1(readAll(task.log->path())); }
    static QString reportOf(const CTask &task) { return QString::fromLatin1(readAll(task.report->path())); }
    static QString lastLine(const CTask &task)
    {
        // Lines end in CR LF. Skipping empty parts keeps the text after the final line end from
        // counting as the last line.
        QStringList lines = reportOf(task).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    }
    // Uses the report's own formatting, so the tests depend on text and status but not on how the
    // line is padded.
    static QString line(const QString &status, const QString &text)
    {
        return CReport::statusLine(text, QStringLiteral("..."), QStringLiteral(" "), status);
    }
    // A failed step: its last report line, its log's error line, its status.
    static void expectFailed(const CTask &task, const QString &text)
    {
        // The three places must agree: the step's status, the last line of the report and the red
        // line in the log. The log text is accepted either HTML-escaped or plain.
        EXPECT_EQ(task.status, QStringLiteral("Failed"));
        EXPECT_EQ(lastLine(task).toStdString(), line(QStringLiteral("Failed"), text).toStdString());
        EXPECT_TRUE(logOf(task).contains(QStringLiteral("<font color=\"#ff0000\">") + text.toHtmlEscaped()) ||
                    logOf(task).contains(QStringLiteral("<font color=\"#ff0000\">") + text))
            << logOf(task).toStdString();
    }

    // Frames the unit received with that group/count byte and command.
    std::vector<QByteArray> framesOf(quint8 first, quint8 command) const
    {
        std::vector<QByteArray> out;
        // The size is tested first, because both leading bytes are read. The first byte holds
        // group and data count, so A8 18 finds status requests with an eight-character ID.
        for (const QByteArray &f : unit.received())
            if (f.size() >= 2 && quint8(f[0]) == first && quint8(f[1]) == command)
                out.push_back(f);
        return out;
    }
    int countOf(quint8 first, quint8 command) const { return int(framesOf(first, command).size()); }
    // Compares the bytes exactly, so an ID in another letter case does not count as present.
    bool unitHasClip(const QByteArray &id)
    {
        for (const SimClip &c : unit.state().clips)
            if (c.id == id)
                return true;
        return false;
    }

    std::unique_ptr<CheckWindow> window;
    std::unique_ptr<CTransferThread> worker;
    CFullTask entry;
    CDevice device;
    UnitSim unit;
    CinemaSim cinema;
    CannedServer canned;
    // Not owned by the fixture; it is closed along with the window in TearDown().
    DeviceLink *link = nullptr;

private:
    // Starts at 0 in each test, since the test framework makes a new fixture object for each.
    int m_steps = 0;
};

// ------------------------------------------------------------ the clip

TEST_F(TargetChecks, MissingOrUnreadableClipFailsWithItsLocation)
{
    // The clip is looked up before the unit is contacted. In all three cases the step fails with
    // the folder that was tried, and the worker gets neither the step nor a database.
    const QString clip = makeClip(ClipSpec {});
    const QString empty = db + QStringLiteral("/Empty-") + kUuid;
    ASSERT_TRUE(QDir().mkpath(empty));
    const QString gone = db + QStringLiteral("/Gone-") + kUuid;
    // A working unit is connected on purpose: an empty list of received frames then shows that it
    // was not asked, not that it could not be.
    startUnit(UnitState::forKind(UnitKind::Vestaline));
    device.type = 5;

    struct Case {
        const char *name;
        QString type;
        QString file;
        QString title;
        QString expected;
        QString debug;
    };
    // The folder comes from the step's title, "Imported", while the message names "Clip A", the
    // title of the entry.
    const QString imported = db + QStringLiteral("/Imported-") + kUuid;
    const std::vector<Case> cases = {
        { "deleted transfer source", QStringLiteral("Transfer"), gone, QStringLiteral("Clip A"),
            QStringLiteral("Error: Unable to find database for Clip A (location %1).").arg(gone),
            QStringLiteral("Debug: Cannot find database for Clip A") },
        { "folder without description", QStringLiteral("Transfer"), empty, QStringLiteral("Clip A"),
            QStringLiteral("Error: Failed to scan database for Clip A (location %1).").arg(empty),
            QStringLiteral("Debug: Failed to read database for Clip A") },
        { "import not made", QStringLiteral("Import_and_transfer"), clip, QStringLiteral("Imported"),
            QStringLiteral("Error: Unable to find database for Clip A (location %1).").arg(imported),
            QStringLiteral("Debug: Cannot find database for Clip A") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TransferStep s;
        s.type = c.type;
        s.files = QStringList { c.file };
        s.title = c.title;
        auto task = makeStep(s);
        // Drops the frames of the link's opening and of earlier cases, which would spoil the check
        // for silence.
        unit.clearReceived();
        EXPECT_EQ(check(*task), Result::Failed);
        expectFailed(*task, c.expected);
        EXPECT_TRUE(logOf(*task).contains(QStringLiteral("<font color=\"#00ff00\">") + c.debug)) << logOf(*task).toStdString();
        EXPECT_TRUE(worker->databases.isEmpty());
        EXPECT_EQ(worker->task(), nullptr);
        EXPECT_TRUE(unit.received().empty()); // the unit is not asked
    }
}

TEST_F(TargetChecks, EverySourceIsHandedToTheWorkerWithTheStepAndTheUnitsAccount)
{
    ClipSpec a;
    const QString first = makeClip(a);
    ClipSpec b;
    b.title = QStringLiteral("Clip B");
    const QString second = makeClip(b);
    startUnit(UnitState::forKind(UnitKind::Vestaline));
    device.type = 5;

    TransferStep s;
    s.files = QStringList { first, second };
    auto task = makeStep(s);
    task->resumeFrame = 50; // the clip ID is free on the unit: nothing to resume
    // The list must be rebuilt and not extended: two sources have to give two databases, not
    // three. The warnings, in contrast, are kept.
    worker->databases.append(myCDB()); // left from an earlier preparation
    worker->warnings << QStringLiteral("kept");

    EXPECT_EQ(check(*task), Result::Passed);
    EXPECT_EQ(worker->task(), task.get());
    // ASSERT, because the next lines index into the list. The databases must stand in the order of
    // the step's sources.
    ASSERT_EQ(worker->databases.size(), 2);
    EXPECT_EQ(worker->databases[0].m_entry.m_folder, first);
    EXPECT_EQ(worker->databases[1].m_entry.m_folder, second);
    EXPECT_EQ(worker->databases[1].m_entry.m_media.title, QStringLiteral("Clip B"));
    EXPECT_EQ(worker->warnings, QStringList { QStringLiteral("kept") });
    EXPECT_EQ(task->resumeFrame, -1);
    // On this kind of unit a passed check leaves the step pending; on a Z4 unit the creation of
    // the clip already sets it to running.
    EXPECT_EQ(task->status, QStringLiteral("Pending"));
    // Both clips' IDs were asked for; the password went nowhere.
    EXPECT_EQ(countOf(0xA8, 0x18), 2);
    EXPECT_FALSE(logOf(*task).contains(device.password));
    EXPECT_FALSE(reportOf(*task).contains(device.password));
}

TEST_F(TargetChecks, ImportAndTransferSendsTheClipTheImportMade)
{
    const QString clip = makeClip(ClipSpec {});
    startUnit(UnitState::forKind(UnitKind::Vestaline));
    device.type = 5;
    TransferStep s;
    s.type = QStringLiteral("Import_and_transfer");
    // A source that does not exist shows that the check does not look at the import's input, just
    // at the clip made from it.
    s.files = QStringList { QStringLiteral("/nowhere/source.ts") };
    auto task = makeStep(s);
    EXPECT_EQ(check(*task), Result::Passed);
    ASSERT_EQ(worker->databases.size(), 1);
    // Compared as canonical paths, since the same folder may be spelled differently, for example
    // with a doubled slash.
    EXPECT_EQ(QDir(worker->databases[0].m_entry.m_folder).canonicalPath(), QDir(clip).canonicalPath());
}

// ------------------------------------------------------------ cinema server

TEST_F(TargetChecks, CinemaServerHoldingTheClipsUuidRefusesIt)
{
    ClipSpec c;
    // The clip gets the server's UUID while the step keeps its default one, so the refusal must
    // come from the clip's own description.
    c.uuid = kAssetUuid;
    const QString clip = makeClip(c);
    startCinema();
    auto task = transferOf(clip);
    EXPECT_EQ(check(*task), Result::Failed);
    expectFailed(*task, QStringLiteral("Error: Clip Clip A already exists on device 127.0.0.1."));
    EXPECT_TRUE(worker->databases.isEmpty());
}

TEST_F(TargetChecks, CinemaServerThatDropsTheFirstConnectionPassesOnTheSecond)
{
    const QString clip = makeClip(ClipSpec {});
    startCinema();
    // The second attempt meets a healthy server, so one failed attempt must leave neither an error
    // nor a second database behind.
    cinema.dropConnections(2); // the probe and the connection of the first attempt
    auto task = transferOf(clip);
    EXPECT_EQ(check(*task), Result::Passed);
    EXPECT_EQ(worker->databases.size(), 1);
    EXPECT_EQ(worker->task(), task.get());
}

TEST_F(TargetChecks, UnreachableCinemaServerFailsAfterTwoAttempts)
{
    const QString clip = makeClip(ClipSpec {});
    // A port nobody listens on.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address has port 0, which makes bind() pick a free port. getsockname() reads its
    // number, and closing the socket leaves a port where a connection is refused.
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(s);
    device.type = 4;
    device.serverPort = ntohs(a.sin_port);
    auto task = transferOf(clip);
    EXPECT_EQ(check(*task), Result::Failed);
    expectFailed(*task, QStringLiteral("Error: Failed to connect to 127.0.0.1"));
}

// A server that answers the asset list with a length of 0xFFFFFF and then
// one byte just inside each read's wait: each attempt ends at the client's
// time limit (shortened here through the environment), the step fails.
TEST_F(TargetChecks, TricklingCinemaServerFailsWithinTheTimeLimit)
{
    const QString clip = makeClip(ClipSpec {});
    startCinema();
    cinema.setFault(CinemaSim::Fault::Trickle);
    // Each byte comes 300 ms after the one before, well within a limit of 1000 ms. A limit per
    // read would thus not end the exchange; the limit on the whole exchange has to.
    cinema.setTrickle(300);
    ::setenv(SRV_EXCHANGE_TIMEOUT_ENV, "1000", 1);
    auto task = transferOf(clip);
    QElapsedTimer clock;
    clock.start();
    // EXPECT and not ASSERT: the test must go on to the line that removes the environment
    // variable, or the short limit would stay in force for later tests.
    EXPECT_EQ(check(*task), Result::Failed);
    const qint64 ms = clock.elapsed();
    ::unsetenv(SRV_EXCHANGE_TIMEOUT_ENV);
    expectFailed(*task, QStringLiteral("Error: Failed to retrieve ASSET list"));
    // Two attempts, each up to its limit and one read past it.
    EXPECT_GE(ms, 2000);
    EXPECT_LT(ms, 5000);
    // Shows that the slow reply was really reached and that the step did not fail earlier for
    // another reason.
    EXPECT_GT(cinema.trickledBytes(), 0);
}

TEST_F(TargetChecks, CinemaServerSpaceCountsEveryFileInBytesAgainstTheAvailableCount)
{
    struct Case {
        const char *name;
        qint64 video;
        qint64 audio;
        uint64_t available;
        Result result;
    };
    // 10240 bytes must stay free on top of the files. A clip of 3000 bytes needs 13240, so 13239
    // is refused. With 500 bytes of audio it needs 13740, so 13240 is no longer enough.
    const std::vector<Case> cases = {
        { "fits exactly", 3000, 0, 3000 + 10240, Result::Passed },
        { "one byte short", 3000, 0, 3000 + 10239, Result::Failed },
        { "audio file counts", 3000, 500, 3000 + 10240, Result::Failed },
        { "audio file fits", 3000, 500, 3500 + 10240, Result::Passed },
    };
    // The canned replies are installed once, before the loop. Each case then replaces the disk
    // reply on the running server.
    startCinema();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClipSpec spec;
        spec.videoBytes = c.video;
        spec.audioBytes = c.audio;
        const QString clip = makeClip(spec);
        // The third count of the reply is not the free space.
        setDiskUsage(c.available, 0);
        auto task = transferOf(clip);
        EXPECT_EQ(check(*task), c.result);
        if (c.result == Result::Failed)
            expectFailed(*task, QStringLiteral("Error: Not enough space on destination device 127.0.0.1."));
        // All cases use the same folder name, so it is removed to keep an audio file of one case
        // out of the next.
        QDir(clip).removeRecursively();
    }
}

// ------------------------------------------------------------ Korvel

TEST_F(TargetChecks, KorvelFirmwareRefusesLongGopClipsOnlyOn15x)
{
    struct Case {
        const char *version;
        int gop;
        Result result;
        bool warning;
    };
    // Versions starting with "1.5." or "5." refuse anything but I-frame clips, and "5." alone is
    // enough. "2.5.0-1" passes although it contains ".5.". Without a readable number the clip
    // passes with a warning, in contrast to the Z4 check, which fails then.
    const std::vector<Case> cases = {
        { "1.5.3-2", 0, Result::Failed, false },
        { "5.0.1-1", 0, Result::Failed, false },
        { "5.", 0, Result::Failed, false },
        { "1.5.", 2, Result::Failed, false },
        { "1.5.3-2", 1, Result::Passed, false }, // I-frame only
        { "1.4.27-67", 0, Result::Passed, false },
        { "2.5.0-1", 0, Result::Passed, false },
        { "rev B", 0, Result::Passed, true }, // no number to compare
        { "1", 0, Result::Passed, true },
    };
    startUnit(UnitState::forKind(UnitKind::Korvel));
    device.type = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        SCOPED_TRACE(c.gop);
        ClipSpec spec;
        spec.gop = c.gop;
        const QString clip = makeClip(spec);
        // Changed on the running unit; it takes effect because each check asks for the version
        // again.
        unit.state().version95 = c.version;
        auto task = transferOf(clip);
        // Removes what is in the log so far, so a warning found afterwards comes from this check.
        QFile::remove(task->log->path());
        EXPECT_EQ(check(*task), c.result);
        if (c.result == Result::Failed)
            expectFailed(*task, QStringLiteral("Error: Cannot transfer non I-only encoded file with Korvel firmware 1.5.x."));
        EXPECT_EQ(logOf(*task).contains(QStringLiteral("Warning : Unable to read the firmware version of device 127.0.0.1.")),
            c.warning);
        QDir(clip).removeRecursively();
    }
}

TEST_F(TargetChecks, KorvelSpaceCountsEveryFileInBytesWithOneMebibyteToSpare)
{
    struct Case {
        const char *name;
        qint64 video;
        qint64 audio;
        bool refuseDiskQuery;
        Result result;
    };
    // 3 MiB are free and one must be left, so 2097152 bytes fit and 2097153 do not, whether in one
    // file or in two. If the unit refuses the question, the check is skipped and even 50 MiB pass.
    const std::vector<Case> cases = {
        { "fits", 2 * kMiB, 0, false, Result::Passed },
        { "one byte over", 2 * kMiB + 1, 0, false, Result::Failed },
        { "audio file counts", kMiB, kMiB + 1, false, Result::Failed },
        { "no free space answer", 50 * kMiB, 0, true, Result::Passed },
    };
    UnitState s = UnitState::forKind(UnitKind::Korvel);
    s.diskFreeMiB = 3;
    startUnit(s);
    device.type = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes back the fixed refusal of an earlier case, so the unit answers from its state
        // again.
        unit.clearReplies();
        if (c.refuseDiskQuery)
            unit.setReply(hex("61 BD 06"), UnitSim::nak());
        ClipSpec spec;
        spec.videoBytes = c.video;
        spec.audioBytes = c.audio;
        const QString clip = makeClip(spec);
        auto task = transferOf(clip);
        EXPECT_EQ(check(*task), c.result);
        if (c.result == Result::Failed)
            expectFailed(*task, QStringLiteral("Error: Not enough space on destination device 127.0.0.1."));
        QDir(clip).removeRecursively();
    }
}

TEST_F(TargetChecks, ClipIdWalk)
{
    struct Case {
        const char *name;
        int unitType;
        std::vector<QByteArray> listed;
        quint8 state; // clip status of the listed clips
        int statusByte; // the status reply's data byte 0 for T's clip ID; -1: the unit's own answer
        qint64 resumeFrame;
        Result result;
        qint64 resumeAfter;
    };
    // The unit is asked for the ID's status first, then its clip list is read. A status that
    // reports no clip sets the resume frame to -1; the list can still refuse the ID, also in
    // another letter case. So "clip0001" fails with -1, while an ID the status itself reports as
    // taken fails with the frame kept at 100. Status 3 counts as taken on Korvel but not on
    // Vestaline.
    const std::vector<Case> cases = {
        { "free", 0, { "OTHER001", "OTHER002" }, 1, -1, 7, Result::Passed, -1 },
        { "taken", 0, { "OTHER001", "CLIP0001" }, 1, -1, 0, Result::Failed, 0 },
        { "taken, resume frame set, Korvel", 0, { "CLIP0001" }, 1, -1, 100, Result::Failed, 100 },
        { "listed in other case", 0, { "OTHER001", "clip0001" }, 1, -1, 100, Result::Failed, -1 },
        { "listed, status says gone", 0, { "CLIP0001" }, 0, -1, 100, Result::Failed, -1 },
        { "status 3 on a Korvel unit", 0, {}, 1, 3, 0, Result::Failed, 0 },
        { "status 3 on a Vestaline unit", 5, {}, 1, 3, 0, Result::Passed, -1 },
    };
    UnitState s = UnitState::forKind(UnitKind::Korvel);
    s.clipListEntries = true;
    startUnit(s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the device type changes; the simulator stays a Korvel unit. The different outcome
        // for status 3 thus comes from the configured type.
        device.type = c.unitType;
        unit.clearReplies();
        unit.clearReceived();
        unit.state().clips.clear();
        for (const QByteArray &id : c.listed) {
            SimClip clip;
            clip.id = id;
            clip.clipState = c.state;
            unit.state().clips.push_back(clip);
        }
        // The key is the request without its sum byte. The reply carries one data byte, the status
        // under test.
        if (c.statusByte >= 0)
            unit.setReply(hex("A8 18") + "CLIP0001", UnitSim::frame(7, 0x18, QByteArray(1, char(c.statusByte))));
        const QString clip = makeClip(ClipSpec {});
        auto task = transferOf(clip);
        task->resumeFrame = c.resumeFrame;
        EXPECT_EQ(check(*task), c.result);
        // Checked after a failure too, since the step keeps this value for a later attempt.
        EXPECT_EQ(task->resumeFrame, c.resumeAfter);
        if (c.result == Result::Failed)
            expectFailed(*task, QStringLiteral("Error: Clip ID CLIP0001 already exists on device 127.0.0.1."));
        if (std::string(c.name) == "free") {
            // The whole list was read: the first entry, then one "next" per
            // further entry and one for the end.
            EXPECT_EQ(countOf(0xA0, 0x14), 1);
            // For two entries: one "next" brings the second, another finds the end.
            EXPECT_EQ(countOf(0xA0, 0x15), 2);
            EXPECT_EQ(hexOf(framesOf(0xA8, 0x18).at(0)), hexOf(ctlFrame(0xA, 0x18, "CLIP0001")));
        }
    }
}

// A "next" that the unit refuses, or answers with a frame of the right
// command but no entry, ends the walk.
TEST_F(TargetChecks, ClipListEndsWhenTheUnitHasNoNextEntry)
{
    // Both replies mean "no more entries" and not an error: the check passes with the one entry
    // read so far.
    const struct {
        const char *name;
        QByteArray reply;
    } cases[] = {
        { "refused", UnitSim::nak() },
        { "empty", UnitSim::frame(7, 0x15) },
    };
    UnitState s = UnitState::forKind(UnitKind::Korvel);
    s.clipListEntries = true;
    SimClip other;
    other.id = "OTHER001";
    s.clips.push_back(other);
    startUnit(s);
    device.type = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unit.clearReceived();
        // Replaces the reply of the case before, as it is set for the same request.
        unit.setReply(hex("A0 15"), c.reply);
        const QString clip = makeClip(ClipSpec {});
        auto task = transferOf(clip);
        EXPECT_EQ(check(*task), Result::Passed);
        // One request exactly: the end is neither asked for again nor mistaken for a further
        // entry.
        EXPECT_EQ(countOf(0xA0, 0x15), 1);
    }
}

TEST_F(TargetChecks, ShortClipIdTravelsBlankPadded)
{
    UnitState s = z4State();
    startZ4(s);
    const QString clip = makeClip(ClipSpec {});
    // "ab" gets six blanks to fill the eight characters of an ID. The padded form must be the same
    // in the status request, the creation and the report, or the unit would be asked about one
    // clip and make another.
    auto task = transferOf(clip, QStringLiteral("ab"));
    EXPECT_EQ(check(*task), Result::Passed);
    EXPECT_EQ(hexOf(framesOf(0xA8, 0x18).at(0)), hexOf(ctlFrame(0xA, 0x18, "ab      ")));
    EXPECT_EQ(hexOf(framesOf(0xA8, 0x02).at(0)), hexOf(ctlFrame(0xA, 0x02, "ab      ")));
    EXPECT_TRUE(reportOf(*task).contains(line(QStringLiteral("Running"), QStringLiteral("Creating new clip ID ab      ..."))));
}

// ------------------------------------------------------------ Z4

TEST_F(TargetChecks, Z4FirmwareBelow466fIsRefused)
{
    struct Case {
        QByteArray version;
        Result result;
    };
    // The order is by number and then by letter: 4.66e is below 4.66f, 4.70a above it. A version
    // that is too short or missing counts as too old.
    const std::vector<Case> cases = {
        { "4.66e", Result::Failed },
        { "4.66f", Result::Passed },
        { "4.70a", Result::Passed },
        { "5.01a", Result::Passed },
        { "4.66", Result::Failed }, // four characters: no version to compare
        { "", Result::Failed },
    };
    startZ4();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version.toStdString());
        unit.state().version95 = c.version;
        // A passed case has created CLIP0001 on the unit; left there, it would make the next case
        // fail as taken.
        unit.state().clips.clear();
        unit.clearReceived();
        const QString clip = makeClip(ClipSpec {});
        auto task = transferOf(clip);
        EXPECT_EQ(check(*task), c.result);
        if (c.result == Result::Failed) {
            expectFailed(*task,
                QStringLiteral("Error: Please upgrade to Z4 firmware version 4.66f or higher to get this feature available."));
            // The refusal must come before anything on the unit is changed: no settings are
            // written and no clip is created.
            EXPECT_EQ(countOf(0x4D, 0xC0), 0); // settings untouched
            EXPECT_EQ(countOf(0xA8, 0x02), 0);
        }
    }
}

TEST_F(TargetChecks, Z4BoardAndModelLimits)
{
    struct Case {
        const char *name;
        QByteArray sdi;
        QByteArray product;
        int streamType;
        int bitrate;
        int bitDepth;
        int height;
        QString error; // empty: passes
    };
    const QString noJ2k = QStringLiteral("Error: Failed to find J2K card on destination device 127.0.0.1. Database may "
                                         "be not compatible with destination device.");
    const QString only8 = QStringLiteral("Error: Device 127.0.0.1 supports only uncompressed 8 bits.");
    const QString onlySd = QStringLiteral("Error: Device 127.0.0.1 supports only SD video formats.");
    // The board matters for JPEG 2000 (stream type 10) alone, and texts such as "no j2k board"
    // count as no board although they contain the name. The 8-bit model accepts a clip if either
    // depth or bit rate is 8. The SD model refuses 720 lines and accepts 576. Model names match in
    // any letter case.
    const std::vector<Case> cases = {
        { "J2K board", "J2K 2.0", "Z4HD", 10, 3, 10, 1080, QString() },
        { "no J2K board", "no j2k board", "Z4HD", 10, 3, 10, 1080, noJ2k },
        { "no SDI answer", "", "Z4HD", 10, 3, 10, 1080, noJ2k },
        { "uncompressed without J2K board", "No J2K", "Z4HD", 8, 10, 10, 1080, QString() },
        { "8-bit model, 10-bit clip", "", "Z4B8", 8, 10, 10, 576, only8 },
        { "8-bit model, 8-bit depth", "", "Z4B8", 8, 10, 8, 1080, QString() },
        { "8-bit model, bit rate 8", "", "z4b8", 8, 8, 10, 576, QString() },
        { "SD model, HD clip", "", "z4sd", 8, 10, 10, 1080, onlySd },
        { "SD model, 720 lines", "", "Z4SD", 8, 10, 10, 720, onlySd },
        { "SD model, SD clip", "", "Z4SD", 8, 10, 10, 576, QString() },
    };
    startZ4();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty text stands for a unit that gives no answer to this question.
        unit.state().sdiVersion = c.sdi;
        unit.state().productName = c.product;
        unit.state().clips.clear();
        unit.clearReceived();
        ClipSpec spec;
        spec.streamType = c.streamType;
        spec.bitrate = c.bitrate;
        spec.bitDepth = c.bitDepth;
        spec.height = c.height;
        const QString clip = makeClip(spec);
        auto task = transferOf(clip);
        EXPECT_EQ(check(*task), c.error.isEmpty() ? Result::Passed : Result::Failed);
        if (!c.error.isEmpty()) {
            expectFailed(*task, c.error);
            // All of these limits are checked before the recording settings are written and before
            // the clip is created.
            EXPECT_EQ(countOf(0x4D, 0xC0), 0);
            EXPECT_FALSE(unitHasClip("CLIP0001"));
        }
        QDir(clip).removeRecursively();
    }
}

TEST_F(TargetChecks, Z4RecordingSettingsAreWrittenAsPageEight)
{
    // Page 8 on the unit: page bytes 0-13 are 11 12 ... 1E. The write
    // carries the page number and page bytes 0-11.
    struct Case {
        const char *name;
        ClipSpec clip;
        const char *pageBytes;
    };
    ClipSpec j2k;
    j2k.streamType = 10;
    // More than one byte on purpose: 0x103 has to arrive as 03.
    j2k.bitrate = 0x103; // low byte 3
    j2k.bitDepth = 10;
    j2k.stereo = 1;
    j2k.standard = 5;
    ClipSpec uncompressed;
    uncompressed.streamType = 8;
    uncompressed.extLine = 1;
    uncompressed.standard = 2;
    uncompressed.drop = 1;
    ClipSpec eightBit;
    eightBit.streamType = 8;
    eightBit.bitrate = 8;
    eightBit.bitDepth = 8;
    // Bytes 6, 8 and 11 keep the unit's own values 17, 19 and 1C; the other positions are set by
    // the check. The third byte is 1 for a stereoscopic JPEG 2000 clip and also for an
    // uncompressed one with extended lines. The first is the bit rate's low byte for JPEG 2000,
    // else 1 for 10 bits and 0 for 8.
    const std::vector<Case> cases = {
        //                           rate std  3D  cs  dep aud  k   drp  k  flg smp hdr
        { "JPEG 2000 3D", j2k, "03 05 01 00 01 08 17 00 19 00 00 1C" },
        { "10-bit, extended lines", uncompressed, "01 02 01 00 00 08 17 01 19 00 00 1C" },
        { "8-bit", eightBit, "00 00 00 00 00 08 17 00 19 00 00 1C" },
    };
    startZ4();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unit.state().clips.clear();
        // The write of the case before has replaced the page with its own 12 bytes, so the known
        // values are laid down again.
        unit.state().pages[8].clear();
        for (int i = 0; i < 14; ++i)
            unit.state().pages[8].append(char(0x11 + i));
        unit.clearReceived();
        // The first recorded pause must belong to this case.
        window->waits.clear();
        const QString clip = makeClip(c.clip);
        auto task = transferOf(clip);
        ASSERT_EQ(check(*task), Result::Passed);
        const QByteArray page = hex(c.pageBytes);
        const auto writes = framesOf(0x4D, 0xC0);
        ASSERT_EQ(writes.size(), 1u);
        // 13 data bytes, the page number and 12 page bytes, give the leading byte 4D.
        EXPECT_EQ(hexOf(writes[0]), hexOf(ctlFrame(4, 0xC0, QByteArray(1, 8) + page)));
        EXPECT_EQ(hexOf(unit.state().pages[8]), hexOf(page));
        ASSERT_FALSE(unit.state().appliedPages.empty());
        EXPECT_EQ(unit.state().appliedPages.back(), 8);
        // Refreshed and read after the pause, before the write.
        EXPECT_EQ(window->waits.at(0), 1000);
        const auto received = unit.received();
        // Gives the position of the first equal frame, or the end if there is none; a frame
        // missing on the left of a comparison thus makes it fail. Both iterators come from the one
        // copy taken above.
        const auto at = [&](const QByteArray &f) { return std::find(received.begin(), received.end(), f) - received.begin(); };
        // The order on the wire: refresh the settings, read page 8, write it, apply it, then
        // create the clip. Reading before the refresh could carry outdated bytes into the write,
        // and a clip created before the apply would be made with the old settings.
        EXPECT_LT(at(ctlFrame(4, 0xC3)), at(ctlFrame(6, 0xC0, QByteArray(1, 8))));
        EXPECT_LT(at(ctlFrame(6, 0xC0, QByteArray(1, 8))), at(writes[0]));
        EXPECT_LT(at(writes[0]), at(ctlFrame(4, 0xC1, QByteArray(1, 8))));
        EXPECT_LT(at(ctlFrame(4, 0xC1, QByteArray(1, 8))), at(ctlFrame(0xA, 0x02, "CLIP0001")));
        QDir(clip).removeRecursively();
    }
}

TEST_F(TargetChecks, Z4PageEightReplyMustCarryThatPage)
{
    struct Case {
        const char *name;
        bool otherPage;
        QByteArray reply; // fixed reply to the read; empty: the unit's own
    };
    // The write carries over bytes from the page that was read. If the reply names another page,
    // is too short or is a refusal, there is nothing valid to carry over, so the step has to fail
    // without writing.
    const std::vector<Case> cases = {
        { "another page", true, QByteArray() },
        { "short record", false, UnitSim::frame(7, 0xC0, hex("08 01 02 03")) },
        { "refused", false, UnitSim::nak() },
    };
    startZ4();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both ways of changing the answer are reset, since a case sets one or the other and the
        // unit is shared.
        unit.clearReplies();
        unit.state().pageReadAnswers.clear();
        if (c.otherPage)
            unit.state().pageReadAnswers[8] = 9;
        if (!c.reply.isEmpty())
            unit.setReply(hex("61 C0 08"), c.reply);
        unit.state().clips.clear();
        unit.clearReceived();
        const QString clip = makeClip(ClipSpec {});
        auto task = transferOf(clip);
        EXPECT_EQ(check(*task), Result::Failed);
        expectFailed(*task, QStringLiteral("Error: Failed to read recording settings from device 127.0.0.1."));
        EXPECT_EQ(countOf(0x4D, 0xC0), 0);
        EXPECT_EQ(countOf(0xA8, 0x02), 0);
    }
}

TEST_F(TargetChecks, Z4ClipCreationIsRepeatedAfterDeletingTheClipId)
{
    struct Case {
        int failures;
        Result result;
        int creates;
        int deletes;
    };
    // Three creations are the limit, with a deletion between two of them. Two failures thus give
    // three creations and two deletions; after a third failure nothing is deleted any more.
    const std::vector<Case> cases = {
        { 0, Result::Passed, 1, 0 },
        { 2, Result::Passed, 3, 2 },
        { 3, Result::Failed, 3, 2 },
    };
    startZ4();
    // The waits for the unit's status run against the virtual clock, so failed creations reach
    // their limit after few polls.
    window->clockScale = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failures);
        unit.state().clips.clear();
        unit.state().createFailures = c.failures;
        // Clears the status left by the case before, so that a creation cannot seem finished
        // because of it.
        unit.state().status[2] = 0;
        unit.state().status[4] = 0;
        unit.clearReceived();
        window->waits.clear();
        const QString clip = makeClip(ClipSpec {});
        auto task = transferOf(clip);
        EXPECT_EQ(check(*task), c.result);
        EXPECT_EQ(countOf(0xA8, 0x02), c.creates);
        EXPECT_EQ(countOf(0xA8, 0x10), c.deletes);
        if (c.deletes) {
            EXPECT_EQ(hexOf(framesOf(0xA8, 0x10).at(0)), hexOf(ctlFrame(0xA, 0x10, "CLIP0001")));
        }
        // A second second pause before each repeated creation.
        EXPECT_EQ(std::count(window->waits.begin(), window->waits.end(), 1000), 1 + c.deletes);
        // Pauses of 1000 ms are counted above: one before the settings are read and one for each
        // repeated creation, so two deletions give three.
        if (c.result == Result::Failed) {
            expectFailed(*task, QStringLiteral("Error: Failed to create clip ID CLIP0001 on device 127.0.0.1."));
            EXPECT_FALSE(unitHasClip("CLIP0001"));
        } else {
            EXPECT_TRUE(unitHasClip("CLIP0001"));
            EXPECT_EQ(task->status, QStringLiteral("Running"));
        }
    }
}

TEST_F(TargetChecks, Z4SecondStatusBitThatNeverComesFailsAfterThreeCreations)
{
    UnitState s = z4State();
    // The unit accepts the command but makes no clip, and its status is held at one of the two
    // awaited states. The check must therefore go by the status and not by the acknowledgement.
    s.createMakesClip = false; // acknowledged, nothing changes
    s.status[4] = 1;
    s.status[2] = 0;
    startZ4(s);
    // One virtual minute takes 1200 ms of requested waits, and none of it passes in real time.
    window->clockScale = 50;
    const QString clip = makeClip(ClipSpec {});
    auto task = transferOf(clip);
    EXPECT_EQ(check(*task), Result::Failed);
    expectFailed(*task, QStringLiteral("Error: Failed to create clip ID CLIP0001 on device 127.0.0.1."));
    EXPECT_EQ(countOf(0xA8, 0x02), 3);
    EXPECT_EQ(countOf(0xA8, 0x10), 2);
    // Each attempt waited out the second bit's 55 s.
    EXPECT_GT(window->now, 3 * 54999);
}

TEST_F(TargetChecks, Z4ResumeFallsBackToAFreshClipAfterTwoAttempts)
{
    UnitState s = z4State();
    SimClip interrupted;
    interrupted.id = "CLIP0001";
    s.clips.push_back(interrupted);
    // Both resumed creations fail, so the third one, made without resuming, is the first to
    // succeed.
    s.createFailures = 2;
    startZ4(s);
    window->clockScale = 100;
    const QString clip = makeClip(ClipSpec {});
    auto task = transferOf(clip);
    // A clip ID already on the unit is accepted here because a resume frame is set and the unit is
    // a Z4; the same state on a Korvel unit is refused.
    task->resumeFrame = 120;
    EXPECT_EQ(check(*task), Result::Passed);
    // The worker must start at the beginning, so the old position may not survive the fallback.
    EXPECT_EQ(task->resumeFrame, -1);
    // Two resumed creations (eject first), the eject of the fallback, then
    // one fresh creation.
    EXPECT_EQ(countOf(0x20, 0x0F), 3);
    // Two resumed creations and one fresh one, without a deletion: the way back to a fresh clip is
    // an eject. A pause of 200 ms belongs to each of the three ejects.
    EXPECT_EQ(countOf(0xA8, 0x02), 3);
    EXPECT_EQ(countOf(0xA8, 0x10), 0);
    EXPECT_EQ(std::count(window->waits.begin(), window->waits.end(), 200), 3);
    // The log keeps one line of a text repeated in a row.
    const QString log = logOf(*task);
    const qsizetype trying = log.indexOf(QStringLiteral("Trying to resume transfer..."));
    const qsizetype fallback = log.indexOf(
        QStringLiteral("Warning : Application has failed to resume transfer... Restarting transfer from position 0"));
    // indexOf() gives -1 for a missing text, so this line shows that the attempt was logged and
    // the next that the fallback came after it.
    EXPECT_GE(trying, 0);
    EXPECT_GT(fallback, trying);
}

TEST_F(TargetChecks, Z4ResumedClipIsTakenOverWhenTheUnitMakesItReady)
{
    UnitState s = z4State();
    SimClip interrupted;
    interrupted.id = "CLIP0001";
    s.clips.push_back(interrupted);
    startZ4(s);
    const QString clip = makeClip(ClipSpec {});
    auto task = transferOf(clip);
    task->resumeFrame = 120;
    EXPECT_EQ(check(*task), Result::Passed);
    // The position is kept, so the worker goes on at frame 120; one eject and one creation are
    // enough.
    EXPECT_EQ(task->resumeFrame, 120);
    EXPECT_EQ(countOf(0x20, 0x0F), 1);
    EXPECT_EQ(countOf(0xA8, 0x02), 1);
}

TEST_F(TargetChecks, Z4DefaultClipDurationMustHoldTheClip)
{
    struct Case {
        const char *name;
        int frames;
        int stereo;
        QString offset;
        bool refuseTimes;
        Result result;
    };
    // Ten minutes at 25 frames a second are 15000 frames, and the clip must stay below that: 14999
    // passes, 15000 fails. A stereoscopic clip counts half, so 29998 gives 14999. An offset is
    // added: 14998 plus 2 frames is too long. If the unit does not tell its duration, no limit
    // applies.
    const std::vector<Case> cases = {
        { "one frame too long", 15000, 0, QString(), false, Result::Failed },
        { "fits", 14999, 0, QString(), false, Result::Passed },
        { "stereoscopic pair fits", 29998, 1, QString(), false, Result::Passed },
        { "stereoscopic pair too long", 30000, 1, QString(), false, Result::Failed },
        { "offset counts", 14998, 0, QStringLiteral("00:00:00:02"), false, Result::Failed },
        { "zero offset", 14999, 0, QStringLiteral("00:00:00:00"), false, Result::Passed },
        { "no duration answer", 900000, 0, QString(), true, Result::Passed },
    };
    startZ4();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unit.clearReplies();
        // Default clip duration 00:10:00 (BCD seconds, minutes, hours).
        unit.setReply(hex("61 D2 01"), c.refuseTimes ? UnitSim::nak() : UnitSim::frame(7, 0xD2, hex("01 00 10 00")));
        unit.state().clips.clear();
        unit.clearReceived();
        ClipSpec spec;
        spec.frames = c.frames;
        spec.stereo = c.stereo;
        const QString clip = makeClip(spec);
        // Built here and not with transferOf(), which has no way to pass an offset.
        TransferStep st;
        st.files = QStringList { clip };
        st.z4Offset = c.offset;
        auto task = makeStep(st);
        EXPECT_EQ(check(*task), c.result);
        if (c.result == Result::Failed) {
            // The message shows the duration in the form the unit gave it, hours first.
            expectFailed(*task, QStringLiteral("Error: Default clip duration is too short (00:10:00). Please modify default "
                                               "clip duration on your Z4 device."));
            // The clip made for the transfer is deleted again.
            EXPECT_EQ(countOf(0xA8, 0x10), 1);
            EXPECT_FALSE(unitHasClip("CLIP0001"));
        } else {
            EXPECT_TRUE(unitHasClip("CLIP0001"));
        }
        QDir(clip).removeRecursively();
    }
}

TEST_F(TargetChecks, Z4SpaceFailureDeletesTheCreatedClip)
{
    UnitState s = z4State();
    // The odd 100 bytes are lost in the unit's answer in whole MiB. With one MiB to be left free,
    // 2 MiB fit and one byte more does not.
    s.diskBytes = 3 * quint64(kMiB) + 100; // answered as 3 MiB
    startZ4(s);
    struct Case {
        qint64 video;
        qint64 audio;
        Result result;
    };
    const std::vector<Case> cases = {
        { 2 * kMiB, 0, Result::Passed },
        { kMiB, kMiB + 1, Result::Failed },
    };
    for (const Case &c : cases) {
        unit.state().clips.clear();
        unit.clearReceived();
        ClipSpec spec;
        spec.videoBytes = c.video;
        spec.audioBytes = c.audio;
        const QString clip = makeClip(spec);
        auto task = transferOf(clip);
        EXPECT_EQ(check(*task), c.result);
        // The space is checked after the clip was created, so a failure has to remove it again;
        // otherwise the next attempt would find its ID taken.
        EXPECT_EQ(unitHasClip("CLIP0001"), c.result == Result::Passed);
        if (c.result == Result::Failed)
            expectFailed(*task, QStringLiteral("Error: Not enough space on destination device 127.0.0.1."));
        QDir(clip).removeRecursively();
    }
}

TEST_F(TargetChecks, Z4TransferOfNonPcmAudioGoesOnWithAWarning)
{
    startZ4();
    ClipSpec spec;
    spec.audioBytes = 2000;
    // Audio that is not PCM does not fail the step: the clip is sent without its sound, and the
    // user is told in the worker's warnings, the log and the report.
    spec.audioType = 2;
    const QString clip = makeClip(spec);
    auto task = transferOf(clip);
    EXPECT_EQ(check(*task), Result::Passed);
    const QString warning = QStringLiteral(
        "Warning : Audio is not PCM compatible. Audio tracks will not be transferred to Z4 UHD unit. User should get a "
        "program to decode audio stream then overdub database entry using Tavrel.");
    EXPECT_EQ(worker->warnings, QStringList { warning });
    EXPECT_TRUE(logOf(*task).contains(QStringLiteral("<font color=\"#ffaa00\">") + warning));
    const QStringList lines = reportOf(*task).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The last two lines are read by index, so there must be two. The warning has to stand before
    // the line about the creation.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2], line(QStringLiteral("Running"), warning));
    EXPECT_EQ(lines.last(), line(QStringLiteral("Running"), QStringLiteral("Creating new clip ID CLIP0001...")));
    EXPECT_EQ(task->status, QStringLiteral("Running"));
    EXPECT_EQ(worker->databases.size(), 1);
}

TEST_F(TargetChecks, Z4WaitsWhileTheConversionReadsFromAZ4Unit)
{
    startZ4();
    CFullTask reading;
    TransferStep remote;
    remote.type = QStringLiteral("Import");
    // The address form marks the source as a clip on a unit, which is what makes the running
    // conversion matter to a transfer.
    remote.files = QStringList { QStringLiteral("tcp://127.0.0.1/CLIP0009") };
    auto readingStep = makeStep(remote);
    // The list takes over the plain pointer; release() keeps the unique_ptr from deleting the step
    // while the list still refers to it.
    reading.tasks.append(readingStep.release());
    // The entry is set before the thread is marked busy, so a busy thread is not seen without its
    // entry.
    window->m_pConvertThread->setFullTask(&reading);
    window->m_pConvertThread->busyFlag = true;

    const QString clip = makeClip(ClipSpec {});
    auto task = transferOf(clip);
    // Postponed is no failure: the step stays pending, the unit is not even asked for its version,
    // and the worker gets nothing. The same step can be checked again later.
    EXPECT_EQ(check(*task), Result::Postponed);
    EXPECT_EQ(task->status, QStringLiteral("Pending"));
    EXPECT_EQ(countOf(0x60, 0x95), 0);
    EXPECT_EQ(countOf(0xA8, 0x02), 0);
    EXPECT_EQ(worker->task(), nullptr);

    // Ends the simulated conversion and drops the pointer to the local entry. The second check of
    // the same step then passes, so the first has left nothing behind.
    window->m_pConvertThread->busyFlag = false;
    window->m_pConvertThread->setFullTask(nullptr);
    EXPECT_EQ(check(*task), Result::Passed);
}

TEST_F(TargetChecks, Z4HdDatabaseClipToAnUncompressedUnit)
{
    startZ4(z4State(), 2);
    const QString clip = makeClip(ClipSpec {});
    auto task = transferOf(clip);
    EXPECT_EQ(check(*task), Result::Passed);
    // Recording settings are written for device type 2 just as for type 3.
    EXPECT_EQ(countOf(0x4D, 0xC0), 1);
}

} // namespace

} // namespace targetchecks_test_unit
