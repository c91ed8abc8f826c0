// qorversion.h - reads the version block of a program file: text lines that
// begin with the marker "#[%]QOR", found by scanning the file's bytes
// without loading it.
#ifndef BASE_VER_QORVERSION_H
#define BASE_VER_QORVERSION_H

#include <cstdint>

constexpr uint32_t QOR_COMPAT_NOT_FOUND = 0xFFFFFFFFu;

// Reads the file version, product version, platform and special build of
// the file at path (null: this program's own block).  Returns 1 when all four
// were found, with heap copies the caller frees; else 0 with all four null.
// fileVersionNumber (the number at the start of the file version) and
// compatLevel (0 when the file has no such line) may be null.
int GetQORFileVersionEx(const char *path, char **fileVersion, char **productVersion, char **platform,
                        char **specialBuild, uint32_t *fileVersionNumber, uint32_t *compatLevel);
int GetQORFileVersion(const char *path, char **fileVersion, char **productVersion, char **platform,
                      char **specialBuild);

#endif
