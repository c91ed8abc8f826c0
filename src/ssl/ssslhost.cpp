// Host lists (the client SNI blocklist) and the server name check.
#include <cstdlib>
#include <cstring>

#include "ssl/ssslxxi.h"

namespace {

constexpr size_t GROW_STEP = 16; // entries
constexpr size_t SRVNAME_MAX = 255;

bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Without threads the mutex is left alone. Unlock tests the same flag, so the flag must not change
// between the two calls.
void Lock() {
    if (qorssl_threads_available)
        ThrMtxLock(&qorssl_hostlist_mtx);
}

void Unlock() {
    if (qorssl_threads_available)
        ThrMtxUnlock(&qorssl_hostlist_mtx);
}

// Takes NULL and also a list whose arrays were only partly allocated, as a failed Grow can leave
// it.
void Release(QORSSL_HOSTLIST *list) {
    if (list == nullptr)
        return;
    std::free(list->text);
    std::free(list->offsets);
    std::free(list->lengths);
    std::free(list->wildcards);
    std::free(list);
}

// The entry starting at text: its end (the next ',' or the end of the
// text) and its length without trailing blanks and tabs.
const char *EntryEnd(const char *text, size_t *len) {
    const char *end = std::strchr(text, ',');
    if (end == nullptr)
        end = text + std::strlen(text);
    size_t n = static_cast<size_t>(end - text);
    // Only blanks at the end go; blanks inside an entry stay. In "a.com , b.com" the first entry
    // has length 5 while its end is the comma at 6.
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t'))
        --n;
    *len = n;
    return end;
}

// Counts duplicates and badly formed entries too, so the result is an upper limit for what
// AddEntries appends. Both must step through the text in the same way.
size_t CountEntries(const char *text) {
    size_t count = 0, len;
    while (*text != '\0') {
        if (IsSeparator(*text)) {
            ++text;
            continue;
        }
        ++count;
        text = EntryEnd(text, &len);
    }
    return count;
}

// Room for more entries and more text; a failure leaves the list usable.
bool Grow(QORSSL_HOSTLIST *list, size_t entries, size_t textBytes) {
    if (list->count + entries > list->capacity) {
        // Rounds up to a multiple of 16: 10 entries and 10 new ones give (20 + 15) / 16 * 16 = 32.
        size_t cap = (list->count + entries + GROW_STEP - 1) / GROW_STEP * GROW_STEP;
        void *p = std::realloc(list->offsets, cap * sizeof *list->offsets);
        if (p == nullptr)
            return false;
        // Each new block is stored at once because realloc has already released the old one.
        // capacity rises only after all three arrays have grown, so after a failure it is still
        // true for each of them.
        list->offsets = static_cast<size_t *>(p);
        p = std::realloc(list->lengths, cap * sizeof *list->lengths);
        if (p == nullptr)
            return false;
        list->lengths = static_cast<size_t *>(p);
        p = std::realloc(list->wildcards, cap * sizeof *list->wildcards);
        if (p == nullptr)
            return false;
        list->wildcards = static_cast<int32_t *>(p);
        list->capacity = cap;
    }
    if (list->text_used + textBytes > list->text_size) {
        // The block may move, which is why entries are kept as offsets into text and not as
        // pointers.
        void *p = std::realloc(list->text, list->text_used + textBytes);
        if (p == nullptr)
            return false;
        list->text = static_cast<char *>(p);
        list->text_size = list->text_used + textBytes;
    }
    return true;
}

const char *Entry(const QORSSL_HOSTLIST *list, size_t i) { return list->text + list->offsets[i]; }

// Lengths are compared first, then the characters without regard to case, since the stored entries
// are in lower case and the new one is not yet.
bool IsDuplicate(const QORSSL_HOSTLIST *list, const char *entry, size_t len) {
    for (size_t i = 0; i < list->count; ++i)
        if (list->lengths[i] == len && QorISSLstrncasecmp(Entry(list, i), entry, len) == 0) {
            QorISSLTrc(4, "  duplicate to hostlist entry #%ld '%.*s'\n", static_cast<long>(i + 1),
                       static_cast<int>(len), entry);
            return true;
        }
    return false;
}

// Does not check for room: Grow must have provided it for the entry, its NUL and one slot in each
// array.
void Append(QORSSL_HOSTLIST *list, const char *entry, size_t len, const char *star) {
    char *dst = list->text + list->text_used;
    for (size_t i = 0; i < len; ++i)
        dst[i] = LowerAscii(entry[i]);
    dst[len] = '\0';
    list->offsets[list->count] = list->text_used;
    list->lengths[list->count] = len;
    // The position of the '*' within the entry, or -1 for a plain name: "*.test" gives 0,
    // "a*.test" gives 1.
    list->wildcards[list->count] = star != nullptr ? static_cast<int32_t>(star - entry) : -1;
    list->text_used += len + 1;
    ++list->count;
    QorISSLTrc(4, "  new hostlist entry #%ld '%.256s'\n", static_cast<long>(list->count), dst);
}

void AddEntries(QORSSL_HOSTLIST *list, const char *text) {
    size_t len;
    while (*text != '\0') {
        if (IsSeparator(*text)) {
            ++text;
            continue;
        }
        const char *end = EntryEnd(text, &len);
        const char *star = static_cast<const char *>(std::memchr(text, '*', len));
        // Looks for a second '*' behind the first: in "*.a*" the remaining 3 characters are
        // searched. Such an entry is traced and left out, and the call still succeeds.
        if (star != nullptr && std::memchr(star + 1, '*', len - static_cast<size_t>(star - text) - 1) != nullptr)
            QorISSLTrc(4, "  ignoring hostlist entry with two wildcard characters--\n  BAD entry '%.*s'\n",
                       static_cast<int>(len), text);
        else if (!IsDuplicate(list, text, len))
            Append(list, text, len, star);
        text = end;
    }
}

bool MatchesEntry(const QORSSL_HOSTLIST *list, size_t i, const char *name, size_t len) {
    const char *entry = Entry(list, i);
    size_t elen = list->lengths[i];
    int32_t w = list->wildcards[i];
    if (w < 0)
        return elen == len && QorISSLstrncasecmp(entry, name, len) == 0;
    // The '*' stands for one or more characters, dots included.
    size_t head = static_cast<size_t>(w), tail = elen - head - 1;
    // The length test makes the '*' cover at least one character and keeps head and tail from
    // overlapping. For "*.b.com" head is 0 and tail 6, so "a.b.com" matches, but ".b.com" with its
    // 6 characters is too short.
    return len >= elen && QorISSLstrncasecmp(entry, name, head) == 0 &&
           QorISSLstrncasecmp(entry + head + 1, name + len - tail, tail) == 0;
}

} // namespace

SSSL_RC QorISSLHostListAddEntries(const char *text, int replace, QORSSL_HOSTLIST **list) {
    // An empty text drops the whole list, whatever replace says. This happens before Lock because
    // QorISSLFreeHostList takes the lock itself.
    if (text == nullptr || text[0] == '\0') {
        QorISSLFreeHostList(list);
        return QOR_O_K;
    }
    Lock();
    // A replacement is built as a separate list, so a failure leaves the caller's old list
    // untouched. Otherwise the entries are added to the existing list in place.
    bool fresh = replace || *list == nullptr;
    QORSSL_HOSTLIST *target = fresh ? static_cast<QORSSL_HOSTLIST *>(std::calloc(1, sizeof(QORSSL_HOSTLIST))) : *list;
    // Entries with their NULs never take more than the text and one NUL.
    if (target == nullptr || !Grow(target, CountEntries(text), std::strlen(text) + 1)) {
        Unlock();
        // When extending, target is still the caller's list and must survive the failure.
        if (fresh)
            Release(target);
        return SSSLERR_OUT_OF_MEMORY;
    }
    AddEntries(target, text);
    QORSSL_HOSTLIST *old = fresh ? *list : nullptr;
    *list = target;
    Unlock();
    Release(old);
    return QOR_O_K;
}

// Returns 0 for a match and 1 for none, in the manner of a comparison. A missing or empty name and
// a NULL list match nothing; len 0 means that name ends with a NUL.
int QorISSLMatchHostList(const char *name, size_t len, const QORSSL_HOSTLIST *list) {
    if (name == nullptr || name[0] == '\0')
        return 1;
    if (len == 0)
        len = std::strlen(name);
    int result = 1;
    Lock();
    for (size_t i = 0; list != nullptr && i < list->count && result != 0; ++i)
        if (MatchesEntry(list, i, name, len))
            result = 0;
    Unlock();
    return result;
}

void QorISSLFreeHostList(QORSSL_HOSTLIST **list) {
    Lock();
    QORSSL_HOSTLIST *old = *list;
    *list = nullptr;
    Release(old);
    Unlock();
}

// Works on len characters and needs no NUL. Capital letters are changed to lower case in place,
// also when a later character makes the check fail.
SSSL_RC QorISSLCheckSrvNameB7(char *name, size_t len, int allow_no_letters) {
    if (len > SRVNAME_MAX)
        return SSSLERR_NAME_TOO_LONG;
    bool letter = false;
    for (size_t i = 0; i < len; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            name[i] = LowerAscii(c);
        // c still holds the character as it was given, so both cases are tested. '_' and '-' count
        // as letters.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-')
            letter = true;
        else if (c == '.' ? i == 0 || name[i - 1] == '.' : !(c >= '0' && c <= '9'))
            return SSSLERR_BAD_SRVNAME;
    }
    return letter || allow_no_letters ? QOR_O_K : SSSLERR_NO_IPADDR_NAME;
}
