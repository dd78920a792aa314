# The two everyday commands:
#   make run   installs what is missing, builds, and starts KivaloVk (simulated device
#              when no hardware is attached)
#   make test  installs what is missing, builds, and runs every test
# and make package: the Debian package kivalo_<version>_<arch>.deb in this folder.
BUILD ?= build
BUILD_TYPE ?= Debug
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# make package builds in its own Release folder; CI passes the folder it has just tested
# (PACKAGE_BUILD=build PACKAGE_BUILD_TYPE=Debug) to save a second build.
PACKAGE_BUILD ?= build-release
PACKAGE_BUILD_TYPE ?= Release

.PHONY: all deps configure build test run bench package format clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@bash scripts/run-app.sh $(BUILD)

bench: deps
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build-release -j $(JOBS)
	@bash scripts/run-benchmarks.sh build-release

package: deps
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(PACKAGE_BUILD_TYPE) $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target kivalo_installable
	rm -f $(PACKAGE_BUILD)/kivalo_*.deb
	cd $(PACKAGE_BUILD) && cpack -G DEB
	rm -f kivalo_*.deb
	cp $(PACKAGE_BUILD)/kivalo_*.deb .
	@ls -l kivalo_*.deb

format:
	find src tools tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 -r clang-format -i

clean:
	rm -rf $(BUILD)
