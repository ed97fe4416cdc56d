// The AC-3 and WAV exports over a clip's frame index and raw essence: the
// first byte picks the export and the index form, the next two the split
// between the index file and the essence file, which follow.

#include "export/exportthread.h"

#include "fuzzinput.h"

#include "settings/report.h"
#include "tasks/task.h"
#include "tasks/taskmanager.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QTemporaryDir *dir = exportfuzz::scratch();
    if (size < 3 || !dir)
        return 0;
    const bool wav = data[0] & 1;
    const bool longForm = data[0] & 2;
    const size_t split = qMin(size - 3, size_t(data[1]) << 8 | data[2]);
    const QString folder = dir->path();
    const QString essence = folder + QStringLiteral("/clip.pcm");
    exportfuzz::put(
        essence + (longForm ? QStringLiteral(".aud.idx") : QStringLiteral(".idx")), data + 3, split);
    exportfuzz::put(essence, data + 3 + split, size - 3 - split);

    CFullTask task;
    task.report = new CReport(folder + QStringLiteral("/t.rep"), false);
    task.log = new CReport(folder + QStringLiteral("/t.txt"), false);
    task.title = folder + QStringLiteral("/out.file");
    CExportThread worker;
    worker.setFullTask(&task);
    KrvMedia &m = worker.clip.m_entry.m_media;
    worker.clip.m_entry.m_folder = folder;
    m.title = QStringLiteral("clip");
    m.audio_path = QStringLiteral("clip.pcm");
    m.stream_type = longForm ? 8 : 5;
    m.audio_type = wav ? 1 : 2;
    m.audio_tracks = 1 + (data[0] >> 4 & 7);
    m.video_standard = 2;
    // Every entry the index may hold, and a few past it.
    m.audio_frames = int(qMin<size_t>(split / 24 + 2, 200));
    if (wav)
        worker.exportWav();
    else
        worker.exportAc3();
    worker.setFullTask(nullptr);
    return 0;
}
