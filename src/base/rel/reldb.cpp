// reldb.cpp - the database layer of a program without a database: it
// describes itself as empty and refuses every request.  Also the host name.
#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>

#include "base/rel/rel_internal.h"
#include "text/rfbfmt.h"
#include "text/rfbstr.h"

namespace {

// Describes a database layer that has nothing behind it, and looks up the host name. db_describe
// refills one static description on every call, so its earlier results change too; DbSlControl
// copies the type name out of it. The two query functions ignore their arguments and return -1.
constexpr int kRefused = -1;
constexpr const char *kDbTypeVariable = "dbms_type";
constexpr const char *kUnknownHost = "???";
constexpr const char *const kNoServers[] = {nullptr};

DbDescription description;

} // namespace

const DbDescription *db_describe() {
    // Clearing everything also leaves patches null and patchCount 0.
    description = DbDescription{};
    description.clientLibrary = "";
    description.servers = kNoServers;
    description.layerVersion = "";
    const char *type = std::getenv(kDbTypeVariable);
    if (type != nullptr) {
        constexpr int width = static_cast<int>(REL_DB_NAME_LEN);
        // The name is padded or cut to 32 characters: MEM is followed by 29 blanks.
        snprintf_sRFB(description.name, sizeof description.name, "%-*.*s", width, width, type);
    }
    return &description;
}

int DbSlControl(int /*request*/, char *buffer) {
    const DbDescription *db = db_describe();
    // Without the variable the buffer stays untouched, so the caller must have initialised it.
    if (db->name[0] != '\0')
        strcpy_sRFB(buffer, REL_DB_NAME_LEN + 1, db->name);
    return 1;
}

int db_dsql2(...) { return kRefused; }

int db_rtab0(...) { return kRefused; }

void QorRelSetHostname(char *buffer, int size) {
    if (buffer == nullptr || size < 1)
        return;
    struct utsname names;
    const char *host = uname(&names) == 0 ? names.nodename : kUnknownHost;
    strncpy_sRFB(buffer, static_cast<size_t>(size), host, static_cast<size_t>(size) - 1);
}
