// Profile parameters: one store answers which value a named parameter has.
//
// Levels of a parameter, lowest precedence first: table default (11), program
// default (12), DEFAULT.PFL (21), instance profile (31), command line (32).
// After loading, $(NAME), %(NAME) and $$ are substituted and formulas are
// evaluated; the effective value is that of the highest level that sets one.
// The store is built on the first lookup and is process-wide and unlocked:
// build it on one thread before other threads read parameters.
#ifndef PARAM_QORPARAM_H
#define PARAM_QORPARAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

using PARAMETER_TYPE = std::uint32_t; // 200 text .. 206 boolean
using UNIT_TYPE = std::uint32_t;      // 100 none .. 110 percent

struct PARAMETER_RESTRICTION {
    PARAMETER_TYPE type;
    const char *restriction; // regular expression, range, or value list; or NULL
};

struct QOR_SUB_PARAMETER {
    const char *name; // NULL ends a list
    const char *description;
    UNIT_TYPE unit;
    std::uint8_t mandatory;
    PARAMETER_RESTRICTION restriction;
    std::uint32_t flags;
};

struct QOR_PROFILE_PARAMETER_TAG;
// Special check of a row: 1 valid, 0 invalid (with a heap message).
using QOR_PARAM_CHECK_FCT = int (*)(const QOR_PROFILE_PARAMETER_TAG *row, const char *value, char **message,
                                    long *number);

struct QOR_PROFILE_PARAMETER_TAG {
    const char *name; // NULL ends the table
    const char *defval;
    PARAMETER_RESTRICTION restriction;
    UNIT_TYPE unit;
    const char *group;
    const char *description;
    const char *component;
    std::uint8_t flag1;      // carried only
    std::uint8_t extensible; // vector may be extended
    std::uint8_t vector;     // exists as NAME_0, NAME_1, ...
    const char *const *vector_defaults;
    const QOR_SUB_PARAMETER *sub;
    QOR_PARAM_CHECK_FCT check;
    std::uint32_t mode; // carried only
};

// One parameter with its value at every level.  Texts are shared, never owned
// one by one: equal pointers of two levels mean the lower inherits the higher.
struct name_value_tupel {
    char *name;
    char *table_default;   // 11
    char *program_default; // 12
    char *early_default;   // 13
    char *dpfl_value;      // 21
    char *dpfl_work;       // 23
    char *dpfl_result;     // 24
    std::uint8_t dpfl_done;
    char *instance_value; // 31
    char *cmdline_value;  // 32
    char *final_work;     // 33
    char *final_value;    // 34
    std::uint8_t final_done;
    char *value; // effective value
    std::uint32_t dpfl_redefinitions;
    std::uint32_t instance_redefinitions;
    std::uint32_t origin;  // 0 table, 1 DEFAULT.PFL, 2 instance profile
    char *late_default;    // 14
    char *late_dpfl_value; // 25
    std::uintptr_t valid;  // 0 hidden, 1 visible, else address of a deciding byte
};

// Table default of every parameter that only a profile defines.
extern const char PARAM_MISS_IN_C[];

extern QOR_PROFILE_PARAMETER_TAG default_defaults[];

// Effective value, or NULL (NULL name, unknown or hidden).
char *qorgparam(const char *name);
// The tuple, or NULL (unknown or hidden).
name_value_tupel *qorfparam(const char *name);
// DEFAULT.PFL-level value after substitution (24), or NULL.
char *qorgdefparam(const char *name);
// Every non-NULL out-pointer receives its level; NULL or 0 when not found.
void qorgfparam(const char *name, char **l11, char **l13, char **l21, char **l23, char **l24, std::uint8_t *done24,
                char **l31, char **l32, char **l33, char **l34, std::uint8_t *done34, char **value);
void qorgfparam2(const char *name, char **l11, char **l13, char **l21, char **l23, char **l24, std::uint8_t *done24,
                 char **l31, char **l32, char **l33, char **l34, std::uint8_t *done34, char **value, char **l14,
                 char **l25);
// Writes the two-character instance number (no terminator).
void qorsystem(char *out);
// Joins directory and file for a platform kind ("QORonUNIX", "QORonOS400",
// "QORonNT"); NULL kind: parameter GetDsCtrl, else "QORonUNIX".  0, or -1 on
// a bad argument, an unknown kind or a cut result (out stays terminated).
int ComposeDsSpec(const char *dir, const char *file, const char *kind, char *out, std::size_t size);
// Physical memory in bytes (-1 unknown) and processor cores; returns cores.
int GetQORPARAM_HardwareInfo(std::int64_t *memsize, int *cores);
// Makes a tuple visible (flag non-zero) or hidden: 0, -4 for NULL.
int qorparam_set_valid(name_value_tupel *tuple, int flag);
// 1 when the store is built or qorargv was called.
int is_qorparam_initialized();

// Reads one parameter line: 1 with name and value (4096 bytes each), 0 at the
// end of the file.  Other lines are appended to collect (when not NULL and
// they fit in size bytes) and skipped.
int ReadParameterLine(FILE *file, char *name, char *value, char *collect, std::size_t size);
// Rebuilds the store, from another instance profile when path is not NULL;
// with freeOld the old store and its arena are released first.
int qorparam_readfile(const char *path, int freeOld);
// Names dropped when reading profiles (NULL-terminated, caller-owned).
void qorgsetskip_names(const char *const *names);

// Command line: records NAME=value arguments whose NAME is a known alias.
void qorargv(int argc, char **argv);
// qorargv with alternative paths of DEFAULT.PFL and of the instance profile
// (each used instead of the computed one when not NULL).
void qorargv2(int argc, char **argv, const char *default_profile, const char *profile);
// For argv[1] "pf=DIR/START_X" naming no file: "pf=DIR/<entry>" of the first
// regular file of DIR whose name from its fourth character is "_X" (heap
// text), else NULL.
char *qorargv_guessprofile(int argc, char **argv);
// qorargv and the build, on the instance profile of a start profile
// "pf=DIR/START_X" followed by the start profile's lines, when there is one.
void qorargv_mergeprofiles(int argc, char **argv);
// Does nothing.
void qorgetarg();
// The arguments left to the program: count and NULL-terminated array.
char **qorargrem(int *argc, char ***argv);
// 1 and the value of the first recorded entry for the parameter, else 0.
int Arg_Present(const char *name, char **value);
struct QOR_PARAM_PAIR {
    const char *name;
    const char *value;
};
// Program defaults, before qorargv and the build, once: pairs up to the first
// with a NULL member, taken over at the build unless override is non-zero and
// the name is in the table.  0; -1 store built; -2 qorargv called or no
// memory; -3 already set; -4 no memory for a copy.
int qorsetparam(const QOR_PARAM_PAIR *pairs, std::uint8_t override);
// Switches the optional error messages off.
void qorpardem();

#endif
