// Typed getters, walks over the store, vectors and lookup hooks.
//
// Every getter exists three times: qorgparam (effective value), qorgdefparam
// (the DEFAULT.PFL-level value, falling back to the early default) and
// qorgvalparam (the name argument is itself the value text, one value per
// line; index picks a line).  index -1 means none; otherwise NAME_index is
// read.  sub picks the item SUB=value of a comma list.  Results: 0 success,
// -1 no value, -2 sub-name not found, -3 value not allowed, not convertible
// or out of bounds, -4 bad argument, -5 no memory.  Outputs are written only
// on success; text outputs are heap copies the caller frees.
#ifndef PARAM_QORPARAM_GET_H
#define PARAM_QORPARAM_GET_H

#include <cstdint>

#include "param/qorparam.h"

struct QORPARAM_VAL_MAP {
    const char *name; // NULL ends a map
    int value;
};
// "0"/"1", "off"/"on", "no"/"yes", "false"/"true".
extern const QORPARAM_VAL_MAP qor_bool_value_map[];

struct qorparam_vector {
    char *value; // NULL ends an array (index -1)
    int index;
};

// 1 when the POSIX extended expression matches the whole text, else 0.
int qorg_regex_match(const char *regex, const char *text);

// Text; allowed (NULL-terminated) or NULL for any.
int qorgparam(const char *name, char **out, const char *const *allowed, int index, const char *sub);
int qorgdefparam(const char *name, char **out, const char *const *allowed, int index, const char *sub);
int qorgvalparam(const char *name, char **out, const char *const *allowed, int index, const char *sub);
// The map row's value of the text (case-insensitive when nocase is set).
int qorgparam(const char *name, int *out, const QORPARAM_VAL_MAP *map, int index, const char *sub,
              unsigned char nocase);
int qorgdefparam(const char *name, int *out, const QORPARAM_VAL_MAP *map, int index, const char *sub,
                 unsigned char nocase);
int qorgvalparam(const char *name, int *out, const QORPARAM_VAL_MAP *map, int index, const char *sub,
                 unsigned char nocase);
// Boolean through qor_bool_value_map, ignoring case.
int qorgparam(const char *name, unsigned char *out, int index, const char *sub);
int qorgdefparam(const char *name, unsigned char *out, int index, const char *sub);
int qorgvalparam(const char *name, unsigned char *out, int index, const char *sub);
// min <= value <= max.
int qorgparam(const char *name, double *out, double min, double max, int index, const char *sub);
int qorgdefparam(const char *name, double *out, double min, double max, int index, const char *sub);
int qorgvalparam(const char *name, double *out, double min, double max, int index, const char *sub);
// A whole decimal integer, min <= value <= max, and with allowed among its
// first count entries.
int qorgparam(const char *name, int *out, int min, int max, int count, const int *allowed, int index, const char *sub);
int qorgdefparam(const char *name, int *out, int min, int max, int count, const int *allowed, int index,
                 const char *sub);
int qorgvalparam(const char *name, int *out, int min, int max, int count, const int *allowed, int index,
                 const char *sub);
int qorgparam(const char *name, long *out, long min, long max, int count, const long *allowed, int index,
              const char *sub);
int qorgdefparam(const char *name, long *out, long min, long max, int count, const long *allowed, int index,
                 const char *sub);
int qorgvalparam(const char *name, long *out, long min, long max, int count, const long *allowed, int index,
                 const char *sub);

// 1 for ON, YES, TRUE, 1; 0 for OFF, NO, FALSE, 0 (any case, nothing else
// around); 2 otherwise and for NULL.
int QorparamParseBoolParam(const char *text);
// The above of the effective value; 2 when there is none.
int QorparamGetBoolParam(const char *name);
// Leading integer times the unit K/KB/kb/k, M/MB/mb/m, G/GB/gb/g; any other
// rest leaves a byte count.  Always 0.
int QorparamParseMemValue(const char *text, std::int64_t *out);
// -1 when the parameter has no value, else the above.
int QorparamReadMemValue(const char *name, std::int64_t *out);

// Walks: all visible parameters, or those whose names begin with prefix, in
// name order.  qorgnparam gives 0 at the end, 1 a name only a profile
// defines (name, value), 3 a configured value (name, value, default), 2 the
// default in effect (name, NULL, default).  The usub forms give the raw
// values.  Walks must not overlap.
void qorgaparam();
void qorgsparam(const char *prefix);
int qorgnparam(char **name, char **value, char **def);
int qorgnparam_usub(char **name, char **value, char **def);
int qorgnparam_usub2(char **name, char **value, char **def);

// Values of NAME_0, NAME_1, ... in index order (NAME_01 and the like are
// not entries): one heap block the caller frees, NULL-terminated, or NULL
// (empty store, no memory).  The second form gives records ended by
// {NULL, -1}: 0; -1 empty store; -4 NULL argument; -5 no memory.
char **qorgvalues(const char *name);
int qorgvalues(const char *name, qorparam_vector **out);
// For every extensible vector: hidden placeholders for the missing indexes
// up to the larger of min - 1 and twice each present index, at most max.
// 0; -4 when min < 0 or min > max.
int qorparam_reserve_vector_space(int min, int max);

// Number of tuples and the tuple at an index (NULL outside), through the
// hooks when installed.
int qorparam_get_count();
name_value_tupel *qorparam_get_param(int index);

// Hooks, NULL to remove: a search replacing bsearch in qorgparam, qorfparam
// and qorgdefparam (key is a pointer to the name pointer); the count and the
// tuple at an index; an array walked instead of the own store.
using qorparam_bsearch_fct = name_value_tupel *(*)(const char **key, name_value_tupel *base);
using qorparam_cnt_fct = int (*)();
using qorparam_tupel_fct = name_value_tupel *(*)(int index);
void qorparam_set_bsearch(qorparam_bsearch_fct fct);
void qorparam_get_cnt(qorparam_cnt_fct fct);
void qorparam_get_tupel(qorparam_tupel_fct fct);
void qorparam_set_shared_defaults(name_value_tupel *shared);

#endif
