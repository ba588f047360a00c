# Thin wrapper over CMake. `make test` is what CI runs.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
# `make fuzz`: seconds per target, and the targets to run (all of fuzz/*_fuzz.cpp when empty).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
# Extra arguments for every benchmark, e.g. BENCH_ARGS=--benchmark_filter=Frustum
BENCH_ARGS ?=
CMAKE_FLAGS ?=
# The build type of `make test` (empty: the project's default, release with assertions). CI runs
# it as Release, what users and packagers build; the sanitizer builds keep the assertions.
BUILD_TYPE ?=
UNITS_BUILD ?= build-units
# The sanitizer builds' compiler: clang compiles instrumented code in about half of GCC's time
# (the tests' own code at -O0 in less than half), and its run-times report the same faults.
SANITIZER_COMPILERS ?= -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
ifeq ($(CI),true)
  CMAKE_FLAGS += -DVANTREL_WERROR=ON
  # CI checks in the test build that the benchmarks compile (no code generated), so none rots.
  TEST_CMAKE_FLAGS += -DVANTREL_BENCH=ON -DVANTREL_BENCH_CHECK=ON
endif
# The tests run side by side, as many as JOBS: llvmpipe draws each one's frames on its own thread
# (LP_NUM_THREADS=0) instead of starting a drawing thread per core in every test process, which
# costs a quarter more CPU for no shorter run. A value in the environment holds.
TEST_LP_NUM_THREADS = $(if $(LP_NUM_THREADS),$(LP_NUM_THREADS),0)
CTEST = LP_NUM_THREADS=$(TEST_LP_NUM_THREADS) ctest

.PHONY: deps deps-demo configure build test run bench bench-peers sanitize sanitize-unit tsan fuzz units lint format format-check clean

deps:
	@bash scripts/install-deps

deps-demo:
	@bash scripts/install-deps --demo

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DVANTREL_TESTS=ON $(if $(BUILD_TYPE),-DCMAKE_BUILD_TYPE=$(BUILD_TYPE)) \
	  $(CMAKE_FLAGS) $(TEST_CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && $(CTEST) --output-on-failure -j $(JOBS)

# `make run`: the demo in a window when a display answers; without one it renders FRAMES frames off
# screen, writes every FRAME_EVERY-th and the last into $(BUILD)/frames and ends. It installs and
# builds only what the demo needs (no tests: `make test` configures them again).
FRAMES ?= 300
FRAME_EVERY ?= 60
run: deps-demo
	cmake -S . -B $(BUILD) -G Ninja -DVANTREL_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target halvenscape
	VANTREL_FRAMES=$(FRAMES) VANTREL_FRAME_EVERY=$(FRAME_EVERY) VANTREL_FRAME_DIR=$(abspath $(BUILD))/frames \
	  $(BUILD)/source/demos/halvenscape

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/*_bench; do echo "== $$b"; $$b $(BENCH_ARGS) || exit 1; done

# The peer scenes (many cubes, moving, a material each, shadowed, building, freeing, memory) in the
# engine and in the other engines Debian packages (Irrlicht, OpenSceneGraph, Ogre), every case in
# a process of its own, in interleaved rounds; a table of their figures and the engine's ratios.
PEER_ROUNDS ?= 3
bench-peers:
	@bash scripts/install-deps --peers
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BENCH=ON -DVANTREL_BENCH_PEERS=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target ManyCubes_bench bench_peer_irrlicht bench_peer_osg bench_peer_ogre peer_compare_pictures
	bash scripts/bench-peers --rounds $(PEER_ROUNDS) $(BENCH_BUILD) $(BENCH_ARGS)

# The sanitizer build makes only what its `unit`, `gl` and `window` tests run (the in-process window
# tests and the scene tool's, no other end-to-end tests, no demo).
SANITIZE_TARGETS = unit_and_gl_tests viewport_e2e_tests scenetool_e2e_tests
sanitize-build: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DVANTREL_SANITIZE=ON $(SANITIZER_COMPILERS) $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target $(SANITIZE_TARGETS)

# The unit, GL and window tests (in process and the scene tool's) under the sanitizers, leak checks
# included (tests/lsan.supp). The window tests need Xvfb, as the end-to-end tests do.
LSAN_RUN = LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp
sanitize: sanitize-build
	cd $(ASAN_BUILD) && $(LSAN_RUN) $(CTEST) --output-on-failure -j $(JOBS) -L '^(unit|gl|window)$$'

sanitize-unit: sanitize-build
	cd $(ASAN_BUILD) && $(LSAN_RUN) $(CTEST) --output-on-failure -j $(JOBS) -L unit

# The tests that start threads, under ThreadSanitizer: only their executables are built, each from
# the test files that hold them (scripts/run-tsan lists the tests), the engine in batches like
# every other build. (That every unit also compiles on its own, without a batch, `make units`
# shows; CI leaves that out: it cost a quarter of CI's time.)
TSAN_TARGETS = platform_unit_tests gameplay_unit_tests assets_unit_tests imaging_unit_tests utils_unit_tests \
  scene_unit_tests viewport_unit_tests
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DVANTREL_TSAN=ON $(SANITIZER_COMPILERS) $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)
	@LP_NUM_THREADS=$(TEST_LP_NUM_THREADS) bash scripts/run-tsan $(TSAN_BUILD)

# Each libFuzzer target runs for FUZZ_SECONDS on its saved corpus (new inputs go to
# $(FUZZ_BUILD)/corpus, findings to $(FUZZ_BUILD)/findings).
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVANTREL_FUZZ=ON -DCMAKE_C_COMPILER=clang-16 \
	  -DCMAKE_CXX_COMPILER=clang++-16 $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@bash scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Every unit compiled on its own, without precompiled headers or batching: shows a unit that
# compiles only thanks to what a batch or the precompiled header brought in. Not part of CI.
units: deps
	cmake -S . -B $(UNITS_BUILD) -G Ninja -DVANTREL_PCH=OFF -DVANTREL_UNITY=OFF -DVANTREL_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(UNITS_BUILD) -j $(JOBS)

# The sources in the one style of .clang-format: `format-check` fails on any file that deviates
# (CI runs it), `format` rewrites them.
SOURCES = git ls-files '*.h' '*.cpp'
format-check: deps
	@$(SOURCES) | xargs clang-format --dry-run --Werror

format: deps
	@$(SOURCES) | xargs clang-format -i

# clang-tidy with the checks of .clang-tidy on every unit of source/ (not in CI: it takes long).
# It reads the compile commands of $(BUILD).
lint: configure
	@git ls-files 'source/*.cpp' | xargs -P $(JOBS) -n 8 clang-tidy -p $(BUILD) --quiet

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD) $(UNITS_BUILD)
