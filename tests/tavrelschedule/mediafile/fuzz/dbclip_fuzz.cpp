// A database clip read through its frame index: the first byte picks the
// side, the stream type (which sets the index stride), extended lines and
// the standard; the next two give the essence size (little-endian), then
// the essence, then the .idx file. With extended lines the essence is its
// own extended-line file and the same bytes are its index.

#include "mediafile/mediafile.h"

#include "settings/profile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace
{

bool writeFile(const QString &path, const uint8_t *data, size_t size)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
        f.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    (void)app;
    static QTemporaryDir *dir = new QTemporaryDir;
    if (size < 3)
        return 0;
    const uint8_t flags = data[0];
    const size_t essenceSize = std::min<size_t>(size - 3, size_t(data[1]) | size_t(data[2]) << 8);
    const uint8_t *essence = data + 3;
    const uint8_t *index = essence + essenceSize;
    const size_t indexSize = size - 3 - essenceSize;

    static const int streamTypes[] = {5, 8, 10, 13};
    static const char *const databases[] = {"Korvel", "DCP/PLX", "Vestaline", "Z4_HD"};
    const bool sound = flags & 1;
    const int streamType = streamTypes[(flags >> 1) & 3];
    const bool extLine = flags & 8;
    const QString folder = dir->path();
    const QString P = folder + QStringLiteral("/clip.vid");
    const QString indexPath = P + (streamType == 5 ? QStringLiteral(".idx")
            : sound                                ? QStringLiteral(".aud.idx")
                                                   : QStringLiteral(".vid.idx"));
    if (!writeFile(P, essence, essenceSize) || !writeFile(indexPath, index, indexSize))
        return 0;
    if (extLine && !writeFile(P + QStringLiteral(".idx"), index, indexSize))
        return 0;

    CMyInputSource input(folder + QStringLiteral("/content.dbc"), false, QString());
    input.type = QStringLiteral("Database");
    input.frameRateText = QStringLiteral("25.00");
    input.clip.m_entry.m_folder = folder;
    KrvMedia &media = input.clip.m_entry.m_media;
    media.video_path = QStringLiteral("clip.vid");
    media.audio_path = QStringLiteral("clip.vid");
    media.stream_type = streamType;
    media.z4_extended_line = extLine ? 1 : 0;
    media.video_standard = (flags & 16) ? 1 : 7; // interlaced or progressive
    media.video_frames = 40;
    media.audio_frames = 40;
    media.audio_tracks = 2;
    media.audio_type = 1;

    QString type = QStringLiteral("Korvel");
    QString codec = QStringLiteral("JPEG 2000");
    CProfile profile(type, codec);
    CMediaFile reader;
    reader.m_dbType = QString::fromLatin1(databases[(flags >> 5) & 3]);
    if (reader.Open(1, &input, &profile, sound) && reader.FindStreams(true)) {
        for (int step = 0; step < 200; ++step) {
            bool v = false, a = false;
            if (reader.ReadPacket(&v, &a) <= 0)
                break;
            // Drain, so no reading step ever waits for a free slot.
            while (reader.m_videoQueue.LowestFrame() >= 0)
                reader.RemoveVideoPacket(reader.m_videoQueue.LowestFrame());
            reader.GetStream(0)->Flush();
        }
    }
    reader.Close();
    return 0;
}
