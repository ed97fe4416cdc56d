/*
 * Finds how many audio samples go with a video frame by matching rate text exactly, and turns a
 * measured frame duration into text of the same form. audioSamplesPerFrame picks one of three rate
 * tables by database type; each asks commonRate first and then handles its remaining rates, with a
 * repeating cycle where the average count is not whole. Rate text that matches nothing, including
 * "Unknown", gives 0 samples. No state is kept between calls, so frames may be asked for in any
 * order.
 */
#include "cadence.h"

#include <cmath>

namespace
{

// n counts from 0; mod stays non-negative for a stray negative n.
int mod(int n, int m)
{
    // The remainder takes the sign of n: -1 % 5 is -1, and adding m makes it 4, still a valid
    // cycle index.
    const int r = n % m;
    return r < 0 ? r + m : r;
}

// The rates whose audio is the same in every column.
int commonRate(const QString &rate)
{
    if (rate == QLatin1String("24.00"))
        return 2000;
    if (rate == QLatin1String("23.98"))
        return 2002;
    if (rate == QLatin1String("25.00"))
        return 1920;
    if (rate == QLatin1String("30.00"))
        return 1600;
    // Not a common rate; callers test for s >= 0 and go on to their own table.
    return -1;
}

} // namespace

int audioSamplesPerFrameKorvel(const QString &rate, int n)
{
    if (const int s = commonRate(rate); s >= 0)
        return s;
    const bool even = mod(n, 2) == 0;
    if (rate == QLatin1String("29.97")) {
        // Five frames add up to 8008 samples, an average of 1601.6, so rounding does not drift
        // over time.
        static const int cycle[5] = {1602, 1601, 1602, 1601, 1602};
        return cycle[mod(n, 5)];
    }
    // High rates: the audio of a frame pair goes to its even frame.
    if (rate == QLatin1String("47.95"))
        return even ? 2002 : 0;
    if (rate == QLatin1String("48.00"))
        return even ? 2000 : 0;
    if (rate == QLatin1String("50.00"))
        return even ? 1920 : 0;
    if (rate == QLatin1String("59.94")) {
        if (!even)
            return 0;
        // Over ten frames this gives 1600 + 4 * 1602 = 8008 samples, with the odd frames at 0.
        return mod(n, 10) == 0 ? 1600 : 1602;
    }
    if (rate == QLatin1String("60.00"))
        return even ? 1600 : 0;
    return 0;
}

int audioSamplesPerFrameZ4(const QString &rate, int n)
{
    if (const int s = commonRate(rate); s >= 0)
        return s;
    if (rate == QLatin1String("29.97"))
        return mod(n, 5) == 4 ? 1600 : 1602;
    if (rate == QLatin1String("47.95"))
        return 1001;
    if (rate == QLatin1String("48.00"))
        return 1000;
    if (rate == QLatin1String("50.00"))
        return 960;
    if (rate == QLatin1String("59.94"))
        return mod(n, 5) == 4 ? 800 : 801;
    if (rate == QLatin1String("60.00"))
        return 800;
    return 0;
}

int audioSamplesPerFrameDefault(const QString &rate, int n)
{
    if (const int s = commonRate(rate); s >= 0)
        return s;
    if (rate == QLatin1String("29.97")) {
        static const int cycle[5] = {1602, 1601, 1602, 1601, 1602};
        return cycle[mod(n, 5)];
    }
    if (rate == QLatin1String("47.95"))
        return 1001;
    if (rate == QLatin1String("48.00"))
        return 1000;
    if (rate == QLatin1String("50.00"))
        return 960;
    if (rate == QLatin1String("59.94")) {
        // The short frame sits in the middle here and last in the Z4 table; both total 4004 over
        // five frames.
        static const int cycle[5] = {801, 801, 800, 801, 801};
        return cycle[mod(n, 5)];
    }
    if (rate == QLatin1String("60.00"))
        return 800;
    return 0;
}

int audioSamplesPerFrame(const QString &dbType, const QString &rateText, int n)
{
    if (dbType == QLatin1String("Korvel"))
        return audioSamplesPerFrameKorvel(rateText, n);
    if (dbType == QLatin1String("Z4_UNCOMPRESSED") || dbType == QLatin1String("Z4_HD") ||
        dbType == QLatin1String("QRT"))
        return audioSamplesPerFrameZ4(rateText, n);
    return audioSamplesPerFrameDefault(rateText, n);
}

QString frameRateFromDuration(double ticksPerFrame, int *rateCode)
{
    struct Class {
        int low, high;
        const char *text;
        int code;
    };
    // Bounds are inclusive and compared after truncation, so 1500.9 becomes 1500 ("60.00") and
    // 1501.5 becomes 1501 ("59.94"). Durations between ranges, such as 1600, are "Unknown".
    static const Class classes[] = {
        {1498, 1500, "60.00", 60},   {1501, 1503, "59.94", 60000}, {1797, 1803, "50.00", 50},
        {1873, 1875, "48.00", 48},   {1876, 1880, "47.95", 48000}, {2997, 3002, "30.00", 30},
        {3003, 3006, "29.97", 30000}, {3597, 3604, "25.00", 25},   {3747, 3752, "24.00", 24},
        {3753, 3756, "23.98", 24000},
    };
    // Must come before the cast: converting NaN or a value too large for long is undefined.
    if (!std::isfinite(ticksPerFrame) || std::fabs(ticksPerFrame) > 1e9)
        return QStringLiteral("Unknown");
    const long ticks = long(std::trunc(ticksPerFrame));
    for (const Class &c : classes) {
        if (ticks >= c.low && ticks <= c.high) {
            if (rateCode)
                *rateCode = c.code;
            return QString::fromLatin1(c.text);
        }
    }
    return QStringLiteral("Unknown");
}
