# The commands of the README: `make run`, `make test`, `make tsan`, `make fuzz` and `make bench`.
# All install what is missing first.
BUILD_RELEASE := build/release
BUILD_BENCH   := build/bench
BUILD_TEST    := build/asan
BUILD_FUZZ    := build/fuzz
BUILD_TSAN    := build/tsan
FUZZ_RUNS     ?= 100000
# The short run of every fuzz target that CI makes: inputs and seconds per target at most.
FUZZ_SMOKE_RUNS    ?= 20000
FUZZ_SMOKE_SECONDS ?= 10
JOBS          ?= $(shell nproc)

.PHONY: run test tsan fuzz fuzz-smoke bench deps build-release build-test build-tsan build-fuzz build-bench clean

deps:
	@scripts/install-deps

build-release: deps
	cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZL_BUILD_TESTS=OFF
	cmake --build $(BUILD_RELEASE) -j $(JOBS)

run: build-release
	$(BUILD_RELEASE)/app/zephlow3

build-test: deps
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZL_SANITIZE=ON
	cmake --build $(BUILD_TEST) -j $(JOBS)

test: build-test
	cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS)

# The tests of the threads' shared records under ThreadSanitizer (its own build; reports inside
# the uninstrumented system libraries are suppressed by tests/support/tsan.supp).
TSAN_TESTS := core_test queue_test sharing_test app_test app_window_test sending_windows_app_test

build-tsan: deps
	cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZL_TSAN=ON
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target $(TSAN_TESTS)

tsan: build-tsan
	cd $(BUILD_TSAN) && ctest --output-on-failure -j $(JOBS) \
		-L '^($(subst $(eval) ,|,$(strip $(TSAN_TESTS))))$$'

# Every parser of outside input under libFuzzer (clang, ASan, UBSan), FUZZ_RUNS inputs each.
build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DZL_BUILD_TESTS=OFF -DZL_FUZZ=ON
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target zl_fuzz_targets

fuzz: build-fuzz
	scripts/run-fuzz $(BUILD_FUZZ) $(FUZZ_RUNS)

# The same briefly, so a target that no longer builds or runs shows at once.
fuzz-smoke: build-fuzz
	scripts/run-fuzz $(BUILD_FUZZ) $(FUZZ_SMOKE_RUNS) $(FUZZ_SMOKE_SECONDS)

# The benchmarks of bench/ (see bench/README.md), from a release build with the test support.
# Their reference clients and tools come from scripts/install-bench-deps; `make test` needs none.
BENCHES := download_engine_bench http_fetch_bench ftp_fetch_bench queue_save_bench transfer_server_bench \
           upload_bench peer_fetch_bench

build-bench: deps
	@scripts/install-bench-deps
	cmake -S . -B $(BUILD_BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_BENCH) -j $(JOBS) --target $(BENCHES)

bench: build-bench
	set -e; for b in $(BENCHES); do $(BUILD_BENCH)/bench/$$b; done

clean:
	rm -rf build
