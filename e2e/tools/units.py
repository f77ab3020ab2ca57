"""Prints the test classes of the end-to-end modules given, one line each: the module, the class
and its test methods, separated by spaces. CMake makes ctest tests of them; the classes a loop
makes (one per window manager) are among them."""

import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import tamu_e2e  # noqa: E402

# Loading the modules that ask for a network of their own would run this process again in one.
os.environ[tamu_e2e._NETNS_MARK] = "1"
loader = unittest.TestLoader()
for module in sys.argv[1:]:
    classes = {}
    for suite in loader.loadTestsFromName(module):
        if not isinstance(suite, unittest.TestSuite):  # a module that failed to load
            sys.exit(f"{module}: {suite}")
        for test in suite:
            _, cls, method = test.id().rsplit(".", 2)
            classes.setdefault(cls, []).append(method)
    for cls, methods in classes.items():
        print(module, cls, *methods)
