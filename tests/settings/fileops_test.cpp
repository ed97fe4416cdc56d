/*
 * Checks the file and folder helpers against real files on disk, and the name and path helpers on
 * plain strings. Disk cases run on a fixture whose temporary folder is new for each test, so no
 * case sees another's files. Many follow one pattern: build a small tree, call one helper, then
 * look at both the result and what is left on disk, hidden entries included. An error string
 * preset to "untouched" shows that a successful call writes nothing to it. Cases that need a
 * refusal take write permission from a folder and give it back before the fixture cleans up.
 */
#include "settings/fileops.h"

#include "testutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileops_test_unit {

using tavrel::test::readAll;
using tavrel::test::writeAll;

namespace
{

// googletest builds a new fixture object for each test, and QTemporaryDir deletes its folder on
// destruction. The ASSERTs inside write() and mkdir() return only from the helper: a failed setup
// step marks the test as failed, but the test body still runs on.
class FileOps : public ::testing::Test
{
protected:
    QString path(const QString &rel) const { return m_dir.filePath(rel); }
    void write(const QString &rel, const QByteArray &bytes = "x") { ASSERT_TRUE(writeAll(path(rel), bytes)); }
    void mkdir(const QString &rel) { ASSERT_TRUE(QDir().mkpath(path(rel))); }
    QTemporaryDir m_dir;
};

TEST_F(FileOps, MakeFolder)
{
    // An empty path counts as nothing to do, not as an error.
    EXPECT_TRUE(makeFolder(QString()));
    EXPECT_TRUE(makeFolder(path("one")));
    EXPECT_TRUE(QFileInfo(path("one")).isDir());
    EXPECT_TRUE(makeFolder(path("one"))); // already there
    write("file");
    // True means only that the name is taken; a caller that needs a folder must still check for
    // one.
    EXPECT_TRUE(makeFolder(path("file"))); // something of that name exists

    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(makeFolder(path("missing/child"))); // one level only
    // Ten tries have nine pauses between them, about 180 ms, so the bound of 150 leaves some
    // slack. A missing parent is thus a slow failure.
    EXPECT_GE(timer.elapsed(), 150); // ten tries, 20 ms apart
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
}

TEST_F(FileOps, CreateWorkFoldersBesideTheDatabase)
{
    mkdir("Clips");
    // The database path serves as a name prefix: "Clips/DB" gives "Clips/DB_Logs", a sibling and
    // not a child.
    const char *const expected[] = { "DB_tMp", "DB_tMpPlugin", "DB_tMpResume", "DB_Logs", "DB_Tasks",
        "DB_Reports", "DB_Reports/Conversion", "DB_Reports/Transfer" };
    for (const QString &root : { path("Clips/DB/"), path("Clips/DB") }) {
        // Start from an empty folder for each spelling, or the folders made for "DB/" would let
        // the run for "DB" pass without creating anything.
        QDir(path("Clips")).removeRecursively();
        mkdir("Clips");
        createWorkFolders(root);
        for (const char *name : expected)
            EXPECT_TRUE(QFileInfo(path("Clips/") + QLatin1String(name)).isDir()) << name;
        // Eight names are expected but only six lie at this level, as Conversion and Transfer sit
        // inside DB_Reports.
        EXPECT_EQ(QDir(path("Clips")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 6);
        EXPECT_FALSE(QFileInfo::exists(path("Clips/DB")));
    }
}

TEST_F(FileOps, RemovePathBasics)
{
    QString error = QStringLiteral("untouched");
    // An empty path and a missing entry both succeed: the call promises that nothing is there
    // afterwards, not that it deleted something.
    EXPECT_TRUE(removePath(QString(), &error));
    EXPECT_TRUE(removePath(path("nothing"), &error));
    EXPECT_EQ(error, QStringLiteral("untouched"));

    write("f.txt");
    EXPECT_TRUE(removePath(path("f.txt"), &error));
    EXPECT_FALSE(QFileInfo::exists(path("f.txt")));

    mkdir("tree/a/b");
    write("tree/a/b/deep.bin");
    write("tree/Z.txt");
    // QDir listings leave out dot files unless asked. A removal that missed them would find the
    // folder not empty and fail, so one is placed at the top and one deeper down.
    write("tree/.hidden");
    write("tree/a/.hidden2");
    EXPECT_TRUE(removePath(path("tree"), &error));
    EXPECT_FALSE(QFileInfo::exists(path("tree")));
    EXPECT_EQ(error, QStringLiteral("untouched"));
}

TEST_F(FileOps, RemoveNeverFollowsSymbolicLinks)
{
    mkdir("outside");
    write("outside/keep.txt", "keep");
    mkdir("tree/sub");
    write("tree/sub/gone.txt");
    // Following this link would delete keep.txt outside the tree; only the link itself may go.
    ASSERT_EQ(::symlink(QFile::encodeName(path("outside")).constData(),
                  QFile::encodeName(path("tree/sub/link")).constData()),
        0);
    ASSERT_EQ(::symlink(QFile::encodeName(path("outside/keep.txt")).constData(),
                  QFile::encodeName(path("tree/filelink")).constData()),
        0);
    // An existence test that follows links reports a dangling one as missing. Code relying on that
    // would skip the entry and then fail to remove the folder that still holds it.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(path("tree/dangling")).constData()), 0);

    EXPECT_TRUE(removePath(path("tree")));
    EXPECT_FALSE(QFileInfo::exists(path("tree")));
    EXPECT_EQ(readAll(path("outside/keep.txt")), QByteArray("keep"));

    // A link given directly is removed as a link.
    ASSERT_EQ(::symlink(QFile::encodeName(path("outside")).constData(),
                  QFile::encodeName(path("dirlink")).constData()),
        0);
    EXPECT_TRUE(removePath(path("dirlink")));
    // Ask about the link itself, since exists() would answer for the target.
    EXPECT_FALSE(QFileInfo(path("dirlink")).isSymLink());
    EXPECT_TRUE(QFileInfo(path("outside/keep.txt")).exists());
    ASSERT_EQ(::symlink(QFile::encodeName(path("outside")).constData(),
                  QFile::encodeName(path("dirlink2")).constData()),
        0);
    // The tree removal called directly must keep the same rule, even though the link leads to a
    // folder.
    EXPECT_TRUE(removeFolderTree(path("dirlink2")));
    EXPECT_TRUE(QFileInfo(path("outside/keep.txt")).exists());
}

TEST_F(FileOps, RemoveFailureReportsFolderText)
{
    // Root is not bound by permission bits, so the 0555 folders below would stop nothing. When the
    // helper returns true this body must not run.
    if (tavrel::test::rerunCurrentTestUnprivileged())
        return;
    mkdir("locked/inner");
    write("locked/inner/a.txt");
    write("locked/b.txt");
    // Deleting an entry needs write permission on the folder that holds it, not on the entry. So
    // a.txt cannot be removed, and inner and locked stay because they are not empty.
    ASSERT_EQ(::chmod(QFile::encodeName(path("locked/inner")).constData(), 0555), 0);
    QString error;
    EXPECT_FALSE(removePath(path("locked"), &error));
    // For a folder the message names the path the caller passed, not the entry deep inside that
    // failed, and no system reason follows.
    EXPECT_EQ(error, QStringLiteral("Error: Failed to remove %1").arg(path("locked")));
    ::chmod(QFile::encodeName(path("locked/inner")).constData(), 0755);
    // What could go went (entries are taken by name, without regard to case).
    EXPECT_TRUE(QFileInfo::exists(path("locked/inner/a.txt")));

    mkdir("ro");
    write("ro/file");
    ASSERT_EQ(::chmod(QFile::encodeName(path("ro")).constData(), 0555), 0);
    EXPECT_FALSE(removePath(path("ro/file"), &error));
    // The string still holds the previous message here, so the prefix check also shows that a
    // failure replaces the text and does not append to it.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Error: Failed to remove %1. ").arg(path("ro/file"))));
    EXPECT_GT(error.size(), QStringLiteral("Error: Failed to remove %1. ").arg(path("ro/file")).size());
    ::chmod(QFile::encodeName(path("ro")).constData(), 0755);
}

TEST_F(FileOps, RemoveFailureOfAFileGivesTheSystemReason)
{
    // procfs entries cannot be unlinked, not even by root.
    const QString entry = QStringLiteral("/proc/version");
    QString error;
    EXPECT_FALSE(removePath(entry, &error));
    const QString head = QStringLiteral("Error: Failed to remove %1. ").arg(entry);
    EXPECT_TRUE(error.startsWith(head)) << error.toStdString();
    // The head ends in ". ", so any extra length is the reason. Its wording comes from the system
    // and is not compared.
    EXPECT_GT(error.size(), head.size());
    EXPECT_TRUE(QFileInfo::exists(entry));
}

TEST_F(FileOps, RenameBasics)
{
    QString error = QStringLiteral("untouched");
    write("a.txt", "A");
    // Renaming a path to itself or with either side empty succeeds and changes nothing. Without
    // the first rule, clearing the destination beforehand would destroy the source.
    EXPECT_TRUE(renamePath(path("a.txt"), path("a.txt"), &error));
    EXPECT_TRUE(renamePath(QString(), path("x"), &error));
    EXPECT_TRUE(renamePath(path("a.txt"), QString(), &error));
    EXPECT_EQ(readAll(path("a.txt")), QByteArray("A"));

    EXPECT_TRUE(renamePath(path("a.txt"), path("b.txt"), &error));
    EXPECT_FALSE(QFileInfo::exists(path("a.txt")));
    EXPECT_EQ(readAll(path("b.txt")), QByteArray("A"));
    EXPECT_EQ(error, QStringLiteral("untouched"));
}

TEST_F(FileOps, RenameReplacesAnExistingFile)
{
    write("new.txt", "new");
    write("old.txt", "old");
    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(path("new.txt")).constData(), &before), 0);
    EXPECT_TRUE(renamePath(path("new.txt"), path("old.txt")));
    EXPECT_EQ(readAll(path("old.txt")), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(path("new.txt")));
    struct stat after;
    ASSERT_EQ(::stat(QFile::encodeName(path("old.txt")).constData(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino); // the same file, moved in one step
    // Hidden entries are listed too, so a temporary name left behind would show up.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("old.txt") });
}

TEST_F(FileOps, RenameReplacesAnExistingFolder)
{
    mkdir("src/sub");
    write("src/sub/s.txt", "s");
    mkdir("dst/other");
    write("dst/other/d.txt", "d");
    // rename(2) replaces a folder only when it is empty, and dst is not, so the old folder has to
    // make way first. The result is a replacement and not a merge: dst/other is gone afterwards.
    EXPECT_TRUE(renamePath(path("src"), path("dst")));
    EXPECT_EQ(readAll(path("dst/sub/s.txt")), QByteArray("s"));
    EXPECT_FALSE(QFileInfo::exists(path("dst/other")));
    EXPECT_FALSE(QFileInfo::exists(path("src")));
    // Nothing is left aside.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("dst") });
}

TEST_F(FileOps, RenameMissingSourceKeepsTheDestination)
{
    write("dst.txt", "keep");
    QString error;
    // A missing source must be noticed before the destination is touched, or the failed call would
    // cost the user dst.txt.
    EXPECT_FALSE(renamePath(path("gone.txt"), path("dst.txt"), &error));
    EXPECT_EQ(error, QStringLiteral("Error: Cannot rename %1. File does not exist.").arg(path("gone.txt")));
    EXPECT_EQ(readAll(path("dst.txt")), QByteArray("keep"));
}

TEST_F(FileOps, FailedRenamePutsTheFolderBack)
{
    // A folder cannot be moved into itself: the rename fails after the
    // destination was moved aside, which must then be put back.
    mkdir("parent/child");
    write("parent/child/keep.txt", "keep");
    QString error;
    EXPECT_FALSE(renamePath(path("parent"), path("parent/child"), &error));
    EXPECT_TRUE(error.startsWith(
        QStringLiteral("Error: Cannot rename %1 to %2. ").arg(path("parent"), path("parent/child"))));
    EXPECT_TRUE(error.endsWith(QLatin1Char('.')));
    EXPECT_EQ(readAll(path("parent/child/keep.txt")), QByteArray("keep"));
    // Just "child" may remain: the folder is back under its own name and no aside name is left,
    // hidden or not.
    EXPECT_EQ(QDir(path("parent")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("child") });
}

TEST_F(FileOps, FailedFileRenameKeepsTheOldFile)
{
    if (tavrel::test::rerunCurrentTestUnprivileged())
        return;
    write("src.txt", "new");
    mkdir("ro");
    write("ro/dst.txt", "old");
    // Replacing dst.txt changes the entries of "ro", which is now refused, while the source folder
    // stays writable. Both files must survive, so the source may not go before the destination is
    // in place.
    ASSERT_EQ(::chmod(QFile::encodeName(path("ro")).constData(), 0555), 0);
    QString error;
    EXPECT_FALSE(renamePath(path("src.txt"), path("ro/dst.txt"), &error));
    ::chmod(QFile::encodeName(path("ro")).constData(), 0755);
    EXPECT_EQ(readAll(path("ro/dst.txt")), QByteArray("old"));
    EXPECT_EQ(readAll(path("src.txt")), QByteArray("new"));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Error: Cannot rename ")));
}

TEST_F(FileOps, RenameMovesAFileToAnotherVolume)
{
    // rename(2) cannot cross file systems, so the move has to copy the data and then remove the
    // source. /dev/shm is usually a separate memory file system; equal device numbers mean it is
    // not, and the case is skipped.
    QTemporaryDir other(QStringLiteral("/dev/shm/tavrel-rename-XXXXXX"));
    struct stat here, there;
    if (!other.isValid() || ::stat(QFile::encodeName(m_dir.path()).constData(), &here) != 0
        || ::stat(QFile::encodeName(other.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second volume";
    write("movie.mxf", "essence");
    // A copy is a new file and gets default rights unless they are carried over; 0640 differs from
    // the usual 0644, so the loss would show.
    ASSERT_EQ(::chmod(QFile::encodeName(path("movie.mxf")).constData(), 0640), 0);
    const QString target = other.filePath(QStringLiteral("movie.mxf"));
    ASSERT_TRUE(writeAll(target, "older"));
    QString error = QStringLiteral("untouched");
    EXPECT_TRUE(renamePath(path("movie.mxf"), target, &error));
    EXPECT_EQ(error, QStringLiteral("untouched"));
    EXPECT_FALSE(QFileInfo::exists(path("movie.mxf")));
    EXPECT_EQ(readAll(target), QByteArray("essence"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(QDir(other.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("movie.mxf") });
}

TEST_F(FileOps, FileSizes)
{
    // Preset to 99 so that the zero after a failed call is known to be written by the call.
    quint64 size = 99;
    EXPECT_FALSE(getFileSize(path("missing"), size));
    EXPECT_EQ(size, 0u);
    size = 99;
    mkdir("folder");
    EXPECT_FALSE(getFileSize(path("folder"), size));
    EXPECT_EQ(size, 0u);
    write("five", "12345");
    EXPECT_TRUE(getFileSize(path("five"), size));
    EXPECT_EQ(size, 5u);
    EXPECT_TRUE(readFileSize(path("five"), size));
    EXPECT_EQ(size, 5u);

    // A named pipe is no file: refused at once instead of blocking.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
    size = 99;
    EXPECT_FALSE(getFileSize(path("pipe"), size));
    EXPECT_EQ(size, 0u);

    // A sparse file of 5 GiB: the size needs all 64 bits.
    const quint64 big = 5ull << 30;
    // 5 GiB is 5368709120 bytes; cut to 32 bits it would read 1073741824. Resizing writes no data,
    // so the file takes hardly any room.
    QFile f(path("big"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(qint64(big)));
    f.close();
    EXPECT_TRUE(getFileSize(path("big"), size));
    EXPECT_EQ(size, big);
}

TEST_F(FileOps, DiskSpace)
{
    quint64 total = 0, freeBytes = 0;
    ASSERT_TRUE(getDiskSpace(m_dir.path(), total, freeBytes));
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeBytes, total);
    EXPECT_TRUE(hasFreeDiskSpace(m_dir.path(), 0));
    EXPECT_TRUE(hasFreeDiskSpace(m_dir.path(), 5242880));
    // 1 TiB more than the whole volume holds can never be free, whatever other processes do
    // meanwhile.
    EXPECT_FALSE(hasFreeDiskSpace(m_dir.path(), total + (1ull << 40)));
    const QString cwd = QDir::currentPath();
    // The result does not matter here. The current directory belongs to the whole process, so a
    // query that changed it would redirect every relative path used later.
    getDiskSpace(QStringLiteral("/proc/nonexistent/\x01"), total, freeBytes);
    EXPECT_EQ(QDir::currentPath(), cwd);
}

TEST_F(FileOps, SeekFile)
{
    write("seek", "0123456789");
    const int fd = ::open(QFile::encodeName(path("seek")).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Positions count from zero, so offset 7 lands on the digit '7'.
    EXPECT_TRUE(seekFile(fd, 7));
    char c = 0;
    ASSERT_EQ(::read(fd, &c, 1), 1);
    EXPECT_EQ(c, '7');
    // A position whose low 32 bits are all ones is a position like any other.
    EXPECT_TRUE(seekFile(fd, 0x1FFFFFFFFll));
    // 0x1FFFFFFFF is 8589934591. Its low half equals -1 as a 32-bit value, so a failure check on
    // that half alone would reject it. Seeking past the end of a file is allowed.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0x1FFFFFFFFll);
    EXPECT_FALSE(seekFile(fd, -1));
    ::close(fd);
    EXPECT_FALSE(seekFile(-1, 0));
}

// File names as text: UTF-8 that XML can hold stays as it is; any other
// name is shown with each byte of what is not such text as "\ooo" and '\'
// as "\\", so that the shown name gives back the bytes.
TEST(FileOpsText, FileNameText)
{
    const struct {
        QByteArray name;
        const char *text;
        // Tells whether the shown text is escaped. A backslash is doubled only in names that are
        // not text, so "back\slash.ts" stays as it is, and a reader needs this flag to know
        // whether to undo escapes.
        bool isText;
    } rows[] = {
        { "plain.ts", "plain.ts", true },
        { "\xc3\xa9t\xc3\xa9 \xe2\x82\xac.ts", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac.ts", true },
        { "back\\slash.ts", "back\\slash.ts", true },
        { "bad\xff\xfename.ts", "bad\\377\\376name.ts", false },
        // A lone continuation byte, a sequence cut short, an overlong form
        // and an encoded surrogate.
        { "a\x80z", "a\\200z", false },
        { "a\xc3", "a\\303", false },
        { "a\xc0\xafz", "a\\300\\257z", false },
        { "a\xed\xa0\x80z", "a\\355\\240\\200z", false },
        // A control character XML cannot hold, and '\' beside it.
        { "x\x01\\y.ts", "x\\001\\\\y.ts", false },
        { "\xc3\xa9\xff", "\xc3\xa9\\377", false },
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name.toHex().toStdString());
        // Start from the wrong answer, so a call that leaves the flag unset fails.
        bool isText = !r.isText;
        EXPECT_EQ(fileNameText(r.name, &isText), QString::fromUtf8(r.text));
        EXPECT_EQ(isText, r.isText);
    }
}

// The folder listing names what QDir cannot: a file whose name is no text,
// with the bytes that open it.
TEST_F(FileOps, ListFolderFilesNamesFilesOfEveryName)
{
    const QByteArray folder = QFile::encodeName(m_dir.path());
    const QByteArray odd = folder + "/clip\xff.ts";
    ASSERT_TRUE(writeAll(m_dir.path() + QStringLiteral("/plain.ts"), "a"));
    // Opened by its raw bytes, because a lone 0xff is not valid UTF-8 and does not survive the way
    // through a QString.
    const int fd = ::open(odd.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(writeAll(m_dir.path() + QStringLiteral("/.hidden.ts"), "a"));
    ASSERT_TRUE(QDir().mkpath(m_dir.path() + QStringLiteral("/folder")));
    // Links: to the folder (left out) and to nothing (listed, marked).
    ASSERT_EQ(::symlink("folder", (folder + "/to-folder").constData()), 0);
    ASSERT_EQ(::symlink("missing", (folder + "/gone.ts").constData()), 0);
    // Shows the gap first: QDir's file listing has neither the odd name nor the dangling link.
    ASSERT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("plain.ts") });

    QStringList shown;
    for (const FolderFile &f : listFolderFiles(m_dir.path())) {
        shown << f.path.mid(m_dir.path().size() + 1);
        EXPECT_EQ(f.textName, f.nativePath != odd);
        EXPECT_EQ(f.brokenLink, f.nativePath == folder + "/gone.ts");
        // access() follows links, so it fails just for the dangling one. For the odd name it
        // proves that nativePath really opens the file, which the escaped path would not.
        EXPECT_EQ(::access(f.nativePath.constData(), F_OK) == 0, !f.brokenLink);
    }
    // Folder entries come in no fixed order.
    shown.sort();
    EXPECT_EQ(shown,
        (QStringList { QStringLiteral("clip\\377.ts"), QStringLiteral("gone.ts"), QStringLiteral("plain.ts") }));
    // With true only names that are not text are returned; gone.ts is broken but has a readable
    // name, so it is absent.
    const QList<FolderFile> untextual = listFolderFiles(m_dir.path(), true);
    ASSERT_EQ(untextual.size(), 1);
    EXPECT_EQ(untextual[0].nativePath, odd);
    ::unlink(odd.constData());
}

TEST(FileOpsText, IsPictureFile)
{
    // The extension after the last dot decides, in any letter case. ".png" counts although nothing
    // precedes the dot, "png" has no dot, and in "dir.png/x" the dot belongs to the folder.
    const struct {
        const char *path;
        bool picture;
    } cases[] = {
        { "x.Tiff", true },
        { ".png", true },
        { "png", false },
        { "x.jp2", false },
        { "a.TGA", true },
        { "b.bmp", true },
        { "c.jpg", true },
        { "d.tif", true },
        { "e.dpx", true },
        { "f.jpeg", true },
        { "g.JPEG", true },
        { "h.mov", false },
        { "", false },
        { "pngx", false },
        { "dir.png/x", false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(isPictureFile(QString::fromLatin1(c.path)), c.picture) << c.path;
}

TEST(FileOpsText, ToForwardSlashes)
{
    // The string is changed in place, and one without backslashes comes back as it was.
    QString p = QStringLiteral("C:\\a\\b");
    toForwardSlashes(p);
    EXPECT_EQ(p, QStringLiteral("C:/a/b"));
    QString q = QStringLiteral("/already/fine");
    toForwardSlashes(q);
    EXPECT_EQ(q, QStringLiteral("/already/fine"));
}

TEST(FileOpsText, PathComponents)
{
    // Only the exact names "." and ".." are special; dots at either end of a longer name are
    // ordinary.
    for (const char *ok : { "name", "a b.pro", "..x", "x..", ".hidden" })
        EXPECT_TRUE(isPlainPathComponent(QString::fromLatin1(ok))) << ok;
    for (const char *bad : { "", ".", "..", "a/b", "a\\b", "/abs" })
        EXPECT_FALSE(isPlainPathComponent(QString::fromLatin1(bad))) << bad;
    // A zero character would end the name early once it is passed to the system as a C string.
    EXPECT_FALSE(isPlainPathComponent(QString(QChar(0)) + QLatin1String("x")));

    EXPECT_TRUE(isPathInside(QStringLiteral("/w/Profiles"), QStringLiteral("/w/Profiles/a.pro")));
    // A relative path is taken from the folder itself, so "a.pro" means /w/Profiles/a.pro.
    EXPECT_TRUE(isPathInside(QStringLiteral("/w/Profiles"), QStringLiteral("a.pro")));
    EXPECT_FALSE(isPathInside(QStringLiteral("/w/Profiles"), QStringLiteral("../x.pro")));
    // A plain prefix comparison would accept this sibling; the match must end at a separator.
    EXPECT_FALSE(isPathInside(QStringLiteral("/w/Profiles"), QStringLiteral("/w/ProfilesX/a")));
    // The ".." has to be resolved before comparing: this path is really /w/a, although it starts
    // with the folder's name.
    EXPECT_FALSE(isPathInside(QStringLiteral("/w/Profiles"), QStringLiteral("/w/Profiles/../a")));
}

} // namespace

} // namespace fileops_test_unit
