// MXF clip sources: track kinds by name and by essence, JPEG 2000 frames and
// field pairs, long-GOP frame buffers travelling with their packets, PCM
// narrowed from 24 bits, the end of the track, and track files of other
// writers (FFmpeg's muxers, other mastering tools' layouts).

#include "clipsource.h"

#include "../../media/media_testclips.h"
#include "../../mxf/mxf_layout.h"
#include "mediafile/myfile.h"
#include "mxf/AS_DCP_AVC.h"
#include "mxf/AS_DCP_VC1.h"
#include "settings/utils.h"

namespace mxfclip_test_unit {

using namespace clipsourcetest;
using namespace mediafiletest;

namespace
{

// Frame i is made from its index and the common base, so a test can tell by position which frame a
// reader has returned. The QByteArray constructor with a pointer and a length copies the bytes, so
// the result does not depend on the vector f, which dies at the end of each round.
QList<QByteArray> codestreams(int count, int base = 300)
{
    QList<QByteArray> frames;
    for (int i = 0; i < count; ++i) {
        const std::vector<byte_t> f = mxftest::makeFrame(ui32_t(i), ui32_t(base));
        frames << QByteArray(reinterpret_cast<const char *>(f.data()), qsizetype(f.size()));
    }
    return frames;
}

// One list entry becomes one edit unit, so a field-coded track is written by passing layout 1, the
// height of a field and one entry per field: FieldPairs passes 8 entries at 50/1 with height 24
// for 4 pictures. The width is fixed at 64. A failure at open, write or finalise gives false, and
// callers assert on it before they open the file.
bool writeJp2k(const QString &path, const QList<QByteArray> &frames, ASDCP::Rational rate = {25, 1},
    ui8_t layout = 0, ui32_t height = 48, ASDCP::LabelSet_t labels = ASDCP::LS_MXF_SMPTE)
{
    ASDCP::JP2K::PictureDescriptor d = mxftest::makeJP2KDesc(64, height, rate);
    d.FrameLayout = layout;
    ASDCP::JP2K::MXFWriter w;
    if (w.OpenWrite(QFile::encodeName(path).constData(), mxftest::makeInfo(labels), d) != ASDCP::RESULT_OK)
        return false;
    // The entry is taken by value because SetData wants a writable pointer: data() detaches this
    // copy, so the caller's list keeps its bytes for the later comparison. The frame buffer does
    // not own the memory, so the copy has to live until WriteFrame has returned.
    for (QByteArray f : frames) {
        ASDCP::JP2K::FrameBuffer fb;
        fb.SetData(reinterpret_cast<byte_t *>(f.data()), ui32_t(f.size()));
        // SetData gives the buffer its capacity and leaves its size at zero; without this line the
        // writer would see an empty frame.
        fb.Size(ui32_t(f.size()));
        if (w.WriteFrame(fb) != ASDCP::RESULT_OK)
            return false;
    }
    // Finalize writes the index and the footer, so a track whose frames all went in still counts
    // as failed when this step fails.
    return w.Finalize() == ASDCP::RESULT_OK;
}

// 24-bit PCM at 25 edit units a second; unit n holds bytes counting from n.
QList<QByteArray> writePcm(const QString &path, int channels, int units, ui32_t rate = 48000,
    ASDCP::LabelSet_t labels = ASDCP::LS_MXF_SMPTE)
{
    // The edit rate is fixed at 25/1. At 48000 Hz a unit then holds 48000 / 25 = 1920 samples, and
    // with 2 channels of 3 bytes the buffer size is 11520 bytes.
    ASDCP::PCM::AudioDescriptor d = mxftest::makeAudioDesc(ui32_t(channels), ASDCP::Rational(25, 1), rate);
    const ui32_t size = ASDCP::PCM::CalcFrameBufferSize(d);
    ASDCP::PCM::MXFWriter w;
    QList<QByteArray> written;
    // Failure is reported as an empty list: here because nothing is written yet, further down by
    // dropping the units already collected. Callers therefore check the size or isEmpty() before
    // they index into the result.
    if (w.OpenWrite(QFile::encodeName(path).constData(), mxftest::makeInfo(labels), d) != ASDCP::RESULT_OK)
        return written;
    for (int n = 0; n < units; ++n) {
        QByteArray f = frameBytes(n, int(size));
        // The capacity is exactly one unit, the length that frameBytes was asked for, so the
        // memcpy below fills the buffer to its end.
        ASDCP::PCM::FrameBuffer fb(size);
        std::memcpy(fb.Data(), f.constData(), size);
        fb.Size(size);
        if (w.WriteFrame(fb) != ASDCP::RESULT_OK)
            return {};
        written << f;
    }
    return w.Finalize() == ASDCP::RESULT_OK ? written : QList<QByteArray>();
}

// Of each little-endian 24-bit sample the two upper bytes.
QByteArray narrowed(const QByteArray &pcm24)
{
    QByteArray out;
    // The low byte comes first in a little-endian sample and is skipped, so the bytes 01 02 03
    // give 02 03: 0x030201 becomes 0x0302, cut off and not rounded. The bound i + 2 leaves out an
    // incomplete sample at the end.
    for (int i = 0; i + 2 < pcm24.size(); i += 3)
        out.append(pcm24[i + 1]).append(pcm24[i + 2]);
    return out;
}

// The folder, clip description and reader of one case. The order of the members matters: folder
// takes its value from dir and so must be declared after it, and since destruction runs backwards,
// the reader is gone before the temporary folder is deleted.
struct MxfClip {
    QTemporaryDir dir;
    // A test may point this at another folder after construction, as the FFmpeg and the
    // refused-kind tests do to read files written elsewhere; open() and path() both follow it.
    QString folder = dir.path();
    KrvMedia media;
    CProfile prof = profile("JPEG 2000");
    CMediaFile reader;
    // Empty until open() assigns a whole new input, which also wipes fields a test has set on it
    // before. A test that needs its own flag on the input, such as interlaced in FieldPairs, has
    // to build the input and call Open itself.
    CMyInputSource in{QString(), false, QString()};

    // Opens `name` (in the clip folder) as the picture or sound track of a
    // database clip, or, with `kind` other than "Database", as a file.
    bool open(const QString &name, bool audioOnly, const QString &kind = QStringLiteral("Database"))
    {
        // Only the path is set here. Frame counts, video standard, stream type and channel count
        // must be in media before open() is called, because the input is built from media a few
        // lines below.
        if (audioOnly)
            media.audio_path = name;
        else
            media.video_path = name;
        in = databaseInput(folder, media);
        // The kind and the full path go in after databaseInput, whose result replaces the whole
        // input. The file name is thus given twice: relative to the folder in media, and as a full
        // path here.
        in.type = kind;
        in.file = folder + "/" + name;
        // Source type 3 is the MXF clip, the type that LocalJpeg2000FileBecomesAClip expects a
        // local file to end up with. FindStreams runs only when Open has succeeded; since both
        // results are folded into one bool, tests print m_errorText to tell what went wrong.
        return reader.Open(3, &in, &prof, audioOnly) && reader.FindStreams(true);
    }
    QString path(const QString &name) const { return folder + "/" + name; }
};

TEST(MxfClip, Jpeg2000FramesThenOneEndMarker)
{
    // The file-name tests come first: ".vid.mxf" wins over a format name.
    for (const char *name : {"clip.vid.mxf", "MPEG2 FOR DCINEMA clip.vid.mxf", "by essence.mxf"}) {
        // A fresh folder and reader for each name. The first name is recognised by its suffix, the
        // second carries the text of another format in front of that suffix, and the third has
        // neither, so the contents of the file must decide.
        MxfClip c;
        const QList<QByteArray> frames = codestreams(6);
        ASSERT_TRUE(writeJp2k(c.path(name), frames));
        // The count equals the frames written, so the read of frame 6, the first that does not
        // exist, fails exactly at the count and is taken for the end of the track.
        c.media.video_frames = 6;
        c.media.stream_type = 10;
        ASSERT_TRUE(c.open(name, false)) << name << ": " << c.reader.m_errorText.toStdString();
        EXPECT_EQ(c.reader.m_pMxfReader->Type(), FILE_MXF_JPEG2000) << name;
        const Output o = drainOutput(c.reader);
        EXPECT_EQ(o.result, 0) << name << ": " << o.error.toStdString();
        ASSERT_EQ(o.frames.size(), 6u) << name;
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(o.frames[size_t(i)], frames[i]) << name << " " << i;
            EXPECT_EQ(o.entries[size_t(i)].size, quint32(frames[i].size()));
        }
        EXPECT_EQ(o.endMarkers, 1);
        bool v = false, a = false;
        // A read after the end gives 0 once more and must not queue a second marker, so the count
        // of markers stays at 1.
        EXPECT_EQ(c.reader.ReadPacket(&v, &a), 0);
        EXPECT_EQ(countEndMarkers(c.reader), 1);
        c.reader.Close();
        EXPECT_EQ(c.reader.m_pMxfReader, nullptr);
    }
}

// Only a failed read exactly at the clip's frame count ends the track.
TEST(MxfClip, ReadFailureBeforeTheCountIsAnError)
{
    MxfClip c;
    ASSERT_TRUE(writeJp2k(c.path("clip.vid.mxf"), codestreams(5)));
    // Five frames are in the file but eight are promised. The read of frame 5 fails with three
    // still due, so it is an error: the five frames already delivered stay in the output, and no
    // end marker may suggest a complete track.
    c.media.video_frames = 8;
    ASSERT_TRUE(c.open("clip.vid.mxf", false));
    const Output o = drainOutput(c.reader);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.frames.size(), 5u);
    EXPECT_TRUE(o.error.startsWith("Error: ")) << o.error.toStdString();
    EXPECT_EQ(o.endMarkers, 0);
}

// A failed read at the clip's last frame ends the track. When the track
// itself lists that frame (its packet's length runs past the end of the
// file), the frames before it are the clip and the reader warns that the
// source held fewer whole frames than its index says; a description that
// counts one frame more than the track holds ends it without a word.
TEST(MxfClip, DamagedLastFrameEndsTheTrackWithAWarning)
{
    // Both cases write six frames. In the damaged one the failing read is that of frame 5, the
    // sixth packet, which the index still lists, so five frames come out; in the other it is that
    // of frame 6, which the track does not list, so all six come out.
    for (const bool damaged : { true, false }) {
        SCOPED_TRACE(damaged ? "last packet past the end" : "description one frame longer");
        MxfClip c;
        const QList<QByteArray> frames = codestreams(6);
        const QString path = c.path("clip.vid.mxf");
        ASSERT_TRUE(writeJp2k(path, frames));
        if (damaged) {
            // The damage is done to the finished file, after Finalize, so the index written for
            // six frames stays as it was.
            const QByteArray clean = tavrel::test::readAll(path);
            mxftest::Bytes bytes(clean.begin(), clean.end());
            mxftest::stretchLastIndexedPacket(bytes);
            mxftest::saveFile(QFile::encodeName(path).toStdString(), bytes);
        }
        c.media.video_frames = damaged ? 5 : 6;
        ASSERT_TRUE(c.open("clip.vid.mxf", false)) << c.reader.m_errorText.toStdString();
        const Output o = drainOutput(c.reader);
        EXPECT_EQ(o.result, 0) << o.error.toStdString();
        ASSERT_EQ(o.frames.size(), damaged ? 5u : 6u);
        for (size_t i = 0; i < o.frames.size(); ++i)
            EXPECT_EQ(o.frames[i], frames[int(i)]) << i;
        EXPECT_EQ(o.endMarkers, 1);
        // The warning comes through the same text as the errors while the result stays 0. Success
        // must therefore be read from the result and not from an empty text.
        EXPECT_EQ(o.error.toStdString(),
            damaged ? "Warning : Source file " + path.toStdString() +
                    " holds fewer whole frames than its index lists: its last frame is damaged and has been left out."
                    : std::string());
    }
}

// Field-coded tracks: frame n is edit units 2n and 2n + 1, one packet.
TEST(MxfClip, FieldPairs)
{
    // Either fact alone has to switch pairing on: standard 5 with an input not marked interlaced,
    // or a marked input with standard 4, which FieldPairWaitsForTwoFreeSlots shows to be read
    // frame by frame otherwise.
    struct Case {
        const char *name;
        int standard;
        int inputInterlaced;
    } cases[] = {{"interlaced_standard", 5, 0}, {"interlaced_input", 4, 1}};
    for (const Case &k : cases) {
        MxfClip c;
        const QList<QByteArray> fields = codestreams(8);
        ASSERT_TRUE(writeJp2k(c.path("clip.vid.mxf"), fields, {50, 1}, 1, 24));
        // The clip's count is in whole pictures, so eight fields make four; with 8 here the track
        // would end too early and the read would be an error.
        c.media.video_frames = 4;
        c.media.video_standard = k.standard;
        c.media.dual3d = 0;
        c.in.interlaced = k.inputInterlaced;
        c.media.video_path = "clip.vid.mxf";
        // Built by hand because open() would replace the input and lose the interlaced flag. Open
        // and FindStreams must then be called here in that order.
        CMyInputSource in = databaseInput(c.folder, c.media);
        in.interlaced = k.inputInterlaced;
        ASSERT_TRUE(c.reader.Open(3, &in, &c.prof, false)) << c.reader.m_errorText.toStdString();
        ASSERT_TRUE(c.reader.FindStreams(true));
        const Output o = drainOutput(c.reader);
        EXPECT_EQ(o.result, 0) << k.name << ": " << o.error.toStdString();
        ASSERT_EQ(o.frames.size(), 4u) << k.name;
        for (int n = 0; n < 4; ++n) {
            // The two codestreams stand one after the other with nothing between them, first field
            // first: frame 1 is fields 2 and 3, and its queue entry has the size of both together.
            EXPECT_EQ(o.frames[size_t(n)], fields[2 * n] + fields[2 * n + 1]) << k.name << " " << n;
            EXPECT_EQ(o.entries[size_t(n)].size, quint32(fields[2 * n].size() + fields[2 * n + 1].size()));
        }
        EXPECT_EQ(o.endMarkers, 1);
    }
}

// A field pair needs two free slots in the record; a progressive frame one.
TEST(MxfClip, FieldPairWaitsForTwoFreeSlots)
{
    // The same field-coded file is read in both rounds; only the standard in the description tells
    // the reader to take one edit unit or two.
    for (int standard : {5, 4}) {
        MxfClip c;
        ASSERT_TRUE(writeJp2k(c.path("clip.vid.mxf"), codestreams(4), {50, 1}, 1, 24));
        c.media.video_frames = 2;
        c.media.video_standard = standard;
        ASSERT_TRUE(c.open("clip.vid.mxf", false)) << c.reader.m_errorText.toStdString();
        CStream *s = c.reader.GetVideoStream();
        // With a limit of one there is exactly one free slot: enough for a progressive frame, too
        // few for a pair.
        s->setQueueLimit(1);
        ASSERT_EQ(s->FreeSlots(), 1);
        bool v = false, a = false;
        // The result 3 means that the read is held back for lack of room, and v stays false
        // because no picture came in; 1 means that a packet was stored. A pair must not be half
        // read into the single slot.
        EXPECT_EQ(c.reader.ReadPacket(&v, &a), standard == 5 ? 3 : 1) << standard;
        EXPECT_EQ(v, standard != 5);
    }
}

// A track named by a file input describes the picture: separate fields
// halve the edit rate (truncated), double the height, mark the input.
TEST(MxfClip, FileInputTakesTheDescriptor)
{
    // With numbers: 50/1 in fields gives 25, and 25/1 gives 12 because 12.5 is cut off, while the
    // height of 48 lines becomes 96. The progressive row keeps 24 and 48. The zeros in the last
    // row show that nothing is copied from the track for a database clip.
    struct Case {
        ASDCP::Rational rate;
        ui8_t layout;
        int rateNum, height, interlaced;
        const char *kind;
    } cases[] = {
        {{50, 1}, 1, 25, 96, 1, "File"},
        {{25, 1}, 1, 12, 96, 1, "File"},
        {{24, 1}, 0, 24, 48, 0, "File"},
        {{50, 1}, 1, 0, 0, 0, "Database"}, // the clip's description holds
    };
    for (const Case &k : cases) {
        MxfClip c;
        ASSERT_TRUE(writeJp2k(c.path("clip.vid.mxf"), codestreams(2), k.rate, k.layout));
        c.media.video_frames = 1;
        ASSERT_TRUE(c.open("clip.vid.mxf", false, QString::fromLatin1(k.kind))) << c.reader.m_errorText.toStdString();
        EXPECT_EQ(c.reader.m_media.frame_rate_num, k.rateNum) << k.rate.Numerator << " " << k.kind;
        EXPECT_EQ(c.reader.m_source.clip.m_entry.m_media.video_height, k.height);
        // The width is not doubled with the height: a file input gets the track's 64. A height of
        // 0 in the table marks the row where the descriptor is left alone, so the width stays 0 as
        // well.
        EXPECT_EQ(c.reader.m_source.clip.m_entry.m_media.video_width, k.height ? 64 : 0);
        EXPECT_EQ(c.reader.m_source.interlaced, k.interlaced);
    }
}

// A JPEG 2000 track opened as a local file becomes an MXF clip when its
// video decoder is set up: FFmpeg's input stays for the encoder set-up, the
// frame count is the track's (field pairs halve it).
TEST(MxfClip, LocalJpeg2000FileBecomesAClip)
{
    for (ui8_t layout : {ui8_t(0), ui8_t(1)}) {
        MxfClip c;
        const QString path = c.path("track.mxf");
        ASSERT_TRUE(writeJp2k(path, codestreams(8), {50, 1}, layout, 24));
        CMyInputSource in = inputFor(path, QStringLiteral("25.00"));
        in.clip.m_entry.m_folder = c.folder;
        in.clip.m_entry.m_media.video_path = QStringLiteral("track.mxf");
        // The file starts as source type 0, and the checks below expect 3 once OpenVideoDecoder
        // has run. The three calls build on one another, so the order Open, FindStreams,
        // OpenVideoDecoder has to be kept.
        ASSERT_TRUE(c.reader.Open(0, &in, &c.prof, false)) << c.reader.m_errorText.toStdString();
        ASSERT_TRUE(c.reader.FindStreams(true)) << c.reader.m_errorText.toStdString();
        ASSERT_TRUE(c.reader.OpenVideoDecoder()) << int(layout) << ": " << c.reader.m_errorText.toStdString();
        EXPECT_EQ(c.reader.m_sourceType, 3);
        EXPECT_NE(c.reader.m_pVideoInput, nullptr);
        ASSERT_NE(c.reader.m_pMxfReader, nullptr);
        EXPECT_EQ(c.reader.m_pMxfReader->Type(), FILE_MXF_JPEG2000);
        // Eight edit units are 8 pictures in the progressive case and 4 in the field case, and the
        // expected values are 7 and 3, so the number set here equals the index of the last
        // picture.
        EXPECT_EQ(c.reader.m_media.video_frames, layout ? 3 : 7);
        c.reader.CloseCodecs();
        c.reader.Close();
    }
}

// The same read can go two ways. A packet that is not to be encoded needs room in the output
// queue, while one for the encoder stays in the stream's record. Filling the output queue first
// separates the two: only the second kind of read may then go on.
TEST(MxfClip, EncodedJpeg2000StaysForTheEncoders)
{
    MxfClip c;
    const QList<QByteArray> frames = codestreams(3);
    ASSERT_TRUE(writeJp2k(c.path("clip.vid.mxf"), frames));
    c.media.video_frames = 3;
    ASSERT_TRUE(c.open("clip.vid.mxf", false));
    CStream *s = c.reader.GetVideoStream();
    // Not encoded: a full output queue holds the read back.
    CStream &out = c.reader.m_videoQueue;
    // One slot is left free and the read is still expected to be held back, so a queue counts as
    // full before its last slot is taken. The fillers are packets of one byte.
    while (out.FreeSlots() > 1)
        ASSERT_TRUE(out.StorePacket(out.FindFreeSlot(), "x", 1, 0, 0, false, false, false, true, nullptr, -1, 0));
    bool v = false, a = false;
    EXPECT_EQ(c.reader.ReadPacket(&v, &a), 3);
    // A read that is held back must not use up the frame. The next frame is still 0, which is why
    // frame 0 can be found in the record after the second read.
    EXPECT_EQ(s->m_nextFrame, 0);
    // Encoded: the packet stays in the record, to be decoded.
    s->m_bEncode = true;
    ASSERT_EQ(c.reader.ReadPacket(&v, &a), 1);
    CPacket *p = s->PacketOfFrame(0);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->isInUse());
    EXPECT_EQ(p->m_pending, 1);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(p->data()), qsizetype(p->dataSize())), frames[0]);
}

// MPEG-2, AVC and VC-1 frames keep their frame buffer object, which goes
// with the packet into the output queue.
TEST(MxfClip, LongGopFrameBuffersTravelWithThePackets)
{
    QTemporaryDir work;
    QList<mediatest::Unit> mpeg2, avc;
    ASSERT_TRUE(mediatest::gopFiveUnits(work.path(), mpeg2, avc));
    const QList<mediatest::Unit> vc1 = mediatest::vc1Stream("IPPPPKPPPP");
    // The first five names carry a format text that gives the kind; the last three do not, so the
    // reader must find it from the essence. The table holds pointers to the unit lists above,
    // which outlive it.
    struct Case {
        const char *name;
        const QList<mediatest::Unit> *units;
        int type;
    } cases[] = {
        {"MPEG2 FOR DCINEMA.mxf", &mpeg2, FILE_MXF_MPEG2},
        {"MPEG2 FOR VESTALINE.mxf", &mpeg2, FILE_MXF_MPEG2},
        {"H264 FOR VESTALINE.mxf", &avc, FILE_MXF_AVC},
        {"H264 FOR DCINEMA.mxf", &avc, FILE_MXF_AVC},
        {"VC-1 FOR VESTALINE.mxf", &vc1, FILE_MXF_VC1},
        {"by essence m2v.mxf", &mpeg2, FILE_MXF_MPEG2},
        {"by essence avc.mxf", &avc, FILE_MXF_AVC},
        {"by essence vc1.mxf", &vc1, FILE_MXF_VC1},
    };
    for (const Case &k : cases) {
        MxfClip c;
        const QString path = c.path(k.name);
        bool written = false;
        // Each kind is written with the library's own writer, frame buffer and descriptor classes,
        // so the contents agree with the type expected from the name.
        if (k.type == FILE_MXF_MPEG2)
            written = mediatest::writeLongGop<ASDCP::MPEG2::MXFWriter, ASDCP::MPEG2::FrameBuffer,
                ASDCP::MPEG2::VideoDescriptor>(path, *k.units, ASDCP::LS_MXF_SMPTE);
        else if (k.type == FILE_MXF_AVC)
            written = mediatest::writeLongGop<ASDCP::AVC::MXFWriter, ASDCP::AVC::FrameBuffer,
                ASDCP::AVC::VideoDescriptor>(path, *k.units, ASDCP::LS_MXF_SMPTE);
        else
            written = mediatest::writeLongGop<ASDCP::VC1::MXFWriter, ASDCP::VC1::FrameBuffer,
                ASDCP::VC1::VideoDescriptor>(path, *k.units, ASDCP::LS_MXF_SMPTE);
        ASSERT_TRUE(written) << k.name;
        c.media.video_frames = int(k.units->size());
        ASSERT_TRUE(c.open(k.name, false)) << k.name << ": " << c.reader.m_errorText.toStdString();
        EXPECT_EQ(c.reader.m_pMxfReader->Type(), k.type) << k.name;
        int64_t next = 0;
        int result = 1;
        // The limit of 1000 reads is a guard: a reader that went on returning 1 without reaching
        // the end would leave the loop with result 1 and fail the check below instead of hanging
        // the test.
        for (int step = 0; step < 1000 && result == 1; ++step) {
            bool v = false, a = false;
            result = c.reader.ReadPacket(&v, &a);
            // One read may bring several packets into the output queue, or none, so the inner loop
            // takes out whatever is ready, in frame order from next on. Removing each packet gives
            // its slot back.
            for (CPacket *p; (p = c.reader.m_videoQueue.PacketOfFrame(next)) != nullptr; ++next) {
                const mediatest::Unit &u = (*k.units)[int(next)];
                EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(p->data()), qsizetype(p->dataSize())), u.bytes)
                    << k.name << " " << next;
                // Looks at the pointer that belongs to the track's kind. Equal bytes alone would
                // not show that the frame buffer, with facts such as the frame type, has come
                // along with the packet.
                const bool hasBuffer = k.type == FILE_MXF_MPEG2 ? bool(p->m_pMpeg2Frame)
                    : k.type == FILE_MXF_AVC                    ? bool(p->m_pAvcFrame)
                                                                : bool(p->m_pVc1Frame);
                EXPECT_TRUE(hasBuffer) << k.name << " " << next;
                if (k.type == FILE_MXF_MPEG2 && p->m_pMpeg2Frame) {
                    EXPECT_EQ(int(p->m_pMpeg2Frame->FrameType()), u.type == 1 ? 1 : 2);
                }
                c.reader.RemoveVideoPacket(next);
            }
        }
        EXPECT_EQ(result, 0) << k.name << ": " << c.reader.m_errorText.toStdString();
        EXPECT_EQ(next, k.units->size()) << k.name;
        EXPECT_EQ(countEndMarkers(c.reader), 1) << k.name;
        // No packet of the record keeps a frame buffer.
        CStream *s = c.reader.GetVideoStream();
        // The buffers are handed over, not shared. A pointer left in any slot of the record would
        // keep a frame alive after its packet has left the output queue.
        for (int i = 0; i < CStream::kSlots; ++i)
            EXPECT_FALSE(s->PacketAt(i)->m_pMpeg2Frame || s->PacketAt(i)->m_pAvcFrame || s->PacketAt(i)->m_pVc1Frame);
    }
}

// 24-bit sound becomes 16-bit when the clip's stream type says so, or, for
// any other stream type, when the track's descriptor does.
TEST(MxfClip, PcmWidthsAndChannels)
{
    // All rows expect narrowing, since writePcm makes 24-bit samples. They differ in the file
    // name, in the stream type and in the channel count, which runs from 2 to 16.
    struct Case {
        const char *name;
        int streamType;
        int channels;
        bool narrow;
    } cases[] = {
        {"clip.aud.mxf", 11, 2, true},
        {"clip_aud.mxf", 7, 2, true},
        {"clip.a.mxf", 12, 2, true},
        {"foreign six.mxf", 0, 6, true},     // by essence; width from the descriptor
        {"foreign sixteen.aud.mxf", 3, 16, true},
    };
    for (const Case &k : cases) {
        MxfClip c;
        const QList<QByteArray> units = writePcm(c.path(k.name), k.channels, 4);
        ASSERT_EQ(units.size(), 4) << k.name;
        // A unit is 1920 samples of 3 bytes per channel, 11520 bytes for two channels. After
        // narrowing it is 1920 * 2 * 2 = 7680, the size the stream must announce once it is open.
        ASSERT_EQ(units[0].size(), 1920 * 3 * k.channels);
        c.media.audio_frames = 4;
        c.media.audio_tracks = k.channels;
        c.media.stream_type = k.streamType;
        ASSERT_TRUE(c.open(k.name, true)) << k.name << ": " << c.reader.m_errorText.toStdString();
        EXPECT_EQ(c.reader.GetStream(0)->m_audioBytesPerFrame, 1920 * 2 * k.channels);
        const Output o = drainOutput(c.reader);
        EXPECT_EQ(o.result, 0) << k.name << ": " << o.error.toStdString();
        // The units are joined because the output holds the sound as one run of bytes, without the
        // borders between the units.
        QByteArray expected;
        for (const QByteArray &u : units)
            expected += k.narrow ? narrowed(u) : u;
        EXPECT_EQ(o.audio.size(), expected.size()) << k.name;
        // Compared as a plain bool, so a mismatch prints the name of the case and not two buffers
        // of up to 245760 bytes; the size check before it tells a short result from a wrong one.
        EXPECT_TRUE(o.audio == expected) << k.name;
        // The end of a sound track puts no marker among the counted ones; it shows in m_bEndQueued
        // instead.
        EXPECT_EQ(o.endMarkers, 0);
        EXPECT_TRUE(c.reader.m_bEndQueued);
    }
}

TEST(MxfClip, UnservedKindsFailNamingFileAndKind)
{
    MxfClip c;
    ASSERT_FALSE(writePcm(c.path("hi.mxf"), 2, 2, 96000).isEmpty());
    ASSERT_FALSE(writePcm(c.path("hi.aud.mxf"), 2, 2, 96000).isEmpty());
    ASSERT_TRUE(writeBytes(c.path("junk.mxf"), QByteArray(4000, 'j')));
    // Sound at 96 kHz is refused with and without the track suffix in the name. A file of 4000
    // equal letters and a file that was not written at all both give the kind "unknown".
    struct Case {
        const char *name;
        const char *kind;
    } cases[] = {{"hi.mxf", "96 kHz"}, {"hi.aud.mxf", "96 kHz"}, {"junk.mxf", "unknown"}, {"none.mxf", "unknown"}};
    for (const Case &k : cases) {
        MxfClip d;
        // Every case has a reader of its own, so an error text left by the case before cannot
        // satisfy the checks; only the folder with the files is shared.
        d.folder = c.folder;
        d.media.audio_frames = 1;
        EXPECT_FALSE(d.open(k.name, true)) << k.name;
        EXPECT_TRUE(d.reader.m_errorText.startsWith("Error: ")) << d.reader.m_errorText.toStdString();
        EXPECT_TRUE(d.reader.m_errorText.contains(d.path(k.name))) << d.reader.m_errorText.toStdString();
        EXPECT_TRUE(d.reader.m_errorText.contains(QLatin1String(k.kind))) << d.reader.m_errorText.toStdString();
    }
}

// Track files of other writers.

TEST(MxfClip, FFmpegFiles)
{
    QTemporaryDir dir;
    // Returns the path even when FFmpeg fails. The check is an EXPECT because an ASSERT leaves by
    // a plain return, which does not compile in a lambda that returns a value.
    const auto make = [&](const char *name, const QStringList &args, int frames) {
        const QString path = dir.filePath(name);
        // The order is FFmpeg's: args come after the input and so apply to the output, and the
        // output path has to be last.
        QStringList all{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-frames:v", QString::number(frames)};
        all << args << path;
        EXPECT_TRUE(tavrel::test::ffmpegOrFail(all));
        return path;
    };
    // One frame of MPEG-2 OP-Atom reads as FFmpeg's demuxer takes it out.
    const QString one = make("one.mxf", {"-c:v", "mpeg2video", "-f", "mxf_opatom"}, 1);
    const QString es = dir.filePath("one.m2v");
    // The reference is taken with stream copy, so no picture is encoded again and the bytes can be
    // compared exactly with what the reader delivers.
    ASSERT_TRUE(tavrel::test::ffmpegOrFail({"-i", one, "-c", "copy", "-f", "mpeg2video", es}));
    {
        MxfClip c;
        c.folder = dir.path();
        c.media.video_frames = 1;
        ASSERT_TRUE(c.open("one.mxf", false)) << c.reader.m_errorText.toStdString();
        const Output o = drainOutput(c.reader);
        EXPECT_EQ(o.result, 0) << o.error.toStdString();
        ASSERT_EQ(o.frames.size(), 1u);
        EXPECT_EQ(o.frames[0], tavrel::test::readAll(es));
        EXPECT_EQ(o.endMarkers, 1);
    }
    // Clip-wrapped OP-Atom and OP1a are refused at open with a text.
    for (const QString &path : {make("many.mxf", {"-c:v", "mpeg2video", "-f", "mxf_opatom"}, 10),
             make("op1a.mxf", {"-c:v", "mpeg2video", "-f", "mxf"}, 10),
             make("j2k.mxf", {"-c:v", "jpeg2000", "-f", "mxf_opatom"}, 3)}) {
        // The one-frame file above was made with the same muxer as many.mxf and still opens: when
        // a clip has a single frame, the packet around the whole clip is also the packet of that
        // frame. With more frames this no longer holds.
        MxfClip c;
        c.folder = dir.path();
        c.media.video_frames = 10;
        EXPECT_FALSE(c.open(QFileInfo(path).fileName(), false)) << path.toStdString();
        EXPECT_TRUE(c.reader.m_errorText.startsWith("Error: ")) << c.reader.m_errorText.toStdString();
        EXPECT_TRUE(c.reader.m_errorText.contains(path)) << c.reader.m_errorText.toStdString();
    }
}

// OP-Atom files as other mastering tools lay them out.
TEST(MxfClip, OtherMasteringToolsLayouts)
{
    using mxftest::Layout;
    struct Case {
        const char *name;
        bool sound;
        int channels;
        ASDCP::LabelSet_t labels;
        Layout layout;
    };
    // Sets the five fields in which the rows differ and leaves the others at their defaults; cbr
    // is set later from the kind of essence.
    const auto layout = [](ui32_t kag, ui32_t ber, ui32_t dark, byte_t version, size_t perSegment) {
        Layout l;
        l.kag = kag;
        l.berBytes = ber;
        l.darkSets = dark;
        l.opVersion = version;
        l.entriesPerSegment = perSegment;
        return l;
    };
    // Picture and sound are both covered with SMPTE and with Interop labels. The same label set is
    // passed on to the writer of the source file, so the essence and the rebuilt file start from
    // the same labels.
    const Case cases[] = {
        {"j2k_smpte_ber8_dark_kag512", false, 0, ASDCP::LS_MXF_SMPTE, layout(512, 8, 2, 0x02, 3)},
        {"j2k_interop_ber4", false, 0, ASDCP::LS_MXF_INTEROP, layout(1, 4, 0, 0x01, 0)},
        {"j2k_smpte_ber4_dark_segments", false, 0, ASDCP::LS_MXF_SMPTE, layout(256, 4, 1, 0x02, 2)},
        {"pcm6_smpte_ber8_dark", true, 6, ASDCP::LS_MXF_SMPTE, layout(512, 8, 1, 0x02, 0)},
        {"pcm16_interop_ber4", true, 16, ASDCP::LS_MXF_INTEROP, layout(1, 4, 0, 0x01, 0)},
        {"pcm16_smpte_ber8", true, 16, ASDCP::LS_MXF_SMPTE, layout(1, 8, 3, 0x02, 0)},
    };
    for (const Case &k : cases) {
        MxfClip c;
        const ui32_t n = 5;
        // The essence is first written with the library's writer, then taken apart into n packets
        // and put together again in the layout of the row. What should come out is thus known, and
        // only the wrapping is foreign.
        const QString source = c.path("source.mxf");
        QList<QByteArray> expected;
        if (k.sound) {
            // The source has 24-bit samples and the reader delivers 16-bit ones, so the expected
            // units are narrowed before the comparison.
            for (const QByteArray &u : writePcm(source, k.channels, int(n), 48000, k.labels))
                expected << narrowed(u);
        } else {
            expected = codestreams(int(n));
            ASSERT_TRUE(writeJp2k(source, expected, {24, 1}, 0, 48, k.labels));
        }
        ASSERT_EQ(expected.size(), int(n)) << k.name;
        mxftest::SourceFile src = mxftest::takeSource(QFile::encodeName(source).toStdString(), n);
        ASSERT_EQ(src.packets.size(), n) << k.name;
        Layout l = k.layout;
        // PCM units at 25 a second all have the same size, while JPEG 2000 frames are compressed
        // and may differ, so only the sound rows ask for cbr.
        l.cbr = k.sound;
        // The n entries are all alike, because neither a JPEG 2000 frame nor a PCM unit depends on
        // its neighbours.
        const std::vector<mxftest::LayoutEntry> entries(n, mxftest::LayoutEntry{0, 0, 0x80});
        const QString name = QString::fromLatin1(k.name) + ".mxf";
        mxftest::saveFile(QFile::encodeName(c.path(name)).toStdString(), mxftest::buildFile(src, entries, l));
        c.media.video_frames = int(n);
        c.media.audio_frames = int(n);
        c.media.audio_tracks = k.channels;
        // With stream type 0 and a name without a track suffix, the reader has to find the kind
        // and the sample width in the file itself.
        c.media.stream_type = 0;
        ASSERT_TRUE(c.open(name, k.sound)) << k.name << ": " << c.reader.m_errorText.toStdString();
        const Output o = drainOutput(c.reader);
        EXPECT_EQ(o.result, 0) << k.name << ": " << o.error.toStdString();
        if (k.sound) {
            QByteArray all;
            for (const QByteArray &u : expected)
                all += u;
            EXPECT_TRUE(o.audio == all) << k.name;
        } else {
            ASSERT_EQ(o.frames.size(), size_t(n)) << k.name;
            for (ui32_t i = 0; i < n; ++i)
                EXPECT_EQ(o.frames[i], expected[int(i)]) << k.name << " " << i;
            EXPECT_EQ(o.endMarkers, 1);
        }
    }
}

} // namespace

} // namespace mxfclip_test_unit
