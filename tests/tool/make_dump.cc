// Test helper for the vrn tool tests, independent of the library's code:
//
//   make_dump bytes COUNT SEED INPUT EXPECTED
//     COUNT records with distinct random keys (1..40 bytes) and random data
//     (0..200 bytes), together holding every byte value in keys and in data.
//     INPUT is the dump in generation order, EXPECTED the same records sorted
//     in byte order (unsigned bytes, a prefix first), as `vrn dump` must give.
//   make_dump collated COUNT SEED INPUT
//     COUNT records for a collated database: keys of letters and digits
//     (Windows-1252 accented letters included), random data with every byte
//     value, and about a third with an author and a date (written as seconds
//     or as a UTC date, both of which a load takes).
//   make_dump tree FILE
//     Reads the committed tree of a database file and prints, one line each:
//       root R
//       branch PAGE DEPTH ENTRIES        then for each of its entries:
//       pointer PAGE OFFSET CHILD        (OFFSET: where the 4-byte pointer is)
//       leaf PAGE DEPTH ENTRIES OFFSET...
//     so that a test can damage a chosen page. Pages are 3072 bytes; the
//     current header (page 0 or 1) has the higher generation in word 767 and
//     the root page number in word 3. CHILD < 0 leads to leaf page -CHILD.
//
// The random numbers come from std::mt19937_64 with the given seed, without
// the library's distributions, so a seed gives the same dump everywhere.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int32_t kPageSize = 3072;
constexpr int32_t kRunLimit = 3068;

struct Record {
  std::string key, data, author;
  int64_t date = 0;  // 0: no author and date
};

class Random {
 public:
  explicit Random(uint64_t seed) : engine_(seed) {}
  // A number in [low, high].
  int64_t Between(int64_t low, int64_t high) {
    return low + static_cast<int64_t>(engine_() % static_cast<uint64_t>(high - low + 1));
  }
  std::string Bytes(int64_t length) {
    std::string out;
    for (int64_t i = 0; i < length; ++i) out.push_back(static_cast<char>(Between(0, 255)));
    return out;
  }

 private:
  std::mt19937_64 engine_;
};

void AppendEscaped(const std::string& bytes, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\\') {
      out->append("\\\\");
    } else if (b >= 0x20 && b <= 0x7E) {
      out->push_back(c);
    } else {
      out->append("\\x");
      out->push_back(kDigits[b >> 4]);
      out->push_back(kDigits[b & 15]);
    }
  }
}

std::string FormatDate(int64_t date) {
  const time_t t = static_cast<time_t>(date);
  struct tm parts {};
  gmtime_r(&t, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// `seconds_form` writes the date as seconds since 1970 instead of a date.
std::string DumpLine(const Record& r, bool seconds_form) {
  std::string line;
  AppendEscaped(r.key, &line);
  line.push_back('\t');
  AppendEscaped(r.data, &line);
  if (r.date != 0) {
    line.push_back('\t');
    AppendEscaped(r.author, &line);
    line.push_back('\t');
    line += seconds_form ? std::to_string(r.date) : FormatDate(r.date);
  }
  line.push_back('\n');
  return line;
}

bool WriteFile(const char* path, const std::string& text) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

int MakeBytes(int64_t count, uint64_t seed, const char* input, const char* expected) {
  Random random(seed);
  std::vector<Record> records;
  std::set<std::string> keys;  // std::string orders as unsigned bytes, a prefix first
  while (static_cast<int64_t>(records.size()) < count) {
    const int64_t i = static_cast<int64_t>(records.size());
    Record r;
    r.key = random.Bytes(random.Between(1, 40));
    r.data = random.Bytes(random.Between(i < 256 ? 1 : 0, 200));
    // The first 256 records hold each byte value first in key and data.
    if (i < 256) r.key[0] = r.data[0] = static_cast<char>(i);
    if (!keys.insert(r.key).second) continue;
    records.push_back(r);
  }
  std::string in = "vrn-dump 1 bytes\n";
  for (const Record& r : records) in += DumpLine(r, false);
  std::vector<const Record*> sorted;
  for (const Record& r : records) sorted.push_back(&r);
  std::sort(sorted.begin(), sorted.end(),
            [](const Record* a, const Record* b) { return a->key < b->key; });
  std::string out = "vrn-dump 1 bytes\n";
  for (const Record* r : sorted) out += DumpLine(*r, false);
  return WriteFile(input, in) && WriteFile(expected, out) ? 0 : 1;
}

int MakeCollated(int64_t count, uint64_t seed, const char* input) {
  Random random(seed);
  std::string alphabet = "0123456789";
  for (char c = 'a'; c <= 'z'; ++c) alphabet += {c, static_cast<char>(c - 'a' + 'A')};
  // Windows-1252 letters with accents, both cases, and the sharp s.
  for (const int c :
       {0xC4, 0xE4, 0xD6, 0xF6, 0xDC, 0xFC, 0xC9, 0xE9, 0xC0, 0xE0, 0xC7, 0xE7, 0xDF}) {
    alphabet.push_back(static_cast<char>(c));
  }
  std::string text = "vrn-dump 1 collated\n";
  for (int64_t i = 0; i < count; ++i) {
    Record r;
    const int64_t key_length = random.Between(1, 40);
    for (int64_t k = 0; k < key_length; ++k) {
      r.key.push_back(alphabet[random.Between(0, static_cast<int64_t>(alphabet.size()) - 1)]);
    }
    r.data = random.Bytes(random.Between(i < 256 ? 1 : 0, 200));
    if (i < 256) r.data[0] = static_cast<char>(i);
    if (random.Between(0, 2) == 0) {
      r.date = random.Between(1, INT32_MAX);
      const int64_t author_length = random.Between(0, 20);
      for (int64_t a = 0; a < author_length; ++a) {
        r.author.push_back(static_cast<char>(random.Between(1, 255)));
      }
    }
    text += DumpLine(r, random.Between(0, 1) == 0);
  }
  return WriteFile(input, text) ? 0 : 1;
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
int32_t Le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

bool ReadPage(FILE* f, int32_t n, uint8_t* page) {
  return std::fseek(f, static_cast<long>(n) * kPageSize, SEEK_SET) == 0 &&
         std::fread(page, 1, kPageSize, f) == static_cast<size_t>(kPageSize);
}

// Entry offsets of a node page, up to the terminator; empty when the run is
// not well formed.
std::vector<int32_t> EntryOffsets(const uint8_t* page) {
  std::vector<int32_t> offsets;
  int32_t offset = 0;
  while (offset + 2 <= kRunLimit) {
    const int32_t length = Le16(page + offset);
    if (length == 0) return offsets;
    if (length < 0) break;
    offsets.push_back(offset);
    offset += (length + 1) & ~1;
  }
  return {};
}

int PrintTree(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::perror(path);
    return 1;
  }
  uint8_t headers[2][kPageSize];
  if (!ReadPage(f, 0, headers[0]) || !ReadPage(f, 1, headers[1])) {
    std::fprintf(stderr, "%s: no header pages\n", path);
    return 1;
  }
  const int current = Le32(headers[1] + 767 * 4) > Le32(headers[0] + 767 * 4) ? 1 : 0;
  const int32_t root = static_cast<int32_t>(Le32(headers[current] + 3 * 4));
  std::printf("root %d\n", root);
  struct Node {
    int32_t page, depth;
  };
  std::vector<Node> queue{{root, 0}};  // breadth first: levels in order
  for (size_t q = 0; q < queue.size(); ++q) {
    const Node node = queue[q];
    const bool leaf = node.page < 0;
    const int32_t number = leaf ? -node.page : node.page;
    uint8_t page[kPageSize];
    if (queue.size() > 100000 || !ReadPage(f, number, page)) {
      std::fprintf(stderr, "%s: page %d cannot be read\n", path, number);
      return 1;
    }
    const std::vector<int32_t> offsets = EntryOffsets(page);
    if (offsets.empty()) {
      std::fprintf(stderr, "%s: page %d has no entries\n", path, number);
      return 1;
    }
    if (leaf) {
      std::printf("leaf %d %d %zu", number, node.depth, offsets.size());
      for (const int32_t o : offsets) std::printf(" %d", o);
      std::printf("\n");
      continue;
    }
    std::printf("branch %d %d %zu\n", number, node.depth, offsets.size());
    for (const int32_t o : offsets) {
      const int32_t length = Le16(page + o);
      const int32_t at = o + (length == 5 ? 2 : length - 4);
      const auto child = static_cast<int32_t>(Le32(page + at));
      std::printf("pointer %d %d %d\n", number, at, child);
      queue.push_back({child, node.depth + 1});
    }
  }
  std::fclose(f);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "bytes" && argc == 6) {
    return MakeBytes(std::atoll(argv[2]), std::strtoull(argv[3], nullptr, 10), argv[4], argv[5]);
  }
  if (what == "collated" && argc == 5) {
    return MakeCollated(std::atoll(argv[2]), std::strtoull(argv[3], nullptr, 10), argv[4]);
  }
  if (what == "tree" && argc == 3) return PrintTree(argv[2]);
  std::fprintf(stderr,
               "usage: make_dump bytes COUNT SEED INPUT EXPECTED\n"
               "       make_dump collated COUNT SEED INPUT\n"
               "       make_dump tree FILE\n");
  return 2;
}
