// A fixed workload through the exported operations, checked step by step
// against a model of the records: several update cycles over one database file
// with stores, replaces and deletes (leaves split and empty, long separators
// split branch pages, whole subtrees are freed), exact and nearest lookups,
// walks both ways, one discarded cycle and one read-only pass. Crash and fault
// tests run it to learn where each commit became durable and to meet a fault
// at every call the library makes.
#ifndef TESTS_SUPPORT_API_WORKLOAD_H_
#define TESTS_SUPPORT_API_WORKLOAD_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

using RecordMap = std::map<std::string, std::string>;

// What one successful commit left, and the write calls it spans.
struct WorkloadCommit {
  RecordMap records;
  int64_t writes_before = 0;  // write calls made before the close began
  int64_t writes_after = 0;   // ... and when it returned; the last is the header
};

struct WorkloadRun {
  bool completed = false;               // every step gave the model's result
  bool call_failed = false;             // a step returned a failure result the model did not expect
  std::string failed_step;              // that step, described
  const char* message_after = nullptr;  // the last error message it left (none before it)
  bool failed_in_commit = false;        // the failing call was a close with commit
  RecordMap commit_in_progress;         // what that commit would have written
  std::string divergence;               // a step succeeded with a result the model denies
  std::vector<WorkloadCommit> commits;
};

// Runs the workload on `path`, which must not exist. Stops at the first step
// whose result differs from the model and then leaves its database open.
WorkloadRun RunApiWorkload(const std::string& path);

// The records of a database file as the library delivers them (read-only open
// and a walk with Next), or `opened` false with the open's message.
struct LibraryRecords {
  bool opened = false;
  const char* open_message = nullptr;
  std::string walk_problem;  // non-empty when the walk failed or went wrong
  RecordMap records;
};
LibraryRecords ReadThroughLibrary(const std::string& path);

// A short description of a record map for failure messages.
std::string Summary(const RecordMap& records);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_API_WORKLOAD_H_
