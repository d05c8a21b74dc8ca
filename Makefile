# Entry points; see README.md.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all deps build test bench demo clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Kernel speed against the literal reference and the memory floor (a few minutes).
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target fusedlayers_bench
	$(BUILD)/bench/fusedlayers_bench

demo: build
	cd $(BUILD) && octave-cli --no-gui --norc --quiet --no-window-system \
	  --eval "addpath('$(CURDIR)/examples'); demo_layerprox('$(CURDIR)/$(BUILD)')"

clean:
	rm -rf $(BUILD)
