#!/usr/bin/env bash
# The installed package, used as a C host would use it. The build tree is
# installed into a fresh temporary prefix with `cmake --install`; then:
#   - the layout: libVRN32.so.X.Y.Z and libWEX32.so.X.Y.Z with their soname
#     links and link-time links in the libdir, sonames as hosts record them,
#     the dialog module (when built) next to them without a soname, the
#     headers and the API reference (docs/api.md) identical to the tree's,
#     the pkg-config files, the CMake package files, and bin/vrn with its
#     manual page when the tree has the tool;
#   - nothing installed points back into the source or build tree (no run
#     path, no path in a .pc or .cmake file), so the install is usable on its
#     own and from any prefix;
#   - host/host.c, compiled with -Wall -Wextra -Werror -std=c99, is built
#     twice: with the flags pkg-config gives for vrn32 and wex32, and as a
#     CMake project through find_package(VRN32) and the imported targets.
#     Each host records libVRN32.so.1 and libWEX32.so.1 as needed, stores and
#     reads back a record in each library, and must have loaded both from the
#     prefix: the pkg-config host finds them through LD_LIBRARY_PATH set to the
#     installed libdir, the CMake host (run with LD_LIBRARY_PATH unset)
#     through the run path CMake gives it for the imported libraries; both
#     print the version macros of the installed headers, which must equal the
#     version pkg-config gives (and VERSION);
#   - find_package accepts the installed version and its major version and
#     refuses a higher minor, the next major and the previous major.
# In a sanitizer build the libraries need the sanitizer runtime, so both hosts
# are built with the same -fsanitize flags.
#
# Usage: install_test.sh BUILD_DIR SOURCE_DIR CMAKE CC READELF LIBDIR INCLUDEDIR
#                        BINDIR MANDIR VERSION SANITIZE TOOL MODULE DOCDIR
#   LIBDIR, INCLUDEDIR, BINDIR, MANDIR, DOCDIR: the tree's install dirs, relative to
#   the prefix;
#   SANITIZE: ON or OFF; TOOL, MODULE: file names of the vrn tool and the
#   dialog module when the tree builds them, else empty.
# Exit 0 when every check passes, 77 (skipped) without pkg-config or with
# absolute install dirs, 1 on a failed check. Leaves no file behind.
set -uo pipefail

if [ "$#" -ne 14 ]; then
  echo "usage: $0 BUILD_DIR SOURCE_DIR CMAKE CC READELF LIBDIR INCLUDEDIR BINDIR MANDIR VERSION" \
    "SANITIZE TOOL MODULE DOCDIR" >&2
  exit 2
fi
build_dir=$1
source_dir=$2
cmake=$3
cc=$4
readelf=${5:-readelf}
libdir=$6
includedir=$7
bindir=$8
mandir=$9
version=${10}
sanitize=${11}
tool=${12}
module=${13}
docdir=${14}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
command -v pkg-config >/dev/null 2>&1 || skip "no pkg-config (scripts/install-deps.sh installs it)"
for dir in "$libdir" "$includedir" "$bindir" "$mandir" "$docdir"; do
  case $dir in
    /*) skip "install dir $dir is absolute: it does not follow --prefix" ;;
  esac
done

major=${version%%.*}
minor=${version#*.}
minor=${minor%%.*}

work=$(mktemp -d "${TMPDIR:-/tmp}/vrn_install.XXXXXX")
prefix="$work/prefix"
# `cmake --install` writes its manifest into the build tree; the one there
# before (from a real install, or none) is put back afterwards.
manifest="$build_dir/install_manifest.txt"
manifest_saved=
if [ -e "$manifest" ]; then
  cp -p "$manifest" "$work/manifest.saved" && manifest_saved=1
fi
cleanup() {
  if [ -n "$manifest_saved" ]; then
    cp -p "$work/manifest.saved" "$manifest"
  else
    rm -f "$manifest"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

sanitize_flags=()
if [ "$sanitize" = ON ]; then
  sanitize_flags=("-fsanitize=address,undefined" -fno-sanitize-recover=all -fno-omit-frame-pointer)
fi

echo "--- install into $prefix"
if ! "$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi

echo "--- layout"
# kind path [link target]: file, or a symbolic link naming exactly its target.
layout=(
  "file $libdir/libVRN32.so.$version"
  "link $libdir/libVRN32.so.$major libVRN32.so.$version"
  "link $libdir/libVRN32.so libVRN32.so.$major"
  "file $libdir/libWEX32.so.$version"
  "link $libdir/libWEX32.so.$major libWEX32.so.$version"
  "link $libdir/libWEX32.so libWEX32.so.$major"
  "file $includedir/vrn32.h"
  "file $includedir/wex32.h"
  "file $includedir/vrnwex_types.h"
  "file $includedir/vrnwex_version.h"
  "file $docdir/api.md"
  "file $libdir/pkgconfig/vrn32.pc"
  "file $libdir/pkgconfig/wex32.pc"
  "file $libdir/cmake/VRN32/VRN32Config.cmake"
  "file $libdir/cmake/VRN32/VRN32ConfigVersion.cmake"
  "file $libdir/cmake/VRN32/VRN32Targets.cmake"
)
# The libraries load the module from their own directory, by this exact name.
[ -n "$module" ] && layout+=("file $libdir/$module")
[ -n "$tool" ] && layout+=("exec $bindir/$tool" "file $mandir/man1/vrn.1")
for row in "${layout[@]}"; do
  read -r kind path target <<<"$row"
  case $kind in
    file)
      if [ ! -f "$prefix/$path" ] || [ -L "$prefix/$path" ]; then fail "$path is not a file"; fi
      ;;
    exec)
      if [ ! -f "$prefix/$path" ] || [ ! -x "$prefix/$path" ]; then
        fail "$path is not an executable"
      fi
      ;;
    link)
      if [ ! -L "$prefix/$path" ]; then
        fail "$path is not a symbolic link"
      elif [ "$(readlink "$prefix/$path")" != "$target" ]; then
        fail "$path links to $(readlink "$prefix/$path"), not $target"
      fi
      ;;
  esac
done

for header in vrn32.h wex32.h vrnwex_types.h vrnwex_version.h; do
  if [ -f "$prefix/$includedir/$header" ]; then
    cmp -s "$source_dir/include/$header" "$prefix/$includedir/$header" ||
      fail "installed $header differs from include/$header"
  fi
done
if [ -f "$prefix/$docdir/api.md" ]; then
  cmp -s "$source_dir/docs/api.md" "$prefix/$docdir/api.md" ||
    fail "installed api.md differs from docs/api.md"
fi

# The soname a host records: major version only; the module has none.
soname_of() {
  "$readelf" -d "$1" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p'
}
sonames=("$libdir/libVRN32.so.$version libVRN32.so.$major"
         "$libdir/libWEX32.so.$version libWEX32.so.$major")
[ -n "$module" ] && sonames+=("$libdir/$module")
for row in "${sonames[@]}"; do
  read -r path want <<<"$row"
  [ -f "$prefix/$path" ] || continue
  got=$(soname_of "$prefix/$path")
  [ "$got" = "${want:-}" ] || fail "$path has soname '${got}', expected '${want:-}'"
done

echo "--- no paths into the source or build tree"
while IFS= read -r -d '' elf; do
  if "$readelf" -h "$elf" >/dev/null 2>&1; then
    paths=$("$readelf" -d "$elf" | grep -E '\((RUNPATH|RPATH)\)' || true)
    case $paths in
      *"$build_dir"* | *"$source_dir"*) fail "${elf#"$prefix"/} has run path $paths" ;;
    esac
  fi
done < <(find "$prefix" -type f -print0)
for text in "$prefix/$libdir"/pkgconfig/*.pc "$prefix/$libdir"/cmake/VRN32/*.cmake; do
  [ -f "$text" ] || continue
  if grep -qF -e "$build_dir" -e "$source_dir" "$text"; then
    fail "${text#"$prefix"/} names the source or build tree"
  fi
done

# needs_sonames HOST: the host records the libraries by soname.
needs_sonames() {
  local needed
  needed=$("$readelf" -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
  for lib in "libVRN32.so.$major" "libWEX32.so.$major"; do
    grep -qxF "$lib" <<<"$needed" || fail "$2 host does not record $lib (needs: ${needed//$'\n'/ })"
  done
}

# run_host NAME HOST [env...]: runs the host with a data directory of its own
# and checks that both libraries came from the prefix.
real_prefix=$(cd "$prefix" && pwd -P)
run_host() {
  local name=$1 host=$2
  shift 2
  local data="$work/data-$name" output loaded path count=0
  mkdir -p "$data"
  if ! output=$(env "$@" "$host" "$data" 2>&1); then
    echo "$output"
    fail "$name host failed"
    return
  fi
  echo "$output"
  grep -qxF "VRN32 and WEX32 records read back" <<<"$output" || fail "$name host: no records"
  while read -r loaded path; do
    [ "$loaded" = loaded ] || continue
    count=$((count + 1))
    case $(readlink -f "$path") in
      "$real_prefix"/*) ;;
      *) fail "$name host loaded $path, not a library under the prefix" ;;
    esac
  done <<<"$output"
  [ "$count" -eq 2 ] || fail "$name host loaded $count VRN32/WEX32 libraries, expected 2"
  # The headers' macros, string and numbers, against the pkg-config version.
  grep -qxF "version $pc_version $pc_version" <<<"$output" ||
    fail "$name host: header version is not $pc_version ($(grep '^version ' <<<"$output"))"
}

echo "--- host through pkg-config"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
# Only the installed files: no .pc of the same name elsewhere can stand in.
export PKG_CONFIG_LIBDIR="$prefix/$libdir/pkgconfig"
for pc in vrn32 wex32; do
  got=$(pkg-config --modversion "$pc" 2>&1)
  [ "$got" = "$version" ] || fail "pkg-config --modversion $pc gives '$got', expected $version"
done
pc_version=$(pkg-config --modversion vrn32 2>&1)
if pc_flags=$(pkg-config --cflags --libs vrn32 wex32); then
  echo "pkg-config: $pc_flags"
  read -ra pc_flags <<<"$pc_flags"
  if "$cc" -Wall -Wextra -Werror -std=c99 "${sanitize_flags[@]}" "$here/host/host.c" \
       "${pc_flags[@]}" -o "$work/host-pkg-config"; then
    needs_sonames "$work/host-pkg-config" pkg-config
    run_host pkg-config "$work/host-pkg-config" LD_LIBRARY_PATH="$prefix/$libdir"
  else
    fail "host does not build with the pkg-config flags"
  fi
else
  fail "pkg-config --cflags --libs vrn32 wex32"
fi
unset PKG_CONFIG_PATH PKG_CONFIG_LIBDIR

echo "--- host through find_package(VRN32)"
host_build="$work/host-cmake"
configure_host() {
  "$cmake" -S "$here/host" -B "$host_build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${sanitize_flags[*]}" \
    -DCMAKE_EXE_LINKER_FLAGS="${sanitize_flags[*]}" "$@" >"$work/host-configure.log" 2>&1
}
if configure_host -DVRN32_REQUESTED_VERSION="$version" &&
   "$cmake" --build "$host_build" >"$work/host-build.log" 2>&1; then
  found=$(sed -n 's/^VRN32_DIR:[A-Z]*=//p' "$host_build/CMakeCache.txt")
  [ "$found" = "$prefix/$libdir/cmake/VRN32" ] || fail "find_package used $found"
  needs_sonames "$host_build/host" CMake
  run_host cmake "$host_build/host" -u LD_LIBRARY_PATH
else
  cat "$work/host-configure.log" "$work/host-build.log" 2>/dev/null
  fail "host does not configure or build through find_package(VRN32)"
fi

echo "--- find_package(VRN32 VERSION)"
# version expected: a request the installed version satisfies, or not.
requests=("$major accepted" "$major.$minor accepted" "$major.$((minor + 1)) refused"
          "$((major + 1)) refused")
[ "$major" -gt 0 ] && requests+=("$((major - 1)) refused")
for row in "${requests[@]}"; do
  read -r request expected <<<"$row"
  if configure_host -DVRN32_REQUESTED_VERSION="$request"; then got=accepted; else got=refused; fi
  echo "$request: $got"
  [ "$got" = "$expected" ] || fail "find_package(VRN32 $request) $got, expected $expected"
done

if [ -n "$tool" ]; then
  echo "--- the installed tool, with no library path set"
  # It finds the libraries of its own prefix from bindir, in both key orders.
  for flavour in "" --collate; do
    db=$work/tool${flavour}.db
    if ! env -u LD_LIBRARY_PATH "$prefix/$bindir/$tool" $flavour create "$db" ||
       ! env -u LD_LIBRARY_PATH "$prefix/$bindir/$tool" $flavour put "$db" key value ||
       [ "$(env -u LD_LIBRARY_PATH "$prefix/$bindir/$tool" $flavour get "$db" key)" != \
         "$(printf 'key\tvalue')" ]; then
      fail "the installed $tool ${flavour:-(byte order)} cannot store and fetch a record"
    fi
  done
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all install checks passed"
