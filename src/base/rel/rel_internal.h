// rel_internal.h - the build constants and tables behind the release
// information, shared by the modules of the release library.
#ifndef BASE_REL_REL_INTERNAL_H
#define BASE_REL_REL_INTERNAL_H

#include <cstddef>

#include "base/rel/qorrel.h"

extern const char *const rel_release; // three digits
extern const char *const rel_make_variant;
extern const char *const rel_build_platform; // ends with a blank
extern const char *const rel_platform_name;
extern const char *const rel_compile_time;
extern const int rel_patch_level;
extern const int rel_internal_kernel_version;
extern const int rel_compatibility_level;

constexpr size_t REL_SEQ_ROWS = 5;
constexpr size_t REL_SEQ_COLS = 10;
constexpr size_t REL_TEXT_LEN = 3;

// Version block: NUL-terminated lines, each the marker, a key and a value.
#define REL_VERSION_MARKER "#[%]QOR"
extern const char rel_version_block[];
extern const size_t rel_version_block_size;

extern const char *const releases_db_qor[]; // NULL-terminated
extern const char *const releases_opsys[];  // NULL-terminated
extern const char *const rel_seq[REL_SEQ_ROWS][REL_SEQ_COLS];

extern const PatchInfoRow patch_info[];
extern const size_t patch_info_count;

struct ExeName {
    const char *displayName;
    const char *versionCommand;
};
extern const ExeName exe_names[REL_EXE_KINDS];

struct PatchExeName {
    const char *shortName; // "" ends the table
    const char *displayName;
};
extern const PatchExeName patch_exe_names[];

// RunningCompatibly for a given database release ("" when the database layer
// reports none).
int RelIRunningCompatibly(const char *dbRelease, const char *release);

#endif
