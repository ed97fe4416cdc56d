/*
 * Creates the fixed result codes and finds the object that belongs to a number. The constants at
 * the end register their own addresses while static objects are being initialized, and Find
 * searches that same map later. One mutex guards both, so codes defined in other source files can
 * join the map in the same way.
 */
#include "KM_error.h"

#include <map>
#include <mutex>

namespace Kumu {

namespace {
// The map is built on first use, so it already exists when a constant in another source file is
// constructed earlier than the ones here.
std::map<int, const Result_t*>& registry() {
  static std::map<int, const Result_t*> r;
  return r;
}
std::mutex& registryLock() {
  static std::mutex m;
  return m;
}
}  // namespace

Result_t::Result_t(int v, const char* l) : value_(v), label_(l) {
  std::lock_guard<std::mutex> g(registryLock());
  // emplace keeps an existing entry, so the first object with a number wins. The map holds the
  // bare address, so a registered object must outlive the lookups.
  registry().emplace(v, this);
}

const Result_t& Result_t::Find(int v) {
  std::lock_guard<std::mutex> g(registryLock());
  auto it = registry().find(v);
  if (it != registry().end())
    return *it->second;
  // The number asked for is lost here: looking up an unregistered 99 gives an object whose value
  // is -20.
  return RESULT_UNKNOWN;
}

const Result_t RESULT_FALSE(1, "Successful but not true.");
const Result_t RESULT_OK(0, "Success.");
const Result_t RESULT_FAIL(-1, "An undefined error was detected.");
const Result_t RESULT_PTR(-2, "An unexpected NULL pointer was given.");
const Result_t RESULT_NULL_STR(-3, "An unexpected empty string was given.");
const Result_t RESULT_ALLOC(-4, "Error allocating memory.");
const Result_t RESULT_PARAM(-5, "Invalid parameter.");
const Result_t RESULT_NOTIMPL(-6, "Unimplemented Feature.");
const Result_t RESULT_SMALLBUF(-7, "The given buffer is too small.");
const Result_t RESULT_INIT(-8, "The object is not yet initialized.");
const Result_t RESULT_NOT_FOUND(-9, "The requested file does not exist on the system.");
const Result_t RESULT_NO_PERM(-10, "Insufficient privilege exists to perform the operation.");
const Result_t RESULT_STATE(-11, "Object state error.");
const Result_t RESULT_CONFIG(-12, "Invalid configuration option detected.");
const Result_t RESULT_FILEOPEN(-13, "File open failure.");
const Result_t RESULT_BADSEEK(-14, "An invalid file location was requested.");
const Result_t RESULT_READFAIL(-15, "File read error.");
const Result_t RESULT_WRITEFAIL(-16, "File write error.");
const Result_t RESULT_ENDOFFILE(-17, "Attempt to read past end of file.");
const Result_t RESULT_FILEEXISTS(-18, "Filename already exists.");
const Result_t RESULT_NOTAFILE(-19, "Filename not found.");
const Result_t RESULT_UNKNOWN(-20, "Unknown result code.");

}  // namespace Kumu
