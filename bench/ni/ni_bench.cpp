// Network interface over loopback, one run each: 1 GiB raw through
// NiRawWrite/NiRawRead to a socat sink and from a socat source against
// socat to socat; framed messages of 64 KiB, 1 MiB and 16-128 bytes,
// unbuffered and buffered, against a plain-socket loop with the same
// framing, over TCP and Unix-domain sockets.  Rates in MiB/s (messages per
// second for the small ones).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ni/nibuf.h"
#include "plainframe.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kGiB = 1ull << 30;
constexpr size_t kChunk = 1 << 20;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Binds to port 0, which lets the kernel choose, and reads the choice back with getsockname. The
// socket is closed again so that socat can listen on that number. The result is in host byte
// order, as the socat command lines need it; ConnectTo converts it.
uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
    close(fd);
    return ntohs(sin.sin_port);
}

// The trailing & makes std::system return at once, possibly before socat listens. Callers have to
// allow for that: ConnectTo retries, and the socat-to-socat run sleeps first.
std::string SinkCommand(uint16_t port) {
    return "socat -u TCP-LISTEN:" + std::to_string(port) + ",reuseaddr OPEN:/dev/null &";
}

bool HaveSocat() { return std::system("command -v socat >/dev/null 2>&1") == 0; }

// A handle connected to 127.0.0.1:port once something listens there.
NITAB *ConnectTo(uint16_t port) {
    NI_NODEADDR lo = NI_ADDR_LOCAL_I4_INIT;
    // A refused connect is expected while socat is still starting. The pauses add up to 100 * 20
    // ms = 2 s, on top of the time spent in the connects themselves.
    for (int i = 0; i < 100; ++i) {
        NITAB *p = nullptr;
        if (NiIConnect(&lo, htons(port), NI_PROTO_FAM_IPv4, 2000, nullptr, &p) == QOR_O_K)
            return p;
        usleep(20000);
    }
    return nullptr;
}

// Times three transfers one after the other, each with a fresh port and a new socat listener. A
// failed step returns early, and the summary line is then not printed.
void RawFigures() {
    if (!HaveSocat()) {
        std::printf("raw: socat not installed (make bench installs it)\n");
        return;
    }
    std::vector<char> buf(kChunk, 'r');
    // To a socat sink.
    uint16_t port = FreePort();
    std::system(SinkCommand(port).c_str());
    NITAB *p = ConnectTo(port);
    if (p == nullptr)
        return;
    auto start = Clock::now();
    // 1 GiB in chunks of 1 MiB makes 1024 writes.
    for (uint64_t done = 0; done < kGiB; done += kChunk) {
        uint32_t w = 0;
        if (NiRawWrite(p->mHdl, buf.data(), static_cast<int>(kChunk), -1, &w) != QOR_O_K)
            return;
    }
    // Taken before the close, so the figure covers the write calls and not the sink's reading of
    // what is still in the socket buffers.
    double toSink = Seconds(start);
    NiCloseHandle(p->mHdl);
    // From a socat source.
    port = FreePort();
    std::string source = "head -c " + std::to_string(kGiB) +
                         " /dev/zero | socat -u - TCP-LISTEN:" + std::to_string(port) + ",reuseaddr &";
    std::system(source.c_str());
    p = ConnectTo(port);
    if (p == nullptr)
        return;
    start = Clock::now();
    uint64_t got = 0;
    uint32_t r = 0;
    // A read may bring less than a chunk, so the sizes are added up. The first code other than
    // QOR_O_K ends the loop, which is also how the end of the source's data is met.
    while (NiRawRead(p->mHdl, buf.data(), static_cast<int>(kChunk), -1, &r) == QOR_O_K)
        got += r;
    double fromSource = Seconds(start);
    NiCloseHandle(p->mHdl);
    // socat to socat.
    port = FreePort();
    std::system(SinkCommand(port).c_str());
    // The sending socat connects without retrying, so the sink gets 200 ms to start listening,
    // outside the timed part.
    usleep(200000);
    start = Clock::now();
    std::string pipe =
        "head -c " + std::to_string(kGiB) + " /dev/zero | socat -u - TCP:127.0.0.1:" + std::to_string(port);
    // Without a trailing & this waits for the pipeline to end, so the time includes starting the
    // shell, head and socat.
    std::system(pipe.c_str());
    double socat = Seconds(start);
    // 1 GiB is 1024 MiB, hence 1024 / seconds. The read figure uses the bytes that really arrived.
    std::printf("raw 1 GiB TCP: NiRawWrite to socat %.0f MiB/s, NiRawRead from socat %.0f MiB/s (%llu bytes), "
                "socat to socat %.0f MiB/s\n",
                1024 / toSink, got / 1048576.0 / fromSource, static_cast<unsigned long long>(got), 1024 / socat);
}

// ---- Framed messages ----

// The plain loop reads the prefix, then the data.
uint32_t PlainRecv(int fd, char *buf) {
    // The prefix is a 4-byte length in network byte order. The buffer must hold the largest
    // message, as the length is not compared with its size; Framed allocates it that way.
    uint32_t be = 0;
    ReadAll(fd, &be, 4);
    uint32_t len = ntohl(be);
    ReadAll(fd, buf, len);
    return len;
}

// A connected pair of descriptors: TCP over loopback or a Unix-domain pair.
bool Pair(bool tcp, int fds[2]) {
    if (!tcp)
        return socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0;
    int lis = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    bind(lis, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
    listen(lis, 1);
    getsockname(lis, reinterpret_cast<sockaddr *>(&sin), &len);
    fds[0] = socket(AF_INET, SOCK_STREAM, 0);
    // One thread can do both ends, because the kernel completes the connect into the listen queue
    // before accept is called.
    if (connect(fds[0], reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0)
        return false;
    fds[1] = accept(lis, nullptr, nullptr);
    close(lis);
    int one = 1;
    // With Nagle's algorithm on, small frames could be held back until earlier data is
    // acknowledged, and the small-message figures would show that delay.
    setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fds[1], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fds[1] >= 0;
}

// Puts an already connected descriptor into a new NI handle, so that the NI paths run over the
// same kind of socket as the plain loop. The socket is filled in before the state is set to
// connected, and buffering is set up last. Framed then closes the descriptor through the handle.
NITAB *Wrap(int fd, bool tcp, bool buffered) {
    NITAB *p = nullptr;
    NiICreateHandle(&p, NI_INITIAL_CON, nullptr);
    p->con.mSocket = SI_SOCK{fd, tcp ? SI_AF_INET : SI_AF_UNIX, SI_SOCK_STREAM, 0};
    NiISetStat(p, NI_CONNECTED, "bench");
    if (buffered)
        NiBufIHdlInit(p);
    return p;
}

enum class Kind { PLAIN, NI, NIBUF };

// Seconds for count messages of the given sizes from one end to the other.
double Framed(Kind kind, bool tcp, const std::vector<uint32_t> &sizes) {
    // Returns -1 when no pair can be made. Both buffers are sized once for the largest message,
    // before the clock starts.
    int fds[2];
    if (!Pair(tcp, fds))
        return -1;
    uint32_t most = 0;
    for (uint32_t s : sizes)
        most = s > most ? s : most;
    std::vector<char> out(most, 'f');
    std::vector<char> in(most);
    NITAB *a = kind == Kind::PLAIN ? nullptr : Wrap(fds[0], tcp, kind == Kind::NIBUF);
    NITAB *b = kind == Kind::PLAIN ? nullptr : Wrap(fds[1], tcp, kind == Kind::NIBUF);
    auto start = Clock::now();
    // The writer needs its own thread: a single thread that sent everything first would block as
    // soon as the socket buffers were full, with nobody reading.
    std::thread writer([&] {
        for (uint32_t s : sizes) {
            if (kind == Kind::PLAIN) {
                SendFrame(fds[0], out.data(), s);
            } else if (kind == Kind::NI) {
                uint32_t w = 0;
                NiWrite(a->mHdl, out.data(), static_cast<int>(s), -1, &w);
            } else {
                // On this path the allocation and the copy of the payload are part of the timed
                // work, while the other two send straight from out.
                NIBUFFER *m = nullptr;
                NiBufAlloc(&m, static_cast<int>(s), nullptr);
                std::memcpy(m->data, out.data(), s);
                m->len = s;
                NiBufSend(a->mHdl, &m, -1);
                NiBufFree(&m);
            }
        }
    });
    // Exactly one receive for each message sent; the framing keeps the message boundaries, so both
    // loops end after sizes.size() messages.
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (kind == Kind::PLAIN) {
            PlainRecv(fds[1], in.data());
        } else if (kind == Kind::NI) {
            uint32_t r = 0;
            NiRead(b->mHdl, in.data(), static_cast<int>(most), -1, &r);
        } else {
            NIBUFFER *m = nullptr;
            NiBufReceive(b->mHdl, &m, -1);
            NiBufFree(&m);
        }
    }
    // The join comes before the closing because the writer still uses fds and a.
    writer.join();
    double seconds = Seconds(start);
    if (kind == Kind::PLAIN) {
        close(fds[0]);
        close(fds[1]);
    } else {
        NiCloseHandle(a->mHdl);
        NiCloseHandle(b->mHdl);
    }
    return seconds;
}

void FramedFigures() {
    std::mt19937 gen(5);
    std::vector<uint32_t> small(1000000);
    // gen() % 113 gives 0 to 112, so the sizes run from 16 to 128 bytes, about 72 on average. The
    // fixed seed repeats the same sizes on every run.
    for (uint32_t &s : small)
        s = 16 + gen() % 113;
    // The first two loads carry 1 GiB each (16384 * 64 KiB and 1024 * 1 MiB); the small one
    // carries only about 69 MiB, so its time is mostly cost per message.
    const struct {
        const char *name;
        std::vector<uint32_t> sizes;
    } loads[] = {{"64 KiB", std::vector<uint32_t>(16384, 65536)},
                 {"1 MiB", std::vector<uint32_t>(1024, 1 << 20)},
                 {"10^6 of 16-128 B", small}};
    for (bool tcp : {true, false}) {
        for (const auto &load : loads) {
            double plain = Framed(Kind::PLAIN, tcp, load.sizes);
            double ni = Framed(Kind::NI, tcp, load.sizes);
            double buf = Framed(Kind::NIBUF, tcp, load.sizes);
            uint64_t bytes = 0;
            for (uint32_t s : load.sizes)
                bytes += s;
            double mib = bytes / 1048576.0;
            // The figures in brackets divide the plain time by the NI time: 0.80 means that NI
            // reaches 80 percent of the plain loop's rate.
            std::printf("framed %-17s %s: plain %7.0f MiB/s, NiWrite/NiRead %7.0f MiB/s (%.2f), "
                        "NiBufSend/NiBufReceive %7.0f MiB/s (%.2f)\n",
                        load.name, tcp ? "TCP" : "UDS", mib / plain, mib / ni, plain / ni, mib / buf, plain / buf);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    if (NiInit() != QOR_O_K)
        return 1;
    // With no argument, or with another word, both flags stay false and both parts run.
    bool rawOnly = argc > 1 && std::strcmp(argv[1], "raw") == 0;
    bool framedOnly = argc > 1 && std::strcmp(argv[1], "framed") == 0;
    if (!framedOnly)
        RawFigures();
    if (!rawOnly)
        FramedFigures();
    NiExit();
    return 0;
}
