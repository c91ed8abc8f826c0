// qorversion.cpp - the version-block reader: a marker matcher over 8 KiB
// chunks and the parsing of the lines that follow a marker.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/rel/rel_internal.h"
#include "base/ver/qorversion.h"

namespace {

constexpr size_t kChunk = 8192;
constexpr size_t kLineBuffer = 128;
// A line is cut once it holds 126 bytes, so the terminator goes to index 126 at the latest, inside
// the 128-byte buffer.
constexpr size_t kMaxLineBytes = kLineBuffer - 2;
constexpr const char kMarker[] = REL_VERSION_MARKER;
constexpr size_t kMarkerLength = sizeof kMarker - 1;

// The text values index kTextKeys and Found::text alike, so the aggregate in GetQORFileVersionEx
// must list its outs in this order.
enum TextOut { kFileVersion, kProductVersion, kPlatform, kSpecialBuild, kTextCount };
constexpr const char *kTextKeys[kTextCount] = {"FileVersion: ", "ProductVersion: ", "Platform: ", "SpecialBuild: "};
constexpr const char *kCompatKey = "CompatibilityLevel: ";

// Points at the caller's own out parameters: parsing writes straight through them, and a null text
// out or the QOR_COMPAT_NOT_FOUND value marks what is still missing.
struct Found {
    char **text[kTextCount];
    uint32_t *fileVersionNumber;
    uint32_t *compatLevel;

    bool AllTexts() const {
        for (char **out : text)
            if (*out == nullptr)
                return false;
        return true;
    }
    // A compatibility level that was not asked for (null) never holds up completion.
    bool Complete() const { return AllTexts() && (compatLevel == nullptr || *compatLevel != QOR_COMPAT_NOT_FOUND); }
    void Forget() {
        for (char **out : text) {
            std::free(*out);
            *out = nullptr;
        }
    }
};

bool StartsWith(const char *line, const char *key) { return std::strncmp(line, key, std::strlen(key)) == 0; }

// One line after a marker: the key decides which out the value fills.
void TakeLine(const char *line, Found *found) {
    for (int i = 0; i < kTextCount; ++i) {
        if (!StartsWith(line, kTextKeys[i]))
            continue;
        const char *value = line + std::strlen(kTextKeys[i]);
        // An empty value is ignored, and a value taken earlier stays.
        if (*value == '\0')
            return;
        // A repeated key replaces the earlier value, which must not leak.
        std::free(*found->text[i]);
        *found->text[i] = strdup(value);
        // strtoul stops at the first non-digit, so "7200.15" gives 7200.
        if (i == kFileVersion && found->fileVersionNumber != nullptr)
            *found->fileVersionNumber = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        return;
    }
    if (StartsWith(line, kCompatKey) && found->compatLevel != nullptr)
        *found->compatLevel = static_cast<uint32_t>(std::strtoul(line + std::strlen(kCompatKey), nullptr, 10));
}

// Scans the file for markers; true when the block is complete.
bool ScanFile(FILE *file, Found *found) {
    char chunk[kChunk];
    char line[kLineBuffer];
    // Match and line state live outside the read loop, so a marker or line split across two chunks
    // is still recognised.
    size_t matched = 0;
    size_t lineLength = 0;
    bool inLine = false;
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            char c = chunk[i];
            if (inLine) {
                line[lineLength++] = c;
                // Collects until a NUL or the length limit; the rest of an overlong line is
                // scanned for markers again.
                if (c != '\0' && lineLength < kMaxLineBytes)
                    continue;
                line[lineLength] = '\0';
                inLine = false;
                TakeLine(line, found);
                if (found->Complete())
                    return true;
                continue;
            }
            if (c == kMarker[matched]) {
                if (++matched == kMarkerLength) {
                    matched = 0;
                    lineLength = 0;
                    inLine = true;
                }
            } else {
                // The mismatching byte may itself begin a marker: in "##[%]QOR" the second '#'
                // sets matched back to 1, not 0. This suffices while the marker's first character
                // does not recur in it.
                matched = c == kMarker[0] ? 1 : 0;
            }
        }
    }
    // The file ended inside a line, with no NUL to close it; what was collected still counts.
    if (inLine) {
        line[lineLength] = '\0';
        TakeLine(line, found);
    }
    return found->Complete();
}

// This program's own block, line by line.
void ReadOwnBlock(Found *found) {
    const char *end = rel_version_block + rel_version_block_size;
    // Steps over NUL-terminated strings, so the block must end in a NUL. Here a marker counts only
    // at the start of a string.
    for (const char *line = rel_version_block; line < end; line += std::strlen(line) + 1)
        if (StartsWith(line, kMarker))
            TakeLine(line + kMarkerLength, found);
}

} // namespace

int GetQORFileVersionEx(const char *path, char **fileVersion, char **productVersion, char **platform,
                        char **specialBuild, uint32_t *fileVersionNumber, uint32_t *compatLevel) {
    if (fileVersion == nullptr || productVersion == nullptr || platform == nullptr || specialBuild == nullptr)
        return 0;
    Found found = {{fileVersion, productVersion, platform, specialBuild}, fileVersionNumber, compatLevel};
    // TakeLine frees what an out holds before replacing it, so the outs must start null, not with
    // the caller's leftovers.
    for (char **out : found.text)
        *out = nullptr;
    if (compatLevel != nullptr)
        *compatLevel = QOR_COMPAT_NOT_FOUND;
    if (path == nullptr) {
        ReadOwnBlock(&found);
        return 1;
    }
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        return 0;
    bool complete = ScanFile(file, &found);
    std::fclose(file);
    if (complete)
        return 1;
    // With all texts present, the scan can be incomplete only because a requested level is
    // missing, so compatLevel is not null here.
    if (found.AllTexts()) {
        *compatLevel = 0; // asked for, not in the file
        return 1;
    }
    // Frees a partial set of texts; a number already stored through fileVersionNumber stays.
    found.Forget();
    return 0;
}

int GetQORFileVersion(const char *path, char **fileVersion, char **productVersion, char **platform,
                      char **specialBuild) {
    return GetQORFileVersionEx(path, fileVersion, productVersion, platform, specialBuild, nullptr, nullptr);
}
