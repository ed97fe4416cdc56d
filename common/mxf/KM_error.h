// Result codes of the MXF library: a number with a fixed text.
#pragma once

#include "KM_platform.h"

namespace Kumu {

// A small value that is cheap to copy. Copies take over the number and the text pointer without
// entering the registry; the two-argument constructor does register.
class Result_t {
  int value_ = 0;
  const char* label_ = "Successful but not true.";
 public:
  Result_t() = default;
  Result_t(int v, const char* l);
  static const Result_t& Find(int v);
  int Value() const { return value_; }
  const char* Label() const { return label_; }
  // Lets a result be used where an int is expected, as in the macros below. In a plain condition
  // RESULT_OK is therefore false, being 0.
  operator int() const { return value_; }
  // The number alone decides; texts are not compared.
  bool operator==(const Result_t& o) const { return value_ == o.value_; }
  bool operator!=(const Result_t& o) const { return value_ != o.value_; }
  // RESULT_FALSE is 1 and counts as success. Where the difference matters, compare with RESULT_OK.
  bool Success() const { return value_ >= 0; }
  bool Failure() const { return value_ < 0; }
};

extern const Result_t RESULT_FALSE;      //  1
extern const Result_t RESULT_OK;         //  0
extern const Result_t RESULT_FAIL;       // -1
extern const Result_t RESULT_PTR;        // -2
extern const Result_t RESULT_NULL_STR;   // -3
extern const Result_t RESULT_ALLOC;      // -4
extern const Result_t RESULT_PARAM;      // -5
extern const Result_t RESULT_NOTIMPL;    // -6
extern const Result_t RESULT_SMALLBUF;   // -7
extern const Result_t RESULT_INIT;       // -8
extern const Result_t RESULT_NOT_FOUND;  // -9
extern const Result_t RESULT_NO_PERM;    // -10
extern const Result_t RESULT_STATE;      // -11
extern const Result_t RESULT_CONFIG;     // -12
extern const Result_t RESULT_FILEOPEN;   // -13
extern const Result_t RESULT_BADSEEK;    // -14
extern const Result_t RESULT_READFAIL;   // -15
extern const Result_t RESULT_WRITEFAIL;  // -16
extern const Result_t RESULT_ENDOFFILE;  // -17
extern const Result_t RESULT_FILEEXISTS; // -18
extern const Result_t RESULT_NOTAFILE;   // -19
extern const Result_t RESULT_UNKNOWN;    // -20

}  // namespace Kumu

// Accepts plain ints as well as Result_t and evaluates its argument once.
#define KM_SUCCESS(v) (((v) < 0) ? 0 : 1)
#define KM_FAILURE(v) (((v) < 0) ? 1 : 0)
