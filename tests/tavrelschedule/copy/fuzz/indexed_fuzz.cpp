// The copy worker's readers of raw essence containers and their frame
// indexes: the 3D split of an indexed file and the conversion of a
// container's pictures and sound into track files. Byte 0 picks the stream
// type, byte 1 the standard, byte 2 the last frame number (0-15), byte 3 the
// sound tracks and 3D flag, bytes 4-5 the length of the index entries
// (big-endian) that follow; the rest is the container. The index gets a
// 512-byte header of long entries in front of the fuzzed entries.

#include "copy/copythread.h"

#include "clipdb/krvmedia.h"
#include "clipdb/mediaidx.h"
#include "mediafile/myfile.h"
#include "settings/utils.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

int standardRow(const char *name)
{
    for (int i = 0; i < kVideoStandardCount; ++i)
        if (std::strcmp(videoStandards[i].name, name) == 0)
            return i;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = { name, nullptr };
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    (void)app;
    static QTemporaryDir *dir = new QTemporaryDir;
    static QByteArray header;
    if (header.isEmpty()) {
        const QString path = dir->filePath(QStringLiteral("header.idx"));
        MyFile f;
        MediaIndexHeader h;
        h.rate = 25;
        h.scale = 1;
        if (f.OpenWrite(FILE_INDEX, path) && f.WriteIndexHeader(h, true) && f.Close(0)) {
            QFile in(path);
            if (in.open(QIODevice::ReadOnly))
                header = in.read(512);
        }
        if (header.size() != 512)
            header = QByteArray(512, '\0');
    }
    if (size < 6)
        return 0;

    static const int types[] = { 13, 10, 9, 8, 5 };
    static const int standards[] = { standardRow("1080 25p"), standardRow("1080 50i"), standardRow("PAL"), 1000 };
    KrvMedia media;
    media.stream_type = types[data[0] % 5];
    media.video_standard = standards[data[1] % 4];
    if (media.video_standard >= 0 && media.video_standard < kVideoStandardCount) {
        media.frame_rate_num = videoStandards[media.video_standard].rateNum;
        media.frame_rate_den = videoStandards[media.video_standard].rateDen;
        media.video_width = videoStandards[media.video_standard].width;
        media.video_height = videoStandards[media.video_standard].height;
    }
    media.video_frames = int(data[2] % 16) - 1;
    media.audio_frames = media.video_frames;
    media.audio_tracks = data[3] % 10;
    media.dual3d = (data[3] >> 4) & 1;
    media.video_path = QStringLiteral("CLIP.MJ2");
    const size_t indexLength = std::min(size - 6, size_t((data[4] << 8) | data[5]));
    const QByteArray index = header + QByteArray(reinterpret_cast<const char *>(data + 6), int(indexLength));
    const QByteArray container(reinterpret_cast<const char *>(data + 6 + indexLength), int(size - 6 - indexLength));

    const QString clip = dir->filePath(QStringLiteral("CLIP.MJ2"));
    if (!writeFile(clip, container) || !writeFile(clip + QStringLiteral(".vid.idx"), index)
        || !writeFile(clip + QStringLiteral(".aud.idx"), index))
        return 0;

    CCopyThread worker;
    worker.m_totalSize = 1 << 20;
    KrvMedia video = media;
    worker.convertVideoIndex(clip, dir->filePath(QStringLiteral("out.vid.mxf")), &video);
    KrvMedia audio = media;
    worker.convertAudioIndex(clip, dir->filePath(QStringLiteral("out.aud.mxf")), &audio);
    if (media.stream_type != 10 && media.stream_type != 13) {
        KrvMedia split = media;
        worker.splitIndexedFile(clip, QString(), clip + QStringLiteral(".vid.idx"), dir->filePath(QStringLiteral("l.m2v")),
            dir->filePath(QStringLiteral("r.m2v")), dir->filePath(QStringLiteral("l.m2v.idx")),
            dir->filePath(QStringLiteral("r.m2v.idx")), &split);
    }
    return 0;
}
