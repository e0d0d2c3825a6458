// Small helpers of the record tests: FieldRefs over a test's own bytes, copies
// of what a retrieval delivered, data derived from a key, and (in tests built
// against one library's objects) opens and stores through that library's
// exported calls.
#ifndef TESTS_SUPPORT_RECORD_HELPERS_H_
#define TESTS_SUPPORT_RECORD_HELPERS_H_

#include <cstdint>
#include <cstring>
#include <string>

#include "vrnwex_types.h"

namespace testing_support {

// A FieldRef over the bytes of a string that outlives it.
inline FieldRef Ref(const std::string& bytes) {
  return FieldRef{bytes.data(), static_cast<int16_t>(bytes.size())};
}
// A literal outlives the FieldRef; a temporary string would not.
inline FieldRef Ref(const char* text) {
  return FieldRef{text, static_cast<int16_t>(std::strlen(text))};
}
FieldRef Ref(std::string&&) = delete;

// Copies of the key and the data a retrieval delivered.
inline std::string KeyOfView(const RecordView* view) {
  return std::string(static_cast<const char*>(view->key.bytes), view->key.length);
}
inline std::string DataOfView(const RecordView* view) {
  return std::string(static_cast<const char*>(view->data.bytes), view->data.length);
}

// `length` data bytes that depend on the key, so a record delivered with
// another record's data is noticed.
inline std::string DataForKey(const std::string& key, int32_t length) {
  uint32_t h = 2166136261u;
  for (const char c : key) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  std::string data(static_cast<size_t>(length), '\0');
  for (auto& byte : data) {
    h = h * 1103515245u + 12345u;
    byte = static_cast<char>(h >> 24);
  }
  return data;
}

}  // namespace testing_support

#if defined(VRN_FLAVOR_VRN) || defined(VRN_FLAVOR_WEX)
#include "api/exports.h"

namespace testing_support {

// The exported open of the library under test (the collating one takes one
// more ignored argument).
inline int32_t OpenDatabase(const std::string& path, int32_t mode) {
#if defined(VRN_FLAVOR_WEX)
  return VRN_EXPORT_NAME(Open)(path.c_str(), mode, 0, 0);
#else
  return VRN_EXPORT_NAME(Open)(path.c_str(), mode, 0);
#endif
}

// The exported store of the library under test, without author or date: 1
// for a new record, 0 for a replaced one, -1 when refused.
inline int32_t StoreRecord(int32_t db, const std::string& key, const std::string& data) {
  const FieldRef k = Ref(key);
  const FieldRef d = Ref(data);
  return VRN_EXPORT_NAME(Store)(db, &k, &d, nullptr, 0);
}

}  // namespace testing_support
#endif

#endif  // TESTS_SUPPORT_RECORD_HELPERS_H_
