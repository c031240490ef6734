# Entry points for people: `make demo` shows the tool at work, `make test` runs
# every test. Both install missing packages first. `make install PREFIX=DIR`
# installs the stripped binary, the manual page, the completion scripts and
# the record's documentation;
# `make package` builds a Debian package of the same files.
.PHONY: deps build installable test asan demo bench format tidy fuzz clean install package

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# The real sample data some tests and benchmarks read; the tests take the same
# variable from the environment when they run.
REALDATA := $(or $(TORVAN_REALDATA_DIR),../shared/realdata)

deps:
	./scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

# CTest marks a skipped test "Skipped"; ctest-skips.sh adds the reason it gave.
test: build
	ctest --preset default -j $(JOBS); status=$$?; ./scripts/ctest-skips.sh build/default; exit $$status

asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS); status=$$?; ./scripts/ctest-skips.sh build/asan; exit $$status

# Only what is installed: the binary, the manual page and the completion
# scripts, none of the tests and benchmarks.
installable: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target torvan_installable

# The binary is stripped on the way (the build keeps its debug information).
install: installable
	./scripts/install.sh build/default $(PREFIX)

package: installable
	cd build/default && cpack -G DEB

# Builds only what the demo runs, with ninja's status on one line (the whole
# output in build/demo-build.log), then runs it; `make test` builds the rest.
demo:
	@./scripts/demo-build.sh build/default $(JOBS) build/demo-build.log
	@./scripts/demo.sh build/default

bench: build
	build/default/bench/transcript_bench
	build/default/bench/json_bench
	build/default/bench/line_memory plain 50
	build/default/bench/line_memory big 50
	./bench/telemetry_e2e.sh build/default/src/torvan build/default/bench/measure_run build/default/bench/transcript_generator
	./bench/report_bench.sh build/default/src/torvan build/default/bench/measure_run build/default/bench/history_generator
	./bench/metadata_e2e.sh build/default/src/torvan build/default/bench/measure_run
	./bench/report_shapes.sh build/default/bench/measure_run 8 300 8 build/default/src/torvan
	./bench/report_cache_bench.sh build/default/src/torvan build/default/bench/measure_run build/default/bench/history_generator
	./bench/export_bench.sh build/default/src/torvan build/default/bench/measure_run build/default/bench/history_generator
	./bench/report_memory.sh build/default/src/torvan build/default/bench/measure_run build/default/bench/transcript_generator 8 200
	./bench/report_memory.sh build/default/src/torvan build/default/bench/measure_run build/default/bench/transcript_generator 8 50 40
	@if [ -f $(REALDATA)/entire-sample.bundle ]; then \
	    ./bench/checkpoint_stores.sh build/default/src/torvan $(REALDATA)/entire-sample.bundle; \
	fi

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

tidy: build
	./scripts/tidy.sh build/default $(JOBS)

# Every fuzzing harness for FUZZ_SECONDS each, all at once (FUZZ_JOBS=N: at
# most N at a time, which fuzz/run.sh reads); the corpus grows
# in build/fuzz/fuzz/corpus from run to run.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	./fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
