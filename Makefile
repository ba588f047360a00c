# Thin wrapper over CMake. `make test` is what CI runs.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
# `make fuzz`: seconds per target, and the targets to run (all of fuzz/*_fuzz.cpp when empty).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
# Extra arguments for every benchmark, e.g. BENCH_ARGS=--benchmark_filter=Frustum
BENCH_ARGS ?=
CMAKE_FLAGS ?=
ifeq ($(CI),true)
  CMAKE_FLAGS += -DVANTREL_WERROR=ON
endif

.PHONY: deps configure build test run bench sanitize sanitize-unit fuzz clean

deps:
	@bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@if [ -x $(BUILD)/source/demos/halvenscape ]; then \
	  $(BUILD)/source/demos/halvenscape; \
	else \
	  echo "The demo halvenscape is not built yet."; exit 1; \
	fi

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/*_bench; do echo "== $$b"; $$b $(BENCH_ARGS) || exit 1; done

sanitize-build: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DVANTREL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The unit tests under the sanitizers; the GL tests too, with the leak checker off
# for the driver's own allocations.
sanitize: sanitize-build
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L unit
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS) -L gl

sanitize-unit: sanitize-build
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

# Each libFuzzer target runs for FUZZ_SECONDS on its saved corpus (new inputs go to
# $(FUZZ_BUILD)/corpus, findings to $(FUZZ_BUILD)/findings).
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVANTREL_FUZZ=ON -DCMAKE_C_COMPILER=clang-16 \
	  -DCMAKE_CXX_COMPILER=clang++-16 $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@bash scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
