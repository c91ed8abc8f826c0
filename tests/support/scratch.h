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

} // namespace testsupport
