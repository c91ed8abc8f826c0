// Passing sockets over Unix-domain carriers, including hand-made records
// that a peer could send, and that no descriptor leaks on a refusal.
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>
#include <vector>

#include "si_support.h"

using namespace sitest;

namespace {

// Sends record bytes on the carrier with the given descriptors attached.
void SendRaw(int carrier, const std::vector<unsigned char> &bytes, const std::vector<int> &fds) {
    // iov_base is not const because receiving uses the same structure; sendmsg only reads from it.
    iovec iov{const_cast<unsigned char *>(bytes.data()), bytes.size()};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    // Holds four descriptors at most, and nothing checks the count; the callers here pass no more
    // than two. The alignment is needed because a cmsghdr is written at its start.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(4 * sizeof(int))] = {};
    if (!fds.empty()) {
        m.msg_control = control;
        // Must be set before CMSG_FIRSTHDR, which gives null when the length has no room for a
        // header. CMSG_SPACE counts the padding after the data, CMSG_LEN does not: for one int on
        // 64-bit Linux, 24 against 20.
        m.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
        cmsghdr *c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
        std::memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
    }
    ASSERT_EQ(sendmsg(carrier, &m, 0), static_cast<ssize_t>(bytes.size()));
}

// Always builds 15 bytes, whatever length is announced; a caller wanting more appends them. The
// length goes in high byte first, so 20 gives r[4] = 0 and r[5] = 20.
std::vector<unsigned char> Record(unsigned length) {
    std::vector<unsigned char> r(15, 0);
    r[4] = static_cast<unsigned char>(length >> 8);
    r[5] = static_cast<unsigned char>(length);
    r[10] = SI_AF_INET;
    r[14] = SI_SOCK_STREAM;
    return r;
}

} // namespace

TEST(SiPass, PassedTcpSocketWorksInTheReceiver) {
    SI_SOCK client, server, tx, rx, passed;
    ConnectLoopback4(&client, &server);
    UnixPair(&tx, &rx);
    ASSERT_EQ(SiSendSocket(&tx, &server), SI_OK);
    ASSERT_EQ(SiRecvSocket(&rx, &passed), SI_OK);
    EXPECT_NE(passed.socketNo, server.socketNo);
    EXPECT_EQ(passed.family, SI_AF_INET);
    EXPECT_EQ(passed.type, SI_SOCK_STREAM);
    EXPECT_EQ(passed.lastError, 0);
    // Closing the original first shows that the passed descriptor keeps the connection open by
    // itself.
    SiClose(&server);
    uint32_t n = 0;
    ASSERT_EQ(SiSend(&passed, "hi", 2, 0, &n), SI_OK);
    char buf[4] = {};
    ASSERT_EQ(SiRecv(&client, buf, sizeof buf, 0, &n), SI_OK);
    EXPECT_EQ(std::string(buf, n), "hi");
    for (SI_SOCK *s : {&client, &passed, &tx, &rx})
        SiClose(s);
}

TEST(SiPass, RefusedRecordsLeaveNoDescriptorOpen) {
    SI_SOCK spare;
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &spare), SI_OK);
    struct Case {
        std::vector<unsigned char> bytes;
        int fdCount;
        SI_RC rc;
        int lastError;
        const char *why;
    };
    // Still announces 15 bytes, but the last one is missing.
    std::vector<unsigned char> fourteen = Record(15);
    fourteen.pop_back();
    std::vector<unsigned char> announcesTwenty = Record(20);
    announcesTwenty.insert(announcesTwenty.end(), {1, 2, 3});
    const Case cases[] = {
        {fourteen, 1, SI_EINTERN, SI_ERR_INTERN, "14-byte record"},
        {Record(15), 0, SI_EINTERN, SI_ERR_INTERN, "no descriptor"},
        {Record(15), 2, SI_EINTERN, SI_ERR_INTERN, "two descriptors: control part cut"},
        {announcesTwenty, 1, SI_EINTERN, SI_ERR_INTERN, "5 extra bytes announced, 3 sent"},
    };
    for (const Case &c : cases) {
        // The -7 is a mark: it must still be there afterwards, which shows that a refusal leaves
        // the output socket untouched.
        SI_SOCK tx, rx, got{-7, 0, 0, 0};
        UnixPair(&tx, &rx);
        // Round brackets matter: this is fdCount copies of the one descriptor, where braces would
        // make a list of two numbers.
        SendRaw(tx.socketNo, c.bytes, std::vector<int>(c.fdCount, spare.socketNo));
        // Ends the stream, so that a receiver still wanting bytes of a short record meets its end
        // instead of blocking.
        SiShutdown(&tx, SI_SHUT_WR);
        // Counted once the record is sent: descriptors in flight are not in the process's table,
        // so one that the call receives and does not close raises the second count. The
        // directory's own entries and descriptor are in both counts and cancel out.
        int before = OpenDescriptors();
        EXPECT_EQ(SiRecvSocket(&rx, &got), c.rc) << c.why;
        EXPECT_EQ(rx.lastError, c.lastError) << c.why;
        EXPECT_EQ(OpenDescriptors(), before) << c.why;
        EXPECT_EQ(got.socketNo, -7) << c.why;
        SiClose(&tx);
        SiClose(&rx);
    }
    SiClose(&spare);
}

TEST(SiPass, LongerRecordsDropTheirExtraBytes) {
    SI_SOCK spare, tx, rx, got;
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_DGRAM, &spare), SI_OK);
    UnixPair(&tx, &rx);
    std::vector<unsigned char> rec = Record(20);
    rec.insert(rec.end(), {9, 9, 9, 9, 9});
    SendRaw(tx.socketNo, rec, {spare.socketNo});
    uint32_t n = 0;
    // A stream keeps no record boundaries, so any of the five extra bytes left unread would come
    // out ahead of "next" in the eight-byte buffer below.
    ASSERT_EQ(SiSend(&tx, "next", 4, 0, &n), SI_OK);
    ASSERT_EQ(SiRecvSocket(&rx, &got), SI_OK);
    char buf[8] = {};
    ASSERT_EQ(SiRecv(&rx, buf, sizeof buf, 0, &n), SI_OK);
    EXPECT_EQ(std::string(buf, n), "next");
    for (SI_SOCK *s : {&spare, &tx, &rx, &got})
        SiClose(s);
}

TEST(SiPass, CarrierMustBeUnixDomain) {
    SI_SOCK ip, got;
    ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &ip), SI_OK);
    EXPECT_EQ(SiRecvSocket(&ip, &got), SI_EINVAL);
    // Unlike the refused records, which set SI_ERR_INTERN on the carrier, this refusal leaves its
    // lastError at 0.
    EXPECT_EQ(ip.lastError, 0);
    SiClose(&ip);
}
