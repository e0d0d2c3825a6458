// Loading VRN32 or WEX32 and resolving its exports by name.
#include "tools/vrn/library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vrn_tool {

namespace {

// Sonames first (the installed layout), then the plain development names.
constexpr const char* kVrnNames[] = {"libVRN32.so.1", "libVRN32.so"};
constexpr const char* kWexNames[] = {"libWEX32.so.1", "libWEX32.so"};
// What the error call gives when no failure has been recorded.
constexpr char kNoErrorText[] = "No error";

template <typename Function>
bool Resolve(void* handle, const char* prefix, const char* name, Function* out,
             std::string* error) {
  const std::string symbol = std::string(prefix) + name;
  void* address = dlsym(handle, symbol.c_str());
  if (address == nullptr) {
    *error = "the library has no " + symbol;
    return false;
  }
  *out = reinterpret_cast<Function>(address);
  return true;
}

}  // namespace

bool LoadLibrary(bool collated, Library* library, std::string* error) {
  library->collated = collated;
  std::string reasons;
  for (const char* name : collated ? kWexNames : kVrnNames) {
    library->handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library->handle != nullptr) break;
    const char* why = dlerror();
    if (reasons.empty() && why != nullptr) reasons = why;
  }
  if (library->handle == nullptr) {
    *error = "cannot load the library: " + reasons;
    return false;
  }
  void* h = library->handle;
  const char* p = collated ? "Wex" : "Vrn";
  bool ok = Resolve(h, p, "Get", &library->get, error) &&
            Resolve(h, p, "Store", &library->store, error) &&
            Resolve(h, p, "Delete", &library->remove, error) &&
            Resolve(h, p, "Next", &library->next, error) &&
            Resolve(h, p, "Prev", &library->prev, error) &&
            Resolve(h, p, "Close", &library->close, error) &&
            Resolve(h, p, "Error", &library->error, error) &&
            Resolve(h, p, "SetFilter", &library->set_filter, error) &&
            Resolve(h, p, "GetFilter", &library->get_filter, error) &&
            Resolve(h, p, "MakeFilter", &library->make_filter, error);
  ok = ok && (collated ? Resolve(h, p, "Open", &library->open4, error)
                       : Resolve(h, p, "Open", &library->open3, error));
  return ok;
}

int32_t OpenDatabase(const Library& library, const char* name, int32_t mode) {
  return library.collated ? library.open4(name, mode, 0, 0) : library.open3(name, mode, 0);
}

RecordView* FirstRecord(const Library& library, int32_t db) {
  if (!library.collated) return library.get(db, nullptr, VRNWEX_GET_EQUAL_OR_NEXT);
  const FieldRef empty{"", 0};
  return library.get(db, &empty, VRNWEX_GET_EQUAL_OR_NEXT);
}

RecordView* LastRecord(const Library& library, int32_t db) {
  if (!library.collated) return library.get(db, nullptr, VRNWEX_GET_EQUAL_OR_PREV);
  // The collation has no greatest key to search for: walk to the end, where a
  // step back delivers the last record.
  if (FirstRecord(library, db) == nullptr) return nullptr;
  while (library.next(db, nullptr) != nullptr) {
  }
  return library.prev(db, nullptr);
}

std::string LastErrorText(const Library& library) {
  // The error call shows the message: with no display (the tool hides it)
  // the library writes it to stderr, which is pointed at /dev/null meanwhile.
  std::fflush(stderr);
  const int saved = dup(2);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null_fd >= 0) dup2(null_fd, 2);
  const char* text = library.error(nullptr, "vrn");
  std::fflush(stderr);
  if (saved >= 0) {
    dup2(saved, 2);
    close(saved);
  }
  if (null_fd >= 0) close(null_fd);
  if (text == nullptr || std::strcmp(text, kNoErrorText) == 0) return "";
  return text;
}

void ReportLibraryError(const Library& library, const char* fallback) {
  const std::string text = LastErrorText(library);
  std::fprintf(stderr, "vrn: %s\n", text.empty() ? fallback : text.c_str());
}

}  // namespace vrn_tool
