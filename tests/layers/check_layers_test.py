#!/usr/bin/env python3
"""scripts/check-layers against a probe tree: a copy of the checkout's
docs/layers.md and of the headers of src/ that the probes and that page name
(with what they include), with one small object, static or shared
library per probe, each in a folder of its own (src/FOLDER/probeN/, built
into build/src/FOLDER/probeN/ as the libraries are), built once (through
ccache where it is installed, so that the headers compile alone from the
cache); every fault a probe must cause is reported for its files, and a
probe that must pass leaves no line.  The edits of the page run the check again
on the same build, one edit at a time, and so do changed copies of the
check, each of which must miss the fault of the probe made for it.  Given
a build tree, the checkout's own build passes as well.

    tests/layers/check_layers_test.py [BUILD]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-layers")
TREEPATH = os.path.join(ROOT, "tests", "support", "treepath.h")
ABOVE = "is not below"
OUTSIDE = "is outside the folders of src/"
SSSL = "${CMAKE_SOURCE_DIR}/src/ssl/sssl.h"

# The ssl library's entry, declared by hand where no header of ssl is read.
SSL_INIT = "#include <cstdint>\nusing SSSL_RC = int32_t;\nstruct qorssl_init_params;\n" \
           "SSSL_RC QorSSLInit(uint8_t, const qorssl_init_params *, void *);\n"
# The ssl library's entry, declared by hand as a weak symbol.
SSL_INIT_WEAK = SSL_INIT.replace(");\n", ") __attribute__((weak));\n")
# The first line of a probe that is a static or a shared library, not an
# object library: the libraries' symbols are judged.
STATIC = "STATIC"
SHARED = "SHARED"
# A header of ni that calls the ssl library's entry in code that only
# kabfmt's probe makes: an inline function, or a template.
# Kind -> (the header's code, kabfmt's call).
NI_CALLS_SSL = {
    "inline": ("inline int ni_probe_init() { return QorSSLInit(0, nullptr, nullptr); }", "ni_probe_init()"),
    "template": ("template <class T> int ni_probe_init(T t) { return QorSSLInit(t, nullptr, nullptr); }",
                 "ni_probe_init(uint8_t(0))"),
}
# A header of ni whose inline function or template calls the ssl library's
# entry only where its reader defines a macro, and its reader: it reads the
# ssl library's own header first, so that the only record of ni's use is
# the line table; kabfmt calls it inlined or (-fno-inline) out of line.
# Kind -> (the header, the reader, the reader's lines of CMake).
NI_CALLS_SSL_BEHIND_MACRO = {
    kind: ("#pragma once\n#ifdef NIPROBE_WANTS_INIT\n%s\n#endif" % code,
           '#include "ssl/sssl.h"\n#define NIPROBE_WANTS_INIT\n#include "%%s"\nint probe() { return %s; }' % call,
           cmake) for kind, (code, call), cmake in
    [("inline", NI_CALLS_SSL["inline"], []),
     ("outline", NI_CALLS_SSL["inline"], ["target_compile_options(@ PRIVATE -fno-inline)"]),
     ("template", NI_CALLS_SSL["template"], ["target_compile_options(@ PRIVATE -fno-inline)"])]}
# An object that names its compile folder as another clone's, as one the
# compiler cache made there does, and reads a header by a relative path.
ANOTHER_CLONE = ["target_compile_options(@ PRIVATE -iquote ../src/ni "
                 "-fdebug-prefix-map=${CMAKE_BINARY_DIR}=/clone/build)"]
# A type of kabfmt whose members another source of kabfmt defines.
KF_THING = {"kfthing.h": "#pragma once\nstruct KfThing {\n  int Size() const;\n  ~KfThing();\n  int n = 0;\n};",
            "thing.cpp": '#include "@/kfthing.h"\nint KfThing::Size() const { return n; }\nKfThing::~KfThing() {}'}
# Generic templates of ni and a type of kabfmt that customises them: a
# function passed in, a free function found by its argument's type, free
# operators and a traits specialisation, which the probe of DEFINITIONS
# defines (in another source of kabfmt); and callbacks over built-in
# types, handed to a template or to an inline function.
NI_GENERIC = {"../../ni/niprobe_custom.h": "#pragma once\n"
              "template <class F> int NiApply(F f) { return f(nullptr); }\n"
              "template <class F> int NiVisit(F f) { return f(3); }\n"
              "template <class F> int NiRunNow(F f) { return f(); }\n"
              "inline int NiCall(int (*f)(void *)) { return f(nullptr); }\n"
              "template <class T> int NiSize(const T &t) { return SizeOf(t); }\n"
              "template <class T> bool NiLess(const T &a, const T &b) { return a < b; }\n"
              "template <class T> bool NiSame(const T &a, const T &b) { return operator==(a, b); }\n"
              "template <class T> struct NiTraits;\n"
              "template <class T> int NiTraitSize(const T &t) { return NiTraits<T>::Size(t); }",
              "../kfprobe_item.h": '#pragma once\n#include "ni/niprobe_custom.h"\nstruct KfItem {\n  int n = 0;\n};\n'
              "int KfFree(KfItem *);\nint SizeOf(const KfItem &);\nbool operator<(const KfItem &, const KfItem &);\n"
              "bool operator==(const KfItem &, const KfItem &);\n"
              "template <> struct NiTraits<KfItem> {\n  static int Size(const KfItem &);\n};\n"
              "int KfHelper();\nstruct KfCfg {\n  int Load() const;\n};\nint KfCount(void *);\nint KfVisit(int);"}
# The reader's call of each customisation point.
GENERIC_CALLS = ["NiApply(&KfFree)", "NiSize(a)", "NiLess(a, b)", "NiSame(a, b)", "NiTraitSize(a)",
                 "NiApply(&KfCount)", "NiVisit(KfVisit)", "NiCall(&KfCount)", "NiRunNow(&KfHelper)"]
GENERIC_READER = ('{before}#include "kabfmt/kfprobe_item.h"\n{after}'
                  "int probe(const KfItem &a, const KfItem &b) {{ return {call} + a.n + b.n; }}")
DEFINITIONS = ('#include "kabfmt/kfprobe_item.h"\nint KfFree(KfItem *) { return 0; }\n'
               "int SizeOf(const KfItem &i) { return i.n; }\n"
               "bool operator<(const KfItem &a, const KfItem &b) { return a.n < b.n; }\n"
               "bool operator==(const KfItem &a, const KfItem &b) { return a.n == b.n; }\n"
               "int NiTraits<KfItem>::Size(const KfItem &i) { return i.n; }\n"
               "int KfHelper() { return 0; }\nint KfCfg::Load() const { return 0; }\n"
               "int KfCount(void *) { return 0; }\nint KfVisit(int n) { return n; }\n"
               "int KfDrop(const KfItem &i) { return i.n; }")
# A template of ni that only a reader's macro opens, over a type of the
# reader's: a call of the reader's function that does not take the type, or
# of a member of a type that the reader declared before it and that is no
# template argument, is ni's.  Kind -> (the header's template, the
# reader's own code before its call, the call, the fault).
NOT_AN_ARGUMENT = "uses KfCfg::Load() const, defined in kabfmt: kabfmt is not below ni"
HELPER_FAULT = "uses KfHelper(), defined in kabfmt: kabfmt is not below ni"
NI_CALLS_READER = {
    "helper": ("template <class T> int NiRun(const T &) { return KfHelper(); }", "", "NiRun(a)", HELPER_FAULT),
    "parameter": ("template <class T> int NiOpen(const KfCfg &c, const T &) { return c.Load(); }", "",
                  "NiOpen(KfCfg(), a)", NOT_AN_ARGUMENT),
    # The reader hands the function in besides: ni's call is still its own.
    "helper_handed": ("template <class T> int NiRun(const T &) { return KfHelper(); }", "",
                      "NiRun(a) + NiRunNow(&KfHelper)", HELPER_FAULT),
    # A template of the reader's own over the type is no argument of ni's.
    "parameter_beside": ("template <class T> int NiOpen(const KfCfg &c, const T &) { return c.Load(); }",
                         "template <class T> int KfLoad(const T &t) { return t.Load(); }\n",
                         "NiOpen(KfCfg(), a) + KfLoad(KfCfg())", NOT_AN_ARGUMENT),
}
# A template of ni that declares the reader's type and function itself:
# the call is ni's, though it takes the reader's type.
NI_DECLARES = {"../../ni/niprobe_declares.h": "#pragma once\nstruct KfItem;\nint KfDrop(const KfItem &);\n"
               "template <class T> int NiDrop(const T &t) { return KfDrop(t); }", **NI_GENERIC}
# An inline function of ni that hands the reader's callback to ni's own
# template: the reader's code does not take its address, ni's does.  The
# reader declares it last, so that its debugging entry names the
# reader's declaration, not ni's.
NI_HANDS_OVER = {"../../ni/niprobe_handover.h": '#pragma once\n#include "ni/niprobe_custom.h"\nint KfCount(void *);\n'
                 "inline int NiCountAll() { return NiApply(&KfCount); }", **NI_GENERIC}
HANDED_OVER = "uses KfCount(void*), defined in kabfmt: kabfmt is not below ni"
# A type of ni's own, and a template of ni that calls an ssl function found
# by that type (which ssl defines, and the reader declares): ni's code
# depends on ssl, whoever instantiates it.
NI_HANDLE = {"../../ni/niprobe_handle.h": "#pragma once\nstruct NiHandle {\n  int n = 0;\n};\n"
             "template <class T> int NiAttach(T &h) { return SsslAttach(h); }"}
NI_USES_SSL = "defined in ssl: ssl is not below ni"
NO_INLINE = "target_compile_options(@ PRIVATE -fno-inline)"
# A reader whose own code lies in the first file of its line table, in a
# sequence behind one of a header of ni, without a "Set File" of its own:
# every sequence begins at file 1.
SEQUENCE_AFTER_HEADER = {"probe.cpp": 'inline int KfFirst() { return 2; }\n#include "ni/niprobe_seq.h"\n' + SSL_INIT +
                         "int probe() { return KfFirst() + NiSeq() + QorSSLInit(0, nullptr, nullptr); }",
                         "../../ni/niprobe_seq.h": "#pragma once\ninline int NiSeq() { return 1; }"}
SEQUENCE_FAULT = "niprobe_seq.h (its code, in"
# A program of kab, which an object library links into alone.
PROGRAM = {"../../kab/probe_program/CMakeLists.txt": "add_executable(qorkab_probe main.cpp)\n"
           "target_link_options(qorkab_probe PRIVATE -Wl,--unresolved-symbols=ignore-all)",
           "../../kab/probe_program/main.cpp": "int main() { return 0; }"}
# A static library of ni that the engine probes reach for.
NI_FOR_ENGINE = {"../../ni/engine_lib/CMakeLists.txt": "add_library(ni_engine_lib STATIC lib.cpp)\n"
                 "set_target_properties(ni_engine_lib PROPERTIES POSITION_INDEPENDENT_CODE ON)",
                 "../../ni/engine_lib/lib.cpp": "int NiProbeForEngine() { return 1; }"}
# The compiler's own folder as -B names it: its include folder, and a
# file beside it that is no header of the compiler.
OWN_FOLDER = {"../../../gcc/include/own.h": "int own;", "../../../gcc/beside.h": "int beside;"}
# A static library of ni that only a command of its own compiles.
CUSTOM_COMPILE = [STATIC, "add_custom_command(OUTPUT custom.o COMMAND ${CMAKE_CXX_COMPILER} -I${CMAKE_SOURCE_DIR}/src "
                  "-c ${CMAKE_CURRENT_SOURCE_DIR}/custom.cpp -o custom.o DEPENDS custom.cpp)",
                  "target_sources(@ PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/custom.o)",
                  "set_target_properties(@ PROPERTIES LINKER_LANGUAGE CXX)"]

def expected(fault):
    """The text of a failure of missed() where a probe did not cause fault."""
    return f'expected "{fault}"'


def beyond(fault):
    """The text of a failure of missed() where a probe caused a fault
    (a line that holds the text fault) beyond those it expects."""
    return f"a fault beyond those expected: {fault}"


# The faults that the changed copies of the check (MUTATIONS) miss.
NO_OBJECT_RECORD = "no dependency record in"
NO_UNIT_RECORD = "check-layers; check again"
FOLDER_FLAGS = "reads ssl/sssl.h: ssl is not below rscp"
BESIDE_OWN_FOLDER = "gcc/beside.h, which is outside"
ANOTHER_CLONE_FAULT = "niprobe_clone.h (its code, in"
OWN_HEADER = "gcc/include/own.h, which is outside"
DECLARED_BY_NI = "uses KfDrop(KfItem const&), defined in kabfmt: kabfmt is not below ni"
HANDED_IN_TEMPLATE = "niprobe_custom.h (its code, in"

# Folder of the probe, its files (probe.cpp is compiled; "@" stands for
# FOLDER/probeN; a tuple names a symbolic link's target), lines added to
# its CMakeLists.txt (target probeN, an object library unless the first
# line is STATIC), the fault the check must report for one of its files,
# or a tuple of faults each of which it must report (None: it passes);
# a fault line about its files that holds none of them fails the probe.
PROBES = [
    ("ni", '#include "ssl/sssl.h"', [], ABOVE),
    ("ni", '#include "../../ssl/sssl.h"', [], ABOVE),  # found beside the including file
    ("ni", "#include <ssl/sssl.h>", [], ABOVE),
    ("ni", '#include \\\n    "ssl/sssl.h"', [], ABOVE),  # a line splice
    ("ni", '/* a comment *\\\n/\n#include "ssl/sssl.h"', [], ABOVE),  # a splice inside "*/"
    ("ni", '/\\\n/ a comment\n#include "ssl/sssl.h"', [], ABOVE),  # a splice between "//"
    ("ni", '#define H "ssl/sssl.h"\n#include H', [], ABOVE),  # a name made by a macro
    ("ni", '%:include "ssl/sssl.h"', [], ABOVE),  # the digraph of "#"
    ("ni", 'const char *s = R"(\n#include "ssl/sssl.h"\n)";', [], None),  # a directive in a raw string is text
    ("ni", '#include "sssl.h"', ["target_include_directories(@ PRIVATE ${CMAKE_SOURCE_DIR}/src/ssl)"], ABOVE),
    ("ni", "int n;", ["target_compile_options(@ PRIVATE -include %s)" % SSSL], ABOVE),  # a forced include
    ("ni", '#include "gen.h"', ['file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/gen.h "int n;\\n")',
                                "target_include_directories(@ PRIVATE ${CMAKE_CURRENT_BINARY_DIR})"], OUTSIDE),
    ("ni", '#include "%s"' % TREEPATH, [], OUTSIDE),  # a header of the tests
    ("ni", {"probe.cpp": '#include "@/clone.h"', "clone.h": (TREEPATH,)}, [], OUTSIDE),
    # A source that the folder's build generates is the folder's too.
    ("ni", {}, ['file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/gen.cpp "#include \\"ssl/sssl.h\\"\\n")',
                "target_sources(@ PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen.cpp)"], (ABOVE, OUTSIDE)),
    ("ni", {"probe.cpp": '#include "@/alias.h"', "alias.h": ("../../ssl/sssl.h",)}, [], ABOVE),
    ("ni", {"probe.cpp": '#include "@/part.inc"', "part.inc": '#include "ssl/sssl.h"'}, [], ABOVE),
    # An object is judged whatever the suffix of its source.
    ("ni", {"probe.cp": '#include "ssl/sssl.h"'}, ["target_sources(@ PRIVATE probe.cp)",
                                                   "set_source_files_properties(probe.cp PROPERTIES LANGUAGE CXX)"],
     ABOVE),
    ("kabfmt", '#include "kab/processor.h"', [], ABOVE),
    ("ni", '#include "provider/abi.h"', [], ABOVE),  # named only for ssl and smf
    ("text", '#include "base/err/err.h"', [], ABOVE),
    ("smf", '#include "base/err/err_internal.h"', [], "reads base/err/err_internal.h, an internal header"),
    ("smf", '#include "ssl/ssslxxi.h"', [], "reads ssl/ssslxxi.h, an internal header"),
    ("smf", '#include "ssl/ssslcfg.h"', [],  # listed in docs/layers.md, and reads one named so
     ("reads ssl/ssslcfg.h, an internal header", "reads ssl/ssslxxi.h, an internal header")),
    # The handle record is open to nissl alone, also through ni's headers.
    ("smf", '#include "ni/nibuf.h"', [], "reads ni/nixxi.h, an internal header"),
    ("smf", {"probe.cpp": '#include "@/probe.h"', "probe.h": '#include "ni/nibuf.h"'}, [],
     # through a header of its own folder, whose unit keeps ni's inline code (ni has no library here)
     ("reads ni/nixxi.h, an internal header", "uses NiSecStr2")),
    ("kab", '#include "ni/nisel.h"', [], "reads ni/nixxi.h, an internal header"),
    ("nissl", '#include "ni/nisel_internal.h"', [], "reads ni/nisel_internal.h, an internal header"),
    ("smf", {"probe.cpp": '#include "text/probe_internal.hpp"', "../../text/probe_internal.hpp": "int n;"}, [],
     "reads text/probe_internal.hpp, an internal header"),  # internal by its name whatever the suffix
    ("smf", {"probe.cpp": '#include "@/probe_internal.hpp"', "probe_internal.hpp": "int n;"}, [], None),
    ("nissl", '#include "ni/nixxi.h"', [], None),
    ("nissl", '#include "ni/nibuf.h"', [], None),
    ("smf", '#include "ni/nibufmsg.h"\n#include "ni/nixx.h"', [], None),
    ("smf", '#include "ssl/sssl.h"\n#include "provider/abi.h"', [], None),
    ("ssl", '#include "provider/abi.h"', [], None),
    ("kab", '#include "si/si.h"', [], None),  # below through the folders kab uses
    ("smf", '#include "base/err/errtrc.h"\n#include <string>', [], None),
    # Headers that call themselves internal must be named or listed so.
    ("cs", {"probe.h": "// A part of the coder\n// (internal)."}, [], "calls it internal"),
    ("cs", {"probe.h": "/* A part of the coder\n * (internal). */"}, [], "calls it internal"),
    ("cs", {"probe.h": "#pragma once\n// A part of the coder\n// (internal)."}, [], "calls it internal"),
    ("cs", {"probe.h": "#ifndef CS_PROBE_H\n#define CS_PROBE_H\n\n// A part of the coder (internal).\n#endif"}, [],
     "calls it internal"),
    ("cs", {"probe.hpp": "// A part of the coder\n// (internal)."}, [], "calls it internal"),
    ("cs", {"probe.h": "#if !defined(CS_PROBE_H)\n#define CS_PROBE_H\n/* The coder's internals. */\n#endif"}, [],
     "calls it internal"),
    ("cs", {"probe_internal.h": "// A part of the coder\n// (internal)."}, [], None),
    # Each header is judged as a file of its folder, whoever reads it.
    ("kabfmt", {"probe.cpp": '#include "ni/niprobe_up.h"', "../../ni/niprobe_up.h": '#include "ssl/sssl.h"'}, [],
     ("reads ssl/sssl.h: ssl is not below ni in the layer table", "includes ssl/sssl.h: ssl is not below ni")),
    ("smf", {"probe.h": "std::string probe_text();"}, [], "does not compile alone"),
    # Whatever its suffix, a file that a record shows read is a header.
    *[("kabfmt", {"probe.cpp": f'#include "ni/niprobe_part.{suffix}"', f"../../ni/niprobe_part.{suffix}":
                  '#include "ssl/sssl.h"'}, [],
       ("reads ssl/sssl.h: ssl is not below ni", "includes ssl/sssl.h: ssl is not below ni"))
      for suffix in ("inl", "tpp", "h++")],
    # A header judged in the configuration its reader gives it.
    ("kabfmt", {"probe.cpp": '#define NIPROBE_WITH_SSL\n#include "ni/niprobe_ifdef.h"',
                "../../ni/niprobe_ifdef.h": '#pragma once\n#ifdef NIPROBE_WITH_SSL\n#include "ssl/sssl.h"\n#endif'}, [],
     "includes ssl/sssl.h: ssl is not below ni"),
    # A header of a folder compiled with its folder's flags, not src/'s.
    ("rscp", "int n;", ["target_compile_definitions(@ PRIVATE RSCP_PROBE_FLAG)"], None),
    ("rscp", {"probe.h": '#ifdef RSCP_PROBE_FLAG\n#include "ssl/sssl.h"\n#endif'}, [],
     (FOLDER_FLAGS, "ni is not below rscp")),
    # A compile whose dependency file goes elsewhere leaves a record of
    # nothing: for its object and for the headers of its folder.
    ("param", '#include "ssl/sssl.h"', ["target_compile_options(@ PRIVATE -Wp,-MD,${CMAKE_CURRENT_BINARY_DIR}/x.d)"],
     NO_OBJECT_RECORD),
    ("param", {"probe.h": '#include "ssl/sssl.h"'}, [], NO_UNIT_RECORD),
    # The compiler's include folder is its own; a file beside it is not.
    ("si", {"probe.cpp": "#include <own.h>\n#include BESIDE", **OWN_FOLDER},
     ["target_compile_options(@ PRIVATE -B${CMAKE_SOURCE_DIR}/gcc/)",
      'target_compile_definitions(@ PRIVATE BESIDE="${CMAKE_SOURCE_DIR}/gcc/beside.h")'], BESIDE_OWN_FOLDER),
    # Every source of src/ is compiled in its own folder's build.
    ("ni", {"custom.cpp": '#include "ssl/sssl.h"'}, CUSTOM_COMPILE, "no object of ni"),
    ("ni", {"outer.cpp": '#include "ssl/sssl.h"',
            "../../../outside/CMakeLists.txt": "add_library(outside_probe OBJECT ${CMAKE_SOURCE_DIR}/src/@/outer.cpp)"},
     [STATIC, "add_subdirectory(${CMAKE_SOURCE_DIR}/outside ${CMAKE_BINARY_DIR}/outside)",
      "target_sources(@ PRIVATE $<TARGET_OBJECTS:outside_probe>)",
      "set_target_properties(@ PROPERTIES LINKER_LANGUAGE CXX)"], "no object of ni"),
    ("ni", {"probe.cpp": "int n;", "../niprobe_late.cpp": '#include "ssl/sssl.h"'}, [], "no object of ni"),
    # A source is a file of any suffix that CMake compiles.
    *[("ni", {"probe.cpp": "int n;", f"left.{suffix}": '#include "ssl/sssl.h"'}, [], "no object of ni")
      for suffix in ("c++", "C", "CPP")],
    # What a library links: its own folder, the folders below it, the system
    # libraries every folder may link; never OpenSSL.
    ("ssl", SSL_INIT + "SSSL_RC QorSSLInit(uint8_t, const qorssl_init_params *, void *) { return 0; }", [STATIC],
     None),
    ("ni", SSL_INIT + "int probe() { return QorSSLInit(0, nullptr, nullptr); }", [STATIC],
     "defined in ssl: ssl is not below ni in the layer table"),
    ("nissl", SSL_INIT + "int probe() { return QorSSLInit(0, nullptr, nullptr); }", [STATIC], None),
    # A weak use is a use.
    ("ni", SSL_INIT_WEAK + "int probe() { return QorSSLInit(0, nullptr, nullptr); }", [STATIC], "defined in ssl"),
    ("ni", SSL_INIT + "#pragma weak QorSSLInit\nint probe() { return QorSSLInit(0, nullptr, nullptr); }", [STATIC],
     "defined in ssl"),
    # The code a header carries is judged with its own folder's rights,
    # wherever it lands.
    *[("kabfmt", {"probe.cpp": f'#include "ni/niprobe_{kind}.h"\nint probe() {{ return {call}; }}',
                  f"../../ni/niprobe_{kind}.h": "#pragma once\n" + SSL_INIT + code}, [STATIC],
       "defined in ssl: ssl is not below ni") for kind, (code, call) in NI_CALLS_SSL.items()],
    ("ni", {"probe.h": "#pragma once\n" + SSL_INIT + NI_CALLS_SSL["inline"][0]}, [],
     "defined in ssl: ssl is not below ni"),  # an inline function that nothing calls
    # Code that only a reader's macro opens, inlined or out of line: judged
    # by the file the line table names, whichever sequence it is in.
    *[("kabfmt", {"probe.cpp": reader % f"ni/niprobe_macro_{kind}.h", f"../../ni/niprobe_macro_{kind}.h": header},
       [STATIC, *cmake], "defined in ssl: ssl is not below ni")
      for kind, (header, reader, cmake) in NI_CALLS_SSL_BEHIND_MACRO.items()],
    # The same in an object that the compiler cache made in another clone.
    ("kabfmt", {"probe.cpp": NI_CALLS_SSL_BEHIND_MACRO["inline"][1] % "niprobe_clone.h",
                "../../ni/niprobe_clone.h": NI_CALLS_SSL_BEHIND_MACRO["inline"][0]}, [STATIC, *ANOTHER_CLONE],
     ANOTHER_CLONE_FAULT),
    # A constant of a header that a hand declaration lets it set to the ssl
    # library's entry: the reader's call through it is folded into its own line.
    ("kabfmt", {"probe.cpp": '#include "ni/niprobe_constant.h"\nint probe() { return kNiInit(0, nullptr, nullptr); }',
                "../../ni/niprobe_constant.h": "#pragma once\n" + SSL_INIT +
                "inline constexpr auto kNiInit = &QorSSLInit;"}, [STATIC], "defined in ssl: ssl is not below ni"),
    # An object library of ni archived into a library of kabfmt is ni's code.
    ("kabfmt", {"probe.cpp": "int n;", "../../ni/objlib/CMakeLists.txt": "add_library(ni_objlib_probe OBJECT init.cpp)",
                "../../ni/objlib/init.cpp": SSL_INIT + "int probe() { return QorSSLInit(0, nullptr, nullptr); }"},
     [STATIC, "add_subdirectory(${CMAKE_SOURCE_DIR}/src/ni/objlib ${CMAKE_BINARY_DIR}/src/ni/objlib)",
      "target_sources(@ PRIVATE $<TARGET_OBJECTS:ni_objlib_probe>)"], "defined in ssl: ssl is not below ni"),
    # Generic templates of ni over a type of kabfmt: what they use of the
    # type is kabfmt's to use, as through std::vector.
    ("kabfmt", {"probe.cpp": '#include "@/kfthing.h"\n#include "ni/niprobe_generic.h"\n'
                "int probe(KfThing *p) {\n  int n = NiSizeOf(*p);\n  NiDestroy(p);\n  return n;\n}",
                "../../ni/niprobe_generic.h": "#pragma once\n"
                "template <class T> int NiSizeOf(const T &t) { return t.Size(); }\n"
                "template <class T> void NiDestroy(T *p) { delete p; }", **KF_THING},
     [STATIC, "target_sources(@ PRIVATE thing.cpp)"], None),
    ("kabfmt", {"probe.cpp": '#include <vector>\n#include "@/kfthing.h"\n'
                "int probe() {\n  std::vector<KfThing> v(2);\n  return v[0].Size();\n}", **KF_THING},
     [STATIC, "target_sources(@ PRIVATE thing.cpp)"], None),
    # The customisation points of generic code: each the reader's too.
    ("kabfmt", {"probe.cpp": DEFINITIONS, **NI_GENERIC}, [STATIC], None),
    *[("kabfmt", {"probe.cpp": GENERIC_READER.format(before="", after="", call=call), **NI_GENERIC}, [STATIC], None)
      for call in GENERIC_CALLS],
    # But not what ni's template calls by itself: a function of the reader that takes none of
    # its arguments, a member of a type that is none of them.
    *[("kabfmt", {"probe.cpp": GENERIC_READER.format(before="#define NIPROBE_WITH_READER\n",
                                                     after=f'#include "ni/niprobe_reader_{kind}.h"\n{own}', call=call),
                  f"../../ni/niprobe_reader_{kind}.h": f"#pragma once\n#ifdef NIPROBE_WITH_READER\n{code}\n#endif",
                  **NI_GENERIC},
       [STATIC], fault) for kind, (code, own, call, fault) in NI_CALLS_READER.items()],
    # The header's own declarations of the reader's type and function.
    ("kabfmt", {"probe.cpp": GENERIC_READER.format(before='#include "ni/niprobe_declares.h"\n', after="",
                                                   call="NiDrop(a)"), **NI_DECLARES}, [STATIC],
     DECLARED_BY_NI),
    # A callback that ni's own code hands to ni's template: ni's, in the
    # template's code and in the inline function's alone.
    ("kabfmt", {"probe.cpp": GENERIC_READER.format(before="", after='#include "ni/niprobe_handover.h"\n'
                                                   "int KfCount(void *);\n", call="NiCountAll()"), **NI_HANDS_OVER},
     [STATIC],
     (HANDED_IN_TEMPLATE, "niprobe_handover.h: " + HANDED_OVER)),
    # A call found by the argument's type, where ni declares the type:
    # inlined and out of line.
    ("ssl", {"probe.cpp": '#include "ni/niprobe_handle.h"\nint SsslAttach(NiHandle &h) { return h.n; }', **NI_HANDLE},
     [STATIC], None),
    *[("kabfmt", {"probe.cpp": '#include "ni/niprobe_handle.h"\nint SsslAttach(NiHandle &);\n'
                  "int probe() {\n  NiHandle h;\n  return NiAttach(h);\n}", **NI_HANDLE}, [STATIC, *cmake], NI_USES_SSL)
      for cmake in ([], [NO_INLINE])],
    # A template argument of the standard library's is no argument of the reader's.
    ("ssl", '#include <string>\nint SsslLen(const std::string &s) { return s.size(); }', [STATIC], None),
    ("kabfmt", {"probe.cpp": '#include <string>\nint SsslLen(const std::string &);\n#include "ni/niprobe_length.h"\n'
                "int probe(const std::string &s) { return NiLen(s); }",
                "../../ni/niprobe_length.h":
                "#pragma once\ntemplate <class T> int NiLen(const T &t) { return SsslLen(t); }"},
     [STATIC], NI_USES_SSL),
    # The reader's own code, in a sequence of its line table without a file of its own.
    ("kabfmt", SEQUENCE_AFTER_HEADER, [STATIC, "target_compile_options(@ PRIVATE -fno-inline)"], None),
    # An object library of ni linked into a program alone is judged too.
    ("ni", {"probe.cpp": SSL_INIT + "int probe() { return QorSSLInit(0, nullptr, nullptr); }", **PROGRAM},
     ["add_subdirectory(${CMAKE_SOURCE_DIR}/src/kab/probe_program ${CMAKE_BINARY_DIR}/src/kab/probe_program)",
      "target_link_libraries(qorkab_probe PRIVATE @)"], "defined in ssl: ssl is not below ni"),
    # The crypto library's shared objects link OpenSSL and the system's
    # libraries, never a static library of src/.
    ("provider", "#include <openssl/evp.h>\n#include <string>\n"
     "int probe(const char *s) { return EVP_sha256() != nullptr && std::string(s).size(); }",
     [SHARED, "target_link_libraries(@ PRIVATE crypto)"], None),
    ("provider", {"probe.cpp": "int NiProbeForEngine();\nint probe() { return NiProbeForEngine(); }", **NI_FOR_ENGINE},
     [SHARED, "add_subdirectory(${CMAKE_SOURCE_DIR}/src/ni/engine_lib ${CMAKE_BINARY_DIR}/src/ni/engine_lib)",
      "target_link_libraries(@ PRIVATE ni_engine_lib)"],
     ("links src/ni/engine_lib/libni_engine_lib.a",
      "uses NiProbeForEngine(), defined in ni: ni is not below provider")),
    ("provider", SSL_INIT + "int probe() { return QorSSLInit(0, nullptr, nullptr); }", [SHARED],
     ("uses QorSSLInit(unsigned char, qorssl_init_params const*, void*), which neither OpenSSL nor",
      "defined in ssl: ssl is not below provider")),
    ("ni", "#include <openssl/evp.h>\nconst EVP_MD *probe() { return EVP_sha256(); }",
     [STATIC, "target_link_libraries(@ PRIVATE crypto)"], "uses EVP_sha256"),
    ("ni", "#include <cmath>\n#include <cstring>\n#include <dlfcn.h>\n#include <pthread.h>\n#include <string>\n"
     "double probe(const char *s) { return std::sqrt(std::strlen(s) + std::string(s).size()) + (dlerror() != nullptr)"
     " + (pthread_self() != 0); }", [STATIC], None),
]

# Edits of docs/layers.md (text, replacement) and the fault each must cause,
# in the runs of the check that make them: the faults of the page's own text
# name what each edit broke, so that several are checked in one run, with
# one cycle each (the check names the first it finds).
EDITS = [
    [([("si        socket layer", "si        socket layer    uses ni")], "a cycle: "),
     # Without the line that opens the handle record to nissl, nissl's own probe reaches it.
     ([("ni/nixxi.h                 included by nissl", "ni/nixxi.h")], "reads ni/nixxi.h, an internal header"),
     ([("ssl       SSL layer                              uses ni, si, param, provider/abi.h",
        "ssl       SSL layer                              uses ni, si, param")], ABOVE)],
    [([("ni        network interface                      uses si",
        "ni        network interface                      uses si, ssl/sssl.h")], "a cycle: "),
     ([("si        socket layer", "si        socket layer    uses sx")], "use sx, which is not in src/"),
     ([("included by nissl", "read by nissl")], 'is not "included by FOLDER"')],
    [([("base      base services                          uses text",
        "base      base services                          uses text, ni")], "a cycle: "),
     ([("si        socket layer", "si        socket layer\nsx        sockets again")], "names sx, which is no folder"),
     ([("cs        compression\n", "cs        compression\ncs        compression    uses ni\n")], "names cs twice"),
     ([("cs/cscheck.h\n", "cs/cscheck.h\ncs/cscheck.h\n")], "cs/cscheck.h is listed twice"),
     ([("ni/nixxi.h ", "ni/nixxx.h ")], "ni/nixxx.h does not exist"),
     ([("included by nissl", "included by nisl")], "nisl is not in the layer table")],
]

# Changed copies of the check that the probes must catch: (what the change
# lets pass, the text of the check, its replacement, the text of the
# failure of a probe that it misses: the fault it does not report, or the
# fault it reports where the probe must pass).
MUTATIONS = [
    ("an object with no dependency record",
     '        if read is None:\n'
     '            faults.append(f"{obj}: no dependency record in {BUILD} that names its source; "\n'
     '                          "build it (make) and check again")\n            continue',
     "        if read is None:\n            continue", expected(NO_OBJECT_RECORD)),
    ("a header unit with no record, as reading nothing",
     '            faults.append(f"{where}: no dependency record in {UNITS_PLACE}; check again")',
     "            results.append((header, folder, [], flags))", expected(NO_UNIT_RECORD)),
    ("headers compiled with the flags most objects of src/ have, not their folder's",
     "command_of(launcher + list(flags.get(folder, every)))", "command_of(launcher + list(every))",
     expected(FOLDER_FLAGS)),
    ("a file in the folder around GCC's include folder, as one of the compiler's own",
     "for folder in (include, resource) if folder}",
     "for folder in (include and os.path.dirname(include), resource) if folder}", expected(BESIDE_OWN_FOLDER)),
    ("an object's files taken in the compile folder it names, which the compiler cache may have made in another clone",
     "return real_path(os.path.join(self.directory, folder, name))",
     'return real_path(os.path.join(recorded, folders.get(folder_index, ""), name))', expected(ANOTHER_CLONE_FAULT)),
    ("a line sequence without a file of its own, as in the file of the sequence before",
     "            self.file, self.rows = 1, None", "            self.rows = None", SEQUENCE_FAULT),
    ("a call that names a reader's type only outside the template arguments, as a use of the reader's",
     "re.findall(QUALIFIED_NAME, template_arguments(function))", "re.findall(QUALIFIED_NAME, function)",
     expected(NOT_AN_ARGUMENT)),
    ("a callee that the header's folder declares, as the reader's where it takes the reader's type",
     "if src_folder(declared.get(name)) != header_folder and (arguments or callback):",
     "if arguments or callback:", expected(DECLARED_BY_NI)),
    ("template arguments sought in every function of the object, not in the header's",
     "[shown[f] for p, f in functions if p == path]", "[shown[f] for p, f in functions]", expected(NOT_AN_ARGUMENT)),
    ("every template argument as the reader's, wherever it is declared",
     "ours = any(src_folder(f) == owned[obj] for argument in arguments for f in declared.get(argument, ()))",
     "ours = bool(arguments)", expected(NI_USES_SSL)),
    ("a template argument that the header's folder does not declare (the standard library's) as the reader's",
     "ours = any(src_folder(f) == owned[obj] for argument",
     "ours = any(src_folder(f) != header_folder for argument", expected(NI_USES_SSL)),
    ("a callback that the reader hands in and the header calls by itself too, as the reader's",
     "taken = callback and path not in coded[name] and", "taken = callback and", expected(HELPER_FAULT)),
    ("a callback whose address another header hands in, as the reader's",
     "taken = callback and path not in coded[name] and any(src_folder(f) == owned[obj] for f in coded[name])",
     "taken = callback and path not in coded[name]", expected(HANDED_IN_TEMPLATE)),
    ("the compiler's include folder as -B chooses it, as outside",
     'COMPILER_CHOICE = ("-B", ', "COMPILER_CHOICE = (", OWN_HEADER),
]


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if isinstance(content, tuple):
        os.symlink(content[0], path)
    else:
        with open(path, "w", encoding="utf-8") as f:
            f.write(content + "\n")


def probe_files(files):
    return {"probe.cpp": files} if isinstance(files, str) else files


def needed_headers():
    """The headers of the checkout's src/ that the probes and docs/layers.md
    name, with every file of src/ they include as the compiler finds them
    (its dependency list)."""
    src = os.path.join(ROOT, "src")
    with open(os.path.join(ROOT, "docs", "layers.md"), encoding="utf-8") as f:
        named = set(re.findall(r"\b[a-z]+/[\w/]+\.h\b", f.read()))
    for _, files, cmake, _ in PROBES:
        texts = [c for c in probe_files(files).values() if isinstance(c, str)] + list(cmake)
        named |= {n for text in texts for n in re.findall(r"([a-z]+/[\w/]+\.h)\b", text)}
    named = sorted(n for n in named if os.path.isfile(os.path.join(src, n)))
    done = subprocess.run(["c++", "-std=c++20", "-I", src, "-MM", "-x", "c++", "-"], input="".join(
        f'#include "{n}"\n' for n in named), capture_output=True, text=True, check=True)
    listed = done.stdout.replace("\\\n", " ").split()
    return {os.path.relpath(os.path.realpath(p), os.path.realpath(src)) for p in listed
            if os.path.realpath(p).startswith(os.path.realpath(src) + os.sep)}


def make_tree(root, env):
    """The probe tree at root, configured and built; the probe folders.
    Its src/ has every folder of the checkout's and the headers that the
    probes and docs/layers.md need."""
    for folder in os.listdir(os.path.join(ROOT, "src")):
        os.makedirs(os.path.join(root, "src", folder), exist_ok=True)
    for header in needed_headers():
        os.makedirs(os.path.dirname(os.path.join(root, "src", header)), exist_ok=True)
        shutil.copy(os.path.join(ROOT, "src", header), os.path.join(root, "src", header))
    os.makedirs(os.path.join(root, "docs"), exist_ok=True)
    shutil.copy(os.path.join(ROOT, "docs", "layers.md"), os.path.join(root, "docs"))
    # The flags of the plain tree, so that the headers of src/ compile alone
    # from the entries that the check of the checkout's build left in the
    # compiler cache.
    lists = ["cmake_minimum_required(VERSION 3.20)", "project(probes CXX)", "set(CMAKE_CXX_STANDARD 20)",
             "set(CMAKE_CXX_EXTENSIONS OFF)", 'set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")',
             "add_compile_options(-Wall -Wextra)", "set(CMAKE_EXPORT_COMPILE_COMMANDS ON)",
             "include_directories(${CMAKE_SOURCE_DIR}/src)"]
    folders = []
    for n, (folder, files, cmake, _) in enumerate(PROBES):
        name = f"probe{n}"
        here = f"{folder}/{name}"
        files = probe_files(files)
        for file, content in files.items():
            if not isinstance(content, tuple):
                content = content.replace("@", here)
            write(os.path.normpath(os.path.join(root, "src", here, file)), content)
        sources = " probe.cpp" if "probe.cpp" in files else ""
        if sources or cmake:
            kind, lines = (cmake[0], cmake[1:]) if cmake and cmake[0] in (STATIC, SHARED) else ("OBJECT", cmake)
            body = [f"add_library({name} {kind}{sources})"] + [line.replace("@", name) for line in lines]
            write(os.path.join(root, "src", here, "CMakeLists.txt"), "\n".join(body))
            lists.append(f"add_subdirectory(src/{here})")
        folders.append(here)
    write(os.path.join(root, "CMakeLists.txt"), "\n".join(lists))
    build = os.path.join(root, "build")
    launcher = ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"] if shutil.which("ccache") else []
    for command in (["cmake", "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo", *launcher, "-S", root, "-B", build],
                    ["ninja", "-C", build, "-j", "3"]):
        subprocess.run(command, check=True, capture_output=True, env=env)
    return build


def check(build, env=None, script=CHECK):
    done = subprocess.run([sys.executable, script, build], capture_output=True, text=True, env=env)
    return done.returncode, done.stderr.splitlines()


def about(line, here, files):
    """Whether a fault line names a file of the probe folder here, or one
    of the probe's files elsewhere in src/."""
    named = line.split(": ")[0]
    return f"src/{here}/" in named or any(named == os.path.normpath(f"src/{here}/{file}") for file in files)


def missed(lines):
    """What the fault lines of a check of the probe tree miss: a fault a
    probe must cause and that is not there, one where it must pass, or a
    fault beyond those it must cause."""
    failures = []
    for (folder, files, cmake, faults), here in zip(PROBES, [f"{p[0]}/probe{n}" for n, p in enumerate(PROBES)]):
        found = [line for line in lines if about(line, here, probe_files(files))]
        what = f"{here}: {files!r} {cmake!r}"
        faults = (faults,) if isinstance(faults, str) else faults
        if faults is None and found:
            failures.append(f"{what}: expected it to pass\n" + "\n".join(found))
            continue
        for fault in faults or ():
            if not any(fault in line for line in found):
                failures.append(f"{what}: {expected(fault)}\n" + "\n".join(found))
        failures += [f"{what}: {beyond(line)}" for line in found if faults and not any(f in line for f in faults)]
    return failures


def mutated(root, old, new):
    """A copy of the check in root with the text old replaced by new, or
    None where the check no longer holds old."""
    with open(CHECK, encoding="utf-8") as f:
        text = f.read()
    if old not in text:
        return None
    # Beside the script that puts its records in place, as the check is.
    scripts = os.path.join(root, "mutated")
    os.makedirs(scripts, exist_ok=True)
    helper = os.path.join(scripts, "published-folder")
    if not os.path.lexists(helper):
        os.symlink(os.path.join(ROOT, "scripts", "published-folder"), helper)
    path = os.path.join(scripts, "check-layers")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new))
    return path


def main():
    failures = []
    if len(sys.argv) > 1:
        status, lines = check(sys.argv[1])
        if status != 0:
            failures.append("the checkout fails:\n" + "\n".join(lines))
    with tempfile.TemporaryDirectory() as root:
        # The compiler cache serves the probe trees of every run alike.
        env = dict(os.environ, CCACHE_BASEDIR=root, CCACHE_NOHASHDIR="1")
        build = make_tree(root, env)
        status, lines = check(build, env)
        if status != 1:
            failures.append(f"the probe tree: status {status}, expected 1")
        failures += missed(lines)
        if any(line.startswith("docs/layers.md") for line in lines):
            failures.append("docs/layers.md fails unedited:\n" + "\n".join(lines))
        readme = os.path.join(root, "docs", "layers.md")
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        for run in EDITS:
            edited = text
            for edits, _ in run:
                for old, new in edits:
                    if old not in edited:
                        failures.append(f"{edits!r}: docs/layers.md no longer holds the text to edit")
                    edited = edited.replace(old, new, 1)
            with open(readme, "w", encoding="utf-8") as f:
                f.write(edited)
            status, found = check(build, env)
            for edits, fault in run:
                if status != 1 or not any(fault in line for line in found if line not in lines):
                    failures.append(f"{edits!r}: status {status}, expected 1 with \"{fault}\"\n" + "\n".join(found))
        with open(readme, "w", encoding="utf-8") as f:
            f.write(text)
        for lets_pass, old, new, failed in MUTATIONS:
            script = mutated(root, old, new)
            if script is None:
                failures.append(f"the check no longer holds {old!r}: the change that lets {lets_pass} pass is lost")
            elif not any(failed in failure for failure in missed(check(build, env, script)[1])):
                failures.append(f"a check that lets {lets_pass} pass does not fail a probe with \"{failed}\"")
        # A source changed since the build: its record may no longer hold.
        os.utime(os.path.join(root, "src", "ni", "probe0", "probe.cpp"))
        status, found = check(build, env)
        if status != 1 or not any("the build is not current" in line for line in found):
            failures.append("a source newer than its object: expected \"the build is not current\"\n"
                            + "\n".join(found))
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
