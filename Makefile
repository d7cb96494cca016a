# The two commands of the README: `make demo` and `make test`. Both install what is missing,
# then build incrementally.
PYTHON ?= python3
BUILD ?= build
ASAN_BUILD ?= build-asan
STAMP := $(BUILD)/.deps-installed
APT_PACKAGES := libeigen3-dev libsimdjson-dev libfmt-dev libtsl-ordered-map-dev libgtest-dev ccache \
  openmpi-bin libopenmpi-dev
export PYTHONPATH := $(CURDIR)/$(BUILD)/python

.PHONY: deps build demo test test-cpp test-python test-asan wheel wheel-check clean

$(STAMP): requirements-dev.txt
	@missing=""; for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
	$(PYTHON) -m pip install -q -r requirements-dev.txt
	@mkdir -p $(BUILD) && touch $@

deps: $(STAMP)

$(BUILD)/build.ninja: $(STAMP) CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$$(command -v $(PYTHON))

build: $(BUILD)/build.ninja
	cmake --build $(BUILD)

demo: build
	$(PYTHON) examples/tour.py

test-cpp: build
	ctest --test-dir $(BUILD) --output-on-failure

test-python: build
	$(PYTHON) -m pytest -q tests/python

test: test-cpp test-python

# Both suites under AddressSanitizer and UndefinedBehaviorSanitizer, the C++ tests with leak
# detection on. The interpreter is not instrumented, so for the Python suite the sanitizer
# runtime is preloaded and leak reports (the interpreter's own) are off.
test-asan: $(STAMP)
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_SANITIZE=ON \
	  -DPython_EXECUTABLE=$$(command -v $(PYTHON))
	cmake --build $(ASAN_BUILD)
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(ASAN_BUILD) --output-on-failure
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	  ASAN_OPTIONS=detect_leaks=0 PYTHONPATH=$(CURDIR)/$(ASAN_BUILD)/python \
	  $(PYTHON) -m pytest -q -p no:cacheprovider tests/python

# The wheel, built from this tree with the installed build requirements (no download).
WHEEL_DIR := $(CURDIR)/$(BUILD)/dist
WHEEL_ENV := $(CURDIR)/$(BUILD)/wheel-env
wheel: $(STAMP)
	rm -rf $(WHEEL_DIR)
	$(PYTHON) -m pip wheel -q --no-deps --no-build-isolation -w $(WHEEL_DIR) .

# Installs the wheel into a fresh virtual environment and runs the tour there, from a folder
# outside the source tree and without PYTHONPATH, so only the installed module can be found;
# then checks that a type checker finds the installed stubs.
wheel-check: wheel
	rm -rf $(WHEEL_ENV) $(WHEEL_ENV)-run
	$(PYTHON) -m venv $(WHEEL_ENV)
	$(WHEEL_ENV)/bin/python -m pip install -q $(WHEEL_DIR)/*.whl
	mkdir -p $(WHEEL_ENV)-run && cp examples/tour.py $(WHEEL_ENV)-run/
	cd $(WHEEL_ENV)-run && env -u PYTHONPATH $(WHEEL_ENV)/bin/python -c \
	  "import _ov_core, sys; assert sys.prefix in _ov_core.__file__, _ov_core.__file__"
	cd $(WHEEL_ENV)-run && env -u PYTHONPATH $(WHEEL_ENV)/bin/python tour.py
	cd $(WHEEL_ENV)-run && env -u PYTHONPATH $(PYTHON) -m mypy --no-error-summary \
	  --python-executable $(WHEEL_ENV)/bin/python --check-untyped-defs tour.py

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
