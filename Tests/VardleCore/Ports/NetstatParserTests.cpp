/*
 * Checks how netstat text is turned into listeners, at three levels: whole recorded outputs
 * through listeners, single lines through parse, and address columns through splitAddress. Input
 * that does not fit gives no value at the two lower levels and is left out of the list at the top.
 * The tests share only a constant list, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "Support/Fixture.h"

#include "VardleCore/Ports/NetstatParser.h"

using VardleCore::NetstatListener;
using VardleCore::NetstatParser;

namespace {

using TestSupport::fixture;

// Both recorded outputs must give exactly these listeners in this order. Among them are a name
// with a colon, a name with a blank, and an IPv6 address with a zone.
const std::vector<NetstatListener> recordedListeners = {
    {812, "postgres", "127.0.0.1", 5432}, {1201, "node:20", "*", 3000}, {4242, "My Server", "::1", 8080},
    {77, "cupsd", "fe80::1%lo0", 631},    {1, "sshd", "*", 22},
};

} // namespace

TEST(NetstatParser, ReadsTheListenersOfARecordedOutput) {
    EXPECT_EQ(NetstatParser::listeners(fixture("netstat-anv-tcp.txt")), recordedListeners);
}

TEST(NetstatParser, CarriageReturnLineEndsReadTheSame) {
    EXPECT_EQ(NetstatParser::listeners(fixture("netstat-anv-tcp-crlf.txt")), recordedListeners);
}

TEST(NetstatParser, SkipsLinesThatAreNotListeners) {
    // The reasons in turn: a header, a state other than LISTEN, udp, no process column, "*" as the
    // port, a port above 65535, no dot in the address, upper-case hex digits, a pid one above the
    // signed 32-bit maximum, an empty name, a tab after LISTEN, and a leading blank.
    const std::vector<std::string> lines = {
        "Proto Recv-Q Send-Q  Local Address          Foreign Address        (state)",
        "tcp4  0 0  10.0.0.2.52311  17.57.144.10.443  ESTABLISHED  1 1 0 0 Mail:903 00102",
        "udp4  0 0  *.5353  *.*  LISTEN  1 1 0 0 mDNSResponder:187 00000",
        "tcp4  0 0  127.0.0.1.6000  *.*  LISTEN  1 1 0",
        "tcp4  0 0  127.0.0.1.*  *.*  LISTEN  1 1 0 0 x:5 00000",
        "tcp4  0 0  127.0.0.1.70000  *.*  LISTEN  1 1 0 0 x:5 00000",
        "tcp4  0 0  localhost  *.*  LISTEN  1 1 0 0 x:5 00000",
        "tcp4  0 0  127.0.0.1.6001  *.*  LISTEN  1 1 0 0 upper:57 0A000 0010",
        "tcp4  0 0  127.0.0.1.6002  *.*  LISTEN  1 1 0 0 big:2147483648 00000",
        "tcp4  0 0  127.0.0.1.6003  *.*  LISTEN  1 1 0 0 :58 00000",
        "tcp4 0 0 127.0.0.1.6004 *.* LISTEN\t1 1 0 0 tabbed:59 00000",
        " tcp4  0 0  127.0.0.1.6005  *.*  LISTEN  1 1 0 0 lead:60 00000",
    };
    for (const auto& line : lines) EXPECT_EQ(NetstatParser::parse(line), std::nullopt) << line;
}

TEST(NetstatParser, ProcessColumnEdgeCases) {
    // The first match needs blanks and five hex digits after the digits.
    EXPECT_EQ(NetstatParser::parse("tcp4 0 0 127.0.0.1.9000 *.* LISTEN 1 1 0 0 node:20 x:812 00000 1"),
              (NetstatListener{812, "node:20 x", "127.0.0.1", 9000}));
    // An upper-case column does not match, a later lower-case one does.
    EXPECT_EQ(NetstatParser::parse("tcp4 0 0 127.0.0.1.9001 *.* LISTEN 1 1 0 0 a:5 0A000 b:6 0a000"),
              (NetstatListener{6, "a:5 0A000 b", "127.0.0.1", 9001}));
    // The largest pid that fits.
    EXPECT_EQ(NetstatParser::parse("tcp4 0 0 *.1 *.* LISTEN 1 1 0 0 p:2147483647 fffff")->pid, 2147483647);
    // Six hex digits end no word at the fifth.
    EXPECT_EQ(NetstatParser::parse("tcp4 0 0 *.1 *.* LISTEN 1 1 0 0 p:5 abcdef"), std::nullopt);
}

TEST(NetstatParser, SplitsAnAddressAtItsLastDot) {
    using Split = std::optional<std::pair<std::string, std::uint16_t>>;
    // IPv6 addresses contain colons, so only the last dot sets off the port: "::1.8080" is address
    // "::1" and port 8080.
    EXPECT_EQ(NetstatParser::splitAddress("*.3000"), (Split{{"*", 3000}}));
    EXPECT_EQ(NetstatParser::splitAddress("::1.8080"), (Split{{"::1", 8080}}));
    EXPECT_EQ(NetstatParser::splitAddress("fe80::1%lo0.631"), (Split{{"fe80::1%lo0", 631}}));
    // The part before the dot may be empty, and 65535 is the largest port that fits.
    EXPECT_EQ(NetstatParser::splitAddress(".65535"), (Split{{"", 65535}}));
    // A plus sign before the digits is accepted, while the minus sign in the list below is not.
    EXPECT_EQ(NetstatParser::splitAddress("*.+80"), (Split{{"*", 80}}));
    for (const char* text : {"*.*", "127.0.0.1.70000", "noport", "1.2.3.4.", "*.-1", "*.8 0"}) {
        EXPECT_EQ(NetstatParser::splitAddress(text), std::nullopt) << text;
    }
}
