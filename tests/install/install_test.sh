#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and uses it as a user would: the
# layout (versioned libraries, headers, pkg-config and CMake files, data files),
# the example host built with pkg-config and with find_package(FpxFilter), both
# run on the demo sample, and the tree moved elsewhere with its fpxconv run.
# Arguments: build dir, source dir, prefix, libdir, windows dir, extra C flags.
set -euo pipefail
build=$1 source=$2 prefix=$3 libdir=$4 windir=$5 cflags=${6:-}
sample=$source/data/sample.fpx

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/fpx-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
dest=$work/dest
root=$dest$prefix
lib=$root/$libdir

# cmake --install writes its manifest into the build folder; keep the one a
# real install left there.
manifest=$build/install_manifest.txt
[ -f "$manifest" ] && cp "$manifest" "$work/manifest.keep"
DESTDIR=$dest cmake --install "$build" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
if [ -f "$work/manifest.keep" ]; then cp "$work/manifest.keep" "$manifest"; else rm -f "$manifest"; fi

# ---- layout
for name in ir_fpx zavpic32 win32; do
  [ -f "$lib/lib$name.so.2.0.6" ] && [ ! -L "$lib/lib$name.so.2.0.6" ] || fail "lib$name.so.2.0.6 missing"
  [ "$(readlink "$lib/lib$name.so.2")" = "lib$name.so.2.0.6" ] || fail "lib$name.so.2 does not point at lib$name.so.2.0.6"
  [ "$(readlink "$lib/lib$name.so")" = "lib$name.so.2" ] || fail "lib$name.so does not point at lib$name.so.2"
  readelf -d "$lib/lib$name.so.2.0.6" | grep -q "SONAME.*\[lib$name.so.2\]" || fail "lib$name: soname"
  [ -f "$lib/pkgconfig/$name.pc" ] || fail "$name.pc missing"
done
# The public headers, and nothing else.
public="ir_fpx.h win32/w32_metafile.h win32/w32_module.h win32/windows.h zavpic32.h"
installed=$(cd "$root/include" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
[ "$installed" = "$public " ] || fail "installed headers are '$installed', not '$public'"
# No unversioned shared object among the libraries but the development links.
for so in "$lib"/*.so; do
  [ -L "$so" ] || fail "$(basename "$so") in $libdir is not a link to a versioned library"
done
cmp -s "$lib/ir_fpx.version" "$build/lib/ir_fpx.version" || fail "ir_fpx.version not beside the library"
[ -f "$dest$windir/libir_fpx.INI" ] || fail "profile not in the Windows directory $windir"
cp "$dest$windir/libir_fpx.INI" "$work/shipped.INI"
[ -f "$lib/cmake/FpxFilter/FpxFilterConfig.cmake" ] || fail "CMake package missing"
if [ -f "$source/tools/fpxconv/fpxconv.1" ]; then
  cmp -s "$root/share/man/man1/fpxconv.1" "$source/tools/fpxconv/fpxconv.1" || fail "man page not installed"
fi
if compgen -G "$source/tools/fpxconv/*.bash" >/dev/null || compgen -G "$source/tools/fpxconv/*completion*" >/dev/null; then
  [ -f "$root/share/bash-completion/completions/fpxconv" ] || fail "bash completion not installed"
fi
runpath=$(readelf -d "$root/bin/fpxconv" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
[ "$runpath" = "\$ORIGIN/../$libdir" ] || fail "fpxconv run path is '$runpath'"

# ---- what the build tree's fpxconv writes is the reference picture
"$build/bin/fpxconv" -q "$sample" "$work/reference.emf" 2>/dev/null || "$build/bin/fpxconv" "$sample" "$work/reference.emf"
check_emf() {   # file, what wrote it
  [ -s "$1" ] || fail "$2: no EMF written"
  # EMR_HEADER (record type 1) first, with the " EMF" signature at byte 40.
  [ "$(od -An -tx1 -N4 "$1" | tr -d ' ')" = "01000000" ] || fail "$2: does not start with EMR_HEADER"
  [ "$(od -An -c -j40 -N4 "$1" | tr -d ' ')" = "EMF" ] || fail "$2: no EMF signature"
  cmp -s "$1" "$work/reference.emf" || fail "$2: EMF differs from the build tree's fpxconv"
}
check_emf "$work/reference.emf" "build/bin/fpxconv"

# ---- the example host with pkg-config (ir_fpx.pc alone names everything)
export PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$dest
flags=$(pkg-config --cflags --libs ir_fpx) || fail "pkg-config ir_fpx"
for want in -lir_fpx -lzavpic32 -lwin32 "-I$root/include" "-I$root/include/win32"; do
  [[ " $flags " == *" $want "* ]] || fail "pkg-config --cflags --libs ir_fpx lacks $want: $flags"
done
# shellcheck disable=SC2086
"${CC:-cc}" -std=c99 -Wall -Wextra -Werror $cflags "$source/examples/host.c" $flags -o "$work/host-pc" || fail "host.c with pkg-config"
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR
LD_LIBRARY_PATH=$lib "$work/host-pc" "$sample" "$work/host-pc.emf" >/dev/null 2>&1 || fail "pkg-config host run"
check_emf "$work/host-pc.emf" "host (pkg-config)"

# ---- the example host with find_package(FpxFilter)
cmake -S "$source/examples" -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$root" \
  -DCMAKE_C_FLAGS="$cflags" >"$work/example.log" 2>&1 || { cat "$work/example.log"; fail "example configure"; }
cmake --build "$work/example" >>"$work/example.log" 2>&1 || { cat "$work/example.log"; fail "example build"; }
"$work/example/host" "$sample" "$work/host-cmake.emf" >/dev/null 2>&1 || fail "CMake host run"
check_emf "$work/host-cmake.emf" "host (CMake)"
found=$(ldd "$work/example/host" | awk '$1 == "libir_fpx.so.2" { print $3 }')
[ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$lib/libir_fpx.so.2")" ] ||
  fail "CMake host loads the filter from '$found'"

# The libraries' CMake package without fpxconv's targets file, as with the
# development package alone: find_package still works.
mkdir "$work/tools-targets"
mv "$lib"/cmake/FpxFilter/FpxFilterToolsTargets*.cmake "$work/tools-targets/" || fail "no targets file of fpxconv"
cmake -S "$source/examples" -B "$work/example-libs" -G Ninja -DCMAKE_PREFIX_PATH="$root" \
  -DCMAKE_C_FLAGS="$cflags" >"$work/example-libs.log" 2>&1 || { cat "$work/example-libs.log"; fail "find_package(FpxFilter) without fpxconv"; }
mv "$work"/tools-targets/* "$lib/cmake/FpxFilter/"

# ---- the installed tree moved elsewhere still runs, from its new place
moved=$work/moved
mv "$root" "$moved"
env -u LD_LIBRARY_PATH "$moved/bin/fpxconv" --version >/dev/null || fail "moved fpxconv --version"
for name in ir_fpx zavpic32 win32; do
  found=$(ldd "$moved/bin/fpxconv" | awk -v n="lib$name.so.2" '$1 == n { print $3 }')
  [ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$moved/$libdir/lib$name.so.2")" ] ||
    fail "moved fpxconv loads lib$name from '$found'"
done
env -u LD_LIBRARY_PATH "$moved/bin/fpxconv" "$sample" "$work/moved.emf" 2>/dev/null || fail "moved fpxconv conversion"
check_emf "$work/moved.emf" "moved fpxconv"
# fpxconv itself does not need the drawing library; outputs that are drawn
# load the drawing module from fpxconv's folder below the moved libraries.
readelf -d "$moved/bin/fpxconv" | grep -q 'NEEDED.*libcairo' && fail "fpxconv links the drawing library itself"
module=$moved/$libdir/fpxconv/libfpxconv-draw.so
[ -f "$module" ] || fail "drawing module not installed in fpxconv's folder below the libraries"
env -u LD_LIBRARY_PATH "$moved/bin/fpxconv" "$sample" "$work/moved.pdf" 2>"$work/moved-pdf.log" ||
  { cat "$work/moved-pdf.log"; fail "moved fpxconv cannot write PDF"; }
[ "$(head -c 5 "$work/moved.pdf")" = "%PDF-" ] || fail "moved fpxconv wrote no PDF"
# Without the module, drawn outputs fail in words and the rest still works.
mv "$module" "$work/"
env -u LD_LIBRARY_PATH "$moved/bin/fpxconv" "$sample" "$work/nomodule.pdf" 2>"$work/nomodule.log" &&
  fail "a PDF was written without the drawing module"
grep -q "drawing module" "$work/nomodule.log" || { cat "$work/nomodule.log"; fail "no reason given for the missing module"; }
[ -e "$work/nomodule.pdf" ] && fail "a failed PDF left a file behind"
env -u LD_LIBRARY_PATH "$moved/bin/fpxconv" "$sample" "$work/nomodule.emf" 2>/dev/null || fail "EMF needs the drawing module"
check_emf "$work/nomodule.emf" "fpxconv without the drawing module"
mv "$work/libfpxconv-draw.so" "$module"

# The shipped profile is a usable one (an unusable profile stops every import).
env -u LD_LIBRARY_PATH "$moved/bin/fpxconv" --framework --profile "$work/shipped.INI" "$sample" \
  "$work/profile.emf" 2>/dev/null || fail "the shipped profile cannot be used"
check_emf "$work/profile.emf" "fpxconv with the shipped profile"

# A profile beside the moved library is the filter's own: it takes the smallest resolution.
printf '[ir_fpx]\n~Mode=Small\n[Small]\nDriver=ir_fpx.0\nResolution=0\n' >"$moved/$libdir/libir_fpx.INI"
env -u LD_LIBRARY_PATH "$moved/bin/fpxconv" "$sample" "$work/small.emf" 2>/dev/null || fail "conversion with the module profile"
"$build/bin/fpxconv" --resolution small "$sample" "$work/small-reference.emf" 2>/dev/null
cmp -s "$work/small.emf" "$work/small-reference.emf" || fail "the profile beside the installed library was not used"
cmp -s "$work/small.emf" "$work/reference.emf" && fail "smallest and full size pictures are the same"
echo "installed tree in $prefix: layout, pkg-config and CMake hosts, moved tree: all good"
