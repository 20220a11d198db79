# Developer commands. `make run` builds and starts the app; `make test` builds and runs every test.
# The tests use the test build in build/ (test switches compiled in); `make run` and `make release` build
# without them, each in its own folder.
# The pinned Node.js of scripts/install-deps comes first once installed (it is only when the system's is too
# old for the front end).
export PATH := $(shell scripts/lib/pinned-node.sh bin-dir):$(PATH)

BUILD := build
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARGLETS_TEST_HOOKS=ON
# What users run: no test switches, no sidecars from the source tree, no test suites.
RELEASE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARGLETS_TEST_HOOKS=OFF -DMARGLETS_DEV_TREE_SIDECARS=OFF \
  -DMARGLETS_BUILD_TESTS=OFF
RUN_BUILD := build-run
# One clang-format for everyone (Debian 12's): other versions lay out the same code differently.
CLANG_FORMAT := clang-format-14
CPP_DIRS := src config tests/native tests/fixtures tests/fuzz bench
FIND_CPP := find $(CPP_DIRS) \( -name '*.cpp' -o -name '*.h' \) -print0

.PHONY: all deps sidecars configure build run run-build check-run-build test check-format lint test-native \
  test-web test-e2e test-fuzz fuzz bench release format clean
.PHONY: install uninstall check-install
.PHONY: check-deps

all: build

deps:
	@scripts/install-deps

# The outside programs (ffmpeg, whisper-cli, llama-server) go to resources/bin; cached after the first build.
sidecars: deps
	@scripts/sidecars

configure: sidecars
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

# The program as users get it, beside the bundled programs as a release folder holds them.
run-build: sidecars
	@cmake -S . -B $(RUN_BUILD) $(RELEASE_FLAGS) >/dev/null
	@cmake --build $(RUN_BUILD)
	@ln -sfn ../resources $(RUN_BUILD)/resources

run: run-build
	./$(RUN_BUILD)/marglets

# The run build as a desktop application: the program and its bundled programs in PREFIX/lib/marglets, a
# command in PREFIX/bin, the launcher entry, icons and AppStream metadata in PREFIX/share. DESTDIR stages.
PREFIX ?= /usr/local
install: run-build
	@scripts/install-app install --build $(RUN_BUILD) --prefix "$(PREFIX)" --destdir "$(DESTDIR)"

# Removes exactly the files and folders the install recorded.
uninstall:
	@scripts/install-app uninstall --prefix "$(PREFIX)" --destdir "$(DESTDIR)"

test: build
	@scripts/test-models
	@$(MAKE) --no-print-directory check-format check-deps lint check-run-build test-web test-native test-fuzz test-e2e
	@$(MAKE) --no-print-directory check-install

# The run build's settings leave every test switch out (configured and spot-compiled, not built whole).
check-run-build:
	@scripts/check-run-build $(RUN_BUILD) $(RELEASE_FLAGS)

# The launcher entry and the AppStream metadata validate; an install into a staging folder starts and shows
# the setup, and its uninstall leaves the folder empty.
check-install:
	@scripts/check-install

# Formatting drift fails the test command: C++ with the pinned clang-format, the page with Prettier.
check-format:
	@$(FIND_CPP) | xargs -0 $(CLANG_FORMAT) --dry-run --Werror
	@cd web && npx prettier --check --log-level warn .

# The page's layers point one way and no file imports itself again (web/.dependency-cruiser.cjs).
check-deps:
	@cd web && npx depcruise src --config .dependency-cruiser.cjs --output-type err

# The page's linter with type information: a finding fails the test command.
lint:
	@cd web && npm run --silent lint

# Suites that need a display run under a private X server; there a display test that finds none fails.
test-native:
	MARGLETS_TEST_REQUIRE_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x800x24" \
	  ctest --test-dir $(BUILD) --output-on-failure -j4 --timeout 600

test-web:
	cd web && npm test

test-e2e:
	scripts/e2e

# Every input kept in tests/fuzz/corpus through its harness once, built with the sanitizers (no clang needed).
test-fuzz:
	@scripts/fuzz replay

# Each fuzz harness under libFuzzer for FUZZ_SECONDS (default 60), four at a time; see scripts/fuzz.
fuzz:
	@scripts/fuzz run

bench: build
	@scripts/test-models
	bench/run

# A release build: no test switches, no sidecars from the source tree.
release: deps
	cmake -S . -B build-release $(RELEASE_FLAGS)
	cmake --build build-release

format:
	$(FIND_CPP) | xargs -0 $(CLANG_FORMAT) -i
	cd web && npm run format

clean:
	rm -rf $(BUILD) $(RUN_BUILD) build-release
