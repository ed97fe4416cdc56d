// The frame calls: defaults, open flags, setters on the wrong kind of frame,
// component types, files.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <string>

#include "jp2k_internal.h"
#include "jp2k_testutil.h"

namespace jp2k_frame_test_unit {

using namespace jp2ktest;

namespace {

// With 0 levels there is a single resolution, which keeps the test streams small. Ssiz holds the
// bit depth minus one, so 9 means 10 bits, and ssiz must have as many entries as xrsiz.
Header flat(std::vector<int> xrsiz)
{
    Header x;
    x.width = 1280;
    x.height = 720;
    x.levels = 0;
    x.xrsiz = xrsiz;
    x.ssiz.assign(xrsiz.size(), 9);
    return x;
}

// A file that can't be opened gives an empty result, which the size checks of the caller then
// catch.
Bytes readFile(const std::string &p)
{
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), {});
}

} // namespace

TEST(Jp2kFrame, DefaultsAfterCreate)
{
    jp2k_frame *f = jp2k_frame_create();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->addExtraSot, 1);
    EXPECT_EQ(f->addTlm, 1);
    EXPECT_EQ(f->addPlm, 1);
    // 0 is a valid file descriptor, so a frame without a file has to hold -1.
    EXPECT_EQ(f->fd, -1);
    EXPECT_EQ(f->capacity, 2000000);
    EXPECT_EQ(f->destFrameType, jp2k_J2C);
    EXPECT_EQ(jp2k_frame_get_prog_order(f), jp2k_CPRL);
    EXPECT_EQ(jp2k_frame_get_cblk_size(f), 1);
    EXPECT_EQ(jp2k_frame_get_wavelet(f), 3);
    EXPECT_EQ(f->guardBits, 1);
    jp2k_frame_destroy(f);

    // The getters accept a null frame and answer with fixed values. These are not the defaults of
    // a fresh frame: the code-block size is 4 here against 1 above, while the wavelet is 3 both
    // ways.
    EXPECT_EQ(jp2k_frame_get_prog_order(nullptr), 5);
    EXPECT_EQ(jp2k_frame_get_cblk_size(nullptr), 4);
    EXPECT_EQ(jp2k_frame_get_wavelet(nullptr), 3);
    EXPECT_EQ(jp2k_frame_get_color_xform(nullptr), 0);
    EXPECT_EQ(jp2k_frame_get_width(nullptr), 0);
    EXPECT_EQ(jp2k_frame_get_bitdepth(nullptr), 0);
}

TEST(Jp2kFrame, UnknownOpenFlag)
{
    jp2k_frame *f = jp2k_frame_create();
    uint8_t buf[512];
    testing::internal::CaptureStderr();
    // Flag 0 opens for reading and 1 for writing; 2 is the first value past them. The inner cause
    // is printed before the outer failure, and both lines come from the same function.
    EXPECT_EQ(jp2k_frame_open_memory(f, buf, sizeof buf, 2), JP2K_EINVAL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "JP2K::Error::jp2k_frame_open_memory()::Open flag 2 not supported.\n"
              "JP2K::Error::jp2k_frame_open_memory()::Failed to open J2C memory buffer.\n");
    jp2k_frame_destroy(f);
}

// One frame object serves both halves: it is opened for reading, closed, and opened again for
// writing. The first half shows the setters refused because of the frame's direction, the second
// shows them refused because of their values.
TEST(Jp2kFrame, SettersNeedAWritingFrame)
{
    Bytes cs = codestream(flat({1, 2, 2}));
    jp2k_frame *f = jp2k_frame_create();
    ASSERT_EQ(jp2k_frame_open_memory(f, cs.data(), int(cs.size()), 0), 0);
    // The stream's Ssiz of 9 comes back as a depth of 10.
    EXPECT_EQ(jp2k_frame_get_bitdepth(f), 10);
    EXPECT_EQ(jp2k_frame_get_width(f), 1280);
    EXPECT_EQ(jp2k_frame_get_height(f), 720);
    EXPECT_EQ(jp2k_frame_get_sampling_factor(f), jp2k_HD_422);
    testing::internal::CaptureStderr();
    EXPECT_EQ(jp2k_frame_set_sampling_factor(f, jp2k_HD_422), JP2K_EFAIL);
    EXPECT_EQ(jp2k_frame_set_dest_add_PLM(f, 0), JP2K_EFAIL);
    EXPECT_EQ(jp2k_frame_put_component(f, cs.data(), int(cs.size()), jp2k_HD_Y), JP2K_EFAIL);
    std::string err = testing::internal::GetCapturedStderr();
    // All three refused calls print, but the text of the first one alone is compared; the other
    // two are checked by their return codes.
    EXPECT_EQ(err.substr(0, err.find('\n') + 1),
              "JP2K::Error::jp2k_frame_set_sampling_factor()::Destination is not write-only.\n");
    jp2k_frame_close(f);

    Bytes out(4096);
    ASSERT_EQ(jp2k_frame_open_memory(f, out.data(), int(out.size()), 1), 0);
    testing::internal::CaptureStderr();
    // Reading accepts more than writing does: a mono codestream can be opened, but mono can't be
    // set as the sampling factor of a writing frame. Source and destination types also differ,
    // with JP2 refused as a source and raw frames refused as a destination.
    EXPECT_EQ(jp2k_frame_set_sampling_factor(f, jp2k_HD_MONO), JP2K_EINVAL);
    EXPECT_EQ(jp2k_frame_set_src_frame_type(f, jp2k_JP2), JP2K_EINVAL);
    EXPECT_EQ(jp2k_frame_set_dest_frame_type(f, jp2k_ADV2x2_RAW), JP2K_EINVAL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "JP2K::Error::jp2k_frame_set_sampling_factor()::Sampling factor 2 not supported.\n"
              "JP2K::Error::jp2k_frame_set_src_frame_type()::Frame type 2 not supported.\n"
              "JP2K::Error::jp2k_frame_set_dest_frame_type()::Frame type 3 not supported.\n");
    EXPECT_EQ(jp2k_frame_set_sampling_factor(f, jp2k_HD_444), 0);
    // The component count follows from the sampling factor at once, before any component has been
    // put.
    EXPECT_EQ(f->components, 3);
    testing::internal::CaptureStderr();
    // Closing is the step that builds the codestream, so missing components show up here as an
    // error code. The messages are captured just to keep them out of the test output.
    EXPECT_EQ(jp2k_frame_close(f), JP2K_EFAIL) << "nothing was put";
    testing::internal::GetCapturedStderr();
    jp2k_frame_destroy(f);
}

TEST(Jp2kFrame, ComponentTypesAgainstTheCodestream)
{
    Bytes mono = codestream(flat({1}));
    // jp2k_frame_get_component is not told how large the output is, so the buffer has to have the
    // full JP2K_FRAME_BUFFER_SIZE. The _n variant takes the size and checks it.
    Bytes out(JP2K_FRAME_BUFFER_SIZE);
    jp2k_frame *f = jp2k_frame_create();
    ASSERT_EQ(jp2k_frame_open_memory(f, mono.data(), int(mono.size()), 0), 0);
    testing::internal::CaptureStderr();
    // Failures of the get calls return 0, not a negative code. Component numbers in the text count
    // from 0, so Cr is component 2, which a stream with one component lacks.
    EXPECT_EQ(jp2k_frame_get_component(f, out.data(), jp2k_HD_Cr), 0);
    EXPECT_EQ(jp2k_frame_get_component(f, out.data(), 0), 0);
    EXPECT_EQ(jp2k_frame_get_component(f, out.data(), 6), 0);
    EXPECT_EQ(jp2k_frame_get_component_n(f, out.data(), out.size(), 6), 0);
    // One byte less than needed is refused. Y of a mono stream is the complete codestream, so the
    // size needed is mono.size(), which is also what the successful call below returns.
    EXPECT_EQ(jp2k_frame_get_component_n(f, out.data(), mono.size() - 1, jp2k_HD_Y), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "JP2K::Error::jp2k_frame_get_component()::Asked to extract invalid component (2) from file "
              "with 1 components.\n"
              "JP2K::Error::jp2k_frame_get_component()::Asked to extract invalid component type (0).\n"
              "JP2K::Error::jp2k_frame_get_component()::Asked to extract invalid component type (6).\n"
              "JP2K::Error::jp2k_frame_get_component_n()::Asked to extract invalid component type (6).\n"
              "JP2K::Error::jp2k_frame_get_component_n()::Allocated size (" +
                  std::to_string(mono.size() - 1) + ") too small to store complete frame (" +
                  std::to_string(mono.size()) + " bytes)\n");
    EXPECT_EQ(jp2k_frame_get_component(f, out.data(), jp2k_HD_Y), int(mono.size()));
    jp2k_frame_close(f);

    Bytes three = codestream(flat({1, 2, 2}));
    ASSERT_EQ(jp2k_frame_open_memory(f, three.data(), int(three.size()), 0), 0);
    // The type asks for all three components together and is not tied to small pictures: this one
    // is 1280 x 720.
    int n = jp2k_frame_get_component(f, out.data(), jp2k_SD_YCbCr);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), three) << "all three components, as they came";
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
}

TEST(Jp2kFrame, Files)
{
    QTemporaryDir dir;
    std::string in = dir.filePath("in.j2c").toStdString();
    std::string outPath = dir.filePath("out.j2c").toStdString();
    Bytes three = codestream(flat({1, 2, 2}));
    {
        // The inner scope closes the stream, which flushes the bytes to disk before the frame
        // opens the same path.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char *>(three.data()), std::streamsize(three.size()));
    }
    jp2k_frame *f = jp2k_frame_create();
    int fd = jp2k_frame_open(f, in.c_str(), 0);
    EXPECT_GE(fd, 0);
    Bytes y(JP2K_FRAME_BUFFER_SIZE), cbcr(JP2K_FRAME_BUFFER_SIZE);
    // The component is written into the full-size buffer first, and the vector is then cut down to
    // the returned length. A failed call returns 0 and leaves the vector empty.
    y.resize(size_t(jp2k_frame_get_component(f, y.data(), jp2k_HD_Y)));
    cbcr.resize(size_t(jp2k_frame_get_component(f, cbcr.data(), jp2k_HD_CbCr)));
    EXPECT_EQ(jp2k_frame_close(f), 0);
    ASSERT_FALSE(y.empty());

    // A writing frame on a file writes the codestream there at close.
    fd = jp2k_frame_open(f, outPath.c_str(), 1);
    EXPECT_GE(fd, 0);
    jp2k_frame_set_src_frame_type(f, jp2k_J2C);
    jp2k_frame_set_sampling_factor(f, jp2k_HD_422);
    // Both segments are on by default. Left on, they would add to the length worked out below.
    jp2k_frame_set_dest_add_TLM(f, 0);
    jp2k_frame_set_dest_add_PLM(f, 0);
    ASSERT_EQ(jp2k_frame_put_component(f, y.data(), int(y.size()), jp2k_HD_Y), 0);
    ASSERT_EQ(jp2k_frame_put_component(f, cbcr.data(), int(cbcr.size()), jp2k_HD_CbCr), 0);
    // For a writing frame a positive result of close is the number of bytes written, whereas
    // closing the reading frame above gave 0.
    int n = jp2k_frame_close(f);
    ASSERT_GT(n, 0);
    Bytes written = readFile(outPath);
    EXPECT_EQ(int(written.size()), n);
    // The COM segment takes 42 bytes: 2 for the marker, 4 for its length and registration fields
    // and 36 of text. The second tile-part header takes 14: 12 for SOT and 2 for SOD. Together the
    // output is 56 bytes longer than the input.
    EXPECT_EQ(written.size(), three.size() + 2 + 4 + 36 + 14) << "COM and a second tile-part header";

    std::string missing = dir.filePath("none.j2c").toStdString();
    testing::internal::CaptureStderr();
    // The two directions report a bad path differently: reading gives the library's own
    // JP2K_ESTAT, writing gives the negated errno value.
    EXPECT_EQ(jp2k_frame_open(f, missing.c_str(), 0), JP2K_ESTAT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "JP2K::Error::jp2k_frame_open_read()::Could not stat file " + missing + "\n" +
                  "JP2K::Error::jp2k_frame_open()::Failed to open file " + missing + ".\n");
    std::string noDir = dir.filePath("no/such/out.j2c").toStdString();
    testing::internal::CaptureStderr();
    EXPECT_EQ(jp2k_frame_open(f, noDir.c_str(), 1), -ENOENT);
    testing::internal::GetCapturedStderr();
    jp2k_frame_close(f);
    jp2k_frame_destroy(f);
}

} // namespace jp2k_frame_test_unit
