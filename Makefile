# Thin wrapper over CMake. Every target configures what it needs first, so each one
# works on a fresh clone.
BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=
# What every deadline of the suites and ctest's time limit on each case are multiplied by: a
# whole number from 1 up, more on a slow machine. The sanitizer builds run several times
# slower, so check-asan and check-tsan take 3 unless a scale is given.
SANITIZED_TIME_SCALE := $(if $(filter undefined,$(origin MERN_TEST_TIME_SCALE)),3,$(MERN_TEST_TIME_SCALE))
MERN_TEST_TIME_SCALE ?= 1
COMMA := ,
MAKEFLAGS += --no-print-directory

.PHONY: all build demo check check-asan check-tsan fuzz bench install package clean

all: build

# $(BUILD) is configured for PREFIX, since the library carries PREFIX/bin/tapline as the
# tapline it starts by default. The arguments it was configured with are kept beside its cache;
# when PREFIX, MERN_TEST_TIME_SCALE or CMAKE_FLAGS differ, it is configured again, afresh, so
# that a flag dropped from CMAKE_FLAGS leaves the cache too. Only what depends on a changed
# setting is rebuilt.
CONFIGURE_ARGS = -DCMAKE_BUILD_TYPE=Release -DMERN_WERROR=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	-DMERN_TEST_TIME_SCALE=$(MERN_TEST_TIME_SCALE) $(CMAKE_FLAGS)
CONFIGURED = $(BUILD)/configure-args
shell_quote = '$(subst ','\'',$(1))'

ifneq ($(strip $(file <$(CONFIGURED))),$(strip $(CONFIGURE_ARGS)))
.PHONY: $(CONFIGURED)
endif
ifeq ($(wildcard $(BUILD)/CMakeCache.txt),)
.PHONY: $(CONFIGURED)
endif

$(CONFIGURED):
	rm -f $@
	cmake --fresh -S . -B $(BUILD) $(CONFIGURE_ARGS)
	printf '%s\n' $(call shell_quote,$(CONFIGURE_ARGS)) > $@

build: $(CONFIGURED)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@bash examples/demo.sh $(BUILD)

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A sanitizer build runs the whole suite; its runtimes log to files, so a report from any
# process, the programs run end to end included, fails the target.
SANITIZER_LOGS = $(CURDIR)/$(1)/sanitizer-logs
define sanitized_check
	cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=Debug -DMERN_WERROR=ON -DMERN_SANITIZE=$(2) \
		-DMERN_TEST_TIME_SCALE=$(SANITIZED_TIME_SCALE)
	cmake --build $(1) -j $(JOBS)
	rm -rf $(call SANITIZER_LOGS,$(1)) && mkdir -p $(call SANITIZER_LOGS,$(1))
	cd $(1) && status=0 && \
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:log_path=$(call SANITIZER_LOGS,$(1))/asan \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$(call SANITIZER_LOGS,$(1))/ubsan \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:log_path=$(call SANITIZER_LOGS,$(1))/tsan \
		ctest --output-on-failure -j $(JOBS) || status=$$?; \
	if [ -n "$$(ls -A $(call SANITIZER_LOGS,$(1)))" ]; then \
		head -n 40 $(call SANITIZER_LOGS,$(1))/*; echo "sanitizer reports above" >&2; exit 1; fi; \
	exit $$status
endef

check-asan:
	$(call sanitized_check,build-asan,address$(COMMA)undefined)

check-tsan:
	$(call sanitized_check,build-tsan,thread)

fuzz:
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DMERN_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build build-fuzz -j $(JOBS)
	bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

bench: build
	bash bench/run.sh $(BUILD)

# The tree is configured for PREFIX already; DESTDIR, when given, only moves where the files
# go, so the library still starts PREFIX/bin/tapline once they are in place.
install: build
	cmake --install $(BUILD)

# The packages come from a tree of their own, configured for /usr where they install, since
# the library and tapdump carry the installed tapline's path.
package:
	cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DMERN_WERROR=ON \
		-DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF
	cmake --build build-package -j $(JOBS)
	cd build-package && cpack -G DEB

clean:
	rm -rf build build-asan build-tsan build-fuzz build-package
