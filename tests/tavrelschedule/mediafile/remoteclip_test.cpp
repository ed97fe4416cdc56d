// Clips imported from a Z4 unit: the 9-pin unit simulator positions the
// clip, the data channel simulator serves the block of the field or picture
// the unit was last sent to. Blocks are built here from the block layout
// (512-byte big-endian header: 3D word at 20, sound offset at 28, sound
// bytes at 36, second picture's sound bytes at 42).

#include "mediafile/mediafile.h"

#include "devices/comport.h"
#include "devices/devlink.h"
#include "settings/profile.h"
#include "unit_sim.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace remoteclip_test_unit {

namespace
{

using tavrel::sim::SimClip;
using tavrel::sim::UnitKind;
using tavrel::sim::UnitSim;
using tavrel::sim::UnitState;
using tavrel::sim::Z4DataSim;

// A multiple of 4, so a block holds 16 whole samples when the sound is read as 32-bit.
constexpr int kSound = 64;   // sound bytes of a block
constexpr int kPicture = 96; // picture bytes of a block

// Most significant byte first: 512 becomes 00 00 02 00.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(quint8(v >> (24 - 8 * i)));
    return b;
}

// Sound sample bytes of field (or picture) f: f, i, f, i ...
QByteArray soundOf(qint64 f, int bytes)
{
    QByteArray s(bytes, '\0');
    // Field 200 gives C8 00 C8 01 C8 02 and so on. The even bytes tell the field and the odd ones
    // the position, so swapped, shifted or mixed-up sound fails a comparison. The field is cut to
    // 8 bits, so fields 256 apart look alike.
    for (int i = 0; i < bytes; ++i)
        s[i] = char(i % 2 ? quint8(i / 2) : quint8(f));
    return s;
}

// Builds the header, then the sound straight after it at offset 512, then the picture bytes. With
// the default sizes a block is 512 + 64 + 96 = 672 bytes. Tests call this again to get the
// expected packet contents, so a change here alters both what is served and what is compared.
QByteArray blockOf(qint64 f, bool threeD, int soundBytes = kSound, int secondSound = 0)
{
    QByteArray b(512, '\0');
    b[20] = 0;
    b[21] = threeD ? 0x40 : 0;
    b.replace(28, 4, be32(512));
    b[36] = char(quint8(soundBytes >> 8));
    b[37] = char(quint8(soundBytes));
    b[42] = char(quint8(secondSound >> 8));
    b[43] = char(quint8(secondSound));
    b += soundOf(f, soundBytes + secondSound);
    b += QByteArray(kPicture, char(quint8(f)));
    return b;
}

// Declare it before the Reader in a test: locals are destroyed in reverse order, so the reader
// goes first, while the simulators are still running.
struct Unit {
    UnitSim unit;
    Z4DataSim data;
    DeviceLink *link = nullptr;
    bool threeD = false;
    // Zero serves normal blocks; a positive value serves that many bytes of 0x01 in their place.
    std::atomic<int> blockOverride { 0 }; // bytes, for size tests

    // The tests pass rate code 1 for 10-bit uncompressed, 2 for 12-bit uncompressed and 5 for JPEG
    // 2000, and standard 4 for 1080 25p, 5 for 1080 50i and 8 for 720 59.94p. Returns false when a
    // simulator does not start or the link does not open; the destructor still cleans up then.
    bool start(int rateCode, int standard, int tracks, bool sampleWidth32, bool stereo = false)
    {
        initPorts();
        UnitState s = UnitState::forKind(UnitKind::Z4);
        SimClip c;
        // Has to match the clip name in Reader, which goes into both the location and id83.
        c.id = "CLIP0001";
        c.videoFormat = QByteArray(11, '\0');
        c.videoFormat[0] = char(rateCode);
        c.videoFormat[1] = char(standard);
        c.videoFormat[2] = stereo ? 1 : 0;
        c.videoFormat[4] = 1;
        c.videoFormat[5] = char(tracks);
        c.videoFormat[10] = sampleWidth32 ? 1 : 0;
        c.z4In = 0;
        // The out point is inclusive: 0 to 999 is 1000 frames.
        c.z4Out = 999;
        c.z4Duration = 1000;
        s.clips.push_back(c);
        s.status[2] = 1; // cue complete
        s.status[4] = 1; // clip loaded
        // Settings page 1: the read setting (data byte 2) is on.
        s.pages[1] = QByteArray("\x05\x06\x01\x07\x08\x09\x0a\x0b", 8);
        // The state is in place before the simulators start, so the first question the unit gets
        // is already answered with this clip.
        unit.state() = s;
        threeD = stereo;
        if (!unit.startUdp() || !data.start())
            return false;
        // The block depends on where the unit was last sent, not on a counter. A reader that
        // fetches without locating first gets the bytes of the old position, and the content
        // checks catch it. The lambda keeps this, so a Unit must not be moved or copied after
        // start.
        data.setBlockSource([this] {
            const int override = blockOverride.load();
            if (override > 0)
                return QByteArray(override, '\x01');
            return blockOf(unit.lastGoto(), threeD);
        });
        link = openLinkByAddress(QStringLiteral("127.0.0.1"), unit.port());
        if (link)
            link->port->replyTimeout = 1000;
        return link != nullptr;
    }
    ~Unit()
    {
        // Links are closed before the ports they work through, and the simulators stop last, so
        // the other end is still there while the links shut down.
        closeAllLinks();
        closeAllPorts();
        unit.stop();
        data.stop();
    }
};

// profile is built from deviceType and codec, so it must stay declared after them: members are
// initialised in the order of declaration.
struct Reader {
    CMediaFile reader;
    CMyInputSource input { QStringLiteral("CLIP0001"), false, QString() };
    QString deviceType = QStringLiteral("Z4");
    QString codec = QStringLiteral("JPEG 2000");
    CProfile profile { deviceType, codec };

    // Fills in reader and input before Open is called. in and out are frame numbers and both are
    // read, so 100 to 199 is 100 frames, even where the reader itself counts fields or pictures.
    bool open(Unit &u, const QString &dbType, qint64 in, qint64 out, bool z4q = false)
    {
        reader.Init();
        reader.m_dbType = dbType;
        reader.m_dataPort = u.data.port();
        input.remoteIp = QStringLiteral("127.0.0.1");
        input.z4qDevice = z4q;
        input.location = QStringLiteral("CLIP0001");
        // Copies the eight characters without a terminator.
        std::memcpy(input.clip.m_entry.m_media.id83, "CLIP0001", 8);
        input.trim.trimIn = in;
        input.trim.trimOut = out;
        return reader.Open(2, &input, &profile, false);
    }
    // The filled packet of a stream, or null.
    static CPacket *filled(CStream *s)
    {
        // Takes the first packet with bytes in slot order, not the newest. Tests therefore empty
        // the queues between reads, or an earlier packet could be found again. The empty dual of a
        // 3D picture is passed over.
        for (CPacket &p : s->m_packets)
            if (p.dataSize() > 0)
                return &p;
        return nullptr;
    }
};

TEST(RemoteClip, InterlacedClipReadsTwoFieldsPerFrame)
{
    Unit u;
    ASSERT_TRUE(u.start(1, 5, 2, false)); // 10-bit uncompressed, 1080 50i
    Reader r;
    ASSERT_TRUE(r.open(u, QStringLiteral("Z4_UNCOMPRESSED"), 100, 199)) << r.reader.m_errorText.toStdString();
    ASSERT_TRUE(r.reader.FindStreams(true)) << r.reader.m_errorText.toStdString();
    // Positions are counted in fields, two per frame: frame 100 starts at field 200, and the last
    // frame, 199, starts at field 398. The timecode offset stays in frames for this clip.
    EXPECT_EQ(r.reader.m_firstField, 200);
    EXPECT_EQ(r.reader.m_nextField, 200);
    EXPECT_EQ(r.reader.m_lastField, 398);
    EXPECT_EQ(r.reader.m_media.timecode_offset, 100);
    const QString name = r.reader.GetStream(0)->m_name;
    EXPECT_TRUE(name.startsWith(QStringLiteral("Video : 1080 50i ") + r.reader.m_source.deviceClip.description))
        << name.toStdString();
    // 1080 50i has 25 frames a second, so 100 frames last exactly 4 seconds.
    EXPECT_TRUE(name.endsWith(QStringLiteral(". Duration : 00:00:04:00 (From frame 100 to 199)")));
    // The setting is changed in the unit itself. The flag records that it has to be put back,
    // which the checks after Close confirm.
    EXPECT_TRUE(r.reader.m_bUnitSettingChanged);
    EXPECT_EQ(u.unit.state().pages[1].at(2), 0) << "read setting switched off";
    u.unit.state().status[4] = 0; // loaded and no longer busy

    qint64 field = 200;
    for (int frame = 100; frame <= 199; ++frame) {
        bool v = false, a = false;
        ASSERT_EQ(r.reader.ReadPacket(&v, &a), 1) << frame << r.reader.m_errorText.toStdString();
        EXPECT_TRUE(v && a);
        CPacket *p = Reader::filled(r.reader.GetStream(0));
        ASSERT_NE(p, nullptr);
        // The first reference is the field the packet starts with, the second its frame: 200 and
        // 100 for the first packet, 398 and 199 for the last.
        EXPECT_EQ(p->m_sourceRef1, field);
        EXPECT_EQ(p->m_sourceRef2, frame);
        // The packet holds the two blocks whole, one after the other, with their headers and
        // sound: 2 x 672 = 1344 bytes.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(p->data()), int(p->dataSize())),
            blockOf(field, false) + blockOf(field + 1, false));
        CPacket *s = Reader::filled(r.reader.GetStream(1));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(s->data()), int(s->dataSize())),
            soundOf(field, kSound) + soundOf(field + 1, kSound))
            << "both fields' sound, unswapped";
        field += 2;
        // Leaves nothing for filled() to find but the next frame.
        r.reader.ClearQueues();
    }
    EXPECT_EQ(field, 400);
    bool v = false, a = false;
    // Reading past the out point is not an error: it gives 0, and gives it again when asked once
    // more.
    EXPECT_EQ(r.reader.ReadPacket(&v, &a), 0);
    EXPECT_TRUE(r.reader.m_bEndQueued);
    EXPECT_EQ(r.reader.ReadPacket(&v, &a), 0);
    // Closed by hand while the unit is still running, so that the restored setting can be looked
    // at.
    r.reader.Close();
    EXPECT_EQ(u.unit.state().pages[1].at(2), 1) << "read setting restored at Close";
    EXPECT_FALSE(r.reader.m_bUnitSettingChanged);
}

TEST(RemoteClip, HighRateClipReadsOnePicturePerCall)
{
    Unit u;
    ASSERT_TRUE(u.start(5, 8, 2, true)); // JPEG 2000, 720 59.94p, 32-bit sound
    Reader r;
    ASSERT_TRUE(r.open(u, QStringLiteral("Z4_HD"), 10, 12)) << r.reader.m_errorText.toStdString();
    ASSERT_TRUE(r.reader.FindStreams(true)) << r.reader.m_errorText.toStdString();
    // Here one frame number covers two pictures, so frames 10 to 12 are pictures 20 to 25. Unlike
    // in the interlaced clip, the timecode offset is in pictures too.
    EXPECT_EQ(r.reader.m_nextField, 20);
    EXPECT_EQ(r.reader.m_media.timecode_offset, 20);
    std::vector<qint64> frames;
    for (qint64 picture = 20; picture < 26; ++picture) {
        // Noted before the read, because ReadPacket moves the position on.
        frames.push_back(r.reader.m_remoteFrame);
        bool v = false, a = false;
        ASSERT_EQ(r.reader.ReadPacket(&v, &a), 1) << r.reader.m_errorText.toStdString();
        CPacket *p = Reader::filled(r.reader.GetStream(0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->m_sourceRef1, picture);
        CPacket *s = Reader::filled(r.reader.GetStream(1));
        ASSERT_NE(s, nullptr);
        // Swapped per 16-bit word for Z4_HD, then the first two bytes of
        // every 4-byte sample kept.
        QByteArray expect;
        const QByteArray raw = soundOf(picture, kSound);
        // For picture 20 the first sample is 14 00 14 01. Swapped it is 00 14 01 14, and the first
        // two bytes kept are 00 14, which are raw[1] and raw[0]. The 64 sound bytes shrink to 32.
        for (int i = 0; i + 3 < raw.size(); i += 4)
            expect += QByteArray() + raw[i + 1] + raw[i];
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(s->data()), int(s->dataSize())), expect);
        r.reader.ClearQueues();
    }
    EXPECT_EQ(frames, (std::vector<qint64> { 10, 10, 11, 11, 12, 12 })) << "a frame every second picture";
    bool v = false, a = false;
    EXPECT_EQ(r.reader.ReadPacket(&v, &a), 0);
}

// Open succeeds in all three cases; it is FindStreams that refuses a clip. 12-bit is turned down
// even with the uncompressed database, so the second refusal does not come from a database
// mismatch.
TEST(RemoteClip, CompatibilityOfUncompressedClips)
{
    struct Case {
        int rateCode;
        const char *db;
        bool ok;
        const char *text;
    } cases[] = {
        { 1, "Z4_HD", false, "Error: File is not compatible with database." },
        { 1, "Z4_UNCOMPRESSED", true, "" },
        { 2, "Z4_UNCOMPRESSED", false, "Error: Uncompressed 12 bits files are not supported" },
    };
    for (const Case &c : cases) {
        Unit u;
        ASSERT_TRUE(u.start(c.rateCode, 4, 2, false));
        Reader r;
        ASSERT_TRUE(r.open(u, QLatin1String(c.db), 0, 9));
        EXPECT_EQ(r.reader.FindStreams(true), c.ok) << c.db;
        // The accepted clip must leave the text empty, so a message left behind fails the test as
        // well.
        EXPECT_EQ(r.reader.m_errorText, QLatin1String(c.text));
        r.reader.Close();
    }
}

TEST(RemoteClip, AddressesAreReadOnce)
{
    CMediaFile reader;
    reader.Init();
    int socket = -1;
    QString error;
    // 300 does not fit in one part of an IPv4 address, whose limit is 255. Only the start of the
    // message is compared, since the error number at its end depends on the system.
    EXPECT_FALSE(reader.ConnectDataChannel(QStringLiteral("10.0.0.300"), socket, error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Error: Failed to connect to 10.0.0.300 and WSAGetLastError = ")))
        << error.toStdString();
    EXPECT_LT(socket, 0) << "no socket for an address that is not one";
}

TEST(RemoteClip, BlockSizesAndHeaders)
{
    Unit u;
    ASSERT_TRUE(u.start(1, 4, 2, false)); // 10-bit uncompressed, 1080 25p
    Reader r;
    ASSERT_TRUE(r.open(u, QStringLiteral("Z4_UNCOMPRESSED"), 0, 9));
    ASSERT_TRUE(r.reader.FindStreams(true));
    // One byte less than a header, and exactly a header: the second is the smallest block
    // accepted.
    for (int size : { 511, 512 }) {
        u.blockOverride = size;
        uint8_t *data = nullptr;
        int64_t got = 0;
        QString error;
        // The block announced at "pggc" is the one sent.
        const bool ok = r.reader.ReadGopData(data, got, error);
        EXPECT_EQ(ok, size == 512) << size;
        if (size == 511)
            EXPECT_EQ(error, QStringLiteral("Error: Size of the retrieved data may be too small."));
        else
            EXPECT_EQ(got, 512);
        // The buffer belongs to the caller and is released with free, not delete. When the call
        // left data null, free does nothing.
        std::free(data);
    }
    // A header whose sound runs past the block fails the frame.
    u.blockOverride = 0;
    // Replaces the source set in start, so blockOverride and the unit's position no longer matter.
    u.data.setBlockSource([] {
        QByteArray b = blockOf(0, false);
        // With the low byte still 0x40 the sound length reads 0x7F40, which is 32576 bytes, in a
        // block of only 672.
        b[36] = char(0x7F);
        return b;
    });
    bool v = false, a = false;
    EXPECT_EQ(r.reader.ReadPacket(&v, &a), -1);
    EXPECT_TRUE(r.reader.m_errorText.startsWith(QStringLiteral("Error: The data block of frame 0")))
        << r.reader.m_errorText.toStdString();
}

TEST(RemoteClip, ZFourQRefusesRereadAndRetries)
{
    Unit u;
    ASSERT_TRUE(u.start(5, 4, 2, false)); // JPEG 2000, 1080 25p
    Reader r;
    // The last argument marks the input as coming from a Z4Q device, which is what changes the
    // answers below.
    ASSERT_TRUE(r.open(u, QStringLiteral("Z4_HD"), 0, 9, true));
    ASSERT_TRUE(r.reader.FindStreams(true));
    bool v = false, a = false;
    ASSERT_EQ(r.reader.ReadPacket(&v, &a), 1);
    CPacket *p = Reader::filled(r.reader.GetStream(0));
    ASSERT_NE(p, nullptr);
    QString error;
    // Passing a packet asks for that packet to be read again in place. The refusal comes back
    // through error.
    EXPECT_EQ(r.reader.ReadDevicePacket(&v, &a, p, error), -1);
    EXPECT_EQ(error, QStringLiteral(". Please try to reboot the unit and restart the task (Import should be resumed)."));
    r.reader.ClearQueues();
    // One attempt only: a unit that refuses to locate fails the import.
    u.unit.setRefuseGoto(true);
    EXPECT_EQ(r.reader.ReadPacket(&v, &a), -1);
    EXPECT_EQ(r.reader.m_errorText, QStringLiteral("Error: Application has tried too many times to eject/reload the clip"));
    // m_errorText gives the outcome, while the frame list has one line for the attempt. It names
    // frame 1 because frame 0 was already read above.
    const QList<QString> lines = r.reader.GetFrameList();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[Attempt 1/1]Warning ! Application has failed to locate frame 1 ")))
        << lines[0].toStdString();
}

TEST(RemoteClip, FailedReadIsRetriedAfterAReload)
{
    Unit u;
    ASSERT_TRUE(u.start(5, 4, 2, false));
    Reader r;
    // Starting at frame 1 forces a locate, which is the command being refused; at frame 0 the unit
    // would already be in place.
    ASSERT_TRUE(r.open(u, QStringLiteral("Z4_HD"), 1, 9)); // the unit stands at 0
    ASSERT_TRUE(r.reader.FindStreams(true));
    u.unit.setRefuseGoto(true);
    // The first attempt has to fail while the refusal is on, and the second has to find it lifted.
    // The 1.5 seconds must fit between the two, so a change to the reader's timeouts or waits may
    // need a change here.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        u.unit.setRefuseGoto(false);
    });
    bool v = false, a = false;
    const int result = r.reader.ReadPacket(&v, &a);
    // Joined before the next ASSERT, which returns from the test on failure: destroying a thread
    // that is still joinable ends the whole program.
    release.join();
    ASSERT_EQ(result, 1) << r.reader.m_errorText.toStdString();
    const QList<QString> lines = r.reader.GetFrameList();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[Attempt 1/2]Warning ! Application has failed to locate frame 1 ")));
    EXPECT_EQ(lines[1],
        QStringLiteral("Warning ! Application had to eject/reload the clip while processing frame number: 1"));
    CPacket *p = Reader::filled(r.reader.GetStream(0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_sourceRef1, 1);
}

} // namespace

namespace
{

TEST(RemoteClip, RereadRefillsThePacketInPlace)
{
    Unit u;
    ASSERT_TRUE(u.start(5, 4, 2, false)); // JPEG 2000, 1080 25p
    Reader r;
    ASSERT_TRUE(r.open(u, QStringLiteral("Z4_HD"), 40, 49));
    ASSERT_TRUE(r.reader.FindStreams(true));
    bool v = false, a = false;
    ASSERT_EQ(r.reader.ReadPacket(&v, &a), 1);
    CPacket *p = Reader::filled(r.reader.GetStream(0));
    ASSERT_NE(p, nullptr);
    const int64_t number = p->m_frameNumber;
    ASSERT_EQ(p->m_sourceRef1, 40);
    // The encoder holds the packet; the unit now serves other bytes there.
    p->setInUse(true);
    // Wiped so that a re-read that does nothing cannot pass the comparison below.
    std::memset(p->data(), 0, p->dataSize());
    // A re-read must not move the import on, so the position is kept here and compared afterwards.
    const int64_t next = r.reader.m_nextField;
    const int64_t frame = r.reader.m_remoteFrame;
    QString error;
    v = a = false;
    // The field to fetch comes from the packet, 40 here, not from the reader's own position, which
    // has already moved past it.
    ASSERT_EQ(r.reader.ReadDevicePacket(&v, &a, p, error), 1) << error.toStdString();
    EXPECT_TRUE(v);
    EXPECT_FALSE(a) << "no sound on a re-read";
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(p->data()), int(p->dataSize())), blockOf(40, false));
    // The packet keeps its number and its claim, so its place in the frame order and its holder do
    // not change.
    EXPECT_EQ(p->m_frameNumber, number);
    EXPECT_TRUE(p->isInUse());
    EXPECT_EQ(r.reader.m_nextField, next);
    EXPECT_EQ(r.reader.m_remoteFrame, frame);
    const QList<QString> lines = r.reader.GetFrameList();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("Warning ! Application had to eject/reload the clip while processing "
                                       "field/frame number: 40 [jp2 error]"));
}

} // namespace

} // namespace remoteclip_test_unit

#include "clipsource.h"

#include <QTemporaryDir>

namespace remoteclip_test_unit {

namespace
{

TEST(RemoteClip, ResumesFromKeptFilesThenReadsOnFromTheUnit)
{
    Unit u;
    ASSERT_TRUE(u.start(5, 4, 2, false)); // JPEG 2000, 1080 25p
    Reader r;
    ASSERT_TRUE(r.open(u, QStringLiteral("Z4_HD"), 0, 4));
    ASSERT_TRUE(r.reader.FindStreams(true));

    // Two kept frames: sound then picture, each indexed with 32-byte entries.
    QTemporaryDir resume;
    // The index names are this whole name with an ending added, extension included.
    const QString kept = resume.filePath(QStringLiteral("CLIP0001.mov"));
    QByteArray data, audioIdx = clipsourcetest::idxHeader(true), videoIdx = clipsourcetest::idxHeader(true);
    QList<QByteArray> sounds, pictures;
    for (int i = 0; i < 2; ++i) {
        sounds << clipsourcetest::frameBytes(i, 40);
        pictures << clipsourcetest::frameBytes(100 + i, 300);
        // Each index entry is made before its bytes are appended, because data.size() is then the
        // offset. With 40 sound and 300 picture bytes the offsets are 0 and 40 for frame 0, and
        // 340 and 380 for frame 1.
        audioIdx += clipsourcetest::idxEntry(quint64(data.size()), quint32(i), 40, true);
        data += sounds.last();
        videoIdx += clipsourcetest::idxEntry(quint64(data.size()), quint32(i), 300, true);
        data += pictures.last();
    }
    ASSERT_TRUE(clipsourcetest::writeBytes(kept, data));
    ASSERT_TRUE(clipsourcetest::writeBytes(kept + ".aud.idx", audioIdx));
    ASSERT_TRUE(clipsourcetest::writeBytes(kept + ".vid.idx", videoIdx));

    // Only the file name of the second argument is looked up, in the resume folder; its own
    // directory need not exist.
    EXPECT_TRUE(r.reader.OpenResumeFiles(resume.path(), QStringLiteral("/elsewhere/CLIP0001.mov")));
    // Mode 1 is replay from an indexed file, 2 replay from MXF tracks and 0 no replay. The return
    // value alone does not tell, as it is true without kept files too.
    ASSERT_EQ(r.reader.m_resumeMode, 1) << r.reader.m_errorText.toStdString();
    for (int i = 0; i < 2; ++i) {
        bool v = false, a = false;
        ASSERT_EQ(r.reader.ReadPacket(&v, &a), 1) << r.reader.m_errorText.toStdString();
        EXPECT_TRUE(v && a);
        CPacket *p = r.reader.m_videoQueue.PacketOfFrame(i);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(p->data()), int(p->dataSize())), pictures[i]);
        CPacket *s = Reader::filled(r.reader.GetStream(1));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(s->data()), int(s->dataSize())), sounds[i]);
        // Both queues are emptied by hand so that the next round sees only its own picture and
        // sound.
        r.reader.RemoveVideoPacket(i);
        r.reader.GetStream(1)->Flush();
    }
    // Replayed frames move the position as if the unit had served them, so that reading goes on at
    // field 2 without a gap or a repeat.
    EXPECT_EQ(r.reader.m_nextField, 2);
    EXPECT_EQ(r.reader.m_remoteFrame, 2);
    // The kept frames are used up: the unit serves field 2 on.
    bool v = false, a = false;
    ASSERT_EQ(r.reader.ReadPacket(&v, &a), 1) << r.reader.m_errorText.toStdString();
    // The switch happens inside the call: the read that finds the kept frames used up already
    // delivers a frame from the unit.
    EXPECT_EQ(r.reader.m_resumeMode, 0);
    CPacket *p = Reader::filled(r.reader.GetStream(0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_sourceRef1, 2);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(p->data()), int(p->dataSize())), blockOf(2, false));
    EXPECT_EQ(u.unit.lastGoto(), 2);
}

TEST(RemoteClip, ResumeFilesThatAreNotThere)
{
    QTemporaryDir resume;
    // Ten bytes of x have the right name but are no MXF file.
    ASSERT_TRUE(clipsourcetest::writeBytes(resume.filePath(QStringLiteral("x.vid.mxf")), QByteArray(10, 'x')));
    struct Case {
        const char *path;
        bool warned;
    } cases[] = {
        { "/elsewhere/CLIP0001.mov", false }, // no kept file
        { "/elsewhere/..", false },           // not a plain name
        { "/elsewhere/x.vid.mxf", true },     // a kept track that does not open
    };
    for (const Case &c : cases) {
        // A new reader for each case, so that a warning cannot carry over to the next.
        CMediaFile reader;
        reader.Init();
        // Having nothing to resume from is not a failure, so the result is true in all three
        // cases; the mode and the message tell them apart.
        EXPECT_TRUE(reader.OpenResumeFiles(resume.path(), QLatin1String(c.path)));
        EXPECT_EQ(reader.m_resumeMode, 0) << c.path;
        EXPECT_EQ(!reader.m_errorText.isEmpty(), c.warned) << c.path;
    }
}

} // namespace

} // namespace remoteclip_test_unit

#include "../../mxf/mxf_testutil.h"
#include "mxf/AS_DCP.h"

#include <QFile>

namespace remoteclip_test_unit {

namespace
{

// Returns the frames written, for comparison with what is replayed. An empty list means that some
// step failed, Finalize included, as the file is not complete before it.
QList<QByteArray> writeJp2kTrack(const QString &path, int units)
{
    QList<QByteArray> frames;
    ASDCP::JP2K::PictureDescriptor d = mxftest::makeJP2KDesc(64, 48, ASDCP::Rational(25, 1));
    ASDCP::JP2K::MXFWriter w;
    if (w.OpenWrite(QFile::encodeName(path).constData(), mxftest::makeInfo(ASDCP::LS_MXF_SMPTE), d)
        != ASDCP::RESULT_OK)
        return {};
    for (int i = 0; i < units; ++i) {
        std::vector<byte_t> f = mxftest::makeFrame(ui32_t(i), 300);
        ASDCP::JP2K::FrameBuffer fb;
        // SetData only points the buffer at f, so f has to live until WriteFrame is done. Size
        // then sets how much of it is filled, which is separate from its capacity.
        fb.SetData(f.data(), ui32_t(f.size()));
        fb.Size(ui32_t(f.size()));
        if (w.WriteFrame(fb) != ASDCP::RESULT_OK)
            return {};
        frames << QByteArray(reinterpret_cast<const char *>(f.data()), int(f.size()));
    }
    return w.Finalize() == ASDCP::RESULT_OK ? frames : QList<QByteArray>();
}

QList<QByteArray> writePcmTrack(const QString &path, int units)
{
    ASDCP::PCM::AudioDescriptor d = mxftest::makeAudioDesc(2, ASDCP::Rational(25, 1));
    // The size follows from the descriptor, and each generated frame fills it completely. Unlike
    // the picture buffer above, this one owns its memory, so the bytes are copied in.
    const ui32_t size = ASDCP::PCM::CalcFrameBufferSize(d);
    ASDCP::PCM::MXFWriter w;
    QList<QByteArray> written;
    if (w.OpenWrite(QFile::encodeName(path).constData(), mxftest::makeInfo(ASDCP::LS_MXF_SMPTE), d)
        != ASDCP::RESULT_OK)
        return written;
    for (int n = 0; n < units; ++n) {
        QByteArray f = clipsourcetest::frameBytes(n, int(size));
        ASDCP::PCM::FrameBuffer fb(size);
        std::memcpy(fb.Data(), f.constData(), size);
        fb.Size(size);
        if (w.WriteFrame(fb) != ASDCP::RESULT_OK)
            return {};
        written << f;
    }
    return w.Finalize() == ASDCP::RESULT_OK ? written : QList<QByteArray>();
}

TEST(RemoteClip, ResumesFromKeptMxfTracks)
{
    for (bool stereo : { false, true }) {
        Unit u;
        ASSERT_TRUE(u.start(5, 4, 2, false, stereo)); // JPEG 2000, 1080 25p
        Reader r;
        ASSERT_TRUE(r.open(u, QStringLiteral("Z4_HD"), 0, 4));
        ASSERT_TRUE(r.reader.FindStreams(true));
        ASSERT_EQ(r.reader.m_media.dual3d, stereo ? 1 : 0);
        QTemporaryDir resume;
        const QString video = resume.filePath(QStringLiteral("CLIP0001.vid.mxf"));
        // Two frames; in 3D the second frame lacks its second picture.
        const QList<QByteArray> pictures = writeJp2kTrack(video, stereo ? 3 : 2);
        // Two sound units in both runs. In 3D pictures 0 and 1 make up frame 0 and picture 2
        // stands alone, so it is the missing picture, not missing sound, that ends the replay.
        const QList<QByteArray> sounds = writePcmTrack(resume.filePath(QStringLiteral("CLIP0001.aud.mxf")), 2);
        ASSERT_FALSE(pictures.isEmpty());
        ASSERT_FALSE(sounds.isEmpty());
        EXPECT_TRUE(r.reader.OpenResumeFiles(resume.path(), QStringLiteral("CLIP0001.vid.mxf")));
        ASSERT_EQ(r.reader.m_resumeMode, 2) << r.reader.m_errorText.toStdString();

        bool v = false, a = false;
        // Called directly instead of through ReadPacket, which would turn to the unit once the
        // tracks are used up and so hide the 0 expected below.
        ASSERT_EQ(r.reader.ReadResumedPacket(&v, &a), 1) << r.reader.m_errorText.toStdString();
        EXPECT_TRUE(v && a);
        const int perFrame = stereo ? 2 : 1;
        for (int i = 0; i < perFrame; ++i) {
            CPacket *p = r.reader.m_videoQueue.PacketOfFrame(i);
            ASSERT_NE(p, nullptr) << i;
            EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(p->data()), int(p->dataSize())), pictures[i]);
        }
        CPacket *s = Reader::filled(r.reader.GetStream(1));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(s->data()), int(s->dataSize())), sounds[0]);
        // The first frame's sound must be gone, or the later check that no sound is left would
        // find it.
        r.reader.GetStream(1)->Flush();
        const int second = r.reader.ReadResumedPacket(&v, &a);
        if (!stereo) {
            EXPECT_EQ(second, 1);
            CPacket *p = r.reader.m_videoQueue.PacketOfFrame(1);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(p->data()), int(p->dataSize())), pictures[1]);
            EXPECT_EQ(r.reader.ReadResumedPacket(&v, &a), 0) << "the kept tracks are used up";
        } else {
            EXPECT_EQ(second, 0) << "a pair without its second picture ends the replay";
            EXPECT_EQ(r.reader.m_videoQueue.PacketOfFrame(2), nullptr) << "its first picture was taken back";
            EXPECT_EQ(Reader::filled(r.reader.GetStream(1)), nullptr) << "and its sound";
        }
        // Counts whole frames only. The 3D frame taken back is not counted, so the position stays
        // at frame 1 for the unit to deliver.
        EXPECT_EQ(r.reader.m_remoteFrame, stereo ? 1 : 2);
    }
}

} // namespace

namespace
{

TEST(RemoteClip, StereoscopicPictureGetsAnEmptyDual)
{
    Unit u;
    ASSERT_TRUE(u.start(5, 4, 2, false, true)); // 3D JPEG 2000, 1080 25p
    Reader r;
    ASSERT_TRUE(r.open(u, QStringLiteral("Z4_HD"), 0, 4));
    ASSERT_TRUE(r.reader.FindStreams(true));
    u.unit.state().status[4] = 0;
    bool v = false, a = false;
    ASSERT_EQ(r.reader.ReadPacket(&v, &a), 1) << r.reader.m_errorText.toStdString();
    EXPECT_EQ(r.reader.m_media.dual3d, 1);
    CStream *V = r.reader.GetStream(0);
    CPacket *picture = nullptr, *dual = nullptr;
    // The picture and its dual carry the same source reference, so only their size tells them
    // apart.
    for (CPacket &p : V->m_packets) {
        if (p.m_sourceRef1 != 0)
            continue;
        if (p.dataSize() > 0)
            picture = &p;
        else
            dual = &p;
    }
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(dual, nullptr);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(picture->data()), int(picture->dataSize())),
        blockOf(0, true));
    // A 3D frame takes two consecutive frame numbers, the picture first and then its dual.
    EXPECT_EQ(dual->m_frameNumber, picture->m_frameNumber + 1);
    EXPECT_FALSE(picture->isInUse()) << "released once its dual exists";
    CPacket *s = Reader::filled(r.reader.GetStream(1));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(int(s->dataSize()), kSound) << "a picture's own sound only";
}

} // namespace

namespace
{

// An encoder worker re-reads a 3D frame it holds: the picture packet stays
// its own (still claimed), and the empty dual is left for the worker to fill
// (not claimed), in the field path as in the picture path.
TEST(RemoteClip, RereadOfAStereoscopicFrameLeavesThePictureClaimedAndTheDualFree)
{
    struct Case {
        const char *name;
        int standard;
        // What the picture packet must hold after the re-read: two blocks for an interlaced frame,
        // 1344 bytes, and one block of 672 for a progressive one.
        QByteArray picture;
    } cases[] = {
        {"1080 50i", 5, blockOf(0, true) + blockOf(1, true)},
        {"1080 25p", 4, blockOf(0, true)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Unit u;
        // No sound tracks, so the test is about the picture and its dual alone.
        ASSERT_TRUE(u.start(5, c.standard, 0, false, true));
        Reader r;
        ASSERT_TRUE(r.open(u, QStringLiteral("Z4_HD"), 0, 4));
        ASSERT_TRUE(r.reader.FindStreams(true));
        bool v = false, a = false;
        ASSERT_EQ(r.reader.ReadPacket(&v, &a), 1) << r.reader.m_errorText.toStdString();
        CStream *V = r.reader.GetStream(0);
        CPacket *picture = V->PacketOfFrame(0);
        CPacket *dual = V->PacketOfFrame(1);
        ASSERT_NE(picture, nullptr);
        ASSERT_NE(dual, nullptr);
        ASSERT_FALSE(dual->isInUse());
        // The worker holds the picture; the unit now serves the bytes again.
        picture->setInUse(true);
        // Cleared so that the comparison proves the bytes were fetched again.
        std::memset(picture->data(), 0, picture->dataSize());
        QString error;
        v = a = false;
        ASSERT_EQ(r.reader.ReadDevicePacket(&v, &a, picture, error), 1) << error.toStdString();
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(picture->data()), int(picture->dataSize())), c.picture);
        EXPECT_TRUE(picture->isInUse()) << "still the worker's";
        // Compares pointers: the re-read must keep the dual that already exists, not queue a
        // second one under the same number.
        ASSERT_EQ(V->PacketOfFrame(1), dual);
        EXPECT_FALSE(dual->isInUse()) << "free for the worker to fill";
        EXPECT_EQ(dual->dataSize(), 0u);
        EXPECT_FALSE(dual->m_pending);
        EXPECT_TRUE(dual->m_readerFlag);
    }
}

} // namespace

} // namespace remoteclip_test_unit
