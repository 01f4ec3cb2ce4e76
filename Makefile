# Entry points for a fresh Debian 12 machine (run as root where packages are missing):
#   make run      - install what is missing, build everything, start the program
#   make test     - install what is missing, build everything, run every test through ctest
#                   (warnings fail the build, as in the presets; WERROR=OFF lets them pass)
#   make asan     - everything, tests included, built with AddressSanitizer and
#                   UndefinedBehaviorSanitizer into build-asan/, every test run there
#   make program  - the lean build for users: only the program, only the packages it needs
#   make install  - the lean build installed under PREFIX (default /usr/local)
#   make package  - the lean build as a Debian package, kalibrieren_<version>_<arch>.deb here
#   make fuzz     - build the fuzz targets and run each for FUZZ_SECONDS (600),
#                   one after the other; findings land in $(BUILD)/fuzz/*/*-artifacts

# Every build is a CMake preset (CMakePresets.json), so that make, an IDE and
# `cmake --preset` build into the same folders with the same flags:
# dev into build/, the others into build-<preset>/.
BUILD := build
USER_BUILD := build-user
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 600
# Over the dev preset's settings when given, e.g. WERROR=OFF, BUILD_TYPE=Release,
# CMAKE_ARGS="-DKK_BUILD_BENCH=OFF".
WERROR ?=
BUILD_TYPE ?=
CMAKE_ARGS ?=
DEV_ARGS = $(if $(BUILD_TYPE),-DCMAKE_BUILD_TYPE=$(BUILD_TYPE)) $(if $(WERROR),-DKK_WERROR=$(WERROR)) $(CMAKE_ARGS)

# What building and running the program alone needs.
USER_PACKAGES := g++ make cmake ninja-build pkg-config \
	qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev \
	libjpeg62-turbo-dev libuemf-dev libzip-dev librsvg2-bin libxcb1-dev \
	fonts-liberation

# What the tests, benchmarks and fuzzers add: the virtual screen, the
# validators and the package tools the tests use. README.md names both lists
# (the install.readme_packages test holds them equal).
TEST_PACKAGES := libgtest-dev libgmock-dev libbenchmark-dev \
	clang libclang-rt-14-dev \
	xvfb xauth x11-utils xdotool openbox imagemagick e2fsprogs \
	desktop-file-utils appstream dpkg-dev file man-db \
	gdal-bin libjpeg-turbo-progs
PACKAGES := $(USER_PACKAGES) $(TEST_PACKAGES)

.PHONY: all deps deps-user configure build run test asan fuzz program install package clean

all: build

# Installs only what is missing, so a second run costs a dpkg query and nothing else.
define install_missing
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  if [ "$$(id -u)" != 0 ]; then echo "Missing packages need root: apt-get install$$missing" >&2; exit 1; fi; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

deps-user:
	$(call install_missing,$(USER_PACKAGES))

# CMake runs again only when the options differ from those of the last run:
# $(call configure_preset,preset,folder,options).
define configure_preset
	@if [ ! -f $(2)/build.ninja ] || [ "$$(cat $(2)/.kk-configured 2>/dev/null)" != "$(1) $(3)" ]; then \
	  cmake --preset $(1) $(3) && echo "$(1) $(3)" > $(2)/.kk-configured; \
	fi
endef

configure: deps
	$(call configure_preset,dev,$(BUILD),$(DEV_ARGS))

build: configure
	cmake --build --preset dev

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display found: the program now runs on an invisible virtual screen (xvfb-run)."; \
	  echo "You will not see its window. Press Ctrl+C here to stop it."; \
	  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" $(BUILD)/src/app/kalibrieren; \
	else \
	  $(BUILD)/src/app/kalibrieren; \
	fi

test: build
	ctest --preset dev

# The fuzz targets have sanitizers of their own and the benchmarks measure
# nothing useful under them, so the preset leaves both out. Warnings stay
# warnings there: GCC warns falsely about code the sanitizers instrument.
asan: deps
	$(call configure_preset,asan,build-asan,$(CMAKE_ARGS))
	cmake --build --preset asan
	ctest --preset asan

# The lean build: release flags, no tests, benchmarks or fuzzers.
program: deps-user
	$(call configure_preset,user,$(USER_BUILD),$(CMAKE_ARGS))
	cmake --build --preset user

install: program
	cmake --install $(USER_BUILD) --prefix $(PREFIX)

package: program
	$(call install_missing,dpkg-dev file)
	cd $(USER_BUILD) && cpack -G DEB
	cp $(USER_BUILD)/kalibrieren_*.deb .

fuzz: configure
	cmake --build $(BUILD) --target kk_fuzzers
	cd $(BUILD) && FUZZ_SECONDS=$(FUZZ_SECONDS) ctest -L fuzz --output-on-failure --timeout $$(($(FUZZ_SECONDS) + 300))

clean:
	rm -rf $(BUILD) $(USER_BUILD) build-asan build-release kalibrieren_*.deb
