# Kelvora: `make run` installs what is missing, builds and starts the program;
# `make test` installs, builds and runs every suite.
JOBS ?= $(shell nproc)
BUILD := build
ASAN := build/asan
CMAKE_FLAGS := -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

.PHONY: all deps build build-asan test test-unit test-e2e run serve bench format format-check clean

all: build

deps:
	@./scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(ASAN)/build.ninja:
	cmake -S . -B $(ASAN) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DKELVO_SANITIZE=ON \
	  -DKELVO_DESKTOP=OFF -DKELVO_BENCH=OFF -DKELVO_FUZZ=ON

# The programs; the browser and desktop tests also need their tools. `make bench` builds the rest.
PROGRAMS := kelvora kelvo-serve
E2E_TOOLS := kelvo-fixture kelvora-web-view-probe

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

build-asan: deps $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)

# Unit and API tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-unit: build-asan
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

# Browser and desktop tests against the release build.
test-e2e: build
	cmake --build $(BUILD) -j $(JOBS) --target $(E2E_TOOLS)
	@if [ -x tests/run-e2e ]; then tests/run-e2e; else echo "no browser tests yet"; fi
	tests/run-desktop-smoke

test: test-unit test-e2e

run: build
	@if [ -x $(BUILD)/bin/kelvora ]; then $(BUILD)/bin/kelvora; \
	else echo "kelvora is not built yet; starting kelvo-serve"; $(BUILD)/bin/kelvo-serve; fi

serve: build
	$(BUILD)/bin/kelvo-serve

bench: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bin/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true
	@for b in bench/*.mjs; do [ -f "$$b" ] && echo "== $$b" && KELVO_BIN_DIR=$(CURDIR)/$(BUILD)/bin node "$$b"; done; true

# The C++ layout of .clang-format: `make format` applies it, `make format-check` (run by CI) fails on
# any file that differs.
CXX_SOURCES = git ls-files '*.cpp' '*.hpp'
format: deps
	@$(CXX_SOURCES) | xargs clang-format -i

format-check: deps
	@$(CXX_SOURCES) | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD)
