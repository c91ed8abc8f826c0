// Rewriting an instance profile with new parameter values.
//
// qorwriteparam keeps comments and other lines, replaces the lines of the
// parameters it is given, drops values equal to their reference (by default
// the DEFAULT.PFL-level value), keeps numbered backups FILE.N in the
// directory "backup" beside the profile, and replaces the profile in one
// rename: the profile is never missing, whatever step is interrupted.  A
// rewrite that fails or is abandoned keeps the profile as it was and
// removes the backup it made.  A profile that is not a regular file (a
// FIFO) is refused at once, not waited on.
// Writers on one profile take turns (an exclusive lock on it): each reads
// what the one before it wrote.  The new profile and its backup keep the old
// owner, group and mode where permitted.  Messages go to standard output.
// The store is not updated.
#ifndef PARAM_QORPARAM_WRITE_H
#define PARAM_QORPARAM_WRITE_H

#include <cstdint>
#include <cstdio>

// The writer's failure: -4 bad argument, path or parameter; -6 backup
// numbering exhausted; -7 a file operation failed.
struct ParamExcept {
    int code;
};

// One parameter to write.  A NULL name ends a list; a NULL value with no
// values removes the parameter; values (NULL-terminated) set NAME_0, ...
struct SetParam {
    std::uint8_t check_flag; // 0: check() accepts without tests
    std::uint8_t written;
    char *name;
    char *value;
    char **values;

    SetParam() { init(); }
    ~SetParam() { clean(); }
    SetParam(const SetParam &) = delete;
    SetParam &operator=(const SetParam &) = delete;
    // Check flag 1, nothing set; frees nothing.
    void init();
    // Frees the copies.
    void clean();
    // Copies name and either value or values; throws ParamExcept -4 for both,
    // or for a value without a name.  No name and no value: clean.
    void set(const char *name, const char *value, const char *const *values);
    // Throws ParamExcept -4 for a blank in the name or a line too long; 0.
    int check() const;
};

// The value a parameter's line is compared with; NULL: none.
using qorparam_reference_fct = const char *(*)(const char *name);

// Writes the lines of one parameter unless they equal the reference; marks
// it written.  Throws ParamExcept -4 for a NULL file, parameter or name.
void write_param_to_file(FILE *file, SetParam *param, qorparam_reference_fct reference);
// Rewrites the profile at path (NULL: the instance profile in effect) with
// the list: 0, or the code of the failure.  Throws ParamExcept -4 for a NULL
// list or user.
int qorwriteparam(SetParam *list, const char *user, const char *path, qorparam_reference_fct reference);

#endif
