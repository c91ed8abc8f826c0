// A shared library of its own, loaded at run time by the tests, that calls
// C library functions which the base library replaces with per-thread ones.
#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" int probe_rand() { return rand(); }

extern "C" tm *probe_localtime(const time_t *t) { return localtime(t); }

extern "C" char *probe_strtok(char *text, const char *delims) { return strtok(text, delims); }
