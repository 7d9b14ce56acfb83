#!/usr/bin/env bash
# make install as on a fresh clone: a build folder of its own, nothing built
# beforehand, PREFIX=/usr into a DESTDIR (the multiarch libdir, /etc for the
# profile, gdk-pixbuf's own loaders folder). It must build what it installs
# and no test; the staged tree holds the libraries, fpxconv, the Python package
# and the desktop files and passes install_test.sh; make uninstall then removes every file it
# put there.
# Arguments: source dir, build jobs.
set -euo pipefail
source=$1 jobs=${2:-4}
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/fpx-make-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
build=$work/build dest=$work/dest

make -C "$source" install BUILD="$build" PREFIX=/usr DESTDIR="$dest" JOBS="$jobs" >"$work/install.log" 2>&1 ||
  { tail -40 "$work/install.log"; fail "make install from a clean build folder"; }
compgen -G "$build/bin/test_*" >/dev/null && fail "make install built the tests"
grep -q "DESTDIR set: the desktop's caches are left alone" "$work/install.log" ||
  fail "the desktop's caches were touched for a staged install"

multiarch=$(grep -o 'lib/[^/]*-linux-gnu[^/]*' "$build/install_manifest.txt" | head -1)
lib=$dest/usr/${multiarch:-lib}
for want in "$dest/usr/bin/fpxconv" "$lib/libir_fpx.so.2.0.6" "$lib/fpxconv/libfpxconv-draw.so" \
            "$dest/etc/libir_fpx.INI" "$dest/usr/share/mime/packages/fpx.xml" \
            "$dest/usr/share/thumbnailers/fpx.thumbnailer"; do
  [ -f "$want" ] || fail "${want#"$dest"} not installed"
done
loader=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)/libpixbufloader-fpx.so
[ -f "$dest$loader" ] || fail "the loader is not in gdk-pixbuf's folder $loader"
env -u LD_LIBRARY_PATH "$dest/usr/bin/fpxconv" "$source/data/sample.fpx" "$work/staged.emf" 2>/dev/null ||
  fail "the staged fpxconv cannot convert"
[ -s "$work/staged.emf" ] || fail "the staged fpxconv wrote nothing"

# The Python package in Debian's site folder of /usr, running with the staged libraries
# (its run path) and the staged fpxconv (beside them).
site=$dest/usr/lib/python3/dist-packages
[ -f "$site/fpxfilter/__init__.py" ] || fail "the Python package is not in /usr/lib/python3/dist-packages"
(cd / && env -u LD_LIBRARY_PATH PYTHONPATH="$site" /usr/bin/python3 -c 'import sys, fpxfilter
assert fpxfilter._fpxconv() == sys.argv[2] + "/usr/bin/fpxconv", fpxfilter._fpxconv()
fpxfilter.open(sys.argv[1]).save(sys.argv[3])' "$source/data/sample.fpx" "$dest" "$work/python.emf") ||
  fail "the staged Python package cannot convert"
cmp -s "$work/python.emf" "$work/staged.emf" || fail "the staged Python package's EMF differs from fpxconv's"

# The install test's checks on this build folder too (layout, hosts, moved tree).
"$source/tests/install/install_test.sh" "$build" "$source" /usr "${multiarch:-lib}" /etc >"$work/tree.log" 2>&1 ||
  { cat "$work/tree.log"; fail "the install test on the clean build folder"; }

make -C "$source" uninstall BUILD="$build" >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log"; fail "make uninstall"; }
left=$(find "$dest" ! -type d)
[ -z "$left" ] || fail "make uninstall left: $left"
echo "make install from a clean build folder and make uninstall: all good"
