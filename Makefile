# Top-level commands. Every target installs missing Debian packages first.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build
ASAN_BUILD := build-asan
WIN_BUILD := build-win32

.PHONY: all deps build test test-sanitize demo clean windows test-windows

all: build

deps:
	@scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE wine

test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFPX_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS) -LE wine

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

demo: build
	@scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN_BUILD)
