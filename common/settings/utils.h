#pragma once

// Small text, number and media-name utilities shared by every subsystem.
// Every function returns its own result and keeps no state, so worker
// threads may call them at the same time.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdlib>

class QComboBox;
class QWaitCondition;

// Text for between XML tags, as Latin-1 bytes: '&', '<', '>' escaped,
// characters outside Latin-1 as numeric references (&#NNNN;). No length cap.
// Characters that XML cannot hold (see isXmlWritable) are left out.
QByteArray xmlEscape(const QString &text);
// As xmlEscape, and '"' and '\'' escaped too, for attribute values.
QByteArray xmlEscapeAttribute(const QString &text);

// XML 1.0 cannot hold some characters in any form, references included: the
// C0 controls other than tab, line feed and carriage return, U+FFFE, U+FFFF
// and a half of a surrogate pair without its other half. Every reader
// refuses a file holding one, so no writer of ours lets one through: free
// text (titles, descriptions, categories) loses them, as xmlEscape does, and
// a text that names a file, folder, unit, account or profile, which must
// arrive as it is, is refused before anything is written.
bool isXmlCharacter(char32_t c);
bool isXmlWritable(const QString &text);
// `text` without the characters XML cannot hold.
QString xmlWritableText(const QString &text);
// For a text that names something: true when it can be written as it is;
// otherwise false, with `error` (when not null) set to an "Error: " text
// that calls the text `what` ("source file", "profile", ...).
bool checkXmlName(const QString &text, const QString &what, QString *error);

// Standard base64 (RFC 4648, '=' padding, no line breaks). The result is
// allocated with malloc and released by the caller with free().
char *base64Encode(const unsigned char *bytes, int count);
// Decodes into `output` (each started group of 4 characters takes 3 places);
// stops at the first character outside the alphabet, and before a group
// whose 3 places would not fit in `capacity` bytes. `count` may be null.
void base64Decode(unsigned char *output, int *count, const char *text, int capacity);

// Lower-case hexadecimal of a 64-bit value given as two halves.
QString hex64ToString(quint32 low, quint32 high);

// "urn:uuid:xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" and a 0 byte into `buffer`
// (at least 46 bytes). Always 0.
int uuidToUrn(char *buffer, const unsigned char *uuid);

// Selects the entry with exactly this text, else sets the edit text of an
// editable box, else renames the current entry.
void setComboText(QComboBox *combo, const QString &text);

// Recording bit-rate codes: bits per sample for codes 0-2, Mbit/s for the
// others, SD or HD column chosen by the height of the video standard.
int bitrateCodeValue(int code, int standardIndex);
QString bitrateCodeName(int code, int standardIndex);

struct VideoStandard {
    const char *name;
    double rate;
    int fps;
    int interlaced;
    int rateNum;
    int rateDen;
    int width;
    int height;
};

constexpr int kVideoStandardCount = 64;
// Rows 0-62 are the standards; row 63 is "ERROR". Stored by row index.
extern const VideoStandard videoStandards[kVideoStandardCount];
// True for the interlaced rows of the table; false for any other row.
bool isInterlacedStandard(int row);
// A row of the table; null for an index outside it (a task whose check
// found no standard has -1), never a row standing in for the missing one.
const VideoStandard *videoStandardRow(int row);
// The name of a row of the table ("ERROR" for the last); empty outside it.
QString videoStandardRowName(int row);

// Canonical fraction of a frame-rate name ("23.98" ... "60.00"); 0/1 for any
// other name. A name of at most two characters gets ".00" appended in place.
void frameRateFromName(QString &name, int &num, int &den);

// Normalises a probed frame rate (see the source import).
void normalizeFrameRate(int height, bool fromQuickTime, int &num, int &den, int &outNum, int &outDen,
    QString &text, int &interlaced);

// True when the first byte of the field count is 2.
bool isTwoFields(const unsigned char *fieldCount);

int processorCount();
void sleepMs(int milliseconds);
// Waits on `condition` at most `milliseconds` with a mutex of its own.
void waitForCondition(QWaitCondition &condition, int milliseconds);

// free()s the buffer (when not null) and sets the pointer to null.
template <typename T> inline void freeAndClear(T **pointer)
{
    if (pointer && *pointer) {
        std::free(*pointer);
        *pointer = nullptr;
    }
}
