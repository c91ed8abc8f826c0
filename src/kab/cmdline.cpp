// Parsing and normalising the command line of the archive tool.
#include "kab/cmdline.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "kab/logman.h"
#include "kab/processor.h"
#include "kabfmt/archive.h"
#include "kabfmt/cutils.h"
#include "kabfmt/except.h"
#include "kabfmt/listfiles.h"
#include "kabfmt/status.h"

namespace {

// -p sets permission bits with set-user-id, set-group-id and sticky; a
// larger or negative value would reach the file-type bits of stored modes.
constexpr long kMaxPermissionMode = 07777;

constexpr const char *kBackupWarning = "QORKAB: option -backup not supported on non-Windows platforms (option ignored)";

// Warnings of the parse go straight to the log manager: they are no errors.
void PrintWarning(const char *text) {
    if (CLogMan *logMan = CProcessor::GetTheProcessor()->GetLogMan())
        logMan->PrintString(text);
}

// Word options that take the next argument as their value.
struct ValueOption {
    const char *word;
    char *CCmdLine::*field;
};
constexpr ValueOption kValueOptions[] = {
    {"-X", &CCmdLine::m_pXFile},     {"-T", &CCmdLine::m_pTFile},     {"-C", &CCmdLine::m_pCDir},
    {"-f", &CCmdLine::m_pArchives},  {"-A", &CCmdLine::m_pAFile},     {"-R", &CCmdLine::m_pRDir},
    {"-H", &CCmdLine::m_pHashAlg},   {"-key", &CCmdLine::m_pKeyFile}, {"-L", &CCmdLine::m_pCryptoLib},
    {"-pwd", &CCmdLine::m_pPin},     {"-y", &CCmdLine::m_pSigHash},   {"-manifest", &CCmdLine::m_pManifest},
    {"-crl", &CCmdLine::m_pCrl},     {"-F", &CCmdLine::m_pSigFormat}, {"-tsaurl", &CCmdLine::m_pTsaUrl},
    {"-proxy", &CCmdLine::m_pProxy},
};

void ClearDirPermissions(CCmdLine &c) { c.m_bSetDirPerms = false; }
void ForceExtraction(CCmdLine &c) {
    c.m_bForce = true;
    c.m_bSetDirPerms = false;
}

// Word options that only switch a flag.
struct FlagOption {
    const char *word;
    void (*apply)(CCmdLine &);
};
constexpr FlagOption kFlagOptions[] = {
    {"-lower", [](CCmdLine &c) { c.m_bLower = true; }},
    {"-flat", [](CCmdLine &c) { c.m_bFlat = true; }},
    {"-xnopvalid", [](CCmdLine &c) { c.m_bNoPathValidation = true; }},
    {"-V", [](CCmdLine &c) { c.m_bSignatureProcessing = true; }},
    {"-v", [](CCmdLine &c) { c.m_bVerbose = true; }},
    {"-e", [](CCmdLine &c) { c.m_bRedirect = true; }},
    {"-g", [](CCmdLine &c) { c.m_bIgnoreCase = true; }},
    {"-n", [](CCmdLine &c) { c.m_bStatistics = true; }},
    {"-P", [](CCmdLine &c) { c.m_bAbsolutePaths = true; }},
    {"-h", ClearDirPermissions},
    {"-j", ForceExtraction},
    {"-backup", [](CCmdLine &) { PrintWarning(kBackupWarning); }},
};

// Reads an octal number as "%o" does: optional white space and sign, then
// octal digits; what follows is ignored.  False when there is no digit or
// the value lies outside 0 to 07777.
bool ReadPermissionMode(const char *text, int &mode) {
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    if (*text < '0' || *text > '7')
        return false;
    long value = 0;
    for (; *text >= '0' && *text <= '7'; ++text) {
        value = value * 8 + (*text - '0');
        if (value > kMaxPermissionMode)
            return false;
    }
    if (negative && value != 0)
        return false;
    mode = static_cast<int>(value);
    return true;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Splits the -f value: at commas when it holds one, else at white space.
// A name keeps the blanks before its comma; a trailing comma adds nothing,
// while a trailing comma with blanks after it, a leading or trailing blank
// in white-space mode and a leading comma each add an empty name.
std::vector<std::string> SplitArchiveNames(const std::string &value) {
    const bool commaMode = value.find(',') != std::string::npos;
    auto isSeparator = [commaMode](char c) { return commaMode ? c == ',' : IsSpace(c); };
    std::vector<std::string> names;
    std::string::size_type pos = 0;
    for (;;) {
        std::string::size_type end = pos;
        while (end < value.size() && !isSeparator(value[end]))
            ++end;
        names.push_back(value.substr(pos, end - pos));
        if (end == value.size())
            break;
        if (commaMode) {
            while (end < value.size() && value[end] == ',')
                ++end;
            if (end == value.size())
                break;
        }
        while (end < value.size() && IsSpace(value[end]))
            ++end;
        pos = end;
    }
    return names;
}

// The directory part of a -f pattern: none without "/", the first character
// alone when the last "/" stands at position 0 or 1 ("/" or "."), else up to
// and including the last "/".
std::string PatternPrefix(const std::string &pattern) {
    const std::string::size_type slash = pattern.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash <= 1)
        return pattern.substr(0, 1);
    return pattern.substr(0, slash + 1);
}

std::string JoinPath(const std::string &prefix, const std::string &name) {
    if (prefix.empty())
        return name;
    const bool needsSlash = prefix.back() != '/' && (name.empty() || name[0] != '/');
    return needsSlash ? prefix + "/" + name : prefix + name;
}

std::string ToUpper(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Decides which entries of a case-insensitive listing count.
struct UpperCaseMatcher {
    std::string upperPrefix;
    std::string upperPattern;
    bool operator()(const char *name) const {
        return CUtils::StringMatch(JoinPath(upperPrefix, ToUpper(name)).c_str(), upperPattern.c_str());
    }
};

// Appends the names that match `pattern` to `names`.  Case-sensitive
// patterns are matched by the directory scan itself; without case, the
// whole directory is listed and compared in upper case.  The "." and ".."
// that a wildcard matches are no archives: they are passed over as the walk
// passes over them, while a last name that is one of them itself stays.
// Returns 0, or the system's error where the directory could not be read
// or a match in it could not be looked at.
int AddNamesToContainer(std::vector<std::string> &names, const std::string &pattern, bool ignoreCase) {
    std::string path = pattern;
    ToSlashes(path);
    const std::string prefix = PatternPrefix(path);
    const std::string lastName = path.substr(path.rfind('/') + 1);
    const UpperCaseMatcher matcher{ToUpper(prefix), ToUpper(path)};

    strFileData entry;
    // A scan that finds no match leaves errno alone: set, it is the
    // reason the directory could not be opened or read.
    errno = 0;
    // A match gone since the directory was read names no archive: the scan
    // reads on past it.  One that cannot be looked at otherwise (a
    // directory that can be read but not searched) ends the scan as a read
    // error does, its error the pattern's.
    std::unique_ptr<DIR, decltype(&CUtils::FileFindClose)> scan(
        CUtils::FileFindFirst(ignoreCase ? JoinPath(prefix, "*") : path, entry, ScanPurpose::kNames),
        &CUtils::FileFindClose);
    if (!scan)
        return errno;
    // A scan that fails before its end stops here as well: a read error
    // would not go away by reading on.
    do {
        if (!CUtils::WalkPassesOver(lastName, entry.name) && (!ignoreCase || matcher(entry.name)))
            names.push_back(JoinPath(prefix, entry.name));
    } while (CUtils::FileFindNext(scan.get(), entry));
    return errno;
}

} // namespace

CCmdLine *CCmdLine::m_pCmdLine = nullptr;

CCmdLine *CCmdLine::GetTheCmdLine() {
    if (!m_pCmdLine)
        m_pCmdLine = new CCmdLine();
    return m_pCmdLine;
}

CCmdLine::~CCmdLine() {
    // The processor destroys the process-wide instance at the end of the
    // run; nothing may reach it through the stale pointer afterwards.
    if (m_pCmdLine == this)
        m_pCmdLine = nullptr;
}

void CCmdLine::SetOptions(int argc, char **argv) {
    // Messages with the system error text must not report a failure that
    // happened before the parse.
    errno = 0;
    for (int i = 1; i < argc;)
        i = ParseArgument(argc, argv, i);
    // S with a reading command, in whichever order the letters came,
    // verifies as -V does: signature, every digest and the coverage.
    if (m_bSign && (m_iCommand == kCmdTest || m_iCommand == kCmdList || m_iCommand == kCmdExtract))
        m_bSignatureProcessing = true;
}

int CCmdLine::ParseArgument(int argc, char **argv, int i) {
    const char *arg = argv[i];
    char *next = i + 1 < argc ? argv[i + 1] : nullptr;
    for (const ValueOption &option : kValueOptions)
        if (std::strcmp(arg, option.word) == 0) {
            GetOptionArg(this->*option.field, next, option.word + 1);
            return i + 2;
        }
    if (std::strcmp(arg, "-p") == 0) {
        ParsePermission(next);
        return i + 2;
    }
    for (const FlagOption &option : kFlagOptions)
        if (std::strcmp(arg, option.word) == 0) {
            option.apply(*this);
            return i + 1;
        }
    if (arg[0] != '-') {
        m_lFiles.emplace_back(arg);
        return i + 1;
    }
    return ParseLetterGroup(arg + 1, next) ? i + 2 : i + 1;
}

void CCmdLine::ParsePermission(char *next) {
    if (m_pPText)
        throw CExcept("QORKAB: use p-option only once", kStatusOptionTwice, true);
    if (!next)
        return; // -p in the last place leaves the mode at 0
    m_pPText = next;
    if (!ReadPermissionMode(next, m_iPermMode))
        throw CExcept("QORKAB: no octal value specified for p-option", kStatusBadPermission, true);
}

bool CCmdLine::ParseLetterGroup(const char *letters, char *next) {
    for (const char *letter = letters; *letter; ++letter) {
        if (*letter == 'f') {
            // f takes the next argument; the rest of the group is ignored.
            GetOptionArg(m_pArchives, next, "f");
            return true;
        }
        ParseLetter(letter);
    }
    return false;
}

void CCmdLine::ParseLetter(const char *letter) {
    switch (*letter) {
    case 'c':
        m_iCommand = kCmdCreate;
        break;
    case 'd':
        m_iCommand = kCmdTest;
        break;
    case 'x':
        m_iCommand = kCmdExtract;
        break;
    case 't':
        m_iCommand = kCmdList;
        break;
    case 'a':
        m_iCommand = kCmdAppend;
        break;
    case 'm':
        m_iCommand = kCmdMerge;
        break;
    case 'l':
        m_iCommand = kCmdScan;
        break;
    case 'v':
        m_bVerbose = true;
        break;
    case 's':
        m_bSpaceCheck = true;
        break;
    case 'i':
        m_bIgnoreInaccessible = true;
        break;
    case 'n':
        m_bStatistics = true;
        break;
    case 'g':
        m_bIgnoreCase = true;
        break;
    case 'r':
        m_bResolveLinks = false;
        break;
    case 'h':
        ClearDirPermissions(*this);
        break;
    case 'j':
        ForceExtraction(*this);
        break;
    case 'V':
        m_bSignatureProcessing = true;
        break;
    case 'M':
        m_bSignatureProcessing = true;
        if (m_iCommand == kCmdNone)
            m_iCommand = kCmdVerifyManifest;
        break;
    case 'S':
        ParseSignLetter();
        break;
    default:
        throw CExcept(std::string("QORKAB: unknown command option ") + letter, kStatusUnknownOption, true);
    }
}

// S looks at the command chosen so far: after c, x or a it signs or
// verifies along the way; alone it signs an existing archive (a reading
// command given later makes it verify, see SetOptions).
void CCmdLine::ParseSignLetter() {
    m_bSign = true;
    if (m_iCommand == kCmdCreate || m_iCommand == kCmdExtract || m_iCommand == kCmdAppend) {
        m_bSignatureProcessing = true;
    } else if (m_iCommand == kCmdNone) {
        m_iCommand = kCmdSign;
        m_bSignatureProcessing = false;
    }
}

void CCmdLine::GetOptionArg(char *&field, char *next, const char *name) {
    if (field)
        throw CExcept(std::string("QORKAB: ") + name + ": use option only once", kStatusOptionTwice, true);
    if (!next || next[0] == '-')
        throw CExcept(std::string("QORKAB: ") + name + "-option specified without filename", kStatusOptionWithoutValue,
                      true);
    field = next;
}

const std::vector<CCmdLine::ArchiveOfRun> &CCmdLine::GetArchsToProcess() {
    if (!m_bArchListBuilt) {
        m_bArchListBuilt = true;
        ParseNameStr();
    }
    return m_vArchives;
}

std::string CCmdLine::WholeArchiveName() const {
    const char *name = m_pArchives ? m_pArchives : kDefaultArchive;
    return std::string(name, std::min(std::char_traits<char>::length(name), kMaxPathLen));
}

CArchiveNaming CCmdLine::ArchiveNaming() const { return m_pArchives ? CArchiveNaming::Typed : CArchiveNaming::Default; }

std::vector<std::string> CCmdLine::ArchiveNamesOfRun() {
    std::vector<std::string> names{WholeArchiveName()};
    const bool expands =
        m_iCommand == kCmdTest || m_iCommand == kCmdExtract || m_iCommand == kCmdList || m_iCommand == kCmdMerge;
    if (expands) {
        for (const ArchiveOfRun &archive : GetArchsToProcess())
            names.push_back(archive.name);
    } else if (m_pArchives) {
        const std::vector<std::string> listed = SplitArchiveNames(m_pArchives);
        names.insert(names.end(), listed.begin(), listed.end());
    }
    return names;
}

void CCmdLine::ForgetArchiveList() {
    m_bArchListBuilt = false;
    m_vArchives.clear();
    m_vUnreadPatterns.clear();
    m_bPatternMatchedSeveral = false;
}

CExcept CCmdLine::UnreadPattern::Report() const {
    std::string message = "QORKAB: no archives specified for extracting";
    if (!pattern.empty())
        message += ": " + pattern;
    errno = error;
    return CExcept(message, kStatusNothingToProcess, true);
}

void CCmdLine::AddMatchedArchives(const std::string &pattern) {
    std::vector<std::string> names;
    const int error = AddNamesToContainer(names, pattern, m_bIgnoreCase);
    if (error != 0)
        m_vUnreadPatterns.push_back(UnreadPattern{pattern, error, m_vArchives.size()});
    // The directory's own order differs between file systems; the order of
    // the bytes is the one a shell gives and the same everywhere.
    std::sort(names.begin(), names.end());
    // A name -g found for a name without wildcards is the name typed.
    const CArchiveNaming naming = CUtils::HasWildcardInLastName(pattern) ? CArchiveNaming::Matched : ArchiveNaming();
    for (std::string &name : names)
        m_vArchives.push_back(ArchiveOfRun{std::move(name), naming});
    m_bPatternMatchedSeveral = m_bPatternMatchedSeveral || names.size() > 1;
}

void CCmdLine::ParseNameStr() {
    if (!m_pArchives) {
        m_vArchives.push_back(ArchiveOfRun{kDefaultArchive, CArchiveNaming::Default});
        return;
    }
    for (const std::string &name : SplitArchiveNames(m_pArchives)) {
        if (CUtils::HasWildcardInLastName(name) || m_bIgnoreCase)
            AddMatchedArchives(name);
        else
            m_vArchives.push_back(ArchiveOfRun{name, CArchiveNaming::Typed});
    }
}

void CCmdLine::MergeFileLists() {
    // Their errors carry the system error text: only this step's may show.
    errno = 0;
    if (m_pAFile) {
        m_sAFileText = ReadNameFile(m_pAFile, m_lFiles);
        for (std::string &name : m_lFiles)
            name = CleanListName(name);
        m_lFiles.sort();
    }
    if (m_pXFile) {
        ReadNameFile(m_pXFile, m_lExclude);
        for (std::string &name : m_lExclude)
            name = CleanListName(name);
        m_lExclude.sort();
        m_lFiles.remove_if(
            [this](const std::string &name) { return std::binary_search(m_lExclude.begin(), m_lExclude.end(), name); });
    }
}

void CCmdLine::ProcessRenameList() {
    errno = 0;
    if (m_pTFile)
        ReadRenameFile(m_pTFile, m_mRename);
}

void CCmdLine::FormatFilenames() {
    for (std::string &name : m_lFiles) {
        if (name.empty())
            continue;
        ToSlashes(name);
        if (name.back() == '/')
            name.pop_back();
    }
    m_lFiles.sort();
    // "." stands for every entry of the current directory, dot files too.
    if (std::find(m_lFiles.begin(), m_lFiles.end(), ".") != m_lFiles.end()) {
        m_lFiles.remove(".");
        m_lFiles.emplace_back("*");
    }
    m_lFiles.unique();
}

void CCmdLine::FillFileList() {
    for (const auto &[oldName, newName] : m_mRename)
        m_lFiles.push_back(oldName);
}

void CCmdLine::FindNewName(const std::string &name, std::string &newName) const {
    auto it = m_mRename.find(name);
    if (it != m_mRename.end())
        newName = it->second;
}
