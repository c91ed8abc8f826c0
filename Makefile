# Front door of the build.  `make` builds qorkab and its libraries into
# build/, `make test` builds and runs every test, `make sanitize-test` does the same under
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/, `make
# tsan-test` the tests that start threads under ThreadSanitizer in build-tsan/.
JOBS ?= $(shell nproc)
CTEST = ctest --output-on-failure -j $(JOBS) --timeout 600

.PHONY: all setup format test sanitize-test tsan-test fuzz-test fuzz-long bench clean

all: setup
	@[ -f build/build.ninja ] || cmake -S . -B build -G Ninja
	cmake --build build -j $(JOBS)

setup:
	@./scripts/setup.sh

test: all
	cmake --build build --target qor_tests -j $(JOBS)
	cd build && $(CTEST)

sanitize-test: setup
	@[ -f build-asan/build.ninja ] || cmake -S . -B build-asan -G Ninja -DQOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-asan --target all qor_tests -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST)

# The tests that start threads (CTest label "threads") under ThreadSanitizer.
tsan-test: setup
	@[ -f build-tsan/build.ninja ] || cmake -S . -B build-tsan -G Ninja -DQOR_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-tsan --target all qor_tests -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(CTEST) -L threads

fuzz-test: setup
	@[ -f build-fuzz/build.ninja ] || CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQOR_FUZZ=ON -DQOR_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)
	./fuzz/run-all build-fuzz

# Longer fuzzing than CI's shared budget: FUZZ_SECONDS per target.
fuzz-long: setup
	@[ -f build-fuzz/build.ninja ] || CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQOR_FUZZ=ON -DQOR_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)
	FUZZ_SECONDS=$${FUZZ_SECONDS:-600} ./fuzz/run-all build-fuzz

bench: setup
	@[ -f build-bench/build.ninja ] || cmake -S . -B build-bench -G Ninja -DQOR_BENCH=ON -DQOR_TESTS=OFF
	cmake --build build-bench -j $(JOBS)

# Formats every C and C++ source in place (CI checks the format).
format: setup
	./scripts/format

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
