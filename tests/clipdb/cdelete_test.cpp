/*
 * Checks how CDelete removes trees, single paths and folder contents, each test in its own
 * temporary folder. The common thread is that links are removed as links while their targets stay,
 * which is checked by placing a file outside the tree and looking for it afterwards. Results are
 * told apart by number: 0 for success, -1 for something that is not a real folder, -2 for a
 * deletion that failed.
 */
#include "clipdb/cdelete.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace cdelete_test_unit {

namespace
{

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    tavrel::test::writeAll(path, "x");
}

} // namespace

// The tree holds three kinds of link: to a folder, to a file and to a path that does not exist.
// All have to go with the tree, while keep.txt behind two of them survives.
TEST(CDelete, RemoveTreeTakesHiddenEntriesAndNeverFollowsLinks)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside");
    touch(outside + "/keep.txt");
    const QString tree = dir.filePath("tree");
    touch(tree + "/a.txt");
    touch(tree + "/.hidden");
    touch(tree + "/sub/.dot/b.txt");
    QFile::link(outside, tree + "/link-to-folder");
    QFile::link(outside + "/keep.txt", tree + "/sub/link-to-file");
    QFile::link(dir.filePath("gone"), tree + "/dangling");

    CDelete d;
    EXPECT_TRUE(d.removeTree(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
}

TEST(CDelete, RemoveTreeOfALinkRemovesOnlyTheLink)
{
    QTemporaryDir dir;
    touch(dir.filePath("target/keep.txt"));
    QFile::link(dir.filePath("target"), dir.filePath("link"));
    CDelete d;
    EXPECT_TRUE(d.removeTree(dir.filePath("link")));
    // isSymLink looks at the link itself, whereas exists would follow it to the target.
    EXPECT_FALSE(QFileInfo(dir.filePath("link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("target/keep.txt")));
    EXPECT_EQ(d.emptyFolder(dir.filePath("target")), 0);
    QFile::link(dir.filePath("target"), dir.filePath("link2"));
    touch(dir.filePath("target/again.txt"));
    // emptyFolder refuses a link to a folder, so the file behind it stays, although the same call
    // on the real folder emptied it above.
    EXPECT_EQ(d.emptyFolder(dir.filePath("link2")), -1);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("target/again.txt")));
}

TEST(CDelete, RemovePath)
{
    QTemporaryDir dir;
    CDelete d;
    // A path that is already gone counts as success.
    EXPECT_EQ(d.removePath(dir.filePath("nothing")), 0);
    touch(dir.filePath("f.txt"));
    EXPECT_EQ(d.removePath(dir.filePath("f.txt")), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("f.txt")));
    touch(dir.filePath("folder/x/y.txt"));
    EXPECT_EQ(d.removePath(dir.filePath("folder")), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("folder")));

    // A link to a folder: the link goes, the folder stays.
    touch(dir.filePath("real/z.txt"));
    QFile::link(dir.filePath("real"), dir.filePath("alias"));
    EXPECT_EQ(d.removePath(dir.filePath("alias")), 0);
    EXPECT_FALSE(QFileInfo(dir.filePath("alias")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("real/z.txt")));
}

TEST(CDelete, RemovePathFailureIsMinusTwo)
{
    // Permission bits do not hold root back, so the failure below needs an ordinary user. When the
    // helper returns true, this run ends here.
    if (tavrel::test::rerunCurrentTestUnprivileged())
        return;
    QTemporaryDir dir;
    touch(dir.filePath("locked/inner/f.txt"));
    // Deleting a file needs write access to its folder, not to the file, so f.txt is stuck.
    QFile::setPermissions(dir.filePath("locked/inner"), QFile::ReadOwner | QFile::ExeOwner);
    CDelete d;
    EXPECT_EQ(d.removePath(dir.filePath("locked")), -2);
    // Write access comes back so that the temporary folder can be cleaned up.
    QFile::setPermissions(
        dir.filePath("locked/inner"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(CDelete, SubFolderCount)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("a");
    QDir(dir.path()).mkpath("b/c");
    QDir(dir.path()).mkpath("d");
    touch(dir.filePath("f1.txt"));
    touch(dir.filePath("f2.txt"));
    CDelete d;
    // Counts direct sub-folders only: a, b and d make 3, while b/c and the two files are left out.
    EXPECT_EQ(d.subFolderCount(dir.path()), 3);
    EXPECT_EQ(d.subFolderCount(dir.filePath("f1.txt")), -1);
    EXPECT_EQ(d.subFolderCount(dir.filePath("missing")), -1);
    EXPECT_EQ(d.subFolderCount(dir.filePath("a")), 0);
}

TEST(CDelete, EmptyFolderKeepsTheFolder)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    touch(root + "/a.txt");
    touch(root + "/.hidden");
    touch(root + "/sub/.dot");
    touch(root + "/sub/deeper/b.txt");
    touch(dir.filePath("outside/keep.txt"));
    QFile::link(dir.filePath("outside"), root + "/link");
    CDelete d;
    EXPECT_EQ(d.emptyFolder(root), 0);
    EXPECT_TRUE(QFileInfo(root).isDir());
    // The System flag also lists dangling links, so an entry of that kind left behind would be
    // noticed.
    EXPECT_TRUE(QDir(root)
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("outside/keep.txt")));
    EXPECT_EQ(d.emptyFolder(root + "/nothing"), -1);
    touch(dir.filePath("plain.txt"));
    EXPECT_EQ(d.emptyFolder(dir.filePath("plain.txt")), -1);
}

TEST(CDelete, EmptyFolderPassesOverFilesItCannotDelete)
{
    if (tavrel::test::rerunCurrentTestUnprivileged())
        return;
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    touch(root + "/ro/stuck.txt");
    touch(root + "/loose.txt");
    // A file in a folder without write access cannot be deleted: the
    // sub-folder cannot be removed either.
    QFile::setPermissions(root + "/ro", QFile::ReadOwner | QFile::ExeOwner);
    CDelete d;
    EXPECT_EQ(d.emptyFolder(root), -2);
    QFile::setPermissions(root + "/ro", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::remove(root + "/ro/stuck.txt");
    // With the stuck file gone, a second call finishes the job and reports success.
    EXPECT_EQ(d.emptyFolder(root), 0);
}

} // namespace cdelete_test_unit
