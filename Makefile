# The two commands of the README. Both install what is missing first.
BUILD_RELEASE := build/release
BUILD_TEST    := build/asan
JOBS          ?= $(shell nproc)

.PHONY: run test deps build-release build-test clean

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

clean:
	rm -rf build
