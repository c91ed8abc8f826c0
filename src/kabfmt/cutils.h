// File-system access of the archive tool, gathered in one class of static
// operations: directory scans with wildcard patterns, file kinds, sizes,
// modes and times, directory creation, free space, links, the system error
// text and the sanitising of extraction paths.
//
// Operations that only report, report through their result; the ones marked
// "raises" throw exceptions of the CExcept family (kabfmt/except.h) that name the
// path.  Operations that exist for other platforms (security descriptors,
// privileges, long names) are present with fixed results.
#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "kabfmt/heapbytes.h"
#include "kabfmt/kabformat.h"

// The size of a buffer holding the longest path the tool handles (the
// archive's name field: 4,352 bytes with the NUL), and that path's length.
inline constexpr std::size_t kPathBufferSize = kMaxEntryName;
inline constexpr std::size_t kMaxPathLen = kPathBufferSize - 1;

// Whose directory scan it is, which decides what the scan does with a
// match it cannot examine (its lstat fails):
//   kWalk   the walk's, which archives what it finds: a match whose name is
//           gone (removed or renamed) since the directory was read is
//           handed on as a name that names nothing (DetermineFlType gives
//           kKindNoName), for the walk to report as it reports a file gone
//           at its open; any other failure raises CStatExcept.
//   kNames  a list of names to find: a match gone is no match, and any
//           other failure ends the scan as a read error does (errno tells
//           which), since a list that leaves out a match it could not look
//           at would name less than it should.
enum class ScanPurpose { kWalk, kNames };

// What a directory scan records about each entry it selects.  The caller owns
// the record and keeps it for the whole scan.
struct strFileData {
    // kAttrDirectory, or the type bits kTypeLink / kTypeRegular; 0 otherwise.
    uint32_t attributes = 0;
    std::string directory;                    // the directory scanned, always ending in "/"
    std::string pattern;                      // the name pattern of the scan
    ScanPurpose purpose = ScanPurpose::kWalk; // what it does with a match it cannot examine
    char name[kPathBufferSize] = {};
    // The walk's match `name` was gone at its look: nothing was examined.
    bool gone = false;
    // What SetFlAttr's lstat found, and the path it examined: the entry
    // built from the record takes its header from it instead of asking the
    // file system again.
    struct stat64 status = {};
    std::string examined;
    // The open directory whose entry `name` was examined (-1 when the whole
    // path was): the scan's own descriptor, valid while the scan is open.
    int directoryFd = -1;
};

// What the walk found under a name it is about to read: its record of the
// name (null when the name was examined alone), the file's device and inode,
// and whether links were followed to reach it (without -r).
struct ExaminedFile {
    const strFileData *data = nullptr;
    dev_t device = 0;
    ino_t inode = 0;
    bool followed = true;
};

// Scan handle: the open directory stream of a scan.
using FindHandle = DIR *;

class CUtils {
  public:
    // Attribute and mode type bits.
    static constexpr uint32_t kAttrDirectory = 0x10;
    static constexpr uint32_t kTypeMask = kModeTypeMask;
    static constexpr uint32_t kTypeLink = kModeLink;
    static constexpr uint32_t kTypeRegular = kModeRegular;

    // File-kind codes of DetermineFlType and TargetFileType.
    enum FileKind : int {
        kKindDirectory = 0,
        kKindRegular = 1,
        kKindLink = 3,
        kKindDanglingLink = 4,
        kKindOther = 6,
        kKindNoName = 8,
    };

    // LastError's value for "no error": after FileFindNext returned false it
    // means the directory holds no more entries.
    static constexpr int kNoMoreFiles = 18;

    // True when the whole text matches the whole pattern: "*" any run of
    // characters ("/" included), "?" exactly one, every other byte itself.
    static bool StringMatch(const char *text, const char *pattern);
    // True when the last name of `path` (after its last "/") holds "*" or
    // "?": a pattern that a directory scan expands, not a name to take as
    // it stands.
    static bool HasWildcardInLastName(const std::string &path);

    // Directory scan.  FileFindFirst splits `path` into directory and name
    // pattern, fills `data` with the first matching entry and returns the open
    // stream, or null when the directory cannot be opened or has no match.
    // FileFindNext fills the next match; false at the end (LastError() == 18)
    // or on a read error.  A match whose lstat fails is taken as `purpose`
    // says (ScanPurpose): for the walk, a match gone (ENOENT) is yielded
    // with `gone` set, any other failure raises CStatExcept; for a list of
    // names, a match gone is passed over, any other failure ends the scan
    // as a read error does (FileFindFirst returns null, FileFindNext false,
    // errno set).  FileFindNext raises CExcept "name too long" for paths
    // over kMaxPathLen.  Entries "." and ".." are yielded like any other
    // match.
    static FindHandle FileFindFirst(const std::string &path, strFileData &data,
                                    ScanPurpose purpose = ScanPurpose::kWalk);
    static bool FileFindNext(FindHandle handle, strFileData &data);
    static bool FileFindClose(FindHandle handle);
    // Whether the walk passes over `name`, a match of the scan's name
    // pattern `pattern`: "." and "..", which every directory holds, where a
    // wildcard matched them; a pattern that is the name itself ("dir/..")
    // names that directory as an object of its own.
    static bool WalkPassesOver(const std::string &pattern, const char *name);
    // The whole scan of `path` as FileFindFirst and FileFindNext make it,
    // raising nothing and storing no status: `visit` gets each match that
    // can be examined and that the walk does not pass over
    // (WalkPassesOver), and a match that cannot (a name gone since the
    // directory was read, one too long to examine) is passed over.  The
    // record is valid during the call only.
    static void FileFindEach(const std::string &path, const std::function<void(const strFileData &)> &visit);
    // errno, or kNoMoreFiles when errno is 0.
    static int LastError();

    static bool ExistsFile(const std::string &name); // follows links
    // How reading a file whole came out.
    enum class WholeFile { kRead, kUnreadable, kTooLarge };
    // The whole of a regular file (a link followed) of at most `limit` bytes,
    // read in pieces (QorReadUntilEnding) into a block with room for one
    // byte more, never filled with zeros first.  kTooLarge for a larger
    // one, told by its size before anything is allocated; kUnreadable when
    // it cannot be opened or read, when memory runs out, when it is another
    // kind of file, and when the program is ending.
    static WholeFile ReadWholeFile(const std::string &name, uint64_t limit, CHeapBytes &bytes);
    static bool DeleteFile(const std::string &name);
    // Follows links; false (size untouched) when stat fails.
    static bool GetSizeOfFile(const std::string &name, double &size);

    // Kind of the entry a scan recorded: kKindNoName for a name gone at its
    // look.
    static int DetermineFlType(const strFileData &data);
    // Sets data.attributes (and the status examined, under the path `name`)
    // from lstat of the entry `entry` of the open directory `dir`, which
    // looks up one name, not the whole path; false when lstat fails.  Clears
    // `gone`.
    static bool SetFlAttr(int dir, const char *entry, const std::string &name, strFileData &data);
    // The status that the record holds of `name` when it examined that
    // path, as lstat (follow false) or stat (follow true) would give it;
    // null when the file system must be asked.
    static const struct stat64 *RecordedStatus(const strFileData *data, const std::string &name, bool follow);
    // Opens `name`, examined as `examined` says, for reading: only as the
    // regular file examined (its device and inode), never through a link
    // where the walk saw the file itself, and without waiting (opened
    // non-blocking, which reads of a regular file ignore), but for another
    // process's lease on the file, until the run ends (QorOpenPastLeases).
    // Where the record examined that path in its scan's open directory,
    // relative to it, which looks up one name instead of every directory of
    // the path.  The descriptor; -1 with errno when it cannot be opened
    // (EINVAL when the name holds no regular file now, EINTR when the run is
    // ending); kReplaced when it holds another file
    // than the one examined, or a link in its place: that file must not be
    // read as the one examined.
    static constexpr int kReplaced = -2;
    static int OpenRecorded(const ExaminedFile &examined, const std::string &name);
    // stat (follow) or lstat of `name`; false and nothing written on failure,
    // without asking where the record says the name was gone at its look
    // (errno ENOENT).  `spare` is left untouched, `reserved` and `highSize`
    // become 0.  The device and inode examined go into `examined` when it is
    // given.
    static bool GetFileInformation(const strFileData *data, const std::string &name, uint32_t &mode, int64_t &size,
                                   uint32_t &highSize, int64_t &mtime, uint32_t &spare, uint32_t &reserved, bool follow,
                                   ExaminedFile *examined = nullptr);
    // Both leave symbolic links alone.  Raise CChgDateExcept / CChgModExcept.
    static void SetFileDateWrapper(const std::string &name, uint32_t mode, int64_t mtime, uint32_t spare);
    static void SetFileMode(const std::string &name, uint32_t mode);

    // One level, mode 0755; true when created or already there.
    static bool CreateDir(const std::string &name);
    // Bytes available to unprivileged users; -1.0 when statvfs fails.
    static double GetDiskFreeSpace(const std::string &path);
    // Same file system?  Raises CExcept (code 100) when statvfs fails.
    static bool CmpFS(const std::string &a, const std::string &b);
    // False for ""; raises CAccessExcept when lstat fails.
    static bool IsLink(const std::string &name);
    // Kind of what `name` points to; a missing path raises CAccessExcept.
    static int TargetFileType(const std::string &name);
    // strerror(errno), or "" when errno is 0.
    static std::string GetErrorText();

    // Other platforms only: do nothing and report failure.
    static bool GetSecurityInfoForEntry(const std::string &name, char *&data, uint32_t &length, std::string &text);
    static bool SetSecurityInfoForEntry(const std::string &name, const char *data, std::string &text);
    static bool GetFileInformationWithLongFileName(const strFileData *data, const std::string &name, uint32_t &mode,
                                                   int64_t &size, uint32_t &highSize, int64_t &mtime, uint32_t &spare,
                                                   bool follow);
    static void SetMode(const std::string &name, uint32_t &mode, uint32_t mask);
    static bool EnablePrivilege(int privilege, const std::string &text);
    static bool AddPrivileges(std::string &text);

    // Turns an archive entry name into a relative path that stays inside the
    // extraction directory: no leading "/" or drive prefix, no empty or "."
    // components, and ".." only ever cancels a component before it.
    static void ValidateFilePath(std::string &path);
};

// Turns every backslash of a path into "/".
void ToSlashes(std::string &path);

// Converts "/" delimiters to the other platform's "\\".
class CPathFormatter {
  public:
    explicit CPathFormatter(std::string path) : m_sPath(std::move(path)) {}
    CPathFormatter(const CPathFormatter &) = delete;
    CPathFormatter &operator=(const CPathFormatter &) = delete;

    void ReplaceDelimiter();
    // Replaces the delimiters of the held path and returns it; the argument
    // is not used.
    const std::string &ToAbsWinFormatLongName(const std::string &unused);

  private:
    std::string m_sPath;
};
