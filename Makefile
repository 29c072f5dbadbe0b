# Quillbox: `make run` builds and starts the app, `make test` builds and runs every suite.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup ui build run test ctest tsan vitest e2e bench demo clean

setup:
	scripts/install-deps.sh
	scripts/ui-deps.sh

# The front end is a tracked step of the native build (tools/embed-assets/CMakeLists.txt): it
# is built again only when its sources, lockfile or settings changed.
$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

ui: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) --target qb_ui

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/quillbox

test: build
	$(MAKE) ctest tsan vitest e2e

ctest:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

tsan:
	cmake -S . -B $(BUILD)-tsan -G Ninja -DQB_TSAN=ON
	cmake --build $(BUILD)-tsan -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir $(BUILD)-tsan --output-on-failure -j $(JOBS)

vitest:
	cd ui && npx vitest run

e2e:
	tests/e2e/run.sh $(BUILD)

bench: build
	bench/run.sh $(BUILD)

demo: build
	scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-tsan ui/dist

# Installing: the program, its desktop entry and icons below PREFIX (DESTDIR honoured);
# uninstall removes exactly the files the last install recorded.
PREFIX ?= /usr/local
.PHONY: install uninstall

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	DESTDIR="$(DESTDIR)" cmake -DQB_MANIFEST="$(BUILD)/install_manifest.txt" -P cmake/uninstall.cmake

# The libFuzzer harnesses of fuzz/ (clang, ASan + UBSan) in their own build folder, each run
# for FUZZ_SECONDS (default 60); not part of `make test`. Needs clang with libFuzzer and the
# sanitizer runtimes, and llvm for readable stacks; simdjson is the JSON readers' reference
# and the minisign tool signs the known answers when the harnesses are built. The harnesses
# run JOBS at a time.
.PHONY: fuzz
fuzz:
	scripts/install-deps.sh clang-19 libclang-rt-19-dev llvm-19 libsimdjson-dev
	CC=clang-19 CXX=clang++-19 cmake -S . -B $(BUILD)-fuzz -G Ninja -DQB_FUZZ=ON
	cmake --build $(BUILD)-fuzz --target fuzzers -j $(JOBS)
	FUZZ_JOBS=$(JOBS) fuzz/run.sh $(BUILD)-fuzz $(or $(FUZZ_SECONDS),60)
