// A host as one ships: it loads a built library by its path, creates a
// database, shows the filter dialog once and prints what the public
// operations tell, flushed at once for the script that drives the dialog:
//   filter_dialog_shared_host LIBRARY PREFIX DATABASE
//     -> "dialog 1: result=R on=F"
// PREFIX is Vrn or Wex. The database file is deleted again at the end. Exit
// status 0, or 1 when the library cannot be loaded or the database created.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "vrnwex_types.h"

namespace {

template <typename Fn>
Fn Find(void* library, const std::string& prefix, const char* verb) {
  return reinterpret_cast<Fn>(dlsym(library, (prefix + verb).c_str()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: filter_dialog_shared_host LIBRARY PREFIX DATABASE\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "filter_dialog_shared_host: %s\n", dlerror());
    return 1;
  }
  const std::string prefix = argv[2];
  using OpenFn = int32_t (*)(const char*, int32_t, int32_t);
  using CloseFn = int32_t (*)(int32_t, int32_t);
  using MakeFilterFn = int32_t (*)(int32_t, VrnWindow);
  using GetFilterFn = int32_t (*)(int32_t);
  const auto open = Find<OpenFn>(library, prefix, "Open");
  const auto close = Find<CloseFn>(library, prefix, "Close");
  const auto make_filter = Find<MakeFilterFn>(library, prefix, "MakeFilter");
  const auto get_filter = Find<GetFilterFn>(library, prefix, "GetFilter");
  if (open == nullptr || close == nullptr || make_filter == nullptr || get_filter == nullptr) {
    std::fprintf(stderr, "filter_dialog_shared_host: %s lacks a %s export\n", argv[1],
                 prefix.c_str());
    return 1;
  }
  const int32_t db = open(argv[3], VRNWEX_OPEN_CREATE, 0);
  if (db < 0) {
    std::fprintf(stderr, "filter_dialog_shared_host: cannot create %s\n", argv[3]);
    return 1;
  }
  const int32_t result = make_filter(db, nullptr);
  std::printf("dialog 1: result=%d on=%d\n", static_cast<int>(result),
              static_cast<int>(get_filter(db)));
  std::fflush(stdout);
  close(db, VRNWEX_CLOSE_DELETE);
  // The library stays loaded, and with it the window front end it loaded.
  return 0;
}
