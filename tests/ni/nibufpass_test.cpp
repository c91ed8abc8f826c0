// Passing handles over a Unix-domain connection, with a child process that
// plays the other side from the message layouts.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ni/nibuf.h"
#include "ni/ni_support.h"

namespace {

using nitest::BE32;
using nitest::NiFixture;

// A framed control message of version 40 with the opcode and its data.
std::string FramedControl(int opcode, const std::string &data) {
    return nitest::Frame(nitest::Control(40, opcode, NIEVERSION, "", data));
}

// A short write counts as failure and is not continued, which is enough for the small messages
// sent here.
bool WriteAll(int fd, const std::string &bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool ReadAll(int fd, char *buf, size_t n) {
    size_t got = 0;
    // A stream socket may deliver a message in pieces, so reading goes on until n bytes are there.
    // End of stream, an error and the receive time-out set in SetUp all end it with false.
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// The body of one framed message read from a raw descriptor.
std::string ReadFdFrame(int fd) {
    char hdr[4];
    if (!ReadAll(fd, hdr, 4))
        return "";
    uint32_t n =
        static_cast<uint32_t>(static_cast<unsigned char>(hdr[0]) << 24 | static_cast<unsigned char>(hdr[1]) << 16 |
                              static_cast<unsigned char>(hdr[2]) << 8 | static_cast<unsigned char>(hdr[3]));
    std::string body(n, '\0');
    return ReadAll(fd, body.data(), n) ? body : "";
}

// The opcode is byte 10. Messages under 24 bytes, too short for the 20 bytes before the error
// information and the 4 at the end, give -1, which no opcode byte can equal.
int Opcode(const std::string &m) { return m.size() >= 24 ? static_cast<unsigned char>(m[10]) : -1; }

// The opcode data of a control message: after the error information.
std::string OpcodeData(const std::string &m) {
    if (m.size() < 24)
        return "";
    uint32_t info =
        static_cast<uint32_t>(static_cast<unsigned char>(m[16]) << 24 | static_cast<unsigned char>(m[17]) << 16 |
                              static_cast<unsigned char>(m[18]) << 8 | static_cast<unsigned char>(m[19]));
    // Bytes 16 to 19 hold the length of the error information, which starts at byte 20; the last 4
    // bytes of the message are left out of the result. With 30 bytes and info 0 this is substr(20,
    // 6), the six bytes of a pass request. Comparing info with size - 24 first keeps the
    // subtraction from wrapping.
    return info <= m.size() - 24 ? m.substr(20 + info, m.size() - 24 - info) : "";
}

// Joins the NI side and a hand-played peer by a socket pair: uds is a buffered handle on one end,
// child the raw descriptor of the other, which the forked processes read and write directly.
class NiPass : public NiFixture {
  protected:
    void SetUp() override {
        NiFixture::SetUp();
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        child = fds[1];
        // The peer's reads end, so that a peer waiting for what never comes
        // fails its test instead of hanging it.
        timeval wait{nitest::kPeerWait / 1000, 0};
        setsockopt(child, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        uds = Slot(NI_CONNECTED);
        // The slot gets the ready-made socket directly, without a connect. Its family must be
        // AF_UNIX, because passing descriptors depends on it.
        uds->con.mSocket = SI_SOCK{fds[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
        ASSERT_EQ(NiBufIHdlInit(uds), QOR_O_K);
        // Checked here so that a carrier unable to pass handles fails in the set-up and not
        // halfway through an exchange.
        ASSERT_EQ(uds->mpXhdl->mSendHdlPossible, 1);
    }
    void TearDown() override {
        close(child);
        NiFixture::TearDown();
    }
    int child = -1;
    NITAB *uds = nullptr;
};

TEST_F(NiPass, APassedHandleWorksAtThePeer) {
    SI_SOCK server;
    NITAB *tcp = Connected(&server);
    ASSERT_EQ(NiBufIHdlInit(tcp), QOR_O_K);
    // The lambda runs in the forked process, which inherits child. Its return value comes back
    // through WaitPeer: 0 is success, and each other number names the step that failed.
    pid_t pid = nitest::ForkPeer([&] {
        std::string req = ReadFdFrame(child);
        std::string d = OpcodeData(req);
        // The description in the request has six bytes; byte 1 is the type of the passed handle.
        if (Opcode(req) != NIOP_PASS_REQUEST || d.size() != 6 || d[1] != static_cast<char>(NI_CONNECTED))
            return 1;
        // The process ID travels as the four bytes of an int32_t in host byte order, unlike the
        // big-endian lengths.
        int32_t me = static_cast<int32_t>(getpid());
        if (!WriteAll(child, FramedControl(NIOP_PASS_PID, std::string(reinterpret_cast<char *>(&me), 4))))
            return 2;
        // The order is fixed: request, process ID, descriptor, then DONE. The descriptor does not
        // come as a framed message, so it is taken with SiRecvSocket on the same socket.
        SI_SOCK carrier{child, SI_AF_UNIX, SI_SOCK_STREAM, 0}, got;
        if (SiRecvSocket(&carrier, &got) != SI_OK)
            return 3;
        if (!WriteAll(child, FramedControl(NIOP_PASS_DONE, "")))
            return 4;
        // The connection is this process's now.
        return WriteAll(got.socketNo, BE32(5) + "hello") ? 0 : 5;
    });
    EXPECT_EQ(NiBufSendHandle(uds->mHdl, tcp->mHdl, 5000, 1), QOR_O_K);
    EXPECT_EQ(nitest::WaitPeer(pid), 0);
    // The text arrives at the far end of the TCP connection, so the descriptor the peer got is
    // that very connection.
    EXPECT_EQ(ReadFdFrame(server.socketNo), "hello");
    EXPECT_EQ(uds->mpXhdl->mStat, NI_BUFSTAT_OK);
    NIBUFFER *m = nullptr;
    ASSERT_EQ(NiBufAlloc(&m, 1, nullptr), QOR_O_K);
    // The sender's handle still exists after the pass but can no longer send: the first attempt
    // reports NIEPASSED, the next one NIEINTERN.
    EXPECT_EQ(NiBufSend(tcp->mHdl, &m, 0), NIEPASSED);
    EXPECT_EQ(NiBufSend(tcp->mHdl, &m, 0), NIEINTERN);
    NiBufFree(&m);
    SiClose(&server);
}

TEST_F(NiPass, ADescriptorThePeerPassesIsAdopted) {
    SI_SOCK client, server;
    sitest::ConnectLoopback4(&client, &server);
    pid_t pid = nitest::ForkPeer([&] {
        // Byte 1 is the handle type, byte 2 NI_MESG_IO and byte 3 says that the handle is
        // buffered.
        unsigned char d[6] = {0, NI_CONNECTED, NI_MESG_IO, 1, 1, 1};
        if (!WriteAll(child, FramedControl(NIOP_PASS_REQUEST, std::string(reinterpret_cast<char *>(d), 6))))
            return 1;
        // The roles are swapped against the test above: the NI side now answers the request with
        // its process ID, and the peer sends the descriptor only after that.
        std::string pidMsg = ReadFdFrame(child);
        if (Opcode(pidMsg) != NIOP_PASS_PID || OpcodeData(pidMsg).size() != 4)
            return 2;
        SI_SOCK carrier{child, SI_AF_UNIX, SI_SOCK_STREAM, 0};
        if (SiSendSocket(&carrier, &client) != SI_OK)
            return 3;
        return Opcode(ReadFdFrame(child)) == NIOP_PASS_DONE ? 0 : 4;
    });
    // The forked process has its own copy of the descriptor, so closing this one does not end the
    // connection. Afterwards this process reaches it only through the adopted handle.
    SiClose(&client);
    NI_HDL got = -1;
    ASSERT_EQ(NiBufGetSentHdl(uds->mHdl, 5000, &got), QOR_O_K);
    EXPECT_EQ(nitest::WaitPeer(pid), 0);
    NITAB *h = nullptr;
    ASSERT_EQ(NiICheckHdl(got, "test", &h), QOR_O_K);
    EXPECT_EQ(h->mType, NI_CONNECTED);
    // The buffering state exists because byte 3 of the description was 1.
    EXPECT_NE(h->mpXhdl, nullptr);
    uint32_t w = 0;
    ASSERT_EQ(NiWrite(got, "hi", 2, 2000, &w), QOR_O_K);
    // NiWrite was given two bare bytes, but the peer reads them as a frame: the adopted handle
    // puts the 4-byte length in front.
    EXPECT_EQ(ReadFdFrame(server.socketNo), "hi");
    SiClose(&server);
}

// A listen handle opened buffered is passed as buffered (byte 3 of the
// description), one opened plain as plain; a peer playing the receiver
// reads the description and takes the socket.
TEST_F(NiPass, APassedListenHandleSaysWhetherItsAcceptsAreBuffered) {
    // Both rounds use the same carrier, so the first exchange must leave uds fit for a second one.
    for (bool buffered : {true, false}) {
        NI_NODEADDR lo = nitest::Addr4(127, 0, 0, 1);
        uint16_t port = 0;
        NI_HDL lis = -1;
        ASSERT_EQ(buffered ? NiBufServerHandleForAddr(&lo, &port, &lis) : NiServerHandleForAddr(&lo, &port, &lis),
                  QOR_O_K);
        pid_t pid = nitest::ForkPeer([&] {
            std::string req = ReadFdFrame(child);
            std::string d = OpcodeData(req);
            if (Opcode(req) != NIOP_PASS_REQUEST || d.size() != 6 || d[1] != static_cast<char>(NI_LISTEN))
                return 1;
            // Byte 3 must be exactly 1 or 0, and it follows from how the handle was opened, since
            // nothing else differs between the rounds.
            if (d[3] != (buffered ? 1 : 0))
                return 2;
            int32_t me = static_cast<int32_t>(getpid());
            if (!WriteAll(child, FramedControl(NIOP_PASS_PID, std::string(reinterpret_cast<char *>(&me), 4))))
                return 3;
            SI_SOCK carrier{child, SI_AF_UNIX, SI_SOCK_STREAM, 0}, got;
            if (SiRecvSocket(&carrier, &got) != SI_OK)
                return 4;
            return WriteAll(child, FramedControl(NIOP_PASS_DONE, "")) ? 0 : 5;
        });
        EXPECT_EQ(NiBufSendHandle(uds->mHdl, lis, 5000, 1), QOR_O_K) << buffered;
        EXPECT_EQ(nitest::WaitPeer(pid), 0) << "buffered " << buffered;
        // Passing does not close the sender's handle; it needs its own close in each round.
        NiCloseHandle(lis);
    }
}

// A listen handle received with byte 3 set makes the connections it
// accepts buffered; without it they stay plain.
TEST_F(NiPass, AReceivedListenHandleAcceptsAsTheSenderSaid) {
    for (unsigned char buffered : {1, 0}) {
        nitest::Listener listener;
        pid_t pid = nitest::ForkPeer([&] {
            unsigned char d[6] = {0, NI_LISTEN, NI_MESG_IO, buffered, 1, 1};
            if (!WriteAll(child, FramedControl(NIOP_PASS_REQUEST, std::string(reinterpret_cast<char *>(d), 6))))
                return 1;
            if (Opcode(ReadFdFrame(child)) != NIOP_PASS_PID)
                return 2;
            SI_SOCK carrier{child, SI_AF_UNIX, SI_SOCK_STREAM, 0};
            // The listener is a bare descriptor, so it is put into an SI_SOCK, the form
            // SiSendSocket takes.
            SI_SOCK lis{listener.fd, SI_AF_INET, SI_SOCK_STREAM, 0};
            if (SiSendSocket(&carrier, &lis) != SI_OK)
                return 3;
            return Opcode(ReadFdFrame(child)) == NIOP_PASS_DONE ? 0 : 4;
        });
        NI_HDL got = -1;
        ASSERT_EQ(NiBufGetSentHdl(uds->mHdl, 5000, &got), QOR_O_K);
        EXPECT_EQ(nitest::WaitPeer(pid), 0);
        EXPECT_EQ(NiHdlGetConStat(got), NI_LISTEN);
        SI_SOCK client;
        ASSERT_EQ(SiSocketIPv4(SI_SOCK_STREAM, &client), SI_OK);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(listener.port);
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the connection on the listening socket by itself, so connect can
        // succeed before NiAcceptEx is called, and one thread can play both sides.
        ASSERT_EQ(connect(client.socketNo, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
        NI_HDL accepted = -1;
        ASSERT_EQ(NiAcceptEx(got, nitest::kPeerWait, &accepted, nullptr, nullptr), QOR_O_K);
        NITAB *a = nullptr;
        ASSERT_EQ(NiICheckHdl(accepted, "test", &a), QOR_O_K);
        // mpXhdl is the buffering state; a plain handle has none. The accepted handle takes this
        // from the listen handle, which took it from byte 3.
        EXPECT_EQ(a->mpXhdl != nullptr, buffered == 1) << "byte 3 = " << int(buffered);
        SiClose(&client);
        NiCloseHandle(accepted);
        NiCloseHandle(got);
    }
}

// lstat does not follow a symbolic link, so the path itself must be a socket. If lstat fails, the
// file counts as missing.
bool SocketFileExists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A listen handle with a socket file passed to another NI process: after
// the confirmed transfer the file is the receiver's.  The sender's close
// leaves it, and the receiver still accepts through it; the receiver's
// close removes it, also while the sender's handle is still open.
TEST_F(NiPass, APassedListenHandlesSocketFileBelongsToTheReceiver) {
    for (bool senderClosesFirst : {true, false}) {
        const char *order = senderClosesFirst ? "sender closes first" : "receiver closes first";
        uint16_t port = 0xFFFF;
        NI_HDL lis = -1;
        ASSERT_EQ(NiServerHandleEx(nullptr, &port, NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_LOCAL, 0, &lis), QOR_O_K);
        // The path is worked out after the open, as that call gets the port by address and may
        // change it.
        std::string path = nitest::UdsPathOf(port);
        ASSERT_TRUE(SocketFileExists(path)) << path;
        // The pipe sets the order of the two closes: the receiver waits for one byte, which this
        // process writes once its own side has done what the round asks for.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t pid = nitest::ForkPeer([&] {
            // Here the peer is a full NI process and not a hand-played one. The slot is set up in
            // its own copy of the memory, so the handles of the parent are untouched.
            NITAB *carrier = Slot(NI_CONNECTED);
            carrier->con.mSocket = SI_SOCK{child, SI_AF_UNIX, SI_SOCK_STREAM, 0};
            if (NiBufIHdlInit(carrier) != QOR_O_K)
                return 1;
            NI_HDL got = -1;
            if (NiBufGetSentHdl(carrier->mHdl, nitest::kPeerWait, &got) != QOR_O_K)
                return 2;
            char c;
            if (read(go[0], &c, 1) != 1)
                return 3;
            if (senderClosesFirst) {
                int client = socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un sun{};
                sun.sun_family = AF_UNIX;
                // sun starts out zeroed and the last byte is not written, so the path stays
                // terminated even if it is cut.
                std::strncpy(sun.sun_path, path.c_str(), sizeof sun.sun_path - 1);
                // Connecting by path shows more than that the file exists: it must still lead to a
                // listening socket after the sender has closed its handle.
                if (connect(client, reinterpret_cast<sockaddr *>(&sun), sizeof sun) != 0)
                    return 4;
                NI_HDL accepted = -1;
                if (NiAcceptEx(got, nitest::kPeerWait, &accepted, nullptr, nullptr) != QOR_O_K)
                    return 5;
                close(client);
            }
            // This close is the one expected to remove the socket file; the parent checks that
            // after the process has ended.
            return NiCloseHandle(got) == QOR_O_K ? 0 : 6;
        });
        close(go[0]);
        ASSERT_EQ(NiBufSendHandle(uds->mHdl, lis, nitest::kPeerWait, 1), QOR_O_K) << order;
        if (senderClosesFirst) {
            ASSERT_EQ(NiCloseHandle(lis), QOR_O_K);
            EXPECT_TRUE(SocketFileExists(path)) << order << ": the sender's close leaves the file";
        }
        // In the first round the sender's handle is closed by now; in the second it is still open,
        // so the receiver's close comes first.
        ASSERT_EQ(write(go[1], "g", 1), 1);
        close(go[1]);
        EXPECT_EQ(nitest::WaitPeer(pid), 0) << order;
        EXPECT_FALSE(SocketFileExists(path)) << order << ": the receiver's close removes the file";
        if (!senderClosesFirst) {
            // The file is already gone, and the sender's late close must succeed all the same.
            EXPECT_EQ(NiCloseHandle(lis), QOR_O_K);
        }
        // Clears up after a failed expectation; when the file is gone, unlink fails and the result
        // does not matter.
        unlink(path.c_str());
    }
}

TEST_F(NiFixture, NoHandlePassingOverTcp) {
    SI_SOCK server;
    NITAB *tcp = Connected(&server);
    ASSERT_EQ(NiBufIHdlInit(tcp), QOR_O_K);
    NITAB *other = Slot(NI_CONNECTED);
    EXPECT_EQ(NiBufSendHandle(tcp->mHdl, other->mHdl, 0, 1), NIEINVAL);
    // The number in the text is that of the carrier, tcp, and not that of the handle to be passed:
    // the carrier is what gets refused.
    EXPECT_EQ(std::string(ErrGetFld(ERR_FLD_DETAIL)),
              "NiBufSendHandle: got nonlocal hdl " + std::to_string(tcp->mHdl) + " (ST; I4)");
    SiClose(&server);
}

} // namespace
