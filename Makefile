# Entry points for people: `make demo` shows the tool at work, `make test` runs
# every test. Both install missing packages first. `make install PREFIX=DIR`
# installs the binary, the manual page and the completion scripts;
# `make package` builds a Debian package of the same files.
.PHONY: deps build test asan demo bench format tidy fuzz clean install package

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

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

install: build
	cmake --install build/default --prefix $(PREFIX)

package: build
	cd build/default && cpack -G DEB

# The build's output goes to a log, shown only when the build fails.
demo:
	@mkdir -p build
	@if { ./scripts/install-deps.sh && cmake --preset default && \
	      cmake --build --preset default -j $(JOBS); } >build/demo-build.log 2>&1; then \
	    echo "Built build/default/src/torvan (build output: build/demo-build.log)"; echo; \
	else \
	    cat build/demo-build.log; \
	    echo "The build failed; its output is above and in build/demo-build.log." >&2; exit 1; \
	fi
	@./scripts/demo.sh build/default

bench: build
	build/default/bench/transcript_bench
	build/default/bench/json_bench
	build/default/bench/line_memory plain 50
	build/default/bench/line_memory big 50
	./bench/telemetry_e2e.sh build/default/src/torvan build/default/bench/measure_run build/default/bench/transcript_generator
	./bench/report_bench.sh build/default/src/torvan build/default/bench/measure_run build/default/bench/history_generator
	./bench/metadata_e2e.sh build/default/src/torvan build/default/bench/measure_run
	./bench/report_cache_bench.sh build/default/src/torvan build/default/bench/measure_run build/default/bench/history_generator
	@if [ -f ../shared/realdata/entire-sample.bundle ]; then \
	    ./bench/checkpoint_stores.sh build/default/src/torvan ../shared/realdata/entire-sample.bundle; \
	fi

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

tidy: build
	./scripts/tidy.sh build/default $(JOBS)

# Every fuzzing harness for FUZZ_SECONDS each, all at once; the corpus grows
# in build/fuzz/fuzz/corpus from run to run.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	./fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
