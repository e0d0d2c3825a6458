// The library's entry point: the platform's load and unload notifications
// stand behind a load-time constructor and an unload-time destructor here.
#include "api/shared_state.h"

namespace {

__attribute__((constructor)) void LibraryLoaded() {
  vrn::OnProcessAttach(platform::CurrentModule());
}

__attribute__((destructor)) void LibraryUnloaded() { vrn::OnProcessDetach(); }

}  // namespace
