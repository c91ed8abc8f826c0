// Reentrant tokeniser over a NUL-terminated string.
#include "text/rfbtok.h"

#include <cerrno>
#include <cstring>

QOR_UC* strtok_rRFB(QOR_UC* str, const QOR_UC* delims, QOR_UC** save)
{
  QOR_UC* p = str != nullptr ? str : *save;
  if (p == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  p += std::strspn(p, delims);
  if (*p == '\0') {
    *save = nullptr;
    return nullptr;
  }
  QOR_UC* const token = p;
  p += std::strcspn(p, delims);
  if (*p == '\0') {
    *save = nullptr;
  } else {
    *p = '\0';
    *save = p + 1;
  }
  return token;
}
