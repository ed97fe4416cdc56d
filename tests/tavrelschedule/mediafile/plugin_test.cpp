#include "readerfixture.h"
#include "pluginsegment.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace plugin_test_unit {

using namespace mediafiletest;

namespace
{

QByteArray picture(int i)
{
    return QByteArray(200 + i, char('a' + i));
}

// Stereo 16-bit samples as the encoder writes them.
QByteArray sound(int i, int bytes)
{
    QByteArray b(bytes, '\0');
    for (int k = 0; k < bytes; ++k)
        b[k] = char(i * 31 + k);
    return b;
}

QByteArray swapped(QByteArray b)
{
    for (qsizetype k = 0; k + 1 < b.size(); k += 2)
        std::swap(b[k], b[k + 1]);
    return b;
}

struct PluginCase {
    const char *name;
    const char *db;
    int audioBytes; // per record
    bool gaps;      // slots without data (0x20 video, 0x21 sound) before every record
    bool endRecord; // the writer closes both streams; without it the owner cancels
    int result;
    const char *text;
    int side = 16; // the input's picture is side x side
};

void PrintTo(const PluginCase &c, std::ostream *os)
{
    *os << c.name;
}

class Plugin : public ::testing::TestWithParam<PluginCase> {};

// A writer process hands over pictures and sound through the segments; the
// reader queues the records as they came, the sound in the destination's
// byte order, skips slots without data, and marks the end once when the
// writer sends its end records.
TEST_P(Plugin, RecordsFromTheEncoder)
{
    const PluginCase &c = GetParam();
    constexpr int kPictures = 6;
    const int base = (getpid() % 200000) * 8;
    SdkEncoderShm names;
    names.setChannel(base, nullptr);
    Segment video(names.segmentName(0, true), 6 + 124 + 4096);
    Segment audio(names.segmentName(0, false), 6 + 124 + 4096);
    ASSERT_TRUE(video.base && audio.base);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < kPictures; ++i) {
            if (c.gaps) {
                video.put(i % 2 ? 0x21 : 0x20, QByteArray());
                audio.put(i % 2 ? 0x20 : 0x21, QByteArray());
            }
            video.put(0x22, picture(i));
            audio.put(0x22, sound(i, c.audioBytes));
        }
        if (c.gaps) {
            video.put(0x20, QByteArray());
            audio.put(0x20, QByteArray());
        }
        if (c.endRecord) {
            video.put(0x26, QByteArray());
            audio.put(0x26, QByteArray());
        }
        video.waitFree();
        audio.waitFree();
        _exit(0);
    }

    CMyInputSource input(QStringLiteral("plugin"), false, QString());
    input.type = QStringLiteral("Plugin");
    input.clip.m_entry.m_media.video_width = c.side;
    input.clip.m_entry.m_media.video_height = c.side;
    SourceStream v;
    v.type = QStringLiteral("Video");
    v.index = 0;
    SourceStream a;
    a.type = QStringLiteral("Audio");
    a.index = 1;
    a.audioChannels = 2;
    input.streams = {v, a};
    CProfile prof = profile("MPEG2");
    CMediaFile reader;
    std::atomic<bool> cancel{false};
    reader.m_pCancelFlag = &cancel;
    reader.m_readerIndex = base;
    reader.m_dbType = QString::fromLatin1(c.db);
    ASSERT_TRUE(reader.Open(4, &input, &prof, false));
    ASSERT_TRUE(reader.FindStreams(true)) << reader.m_errorText.toStdString();

    Drained d;
    QString lastText;
    int status = 0;
    bool writerDone = false;
    int afterWriter = 0;
    for (int step = 0; step < 400000; ++step) {
        bool vr = false, ar = false;
        d.result = reader.ReadPacket(&vr, &ar);
        if (!reader.m_errorText.isEmpty())
            lastText = reader.m_errorText;
        takeQueued(reader, d);
        if (d.result <= 0 || cancel.load())
            break;
        if (!writerDone && waitpid(child, &status, WNOHANG) == child) {
            writerDone = true;
            afterWriter = step;
            // Without end records the owner cancels once the writer is gone.
            if (!c.endRecord) {
                cancel = true;
                d.result = reader.ReadPacket(&vr, &ar);
                lastText = reader.m_errorText;
                takeQueued(reader, d);
                break;
            }
        }
        // Everything the writer sent has been taken: the end is due.
        if (writerDone && step - afterWriter > 1000)
            break;
        if (step % 64 == 63)
            usleep(100);
    }
    // A writer still waiting for its slot to be taken is not waited for.
    if (!writerDone) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }

    if (writerDone) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer's records were all taken";
    }
    EXPECT_EQ(d.result, c.result) << c.name << ": " << lastText.toStdString();
    if (*c.text) {
        EXPECT_EQ(lastText, QString::fromLatin1(c.text)) << c.name;
    }
    if (c.result != -1) {
        // Every record the writer sent arrives, slots without data included
        // in the stream (they end nothing).
        ASSERT_EQ(d.video.size(), size_t(kPictures)) << c.name;
        for (int i = 0; i < kPictures; ++i)
            EXPECT_TRUE(d.video[size_t(i)] == QByteArray(124, char(0xAB)) + picture(i)) << i;
        QByteArray want;
        for (int i = 0; i < kPictures; ++i)
            want += sound(i, c.audioBytes);
        if (QLatin1String(c.db) != QLatin1String("Korvel"))
            want = swapped(want);
        ASSERT_EQ(d.audio.size(), 1u);
        EXPECT_TRUE(d.audio.begin()->second.left(want.size()) == want) << c.name;
        EXPECT_EQ(countEndMarkers(reader), c.endRecord ? 1 : 0) << c.name;
    }
    reader.CloseCodecs();
    reader.Close();
}

INSTANTIATE_TEST_SUITE_P(Segments, Plugin,
    ::testing::Values(PluginCase{"KorvelKeepsByteOrder", "Korvel", 64, false, true, 0, ""},
        PluginCase{"OthersSwap", "DCP/PLX", 64, false, true, 0, ""},
        PluginCase{"SlotsWithoutDataEndNothing", "DCP/PLX", 64, true, true, 0, ""},
        PluginCase{"HalfSampleFrame", "Korvel", 62, false, true, -1, "Error: Invalid audio frame size."},
        PluginCase{"OwnerCancels", "Korvel", 64, true, false, 1, "Error: User cancelled import"},
        // A picture record larger than any picture of the input (4 x 4, 8
        // bytes a pixel) is refused, and the import with it: going on would
        // leave the clip without it.
        PluginCase{"RecordLargerThanAnyPicture", "Korvel", 64, false, true, -1,
            "Error: Record of 324 bytes does not fit in a buffer of 252 bytes.", 4}),
    [](const ::testing::TestParamInfo<PluginCase> &i) { return std::string(i.param.name); });

} // namespace

namespace
{

int nalAt(const QByteArray &b, int type, int from = 0)
{
    for (int i = from; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1F) == type)
            return i;
    return -1;
}

// H.264 records of a plug-in stream: the stream must begin with its SPS and
// a key picture; a good start is stored as the record came.
TEST(PluginH264, StartRules)
{
    const QByteArray es = ffmpegOut({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.4", "-c:v", "libx264",
        "-x264-params", "aud=1:keyint=5:bframes=0", "-f", "h264", "-"});
    QList<QByteArray> units;
    for (int at = 0; at < es.size();) {
        const int next = es.indexOf(QByteArray("\x00\x00\x00\x01\x09", 5), at + 1);
        units << es.mid(at, next < 0 ? -1 : next - at);
        at = next < 0 ? int(es.size()) : next;
    }
    ASSERT_GE(units.size(), 3);
    const int idr = nalAt(units[0], 5);
    const int pSlice = nalAt(units[1], 1);
    ASSERT_GT(idr, 0);
    ASSERT_GT(pSlice, 0);
    struct Case {
        const char *name;
        QByteArray first;
        int result;
        const char *text;
    } cases[] = {
        {"KeyPictureFirst", units[0], 1, ""},
        {"NoSps", units[1], -1, "Error: H264 plugin data must start with a start sequence"},
        {"SpsThenP", units[0].left(idr - 1) + units[1].mid(pSlice - 1), -1, "Error: H264 plugin data must start with a key frame"},
    };
    for (const Case &c : cases) {
        const int base = (getpid() % 200000) * 8 + 1;
        SdkEncoderShm names;
        names.setChannel(base, nullptr);
        Segment video(names.segmentName(0, true), 6 + 124 + 8192);
        ASSERT_TRUE(video.base);
        video.put(0x22, c.first);

        CMyInputSource input(QStringLiteral("plugin"), false, QString());
        input.clip.m_entry.m_media.video_width = 64;
        input.clip.m_entry.m_media.video_height = 48;
        SourceStream v;
        v.type = QStringLiteral("Video");
        v.index = 0;
        v.videoCodecId = AV_CODEC_ID_H264;
        input.streams = {v};
        CProfile prof = profile("H264 FOR DCINEMA");
        CMediaFile reader;
        reader.m_readerIndex = base;
        ASSERT_TRUE(reader.Open(4, &input, &prof, false));
        ASSERT_TRUE(reader.FindStreams(true));
        int result = 1;
        Drained d;
        for (int i = 0; i < 2000 && d.video.empty() && result == 1; ++i) {
            bool vr = false, ar = false;
            result = reader.ReadPacket(&vr, &ar);
            takeQueued(reader, d);
            if (result == 1 && d.video.empty())
                usleep(1000);
        }
        EXPECT_EQ(result, c.result) << c.name << ": " << reader.m_errorText.toStdString();
        if (c.result == 1) {
            ASSERT_EQ(d.video.size(), 1u) << c.name;
            EXPECT_TRUE(d.video[0] == QByteArray(124, char(0xAB)) + c.first) << c.name;
            EXPECT_NE(reader.m_pPluginDecoder, nullptr);
            EXPECT_TRUE(reader.m_bStartFound);
        } else {
            EXPECT_EQ(reader.m_errorText, QString::fromLatin1(c.text)) << c.name;
            EXPECT_TRUE(d.video.empty()) << c.name;
        }
        reader.CloseCodecs();
        reader.Close();
    }
}

} // namespace

} // namespace plugin_test_unit
