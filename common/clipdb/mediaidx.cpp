/*
 * Reads and writes a media index: a fixed-size header followed by equally spaced entries, all
 * values big-endian. The public functions come in pairs, for a QFileDevice and for a file
 * descriptor, and each wraps its file in a ReadAt or WriteAt callback. The shared readEntry,
 * writeEntry and writeHeader then do the work once for both. An entry's place follows from its
 * number and the stride, which its long_entry field selects, so that field must be set before a
 * read as well as before a write. Results are 0 for success and -1 for failure.
 */
#include "mediaidx.h"

#include <QFileDevice>

#include <cerrno>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

using ReadAt = std::function<bool(qint64 pos, quint8 *buf, qint64 n)>;
using WriteAt = std::function<bool(qint64 pos, const quint8 *buf, qint64 n)>;

void put32(quint8 *p, quint32 v)
{
    p[0] = quint8(v >> 24);
    p[1] = quint8(v >> 16);
    p[2] = quint8(v >> 8);
    p[3] = quint8(v);
}

void put16(quint8 *p, quint16 v)
{
    p[0] = quint8(v >> 8);
    p[1] = quint8(v);
}

// Each byte is widened to unsigned before shifting, as a shift of 0x80 or more by 24 would not fit
// a signed int.
quint32 get32(const quint8 *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

qint64 entryPos(qint64 n, int stride)
{
    return MEDIAIDX_HEADER_SIZE + n * stride;
}

bool validIndex(qint64 n)
{
    // Far beyond any real index; keeps the position arithmetic in range.
    return n >= 0 && n < (qint64(1) << 40);
}

// On input, long_entry == 1 goes straight to the long stride. Any other value tries the short one
// first, and the flag read there can redirect to the long one. After -1 the entry may already hold
// values from that first try, so callers must not use it.
int readEntry(const ReadAt &readAt, qint64 n, MediaIndexEntry *entry)
{
    if (!validIndex(n))
        return -1;
    const bool expectLong = entry->long_entry == 1;
    quint8 buf[MEDIAIDX_LONG_ENTRY];
    const int stride = expectLong ? MEDIAIDX_LONG_ENTRY : MEDIAIDX_SHORT_ENTRY;
    if (!readAt(entryPos(n, stride), buf, stride))
        return -1;
    // Forces the flag whatever the file holds, so an entry reused for the next read stays on the
    // long stride.
    if (expectLong)
        buf[17] = 1;
    mediaidx_entry_from_disk(entry, buf);
    if (!expectLong && entry->long_entry == 1) {
        // The position is computed anew because the stride changes it for every entry but number
        // 0.
        if (!readAt(entryPos(n, MEDIAIDX_LONG_ENTRY), buf, MEDIAIDX_LONG_ENTRY))
            return -1;
        mediaidx_entry_from_disk(entry, buf);
    }
    return 0;
}

int writeEntry(const WriteAt &writeAt, qint64 n, const MediaIndexEntry *entry)
{
    if (!validIndex(n))
        return -1;
    quint8 buf[MEDIAIDX_LONG_ENTRY] = {};
    // The encoder fills the whole entry, but only the stride's bytes are written, so a short entry
    // loses whatever lies beyond its stride.
    mediaidx_entry_to_disk(buf, entry);
    const int stride = entry->long_entry == 1 ? MEDIAIDX_LONG_ENTRY : MEDIAIDX_SHORT_ENTRY;
    return writeAt(entryPos(n, stride), buf, stride) ? 0 : -1;
}

int writeHeader(const WriteAt &writeAt, const MediaIndexHeader *header, bool longEntries)
{
    quint8 buf[MEDIAIDX_HEADER_SIZE] = {};
    put32(buf, MEDIAIDX_MAGIC);
    put32(buf + 4, MEDIAIDX_VERSION);
    // Without a header the value, rate and scale fields stay zero, while magic, version and entry
    // size are still written.
    if (header) {
        put32(buf + 8, quint32(header->value64 >> 32));
        put32(buf + 12, quint32(header->value64));
        put32(buf + 16, header->value32);
        put16(buf + 20, header->rate);
        put16(buf + 22, header->scale);
    }
    // The entry size is recorded for readers of the file; readEntry does not consult it.
    // longEntries therefore has to agree with the long_entry of the entries written.
    put16(buf + 24, longEntries ? MEDIAIDX_LONG_ENTRY : MEDIAIDX_SHORT_ENTRY);
    return writeAt(0, buf, MEDIAIDX_HEADER_SIZE) ? 0 : -1;
}

ReadAt fdReader(int fd)
{
    return [fd](qint64 pos, quint8 *buf, qint64 n) {
        // Positioned like the other variant, so the file offset ends after
        // the entry for callers that go on writing sequentially.
        if (::lseek(fd, off_t(pos), SEEK_SET) != off_t(pos))
            return false;
        qint64 got = 0;
        while (got < n) {
            // A read may return fewer bytes than asked, so it is repeated until the entry is
            // complete. An interrupted call is retried, and end of file (0) counts as failure even
            // after part of the entry has arrived.
            const ssize_t r = ::read(fd, buf + got, size_t(n - got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            got += r;
        }
        return true;
    };
}

WriteAt fdWriter(int fd)
{
    return [fd](qint64 pos, const quint8 *buf, qint64 n) {
        if (::lseek(fd, off_t(pos), SEEK_SET) != off_t(pos))
            return false;
        qint64 done = 0;
        while (done < n) {
            const ssize_t w = ::write(fd, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            // Treating 0 as failure keeps the loop from spinning without progress. Bytes written
            // before a failure stay in the file.
            if (w <= 0)
                return false;
            done += w;
        }
        return true;
    };
}

ReadAt deviceReader(QFileDevice *f)
{
    return [f](qint64 pos, quint8 *buf, qint64 n) {
        // A null device or a short read fails; unlike the descriptor variant, there is no retry.
        return f && f->seek(pos) && f->read(reinterpret_cast<char *>(buf), n) == n;
    };
}

WriteAt deviceWriter(QFileDevice *f)
{
    return [f](qint64 pos, const quint8 *buf, qint64 n) {
        // The flush pushes Qt's buffer out to the file, so a write error shows up in this call's
        // result.
        return f && f->seek(pos) && f->write(reinterpret_cast<const char *>(buf), n) == n && f->flush();
    };
}

} // namespace

// Leaves offset, number, size and long_entry alone; the caller has to set those, long_entry above
// all because it selects the stride.
void mediaidx_init_entry(MediaIndexEntry *e)
{
    e->picture_type = 1;
    e->reserved_a = 0;
    e->reserved_b = 0;
    e->aux_value = 0;
}

// Decodes 24 bytes, the 64-bit offset with its high half first: 00000001 00000002 reads as
// 0x100000002.
void mediaidx_entry_from_disk(MediaIndexEntry *e, const quint8 *s)
{
    e->offset = quint64(get32(s)) << 32 | get32(s + 4);
    e->number = get32(s + 8);
    e->size = get32(s + 12);
    e->picture_type = s[16];
    e->long_entry = s[17];
    e->reserved_a = s[18];
    e->reserved_b = s[19];
    e->aux_value = get32(s + 20);
}

// Mirror of mediaidx_entry_from_disk, so the two layouts must change together. The target needs
// room for 24 bytes, even for a short entry.
void mediaidx_entry_to_disk(quint8 *s, const MediaIndexEntry *e)
{
    put32(s, quint32(e->offset >> 32));
    put32(s + 4, quint32(e->offset));
    put32(s + 8, e->number);
    put32(s + 12, e->size);
    s[16] = e->picture_type;
    s[17] = e->long_entry;
    s[18] = e->reserved_a;
    s[19] = e->reserved_b;
    put32(s + 20, e->aux_value);
}

int mediaidx_read_entry_handle(QFileDevice *file, qint64 n, MediaIndexEntry *entry)
{
    return readEntry(deviceReader(file), n, entry);
}

int mediaidx_read_entry_fd(int fd, qint64 n, MediaIndexEntry *entry)
{
    return readEntry(fdReader(fd), n, entry);
}

int mediaidx_write_entry_handle(QFileDevice *file, qint64 n, const MediaIndexEntry *entry)
{
    return writeEntry(deviceWriter(file), n, entry);
}

int mediaidx_write_entry_fd(int fd, qint64 n, const MediaIndexEntry *entry)
{
    return writeEntry(fdWriter(fd), n, entry);
}

int mediaidx_write_header_handle(QFileDevice *file, const MediaIndexHeader *header, bool longEntries)
{
    return writeHeader(deviceWriter(file), header, longEntries);
}

int mediaidx_write_header_fd(int fd, const MediaIndexHeader *header, bool longEntries)
{
    return writeHeader(fdWriter(fd), header, longEntries);
}
