BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup build test run clean

all: build

setup:
	./scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD_DIR)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	cd ui && npm run typecheck && npm test && npm run build && npx playwright test
	xvfb-run -a -s "-screen 0 1400x900x24" tests/smoke/desktop_smoke.sh $(BUILD_DIR)

run: build
	./$(BUILD_DIR)/dovex

clean:
	rm -rf $(BUILD_DIR)
