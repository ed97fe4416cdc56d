#pragma once

// The frame index file (".idx") beside a raw essence file: a 512-byte header,
// then one entry of 24 or 32 bytes per frame or audio block, big-endian.

#include <QtGlobal>

class QFileDevice;

struct MediaIndexEntry {
    quint64 offset = 0;
    quint32 number = 0;
    quint32 size = 0;
    quint8 picture_type = 1;
    quint8 long_entry = 0;
    quint8 reserved_a = 0;
    quint8 reserved_b = 0;
    quint32 aux_value = 0;
};

struct MediaIndexHeader {
    quint64 value64 = 0;
    quint32 value32 = 0;
    quint16 rate = 0;
    quint16 scale = 0;
};

enum : quint32 { MEDIAIDX_MAGIC = 0x28104229, MEDIAIDX_VERSION = 1 };
enum { MEDIAIDX_HEADER_SIZE = 512, MEDIAIDX_SHORT_ENTRY = 24, MEDIAIDX_LONG_ENTRY = 32 };

void mediaidx_init_entry(MediaIndexEntry *entry);
// Conversions of the first 24 stored bytes.
void mediaidx_entry_from_disk(MediaIndexEntry *entry, const quint8 *stored24);
void mediaidx_entry_to_disk(quint8 *stored24, const MediaIndexEntry *entry);

// The entry passed to a read states on input the stride the caller expects
// (its long_entry) and receives the entry; the entries themselves decide the
// stride. All return 0, or -1 on failure.
int mediaidx_read_entry_handle(QFileDevice *file, qint64 n, MediaIndexEntry *entry);
int mediaidx_read_entry_fd(int fd, qint64 n, MediaIndexEntry *entry);
int mediaidx_write_entry_handle(QFileDevice *file, qint64 n, const MediaIndexEntry *entry);
int mediaidx_write_entry_fd(int fd, qint64 n, const MediaIndexEntry *entry);
int mediaidx_write_header_handle(QFileDevice *file, const MediaIndexHeader *header, bool longEntries);
int mediaidx_write_header_fd(int fd, const MediaIndexHeader *header, bool longEntries);
