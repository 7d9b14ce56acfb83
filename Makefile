# Top-level commands. Every target installs missing Debian packages first.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build
ASAN_BUILD := build-asan
TSAN_BUILD := build-tsan
BENCH_BUILD := build-bench
PREFIX ?= /usr/local
DESTDIR ?=
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

WIN_BUILD := build-win32

.PHONY: all deps build test test-sanitize test-tsan bench demo install python uninstall deb clean windows test-windows fuzz-ci fuzz-long

all: build

deps:
	@scripts/deps.sh

build: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE wine

# intercept_tls_get_addr=0: GCC 12's sanitizer runtime takes a dynamic TLS
# block that happens to start 16 bytes into a page for an old glibc header and
# reads a bogus range from before it, so the leak check's tracer dies on
# SIGSEGV after a passing test (the GdkPixbuf loader's tests, whose
# gdk-pixbuf opens and closes loader modules, met it as the filter's size changed).
test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFPX_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS) -LE wine

# ThreadSanitizer over the tests (the Wine tests left out): the tile workers,
# the support and platform tables they share, fpxconv's PNG threads. Thread
# leaks are not reported: fpxconv ends with _exit on a signal while its PNG
# threads run, by design (the unload test counts the filter's threads). The
# signal tests time fpxconv's stop in milliseconds, which the sanitizer's
# slowness upsets; they are left out. So is the Dask recipe: its scheduler and
# worker threads open and close descriptors under the interpreter's own
# locking, which the sanitizer cannot see in an uninstrumented Python, and now
# and then it reports that as a race (the binding's threads are still run
# under the sanitizer by Python.binding). GLib allocates through malloc, so
# that the sanitizer sees its blocks change threads.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFPX_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && G_SLICE=always-malloc TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0:suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --output-on-failure -j $(JOBS) -LE wine -E '^((Signals|Interrupt|Output\.Kill)\.|Python\.dask$$)'

# libFuzzer (clang with its runtime) over every target for 40 s each, side by
# side, from the corpus in fuzz/corpus/; fails on any finding (CI runs it).
FUZZ_DEPS := clang libclang-rt-14-dev zip
fuzz-ci:
	@FPX_DEPS_EXTRA="$(FUZZ_DEPS)" scripts/deps.sh
	fuzz/ci.sh 40

# The long sweep, outside CI: every target for ten minutes, then the mutated-
# file sweeps of the loader and (with Wine set up) the Windows build over
# 20000 files each.
fuzz-long: build
	@FPX_DEPS_EXTRA="$(FUZZ_DEPS)" scripts/deps.sh
	fuzz/ci.sh 600
	cd $(BUILD) && FPX_SWEEP_FILES=20000 ctest --output-on-failure -R 'MutatedFiles'

# The 32-bit Windows filter (mingw-w64): build-win32/ir_fpx.flt and zavpic32.dll.
windows:
	@scripts/deps_windows.sh
	cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release --toolchain cmake/mingw-w64-i686.cmake
	cmake --build $(WIN_BUILD) -j $(JOBS)

# The Windows filter loaded by a 32-bit Windows host under Wine, compared with
# the Linux build.
test-windows: build
	@FPX_WITH_WINE=1 scripts/deps_windows.sh
	$(MAKE) windows
	cd $(BUILD) && ctest --output-on-failure -L wine

# The speed and memory benchmark: a Release build of its own, then one run
# (about two minutes). Pillow's PNG figures need Debian's python3-pil.
bench: deps
	@FPX_DEPS_EXTRA=python3-pil scripts/deps.sh || echo "python3-pil could not be installed: no Pillow figures"
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target import_bench fpxconv
	$(BENCH_BUILD)/bin/import_bench

# Only fpxconv and the three libraries it links, not the tests.
demo: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target fpxconv
	@scripts/demo.sh $(BUILD)

# make install [PREFIX=/usr/local] [DESTDIR=/tmp/stage]: builds what it installs
# (not the tests), installs it, and keeps the list of installed files for make
# uninstall. The prefix is set at configure time: the platform's configuration
# folder (PREFIX/etc) is built in. Without DESTDIR the desktop's caches are
# brought up to date (the MIME database of the prefix; gdk-pixbuf's loaders
# cache when PREFIX is gdk-pixbuf's own, /usr on Debian).
install: deps
	$(CONFIGURE) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS) --target fpx_installables
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)
	sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt > $(BUILD)/installed_files.txt
	printf '%s\n' "$(DESTDIR)" > $(BUILD)/installed_destdir.txt

# make python: the Python package fpxfilter for Debian's /usr/bin/python3,
# with the libraries and fpxconv it runs with: make install into /usr/local as
# root (the package in /usr/local/lib/python3.11/dist-packages), into ~/.local
# otherwise (the user's site folder), unless PREFIX is given. Without DESTDIR it
# then checks that the package imports with nothing set.
PYTHON_PREFIX := $(if $(filter command line environment,$(origin PREFIX)),$(PREFIX),$(if $(filter 0,$(shell id -u)),/usr/local,$(HOME)/.local))
python: deps
	$(MAKE) install PREFIX="$(PYTHON_PREFIX)" DESTDIR="$(DESTDIR)"
	@if [ -z "$(DESTDIR)" ]; then cd / && env -u PYTHONPATH -u LD_LIBRARY_PATH /usr/bin/python3 -c \
	  'import fpxfilter, os; print("fpxfilter installed:", os.path.dirname(fpxfilter.__file__))'; fi

# Removes the files the last make install put in place, DESTDIR included
# (folders stay: they may be the system's), then updates the desktop's caches
# as make install did.
uninstall:
	@test -f $(BUILD)/installed_files.txt || { echo "nothing installed from $(BUILD)"; exit 1; }
	xargs -d '\n' rm -f -- < $(BUILD)/installed_files.txt
	@if [ -f $(BUILD)/desktop_caches.cmake ]; then \
	  DESTDIR="$$(cat $(BUILD)/installed_destdir.txt 2>/dev/null)" cmake -P $(BUILD)/desktop_caches.cmake; fi
	rm -f $(BUILD)/installed_files.txt $(BUILD)/installed_destdir.txt

# The Debian packages (debian/), built once without the tests, which CI runs on
# the source tree. dpkg-buildpackage writes them beside the checkout; their
# paths are printed at the end.
deb:
	@FPX_DEPS_EXTRA="debhelper dpkg-dev dh-python $(FPX_DEPS_EXTRA)" scripts/deps.sh
	dpkg-checkbuilddeps
	DEB_BUILD_OPTIONS="nocheck parallel=$(JOBS) $(DEB_BUILD_OPTIONS)" dpkg-buildpackage -us -uc -b
	@scripts/deb_files.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(WIN_BUILD)
