// Route strings from arbitrary text through the table builder, the
// destination rewriter and the password mask, traced at the highest level
// into memory: no crash, nothing written past a buffer, and every route
// text in the trace and in the mask has "***" or nothing behind each
// password marker.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ni/nixxi.h"

namespace {

// Behind every "/P/" or "/W/": nothing or "***" up to the next hop (of
// which a cut text may keep only the beginning).
bool Masked(const std::string &text) {
    for (size_t at = 0; (at = text.find('/', at)) != std::string::npos; ++at) {
        if (text.compare(at, 3, "/P/") != 0 && text.compare(at, 3, "/W/") != 0)
            continue;
        size_t end = text.find("/H/", at + 3);
        std::string behind = text.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
        if (behind.compare(0, 3, "***") == 0)
            behind.erase(0, 3);
        if (behind.size() >= 3 || std::string("/H/").compare(0, behind.size(), behind) != 0)
            return false;
        at += 2;
    }
    return true;
}

// The lines that show a route text: "RouteString <...>" and
// "NiRouteToTable: got '...'".  The input has no brackets or quotes, so
// no other line can begin like them.
bool TraceMasked(const std::string &trace) {
    size_t from = 0;
    while (from < trace.size()) {
        size_t eol = trace.find('\n', from);
        std::string line = trace.substr(from, eol == std::string::npos ? std::string::npos : eol - from);
        from = eol == std::string::npos ? trace.size() : eol + 1;
        for (const std::string open : {"RouteString <", "NiRouteToTable: got '"}) {
            if (line.compare(0, open.size(), open) != 0)
                continue;
            size_t end = line.rfind(open.back() == '<' ? '>' : '\'');
            if (end < open.size() || !Masked(line.substr(open.size(), end - open.size())))
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = NiInit() == QOR_O_K;
    if (!started || size > 12000)
        return 0;
    std::string route(reinterpret_cast<const char *>(data), size);
    route.resize(std::strlen(route.c_str()));
    // The trace check finds route texts by their brackets and line ends:
    // the input brings none of them.
    route.resize(std::min(route.size(), route.find('\n')));
    std::replace_if(
        route.begin(), route.end(), [](char c) { return c == '<' || c == '>' || c == '\''; }, '_');

    char *traceText = nullptr;
    size_t traceLen = 0;
    FILE *trace = open_memstream(&traceText, &traceLen);
    CTRC_HDL savedTf = tf;
    int savedLevel = ct_level;
    tf = trace;
    ct_level = 3;
    int count = 0;
    NI_ROUTE_TABLE rows[4];
    NI_RC rc = NiRouteToTable(&count, route.c_str(), rows, 4);
    if (rc == QOR_O_K && (count < 0 || count > NI_ROUTE_MAX_COUNT))
        __builtin_trap();
    for (int len : {32, static_cast<int>(route.size()) + 1, static_cast<int>(route.size()) + 64}) {
        std::vector<char> buf(static_cast<size_t>(len > 32 ? len : 32));
        std::memcpy(buf.data(), route.c_str(), std::min(buf.size() - 1, route.size()));
        buf[std::min(buf.size() - 1, route.size())] = '\0';
        if (NiModifyRoute(buf.data(), len > 32 ? len : 32, "dest", "sv") == QOR_O_K &&
            std::strlen(buf.data()) >= buf.size())
            __builtin_trap();
    }
    tf = savedTf;
    ct_level = savedLevel;
    std::fclose(trace);
    if (!TraceMasked(std::string(traceText, traceLen)))
        __builtin_trap();
    std::free(traceText);

    for (size_t len : {route.size() + 1, 2 * route.size() + 4, size_t{5}}) {
        std::vector<char> out(len + 1, 'Z');
        if (NiSecStr2(route.c_str(), out.data(), static_cast<int>(len)) == QOR_O_K &&
            (out[len] != 'Z' || !Masked(out.data())))
            __builtin_trap();
    }
    return 0;
}
