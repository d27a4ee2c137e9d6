# Thin wrapper around CMake; CMake is the real build.
JOBS ?= $(shell nproc)
BUILD_TEST ?= build/test
BUILD_RUN ?= build/run
BUILD_BENCH ?= build/bench
BUILD_FUZZ ?= build/fuzz
FUZZ_SECONDS ?= 300
# CMake picks ccache itself once scripts/install-deps has installed it (cmake/Ccache.cmake).
# Paths relative to the checkout, and the checkout's folder left out of the hash (the build
# keeps line tables, which would otherwise name it), so every checkout shares ccache's entries.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# The sanitizer build keeps line tables only: stack traces keep their file and line,
# and the build folder stays a fraction of its size with full debug information.
TEST_FLAGS := -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1

.PHONY: deps run test explore install bench bench-build fuzz fuzz-build clean

deps:
	@scripts/install-deps

# Builds the application with everything make install installs, as whoever runs it, and
# starts it. ARGS are passed to the program: make run ARGS="-TARQSection runs" or
# ARGS=--background-agent.
run: deps
	cmake -S . -B $(BUILD_RUN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARQ_TESTS=OFF
	cmake --build $(BUILD_RUN) -j $(JOBS)
	$(BUILD_RUN)/tarq $(ARGS)

# Installs what make run built into PREFIX: the program, its helpers and modules, the
# examples, the desktop entry and the icons (make install PREFIX=~/.local for one user).
# It builds nothing and installs no packages, so only this step needs the rights to write
# into PREFIX.
PREFIX ?= /usr/local
install:
	@test -x $(BUILD_RUN)/tarq || { echo "Nothing to install yet: build it first with make run." >&2; exit 1; }
	cmake --install $(BUILD_RUN) --prefix $(PREFIX)

# RUN_TESTS_FLAGS=--empty-home runs the tests with a HOME of their own that must stay empty
# (scripts/run-tests); CI does.
RUN_TESTS_FLAGS ?=
test: deps
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARQ_SANITIZE=ON $(TEST_FLAGS)
	cmake --build $(BUILD_TEST) -j $(JOBS)
	scripts/run-tests $(BUILD_TEST) $(JOBS) $(RUN_TESTS_FLAGS)

# Drives the sanitizer build of the application through EXPLORE_RUNS random sequences of new
# seeds, EXPLORE_STEPS actions each (tests/explore); SEED=<n> replays the sequence a failure named;
# EXPLORE_APP=build/run/tarq drives the program make run built instead.
EXPLORE_RUNS ?= 20
EXPLORE_STEPS ?= 40
SEED ?=
EXPLORE_APP ?=
explore: deps
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARQ_SANITIZE=ON $(TEST_FLAGS)
	cmake --build $(BUILD_TEST) -j $(JOBS) --target TARQExploreTests
	TARQ_EXPLORE_RUNS=$(EXPLORE_RUNS) TARQ_EXPLORE_STEPS=$(EXPLORE_STEPS) TARQ_EXPLORE_SEED=$(SEED) \
		TARQ_EXPLORE_APP=$(abspath $(EXPLORE_APP)) \
		ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 $(BUILD_TEST)/tests/explore/TARQExploreTests --gtest_filter='ExploreTest.*'

bench-build: deps
	cmake -S . -B $(BUILD_BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARQ_BENCH=ON -DTARQ_TESTS=OFF
	cmake --build $(BUILD_BENCH) -j $(JOBS)

bench: bench-build
	@for b in $(BUILD_BENCH)/bench/*Bench; do echo "== $$b"; $$b; done

# Builds the fuzz targets with clang and libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, then fuzzes the expression language, the
# stream decoders' quick JSON reader, core's JSON value, the code tokenizer and workflow completion for
# FUZZ_SECONDS each. New inputs go to
# $(BUILD_FUZZ)/corpus/<target>, findings to $(BUILD_FUZZ)/findings; the seeds
# in fuzz/corpus stay as they are.
# The common packages come first through deps, so that a parallel bench-build never runs
# the package manager beside this one.
fuzz-build: deps
	@scripts/install-deps fuzz
	cmake -S fuzz -B $(BUILD_FUZZ) -G Ninja -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
	cmake --build $(BUILD_FUZZ) -j $(JOBS)

fuzz: fuzz-build
	mkdir -p $(BUILD_FUZZ)/corpus/expression $(BUILD_FUZZ)/corpus/scanner $(BUILD_FUZZ)/findings
	$(BUILD_FUZZ)/ExpressionFuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=4096 \
		-dict=fuzz/expression.dict -artifact_prefix=$(BUILD_FUZZ)/findings/ -print_final_stats=1 \
		$(BUILD_FUZZ)/corpus/expression fuzz/corpus/expression
	$(BUILD_FUZZ)/JSONScannerFuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=4096 \
		-dict=fuzz/json.dict -artifact_prefix=$(BUILD_FUZZ)/findings/ -print_final_stats=1 \
		$(BUILD_FUZZ)/corpus/scanner fuzz/corpus/scanner
	mkdir -p $(BUILD_FUZZ)/corpus/value
	$(BUILD_FUZZ)/JSONValueFuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=4096 \
		-dict=fuzz/json.dict -artifact_prefix=$(BUILD_FUZZ)/findings/ -print_final_stats=1 \
		$(BUILD_FUZZ)/corpus/value fuzz/corpus/value
	mkdir -p $(BUILD_FUZZ)/corpus/code
	$(BUILD_FUZZ)/CodeTokenizerFuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=4096 \
		-dict=fuzz/code.dict -artifact_prefix=$(BUILD_FUZZ)/findings/ -print_final_stats=1 \
		$(BUILD_FUZZ)/corpus/code fuzz/corpus/code
	mkdir -p $(BUILD_FUZZ)/corpus/completion
	$(BUILD_FUZZ)/CodeCompletionFuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=4096 \
		-dict=fuzz/code.dict -artifact_prefix=$(BUILD_FUZZ)/findings/ -print_final_stats=1 \
		$(BUILD_FUZZ)/corpus/completion fuzz/corpus/completion

clean:
	rm -rf build
