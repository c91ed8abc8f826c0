// The command line of the archive tool: command code, option flags and
// values, file list, archive list, exclude list and rename map.
//
// One instance per process (GetTheCmdLine).  SetOptions parses argv and
// raises CExcept on a malformed option; MergeFileLists and ProcessRenameList
// read the -A, -X and -T files (COpenExcept, CReadExcept, or CExcept 43 for
// a bad rename line); FormatFilenames normalises the file list after the
// usage check.  Option values point into argv and are null when absent.
#pragma once
#include <list>
#include <map>
#include <string>
#include <vector>

// Command codes; the processor dispatches on them.
enum KabCommand : int {
    KAB_CMD_NONE = 0,
    KAB_CMD_CREATE = 1,
    KAB_CMD_TEST = 2,
    KAB_CMD_EXTRACT = 3,
    KAB_CMD_LIST = 4,
    KAB_CMD_APPEND = 5,
    KAB_CMD_MERGE = 6,
    KAB_CMD_SCAN = 7,
    KAB_CMD_SIGN = 8,            // S without c, x or a: sign an existing archive
    KAB_CMD_VERIFY_MANIFEST = 9, // M
};

// The archive name used when -f is absent.
inline constexpr const char *KAB_DEFAULT_ARCHIVE = "DEFAULT.ZUL";

class CCmdLine {
public:
    // The process-wide instance, created on the first call.
    static CCmdLine *GetTheCmdLine();

    // Tests build their own instances; the program uses GetTheCmdLine.
    CCmdLine() = default;
    ~CCmdLine();
    CCmdLine(const CCmdLine &) = delete;
    CCmdLine &operator=(const CCmdLine &) = delete;

    // Parses argv[1..argc-1]; nothing happens when argc is below 2.
    void SetOptions(int argc, char **argv);
    // Takes `next` as the value of the option `name` (without "-") into
    // `field`: code 18 when already set, 19 when `next` is absent or
    // begins with "-".
    void GetOptionArg(char *&field, char *next, const char *name);

    // The archives that the reading commands process: "DEFAULT.ZUL"
    // without -f, else the split and expanded -f value; built once.
    const std::vector<std::string> &GetArchsToProcess();
    // Splits the -f value at commas (or white space) and expands names
    // with wildcards in their last component into the archive list.
    void ParseNameStr();

    // Reads the -A file into the file list and the -X file into the
    // exclude list, then drops the excluded names from the file list.
    void MergeFileLists();
    // Reads the -T file into the rename map.
    void ProcessRenameList();
    // Backslashes to "/", one trailing "/" off, sorted, "." becomes "*",
    // duplicates removed.
    void FormatFilenames();
    // Appends every old name of the rename map to the file list.
    void FillFileList();
    // Sets newName to the rename map's new name for oldName, if any.
    void FindNewName(const std::string &oldName, std::string &newName) const;

    // Option flags, in the order the rest of the tool documents them.
    bool m_bVerbose = false;               // -v, v
    bool m_bFreeSpaceCheck = false;        // s
    bool m_bAbsolutePaths = false;         // -P
    bool m_bIgnoreInaccessible = false;    // i
    bool m_bResolveLinks = true;           // r clears
    bool m_bArchiveListBuilt = false;      // set by GetArchsToProcess
    bool m_bStatistics = false;            // -n, n
    bool m_bSetDirPermissions = true;      // -h, h, -j, j clear
    bool m_bForceExtraction = false;       // -j, j
    bool m_bIgnoreArchiveCase = false;     // -g, g
    bool m_bRedirectOutput = false;        // -e
    bool m_bLowerCase = false;             // -lower
    bool m_bFlat = false;                  // -flat
    bool m_bPrivileges = false;            // never set on this platform
    bool m_bBackup = false;                // never set on this platform
    bool m_bSign = false;                  // S
    bool m_bSignatureProcessing = false;   // -V, V, M, S after c, x or a
    bool m_bNoPathValidation = false;      // -xnopvalid

    // Option values (pointers into argv, null when absent).
    char *m_pszExtractDir = nullptr;       // -R
    char *m_pszChangeDir = nullptr;        // -C
    char *m_pszPermissionText = nullptr;   // -p
    char *m_pszIncludeFile = nullptr;      // -A
    char *m_pszExcludeFile = nullptr;      // -X
    char *m_pszRenameFile = nullptr;       // -T
    char **m_argv = nullptr;               // the whole command line, for the
    int m_argc = 0;                        // old-format commands
    int m_iPermissionMode = 0;             // -p value; 0 means none
    char *m_pszFileHash = nullptr;         // -H
    char *m_pszKeyFile = nullptr;          // -key
    char *m_pszPin = nullptr;              // -pwd
    char *m_pszCryptoLib = nullptr;        // -L
    char *m_pszSignatureFormat = nullptr;  // -F
    char *m_pszSignatureHash = nullptr;    // -y
    char *m_pszManifestFile = nullptr;     // -manifest
    char *m_pszCrlFile = nullptr;          // -crl
    char *m_pszTsaUrl = nullptr;           // -tsaurl
    char *m_pszProxy = nullptr;            // -proxy
    char *m_pszArchives = nullptr;         // -f, f

    int m_iCommand = KAB_CMD_NONE;

    std::vector<std::string> m_vArchives;          // see GetArchsToProcess
    std::list<std::string> m_lFiles;               // names to process
    std::list<std::string> m_lExcludes;            // -X names
    std::map<std::string, std::string> m_mRenames; // -T: old name -> new name

private:
    // Index of the argument after the one just handled.
    int ParseWordOption(int argc, char **argv, int i);
    int ParseLetterGroup(int argc, char **argv, int i);
    void ParsePermission(int argc, char **argv, int i);
    // One letter of a group; false when the rest of the group is ignored.
    bool ParseLetter(const char *letter);

    static CCmdLine *m_pCmdLine;
};
