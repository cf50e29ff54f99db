# Entry points for people and CI. Everything installs what it needs first.
#   make demo   install, build, and run the command line on the shipped sample
#   make test   install, build, and run every test (unit, corpus, gui, interop)
#   make asan   the unit and corpus tests built with clang, ASan and UBSan
#               (less the optimizer's comparison with its literal version on
#               random grids: that reference costs minutes under ASan and the
#               comparison itself runs in make test)
#   make fuzz-smoke  every fuzz target for a short run over its seeds
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS ?= 2
FUZZ_SECONDS ?= 30
CORPUS ?= $(abspath ../shared/corpus)

.PHONY: deps test-deps configure build demo test asan fuzz fuzz-smoke clean

deps:
	sh scripts/install-deps

test-deps:
	sh scripts/install-deps --test

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARROW_WERROR=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	sh scripts/demo $(BUILD)

test: test-deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

asan: deps
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUARROW_SANITIZE=ON -DQUARROW_WERROR=ON -DQUARROW_BENCH=OFF -DQUARROW_GUI=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:max_allocation_size_mb=2048 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS) -L 'unit|corpus' \
	  -E 'EqualsTheReferenceImplementationOnRandomGrids'

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUARROW_FUZZ=ON -DQUARROW_GUI=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz-smoke: fuzz
	sh scripts/fuzz-smoke $(FUZZ_BUILD) $(FUZZ_SECONDS) "$(CORPUS)"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
