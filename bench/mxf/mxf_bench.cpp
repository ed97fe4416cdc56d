// Side-by-side timings of the MXF library:
//  1. wrapping 2 GiB of 1 MB JPEG 2000 frames into a track file, against
//     concatenating the same frame files with cat;
//  2. reading 1,000 frames of a track file in random order against reading
//     them in order.
// Usage: bench_mxf [work folder]. By default a new folder under /dev/shm,
// where disk write-back does not blur the comparison, else under /tmp.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "AS_DCP.h"

using namespace ASDCP;

namespace {

const ui32_t kFrameSize = 1 << 20;
const ui32_t kDistinctFrames = 256;
const ui32_t kWrapFrames = 2048;  // 2 GiB
const ui32_t kReadFrames = 1000;

// Both sides are timed until their output is on disk.
bool syncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return false;
  int rc = ::fsync(fd);
  ::close(fd);
  return rc == 0;
}

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string framePath(const std::string& dir, ui32_t i) {
  char name[32];
  snprintf(name, sizeof name, "/f%04u.j2c", i % kDistinctFrames);
  return dir + name;
}

bool readWhole(const std::string& path, JP2K::FrameBuffer& fb) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return false;
  ui32_t done = 0;
  while (done < fb.Capacity()) {
    ssize_t n = ::read(fd, fb.Data() + done, fb.Capacity() - done);
    if (n <= 0)
      break;
    done += ui32_t(n);
  }
  ::close(fd);
  fb.Size(done);
  return done > 0;
}

JP2K::PictureDescriptor desc() {
  JP2K::PictureDescriptor d;
  d.EditRate = d.SampleRate = Rational(24, 1);
  d.StoredWidth = d.Xsize = d.XTsize = 2048;
  d.StoredHeight = d.Ysize = d.YTsize = 1080;
  d.AspectRatio = Rational(2048, 1080);
  d.Csize = 3;
  return d;
}

double wrap(const std::string& dir, const std::string& out) {
  WriterInfo info;
  info.CompanyName = "Velmora Labs, Inc.";
  info.ProductName = "Tavrel";
  info.ProductVersion = "bench";
  info.LabelSetType = LS_MXF_SMPTE;
  JP2K::FrameBuffer fb(kFrameSize);
  double t0 = now();
  JP2K::MXFWriter w;
  if (w.OpenWrite(out.c_str(), info, desc()).Failure())
    return -1;
  for (ui32_t i = 0; i < kWrapFrames; ++i)
    if (!readWhole(framePath(dir, i), fb) || w.WriteFrame(fb).Failure())
      return -1;
  if (w.Finalize().Failure() || !syncFile(out))
    return -1;
  return now() - t0;
}

double catFrames(const std::string& dir, const std::string& out) {
  std::string list = dir + "/list.txt";
  FILE* f = fopen(list.c_str(), "w");
  for (ui32_t i = 0; i < kWrapFrames; ++i)
    fprintf(f, "%s\n", framePath(dir, i).c_str());
  fclose(f);
  std::string cmd = "xargs -a '" + list + "' cat > '" + out + "'";
  double t0 = now();
  if (system(cmd.c_str()) != 0 || !syncFile(out))
    return -1;
  return now() - t0;
}

double readFrames(const std::string& path, const std::vector<ui32_t>& order) {
  JP2K::MXFReader r;
  if (r.OpenRead(path.c_str()).Failure())
    return -1;
  JP2K::FrameBuffer fb(kFrameSize + 1024);
  double t0 = now();
  for (ui32_t n : order)
    if (r.ReadFrame(n, fb).Failure())
      return -1;
  return now() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  if (argc > 1) {
    dir = argv[1];
  } else {
    char shm[] = "/dev/shm/bench-mxf-XXXXXX";
    char tmp[] = "/tmp/bench-mxf-XXXXXX";
    const char* made = mkdtemp(shm);
    if (!made)
      made = mkdtemp(tmp);
    if (!made)
      return 1;
    dir = made;
  }
  // frame files: a codestream start and pseudo-random contents
  std::vector<byte_t> frame(kFrameSize);
  std::mt19937 rng(7);
  for (ui32_t i = 0; i < kDistinctFrames; ++i) {
    for (auto& b : frame)
      b = byte_t(rng());
    frame[0] = 0xFF;
    frame[1] = 0x4F;
    FILE* f = fopen(framePath(dir, i).c_str(), "wb");
    if (!f || fwrite(frame.data(), 1, frame.size(), f) != frame.size())
      return 1;
    fclose(f);
  }
  std::string mxf = dir + "/wrapped.mxf", cat = dir + "/cat.j2c";
  const double gib = double(kWrapFrames) * kFrameSize / double(1 << 30);
  double bestWrap = 1e9, bestCat = 1e9;
  for (int round = 0; round < 4; ++round) {
    // Alternate which side goes first, and remove each output before the
    // other side runs, so that both write into the same free memory.
    double c = 0, w = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (round % 2 == 0)) {
        c = catFrames(dir, cat);
        ::unlink(cat.c_str());
      } else {
        w = wrap(dir, mxf);
        ::unlink(mxf.c_str());
      }
    }
    if (c < 0 || w < 0) {
      fprintf(stderr, "wrap or cat failed\n");
      return 1;
    }
    printf("round %d: cat %.3f s (%.0f MiB/s), wrap %.3f s (%.0f MiB/s)\n", round, c, gib * 1024 / c, w,
           gib * 1024 / w);
    bestCat = std::min(bestCat, c);
    bestWrap = std::min(bestWrap, w);
  }
  printf("wrap 2 GiB: best cat %.3f s, best wrap %.3f s, wrap throughput / cat throughput = %.3f\n", bestCat,
         bestWrap, bestCat / bestWrap);

  if (wrap(dir, mxf) < 0)  // the file read below
    return 1;
  std::vector<ui32_t> inOrder(kReadFrames);
  for (ui32_t i = 0; i < kReadFrames; ++i)
    inOrder[i] = i;
  std::vector<ui32_t> shuffled = inOrder;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  std::vector<double> ins, randoms;
  for (int round = 0; round < 9; ++round) {
    // alternate which order goes first
    double a = 0, b = 0;
    if (round % 2) {
      b = readFrames(mxf, shuffled);
      a = readFrames(mxf, inOrder);
    } else {
      a = readFrames(mxf, inOrder);
      b = readFrames(mxf, shuffled);
    }
    if (a < 0 || b < 0) {
      fprintf(stderr, "read failed\n");
      return 1;
    }
    printf("round %d: in order %.3f s, random %.3f s\n", round, a, b);
    ins.push_back(a);
    randoms.push_back(b);
  }
  std::sort(ins.begin(), ins.end());
  std::sort(randoms.begin(), randoms.end());
  printf("read 1000 frames: best in order %.3f s, best random %.3f s, random / in order = %.3f "
         "(medians %.3f s and %.3f s: %.3f)\n",
         ins[0], randoms[0], randoms[0] / ins[0], ins[4], randoms[4], randoms[4] / ins[4]);
  std::string cmd = "rm -rf '" + dir + "'";
  printf("work folder: %s\n", dir.c_str());
  if (argc <= 1 && system(cmd.c_str()) != 0)
    return 1;
  return 0;
}
