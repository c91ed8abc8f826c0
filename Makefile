# Front door of the build.  `make` builds qorkab and its libraries into
# build/, `make test` builds and runs every test, each test executable as
# one process with its tests in a shuffled order (scripts/run-whole),
# `make sanitize-test` the same under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/, `make tsan-test` the tests that
# start threads under ThreadSanitizer in build-tsan/.  Tests run where
# nothing leaves the machine (scripts/run-offline).  CTest in a build tree
# runs the same tests one process each (`cd build && ctest -R NAME`).
JOBS ?= $(shell nproc)
OFFLINE = $(CURDIR)/scripts/run-offline

# A compiler cache outside the tree, shared by the build trees and by every
# clone; without ccache the builds go on uncached.
export CCACHE_DIR ?= $(HOME)/.cache/qor-ccache
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
LAUNCHER = $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CONFIGURE = cmake -G Ninja $(LAUNCHER)

.PHONY: all setup format test sanitize-test tsan-test fuzz-build fuzz-test fuzz-long bench clean

all: setup
	@[ -f build/build.ninja ] || $(CONFIGURE) -S . -B build
	cmake --build build -j $(JOBS)

setup:
	@./scripts/setup.sh

test: all
	cmake --build build --target qor_tests -j $(JOBS)
	$(OFFLINE) ./scripts/run-whole build $(JOBS)

sanitize-test: setup
	@[ -f build-asan/build.ninja ] || $(CONFIGURE) -S . -B build-asan -DQOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-asan --target qor_tests -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(OFFLINE) ./scripts/run-whole build-asan $(JOBS)

# The tests that start threads (suites named "...Threads") under
# ThreadSanitizer; the tree builds only the executables that hold them.
tsan-test: setup
	@[ -f build-tsan/build.ninja ] || $(CONFIGURE) -S . -B build-tsan -DQOR_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-tsan --target qor_thread_tests -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(OFFLINE) ./scripts/run-whole build-tsan $(JOBS) '*Threads.*'

fuzz-test: fuzz-build
	./fuzz/run-all build-fuzz

# Longer fuzzing than CI's shared budget: FUZZ_SECONDS per target.
fuzz-long: fuzz-build
	FUZZ_SECONDS=$${FUZZ_SECONDS:-600} ./fuzz/run-all build-fuzz

# Only the fuzz targets and the libraries they link.
fuzz-build: setup
	@[ -f build-fuzz/build.ninja ] || CC=clang CXX=clang++ $(CONFIGURE) -S . -B build-fuzz -DQOR_FUZZ=ON -DQOR_TESTS=OFF
	cmake --build build-fuzz --target qor_fuzzers -j $(JOBS)

bench: setup
	@[ -f build-bench/build.ninja ] || $(CONFIGURE) -S . -B build-bench -DQOR_BENCH=ON -DQOR_TESTS=OFF
	cmake --build build-bench -j $(JOBS)

# Formats every C and C++ source in place (CI checks the format).
format: setup
	./scripts/format

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
