// TavrelTransfer's command line, second start, playlist reading and the
// sources built at start-up.

#include "startup.h"

#include "ttstart_fixture.h"

#include "clipdb/dbmanager.h"
#include "gui/prompt_testutil.h"
#include "platform/addrequest.h"
#include "settings/profilemanager.h"
#include "sources/jobmodel.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace startup_test {

struct CommandCase
{
    const char *name;
    QStringList args; // after the program name
    QString mode;
    QString taskType;
    QStringList inputs;
    QList<int> positions;
    bool missing;
};

class StartCommandTable : public ::testing::TestWithParam<CommandCase>
{
};

TEST_P(StartCommandTable, ModeTaskTypeAndInputs)
{
    const CommandCase &c = GetParam();
    const tavreltransfer::StartCommand command =
        tavreltransfer::parseStartCommand(QStringList { QStringLiteral("/opt/bin/TavrelTransfer") } + c.args);
    EXPECT_EQ(command.mode, c.mode);
    EXPECT_EQ(command.taskType, c.taskType);
    EXPECT_EQ(command.inputs, c.inputs);
    EXPECT_EQ(command.positions, c.positions);
    EXPECT_EQ(command.missingArguments, c.missing);
    EXPECT_EQ(command.hasArguments, !c.args.isEmpty());
}

const QString kAddSend = QStringLiteral("-add_and_sendto");
const QString kImportSend = QStringLiteral("Import_and_transfer");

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

// ---------------------------------------------------------------------------
// Second start.

TEST(StartupSecondStart, ActionPerMode)
{
    using tavreltransfer::SecondStart;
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
    const auto command = tavreltransfer::parseStartCommand({ "TavrelTransfer", "-cv", "clips/a;b%25.mov",
        "/abs/-add;x.mxf", QStringLiteral("ftp://10.0.0.1/c.krv"), QStringLiteral("../\u00e9.mov") });
    const QStringList messages = tavreltransfer::secondStartMessages(command, "/work/here");
    ASSERT_EQ(messages.size(), 1);
    QString verb;
    QStringList paths;
    ASSERT_TRUE(tavrel::platform::decodeAddRequest(messages.first(), &verb, &paths));
    EXPECT_EQ(verb, "-add");
    EXPECT_EQ(paths, (QStringList { "/work/here/clips/a;b%25.mov", "/abs/-add;x.mxf",
                         QStringLiteral("ftp://10.0.0.1/c.krv"), QStringLiteral("/work/\u00e9.mov") }));
}

TEST(StartupSecondStart, ManyInputsGoInSeveralMessages)
{
    QStringList args { "TavrelTransfer" };
    for (int i = 0; i < tavrel::platform::kMaxPathsPerAddRequest + 1; ++i)
        args << QStringLiteral("/m/%1.mpg").arg(i);
    QStringList sent;
    tavrel::test::ScriptedPrompts prompts;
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
        EXPECT_EQ(verb, "-add_and_sendto");
        all << paths;
    }
    EXPECT_EQ(all, args.mid(1));
}

TEST(StartupSecondStart, RefusedModeAndUndeliveredRequestAreTold)
{
    const struct {
        QStringList args;
        bool delivered;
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
    QString contentKind;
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
    if (!c.xml.isEmpty())
        ttstart_fixture::writeFile(path, c.xml);
    tavreltransfer::Playlist playlist;
    EXPECT_EQ(tavreltransfer::readPlaylist(path, &playlist), c.result);
    EXPECT_EQ(playlist.contentKind, c.contentKind);
    QStringList titles;
    for (const auto &clip : playlist.clips)
        titles << clip.title + '|' + clip.uuid;
    EXPECT_EQ(titles, c.titles);
}

const QByteArray kTwoClips = "<?xml version=\"1.0\"?>\n<CPL_PLAYLIST>\n"
                             "  <OPTION NAME=\"OTHER\" VALUE=\"x\"/>\n"
                             "  <OPTION NAME=\"CONTENT_KIND\" VALUE=\"trailer\"/>\n"
                             "  <OPTION NAME=\"CONTENT_KIND\" VALUE=\"feature\"/>\n"
                             "  <CLIPLIST>\n"
                             "    <CLIP TITLE=\"First\" UUID=\"u1\" DURATION=\"00:00:10:00\"/>\n"
                             "    <CLIP UUID=\"u2\"/>\n"
                             "  </CLIPLIST>\n</CPL_PLAYLIST>\n";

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
        ASSERT_TRUE(m_root.isValid());
        m_dbFolder = m_root.filePath("db");
        ASSERT_TRUE(QDir().mkpath(m_dbFolder));
        m_db.setLocation(m_dbFolder);
        m_db.setDbType(QStringLiteral("DCP/PLX"));
    }
    void TearDown() override
    {
        qDeleteAll(m_sources);
        m_sources.clear();
    }

    bool build(const QStringList &args)
    {
        const auto command = tavreltransfer::parseStartCommand(QStringList { "TavrelTransfer" } + args);
        return tavreltransfer::buildStartSources(command, { &m_db, &m_sources, &m_profiles, nullptr });
    }
    QString playlist(const QString &name, const QByteArray &xml)
    {
        const QString path = m_root.filePath(name);
        ttstart_fixture::writeFile(path, xml);
        return path;
    }

    QTemporaryDir m_root;
    QString m_dbFolder;
    CDbManager m_db { nullptr, nullptr, nullptr, nullptr, false };
    CProfileManager m_profiles;
    QList<CMySource *> m_sources;
    tavrel::test::ScriptedPrompts m_prompts;
};

TEST_F(StartSources, OneSourcePerInputInOrder)
{
    const QString a = m_root.filePath("a.mpg");
    const QString b = m_root.filePath("b.mpg");
    ttstart_fixture::writeFile(a, QByteArray(16, 'a'));
    ttstart_fixture::writeFile(b, QByteArray(16, 'b'));
    ASSERT_TRUE(build({ "-add", a, b }));
    ASSERT_EQ(m_sources.size(), 2);
    EXPECT_EQ(m_sources[0]->fileName(0), a);
    EXPECT_EQ(m_sources[1]->fileName(0), b);
    EXPECT_EQ(m_sources[0]->listIndex, 2);
    EXPECT_EQ(m_sources[1]->listIndex, 3);
    EXPECT_EQ(m_sources[0]->taskType, "Import");
    EXPECT_EQ(m_sources[0]->mode, "-add");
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
    qDeleteAll(m_sources);
    m_sources.clear();

    const QString noClip = m_root.filePath("empty");
    ASSERT_TRUE(QDir().mkpath(noClip));
    m_prompts.answer(QMessageBox::Ok);
    EXPECT_FALSE(build({ "-db_sendto", clipA, noClip, clipB }));
    EXPECT_EQ(m_prompts.texts(), QStringList { "Error: Failed to scan database " + noClip });
    EXPECT_EQ(m_prompts.messages.first().title, "Tavrel");
    EXPECT_EQ(m_prompts.messages.first().icon, QMessageBox::Critical);
    EXPECT_EQ(m_sources.size(), 1);
}

TEST_F(StartSources, PlaylistGivesOneSourceWithItsClipsAsInputs)
{
    ttstart_fixture::writeClip(m_dbFolder, "ClipA", ttstart_fixture::kUuidA, QString(), 1);
    ttstart_fixture::writeClip(m_dbFolder, "ClipB", ttstart_fixture::kUuidB);
    const QString list = playlist("Summer trailers.xml",
        ttstart_fixture::playlistXml({ { "CONTENT_KIND", "trailer" } },
            { { "ClipA", ttstart_fixture::kUuidA }, { "ClipB", ttstart_fixture::kUuidB } }));
    const QString missing = m_root.filePath("gone.xml");
    m_prompts.answer(QMessageBox::Ok);
    ASSERT_TRUE(build({ "-cpl_sendto", missing, list }));
    EXPECT_EQ(m_prompts.texts(), QStringList { "Cannot open playlist file " + missing });
    ASSERT_EQ(m_sources.size(), 1);
    CMySource *s = m_sources.first();
    EXPECT_EQ(s->listIndex, 3);
    EXPECT_EQ(s->title, "Summer trailers");
    EXPECT_EQ(s->clipId(), "SUMMER T");
    EXPECT_EQ(s->destination.m_category, "trailer");
    EXPECT_EQ(s->profile.m_mxfPackagingFormat, 1);
    ASSERT_EQ(s->inputCount(), 2);
    EXPECT_EQ(s->input(0)->clip.m_entry.m_uuid, ttstart_fixture::kUuidA);
    EXPECT_EQ(s->input(1)->clip.m_entry.m_uuid, ttstart_fixture::kUuidB);
    EXPECT_EQ(s->sourceType(1), "Database");
    EXPECT_EQ(m_db.clipCount(), 2);
}

TEST_F(StartSources, PlaylistWithoutKindAndShortName)
{
    ttstart_fixture::writeClip(m_dbFolder, "ClipA", ttstart_fixture::kUuidA);
    const QString list = playlist("pl.xml", ttstart_fixture::playlistXml({}, { { "ClipA", ttstart_fixture::kUuidA } }));
    ASSERT_TRUE(build({ "-cpl_sendto", list }));
    ASSERT_EQ(m_sources.size(), 1);
    EXPECT_EQ(m_sources.first()->destination.m_category, QString());
    EXPECT_EQ(m_sources.first()->title, "pl");
    EXPECT_EQ(m_sources.first()->clipId(), "PL      ");
}

TEST_F(StartSources, PlaylistThatEndsTheStart)
{
    ttstart_fixture::writeClip(m_dbFolder, "ClipA", ttstart_fixture::kUuidA);
    const QString corrupted = "Unable to find any compatible file(s) from selection. Playlist corrupted ?";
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
        EXPECT_EQ(prompts.messages.first().text, c.text.contains("%1") ? c.text.arg(list) : c.text) << c.name;
        EXPECT_EQ(prompts.messages.first().title, c.title) << c.name;
        EXPECT_TRUE(m_sources.isEmpty()) << c.name;
    }
}

// TITLE and UUID name a clip folder of the database only: a crafted playlist
// reads nothing outside it, even where a matching folder exists.
TEST_F(StartSources, CraftedTitleOrUuidReadsNothingOutsideTheDatabase)
{
    const QString outside = m_root.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ttstart_fixture::writeClip(outside, "Evil", ttstart_fixture::kUuidA);
    ttstart_fixture::writeClip(m_dbFolder, "Good", ttstart_fixture::kUuidB);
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
        const QString list = playlist(QStringLiteral("crafted%1.xml").arg(++n),
            ttstart_fixture::playlistXml({}, { { c.title, c.uuid } }));
        tavrel::test::ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Ok);
        EXPECT_FALSE(build({ "-cpl_sendto", list })) << c.title.toStdString();
        EXPECT_EQ(prompts.texts(),
            QStringList { QStringLiteral("Failed to find database %1. Cannot read playlist file %2").arg(c.title, list) });
        EXPECT_EQ(m_db.clipCount(), 0);
        EXPECT_TRUE(m_sources.isEmpty());
    }
}

TEST_F(StartSources, LaterPlaylistsAreRefused)
{
    ttstart_fixture::writeClip(m_dbFolder, "ClipA", ttstart_fixture::kUuidA);
    ttstart_fixture::writeClip(m_dbFolder, "ClipB", ttstart_fixture::kUuidB);
    const QString first = playlist("first.xml", ttstart_fixture::playlistXml({}, { { "ClipA", ttstart_fixture::kUuidA } }));
    const QString second = playlist("second.xml", ttstart_fixture::playlistXml({}, { { "ClipB", ttstart_fixture::kUuidB } }));
    m_prompts.answer(QMessageBox::Ok);
    ASSERT_TRUE(build({ "-cpl_sendto", first, second }));
    EXPECT_EQ(m_prompts.texts(),
        QStringList { "Only one playlist can be sent at a time. Playlist file " + second + " is ignored." });
    ASSERT_EQ(m_sources.size(), 1);
    EXPECT_EQ(m_sources.first()->inputCount(), 1);
    EXPECT_EQ(m_sources.first()->title, "first");
    EXPECT_EQ(m_db.clipCount(), 1);
}

// A clip description naming its essence outside its own folder is refused
// wherever it comes from.
TEST_F(StartSources, EssenceNameOutsideTheClipFolderIsRefused)
{
    const QString secret = m_root.filePath("secret.m2v");
    ttstart_fixture::writeFile(secret, QByteArray(64, 's'));
    const QString clip = ttstart_fixture::writeClip(m_dbFolder, "Bad", ttstart_fixture::kUuidA, "../../secret.m2v");
    const QString list = playlist("bad.xml", ttstart_fixture::playlistXml({}, { { "Bad", ttstart_fixture::kUuidA } }));

    m_prompts.answer(QMessageBox::Ok);
    EXPECT_FALSE(build({ "-db_sendto", clip }));
    m_prompts.answer(QMessageBox::Ok);
    EXPECT_FALSE(build({ "-cpl_sendto", list }));
    m_prompts.answer(QMessageBox::Ok);
    EXPECT_TRUE(build({ "-add", clip + "/content.dbc" }));
    EXPECT_EQ(m_prompts.texts(),
        (QStringList { "Error: Failed to scan database " + clip,
            "Failed to find database Bad. Cannot read playlist file " + list,
            "Error: Clip description " + clip + "/content.dbc names a file outside its clip folder." }));
    EXPECT_TRUE(m_sources.isEmpty());
    EXPECT_EQ(m_db.clipCount(), 0);
}

} // namespace startup_test
