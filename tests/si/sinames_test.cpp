// Names and texts of the socket layer, and its platform block.
#include <cerrno>
#include <cstring>
#include <string>

#include "si_support.h"

TEST(SiNames, ErrorTexts) {
    char buf[10];
    // The fill leaves no zero byte in the buffer, so the comparison holds only if the call ends
    // the cut text itself: nine characters and the terminator make up the ten bytes.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_STREQ(SiGetErrorText(2050, buf, 10), "unexpecte");
    char big[256];
    EXPECT_STREQ(SiGetErrorText(2048, big, sizeof big), "protocol family not supported");
    EXPECT_STREQ(SiGetErrorText(0, big, sizeof big), "");
    EXPECT_STREQ(SiGetErrorText(ECONNREFUSED, big, sizeof big), std::strerror(ECONNREFUSED));
    // With size 0, a terminator put at index size - 1 would land on guard[0], and one put at the
    // buffer's start on guard[1].
    char guard[2] = {'g', 'g'};
    SiGetErrorText(2050, guard + 1, 0);
    EXPECT_EQ(guard[0], 'g') << "nothing written before the buffer";
    EXPECT_EQ(guard[1], 'g');
}

TEST(SiNames, CodeAndFunctionTables) {
    EXPECT_STREQ(SiGetSiErrorName(0), "SI_OK");
    EXPECT_STREQ(SiGetSiErrorName(17), "SI_EMFILE");
    EXPECT_STREQ(SiGetSiErrorText(8), "servive in use");
    EXPECT_EQ(SiGetSiErrorName(9), nullptr);
    EXPECT_EQ(SiGetSiErrorText(18), nullptr);
    EXPECT_EQ(SiGetSiErrorName(-1), nullptr);
    EXPECT_STREQ(SiGetFuncName(46), "SiRecvSocket");
    EXPECT_STREQ(SiGetLibFuncName(44), "poll, getsockopt");
    EXPECT_EQ(SiGetFuncName(47), nullptr);
    EXPECT_EQ(SiGetLibFuncName(47), nullptr);
    // 65536 + 7 has 7 in its low 16 bits. A name is expected here, not the null that 47 gets, so
    // the lookup must drop the higher bits.
    EXPECT_STREQ(SiGetFuncName(static_cast<SI_FUNC_ID>(65536 + 7)), "SiClose");

    // The number 3 stays the same while family and type change, so the names have to come from the
    // fields and not from the descriptor. The value 0 has no name in either table.
    SI_SOCK s{3, 0, 0, 0};
    EXPECT_EQ(SiGetFamilyName(&s), nullptr);
    EXPECT_EQ(SiGetTypeName(&s), nullptr);
    s = {3, SI_AF_INET6, SI_SOCK_DGRAM, 0};
    EXPECT_STREQ(SiGetFamilyName(&s), "AF_INET6");
    EXPECT_STREQ(SiGetTypeName(&s), "SOCK_DGRAM");
}

TEST(SiNames, PlatformBlock) {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    EXPECT_EQ(SiPrintPlatformInfo(f), 0);
    // The stream must be closed before text is read: open_memstream sets the pointer and size only
    // on a flush or close. The buffer then belongs to the caller, hence the free below.
    std::fclose(f);
    EXPECT_EQ(std::string(text), "Component name    : SI (socket interface)\n"
                                 "Version           : 2\n"
                                 "Last modification : Sep 20 2004\n"
                                 "\n"
                                 "Platform          : AMD/Intel x86_64 with Linux\n"
                                 "                    64 bit\n"
                                 "                    little endian\n"
                                 "\n"
                                 "IPv6              : supported\n"
                                 "\n"
                                 "FD_SETSIZE        : 1024\n"
                                 "NFDBITS           : 64\n"
                                 "sizeof(fd_mask)   : 8\n"
                                 "sizeof(fd_set)    : 128\n"
                                 "\n");
    std::free(text);
}
