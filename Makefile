# Entry points for people: `make demo` shows the tool at work, `make test` runs
# every test. Both install missing packages first.
.PHONY: deps build test asan demo bench format clean

JOBS ?= $(shell nproc)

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

demo: build
	./scripts/demo.sh build/default

bench: build
	build/default/bench/transcript_bench
	./bench/telemetry_e2e.sh build/default/src/torvan build/default/bench/measure_run build/default/bench/transcript_generator
	./bench/report_bench.sh build/default/src/torvan build/default/bench/measure_run build/default/bench/history_generator
	./bench/metadata_e2e.sh build/default/src/torvan build/default/bench/measure_run

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
