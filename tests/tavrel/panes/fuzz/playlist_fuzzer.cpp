// Feeds arbitrary bytes to the playlist file reader: it must not crash, and
// whatever it reads must come back unchanged through the writers of both
// file kinds.
#include "panes/playlistformat.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

namespace
{

// Turns fuzz input into a playlist document and, if the reader accepts it, writes its clips in
// both file formats, reads those back and aborts on a difference. The bytes are held by value
// because QBuffer works on the array it is given, which must outlive the read.
bool parse(QByteArray bytes, PlaylistDocument &document)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return readPlaylistDocument(&buffer, document);
}

// An explicit abort still works in builds where assert is compiled out, and the fuzzer reports it
// as a crash.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PlaylistDocument read;
    // Rejected input is a valid outcome and ends the run.
    if (!parse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), read))
        return 0;
    // Takes the first option's value whatever its name.
    const QString kind = read.options.isEmpty() ? QString() : read.options.first().value;

    QList<CplPlaylistRow> cplRows;
    QList<DevicePlaylistRow> deviceRows;
    for (const PlaylistClipEntry &c : std::as_const(read.clips)) {
        cplRows.append({ c.title, c.duration, c.uuid });
        // The loop count becomes a number here, so the check below compares with that number and
        // not with the text read first.
        deviceRows.append({ c.id, c.tcIn, c.tcOut, c.duration, playlistLoopCount(c.loopCount) });
    }

    PlaylistDocument cpl;
    require(parse(cplPlaylistBytes(kind, cplRows), cpl));
    require(cpl.root == QLatin1String("CPL_PLAYLIST"));
    require(cpl.options.size() == 1 && cpl.options[0].name == QLatin1String("CONTENT_KIND")
        && cpl.options[0].value == kind);
    // The sizes must agree before the loop indexes both lists.
    require(cpl.clips.size() == cplRows.size());
    for (int i = 0; i < cplRows.size(); ++i) {
        require(cpl.clips[i].title == cplRows[i].title);
        require(cpl.clips[i].duration == cplRows[i].duration);
        require(cpl.clips[i].uuid == cplRows[i].uuid);
    }

    PlaylistDocument device;
    require(parse(devicePlaylistBytes(!read.clips.isEmpty(), deviceRows), device));
    require(device.root == QLatin1String("PLAYLIST") && device.options.size() == 4);
    require(device.clips.size() == deviceRows.size());
    for (int i = 0; i < deviceRows.size(); ++i) {
        const PlaylistClipEntry &c = device.clips[i];
        require(c.id == deviceRows[i].id && c.tcIn == deviceRows[i].tcIn && c.tcOut == deviceRows[i].tcOut);
        // Device rows carry no title, so it must come back empty.
        require(c.duration == deviceRows[i].duration && c.title.isEmpty());
        require(c.loopCount == QString::number(deviceRows[i].loopCount) && c.enable == QLatin1String("ON"));
    }
    return 0;
}
