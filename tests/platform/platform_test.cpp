#include "platform/platform.h"
#include "testutil.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/resource.h>

namespace platform_test_unit {

using namespace tavrel::platform;

TEST(Platform, UserProfilePrefersUserProfileOverHome)
{
    tavrel::test::ScopedUserProfile profile;
    EXPECT_EQ(userProfileFolder(), profile.path());
    qputenv("USERPROFILE", "");
    EXPECT_EQ(userProfileFolder(), qEnvironmentVariable("HOME").isEmpty()
                                       ? QDir::homePath()
                                       : qEnvironmentVariable("HOME"));
}

TEST(Platform, VolumeSpaceAsksNearestExistingParent)
{
    QTemporaryDir dir;
    quint64 freeBytes = 0, total = 0;
    ASSERT_TRUE(volumeSpace(dir.filePath("not/yet/there"), &freeBytes, &total));
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeBytes, total);
}

TEST(Platform, ProcessorCountAndLibraryPath)
{
    EXPECT_GE(processorCount(), 1);
    EXPECT_TRUE(vlmQtLibraryPath().startsWith(programFolder() + "/"));
    EXPECT_TRUE(vlmQtLibraryPath().endsWith("/libVlmQt.so"));
}

// The memory reads from fixture files laid out as /proc and the cgroup
// mounts show them: the files a case names, below a private root.
struct MemoryCase {
    const char *name;
    // path below the root -> text
    std::vector<std::pair<const char *, const char *>> files;
    quint64 addressLimit;
    quint64 resident, addressSpace;
};

constexpr quint64 kMiB = 1024 * 1024;
constexpr quint64 kGiB = 1024 * kMiB;

const char kMeminfo[] = "MemTotal:       32000000 kB\nMemFree:         1000000 kB\n"
                        "MemAvailable:    8388608 kB\nBuffers:          100000 kB\n";
// The mounts of a hybrid machine: v1 controllers and the unified tree.
const char kHybridMounts[] =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
const char kUnifiedMounts[] =
    "25 30 0:22 / /proc rw,nosuid - proc proc rw\n"
    "30 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "31 30 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";

const MemoryCase kMemoryCases[] = {
    {"NothingReadable", {}, kNoMemoryBound, kNoMemoryBound, kNoMemoryBound},
    {"MemAvailableAlone", {{"proc/meminfo", kMeminfo}}, kNoMemoryBound, 8 * kGiB, kNoMemoryBound},
    // v2: memory.max less what the cgroup holds, its unused file cache free.
    {"UnifiedLimit",
        {{"proc/meminfo", kMeminfo}, {"proc/self/mountinfo", kUnifiedMounts},
            {"proc/self/cgroup", "0::/user.slice/import.scope\n"},
            {"sys/fs/cgroup/user.slice/import.scope/memory.max", "2147483648\n"},
            {"sys/fs/cgroup/user.slice/import.scope/memory.current", "536870912\n"},
            {"sys/fs/cgroup/user.slice/import.scope/memory.stat",
                "anon 268435456\nfile 268435456\ninactive_file_pages 9\nactive_file 134217728\n"
                "inactive_file 134217728\n"},
            {"sys/fs/cgroup/user.slice/memory.max", "max\n"},
            {"sys/fs/cgroup/user.slice/memory.current", "4294967296\n"}},
        kNoMemoryBound, 2 * kGiB - 384 * kMiB, kNoMemoryBound},
    // A parent's limit bounds its children too.
    {"UnifiedParentTighter",
        {{"proc/meminfo", kMeminfo}, {"proc/self/mountinfo", kUnifiedMounts},
            {"proc/self/cgroup", "0::/user.slice/import.scope\n"},
            {"sys/fs/cgroup/user.slice/import.scope/memory.max", "max\n"},
            {"sys/fs/cgroup/user.slice/import.scope/memory.current", "104857600\n"},
            {"sys/fs/cgroup/user.slice/memory.max", "1073741824\n"},
            {"sys/fs/cgroup/user.slice/memory.current", "943718400\n"}},
        kNoMemoryBound, 124 * kMiB, kNoMemoryBound},
    // A cgroup above its limit leaves nothing.
    {"UnifiedOverLimit",
        {{"proc/meminfo", kMeminfo}, {"proc/self/mountinfo", kUnifiedMounts},
            {"proc/self/cgroup", "0::/job\n"}, {"sys/fs/cgroup/job/memory.max", "1000\n"},
            {"sys/fs/cgroup/job/memory.current", "2000\n"}},
        kNoMemoryBound, 0, kNoMemoryBound},
    // v1 memory controller, as this kind of machine has it: the root's
    // page-rounded 2^63 is no limit, and the unified tree has no memory files.
    {"HybridV1Limit",
        {{"proc/meminfo", kMeminfo}, {"proc/self/mountinfo", kHybridMounts},
            {"proc/self/cgroup", "9:name=systemd:/\n4:memory:/process_api/45c9\n1:cpu:/\n0::/\n"},
            {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
            {"sys/fs/cgroup/memory/memory.usage_in_bytes", "20000000000\n"},
            {"sys/fs/cgroup/memory/process_api/45c9/memory.limit_in_bytes", "3221225472\n"},
            {"sys/fs/cgroup/memory/process_api/45c9/memory.usage_in_bytes", "1073741824\n"},
            {"sys/fs/cgroup/memory/process_api/45c9/memory.stat",
                "cache 600000000\ninactive_file 1\ntotal_inactive_file 536870912\n"}},
        kNoMemoryBound, 2 * kGiB + 512 * kMiB, kNoMemoryBound},
    // Physical memory below the cgroup's room.
    {"MemAvailableBelowCgroup",
        {{"proc/meminfo", "MemAvailable:    1048576 kB\n"}, {"proc/self/mountinfo", kHybridMounts},
            {"proc/self/cgroup", "4:memory,hugetlb:/job\n"},
            {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "8589934592\n"},
            {"sys/fs/cgroup/memory/job/memory.usage_in_bytes", "0\n"}},
        kNoMemoryBound, kGiB, kNoMemoryBound},
    // Inside a cgroup namespace mounted from its own root: the path below it.
    {"MountRootBelowHierarchy",
        {{"proc/self/mountinfo",
             "31 30 0:26 /docker/ab12 /sys/fs/cgroup ro,nosuid - cgroup2 cgroup2 rw\n"},
            {"proc/self/cgroup", "0::/docker/ab12/worker\n"},
            {"sys/fs/cgroup/worker/memory.max", "4294967296\n"},
            {"sys/fs/cgroup/worker/memory.current", "1073741824\n"}},
        kNoMemoryBound, 3 * kGiB, kNoMemoryBound},
    // A blank in a mount point, as mountinfo escapes it.
    {"EscapedMountPoint",
        {{"proc/self/mountinfo", "31 30 0:26 / /cg\\040root rw - cgroup2 cgroup2 rw\n"},
            {"proc/self/cgroup", "0::/a\n"}, {"cg root/a/memory.max", "1048576\n"},
            {"cg root/a/memory.current", "0\n"}},
        kNoMemoryBound, kMiB, kNoMemoryBound},
    // The address-space limit less what is mapped already.
    {"AddressSpaceLimit",
        {{"proc/self/status", "Name:\tTavrelSchedule\nVmPeak:\t 2097152 kB\nVmSize:\t 1048576 kB\n"}},
        6 * kGiB, kNoMemoryBound, 5 * kGiB},
    {"AddressSpaceUsedUp", {{"proc/self/status", "VmSize:\t 8388608 kB\n"}}, 6 * kGiB, kNoMemoryBound, 0},
};

class MemoryReads : public ::testing::TestWithParam<MemoryCase>
{
};

TEST_P(MemoryReads, FromFixtureFiles)
{
    const MemoryCase &c = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    for (const auto &[path, text] : c.files) {
        const QString file = root.filePath(QString::fromUtf8(path));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        ASSERT_TRUE(tavrel::test::writeAll(file, QByteArray(text)));
    }
    const MemoryRoom room = memoryRoomFrom(root.filePath("proc/self"), root.filePath("proc/meminfo"),
        root.path(), c.addressLimit);
    EXPECT_EQ(room.resident, c.resident);
    EXPECT_EQ(room.addressSpace, c.addressSpace);
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryReads, ::testing::ValuesIn(kMemoryCases),
    [](const ::testing::TestParamInfo<MemoryCase> &info) { return std::string(info.param.name); });

quint64 statusKiB(const char *key)
{
    for (const QByteArray &line : tavrel::test::readAll("/proc/self/status").split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).simplified().split(' ').value(0).toULongLong();
    return 0;
}

// The real reads: this machine's MemAvailable bounds the resident room, and
// an address-space limit set here shows as what it leaves above VmSize.
TEST(Platform, MemoryRoomOfThisProcess)
{
    quint64 availableKiB = 0;
    for (const QByteArray &line : tavrel::test::readAll("/proc/meminfo").split('\n'))
        if (line.startsWith("MemAvailable:"))
            availableKiB = line.mid(13).simplified().split(' ').value(0).toULongLong();
    ASSERT_GT(availableKiB, 0u);
    const MemoryRoom room = memoryRoom();
    EXPECT_GT(room.resident, 0u);
    // MemAvailable moves as other processes run: a tenth either way.
    EXPECT_LE(room.resident, availableKiB * 1024 / 10 * 11);

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
    if (old.rlim_cur == RLIM_INFINITY)
        EXPECT_EQ(room.addressSpace, kNoMemoryBound);
    // Room of 1 GiB above what is mapped now (the sanitizers' reservations
    // included); the hard limit stays, so the old soft one comes back.
    const quint64 mapped = statusKiB("VmSize:") * 1024;
    struct rlimit lowered = old;
    lowered.rlim_cur = rlim_t(mapped + kGiB);
    if (old.rlim_max != RLIM_INFINITY)
        lowered.rlim_cur = std::min(lowered.rlim_cur, old.rlim_max);
    const quint64 expected = quint64(lowered.rlim_cur) - mapped;
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &lowered), 0);
    const MemoryRoom limited = memoryRoom();
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &old), 0);
    EXPECT_LE(limited.addressSpace, expected);
    EXPECT_GE(limited.addressSpace + 64 * kMiB, expected);
}

} // namespace platform_test_unit
