// Loading VRN32 or WEX32 and resolving its exports by name.
#include "tools/vrn/library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The directory of the running program, with a trailing slash; empty when
// it cannot be told.
std::string ProgramDirectory() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  path[length] = '\0';
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? "" : std::string(path, static_cast<size_t>(slash - path) + 1);
}

}  // namespace

bool LoadLibrary(bool collated, Library* library, std::string* error) {
  library->collated = collated;
  // The library beside the program first (installed: bindir to libdir; in the
  // build tree: the tools directory to the top), then the loader's search.
  // Paths are spelt out rather than left to the program's run path, which a
  // sanitizer's interception of dlopen does not search.
  std::vector<std::string> candidates;
  const std::string directory = ProgramDirectory();
  for (const char* name : collated ? kWexNames : kVrnNames) {
    if (!directory.empty()) {
      candidates.push_back(directory + VRN_TOOL_LIBDIR_FROM_BINDIR + "/" + name);
      candidates.push_back(directory + VRN_TOOL_LIBDIR_IN_BUILD_TREE + "/" + name);
    }
  }
  for (const char* name : collated ? kWexNames : kVrnNames) candidates.push_back(name);
  std::string reasons;
  for (const std::string& name : candidates) {
    library->handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library->handle != nullptr) break;
    const char* why = dlerror();
    if (why != nullptr && name.find('/') == std::string::npos) {
      reasons = why;  // the loader's own word on the plain name
    }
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
