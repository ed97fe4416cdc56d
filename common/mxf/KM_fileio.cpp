/*
 * Implements reading and writing of files on POSIX calls. A reader works either on a caller's byte
 * source or on a descriptor, and its methods test for the source first. For a disk file the reader
 * keeps its own position, which Seek changes without a system call and Read hands to pread. The
 * writer relies on the position the kernel keeps for its descriptor, so its Seek, Tell and
 * Truncate go through lseek. Both must be opened before use, and the descriptor is closed by the
 * destructor if Close was not called.
 */
#include "KM_fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace Kumu {

//------------------------------------------------------------------ FileReader

FileReader::~FileReader() { Close(); }

// A given source takes precedence over the file name, which is then just remembered and may be
// null.
Result_t FileReader::OpenRead(const char* filename, FileSource* source) {
  // Lets one reader be opened again. The result is ignored because Close reports an error when
  // nothing was open.
  Close();
  if (source) {
    if (source->Open() != 0)
      return RESULT_FILEOPEN;
    // Stored after a successful Open, so a source that failed to open is not closed by this reader
    // later.
    m_Source = source;
    m_Filename = filename ? filename : "";
    return RESULT_OK;
  }
  if (!filename)
    return RESULT_PTR;
  m_Filename = filename;
  m_Handle = ::open(filename, O_RDONLY | O_CLOEXEC);
  if (m_Handle < 0)
    return RESULT_FILEOPEN;
  struct stat st;
  // Directories can be opened for reading too, and devices have no useful size, so anything but a
  // regular file is refused.
  if (::fstat(m_Handle, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(m_Handle);
    m_Handle = -1;
    return RESULT_FILEOPEN;
  }
  m_Pos = 0;
  return RESULT_OK;
}

Result_t FileReader::Close() {
  if (m_Source) {
    m_Source->Close();
    // The source belongs to the caller, so it is closed and forgotten here but not deleted.
    m_Source = nullptr;
    return RESULT_OK;
  }
  if (m_Handle < 0)
    return RESULT_FILEOPEN;
  ::close(m_Handle);
  m_Handle = -1;
  return RESULT_OK;
}

Result_t FileReader::Seek(fpos_t position, SeekPos_t whence) {
  if (m_Source) {
    int origin = whence == SP_BEGIN ? SEEK_SET : whence == SP_POS ? SEEK_CUR : SEEK_END;
    return m_Source->Seek(position, origin) < 0 ? RESULT_READFAIL : RESULT_OK;
  }
  if (m_Handle < 0)
    return RESULT_FILEOPEN;
  // For a disk file a seek is plain arithmetic on m_Pos. Going beyond the end is accepted, and the
  // next Read then reports the end of the file.
  fpos_t target = position;
  if (whence == SP_POS)
    target = m_Pos + position;
  else if (whence == SP_END)
    target = Size() + position;
  if (target < 0)
    return RESULT_BADSEEK;
  m_Pos = target;
  return RESULT_OK;
}

Result_t FileReader::Tell(fpos_t* pos) const {
  if (!pos)
    return RESULT_PTR;
  if (m_Source) {
    *pos = m_Source->Tell();
    return RESULT_OK;
  }
  if (m_Handle < 0)
    return RESULT_FILEOPEN;
  *pos = m_Pos;
  return RESULT_OK;
}

Result_t FileReader::Read(byte_t* buf, ui32_t buf_len, ui32_t* read_count) {
  if (read_count)
    *read_count = 0;
  if (!buf)
    return RESULT_PTR;
  if (m_Source) {
    // A source is asked once, so it may deliver fewer bytes than requested. Callers that need a
    // full buffer must check read_count.
    ui32_t n = m_Source->Read(buf, buf_len);
    if (read_count)
      *read_count = n;
    return n == 0 && buf_len > 0 ? RESULT_ENDOFFILE : RESULT_OK;
  }
  if (m_Handle < 0)
    return RESULT_FILEOPEN;
  // pread keeps random access cheap: no separate seek call per frame
  ui32_t done = 0;
  // pread may return less than requested, so the loop goes on until the buffer is full or the file
  // ends. With 100 bytes requested and 60 left, it ends with 60 and reports success.
  while (done < buf_len) {
    ssize_t n = ::pread(m_Handle, buf + done, buf_len - done, m_Pos + done);
    if (n < 0) {
      // A signal interrupted the call before data arrived, so the same range is requested again.
      if (errno == EINTR)
        continue;
      return RESULT_READFAIL;
    }
    if (n == 0)
      break;
    done += ui32_t(n);
  }
  // Advanced after the loop, so a read error leaves the position where it was.
  m_Pos += done;
  if (read_count)
    *read_count = done;
  // The end of the file is an error only if nothing was read. A request for 0 bytes succeeds.
  return done == 0 && buf_len > 0 ? RESULT_ENDOFFILE : RESULT_OK;
}

fpos_t FileReader::Size() const {
  if (m_Source) {
    // A source has no size call, so its end is found by seeking there. The old position is put
    // back afterwards, because callers expect Size to leave it unchanged.
    fpos_t here = m_Source->Tell();
    fpos_t end = m_Source->Seek(0, SEEK_END);
    m_Source->Seek(here, SEEK_SET);
    return end < 0 ? 0 : end;
  }
  if (m_Handle < 0)
    return 0;
  struct stat st;
  if (::fstat(m_Handle, &st) != 0)
    return 0;
  return st.st_size;
}

//------------------------------------------------------------------ FileWriter

FileWriter::~FileWriter() {
  if (m_Handle >= 0)
    ::close(m_Handle);
}

Result_t FileWriter::OpenWrite(const char* filename) {
  if (!filename)
    return RESULT_PTR;
  if (m_Handle >= 0)
    ::close(m_Handle);
  m_Filename = filename;
  // No O_TRUNC: truncating a file that is already empty (a temporary file
  // just made for us) makes ext4 start writing the whole file back when it
  // is closed. A file with content is truncated as before.
  m_Handle = ::open(filename, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (m_Handle < 0)
    return RESULT_FILEOPEN;
  struct stat st;
  // Only regular files with content are cut to zero; a pipe or device goes through without
  // ftruncate, which it would reject.
  if (::fstat(m_Handle, &st) != 0 || (S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(m_Handle, 0) != 0)) {
    ::close(m_Handle);
    m_Handle = -1;
    return RESULT_FILEOPEN;
  }
  return RESULT_OK;
}

Result_t FileWriter::Close() {
  if (m_Handle < 0)
    return RESULT_FILEOPEN;
  // close can report a write error that was delayed until now, so its result matters. The handle
  // is dropped in either case, since the descriptor must not be closed a second time.
  int rc = ::close(m_Handle);
  m_Handle = -1;
  return rc == 0 ? RESULT_OK : RESULT_WRITEFAIL;
}

Result_t FileWriter::Seek(fpos_t position, SeekPos_t whence) {
  if (m_Handle < 0)
    return RESULT_FILEOPEN;
  int origin = whence == SP_BEGIN ? SEEK_SET : whence == SP_POS ? SEEK_CUR : SEEK_END;
  return ::lseek(m_Handle, position, origin) < 0 ? RESULT_BADSEEK : RESULT_OK;
}

Result_t FileWriter::Tell(fpos_t* pos) const {
  if (!pos)
    return RESULT_PTR;
  if (m_Handle < 0)
    return RESULT_FILEOPEN;
  off_t p = ::lseek(m_Handle, 0, SEEK_CUR);
  if (p < 0)
    return RESULT_BADSEEK;
  *pos = p;
  return RESULT_OK;
}

Result_t FileWriter::Write(const byte_t* buf, ui32_t buf_len, ui32_t* bytes_written) {
  if (bytes_written)
    *bytes_written = 0;
  // A null buffer is fine together with length 0. Write2 then has nothing to do and succeeds.
  if (!buf && buf_len)
    return RESULT_PTR;
  Result_t r = Write2(buf, buf_len, nullptr, 0);
  if (r.Success() && bytes_written)
    *bytes_written = buf_len;
  return r;
}

// Sends both buffers through writev and continues after short writes. On failure a part of the
// data may already be in the file.
Result_t FileWriter::Write2(const byte_t* a, ui32_t a_len, const byte_t* b, ui32_t b_len) {
  if (m_Handle < 0)
    return RESULT_FILEOPEN;
  struct iovec iov[2];
  iov[0].iov_base = const_cast<byte_t*>(a);
  iov[0].iov_len = a_len;
  iov[1].iov_base = const_cast<byte_t*>(b);
  iov[1].iov_len = b_len;
  int first = 0;
  while (first < 2) {
    // Empty parts are stepped over before the call, because a writev of nothing returns 0, which
    // is treated as a failure below.
    if (iov[first].iov_len == 0) {
      ++first;
      continue;
    }
    ssize_t n = ::writev(m_Handle, iov + first, 2 - first);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return RESULT_WRITEFAIL;
    }
    if (n == 0)
      return RESULT_WRITEFAIL;
    size_t left = size_t(n);
    // Takes the written bytes off the parts in order. With parts of 20 and 100 bytes and 50
    // written, the first part is done and 30 remain, so the second continues at offset 30 with 70
    // bytes to go.
    while (first < 2 && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      iov[first].iov_len = 0;
      ++first;
    }
    if (first < 2) {
      iov[first].iov_base = static_cast<byte_t*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return RESULT_OK;
}

Result_t FileWriter::Truncate(fpos_t position) {
  if (m_Handle < 0)
    return RESULT_FILEOPEN;
  // ftruncate does not move the file position. Without the seek, a write after shortening the file
  // would start beyond its new end and leave a hole.
  if (::ftruncate(m_Handle, position) != 0 || ::lseek(m_Handle, position, SEEK_SET) < 0)
    return RESULT_WRITEFAIL;
  return RESULT_OK;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

fpos_t FileSize(const std::string& path) {
  struct stat st;
  // A missing file and an empty one both give 0; PathExists tells them apart.
  if (::stat(path.c_str(), &st) != 0)
    return 0;
  return st.st_size;
}

}  // namespace Kumu
