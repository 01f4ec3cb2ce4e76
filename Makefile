# Entry points for a fresh Debian 12 machine (run as root):
#   make run   - install what is missing, build, start the program
#   make test  - install what is missing, build, run every test through ctest
#                (WERROR=ON: warnings fail the build, as .ci/run has it)
#   make asan  - everything, tests included, built with AddressSanitizer and
#                UndefinedBehaviorSanitizer into build-asan/, every test run there

BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
WERROR ?= OFF
# Further -D options for CMake, e.g. CMAKE_ARGS="-DKK_BUILD_BENCH=OFF".
CMAKE_ARGS ?=
CONFIG_ARGS = -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKK_WERROR=$(WERROR) $(CMAKE_ARGS)

PACKAGES := g++ make cmake ninja-build pkg-config \
	qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev \
	libjpeg62-turbo-dev libuemf-dev \
	libgtest-dev libgmock-dev libbenchmark-dev \
	clang libclang-rt-14-dev \
	fonts-liberation \
	xvfb xauth x11-utils xdotool imagemagick e2fsprogs

.PHONY: all deps configure build run test asan clean

all: build

# Installs only what is missing, so a second run costs a dpkg query and nothing else.
deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  if [ "$$(id -u)" != 0 ]; then echo "Missing packages need root: apt-get install$$missing" >&2; exit 1; fi; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

# CMake runs again only when the options differ from those of the last run.
configure: deps
	@if [ ! -f $(BUILD)/build.ninja ] || [ "$$(cat $(BUILD)/.kk-configured 2>/dev/null)" != "$(CONFIG_ARGS)" ]; then \
	  cmake -S . -B $(BUILD) $(CONFIG_ARGS) && echo "$(CONFIG_ARGS)" > $(BUILD)/.kk-configured; \
	fi

build: configure
	cmake --build $(BUILD)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display found; starting on a virtual X server (xvfb-run)."; \
	  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" $(BUILD)/src/app/kalibrieren; \
	else \
	  $(BUILD)/src/app/kalibrieren; \
	fi

test: build
	cd $(BUILD) && ctest --output-on-failure

# The fuzz targets have sanitizers of their own and the benchmarks measure
# nothing useful under them, so the preset leaves both out. Warnings stay
# warnings there: GCC warns falsely about code the sanitizers instrument.
asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

clean:
	rm -rf $(BUILD) build-asan build-release
