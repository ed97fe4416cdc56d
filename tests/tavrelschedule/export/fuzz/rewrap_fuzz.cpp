// The rewrap exports over a clip's fuzzed frame index and raw essence: the
// first byte picks the export and the clip's form, the next two the split
// between the index file and the essence file, which follow. Every export
// reads its frames through the shared raw-frame and picture readers.

#include "export/exportthread.h"

#include "fuzzinput.h"

#include "settings/report.h"
#include "settings/utils.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <QDir>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{

int standardRow(const char *name)
{
    for (int i = 0; i < kVideoStandardCount; ++i)
        if (std::strcmp(videoStandards[i].name, name) == 0)
            return i;
    return 0;
}

enum Mode { Saf8, Saf10, Mj2, MxfJpeg25p, MxfJpeg50i, MxfMpeg2, Sequence50i, Sequence25p, Mpeg, ModeCount };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QTemporaryDir *dir = exportfuzz::scratch();
    if (size < 3 || !dir)
        return 0;
    const int mode = data[0] % ModeCount;
    const size_t split = qMin(size - 3, size_t(data[1]) << 8 | data[2]);
    const QString folder = dir->path();
    const QString essence = folder + QStringLiteral("/clip.ess");
    const QString suffix
        = mode == MxfMpeg2 || mode == Mpeg ? QStringLiteral(".idx") : QStringLiteral(".vid.idx");
    exportfuzz::put(essence + suffix, data + 3, split);
    exportfuzz::put(essence, data + 3 + split, size - 3 - split);

    const QString outFolder = folder + QStringLiteral("/out");
    QDir(outFolder).removeRecursively();
    QDir().mkpath(outFolder);
    CFullTask task;
    task.report = new CReport(folder + QStringLiteral("/t.rep"), false);
    task.log = new CReport(folder + QStringLiteral("/t.txt"), false);
    task.title
        = mode == Sequence50i || mode == Sequence25p ? outFolder : outFolder + QStringLiteral("/out.file");
    CExportThread worker;
    worker.setFullTask(&task);
    KrvMedia &m = worker.clip.m_entry.m_media;
    worker.clip.m_entry.m_folder = folder;
    m.title = QStringLiteral("clip");
    m.video_path = QStringLiteral("clip.ess");
    m.video_standard = standardRow(mode == MxfJpeg50i || mode == Sequence50i ? "1080 50i" : "1080 25p");
    m.frame_rate_num = 25;
    m.frame_rate_den = 1;
    m.video_width = 48;
    m.video_height = 4;
    m.bit_precision = mode == Saf8 ? 8 : 10;
    // Every entry the index may hold, and a few past it.
    m.video_frames = int(qMin<size_t>(split / 24 + 2, 200));
    switch (mode) {
    case Saf8:
    case Saf10:
        m.stream_type = 8;
        worker.exportSaf();
        break;
    case Mj2:
        m.stream_type = 10;
        worker.exportMj2();
        break;
    case MxfJpeg25p:
    case MxfJpeg50i:
        m.stream_type = data[0] & 0x10 ? 13 : 10;
        worker.exportMxfOpAtom();
        break;
    case MxfMpeg2:
        m.stream_type = 5;
        worker.exportMxfOpAtom();
        break;
    case Sequence50i:
    case Sequence25p:
        m.stream_type = data[0] & 0x10 ? 13 : 10;
        worker.exportJpeg2000Sequence();
        break;
    case Mpeg:
        // The same essence and index serve as the PCM audio.
        m.stream_type = 5;
        m.audio_path = m.video_path;
        m.audio_type = 1;
        m.audio_tracks = 1 + (data[0] >> 4 & 7);
        m.audio_frames = data[0] & 0x80 ? m.video_frames : 0;
        worker.exportMpg();
        break;
    }
    worker.setFullTask(nullptr);
    return 0;
}
