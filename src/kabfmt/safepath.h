// Extraction targets reached without following symbolic links.
//
// Entry names are cleaned as text (CUtils::ValidateFilePath), but text alone
// cannot stop an archive that first stores the link "lnk" -> "/etc" and then
// the file "lnk/passwd": the kernel would follow the link while resolving
// the second name, and an existing directory reached through a link would be
// chmod'ed.  So a CTargetPath reaches its object from a descriptor of the
// extraction root, one component at a time, every directory opened with
// O_NOFOLLOW, and creates, changes, renames or removes the last component
// relative to its parent's descriptor, never following a link there either.
// A component below the root that is a symbolic link raises
// CLinkInPathExcept: the entry is refused, the extraction goes on.
//
// The root itself (the -R directory, else the current directory) is the
// user's choice and is followed like any path given on the command line.
// With -xnopvalid, and for commands other than extract, names are not
// cleaned and links are followed: the walk then resolves the name as the
// system would.  Every directory on the way is held by a descriptor and
// every change of an object (mode, times) goes through a descriptor of the
// object itself, so another user who can write into the extraction
// directory and swaps links in while it runs cannot redirect a change to a
// file outside it.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kabfmt/except.h"

// "can not create directory <dir>" (code 3) for a directory of the path
// that is a symbolic link; errno is ELOOP for the system text.
class CLinkInPathExcept : public CCreateDirExcept {
  public:
    explicit CLinkInPathExcept(const std::string &dir);
};

// An open directory descriptor, closed when the last holder lets it go.
class CDirHandle;

class CTargetPath {
  public:
    // The target `name` (the root's prefix included), the root it is
    // reached from ("" for the current directory) and whether links on the
    // way are followed.
    CTargetPath(const std::string &name, const std::string &root, bool followLinks);
    CTargetPath(const CTargetPath &) = delete;
    CTargetPath &operator=(const CTargetPath &) = delete;

    // Opens the directory that holds the last component, making missing
    // directories (mode 0755 less umask) on the way when create is set,
    // the root included.  False with errno when a directory is missing or
    // cannot be made or opened; CLinkInPathExcept for a link on the way.
    bool OpenParent(bool create);

    // Operations on the last component; OpenParent must have succeeded.
    // Each returns false with errno on failure.
    bool Stat(struct stat &st) const; // the object itself, not a link's target
    bool Exists() const;
    // Makes the object as a directory of the archive that the extraction
    // fills: its stored permission bits and sticky bit less the umask (or
    // under the parent's default access list), with the owner's read,
    // write and search added so that its entries can be written, and the
    // set-group-ID bit of a parent that has it.  The extraction gives it
    // its stored mode once they are; a run that ends before leaves it no
    // wider than that.  A umask that takes an owner bit is made up for by
    // a change of mode after the mkdir, which keeps the inherited bit.
    bool MakeDirToFill(uint32_t storedMode) const;
    bool MakeLink(const std::string &target) const;
    // Creates a new file "<name>XXXXXX" beside the object, the X made
    // unique (QorMakeUniqueAt), mode 0600 (or `mode` less umask),
    // exclusively; its descriptor, or -1 with errno (a refusal other than
    // a name in use at once).  A last component too long for that is cut
    // to NAME_MAX - 6 bytes first.  `tempName` receives the whole path.
    int CreateUnique(std::string &tempName, uint32_t mode = 0600) const;
    // Creates the object as a new file, mode `mode` less umask, only where
    // nothing holds its name (EEXIST otherwise, a link included); its
    // descriptor, or -1.
    int CreateNew(uint32_t mode) const;
    // Opens the object for writing, created (0666 less umask) or truncated;
    // its descriptor, or -1.  A link there is not followed unless links are.
    int OpenForWriting() const;
    bool Remove(); // a file, link or empty directory
    // Permission bits (mode & 07777), set through a descriptor of the
    // object, so no link put there meanwhile is followed.  A symbolic link
    // is refused (ELOOP) unless links are followed.
    bool SetMode(uint32_t mode) const;
    // Access and modification time, the same way; a link's own times
    // unless followed.
    bool SetTimes(int64_t mtime) const;
    // The same on an open descriptor (also one opened with O_PATH).
    static bool ChangeMode(int fd, uint32_t mode);
    static bool ChangeTimes(int fd, int64_t mtime);
    // Renames this object to `to`, replacing a file or link there.
    bool RenameTo(const CTargetPath &to) const;
    // As RenameTo, but only where nothing holds the name yet (false, EEXIST,
    // when something does; EINVAL where the file system cannot tell).
    bool RenameToFreeName(const CTargetPath &to) const;
    // As RenameTo, and an empty directory of that name is replaced too:
    // rename replaces a file or link in one step, so the old object stays
    // until the new one is complete, but a directory has to go first.
    bool MoveOnto(CTargetPath &to) const;
    // Takes the open parent of `other`, which must name an object of the
    // same directory: no walk of its own.
    void ShareParent(const CTargetPath &other);

    const std::string &Name() const { return m_sName; }
    const std::string &Root() const { return m_sRoot; }
    bool FollowsLinks() const { return m_bFollow; }

    // While a CWalkCache lives, walks share the directories they opened: a
    // walk reuses the longest chain of directories that the walk before it
    // opened from the same root instead of opening each again, which spares
    // two system calls per directory and entry.  The descriptors stand for
    // the directories themselves, so a link made later under one of their
    // names cannot redirect them; and any removal forgets them all, so no
    // name is reached through a directory that has been replaced since.
    // The extract command keeps one for its whole run.
    class CWalkCache {
      public:
        CWalkCache();
        ~CWalkCache();
        CWalkCache(const CWalkCache &) = delete;
        CWalkCache &operator=(const CWalkCache &) = delete;
    };

  private:
    // Splits the part of the name below the root into m_vDirs and m_sLeaf.
    void Split(std::size_t below);
    // Opens the root, making it when asked; -1 with errno on failure.
    int OpenRoot(bool create) const;
    // Opens the directory `component` below `at`, making it first when asked.
    // -1 with errno on failure; with `refuseLinks`, CLinkInPathExcept naming
    // the name up to `end` when the component is a symbolic link.
    int OpenStep(int at, const std::string &component, bool create, bool refuseLinks, std::size_t end) const;
    int AtFlags() const;
    // An O_PATH descriptor of the last component itself (a link is not
    // followed unless links are) and its status; -1 on failure.
    int OpenObject(struct stat &st) const;
    // As SetMode, and the bits of `kept` that the object has stay set.
    bool SetModeKeeping(uint32_t mode, mode_t kept) const;
    // Walks from the shared chain of a live CWalkCache.
    bool OpenParentShared(bool create);
    void SetParent(std::shared_ptr<const CDirHandle> parent);

    std::string m_sName;
    std::string m_sRoot;
    // The components below the root, the last one apart.
    std::vector<std::string> m_vDirs;
    std::string m_sLeaf;
    // Offsets in m_sName where each directory of m_vDirs ends (messages).
    std::vector<std::size_t> m_vEnds;
    bool m_bFollow;
    // The parent's descriptor, and who keeps it open: this object alone,
    // or together with the walk cache.
    int m_iParent = -1;
    std::shared_ptr<const CDirHandle> m_pParent;
};

// Directories that existed before the extraction and that it opened to
// 0700 so that entries can be written below them, with the modes they had.
// The extract command forgets a directory once it has given it its stored
// mode and restores the rest when it ends early, so no failure leaves a
// directory at 0700.  Emptying the journal (Clear, RestoreAll) ends the
// run: the umask that MakeDirToFill read for it is read again by the next.
class CDirModeJournal {
  public:
    static void Record(const CTargetPath &dir, uint32_t mode);
    static void Forget(const std::string &name);
    // Gives every recorded directory its former mode back (failures are
    // ignored: this runs while another failure is on its way) and empties
    // the journal.
    static void RestoreAll();
    static void Clear();
};
