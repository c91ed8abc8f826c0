// Scratch directories for tests: a fresh, empty directory under $TMPDIR
// that is removed with everything in it when the object goes away.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// The directory scratch directories are made in: $TMPDIR, or /tmp.
std::string ScratchParent();

class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return m_path; }
    // Absolute path of a name inside the directory.
    std::string operator/(const std::string &name) const { return m_path + "/" + name; }

    // Writes (creating parent directories) and reads whole files, byte exact.
    void Write(const std::string &name, const std::string &bytes) const;
    std::string Read(const std::string &name) const;
    bool Exists(const std::string &name) const;
    // The names in the directory `name` inside, sorted; in the order a
    // scan of the directory reads them as it stands ("." and ".." left out).
    std::vector<std::string> Names(const std::string &name) const;
    std::vector<std::string> NamesInReadOrder(const std::string &name) const;

  private:
    std::string m_path;
};

// Makes a directory the working directory while the object lives, and the
// one before it again when it goes.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const std::string &path);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory &) = delete;
    WorkingDirectory &operator=(const WorkingDirectory &) = delete;

  private:
    int m_previous; // the directory before, open for fchdir
};

// A small tmpfs mounted on an existing directory, for runs that fill a file
// system up: `size` bytes ("64k") and, where `inodes` is not 0, that many
// inodes; unmounted when the object goes away.  Mounting needs root:
// Mounted() tells whether it worked.
class SmallFileSystem {
  public:
    SmallFileSystem(const std::string &path, const std::string &size, unsigned inodes = 0);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool Mounted() const { return m_mounted; }

  private:
    std::string m_path;
    bool m_mounted = false;
};

// Swaps names of a scratch directory on a thread of its own, one after the
// other and over again until the object goes away: each between a regular
// file of its own bytes and a symbolic link to `target`.  Both are made
// under a stage name in "stage/" and renamed over the name, so that the
// name always holds one of them.  Several swappers may share a directory.
class NameSwapper {
  public:
    // `files`: each name with the bytes of its regular file.
    NameSwapper(const ScratchDir &dir, std::vector<std::pair<std::string, std::string>> files, std::string target);
    ~NameSwapper();
    NameSwapper(const NameSwapper &) = delete;
    NameSwapper &operator=(const NameSwapper &) = delete;

  private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A mode as it is written in octal ("1777").
std::string Octal(mode_t mode);

// The adversary of a file written by a name: a child process that links
// `victim` in under `name` and unlinks it again, as fast as it can, until
// the object goes away; as the user `uid` (group the same number) where one
// is given, which only root can become.  Started() tells whether it runs
// and made its first link (a racer whose first link is refused for any
// reason but the name being taken ends there, not started); Links() counts its links so far, so that a test
// can tell that a race took place while it ran, and ProcessorSeconds()
// tells how much processor time it has had for them.
class LinkRacer {
  public:
    static constexpr uid_t kSameUser = static_cast<uid_t>(-1);
    LinkRacer(const std::string &victim, const std::string &name, uid_t uid = kSameUser);
    ~LinkRacer();
    LinkRacer(const LinkRacer &) = delete;
    LinkRacer &operator=(const LinkRacer &) = delete;

    bool Started() const { return m_bStarted; }
    long Links() const { return m_pLinks != nullptr ? m_pLinks->load() : 0; }
    double ProcessorSeconds() const;

  private:
    pid_t m_pid = -1;
    bool m_bStarted = false;
    std::atomic<long> *m_pLinks = nullptr; // shared with the child
};

} // namespace testsupport
