// A 4K digital-cinema frame coded with less address space than the coding
// takes: the frame's failure says that memory ran short, in the report line
// the import writes of it.
#include "encode/encoder.h"
#include "packet/packet.h"
#include "picture/imagelib.h"
#include "settings/utils.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace memoryshort_test {

namespace {

// The process's address space now, in bytes.
rlim_t mappedBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return rlim_t(line.mid(7).simplified().split(' ').value(0).toULongLong()) * 1024;
    return 0;
}

// Codes one 4K frame as an import's coding slot does, with more and more
// address space beyond what the process holds: every failure's text goes to
// standard error, and the process ends 0 once the frame is coded.
[[noreturn]] void codeWithMoreAndMoreRoom()
{
    KrvMedia media;
    for (int i = 0; i < kVideoStandardCount; ++i)
        if (std::strcmp(videoStandards[i].name, "4K 24p") == 0)
            media.video_standard = i;
    const int w = 4096, h = 2160;
    struct rlimit unbounded {};
    getrlimit(RLIMIT_AS, &unbounded);
    for (rlim_t mib = 32; mib <= 2048; mib += 16) {
        CEncoder encoder(QStringLiteral("JP2K FOR DCINEMA"), 2.0f, 1302083, &media, 4, nullptr, QString(), nullptr,
            nullptr);
        CPacket p;
        {
            std::vector<uint16_t> r(size_t(w) * h), g(r.size()), b(r.size());
            for (size_t i = 0; i < r.size(); ++i) {
                r[i] = uint16_t((i % size_t(w)) * 16);
                g[i] = uint16_t((i / size_t(w)) * 30);
                b[i] = 30000;
            }
            QString error;
            p.m_pPicture.reset(image_lib_from_rgb_planes(w, h, r.data(), g.data(), b.data(), error).release());
            if (!p.m_pPicture) {
                std::fprintf(stderr, "no picture: %s\n", qPrintable(error));
                std::exit(2);
            }
            p.m_pixelFormat = PF_RGB48_EXTENDED;
        }
        p.m_frameNumber = 12;
        struct rlimit bounded = unbounded;
        bounded.rlim_cur = mappedBytes() + mib * 1024 * 1024;
        setrlimit(RLIMIT_AS, &bounded);
        const int coded = encoder.encode(&p, nullptr, false, w, h, false, false);
        setrlimit(RLIMIT_AS, &unbounded);
        if (coded == 1)
            std::exit(0);
        std::fprintf(stderr, "%s\n", qPrintable(encoder.errorText));
        std::fflush(stderr);
    }
    std::exit(3);
}

} // namespace

// Each try in a process of its own making, whose allocator gives a refused
// allocation back as none (the sanitizers' would end the process).
TEST(EncoderMemory, AFrameCodedWithoutTheMemoryItTakesSaysMemoryRanShort)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QByteArray before = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", before + ":allocator_may_return_null=1");
    EXPECT_EXIT(codeWithMoreAndMoreRoom(), ::testing::ExitedWithCode(0),
        "(^|\n)Error: Failed to convert frame 12 to JPEG2000\\. Debug: The picture could not be coded: not enough "
        "memory\\.\n");
    qputenv("ASAN_OPTIONS", before);
}

} // namespace memoryshort_test
