// Address texts against python3's ipaddress module: random IPv4 and IPv6
// addresses and prefixes in their standard text forms parse to the bytes
// python gives, address texts equal python's, and masked comparison agrees
// with "address in network".
#include <cstdio>
#include <sstream>
#include <string>

#include "ni/ni_support.h"

namespace {

// Lines "P text addr-hex prefix", "T addr-hex text" and
// "M addr-hex net-hex prefix in-net"; IPv4 as mapped IPv6, IPv4 prefixes
// plus 96.
const char *kOracle = R"(
import ipaddress, random, socket
rnd = random.Random(36)
def mapped(a): return ipaddress.IPv6Address(b'\0' * 10 + b'\xff\xff' + a.packed)
def rand6():
    # Runs of zero groups, small and full groups, so that "::" appears.
    g = [rnd.choice([0, 0, 0, rnd.getrandbits(4), rnd.getrandbits(16)]) for _ in range(8)]
    return ipaddress.IPv6Address(b''.join(x.to_bytes(2, 'big') for x in g))
for _ in range(3000):
    if rnd.random() < 0.5:
        a = ipaddress.IPv4Address(rnd.getrandbits(32)); m = mapped(a); p = rnd.randint(0, 32)
        if rnd.random() < 0.5: print('P', a, m.packed.hex(), 128)
        else: print('P', '%s/%d' % (a, p), m.packed.hex(), 96 + p)
        print('P', '::ffff:%s' % a, m.packed.hex(), 128)
        print('T', m.packed.hex(), a)
        net = ipaddress.IPv4Network('%s/%d' % (a, p), strict=False)
        b = ipaddress.IPv4Address(int(net.network_address) | rnd.getrandbits(32 - p)) if rnd.random() < 0.5 \
            else ipaddress.IPv4Address(rnd.getrandbits(32))
        print('M', mapped(b).packed.hex(), m.packed.hex(), 96 + p, int(b in net))
    else:
        a = rand6(); p = rnd.randint(0, 128)
        text = a.compressed if rnd.random() < 0.7 else a.exploded
        if rnd.random() < 0.5: print('P', text, a.packed.hex(), 128)
        else: print('P', '%s/%d' % (text, p), a.packed.hex(), p)
        if not a.ipv4_mapped: print('T', a.packed.hex(), socket.inet_ntop(socket.AF_INET6, a.packed))
        net = ipaddress.IPv6Network('%s/%d' % (a, p), strict=False)
        b = ipaddress.IPv6Address(int(net.network_address) | rnd.getrandbits(128 - p)) if rnd.random() < 0.5 \
            else rand6()
        print('M', b.packed.hex(), a.packed.hex(), p, int(b in net))
)";

// Digits 2*i and 2*i+1 make byte i, so "ffff" at digits 20 to 23 fills bytes 10 and 11, the mark
// of a mapped IPv4 address. A field short of a whole byte makes substr or stoi throw.
NI_NODEADDR FromHex(const std::string &hex) {
    NI_NODEADDR a{};
    for (int i = 0; i < 16; ++i)
        a.addr[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return a;
}

// Sets bits from the highest of byte 0 downwards: 10 gives ff c0 and then zeros, 0 leaves the mask
// empty. The count must not pass 128, or the loop writes beyond the 16 bytes.
NI_NODEADDR PrefixMask(int bits) {
    NI_NODEADDR m{};
    for (int bit = 0; bit < bits; ++bit)
        m.addr[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
    return m;
}

using nitest::Same;

// Returns the script's whole output, or an empty string when the pipe can't be opened or the
// command fails, which the test takes as a reason to skip. The directory object stays in scope
// until the pipe is closed, since python reads the script from there.
std::string RunOracle() {
    testsupport::ScratchDir dir;
    dir.Write("oracle.py", kOracle);
    std::string out;
    FILE *p = popen(("python3 " + (dir / "oracle.py") + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose waits for the command and gives its status. Anything but 0 drops what was read, so a
    // script that stops halfway isn't taken for a full run.
    return pclose(p) == 0 ? out : std::string();
}

TEST(NiAddrOracle, ParseTextAndMatchAgreeWithPython) {
    std::string lines = RunOracle();
    if (lines.empty())
        GTEST_SKIP() << "python3 with ipaddress not available";
    std::istringstream in(lines);
    std::string kind;
    int parsed = 0, texts = 0, matches = 0;
    while (in >> kind) {
        if (kind == "P") {
            std::string text, hex;
            int prefix;
            in >> text >> hex >> prefix;
            NI_NODEADDR addr, mask;
            ASSERT_EQ(NiStrToAddrMask(text.c_str(), &addr, &mask, nullptr), QOR_O_K)
                << text << ": " << ErrGetFld(ERR_FLD_DETAIL);
            EXPECT_TRUE(Same(addr, FromHex(hex))) << text;
            // The prefix is already on the 128-bit scale: a text ending in "/8" after an IPv4
            // address comes with 104.
            EXPECT_TRUE(Same(mask, PrefixMask(prefix))) << text;
            ++parsed;
        } else if (kind == "T") {
            std::string hex, want;
            in >> hex >> want;
            NI_NODEADDR a = FromHex(hex);
            char buf[NI_NODEADDR_STR_LEN];
            ASSERT_EQ(NiAddrToStr(&a, buf, sizeof buf, 1), QOR_O_K);
            EXPECT_EQ(std::string(buf), want);
            ++texts;
        } else {
            std::string addrHex, netHex;
            int prefix, inNet;
            in >> addrHex >> netHex >> prefix >> inNet;
            NI_NODEADDR a = FromHex(addrHex), net = FromHex(netHex), mask = PrefixMask(prefix);
            // netHex is the address the network was built from, host bits included, so the results
            // agree only if the mask is applied to the net side too. The return value must be
            // exactly 0 or 1.
            EXPECT_EQ(NiAddrMatch(&a, &net, &mask), inNet) << addrHex << " " << netHex << "/" << prefix;
            ++matches;
        }
    }
    // Each of the 3000 rounds prints one M line and at least one P line. The floors catch a loop
    // that ended early because a field could not be read.
    EXPECT_GT(parsed, 1000);
    EXPECT_GT(texts, 1000);
    EXPECT_GT(matches, 1000);
}

} // namespace
