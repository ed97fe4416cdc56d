/*
 * Keeps a text report that can be appended to and polled, and can mirror its status into a shared
 * memory segment. writeStatus and writeLog append lines to the same file and share the last line
 * written, so a direct repeat is dropped. readLastStatus takes the last line from the end of the
 * file, cuts it at its quotes, undoes the escaping done by statusLine and stores the four values.
 * It shares a time and size stamp with hasChanged, which spares rereading an unchanged file.
 * Mirroring takes place only after attachEncoderStatus has mapped a segment, and stops at
 * detachSegment.
 */
#include "settings/report.h"

#include "settings/fileops.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Layout of the encoder status segment (32-bit little-endian integers).
constexpr size_t kOffStatus = 0;
constexpr size_t kOffCounter = 4;
constexpr size_t kOffProgress = 8;
constexpr size_t kOffReport = 12;
constexpr size_t kReportField = 1024;
// Follows directly on the report field: 12 + 1024 = 1036. The remaining-time text has no fixed
// length and runs to the end of the segment.
constexpr size_t kOffRemaining = 1036;

// Blank lines after the last status line that a reader still looks past.
constexpr qint64 kMaxReportLineEnds = 64;

// Stores the low byte first whatever the byte order of the host. The value is made unsigned before
// shifting, so negative numbers work too: -1, used for unknown progress, becomes four 0xFF bytes.
void putLe32(unsigned char *p, qint32 value)
{
    const quint32 v = quint32(value);
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

qint32 getLe32(const unsigned char *p)
{
    return qint32(quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
}

// The segment is shared with another process: the counter handshake is read
// and written with atomic 32-bit accesses so that neither side tears it.
qint32 loadCounter(unsigned char *segment)
{
    unsigned char bytes[4];
    std::atomic_thread_fence(std::memory_order_acquire);
    const volatile unsigned char *p = segment + kOffCounter;
    for (int i = 0; i < 4; ++i)
        bytes[i] = p[i];
    return getLe32(bytes);
}

// Text into a zero-terminated field of `field` bytes, cut to fit.
void putText(unsigned char *p, size_t field, const QByteArray &text)
{
    // Without this check field - 1 would wrap round to a huge size and the copy would no longer be
    // bounded.
    if (field == 0)
        return;
    // One byte stays reserved for the zero: a field of 1024 takes at most 1023 bytes of text.
    // Whatever lies behind the zero keeps its old content.
    const size_t n = qMin(size_t(text.size()), field - 1);
    std::memcpy(p, text.constData(), n);
    p[n] = 0;
}

} // namespace

// Works character by character, so an ampersand it has just produced is not escaped again. Text
// that already reads &lt; becomes &amp;lt; and comes back unchanged from unescapeReportValue.
QString escapeReportValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('"'))
            out += QLatin1String("&quot;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else
            out += c;
    }
    return out;
}

// Undoes escapeReportValue in a single pass, so &amp;lt; yields &lt; and not a bare bracket. It
// also accepts entities the writer doesn't produce, such as &gt;, &apos; and numeric ones.
// Anything it can't decode stays in the text as it was.
QString unescapeReportValue(const QString &value)
{
    if (!value.contains(QLatin1Char('&')))
        return value;
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        if (value.at(i) == QLatin1Char('&')) {
            const int semi = value.indexOf(QLatin1Char(';'), i + 1);
            // Limits the name to nine characters, so a lone ampersand is not paired with a
            // semicolon far behind it.
            if (semi > i && semi - i <= 10) {
                const QStringView name = QStringView(value).mid(i + 1, semi - i - 1);
                // Stays null until a name matches; null is the mark for "not decoded" further
                // down.
                QChar decoded;
                if (name == QLatin1String("amp"))
                    decoded = QLatin1Char('&');
                else if (name == QLatin1String("quot"))
                    decoded = QLatin1Char('"');
                else if (name == QLatin1String("lt"))
                    decoded = QLatin1Char('<');
                else if (name == QLatin1String("gt"))
                    decoded = QLatin1Char('>');
                else if (name == QLatin1String("apos"))
                    decoded = QLatin1Char('\'');
                else if (name.startsWith(QLatin1Char('#'))) {
                    bool ok = false;
                    const uint code = name.startsWith(QLatin1String("#x")) ? name.mid(2).toUInt(&ok, 16)
                                                                            : name.mid(1).toUInt(&ok, 10);
                    // Zero is refused because it would look like "not decoded", and larger codes
                    // because they don't fit one UTF-16 unit. For &#65; the name is #65 and the
                    // result is the letter A.
                    if (ok && code > 0 && code <= 0xFFFF)
                        decoded = QChar(char16_t(code));
                }
                if (!decoded.isNull()) {
                    out += decoded;
                    // Moves to the semicolon; the loop's own increment then steps past it.
                    i = semi;
                    continue;
                }
            }
        }
        out += value.at(i);
    }
    return out;
}

CReport::CReport(const QString &path, bool readNow)
    : m_path(path)
{
    if (readNow && !m_path.isEmpty())
        readLastStatus(true);
}

CReport::~CReport()
{
    detachSegment();
}

// The order of the attributes is part of the format: readLastStatus picks the values by the
// position of their quotes, not by name.
QString CReport::statusLine(
    const QString &reportText, const QString &progress, const QString &remainingTime, const QString &status)
{
    // Escaped, so that a quote inside a message cannot end its value early.
    return QStringLiteral("<param status=\"") + escapeReportValue(status) + QStringLiteral("\" progress=\"")
        + escapeReportValue(progress) + QStringLiteral("\" report=\"") + escapeReportValue(reportText)
        + QStringLiteral("\" remaining_time=\"") + escapeReportValue(remainingTime) + QStringLiteral("\"/>");
}

// Compares the file with the stored stamp; a missing file counts as an invalid time and size 0, so
// a deletion can show up as a change. With `update` the new stamp is kept, and an unforced
// readLastStatus then returns false until the file changes again.
bool CReport::hasChanged(bool update)
{
    const QFileInfo info(m_path);
    const QDateTime time = info.exists() ? info.lastModified() : QDateTime();
    const qint64 size = info.exists() ? info.size() : 0;
    const bool changed = time != m_stampTime || size != m_stampSize;
    if (update) {
        m_stampTime = time;
        m_stampSize = size;
    }
    return changed;
}

// Returns true only when at least one of the four stored values changed. False therefore covers a
// missing file, an unreadable line and a new line with the same content alike, and the old values
// stay in place. `force` skips only the stamp comparison.
bool CReport::readLastStatus(bool force)
{
    if (m_path.isEmpty())
        return false;
    const QFileInfo info(m_path);
    if (!info.exists() || !info.isFile())
        return false;
    const QDateTime time = info.lastModified();
    const qint64 size = info.size();
    if (!force && time == m_stampTime && size == m_stampSize)
        return false;

    QByteArray line;
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly)) {
        const qint64 fileSize = file.size();
        if (fileSize <= 1)
            return false;
        if (!file.seek(fileSize - 1))
            return false;
        // Backwards from the byte before the last: trailing line ends are
        // skipped, the next line end before a character ends the line. Read
        // a tail chunk at a time, never more than a report line can hold: a
        // longer line, or more blank lines than a writer leaves, is an
        // unreadable report.
        std::string reversed;
        qint64 lineEnds = 0;
        bool ended = false;
        bool tooLong = false;
        // Each round reads the 4096 bytes before `end`, or fewer at the start of the file. With
        // 5000 bytes the first round covers offsets 903 to 4998 and the second 0 to 902; the last
        // byte, 4999, is not looked at.
        for (qint64 end = fileSize - 1; end > 0 && !ended && !tooLong;) {
            const qint64 start = std::max<qint64>(0, end - 4096);
            if (!file.seek(start) || file.pos() < 0)
                break;
            const QByteArray chunk = file.read(end - start);
            if (chunk.size() != end - start)
                break;
            for (qsizetype i = chunk.size() - 1; i >= 0; --i) {
                const char c = chunk[i];
                if (c == '\r' || c == '\n') {
                    // Nothing collected yet means this line end still belongs to the blank tail.
                    // \r and \n count separately, so each CR LF uses up two of the allowed line
                    // ends.
                    if (reversed.empty()) {
                        if (++lineEnds > kMaxReportLineEnds) {
                            tooLong = true;
                            break;
                        }
                        continue;
                    }
                    ended = true;
                    break;
                }
                // Tested before the byte is added: a line of exactly the maximum length is
                // accepted, one byte more is not.
                if (qsizetype(reversed.size()) == kMaxReportLineBytes) {
                    tooLong = true;
                    break;
                }
                reversed.push_back(c);
            }
            end = start;
        }
        if (tooLong) {
            // Storing the stamp here keeps polling from scanning the same unreadable tail again
            // until the file changes.
            m_stampTime = time;
            m_stampSize = size;
            return false;
        }
        line = QByteArray(reversed.data(), qsizetype(reversed.size()));
        std::reverse(line.begin(), line.end());
        file.close();
    }
    if (line.isEmpty()) {
        m_stampTime = time;
        m_stampSize = size;
        return false;
    }

    const QString text = QString::fromLocal8Bit(line);
    // Four attributes with an opening and a closing quote each: even indexes open a value, odd
    // ones close it.
    int quotes[8];
    int from = 0;
    for (int &q : quotes) {
        q = text.indexOf(QLatin1Char('"'), from);
        if (q < 0)
            return false; // a line still being written: try again next time
        from = q + 1;
    }
    // Set only once all eight quotes were found, so an incomplete line leaves the old stamp and is
    // parsed again on the next call.
    m_stampTime = time;
    m_stampSize = size;
    auto between = [&text](int open, int close) { return unescapeReportValue(text.mid(open + 1, close - open - 1)); };
    const QString status = between(quotes[0], quotes[1]);
    const QString progress = between(quotes[2], quotes[3]);
    QString reportText = between(quotes[4], quotes[5]);
    QString remaining = between(quotes[6], quotes[7]);
    // Older files wrote quotes inside the message as they were: the message
    // then runs up to the remaining-time attribute.
    static const QString marker = QStringLiteral("\" remaining_time=\"");
    // For report="say "hi"" the quote positions alone would give just `say `, as the inner quote
    // ends the value. The last marker in the line starts at the true closing quote, which restores
    // the whole message. On an escaped line this finds the same values again.
    const int tail = text.lastIndexOf(marker);
    if (tail > quotes[4]) {
        // The marker ends with the opening quote of the remaining time, so its last character is
        // the position `between` needs.
        const int open = tail + int(marker.size()) - 1;
        const int close = text.indexOf(QLatin1Char('"'), open + 1);
        if (close > open) {
            reportText = between(quotes[4], tail);
            remaining = between(open, close);
        }
    }
    if (status == m_status && progress == m_progress && reportText == m_reportText
        && remaining == m_remainingTime)
        return false;
    m_status = status;
    m_progress = progress;
    m_reportText = reportText;
    m_remainingTime = remaining;
    return true;
}

// An empty path skips the file but still mirrors to an attached segment. If the file can't be
// opened, the call ends before mirroring.
void CReport::writeStatus(
    const QString &reportText, const QString &progress, const QString &remainingTime, const QString &status)
{
    const QString line = statusLine(reportText, progress, remainingTime, status);
    if (!m_path.isEmpty()) {
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        // Only the file write is skipped for a repeat; the segment is still updated.
        if (line != m_lastWritten) {
            m_lastWritten = line;
            file.write(line.toLocal8Bit() + "\r\n");
        }
        file.close();
    }
    // Debug messages go to the file but are kept out of the segment.
    if (m_segment && !reportText.contains(QLatin1String("debug"), Qt::CaseInsensitive))
        mirrorToSegment(reportText, progress, remainingTime, status);
}

void CReport::writeLog(const QString &text, int level)
{
    const QDateTime now = QDateTime::currentDateTime();
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    // Level -1 asks for a guess from the words in the text. The order decides when several occur:
    // "debug: error 5" gets level 0, not 4.
    if (level == -1) {
        if (text.contains(QLatin1String("debug"), Qt::CaseInsensitive))
            level = 0;
        else if (text.contains(QLatin1String("error"), Qt::CaseInsensitive))
            level = 4;
        else if (text.contains(QLatin1String("warning"), Qt::CaseInsensitive))
            level = 3;
        else
            level = 1;
    }
    QString marked;
    switch (level) {
    case 0:
        marked = QStringLiteral("<font color=\"#00ff00\">") + text + QStringLiteral("</font>");
        break;
    case 2:
        marked = QStringLiteral("<b>") + text + QStringLiteral("</b>");
        break;
    case 3:
        marked = QStringLiteral("<font color=\"#ffaa00\">") + text + QStringLiteral("</font>");
        break;
    case 4:
        marked = QStringLiteral("<font color=\"#ff0000\">") + text + QStringLiteral("</font>");
        break;
    default:
        marked = text;
        break;
    }
    // Compared without the time, so the same message logged again later is dropped too, as long as
    // no other line came between.
    if (marked != m_lastWritten) {
        m_lastWritten = marked;
        const QString lineText = now.toString(QStringLiteral("yy/MM/dd hh:mm:ss - ")) + marked;
        file.write(lineText.toLocal8Bit() + "\r\n");
    }
    file.close();
}

// Reads the whole file and takes the number from the last line that mentions Z4_frame; -1 means no
// file, no such line or no digits after it.
qint64 CReport::lastTransferredFrame() const
{
    if (m_path.isEmpty())
        return -1;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QString kept;
    while (!file.atEnd()) {
        // Leaves room for a line of the maximum length together with its CR LF. A piece without \n
        // before the end of the file is therefore part of an overlong line.
        QByteArray bytes = file.readLine(kMaxReportLineBytes + 3);
        if (!bytes.endsWith('\n') && !file.atEnd()) {
            // Longer than a report line: skipped to its end, never kept.
            while (!bytes.endsWith('\n') && !file.atEnd())
                bytes = file.readLine(kMaxReportLineBytes + 3);
            continue;
        }
        QString line = QString::fromLocal8Bit(bytes);
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty() && line.size() <= kMaxReportLineBytes && line.contains(QLatin1String("Z4_frame")))
            kept = line;
    }
    if (kept.isEmpty())
        return -1;
    // Eight characters of name plus one separator: Z4_frame=120 starts reading at the 1.
    qsizetype pos = kept.indexOf(QLatin1String("Z4_frame")) + 9;
    qint64 value = 0;
    bool any = false;
    // isDigit also accepts digits of other scripts, for which subtracting '0' would give a wrong
    // value; hence the ASCII limit.
    for (; pos < kept.size() && kept.at(pos).isDigit() && kept.at(pos).unicode() < 128; ++pos) {
        const int digit = kept.at(pos).unicode() - '0';
        // Checked before multiplying, since a signed overflow would be undefined.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            break; // more digits than a frame number can have
        value = value * 10 + digit;
        any = true;
    }
    return any ? value : -1;
}

void CReport::removeFile()
{
    // A removed file starts again with no last line: the first line after
    // it is written even when it equals the last one of the old file.
    m_lastWritten.clear();
    if (m_path.isEmpty())
        return;
    removePath(m_path);
}

// Matches the exact text, including case; any other status, an empty one too, maps to 1.
qint32 CReport::segmentStatusCode(const QString &status)
{
    if (status == QLatin1String("Pending"))
        return 0;
    if (status == QLatin1String("Done") || status == QLatin1String("Done "))
        return 4;
    if (status == QLatin1String("Cancelled"))
        return 2;
    if (status == QLatin1String("Failed"))
        return 3;
    return 1;
}

// Gathers the digits and skips all other characters: "45 %" gives 45, and text without digits
// gives -1.
qint32 CReport::segmentProgress(const QString &progress)
{
    qint64 value = 0;
    bool any = false;
    for (const QChar c : progress) {
        if (c.unicode() >= '0' && c.unicode() <= '9') {
            value = value * 10 + (c.unicode() - '0');
            // Capped at every digit, so the next multiplication by ten still fits 64 bits however
            // long the text is.
            if (value > std::numeric_limits<qint32>::max())
                value = std::numeric_limits<qint32>::max();
            any = true;
        }
    }
    return any ? qint32(value) : -1;
}

// Opens an existing segment and doesn't create one. On any failure m_segment stays null, after the
// previous mapping has been released, and writeStatus simply doesn't mirror.
void CReport::attachEncoderStatus(const QString &segmentName)
{
    detachSegment();
    QByteArray name = segmentName.toLocal8Bit();
    // POSIX expects shared memory names to begin with a slash.
    if (!name.startsWith('/'))
        name.prepend('/');
    const int fd = ::shm_open(name.constData(), O_RDWR, 0);
    if (fd < 0)
        return;
    struct stat st;
    // The remaining-time text needs at least its terminating zero.
    if (::fstat(fd, &st) != 0 || st.st_size < off_t(kOffRemaining + 1)) {
        ::close(fd);
        return;
    }
    // The mapping outlives the descriptor, which can be closed right away whether or not mmap
    // succeeded.
    void *p = ::mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED)
        return;
    m_segment = static_cast<unsigned char *>(p);
    m_segmentSize = size_t(st.st_size);
}

// Removes only this process's mapping; the segment itself remains. Clearing the pointer makes a
// second call harmless, which the destructor and attachEncoderStatus rely on.
void CReport::detachSegment()
{
    if (m_segment)
        ::munmap(m_segment, m_segmentSize);
    m_segment = nullptr;
    m_segmentSize = 0;
}

// Needs an attached segment; writeStatus checks that before calling.
void CReport::mirrorToSegment(
    const QString &reportText, const QString &progress, const QString &remainingTime, const QString &status)
{
    QElapsedTimer waited;
    waited.start();
    // A counter other than zero means the previous update has not been taken yet. The wait blocks
    // the calling thread for about three seconds at most, after which the old update is
    // overwritten.
    while (loadCounter(m_segment) != 0 && waited.elapsed() < 3000)
        QThread::msleep(5);

    ++m_updateCounter;
    unsigned char word[4];
    putLe32(word, segmentStatusCode(status));
    std::memcpy(m_segment + kOffStatus, word, 4);
    putLe32(word, segmentProgress(progress));
    std::memcpy(m_segment + kOffProgress, word, 4);
    // The size check in attachEncoderStatus guarantees that at least one byte is left here for the
    // terminating zero.
    putText(m_segment + kOffRemaining, m_segmentSize - kOffRemaining, remainingTime.toLocal8Bit());
    putText(m_segment + kOffReport, kReportField, reportText.toLocal8Bit());
    std::atomic_thread_fence(std::memory_order_release);
    // The counter goes last because it announces the update; written earlier, it could lead the
    // other side to read half-old fields.
    putLe32(word, m_updateCounter);
    volatile unsigned char *c = m_segment + kOffCounter;
    for (int i = 0; i < 4; ++i)
        c[i] = word[i];
}
