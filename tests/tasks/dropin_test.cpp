// Drop-in folder list: the file byte for byte, round trips with protected
// passwords, an older clear password, the per-type file name and the
// reader's stops and failures.

#include "tasks/dropin.h"

#include "devices/devicemanager.h"
#include "platform/secretstore.h"
#include "address_cases.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace dropin_test_unit {

using namespace tavrel::test;

namespace {

// Gives each test its own temporary folder for the list files and for XDG_CONFIG_HOME, so whatever
// the code under test keeps in the configuration folder stays apart from the user's own. The
// folder goes with the fixture object.
class DropinList : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // A separate flag records whether the variable was set, so TearDown can remove it again
        // instead of leaving it set to an empty value.
        m_hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/config")));
        // This name is only a pattern: listFilePath puts the type in before the ending, so the
        // lists land in files such as DropinFolderList_Korvel.xml and not at this path.
        base = m_dir.path() + QStringLiteral("/DropinFolderList.xml");
    }
    void TearDown() override
    {
        if (m_hadConfig)
            qputenv("XDG_CONFIG_HOME", m_oldConfig);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    // Writes a list file for `type` whose root holds `body`.
    void writeList(const QByteArray &body, const QString &type = QStringLiteral("Korvel"))
    {
        // A failed assertion leaves only this helper, so the calling test goes on, though the
        // failure is counted. The body is put between the root tags unescaped, which lets tests
        // write malformed entries.
        ASSERT_TRUE(writeAll(CDropinManager::listFilePath(base, type),
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<DROPIN_FOLDER_LIST>\r\n" + body
                + "</DROPIN_FOLDER_LIST>\r\n"));
    }

    // Covers two extremes of an entry: a checked folder with a profile and two units, and an
    // unchecked one with neither. The second path holds markup characters and letters beyond
    // ASCII, one of them outside Latin-1, which must survive the round trip. Passwords stay empty,
    // so the list has no secret to protect.
    static CDropinManager goldenList()
    {
        CDropinManager m;
        CDropin a;
        a.folder = QStringLiteral("/home/u/Drop In");
        a.profile = QStringLiteral("MPEG2 HD 25");
        a.addDevice({ QStringLiteral("Screen 1"), QStringLiteral("10.0.0.5"), QStringLiteral("admin"), QString() });
        a.addDevice({ QStringLiteral("Screen 2"), QStringLiteral("10.0.0.6"), QString(), QString() });
        CDropin b;
        b.folder = QStringLiteral("/data/R&D \u00e9 \u010c <x>.xml");
        b.checked = false;
        m.append(a);
        m.append(b);
        return m;
    }

    QTemporaryDir m_dir;
    QString base;
    QByteArray m_oldConfig;
    bool m_hadConfig = false;
};

// A new folder is checked by default. In file names a slash in the type becomes a dash, as it
// would otherwise start a subfolder, while an underscore is kept; an empty type still adds its
// underscore.
TEST_F(DropinList, NewRecordsAndFileNames)
{
    const CDropin fresh;
    EXPECT_TRUE(fresh.folder.isEmpty());
    EXPECT_TRUE(fresh.checked);
    EXPECT_TRUE(fresh.profile.isEmpty());
    EXPECT_TRUE(CDropinManager().folders.isEmpty());

    const struct {
        const char *path, *type, *expected;
    } cases[] = {
        { "/w/DropinFolderList.xml", "DCP/PLX", "/w/DropinFolderList_DCP-PLX.xml" },
        { "/w/DropinFolderList.xml", "Korvel", "/w/DropinFolderList_Korvel.xml" },
        { "/w/DropinFolderList.xml", "", "/w/DropinFolderList_.xml" },
        // Only the file's own ending is replaced.
        { "/w/old.xml.d/DropinFolderList.xml", "Z4_HD", "/w/old.xml.d/DropinFolderList_Z4_HD.xml" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(CDropinManager::listFilePath(QString::fromUtf8(c.path), QString::fromUtf8(c.type)),
            QString::fromUtf8(c.expected))
            << c.path << " " << c.type;
}

TEST_F(DropinList, FileMatchesGoldenAndReadsBack)
{
    const CDropinManager m = goldenList();
    ASSERT_TRUE(m.save(base, QStringLiteral("DCP/PLX")));
    // The path is written out here instead of taken from listFilePath, so a wrong name shows up as
    // a difference.
    const QString file = m_dir.path() + QStringLiteral("/DropinFolderList_DCP-PLX.xml");
    const QByteArray expected = readAll(dataPath(QStringLiteral("tasks/golden/dropin_list.xml")));
    ASSERT_FALSE(expected.isEmpty());
    const QByteArray actual = readAll(file);
    EXPECT_EQ(actual, expected) << firstDifference(expected, actual).toStdString();
    EXPECT_FALSE(QFile::exists(base));

    CDropinManager back;
    ASSERT_TRUE(back.load(base, QStringLiteral("DCP/PLX"), nullptr));
    ASSERT_EQ(back.folders.size(), 2);
    EXPECT_EQ(back.folders[0].folder, m.folders[0].folder);
    EXPECT_EQ(back.folders[0].profile, m.folders[0].profile);
    EXPECT_TRUE(back.folders[0].checked);
    ASSERT_EQ(back.folders[0].devices.size(), 2);
    EXPECT_EQ(back.folders[0].devices[0].name, QStringLiteral("Screen 1"));
    EXPECT_EQ(back.folders[0].devices[0].login, QStringLiteral("admin"));
    EXPECT_EQ(back.folders[0].devices[1].ip, QStringLiteral("10.0.0.6"));
    EXPECT_EQ(back.folders[1].folder, m.folders[1].folder);
    EXPECT_TRUE(back.folders[1].profile.isEmpty());
    EXPECT_FALSE(back.folders[1].checked);
    // Another type is another file.
    EXPECT_FALSE(back.load(base, QStringLiteral("Korvel"), nullptr));
    // The failed load has emptied a list that held two folders, so a caller is not left with the
    // entries of another type.
    EXPECT_TRUE(back.folders.isEmpty());
}

TEST_F(DropinList, PasswordsAreStoredProtectedAndReadBack)
{
    CDropinManager m;
    CDropin d;
    d.folder = QStringLiteral("/in");
    // The secret mixes a letter beyond ASCII with markup characters, so both the protection and
    // the XML layer must hand it back unchanged.
    const QString secret = QStringLiteral("s3cr\u00e9t<&>");
    d.addDevice({ QStringLiteral("Unit"), QStringLiteral("10.1.1.1"), QStringLiteral("root"), secret });
    m.append(d);
    ASSERT_TRUE(m.save(base, QStringLiteral("Korvel")));
    const QByteArray bytes = readAll(CDropinManager::listFilePath(base, QStringLiteral("Korvel")));
    EXPECT_FALSE(bytes.contains("s3cr")) << bytes.constData();
    // The opening tag is 5 characters long, so from is the first byte of the stored text, and the
    // distance to the closing tag is its length.
    const qsizetype from = bytes.indexOf("<PWD>") + 5;
    const QString stored = QString::fromLatin1(bytes.mid(from, bytes.indexOf("</PWD>") - from));
    EXPECT_TRUE(tavrel::platform::isProtectedSecret(stored)) << stored.toStdString();

    CDropinManager back;
    ASSERT_TRUE(back.load(base, QStringLiteral("Korvel"), nullptr));
    ASSERT_EQ(back.folders.size(), 1);
    ASSERT_EQ(back.folders[0].devices.size(), 1);
    EXPECT_EQ(back.folders[0].devices[0].pwd, secret);
}

TEST_F(DropinList, OlderClearPasswordIsReadAndSavedProtected)
{
    // The password stands in this file as plain text. Loading must take it as it is, and the next
    // save replaces it with the protected form, from which the second load still gets the same
    // password.
    writeList("<DROPIN_FOLDER>\r\n<FOLDER>/in</FOLDER>\r\n<CHECKED>1</CHECKED>\r\n<DEVICE>\r\n<NAME>Unit</NAME>\r\n"
              "<IP>10.1.1.1</IP>\r\n<LOGIN>root</LOGIN>\r\n<PWD>tarbel</PWD>\r\n</DEVICE>\r\n</DROPIN_FOLDER>\r\n");
    CDropinManager m;
    ASSERT_TRUE(m.load(base, QStringLiteral("Korvel"), nullptr));
    ASSERT_EQ(m.folders.size(), 1);
    ASSERT_EQ(m.folders[0].devices.size(), 1);
    EXPECT_EQ(m.folders[0].devices[0].pwd, QStringLiteral("tarbel"));
    ASSERT_TRUE(m.save(base, QStringLiteral("Korvel")));
    EXPECT_FALSE(readAll(CDropinManager::listFilePath(base, QStringLiteral("Korvel"))).contains("tarbel"));
    CDropinManager again;
    ASSERT_TRUE(again.load(base, QStringLiteral("Korvel"), nullptr));
    EXPECT_EQ(again.folders[0].devices[0].pwd, QStringLiteral("tarbel"));
}

TEST_F(DropinList, ReaderStopsAndFailures)
{
    const QByteArray good = "<DROPIN_FOLDER>\r\n<FOLDER>/a</FOLDER>\r\n<CHECKED>1</CHECKED>\r\n</DROPIN_FOLDER>\r\n";
    // The result is what load returns, and folders is how many entries the list holds afterwards.
    // A comment or a foreign element between folders ends the reading without an error, so entries
    // after it are not read. A folder that lacks a required element, or has them out of order,
    // makes load fail; it is not added itself, but those before it stay.
    const struct {
        const char *name;
        QByteArray body;
        bool result;
        int folders;
    } cases[] = {
        { "empty root", "", true, 0 },
        { "comment first stops the walk", "<!-- x -->\r\n" + good, true, 0 },
        { "other element stops the walk", good + "<OTHER/>\r\n" + good, true, 1 },
        { "profile first fails", "<DROPIN_FOLDER>\r\n<PROFILE>p</PROFILE>\r\n<FOLDER>/b</FOLDER>\r\n"
                                 "<CHECKED>1</CHECKED>\r\n</DROPIN_FOLDER>\r\n",
            false, 0 },
        { "missing CHECKED keeps the folders before", good + "<DROPIN_FOLDER>\r\n<FOLDER>/b</FOLDER>\r\n</DROPIN_FOLDER>\r\n",
            false, 1 },
        { "device missing LOGIN", "<DROPIN_FOLDER>\r\n<FOLDER>/b</FOLDER>\r\n<CHECKED>1</CHECKED>\r\n<DEVICE>\r\n"
                                  "<NAME>n</NAME>\r\n<IP>1.2.3.4</IP>\r\n<PWD></PWD>\r\n</DEVICE>\r\n</DROPIN_FOLDER>\r\n",
            false, 0 },
    };
    for (const auto &c : cases) {
        writeList(c.body);
        CDropinManager m;
        EXPECT_EQ(m.load(base, QStringLiteral("Korvel"), nullptr), c.result) << c.name;
        EXPECT_EQ(m.folders.size(), c.folders) << c.name;
    }

    CDropinManager m;
    ASSERT_TRUE(writeAll(CDropinManager::listFilePath(base, QStringLiteral("Korvel")), "<OTHER_ROOT/>"));
    EXPECT_FALSE(m.load(base, QStringLiteral("Korvel"), nullptr));
    ASSERT_TRUE(writeAll(CDropinManager::listFilePath(base, QStringLiteral("Korvel")), "<DROPIN_FOLDER_LIST><DROP"));
    EXPECT_FALSE(m.load(base, QStringLiteral("Korvel"), nullptr));
    EXPECT_FALSE(m.load(base, QStringLiteral("Missing"), nullptr));
}

TEST_F(DropinList, CheckedValuesAndDuplicateTargets)
{
    // Of these values only 1 counts as checked. The others, the empty one included, mean unchecked
    // and do not make load fail.
    const struct {
        const char *text;
        bool checked;
    } values[] = { { "1", true }, { "0", false }, { "yes", false }, { "", false } };
    for (const auto &v : values) {
        writeList(QByteArray("<DROPIN_FOLDER>\r\n<FOLDER>/a</FOLDER>\r\n<CHECKED>") + v.text
            + "</CHECKED>\r\n</DROPIN_FOLDER>\r\n");
        CDropinManager m;
        ASSERT_TRUE(m.load(base, QStringLiteral("Korvel"), nullptr)) << v.text;
        ASSERT_EQ(m.folders.size(), 1);
        EXPECT_EQ(m.folders[0].checked, v.checked) << v.text;
    }

    // The first and third unit have the same address. The later one wins and takes its place at
    // the end, so the order becomes other, second.
    writeList("<DROPIN_FOLDER>\r\n<FOLDER>/a</FOLDER>\r\n<CHECKED>1</CHECKED>\r\n"
              "<DEVICE>\r\n<NAME>first</NAME>\r\n<IP>1.1.1.1</IP>\r\n<LOGIN/>\r\n<PWD/>\r\n</DEVICE>\r\n"
              "<DEVICE>\r\n<NAME>other</NAME>\r\n<IP>2.2.2.2</IP>\r\n<LOGIN/>\r\n<PWD/>\r\n</DEVICE>\r\n"
              "<DEVICE>\r\n<NAME>second</NAME>\r\n<IP>1.1.1.1</IP>\r\n<LOGIN/>\r\n<PWD/>\r\n</DEVICE>\r\n"
              "</DROPIN_FOLDER>\r\n");
    CDropinManager m;
    ASSERT_TRUE(m.load(base, QStringLiteral("Korvel"), nullptr));
    ASSERT_EQ(m.folders[0].devices.size(), 2);
    EXPECT_EQ(m.folders[0].devices[0].name, QStringLiteral("other"));
    EXPECT_EQ(m.folders[0].devices[1].name, QStringLiteral("second"));

    // With a device list, a target of a unit that is no longer listed goes.
    DeviceManager devices;
    CGroup group(QStringLiteral("Default"));
    group.addDevice(CDevice(QStringLiteral("u2"), QStringLiteral("2.2.2.2")));
    devices.groups.append(group);
    // The manager still holds the result of the load before, two units in folder 0; finding one
    // there now shows that load replaces the entries instead of adding to them. The dropped target
    // remains in the file until the save below rewrites it.
    ASSERT_TRUE(m.load(base, QStringLiteral("Korvel"), &devices));
    ASSERT_EQ(m.folders[0].devices.size(), 1);
    EXPECT_EQ(m.folders[0].devices[0].ip, QStringLiteral("2.2.2.2"));
    ASSERT_TRUE(m.save(base, QStringLiteral("Korvel")));
    EXPECT_FALSE(readAll(CDropinManager::listFilePath(base, QStringLiteral("Korvel"))).contains("1.1.1.1"));
}

TEST_F(DropinList, AddressesAreReadWithoutLeadingZerosAndOthersSkipped)
{
    QByteArray body = "<DROPIN_FOLDER>\r\n<FOLDER>/a</FOLDER>\r\n<CHECKED>1</CHECKED>\r\n"
                      "<DEVICE>\r\n<NAME>padded</NAME>\r\n<IP>010.000.000.001</IP>\r\n<LOGIN/>\r\n<PWD/>\r\n</DEVICE>\r\n";
    for (const char *bad : tavrel::test::kNotAddresses)
        body += QByteArray("<DEVICE>\r\n<NAME>bad</NAME>\r\n<IP>") + bad + "</IP>\r\n<LOGIN/>\r\n<PWD/>\r\n</DEVICE>\r\n";
    writeList(body + "</DROPIN_FOLDER>\r\n");

    // A unit of the device list is found whichever way its address is written.
    DeviceManager devices;
    CGroup group(QStringLiteral("Default"));
    group.addDevice(CDevice(QStringLiteral("u"), QStringLiteral("10.0.0.1")));
    devices.groups.append(group);
    for (DeviceManager *list : { static_cast<DeviceManager *>(nullptr), &devices }) {
        CDropinManager m;
        ASSERT_TRUE(m.load(base, QStringLiteral("Korvel"), list));
        ASSERT_EQ(m.folders.size(), 1);
        ASSERT_EQ(m.folders[0].devices.size(), 1);
        EXPECT_EQ(m.folders[0].devices[0].name, QStringLiteral("padded"));
        EXPECT_EQ(m.folders[0].devices[0].ip, QStringLiteral("10.0.0.1"));
        // The search returns a pointer into the manager's own list, and it too accepts a padded
        // address such as 10.0.0.01.
        EXPECT_EQ(m.findCheckedForDevice(QStringLiteral("10.0.0.1")), &m.folders[0]);
        EXPECT_EQ(m.findCheckedForDevice(QStringLiteral("10.0.0.01")), &m.folders[0]);
    }
}

TEST_F(DropinList, Queries)
{
    CDropinManager m;
    CDropin off;
    off.folder = QStringLiteral("/off");
    off.checked = false;
    off.profile = QStringLiteral("P1");
    off.addDevice({ QStringLiteral("u"), QStringLiteral("9.9.9.9"), QString(), QString() });
    CDropin on = off;
    on.folder = QStringLiteral("/on");
    on.checked = true;
    on.profile = QStringLiteral("P2");
    m.append(off);
    m.append(on);

    CDropin *found = m.findCheckedForDevice(QStringLiteral("9.9.9.9"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->folder, QStringLiteral("/on"));
    EXPECT_EQ(m.findCheckedForDevice(QStringLiteral("9.9.9.8")), nullptr);
    // P1 belongs to the unchecked folder, so a profile counts as used whether or not its folder is
    // checked. Names are compared case-sensitively, as p1 is not found.
    EXPECT_TRUE(m.usesProfile(QStringLiteral("P1")));
    EXPECT_FALSE(m.usesProfile(QStringLiteral("p1")));

    EXPECT_NE(on.findDevice(QStringLiteral("9.9.9.9")), nullptr);
    on.removeDevice(QStringLiteral("9.9.9.9"));
    EXPECT_EQ(on.findDevice(QStringLiteral("9.9.9.9")), nullptr);

    // With two entries the valid positions are 0 and 1; 2 and -1 are refused and change nothing.
    // After the removal at 0 the later entry moves up.
    EXPECT_FALSE(m.removeAt(2));
    EXPECT_FALSE(m.removeAt(-1));
    EXPECT_EQ(m.folders.size(), 2);
    EXPECT_TRUE(m.removeAt(0));
    ASSERT_EQ(m.folders.size(), 1);
    EXPECT_EQ(m.folders[0].folder, QStringLiteral("/on"));
}

// Every text of the list names a folder, a profile, a unit or an account:
// one holding a character that XML cannot hold is refused, the old list kept.
TEST_F(DropinList, NameXmlCannotHoldIsRefusedAndTheListKept)
{
    const QString bad = textWithNonXmlCharacters();
    const struct {
        const char *what;
        // Each case spoils one text of a fresh golden list, so a refusal can come only from that
        // field.
        std::function<void(CDropinManager &)> set;
    } cases[] = {
        { "folder", [&](CDropinManager &m) { m.folders[1].folder += bad; } },
        { "profile", [&](CDropinManager &m) { m.folders[0].profile += bad; } },
        { "device", [&](CDropinManager &m) { m.folders[0].devices[0].name += bad; } },
        { "address", [&](CDropinManager &m) { m.folders[0].devices[1].ip += bad; } },
        { "login", [&](CDropinManager &m) { m.folders[0].devices[0].login += bad; } },
    };
    ASSERT_TRUE(goldenList().save(base, QStringLiteral("Korvel")));
    const QString file = CDropinManager::listFilePath(base, QStringLiteral("Korvel"));
    // The bytes of a good list are the reference: a refused save must leave them exactly as they
    // are, with no partly written output.
    const QByteArray before = readAll(file);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CDropinManager m = goldenList();
        c.set(m);
        QString error;
        EXPECT_FALSE(m.save(base, QStringLiteral("Korvel"), &error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Error: "))) << error.toStdString();
        EXPECT_EQ(readAll(file), before);
        // This type has no file yet, so the refusal must not leave a new or empty one behind. The
        // error text is optional.
        EXPECT_FALSE(m.save(base, QStringLiteral("Z4_HD")));
        EXPECT_FALSE(QFileInfo::exists(CDropinManager::listFilePath(base, QStringLiteral("Z4_HD"))));
    }
}

TEST_F(DropinList, UnwritableFileIsReported)
{
    CDropinManager m = goldenList();
    // The parent folders do not exist and save does not create them, so it has to return false.
    const QString missing = m_dir.path() + QStringLiteral("/no/such/folder/DropinFolderList.xml");
    EXPECT_FALSE(m.save(missing, QStringLiteral("Korvel")));
}

} // namespace

} // namespace dropin_test_unit
