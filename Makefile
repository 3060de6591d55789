# Ringtell — top-level commands. Each target installs what is missing first.
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
PREFIX     ?= /usr/local
DESTDIR    ?=

ifdef CI
CMAKE_ARGS += -DRINGTELL_WERROR=ON
endif

.PHONY: all deps configure build test bench demo fuzz clean format install package

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

# Installs into $(DESTDIR)$(PREFIX). The build is configured for PREFIX, where the installed
# programs look for their data files; DESTDIR only stages the files (for a package).
install: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

# The Debian package $(BUILD)/ringtell_VERSION_ARCH.deb, built for the prefix /usr: CPack
# over the same install rules, with the maintainer scripts of packaging/debian/.
package: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_INSTALL_PREFIX=/usr $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && cpack -G DEB
	@ls -l $(BUILD)/ringtell_*.deb

bench: build
	cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	scripts/run-benchmarks $(BUILD)

demo: build
	scripts/demo $(BUILD)

# Each fuzz target runs FUZZ_SECONDS on its own corpus folder under build-fuzz/.
FUZZ_SECONDS ?= 60
fuzz:
	scripts/install-deps clang libclang-rt-14-dev
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DRINGTELL_FUZZ=ON -DRINGTELL_SANITIZE=ON
	cmake --build build-fuzz --target fuzz_callerid fuzz_callline fuzz_inidocument fuzz_directorypage fuzz_vcard fuzz_fritzbox fuzz_csv fuzz_callhistory fuzz_netlines fuzz_sipidentity fuzz_multistatus -j $(JOBS)
	for t in fuzz_callerid fuzz_callline fuzz_inidocument fuzz_directorypage fuzz_vcard fuzz_fritzbox fuzz_csv fuzz_callhistory fuzz_netlines fuzz_sipidentity fuzz_multistatus; do \
	    mkdir -p build-fuzz/corpus/$$t && \
	    build-fuzz/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -max_len=4096 build-fuzz/corpus/$$t || exit 1; \
	done

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
