// A digest of records in key order (FNV-1a over lengths and bytes), to compare
// what two processes see in one file.
#ifndef TESTS_SUPPORT_RECORD_DIGEST_H_
#define TESTS_SUPPORT_RECORD_DIGEST_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace testing_support {

// Folds records one after another into a running 64-bit hash and a count, so two digests agree
// only if the records came in the same order. A record walk can feed it through the static
// callback, whose context must point to the digest.
struct RecordDigest {
  uint64_t hash = 1469598103934665603ull;
  int64_t records = 0;

  void Add(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  }
  void AddRecord(const void* key, size_t key_length, const void* data, size_t data_length) {
    const uint32_t lengths[2] = {static_cast<uint32_t>(key_length),
                                 static_cast<uint32_t>(data_length)};
    // Hashing the lengths first marks where key and data meet: key "ab" with data "c" and key "a"
    // with data "bc" would otherwise feed the same bytes.
    Add(lengths, sizeof lengths);
    Add(key, key_length);
    Add(data, data_length);
    ++records;
  }
  std::string Hex() const {
    // Sixteen zero-padded digits and the terminating null.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
  }
  static void Visit(void* context, const uint8_t* key, int16_t key_length, const uint8_t* data,
                    int16_t data_length) {
    static_cast<RecordDigest*>(context)->AddRecord(key, static_cast<size_t>(key_length), data,
                                                   static_cast<size_t>(data_length));
  }
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_RECORD_DIGEST_H_
