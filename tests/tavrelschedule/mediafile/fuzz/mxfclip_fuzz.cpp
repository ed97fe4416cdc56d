// An OP-Atom track file read through the MXF clip source: the first byte
// picks how the file is named (by essence, ".vid.mxf", ".aud.mxf" or a
// long-GOP format name), the side, field coding, the stream type and the
// clip's last frame number (30, or 5: the last unit of a six-unit track,
// where a failed read ends the track); the rest is the file.

#include "mediafile/mediafile.h"

#include "settings/profile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    (void)app;
    static QTemporaryDir *dir = new QTemporaryDir;
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    static const char *const names[] = {"track.mxf", "track.vid.mxf", "track.aud.mxf", "MPEG2 FOR DCINEMA.mxf",
        "H264 FOR VESTALINE.mxf", "VC-1 FOR VESTALINE.mxf", "track_aud.mxf", "track.a.mxf"};
    const QString file = QString::fromLatin1(names[flags & 7]);
    const QString path = dir->filePath(file);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data + 1), qint64(size - 1));
    }
    CMyInputSource input(path, false, QString());
    input.type = (flags & 64) ? QStringLiteral("File") : QStringLiteral("Database");
    input.frameRateText = QStringLiteral("24.00");
    input.interlaced = (flags >> 4) & 1;
    input.clip.m_entry.m_folder = dir->path();
    KrvMedia &media = input.clip.m_entry.m_media;
    media.video_path = file;
    media.audio_path = file;
    media.stream_type = (flags & 32) ? 11 : 0;
    media.video_frames = (flags & 128) ? 5 : 30;
    media.audio_frames = media.video_frames;
    media.audio_tracks = 2;
    media.audio_type = 1;

    QString type = QStringLiteral("DCP/PLX");
    QString codec = QStringLiteral("JP2K FOR DCINEMA");
    CProfile profile(type, codec);
    CMediaFile reader;
    reader.m_dbType = type;
    const bool sound = (flags >> 3) & 1;
    if (reader.Open(3, &input, &profile, sound) && reader.FindStreams(true)) {
        for (int step = 0; step < 100; ++step) {
            bool v = false, a = false;
            if (reader.ReadPacket(&v, &a) <= 0)
                break;
            while (reader.m_videoQueue.LowestFrame() >= 0)
                reader.RemoveVideoPacket(reader.m_videoQueue.LowestFrame());
            reader.GetStream(0)->Flush();
        }
    }
    reader.Close();
    QFile::remove(path);
    return 0;
}
