BUILD_DIR ?= build
JOBS ?= $(shell nproc)

SANITIZE_DIR ?= build-sanitize

.PHONY: all setup build test test-sanitize run clean

all: build

setup:
	./scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD_DIR)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Every test: CTest runs them by tier (labels unit, integration, browser and
# desktop; `ctest --test-dir build -L unit` runs the quick ones alone).
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The C++ tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
# and the desktop program quitting while a run prints.
# The pages are the plain build's, built once there.
test-sanitize: setup
	cmake -S . -B $(BUILD_DIR)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target dovex_embedded_assets
	cmake -S . -B $(SANITIZE_DIR) -DDOVEX_SANITIZE=address,undefined \
	  -DDOVEX_PREBUILT_PAGES=$(abspath $(BUILD_DIR))/pages
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target dovex_unit_tests dovex_core_tests dovex
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) -L "unit|integration"
	ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  xvfb-run -a -s "-screen 0 1400x900x24" tests/smoke/quit_smoke.sh $(SANITIZE_DIR)

run: build
	./$(BUILD_DIR)/dovex

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
