// Holds a C stream's lock for one scope (internal to the text runtime).
#ifndef TEXT_STREAMLOCK_INTERNAL_H
#define TEXT_STREAMLOCK_INTERNAL_H

#include <cstdio>

class StreamLock {
  public:
    explicit StreamLock(std::FILE *stream) : m_stream(stream) { flockfile(stream); }
    ~StreamLock() { funlockfile(m_stream); }
    StreamLock(const StreamLock &) = delete;
    StreamLock &operator=(const StreamLock &) = delete;

  private:
    std::FILE *m_stream;
};

#endif
