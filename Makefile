# The two commands of the README, plus formatting. Both main targets install what is missing first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
CHECK_DIR := build/check
RUN_DIR := build/run
EXAMPLE := $(RELEASE_DIR)/examples/example

FORMAT_FILES = $(shell git ls-files -co --exclude-standard -- '*.cpp' '*.h' | while read -r f; do [ -f "$$f" ] && echo "$$f"; done)

.PHONY: run display-check check format format-check deps release test test-build clean fuzz release-test bench

deps:
	@scripts/install-deps

# The emulator's build: release, without profile training or link-time optimisation (the
# emulator's fastest speed needs neither; `make bench` builds the trained build), and only the
# program, the tools the README names beside it (emuctl, fwrun) and the example junctions. It is
# configured once: later runs only build what changed (ninja configures again by itself when a
# CMakeLists.txt changes).
RELEASE_OPTIONS := -DCMAKE_BUILD_TYPE=Release -DMX620_TESTS=OFF -DMX620_BENCH=OFF -DMX620_PGO=OFF -DMX620_LTO=OFF
release: deps
	@if ! grep -qx 'MX620_LTO:BOOL=OFF' $(RELEASE_DIR)/CMakeCache.txt 2>/dev/null || [ ! -f $(RELEASE_DIR)/build.ninja ]; then \
		cmake -S . -B $(RELEASE_DIR) -G Ninja $(RELEASE_OPTIONS); fi
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target QuarnSim emuctl fwrun mx620_examples

# Builds a release build and starts the emulator on the example junction. Without a display it
# says so, and how to run without one, before anything is built or started (scripts/display-check).
# When the program ends, scripts/run-summary prints the run's warning and error lines of the
# firmware log, the last RUN_LINES of them when there are more, or a line saying there were none,
# and the program's exit status when it is not 0; make run ends with that status.
RUN_LINES ?= 40
run: display-check release
	@mkdir -p $(RUN_DIR)
	@cd $(RUN_DIR) && ../../$(RELEASE_DIR)/emulator/host/QuarnSim ../../$(EXAMPLE); status=$$?; \
	cd ../.. && scripts/run-summary $(RUN_DIR)/QUARNSIM.LOG $$status $(RUN_LINES)

display-check:
	@scripts/display-check

# Checks the files in batches, JOBS at a time, and names each file that is not formatted; a
# failure of clang-format itself is shown as it is. Each batch writes its lines to a file of its
# own, so that the lines of batches running together never mix.
format-check:
	@tmp=$$(mktemp -d) && trap 'rm -rf "$$tmp"' EXIT; \
	printf '%s\n' $(FORMAT_FILES) | xargs -r -n 32 -P $(JOBS) sh -c 'clang-format --dry-run -Werror "$$@" >"$$(mktemp -p "$$0")" 2>&1' "$$tmp"; \
	status=$$?; out=$$(cat "$$tmp"/* 2>/dev/null); \
	bad=$$(printf '%s\n' "$$out" | sed -n 's/^\([^ :]*\):[0-9]*:[0-9]*: error: .*clang-format-violations.*/\1/p' | sort -u); \
	if [ -n "$$bad" ]; then echo "Not formatted (run make format):"; echo "$$bad"; exit 1; fi; \
	if [ $$status -ne 0 ]; then echo "clang-format failed:"; printf '%s\n' "$$out" | head -20; exit 1; fi

format:
	@clang-format -i $(FORMAT_FILES)

CHECK_OPTIONS := -DCMAKE_BUILD_TYPE=Debug -DMX620_SANITIZE=ON -DMX620_BENCH=ON
test-build: deps
	cmake -S . -B $(CHECK_DIR) -G Ninja $(CHECK_OPTIONS)
	cmake --build $(CHECK_DIR) -j $(JOBS)

# Builds one test folder's program in the sanitizer test build (configured first if it is not) and
# runs the cases whose ctest names match the regular expression T, for example
#   make test F=tests/controller/ConApp/Traffic T='^ModeSelect\.'
# F's program is named after the folder (controller_ConApp_Traffic_tests); without F every program
# is built. A case is named Suite.Case, a parameterised one Prefix/Suite.Case/NAME followed by
# "  # GetParam() = ...", so end a pattern with '( |$)', not '$'.
TEST_PROGRAM = $(subst /,_,$(patsubst tests/%,%,$(patsubst %/,%,$(F))))_tests
test: deps
	@if [ -z "$(T)" ]; then echo "make test: name the cases: make test [F=tests/FOLDER] T=REGEX"; exit 2; fi
	@if [ ! -f $(CHECK_DIR)/build.ninja ]; then cmake -S . -B $(CHECK_DIR) -G Ninja $(CHECK_OPTIONS); fi
	cmake --build $(CHECK_DIR) -j $(JOBS) $(if $(F),--target $(TEST_PROGRAM))
	cd $(CHECK_DIR) && QT_QPA_PLATFORM=offscreen TZ=UTC ctest --output-on-failure -j $(TEST_JOBS) -R '$(value T)' \
		--no-tests=error

# Builds the sanitizer test build and runs every test. Much of a test's time is spent waiting (on
# other programs, timers, windows), so four test processes run a core: on two cores that keeps both
# busy, where two a core left them half idle.
TEST_JOBS ?= $(shell echo $$(( 4 * $(JOBS) )))
check: deps format-check test-build
	cd $(CHECK_DIR) && QT_QPA_PLATFORM=offscreen TZ=UTC ctest --output-on-failure -j $(TEST_JOBS)

# Builds the release build with the tests on (warnings are errors there too) and runs every test.
RELEASE_TEST_DIR := build/release-tests
release-test: deps
	cmake -S . -B $(RELEASE_TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMX620_TESTS=ON -DMX620_BENCH=OFF
	cmake --build $(RELEASE_TEST_DIR) -j $(JOBS)
	cd $(RELEASE_TEST_DIR) && QT_QPA_PLATFORM=offscreen TZ=UTC ctest --output-on-failure -j $(TEST_JOBS)

# Builds the release benchmarks (build/bench) and prints one table of the figures and targets.
bench: deps
	JOBS=$(JOBS) scripts/bench

# Builds the fuzz targets with clang and runs each for a while, from seeds of the examples: the
# configuration loader, the project file, the ".3IN" names file and handset script files. The
# first two run FUZZ_TIME/2 seconds each, the two small readers FUZZ_TIME/4 each.
FUZZ_DIR := build/fuzz
FUZZ_TIME ?= 60
FUZZ_HALF = $$(( $(FUZZ_TIME) / 2 > 0 ? $(FUZZ_TIME) / 2 : 1 ))
FUZZ_QUARTER = $$(( $(FUZZ_TIME) / 4 > 0 ? $(FUZZ_TIME) / 4 : 1 ))
fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMX620_FUZZ=ON -DMX620_SANITIZE=ON -DMX620_TESTS=OFF \
		-DMX620_BENCH=OFF -DMX620_HOST=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target config_load_fuzz project_load_fuzz io_names_fuzz handset_script_fuzz \
		mx620_examples
	@mkdir -p $(FUZZ_DIR)/corpus && cp $(FUZZ_DIR)/examples/example.3SM $(FUZZ_DIR)/corpus/
	cd $(FUZZ_DIR) && ./tests/fuzz/config_load_fuzz -max_total_time=$(FUZZ_HALF) corpus
	@mkdir -p $(FUZZ_DIR)/project_corpus && cp tests/emulator/host/fixtures/*.3PJ $(FUZZ_DIR)/project_corpus/
	cd $(FUZZ_DIR) && ./tests/fuzz/project_load_fuzz -max_total_time=$(FUZZ_HALF) project_corpus
	@mkdir -p $(FUZZ_DIR)/io_names_corpus && cp examples/junctions/*.3IN $(FUZZ_DIR)/io_names_corpus/
	cd $(FUZZ_DIR) && ./tests/fuzz/io_names_fuzz -max_total_time=$(FUZZ_QUARTER) io_names_corpus
	@mkdir -p $(FUZZ_DIR)/handset_corpus && cp tests/fuzz/handset_scripts/* $(FUZZ_DIR)/handset_corpus/
	cd $(FUZZ_DIR) && ./tests/fuzz/handset_script_fuzz -max_total_time=$(FUZZ_QUARTER) handset_corpus

clean:
	rm -rf build
