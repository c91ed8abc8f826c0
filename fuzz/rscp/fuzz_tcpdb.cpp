// Arbitrary bytes as the database code page list that the cache reads when
// it is formatted: the file TCPDB.DAT in the current directory (first byte
// even) or the profile value "rscp/operride/TCPDB" (first byte odd), the
// rest being the content.  The start must succeed, every stored code page
// must be four bytes of the input (or the process code page when none is
// usable), at most 50 are kept, and the area must pass its quality check.
// The first 8 bytes are also read as a stored code page number.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "rscp/rscpccc.h"
#include "rscp/rscplcp.h"

namespace {

std::string h_profileValue;
bool h_useProfile = false;

void Check(bool ok) {
    if (!ok)
        std::abort();
}

// The smallest cache: each input formats one.
const char *Profile(const char *name) {
    if (std::strcmp(name, "rsts/ccc/cachesize") == 0)
        return "170000";
    return h_useProfile && std::strcmp(name, "rscp/operride/TCPDB") == 0 ? h_profileValue.c_str() : nullptr;
}

// The reader's format errors go to stderr; keep them out of the fuzzer's.
template <typename F> void Quietly(F f) {
    const int saved = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    f();
    dup2(saved, 2);
    close(null);
    close(saved);
}

bool OccursIn(const std::string &text, const char *codePage) {
    return text.find(std::string(codePage, 4)) != std::string::npos;
}

// The reader takes TCPDB.DAT from the current directory: each input is
// read in a directory of its own, and the fuzzer's directory (where it
// keeps its corpus by relative names) is current again afterwards.
char h_dir[] = "/tmp/fuzz_tcpdb.XXXXXX";
int h_home = -1;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Check(mkdtemp(h_dir) != nullptr);
    h_home = open(".", O_RDONLY | O_DIRECTORY);
    Check(h_home >= 0);
    rscpSetHook_qorgparam(Profile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    if (size >= 9)
        rscpUnderstandCodePageNumber(data + 1);
    const std::string content(reinterpret_cast<const char *>(data) + 1, size - 1);
    h_useProfile = (data[0] & 1) != 0;
    h_profileValue = content.substr(0, content.find('\0'));
    Check(chdir(h_dir) == 0);
    if (!h_useProfile) {
        FILE *file = std::fopen("TCPDB.DAT", "wb");
        Check(file != nullptr && std::fwrite(content.data(), 1, content.size(), file) == content.size());
        std::fclose(file);
    }
    rscpReturnCode_t rc = 0;
    Quietly([&] { rc = rscpi_init(~0u); });
    Check(rc == 0);
    const rscpCCC_t &area = *rscpmp;
    Check(area.db_cp_count >= 1 && area.db_cp_count <= RSCP_DB_CODE_PAGES);
    Check(area.TCPDB_count == 0 ? area.db_cp_count == 1 : area.db_cp_count == std::min<int>(area.TCPDB_count, 50));
    for (int i = 0; i < area.db_cp_count; ++i)
        Check(area.TCPDB_count == 0 ? std::memcmp(area.db_cp[i], "1100", 4) == 0
                                    : OccursIn(h_useProfile ? h_profileValue : content, area.db_cp[i]));
    long errors = 0;
    rscpqc_quality_check(nullptr, nullptr, nullptr, nullptr, 0, &errors, nullptr);
    Check(errors == 0);
    rscpf_finish(~0u);
    Check(fchdir(h_home) == 0);
    return 0;
}
