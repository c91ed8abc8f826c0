// The command line: command code, option flags and values, and the name lists.
//
// One instance per process, created with the processor before main runs and
// destroyed by it.  SetOptions parses argv and raises CExcept on a malformed
// option; MergeFileLists and ProcessRenameList read the -A, -X and -T files
// (COpenExcept, CReadExcept, or CExcept 43 for a bad rename line);
// FormatFilenames normalises the file list after the usage check.  Option
// values point into argv (null when absent).  The fields that the archive
// library reads are those of its KabOptions, which the processor hands it.
#pragma once
#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "kabfmt/run.h"

// The archive name used when -f is absent.
inline constexpr const char *kDefaultArchive = "DEFAULT.ZUL";

enum class CArchiveNaming;
class CExcept;

class CCmdLine : public KabOptions {
  public:
    // The process-wide instance, created on the first call.
    static CCmdLine *GetTheCmdLine();
    // Tests build instances of their own; the program uses GetTheCmdLine.
    CCmdLine() = default;
    ~CCmdLine();
    CCmdLine(const CCmdLine &) = delete;
    CCmdLine &operator=(const CCmdLine &) = delete;

    // Parses argv[1] to argv[argc-1]; an error leaves as a CExcept.
    void SetOptions(int argc, char **argv);
    // Takes `next` as the value of the option `name` (without "-") into
    // `field`: code 18 when already set, 19 when `next` is absent or begins
    // with "-".
    void GetOptionArg(char *&field, char *next, const char *name);

    // Reads the -A file into the file list and the -X file into the exclude
    // list, then drops the excluded names from the file list.
    void MergeFileLists();
    // Reads the -T file into the rename map.
    void ProcessRenameList();
    // Appends every old name of the rename map to the file list.
    void FillFileList();
    // Backslashes to "/", one trailing "/" off, sorted, "." becomes "*",
    // duplicates removed.
    void FormatFilenames();
    // One archive of the list: the name the run opens it by, and whose
    // name it is: the run's (ArchiveNaming()), or Matched where a wildcard
    // found it.
    struct ArchiveOfRun {
        std::string name;
        CArchiveNaming naming;
    };
    // The archives named by -f ("DEFAULT.ZUL" without it), split and
    // expanded on the first call: those that list, test, extract and merge
    // read.  The names a wildcard (or -g) matched in a directory follow
    // each other in the order of their bytes, as a shell under LC_ALL=C
    // gives them.
    const std::vector<ArchiveOfRun> &GetArchsToProcess();
    // Forgets the archive list, so that the next GetArchsToProcess parses
    // the -f value again.
    void ForgetArchiveList();
    // A pattern whose directory could not be read to its end, or held a
    // match that could not be looked at: the system's error, and how many
    // archives of GetArchsToProcess come before the pattern's place in the
    // -f value.
    struct UnreadPattern {
        std::string pattern;
        int error = 0;
        std::size_t before = 0;
        // "QORKAB: no archives specified for extracting: <pattern>", code
        // 29 and the system's reason; built, it stores 29 as the exit
        // status.  Without a pattern, the refusal of a list that names no
        // archive.
        CExcept Report() const;
    };
    // The patterns whose scans failed, in the order of the -f value; none
    // where every scan succeeded.
    const std::vector<UnreadPattern> &UnreadPatterns() const { return m_vUnreadPatterns; }
    // True when one name of the -f value matched more than one archive:
    // the order of those is the scan's, not one the user chose.
    bool PatternMatchedSeveral() const { return m_bPatternMatchedSeveral; }
    // The -f value whole ("DEFAULT.ZUL" without it), cut to the longest
    // path the archive code takes: the one archive of create, append, sign
    // and -M.
    std::string WholeArchiveName() const;
    // Whose name the archives of the run bear: the user's, given with -f,
    // or the program's default, which its readers and writers open with
    // the care a name nobody typed needs (kabfmt/archive.h).
    CArchiveNaming ArchiveNaming() const;
    // Every file the command line names as an archive, by the name the run
    // opens it by: the whole name, and each name of the -f list, for list,
    // test, extract and merge those of GetArchsToProcess (expanded by this
    // call where no earlier one did), for the other commands as given.
    std::vector<std::string> ArchiveNamesOfRun();
    void ParseNameStr();
    // The new name the rename map holds for name; newName unchanged otherwise.
    void FindNewName(const std::string &name, std::string &newName) const;

    bool m_bSpaceCheck = false;         // s
    bool m_bIgnoreInaccessible = false; // i
    bool m_bArchListBuilt = false;      // set by GetArchsToProcess
    bool m_bIgnoreCase = false;         // -g, g: archive names of -f
    bool m_bRedirect = false;           // -e
    bool m_bLower = false;              // -lower
    bool m_bFlat = false;               // -flat
    bool m_bPrivileges = false;         // never set on this platform
    bool m_bBackup = false;             // never set on this platform
    char *m_pCDir = nullptr;
    char *m_pPText = nullptr;
    char *m_pAFile = nullptr;
    // The -A file's text as MergeFileLists read it: a pipe or a FIFO gives
    // its lines once, so the old-format reader takes them from here.
    std::string m_sAFileText;
    char **m_argv = nullptr;     // the whole command line, for the
    int m_argc = 0;              // old-format commands
    char *m_pArchives = nullptr; // -f, f
    std::vector<ArchiveOfRun> m_vArchives;
    std::list<std::string> m_lFiles;
    std::list<std::string> m_lExclude;
    std::map<std::string, std::string> m_mRename; // old name -> new name

  private:
    // Parses argv[i]; returns the index of the next argument to parse.
    int ParseArgument(int argc, char **argv, int i);
    void ParsePermission(char *next);
    // True when the group's f letter used `next`.
    bool ParseLetterGroup(const char *letters, char *next);
    void ParseLetter(const char *letter);
    void ParseSignLetter();
    // Appends the names of the directory that `pattern` matches, sorted.
    void AddMatchedArchives(const std::string &pattern);

    std::vector<UnreadPattern> m_vUnreadPatterns;
    bool m_bPatternMatchedSeveral = false;

    static CCmdLine *m_pCmdLine;
};
