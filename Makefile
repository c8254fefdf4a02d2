# Front door: `make demo` converts the bundled example, `make test` builds and runs every test,
# `make install PREFIX=...` installs the program, `make package` builds its Debian package.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
# Installing and packaging build the program alone, optimised, in builds of their own: no test
# library is needed.
INSTALL_BUILD ?= build-install
PACKAGE_BUILD ?= build-package
# Warnings are errors in the builds made here (make test and make test-sanitize, as CI runs
# them); WERROR=OFF when a new compiler warns of something not yet mended.
WERROR ?= ON

.PHONY: all build demo test test-sanitize bench fuzz install package clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEDIROWS_WERROR=$(WERROR) \
	  $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo
	cp examples/family.ged pedirows.grm $(BUILD)/demo/
	cd $(BUILD)/demo && ../converter/pedirows family.ged 17
	cat $(BUILD)/demo/flat.out

# The tests that cannot run here (those of the corpus when it is absent) are skipped, and the
# last line says how many and why.
test: build
	@status=0; ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) \
	  --output-log $(BUILD)/ctest.log || status=$$?; \
	sh tests/say_skipped.sh $(BUILD); exit $$status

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

install:
	cmake -S . -B $(INSTALL_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPEDIROWS_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	cmake --install $(INSTALL_BUILD) --prefix $(PREFIX) --strip

package:
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPEDIROWS_TESTS=OFF
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@ls $(PACKAGE_BUILD)/pedirows_*.deb

clean:
	rm -rf $(BUILD) build-asan build-release build-fuzz $(INSTALL_BUILD) $(PACKAGE_BUILD)
