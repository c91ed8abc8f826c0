// Scratch directories for tests: a fresh, empty directory under $TMPDIR
// that is removed with everything in it when the object goes away.
#pragma once
#include <string>

namespace testsupport {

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

  private:
    std::string m_path;
};

// A small tmpfs mounted on an existing directory, for runs that fill a file
// system up; unmounted when the object goes away.  Mounting needs root:
// Mounted() tells whether it worked.
class SmallFileSystem {
  public:
    SmallFileSystem(const std::string &path, const std::string &size);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool Mounted() const { return m_mounted; }

  private:
    std::string m_path;
    bool m_mounted = false;
};

} // namespace testsupport
