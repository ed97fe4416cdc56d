/*
 * Converts between frame counts, timecode text and packed BCD. Typed input goes through
 * parseTimecodeInput first, whose ten characters are the form timecodeTextToBcd rewrites in place.
 * The two frame conversions share the half-rate and drop-frame rules and have to be changed
 * together.
 */
#include "settings/timecode.h"

#include <cstdlib>
#include <cstring>

QString framesToTimecode(qint64 frames, double rate, bool dropFrame)
{
    // 50/60 (and 48) frames per second are counted at half rate.
    while (rate > 30) {
        // An odd frame is lost here: 121 frames at 60 become 60 at 30, shown as "00:00:02:00".
        frames /= 2;
        rate /= 2;
    }
    // Below one whole frame per second there is nothing to count.
    if (rate < 1 || frames <= 0)
        return QStringLiteral("00:00:00:00");

    qint64 perHour = qint64(rate * 3600);
    qint64 perTenMinutes = qint64(rate * 600);
    const qint64 perMinute = qint64(rate * 60);
    const qint64 perSecond = qint64(rate);
    // Drop frame skips two numbers in each minute except every tenth: 9 * 2 = 18 in ten minutes, 6
    // * 18 = 108 in an hour.
    if (dropFrame) {
        perHour -= 108;
        perTenMinutes -= 18;
    }
    if (perHour <= 0 || perTenMinutes <= 0 || perMinute <= 0 || perSecond <= 0)
        return QStringLiteral("00:00:00:00");

    const qint64 hours = frames / perHour;
    qint64 rest = frames % perHour;
    qint64 minutes = 10 * (rest / perTenMinutes);
    rest %= perTenMinutes;
    // Each new minute starts at number 2 in drop frame. At rate 30, frame 1800 leaves rest 0, then
    // 2, and reads "00:01:00;02".
    while (rest >= perMinute) {
        ++minutes;
        rest -= perMinute;
        if (dropFrame)
            rest += 2;
    }
    const qint64 seconds = rest / perSecond;
    const qint64 frameField = rest % perSecond;

    const QLatin1Char sep(dropFrame ? ';' : ':');
    auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    QString hms;
    if (hours >= 99)
        hms = QStringLiteral("%1d %2").arg(hours / 24).arg(two(hours % 24));
    else
        hms = two(hours);
    return hms + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(seconds) + sep
           + two(frameField);
}

namespace {

// atoi over two characters of the text (leading blanks and a sign accepted).
int fieldAt(const QByteArray &bytes, int pos)
{
    char buf[3] = {0, 0, 0};
    buf[0] = bytes.at(pos);
    buf[1] = bytes.at(pos + 1);
    return std::atoi(buf);
}

} // namespace

int timecodeToFrames(const QString &text, int rate, bool dropFrame)
{
    // Fields are taken from fixed places 0, 3, 6 and 9; the separators between them are not
    // checked.
    if (text.size() < 11)
        return 0;
    if (rate > 30)
        return 2 * timecodeToFrames(text, rate >> 1, dropFrame);
    const QByteArray bytes = text.toLatin1();
    const int hours = fieldAt(bytes, 0);
    const int minutes = fieldAt(bytes, 3);
    const int seconds = fieldAt(bytes, 6);
    const int frames = fieldAt(bytes, 9);
    int result = frames + rate * (hours * 3600 + minutes * 60 + seconds);
    // Takes the skipped numbers out again: for ten minutes 2 * 1 - 2 * 10 = -18.
    if (dropFrame)
        result += 2 * (minutes / 10) - 108 * hours - 2 * minutes;
    return result;
}

bool parseTimecodeInput(char *dest, const char *input)
{
    std::memcpy(dest, "00000000.1", 10);
    if (!input || !*input)
        return false;
    int len = int(std::strlen(input));
    // A last ".2" selects field 2; any other character after the point is cut off and leaves field
    // 1.
    if (len > 2 && input[len - 2] == '.') {
        if (input[len - 1] == '2')
            dest[9] = '2';
        len -= 2;
    }
    // Digits fill from the right and other characters are skipped, so "12:34" gives "00001234.1".
    // Beyond eight digits the leftmost are ignored.
    int place = 7;
    for (int i = len - 1; i >= 0 && place >= 0; --i) {
        if (input[i] >= '0' && input[i] <= '9')
            dest[place--] = input[i];
    }
    return true;
}

void timecodeTextToBcd(unsigned char *buffer, bool hoursField)
{
    // All digits are read before the first write, because the result overwrites them: "01020304.2"
    // becomes 04 03 02 01 00, with 81 for the hours when they carry the field bit.
    auto digit = [buffer](int i) { return (buffer[i] - '0') & 0xff; };
    const unsigned char hh = static_cast<unsigned char>((digit(0) << 4) + digit(1));
    const unsigned char mm = static_cast<unsigned char>((digit(2) << 4) + digit(3));
    const unsigned char ss = static_cast<unsigned char>((digit(4) << 4) + digit(5));
    const unsigned char ff = static_cast<unsigned char>((digit(6) << 4) + digit(7));
    const bool field2 = buffer[9] == '2';
    buffer[0] = ff;
    buffer[1] = ss;
    buffer[2] = mm;
    buffer[3] = hh;
    buffer[4] = 0;
    if (field2) {
        if (hoursField)
            buffer[3] |= 0x80;
        else
            buffer[1] |= 0x80;
    }
}

// Each byte is worth two decimal digits, the last byte lowest: 0x12 0x34 gives 34 + 100 * 12 =
// 1234.
int bcdToInt(const unsigned char *bytes, int length)
{
    int result = 0;
    int weight = 1;
    for (int i = length - 1; i >= 0; --i) {
        result += weight * ((bytes[i] >> 4) * 10 + (bytes[i] & 0x0f));
        weight *= 100;
    }
    return result;
}

int bcd2ToInt(const unsigned char *bytes)
{
    return (bytes[0] >> 4) * 1000 + (bytes[0] & 0x0f) * 100 + (bytes[1] >> 4) * 10
           + (bytes[1] & 0x0f);
}

// One decimal digit goes into each nibble: 1234 becomes 0x1234.
quint16 intToBcd16(int value)
{
    const unsigned v = quint16(value);
    return quint16(((v / 1000) << 12) + (((v / 100) % 10) << 8) + (((v / 10) % 10) << 4) + v % 10);
}
