// A host that shows the filter dialog for a script to drive on an X display.
// It creates a database, shows the dialog a given number of times and prints,
// after each, what MakeFilter returned and the database's record filter: the
// flag through the public GetFilter, author, bounds and the accept flag from
// the database slot (this program links the library's objects to read them).
// Every line is flushed at once, so the script can wait for it.
//   filter_dialog_host DATABASE COUNT [CAPTION]
//     -> "dialog N: result=R on=F author="..." since=S before=B accept=A"
// With a CAPTION it then fails an open of a missing file and shows the error
// message box under that caption:
//     -> "message: "TEXT""
// The database file is deleted again at the end. Exit status 0, or 1 when the
// database cannot be created.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/exports.h"
#include "api/shared_state.h"

namespace {

// The author as a quoted text: printable ASCII as it is, other bytes as \xHH.
std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out + "\"";
}

int RunLinked(const char* path, int count, const char* caption) {
  const int32_t db = VrnOpen(path, VRNWEX_OPEN_CREATE, 0);
  if (db < 0) {
    std::fprintf(stderr, "filter_dialog_host: cannot create %s\n", path);
    return 1;
  }
  for (int n = 1; n <= count; ++n) {
    const int32_t result = VrnMakeFilter(db, nullptr);
    const vrn::DatabaseSlot& slot = vrn::g_databases[db];
    std::printf("dialog %d: result=%d on=%d author=%s since=%d before=%d accept=%d\n", n,
                static_cast<int>(result), static_cast<int>(VrnGetFilter(db)),
                Quoted(slot.author).c_str(), static_cast<int>(slot.since),
                static_cast<int>(slot.before), static_cast<int>(slot.accept_without_data));
    std::fflush(stdout);
  }
  if (caption != nullptr) {
    if (VrnOpen("/nonexistent/filter_dialog_host.vrn", VRNWEX_OPEN_READ, 0) >= 0) {
      std::fprintf(stderr, "filter_dialog_host: a missing file opened\n");
    }
    const char* text = VrnError(nullptr, caption);
    std::printf("message: %s\n", Quoted(text != nullptr ? text : "").c_str());
    std::fflush(stdout);
  }
  VrnClose(db, VRNWEX_CLOSE_DELETE);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 || argc == 4) {
    return RunLinked(argv[1], std::atoi(argv[2]), argc == 4 ? argv[3] : nullptr);
  }
  std::fprintf(stderr, "usage: filter_dialog_host DATABASE COUNT [CAPTION]\n");
  return 2;
}
