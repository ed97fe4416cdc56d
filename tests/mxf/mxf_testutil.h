// Helpers shared by the MXF library tests.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AS_DCP.h"
#include "AS_DCP_internal.h"

namespace mxftest {

// A private folder removed with its contents at the end of the test.
class TempDir {
  std::string m_Path;

 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/tavrel-mxf-XXXXXX";
    char* p = mkdtemp(tmpl);
    m_Path = p ? p : "/tmp";
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + m_Path + "'";
    // The status is read but ignored: a failed removal does not fail the test.
    if (system(cmd.c_str()) != 0) {
    }
  }
  // Only joins the names and creates nothing. The path is of use while this object lives, since
  // the destructor removes the folder.
  std::string file(const std::string& name) const { return m_Path + "/" + name; }
  const std::string& path() const { return m_Path; }
};

// Deterministic frame contents: every frame differs in size and bytes.
inline std::vector<byte_t> makeFrame(ui32_t index, ui32_t base_size) {
  // Index 0 adds nothing, index 1 adds 37 and index 3 adds 111 % 101 = 10. As 37 and 101 share no
  // factor, the first 101 indexes all give different sizes.
  std::vector<byte_t> v(base_size + (index * 37) % 101);
  // The index enters only through the seed, and base_size does not enter at all, so cutting a
  // frame short leaves the same leading bytes.
  ui32_t x = 2166136261u ^ index;
  for (auto& b : v) {
    x = x * 16777619u + 12345u;
    // The top byte is taken because the low bits of a multiply-and-add generator repeat after
    // short periods.
    b = byte_t(x >> 24);
  }
  // These four bytes are the same for every index, so frames differ only after them. Shorter
  // frames are left alone to keep the writes in bounds.
  if (v.size() >= 4) {  // looks like a codestream start to sniffers
    v[0] = 0xFF;
    v[1] = 0x4F;
    v[2] = 0xFF;
    v[3] = 0x51;
  }
  return v;
}

// Both UUIDs are fixed, running from 0xA0 to 0xAF and from 0x10 to 0x1F, so files made with this
// info share one asset UUID and cannot be told apart by it.
inline ASDCP::WriterInfo makeInfo(ASDCP::LabelSet_t labels) {
  ASDCP::WriterInfo info;
  info.CompanyName = "Velmora Labs, Inc.";
  info.ProductName = "Tavrel";
  info.ProductVersion = "5.2.11";
  info.LabelSetType = labels;
  for (int i = 0; i < 16; ++i) {
    info.ProductUUID[i] = byte_t(0xA0 + i);
    info.AssetUUID[i] = byte_t(0x10 + i);
  }
  return info;
}

inline ASDCP::JP2K::PictureDescriptor makeJP2KDesc(ui32_t width, ui32_t height, ASDCP::Rational edit_rate) {
  ASDCP::JP2K::PictureDescriptor d;
  d.EditRate = edit_rate;
  d.SampleRate = edit_rate;
  d.StoredWidth = width;
  d.StoredHeight = height;
  // The pixel dimensions serve as an unreduced ratio, for example 2048/1080.
  d.AspectRatio = ASDCP::Rational(i32_t(width), i32_t(height));
  d.Rsize = 3;
  d.Xsize = width;
  d.Ysize = height;
  // A tile as large as the image means a single tile per frame.
  d.XTsize = width;
  d.YTsize = height;
  d.Csize = 3;
  for (auto& c : d.ImageComponents) {
    c.Ssize = 11;
    c.XRsize = 1;
    c.YRsize = 1;
  }
  d.CodingStyleDefault.Scod = 1;
  d.CodingStyleDefault.SGcod.ProgressionOrder = 4;
  d.CodingStyleDefault.SGcod.NumberOfLayers[1] = 1;
  d.CodingStyleDefault.SGcod.MultiCompTransform = 1;
  // A width of 2048 still gets 5 levels; only wider pictures get 6.
  d.CodingStyleDefault.SPcod.DecompositionLevels = width > 2048 ? 6 : 5;
  d.CodingStyleDefault.SPcod.CodeblockWidth = 3;
  d.CodingStyleDefault.SPcod.CodeblockHeight = 3;
  // N decomposition levels give N + 1 resolutions, hence the <=. With 5 levels, entries 0 to 5 are
  // filled, the first with 0x77 and the others with 0x88. The level count must be set before this
  // loop.
  for (int i = 0; i <= d.CodingStyleDefault.SPcod.DecompositionLevels; ++i)
    d.CodingStyleDefault.SPcod.PrecinctSize[i] = byte_t(i == 0 ? 0x77 : 0x88);
  d.QuantizationDefault.Sqcd = 0x22;
  // Has to agree with the number of SPqcd entries filled below.
  d.QuantizationDefault.SPqcdLength = 6;
  for (int i = 0; i < 6; ++i)
    d.QuantizationDefault.SPqcd[i] = byte_t(0x80 + i);
  return d;
}

// Picture descriptor of the long-GOP kinds (MPEG-2, H.264, VC-1).
template <class VDesc>
VDesc makeVideoDesc(ASDCP::Rational edit_rate = ASDCP::Rational(25, 1)) {
  VDesc d;
  d.EditRate = edit_rate;
  // Takes the numerator alone, so a rate of 25/1 gives 25; pass rates whose denominator is 1.
  d.FrameRate = ui32_t(edit_rate.Numerator);
  d.SampleRate = edit_rate;
  d.FrameLayout = 0;
  d.StoredWidth = 320;
  d.StoredHeight = 240;
  d.AspectRatio = ASDCP::Rational(4, 3);
  d.ComponentDepth = 8;
  d.HorizontalSubsampling = 2;
  d.VerticalSubsampling = 2;
  d.ColorSiting = 3;
  d.CodedContentType = 1;
  d.LowDelay = true;
  d.BitRate = 4000000;
  d.ProfileAndLevel = 0x7A;
  return d;
}

// Sound descriptor of 24-bit PCM.
inline ASDCP::PCM::AudioDescriptor makeAudioDesc(ui32_t channels, ASDCP::Rational edit, ui32_t rate = 48000) {
  ASDCP::PCM::AudioDescriptor d;
  // SampleRate holds the edit rate, that is frames per second; the audio sampling frequency goes
  // into AudioSamplingRate.
  d.SampleRate = edit;
  d.AudioSamplingRate = ASDCP::Rational(i32_t(rate), 1);
  d.Locked = 0;
  d.ChannelCount = channels;
  d.QuantizationBits = 24;
  // Three bytes for each 24-bit sample: two channels give 6 bytes per sample group, and at 48000
  // Hz an AvgBps of 288000, counted in bytes.
  d.BlockAlign = channels * 3;
  d.AvgBps = channels * 3 * rate;
  d.LinkedTrackID = 1;
  return d;
}

// Index entries and header of a finished file, read through the library's
// own reader base.
struct FileView {
  ASDCP::h__Reader reader;
  // Call this before entries() or objects(). The index is loaded only if the header opened, and
  // the first failure is what the caller gets.
  ASDCP::Result_t open(const std::string& path) {
    ASDCP::Result_t r = reader.OpenMXFRead(path.c_str());
    if (r.Success())
      r = reader.InitMXFIndex();
    return r;
  }
  // Joins the entries of all footer segments, in the order the segments are held, into one copied
  // list.
  std::vector<ASDCP::MXF::IndexEntry> entries() const {
    std::vector<ASDCP::MXF::IndexEntry> all;
    for (const auto& seg : reader.m_FooterPart.m_Segments)
      all.insert(all.end(), seg->IndexEntryArray.begin(), seg->IndexEntryArray.end());
    return all;
  }
  // The cast is unchecked, so T must be the class that belongs to `type`. The reader keeps
  // ownership of the objects, and the pointers are valid only while this view and its reader live.
  template <class T>
  std::vector<T*> objects(ASDCP::MDD_t type) const {
    std::vector<T*> out;
    ASDCP::UL key(ASDCP::Dict::ul(type));
    for (const auto& o : reader.m_HeaderPart.m_Objects)
      if (o->m_Key == key)
        out.push_back(static_cast<T*>(o.get()));
    return out;
  }
};

// A file that cannot be opened gives an empty vector, just as an empty file does.
inline std::vector<byte_t> readFile(const std::string& path) {
  std::vector<byte_t> v;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f)
    return v;
  byte_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    v.insert(v.end(), buf, buf + n);
  fclose(f);
  return v;
}

// Small track files of our writers, `n` frames of makeFrame bytes: JPEG 2000
// at 2K 24p, 2-channel 24-bit PCM at 24 edit units a second, and long-GOP
// kinds where every frame is an I frame of its own GOP (kept in stored
// order).
inline std::string writeSmallJP2K(const TempDir& dir, ui32_t n, const char* name = "src_j2k.mxf") {
  // Failures here are recorded with EXPECT, which does not stop the helper, so the path is
  // returned even when writing went wrong.
  std::string path = dir.file(name);
  ASDCP::JP2K::MXFWriter w;
  EXPECT_EQ(w.OpenWrite(path.c_str(), makeInfo(ASDCP::LS_MXF_SMPTE), makeJP2KDesc(2048, 1080, ASDCP::Rational(24, 1))),
            ASDCP::RESULT_OK);
  for (ui32_t i = 0; i < n; ++i) {
    std::vector<byte_t> f = makeFrame(i, 300);
    ASDCP::JP2K::FrameBuffer fb;
    // The buffer is pointed at f's bytes, so f is declared first and outlives fb. The used size is
    // set separately on the next line.
    fb.SetData(f.data(), ui32_t(f.size()));
    fb.Size(ui32_t(f.size()));
    EXPECT_EQ(w.WriteFrame(fb), ASDCP::RESULT_OK);
  }
  EXPECT_EQ(w.Finalize(), ASDCP::RESULT_OK);
  return path;
}

inline std::string writeSmallPCM(const TempDir& dir, ui32_t n, const char* name = "src_pcm.mxf") {
  std::string path = dir.file(name);
  ASDCP::PCM::AudioDescriptor d = makeAudioDesc(2, ASDCP::Rational(24, 1));
  ui32_t size = ASDCP::PCM::CalcFrameBufferSize(d);
  ASDCP::PCM::MXFWriter w;
  EXPECT_EQ(w.OpenWrite(path.c_str(), makeInfo(ASDCP::LS_MXF_SMPTE), d), ASDCP::RESULT_OK);
  for (ui32_t i = 0; i < n; ++i) {
    std::vector<byte_t> f = makeFrame(i, size);
    ASDCP::PCM::FrameBuffer fb(size);
    // Only the first `size` bytes are taken, which makes all frames equally long: 48000 / 24 * 2 *
    // 3 = 12000 bytes.
    std::memcpy(fb.Data(), f.data(), size);
    fb.Size(size);
    EXPECT_EQ(w.WriteFrame(fb), ASDCP::RESULT_OK);
  }
  EXPECT_EQ(w.Finalize(), ASDCP::RESULT_OK);
  return path;
}

// Writer, FB and VDesc have to belong to the same essence kind. Unlike the two helpers above, this
// one writes Interop labels.
template <class Writer, class FB, class VDesc>
std::string writeSmallLongGOP(const TempDir& dir, const char* name, ui32_t n) {
  std::string path = dir.file(name);
  Writer w;
  EXPECT_EQ(w.OpenWrite(path.c_str(), makeInfo(ASDCP::LS_MXF_INTEROP), makeVideoDesc<VDesc>()), ASDCP::RESULT_OK);
  for (ui32_t i = 0; i < n; ++i) {
    std::vector<byte_t> f = makeFrame(i, 400);
    // The capacity is far above the largest frame, 400 + 100 bytes, so the copy fits.
    FB fb(2097152);
    std::memcpy(fb.Data(), f.data(), f.size());
    fb.Size(ui32_t(f.size()));
    // decltype names whatever type this buffer uses for its frame type, which lets one template
    // serve the different kinds.
    fb.FrameType(decltype(fb.FrameType())(1));
    fb.GOPStart(true);
    fb.ClosedGOP(true);
    EXPECT_EQ(w.WriteFrame(fb), ASDCP::RESULT_OK);
  }
  EXPECT_EQ(w.Finalize(), ASDCP::RESULT_OK);
  return path;
}

}  // namespace mxftest
