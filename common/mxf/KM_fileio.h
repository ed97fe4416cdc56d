// Plain POSIX file access for the MXF library, with an optional byte source
// standing in for a disk file when reading.
#pragma once

#include <string>

#include "KM_error.h"

namespace Kumu {

enum SeekPos_t { SP_BEGIN = 0, SP_POS = 1, SP_END = 2 };

// A caller-provided byte source; Seek's origin is SEEK_SET/SEEK_CUR/SEEK_END.
class FileSource {
 public:
  virtual ~FileSource() {}
  virtual int Open() = 0;                                // 0 means opened
  virtual ui32_t Read(byte_t* buf, ui32_t count) = 0;    // bytes read
  virtual i64_t Seek(i64_t position, int origin) = 0;    // new position, negative on failure
  virtual i64_t Tell() = 0;
  virtual void Close() = 0;
};

class FileReader {
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

 protected:
  std::string m_Filename;
  int m_Handle = -1;
  FileSource* m_Source = nullptr;  // not owned
  fpos_t m_Pos = 0;                 // our own position for the disk file

 public:
  FileReader() {}
  virtual ~FileReader();

  Result_t OpenRead(const char* filename, FileSource* source = nullptr);
  Result_t Close();
  Result_t Seek(fpos_t position, SeekPos_t whence = SP_BEGIN);
  Result_t Tell(fpos_t* pos) const;
  Result_t Read(byte_t* buf, ui32_t buf_len, ui32_t* read_count = nullptr);
  // Total size in bytes; 0 when unknown.
  fpos_t Size() const;
  bool IsOpen() const { return m_Source != nullptr || m_Handle >= 0; }
  const std::string& Filename() const { return m_Filename; }
};

class FileWriter {
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  std::string m_Filename;
  int m_Handle = -1;

 public:
  FileWriter() {}
  virtual ~FileWriter();

  // Creates (or replaces) the file.
  Result_t OpenWrite(const char* filename);
  Result_t Close();  // fails when the data did not reach the disk
  Result_t Seek(fpos_t position, SeekPos_t whence = SP_BEGIN);
  Result_t Tell(fpos_t* pos) const;
  Result_t Write(const byte_t* buf, ui32_t buf_len, ui32_t* bytes_written = nullptr);
  // Writes two buffers one after the other in one system call where possible.
  Result_t Write2(const byte_t* a, ui32_t a_len, const byte_t* b, ui32_t b_len);
  bool IsOpen() const { return m_Handle >= 0; }
  const std::string& Filename() const { return m_Filename; }
};

// Whole-file helpers.
bool PathExists(const std::string& path);
fpos_t FileSize(const std::string& path);

}  // namespace Kumu
