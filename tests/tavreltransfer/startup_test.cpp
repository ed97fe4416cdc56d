// TavrelTransfer's command line, second start, playlist reading and the
// sources built at start-up.

#include "startup.h"

#include "mainwindow.h"

#include "harness.h"
#include "ttstart_fixture.h"

#include "clipdb/dbmanager.h"
#include "gui/prompt_testutil.h"
#include "platform/addrequest.h"
#include "platform/singleinstance.h"
#include "settings/profilemanager.h"
#include "settings/settings.h"
#include "sources/jobmodel.h"

#include "testutil.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QTest>
#include <QTimer>

#include <memory>

#include <gtest/gtest.h>

namespace startup_test_unit {

namespace startup_test {

// One command line with everything the parser should make of it. The expected values sit beside
// the arguments, so a new option needs only a new row.
struct CommandCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    QStringList args; // after the program name
    // The mode after parsing, which can differ from the option given: "-cv" ends up as "-add".
    QString mode;
    QString taskType;
    QStringList inputs;
    // The place of each input in the whole argument list, with the program name at 0. The first
    // input is at 2 after an option and at 1 without one.
    QList<int> positions;
    // Expected only for "-db_sendto" and "-cpl_sendto" without an input; the other modes may start
    // empty.
    bool missing;
};

class StartCommandTable : public ::testing::TestWithParam<CommandCase>
{
};

TEST_P(StartCommandTable, ModeTaskTypeAndInputs)
{
    const CommandCase &c = GetParam();
    // The program path has to come first, because the parser takes the list as the process
    // receives it and counts positions from there.
    const tavreltransfer::StartCommand command =
        tavreltransfer::parseStartCommand(QStringList { QStringLiteral("/opt/bin/TavrelTransfer") } + c.args);
    EXPECT_EQ(command.mode, c.mode);
    EXPECT_EQ(command.taskType, c.taskType);
    EXPECT_EQ(command.inputs, c.inputs);
    EXPECT_EQ(command.positions, c.positions);
    EXPECT_EQ(command.missingArguments, c.missing);
    // An option alone counts as an argument: "-db_sendto" without inputs has hasArguments true and
    // missingArguments true at once.
    EXPECT_EQ(command.hasArguments, !c.args.isEmpty());
}

// Mode and task type expected when the first argument is no known option, when there are no
// arguments, and for "-add_and_sendto" itself.
const QString kAddSend = QStringLiteral("-add_and_sendto");
const QString kImportSend = QStringLiteral("Import_and_transfer");

// Only the first argument is matched as an option, and its case counts. With "-add -db_sendto" the
// second word is an input at position 2, while "-ADD /m/a.mpg" has no option at all and gives two
// inputs at positions 1 and 2 in the default mode.
INSTANTIATE_TEST_SUITE_P(Startup, StartCommandTable,
    ::testing::Values(
        CommandCase { "NoArguments", {}, kAddSend, kImportSend, {}, {}, false },
        CommandCase { "FileFirst", { "/m/a.mpg", "/m/b.mpg" }, kAddSend, kImportSend, { "/m/a.mpg", "/m/b.mpg" },
            { 1, 2 }, false },
        CommandCase { "Add", { "-add", "/m/a.mpg" }, "-add", "Import", { "/m/a.mpg" }, { 2 }, false },
        CommandCase { "CvIsAdd", { "-cv", "/m/a.mpg" }, "-add", "Import", { "/m/a.mpg" }, { 2 }, false },
        CommandCase { "OtherCaseIsInput", { "-ADD", "/m/a.mpg" }, kAddSend, kImportSend, { "-ADD", "/m/a.mpg" },
            { 1, 2 }, false },
        CommandCase { "OptionInSecondPlace", { "-add", "-db_sendto" }, "-add", "Import", { "-db_sendto" }, { 2 },
            false },
        CommandCase { "AddAndSendTo", { "-add_and_sendto", "/m/a" }, kAddSend, kImportSend, { "/m/a" }, { 2 },
            false },
        CommandCase { "DbSendToAlone", { "-db_sendto" }, "-db_sendto", "Transfer", {}, {}, true },
        CommandCase { "CplSendToAlone", { "-cpl_sendto" }, "-cpl_sendto", "Transfer", {}, {}, true },
        CommandCase { "DbSendTo", { "-db_sendto", "/db/A-x", "/db/B-y" }, "-db_sendto", "Transfer",
            { "/db/A-x", "/db/B-y" }, { 2, 3 }, false },
        CommandCase { "CplSendTo", { "-cpl_sendto", "/t/p.xml" }, "-cpl_sendto", "Transfer", { "/t/p.xml" }, { 2 },
            false },
        CommandCase { "DbSplitEmpty", { "-db_split" }, "-db_split", "Split_3D", {}, {}, false },
        CommandCase { "DbDuplicateEmpty", { "-db_duplicate" }, "-db_duplicate", "Import", {}, {}, false },
        CommandCase { "Utf8Input", { "-add", QStringLiteral("/m/\u00e9t\u00e9 \u4e2d.mov") }, "-add", "Import",
            { QStringLiteral("/m/\u00e9t\u00e9 \u4e2d.mov") }, { 2 }, false }),
    [](const ::testing::TestParamInfo<CommandCase> &info) { return std::string(info.param.name); });

TEST(StartupCommandCheck, MissingInputsEndTheStart)
{
    // Parsing only marks the missing inputs; checkStartCommand() turns that mark into an error box
    // and a false result. The two sending modes need an input, while splitting, duplicating and a
    // start without arguments pass.
    const struct {
        QStringList args;
        bool ok;
    } cases[] = {
        { { "-db_sendto" }, false },
        { { "-cpl_sendto" }, false },
        { { "-db_sendto", "/db/A-x" }, true },
        { { "-db_split" }, true },
        { { "-db_duplicate" }, true },
        { {}, true },
    };
    for (const auto &c : cases) {
        tavrel::test::ScriptedPrompts prompts;
        // Only a refused start shows a box, so only then is an answer scripted.
        if (!c.ok)
            prompts.answer(QMessageBox::Ok);
        EXPECT_EQ(tavreltransfer::checkStartCommand(
                      tavreltransfer::parseStartCommand(QStringList { "TavrelTransfer" } + c.args), nullptr),
            c.ok)
            << c.args.join(' ').toStdString();
        if (c.ok) {
            EXPECT_TRUE(prompts.messages.isEmpty());
        } else {
            // Stops the test here on a missing box, since first() below must not be called on an
            // empty list.
            ASSERT_EQ(prompts.messages.size(), 1);
            EXPECT_EQ(prompts.messages.first().title, "Tavrel");
            EXPECT_EQ(prompts.messages.first().text, "Error: Missing arguments");
            EXPECT_EQ(prompts.messages.first().icon, QMessageBox::Critical);
        }
    }
}

// ---------------------------------------------------------------------------
// Second start.

TEST(StartupSecondStart, ActionPerMode)
{
    using tavreltransfer::SecondStart;
    // Forwarding needs both an adding mode and at least one input: "-add" alone does nothing, like
    // a start without arguments. The sending, splitting and duplicating modes are refused with or
    // without inputs, as "-db_split" shows.
    const struct {
        QStringList args;
        SecondStart action;
    } cases[] = {
        { {}, SecondStart::Nothing },
        { { "-add" }, SecondStart::Nothing },
        { { "-add", "/a" }, SecondStart::Forward },
        { { "-cv", "/a" }, SecondStart::Forward },
        { { "/a" }, SecondStart::Forward },
        { { "-add_and_sendto", "/a" }, SecondStart::Forward },
        { { "-db_sendto", "/db/A-x" }, SecondStart::Refuse },
        { { "-cpl_sendto", "/p.xml" }, SecondStart::Refuse },
        { { "-db_split" }, SecondStart::Refuse },
        { { "-db_duplicate", "/db/A-x" }, SecondStart::Refuse },
    };
    for (const auto &c : cases) {
        const auto command = tavreltransfer::parseStartCommand(QStringList { "TavrelTransfer" } + c.args);
        EXPECT_EQ(tavreltransfer::secondStartAction(command), c.action) << c.args.join(' ').toStdString();
    }
}

TEST(StartupSecondStart, MessagesCarryAbsolutePathsIntact)
{
    // The names hold a semicolon, a percent sign and "-add" within a path, characters and words
    // that a message format could take for its own. They must come back unchanged after decoding.
    const auto command = tavreltransfer::parseStartCommand({ "TavrelTransfer", "-cv", "clips/a;b%25.mov",
        "/abs/-add;x.mxf", QStringLiteral("ftp://10.0.0.1/c.krv"), QStringLiteral("../\u00e9.mov") });
    // Relative inputs are resolved against the folder passed in: "../é.mov" from "/work/here"
    // becomes "/work/é.mov". Absolute paths and the ftp address stay as they are.
    const QStringList messages = tavreltransfer::secondStartMessages(command, "/work/here");
    ASSERT_EQ(messages.size(), 1);
    QString verb;
    QStringList paths;
    ASSERT_TRUE(tavrel::platform::decodeAddRequest(messages.first(), &verb, &paths));
    // "-cv" was already turned into "-add" by the parser, so the running copy is sent only the
    // latter.
    EXPECT_EQ(verb, "-add");
    EXPECT_EQ(paths, (QStringList { "/work/here/clips/a;b%25.mov", "/abs/-add;x.mxf",
                         QStringLiteral("ftp://10.0.0.1/c.krv"), QStringLiteral("/work/\u00e9.mov") }));
}

TEST(StartupSecondStart, ManyInputsGoInSeveralMessages)
{
    QStringList args { "TavrelTransfer" };
    // One path more than a single message may carry, which must give exactly two messages.
    for (int i = 0; i < tavrel::platform::kMaxPathsPerAddRequest + 1; ++i)
        args << QStringLiteral("/m/%1.mpg").arg(i);
    QStringList sent;
    tavrel::test::ScriptedPrompts prompts;
    // The lambda takes the place of the channel: it checks the timeout handed to it, keeps the
    // message and reports it as delivered.
    const int code = tavreltransfer::runSecondStart(
        tavreltransfer::parseStartCommand(args),
        [&](const QString &m, int timeout) {
            EXPECT_EQ(timeout, 5000);
            sent << m;
            return true;
        },
        nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(prompts.messages.isEmpty());
    ASSERT_EQ(sent.size(), 2);
    QStringList all;
    for (const QString &m : sent) {
        QString verb;
        QStringList paths;
        ASSERT_TRUE(tavrel::platform::decodeAddRequest(m, &verb, &paths));
        // Each message repeats the verb, so it can be decoded without the others. The arguments
        // hold no option, hence the default mode.
        EXPECT_EQ(verb, "-add_and_sendto");
        all << paths;
    }
    // Joined in the order sent, the paths must equal the arguments without the program name: none
    // lost at the cut, none sent twice.
    EXPECT_EQ(all, args.mid(1));
}

TEST(StartupSecondStart, RefusedModeAndUndeliveredRequestAreTold)
{
    // Refused modes tell the user and send nothing. The undelivered request is tried once, with
    // both of its paths in the one message, and then reported. The start without arguments neither
    // sends nor shows anything.
    const struct {
        QStringList args;
        bool delivered;
        // NoIcon only fills the row of the silent start; the icon is compared just where a text is
        // expected.
        QMessageBox::Icon icon;
        QString text;
        int sends;
    } cases[] = {
        { { "-db_split" }, true, QMessageBox::Information, "TavrelTransfer is already running.", 0 },
        { { "-cpl_sendto", "/p.xml" }, true, QMessageBox::Information, "TavrelTransfer is already running.", 0 },
        { { "-add", "/a", "/b" }, false, QMessageBox::Critical,
            "TavrelTransfer is already running and did not take the files.", 1 },
        { {}, true, QMessageBox::NoIcon, QString(), 0 },
    };
    for (const auto &c : cases) {
        tavrel::test::ScriptedPrompts prompts;
        if (!c.text.isEmpty())
            prompts.answer(QMessageBox::Ok);
        // Counts the calls of the sender. The exit code cannot tell these cases apart, since it is
        // 0 in all of them, even when the request was not taken.
        int sends = 0;
        EXPECT_EQ(tavreltransfer::runSecondStart(
                      tavreltransfer::parseStartCommand(QStringList { "TavrelTransfer" } + c.args),
                      [&](const QString &, int) {
                          ++sends;
                          return c.delivered;
                      },
                      nullptr),
            0);
        EXPECT_EQ(sends, c.sends);
        if (c.text.isEmpty()) {
            EXPECT_TRUE(prompts.messages.isEmpty());
        } else {
            ASSERT_EQ(prompts.messages.size(), 1);
            EXPECT_EQ(prompts.messages.first().icon, c.icon);
            EXPECT_EQ(prompts.messages.first().title, "TavrelTransfer");
            EXPECT_EQ(prompts.messages.first().text, c.text);
        }
    }
}

// ---------------------------------------------------------------------------
// Playlist file.

struct PlaylistCase
{
    const char *name;
    QByteArray xml; // empty: no file
    tavreltransfer::PlaylistRead result;
    // Compared after a failed read too: a playlist with a CONTENT_KIND option but no CLIPLIST
    // gives CannotRead and still hands back "test".
    QString contentKind;
    // Each entry is the title and the UUID joined by a bar, so a clip without a TITLE shows up as
    // "|u2" and is not dropped unnoticed.
    QStringList titles;
};

class PlaylistTable : public ::testing::TestWithParam<PlaylistCase>
{
};

TEST_P(PlaylistTable, Reads)
{
    const PlaylistCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("list.xml");
    // The path is left without a file for the "NoFile" case, which has to give Missing and not
    // CannotOpen.
    if (!c.xml.isEmpty())
        ttstart_fixture::writeFile(path, c.xml);
    tavreltransfer::Playlist playlist;
    // The same object is examined whatever the result, so the table also fixes what a failed read
    // leaves in it.
    EXPECT_EQ(tavreltransfer::readPlaylist(path, &playlist), c.result);
    EXPECT_EQ(playlist.contentKind, c.contentKind);
    QStringList titles;
    for (const auto &clip : playlist.clips)
        titles << clip.title + '|' + clip.uuid;
    EXPECT_EQ(titles, c.titles);
}

// Holds an option to be passed over, CONTENT_KIND twice so that the later "feature" must win, and
// a second clip without TITLE that must still be read.
const QByteArray kTwoClips = "<?xml version=\"1.0\"?>\n<CPL_PLAYLIST>\n"
                             "  <OPTION NAME=\"OTHER\" VALUE=\"x\"/>\n"
                             "  <OPTION NAME=\"CONTENT_KIND\" VALUE=\"trailer\"/>\n"
                             "  <OPTION NAME=\"CONTENT_KIND\" VALUE=\"feature\"/>\n"
                             "  <CLIPLIST>\n"
                             "    <CLIP TITLE=\"First\" UUID=\"u1\" DURATION=\"00:00:10:00\"/>\n"
                             "    <CLIP UUID=\"u2\"/>\n"
                             "  </CLIPLIST>\n</CPL_PLAYLIST>\n";

// The order of elements matters to the reader. A comment where CLIPLIST should stand gives
// CannotRead, one ahead of the first CLIP gives an empty list with Ok, and a NOTE between two
// clips ends the list after "A|u". A namespace prefix makes no difference, while another root
// element counts as a file that cannot be opened.
INSTANTIATE_TEST_SUITE_P(Startup, PlaylistTable,
    ::testing::Values(
        PlaylistCase { "TwoClipsLastKindWins", kTwoClips, tavreltransfer::PlaylistRead::Ok, "feature",
            { "First|u1", "|u2" } },
        PlaylistCase { "NoFile", QByteArray(), tavreltransfer::PlaylistRead::Missing, QString(), {} },
        PlaylistCase { "NotWellFormed", "<CPL_PLAYLIST><CLIPLIST></CPL_PLAYLIST>",
            tavreltransfer::PlaylistRead::CannotOpen, QString(), {} },
        PlaylistCase { "OtherRoot", "<PLAYLIST><CLIPLIST/></PLAYLIST>", tavreltransfer::PlaylistRead::CannotOpen,
            QString(), {} },
        PlaylistCase { "NoClipList", "<CPL_PLAYLIST><OPTION NAME=\"CONTENT_KIND\" VALUE=\"test\"/><CLIPS/></CPL_PLAYLIST>",
            tavreltransfer::PlaylistRead::CannotRead, "test", {} },
        PlaylistCase { "CommentBeforeClipList",
            "<CPL_PLAYLIST><!-- x --><CLIPLIST><CLIP TITLE=\"A\" UUID=\"u\"/></CLIPLIST></CPL_PLAYLIST>",
            tavreltransfer::PlaylistRead::CannotRead, QString(), {} },
        PlaylistCase { "CommentBeforeClips",
            "<CPL_PLAYLIST><CLIPLIST><!-- x --><CLIP TITLE=\"A\" UUID=\"u\"/></CLIPLIST></CPL_PLAYLIST>",
            tavreltransfer::PlaylistRead::Ok, QString(), {} },
        PlaylistCase { "ClipsEndAtOtherElement",
            "<CPL_PLAYLIST><CLIPLIST><CLIP TITLE=\"A\" UUID=\"u\"/><NOTE/><CLIP TITLE=\"B\" UUID=\"v\"/></CLIPLIST>"
            "</CPL_PLAYLIST>",
            tavreltransfer::PlaylistRead::Ok, QString(), { "A|u" } },
        PlaylistCase { "Namespaced",
            "<p:CPL_PLAYLIST xmlns:p=\"urn:x\"><p:CLIPLIST><p:CLIP TITLE=\"A\" UUID=\"u\"/></p:CLIPLIST>"
            "</p:CPL_PLAYLIST>",
            tavreltransfer::PlaylistRead::Ok, QString(), { "A|u" } }),
    [](const ::testing::TestParamInfo<PlaylistCase> &info) { return std::string(info.param.name); });

TEST(StartupPlaylist, BaseName)
{
    // The name ends at its first dot, so ".v2" goes along with ".xml". A dot in a folder name, as
    // in "/t.d", plays no part.
    EXPECT_EQ(tavreltransfer::playlistBaseName("/t/My long playlist.v2.xml"), "My long playlist");
    EXPECT_EQ(tavreltransfer::playlistBaseName("/t.d/short"), "short");
}

// ---------------------------------------------------------------------------
// Sources of the command line.

class StartSources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test works with a folder
        // that was never made.
        ASSERT_TRUE(m_root.isValid());
        m_dbFolder = m_root.filePath("db");
        ASSERT_TRUE(QDir().mkpath(m_dbFolder));
        m_db.setLocation(m_dbFolder);
        m_db.setDbType(QStringLiteral("DCP/PLX"));
    }
    // The list holds plain pointers that the fixture has to delete. Clearing it afterwards leaves
    // no pointer to a deleted source behind.
    void TearDown() override
    {
        qDeleteAll(m_sources);
        m_sources.clear();
    }

    // Takes arguments as a user would type them, without the program name, and runs both steps of
    // the start. New sources are appended to m_sources, and after a false result the list can
    // still hold those built before the failure.
    bool build(const QStringList &args)
    {
        const auto command = tavreltransfer::parseStartCommand(QStringList { "TavrelTransfer" } + args);
        return tavreltransfer::buildStartSources(command, { &m_db, &m_sources, &m_profiles, nullptr });
    }
    // Writes the file into the test's own folder and returns the full path, which is also what the
    // messages quote. Using a name twice would address the same file.
    QString playlist(const QString &name, const QByteArray &xml)
    {
        const QString path = m_root.filePath(name);
        ttstart_fixture::writeFile(path, xml);
        return path;
    }

    // Declared first and therefore destroyed last, after the database manager and the other
    // members that may still refer to the folder.
    QTemporaryDir m_root;
    QString m_dbFolder;
    CDbManager m_db { nullptr, nullptr, nullptr, nullptr, false };
    CProfileManager m_profiles;
    QList<CMySource *> m_sources;
    // Tests that loop over cases create a prompt script of their own in each turn, so that their
    // message counts start from zero.
    tavrel::test::ScriptedPrompts m_prompts;
};

TEST_F(StartSources, OneSourcePerInputInOrder)
{
    const QString a = m_root.filePath("a.mpg");
    const QString b = m_root.filePath("b.mpg");
    // Sixteen equal bytes are no video, yet each file must still give a source: building the list
    // does not depend on readable content.
    ttstart_fixture::writeFile(a, QByteArray(16, 'a'));
    ttstart_fixture::writeFile(b, QByteArray(16, 'b'));
    ASSERT_TRUE(build({ "-add", a, b }));
    ASSERT_EQ(m_sources.size(), 2);
    EXPECT_EQ(m_sources[0]->fileName(0), a);
    EXPECT_EQ(m_sources[1]->fileName(0), b);
    // The index is the argument's position on the command line: 0 is the program, 1 is "-add", so
    // the inputs get 2 and 3.
    EXPECT_EQ(m_sources[0]->listIndex, 2);
    EXPECT_EQ(m_sources[1]->listIndex, 3);
    EXPECT_EQ(m_sources[0]->taskType, "Import");
    EXPECT_EQ(m_sources[0]->mode, "-add");
    // Plain files do not become clips of the database at this stage.
    EXPECT_EQ(m_db.clipCount(), 0);
}

TEST_F(StartSources, DbSendToLoadsEachClipAndStopsAtTheFirstThatIsNone)
{
    const QString clipA = ttstart_fixture::writeClip(m_dbFolder, "ClipA", ttstart_fixture::kUuidA);
    const QString clipB = ttstart_fixture::writeClip(m_dbFolder, "ClipB", ttstart_fixture::kUuidB);
    ASSERT_TRUE(build({ "-db_sendto", clipA, clipB }));
    ASSERT_EQ(m_sources.size(), 2);
    EXPECT_EQ(m_db.clipCount(), 2);
    EXPECT_EQ(m_sources[0]->sourceType(0), "Database");
    EXPECT_EQ(m_sources[1]->taskType, "Transfer");
    // The next build appends to the same list, so the sources are deleted and the list emptied to
    // let the count below start from zero.
    qDeleteAll(m_sources);
    m_sources.clear();

    // The folder exists but holds no clip, so the failure comes from its content and not from a
    // wrong path.
    const QString noClip = m_root.filePath("empty");
    ASSERT_TRUE(QDir().mkpath(noClip));
    m_prompts.answer(QMessageBox::Ok);
    // A good clip stands on each side of the bad one. The first is kept and the last is never
    // reached, which gives one source, not two or none.
    EXPECT_FALSE(build({ "-db_sendto", clipA, noClip, clipB }));
    EXPECT_EQ(m_prompts.texts(), QStringList { "Error: Failed to scan database " + noClip });
    EXPECT_EQ(m_prompts.messages.first().title, "Tavrel");
    EXPECT_EQ(m_prompts.messages.first().icon, QMessageBox::Critical);
    EXPECT_EQ(m_sources.size(), 1);
}

TEST_F(StartSources, PlaylistGivesOneSourceWithItsClipsAsInputs)
{
    // The 1 passed here has to come back as m_mxfPackagingFormat of the source built from the
    // playlist.
    ttstart_fixture::writeClip(m_dbFolder, "ClipA", ttstart_fixture::kUuidA, QString(), 1);
    ttstart_fixture::writeClip(m_dbFolder, "ClipB", ttstart_fixture::kUuidB);
    const QString list = playlist("Summer trailers.xml",
        ttstart_fixture::playlistXml({ { "CONTENT_KIND", "trailer" } },
            { { "ClipA", ttstart_fixture::kUuidA }, { "ClipB", ttstart_fixture::kUuidB } }));
    const QString missing = m_root.filePath("gone.xml");
    m_prompts.answer(QMessageBox::Ok);
    // A playlist that does not exist is reported and skipped, and the build still succeeds with
    // the next one. The skipped file keeps its place in the count, so the source built from the
    // second file has index 3.
    ASSERT_TRUE(build({ "-cpl_sendto", missing, list }));
    EXPECT_EQ(m_prompts.texts(), QStringList { "Cannot open playlist file " + missing });
    ASSERT_EQ(m_sources.size(), 1);
    CMySource *s = m_sources.first();
    EXPECT_EQ(s->listIndex, 3);
    EXPECT_EQ(s->title, "Summer trailers");
    // The clip ID is the playlist's name in capitals, cut to eight characters: "Summer trailers"
    // gives "SUMMER T", with the space counted.
    EXPECT_EQ(s->clipId(), "SUMMER T");
    // The category comes from the playlist's CONTENT_KIND option.
    EXPECT_EQ(s->destination.m_category, "trailer");
    EXPECT_EQ(s->profile.m_mxfPackagingFormat, 1);
    ASSERT_EQ(s->inputCount(), 2);
    EXPECT_EQ(s->input(0)->clip.m_entry.m_uuid, ttstart_fixture::kUuidA);
    EXPECT_EQ(s->input(1)->clip.m_entry.m_uuid, ttstart_fixture::kUuidB);
    EXPECT_EQ(s->sourceType(1), "Database");
    // The clips named by the playlist were also loaded into the database manager, which was empty
    // before.
    EXPECT_EQ(m_db.clipCount(), 2);
}

TEST_F(StartSources, PlaylistWithoutKindAndShortName)
{
    ttstart_fixture::writeClip(m_dbFolder, "ClipA", ttstart_fixture::kUuidA);
    const QString list = playlist("pl.xml", ttstart_fixture::playlistXml({}, { { "ClipA", ttstart_fixture::kUuidA } }));
    ASSERT_TRUE(build({ "-cpl_sendto", list }));
    ASSERT_EQ(m_sources.size(), 1);
    // Without a CONTENT_KIND option the category stays empty; no default is put in its place.
    EXPECT_EQ(m_sources.first()->destination.m_category, QString());
    EXPECT_EQ(m_sources.first()->title, "pl");
    // A short name is filled up with spaces to eight characters: "PL" gets six of them.
    EXPECT_EQ(m_sources.first()->clipId(), "PL      ");
}

TEST_F(StartSources, PlaylistThatEndsTheStart)
{
    ttstart_fixture::writeClip(m_dbFolder, "ClipA", ttstart_fixture::kUuidA);
    const QString corrupted = "Unable to find any compatible file(s) from selection. Playlist corrupted ?";
    // Unlike a missing file, these playlists end the start. One that reads well but yields no
    // clips is called corrupted, while an unknown clip, another root element and a missing clip
    // list each have their own text. A "%1" in a text stands for the playlist's path.
    const struct {
        const char *name;
        QByteArray xml;
        QString text;
        QString title;
    } cases[] = {
        { "empty", ttstart_fixture::playlistXml({}, {}), corrupted, "TavrelTransfer" },
        { "comment", ttstart_fixture::playlistXml({}, { { "ClipA", ttstart_fixture::kUuidA } }, "<!-- c -->"),
            corrupted, "TavrelTransfer" },
        { "unknown", ttstart_fixture::playlistXml({}, { { "ClipZ", ttstart_fixture::kUuidC } }),
            "Failed to find database ClipZ. Cannot read playlist file %1", "Tavrel" },
        { "root", "<PLAYLIST/>", "Cannot open playlist file %1", "Tavrel" },
        { "nocliplist", "<CPL_PLAYLIST><OPTION NAME=\"A\" VALUE=\"b\"/></CPL_PLAYLIST>",
            "Cannot read playlist file %1", "Tavrel" },
    };
    for (const auto &c : cases) {
        const QString list = playlist(QString::fromLatin1(c.name) + ".xml", c.xml);
        tavrel::test::ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Ok);
        EXPECT_FALSE(build({ "-cpl_sendto", list })) << c.name;
        ASSERT_EQ(prompts.messages.size(), 1) << c.name;
        // The path is filled in only where the text has a place for it, since QString::arg()
        // prints a warning when there is none.
        EXPECT_EQ(prompts.messages.first().text, c.text.contains("%1") ? c.text.arg(list) : c.text) << c.name;
        EXPECT_EQ(prompts.messages.first().title, c.title) << c.name;
        // A playlist that fails must not leave a half-built source in the list.
        EXPECT_TRUE(m_sources.isEmpty()) << c.name;
    }
}

// TITLE and UUID name a clip folder of the database only: a crafted playlist
// reads nothing outside it, even where a matching folder exists.
TEST_F(StartSources, CraftedTitleOrUuidReadsNothingOutsideTheDatabase)
{
    const QString outside = m_root.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    // A complete clip really lies outside the database. Without it the first case would fail
    // anyway, for lack of a folder, and would show nothing about the title.
    ttstart_fixture::writeClip(outside, "Evil", ttstart_fixture::kUuidA);
    ttstart_fixture::writeClip(m_dbFolder, "Good", ttstart_fixture::kUuidB);
    // The first title leads from the database folder to the real clip next to it. The second UUID
    // climbs back, so that joined to the title it would resolve to a folder "Good-" plus the UUID.
    // The others are a UUID that matches nothing, an empty title and a title with a backslash.
    const struct {
        QString title;
        QString uuid;
    } cases[] = {
        { "../outside/Evil", ttstart_fixture::kUuidA },
        { "Good", ttstart_fixture::kUuidB + "/../Good-" + ttstart_fixture::kUuidB },
        { "Good", "x" },
        { "", ttstart_fixture::kUuidB },
        { "Go\\od", ttstart_fixture::kUuidB },
    };
    int n = 0;
    for (const auto &c : cases) {
        // The counter gives each case its own file, crafted1.xml onwards.
        const QString list = playlist(QStringLiteral("crafted%1.xml").arg(++n),
            ttstart_fixture::playlistXml({}, { { c.title, c.uuid } }));
        tavrel::test::ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Ok);
        EXPECT_FALSE(build({ "-cpl_sendto", list })) << c.title.toStdString();
        // Both values go into a single arg() call, which puts them in at the same time; a percent
        // sign in the title could not be taken for a place marker. The title is quoted just as the
        // playlist gave it.
        EXPECT_EQ(prompts.texts(),
            QStringList { QStringLiteral("Failed to find database %1. Cannot read playlist file %2").arg(c.title, list) });
        // Nothing may have been loaded on the way to the refusal, so the count is zero after each
        // case.
        EXPECT_EQ(m_db.clipCount(), 0);
        EXPECT_TRUE(m_sources.isEmpty());
    }
}

TEST_F(StartSources, LaterPlaylistsAreRefused)
{
    ttstart_fixture::writeClip(m_dbFolder, "ClipA", ttstart_fixture::kUuidA);
    ttstart_fixture::writeClip(m_dbFolder, "ClipB", ttstart_fixture::kUuidB);
    // Both playlists are readable and name existing clips, so the second is turned away for its
    // place alone.
    const QString first = playlist("first.xml", ttstart_fixture::playlistXml({}, { { "ClipA", ttstart_fixture::kUuidA } }));
    const QString second = playlist("second.xml", ttstart_fixture::playlistXml({}, { { "ClipB", ttstart_fixture::kUuidB } }));
    m_prompts.answer(QMessageBox::Ok);
    // Ignoring the later playlist does not end the start: the user is told, and the build succeeds
    // with the first one.
    ASSERT_TRUE(build({ "-cpl_sendto", first, second }));
    EXPECT_EQ(m_prompts.texts(),
        QStringList { "Only one playlist can be sent at a time. Playlist file " + second + " is ignored." });
    ASSERT_EQ(m_sources.size(), 1);
    EXPECT_EQ(m_sources.first()->inputCount(), 1);
    EXPECT_EQ(m_sources.first()->title, "first");
    // The clip of the ignored playlist is not loaded either.
    EXPECT_EQ(m_db.clipCount(), 1);
}

// A clip description naming its essence outside its own folder is refused
// wherever it comes from.
TEST_F(StartSources, EssenceNameOutsideTheClipFolderIsRefused)
{
    // The file exists exactly where "../../secret.m2v" leads from the clip's folder: one step up
    // is the database, two steps up the test's root. The refusal can therefore not come from a
    // missing file.
    const QString secret = m_root.filePath("secret.m2v");
    ttstart_fixture::writeFile(secret, QByteArray(64, 's'));
    const QString clip = ttstart_fixture::writeClip(m_dbFolder, "Bad", ttstart_fixture::kUuidA, "../../secret.m2v");
    const QString list = playlist("bad.xml", ttstart_fixture::playlistXml({}, { { "Bad", ttstart_fixture::kUuidA } }));

    m_prompts.answer(QMessageBox::Ok);
    EXPECT_FALSE(build({ "-db_sendto", clip }));
    m_prompts.answer(QMessageBox::Ok);
    EXPECT_FALSE(build({ "-cpl_sendto", list }));
    m_prompts.answer(QMessageBox::Ok);
    // The same clip by the third route. Here the build returns true, because adding passes over
    // the refused description and goes on, whereas the two sending modes above end the start. In
    // none of the three does a source or a clip remain.
    EXPECT_TRUE(build({ "-add", clip + "/content.dbc" }));
    EXPECT_EQ(m_prompts.texts(),
        (QStringList { "Error: Failed to scan database " + clip,
            "Failed to find database Bad. Cannot read playlist file " + list,
            "Error: Clip description " + clip + "/content.dbc names a file outside its clip folder." }));
    EXPECT_TRUE(m_sources.isEmpty());
    EXPECT_EQ(m_db.clipCount(), 0);
}

} // namespace startup_test

// ---------------------------------------------------------------------------
// The program itself.

namespace startup_program_test {

QString transferProgram()
{
    return e2e::binDir() + QStringLiteral("/TavrelTransfer");
}

// A private channel folder for this process and the programs it starts, and
// sanitizer reports written to files (the program silences its standard
// error).
class TransferStartProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(QDir().mkpath(m_root.filePath("runtime")));
        // The XDG rules require a runtime folder that only its owner can enter, so the access is
        // narrowed before any program is pointed to it.
        ASSERT_TRUE(QFile::setPermissions(m_root.filePath("runtime"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Has to exist beforehand, because the report path given in environment() lies inside it.
        ASSERT_TRUE(QDir().mkpath(m_root.filePath("sanitizer")));
        // Changes the variable for the test process as well. The peers created in the tests and
        // the started programs then look for the channel in the same folder, apart from any copy
        // the user has running.
        m_runtime = std::make_unique<tavrel::test::ScopedEnv>("XDG_RUNTIME_DIR", m_root.filePath("runtime"));
    }

    // Adds the settings to the environment passed in, so a test can first put its own home folder
    // there. The offscreen platform lets the program open windows without a display.
    QProcessEnvironment environment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const
    {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath("runtime"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QString log = QStringLiteral(":log_path=") + m_root.filePath("sanitizer/report");
        // The path is appended after a colon, which separates sanitizer options, so options
        // already set stay in force: "a=1" becomes "a=1:log_path=" and the path.
        for (const char *name : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" })
            env.insert(QLatin1String(name), env.value(QLatin1String(name)) + log);
        return env;
    }

    // Runs the program to its end while this process keeps serving events;
    // its exit code as a signed byte, or below -1000 when it did not end.
    int run(QProcess &p, const QStringList &args, const QString &workingFolder = QString())
    {
        p.setProcessEnvironment(environment());
        // Relative inputs are resolved in the started program, so its working folder decides which
        // absolute paths the test should receive.
        if (!workingFolder.isEmpty())
            p.setWorkingDirectory(workingFolder);
        p.start(transferProgram(), args);
        if (!p.waitForStarted(30000))
            return -1001;
        QDeadlineTimer deadline(60000);
        // Waiting alone would not do: the started program may be waiting for an answer from the
        // peer that lives in this thread. Each turn serves events for up to 50 ms and then waits
        // up to 50 ms for the end.
        while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            p.waitForFinished(50);
        }
        if (p.state() != QProcess::NotRunning) {
            // The process is ended and waited for, so that the caller's QProcess is not destroyed
            // while it still runs.
            p.kill();
            p.waitForFinished(10000);
            return -1002;
        }
        // The cast brings an exit code of 255 back as -1. Real codes thus stay between -128 and
        // 127 and cannot be mistaken for -1001 (not started), -1002 (out of time) or -1003
        // (crashed).
        return p.exitStatus() == QProcess::NormalExit ? qint8(quint8(p.exitCode())) : -1003;
    }

    // Joins whatever files the started programs left, since the sanitizers add the process number
    // to the name. An empty string means that none of them wrote a report.
    QString sanitizerReports() const
    {
        QString out;
        const QDir dir(m_root.filePath("sanitizer"));
        for (const QString &name : dir.entryList(QDir::Files))
            out += QString::fromUtf8(tavrel::test::readAll(dir.filePath(name)));
        return out;
    }

    // Stands before m_runtime so that it is destroyed after it: the variable is put back before
    // the folder it names disappears.
    QTemporaryDir m_root;
    std::unique_ptr<tavrel::test::ScopedEnv> m_runtime;
};

// With a copy running (here: this test owning the channel), a second start
// hands its inputs over, paths intact and absolute, and ends with 0.
TEST_F(TransferStartProgram, SecondStartForwardsItsInputs)
{
    QtLocalPeer running(nullptr, tavreltransfer::kTransferChannel);
    // The test must be the owner of the channel; as a client it would receive nothing and the
    // started programs would talk to someone else.
    ASSERT_FALSE(running.isClient()) << running.errorString().toStdString();
    QStringList received;
    // The handler runs in this thread, while run() processes events, so the list needs no lock.
    QObject::connect(&running, &QtLocalPeer::messageReceived, [&](const QString &m) { received << m; });
    // The accented folder name becomes part of the expected absolute path and so passes through
    // the working folder, the message and the decoding.
    const QString work = m_root.filePath(QStringLiteral("w\u00f6rk"));
    ASSERT_TRUE(QDir().mkpath(work));

    const struct {
        QStringList args;
        QString verb; // empty: nothing sent
        QStringList paths;
    } cases[] = {
        { {}, QString(), {} },
        { { "-add" }, QString(), {} },
        { { "-cv", QStringLiteral("cl\u00efp;1%.mov"), QStringLiteral("/abs/\u4e2d -add.mxf") }, "-add",
            { work + QStringLiteral("/cl\u00efp;1%.mov"), QStringLiteral("/abs/\u4e2d -add.mxf") } },
        { { QStringLiteral("/m/\u00e9t\u00e9.mpg") }, "-add_and_sendto", { QStringLiteral("/m/\u00e9t\u00e9.mpg") } },
    };
    for (const auto &c : cases) {
        // The peer stays in place for all cases, so messages of the case before must be dropped
        // first.
        received.clear();
        QProcess p;
        EXPECT_EQ(run(p, c.args, work), 0) << c.args.join(' ').toStdString();
        if (c.verb.isEmpty()) {
            EXPECT_TRUE(received.isEmpty()) << c.args.join(' ').toStdString();
            // Nothing was sent, so there is no message to decode.
            continue;
        }
        ASSERT_EQ(received.size(), 1) << c.args.join(' ').toStdString();
        QString verb;
        QStringList paths;
        ASSERT_TRUE(tavrel::platform::decodeAddRequest(received.first(), &verb, &paths));
        EXPECT_EQ(verb, c.verb);
        EXPECT_EQ(paths, c.paths);
    }
    EXPECT_EQ(sanitizerReports(), QString());
}

// A first start sets its window up, owns the channel and runs until it is
// told to quit, which ends it with 0.
TEST_F(TransferStartProgram, FirstStartRunsUntilQuit)
{
    e2e::Executor x;
    ASSERT_TRUE(x.init());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // All three variables lead to the test's own home, which keeps the program's settings away
    // from those of the user running the test.
    env.insert(QStringLiteral("HOME"), x.home());
    env.insert(QStringLiteral("USERPROFILE"), x.home());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), x.home() + QStringLiteral("/.config"));
    p.setProcessEnvironment(environment(env));
    // This mode may start without inputs, so no error box about missing arguments stands in the
    // way of the channel.
    p.start(transferProgram(), { QStringLiteral("-db_split") });
    ASSERT_TRUE(p.waitForStarted(30000));
    QDeadlineTimer deadline(60000);
    bool answered = false;
    // Sends an empty message as a probe until one is accepted, which shows that the program has
    // taken its channel. The loop also ends when the program exits early or after a minute.
    while (!answered && p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QtLocalPeer client(nullptr, tavreltransfer::kTransferChannel);
        answered = client.sendMessage(QString(), 1000);
        // Serves as the pause between two probes, and returns early if the program ends.
        if (!answered)
            p.waitForFinished(100);
    }
    ASSERT_TRUE(answered) << "the program never took its channel";
    // The peers used for probing went out of scope with the loop, so the request to quit needs a
    // new one.
    QtLocalPeer client(nullptr, tavreltransfer::kTransferChannel);
    ASSERT_TRUE(client.sendMessage(QStringLiteral("Tavrel_Transfer_quit"), 5000));
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(qint8(quint8(p.exitCode())), 0);
    EXPECT_EQ(sanitizerReports(), QString());
}

} // namespace startup_program_test

// ---------------------------------------------------------------------------
// The source list at start-up.

namespace starttree_test {

class TransferStartTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The helper's own fatal checks would only return from the helper. The macro passes such a
        // failure on, so the setup stops here as well.
        ASSERT_NO_FATAL_FAILURE(ttstart_fixture::useFreshDatabase(m_profile.path(), QStringLiteral("DCP/PLX")));
        for (const char *name : { "a.mpg", "b.mpg", "c.mpg" }) {
            m_files << m_profile.path() + QLatin1Char('/') + QLatin1String(name);
            ttstart_fixture::writeFile(m_files.last(), QByteArray(16, 'x'));
        }
    }

    static void startAsMain(MainWindow &window, const tavreltransfer::StartCommand &command)
    {
        ttstart_fixture::startAsMain(window, command);
    }

    tavrel::test::ScopedUserProfile m_profile;
    QStringList m_files;
};

TEST_F(TransferStartTree, SelectionPerMode)
{
    // The two modes that send existing clips or a playlist start with every row selected; the
    // others start with the first row alone.
    const struct {
        QString mode;
        bool allSelected;
    } cases[] = {
        { "-db_sendto", true },
        { "-cpl_sendto", true },
        { "-add", false },
        { "-add_and_sendto", false },
        { "-db_split", false },
        { "-db_duplicate", false },
    };
    for (const auto &c : cases) {
        MainWindow window;
        // No command line is parsed here, so mode and task type are set by hand. The sources below
        // are given the same pair.
        window.m_qsMode = c.mode;
        window.m_qsTaskType = tavreltransfer::taskTypeForMode(c.mode);
        ASSERT_TRUE(window.init(false)) << c.mode.toStdString();
        // Appends the sources directly, in the place of the start-up code that would read them
        // from the arguments.
        for (int i = 0; i < m_files.size(); ++i)
            window.m_listSources.append(new CMySource(m_files[i], nullptr, i + 1, QStringLiteral("DCP/PLX"), nullptr,
                window.m_qsTaskType, c.mode));
        // Must follow the loop: it makes the rows from the sources already in the list, and gives
        // each source the listItem compared below.
        window.buildStartSourceTree();
        EXPECT_EQ(window.m_iStartSourceCount, 3);
        ASSERT_EQ(window.twSrcList->topLevelItemCount(), 3) << c.mode.toStdString();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(window.twSrcList->topLevelItem(i), window.m_listSources[i]->listItem) << c.mode.toStdString();
            EXPECT_EQ(window.m_listSources[i]->listItem->isSelected(), c.allSelected || i == 0) << c.mode.toStdString();
        }
        // The current row is fixed only for the modes that select one row; in the sending modes
        // any current row passes.
        EXPECT_EQ(window.twSrcList->currentItem(), c.allSelected ? window.twSrcList->currentItem()
                                                                  : window.m_listSources[0]->listItem);
        // The rows have to stay in command-line order, which sorting by a column would change.
        EXPECT_FALSE(window.twSrcList->isSortingEnabled());
    }
}

// As the program starts with "-add" and these arguments: every argument gets
// its row; one that cannot be read stays unticked and, clicked, shows its
// error in the summary and, as plain text naming the file or the unit's
// address, in the box.
TEST_F(TransferStartTree, EveryAddArgumentHasARowAndUnreadableOnesTellWhy)
{
    tavrel::test::ScriptedPrompts prompts;
    // One answer for every box, as the number of boxes during the start and the clicks is not
    // fixed.
    prompts.answerAllWith(QMessageBox::Ok);
    // A unit's address without a clip is no location; one with its scheme
    // in capitals is read as one; no unit is listed, so nothing is
    // connected to.
    const QStringList args { m_profile.path() + QStringLiteral("/nonexistent.mov"),
        m_profile.path() + QStringLiteral("/nothere/content.dbc"), QStringLiteral("tcp://127.0.0.9/"),
        QStringLiteral("tcp://127.0.0.1"), QStringLiteral("TCP://127.0.0.1/CLIP1") };
    // Runs parallel to the arguments: errors[i] is the text expected for args[i], so a new
    // argument needs its error at the same place.
    const QStringList errors { QStringLiteral("Error: Failed to open input file %1").arg(args[0]),
        QStringLiteral("Error: Failed to load file %1").arg(args[1]),
        QStringLiteral("Error: Invalid syntax tcp://127.0.0.9/"),
        QStringLiteral("Error: Invalid syntax tcp://127.0.0.1"),
        QStringLiteral("Error: Failed to connect to device 127.0.0.1") };
    const tavreltransfer::StartCommand command
        = tavreltransfer::parseStartCommand(QStringList { QStringLiteral("TavrelTransfer"), QStringLiteral("-add") } + args);
    MainWindow window;
    // Wrapped so that a fatal failure inside the helper ends this test too, instead of letting it
    // go on with an unfinished window.
    ASSERT_NO_FATAL_FAILURE(startAsMain(window, command));
    ASSERT_EQ(window.twSrcList->topLevelItemCount(), args.size());
    for (int i = 0; i < args.size(); ++i) {
        QTreeWidgetItem *row = window.twSrcList->topLevelItem(i);
        SCOPED_TRACE(args[i].toStdString());
        EXPECT_EQ(row->checkState(0), Qt::Unchecked);
        const QRect rect = window.twSrcList->visualItemRect(row);
        // An invalid rectangle would mean that the row is not shown, and the click below would
        // then land elsewhere.
        ASSERT_TRUE(rect.isValid());
        // On the ID column, clear of the tick box and the row's widgets.
        const int x = window.twSrcList->header()->sectionViewportPosition(1) + window.twSrcList->columnWidth(1) / 2;
        // The box texts and the summary are emptied before each click, so what is found afterwards
        // belongs to this row and not to the start or the row before.
        window.teOtherInfos->clear();
        prompts.messages.clear();
        // Item views receive the mouse through their viewport, so the click and its position refer
        // to that and not to the tree widget.
        QTest::mouseClick(window.twSrcList->viewport(), Qt::LeftButton, {}, QPoint(x, rect.center().y()));
        EXPECT_TRUE(window.teOtherInfos->toPlainText().contains(QStringLiteral("Error")))
            << window.teOtherInfos->toPlainText().toStdString();
        EXPECT_EQ(window.tlClipAcceptable->text(), QStringLiteral("Warning ! Please read below :"));
        ASSERT_FALSE(prompts.messages.isEmpty());
        EXPECT_EQ(prompts.messages.last().text.toStdString(),
            QStringLiteral("Error detected !\r\nLast error message was : %1").arg(errors[i]).toStdString());
        // The unit's address is not taken for the clip's name.
        if (i == 3)
            EXPECT_EQ(row->text(1).toStdString(), "");
        // With a clip in the address, the part after the slash is taken as the ID even though the
        // unit was never reached.
        if (i == 4)
            EXPECT_EQ(row->text(1).toStdString(), "CLIP1");
    }
}

// As the program starts with a first source it cannot read: the error box
// comes once the window is up at its first-start size, not over a window
// still being laid out.
TEST_F(TransferStartTree, TheFirstSourcesErrorBoxComesOverTheLaidOutWindow)
{
    // The unreadable file comes first because "-add" selects the first row at the start; the two
    // readable ones must not hide its error.
    const QStringList args { m_profile.path() + QStringLiteral("/nonexistent.mov"), m_files[0], m_files[1] };
    const tavreltransfer::StartCommand command
        = tavreltransfer::parseStartCommand(QStringList { QStringLiteral("TavrelTransfer"), QStringLiteral("-add") } + args);
    MainWindow window;
    // Filled in by the timer while the box is open and checked only after it has closed, since the
    // test's own code stands still meanwhile.
    struct Seen
    {
        bool box = false;
        bool windowVisible = false;
        QSize windowSize;
        QString text;
    } seen;
    // The box runs its own event loop: answer it from there with a key
    // press, noting the window under it.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // A box that exists but is not shown yet is left for the next tick, so that the size is
        // noted only when the user would see the box.
        if (!box || !box->isVisible())
            return;
        // Stopped before the key press, which closes the box, so that the handler cannot run again
        // and overwrite what was noted.
        poll.stop();
        seen.box = true;
        seen.windowVisible = window.isVisible();
        seen.windowSize = window.size();
        seen.text = box->text();
        QTest::keyClick(box, Qt::Key_Return);
    });
    // Has to run before the start, because the box may already open inside startAsMain() and would
    // then block it with nobody to answer.
    poll.start();

    ASSERT_NO_FATAL_FAILURE(startAsMain(window, command));

    const QDeadlineTimer bound(60000);
    // Covers the other case, a box that comes only after startAsMain() has returned. The time
    // limit keeps a missing box from hanging the test.
    while (!seen.box && !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(seen.box) << "no error box for the unreadable first source";
    EXPECT_TRUE(seen.text.contains(QStringLiteral("Error detected"))) << seen.text.toStdString();
    EXPECT_TRUE(seen.windowVisible);
    // The size the first start settles on, once its layout requests are done.
    QCoreApplication::processEvents();
    const QSize firstStart = window.size();
    EXPECT_EQ(seen.windowSize, firstStart) << "under the box " << seen.windowSize.width() << "x"
                                           << seen.windowSize.height() << ", first start " << firstStart.width()
                                           << "x" << firstStart.height();
}

TEST_F(TransferStartTree, NoSourcesNoSelection)
{
    MainWindow window;
    window.m_qsMode = QStringLiteral("-db_split");
    ASSERT_TRUE(window.init(false));
    // With an empty list there is no first row to select, and the call must cope with that: no
    // rows, no selection and a count of zero.
    window.buildStartSourceTree();
    EXPECT_EQ(window.m_iStartSourceCount, 0);
    EXPECT_EQ(window.twSrcList->topLevelItemCount(), 0);
    EXPECT_TRUE(window.twSrcList->selectedItems().isEmpty());
}

} // namespace starttree_test

} // namespace startup_test_unit
