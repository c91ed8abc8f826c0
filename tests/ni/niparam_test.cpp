// Global parameters: the typed setter and getter, the older integer forms,
// the profile pairs, and the trace-for-peer list.
#include <thread>

#include "ni/ni_support.h"

namespace {

using nitest::Addr4;
using nitest::Mask4;
using nitest::NiFixture;

// Switches and raw values share the one-byte member, so a larger value is cut to its low byte;
// NI_DT_USHORT keeps 16 bits. Every other type goes to uint_val, and the rest of the record stays
// zero.
NI_PARAM_DATA ParamRecord(unsigned char param, unsigned char type, uint32_t value) {
    NI_PARAM_DATA d{};
    d.param = param;
    d.datatype = type;
    if (type == NI_DT_BOOL || type == NI_DT_RAW)
        d.value.bool_val = static_cast<unsigned char>(value);
    else if (type == NI_DT_USHORT)
        d.value.ushort_val = static_cast<uint16_t>(value);
    else
        d.value.uint_val = value;
    return d;
}

// The value a getter record holds, by its type.
uint32_t ValueOf(const NI_PARAM_DATA &d) {
    // Reads only the member that the record's type names, so the type must be checked before the
    // value means anything.
    switch (d.datatype) {
    case NI_DT_BOOL:
        return d.value.bool_val;
    case NI_DT_USHORT:
        return d.value.ushort_val;
    default:
        return d.value.uint_val;
    }
}

// The rows run in order on the same parameters, so some rely on the one before: the wrongly typed
// NIP_MINPORT must still read 1, and the refused heap size must still read 4096. Moving a row can
// change what the next one expects.
TEST_F(NiFixture, SetAndGetOneTable) {
    // NIP_QTEST packs two numbers: 0x0301 has 3 in the second byte as the count and 1 in the low
    // byte as the percentage. 0x65 is 101 percent, over 100, and so reads back as 0 although the
    // setter accepts it.
    const struct {
        unsigned char param;
        unsigned char type;
        uint32_t value;
        NI_RC setRc;
        unsigned char getType; // 0: the getter refuses
        uint32_t readBack;
        const char *why;
    } cases[] = {
        {NIP_PORTRANGE, NI_DT_BOOL, 2, 0, NI_DT_BOOL, 1, "a switch stores 0 or 1"},
        {NIP_CONNLOCAL, NI_DT_BOOL, 2, 0, NI_DT_BOOL, 2, "stored as given, off where readers test for 1"},
        {NIP_MAXPORT, NI_DT_USHORT, 3300, 0, NI_DT_USHORT, 3300, "range end"},
        {NIP_MINPORT, NI_DT_USHORT, 0, 0, NI_DT_USHORT, 1, "a range never starts at 0"},
        {NIP_MINPORT, NI_DT_UINT, 5, NIEINVAL, NI_DT_USHORT, 1, "wrong type keeps the value"},
        {NIP_QUEUE_LEN, NI_DT_RAW, 3, 0, NI_DT_UINT, 5, "any type, at least 5"},
        {NIP_QUEUE_LEN, NI_DT_UINT, 50, 0, NI_DT_UINT, 50, "backlog"},
        {NIP_QTEST, NI_DT_UINT, 0x0301, 0, NI_DT_UINT, 0x0301, "count 3, 1 percent"},
        {NIP_QTEST, NI_DT_UINT, 0x65, 0, NI_DT_UINT, 0, "101 percent switches it off"},
        {NIP_FRAGTEST, NI_DT_UINT, 7, 0, NI_DT_UINT, 7, "test switch"},
        {NIP_INC_SERV_NO, NI_DT_BOOL, 9, 0, NI_DT_BOOL, 1, "direction flag"},
        {NIP_POLL_TRACE_LIMIT, NI_DT_UINT, 2, 0, NI_DT_UINT, 2, "seconds"},
        {NIP_SOCK_BUFFER_SIZE, NI_DT_UINT, 65536, 0, NI_DT_UINT, 65536, "minimum buffer size"},
        {NIP_AUTO_RESOLVE_QOR_PORTS, NI_DT_UINT, 0, 0, 0, 0, "set only"},
        {NIP_HOSTBUF_TIMEOUT, NI_DT_UINT, 600, 0, 0, 0, "set only"},
        {NIP_HOSTBUF_TIMEOUT, NI_DT_UINT, 86401, NIEINVAL, 0, 0, "beyond a day"},
        {NIP_HSBUF_OPCODE, NI_DT_RAW, 1, 0, 0, 0, "flush; no getter"},
        {NIP_HSBUF_OPCODE, NI_DT_RAW, 2, NIEINVAL, 0, 0, "unknown opcode"},
        {NIP_NI_VERSION, NI_DT_UINT, 1, NIEINVAL, NI_DT_UINT, 40, "the version is read only"},
        {8, NI_DT_UINT, 1, NIEINVAL, 0, 0, "no such number"},
        {NIP_BUF_WARN_HEAPSIZE, NI_DT_UINT, 4096, 0, NI_DT_UINT, 4096, "the buffered layer's heap warning"},
        {NIP_BUF_WARN_HEAPSIZE, NI_DT_BOOL, 1, NIEINVAL, NI_DT_UINT, 4096, "a size, not a switch"},
        {NIP_BUF_WARN_HEAPSIZE, NI_DT_UINT, 0, 0, NI_DT_UINT, 0, "0 switches the warning off"},
    };
    for (const auto &c : cases) {
        NI_PARAM_DATA set = ParamRecord(c.param, c.type, c.value);
        EXPECT_EQ(NiSetParamEx(&set), c.setRc) << c.why;
        // Only the number is filled in; the getter supplies both the type and the value.
        NI_PARAM_DATA get{};
        get.param = c.param;
        NI_RC rc = NiGetParamEx(&get);
        // A refusing getter leaves nothing to compare, so the row ends here.
        if (c.getType == 0) {
            EXPECT_EQ(rc, NIEINVAL) << c.why;
            continue;
        }
        ASSERT_EQ(rc, QOR_O_K) << c.why;
        EXPECT_EQ(get.datatype, c.getType) << c.why;
        EXPECT_EQ(ValueOf(get), c.readBack) << c.why;
    }
    // Set once more because later refused rows in the table have replaced the error text. The text
    // gives the parameter by number.
    NI_PARAM_DATA v = ParamRecord(NIP_NI_VERSION, NI_DT_UINT, 1);
    NiSetParamEx(&v);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiSetParamEx: param 6");
    EXPECT_EQ(NiSetParamEx(nullptr), NIEINVAL);
}

TEST_F(NiFixture, UdsPathTemplate) {
    char buf[NI_UDS_PATH_LEN];
    NI_PARAM_DATA get{};
    get.param = NIP_UDS_PATH;
    // For the path the type is an input: the value is a pointer to the caller's buffer, so the
    // getter refuses a record that does not say it holds one.
    get.datatype = NI_DT_UINT;
    EXPECT_EQ(NiGetParamEx(&get), NIEINVAL);
    get.datatype = NI_DT_UCPTR;
    get.value.ucptr_val = buf;

    // One slash, 100 letters, two characters of "%d" and the "x" make 104, the longest template
    // accepted. One more makes 105 and is refused; the length counts the template as written,
    // before a port is put in.
    std::string longest = "/" + std::string(100, 'p') + "%d" + "x";
    ASSERT_EQ(longest.size(), 104u);
    EXPECT_EQ(nitest::SetUdsTemplate(longest), QOR_O_K);
    ASSERT_EQ(NiGetParamEx(&get), QOR_O_K);
    EXPECT_EQ(std::string(buf), longest);
    EXPECT_EQ(nitest::SetUdsTemplate(longest + "y"), NIEINVAL);
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiSetParamEx: path too long for param NIP_UDS_PATH (105>=105)");

    // The port goes in place of the one %d; other conversions are refused.
    const struct {
        const char *tmpl;
        NI_RC rc;
    } templates[] = {{"/x/%s%d", NIEINVAL}, {"/x/%d%d", NIEINVAL}, {"/x/plain", NIEINVAL},
                     {"/x/%n", NIEINVAL},   {"/x/%%%d", QOR_O_K},  {"/x/a%d.b", QOR_O_K}};
    // A template needs exactly one %d, since a single port is supplied; %s or %n would make a
    // formatter use an argument that is not there. "%%" is a literal percent sign and does not
    // count as a conversion.
    for (const auto &t : templates)
        EXPECT_EQ(nitest::SetUdsTemplate(t.tmpl), t.rc) << t.tmpl;
    // Relies on the last row of the table, "/x/a%d.b", being the template still in force.
    EXPECT_EQ(nitest::UdsPathOf(3200), "/x/a3200.b");
    ASSERT_EQ(nitest::SetUdsTemplate("/x/%%%d"), QOR_O_K);
    // In "/x/%%%d" the first two percent signs give one, and %d gives the 7.
    EXPECT_EQ(nitest::UdsPathOf(7), "/x/%7");
}

TEST_F(NiFixture, OlderIntegerForms) {
    // The value is cut to the 16 bits of a port: 0x12345 loses its top digit and is stored as
    // 0x2345, with no error.
    EXPECT_EQ(NiSetParam(NIP_MAXPORT, 0x12345), QOR_O_K);
    EXPECT_EQ(NiGetParam(NIP_MAXPORT), 0x2345);
    EXPECT_EQ(NiGetParam(NIP_NI_VERSION), 40);
    EXPECT_EQ(NiGetParam(NIP_QUEUE_LEN), -1); // the typed getter can, this one not
    EXPECT_STREQ(ErrGetFld(ERR_FLD_DETAIL), "NiGetParam: param 12 unknown");
    EXPECT_EQ(NiGetParam(NIP_HSBUF_OPCODE), -1);
    // An integer cannot carry a path, so this form refuses the parameter.
    EXPECT_EQ(NiSetParam(NIP_UDS_PATH, 1), NIEINVAL);
}

TEST_F(NiFixture, LocalAddressIsPerThread) {
    NI_PARAM_DATA set{};
    set.param = NIP_LOCAL_ADDR;
    set.datatype = NI_DT_NODEADDR;
    set.value.nodeaddr_val = Addr4(127, 0, 0, 2);
    ASSERT_EQ(NiSetParamEx(&set), QOR_O_K);
    NI_PARAM_DATA get{};
    get.param = NIP_LOCAL_ADDR;
    ASSERT_EQ(NiGetParamEx(&get), QOR_O_K);
    EXPECT_EQ(std::memcmp(&get.value.nodeaddr_val, &set.value.nodeaddr_val, 16), 0);
    NI_PARAM_DATA other{};
    other.param = NIP_LOCAL_ADDR;
    // The new thread has set no address and must see the any address, not 127.0.0.2. The join
    // makes the record complete before it is read.
    std::thread([&] { NiGetParamEx(&other); }).join();
    EXPECT_TRUE(NiIIsAnyAddr(&other.value.nodeaddr_val));
}

TEST(NiProfile, PairsAreCheckedAndApplied) {
    const struct {
        const char *name;
        const char *value;
        NI_RC rc;
    } cases[] = {
        {"is/socket_buffer_size", "0", QOR_O_K},
        {"is/socket_buffer_size", "32768", QOR_O_K},
        {"is/socket_buffer_size", "32767", NIEINVAL},
        {"is/socket_buffer_size", "10000001", NIEINVAL},
        {"is/socket_buffer_size", "abc", NIEINVAL},
        {"is/hostbuffer_timeout_valid_entry", "86400", QOR_O_K},
        {"is/hostbuffer_timeout_valid_entry", "86401", NIEINVAL},
        {"is/hostbuffer_timeout_invalid_entry", " 5", NIEINVAL},
        {"IS/socket_buffer_size", "0", NIEINVAL},
        {"is/socket_buffer_size", nullptr, NIEINVAL},
    };
    // These checks run before NiInit, so they need no started module. 0 is allowed although it
    // lies below the minimum of 32768, and 32767 is refused. Names are case-sensitive, and a
    // leading blank makes a number invalid.
    for (const auto &c : cases)
        EXPECT_EQ(NiTestPfParam(c.name, c.value), c.rc) << c.name << "=" << (c.value ? c.value : "NULL");
    // 256 digits must be refused as a whole, not shortened or wrapped into a value within the
    // range.
    std::string huge(256, '1');
    EXPECT_EQ(NiTestPfParam("is/socket_buffer_size", huge.c_str()), NIEINVAL);

    ASSERT_EQ(NiInit(), QOR_O_K);
    EXPECT_EQ(NiSetPfParam("is/socket_buffer_size", "65536"), QOR_O_K);
    EXPECT_EQ(niSockBufferSize, 65536u);
    // The size is a global of the process, so 65536 left in place could reach later tests.
    EXPECT_EQ(NiSetPfParam("is/socket_buffer_size", "0"), QOR_O_K);
    NiExit();
}

TEST_F(NiFixture, TraceForPeerList) {
    NI_NODEADDR host = Addr4(10, 1, 2, 3), net8 = Addr4(10, 0, 0, 0), any4 = Addr4(0, 0, 0, 0);
    NI_NODEADDR m8 = Mask4(8), m4 = Mask4(4);
    // A null mask stands for this one address exactly.
    ASSERT_EQ(NiSetTraceForPeer(&host, nullptr), QOR_O_K);
    ASSERT_EQ(NiSetTraceForPeer(&net8, &m8), QOR_O_K);
    ASSERT_EQ(NiSetTraceForPeer(&any4, &m4), QOR_O_K);
    ASSERT_EQ(NiSetTraceForPeer(&host, nullptr), QOR_O_K); // duplicates take entries too
    ASSERT_EQ(NiSetTraceForPeer(&host, nullptr), QOR_O_K);
    // The five entries above fill the list, repeats included, so the sixth is refused.
    EXPECT_EQ(NiSetTraceForPeer(&host, nullptr), NIETOO_SMALL);

    // There is room for two entries while the list holds five. The count returned is the total,
    // not the number copied, so a caller must not index its arrays by it.
    NI_NODEADDR addrs[2], masks[2];
    uint32_t found = 0;
    ASSERT_EQ(NiGetTraceForPeerList(addrs, masks, 2, &found), QOR_O_K);
    EXPECT_EQ(found, 5u);
    // Entries come back in the order they were set, so the /8 network is second.
    EXPECT_EQ(std::memcmp(&addrs[1], &net8, 16), 0);

    // 10.0.0.0/8 covers the exact host and the /8 entry, not the wider /4.
    ASSERT_EQ(NiClearTraceForPeer(&net8, &m8), QOR_O_K);
    ASSERT_EQ(NiGetTraceForPeerList(addrs, masks, 2, &found), QOR_O_K);
    // Of the five entries the exact host stood three times and the /8 once; all four go with one
    // call, and the /4 remains.
    ASSERT_EQ(found, 1u);
    EXPECT_EQ(std::memcmp(&masks[0], &m4, 16), 0);

    // A matching peer gets its handle traced.
    NITAB *p = Slot(NI_ACCEPTED);
    NI_NODEADDR peer = Addr4(7, 7, 7, 7);
    NiICheckPeerAddr(p, &peer);
    EXPECT_EQ(p->mTrace, 1);
    ASSERT_EQ(NiClearTraceForPeer(&any4, &m4), QOR_O_K);
    // The first call removed the entry, and clearing where nothing matches is an error.
    EXPECT_EQ(NiClearTraceForPeer(&any4, &m4), NIEINVAL);
}

} // namespace
