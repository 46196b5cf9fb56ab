# The README's commands. `make demo` runs the launcher's main job; `make test` runs every test
# suite the project has, installing what is missing first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
# Unit and integration test programs that run under AddressSanitizer and UBSan (the window and
# browser walks run in the normal build only).
ASAN_TESTS ?= base_test platform_test net_test flags_test applog_test lockfile_test wv2_test selfupdate_test instdir_test \
  manifest_test release_test patch_test patch_delta_test patch_download_test patch_crash_test chunk_test godotcfg_test \
  settings_test settings_engine_test gamerun_test app_test shell_assets_test shell_browser_test \
  install_links_test $(addsuffix _fuzz,$(FUZZ_TARGETS))
# Fuzz targets (fuzz/<name>_fuzz.cpp). make test replays their committed corpora and crash
# reproducers; make fuzz runs each for FUZZ_SECONDS under libFuzzer (clang-19, build/fuzz).
FUZZ_TARGETS ?= manifest godotcfg settings state journal flags bridge gate chunkindex
FUZZ_SECONDS ?= 60
# Test programs whose code runs several threads at once; they also run under ThreadSanitizer.
TSAN_TESTS ?= base_test platform_test net_test patch_download_test patch_delta_test app_test gamerun_test applog_test lockfile_test shell_browser_test

.PHONY: all deps build frontend test test-unit test-asan test-tsan test-frontend demo demo-update bench format format-check clean \
  fuzz \
  windows windows-release test-windows demo-windows

all: build

deps:
	@scripts/install-deps.sh

frontend: deps
	@if [ -f frontend/package.json ]; then scripts/build-frontend.sh; fi

build: frontend
	@cmake --preset debug >/dev/null
	@cmake --build build/debug -j$(JOBS)

test: build
	@$(MAKE) --no-print-directory format-check test-unit test-asan test-tsan test-frontend test-windows

test-unit:
	@ctest --preset debug -j$(JOBS)

test-asan:
	@cmake --preset asan >/dev/null
	@cmake --build build/asan -j$(JOBS) --target $(ASAN_TESTS)
	@ctest --test-dir build/asan -j$(JOBS) --output-on-failure -L '^($(subst $(eval) ,|,$(strip $(ASAN_TESTS))))$$' -LE 'e2e|slow'

test-tsan:
	@cmake --preset tsan >/dev/null
	@cmake --build build/tsan -j$(JOBS) --target $(TSAN_TESTS)
	@TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp $$TSAN_OPTIONS" \
	  ctest --test-dir build/tsan -j$(JOBS) --output-on-failure -L '^($(subst $(eval) ,|,$(strip $(TSAN_TESTS))))$$' -LE 'e2e|slow'

test-frontend:
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent check && npm run --silent lint && npm test --silent && \
	  TL_E2E_SCREENSHOTS=$(CURDIR)/build/screenshots npm run --silent e2e; fi

# The Windows launcher, cross-built with MinGW-w64: build/windows/TamberlynPatcher.exe. The first
# run also cross-builds its libraries into a cache outside the repo.
windows: frontend
	@cmake --preset windows >/dev/null
	@cmake --build build/windows -j$(JOBS) --target TamberlynPatcher

windows-release: frontend
	@cmake --preset windows-release >/dev/null
	@cmake --build build/windows-release -j$(JOBS) --target TamberlynPatcher

# Every Windows test program, the import check and the demo walk, under Wine (the walk publishes
# with the Linux build's release tool).
test-windows: build windows
	@cmake --build build/windows -j$(JOBS)
	@ctest --preset windows -j$(JOBS)

# The demo with the Windows launcher and game under Wine; the release tool is the Linux build's.
demo-windows: build windows
	@cmake --build build/windows -j$(JOBS)
	@scripts/demo-windows.sh

demo: build
	@scripts/demo.sh

# Serves the demo's release 1.1.0; a running demo restarts its launcher, otherwise the demo starts
# again on its existing install folder.
demo-update:
	@scripts/demo-update.sh

# Not part of make test: it runs for minutes and needs clang.
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz -j$(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))
	@fuzz/run.sh $(CURDIR)/build/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

bench: build
	@if [ -x bench/run.sh ]; then bench/run.sh; else echo "make bench: no benchmarks yet"; exit 1; fi

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

format-check:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror

clean:
	rm -rf build
