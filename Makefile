# Delegates to CMake and npm. `make run` and `make test` work on a fresh
# Debian 12 machine: both install what is missing first.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test test-native test-page test-e2e bench install package clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

configure: $(BUILD_DIR)/CMakeCache.txt

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: deps build
	$(BUILD_DIR)/threadkeep

test: deps build
	npm run --silent typecheck
	$(MAKE) --no-print-directory test-native test-page test-e2e

# The native and end-to-end layers run the built binaries: build first, so
# they never run stale ones.
test-native: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-page:
	npx vitest run

test-e2e: build
	scripts/run-e2e.sh

bench: deps build
	bench/run.sh

# PREFIX and DESTDIR as usual: make install PREFIX=/usr DESTDIR=/tmp/stage
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# A Debian package of the program in $(BUILD_DIR).
package: build
	cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR)
