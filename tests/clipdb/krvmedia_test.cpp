/*
 * Checks the clip record helpers against hand-worked values: UUID forms, clearing, frame rates,
 * aspect class, big-endian numbers and the UTC offset. The tests that convert and parse UUIDs
 * share the value from worked(); the others build their own data. Some fields are preset, so that
 * a cleared field can be told from one left alone. The last test changes the process-wide TZ
 * variable and puts it back.
 */
#include "clipdb/krvmedia.h"
#include "settings/utils.h"

#include <QSet>
#include <gtest/gtest.h>

namespace krvmedia_test_unit {

namespace
{

// The first three GUID fields are stored low byte first, so 00112233 becomes 33 22 11 00 and 6677
// becomes 77 66; the last eight bytes keep their written order.
KrvUuid worked()
{
    // The GUID {00112233-4455-6677-8899-aabbccddeeff} in its stored layout.
    KrvUuid u;
    const quint8 b[16]
        = { 0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff };
    std::memcpy(u.bytes, b, 16);
    return u;
}

} // namespace

TEST(KrvUuid, ThreeFormsOfOneUuidAgainstWorkedBytes)
{
    const KrvUuid u = worked();
    EXPECT_EQ(krvUuidToUrn(u).text, QStringLiteral("urn:uuid:33221100-5544-7766-8899-aabbccddeeff"));
    EXPECT_EQ(krvUuidToUrn(u).digits(), QStringLiteral("33221100-5544-7766-8899-aabbccddeeff"));
    const QUuid q = krvUuidToQUuid(u);
    EXPECT_EQ(q.toString(QUuid::WithoutBraces), QStringLiteral("00112233-4455-6677-8899-aabbccddeeff"));
    EXPECT_TRUE(krvUuidFromQUuid(q) == u);

    // Holds 9 characters of prefix, 36 of UUID and the terminating zero. The 'x' fill exposes a
    // missing terminator.
    char buf[46];
    std::memset(buf, 'x', sizeof buf);
    uuid_to_urn(u.bytes, buf);
    EXPECT_STREQ(buf, "urn:uuid:33221100-5544-7766-8899-aabbccddeeff");
}

TEST(KrvUuid, ParseAcceptsUrnAndBareDigits)
{
    const char *texts[] = { "urn:uuid:33221100-5544-7766-8899-aabbccddeeff",
        "33221100-5544-7766-8899-aabbccddeeff", "33221100554477668899AABBCCDDEEFF" };
    for (const char *t : texts) {
        KrvUuid u;
        krv_uuid_parse(u, QString::fromLatin1(t));
        EXPECT_TRUE(u == worked()) << t;
    }
}

TEST(KrvUuid, ParseStopsAtALoneDigit)
{
    // Begins with the worked bytes, so a store after the lone 3 would show: taking 22 next would
    // change byte 0 from 0x33.
    KrvUuid u = worked();
    krv_uuid_parse(u, QStringLiteral("3 22"));
    EXPECT_TRUE(u == worked());

    KrvUuid v;
    krv_uuid_parse(v, QStringLiteral("abcd"));
    EXPECT_EQ(v.bytes[0], 0xab);
    EXPECT_EQ(v.bytes[1], 0xcd);
    EXPECT_EQ(v.bytes[2], 0);
}

TEST(KrvUuid, InitGivesSixDistinctVersionFourUuids)
{
    KrvMedia a, b;
    krv_media_init(&a);
    krv_media_init(&b);
    QSet<QString> seen;
    for (const KrvUuid *u : { &a.uuid, &a.cpl_uuid, &a.pkl_uuid, &b.uuid, &b.cpl_uuid, &b.pkl_uuid }) {
        // The third field is stored low byte first, so the version digit sits in byte 7, not byte
        // 6; byte 8 has the variant in its top two bits.
        EXPECT_EQ(u->bytes[7] & 0xF0, 0x40);
        EXPECT_EQ(u->bytes[8] & 0xC0, 0x80);
        seen.insert(krvUuidToUrn(*u).text);
    }
    EXPECT_EQ(seen.size(), 6);
    EXPECT_EQ(a.krv_version, 1);
    EXPECT_EQ(a.authoring_version[0], 1);
}

TEST(KrvMediaRecord, ClearAudioLeavesVideoAndTitle)
{
    KrvMedia m;
    krv_media_clear(&m);
    EXPECT_EQ(m.audio_sample_width, 16);
    EXPECT_EQ(m.audio_packing_width, 16);
    m.title = "t";
    m.video_width = 720;
    m.video_path = "v";
    m.audio_path = "a";
    m.audio_frames = 9;
    m.audio_hash[3] = 1;
    m.audio_uuid.bytes[0] = 1;
    // Unlike a full clear, which sets both widths to 16, this one sets them to 0.
    krv_media_clear_audio(&m);
    EXPECT_EQ(m.title, "t");
    EXPECT_EQ(m.video_width, 720);
    EXPECT_EQ(m.video_path, "v");
    EXPECT_TRUE(m.audio_path.isEmpty());
    EXPECT_EQ(m.audio_frames, 0);
    EXPECT_EQ(m.audio_sample_width, 0);
    EXPECT_EQ(m.audio_packing_width, 0);
    EXPECT_FALSE(m.audio_uuid.isSet());
    EXPECT_EQ(m.audio_hash[3], 0);
}

TEST(KrvMediaRecord, ClearKeepsTrailingBlock)
{
    KrvMedia m;
    m.trailing_block.value = 77;
    m.trailing_block.block2[283] = 5;
    m.priority = 3;
    krv_media_clear(&m);
    EXPECT_EQ(m.priority, 100);
    EXPECT_EQ(m.trailing_block.value, 77);
    EXPECT_EQ(m.trailing_block.block2[283], 5);
}

TEST(KrvMediaRecord, FrameRateTexts)
{
    EXPECT_EQ(frameRateText(0, 0), "0.00");
    EXPECT_EQ(frameRateText(25, 1), "25.00");
    EXPECT_EQ(frameRateText(30000, 1001), "29.97");
    EXPECT_EQ(frameRateText(24000, 1001), "23.98");
    // Exact ties round to even as "%.2f" does.
    EXPECT_EQ(frameRateText(9, 8), "1.12");
    // 1.125 and 1.375 are exact in binary, so both are true ties: one goes down to 1.12, the other
    // up to 1.38.
    EXPECT_EQ(frameRateText(11, 8), "1.38");
    QString name = "24";
    int num = -1, den = -1;
    frameRateFromName(name, num, den);
    EXPECT_EQ(name, "24.00");
    EXPECT_EQ(num, 24);
    EXPECT_EQ(den, 1);
    name = "23.976";
    frameRateFromName(name, num, den);
    EXPECT_EQ(num, 0);
    EXPECT_EQ(den, 1);
}

TEST(KrvMediaRecord, AspectClass)
{
    struct Case {
        int standard, width, height, parNum, parDen, want;
    };
    int pal = -1, hd = -1;
    for (int i = 0; i < kVideoStandardCount; ++i) {
        if (QLatin1String(videoStandards[i].name) == QLatin1String("PAL"))
            pal = i;
        if (hd < 0 && videoStandards[i].height == 1080)
            hd = i;
    }
    ASSERT_GE(pal, 0);
    ASSERT_GE(hd, 0);
    // 720x576 at 16:15 is 11520 / 8640 = 1.33, which gives 2; at 64:45 it is 1.78, which gives 1.
    // The first case has the shape of the second, but its 1080-line standard alone makes it 1.
    const Case cases[] = {
        { hd, 720, 576, 16, 15, 1 },
        { pal, 720, 576, 16, 15, 2 },
        { pal, 720, 576, 64, 45, 1 },
        { pal, 720, 576, 0, 1, 2 },
        { -1, 1920, 1080, 1, 1, 1 },
        { -1, 0, 0, 1, 1, 2 },
        { -1, 640, 480, 1, 0, 2 },
    };
    for (const Case &c : cases) {
        KrvMedia m;
        m.video_standard = c.standard;
        m.video_width = c.width;
        m.video_height = c.height;
        m.pixel_aspect_ratio_num = c.parNum;
        m.pixel_aspect_ratio_den = c.parDen;
        EXPECT_EQ(krv_media_aspect(&m), c.want) << c.standard << " " << c.width << " " << c.parNum;
    }
    EXPECT_EQ(krv_media_aspect(nullptr), 1);
}

TEST(KrvMediaRecord, BigEndian64)
{
    const quint8 s[8] = { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08 };
    EXPECT_EQ(be64_to_host(s), 0x0102030405060708ULL);
    quint8 out[8];
    host_to_be64(0x0102030405060708ULL, out);
    EXPECT_EQ(0, std::memcmp(out, s, 8));
}

TEST(KrvMediaRecord, UtcOffsetHoursFollowsStandardTime)
{
    const QByteArray old = qgetenv("TZ");
    const struct {
        const char *tz;
        int want;
    } cases[] = { { "UTC0", 0 }, { "EST5EDT", -5 }, { "CET-1CEST", 1 }, { "IST-5:30", 5 } };
    // TZ strings count hours west of Greenwich, so EST5EDT gives -5; the half hour of IST-5:30 is
    // dropped. utcOffsetHours must notice each new value itself, as the loop calls no tzset.
    for (const auto &c : cases) {
        qputenv("TZ", c.tz);
        EXPECT_EQ(utcOffsetHours(), c.want) << c.tz;
    }
    if (old.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", old);
    tzset();
}

} // namespace krvmedia_test_unit
