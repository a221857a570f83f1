# The two commands of the README, and `make fuzz`. All install what is missing first.
BUILD_RELEASE := build/release
BUILD_TEST    := build/asan
BUILD_FUZZ    := build/fuzz
FUZZ_RUNS     ?= 100000
JOBS          ?= $(shell nproc)

.PHONY: run test fuzz deps build-release build-test build-fuzz clean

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

# Every parser of outside input under libFuzzer (clang, ASan, UBSan), FUZZ_RUNS inputs each.
build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DZL_BUILD_TESTS=OFF -DZL_FUZZ=ON
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target zl_fuzz_targets

fuzz: build-fuzz
	scripts/run-fuzz $(BUILD_FUZZ) $(FUZZ_RUNS)

clean:
	rm -rf build
