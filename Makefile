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
