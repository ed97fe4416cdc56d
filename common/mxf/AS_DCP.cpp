/*
 * Defines the library's own result codes, the memory handling of the base frame buffer and the
 * text dump of the writer information. A buffer's memory is either its own malloc block or lent by
 * the caller, and m_OwnMem records which, deciding what may be freed or replaced. SetData switches
 * to lent memory, Capacity allocates when nothing is lent, and Size can then mark no more bytes
 * valid than the capacity.
 */
#include "AS_DCP.h"

#include <cstdlib>
#include <cstring>

namespace ASDCP {

// Failures are negative because ASDCP_SUCCESS and ASDCP_FAILURE test only the sign.
const Result_t RESULT_RAW_FORMAT(-101, "The given file does not contain the requested essence type.");
const Result_t RESULT_FORMAT(-102, "The file format is not proper OP-Atom/AS-DCP.");
const Result_t RESULT_RAW_ESS(-103, "Unknown raw essence file type.");
const Result_t RESULT_RANGE(-104, "Frame number out of range.");
const Result_t RESULT_CRYPT_CTX(-105, "AESEncContext required when writing to encrypted file.");
const Result_t RESULT_LARGE_PTO(-106, "Plaintext offset exceeds frame buffer size.");
const Result_t RESULT_CAPEXTMEM(-107, "Cannot resize externally allocated memory.");
const Result_t RESULT_CHECKFAIL(-108, "The check value did not decrypt correctly.");
const Result_t RESULT_HMACFAIL(-109, "HMAC authentication failure.");
const Result_t RESULT_HMAC_CTX(-110, "HMAC context required.");
const Result_t RESULT_CRYPT_INIT(-111, "Error initializing block cipher context.");
const Result_t RESULT_EMPTY_FB(-112, "Empty frame buffer.");
const Result_t RESULT_KLV_CODING(-113, "KLV coding error.");
const Result_t RESULT_BADINDEX(-114, "The index table does not follow the essence.");

//------------------------------------------------------------------ FrameBuffer

FrameBuffer::~FrameBuffer() {
  if (m_OwnMem)
    std::free(m_Data);
}

Result_t FrameBuffer::SetData(byte_t* buf, ui32_t capacity) {
  if (!buf)
    return RESULT_PTR;
  // The old block is freed before buf is taken, so buf must not point into it.
  if (m_OwnMem)
    std::free(m_Data);
  m_OwnMem = false;
  m_Data = buf;
  m_Capacity = capacity;
  m_Size = 0;
  return RESULT_OK;
}

Result_t FrameBuffer::Capacity(ui32_t capacity) {
  // Lent memory is never replaced: with 1000 bytes lent, a request for 800 succeeds and changes
  // nothing, while 1200 is refused.
  if (!m_OwnMem && m_Data != nullptr) {
    if (capacity <= m_Capacity)
      return RESULT_OK;
    return RESULT_CAPEXTMEM;
  }
  // An owned block never shrinks, and reusing it leaves m_Size as it was.
  if (capacity <= m_Capacity && m_Data)
    return RESULT_OK;
  // malloc(0) may return null, which would look like a failure, so one byte is requested while
  // m_Capacity still becomes 0.
  byte_t* p = static_cast<byte_t*>(std::malloc(capacity ? capacity : 1));
  if (!p)
    return RESULT_ALLOC;
  // Freed only after the new allocation succeeded, so RESULT_ALLOC leaves the old data usable.
  // Here m_Data is owned or null, and free accepts both.
  std::free(m_Data);
  m_Data = p;
  m_OwnMem = true;
  m_Capacity = capacity;
  m_Size = 0;
  return RESULT_OK;
}

Result_t FrameBuffer::Size(ui32_t size) {
  if (size > m_Capacity)
    return RESULT_SMALLBUF;
  m_Size = size;
  return RESULT_OK;
}

//------------------------------------------------------------------ WriterInfo

WriterInfo::WriterInfo() {
  // These arrays have no default initializers in the struct and would otherwise hold indeterminate
  // bytes.
  std::memset(ProductUUID, 0, sizeof ProductUUID);
  std::memset(AssetUUID, 0, sizeof AssetUUID);
  std::memset(ContextID, 0, sizeof ContextID);
  std::memset(CryptographicKeyID, 0, sizeof CryptographicKeyID);
}

static void hex16(FILE* s, const byte_t* p) {
  for (int i = 0; i < 16; ++i)
    fprintf(s, "%02x", p[i]);
}

void WriterInfoDump(const WriterInfo& info, FILE* stream) {
  FILE* s = stream ? stream : stderr;
  fprintf(s, "       ProductUUID: ");
  hex16(s, info.ProductUUID);
  // The leading newline ends the line that hex16 left open.
  fprintf(s, "\n    ProductVersion: %s\n", info.ProductVersion.c_str());
  fprintf(s, "       CompanyName: %s\n", info.CompanyName.c_str());
  fprintf(s, "       ProductName: %s\n", info.ProductName.c_str());
  fprintf(s, "  EncryptedEssence: %s\n", info.EncryptedEssence ? "Yes" : "No");
  fprintf(s, "         AssetUUID: ");
  hex16(s, info.AssetUUID);
  fprintf(s, "\n    Label Set Type: %s\n", info.LabelSetType == LS_MXF_SMPTE     ? "SMPTE"
                                          : info.LabelSetType == LS_MXF_INTEROP ? "MXF Interop"
                                                                                : "Unknown");
}

}  // namespace ASDCP
