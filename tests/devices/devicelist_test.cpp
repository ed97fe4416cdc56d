// Device list file: golden bytes written by hand, round trips, older clear
// passwords, the read rules, the backup kept beside the list, a save that
// cannot create its temporary file, and the filtered device tree.

#include "devices/deviceaccounts.h"
#include "devices/devicemanager.h"
#include "devices/devlink.h"
#include "platform/secretstore.h"
#include "settings/settings.h"
#include "address_cases.h"
#include "testutil.h"

#include <QDir>
#include <QSettings>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace devicelist_test_unit {

using tavrel::test::dataPath;
using tavrel::test::readAll;
using tavrel::test::writeAll;

namespace {

// Checks that device lists written to disk come back with the same groups, devices, accounts and
// links, and that the selection and tree rows follow changes of the list. Tests take a
// DeviceManager from sampleList or build one by hand, pass it through save and load on m_path, and
// compare file bytes or records. Files land in a temporary folder that belongs to one test. Links
// and ports live in registries shared by the whole process, so TearDown empties them before the
// next test counts links.
class DeviceList : public testing::Test {
protected:
    void SetUp() override
    {
        // SetUp runs before each test in the same process, so the ports are set up just when no
        // list of them exists yet.
        if (!portList())
            initPorts();
        // Taken before the variable is overwritten, so that TearDown can put it back. Lookups made
        // during the test get a folder inside m_dir.
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        m_path = m_dir.filePath(QStringLiteral("DeviceList.xml"));
    }
    void TearDown() override
    {
        // Other tests of this program expect empty registries.
        closeAllLinks();
        closeAllPorts();
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
    }

    // Returns the result of load. A failed write is reported but does not stop the load, and a
    // backup already beside m_path stays there, where load may fall back on it.
    bool loadText(DeviceManager &m, const char *xml)
    {
        EXPECT_TRUE(writeAll(m_path, QByteArray(xml)));
        return m.load(m_path);
    }

    QTemporaryDir m_dir;
    QByteArray m_oldConfig;
    QString m_path;
};

// Two groups with one and two devices. The texts hold the characters that XML must escape in
// attributes, and just one device carries an account, which the password checks count on.
DeviceManager sampleList()
{
    DeviceManager m;
    m.groups.append(CGroup(QStringLiteral("Studio & A")));
    m.groups.append(CGroup(QStringLiteral("Default")));
    m.groups[0].addDevice(CDevice(QStringLiteral("Player <1>"), QStringLiteral("192.168.1.10"), 0,
        QStringLiteral("Studio & A"), 1));
    // The e with acute accent (U+00E9) has a byte of its own in ISO-8859-1, the encoding the list
    // declares. The Chinese character U+4E2D below has none, so the two names test different ways
    // of writing a character.
    CDevice server(QStringLiteral("Server \"X\" caf\u00e9"), QStringLiteral("10.0.0.5"), 4, QStringLiteral("Default"));
    server.login = QStringLiteral("adm&in");
    server.password = QStringLiteral("p<w>&\"d");
    m.groups[1].addDevice(server);
    m.groups[1].addDevice(CDevice(QStringLiteral("Z4 \u4e2d"), QStringLiteral("10.0.0.6"), 3, QStringLiteral("Default")));
    return m;
}

// Replaces the encrypted passwords by a star, so that the rest of the file can be compared with
// fixed bytes, and appends the stored texts to the given list in file order. The list must not be
// null and is not emptied first.
QByteArray maskPasswords(const QByteArray &bytes, QStringList *stored)
{
    // Latin-1 maps each byte to one character and back, so bytes outside the passwords survive
    // unchanged. Decoding as UTF-8 would spoil a lone E9 byte.
    QString text = QString::fromLatin1(bytes);
    // The captured text includes the marker in braces, because unprotectSecret is given the stored
    // form whole. A password written in clear does not match, stays in the text and makes the
    // golden comparison fail.
    const QRegularExpression re(QStringLiteral("password=\"(\\{AES256GCM\\}[A-Za-z0-9+/=]+)\""));
    // The stored texts are collected before the replacement below removes them.
    for (auto it = re.globalMatch(text); it.hasNext();)
        stored->append(it.next().captured(1));
    text.replace(re, QStringLiteral("password=\"*\""));
    return text.toLatin1();
}

TEST_F(DeviceList, SaveWritesGoldenBytesWithEncryptedPassword)
{
    DeviceManager m = sampleList();
    ASSERT_TRUE(m.save(m_path, false));
    QStringList stored;
    const QByteArray written = maskPasswords(readAll(m_path), &stored);
    const QByteArray golden = readAll(dataPath(QStringLiteral("devices/data/devicelist_golden.xml")));
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(written, golden) << tavrel::test::firstDifference(golden, written).toStdString();
    // One match, since the server is the one device of the sample with a password.
    ASSERT_EQ(stored.size(), 1);
    // Looks for the escaped spelling, because a clear password beginning with p, a less-than sign
    // and w would stand in XML in this form.
    EXPECT_FALSE(readAll(m_path).contains("p&lt;w"));
    QString clear;
    // The golden comparison hides the password, so its content is proved here by decrypting what
    // was stored.
    ASSERT_TRUE(tavrel::platform::unprotectSecret(stored[0], &clear));
    EXPECT_EQ(clear, QStringLiteral("p<w>&\"d"));
    // The list is written through a temporary file beside it, and a finished save leaves none
    // behind.
    EXPECT_FALSE(QFileInfo::exists(m_path + QStringLiteral(".tmp")));
}

// The list holds only names: one holding a character that XML cannot hold
// is refused, and the list and its backup stay as they were.
TEST_F(DeviceList, NameXmlCannotHoldIsRefusedAndTheListKept)
{
    const QString bad = tavrel::test::textWithNonXmlCharacters();
    // Each case spoils one text of a fresh sample, so a refusal can be put down to that field. The
    // functions hold the bad text by reference, which is fine while they are called inside this
    // test.
    const struct {
        const char *what;
        std::function<void(DeviceManager &)> set;
    } cases[] = {
        { "group", [&](DeviceManager &m) { m.groups[0].name += bad; } },
        { "device", [&](DeviceManager &m) { m.groups[1].devices[0].name += bad; } },
        { "device group", [&](DeviceManager &m) { m.groups[1].devices[0].group += bad; } },
        { "address", [&](DeviceManager &m) { m.groups[1].devices[0].ip += bad; } },
        { "login", [&](DeviceManager &m) { m.groups[1].devices[0].login += bad; } },
    };
    {
        DeviceManager m = sampleList();
        ASSERT_TRUE(m.save(m_path, false));
    }
    const QByteArray before = readAll(m_path);
    // Hidden files are listed too, so a leftover temporary file or a new backup shows up as an
    // extra name.
    const QStringList files = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DeviceManager m = sampleList();
        c.set(m);
        QString error;
        // The refusal has to come before the list or its backup is touched. The checks below
        // compare both the bytes and the file names with those from before the loop.
        EXPECT_FALSE(m.save(m_path, false, &error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Error: "))) << error.toStdString();
        EXPECT_EQ(readAll(m_path), before);
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), files);
    }
}

TEST_F(DeviceList, RoundTripAttachesLinks)
{
    DeviceManager m = sampleList();
    ASSERT_TRUE(m.save(m_path, false));
    // A second manager is filled from the file, so the values checked below cannot come from the
    // one that was saved.
    DeviceManager back;
    ASSERT_TRUE(back.load(m_path));
    ASSERT_EQ(back.groupCount(), 2);
    EXPECT_EQ(back.groups[0].name, QStringLiteral("Studio & A"));
    ASSERT_EQ(back.groups[0].devices.size(), 1);
    ASSERT_EQ(back.groups[1].devices.size(), 2);
    // Lookup by address depends on the address having been written and read back, not just the
    // name.
    const CDevice *server = back.findDeviceByIp(QStringLiteral("10.0.0.5"));
    ASSERT_TRUE(server);
    EXPECT_EQ(server->name, QStringLiteral("Server \"X\" caf\u00e9"));
    EXPECT_EQ(server->login, QStringLiteral("adm&in"));
    EXPECT_EQ(server->password, QStringLiteral("p<w>&\"d"));
    EXPECT_EQ(server->state, 0);
    ASSERT_TRUE(server->link);
    // The link carries the address of its device as its name.
    EXPECT_STREQ(server->link->name, "10.0.0.5");
    EXPECT_EQ(back.findDeviceByName(QStringLiteral("Z4 \u4e2d"))->type, 3);
    EXPECT_EQ(back.findDeviceByName(QStringLiteral("Player <1>"))->group, QStringLiteral("Studio & A"));
}

// Follows one password through both forms: read in clear, saved encrypted, and read again to the
// same text.
TEST_F(DeviceList, ClearPasswordOfOlderFileIsReadAndSavedEncrypted)
{
    DeviceManager m;
    ASSERT_TRUE(loadText(m, "<GROUP><param name=\"G\"/><DEVICE>"
                            "<param name=\"S\" ip=\"10.1.1.1\" group=\"G\" type=\"4\" login=\"u\" password=\"clear\"/>"
                            "</DEVICE></GROUP>"));
    ASSERT_TRUE(m.findDeviceByName(QStringLiteral("S")));
    EXPECT_EQ(m.findDeviceByName(QStringLiteral("S"))->password, QStringLiteral("clear"));
    ASSERT_TRUE(m.save(m_path, false));
    const QByteArray bytes = readAll(m_path);
    // The whole file is searched, so no other text of this list may contain that word.
    EXPECT_FALSE(bytes.contains("clear"));
    EXPECT_TRUE(bytes.contains("password=\"{AES256GCM}"));
    DeviceManager back;
    ASSERT_TRUE(back.load(m_path));
    EXPECT_EQ(back.findDeviceByName(QStringLiteral("S"))->password, QStringLiteral("clear"));
}

TEST_F(DeviceList, ReadRules)
{
    // The expected account is asked from the program itself, so the checks below hold whatever the
    // defaults are.
    const DeviceAccount defaults = defaultServerAccount();
    DeviceManager m;
    // Only a DEVICE element: true, one "Default" group, devices dropped.
    EXPECT_TRUE(loadText(m, "<GROUP><DEVICE><param name=\"a\" ip=\"1.2.3.4\" group=\"x\" type=\"0\"/></DEVICE></GROUP>"));
    ASSERT_EQ(m.groupCount(), 1);
    EXPECT_EQ(m.groups[0].name, QStringLiteral("Default"));
    EXPECT_TRUE(m.groups[0].devices.isEmpty());

    // One list with a case per device. Groups G, G and H get indexes 0, 1 and 2, and four of the
    // devices belong to H. Group Z does not exist, so its device is dropped, and the device behind
    // the element that is not a param is not read.
    ASSERT_TRUE(loadText(m,
        "<GROUP><param name=\"G\"/><param name=\"G\"/><param name=\"H\"/><DEVICE>"
        "<param name=\"one\" ip=\"10.0.0.1\" group=\"H\" type=\"1\" login=\"l\" password=\"p\"/>"
        "<param name=\"one-default\" ip=\"10.0.0.2\" group=\"H\" type=\"1\"/>"
        "<param name=\"minus\" ip=\"10.0.0.3\" group=\"H\" type=\"-1\" login=\"ml\" password=\"mp\"/>"
        "<param name=\"korvel\" ip=\"10.0.0.4\" group=\"H\" type=\"0\" login=\"kl\" password=\"kp\"/>"
        "<param name=\"nogroup\" ip=\"10.0.0.5\" group=\"Z\" type=\"0\"/>"
        "<param name=\"twice\" ip=\"10.0.0.6\" group=\"G\" type=\"abc\"/>"
        "<other/><param name=\"after\" ip=\"10.0.0.7\" group=\"H\"/>"
        "</DEVICE></GROUP>"));
    ASSERT_EQ(m.groupCount(), 3);
    const CDevice *one = m.findDeviceByName(QStringLiteral("one"));
    ASSERT_TRUE(one);
    // Type 1 in the file becomes 4, a server type that keeps its account. Where login and password
    // are absent, as in the next device, the default account fills them.
    EXPECT_EQ(one->type, 4);
    EXPECT_EQ(one->login, QStringLiteral("l"));
    EXPECT_EQ(one->password, QStringLiteral("p"));
    const CDevice *oneDefault = m.findDeviceByName(QStringLiteral("one-default"));
    ASSERT_TRUE(oneDefault);
    EXPECT_EQ(oneDefault->login, defaults.login);
    EXPECT_EQ(oneDefault->password, defaults.password);
    // Type -1 is kept as it is, together with the account from the file.
    EXPECT_EQ(m.findDeviceByName(QStringLiteral("minus"))->type, -1);
    EXPECT_EQ(m.findDeviceByName(QStringLiteral("minus"))->password, QStringLiteral("mp"));
    // For type 0 the login and password in the file are ignored, so both fields stay empty
    // although the list holds them.
    EXPECT_TRUE(m.findDeviceByName(QStringLiteral("korvel"))->login.isEmpty());
    EXPECT_TRUE(m.findDeviceByName(QStringLiteral("korvel"))->password.isEmpty());
    EXPECT_FALSE(m.findDeviceByName(QStringLiteral("nogroup")));
    EXPECT_FALSE(m.findDeviceByName(QStringLiteral("after")));
    // Two groups share the name G, and a device naming G is added to both of them.
    EXPECT_EQ(m.groups[0].devices.size(), 1);
    EXPECT_EQ(m.groups[1].devices.size(), 1);
    // A type that is not a number is read as 0.
    EXPECT_EQ(m.findDeviceByName(QStringLiteral("twice"))->type, 0);

    // A root other than GROUP, or no DEVICE after the groups: false.
    EXPECT_FALSE(loadText(m, "<LIST><param name=\"G\"/><DEVICE/></LIST>"));
    // A false result does not mean that the manager kept its old content: the three groups from
    // before are gone. No save ran in this test, so there is no backup that could turn the failure
    // into a success.
    EXPECT_EQ(m.groupCount(), 1);
    EXPECT_FALSE(loadText(m, "<GROUP><param name=\"G\"/><param name=\"H\"/></GROUP>"));
    // The groups read before the missing DEVICE element was noticed remain in the manager.
    EXPECT_EQ(m.groupCount(), 2);
}

// Without force, a list that has groups but no device reports success and leaves the file alone.
// With force it is written, and the file it replaces becomes the backup.
TEST_F(DeviceList, SaveWithoutDevicesAndForce)
{
    DeviceManager m;
    m.groups.append(CGroup(QStringLiteral("Only")));
    // This text is not a device list at all, which shows that the file is neither parsed nor
    // checked before it is kept as backup.
    ASSERT_TRUE(writeAll(m_path, "keep"));
    EXPECT_TRUE(m.save(m_path, false));
    EXPECT_EQ(readAll(m_path), QByteArray("keep"));
    EXPECT_TRUE(m.save(m_path, true));
    // The exact bytes fix the line ends as carriage return and line feed, the declared encoding
    // and the empty DEVICE element that load insists on.
    EXPECT_EQ(readAll(m_path), QByteArray("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<GROUP>\r\n"
                                          "<param name=\"Only\"/>\r\n<DEVICE>\r\n</DEVICE>\r\n</GROUP>\r\n"));
    EXPECT_EQ(readAll(m_path + QStringLiteral(".bak")), QByteArray("keep"));
    DeviceManager empty;
    // A manager without groups is written with one group named Default, so the file still has a
    // group before its DEVICE element.
    EXPECT_TRUE(empty.save(m_path, true));
    EXPECT_TRUE(readAll(m_path).contains("<param name=\"Default\"/>"));
}

TEST_F(DeviceList, BackupKeepsPreviousListAndServesDamagedOne)
{
    DeviceManager first = sampleList();
    ASSERT_TRUE(first.save(m_path, false));
    // The bytes are read from disk, because the backup has to be the earlier file itself and not
    // the same list written anew.
    const QByteArray firstBytes = readAll(m_path);
    DeviceManager second;
    // The second list shares no name or address with the first, so finding a sample device later
    // proves that the backup was read.
    second.groups.append(CGroup(QStringLiteral("Other")));
    second.groups[0].addDevice(CDevice(QStringLiteral("n"), QStringLiteral("10.9.9.9"), 0, QStringLiteral("Other")));
    ASSERT_TRUE(second.save(m_path, false));
    EXPECT_EQ(readAll(m_path + QStringLiteral(".bak")), firstBytes);

    // The list cut short: the previous list is read instead.
    const QByteArray current = readAll(m_path);
    // Half of the file leaves elements unclosed, so it can no longer be read as a list.
    ASSERT_TRUE(writeAll(m_path, current.left(current.size() / 2)));
    DeviceManager back;
    EXPECT_TRUE(back.load(m_path));
    EXPECT_TRUE(back.findDeviceByName(QStringLiteral("Player <1>")));
    // And a missing list likewise.
    QFile::remove(m_path);
    // The load from the backup did not use it up, so it serves a second time when the list is
    // missing.
    EXPECT_TRUE(back.load(m_path));
    EXPECT_TRUE(back.findDeviceByIp(QStringLiteral("10.0.0.5")));
}

TEST_F(DeviceList, CrashBetweenWriteAndRenameLeavesReadableList)
{
    DeviceManager m = sampleList();
    ASSERT_TRUE(m.save(m_path, false));
    // What a crash after writing part of the temporary file leaves.
    ASSERT_TRUE(writeAll(m_path + QStringLiteral(".tmp"), "<?xml version=\"1.0\"?>\r\n<GROUP>\r\n<param na"));
    // The list is complete, so load takes it and pays no attention to the broken temporary file.
    DeviceManager back;
    EXPECT_TRUE(back.load(m_path));
    EXPECT_EQ(back.findDeviceByIp(QStringLiteral("10.0.0.6"))->name, QStringLiteral("Z4 \u4e2d"));
    // The next save replaces the leftover.
    ASSERT_TRUE(back.save(m_path, false));
    // The leftover does not block the save: it is overwritten and then takes the place of the
    // list.
    EXPECT_FALSE(QFileInfo::exists(m_path + QStringLiteral(".tmp")));
}

TEST_F(DeviceList, SaveThatCannotCreateItsTemporaryFileKeepsTheList)
{
    DeviceManager m = sampleList();
    ASSERT_TRUE(m.save(m_path, false));
    const QByteArray before = readAll(m_path);
    // A folder in the way fails the open for root too.
    ASSERT_TRUE(QDir().mkdir(m_path + QStringLiteral(".tmp")));
    // The name is changed so that a save which reached the list would alter its bytes.
    m.groups[0].devices[0].name = QStringLiteral("changed");
    EXPECT_FALSE(m.save(m_path, false));
    EXPECT_EQ(readAll(m_path), before);
}

// Filtering for Z4_HD keeps the device of type 2 and leaves out types 0 and -1. The current device
// is one of those left out, so redrawing the tree also ends the selection.
TEST_F(DeviceList, FilteredTreeDropsCurrentDevice)
{
    DeviceManager m;
    m.groups.append(CGroup(QStringLiteral("G")));
    m.groups[0].addDevice(CDevice(QStringLiteral("z4"), QStringLiteral("10.0.0.1"), 2, QStringLiteral("G"), 1));
    m.groups[0].addDevice(CDevice(QStringLiteral("korvel"), QStringLiteral("10.0.0.2"), 0, QStringLiteral("G")));
    m.groups[0].addDevice(CDevice(QStringLiteral("unknown"), QStringLiteral("10.0.0.3"), -1, QStringLiteral("G")));
    // Index 1 is the device of type 0, chosen because the filter hides it.
    m.setCurrentDevice(m.groups[0].deviceAt(1));
    QTreeWidget tree;
    m.fillTree(&tree, QStringLiteral("Z4_HD"), true, false);
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    QTreeWidgetItem *group = tree.topLevelItem(0);
    ASSERT_EQ(group->childCount(), 1);
    EXPECT_EQ(group->child(0)->text(0), QStringLiteral("z4"));
    // The rows below a device are its address first and then its type name, which cannot be picked
    // because the row is not enabled.
    EXPECT_EQ(group->child(0)->child(0)->text(0), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(group->child(0)->child(1)->text(0), QStringLiteral("Z4_UNCOMPRESSED"));
    EXPECT_FALSE(group->child(0)->child(1)->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(m.currentDevice(), nullptr);
    EXPECT_EQ(m.groups[0].devices[1].treeItem, nullptr);

    QTreeWidget all;
    // Without the filter the same list gives three rows, so the hidden devices were left out of
    // the tree and not out of the list.
    m.fillTree(&all, QStringLiteral("Z4_HD"), false, true);
    EXPECT_EQ(all.topLevelItem(0)->childCount(), 3);
    EXPECT_EQ(all.topLevelItem(0)->child(1)->checkState(0), Qt::Unchecked);

    // Redrawn with the filter, the units it hides point at nothing, not at
    // the items of the earlier tree.
    ASSERT_NE(m.groups[0].devices[2].treeItem, nullptr);
    // Clearing deletes the items, so pointers kept in the devices are stale until fillTree sets
    // them again. It has to reset those of hidden devices too.
    all.clear();
    m.fillTree(&all, QStringLiteral("Z4_HD"), true, true);
    EXPECT_EQ(m.groups[0].devices[1].treeItem, nullptr);
    EXPECT_EQ(m.groups[0].devices[2].treeItem, nullptr);
    EXPECT_EQ(m.groups[0].devices[0].treeItem, all.topLevelItem(0)->child(0));
}

TEST_F(DeviceList, AddressesAreReadWithoutLeadingZerosAndOthersDropped)
{
    QString xml = QStringLiteral("<GROUP><param name=\"G\"/><DEVICE>"
                                 "<param name=\"padded\" ip=\"010.000.000.005\" group=\"G\" type=\"0\"/>");
    // The texts are escaped for XML, so an entry is dropped because of its address and not because
    // the file cannot be parsed.
    for (const char *bad : tavrel::test::kNotAddresses)
        xml += QStringLiteral("<param name=\"bad\" ip=\"%1\" group=\"G\" type=\"0\"/>")
                   .arg(QString::fromLatin1(bad).toHtmlEscaped());
    xml += QStringLiteral("<param name=\"plain\" ip=\"10.0.0.6\" group=\"G\" type=\"0\"/></DEVICE></GROUP>");
    // Links are counted against this value, since the registry is shared by the whole process.
    const int links = linkCount();
    DeviceManager m;
    ASSERT_TRUE(writeAll(m_path, xml.toUtf8()));
    ASSERT_TRUE(m.load(m_path));
    ASSERT_EQ(m.groups[0].devices.size(), 2);
    // The parts are decimal: 010 becomes 10, not octal 8, and 000 becomes 0.
    EXPECT_EQ(m.groups[0].devices[0].ip, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(m.groups[0].devices[1].ip, QStringLiteral("10.0.0.6"));
    // Two links for two devices: an entry with a refused address must not leave a link in the
    // registry.
    EXPECT_EQ(linkCount(), links + 2);
    EXPECT_EQ(m.findDeviceByIp(QStringLiteral("10.0.0.5")), &m.groups[0].devices[0]);
    EXPECT_EQ(m.findDeviceByIp(QStringLiteral("10.000.0.05")), &m.groups[0].devices[0]);
    EXPECT_EQ(m.findDeviceByIp(QStringLiteral("10.0.0.50")), nullptr);
    // Saved as it was read.
    ASSERT_TRUE(m.save(m_path, false));
    EXPECT_TRUE(readAll(m_path).contains("ip=\"10.0.0.5\""));
}

TEST_F(DeviceList, GroupRemovalTakesLinksOutOfTheRegistry)
{
    DeviceManager m = sampleList();
    ASSERT_TRUE(m.save(m_path, false));
    DeviceManager back;
    ASSERT_TRUE(back.load(m_path));
    // Counted after the load, when the three devices have their links. Removing the group with two
    // of them must lower the count by two.
    const int before = linkCount();
    back.removeGroup(back.findGroup(QStringLiteral("Default")));
    EXPECT_EQ(back.groupCount(), 1);
    EXPECT_EQ(linkCount(), before - 2);
    EXPECT_FALSE(back.findDeviceByIp(QStringLiteral("10.0.0.5")));
}

TEST_F(DeviceList, UnitPasswordSettingsAreKeptEncrypted)
{
    // Opens the same store that the password functions use, so the raw text can be written and
    // inspected beside them.
    QSettings store(QString::fromLatin1(CSettings::kOrganization), QString::fromLatin1(CSettings::kApplication));
    // A clear value (as an older store or a hand edit leaves it) is used and
    // written back encrypted.
    store.setValue(QStringLiteral("/settings/KorvelAdminPassword"), QStringLiteral("hand-set"));
    store.sync();
    EXPECT_EQ(korvelAdminPassword(), QStringLiteral("hand-set"));
    // Fetches what the call above wrote back before the raw value is examined.
    store.sync();
    const QString stored = store.value(QStringLiteral("/settings/KorvelAdminPassword")).toString();
    EXPECT_TRUE(tavrel::platform::isProtectedSecret(stored)) << stored.toStdString();
    // This second read goes through the encrypted form, while the first one found clear text.
    EXPECT_EQ(korvelAdminPassword(), QStringLiteral("hand-set"));

    // Missing keys give the shipped defaults.
    store.remove(QStringLiteral("/settings/KorvelGuestPassword"));
    store.sync();
    EXPECT_EQ(korvelGuestPassword(), QStringLiteral("plinth"));
    setKorvelAdminPassword(QStringLiteral("8605"));
    EXPECT_EQ(korvelAdminPassword(), QStringLiteral("8605"));
}

// Pointers to groups and devices are kept by the selection and by callers, so appending must not
// move existing objects. The test also covers which tree pointers are reset when the selection
// changes.
TEST_F(DeviceList, SelectionSurvivesTheListGrowing)
{
    DeviceManager m;
    m.groups.append(CGroup(QStringLiteral("G")));
    m.groups[0].addDevice(CDevice(QStringLiteral("first"), QStringLiteral("10.0.0.1"), 0, QStringLiteral("G")));
    CGroup *group = &m.groups[0];
    CDevice *first = group->deviceAt(0);
    // The clip is needed further down, where its tree pointer shows that leaving the device clears
    // it.
    first->clips.items.append(DeviceClip());
    m.setCurrentGroup(group);
    m.setCurrentDevice(first);
    // Enough appends to move any storage that keeps its values side by side.
    for (int i = 1; i < 40; ++i) {
        // The loop runs from 1 to 39: group 0 ends with 40 devices, the last being unit 39 at
        // index 39, and the list ends with 40 groups.
        const QString name = QStringLiteral("unit %1").arg(i);
        m.groups[0].addDevice(CDevice(name, QStringLiteral("10.0.1.%1").arg(i), 0, QStringLiteral("G")));
        m.groups.append(CGroup(QStringLiteral("G%1").arg(i)));
    }
    EXPECT_EQ(m.currentGroup(), group);
    EXPECT_EQ(m.currentDevice(), first);
    EXPECT_EQ(m.groups[0].deviceAt(0), first);
    EXPECT_EQ(m.currentDevice()->name, QStringLiteral("first"));

    QTreeWidget tree;
    // Drawing the tree restores the selection: the row of the current device is marked and the
    // device points at it.
    m.fillTree(&tree, QStringLiteral("Korvel"), false, false);
    ASSERT_EQ(tree.topLevelItemCount(), 40);
    EXPECT_TRUE(tree.topLevelItem(0)->child(0)->isSelected());
    EXPECT_EQ(m.currentDevice(), first);
    EXPECT_EQ(first->treeItem, tree.topLevelItem(0)->child(0));

    // Moving the selection on clears the marks of the device left.
    first->clips.items[0].treeItem = tree.topLevelItem(0);
    m.setCurrentDevice(m.groups[0].deviceAt(39));
    EXPECT_EQ(first->clips.items[0].treeItem, nullptr);
    EXPECT_EQ(m.currentDevice()->name, QStringLiteral("unit 39"));
    // Clears the group as well as the device, including the group's pointer into the tree, which
    // is still shown.
    m.clearSelection();
    EXPECT_EQ(m.currentDevice(), nullptr);
    EXPECT_EQ(m.currentGroup(), nullptr);
    EXPECT_EQ(group->treeItem, nullptr);
}

// Each change takes the current device out of the list, and the selection has to become empty
// instead of pointing at a destroyed object. The current group survives when just the device left.
TEST_F(DeviceList, SelectionEndsWhenItLeavesTheList)
{
    struct Case {
        const char *what;
        std::function<void(DeviceManager &)> change;
        bool groupStays;
    };
    const Case cases[] = {
        { "device removed", [](DeviceManager &m) { m.groups[0].removeDevice(m.groups[0].deviceAt(1)); },
            true },
        { "device removed by index", [](DeviceManager &m) { m.groups[0].removeDeviceAt(1); }, true },
        { "group removed", [](DeviceManager &m) { m.removeGroup(&m.groups[0]); }, false },
        { "groups cleared", [](DeviceManager &m) { m.groups.clear(); }, false },
        { "groups assigned", [](DeviceManager &m) { m.groups = sampleList().groups; }, false },
        { "list loaded",
            [this](DeviceManager &m) { loadText(m, "<GROUP><param name=\"G\"/><DEVICE></DEVICE></GROUP>"); },
            false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DeviceManager m;
        m.groups.append(CGroup(QStringLiteral("G")));
        m.groups.append(CGroup(QStringLiteral("H")));
        for (const char *name : { "a", "b", "c" })
            m.groups[0].addDevice(CDevice(QString::fromLatin1(name), QStringLiteral("10.0.0.1"), 0, QStringLiteral("G")));
        // The middle device of a, b and c is selected, so its neighbours show that the selection
        // does not slide to another device.
        m.setCurrentGroup(&m.groups[0]);
        m.setCurrentDevice(m.groups[0].deviceAt(1));
        c.change(m);
        EXPECT_EQ(m.currentDevice(), nullptr);
        // After the group is removed, H stands at index 0, yet the current group must be null and
        // not H.
        EXPECT_EQ(m.currentGroup(), c.groupStays ? &m.groups[0] : nullptr);
        // Nothing left behind is touched again.
        QTreeWidget tree;
        // Drawing and selecting again would use any old pointer still held by the manager, which a
        // memory checker then reports.
        m.fillTree(&tree, QStringLiteral("Korvel"), false, false);
        // There is no group after the clear, so the block is skipped. In other cases the group has
        // no device, and deviceAt is asked for an index past the end.
        if (CGroup *g = m.groupAt(0)) {
            m.setCurrentGroup(g);
            m.setCurrentDevice(g->deviceAt(0));
        }
        m.clearSelection();
    }
}

// The selection follows the object, not the index: c is selected at index 2, b at index 1 is
// removed, and c stays selected at index 1.
TEST_F(DeviceList, SelectionStaysOnItsDeviceWhenAnotherLeaves)
{
    DeviceManager m;
    m.groups.append(CGroup(QStringLiteral("G")));
    for (const char *name : { "a", "b", "c", "d" })
        m.groups[0].addDevice(CDevice(QString::fromLatin1(name), QStringLiteral("10.0.0.1"), 0, QStringLiteral("G")));
    m.setCurrentDevice(m.groups[0].deviceAt(2));
    ASSERT_TRUE(m.groups[0].removeDeviceAt(1));
    ASSERT_NE(m.currentDevice(), nullptr);
    EXPECT_EQ(m.currentDevice()->name, QStringLiteral("c"));
    EXPECT_EQ(m.currentDevice(), m.groups[0].deviceAt(1));

    // Only what belongs to the list is selected; a copy is a list of its own.
    CGroup copy = m.groups[0];
    // The copied device is equal in content but belongs to no group of the manager. Selecting it
    // leaves nothing selected, although c was selected before.
    m.setCurrentDevice(copy.deviceAt(0));
    EXPECT_EQ(m.currentDevice(), nullptr);
    // After the removal index 1 is c in both lists. Renaming it in the copy leaves the original
    // alone, so the devices are not shared.
    copy.devices[1].name = QStringLiteral("renamed");
    EXPECT_EQ(m.groups[0].devices[1].name, QStringLiteral("c"));
}

} // namespace

} // namespace devicelist_test_unit
