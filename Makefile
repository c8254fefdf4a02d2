# Front door: `make demo` converts the bundled example, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build demo test test-sanitize bench fuzz install clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo
	cp examples/family.ged pedirows.grm $(BUILD)/demo/
	cd $(BUILD)/demo && ../converter/pedirows family.ged 17
	cat $(BUILD)/demo/flat.out

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DPEDIROWS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

bench:
	bash bench/run_bench.sh

# The libFuzzer targets of fuzz/, under AddressSanitizer and UndefinedBehaviorSanitizer, in their
# own build with clang; run them with fuzz/run_fuzz.sh SECONDS [TARGET...].
FUZZ_BUILD ?= build-fuzz
FUZZ_CC ?= $(shell command -v clang-14 || command -v clang)
FUZZ_CXX ?= $(shell command -v clang++-14 || command -v clang++)
fuzz:
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_BUILD) -G Ninja -DPEDIROWS_FUZZ=ON \
	  -DPEDIROWS_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-release build-fuzz
