// Path handling of the old-format reader: normalising, joining, rebuilding,
// splitting and the prefix test of selecting names.
#include "kabfmt/old/oldpath.h"

#include <cstdlib>
#include <cstring>

#include "kabfmt/old/oldrecords.h"

namespace {

// The join buffer of InitFileInfo.
constexpr int kJoinSize = 4096;
// TransformPath: its result and scratch buffers, and how many separators
// it cuts at.
constexpr int kTransformSize = 256;
constexpr int kMaxCuts = 100;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The path proper: the text after the drive prefix.
char *PathProper(char *path) {
    char *colon = std::strchr(path, ':');
    return colon ? colon + 1 : path;
}

// The next "/.." or "/." from `from` on that stands as a whole component:
// a separator or the end of the text follows it.
char *FindComponent(char *from, const char *token) {
    const std::size_t len = std::strlen(token);
    for (char *at = std::strstr(from, token); at; at = std::strstr(at + 1, token))
        if (at[len] == '\0' || at[len] == '/')
            return at;
    return nullptr;
}

// Removes the characters from `at` up to `end`.
void Erase(char *at, const char *end) { std::memmove(at, end, std::strlen(end) + 1); }

void CollapseSeparators(char *proper) {
    char *out = proper;
    for (const char *in = proper; *in; ++in)
        if (out == proper || *in != '/' || out[-1] != '/')
            *out++ = *in;
    *out = '\0';
}

// Removes "component/.." pairs.  The component before "/.." must not be the
// first one of the path proper: a leading ".." or a component at the start
// could then be resolved against nothing, so resolving stops there.
void ResolveParents(char *proper) {
    for (char *dots = FindComponent(proper, "/.."); dots; dots = FindComponent(dots, "/..")) {
        if (dots == proper)
            return;
        char *sep = dots - 1;
        while (sep > proper && !IsSeparator(*sep))
            --sep;
        if (sep == proper)
            return;
        Erase(sep, dots + 3);
        dots = sep;
    }
}

void RemoveDotComponents(char *proper) {
    for (char *dot = FindComponent(proper, "/."); dot; dot = FindComponent(dot, "/."))
        Erase(dot, dot + 2);
}

// Appends text to the text in out; false when it does not fit size bytes.
bool Append(char *out, int size, const char *text) {
    const std::size_t len = std::strlen(out);
    const std::size_t add = std::strlen(text);
    if (len + add + 1 > static_cast<std::size_t>(size))
        return false;
    std::memcpy(out + len, text, add + 1);
    return true;
}

char *Duplicate(const char *text, std::size_t len) {
    char *copy = static_cast<char *>(std::malloc(len + 1));
    if (copy) {
        std::memcpy(copy, text, len);
        copy[len] = '\0';
    }
    return copy;
}

} // namespace

char *NormalizePath(char *path) {
    if (!path)
        return nullptr;
    for (char *c = path; *c; ++c)
        if (*c == '\\')
            *c = '/';
    // After the first step no "\\" is left: the "\\.." and "\\." forms of
    // the later steps have nothing to find.
    char *proper = PathProper(path);
    CollapseSeparators(proper);
    ResolveParents(proper);
    RemoveDotComponents(proper);
    if (proper[0] == '.' && proper[1] == '/')
        Erase(proper, proper + 2);
    const std::size_t len = std::strlen(proper);
    if (len >= 3 && proper[len - 1] == '/')
        proper[len - 1] = '\0';
    return path;
}

char *CreateFilename(const char *base, const char *name, char *out, int size) {
    if (!base)
        base = "";
    if (!name || !out || size <= 0)
        return nullptr;
    out[0] = '\0';
    const char *rest = name;
    if (const char *colon = std::strchr(name, ':')) {
        const std::size_t drive = static_cast<std::size_t>(colon - name) + 1;
        if (drive + 1 > static_cast<std::size_t>(size))
            return nullptr;
        std::memcpy(out, name, drive);
        out[drive] = '\0';
        rest = colon + 1;
    }
    bool useBase = *base != '\0' && !IsSeparator(*rest);
    if (useBase && out[0] != '\0' && std::strchr(base, ':')) {
        // Both carry a drive: a base on another drive does not apply, one
        // on the same drive brings the drive itself.
        if (std::strncmp(base, out, std::strlen(out)) != 0)
            useBase = false;
        else
            out[0] = '\0';
    }
    if (useBase && !(Append(out, size, base) && Append(out, size, "/")))
        return nullptr;
    if (!Append(out, size, rest))
        return nullptr;
    return NormalizePath(out);
}

char *TransformPath(const char *path) {
    static char result[kTransformSize];
    static char copy[kTransformSize];
    std::strncpy(copy, path ? path : "", kTransformSize - 1);
    copy[kTransformSize - 1] = '\0';
    result[0] = '\0';
    if (std::strcmp(copy, ".") == 0)
        return result;
    char base[kTransformSize];
    bool first = true;
    char *piece = copy;
    // Cuts at the first kMaxCuts separators; the text after the last cut is
    // the final piece, separators and all.
    for (int cut = 0; cut <= kMaxCuts; ++cut) {
        char *sep = cut < kMaxCuts ? std::strchr(piece, '/') : nullptr;
        if (sep)
            *sep = '\0';
        if (*piece != '\0') {
            if (first) {
                std::strcpy(result, piece);
            } else {
                std::strcpy(base, result);
                if (!CreateFilename(base, piece, result, kTransformSize - 1))
                    result[0] = '\0';
            }
            first = false;
        }
        if (!sep)
            break;
        piece = sep + 1;
    }
    return result;
}

int SplitPath(const char *path, char **dir, char **file) {
    if (dir)
        *dir = nullptr;
    if (file)
        *file = nullptr;
    if (!path)
        return 0;
    const char *last = std::strrchr(path, '/');
    const char *name = last ? last + 1 : path;
    if (dir && last && !(*dir = Duplicate(path, static_cast<std::size_t>(last - path))))
        return 0;
    if (file && !(*file = Duplicate(name, std::strlen(name)))) {
        if (dir) {
            std::free(*dir);
            *dir = nullptr;
        }
        return 0;
    }
    return 1;
}

int DoesFilenameMatch(const FileInfo *list, const char *candidate) {
    if (!candidate)
        return 0;
    for (const FileInfo *info = list; info; info = info->next) {
        if (!info->outputPath)
            continue;
        const std::size_t n = std::strlen(info->outputPath);
        if (std::strncmp(candidate, info->outputPath, n) == 0 && (candidate[n] == '\0' || IsSeparator(candidate[n])))
            return 1;
    }
    return 0;
}

FileInfo *InitFileInfo(const char *name, const char *base) {
    if (!name)
        return nullptr;
    FileInfo *info = static_cast<FileInfo *>(std::calloc(1, sizeof(FileInfo)));
    if (!info)
        return nullptr;
    info->name = NormalizePath(Duplicate(name, std::strlen(name)));
    if (info->name && base) {
        char joined[kJoinSize];
        if (CreateFilename(base, info->name, joined, kJoinSize))
            info->outputPath = Duplicate(joined, std::strlen(joined));
        if (!info->outputPath) {
            FreeFileInfo(info);
            return nullptr;
        }
    }
    if (!info->name) {
        FreeFileInfo(info);
        return nullptr;
    }
    return info;
}
