// Checks of parameter values against the metadata table: types, ranges,
// enumerations, regular expressions, sub-parameter lists and special checks;
// verified getters; redefinitions, obsolete names and where values come from.
//
// A check returns 1 valid, or 0 with a heap message (the caller frees it) and
// its number (PARAM_ERR_*); on success the message is NULL and the number 0.
#ifndef PARAM_QORPARAM_CHECK_H
#define PARAM_QORPARAM_CHECK_H

#include <cstddef>

#include "param/qorparam.h"

enum {
    PARAM_ERR_NONE = 0,
    PARAM_ERR_INTERNAL = 1,
    PARAM_ERR_SUB_SYNTAX = 2,
    PARAM_ERR_SUB_UNKNOWN = 3,
    PARAM_ERR_SUB_MISSING = 4,
    PARAM_ERR_SUB_MULTIPLE = 5,
    PARAM_ERR_REGEX = 6,
    PARAM_ERR_INTEGER = 7,
    PARAM_ERR_FLOAT = 8,
    PARAM_ERR_RANGE_DEF = 9,
    PARAM_ERR_RANGE = 10,
    PARAM_ERR_ENUM_DEF = 11,
    PARAM_ERR_ENUM = 12,
    PARAM_ERR_BOOL = 13,
    PARAM_ERR_TYPE_DEF = 14,
    PARAM_ERR_TIME = 15,
    PARAM_ERR_TIME_UNIT = 16,
    PARAM_ERR_SIZE = 17,
    PARAM_ERR_SIZE_UNIT = 18,
};

// Text of a unit code ("Byte", "KB", ... "%"); "" for none and unknown codes.
const char *qorgunitstr(UNIT_TYPE unit);

// One value against a restriction; with sub, messages begin
// 'Sub parameter "SUB": '.
int qorgcheckvalue(const PARAMETER_RESTRICTION *restriction, const char *value, char **message, long *number,
                   const char *sub);
// A value against its row: the row's restriction, or for a row with
// sub-parameters every item SUB=value, the mandatory and the repeated ones.
// The offending sub-parameter name, if any, goes to *sub_name (heap).
int qorgcheckparam(const QOR_PROFILE_PARAMETER_TAG *row, const char *value, char **message, long *number,
                   char **sub_name);
// Special checks of rows: times with a unit (s, m, h, d), sizes with K or M,
// and memory sizes in MB bounded by the physical memory.
int qorgcheckparam_DpTimeValue(const QOR_PROFILE_PARAMETER_TAG *row, const char *value, char **message, long *number);
int qorgcheckparam_rsauSizeValue(const QOR_PROFILE_PARAMETER_TAG *row, const char *value, char **message, long *number);
int qorgcheckparam_esSizeValue(const QOR_PROFILE_PARAMETER_TAG *row, const char *value, char **message, long *number);

// The metadata row of the first length characters of name, else the row of
// the vector it is an element of; NULL before the store was first built.
const QOR_PROFILE_PARAMETER_TAG *qorgmetadata(const char *name, std::size_t length);
// The vector row of NAME_d, NAME_dd or NAME_ddd, else NULL.
const QOR_PROFILE_PARAMETER_TAG *qorgvectormetadata(const char *name, std::size_t length);

// Getters that check the value against the metadata (mode 3 effective, 2
// default, 1 early default; index for vector rows only, else -1): 0 and the
// value; -1 no metadata; -2 sub-name not in the metadata; -3 invalid or not
// convertible; -4 bad argument or a type that does not convert; or the code
// of the text getter.  The text is a heap copy the caller frees.
int qorgparam_verify(const char *name, char **out, int index, const char *sub, int mode);
int qorgparam_verify(const char *name, int *out, int index, const char *sub, int mode);
int qorgparam_verify(const char *name, long *out, int index, const char *sub, int mode);
int qorgparam_verify(const char *name, double *out, int index, const char *sub, int mode);
int qorgparam_verify(const char *name, unsigned char *out, int index, const char *sub, int mode);

// Checks every configured value of the table; each failure is reported.
// Returns the number of reports.
using qorparam_check_report = void (*)(const char *name, const char *value, const char *message);
int qorparam_check_metadata(qorparam_check_report report);
// Reports every name defined more than once in DEFAULT.PFL or the instance
// profile (name, number of definitions, profile path, tuple); returns the sum
// of the further definitions.
using qorparam_redefinition_report = void (*)(const char *name, int definitions, const char *path,
                                              name_value_tupel *tuple);
int qorparam_check_redefintion(qorparam_redefinition_report report);

// 1 (and the former owner's component) for a retired name, else 0.
int qorgcheckobsolete(const char *name, const char **component);
// -1 unknown or hidden; 3 the effective value differs from the final one;
// else 0 table, 1 DEFAULT.PFL, 2 instance profile.
int qorparam_get_parameter_origin(const char *name);
// 1 for names whose values the system determines ("__" names and the host,
// argument and system-name texts), else 0.
int is_qorparam_auto_parameter(const char *name);

#endif
