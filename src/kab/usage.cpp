// The usage rules: which options fit which command.
#include "kab/usage.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kab/cmdline.h"
#include "kabfmt/except.h"
#include "kabfmt/status.h"
#include "smf/hadigest.h"

namespace {

// Whether a rule's message carries the system error text.
constexpr bool kWithErrno = true;
constexpr bool kWithoutErrno = false;

[[noreturn]] void Refuse(const char *message, int code, bool withErrno) { throw CExcept(message, code, withErrno); }

bool FilesGiven(const CCmdLine &c) { return !c.m_lFiles.empty() || c.m_pAFile; }
bool NoArchive(CCmdLine &c) { return c.GetArchsToProcess().empty(); }

// A command that reads archives refuses a -f value that names none: where
// a pattern's directory could not be read, the refusal names the pattern
// and gives the system's reason.
void RefuseUnlessArchives(CCmdLine &c) {
    if (!NoArchive(c))
        return;
    const std::vector<CCmdLine::UnreadPattern> &unread = c.UnreadPatterns();
    throw(unread.empty() ? CCmdLine::UnreadPattern{} : unread.front()).Report();
}

// The rules of each command; a create with -T and without -A takes the
// rename file's old names as the names to archive.
void CheckCommandRules(CCmdLine &c) {
    switch (c.m_iCommand) {
    case kCmdCreate:
        if (c.m_lFiles.empty() && !c.m_pAFile && !c.m_pTFile)
            Refuse("QORKAB: no files given for archiving", kStatusNothingToProcess, kWithErrno);
        if (c.m_pTFile && !c.m_pAFile)
            c.FillFileList();
        break;
    case kCmdExtract:
    case kCmdTest:
    case kCmdList:
        RefuseUnlessArchives(c);
        break;
    case kCmdAppend:
        if (!FilesGiven(c))
            Refuse("QORKAB: no files specified for appending", kStatusNothingToProcess, kWithErrno);
        break;
    case kCmdScan:
        if (!FilesGiven(c))
            Refuse("QORKAB: no files specified for scanning", kStatusNothingToProcess, kWithErrno);
        break;
    case kCmdSign:
        RefuseUnlessArchives(c);
        if (FilesGiven(c))
            Refuse("QORKAB: additionally files are not allowed for signing an archive", kStatusUnfitForCommand,
                   kWithoutErrno);
        break;
    case kCmdVerifyManifest:
        if (!c.m_pManifest && NoArchive(c))
            Refuse("QORKAB: no manifest specified", kStatusUnfitForCommand, kWithoutErrno);
        break;
    case kCmdMerge:
        if (c.HandlesSignatures())
            Refuse("QORKAB: no signatures supported for merging", kStatusNoSignatureForMerge, kWithoutErrno);
        break;
    case kCmdNone:
        Refuse("QORKAB: please specify a command (one of -c, -x, -t, -d, -a, -m, -l, -S, -M)", kStatusNoCommand,
               kWithErrno);
    default:
        break;
    }
}

// The rules on options that only some commands take.
void CheckOptionRules(const CCmdLine &c) {
    const int cmd = c.m_iCommand;
    if (c.m_pCDir && c.m_bAbsolutePaths)
        Refuse("QORKAB: don't use both P-option and C-option", kStatusBothPAndC, kWithErrno);
    if (c.m_pCDir && cmd != kCmdCreate)
        Refuse("QORKAB: use C-option only with create (-c)", kStatusCOnlyWithCreate, kWithErrno);
    if (c.m_pTFile && cmd != kCmdCreate && cmd != kCmdAppend)
        Refuse("QORKAB: use T-option only with create (-c) or append (-a)", kStatusTOnlyWithCreateAppend, kWithErrno);
    if (c.m_pXFile && cmd != kCmdCreate && cmd != kCmdAppend && cmd != kCmdScan)
        Refuse("QORKAB: use X-option only with create (-c), append (-a) or scan (-l)", kStatusXOnlyWithCreateAppendScan,
               kWithErrno);
    if (c.m_pRDir && cmd != kCmdExtract && cmd != kCmdList)
        Refuse("QORKAB: use R-option only with extract (-x) or list content (-t)", kStatusROnlyWithExtractList,
               kWithErrno);
    if (c.m_bSpaceCheck && cmd != kCmdList)
        Refuse("QORKAB: use s-option only with list content (-t)", kStatusSOnlyWithList, kWithErrno);
    if (c.m_bLower && cmd != kCmdExtract)
        Refuse("QORKAB: use -lower only with extract (-x)", kStatusLowerOnlyWithExtract, kWithErrno);
}

// A signature over file digests that other contents can match would vouch
// for those contents too: a weak -H is refused before the archive is touched.
void CheckSigningDigest(const CCmdLine &c) {
    const int cmd = c.m_iCommand;
    const bool signs = (cmd == kCmdSign || cmd == kCmdCreate || cmd == kCmdAppend) && c.HandlesSignatures();
    if (!signs || c.m_pHashAlg == nullptr ||
        haIsCollisionResistant(haGetAlgorithm(c.m_pHashAlg, std::strlen(c.m_pHashAlg))))
        return;
    throw CExcept(std::string("QORKAB: the file digest >") + c.m_pHashAlg +
                      "< is too weak for a signature: use SHA256, SHA384 or SHA512",
                  kStatusManifest, kWithoutErrno);
}

} // namespace

void CUsageChecker::Check() const { Check(*CCmdLine::GetTheCmdLine()); }

void CUsageChecker::Check(CCmdLine &cmdLine) const {
    // A rule's system error text must not report an earlier, unrelated
    // failure, such as the end of a list file's reading.
    errno = 0;
    CheckCommandRules(cmdLine);
    CheckOptionRules(cmdLine);
    CheckSigningDigest(cmdLine);
}
