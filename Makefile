# Two entry points for a fresh Debian 12 machine (run as root):
#   make run   - install what is missing, build, start the program
#   make test  - install what is missing, build, run every test through ctest
#   make fuzz  - build the fuzz targets and run each for FUZZ_SECONDS (600),
#                one after the other; findings land in $(BUILD)/fuzz/*/*-artifacts

BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
FUZZ_SECONDS ?= 600

PACKAGES := g++ make cmake ninja-build pkg-config \
	qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev \
	libjpeg62-turbo-dev libuemf-dev \
	libgtest-dev libgmock-dev libbenchmark-dev \
	clang libclang-rt-14-dev \
	fonts-liberation \
	xvfb xauth x11-utils xdotool imagemagick e2fsprogs

.PHONY: all deps configure build run test fuzz clean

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

configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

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

fuzz: configure
	cmake --build $(BUILD) --target kk_fuzzers
	cd $(BUILD) && FUZZ_SECONDS=$(FUZZ_SECONDS) ctest -L fuzz --output-on-failure --timeout $$(($(FUZZ_SECONDS) + 300))

clean:
	rm -rf $(BUILD)
