// Running ffmpeg, ffprobe and mediainfo from the MXF tests.
#pragma once

#include <openssl/evp.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AS_DCP.h"

namespace mxftest {

inline bool toolInstalled(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Standard output of a shell command.
inline std::string runCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p)
    return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

inline std::string md5Of(const byte_t* p, size_t n) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(p, n, md, &len, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s += hex[md[i] >> 4];
    s += hex[md[i] & 15];
  }
  return s;
}

inline std::vector<std::string> splitFields(const std::string& line, char sep = ',') {
  std::vector<std::string> f;
  std::istringstream ls(line);
  std::string tok;
  while (std::getline(ls, tok, sep)) {
    size_t a = tok.find_first_not_of(' ');
    f.push_back(a == std::string::npos ? std::string() : tok.substr(a));
  }
  return f;
}

// Sizes and checksums of the packets `ffmpeg -c copy` takes out of a file.
inline std::vector<std::pair<size_t, std::string>> packetMD5s(const std::string& path) {
  std::vector<std::pair<size_t, std::string>> out;
  std::istringstream in(runCommand("ffmpeg -nostdin -v quiet -i '" + path + "' -c copy -f framemd5 - 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    auto f = splitFields(line);
    if (f.size() >= 6)
      out.emplace_back(std::stoul(f[4]), f[5]);
  }
  return out;
}

// What FFmpeg says at level error reading a file whole and again from
// `middle` seconds on, and the frames it gives each time: decoded by ffmpeg,
// or, where FFmpeg cannot decode the essence, the packets ffprobe reads.
struct FFmpegRead {
  std::string messages;
  int frames = 0;
  int framesFromMiddle = 0;
};

inline FFmpegRead ffmpegRead(const std::string& path, double middle, bool decode) {
  FFmpegRead out;
  auto pass = [&](bool seek, int& frames) {
    const std::string at = std::to_string(middle);
    std::string cmd = decode ? "ffmpeg -nostdin -v error " + (seek ? "-ss " + at + " " : std::string()) + "-i '" +
                                   path + "' -f framemd5 - 2>&1"
                             : "ffprobe -v error " + (seek ? "-read_intervals " + at + "% " : std::string()) +
                                   "-show_entries packet=stream_index -of csv=p=0 '" + path + "' 2>&1";
    std::istringstream in(runCommand(cmd));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#')
        continue;
      size_t digits = line.find_first_not_of("0123456789");
      if (digits > 0 && (digits == std::string::npos || line[digits] == ','))
        ++frames;
      else
        out.messages += line + "\n";
    }
  };
  pass(false, out.frames);
  pass(true, out.framesFromMiddle);
  return out;
}

}  // namespace mxftest
