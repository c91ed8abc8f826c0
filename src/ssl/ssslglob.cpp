// Process-wide state of the SSL layer.
#include "ssl/ssslxxi.h"

bool qorssl_initialised;
bool qorssl_threads_available;
THR_MTX qorssl_cache_mtx;
THR_MTX qorssl_hostlist_mtx;
bool qorssl_use_profile;
char *qorssl_dir_instance;
char *qorssl_dir_library;
uint8_t qorssl_default_blockmode = 2;
