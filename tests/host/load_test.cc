// Both libraries loaded into one process as a host loads them. Each keeps its
// own process-wide state: a host that uses VRN32 and WEX32 side by side must
// not see one library's databases or filter settings change through the
// other. Each library is reached only through its own prefixed names.
//
// Right after loading every slot is zero-filled, so its filter does not pass
// everything (records without a date are not accepted) and SetFilter stores
// the value it is given.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

using SetFilterFn = int32_t (*)(int32_t db, int32_t on);
using GetFilterFn = int32_t (*)(int32_t db);

std::string LastDlError() {
  const char* text = dlerror();
  return text ? text : "(no dlerror text)";
}

struct Library {
  void* handle = nullptr;
  SetFilterFn set_filter = nullptr;
  GetFilterFn get_filter = nullptr;
};

// How the host loads each library. RTLD_GLOBAL for the first one also puts its
// names in the process's global scope, where the second library would bind to
// them if it shared any.
struct LoadCase {
  const char* name;
  int vrn_flags;
  int wex_flags;
};

// The case name stands for the case in test names and failure messages.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class BothLibrariesTest : public testing::TestWithParam<LoadCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Load(VRN32_PATH, GetParam().vrn_flags, "Vrn", &vrn_));
    ASSERT_NO_FATAL_FAILURE(Load(WEX32_PATH, GetParam().wex_flags, "Wex", &wex_));
  }

  void TearDown() override {
    // Leave the slots as loading left them, in case the libraries stay
    // mapped after dlclose and a later test in this process loads them again.
    if (vrn_.set_filter) {
      for (int32_t db = 0; db < 16; ++db) vrn_.set_filter(db, 0);
    }
    if (wex_.set_filter) {
      for (int32_t db = 0; db < 16; ++db) wex_.set_filter(db, 0);
    }
    if (wex_.handle) dlclose(wex_.handle);
    if (vrn_.handle) dlclose(vrn_.handle);
  }

  static void Load(const char* path, int flags, const std::string& prefix, Library* library) {
    library->handle = dlopen(path, flags);
    ASSERT_NE(library->handle, nullptr) << path << ": " << LastDlError();
    const std::string set_name = prefix + "SetFilter";
    const std::string get_name = prefix + "GetFilter";
    library->set_filter = reinterpret_cast<SetFilterFn>(dlsym(library->handle, set_name.c_str()));
    ASSERT_NE(library->set_filter, nullptr) << set_name << ": " << LastDlError();
    library->get_filter = reinterpret_cast<GetFilterFn>(dlsym(library->handle, get_name.c_str()));
    ASSERT_NE(library->get_filter, nullptr) << get_name << ": " << LastDlError();
  }

  Library vrn_;
  Library wex_;
};

TEST_P(BothLibrariesTest, FilterStateIsPerLibrary) {
  ASSERT_EQ(vrn_.get_filter(3), 0);
  ASSERT_EQ(wex_.get_filter(3), 0);

  EXPECT_EQ(vrn_.set_filter(3, 7), 7);
  EXPECT_EQ(vrn_.get_filter(3), 7);
  EXPECT_EQ(wex_.get_filter(3), 0);

  EXPECT_EQ(wex_.set_filter(3, 9), 9);
  EXPECT_EQ(wex_.get_filter(3), 9);
  EXPECT_EQ(vrn_.get_filter(3), 7);

  // Only the slot named was written.
  EXPECT_EQ(vrn_.get_filter(2), 0);
  EXPECT_EQ(vrn_.get_filter(4), 0);
  EXPECT_EQ(wex_.get_filter(2), 0);
  EXPECT_EQ(wex_.get_filter(4), 0);
}

TEST_P(BothLibrariesTest, DatabaseNumbersOutsideZeroToFifteenAreRejected) {
  const int32_t rejected[] = {-1, 16, 17, 0x10003, INT32_MAX, INT32_MIN};
  for (const Library* library : {&vrn_, &wex_}) {
    const bool is_vrn = library == &vrn_;
    for (int32_t db : rejected) {
      SCOPED_TRACE(testing::Message() << (is_vrn ? "VRN32" : "WEX32") << " db " << db);
      EXPECT_EQ(library->set_filter(db, 7), -1);
      EXPECT_EQ(library->get_filter(db), -1);
    }
    // The first and last slot are in range.
    for (int32_t db : {0, 15}) {
      SCOPED_TRACE(testing::Message() << (is_vrn ? "VRN32" : "WEX32") << " db " << db);
      EXPECT_EQ(library->set_filter(db, 7), 7);
      EXPECT_EQ(library->get_filter(db), 7);
    }
  }
}

TEST_P(BothLibrariesTest, EachLibraryResolvesOnlyItsOwnNames) {
  EXPECT_EQ(dlsym(vrn_.handle, "WexSetFilter"), nullptr);
  EXPECT_EQ(dlsym(vrn_.handle, "WexGetFilter"), nullptr);
  EXPECT_EQ(dlsym(wex_.handle, "VrnSetFilter"), nullptr);
  EXPECT_EQ(dlsym(wex_.handle, "VrnGetFilter"), nullptr);
  // The shared internals are not reachable by name either.
  for (void* handle : {vrn_.handle, wex_.handle}) {
    EXPECT_EQ(dlsym(handle, "_ZN3vrn11g_databasesE"), nullptr);
    EXPECT_EQ(dlsym(handle, "_ZN3vrn8g_sharedE"), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Loading, BothLibrariesTest,
    testing::Values(LoadCase{"BothLocal", RTLD_NOW | RTLD_LOCAL, RTLD_NOW | RTLD_LOCAL},
                    LoadCase{"FirstGlobal", RTLD_NOW | RTLD_GLOBAL, RTLD_NOW | RTLD_LOCAL}));

}  // namespace
