# Thin wrapper around CMake; CMake is the real build.
JOBS ?= $(shell nproc)
BUILD_TEST ?= build/test
BUILD_RUN ?= build/run
BUILD_BENCH ?= build/bench
LAUNCHER := $(shell command -v ccache >/dev/null 2>&1 && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

.PHONY: deps run test bench clean

deps:
	@scripts/install-deps

run: deps
	cmake -S . -B $(BUILD_RUN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER)
	cmake --build $(BUILD_RUN) -j $(JOBS)
	@echo "The windowed application is not built yet: the libraries and their tests build, there is no program to start."

test: deps
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARQ_SANITIZE=ON $(LAUNCHER)
	cmake --build $(BUILD_TEST) -j $(JOBS)
	scripts/run-tests $(BUILD_TEST) $(JOBS)

bench: deps
	cmake -S . -B $(BUILD_BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARQ_BENCH=ON $(LAUNCHER)
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	@for b in $(BUILD_BENCH)/bench/*Bench; do echo "== $$b"; $$b; done

clean:
	rm -rf build
