#include "readerfixture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

using namespace mediafiletest;

namespace
{

// A segment made by the test in the encoder's place; removed on destruction.
struct Segment {
    QByteArray name;
    uint8_t *base = nullptr;
    size_t size = 0;

    Segment(const QString &key, size_t bytes) : name("/" + QFile::encodeName(key)), size(bytes)
    {
        shm_unlink(name.constData());
        const int fd = shm_open(name.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return;
        if (ftruncate(fd, off_t(bytes)) == 0) {
            void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED)
                base = static_cast<uint8_t *>(p);
        }
        close(fd);
    }
    ~Segment()
    {
        if (base)
            munmap(base, size);
        shm_unlink(name.constData());
    }
    void waitFree()
    {
        for (int i = 0; i < 200000 && __atomic_load_n(base, __ATOMIC_ACQUIRE) != 0; ++i)
            usleep(50);
    }
    // One record: header, the 124-byte prefix, the payload; then the ready byte.
    void put(uint8_t kind, const QByteArray &payload)
    {
        waitFree();
        const uint32_t length = uint32_t(payload.size());
        base[1] = kind;
        base[2] = uint8_t(length >> 24);
        base[3] = uint8_t(length >> 16);
        base[4] = uint8_t(length >> 8);
        base[5] = uint8_t(length);
        std::memset(base + 6, 0xAB, 124);
        std::memcpy(base + 6 + 124, payload.constData(), size_t(payload.size()));
        __atomic_store_n(base, uint8_t(1), __ATOMIC_RELEASE);
    }
};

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
    int audioBytes;    // per record
    uint8_t lastVideo; // the record after the pictures: 0x20 end, 0x26 cancel
    int result;
    const char *text;
};

class Plugin : public ::testing::TestWithParam<PluginCase> {};

// A writer process hands over pictures and sound through the segments; the
// reader queues the records as they came, the sound in the destination's
// byte order, and marks the end once.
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
            video.put(0x22, picture(i));
            audio.put(0x22, sound(i, c.audioBytes));
        }
        video.put(c.lastVideo, QByteArray());
        audio.put(0x20, QByteArray());
        video.waitFree();
        audio.waitFree();
        _exit(0);
    }

    CMyInputSource input(QStringLiteral("plugin"), false, QString());
    input.type = QStringLiteral("Plugin");
    input.clip.m_entry.m_media.video_width = 16;
    input.clip.m_entry.m_media.video_height = 16;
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
    for (int step = 0; step < 400000; ++step) {
        bool vr = false, ar = false;
        d.result = reader.ReadPacket(&vr, &ar);
        if (!reader.m_errorText.isEmpty())
            lastText = reader.m_errorText;
        takeQueued(reader, d);
        if (d.result <= 0 || cancel.load())
            break;
    }
    int status = 0;
    if (d.result != 0)
        kill(child, SIGKILL);
    waitpid(child, &status, 0);

    EXPECT_EQ(d.result, c.result) << c.name << ": " << lastText.toStdString();
    if (*c.text) {
        EXPECT_EQ(lastText, QString::fromLatin1(c.text)) << c.name;
    }
    if (c.result == 0) {
        ASSERT_EQ(d.video.size(), size_t(kPictures));
        for (int i = 0; i < kPictures; ++i)
            EXPECT_TRUE(d.video[size_t(i)] == QByteArray(124, char(0xAB)) + picture(i)) << i;
        QByteArray want;
        for (int i = 0; i < kPictures; ++i)
            want += sound(i, c.audioBytes);
        if (QLatin1String(c.db) != QLatin1String("Korvel"))
            want = swapped(want);
        ASSERT_EQ(d.audio.size(), 1u);
        EXPECT_TRUE(d.audio.begin()->second == want) << c.name;
        EXPECT_EQ(countEndMarkers(reader), 1);
    }
    if (c.lastVideo == 0x26) {
        EXPECT_TRUE(cancel.load()) << "the cancel record sets the owner's flag";
    }
    reader.CloseCodecs();
    reader.Close();
}

INSTANTIATE_TEST_SUITE_P(Segments, Plugin,
    ::testing::Values(PluginCase{"KorvelKeepsByteOrder", "Korvel", 64, 0x20, 0, ""},
        PluginCase{"OthersSwap", "DCP/PLX", 64, 0x20, 0, ""},
        PluginCase{"HalfSampleFrame", "Korvel", 62, 0x20, -1, "Error: Invalid audio frame size."},
        PluginCase{"CancelRecord", "Korvel", 64, 0x26, 1, "Error: User cancelled import"}),
    [](const ::testing::TestParamInfo<PluginCase> &i) { return std::string(i.param.name); });

} // namespace
