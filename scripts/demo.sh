#!/usr/bin/env bash
# The demo command: installs missing tools, builds the demo program in build/
# and runs it with the given arguments (with none, it works on a file in a
# temporary directory). The program runs in the caller's directory, so a
# relative file name means what the caller expects.
set -euo pipefail

caller_dir=$(pwd)
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
# shellcheck source=scripts/install-deps.sh
source scripts/install-deps.sh
vrn_install_deps

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo --log-level=WARNING
cmake --build "$root/build" -j"$(nproc)" --target pagestore_demo

cd "$caller_dir"
exec "$root/build/tools/pagestore_demo" "$@"
