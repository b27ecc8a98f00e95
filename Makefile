# `make run` and `make test` install what they need first (scripts/setup.sh), then build:
# `make run` only the program and what it embeds, `make test` everything, tests and benchmarks too.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

# `make fuzz` builds the fuzz targets with clang and the sanitizers in a build folder of their
# own and runs each for FUZZ_SECONDS, FUZZ_JOBS at a time, starting from the committed seeds or,
# with FUZZ_FROM=empty, from nothing (scripts/fuzz.sh).
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 3
FUZZ_FROM ?= seeds

.PHONY: all setup configure build run test fuzz clean

all: build

setup:
	@JOBS=$(JOBS) bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Only what the program needs: nothing that only the tests use is fetched or built.
run:
	@JOBS=$(JOBS) bash scripts/setup.sh --app
	@cmake -S . -B $(BUILD_DIR) -G Ninja >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target sorvane
	$(BUILD_DIR)/src/sorvane

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

fuzz:
	@JOBS=$(JOBS) bash scripts/setup.sh --fuzz
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
		-DSORVANE_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target sorvane_fuzzers
	@FUZZ_FROM=$(FUZZ_FROM) bash scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR)
