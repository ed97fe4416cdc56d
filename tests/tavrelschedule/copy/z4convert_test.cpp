// Conversion of Z4 device frames (stream type 9) into JPEG 2000 track
// frames: a stereoscopic clip whose first device frame carries two pictures
// gives two track frames per entry, first picture first; one whose first
// frame carries one picture gives one per entry for the whole call.

#include "essencefixture_copy.h"

#include "jpeg2000/myjp2k.h"
#include "opj_util.h"

#include <gtest/gtest.h>

#include <map>

namespace z4convert_test_unit {

using namespace copytest;
using namespace essencecopytest;

namespace {

QByteArray toBytes(const std::vector<uint8_t> &v, uint64_t n)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), int(n));
}

// A device frame of one or two high-definition pictures.
QByteArray deviceFrame(unsigned seed, bool two)
{
    // Encoded once per seed: OpenJPEG is slow under the sanitizers.
    static std::map<unsigned, std::vector<uint8_t>> codestreams;
    auto codestream = [](unsigned s) -> const std::vector<uint8_t> & {
        auto it = codestreams.find(s);
        if (it == codestreams.end()) {
            jp2ktest::EncodeOptions o;
            o.width = 640;
            o.height = 360;
            o.resolutions = 3;
            o.seed = s;
            it = codestreams.emplace(s, jp2ktest::encode(o)).first;
        }
        return it->second;
    };
    const std::vector<uint8_t> &a = codestream(seed);
    const std::vector<uint8_t> &b = codestream(seed + 100);
    myjp2k drv(2, nullptr, nullptr);
    std::vector<uint8_t> out(kJp2kBufferSize);
    uint64_t len = 0;
    if (a.empty() || b.empty()
        || drv.buildZ4Frame(a.data(), a.size(), two ? b.data() : nullptr, two ? b.size() : 0, 1, 0, 360, 0, 0,
               out.data(), &len)
            < 0)
        return QByteArray();
    return toBytes(out, len);
}

// What the JPEG 2000 driver rebuilds of picture `index` of a device frame.
QByteArray joined(const QByteArray &frame, bool two, bool second)
{
    myjp2k drv(2, nullptr, nullptr);
    std::vector<uint8_t> out(kJp2kBufferSize);
    uint64_t len = 0;
    QString message;
    if (myjp2k::joinComponents(&drv, message, false, reinterpret_cast<const uint8_t *>(frame.constData()),
            quint64(frame.size()), false, out.data(), len, out.size(), two, second, nullptr, 0, nullptr, 0, false, 8,
            360, 640)
        <= 0)
        return QByteArray();
    return toBytes(out, len);
}

TEST(Z4Convert, PicturesPerEntryFollowTheFirstFrame)
{
    struct Case {
        const char *name;
        int dual3d;
        bool firstTwo; // the first device frame carries two pictures
        int wantFramesPerEntry;
    } cases[] = {
        { "stereoscopic, two pictures per device frame", 1, true, 2 },
        { "stereoscopic, one picture in the first frame", 1, false, 1 },
        { "plain clip: no stereo check", 0, true, 1 },
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        Job job;
        RecordingWindow window;
        CCopyThread worker;
        worker.setParentWindow(&window);
        worker.setFullTask(&job.full);
        worker.m_totalSize = 1 << 30;

        std::vector<QByteArray> frames;
        for (int i = 0; i < 3; ++i)
            frames.push_back(deviceFrame(unsigned(i + 1), i > 0 || c.firstTwo));
        for (const QByteArray &f : frames)
            ASSERT_FALSE(f.isEmpty());
        const QString container = dir.filePath(QStringLiteral("CLIP.Z4V"));
        ASSERT_TRUE(writeIndex(container + QStringLiteral(".vid.idx"), writeContainer(container, frames, 512)));

        KrvMedia m = media("720 50p");
        m.stream_type = 9;
        m.dual3d = c.dual3d;
        m.video_frames = 2;
        const QString dest = dir.filePath(QStringLiteral("clip.vid.mxf"));
        ASSERT_EQ(worker.convertVideoIndex(container, dest, &m), 1) << c.name;

        std::vector<QByteArray> want;
        qint64 bytes = 0;
        for (const QByteArray &f : frames) {
            const bool two = c.wantFramesPerEntry == 2;
            want.push_back(joined(f, two, false));
            if (two)
                want.push_back(joined(f, true, true));
            bytes += f.size() * c.wantFramesPerEntry;
        }
        if (c.wantFramesPerEntry == 2) {
            EXPECT_NE(want[0], want[1]) << "two different pictures";
        }
        const Track t = readPictures(dest);
        ASSERT_TRUE(t.ok) << c.name;
        EXPECT_EQ(t.frames, want) << c.name;
        const int pictures = 3 * c.wantFramesPerEntry;
        EXPECT_EQ(m.video_frames, pictures - 1) << c.name;
        EXPECT_EQ(t.duration, quint32(c.dual3d ? pictures / 2 : pictures)) << c.name;
        EXPECT_EQ(worker.m_copiedSize, bytes) << c.name << ": each entry once per picture";
    }
}

} // namespace

} // namespace z4convert_test_unit
