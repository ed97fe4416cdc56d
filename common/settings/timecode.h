#pragma once

// Frame counts <-> timecode text, and the packed BCD forms the device
// commands use. Pure functions; any thread may call them.

#include <QString>
#include <QtGlobal>

// "HH:MM:SS:FF" ("HH:MM:SS;FF" for drop frame); from 99 hours on a day
// count comes first ("4d 03:12:45:10"). Rates above 30 are counted at half.
QString framesToTimecode(qint64 frames, double rate, bool dropFrame);

// Inverse of framesToTimecode for texts of at least 11 characters; 0 otherwise.
int timecodeToFrames(const QString &text, int rate, bool dropFrame);

// Fills `dest` (10 bytes, no terminator) with "HHMMSSFF.F" from typed input.
// False only for an empty input (dest then holds "00000000.1").
bool parseTimecodeInput(char *dest, const char *input);

// Rewrites the 10-byte input form in `buffer` as 4 BCD bytes (frames,
// seconds, minutes, hours) and a 0 byte. Field 2 sets bit 7 of the hours
// byte when `hoursField` is true, else of the seconds byte.
void timecodeTextToBcd(unsigned char *buffer, bool hoursField);

// Big-endian packed BCD of 1 or 2 bytes to an integer.
int bcdToInt(const unsigned char *bytes, int length);
// Two BCD bytes to 0-9999.
int bcd2ToInt(const unsigned char *bytes);
// 0-9999 to 16-bit packed BCD (thousands in the top nibble).
quint16 intToBcd16(int value);
