// Digests 1 GiB (or the given number of GiB) in 64 KiB pieces through each
// algorithm of the manifest library, and prints MB/s beside openssl's EVP
// digest of the same algorithm ("openssl speed -evp" on 64 KiB blocks, run
// from this program) and their ratio.  SHA-256 is also compared with
// sha256sum fed the same bytes through a pipe, SHA-1 and SHA-256 with their
// portable block functions, and CRC-32 with the archive's CRC kernel called
// directly and with zlib's crc32.  Memory stays one piece.
//
// Usage: smf_digest_bench [GiB]
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cs/cscrc32.h"
#include "smf/hadigest.h"
#include "smf/hasha_internal.h"

namespace {

constexpr std::size_t PIECE = 64 * 1024;

double Seconds(const std::function<void()> &run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double MBps(double bytes, double seconds) { return bytes / seconds / 1e6; }

double OursMBps(HaAlgId alg, const std::vector<uint8_t> &piece, std::size_t pieces) {
    HaContextType ctx;
    const double s = Seconds([&] {
        haInit(&ctx, alg);
        for (std::size_t i = 0; i < pieces; ++i) {
            haUpdate(&ctx, piece.data(), PIECE);
        }
        haFinal(&ctx);
    });
    return MBps(static_cast<double>(pieces) * PIECE, s);
}

// openssl's machine-readable line "+F:<n>:<name>:<bytes per second>"; 0 when
// openssl cannot be run.
double OpensslMBps(const char *name) {
    const std::string command = std::string("openssl speed -evp ") + name + " -bytes 65536 -seconds 3 -mr 2>/dev/null";
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return 0;
    }
    double rate = 0;
    char line[512];
    while (fgets(line, sizeof line, p) != nullptr) {
        if (std::strncmp(line, "+F:", 3) == 0) {
            const char *last = std::strrchr(line, ':');
            rate = std::atof(last + 1) / 1e6;
        }
    }
    pclose(p);
    return rate;
}

double Sha256sumMBps(const std::vector<uint8_t> &piece, std::size_t pieces) {
    FILE *p = nullptr;
    const double s = Seconds([&] {
        p = popen("sha256sum > /dev/null", "w");
        for (std::size_t i = 0; p != nullptr && i < pieces; ++i) {
            fwrite(piece.data(), 1, PIECE, p);
        }
        if (p != nullptr) {
            pclose(p);
        }
    });
    return p == nullptr ? 0 : MBps(static_cast<double>(pieces) * PIECE, s);
}

double CrcMBps(const std::function<void(const uint8_t *)> &update, const std::vector<uint8_t> &piece,
               std::size_t pieces) {
    const double s = Seconds([&] {
        for (std::size_t i = 0; i < pieces; ++i) {
            update(piece.data());
        }
    });
    return MBps(static_cast<double>(pieces) * PIECE, s);
}

void Row(const char *name, double ours, const char *peer, double theirs) {
    if (theirs > 0) {
        std::printf("%-18s %9.0f MB/s   %-16s %9.0f MB/s   ratio %.2f\n", name, ours, peer, theirs, ours / theirs);
    } else {
        std::printf("%-18s %9.0f MB/s   %-16s (not available)\n", name, ours, peer);
    }
}

} // namespace

int main(int argc, char **argv) {
    const double gib = argc > 1 ? std::atof(argv[1]) : 1.0;
    const auto pieces = static_cast<std::size_t>(gib * 1024 * 1024 * 1024 / PIECE);
    std::vector<uint8_t> piece(PIECE);
    std::mt19937 gen(1);
    for (uint8_t &b : piece) {
        b = static_cast<uint8_t>(gen());
    }
    std::printf("%zu pieces of %zu bytes per algorithm; SHA instructions: %s\n", pieces, PIECE,
                HaCpuHasShaNi() ? "yes" : "no");

    struct Algorithm {
        HaAlgId id;
        const char *name;
        const char *evp;
    } const algorithms[] = {
        {HA_MD5, "MD5", "md5"},           {HA_SHA1, "SHA-1", "sha1"},       {HA_SHA256, "SHA-256", "sha256"},
        {HA_SHA384, "SHA-384", "sha384"}, {HA_SHA512, "SHA-512", "sha512"},
    };
    for (const Algorithm &a : algorithms) {
        Row(a.name, OursMBps(a.id, piece, pieces), "openssl", OpensslMBps(a.evp));
    }

    const double sha256 = OursMBps(HA_SHA256, piece, pieces);
    Row("SHA-256", sha256, "sha256sum", Sha256sumMBps(piece, pieces));
    struct Slot {
        std::atomic<HaShaBlocksFn> &slot;
        HaShaBlocksFn portable;
        HaAlgId id;
        const char *name;
        const char *chosenName;
    } const slots[] = {
        {haSha1Blocks, HaSha1BlocksPortable, HA_SHA1, "SHA-1 portable", "SHA-1 chosen"},
        {haSha256Blocks, HaSha256BlocksPortable, HA_SHA256, "SHA-256 portable", "SHA-256 chosen"},
    };
    for (const Slot &s : slots) {
        const double chosen = OursMBps(s.id, piece, pieces);
        const HaShaBlocksFn fn = s.slot.load();
        s.slot = s.portable;
        Row(s.name, OursMBps(s.id, piece, pieces), s.chosenName, chosen);
        s.slot = fn;
    }

    const double crc = OursMBps(HA_CRC32, piece, pieces);
    uint32_t reg = CRC32_INIT;
    Row("CRC-32", crc, "archive CRC", CrcMBps([&](const uint8_t *p) { reg = CRC32Buf(reg, p, PIECE); }, piece, pieces));
    uLong z = crc32(0, nullptr, 0);
    Row("CRC-32", crc, "zlib crc32", CrcMBps([&](const uint8_t *p) { z = crc32(z, p, PIECE); }, piece, pieces));
    // Printing the results keeps the loops from being optimised away.
    std::printf("(CRC-32 of the input: archive %08X, zlib %08lX)\n", ~reg, z);
    return 0;
}
