# The two commands: `make run` (build and start the console) and `make test` (build and
# run every test). Everything else here is a convenience.
.PHONY: deps deps-test release asan run run-tarvolin test bench fuzz mutants clean

JOBS ?= $(shell nproc)
ARGS ?=
CMAKE_COMMON = -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

deps:
	@scripts/install-deps

# The tests also drive exported web pages in Chromium.
deps-test:
	@scripts/install-deps test

build/release/build.ninja: | deps
	cmake -S . -B build/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVT_TESTS=OFF

build/asan/build.ninja: | deps
	cmake -S . -B build/asan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=ON -DVT_TESTS=ON

release: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS)

asan: deps build/asan/build.ninja
	cmake --build build/asan -j $(JOBS)

run: release
	build/release/bin/zandev $(ARGS)

run-tarvolin: release
	build/release/bin/tarvolin $(ARGS)

test: deps-test asan
	cd build/asan && ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build/bench $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVT_TESTS=OFF -DVT_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	bench/run-all build/bench/bin

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DVT_TESTS=OFF -DVT_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS) --target fuzzers
	scripts/fuzz-rates build/fuzz/bin

# Each bound check of the readers made wrong by one, and the tests that should catch it (not part
# of `make test`: the whole table takes hours). ONLY=part-of-a-path for some files.
ONLY ?=
mutants: deps
	scripts/mutants --jobs 3 $(if $(ONLY),--only $(ONLY))

clean:
	rm -rf build
