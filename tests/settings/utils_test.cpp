/*
 * Checks the helpers behind "settings/utils.h" against fixed expected results: XML escaping and
 * filtering, Base64, hex and UUID text, combo boxes, bitrate codes, video standards and frame
 * rates. Most tests walk a local table of inputs and expected outputs and print the failing row
 * through a trace or a streamed message. Output variables start with marker values such as -7,
 * 0xEE or "junk", so a result that was never written cannot pass by chance. Base64 tests go
 * through encode() and decode(), which own the buffers, and the standards test compares with kRows
 * by position. No state is shared between tests, so they can run in any order.
 */
#include "settings/utils.h"
#include "testutil.h"

#include <QComboBox>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QThread>
#include <QWaitCondition>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace utils_test_unit {

namespace
{

TEST(XmlEscape, EscapesEveryAmpersandAndAngleBrackets)
{
    // The expected bytes are Latin-1. A character up to U+00FF stays one byte, so U+00E9 becomes
    // E9, while a higher one becomes a decimal reference: U+20AC gives &#8364; and the surrogate
    // pair for U+1F3AC gives the single reference &#127916;.
    const struct {
        QString in;
        QByteArray out;
    } cases[] = {
        { QStringLiteral("a<b & c>d"), "a&lt;b &amp; c&gt;d" },
        // A name that already holds a reference keeps it as text.
        { QStringLiteral("&amp;"), "&amp;amp;" },
        { QStringLiteral("&#x41;"), "&amp;#x41;" },
        { QStringLiteral("&#65;"), "&amp;#65;" },
        { QStringLiteral("&name"), "&amp;name" },
        { QStringLiteral("say \"hi\" 'x'"), "say \"hi\" 'x'" },
        { QString(), QByteArray() },
        { QString::fromUtf8("caf\xc3\xa9"), QByteArray("caf\xe9") },
        { QString::fromUtf8("\xe2\x82\xac 5"), "&#8364; 5" },
        { QString::fromUtf8("\xf0\x9f\x8e\xac"), "&#127916;" },
        // XML cannot hold a lone half of a surrogate pair: left out.
        { QString(QChar(0xD800)) + QLatin1Char('a'), "a" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(xmlEscape(c.in), c.out) << c.in.toStdString();
}

// The characters XML 1.0 cannot hold in any form, at the edges of the
// ranges it can; the filter, the check and both escapes agree on them.
TEST(XmlEscape, CharactersXmlCannotHold)
{
    // The entries sit on both sides of a limit, such as 0x8 and 0x9 or 0xD7FF and 0xD800, so a
    // range check that is off by one fails here.
    const struct {
        char32_t c;
        bool writable;
    } cases[] = { { 0x0, false }, { 0x1, false }, { 0x8, false }, { 0x9, true }, { 0xA, true },
        { 0xB, false }, { 0xC, false }, { 0xD, true }, { 0xE, false }, { 0x1F, false }, { 0x20, true },
        { 0x7F, true }, { 0x85, true }, { 0xD7FF, true }, { 0xD800, false }, { 0xDBFF, false },
        { 0xDC00, false }, { 0xDFFF, false }, { 0xE000, true }, { 0xFFFD, true }, { 0xFFFE, false },
        { 0xFFFF, false }, { 0x10000, true }, { 0x10FFFF, true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << quint32(c.c));
        EXPECT_EQ(isXmlCharacter(c.c), c.writable);
        // The length of 1 is explicit, so U+0000 becomes a real character in the string instead of
        // ending it.
        const QString ch = QString::fromUcs4(&c.c, 1);
        const QString text = QStringLiteral("a") + ch + QStringLiteral("b");
        EXPECT_EQ(isXmlWritable(text), c.writable);
        // The neighbours a and b show that only the bad character is dropped: the text is neither
        // cut at that point nor refused as a whole.
        EXPECT_EQ(xmlWritableText(text), c.writable ? text : QStringLiteral("ab"));
        // A successful check must leave the caller's error text alone, which this marker makes
        // visible.
        QString error = QStringLiteral("untouched");
        EXPECT_EQ(checkXmlName(text, QStringLiteral("source file"), &error), c.writable);
        if (c.writable) {
            EXPECT_EQ(error, QStringLiteral("untouched"));
        } else {
            // The message quotes the name with the bad character already removed, hence "ab". The
            // code point is upper-case hex padded to four digits, so 0x1 reads U+0001 and 0xFFFE
            // reads U+FFFE.
            EXPECT_EQ(error,
                QStringLiteral("Error: Invalid character U+%1 in source file \"ab\".")
                    .arg(QString::number(quint32(c.c), 16).toUpper().rightJustified(4, QLatin1Char('0'))));
            EXPECT_EQ(xmlEscape(text), QByteArray("ab"));
            EXPECT_EQ(xmlEscapeAttribute(text), QByteArray("ab"));
        }
    }

    // Mixed: what is left parses, and the pair and the escapes stay.
    const QString bad = tavrel::test::textWithNonXmlCharacters() + QStringLiteral("<&>");
    EXPECT_FALSE(isXmlWritable(bad));
    EXPECT_EQ(xmlWritableText(bad), tavrel::test::textWithoutNonXmlCharacters() + QStringLiteral("<&>"));
    // An empty name passes, and a null error pointer is accepted for both outcomes; the next check
    // covers the failing one.
    EXPECT_TRUE(checkXmlName(QString(), QStringLiteral("x"), nullptr));
    EXPECT_FALSE(checkXmlName(bad, QStringLiteral("x"), nullptr));
    const QByteArray escaped = xmlEscape(bad);
    EXPECT_EQ(escaped, QByteArray("ABC\t\xe9&#8364;D&#127916;&lt;&amp;&gt;"));
    // The parser proves what byte comparison cannot: the escaped text is well formed both as
    // element content and inside a quoted attribute. The header must declare iso-8859-1, because
    // the byte E9 alone would not be valid UTF-8.
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(QByteArray("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a b=\"")
        + xmlEscapeAttribute(bad) + "\">" + escaped + "</a>"));
    // Reading the element back undoes the references, so the result equals the filtered text and
    // not the original one.
    EXPECT_EQ(doc.documentElement().text(), xmlWritableText(bad));
}

TEST(XmlEscape, NoLengthCap)
{
    // Plain letters need no escaping, so 600 characters must give exactly 600 bytes.
    const QString letters(600, QLatin1Char('x'));
    EXPECT_EQ(xmlEscape(letters).size(), 600);
    // This is the growing case: each ampersand becomes five bytes, so 200 of them give 1000.
    // Checking the count of "&amp;" as well rules out a result of the right size with a broken
    // reference in it.
    const QString amps(200, QLatin1Char('&'));
    const QByteArray out = xmlEscape(amps);
    EXPECT_EQ(out.size(), 1000);
    EXPECT_EQ(out.count("&amp;"), 200);
}

TEST(XmlEscape, AttributeFormEscapesQuotes)
{
    // Both kinds of quote are replaced here, while xmlEscape leaves them as they are in the "say"
    // row of the first table. The attribute form is therefore usable within either kind of
    // delimiter.
    EXPECT_EQ(xmlEscapeAttribute(QStringLiteral("a\"b'c&<")), QByteArray("a&quot;b&apos;c&amp;&lt;"));
}

TEST(XmlEscape, ConcurrentCallsKeepTheirOwnResults)
{
    // Four threads escape different texts at once. A result buffer shared between calls would let
    // one thread see the digit of another, for example "&lt;2&amp;&gt;" where thread 1 expects
    // "&lt;1&amp;&gt;".
    std::vector<std::thread> threads;
    // Mismatches are counted in an atomic and asserted once after the threads end, so the workers
    // make no test assertions themselves.
    std::atomic<int> bad { 0 };
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &bad] {
            const QString in = QStringLiteral("<%1&>").arg(t);
            const QByteArray want = QByteArray("&lt;") + QByteArray::number(t) + "&amp;&gt;";
            for (int i = 0; i < 2000; ++i)
                if (xmlEscape(in) != want)
                    ++bad;
        });
    }
    // The joins must come before the counter is read and before the locals captured by the threads
    // go away. Destroying a thread that is still joinable would end the program.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}

// Returns the encoded text as a byte array. base64Encode hands over a malloc'ed, null-terminated
// string, so this copies it first and then frees it with std::free.
QByteArray encode(const QByteArray &in)
{
    char *p = base64Encode(reinterpret_cast<const unsigned char *>(in.constData()), int(in.size()));
    QByteArray out(p);
    std::free(p);
    return out;
}

// Decodes into a 256-byte buffer and returns only the bytes that were reported. If the count is
// still -1 after the call, the result is empty. The text must be null-terminated, since no length
// is passed along.
QByteArray decode(const char *text, int *groupsOut = nullptr)
{
    unsigned char buf[256];
    std::memset(buf, 0xEE, sizeof buf);
    int count = -1;
    base64Decode(buf, &count, text, int(sizeof buf));
    if (groupsOut)
        *groupsOut = count;
    return QByteArray(reinterpret_cast<char *>(buf), count < 0 ? 0 : count);
}

TEST(Base64, EncodeTable)
{
    EXPECT_EQ(encode("abc"), "YWJj");
    EXPECT_EQ(encode("ab"), "YWI=");
    EXPECT_EQ(encode("a"), "YQ==");
    EXPECT_EQ(encode(""), "");
    // FB FF FE splits into the six-bit values 62, 63, 63, 62, which covers the two symbols of the
    // alphabet that are not letters or digits.
    EXPECT_EQ(encode(QByteArray("\xfb\xff\xfe", 3)), "+//+");
    // Twenty bytes are six full groups of three and two bytes over. That makes seven groups of
    // four characters, 28 in total, with a single padding sign at the end.
    const QByteArray digest(20, '\x5a');
    const QByteArray text = encode(digest);
    EXPECT_EQ(text.size(), 28);
    EXPECT_TRUE(text.endsWith('='));
    EXPECT_EQ(text, digest.toBase64());
}

TEST(Base64, DecodeTable)
{
    EXPECT_EQ(decode("YWJj"), "abc");
    EXPECT_EQ(decode("YQ=="), "a");
    EXPECT_EQ(decode("YWI="), "ab");
    // Blanks and line breaks are skipped, before the text and between groups. The foreign
    // character in the next row ends decoding at once, so nothing after it is returned.
    EXPECT_EQ(decode("  YWJj\nYWJj"), "abcabc");
    EXPECT_EQ(decode("*YWJj"), "");
    EXPECT_EQ(decode(""), "");
    // One character carries only six bits, which is less than a byte, so an unfinished group
    // yields nothing.
    EXPECT_EQ(decode("Y"), "");
    EXPECT_EQ(decode("+//+"), QByteArray("\xfb\xff\xfe", 3));
    int count = 0;
    unsigned char buf[8];
    base64Decode(buf, nullptr, "YWJj", 8); // count may be null
    base64Decode(buf, &count, "YWJj", 8);
    EXPECT_EQ(count, 3);
}

TEST(Base64, DecodeNeverWritesPastTheCapacity)
{
    // A 20-byte digest field: 28 characters fit, a longer text is cut at the
    // last whole group that fits (21 places for 7 groups).
    unsigned char field[24];
    // The marker bytes make a write beyond the capacity visible, as the 0xEE at index 21 shows
    // after the first call.
    std::memset(field, 0xEE, sizeof field);
    const QByteArray text = QByteArray(40, 'A').toBase64(); // 56 characters
    int count = 0;
    base64Decode(field, &count, text.constData(), 21);
    EXPECT_EQ(count, 21);
    EXPECT_EQ(field[21], 0xEE);
    // Two places cannot take a full group of three, so nothing is decoded rather than part of a
    // group.
    base64Decode(field, &count, text.constData(), 2);
    EXPECT_EQ(count, 0);
    base64Decode(field, &count, "YQ==", 3);
    EXPECT_EQ(count, 1);
}

TEST(Base64, RoundTripsEveryLength)
{
    QByteArray data;
    // Lengths 0 to 69 pass through all three padding cases many times. The longest text is 92
    // characters, and its 69 bytes fit the buffer of decode().
    for (int n = 0; n < 70; ++n) {
        const QByteArray text = encode(data);
        EXPECT_EQ(text, data.toBase64());
        EXPECT_EQ(decode(text.constData()), data);
        // Appending after the checks makes the first pass test the empty input. The conversion to
        // char keeps the low eight bits, so the values also cover bytes above 0x7F.
        data.append(char(n * 37 + 11));
    }
}

TEST(Utils, Hex64ToString)
{
    // The low word comes first and the high word second. With a non-zero high word the low one is
    // padded to eight digits, so (255, 1) gives 1 followed by 000000ff; otherwise leading zeros
    // are left out.
    EXPECT_EQ(hex64ToString(255, 0), "ff");
    EXPECT_EQ(hex64ToString(0, 1), "100000000");
    EXPECT_EQ(hex64ToString(255, 1), "1000000ff");
    EXPECT_EQ(hex64ToString(0, 0), "0");
    EXPECT_EQ(hex64ToString(0xffffffffu, 0xabcu), "abcffffffff");
}

TEST(Utils, UuidToUrn)
{
    // The text needs nine characters for "urn:uuid:" and 36 for the UUID, plus the terminator:
    // exactly 46. Filling with Z first shows that the function writes the terminator itself.
    char buf[46];
    std::memset(buf, 'Z', sizeof buf);
    const unsigned char zero[16] = {};
    EXPECT_EQ(uuidToUrn(buf, zero), 0);
    EXPECT_STREQ(buf, "urn:uuid:00000000-0000-0000-0000-000000000000");
    // Sixteen different bytes reveal a swapped group: they must appear in memory order, with no
    // byte reversal in the first three fields.
    const unsigned char u[16]
        = { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10 };
    uuidToUrn(buf, u);
    EXPECT_STREQ(buf, "urn:uuid:01234567-89ab-cdef-fedc-ba9876543210");
    EXPECT_EQ(std::strlen(buf), 45u);
}

TEST(Utils, SetComboText)
{
    QComboBox box;
    box.addItems({ QStringLiteral("Alpha"), QStringLiteral("Beta") });
    // An exact match only moves the selection and leaves the entries alone.
    setComboText(&box, QStringLiteral("Beta"));
    EXPECT_EQ(box.currentIndex(), 1);
    // Other letter case is not a match: a fixed box renames its current entry.
    setComboText(&box, QStringLiteral("alpha"));
    EXPECT_EQ(box.currentIndex(), 1);
    EXPECT_EQ(box.itemText(1), QStringLiteral("alpha"));
    EXPECT_EQ(box.itemText(0), QStringLiteral("Alpha"));

    // With an editable box the text goes into the edit line, so both entries keep their names,
    // unlike in the fixed box above.
    QComboBox editable;
    editable.setEditable(true);
    editable.addItems({ QStringLiteral("Alpha"), QStringLiteral("Beta") });
    setComboText(&editable, QStringLiteral("alpha"));
    EXPECT_EQ(editable.currentText(), QStringLiteral("alpha"));
    EXPECT_EQ(editable.itemText(0), QStringLiteral("Alpha"));
    EXPECT_EQ(editable.itemText(1), QStringLiteral("Beta"));
}

TEST(Utils, BitrateCodes)
{
    // The result depends on the pair, not on the code alone: code 5 gives 50 with standard 0 but
    // 220 with standard 2. A pair without an entry gives the value 8 and the name "Unknown", so
    // the value alone does not tell it from uncompressed 8 bits.
    const struct {
        int code;
        int standard;
        int value;
        const char *name;
    } cases[] = {
        { 5, 0, 50, "50 Mbits/s" }, { 5, 2, 220, "220 Mbits/s" }, { 9, 0, 8, "Unknown" },
        { 9, 36, 40, "40 Mbits/s" }, { 13, 0, 8, "Unknown" }, { 13, 2, 8, "Unknown" },
        { 0, 2, 8, "Uncompressed 8 bits" }, { 1, 0, 10, "Uncompressed 10 bits" },
        { 2, 38, 12, "Uncompressed 12 bits" }, { 3, 1, 15, "15 Mbits/s" }, { 3, 8, 100, "100 Mbits/s" },
        { 7, 16, 10, "10 Mbits/s" }, { 8, 63, 125, "125 Mbits/s" }, { 12, 32, 75, "75 Mbits/s" },
        { -1, 0, 8, "Unknown" }, { 4, 99, 30, "30 Mbits/s" }, // index outside the table: no read past it
    };
    for (const auto &c : cases) {
        EXPECT_EQ(bitrateCodeValue(c.code, c.standard), c.value) << c.code << "/" << c.standard;
        EXPECT_EQ(bitrateCodeName(c.code, c.standard).toStdString(), c.name) << c.code << "/" << c.standard;
    }
}

// One expected line of the table of standards. The rate is in frames and not fields, so "1080
// 59.94i" has 29.97; fps is that rate rounded to a whole number, and num/den is the exact
// fraction, here 30000/1001. If kVideoStandardCount grows, rows missing from kRows are zero-filled
// and their null names fail the comparison.
struct Row {
    const char *name;
    double rate;
    int fps, interlaced, num, den, width, height;
};

// Written out from the table of standards, row by row.
const Row kRows[kVideoStandardCount] = {
    { "PAL", 25.00, 25, 1, 25, 1, 720, 576 },
    { "NTSC", 29.97, 30, 1, 30000, 1001, 720, 480 },
    { "1080 59.94i", 29.97, 30, 1, 30000, 1001, 1920, 1080 },
    { "1080 60i", 30.00, 30, 1, 30, 1, 1920, 1080 },
    { "1080 25p", 25.00, 25, 0, 25, 1, 1920, 1080 },
    { "1080 50i", 25.00, 25, 1, 25, 1, 1920, 1080 },
    { "1080 23.98p", 23.98, 24, 0, 24000, 1001, 1920, 1080 },
    { "1080 24p", 24.00, 24, 0, 24, 1, 1920, 1080 },
    { "720 59.94p", 59.94, 60, 0, 60000, 1001, 1280, 720 },
    { "720 60p", 60.00, 60, 0, 60, 1, 1280, 720 },
    { "1080 29.97p", 29.97, 30, 0, 30000, 1001, 1920, 1080 },
    { "1080 30p", 30.00, 30, 0, 30, 1, 1920, 1080 },
    { "1080 47.95i", 23.98, 24, 1, 24000, 1001, 1920, 1080 },
    { "1080 48i", 24.00, 24, 1, 24, 1, 1920, 1080 },
    { "480 30", 30.00, 30, 0, 30, 1, 720, 480 },
    { "480 29.97p", 29.97, 30, 0, 30000, 1001, 720, 480 },
    { "576 25p", 25.00, 25, 0, 25, 1, 720, 576 },
    { "480 24", 24.00, 24, 0, 24, 1, 720, 480 },
    { "480 23.98p", 23.98, 24, 0, 24000, 1001, 720, 480 },
    { "576 24", 24.00, 24, 0, 24, 1, 720, 576 },
    { "720 29.97p", 29.97, 30, 0, 30000, 1001, 1280, 720 },
    { "720 50p", 50.00, 50, 0, 50, 1, 1280, 720 },
    { "720 25p", 25.00, 25, 0, 25, 1, 1280, 720 },
    { "720 23.98p", 23.98, 24, 0, 24000, 1001, 1280, 720 },
    { "720 24p", 24.00, 24, 0, 24, 1, 1280, 720 },
    { "720 59.94i", 29.97, 30, 1, 30000, 1001, 1280, 720 },
    { "720 60i", 30.00, 30, 1, 30, 1, 1280, 720 },
    { "720 50i", 25.00, 25, 1, 25, 1, 1280, 720 },
    { "720 47.95i", 23.98, 24, 1, 24000, 1001, 1280, 720 },
    { "720 48i", 24.00, 24, 1, 24, 1, 1280, 720 },
    { "480 59.94p", 59.94, 60, 0, 60000, 1001, 720, 480 },
    { "480 60p", 60.00, 60, 0, 60, 1, 720, 480 },
    { "2K 23.98p", 23.98, 24, 0, 24000, 1001, 2048, 1080 },
    { "2K 24p", 24.00, 24, 0, 24, 1, 2048, 1080 },
    { "2K 47.95i", 23.98, 24, 1, 24000, 1001, 2048, 1080 },
    { "2K 48i", 24.00, 24, 1, 24, 1, 2048, 1080 },
    { "768 60p", 60.00, 60, 0, 60, 1, 1024, 768 },
    { "720 30p", 30.00, 30, 0, 30, 1, 1280, 720 },
    { "4K 23.98p", 23.98, 24, 0, 24000, 1001, 4096, 2160 },
    { "4K 24p", 24.00, 24, 0, 24, 1, 4096, 2160 },
    { "4K 47.95i", 23.98, 24, 1, 24000, 1001, 4096, 2160 },
    { "4K 48i", 24.00, 24, 1, 24, 1, 4096, 2160 },
    { "2K 25p", 25.00, 25, 0, 25, 1, 2048, 1080 },
    { "2K 29.97p", 29.97, 30, 0, 30000, 1001, 2048, 1080 },
    { "2K 30p", 30.00, 30, 0, 30, 1, 2048, 1080 },
    { "4K 25p", 25.00, 25, 0, 25, 1, 4096, 2160 },
    { "4K 29.97p", 29.97, 30, 0, 30000, 1001, 4096, 2160 },
    { "4K 30p", 30.00, 30, 0, 30, 1, 4096, 2160 },
    { "1080 60p", 60.00, 60, 0, 60, 1, 1920, 1080 },
    { "1080 59.94p", 59.94, 60, 0, 60000, 1001, 1920, 1080 },
    { "1080 50p", 50.00, 50, 0, 50, 1, 1920, 1080 },
    { "1080 47.95p", 47.95, 48, 0, 48000, 1001, 1920, 1080 },
    { "1080 48p", 48.00, 48, 0, 48, 1, 1920, 1080 },
    { "2K 60p", 60.00, 60, 0, 60, 1, 2048, 1080 },
    { "2K 59.94p", 59.94, 60, 0, 60000, 1001, 2048, 1080 },
    { "2K 50p", 50.00, 50, 0, 50, 1, 2048, 1080 },
    { "2K 47.95p", 47.95, 48, 0, 48000, 1001, 2048, 1080 },
    { "2K 48p", 48.00, 48, 0, 48, 1, 2048, 1080 },
    { "4K 60p", 60.00, 60, 0, 60, 1, 4096, 2160 },
    { "4K 59.94p", 59.94, 60, 0, 60000, 1001, 4096, 2160 },
    { "4K 50p", 50.00, 50, 0, 50, 1, 4096, 2160 },
    { "4K 47.95p", 47.95, 48, 0, 48000, 1001, 4096, 2160 },
    { "4K 48p", 48.00, 48, 0, 48, 1, 4096, 2160 },
    { "ERROR", 30.00, 30, 1, 30, 1, 1280, 720 },
};

TEST(VideoStandards, TableMatchesRowByRow)
{
    // The position is part of what is tested: inserting or reordering a standard shifts the
    // following rows and makes them fail.
    for (int i = 0; i < kVideoStandardCount; ++i) {
        const VideoStandard &s = videoStandards[i];
        const Row &r = kRows[i];
        SCOPED_TRACE(i);
        EXPECT_STREQ(s.name, r.name);
        EXPECT_DOUBLE_EQ(s.rate, r.rate);
        EXPECT_EQ(s.fps, r.fps);
        EXPECT_EQ(s.interlaced, r.interlaced);
        EXPECT_EQ(s.rateNum, r.num);
        EXPECT_EQ(s.rateDen, r.den);
        EXPECT_EQ(s.width, r.width);
        EXPECT_EQ(s.height, r.height);
    }
}

TEST(FrameRate, FromNameTable)
{
    // The name is both input and output. A text without a decimal point gains ".00", so "24" is
    // then recognised as 24.00, and even the empty text becomes ".00". A rate outside the known
    // set gives 0/1, which keeps the denominator usable for division.
    const struct {
        const char *in;
        const char *after;
        int num, den;
    } cases[] = {
        { "23.98", "23.98", 24000, 1001 },
        { "24.00", "24.00", 24, 1 },
        { "25.00", "25.00", 25, 1 },
        { "29.97", "29.97", 30000, 1001 },
        { "30.00", "30.00", 30, 1 },
        { "47.95", "47.95", 48000, 1001 },
        { "48.00", "48.00", 48, 1 },
        { "50.00", "50.00", 50, 1 },
        { "59.94", "59.94", 60000, 1001 },
        { "60.00", "60.00", 60, 1 },
        { "24", "24.00", 24, 1 },
        { "5", "5.00", 0, 1 },
        { "", ".00", 0, 1 },
        { "23.976", "23.976", 0, 1 },
        { "25.0", "25.0", 0, 1 },
        { "15.00", "15.00", 0, 1 },
    };
    for (const auto &c : cases) {
        QString name = QString::fromLatin1(c.in);
        // The value -7 appears in no row, so both numbers must be written even when the rate is
        // unknown.
        int num = -7, den = -7;
        frameRateFromName(name, num, den);
        EXPECT_EQ(name.toStdString(), c.after) << c.in;
        EXPECT_EQ(num, c.num) << c.in;
        EXPECT_EQ(den, c.den) << c.in;
    }
}

TEST(FrameRate, NormalizeTable)
{
    // Several corrections meet in this table. A fraction below one is turned over, so 1/25 becomes
    // 25/1. With quickTime set, 29970/1 is taken as thousandths and becomes 30000/1001. At heights
    // 1080 and 2160 the 59.94 and 60 rates are halved and marked interlaced, while 50 and the 720
    // rows stay. An unknown rate gives 0/1 but keeps its text, such as "15.00".
    const struct {
        int height;
        bool quickTime;
        int num, den, interlaced;
        int outNum, outDen;
        const char *text;
        int interlacedAfter;
    } cases[] = {
        { 1080, false, 60000, 1001, 0, 30000, 1001, "29.97", 1 },
        { 576, false, 1, 25, 0, 25, 1, "25.00", 0 },
        { 576, false, 15, 1, 0, 0, 1, "15.00", 0 },
        { 576, true, 29970, 1, 0, 30000, 1001, "29.97", 0 },
        { 576, false, 29970, 1, 0, 0, 1, "29970.00", 0 },
        { 576, true, 2997, 100, 0, 30000, 1001, "29.97", 0 },
        { 576, true, 30000, 1, 0, 30, 1, "30.00", 0 },
        { 576, false, 0, 0, 0, 0, 1, "0.00", 0 },
        { 1080, false, 60, 1, 1, 30, 1, "30.00", 1 },
        { 720, false, 60, 1, 1, 60, 1, "60.00", 1 },
        { 2160, false, 60000, 1001, 1, 30000, 1001, "29.97", 1 },
        { 1080, false, 50, 1, 1, 50, 1, "50.00", 1 },
        { 480, false, 1001, 30000, 0, 30000, 1001, "29.97", 0 },
        { 1080, false, 24000, 1001, 0, 24000, 1001, "23.98", 0 },
    };
    for (const auto &c : cases) {
        // The function takes its arguments by reference, so each row works on copies of the
        // constants.
        int num = c.num, den = c.den, interlaced = c.interlaced, outNum = -1, outDen = -1;
        QString text = QStringLiteral("junk");
        normalizeFrameRate(c.height, c.quickTime, num, den, outNum, outDen, text, interlaced);
        SCOPED_TRACE(testing::Message() << c.height << " " << c.num << "/" << c.den);
        EXPECT_EQ(outNum, c.outNum);
        EXPECT_EQ(outDen, c.outDen);
        EXPECT_EQ(text.toStdString(), c.text);
        EXPECT_EQ(interlaced, c.interlacedAfter);
    }
}

TEST(Utils, SmallHelpers)
{
    // Both arrays hold the same two values in opposite order, so the answer must depend on where
    // the 2 stands.
    const unsigned char one[] = { 1, 2 };
    const unsigned char two[] = { 2, 1 };
    EXPECT_FALSE(isTwoFields(one));
    EXPECT_TRUE(isTwoFields(two));
    EXPECT_GE(processorCount(), 1);

    char *buffer = static_cast<char *>(std::malloc(16));
    // The address of the pointer is passed so that the caller's own variable can be set to null,
    // which makes the repeated call harmless.
    freeAndClear(&buffer);
    EXPECT_EQ(buffer, nullptr);
    freeAndClear(&buffer); // null: nothing happens

    QWaitCondition condition;
    QElapsedTimer timer;
    timer.start();
    // Nobody wakes the condition, so the call has to return through its time limit. The bounds
    // here and below are a little under the requested times to allow for timer granularity, and
    // there is no upper bound because a busy machine may take longer.
    waitForCondition(condition, 50);
    EXPECT_GE(timer.elapsed(), 40);
    timer.restart();
    sleepMs(30);
    EXPECT_GE(timer.elapsed(), 25);
}

} // namespace

} // namespace utils_test_unit
