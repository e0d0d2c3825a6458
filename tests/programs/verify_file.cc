// Checks a database file from a fresh process: opens it read-only through the
// library, walks it with the consistency walk and compares the number of
// records and a digest of their keys and data in key order.
// Usage: verify_file FILE RECORDS DIGEST   (exit 0 when everything matches)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/exports.h"
#include "index/consistency.h"
#include "tests/support/record_digest.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: verify_file FILE RECORDS DIGEST\n");
    return 2;
  }
  const int32_t db = VrnOpen(argv[1], 0x40, 0);
  if (db < 0) {
    std::fprintf(stderr, "verify_file: cannot open %s\n", argv[1]);
    return 1;
  }
  VrnClose(db, 0x42);
  testing_support::RecordDigest digest;
  const vrn::ConsistencyReport report =
      vrn::WalkDatabaseFile(argv[1], testing_support::RecordDigest::Visit, &digest);
  if (!report.ok) {
    std::fprintf(stderr, "verify_file: %s\n", report.problem.c_str());
    return 1;
  }
  const std::string expected_records = argv[2];
  const std::string expected_digest = argv[3];
  if (std::to_string(digest.records) != expected_records || digest.Hex() != expected_digest) {
    std::fprintf(stderr, "verify_file: %lld records, digest %s; expected %s, %s\n",
                 static_cast<long long>(digest.records), digest.Hex().c_str(),
                 expected_records.c_str(), expected_digest.c_str());
    return 1;
  }
  return 0;
}
