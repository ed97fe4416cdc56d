// A plug-in's import run by the program in its one-shot "-export" mode, the
// pictures delivered by an encoder through shared memory as the external
// encoder delivers them: pictures larger than the clip's own are scaled down
// to the clip, every one of them, in order.

#include "checks.h"
#include "harness.h"
#include "shmsegment.h"

#include "clipdb/cdb.h"
#include "media/sdkencodershm.h"
#include "settings/settings.h"
#include "testutil.h"

#include <QUuid>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace pluginpictures_test_unit
{

namespace
{

using namespace e2e;

struct Delivery {
    const char *name;
    int width, height; // the encoder's pictures, 32-bit ARGB
    const char *rate;
    int frames;
    const char *profile;
    const char *clip; // ffprobe of the clip's pictures: "width,height,pixel aspect,rate"
};

void PrintTo(const Delivery &d, std::ostream *os)
{
    *os << d.name;
}

class PluginPictures : public ::testing::TestWithParam<Delivery> {};

// The encoder's side: each picture as a record of its pixels followed by the
// 124-byte trailer (pixel kind 2, ARGB; progressive), then the end record.
// Each record waits until the reader has taken the one before.
void deliver(tavrel::test::ShmSegment &segment, const QByteArray &pixels, int frames, std::atomic<bool> &stop)
{
    const qsizetype picture = pixels.size() / frames;
    const auto waitFree = [&] {
        while (!stop.load()) {
            if (segment.ready() == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    };
    for (int i = 0; i <= frames; ++i) {
        if (!waitFree())
            return;
        if (i == frames) {
            segment.putHeader(0x26, 0);
        } else {
            segment.putHeader(0x22, uint32_t(picture));
            std::memcpy(segment.base + 6, pixels.constData() + i * picture, size_t(picture));
            std::memset(segment.base + 6 + picture, 0, 124);
            segment.base[6 + picture] = 2;
        }
        segment.markReady();
    }
    waitFree();
}

TEST_P(PluginPictures, LargerThanTheClipsArriveScaled)
{
    const Delivery &d = GetParam();
    Executor x;
    ASSERT_TRUE(x.init());
    ASSERT_TRUE(useDatabaseType(x, QStringLiteral("Korvel")));

    // The master the plug-in's host renders, and its pictures as it hands
    // them to the encoder.
    const QString master = x.root() + QStringLiteral("/master.mp4");
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc2=size=%1x%2:rate=%3").arg(d.width).arg(d.height).arg(QLatin1String(d.rate)),
        QStringLiteral("-frames:v"), QString::number(d.frames), QStringLiteral("-c:v"), QStringLiteral("libx264"),
        QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-qp"), QStringLiteral("4"),
        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), master }));
    QByteArray pixels;
    QString ffmpegError;
    ASSERT_TRUE(tavrel::test::runFfmpeg({ QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), master,
                                            QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                            QStringLiteral("argb"), QStringLiteral("-") },
        &pixels, &ffmpegError))
        << ffmpegError.toStdString();
    ASSERT_EQ(pixels.size(), qsizetype(d.width) * d.height * 4 * d.frames);

    QString error;
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const TaskOnDisk task = readTask(writePluginImportTask(x, master, QLatin1String(d.profile), QLatin1String(d.name),
        uuid, d.frames, &error));
    ASSERT_FALSE(task.file.isEmpty()) << error.toStdString();

    // The program's reader of the job's one input reads channel 0.
    SdkEncoderShm names;
    names.setChannel(0, nullptr);
    tavrel::test::ShmSegment segment(names.segmentName(0, true), size_t(6 + 124 + pixels.size() / d.frames));
    ASSERT_TRUE(segment.base);
    std::atomic<bool> stop { false };
    std::thread encoder([&] { deliver(segment, pixels, d.frames, stop); });
    const int code = x.runToEnd({ QStringLiteral("-export"), uuid, task.file, QStringLiteral("show_velmora_wnd=0"),
                                    QStringLiteral("show_velmora_log=0"), QStringLiteral("autoclose=1") },
        kRunMs);
    stop = true;
    encoder.join();

    const std::vector<Status> lines = statusLines(task.report);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(code, 0) << dump(lines);
    ASSERT_EQ(lines.back().status.toStdString(), std::string("Done")) << dump(lines);
    EXPECT_TRUE(x.sanitizerReports().isEmpty()) << x.sanitizerReports().toStdString();

    const QString folder = expectClipInDatabase(x.db(), uuid);
    ASSERT_FALSE(folder.isEmpty());
    myCDB clip;
    ASSERT_TRUE(clip.loadFolder(4, folder));
    const QString video = folder + QLatin1Char('/') + clip.m_entry.m_media.video_path;
    const QString pictures = clipPictures(video);
    EXPECT_EQ(pictures.toStdString(), std::string(d.clip));
    const QStringList size = pictures.split(QLatin1Char(','));
    ASSERT_GE(size.size(), 2);

    // Every picture the encoder sent, in order: each against the master's
    // picture of the same number, scaled to the clip.
    const std::vector<QMap<QString, double>> psnr = planePsnr({ QStringLiteral("-i"), video, QStringLiteral("-i"), master },
        QStringLiteral("[0:v:0]setsar=1,format=yuv420p[a];[1:v:0]scale=%1:%2:flags=area,setsar=1,format=yuv420p[b]")
            .arg(size[0], size[1]));
    ASSERT_EQ(psnr.size(), size_t(d.frames));
    for (size_t n = 0; n < psnr.size(); ++n) {
        for (const char *plane : { "y", "u", "v" })
            EXPECT_GT(psnr[n].value(QLatin1String(plane)), 30.0) << "picture " << n << " plane " << plane;
    }
}

// Records of 8294524 and 33177724 bytes, beyond the picture budgets of the
// clips (7372924 and 16588924 bytes).
INSTANTIATE_TEST_SUITE_P(IntoKorvel, PluginPictures,
    ::testing::Values(Delivery { "Hd1080p50Into720", 1920, 1080, "50", 6, "Default 25", "1280,720,1:1,50/1" },
        Delivery { "Uhd25Into1080", 3840, 2160, "25", 5, "Default 25", "1920,1080,1:1,25/1" }),
    [](const ::testing::TestParamInfo<Delivery> &i) { return std::string(i.param.name); });

} // namespace

} // namespace pluginpictures_test_unit
