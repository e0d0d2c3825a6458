#!/usr/bin/env bash
# Installs the build and test tools this tree needs, and only those missing:
# each package is checked with dpkg first, so a machine that has everything
# runs no apt-get at all. Source this file and call vrn_install_deps [extra
# packages...], or run it directly. Returns non-zero when an install fails.

VRN_DEPS=(cmake g++ make libgtest-dev libgmock-dev binutils pkg-config)
# The dialog window front end and its test on a virtual X display.
VRN_DEPS+=(libfltk1.3-dev fonts-dejavu-core xvfb xdotool imagemagick)
# The tests of the Python package (python/).
VRN_DEPS+=(python3-pytest)
# The JSON output test of the vrn tool.
VRN_DEPS+=(jq)

vrn_install_deps() {
  local pkg
  local -a missing=()
  if ! command -v dpkg >/dev/null 2>&1; then
    echo "install-deps: no dpkg here; assuming ${VRN_DEPS[*]} are provided" >&2
    return 0
  fi
  for pkg in "${VRN_DEPS[@]}" "$@"; do
    if ! dpkg -s "$pkg" 2>/dev/null | grep -q '^Status: install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    return 0
  fi

  local -a sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  echo "install-deps: installing ${missing[*]}"
  local -a apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -qq
                -o DPkg::Lock::Timeout=300)
  "${apt[@]}" update >/dev/null || {
    echo "install-deps: apt-get update failed" >&2
    return 1
  }
  "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null || {
    echo "install-deps: apt-get install ${missing[*]} failed" >&2
    return 1
  }
}

# Run directly: install and report.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  vrn_install_deps "$@"
fi
