// The checks of readers' walks and lookups against the writer's history
// (walk_audit.h). A walk's problems are listed in the order it met them, at
// most a few of them, then how many more there were.
#include "tests/support/walk_audit.h"

#include <cstdio>

namespace testing_support {

namespace {

constexpr size_t kProblemsListed = 4;

std::string Cycles(CallBounds bounds) {
  return "cycles " + std::to_string(bounds.from) + ".." + std::to_string(bounds.to);
}

std::string VersionList(const std::vector<int32_t>& versions) {
  std::string text;
  for (const int32_t version : versions) {
    if (!text.empty()) text += ", ";
    text += version < 0 ? "absent" : std::to_string(version);
  }
  return text;
}

// Empty when the data are those of a version the key has in the bounds' states.
std::string DataProblem(const KeyUniverse& keys, const CycleHistory& history, int32_t id,
                        const std::string& data, CallBounds bounds) {
  const std::vector<int32_t> versions = history.VersionsBetween(id, bounds.from, bounds.to);
  for (const int32_t version : versions) {
    // A negative version stands for the key being absent, which no delivered data can match. For
    // the others the expected bytes are generated again from id, version and key length, and
    // compared whole.
    if (version >= 0 && data == RecordData(id, version, keys.Key(id).size())) return "";
  }
  std::string what = "data of no version of the key";
  const int32_t named = VersionNamedBy(data);
  // From here on the data are known to be wrong, and the rest only finds the best description. The
  // version that the data name is believed only if regenerating it gives the same bytes; otherwise
  // the message says that just the name fits.
  if (named >= 0 && data == RecordData(id, named, keys.Key(id).size())) {
    what = "the data of version " + std::to_string(named);
    if (!CycleCommits(named)) what += " (a discarded cycle)";
  } else if (named >= 0) {
    what = "data naming version " + std::to_string(named) + " but not its bytes";
  }
  return "key " + ShownBytes(keys.Key(id)) + " came with " + what + " (" +
         std::to_string(data.size()) + " bytes); in " + Cycles(bounds) + " it is " +
         VersionList(versions);
}

}  // namespace

std::string ShownBytes(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < 12; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // Quotes and backslashes are escaped along with unprintable bytes, so the shown text cannot be
    // misread. The two bytes 41 00 appear as "A\x00"(2).
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02x", c);
      out += text;
    }
  }
  return "\"" + out + (bytes.size() > 12 ? "...\"(" : "\"(") + std::to_string(bytes.size()) + ")";
}

std::vector<std::string> AuditWalk(const KeyUniverse& keys, const CycleHistory& history,
                                   const WalkRecord& walk) {
  std::vector<std::string> problems;
  size_t unlisted = 0;
  // Problems past the first few are only counted, so one early fault that upsets a long walk does
  // not flood the test's output.
  const auto note = [&](std::string problem) {
    if (problems.size() < kProblemsListed) {
      problems.push_back(std::move(problem));
    } else {
      ++unlisted;
    }
  };
  const int32_t step = walk.direction;
  // The keys from rank `first` up to (not including) `end` in the walk's
  // direction were passed over by a call with `bounds`.
  const auto passed_over = [&](int32_t first, int32_t end, CallBounds bounds,
                               const std::string& where) {
    // The loop ends only on meeting `end` exactly, so `end` must equal `first` or lie beyond it in
    // the walk's direction. Callers check the order first.
    for (int32_t rank = first; rank != end; rank += step) {
      const int32_t id = keys.IdAtRank(rank);
      // A key absent from even one state of the bounds may rightly be passed over, since the call
      // may have answered from that state.
      if (history.PresentThroughout(id, bounds.from, bounds.to)) {
        note(where + ": skipped key " + ShownBytes(keys.Key(id)) + " (rank " +
             std::to_string(rank) + "), present in every state of " + Cycles(bounds));
        // One skipped key is enough for each gap; otherwise a single long jump would use up the
        // whole list.
        return;
      }
    }
  };

  int32_t expected = walk.start_rank;  // the next rank the walk may deliver
  int32_t previous = -1;
  for (size_t i = 0; i < walk.deliveries.size(); ++i) {
    const Delivery& delivery = walk.deliveries[i];
    const std::string where = "record " + std::to_string(i);
    if (delivery.id < 0) {
      note(where + ": " + ShownBytes(delivery.key) + " is no key of the run (" +
           Cycles(delivery.bounds) + ")");
      // Bytes that are no key have no rank, so the expected position stays put and the next known
      // key is checked for everything passed over since.
      continue;
    }
    const int32_t rank = keys.Rank(delivery.id);
    // Multiplying by step lets one test serve both directions. Backward with 5 expected, rank 7
    // gives -2 and goes back, while rank 3 gives 2 and leaves ranks 5 and 4 to be checked as
    // passed over.
    if ((rank - expected) * step < 0) {
      note(where + ": key " + ShownBytes(keys.Key(delivery.id)) + " (rank " + std::to_string(rank) +
           ") " + (rank == previous ? "delivered twice" : "goes back") + ", after rank " +
           std::to_string(previous));
    } else {
      passed_over(expected, rank, delivery.bounds, where);
    }
    // The position follows the delivered key even after a step back, so a walk that goes back once
    // and then continues in order is reported once, not for every record after it.
    expected = rank + step;
    previous = rank;
    const std::string wrong_data =
        DataProblem(keys, history, delivery.id, delivery.data, delivery.bounds);
    if (!wrong_data.empty()) note(where + ": " + wrong_data);
  }
  if (walk.reached_end) {
    // Only a walk that reported its end vouches for the remaining keys; one that merely stopped is
    // not judged on them. The limit is one past the last rank in the walk's direction: count()
    // forward, -1 backward.
    passed_over(expected, step > 0 ? keys.count() : -1, walk.end_bounds, "at the end");
  }
  if (unlisted > 0) problems.push_back("and " + std::to_string(unlisted) + " more");
  return problems;
}

std::vector<std::string> AuditLookup(const KeyUniverse& keys, const CycleHistory& history,
                                     int32_t id, const Delivery* found, CallBounds bounds) {
  const std::string looked_up = "lookup of " + ShownBytes(keys.Key(id));
  if (found == nullptr) {
    // Not found is a sound answer as soon as the key is absent in one state of the bounds.
    if (!history.PresentThroughout(id, bounds.from, bounds.to)) return {};
    return {looked_up + ": not found, though present in every state of " + Cycles(bounds)};
  }
  if (found->id != id) {
    // A delivery with a negative id has no entry among the run's keys, so its raw bytes are shown
    // instead.
    return {looked_up + ": delivered the key " +
            ShownBytes(found->id >= 0 ? keys.Key(found->id) : found->key)};
  }
  const std::string wrong_data = DataProblem(keys, history, id, found->data, bounds);
  if (wrong_data.empty()) return {};
  return {looked_up + ": " + wrong_data};
}

}  // namespace testing_support
