// check and stat: the consistency walk over the file, read on its own and
// read-only, with the key order of the library the tool loaded. check first
// opens the file through the library read-only too, so that what the library
// itself refuses (a bad header, a missing sentinel) is reported in its words.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "check/consistency.h"
#include "collate/collation.h"
#include "index/key_order.h"
#include "index/node_page.h"
#include "tools/vrn/commands.h"
#include "tools/vrn/text_escape.h"

namespace vrn_tool {

namespace {

// Checks a database file and reports its figures, and guards changes against a library of the
// wrong key order. CheckFile and StatFile both rest on WalkDatabaseFile, run in the loaded
// library's order; when the walk stops at a key order problem, a second walk in the other order
// tells a wrong --collate choice from real damage. KeysAroundFit makes a similar distinction from
// a few keys near the one to change, reached through an open database. RunCheck and RunStat pass
// the resulting status through EndOutput.
vrn::KeyOrder OrderOf(bool collated) { return KeyOrderOf(collated); }

// Whether `keys` ascend strictly in `order`.
bool Ascending(const std::vector<std::string>& keys, vrn::KeyOrder order) {
  // Lists of no key or one key ascend trivially, since the loop starts at the second.
  for (size_t i = 1; i < keys.size(); ++i) {
    const FieldRef earlier{keys[i - 1].data(), static_cast<int16_t>(keys[i - 1].size())};
    const auto* later = reinterpret_cast<const uint8_t*>(keys[i].data());
    // A negative result means the earlier key sorts first; equal keys give 0 and so fail, because
    // a key may occur only once.
    if (order(&earlier, later, static_cast<int16_t>(keys[i].size())) >= 0) return false;
  }
  return true;
}

// The key of a record delivered, or nothing.
std::optional<std::string> KeyOf(const RecordView* view) {
  if (view == nullptr) return std::nullopt;
  // The key is copied into a string of its own, so it no longer depends on the library's view when
  // the next lookup is made.
  return RecordOf(*view).key;
}

bool IsKeyOrderProblem(const std::string& problem) {
  // Matches the wording of the walk's problem text. If that wording changes, the hint to use the
  // other key order disappears without an error.
  return problem.find("is not greater than") != std::string::npos;
}

double Percent(int64_t used, int64_t pages) {
  // kRunLimit is the capacity of one page, so 3 * kRunLimit bytes used on 4 pages give 75.0. A
  // tree of one level has no branch pages, which is the zero case.
  return pages == 0 ? 0.0 : 100.0 * static_cast<double>(used) / (pages * vrn::kRunLimit);
}

// A file the walk cannot even open is no damage: false, reported, then.
bool Readable(const std::string& path) {
  // Opened only to learn whether it can be, and closed at once; the walk opens the file by its
  // path again.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  std::fprintf(stderr, "vrn: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

}  // namespace

// Both orders are the libraries' own functions, linked from their sources.
vrn::KeyOrder KeyOrderOf(bool collated) { return collated ? vrn::CollateKeys : vrn::CompareBytes; }

// The key itself need not be stored. With 10, 20, 40 and 50 in the file and 30 as the key, the
// list tested is 10, 20, 30, 40, 50. Near either end of the file fewer neighbours are found, and
// an empty database fits both orders.
bool KeysAroundFit(const Library& library, int32_t db, const std::string& path,
                   const std::string& key) {
  // The neighbours as the library's own search finds them: a file in the
  // other order leads it to keys that do not ascend around `key`.
  std::vector<std::string> before, after;
  // Serves as both cursor and stop signal: each lookup starts from the key found last, and one
  // that finds nothing empties it and ends the loop.
  std::optional<std::string> found = key;
  for (int i = 0; i < 2 && found; ++i) {
    const FieldRef ref{found->data(), static_cast<int16_t>(found->size())};
    // Assigning to found replaces the bytes ref points to, so ref is built anew on each pass. The
    // nearest key arrives first, so each further one goes to the front to keep the list in file
    // order.
    if ((found = KeyOf(library.get(db, &ref, VRNWEX_GET_PREV))))
      before.insert(before.begin(), *found);
  }
  // The backward search moved the cursor away, so the forward one starts again from the key.
  found = key;
  for (int i = 0; i < 2 && found; ++i) {
    const FieldRef ref{found->data(), static_cast<int16_t>(found->size())};
    if ((found = KeyOf(library.get(db, &ref, VRNWEX_GET_NEXT)))) after.push_back(*found);
  }
  std::vector<std::string> stored = before;
  stored.insert(stored.end(), after.begin(), after.end());
  std::vector<std::string> keys = before;
  keys.push_back(key);
  keys.insert(keys.end(), after.begin(), after.end());
  if (Ascending(keys, OrderOf(library.collated))) return true;
  // The stored keys alone tell the order of the file (`key` may stand
  // between them in neither).
  if (Ascending(stored, OrderOf(!library.collated))) {
    // The file's order is the opposite of the library's: a collated library means the file is in
    // byte order and --collate has to be left out.
    std::fprintf(stderr, "vrn: %s: the keys are in %s order: use it %s --collate\n", path.c_str(),
                 library.collated ? "byte" : "collated", library.collated ? "without" : "with");
  } else {
    std::fprintf(stderr, "vrn: %s: the keys around %s are out of order (vrn check tells more)\n",
                 path.c_str(), Escaped(key).c_str());
  }
  return false;
}

// The library's open and the independent walk both run, so a refusal by the library does not hide
// what the walk finds. Damage decides the status first: kExitDamaged is returned whether or not
// the library opened the file.
int CheckFile(const CommandLine& line, const Library& library) {
  const std::string& path = line.args[0];
  if (!Readable(path)) return kExitFailure;
  bool library_ok = true;
  const int32_t db = OpenOrReport(library, path, VRNWEX_OPEN_READ);
  // OpenOrReport has already printed the reason, so the refusal is only remembered for the final
  // status.
  if (db < 0) {
    library_ok = false;
  } else {
    // Nothing was changed, so the close discards; it comes before the walk, which then reads the
    // file without this open database.
    library.close(db, VRNWEX_CLOSE_DISCARD);
  }
  const vrn::ConsistencyReport report =
      vrn::WalkDatabaseFile(path.c_str(), nullptr, nullptr, OrderOf(library.collated));
  if (!report.ok) {
    std::printf("%s: damaged: %s\n", path.c_str(), report.problem.c_str());
    // Only a key order problem earns the second walk. Even when that one succeeds the status
    // remains kExitDamaged, with the hint printed as a second line.
    if (IsKeyOrderProblem(report.problem) &&
        vrn::WalkDatabaseFile(path.c_str(), nullptr, nullptr, OrderOf(!library.collated)).ok) {
      std::printf("%s: the keys are in %s order: check it %s --collate\n", path.c_str(),
                  library.collated ? "byte" : "collated", library.collated ? "without" : "with");
    }
    return kExitDamaged;
  }
  int64_t tree_pages = 0;
  for (const int32_t pages : report.pages_per_level) tree_pages += pages;
  // The free count here includes the pages that hold the free list itself, so it exceeds the one
  // StatFile prints by free_list_pages.
  std::printf("%s: ok: %lld records, %d pages (%lld in the tree of height %d, %lld free)\n",
              path.c_str(), static_cast<long long>(report.records), report.next_unused_page,
              static_cast<long long>(tree_pages), report.height,
              static_cast<long long>(report.free_pages));
  // The walk can accept a file the library refused; the line above then says ok and the status is
  // still kExitFailure.
  return library_ok ? kExitOk : kExitFailure;
}

// Works from the walk alone, without opening the file through the library. Problems go to stderr
// with kExitFailure, so stdout carries either the full figures or nothing, which matters to a
// reader of the JSON.
int StatFile(const CommandLine& line, const Library& library) {
  const std::string& path = line.args[0];
  const vrn::ConsistencyReport r =
      vrn::WalkDatabaseFile(path.c_str(), nullptr, nullptr, OrderOf(library.collated));
  if (!r.ok) {
    if (IsKeyOrderProblem(r.problem) &&
        vrn::WalkDatabaseFile(path.c_str(), nullptr, nullptr, OrderOf(!library.collated)).ok) {
      std::fprintf(stderr, "vrn: %s: the keys are in %s order: stat it %s --collate\n",
                   path.c_str(), library.collated ? "byte" : "collated",
                   library.collated ? "without" : "with");
    } else {
      std::fprintf(stderr, "vrn: %s: damaged: %s (vrn check tells more)\n", path.c_str(),
                   r.problem.c_str());
    }
    return kExitFailure;
  }
  int64_t tree_pages = 0, branch_pages = 0;
  std::string levels;
  for (size_t i = 0; i < r.pages_per_level.size(); ++i) {
    tree_pages += r.pages_per_level[i];
    // Levels run from the root down, so the last one holds the leaves and the others are branches.
    // Levels of 1, 3 and 40 pages give 44 tree pages, 4 branch and 40 leaf; with a single level
    // the root is itself the leaf.
    if (i + 1 < r.pages_per_level.size()) branch_pages += r.pages_per_level[i];
    if (i != 0) levels += ' ';
    levels += std::to_string(r.pages_per_level[i]);
  }
  const int64_t leaf_pages = tree_pages - branch_pages;
  // Pages that hold the free list are in use, not free: 12 counted with 2 list pages leave 10.
  const int64_t free_entries = r.free_pages - r.free_list_pages;
  if (line.json) {
    std::string out = "{\"file\":";
    AppendJsonString(path, &out);
    char fill[64];
    // Two values of 100.0 make 53 characters, within the 64 of the buffer; longer names would need
    // a larger one.
    std::snprintf(fill, sizeof fill, "\"leaf_fill_percent\":%.1f,\"branch_fill_percent\":%.1f",
                  Percent(r.leaf_used_bytes, leaf_pages),
                  Percent(r.branch_used_bytes, branch_pages));
    std::string per_level;
    for (size_t i = 0; i < r.pages_per_level.size(); ++i) {
      if (i != 0) per_level += ',';
      per_level += std::to_string(r.pages_per_level[i]);
    }
    // Each member brings its own leading comma, so this works only after the "file" member has
    // been written. The name is not escaped and must be plain text.
    const auto field = [&out](const char* name, int64_t value) {
      out += std::string(",\"") + name + "\":" + std::to_string(value);
    };
    out += std::string(",\"key_order\":\"") + (library.collated ? "collated" : "bytes") + "\"";
    field("generation", r.generation);
    field("file_pages", r.next_unused_page);
    // Widened before multiplying, because from 699051 pages on the product no longer fits 32 bits.
    field("file_bytes", static_cast<int64_t>(r.next_unused_page) * 3072);
    field("pages_in_use", tree_pages + r.free_list_pages);
    field("tree_pages", tree_pages);
    field("free_list_pages", r.free_list_pages);
    field("free_pages", free_entries);
    field("pending_pages", 0);
    field("root_page", r.root_page);
    field("height", r.height);
    out += ",\"pages_per_level\":[" + per_level + "]";
    field("records", r.records);
    field("leaf_pages", leaf_pages);
    field("branch_pages", branch_pages);
    out += std::string(",") + fill;
    field("key_bytes", r.key_bytes);
    field("data_bytes", r.data_bytes);
    out += "}\n";
    // WriteOut reports its own error, so only the status is set here.
    return WriteOut(out) ? kExitOk : kExitFailure;
  }
  std::printf("file               %s\n", path.c_str());
  std::printf("key order          %s\n", library.collated ? "collated" : "bytes");
  std::printf("generation         %d\n", r.generation);
  std::printf("file pages         %d (2 header pages, %lld bytes)\n", r.next_unused_page,
              static_cast<long long>(r.next_unused_page) * 3072);
  std::printf("pages in use       %lld (%lld tree, %lld free-list)\n",
              static_cast<long long>(tree_pages + r.free_list_pages),
              static_cast<long long>(tree_pages), static_cast<long long>(r.free_list_pages));
  std::printf("free pages         %lld\n", static_cast<long long>(free_entries));
  // Pages freed in an update cycle wait on the pending list while the cycle
  // is open; the commit makes them the free list, so a closed file has none.
  std::printf("pending pages      0\n");
  std::printf("root page          %d\n", r.root_page);
  std::printf("height             %d\n", r.height);
  std::printf("pages per level    %s (root first)\n", levels.c_str());
  std::printf("records            %lld\n", static_cast<long long>(r.records));
  std::printf("leaf fill          %.1f%% (%lld pages)\n", Percent(r.leaf_used_bytes, leaf_pages),
              static_cast<long long>(leaf_pages));
  std::printf("branch fill        %.1f%% (%lld pages)\n",
              Percent(r.branch_used_bytes, branch_pages), static_cast<long long>(branch_pages));
  std::printf("key bytes          %lld\n", static_cast<long long>(r.key_bytes));
  std::printf("data bytes         %lld\n", static_cast<long long>(r.data_bytes));
  return kExitOk;
}

// Wrapping the call takes every return of CheckFile through the final flush, where a late write
// error turns success into failure.
int RunCheck(const CommandLine& line, const Library& library) {
  return EndOutput(CheckFile(line, library));
}

// For JSON output a write error WriteOut has reported is not reported again by EndOutput.
int RunStat(const CommandLine& line, const Library& library) {
  return EndOutput(StatFile(line, library));
}

}  // namespace vrn_tool
