# Two entry points: `make test` and `make run`. Both install what is missing first; `make run`
# builds only the programs it starts, `make test` everything.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps configure build test run clean

all: build

deps:
	bash scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# TESTS=REGEX runs only the tests whose names match, once everything is built; none is an error.
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600 --no-tests=error $(if $(TESTS),-R '$(TESTS)')

# The script builds (deps, configure, run-programs) once it holds the user's and the build
# folder's run locks: a second `make run` while one runs or builds builds nothing and only brings
# the running window to the front.
# No shell between make and the script: after a Ctrl+C the run ends in order and make reports no
# error.
run: export JOBS := $(JOBS)
run:
	@bash scripts/run-desktop --build $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
