#!/usr/bin/env python3
"""The check that no two test files of one test executable clash: the
sanitizer tree compiles each test executable as one unit
(qor_unity_batches with size 0, cmake/qor.cmake), so that a clash fails
its build whichever batches the files would share in another tree.

Each probe is a pair of test files (and a header both include), compiled
here as one unit by that function, all probes in one small CMake project;
a clash must fail its compile, and what test files may share must not.
Given a build tree of the sanitizer kind, each of its test executables is
one unit there.

    tests/batches/one_unit_test.py [BUILD]
"""
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HEADER = """#pragma once
#include <string>
#include <vector>
struct Box { int v; };
namespace lib {
inline int Pick(int n) { return n; }
inline std::string Frame(const std::string &s) { return s; }
using Bytes = std::vector<unsigned char>;
}
"""
GTEST = '#include <gtest/gtest.h>\nclass Sweep : public testing::TestWithParam<int> {};\n'

# The first file, the second (compiled in this order), whether the unit
# compiles, and what the probe is.
PROBES = [
    ("#include <functional>\ntemplate <> struct std::hash<Box> {\n    size_t operator()(const Box &b) const { return b.v; }\n};\n",
     "template <> struct std::hash<Box> {\n    size_t operator()(const Box &b) const { return 0; }\n};\n", False,
     "an explicit specialisation of one template in both"),
    ("enum Answer { PONG, SILENT };\n", "enum Reply { PONG };\n", False, "one enumerator in two enums"),
    ("typedef enum { RED } Colour;\n", "typedef enum { BLUE } Colour;\n", False, "typedef'd enums"),
    ("#define NAMED(x) int x() { return 1; }\nNAMED(Pick)\n", "int Pick() { return 2; }\n", False,
     "a name made by a macro"),
    (GTEST + "TEST_P(Sweep, A) {}\nINSTANTIATE_TEST_SUITE_P(Small, Sweep, testing::Values(1));\n",
     "TEST_P(Sweep, B) {}\nINSTANTIATE_TEST_SUITE_P(Small, Sweep, testing::Values(2));\n", False,
     "two instantiations of one name"),
    ("namespace {\nstruct Shelf {\n    friend int Count(const Box &) { return 1; }\n};\n}\n",
     "namespace {\nint Count(const Box &) { return 2; }\n}\n", False, "a friend defined in a class"),
    ("namespace {\nusing lib::Pick;\n}\n", "namespace {\nint Pick(int n) { return n + 1; }\n}\n", False,
     "a using-declaration against a function of its signature"),
    ("namespace {\nstd::string Frame(const std::string &s) { return s; }\n}\n",
     "namespace {\nusing lib::Frame;\n}\n", False, "a hand copy of a header's function"),
    ("#include <filesystem>\nnamespace fs = std::filesystem;\n", "int fs = 0;\n", False, "a namespace alias"),
    ('const std::string kBase("a");\nconst std::string kDir(kBase);\n', 'const char *kDir = "b";\n', False,
     "a variable initialised in parentheses by a name"),
    ("enum class Mode { Fast, Slow };\nusing enum Mode;\n", "int Fast = 0;\n", False, "using enum"),
    ("bool operator==(const Box &a, const Box &b) { return a.v == b.v; }\n",
     "bool operator==(const Box &a, const Box &b) { return true; }\n", False, "an operator of one type"),
    ("#include <ostream>\nvoid PrintTo(const Box &b, std::ostream *os) { *os << b.v; }\n",
     "void PrintTo(const Box &, std::ostream *os) { *os << 'b'; }\n", False, "PrintTo of one type"),
    ("namespace {\nstd::string Bytes(const char *s) { return s; }\n}\n",
     "using namespace lib;\nnamespace {\nBytes Empty() { return {}; }\n}\n", False,
     "a function against an alias a using-directive pulls in from a header"),
    ("namespace {\nconstexpr int kWait = 5;\n}\n", "namespace {\nconst int kWait{6};\n}\n", False, "a constant twice"),
    ("namespace {\nstruct Names {\n    int a;\n};\n}\n", "namespace {\nclass Names {};\n}\n", False, "a type twice"),
    # The first file's macro replaces a name of the second: the unit keeps
    # the order of the batches, in which the first comes first.
    ("#define SLOT 3\n", "int SLOT = 4;\n", False, "a macro against a later file's name"),
    ("namespace a {\nvoid F() {}\n}\n", "namespace b {\nvoid F() {}\n}\n", True, "two named namespaces"),
    ("#include <chrono>\nnamespace {\nusing lib::Frame;\nusing Clock = std::chrono::steady_clock;\n}\n",
     "namespace {\nusing lib::Frame;\nusing Clock = std::chrono::steady_clock;\n}\n", True,
     "one using-declaration and one alias in both"),
    ("void Helper();\nvoid Use() { Helper(); }\n", "void Helper() {}\n", True, "a declaration and its definition"),
    ("#define SLOT 3\nint a = SLOT;\n#undef SLOT\n", "int SLOT = 4;\n", True, "a macro undefined again"),
    ("struct Fix {\n    void Run();\n};\nvoid Fix::Run() {}\n", "struct Other {\n    void Run() {}\n};\n", True,
     "members of two classes"),
    (GTEST + "TEST(Pair, A) { int n = 1; EXPECT_EQ(n, 1); }\n", "TEST(Pair, B) { int n = 2; EXPECT_EQ(n, 2); }\n",
     True, "tests of one suite with their own locals"),
]


def build_probes(root):
    """Configures and builds the probes; the names of those that failed."""
    lists = ["cmake_minimum_required(VERSION 3.20)", "project(units CXX)", "set(CMAKE_CXX_STANDARD 20)",
             f"include({ROOT}/cmake/qor.cmake)", "include_directories(${CMAKE_SOURCE_DIR})"]
    with open(os.path.join(root, "probe.h"), "w", encoding="utf-8") as f:
        f.write(HEADER)
    for n, (first, second, _, _) in enumerate(PROBES):
        os.mkdir(os.path.join(root, f"probe{n}"))
        for name, text in (("a_test.cpp", first), ("b_test.cpp", second)):
            with open(os.path.join(root, f"probe{n}", name), "w", encoding="utf-8") as f:
                f.write('#include "probe.h"\n' + text)
        lists += [f"add_library(probe{n} OBJECT probe{n}/a_test.cpp probe{n}/b_test.cpp)",
                  f"qor_unity_batches(probe{n} 0)"]
    with open(os.path.join(root, "CMakeLists.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lists) + "\n")
    build = os.path.join(root, "build")
    subprocess.run(["cmake", "-G", "Ninja", "-S", root, "-B", build], check=True, capture_output=True)
    done = subprocess.run(["ninja", "-C", build, "-k", "0", "-j", "3"], capture_output=True, text=True)
    return set(re.findall(r"^FAILED: CMakeFiles/(probe\d+)\.dir/", done.stdout, re.M))


def tree_faults(build):
    """In a sanitizer tree, the test targets compiled in more than one unit."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        if "QOR_SANITIZE:BOOL=ON\n" not in f.read():
            return []
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        units = [re.search(r"/unity/(\w+)/", e["file"]) for e in json.load(f)]
    count = {}
    for m in filter(None, units):
        count[m.group(1)] = count.get(m.group(1), 0) + 1
    faults = [f"{target}: {n} units" for target, n in sorted(count.items()) if n != 1]
    return faults if count else ["no unit of a test target in compile_commands.json"]


def main():
    failures = tree_faults(sys.argv[1]) if len(sys.argv) > 1 else []
    with tempfile.TemporaryDirectory() as root:
        failed = build_probes(root)
    for n, (first, second, compiles, why) in enumerate(PROBES):
        if compiles == (f"probe{n}" in failed):
            failures.append(f"{why}: expected the unit to {'compile' if compiles else 'fail'}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
