// relinfo.cpp - the release information of the program as one query, and
// the small fixed answers about the build.
#include "base/rel/rel_internal.h"

// Collects build constants, the database layer's description and the patch lines in one query,
// writing just the results the caller asked for. RelInfo is a shorter form that passes null for
// the two results it lacks. What callers receive points to constants or static storage, so they
// have nothing to free.
void RelInfo2(int kind, const char **release, const char **makeVariant, const char **clientLibrary,
              const char **buildPlatform, const char **compileTime, int *patchLevel, const char *const **dbReleases,
              const char *const **dbServers, const char *const **opsys, const char *const **patchLines,
              const char **layerVersion, int *kernelPatchCount) {
    if (release != nullptr)
        *release = rel_release;
    if (makeVariant != nullptr)
        *makeVariant = rel_make_variant;
    if (buildPlatform != nullptr)
        *buildPlatform = rel_build_platform;
    if (compileTime != nullptr)
        *compileTime = rel_compile_time;
    if (patchLevel != nullptr)
        *patchLevel = rel_patch_level;
    if (dbReleases != nullptr)
        *dbReleases = releases_db_qor;
    if (opsys != nullptr)
        *opsys = releases_opsys;
    // Only the database layer knows these; ask it only when needed.
    if (clientLibrary != nullptr || layerVersion != nullptr || dbServers != nullptr) {
        // One description serves all three results. They lead to constants and not into the
        // description itself, so the db_describe call made while the patch lines are built does
        // not disturb them.
        const DbDescription *db = db_describe();
        if (clientLibrary != nullptr)
            *clientLibrary = db->clientLibrary;
        if (layerVersion != nullptr)
            *layerVersion = db->layerVersion;
        if (dbServers != nullptr)
            *dbServers = db->servers;
    }
    // The count is written along with the lines and leaves out rows of the database layer. A later
    // query reuses the storage of these lines.
    if (patchLines != nullptr)
        *patchLines = GetPatchTextsAndNumber(kind, kernelPatchCount);
}

void RelInfo(const char **release, const char **clientLibrary, const char **buildPlatform, const char **compileTime,
             int *patchLevel, const char *const **dbReleases, const char *const **dbServers, const char *const **opsys,
             const char *const **patchLines, const char **layerVersion) {
    // Kind 0 selects the patch rows of kind 0 and those for every program.
    RelInfo2(0, release, nullptr, clientLibrary, buildPlatform, compileTime, patchLevel, dbReleases, dbServers, opsys,
             patchLines, layerVersion, nullptr);
}

int RelForCustomers() { return 1; }

int RelSrcProtect() { return 0; }

int CheckPatchExecutable() { return 0; }

// This is the built-in number; the environment override applies in GetPatchLevel2 alone.
int GetInternalKernelVersion() { return rel_internal_kernel_version; }
