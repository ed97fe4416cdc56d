// Side-by-side timings of the MXF library on real JPEG 2000 material:
//  1. wrapping DCI 2K codestreams (made by OpenJPEG here, 24 different
//     pictures cycled) into a track file, against concatenating the same
//     codestream files with cat; both until their output is on the device
//     (fsync is part of the measured time), in memory (/dev/shm) and on disk;
//  2. reading frames of a track file larger than read-ahead covers, in
//     random order against in order, with the file dropped from the page
//     cache before each side.
// Usage: bench_mxf [frames to wrap] [rounds] [disk folder]
#include <fcntl.h>
#include <openjpeg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AS_DCP.h"
#include "cinema2k.h"
#include "paired.h"

using namespace ASDCP;

namespace {

const ui32_t kPictures = 24;
const ui32_t kReadFrames = 1000;

bool syncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return false;
  int rc = ::fsync(fd);
  ::close(fd);
  return rc == 0;
}

std::string framePath(const std::string& dir, ui32_t i) {
  char name[32];
  snprintf(name, sizeof name, "/f%02u.j2c", i % kPictures);
  return dir + name;
}

ui32_t be16(const byte_t* p) { return ui32_t(p[0]) << 8 | p[1]; }
ui32_t be32(const byte_t* p) { return be16(p) << 16 | be16(p + 2); }

// The picture descriptor as an import fills it for a 24 fps progressive
// clip, with sizes, capabilities and components taken from the
// codestream's SIZ segment.
bool descriptorFromCodestream(const std::vector<byte_t>& cs, JP2K::PictureDescriptor& d) {
  if (cs.size() < 4 || cs[0] != 0xFF || cs[1] != 0x4F || cs[2] != 0xFF || cs[3] != 0x51)
    return false;
  const byte_t* s = cs.data() + 4;
  const ui32_t lsiz = be16(s);
  if (lsiz < 38 || cs.size() < 4 + lsiz)
    return false;
  d.EditRate = d.SampleRate = Rational(24, 1);
  d.Rsize = ui16_t(be16(s + 2));
  d.Xsize = be32(s + 4);
  d.Ysize = be32(s + 8);
  d.XOsize = be32(s + 12);
  d.YOsize = be32(s + 16);
  d.XTsize = be32(s + 20);
  d.YTsize = be32(s + 24);
  d.XTOsize = be32(s + 28);
  d.YTOsize = be32(s + 32);
  d.Csize = ui16_t(be16(s + 36));
  if (d.Csize == 0 || d.Csize > JP2K::MaxComponents || lsiz != 38 + 3u * d.Csize)
    return false;
  for (ui32_t c = 0; c < d.Csize; ++c) {
    d.ImageComponents[c].Ssize = s[38 + 3 * c];
    d.ImageComponents[c].XRsize = s[39 + 3 * c];
    d.ImageComponents[c].YRsize = s[40 + 3 * c];
  }
  d.StoredWidth = d.Xsize - d.XOsize;
  d.StoredHeight = d.Ysize - d.YOsize;
  d.AspectRatio = Rational(16, 9);
  return true;
}

// Seconds to wrap `frames` frames into `out` and get it onto the device.
double wrap(const std::vector<std::vector<byte_t>>& pictures, ui32_t frames,
            const JP2K::PictureDescriptor& desc, const std::string& dir, const std::string& out) {
  WriterInfo info;
  info.CompanyName = "Velmora Labs, Inc.";
  info.ProductName = "Tavrel";
  info.ProductVersion = "bench";
  info.LabelSetType = LS_MXF_SMPTE;
  JP2K::FrameBuffer fb(2 << 20);
  double t0 = benchutil::now();
  JP2K::MXFWriter w;
  if (w.OpenWrite(out.c_str(), info, desc).Failure())
    return -1;
  for (ui32_t i = 0; i < frames; ++i) {
    // Read from the frame file as the import does (the file is cached).
    int fd = ::open(framePath(dir, i).c_str(), O_RDONLY);
    if (fd < 0)
      return -1;
    const size_t want = pictures[i % kPictures].size();
    ssize_t n = ::read(fd, fb.Data(), want);
    ::close(fd);
    if (n != ssize_t(want))
      return -1;
    fb.Size(ui32_t(n));
    if (w.WriteFrame(fb).Failure())
      return -1;
  }
  if (w.Finalize().Failure() || !syncFile(out))
    return -1;
  return benchutil::now() - t0;
}

double catFrames(const std::string& dir, ui32_t frames, const std::string& out) {
  std::string list = dir + "/list.txt";
  FILE* f = fopen(list.c_str(), "w");
  if (!f)
    return -1;
  for (ui32_t i = 0; i < frames; ++i)
    fprintf(f, "%s\n", framePath(dir, i).c_str());
  fclose(f);
  std::string cmd = "xargs -a '" + list + "' cat > '" + out + "'";
  double t0 = benchutil::now();
  if (system(cmd.c_str()) != 0 || !syncFile(out))
    return -1;
  return benchutil::now() - t0;
}

double readFrames(const std::string& path, const std::vector<ui32_t>& order) {
  JP2K::MXFReader r;
  if (r.OpenRead(path.c_str()).Failure())
    return -1;
  JP2K::FrameBuffer fb(2 << 20);
  double t0 = benchutil::now();
  for (ui32_t n : order)
    if (r.ReadFrame(n, fb).Failure())
      return -1;
  return benchutil::now() - t0;
}

std::string makeDir(const std::string& parent) {
  std::string tmpl = parent + "/bench-mxf-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  const char* made = mkdtemp(buf.data());
  return made ? made : "";
}

}  // namespace

int main(int argc, char** argv) {
  const ui32_t frames = argc > 1 ? ui32_t(atoi(argv[1])) : 1440;
  const int rounds = argc > 2 ? atoi(argv[2]) : 5;
  const std::string diskParent = argc > 3 ? argv[3] : "/var/tmp";
  if (frames < kReadFrames || rounds <= 0) {
    fprintf(stderr, "usage: bench_mxf [frames to wrap, at least %u] [rounds] [disk folder]\n", kReadFrames);
    return 2;
  }
  std::vector<std::string> dirs;
  const std::string shm = makeDir("/dev/shm");
  if (!shm.empty())
    dirs.push_back(shm);
  const std::string disk = makeDir(diskParent);
  if (disk.empty()) {
    fprintf(stderr, "cannot make a folder under %s\n", diskParent.c_str());
    return 1;
  }
  dirs.push_back(disk);

  printf("encoding %u DCI 2K pictures with OpenJPEG\n", kPictures);
  std::vector<std::vector<byte_t>> pictures;
  for (ui32_t i = 0; i < kPictures; ++i) {
    const std::string path = framePath(disk, i);
    if (!benchutil::encodeCinema2k(i, true, int(std::thread::hardware_concurrency()), path)) {
      fprintf(stderr, "OpenJPEG could not encode picture %u\n", i);
      return 1;
    }
    pictures.push_back(benchutil::readBytes(path));
    if (pictures.back().size() > OPJ_CINEMA_24_CS) {
      fprintf(stderr, "picture %u is over the 24 fps codestream limit (%zu bytes)\n", i, pictures.back().size());
      return 1;
    }
  }
  JP2K::PictureDescriptor desc;
  if (!descriptorFromCodestream(pictures[0], desc)) {
    fprintf(stderr, "no SIZ segment in OpenJPEG's codestream\n");
    return 1;
  }
  double bytes = 0;
  for (ui32_t i = 0; i < frames; ++i)
    bytes += double(pictures[i % kPictures].size());
  printf("codestreams of %zu to %zu bytes; %u frames, %.1f MiB\n",
         std::min_element(pictures.begin(), pictures.end(),
                          [](auto& a, auto& b) { return a.size() < b.size(); })->size(),
         std::max_element(pictures.begin(), pictures.end(),
                          [](auto& a, auto& b) { return a.size() < b.size(); })->size(),
         frames, bytes / (1 << 20));

  int rc = 0;
  for (const std::string& dir : dirs) {
    const bool inMemory = dir == shm;
    if (inMemory)
      for (ui32_t i = 0; i < kPictures; ++i) {
        FILE* f = fopen(framePath(dir, i).c_str(), "wb");
        if (!f || fwrite(pictures[i].data(), 1, pictures[i].size(), f) != pictures[i].size())
          return 1;
        fclose(f);
      }
    const std::string mxf = dir + "/wrapped.mxf", cat = dir + "/cat.j2c";
    benchutil::Paired paired;
    for (int round = 0; round < rounds; ++round) {
      // Alternate which side goes first; each output is removed before the
      // other side runs so that both write into the same free space.
      double c = 0, w = 0;
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == (round % 2 == 0)) {
          c = catFrames(dir, frames, cat);
          ::unlink(cat.c_str());
        } else {
          w = wrap(pictures, frames, desc, dir, mxf);
          ::unlink(mxf.c_str());
        }
      }
      if (c < 0 || w < 0) {
        fprintf(stderr, "wrap or cat failed\n");
        return 1;
      }
      printf("%s round %d: cat %.3f s (%.0f MiB/s), wrap %.3f s (%.0f MiB/s)\n", inMemory ? "memory" : "disk",
             round, c, bytes / (1 << 20) / c, w, bytes / (1 << 20) / w);
      paired.add(c / w);
    }
    char work[160];
    snprintf(work, sizeof work, "%u DCI 2K frames (%.1f MiB), 24 OpenJPEG pictures cycled, %s", frames,
             bytes / (1 << 20), inMemory ? "in /dev/shm" : ("on disk under " + diskParent).c_str());
    benchutil::report("wrapping JPEG 2000 frames into an OP-Atom track file, fsync included",
                      "cat of the same codestream files, fsync included", work,
                      "throughput wrap / cat (target >= 0.9)", paired,
                      "input frames cached; output written through to the device");
  }

  // Reading: a track file on disk, larger than read-ahead covers, dropped
  // from the page cache before each side.
  const std::string mxf = disk + "/read.mxf";
  if (wrap(pictures, frames, desc, disk, mxf) < 0)
    return 1;
  struct stat st {};
  ::stat(mxf.c_str(), &st);
  std::mt19937 rng(7);
  std::vector<ui32_t> inOrder(kReadFrames), shuffled;
  // Frames spread over the whole file in both orders.
  for (ui32_t i = 0; i < kReadFrames; ++i)
    inOrder[i] = ui32_t(uint64_t(i) * frames / kReadFrames);
  shuffled = inOrder;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  benchutil::Paired reads;
  for (int round = 0; round < rounds * 2 - 1; ++round) {
    double a = 0, b = 0;
    for (int side = 0; side < 2; ++side) {
      if (!benchutil::evict(mxf)) {
        fprintf(stderr, "cannot drop %s from the page cache\n", mxf.c_str());
        return 1;
      }
      if ((side == 0) == (round % 2 == 0))
        a = readFrames(mxf, inOrder);
      else
        b = readFrames(mxf, shuffled);
    }
    if (a < 0 || b < 0) {
      fprintf(stderr, "read failed\n");
      return 1;
    }
    printf("read round %d: in order %.3f s, random %.3f s\n", round, a, b);
    reads.add(b / a);
  }
  char work[160];
  snprintf(work, sizeof work, "%u frames spread over a %.1f MiB track file on disk", kReadFrames,
           double(st.st_size) / (1 << 20));
  benchutil::report("reading frames in random order", "reading the same frames in file order", work,
                    "time random / in order (target <= 1.2)", reads,
                    "cold (fsync + POSIX_FADV_DONTNEED before each side)");
  for (const std::string& dir : dirs) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0)
      rc = 1;
  }
  return rc;
}
