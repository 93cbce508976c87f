# The project's commands. `make demo` and `make test` set everything up themselves:
# a virtual environment under CPython $(PYTHON_VERSION), the build tools from PyPI and
# the module built into it; `make test` adds the test tools, which the demo does not
# need.
PYTHON_VERSION ?= 3.9
PYTHON ?= $(shell tools/find-python $(PYTHON_VERSION))
VENV ?= .venv
BUILD_DIR ?= build/py$(PYTHON_VERSION)
BUILD_REQUIRES = "scikit-build-core>=0.10" "pybind11>=2.10,<3" cmake ninja
SOURCES = $(shell find src include python -type f -not -name "*.pyc") CMakeLists.txt pyproject.toml pyqorn.pyi

VENV_PYTHON = $(VENV)/bin/python
# The build directory is kept, so a rebuild only compiles what changed.
INSTALL = $(VENV_PYTHON) -m pip install -q --no-build-isolation --config-settings=build-dir=$(BUILD_DIR)

.PHONY: all build build-test demo test cpp-test bench accuracy fuzz clean

all: build

$(VENV)/.ready:
	$(PYTHON) -m venv $(VENV)
	$(VENV_PYTHON) -m pip install -q --upgrade pip
	$(VENV_PYTHON) -m pip install -q $(BUILD_REQUIRES)
	touch $@

# The module and what it needs to run.
$(VENV)/.built: $(VENV)/.ready $(SOURCES)
	$(INSTALL) .
	touch $@

# The same with the test extra of pyproject.toml; it serves as the plain build too.
$(VENV)/.built-test: $(VENV)/.ready $(SOURCES)
	$(INSTALL) ".[test]"
	touch $@ $(VENV)/.built

build: $(VENV)/.built

build-test: $(VENV)/.built-test

demo: build
	$(VENV_PYTHON) examples/demo.py

test: build-test cpp-test
	$(VENV_PYTHON) -m pytest -q tests

# The engine's C++ tests, without Python.
cpp-test: $(VENV)/.ready
	$(VENV)/bin/cmake -S . -B build/cpp-tests -G Ninja -DQORN_MODULE=OFF -DQORN_TESTS=ON
	$(VENV)/bin/cmake --build build/cpp-tests
	cd build/cpp-tests && ../../$(VENV)/bin/ctest --output-on-failure

# Measures speed against peers; not part of `make test`.
bench: build
	bench/run $(VENV_PYTHON)

# Measures how often the right candidate is picked for recognised text, against peers;
# not part of `make test`. The data sets are built once into build/accuracy/.
accuracy: build
	bench/accuracy/run $(VENV_PYTHON)

# Runs each fuzz target for a bounded time (FUZZ_SECONDS each).
fuzz:
	fuzz/run

clean:
	rm -rf build .venv* dist
