// niacl.h - access-control lists of listen handles: rules "permit" or
// "deny" for an address pattern or for every local address, read from a
// text or a file, checked in order for each accepted peer (the first match
// decides; no match gives the list's default), dumped and flushed.
//
// One mutex, "NI ACL section", guards every list of every handle.  The
// public NiAcl* functions take a handle and test it as every public NI
// function does; the internal NiIAcl* ones take the handle's slot and
// refuse anything but a listen handle with a list (NiIAclCreate needs
// none).  A list that loaded completely (status 0) is the fallback when a
// later load fails: that load then returns NIEACLLOAD and the old rules
// stay in force.
#ifndef NI_NIACL_H
#define NI_NIACL_H

#include <cstdint>

#include "ni/nixxi.h"

typedef unsigned char NI_ACL_STAT;
constexpr NI_ACL_STAT NI_ACL_END = 0; // marks the end of the rules
constexpr NI_ACL_STAT NI_ACL_PERMIT = 1;
constexpr NI_ACL_STAT NI_ACL_DENY = 2;
constexpr const char *NI_ACL_PERMIT_STR = "permit";
constexpr const char *NI_ACL_DENY_STR = "deny";
constexpr uint32_t NI_ACL_MAX_RULES = 256;
// The work area of one line, its NUL included.
constexpr uint32_t NI_ACL_LINE_LEN = 1023;
constexpr uint32_t NI_ACL_MAX_TRACE_LEVEL = 3;

struct NI_ACL_RULE {
    NI_ACL_STAT permission;
    NI_NODEADDR addr;
    NI_NODEADDR mask;
    uint32_t traceLevel; // the check's line is written up to this level
    uint32_t hitCount;
    uint32_t lineNo;
    unsigned char local; // every address of this host; addr and mask zero
};

// One list.  Its operations expect the caller to hold the ACL mutex.
class NIACLIMPL {
  public:
    explicit NIACLIMPL(unsigned char defaultDeny) : mDefaultDeny(defaultDeny) {}
    // 0, or NIEINTERN when the list is full.
    NI_RC appendRule(NI_ACL_STAT permission, const NI_NODEADDR &addr, const NI_NODEADDR &mask, uint32_t traceLevel,
                     uint32_t lineNo, unsigned char local);
    void flush();
    // One line a rule to trc at level 2 (none when trc is NULL) and into
    // buffer (may be NULL) as far as it fits; a line that does not fit ends
    // the buffer with as much of "< truncated >\n" as fits, NUL-terminated.
    void dump(CTRC_HDL trc, char *buffer, uint32_t len) const;
    // 0 permit or NIEACLDENY, counting the hit.
    NI_RC checkAddress(const NI_NODEADDR *peer);
    uint32_t ruleCount() const { return mRuleCount; }
    uint32_t noMatchCount() const { return mNoMatchCount; }
    const NI_ACL_RULE &rule(uint32_t i) const { return mRules[i]; }
    NI_RC status() const { return mStatus; }
    void setStatus(NI_RC status) { mStatus = status; }

  private:
    bool matches(const NI_ACL_RULE &r, const NI_NODEADDR *peer) const;
    void traceDecision(const NI_ACL_RULE &r, uint32_t index, const char *peerText) const;

    uint32_t mRuleCount = 0;
    uint32_t mNoMatchCount = 0;
    unsigned char mDefaultDeny;
    NI_RC mStatus = QOR_O_K;
    NI_ACL_RULE mRules[NI_ACL_MAX_RULES] = {};
};

// ---- Public: an NI handle ----

// Exactly one of text and file; the new list denies what no rule permits.
NI_RC NiAclCreate(NI_HDL hdl, const char *pAclString, const char *pAclFile);
NI_RC NiAclDelete(NI_HDL hdl);
NI_RC NiAclDump(NI_HDL hdl, CTRC_HDL *ppTF, char *pBuffer, uint32_t len);
NI_RC NiAclFlush(NI_HDL hdl);
NI_RC NiAclCheckAddr(NI_HDL hdl, const NI_NODEADDR *pNodeAddr);
NI_RC NiAclGetStatus(NI_HDL hdl);

// ---- Internal: the handle's slot ----

// Text, file or neither (an empty list); defaultDeny 1 denies unmatched peers.
NI_RC NiIAclCreate(NITAB *pHdl, const char *pAclString, const char *pAclFile, unsigned char defaultDeny);
NI_RC NiIAclDelete(NITAB *pHdl);
NI_RC NiIAclCheckAddr(NITAB *pHdl, const NI_NODEADDR *pNodeAddr);
NI_RC NiIAclFlush(NITAB *pHdl);
NI_RC NiIAclGetStatus(NITAB *pHdl);
NI_RC NiIAclDump(NITAB *pHdl, CTRC_HDL *ppTF, char *pBuffer, uint32_t len);
// Appends the rules of a text, which is split into lines in place; stops
// at the first bad line with its code.  An empty result gives NIEINVAL.
NI_RC NiIAclParseString(NITAB *pHdl, char *pAclString);
NI_RC NiIAclReadFile(NITAB *pHdl, const char *pFileName);
// One line; the caller holds the ACL mutex.  Comments and empty lines 0.
NI_RC NiIAclAppendRule(NITAB *pHdl, const char *pLine, int lineNo);
// The line at *pos (ended by "\n" or "\r\n", or by end), NUL-terminated in
// place, with *pos moved behind it; NULL at the end.
char *NiIAclGetNextLine(char **pos, char *end);

#endif
