#!/usr/bin/env bash
# The Debian packages as a user meets them: checks that none of them is
# installed, builds them once (make deb), runs lintian (errors fail), installs
# them with apt-get, uses them with no variable set (fpxconv on PATH, a host
# built with pkg-config and with CMake, the man page, the Python package with
# /usr/bin/python3, a GTK program and the
# thumbnailer through the system's loaders cache, the file type through GIO),
# then purges them and checks that nothing of theirs is left. The purge runs
# in a trap, on every exit path. Needs root (or sudo). Run by .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
fail() { echo "package check: FAIL: $*" >&2; exit 1; }

# Our binary packages, with the debug symbol packages dh makes beside them.
mapfile -t packages < <(sed -n 's/^Package: //p' debian/control)
ours=()
for p in "${packages[@]}"; do ours+=("$p" "$p-dbgsym"); done
present() {   # the packages of ours dpkg knows in any state but not-installed
  { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${ours[@]}" 2>/dev/null || true; } | awk '$1 != "un" { print $2 }'
}
left=$(present)
[ -z "$left" ] || fail "already installed before the check: $left"

work=$(mktemp -d "${TMPDIR:-/tmp}/fpx-packages.XXXXXX")
purge() {
  local status=$? now
  now=$(present)
  if [ -n "$now" ]; then
    echo "package check: purging $(echo $now)"
    # shellcheck disable=SC2086
    "${sudo[@]}" apt-get purge -y -qq $now >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; status=1; }
  fi
  now=$(present)
  if [ -n "$now" ]; then
    echo "package check: FAIL: still installed after the purge: $now" >&2
    status=1
  fi
  rm -rf "$work"
  exit $status
}
trap purge EXIT
trap 'exit 130' INT TERM HUP   # through the EXIT trap, so the purge runs

# ---- build once, lint
make deb >"$work/deb.log" 2>&1 || { tail -60 "$work/deb.log"; fail "make deb"; }
mapfile -t debs < <(scripts/deb_files.sh)
[ ${#debs[@]} -ge ${#packages[@]} ] || fail "make deb gave ${#debs[@]} packages: ${debs[*]}"
changes=$(dirname "${debs[0]}")/$(dpkg-parsechangelog -S Source)_$(dpkg-parsechangelog -S Version)_$(dpkg-architecture -qDEB_HOST_ARCH).changes
status=0
lintian --fail-on error --display-level '>=warning' "$changes" >"$work/lintian.log" 2>&1 || status=$?
grep -v 'root privileges' "$work/lintian.log" || true
[ $status -eq 0 ] || fail "lintian reports errors"
echo "package check: lintian: no errors, $(grep -c '^W: ' "$work/lintian.log" || true) warnings"

# ---- install
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${debs[@]}" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "apt-get install of the packages"; }
for p in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Abbrev}' "$p" | grep -q '^ii' || fail "$p is not installed"
done

# ---- use, with nothing set
unset GDK_PIXBUF_MODULE_FILE GDK_PIXBUF_MODULEDIR XDG_DATA_HOME XDG_DATA_DIRS LD_LIBRARY_PATH PKG_CONFIG_PATH
sample=$work/sample.fpx
cp data/sample.fpx "$sample"
cd "$work"
[ "$(command -v fpxconv)" = /usr/bin/fpxconv ] || fail "fpxconv is not /usr/bin/fpxconv on PATH"
fpxconv --version >/dev/null || fail "fpxconv --version"
fpxconv -q "$sample" fpxconv.emf || fail "fpxconv to EMF"
fpxconv -q "$sample" fpxconv.png || fail "fpxconv to PNG"
[ "$(head -c 4 fpxconv.png | od -An -tx1 | tr -d ' ')" = "89504e47" ] || fail "fpxconv wrote no PNG"
fpxconv -q "$sample" fpxconv.pdf || fail "fpxconv to PDF (the drawing module)"
[ "$(head -c 5 fpxconv.pdf)" = "%PDF-" ] || fail "fpxconv wrote no PDF"

flags=$(pkg-config --cflags --libs ir_fpx) || fail "pkg-config ir_fpx"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Werror "$source/examples/host.c" $flags -o host-pc || fail "host.c with pkg-config"
./host-pc "$sample" host-pc.emf >host-pc.log 2>&1 || fail "the pkg-config host"
cmp -s host-pc.emf fpxconv.emf || fail "the pkg-config host's EMF differs from fpxconv's"
cmake -S "$source/examples" -B example -G Ninja >example.log 2>&1 && cmake --build example >>example.log 2>&1 ||
  { cat example.log; fail "the example host with find_package(FpxFilter)"; }
example/host "$sample" host-cmake.emf >host-cmake.log 2>&1 || fail "the CMake host"
cmp -s host-cmake.emf fpxconv.emf || fail "the CMake host's EMF differs from fpxconv's"

[ "$(man -w fpxconv)" = /usr/share/man/man1/fpxconv.1.gz ] || fail "man -w fpxconv: $(man -w fpxconv 2>&1)"
MANPAGER=cat MANWIDTH=80 man fpxconv 2>/dev/null | grep -q "fpxconv" || fail "man fpxconv shows nothing"
[ -f /usr/share/bash-completion/completions/fpxconv ] || fail "no bash completion"

# The Python package with Debian's interpreter: it imports, and its PNG is fpxconv's.
(cd / && /usr/bin/python3 -c 'import fpxfilter') || fail "/usr/bin/python3 cannot import fpxfilter"
/usr/bin/python3 -c 'import sys, fpxfilter; p = fpxfilter.open(sys.argv[1]); p.save("python.png")
assert fpxfilter.info(sys.argv[1])["width"] == p.width' "$sample" || fail "fpxfilter cannot open the sample"
cmp -s python.png fpxconv.png || fail "fpxfilter's PNG differs from fpxconv's"

# shellcheck disable=SC2046
cc -std=c99 "$source/tests/install/open_with_gdk_pixbuf.c" $(pkg-config --cflags --libs gdk-pixbuf-2.0) -o open ||
  fail "the gdk-pixbuf program"
opened=$(./open "$sample") || fail "a GTK program cannot open the sample through the system's loaders"
size=$(./open fpxconv.png | cut -d' ' -f2)
[ "$opened" = "fpx $size" ] || fail "the GTK program saw '$opened', fpxconv's PNG is $size"
cache=$(pkg-config --variable=gdk_pixbuf_cache_file gdk-pixbuf-2.0)
grep -q libpixbufloader-fpx "$cache" || fail "the loader is not in $cache"
# The loader's types in the cache: image/x-fpx, not the compound document type.
types=$(awk '/libpixbufloader-fpx/ { on = 1; next } on && /^$/ { exit } on' "$cache" | sed -n 2p)
[ "$types" = '"image/x-fpx" ""' ] || fail "the loader registers '$types'"
gdk-pixbuf-thumbnailer -s 128 "$sample" thumb.png || fail "gdk-pixbuf-thumbnailer"
[ "$(./open thumb.png)" = "png 128x96" ] || fail "the thumbnail is $(./open thumb.png)"
# The desktop's thumbnailer entry runs the sandboxed thumbnailer.
grep -q '^Exec=fpx-thumbnailer ' /usr/share/thumbnailers/fpx.thumbnailer || fail "the thumbnailer entry"
fpx-thumbnailer -s 128 "$sample" sandboxed.png || fail "fpx-thumbnailer"
[ "$(./open sandboxed.png)" = "png 128x96" ] || fail "the sandboxed thumbnail is $(./open sandboxed.png)"
type=$(gio info -a standard::content-type "$sample" | sed -n 's/^ *standard::content-type: //p')
[ "$type" = image/x-fpx ] || fail "gio says $sample is '$type'"
cp "$sample" noextension
type=$(gio info -a standard::content-type noextension | sed -n 's/^ *standard::content-type: //p')
[ "$type" = image/x-fpx ] || fail "gio says a FlashPix file without extension is '$type'"
echo "package check: installed packages work (fpxconv, hosts, man page, Python, GTK, thumbnailer, image/x-fpx)"

# ---- purge, and nothing left
files=$(for d in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$d" | tar -t; done | sed 's|^\./|/|' | grep -v '/$' | sort -u)
# shellcheck disable=SC2046
"${sudo[@]}" apt-get purge -y -qq $(present) >purge.log 2>&1 || { cat purge.log; fail "apt-get purge"; }
[ -z "$(present)" ] || fail "still known to dpkg after the purge: $(present)"
while read -r f; do
  if [ -e "$f" ] || [ -L "$f" ]; then fail "left after the purge: $f"; fi
done <<<"$files"
if grep -q libpixbufloader-fpx "$cache"; then fail "the loaders cache still lists the loader"; fi
if grep -q '\*\.fpx$' /usr/share/mime/globs; then fail "the MIME database still types *.fpx"; fi
type=$(gio info -a standard::content-type "$sample" | sed -n 's/^ *standard::content-type: //p')
# (shared-mime-info knows image/x-fpx too, but neither by extension nor by this content)
[ "$type" != image/x-fpx ] || fail "the file type is still image/x-fpx after the purge"
echo "package check: purged, nothing left (${#debs[@]} packages, $(wc -l <<<"$files") files)"
