// niacl.cpp - access-control lists of listen handles: the rule text and
// file readers, the check of a peer, the dump and the fallback to the last
// list that loaded completely.
#include "ni/niacl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "base/ux/uxfile.h"

namespace {

// Keeps a rule list on each listen handle that has one and decides with it whether a peer may
// connect. Text from a string or a file is cut into lines, each line becomes one rule, and a check
// walks the rules in order until one matches, falling back to the list's default. A reload puts
// the new list in the slot first and brings the old one back if loading fails. One mutex guards
// the slots of all handles: WithList takes it around an operation, while NiIAclAppendRule relies
// on its caller to hold it. NiIAclInit has to run before anything here locks.
THR_MTX g_aclSection; // "NI ACL section"

constexpr const char *kCheckName = "NiAcl::checkAddress";
constexpr const char *kDumpName = "NiAcl::dump";
constexpr const char *kTruncated = "< truncated >\n";
// Size of the line buffer in dump with its NUL, so a rule's text is cut after 254 characters.
constexpr uint32_t kDumpLineLen = 255;
constexpr const char *kSeparators = " \t";

// Holds the list mutex for a scope, so that the early returns of the functions below release it
// too.
class AclLock {
  public:
    AclLock() { ThrMtxLock(&g_aclSection); }
    ~AclLock() { ThrMtxUnlock(&g_aclSection); }
    AclLock(const AclLock &) = delete;
    AclLock &operator=(const AclLock &) = delete;
};

// Anything but permit reads as deny, which agrees with how checkAddress turns a matching rule into
// its result.
const char *PermissionText(NI_ACL_STAT permission) {
    return permission == NI_ACL_PERMIT ? NI_ACL_PERMIT_STR : NI_ACL_DENY_STR;
}

// The tests every internal function makes on its slot, the caller holding
// the mutex (the NULL test needs none).
NI_RC CheckListSlot(NITAB *pHdl, const char *name) {
    if (pHdl->mType != NI_LISTEN)
        return NI_PARAM_INVALID(name, "pHdl->mType != NI_LISTEN");
    if (pHdl->lis.mAcl == nullptr)
        return NI_PARAM_INVALID(name, "pHdl->lis.mAcl == NULL");
    return QOR_O_K;
}

// Runs op on the slot's list under the mutex after the common tests.
template <typename Op> NI_RC WithList(NITAB *pHdl, const char *name, Op op) {
    if (pHdl == nullptr)
        return NI_PARAM_INVALID(name, "pHdl == NULL");
    AclLock lock;
    // Tested under the mutex, because another thread may replace or delete the list until it is
    // held.
    NI_RC rc = CheckListSlot(pHdl, name);
    return rc != QOR_O_K ? rc : op(pHdl->lis.mAcl);
}

// Takes the handle's list off it; only one that loaded completely comes
// back as the fallback, any other is deleted.
NIACLIMPL *TakeActive(NITAB *pHdl, const char *name) {
    NIACLIMPL *active = pHdl->lis.mAcl;
    pHdl->lis.mAcl = nullptr;
    if (active == nullptr)
        return nullptr;
    NI_TRC(tf, 2, "%s: found active ACL\n", name);
    if (active->status() == QOR_O_K) {
        NI_TRC(tf, 2, "%s: status=ok -> keep active ACL for fallback\n", name);
        return active;
    }
    NI_TRC(tf, 2, "%s: status!=ok -> we do not have a 'last known good'\n", name);
    delete active;
    return nullptr;
}

// Parses a private copy of the text; *copied false when none could be made.
NI_RC ParseCopy(NITAB *pHdl, const char *text, const char *name, bool *copied) {
    size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(size));
    *copied = copy != nullptr;
    if (copy == nullptr) {
        NI_ERR(tf, "%s: out of memory: malloc(%ld) failed\n", name, static_cast<long>(size));
        return NIEINTERN;
    }
    std::memcpy(copy, text, size);
    NI_RC rc = NiIAclParseString(pHdl, copy);
    std::free(copy);
    return rc;
}

// "%d" as the rule reader takes it: digits after an optional sign, the
// rest ignored; false without digits.
bool LeadingNumber(const char *text, long *value) {
    char *end;
    errno = 0;
    *value = std::strtol(text, &end, 10);
    return end != text && errno == 0;
}

bool OnlyBlanksAndReturns(const char *line) { return line[std::strspn(line, " \r")] == '\0'; }

} // namespace

// ---- The list ----

NI_RC NIACLIMPL::appendRule(NI_ACL_STAT permission, const NI_NODEADDR &addr, const NI_NODEADDR &mask,
                            uint32_t traceLevel, uint32_t lineNo, unsigned char local) {
    // A full list refuses the rule and stays as it was. The error ends the parse, so the load as a
    // whole counts as failed.
    if (mRuleCount >= NI_ACL_MAX_RULES) {
        NI_ERR(tf, "%s: ACL overflow, rule = %d, max size = %d\n", "NiAcl::appendRule",
               static_cast<int>(mRuleCount + 1), static_cast<int>(NI_ACL_MAX_RULES));
        return NIEINTERN;
    }
    mRules[mRuleCount++] = NI_ACL_RULE{permission, addr, mask, traceLevel, 0, lineNo, local};
    return QOR_O_K;
}

// Resets only the counters; the rules, their order and the load status stay.
void NIACLIMPL::flush() {
    for (uint32_t i = 0; i < mRuleCount; ++i)
        mRules[i].hitCount = 0;
    mNoMatchCount = 0;
}

// A rule for local addresses ignores its address and mask, which are zeroed when it is read, and
// asks whether the peer is one of this host's own addresses.
bool NIACLIMPL::matches(const NI_ACL_RULE &r, const NI_NODEADDR *peer) const {
    if (r.local != 0)
        return NiILocalCheck(peer, tf, 1) == 1;
    return NiAddrMatch(peer, &r.addr, &r.mask) == 1;
}

void NIACLIMPL::traceDecision(const NI_ACL_RULE &r, uint32_t index, const char *peerText) const {
    // A rule's level is the lowest trace level at which its hits are written: with level 2, a hit
    // is traced when ct_level is 2 or more and dropped at 1.
    if (static_cast<int64_t>(r.traceLevel) > ct_level)
        return;
    char pattern[NI_ADDRMASK_STR_LEN];
    NiAddrMaskToStr(&r.addr, &r.mask, pattern, sizeof pattern);
    // The trace lock spans the change of EntLev, the output and the reset to 2, so that the
    // changed entry level applies to this one message.
    DpLock();
    EntLev = 0;
    if (r.local != 0)
        DpTrc(tf, "%s: %s -> %s all local addresses (count=%d,rule=%d,line=%d)\n", kCheckName, peerText,
              PermissionText(r.permission), static_cast<int>(r.hitCount), static_cast<int>(index + 1),
              static_cast<int>(r.lineNo));
    else
        DpTrc(tf, "%s: %s -> %s %s (count=%d,rule=%d,line=%d)\n", kCheckName, peerText, PermissionText(r.permission),
              pattern, static_cast<int>(r.hitCount), static_cast<int>(index + 1), static_cast<int>(r.lineNo));
    EntLev = 2;
    DpUnlock();
}

// The first matching rule decides, so a narrow exception has to stand before the wider rule it is
// taken from. The caller holds the mutex, which also covers the counters changed here.
NI_RC NIACLIMPL::checkAddress(const NI_NODEADDR *peer) {
    char peerText[NI_NODEADDR_STR_LEN];
    NiAddrToStr2(peer, peerText, sizeof peerText, 1);
    for (uint32_t i = 0; i < mRuleCount && mRules[i].permission != NI_ACL_END; ++i) {
        NI_ACL_RULE &r = mRules[i];
        if (!matches(r, peer))
            continue;
        // Counted before the trace, so the count printed includes this hit.
        ++r.hitCount;
        traceDecision(r, i, peerText);
        return r.permission == NI_ACL_PERMIT ? QOR_O_K : NIEACLDENY;
    }
    // No rule matched, or the list is empty: the default given when the list was created decides,
    // and the warning tells the two cases apart.
    ++mNoMatchCount;
    NI_WARN(tf, "%s: %s -> %s (%s, count=%d)\n", kCheckName, peerText, mDefaultDeny != 0 ? "deny" : "permit",
            mRuleCount == 0 ? "empty ACL" : "no rule matched", static_cast<int>(mNoMatchCount));
    return mDefaultDeny != 0 ? NIEACLDENY : QOR_O_K;
}

// Trace and buffer are filled independently. Once the buffer is full only its part stops, and the
// loop goes on for the trace.
void NIACLIMPL::dump(CTRC_HDL trc, char *buffer, uint32_t len) const {
    if (trc != nullptr)
        NI_TRC(trc, 2, "%s\n", kDumpName);
    bool toBuffer = buffer != nullptr && len > 0;
    if (toBuffer)
        buffer[0] = '\0';
    uint32_t used = 0;
    for (uint32_t i = 0; i < mRuleCount; ++i) {
        const NI_ACL_RULE &r = mRules[i];
        char pattern[NI_ADDRMASK_STR_LEN];
        NiAddrMaskToStr(&r.addr, &r.mask, pattern, sizeof pattern);
        char line[kDumpLineLen];
        std::snprintf(line, sizeof line, "%d: %s %s (count=%d,line %d)\n", static_cast<int>(i + 1),
                      PermissionText(r.permission), pattern, static_cast<int>(r.hitCount), static_cast<int>(r.lineNo));
        if (trc != nullptr)
            NI_TRC(trc, 2, "%s", line);
        if (!toBuffer)
            continue;
        uint32_t lineLen = static_cast<uint32_t>(std::strlen(line));
        // Strictly greater, to leave a byte for the NUL: with len 100 and used 60 a line of 39
        // characters still fits and used becomes 99, a line of 40 does not. This keeps used below
        // len, so the subtractions here and for the mark cannot wrap.
        if (len - used > lineLen) {
            std::memcpy(buffer + used, line, lineLen + 1);
            used += lineLen;
            continue;
        }
        // The mark gets only the room that is left, so that a small
        // buffer still ends in a NUL of its own.
        size_t mark = std::strlen(kTruncated);
        size_t room = len - used - 1;
        size_t n = mark < room ? mark : room;
        std::memcpy(buffer + used, kTruncated, n);
        buffer[used + n] = '\0';
        NI_TRC(tf, 2, "%s: dump to buffer truncated at line %d\n", kDumpName, static_cast<int>(r.lineNo));
        toBuffer = false;
    }
}

// ---- Start and end ----

int NiIAclInit() {
    ThrMtxInit(&g_aclSection, "NI ACL section");
    return QOR_O_K;
}

int NiIAclExit() {
    ThrMtxDelete(&g_aclSection);
    return QOR_O_K;
}

// ---- Internal functions ----

NI_RC NiIAclCreate(NITAB *pHdl, const char *pAclString, const char *pAclFile, unsigned char defaultDeny) {
    const char *name = "NiIAclCreate";
    if (pHdl == nullptr)
        return NI_PARAM_INVALID(name, "pHdl == NULL");
    NIACLIMPL *kept;
    {
        // Released before the text is read, since the parser takes the mutex itself and a slow
        // file should not hold up checks on other handles. Checks on this handle meanwhile meet
        // the new, still empty list and get its default.
        AclLock lock;
        if (pHdl->mType != NI_LISTEN)
            return NI_PARAM_INVALID(name, "pHdl->mType != NI_LISTEN");
        kept = TakeActive(pHdl, name);
        // Without nothrow a failed allocation would throw past the code that puts the old list
        // back, and the handle would be left without one.
        pHdl->lis.mAcl = new (std::nothrow) NIACLIMPL(defaultDeny);
        if (pHdl->lis.mAcl == nullptr) {
            NI_WARN(tf, "%s: creating new ACL object failed'\n", name);
            pHdl->lis.mAcl = kept;
            return kept != nullptr ? NIEACLLOAD : NIEINTERN;
        }
    }
    NI_RC rc = QOR_O_K;
    bool copied = true;
    if (pAclString != nullptr)
        rc = ParseCopy(pHdl, pAclString, name, &copied);
    else if (pAclFile != nullptr)
        rc = NiIAclReadFile(pHdl, pAclFile);
    AclLock lock;
    // Recorded for the next reload, where TakeActive decides by it whether this list can serve as
    // the fallback.
    pHdl->lis.mAcl->setStatus(rc);
    // Without a copy of the text the new, empty list stays: it denies
    // where it would have permitted, never the other way round.
    if (rc == QOR_O_K || !copied || kept == nullptr) {
        delete kept;
        return rc;
    }
    NI_WARN(tf, "%s: can not load new ACL, keeping 'last known good'\n", name);
    // The rules read before the error go with the new list, so the old and the new rules are never
    // mixed.
    delete pHdl->lis.mAcl;
    pHdl->lis.mAcl = kept;
    return NIEACLLOAD;
}

NI_RC NiIAclDelete(NITAB *pHdl) {
    // Needs a list in the slot: a handle without one gets the parameter error of the slot test.
    return WithList(pHdl, "NiIAclDelete", [pHdl](NIACLIMPL *acl) {
        delete acl;
        pHdl->lis.mAcl = nullptr;
        return QOR_O_K;
    });
}

NI_RC NiIAclCheckAddr(NITAB *pHdl, const NI_NODEADDR *pNodeAddr) {
    const char *name = "NiIAclCheckAddr";
    // A null handle is let through here, so that WithList reports it as the first error.
    if (pHdl != nullptr && pNodeAddr == nullptr)
        return NI_PARAM_INVALID(name, "pNodeAddr == NULL");
    return WithList(pHdl, name, [pNodeAddr](NIACLIMPL *acl) { return acl->checkAddress(pNodeAddr); });
}

NI_RC NiIAclFlush(NITAB *pHdl) {
    return WithList(pHdl, "NiIAclFlush", [](NIACLIMPL *acl) {
        acl->flush();
        return QOR_O_K;
    });
}

NI_RC NiIAclGetStatus(NITAB *pHdl) {
    return WithList(pHdl, "NiIAclGetStatus", [](NIACLIMPL *acl) { return acl->status(); });
}

NI_RC NiIAclDump(NITAB *pHdl, CTRC_HDL *ppTF, char *pBuffer, uint32_t len) {
    const char *name = "NiIAclDump";
    CTRC_HDL trc = ppTF != nullptr ? *ppTF : nullptr;
    // At least one destination is required, a trace handle or a buffer with room.
    if (pHdl != nullptr && trc == nullptr && (pBuffer == nullptr || len == 0))
        return NI_PARAM_INVALID(name, "(*ppTF == NULL && (pBuffer == NULL || len == 0))");
    return WithList(pHdl, name, [=](NIACLIMPL *acl) {
        acl->dump(trc, pBuffer, len);
        return QOR_O_K;
    });
}

// Cuts the line out in place and moves the position behind it. From "a\r\nb" come "a", then "b",
// then null; a newline at the very end adds no empty line. The last line may lack a newline, so
// the byte at end has to be a NUL already.
char *NiIAclGetNextLine(char **pos, char *end) {
    if (pos == nullptr || *pos == nullptr || *pos >= end)
        return nullptr;
    char *line = *pos;
    char *newline = static_cast<char *>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    if (newline == nullptr) {
        *pos = end;
        return line;
    }
    // The first test keeps an empty line from looking at the byte before its own start.
    if (newline > line && newline[-1] == '\r')
        newline[-1] = '\0';
    *newline = '\0';
    *pos = newline + 1;
    return line;
}

NI_RC NiIAclParseString(NITAB *pHdl, char *pAclString) {
    const char *name = "NiIAclParseString";
    if (pHdl != nullptr && pAclString == nullptr)
        return NI_PARAM_INVALID(name, "pAclString == NULL");
    return WithList(pHdl, name, [=](NIACLIMPL *acl) {
        char *pos = pAclString;
        // Taken before the loop, because the line reader puts NULs into the text and a later
        // strlen would stop at the first of them.
        char *end = pAclString + std::strlen(pAclString);
        int lineNo = 0;
        // Every line counts, comments and blank ones too, so the numbers in messages are those of
        // the text. The mutex is held for the whole text, so a check never sees a list in the
        // middle of its parse.
        while (char *line = NiIAclGetNextLine(&pos, end)) {
            NI_RC rc = NiIAclAppendRule(pHdl, line, ++lineNo);
            if (rc != QOR_O_K) {
                NI_WARN(tf, "%s: incomplete ACL (rules=%d) applied to hdl %d\n", name,
                        static_cast<int>(acl->ruleCount()), pHdl->mHdl);
                return rc;
            }
        }
        // A text without a single rule counts as a failed load, so that an empty file does not
        // replace a working list.
        if (acl->ruleCount() > 0)
            return QOR_O_K;
        NI_WARN(tf, "%s: empty ACL applied to hdl %d\n", name, pHdl->mHdl);
        return NIEINVAL;
    });
}

NI_RC NiIAclReadFile(NITAB *pHdl, const char *pFileName) {
    const char *name = "NiIAclReadFile";
    if (pFileName == nullptr)
        return NI_PARAM_INVALID(name, "pFileName == NULL");
    // Opened without waiting and refused unless a regular file: a FIFO or
    // a device would hold the reload while every peer is denied.
    FILE *file = QorOpenRegularStream(pFileName);
    if (file == nullptr) {
        if (errno == EISDIR || errno == EINVAL)
            NI_ERR(tf, "%s: ACL file '%s' is not a regular file.\n", name, pFileName);
        else
            NI_ERR(tf, "%s: could not open ACL file '%s'.\n", name, pFileName);
        return NIEINTERN;
    }
    // The size is fixed here: what is appended to the file later is not read, and a file that
    // became shorter is refused below instead of loading part of its rules.
    long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    if (size < 0) {
        NI_ERR(tf, "%s: ftell for ACL file '%s' returned with error %ld.\n", name, pFileName, size);
        std::fclose(file);
        return NIEINTERN;
    }
    std::rewind(file);
    char *text = static_cast<char *>(std::malloc(static_cast<size_t>(size) + 1));
    if (text == nullptr) {
        NI_ERR(tf, "%s: out of memory, malloc(%ld) failed\n", name, size + 1);
        std::fclose(file);
        return NIEINTERN;
    }
    long got = 0;
    for (int c; got < size && (c = std::fgetc(file)) != EOF;)
        text[got++] = static_cast<char>(c);
    // Saved at once, since fclose may change errno.
    int err = errno;
    std::fclose(file);
    if (got < size) {
        NI_ERR(tf, "%s: error reading file '%s' errno=%d (%ld %ld)\n", name, pFileName, err, size, got);
        std::free(text);
        return NIEINVAL;
    }
    text[got] = '\0';
    NI_RC rc = NiIAclParseString(pHdl, text);
    std::free(text);
    return rc;
}

// Reads one line of the form permission, address, optional trace level. The caller holds the
// mutex. Comment and blank lines succeed without adding a rule, and nothing is appended until the
// whole line has been accepted.
NI_RC NiIAclAppendRule(NITAB *pHdl, const char *pLine, int lineNo) {
    const char *name = "NiIAclAppendRule";
    if (pHdl == nullptr)
        return NI_PARAM_INVALID(name, "pHdl == NULL");
    NI_RC rc = CheckListSlot(pHdl, name);
    if (rc != QOR_O_K)
        return rc;
    if (pLine == nullptr)
        return NI_PARAM_INVALID(name, "pLine == NULL");
    NI_TRC(tf, 2, "%s: parse ACL line '%s'\n", name, pLine);
    // Tested before the length, so a comment line may be longer than a rule line.
    if (pLine[0] == '#') {
        NI_TRC(tf, 2, "%s: skip comment line '%s'\n", name, pLine);
        return QOR_O_K;
    }
    size_t len = std::strlen(pLine);
    // Bounds the copy into the work buffer, which also has to hold the NUL.
    if (len >= NI_ACL_LINE_LEN) {
        NI_ERR(tf, "%s: line %d longer than %d bytes.\n", name, lineNo, static_cast<int>(NI_ACL_LINE_LEN - 1));
        return NIEINVAL;
    }
    if (OnlyBlanksAndReturns(pLine)) {
        NI_TRC(tf, 2, "%s: skip empty line '%s'\n", name, pLine);
        return QOR_O_K;
    }
    // strtok_r writes into what it splits, while the caller's line is const and still needed for
    // the messages.
    char work[NI_ACL_LINE_LEN];
    std::memcpy(work, pLine, len + 1);
    if (char *comment = std::strchr(work, '#')) {
        NI_TRC(tf, 2, "%s: remove comment '%s'\n", name, comment);
        *comment = '\0';
    }
    char *save = nullptr;
    const char *permText = strtok_r(work, kSeparators, &save);
    if (permText == nullptr) {
        NI_ERR(tf, "%s: missing token '%s|%s' in '%s' line %d.\n", name, NI_ACL_PERMIT_STR, NI_ACL_DENY_STR, pLine,
               lineNo);
        return NIEINVAL;
    }
    const char *addrText = strtok_r(nullptr, kSeparators, &save);
    if (addrText == nullptr) {
        NI_ERR(tf, "%s: missing token 'addr/mask' in '%s' line %d.\n", name, pLine, lineNo);
        return NIEINVAL;
    }
    NI_NODEADDR addr{}, mask{};
    unsigned char local = 0;
    // The word is tried as an address first and compared with "local" only when that fails. Both
    // fields are then cleared, whatever the failed conversion left in them.
    if (NiStrToAddrMask(addrText, &addr, &mask, nullptr) != QOR_O_K) {
        if (std::strncmp(addrText, "local", 5) != 0) {
            NI_ERR(tf, "%s: invalid address/mask  '%s' in line %d.\n", name, addrText, lineNo);
            return NIEINVAL;
        }
        addr = mask = NI_NODEADDR{};
        local = 1;
        NI_TRC(tf, 2, "%s: entry for all local address found\n", name);
    }
    // The end mark stands for an unknown word here and is refused below, so it never gets into the
    // list, where checkAddress would stop at it.
    NI_ACL_STAT permission = strcasecmp(permText, NI_ACL_PERMIT_STR) == 0 ? NI_ACL_PERMIT
                             : strcasecmp(permText, NI_ACL_DENY_STR) == 0 ? NI_ACL_DENY
                                                                          : NI_ACL_END;
    if (permission == NI_ACL_END) {
        NI_ERR(tf, "%s: unexpected permission '%s' in line %d.\n", name, permText, lineNo);
        return NIEINVAL;
    }
    NI_TRC(tf, 2, "%s: read permission '%s', address '%s'\n", name, permText, addrText);
    // Applies when the line has no third word.
    uint32_t traceLevel = 2;
    if (const char *levelText = strtok_r(nullptr, kSeparators, &save)) {
        long level;
        if (!LeadingNumber(levelText, &level) || level < 0 || level > static_cast<long>(NI_ACL_MAX_TRACE_LEVEL)) {
            NI_ERR(tf, "%s: invald tracelevel '%s' (min=0, max=3) in '%s' line %d.\n", name, levelText, pLine, lineNo);
            return NIEINVAL;
        }
        traceLevel = static_cast<uint32_t>(level);
        NI_TRC(tf, 2, "%s: read tracelevel '%d'\n", name, static_cast<int>(level));
    }
    return pHdl->lis.mAcl->appendRule(permission, addr, mask, traceLevel, static_cast<uint32_t>(lineNo), local);
}

// ---- Public functions ----

NI_RC NiAclCreate(NI_HDL hdl, const char *pAclString, const char *pAclFile) {
    const char *name = "NiAclCreate";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (pAclString != nullptr && pAclFile != nullptr)
        return NI_PARAM_INVALID(name, "pAclString != NULL && pAclFile != NULL");
    if (pAclString == nullptr && pAclFile == nullptr)
        return NI_PARAM_INVALID(name, "pAclString == NULL && pAclFile == NULL");
    // Lists made through the public call refuse a peer that no rule matches.
    return NiIAclCreate(pHdl, pAclString, pAclFile, 1);
}

namespace {

// The public handle test, then the internal function of the slot.
template <typename Op> NI_RC OnHandle(NI_HDL hdl, const char *name, Op op) {
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    return op(pHdl);
}

} // namespace

NI_RC NiAclDelete(NI_HDL hdl) { return OnHandle(hdl, "NiAclDelete", NiIAclDelete); }

NI_RC NiAclDump(NI_HDL hdl, CTRC_HDL *ppTF, char *pBuffer, uint32_t len) {
    return OnHandle(hdl, "NiAclDump", [=](NITAB *pHdl) { return NiIAclDump(pHdl, ppTF, pBuffer, len); });
}

NI_RC NiAclFlush(NI_HDL hdl) { return OnHandle(hdl, "NiAclFlush", NiIAclFlush); }

// Not a mere query: it counts hits and traces as the check of an accepted connection does, so it
// changes the figures that a dump shows.
NI_RC NiAclCheckAddr(NI_HDL hdl, const NI_NODEADDR *pNodeAddr) {
    return OnHandle(hdl, "NiAclCheckAddr", [=](NITAB *pHdl) { return NiIAclCheckAddr(pHdl, pNodeAddr); });
}

NI_RC NiAclGetStatus(NI_HDL hdl) { return OnHandle(hdl, "NiAclGetStatus", NiIAclGetStatus); }
