// One side of the file exchange between the Windows and the POSIX build: a
// program that writes a fixed set of records into a database through the
// DLLs, checks that a database holds exactly that set, and prints a
// database in the dump format of the vrn tool, so that the text can be
// compared with what the POSIX build's tool reads from the same file.
//
//   exchange write  vrn|wex FILE   create FILE with the record set, commit
//   exchange verify vrn|wex FILE   every record found with its data (and
//                                  author and date), nothing else there
//   exchange dump   vrn|wex FILE   the records in key order, as "vrn dump"
//
// The set: for VRN32 600 records whose keys and data hold every byte value
// (NUL, LF and the upper half included) with data of 0 to 1900 bytes; for
// WEX32 300 records keyed by German words with umlauts, accents and "ß", a
// third of them with an author and a date. Exit status 0 on success, 1 with
// a message on failure, 2 for a usage error.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/windows/win_support.h"

namespace {

struct Record {
  std::string key, data, author;
  int32_t date = 0;
};

std::vector<Record> VrnRecords() {
  std::vector<Record> records;
  for (int i = 0; i < 600; ++i) {
    Record r;
    char head[8];
    std::snprintf(head, sizeof head, "r%04d", i);
    r.key = head;
    const int tail = (i * 7) % 35;
    for (int j = 0; j < tail; ++j) r.key.push_back(static_cast<char>((i * 31 + j * 17) & 0xFF));
    const int length = (i * 53) % 1901;
    for (int j = 0; j < length; ++j) r.data.push_back(static_cast<char>((i + j * 13) & 0xFF));
    records.push_back(r);
  }
  return records;
}

std::vector<Record> WexRecords() {
  static const char* const kWords[] = {"Apfel",
                                       "\xC4rger",
                                       "B\xE4r",
                                       "Stra\xDF"
                                       "e",
                                       "\xD6l",
                                       "\xFC"
                                       "ber",
                                       "Caf\xE9",
                                       "na\xEFv",
                                       "Gro\xDF",
                                       "M\xFCller",
                                       "Zoo",
                                       "\xC9t\xE9",
                                       "se\xF1or",
                                       "Kn\xF6"
                                       "del"};
  constexpr int kWordCount = sizeof kWords / sizeof kWords[0];
  std::vector<Record> records;
  for (int i = 0; i < 300; ++i) {
    Record r;
    char number[16];
    std::snprintf(number, sizeof number, " %03d", i);
    r.key = std::string(kWords[i % kWordCount]) + number;
    r.data = "Eintrag " + std::to_string(i) + " \xFC\xF6\xE4 " + std::string(i % 90, 'x');
    if (i % 3 == 0) {
      r.author = "Autor " + std::to_string(i % 7) + " J\xFCrgen";
      r.date = 600000000 + i * 86400;
    }
    records.push_back(r);
  }
  return records;
}

// The two libraries behind one set of calls.
struct Flavor {
  bool collated;
  wintest::Library lib;
  explicit Flavor(bool wex) : collated(wex), lib(wex ? "WEX32.dll" : "VRN32.dll") {}
};

class Db {
 public:
  explicit Db(Flavor& f) {
    if (f.collated) {
      wex_.emplace(f.lib);
    } else {
      vrn_.emplace(f.lib);
    }
  }
  int32_t Open(const char* name, int32_t mode) {
    return wex_ ? wex_->open(name, mode, 0, 0) : vrn_->open(name, mode, 0);
  }
  int32_t Close(int32_t db, int32_t mode) {
    return wex_ ? wex_->close(db, mode) : vrn_->close(db, mode);
  }
  int32_t Store(int32_t db, const Record& r) {
    const FieldRef k = testing_support::Ref(r.key), d = testing_support::Ref(r.data);
    if (wex_) return wex_->store(db, &k, &d, r.date != 0 ? r.author.c_str() : nullptr, r.date);
    return vrn_->store(db, &k, &d, nullptr, 0);
  }
  const RecordView* Get(int32_t db, const std::string& key, int32_t mode) {
    const FieldRef k = testing_support::Ref(key);
    return wex_ ? wex_->get(db, &k, mode) : vrn_->get(db, &k, mode);
  }
  const RecordView* Next(int32_t db) {
    return wex_ ? wex_->next(db, nullptr) : vrn_->next(db, nullptr);
  }

 private:
  std::optional<wintest::WexApi> wex_;
  std::optional<wintest::VrnApi> vrn_;
};

void AppendEscaped(const std::string& bytes, std::string* out) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      *out += "\\\\";
    } else if (byte >= 0x20 && byte <= 0x7E) {
      out->push_back(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      *out += hex;
    }
  }
}

// Seconds since 1970 as YYYY-MM-DDTHH:MM:SSZ (UTC, proleptic Gregorian).
std::string FormatDate(int32_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(year),
                static_cast<int>(month), static_cast<int>(day), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "exchange: %s\n", message.c_str());
  return 1;
}

int Write(Db& api, const std::vector<Record>& records, const char* file) {
  const int32_t db = api.Open(file, VRNWEX_OPEN_CREATE);
  if (db < 0) return Fail(std::string("cannot create ") + file);
  for (const Record& r : records) {
    if (api.Store(db, r) != 1) return Fail("store failed for record " + r.key);
  }
  return api.Close(db, VRNWEX_CLOSE_COMMIT) == 0 ? 0 : Fail("commit failed");
}

int Verify(Db& api, const std::vector<Record>& records, const char* file, bool collated) {
  const int32_t db = api.Open(file, VRNWEX_OPEN_READ);
  if (db < 0) return Fail(std::string("cannot open ") + file);
  int wrong = 0;
  for (const Record& r : records) {
    const RecordView* view = api.Get(db, r.key, VRNWEX_GET_EXACT);
    std::string what;
    if (view == nullptr) {
      what = "missing";
    } else if (testing_support::DataOfView(view) != r.data) {
      what = "data differ";
    } else if (!collated && testing_support::KeyOfView(view) != r.key) {
      what = "key differs";
    } else if (view->record_date != r.date || (r.date != 0 && (view->record_author == nullptr ||
                                                               r.author != view->record_author))) {
      what = "author or date differ";
    }
    if (!what.empty()) {
      std::string key;
      AppendEscaped(r.key, &key);
      std::fprintf(stderr, "exchange: %s: %s\n", key.c_str(), what.c_str());
      ++wrong;
    }
  }
  size_t walked = 0;
  std::string previous;
  for (const RecordView* v = api.Get(db, "", VRNWEX_GET_EQUAL_OR_NEXT); v != nullptr;
       v = api.Next(db)) {
    const std::string key = testing_support::KeyOfView(v);
    if (!collated && walked > 0 && !(previous < key)) ++wrong;  // byte order, ascending
    previous = key;
    ++walked;
  }
  api.Close(db, VRNWEX_CLOSE_COMMIT);
  if (walked != records.size()) {
    return Fail("walk found " + std::to_string(walked) + " records, expected " +
                std::to_string(records.size()));
  }
  if (wrong > 0) return Fail(std::to_string(wrong) + " records wrong");
  std::printf("verified %u records\n", static_cast<unsigned>(records.size()));
  return 0;
}

int Dump(Db& api, const char* file, bool collated) {
  const int32_t db = api.Open(file, VRNWEX_OPEN_READ);
  if (db < 0) return Fail(std::string("cannot open ") + file);
  std::string out = collated ? "vrn-dump 1 collated\n" : "vrn-dump 1 bytes\n";
  for (const RecordView* v = api.Get(db, "", VRNWEX_GET_EQUAL_OR_NEXT); v != nullptr;
       v = api.Next(db)) {
    std::string key = testing_support::KeyOfView(v);
    if (collated) {
      while (!key.empty() && key.back() == '\0') key.pop_back();
    }
    AppendEscaped(key, &out);
    out.push_back('\t');
    AppendEscaped(testing_support::DataOfView(v), &out);
    if (v->record_date != 0) {
      out.push_back('\t');
      AppendEscaped(v->record_author != nullptr ? v->record_author : "", &out);
      out.push_back('\t');
      out += FormatDate(v->record_date);
    }
    out.push_back('\n');
  }
  api.Close(db, VRNWEX_CLOSE_COMMIT);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // the dump's lines end in LF alone
  if (argc != 4 || (std::strcmp(argv[2], "vrn") != 0 && std::strcmp(argv[2], "wex") != 0)) {
    std::fprintf(stderr, "usage: exchange write|verify|dump vrn|wex FILE\n");
    return 2;
  }
  const bool collated = std::strcmp(argv[2], "wex") == 0;
  Flavor flavor(collated);
  if (flavor.lib.module() == nullptr) return Fail("cannot load the library");
  Db api(flavor);
  const std::vector<Record> records = collated ? WexRecords() : VrnRecords();
  const std::string command = argv[1];
  if (command == "write") return Write(api, records, argv[3]);
  if (command == "verify") return Verify(api, records, argv[3], collated);
  if (command == "dump") return Dump(api, argv[3], collated);
  std::fprintf(stderr, "usage: exchange write|verify|dump vrn|wex FILE\n");
  return 2;
}
