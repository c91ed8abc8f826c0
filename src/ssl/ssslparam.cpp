// Profile parameters of the SSL layer and the file names composed from
// them.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "param/qorparam.h"
#include "ssl/ssslcfg.h"

namespace {

constexpr size_t VALUE_MAX = 1023;      // longer values are cut
constexpr size_t PARAM_NAME_SIZE = 256; // "%.32s/%.128s" and more
constexpr char BOM[] = "\xEF\xBB\xBF";
constexpr size_t BOM_LEN = 3;
constexpr char MEM_PSE_PREFIX[] = "#_MemPSE_#";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result points into v itself. Blanks and byte-order marks may alternate, so both tests are
// repeated until neither matches; the terminator matches neither and ends the loop.
const char *SkipLeading(const char *v) {
    for (;;) {
        if (IsBlank(*v))
            ++v;
        else if (std::strncmp(v, BOM, BOM_LEN) == 0)
            v += BOM_LEN;
        else
            return v;
    }
}

// Works from the end on the length alone and leaves the text unchanged. A text of nothing but
// blanks and marks gives 0.
size_t TrimmedLength(const char *v) {
    size_t len = std::strlen(v);
    for (;;) {
        if (len > 0 && IsBlank(v[len - 1]))
            --len;
        else if (len >= BOM_LEN && std::strncmp(v + len - BOM_LEN, BOM, BOM_LEN) == 0)
            len -= BOM_LEN;
        else
            return len;
    }
}

// The len characters of v without the byte-order marks inside them.
void CopyWithoutBoms(const char *v, size_t len, char *out) {
    size_t n = 0;
    for (size_t i = 0; i < len;) {
        if (len - i >= BOM_LEN && std::strncmp(v + i, BOM, BOM_LEN) == 0) {
            i += BOM_LEN;
            continue;
        }
        out[n++] = v[i++];
    }
    out[n] = '\0';
}

int32_t DecimalNumber(const char *text) {
    // Text after the digits is ignored and text without digits gives 0, so "12k" is 12. The clamps
    // below matter where long is wider than 32 bits.
    long n = std::strtol(text, nullptr, 10);
    if (n > INT32_MAX)
        return INT32_MAX;
    if (n < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(n);
}

bool Truth(const char *text) {
    // The first character decides, or the first two for "ON": "yes" and "10" are true, "off" and
    // "0" are false. The test for empty text is needed because strchr also finds the terminator of
    // its set.
    return (text[0] != '\0' && std::strchr("1XYyTt", text[0]) != nullptr) || QorISSLstrncasecmp(text, "ON", 2) == 0;
}

// The store's levels of one parameter; a default of the store's "not a
// built-in parameter" mark counts as none.
struct Levels {
    const char *def, *def2, *dpfl, *instance, *effective;
};

Levels ReadLevels(const char *name) {
    char *l11 = nullptr, *l13 = nullptr, *l21 = nullptr, *l31 = nullptr, *eff = nullptr;
    qorgfparam(name, &l11, &l13, &l21, nullptr, nullptr, nullptr, &l31, nullptr, nullptr, nullptr, nullptr, &eff);
    if (l11 != nullptr && std::strcmp(l11, PARAM_MISS_IN_C) == 0)
        l11 = nullptr;
    return {l11, l13, l21, l31, eff};
}

// Origin tag of the value and whether the profile files changed it.
const char *OriginTag(const Levels &lv, bool *changed) {
    *changed = false;
    if (lv.effective == nullptr)
        return "[---]";
    const char *tag = "[---]";
    if (lv.def != nullptr)
        tag = lv.def2 != nullptr && std::strcmp(lv.def2, lv.def) != 0 ? "[ctv]" : "[ctc]";
    // An instance value with the same text as the built-in default does not count as changed and
    // keeps the default's tag. With default "a" and instance value "b" the value is changed and
    // tagged [ipf], or [dpf] if inherited.
    if (lv.instance != nullptr && (lv.def == nullptr || std::strcmp(lv.instance, lv.def) != 0)) {
        *changed = true;
        // The store shares the text of a level that a lower one inherits.
        tag = lv.instance == lv.dpfl ? "[dpf]" : "[ipf]";
    }
    return tag;
}

// Stores into an output that the caller may have left out.
template <class T, class V> void Put(T *out, V value) {
    if (out != nullptr)
        *out = value;
}

// A heap copy of text into each requested output, or -4 and none.
SSSL_RC PutCopies(const char *text, char **out, char **out2) {
    // Both copies are made before either is handed out, so a caller never receives one copy
    // together with a failure.
    char *c1 = out != nullptr ? QorISSLDupStringB7(text, 0) : nullptr;
    char *c2 = out2 != nullptr ? QorISSLDupStringB7(text, 0) : nullptr;
    if ((out != nullptr && c1 == nullptr) || (out2 != nullptr && c2 == nullptr)) {
        std::free(c1);
        std::free(c2);
        return SSSLERR_OUT_OF_MEMORY;
    }
    Put(out, c1);
    Put(out2, c2);
    return QOR_O_K;
}

// Kept as given: a path, an in-memory PSE, or a name with a ':' from its
// third character on.
bool KeptAsGiven(const char *name) {
    // The two character tests keep name + 2 inside the text. A colon in second place, as in "C:x",
    // does not count; one in third place, as in "ab:x", does.
    return std::strchr(name, '/') != nullptr || std::strncmp(name, MEM_PSE_PREFIX, sizeof MEM_PSE_PREFIX - 1) == 0 ||
           (name[0] != '\0' && name[1] != '\0' && std::strchr(name + 2, ':') != nullptr);
}

} // namespace

// Builds the full name, reads the store, trims and cleans the value, then fills those outputs the
// caller asked for. An optional parameter that is unset is a success too: the caller can tell it
// by a null value or copy.
SSSL_RC QorISSL_QorGParam(const char *prefix, const char *name, int required, int trace_mode, const char **value,
                          char **copy, char **copy2, int32_t *number, uint8_t *truth, uint8_t *changed) {
    Put(value, nullptr);
    Put(copy, nullptr);
    Put(copy2, nullptr);
    Put(number, -1);
    Put(truth, 0);
    Put(changed, 0);
    char full[PARAM_NAME_SIZE];
    if (prefix != nullptr)
        std::snprintf(full, sizeof full, "%.32s/%.128s", prefix, name);
    else
        std::snprintf(full, sizeof full, "%s", name);
    bool dirParam = prefix == nullptr && std::strncmp(name, "DIR_", 4) == 0;
    const char *start = QorISSLStartPrefix();

    Levels lv = ReadLevels(full);
    bool isChanged;
    const char *tag = OriginTag(lv, &isChanged);
    const char *v = lv.effective != nullptr ? SkipLeading(lv.effective) : nullptr;
    // An empty value counts as unset only if the built-in default has text. Where the default is
    // missing or empty itself, the empty value goes on as a valid one: copies of "", number 0,
    // truth 0.
    if (v == nullptr || (*v == '\0' && lv.def != nullptr && lv.def[0] != '\0')) {
        if (required) {
            QorISSLTrc(1, "*** ERROR =>  REQUIRED Parameter %.128s %.16s!\n", full, v != nullptr ? "EMPTY" : "MISSING");
            return SSSLERR_QORPARAM_MISSING;
        }
        if (trace_mode == 0)
            QorISSLTrc(3, "%.16s Optional Parameter %.128s %.16s\n", start, full, v != nullptr ? "empty" : "undefined");
        return QOR_O_K;
    }
    size_t len = TrimmedLength(v);
    if (len > VALUE_MAX) {
        QorISSLTrc(1, "*** WARNING => Parameter \"%.128s\" exceeds %d chars, truncating it\n", full,
                   static_cast<int>(VALUE_MAX));
        len = VALUE_MAX;
        QorISSLTrc(1, "%.16s%.8s %.128s=%.*s\n", start, tag, full, static_cast<int>(len), v);
    } else {
        // In trace mode 1, unchanged values and the DIR_ parameters move to level 3; the rest is
        // traced at level 1.
        int level = trace_mode == 1 && (!isChanged || dirParam) ? 3 : 1;
        QorISSLTrc(level, "%s%s %.128s=%.*s\n", start, tag, full, static_cast<int>(len), v);
    }
    char clean[VALUE_MAX + 1];
    CopyWithoutBoms(v, len, clean);
    // Copies come first because they alone can fail: on -4 the other outputs still hold their
    // presets.
    if (PutCopies(clean, copy, copy2) != QOR_O_K)
        return SSSLERR_OUT_OF_MEMORY;
    // This pointer leads into the store's text after the leading blanks. Trailing blanks, inner
    // marks and characters past the limit are still in it; the copies, the number and the truth
    // value come from the cleaned text.
    Put(value, v);
    Put(number, DecimalNumber(clean));
    Put(truth, Truth(clean));
    Put(changed, isChanged);
    return QOR_O_K;
}

int QorISSLComposeDsSpec(const char *dir, const char *file, char *out, size_t size) {
    if (out != nullptr && size > 0)
        out[0] = '\0';
    if (dir == nullptr || file == nullptr || out == nullptr)
        return -1;
    size_t dirLen = std::strlen(dir), fileLen = std::strlen(file);
    // The 2 covers the slash and the terminator: 10 characters of directory and 5 of file need a
    // size of 17.
    if (dirLen + fileLen + 2 > size)
        return -1;
    std::memcpy(out, dir, dirLen);
    out[dirLen] = '/';
    std::memcpy(out + dirLen + 1, file, fileLen + 1);
    return 0;
}

// The name comes from the first source that has text: the argument, the profile parameter if
// qorssl_use_profile is set, the default. The directory is then put in front unless the name is
// kept as given, so "a.pse" with "/sec" becomes "/sec/a.pse". The caller frees the copies.
SSSL_RC QorISSLComposeFilenameEx(const char *name, const char *param, const char *defname, const char *dir, char **out,
                                 char **out2, char *source, size_t source_size) {
    static const char self[] = "QorISSLComposeFilename";
    Put(out, nullptr);
    Put(out2, nullptr);
    enum { EXPLICIT, PROFILE, DEFAULT } kind = EXPLICIT;
    char *profileValue = nullptr;
    const char *chosen = name;
    if (chosen == nullptr || chosen[0] == '\0') {
        chosen = nullptr;
        if (param != nullptr && qorssl_use_profile) {
            // Without a default name the parameter is required, and a missing one ends the call
            // with its error.
            SSSL_RC rc = QorISSL_QorGParam(nullptr, param, defname == nullptr, 1, nullptr, &profileValue, nullptr,
                                           nullptr, nullptr, nullptr);
            if (rc != QOR_O_K)
                return rc;
            if (profileValue != nullptr && profileValue[0] != '\0') {
                chosen = profileValue;
                kind = PROFILE;
            }
        }
        if (chosen == nullptr) {
            chosen = defname != nullptr ? defname : "";
            kind = DEFAULT;
        }
    }
    if (source != nullptr && source_size > 0)
        std::snprintf(source, source_size, "%s", chosen);

    char path[ZUVIRAR_PATH_SIZE];
    const char *result = chosen;
    if (result[0] != '\0' && !KeptAsGiven(result) && dir != nullptr && dir[0] != '\0') {
        if (QorISSLComposeDsSpec(dir, result, path, sizeof path) != 0) {
            QORSSL_TRC_ERR("%.64s(): len(path)=%d + len(filename)=%d  max=%d\n", self,
                           static_cast<int>(std::strlen(dir)), static_cast<int>(std::strlen(result)),
                           static_cast<int>(sizeof path - 1));
            std::free(profileValue);
            return SSSLERR_FILENAME_TRUNCATED;
        }
        result = path;
    }

    const char *start = QorISSLStartPrefix();
    const char *shown = param != nullptr ? param : "";
    if (kind == PROFILE)
        QorISSLTrc(1, "%s      resulting Filename = \"%.256s\"\n", start, result);
    else if (kind == DEFAULT && param != nullptr)
        QorISSLTrc(2, "%s%.64s(%.64s): using default \"%.256s\"\n", start, self, shown, result);
    else
        QorISSLTrc(2, "%s%.64s(%.64s): Filename = \"%.256s\"\n", start, self, shown, result);

    // No name from any source is a success with null outputs, not an error.
    SSSL_RC rc = result[0] != '\0' ? PutCopies(result, out, out2) : QOR_O_K;
    // result can point into profileValue, so it is released only after the copying.
    std::free(profileValue);
    return rc;
}

SSSL_RC QorISSLComposeFilename(const char *name, const char *param, const char *defname, const char *dir, char **out,
                               char **out2) {
    return QorISSLComposeFilenameEx(name, param, defname, dir, out, out2, nullptr, 0);
}
