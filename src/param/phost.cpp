// What the command-line start learns about the host: its names, the number
// of processors in the processor list, and the physical memory.
#include <netdb.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "param/qorparam_internal.h"
#include "text/sbconv.h"

// Gathers host facts as text, each with its own fallback: the processor count stays "1" and the
// memory "256" when their source cannot be read. The host name and domain go to buffers declared
// elsewhere. read_domain joins the short name left by read_host_name to the domain, so
// read_host_name has to run first.
char processor_count_text[HOST_FACT_MAX] = "1";
char memory_mb_text[HOST_FACT_MAX] = "256";

namespace {
constexpr std::size_t FULL_HOST_MAX = 255;
constexpr std::size_t HOST_TEXT_MAX = 500;
constexpr std::size_t CPUINFO_READ = 512;

char full_host_name[FULL_HOST_MAX];

// The domain of the canonical name of this host; false when the name
// cannot be asked for (the domain keeps its text).
bool canonical_domain(char *domain) {
    char name[HOST_TEXT_MAX];
    if (gethostname(name, sizeof name) != 0) {
        std::printf("Hostname could not be setted: %s.\n", std::strerror(errno));
        return false;
    }
    // POSIX leaves open whether a cut name is terminated, so the last byte is set by hand.
    name[sizeof name - 1] = 0;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) == 0 && found) {
        // The lookup result overwrites name, so the domain below comes from the resolved name; if
        // getaddrinfo fails, it comes from the plain host name.
        int rc = getnameinfo(found->ai_addr, found->ai_addrlen, name, sizeof name, nullptr, 0, 0);
        freeaddrinfo(found);
        if (rc != 0) {
            std::fprintf(stderr, "Hostname could not be setted: %s.\n", gai_strerror(rc));
            domain[0] = 0;
            return true;
        }
    }
    char converted[HOST_TEXT_MAX];
    A7sToUcs(converted, name);
    const char *dot = std::strchr(converted, '.');
    copy_cut(domain, HOST_TEXT_MAX, dot ? dot + 1 : "");
    return true;
}
} // namespace

void read_host_name() {
    if (gethostname(full_host_name, sizeof full_host_name) != 0) {
        full_host_name[0] = 0;
        std::perror("qorparam: gethostname() failed");
    }
    full_host_name[sizeof full_host_name - 1] = 0;
    // The short name ends at the first dot: "app1.example.com" gives 4 and so "app1"; a name
    // without a dot is kept whole.
    std::size_t len = std::strcspn(full_host_name, ".");
    std::snprintf(localhost_text, HOST_TEXT_MAX, "%.*s", static_cast<int>(len), full_host_name);
}

void read_processor_list(const char *path) {
    FILE *f = std::fopen(path, "r");
    if (!f)
        return;
    char line[CPUINFO_READ];
    while (std::fgets(line, sizeof line, f)) {
        const char *colon = std::strstr(line, ": ");
        // Processor numbers start at 0 and each matching line overwrites the text, so the last one
        // decides: "processor : 7" gives "8".
        if (std::strncmp(line, "processor", 9) == 0 && colon && std::strlen(colon + 2) >= 2)
            std::snprintf(processor_count_text, sizeof processor_count_text, "%ld", std::atol(colon + 2) + 1);
    }
    std::fclose(f);
}

void read_memory() {
    struct sysinfo info;
    if (sysinfo(&info) == 0)
        std::snprintf(memory_mb_text, sizeof memory_mb_text, "%lld",
                      static_cast<long long>((static_cast<unsigned long long>(info.totalram) * info.mem_unit) >> 20));
}

void read_domain() {
    canonical_domain(fqdn_text);
    // An empty domain must not leave a trailing dot, so the full name is then just the short one.
    if (fqdn_text[0])
        std::snprintf(localhostfull_text, HOST_TEXT_MAX, "%s.%s", localhost_text, fqdn_text);
    else
        copy_cut(localhostfull_text, HOST_TEXT_MAX, localhost_text);
}
