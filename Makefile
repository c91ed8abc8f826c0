# Front door of the build.  `make` builds qorkab and its libraries into
# build/, `make test` builds and runs every test, each test executable as
# one process with its tests in a shuffled order (scripts/run-whole),
# `make sanitize-test` the same under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/, `make tsan-test` the tests that
# start threads under ThreadSanitizer in build-tsan/, `make fuzz-test` the
# libFuzzer targets, built in build-asan/ against its libraries.  Tests run
# where nothing leaves the machine (scripts/run-offline).  CTest in a build
# tree runs the same tests one process each (`cd build && ctest -R NAME`).
JOBS ?= $(shell nproc)
# The shell of a recipe gives way to run-offline (exec), so that make is its
# parent, which it watches: make, given SIGHUP or SIGINT, passes it on to
# nothing and waits for its children.
OFFLINE = exec $(CURDIR)/scripts/run-offline

# A compiler cache outside the tree, shared by the build trees and by every
# clone; without ccache the builds go on uncached.
export CCACHE_DIR ?= $(HOME)/.cache/qor-ccache
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
LAUNCHER = $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CONFIGURE = cmake -G Ninja $(LAUNCHER)

.PHONY: all setup format test sanitize-test sanitize-tree tsan-test fuzz-build fuzz-test fuzz-long bench cache-check \
	clean

all: setup
	@[ -f build/build.ninja ] || $(CONFIGURE) -S . -B build
	cmake --build build -j $(JOBS)

setup:
	@./scripts/setup.sh

test: all
	cmake --build build --target qor_tests -j $(JOBS)
	$(OFFLINE) ./scripts/run-whole build $(JOBS)

sanitize-test: sanitize-tree
	cmake --build build-asan --target qor_tests -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(OFFLINE) ./scripts/run-whole build-asan $(JOBS)

# The tests that start threads (suites named "...Threads") under
# ThreadSanitizer; the tree builds only the executables that hold them.
tsan-test: setup
	@[ -f build-tsan/build.ninja ] || $(CONFIGURE) -S . -B build-tsan -DQOR_TSAN=ON
	cmake --build build-tsan --target qor_thread_tests -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(OFFLINE) ./scripts/run-whole build-tsan $(JOBS) '*Threads.*'

fuzz-test: fuzz-build
	./fuzz/run-all build-asan

# Longer fuzzing than CI's shared budget: FUZZ_SECONDS per target.
fuzz-long: fuzz-build
	FUZZ_SECONDS=$${FUZZ_SECONDS:-600} ./fuzz/run-all build-asan

# Only the fuzz targets and what they link beyond the sanitized tests.
fuzz-build: sanitize-tree
	@[ -n "$(CLANG)" ] || { echo "make: the fuzz targets need clang (package clang)" >&2; exit 1; }
	@grep -qsx 'QOR_FUZZ:BOOL=ON' build-asan/CMakeCache.txt || { echo "make: build-asan/ holds no fuzz targets" \
	    "(made without clang, or with QOR_FUZZ=OFF): remove it to have it made again with clang" >&2; exit 1; }
	cmake --build build-asan --target qor_fuzzers -j $(JOBS)

# The sanitizer tree builds with clang where it is installed, which
# compiles it in about half of GCC's time (the ThreadSanitizer tree stays
# with the default compiler: clang took half as long again there).  The
# tree then serves the sanitized tests and the fuzz targets alike: its
# libraries carry the fuzzer's coverage hooks beside the sanitizers, so
# that their objects are compiled once for both.  Without clang it is built
# with the default compiler and holds no fuzz targets.  A tree that exists
# is kept as it was configured, by make or by hand.
CLANG = $(if $(shell command -v clang++),CC=clang CXX=clang++)
sanitize-tree: setup
	@[ -f build-asan/build.ninja ] || $(CLANG) $(CONFIGURE) -S . -B build-asan -DQOR_SANITIZE=ON

bench: setup
	@[ -f build-bench/build.ninja ] || $(CONFIGURE) -S . -B build-bench -DQOR_BENCH=ON -DQOR_TESTS=OFF
	cmake --build build-bench -j $(JOBS)

# Every compile of the trees built so far done again in a copy of the
# sources at another path, where each must come from the compiler cache
# (CI runs it last).
TREES = $(patsubst %/CMakeCache.txt,%,$(wildcard build/CMakeCache.txt build-asan/CMakeCache.txt build-tsan/CMakeCache.txt))
cache-check:
	./scripts/check-cache-reuse --jobs $(JOBS) $(TREES)

# Formats every C and C++ source in place (CI checks the format).
format: setup
	./scripts/format

# build-fuzz/ is the fuzz tree of earlier versions.
clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz
