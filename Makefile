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
# The optimised builds (install, package, bench) are guided by a profile; PROFILE=OFF builds
# them without. `make profile` builds the program to count in $(PROFILE_BUILD) and runs it over
# a generated file and the example (bench/train_profile.sh); the counts are made anew each time.
PROFILE ?= ON
PROFILE_BUILD ?= build-profile
PROFILE_COUNTS = $(abspath $(PROFILE_BUILD))/counts
ifeq ($(PROFILE),ON)
OPTIMISED_FLAGS = -DPEDIROWS_PROFILE=use -DPEDIROWS_PROFILE_DIR=$(PROFILE_COUNTS)
OPTIMISED_NEEDS = profile
else
OPTIMISED_FLAGS = -DPEDIROWS_PROFILE=
OPTIMISED_NEEDS =
endif
# Warnings are errors in the builds made here (make test and make test-sanitize, as CI runs
# them); WERROR=OFF when a new compiler warns of something not yet mended.
WERROR ?= ON

.PHONY: all build demo test test-sanitize bench fuzz install package profile clean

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

bench: $(OPTIMISED_NEEDS)
	BENCH_CMAKE_FLAGS="$(OPTIMISED_FLAGS)" bash bench/run_bench.sh

profile:
	cmake -S . -B $(PROFILE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPEDIROWS_TESTS=OFF \
	  -DPEDIROWS_BENCH=ON -DPEDIROWS_PROFILE=generate -DPEDIROWS_PROFILE_DIR=$(PROFILE_COUNTS)
	cmake --build $(PROFILE_BUILD) -j $(JOBS) --target pedirows gen_gedcom
	bash bench/train_profile.sh $(PROFILE_BUILD) $(PROFILE_COUNTS)

# The libFuzzer targets of fuzz/, under AddressSanitizer and UndefinedBehaviorSanitizer, in their
# own build with clang; run them with fuzz/run_fuzz.sh SECONDS [TARGET...].
FUZZ_BUILD ?= build-fuzz
FUZZ_CC ?= $(shell command -v clang-14 || command -v clang)
FUZZ_CXX ?= $(shell command -v clang++-14 || command -v clang++)
fuzz:
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_BUILD) -G Ninja -DPEDIROWS_FUZZ=ON \
	  -DPEDIROWS_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

install: $(OPTIMISED_NEEDS)
	cmake -S . -B $(INSTALL_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPEDIROWS_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(OPTIMISED_FLAGS)
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	cmake --install $(INSTALL_BUILD) --prefix $(PREFIX) --strip

package: $(OPTIMISED_NEEDS)
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPEDIROWS_TESTS=OFF \
	  $(OPTIMISED_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@ls $(PACKAGE_BUILD)/pedirows_*.deb

clean:
	rm -rf $(BUILD) build-asan build-release build-fuzz $(INSTALL_BUILD) $(PACKAGE_BUILD) \
	  $(PROFILE_BUILD)
