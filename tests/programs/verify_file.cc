// Checks a database file from a fresh process: opens it read-only through the
// library, walks it with the consistency walk and compares the number of
// records and a digest of their keys and data in key order.
// Usage: verify_file FILE RECORDS DIGEST   (exit 0 when everything matches)
//
// With --peer it is instead a second process that a test drives over its
// standard input: one command a line, one answer a line on standard output,
// "ok ..." or "fail ..." (a failure carries the last error message, or "none").
// It ends at the end of its input without closing its databases, as a host
// that exits would.
//   open MODE PATH                         -> ok DB | fail TEXT
//   close DB MODE                          -> ok RESULT
//   park DB                                -> ok RESULT
//   walk DB              (Get first, then Next to the end)
//                                          -> ok RECORDS DIGEST | fail TEXT
//   store DB PREFIX FIRST COUNT LENGTH     -> ok NEW | fail INDEX TEXT
//     stores keys PREFIX followed by FIRST, FIRST+1, ... as six decimal digits,
//     each with LENGTH data bytes 'P'; NEW counts the keys that were new.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "api/exports.h"
#include "api/shared_state.h"
#include "check/consistency.h"
#include "tests/support/library_order.h"
#include "tests/support/record_digest.h"

namespace {

int VerifyFile(const char* path, const std::string& expected_records,
               const std::string& expected_digest) {
  const int32_t db = VrnOpen(path, 0x40, 0);
  if (db < 0) {
    std::fprintf(stderr, "verify_file: cannot open %s\n", path);
    return 1;
  }
  VrnClose(db, 0x42);
  testing_support::RecordDigest digest;
  const vrn::ConsistencyReport report = vrn::WalkDatabaseFile(
      path, testing_support::RecordDigest::Visit, &digest, testing_support::LibraryOrder());
  if (!report.ok) {
    std::fprintf(stderr, "verify_file: %s\n", report.problem.c_str());
    return 1;
  }
  if (std::to_string(digest.records) != expected_records || digest.Hex() != expected_digest) {
    std::fprintf(stderr, "verify_file: %lld records, digest %s; expected %s, %s\n",
                 static_cast<long long>(digest.records), digest.Hex().c_str(),
                 expected_records.c_str(), expected_digest.c_str());
    return 1;
  }
  return 0;
}

std::string Failure() {
  const char* text = vrn::LastFailure();
  return std::string("fail ") + (text != nullptr ? text : "none");
}

// A walk longer than this is taken for a loop in a damaged file.
constexpr int64_t kWalkLimit = 10'000'000;

std::string Walk(int32_t db) {
  testing_support::RecordDigest digest;
  for (const RecordView* view = VrnGet(db, nullptr, 2); view != nullptr;
       view = VrnNext(db, nullptr)) {
    digest.AddRecord(view->key.bytes, static_cast<size_t>(view->key.length), view->data.bytes,
                     static_cast<size_t>(view->data.length));
    if (digest.records > kWalkLimit) return "fail endless walk";
  }
  // A walk ends at "Record not found"; anything else is a failure on the way.
  if (vrn::LastFailure() != vrn::kRecordNotFound) return Failure();
  return "ok " + std::to_string(digest.records) + " " + digest.Hex();
}

std::string Store(int32_t db, const std::string& prefix, int first, int count, int length) {
  const std::string data(static_cast<size_t>(length), 'P');
  const FieldRef d{data.data(), static_cast<int16_t>(length)};
  int added = 0;
  for (int i = 0; i < count; ++i) {
    char key[64];
    const int key_length = std::snprintf(key, sizeof key, "%s%06d", prefix.c_str(), first + i);
    const FieldRef k{key, static_cast<int16_t>(key_length)};
    const int32_t result = VrnStore(db, &k, &d, nullptr, 0);
    if (result < 0) {
      const std::string failure = Failure();
      return "fail " + std::to_string(i) + failure.substr(4);
    }
    added += result;
  }
  return "ok " + std::to_string(added);
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  int32_t a = 0;
  if (verb == "open") {
    std::string path;
    in >> a >> std::ws;
    std::getline(in, path);
    const int32_t db = VrnOpen(path.c_str(), a, 0);
    return db >= 0 ? "ok " + std::to_string(db) : Failure();
  }
  if (!(in >> a)) return "fail bad command";
  if (verb == "close") {
    int32_t mode = 0;
    in >> mode;
    return "ok " + std::to_string(VrnClose(a, mode));
  }
  if (verb == "park") return "ok " + std::to_string(VrnPark(a));
  if (verb == "walk") return Walk(a);
  if (verb == "store") {
    std::string prefix;
    int first = 0;
    int count = 0;
    int length = 0;
    if (!(in >> prefix >> first >> count >> length)) return "fail bad command";
    return Store(a, prefix, first, count, length);
  }
  return "fail bad command";
}

int Peer() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::printf("%s\n", Run(line).c_str());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--peer") return Peer();
  if (argc != 4) {
    std::fprintf(stderr, "usage: verify_file FILE RECORDS DIGEST | verify_file --peer\n");
    return 2;
  }
  return VerifyFile(argv[1], argv[2], argv[3]);
}
