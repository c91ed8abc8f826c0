// Per-thread results of the replaced C library functions, also for calls
// made from a shared library loaded at run time.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <arpa/inet.h>
#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>

#include "base/thr/thrglob.h"
#include "support/rerun.h"
#include "support/scratch.h"
#include "support/treepath.h"

namespace {

// This is what rand_r gives first for a seed of 1. The tests check it against rand_r itself, then
// expect it as the first rand() of a new thread that has not called srand.
constexpr int kFirstRandOfEveryThread = 476707713;

// The join comes before the return, so the result is complete when it is read. The thread has
// ended by then, so a pointer into its per-thread data is compared by the callers and not
// followed.
template <class Fn> auto OnNewThread(Fn fn) {
    decltype(fn()) result{};
    std::thread([&] { result = fn(); }).join();
    return result;
}

TEST(ThrGlobThreads, TimeResultsArePerThread) {
    // 365 days of 86400 seconds make 31536000, which is midnight UTC on 1 January 1971, because
    // 1970 was no leap year.
    time_t t = 86400 * 365;
    tm *mine = localtime(&t);
    ASSERT_NE(mine, nullptr);
    time_t later = t + 3600;
    EXPECT_EQ(localtime(&later), mine) << "one buffer per thread";
    // The record was filled with hour 0. It reads 1 because the call for the later time wrote over
    // the same record.
    EXPECT_EQ(mine->tm_hour, 1);
    tm *theirs = OnNewThread([&] { return localtime(&t); });
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(mine->tm_hour, 1) << "another thread's call leaves ours alone";
    EXPECT_NE(OnNewThread([&] { return gmtime(&t); }), gmtime(&t));
    EXPECT_STREQ(asctime(gmtime(&t)), "Fri Jan  1 00:00:00 1971\n");
    EXPECT_STREQ(ctime(&t), "Fri Jan  1 00:00:00 1971\n"); // the tests run with TZ=UTC
}

TEST(ThrGlobThreads, RandStartsFromSeedOneInEveryThread) {
    // rand_r keeps its state in the caller's variable, so the expected sequence is computed
    // without touching this thread's own rand state.
    unsigned seed = 1;
    EXPECT_EQ(rand_r(&seed), kFirstRandOfEveryThread);
    int second = rand_r(&seed);
    // The threads run one after another. With one state for the whole process the second of them
    // would go on with the third number instead of starting again.
    for (int i = 0; i < 3; ++i) {
        auto firstTwo = OnNewThread([] {
            // The first draw has its own statement because the order in which function arguments
            // are evaluated is unspecified, and two calls inside make_pair could swap the results.
            int a = rand();
            return std::make_pair(a, rand());
        });
        EXPECT_EQ(firstTwo.first, kFirstRandOfEveryThread);
        EXPECT_EQ(firstTwo.second, second);
    }
    int afterSrand = OnNewThread([] {
        srand(7);
        return rand();
    });
    unsigned seven = 7;
    EXPECT_EQ(afterSrand, rand_r(&seven));
    EXPECT_EQ(OnNewThread([] { return rand(); }), kFirstRandOfEveryThread) << "srand stays in its thread";
}

TEST(ThrGlob, StrtokWalksAndRestarts) {
    // strtok writes terminators into the text, so this must be a writable array. The leading
    // blanks and the double blank must not produce empty tokens.
    char text[] = "  a bb  ccc ";
    EXPECT_STREQ(strtok(text, " "), "a");
    EXPECT_STREQ(strtok(nullptr, " "), "bb");
    char other[] = "x y";
    // "ccc" has not been fetched yet. Passing a new text drops the rest of the old one.
    EXPECT_STREQ(strtok(other, " "), "x") << "a new text restarts";
    EXPECT_STREQ(strtok(nullptr, " "), "y");
    EXPECT_EQ(strtok(nullptr, " "), nullptr);
}

TEST(ThrGlob, UserLookUpsMatchTheReentrantCalls) {
    passwd *root = getpwnam("root");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->pw_name, "root");
    EXPECT_EQ(root->pw_uid, 0u);
    passwd *byUid = getpwuid(0);
    ASSERT_NE(byUid, nullptr);
    EXPECT_STREQ(byUid->pw_dir, root->pw_dir);
    EXPECT_NE(byUid, root) << "each function has its own record";
    // This second getpwnam may reuse the record that root points to, so root is not read after it.
    EXPECT_EQ(getpwnam("no-such-user-qorkab"), nullptr);
    group *gr = getgrgid(0);
    ASSERT_NE(gr, nullptr);
    EXPECT_EQ(gr->gr_gid, 0u);
    // -1 is not a valid descriptor. errno is checked straight afterwards, before another call
    // could change it.
    EXPECT_EQ(ttyname(-1), nullptr);
    EXPECT_EQ(errno, EBADF);
}

TEST(ThrGlob, Readdir64ListsEveryName) {
    testsupport::ScratchDir dir;
    dir.Write("one", "1");
    dir.Write("two", "2");
    DIR *d = opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    // The order of directory entries is unspecified, so the names go into a set and are compared
    // as a whole.
    std::set<std::string> names;
    while (dirent64 *e = readdir64(d)) {
        // The entry belongs to the stream and the next readdir64 may overwrite it, so the name is
        // copied here.
        names.insert(e->d_name);
    }
    closedir(d);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "two"}));
}

TEST(ThrGlob, StrErrorTexts) {
    char buf[64];
    // In the second case the text needs 26 bytes with its terminator and only 10 are given. The
    // notice is then cut to "(2) - err", which is nine characters and the terminator.
    const struct {
        int err, size;
        const char *text;
    } cases[] = {
        {ENOENT, 64, "No such file or directory"},
        {ENOENT, 10, "(2) - err"}, // too long: the notice, cut to the size
        {100000, 64, "(100000) - illegal errno"},
    };
    for (const auto &c : cases) {
        // The filler holds no zero byte, so a terminator found by the text comparison was written
        // by this call.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(ThrStrError(c.err, buf, c.size), buf);
        EXPECT_STREQ(buf, c.text) << c.err << " " << c.size;
    }
    // With size 0 there is no room even for a terminator, so the result is null and not buf.
    EXPECT_EQ(ThrStrError(ENOENT, buf, 0), nullptr);
    char *save = nullptr;
    // Cleared first, so that EINVAL can come only from continuing a walk that has neither a text
    // nor a saved position.
    errno = 0;
    EXPECT_EQ(ThrStrtok(nullptr, " ", &save), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

// A library loaded later binds its calls to the per-thread functions: its
// rand continues the calling thread's sequence and its localtime returns
// the calling thread's record.
TEST(ThrGlobThreads, ASharedLibraryLoadedLaterGetsThePerThreadResults) {
    // RTLD_NOW resolves the library's functions while loading, so a missing one fails here with a
    // dlerror text and not at a later call.
    void *lib = dlopen(testsupport::TreePath(LIBC_PROBE_PATH).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto probeRand = reinterpret_cast<int (*)()>(dlsym(lib, "probe_rand"));
    auto probeLocaltime = reinterpret_cast<tm *(*)(const time_t *)>(dlsym(lib, "probe_localtime"));
    auto probeStrtok = reinterpret_cast<char *(*)(char *, const char *)>(dlsym(lib, "probe_strtok"));
    ASSERT_TRUE(probeRand && probeLocaltime && probeStrtok);

    unsigned seed = 1;
    int first = rand_r(&seed), second = rand_r(&seed);
    // A new thread starts the sequence at seed 1, whatever this thread has drawn before. The
    // library takes the first number and the program the second, which shows that both use one
    // state.
    auto fromLib = OnNewThread([&] {
        int a = probeRand();
        int b = rand();
        return std::make_pair(a, b);
    });
    EXPECT_EQ(fromLib.first, first);
    EXPECT_EQ(fromLib.second, second);

    time_t t = 0;
    EXPECT_EQ(probeLocaltime(&t), localtime(&t));
    EXPECT_NE(OnNewThread([&] { return probeLocaltime(&t); }), localtime(&t));
    char text[] = "p q";
    EXPECT_STREQ(probeStrtok(text, " "), "p");
    EXPECT_STREQ(strtok(nullptr, " "), "q") << "one save pointer per thread, whoever calls";
    dlclose(lib);
}

} // namespace

namespace {

// The C library's own function of that name, behind our replacement.
template <class Fn> Fn Libc(const char *name) { return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name)); }

// Turns a record into text, so that two lookups can be compared by content though their pointers
// differ, and two absent entries compare as equal.
std::string PasswdText(const passwd *p) {
    return p == nullptr ? "null"
                        : std::string(p->pw_name) + ":" + std::to_string(p->pw_uid) + ":" + std::to_string(p->pw_gid) +
                              ":" + p->pw_dir + ":" + p->pw_shell;
}

std::string GroupText(const group *g) {
    if (g == nullptr) {
        return "null";
    }
    std::string text = std::string(g->gr_name) + ":" + std::to_string(g->gr_gid);
    // The member list ends with a null pointer. Members are appended in the order found, so a
    // different order counts as a difference.
    for (char **m = g->gr_mem; *m != nullptr; ++m) {
        text += std::string(",") + *m;
    }
    return text;
}

std::string HostText(const hostent *h) {
    if (h == nullptr) {
        return "null";
    }
    std::string text = std::string(h->h_name) + "/" + std::to_string(h->h_addrtype);
    for (char **a = h->h_addr_list; *a != nullptr; ++a) {
        text += "/" + std::string(*a, static_cast<std::size_t>(h->h_length));
    }
    return text;
}

// Our gethostbyname against the C library's, for each name.
void ExpectSameHosts(std::initializer_list<const char *> hosts) {
    auto hostByName = Libc<hostent *(*)(const char *)>("gethostbyname");
    ASSERT_TRUE(hostByName);
    for (const char *host : hosts) {
        std::string ours = HostText(gethostbyname(host));
        // Saved at once, because the C library's own lookup below may set h_errno again.
        int ourErr = h_errno;
        std::string theirs = HostText(hostByName(host));
        EXPECT_EQ(ours, theirs) << host;
        if (theirs == "null") {
            EXPECT_EQ(ourErr, h_errno) << host; // the reason of a failure, too
        }
    }
}

// The port stays in network byte order as the record holds it; on a little-endian machine port 22
// appears as 5632.
std::string ServText(const servent *s) {
    return s == nullptr ? "null" : std::string(s->s_name) + "/" + std::to_string(s->s_port) + "/" + s->s_proto;
}

} // namespace

// The C library's own functions are the oracle: each replacement gives the
// same result for present and absent entries.
TEST(ThrGlob, ResultsEqualTheCLibrarysOwn) {
    auto pwnam = Libc<passwd *(*)(const char *)>("getpwnam");
    auto pwuid = Libc<passwd *(*)(uid_t)>("getpwuid");
    auto grnam = Libc<group *(*)(const char *)>("getgrnam");
    auto grgid = Libc<group *(*)(gid_t)>("getgrgid");
    auto servByName = Libc<servent *(*)(const char *, const char *)>("getservbyname");
    auto servByPort = Libc<servent *(*)(int, const char *)>("getservbyport");
    auto libcLocaltime = Libc<tm *(*)(const time_t *)>("localtime");
    auto libcAsctime = Libc<char *(*)(const tm *)>("asctime");
    ASSERT_TRUE(pwnam && pwuid && grnam && grgid && servByName && servByPort && libcLocaltime && libcAsctime);
    // If the lookup returned the replacement itself, the comparisons below would compare it with
    // itself and could not fail.
    ASSERT_NE(pwnam, &getpwnam) << "the oracle must be the C library's function";

    // An entry need not exist on the machine: then both sides must give "null".
    for (const char *name : {"root", "nobody", "no-such-user-qorkab"}) {
        EXPECT_EQ(PasswdText(getpwnam(name)), PasswdText(pwnam(name))) << name;
        EXPECT_EQ(GroupText(getgrnam(name)), GroupText(grnam(name))) << name;
    }
    for (unsigned id : {0u, 65534u, 4000000u}) {
        EXPECT_EQ(PasswdText(getpwuid(id)), PasswdText(pwuid(id))) << id;
        EXPECT_EQ(GroupText(getgrgid(id)), GroupText(grgid(id))) << id;
    }
    ExpectSameHosts({"localhost", "127.0.0.1"});
    for (const char *service : {"ssh", "http", "no-such-service"}) {
        EXPECT_EQ(ServText(getservbyname(service, "tcp")), ServText(servByName(service, "tcp"))) << service;
    }
    EXPECT_EQ(ServText(getservbyport(htons(22), "tcp")), ServText(servByPort(htons(22), "tcp")));
    // The epoch, the leap day 29 February 2000, and a time in May 2033.
    for (time_t t : {time_t{0}, time_t{951782400}, time_t{2000000000}}) {
        std::string ours = asctime(localtime(&t));
        EXPECT_EQ(ours, libcAsctime(libcLocaltime(&t))) << t;
    }
}

TEST(ThrGlob, UnknownHostEqualsTheCLibrarysOwn) {
    QOR_TEST_IN_LOOPBACK_NETWORK(); // the unknown name must reach no resolver
    // The .invalid domain is reserved and does not resolve, so this compares the failure path,
    // including h_errno.
    ExpectSameHosts({"no-such-host.invalid"});
}
