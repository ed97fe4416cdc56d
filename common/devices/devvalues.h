#pragma once

// Value conversions of the control protocol and the shared device tables:
// BCD timecodes (Sony 9-pin VTR protocol order: frames, seconds, minutes,
// hours), the 9-pin shuttle speed byte, the video standard names, the
// aspect/output/scan name tables, v210 <-> packed 10-bit 4:2:2 lines, and
// the partition table a unit reports.
//
// v210 is the 10-bit 4:2:2 layout of SMPTE RP 2027 / Apple's v210: groups of
// 6 pixels in four little-endian 32-bit words of three components each.

#include <QString>
#include <QtGlobal>

struct DeviceLink;

// 0-9999 as two packed BCD bytes, thousands/hundreds first.
void devctl_to_bcd4(int number, quint8 out[2]);

// "HH:MM:SS:FF" (optionally ".2" for field 2) to frames, seconds, minutes,
// hours BCD bytes. Field 2 sets bit 7 of the hours byte with `hoursField`,
// else of the seconds byte. Missing characters count as '0'.
void devctl_timecode_to_bcd(const QString &text, bool hoursField, quint8 out[4]);

// "  HH:MM:SS.FF F1    " from frames, seconds, minutes, hours BCD bytes
// (';' before the frames for drop frame); "00:00:00:00" while any of the
// link's error flags is set. A null link reads the field flag from the
// seconds byte.
QString devctl_timecode_text(const DeviceLink *link, const quint8 bytes[4]);

// Slider value (>= 0) to the 9-pin speed byte, where byte N is 10^(N/32 - 2)
// times play speed.
quint8 devctl_shuttle_speed(int value);

// Names of the video standard table (rows 0-62). The short list is what the
// Korvel settings offer: rows 0-13 and 21; null for any other index.
const char *videoStandardShortName(int index);
const char *videoStandardName(int index);
int videoStandardIndex(const QString &name);
// The video standard lists of the Z4 recording settings (settings page 8)
// hold the codes 0-16, 21 and 32-35, in that order.
constexpr int kZ4RecordStandardCount = 22;
// List position of a page-8 standard code; -1 when the list has no item.
int z4RecordStandardIndex(int code);
// Page-8 standard code of a list position; -1 outside the list.
int z4RecordStandardCode(int index);
// 0 only for the analogue standards PAL and NTSC.
bool videoStandardIsDigital(int index);
// The 720-, 1080-, 2K- and 4K-line standards.
bool videoStandardIsHd(int index);

// Value names; null outside their ranges.
const char *aspectModeName(int index);  // 0-20
const char *outputTypeName(int index);  // 0-3
const char *scanTypeName(int index);    // 0-1

// One line at a time: full 6-pixel groups, then a remainder of 2 or 4 pixels
// when the strides leave room for it exactly. Both return dstStride x lines.
int v210ToPacked10(const quint8 *src, int srcStride, int width, int lines, int dstStride, quint8 *dst);
int packed10ToV210(const quint8 *src, int srcStride, int width, int lines, int dstStride, quint8 *dst);

struct DevPartitionRecord {
    quint32 first = 0;
    quint32 second = 0;
    quint8 keyA = 0;
    quint8 keyB = 0;
    quint8 valid = 0;
    quint8 spare = 0;
};

struct DevPartitionTable {
    char magic[4] = { 'v', 'o', 'r', 'n' };
    quint32 count = 0;
    DevPartitionRecord records[6];
};

// Copies one record; returns its valid byte.
quint8 devctl_copy_partition_record(DevPartitionRecord *dest, const DevPartitionRecord *src);
// Asks the unit for its six partition records (61 A6 index).
void devctl_read_partition_table(DeviceLink *link, DevPartitionTable *table);
