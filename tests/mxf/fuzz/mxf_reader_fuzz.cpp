// Feeds arbitrary bytes to the track-file readers through a byte source.
#include <cstring>

#include "AS_DCP.h"
#include "AS_DCP_AVC.h"
#include "AS_DCP_VC1.h"
#include "AS_DCP_internal.h"

using namespace ASDCP;

namespace {

// A read position over bytes it does not own: the constructor stores the caller's pointer and
// length, so the buffer must outlive the object. The fuzz entry point keeps one instance for all
// the readers it tries in turn.
class MemorySource : public Kumu::FileSource {
  const byte_t* m_Data;
  i64_t m_Size;
  i64_t m_Pos = 0;

 public:
  MemorySource(const byte_t* d, size_t n) : m_Data(d), m_Size(i64_t(n)) {}
  int Open() override {
    // Rewinding here lets the same source be opened again by the next reader, wherever the
    // previous one left the position.
    m_Pos = 0;
    return 0;
  }
  ui32_t Read(byte_t* buf, ui32_t count) override {
    // Seek accepts positions beyond the end, so this test has to come before the subtraction
    // below. A negative difference would turn into a huge size_t in memcpy.
    if (m_Pos >= m_Size)
      return 0;
    // A request that runs past the end is cut short: with 10 bytes, position 8 and count 4, two
    // bytes are copied and 2 is returned.
    i64_t n = std::min<i64_t>(count, m_Size - m_Pos);
    std::memcpy(buf, m_Data + m_Pos, size_t(n));
    m_Pos += n;
    return ui32_t(n);
  }
  i64_t Seek(i64_t p, int origin) override {
    // An origin that is neither SEEK_SET nor SEEK_CUR counts from the end. A negative target fails
    // and leaves the position as it was, while one past the end is stored.
    i64_t t = origin == SEEK_SET ? p : origin == SEEK_CUR ? m_Pos + p : m_Size + p;
    if (t < 0)
      return -1;
    m_Pos = t;
    return t;
  }
  i64_t Tell() override { return m_Pos; }
  void Close() override {}
};

void quiet(const char*) {}

template <class Reader, class Buffer>
void exercise(const Reader& r, Buffer& fb) {
  // Return codes are ignored, so a failed read does not stop the calls after it.
  for (ui32_t i = 0; i < 12; ++i)
    r.ReadFrame(i, fb);
  // The largest ui32_t frame number probes index arithmetic near the top of the range.
  r.ReadFrame(0xFFFFFFFFu, fb);
  Kumu::fpos_t pos;
  ui32_t len;
  r.LocateFrame(5, pos, len);
  WriterInfo info;
  r.FillWriterInfo(info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetLogSink(quiet);
  MemorySource src(data, size);
  {
    JP2K::MXFReader r;
    if (r.OpenRead("", &src).Success()) {
      JP2K::FrameBuffer fb(1 << 16);
      exercise(r, fb);
      JP2K::PictureDescriptor d;
      r.FillPictureDescriptor(d);
    }
  }
  {
    MPEG2::MXFReader r;
    if (r.OpenRead("", &src).Success()) {
      MPEG2::FrameBuffer fb(1 << 16);
      exercise(r, fb);
      ui32_t key;
      r.FindFrameGOPStart(3, key);
      r.ReadFrameGOPStart(7, fb);
      MPEG2::VideoDescriptor d;
      r.FillVideoDescriptor(d);
    }
  }
  {
    AVC::MXFReader r;
    if (r.OpenRead("", &src).Success()) {
      AVC::FrameBuffer fb(1 << 16);
      exercise(r, fb);
      ui32_t key;
      r.FindFrameGOPStart(3, key);
      r.ReadFrameGOPStart(7, fb);
      AVC::VideoDescriptor d;
      r.FillVideoDescriptor(d);
    }
  }
  {
    VC1::MXFReader r;
    if (r.OpenRead("", &src).Success()) {
      VC1::FrameBuffer fb(1 << 16);
      exercise(r, fb);
      ui32_t key;
      r.FindFrameGOPStart(3, key);
      r.ReadFrameGOPStart(7, fb);
      VC1::VideoDescriptor d;
      r.FillVideoDescriptor(d);
    }
  }
  {
    PCM::MXFReader r;
    if (r.OpenRead("", &src).Success()) {
      PCM::AudioDescriptor d;
      r.FillAudioDescriptor(d);
      PCM::FrameBuffer fb(1 << 16);
      exercise(r, fb);
    }
  }
  // Type detection runs on the same bytes even when none of the readers above could open them.
  EssenceType_t t;
  EssenceType("", t, &src);
  return 0;
}
