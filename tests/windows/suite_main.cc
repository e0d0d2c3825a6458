// The main function of the shared test suite built for Windows. The library
// objects are linked into the test program, where no DllMain is called, so
// the load-time step the DLL's entry point takes is taken here first, with
// the program's own module, as the POSIX build's load-time constructor does.
#include <gtest/gtest.h>

#include "api/shared_state.h"

int main(int argc, char** argv) {
  vrn::OnProcessAttach(platform::CurrentModule());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
