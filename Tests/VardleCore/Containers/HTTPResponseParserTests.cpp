/*
 * Feeds complete raw answers to HTTPResponseParser and compares the outcome. Two tables drive
 * parameterised tests: one lists inputs that must parse, with the expected status, headers and
 * body, the other lists inputs that must fail, with the expected error. Between them they fix how
 * the end of the body is found: chunked coding comes before Content-Length, a usable
 * Content-Length cuts the body, and otherwise the rest of the input is taken. Separate tests run
 * the chunk decoder alone, join a body of 500 chunks and check the text forms of errors.
 */
#include "VardleCore/Containers/HTTPResponseParser.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using VardleCore::HTTPError;
using VardleCore::HTTPResponse;
using VardleCore::HTTPResponseParser;

// The name becomes part of the test's name, so it must be unique within the table and made of
// letters, digits or underscores. Header names are expected in lower case, and the whole map is
// compared, so a surplus header fails the case as well.
struct ParseCase {
    const char* name;
    std::string input;
    std::int64_t status;
    std::map<std::string, std::string> headers;
    std::string body;
};

// GoogleTest finds this overload by the argument's namespace and prints the short name in place of
// a dump of the object's bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParsesAnswer : public testing::TestWithParam<ParseCase> {};

TEST_P(ParsesAnswer, StatusHeadersAndBody) {
    const ParseCase& c = GetParam();
    const auto parsed = HTTPResponseParser::parse(c.input);
    // Has to be an ASSERT: the lines below read the value, which is undefined when the result
    // holds an error.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().description();
    EXPECT_EQ(parsed->status, c.status);
    EXPECT_EQ(parsed->headers, c.headers);
    EXPECT_EQ(parsed->body, c.body);
}

// The capital C makes the cases built on this head also check that the coding is matched without
// regard to case, while the stored header value keeps its spelling.
const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n";

// Lenient cases are deliberate rules here. In a size line "1A" means 26 bytes, " +3 ;ext" means 3,
// and ";3" also means 3 because the empty part before the semicolon is skipped. The two bytes
// after chunk data are stepped over unread, so "WikiXY0" still yields "Wiki". A Content-Length of
// "2x", "-5" or nothing is ignored and the rest becomes the body. The binary case passes its
// length, 19 head bytes + 4 body bytes = 23, because a plain literal would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Table, ParsesAnswer,
    testing::Values(
        ParseCase{"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 200, {{"content-length", "2"}},
                  "{}"},
        ParseCase{"ExtraBytesAfterContentLengthDropped", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}abc", 200,
                  {{"content-length", "2"}}, "{}"},
        ParseCase{"NoContentHttp10", "HTTP/1.0 204 No Content\r\n\r\n", 204, {}, ""},
        ParseCase{"BlanksBeforeStatusNoReason", "HTTP/1.1   404\r\n\r\n", 404, {}, ""},
        ParseCase{"LeadingBlanksAndSignedStatus", "  HTTP/1.1 +200 OK fine\r\n\r\n", 200, {}, ""},
        ParseCase{"StatusOutsideUsualRange", "HTTP/1.1 999 odd\r\n\r\nrest", 999, {}, "rest"},
        ParseCase{"CloseDelimitedBody", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n[1,2]\n", 200, {{"server", "x"}},
                  "[1,2]\n"},
        ParseCase{"ChunkedWithExtension", chunkedHead + "4;x=y\r\nWiki\r\n0\r\n\r\n", 200,
                  {{"transfer-encoding", "Chunked"}}, "Wiki"},
        ParseCase{"ChunkCloserNotExamined", chunkedHead + "4\r\nWikiXY0\r\n\r\n", 200,
                  {{"transfer-encoding", "Chunked"}}, "Wiki"},
        ParseCase{"ChunkSizesInHexBothCases", chunkedHead + "a\r\n0123456789\r\n1A\r\n" + std::string(26, 'q') +
                                                  "\r\n0\r\n\r\n",
                  200, {{"transfer-encoding", "Chunked"}}, "0123456789" + std::string(26, 'q')},
        ParseCase{"LastChunkWithTrailers", chunkedHead + "3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n", 200,
                  {{"transfer-encoding", "Chunked"}}, "abc"},
        ParseCase{"LastChunkWithoutFinalLineEnd", chunkedHead + "3\r\nabc\r\n0\r\n", 200,
                  {{"transfer-encoding", "Chunked"}}, "abc"},
        ParseCase{"ChunkSizeWithBlanksAndPlus", chunkedHead + " +3 ;ext\r\nabc\r\n0\r\n", 200,
                  {{"transfer-encoding", "Chunked"}}, "abc"},
        ParseCase{"ChunkSizeAfterLeadingSemicolon", chunkedHead + ";3\r\nabc\r\n0\r\n", 200,
                  {{"transfer-encoding", "Chunked"}}, "abc"},
        ParseCase{"ChunkSplitInsideJsonToken",
                  chunkedHead + "7\r\n{\"Versi\r\n8\r\non\":\"1\"}\r\n0\r\n\r\n", 200,
                  {{"transfer-encoding", "Chunked"}}, "{\"Version\":\"1\"}"},
        ParseCase{"ChunkedWinsOverContentLength",
                  "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nok\r\n0\r\n",
                  200, {{"content-length", "100"}, {"transfer-encoding", "gzip, chunked"}}, "ok"},
        ParseCase{"SameHeaderTwiceLastWins", "HTTP/1.1 200 OK\r\nX-A: one\r\nx-a: two\r\n\r\n", 200, {{"x-a", "two"}},
                  ""},
        ParseCase{"LineWithoutColonSkippedColonsInValueKept",
                  "HTTP/1.1 200 OK\r\nnot a header\r\nLocation: http://a:1/b \t\r\n\r\n", 200,
                  {{"location", "http://a:1/b"}}, ""},
        ParseCase{"BlankBeforeColonStaysInName", "HTTP/1.1 200 OK\r\nContent-Length : 1\r\n\r\nabc", 200,
                  {{"content-length ", "1"}}, "abc"},
        ParseCase{"LoneLineFeedDoesNotSplit", "HTTP/1.1 200 OK\r\nA: 1\nB: 2\r\n\r\n", 200, {{"a", "1\nB: 2"}}, ""},
        ParseCase{"UnicodeSpacesTrimmedFromValues", "HTTP/1.1 200 OK\r\nX: \xC2\xA0v\xE2\x80\x83\r\n\r\n", 200,
                  {{"x", "v"}}, ""},
        ParseCase{"NonAsciiNameLowerCased", "HTTP/1.1 200 OK\r\n\xC3\x84rger: 1\r\n\r\n", 200,
                  {{"\xC3\xA4rger", "1"}}, ""},
        ParseCase{"InvalidUtf8InHeadReplaced", "HTTP/1.1 200 OK\r\nX: a\xFF\r\n\r\n", 200,
                  {{"x", "a\xEF\xBF\xBD"}}, ""},
        ParseCase{"ContentLengthLettersTakesWholeRest", "HTTP/1.1 200 OK\r\nContent-Length: 2x\r\n\r\nabc", 200,
                  {{"content-length", "2x"}}, "abc"},
        ParseCase{"ContentLengthEmptyTakesWholeRest", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\nabc", 200,
                  {{"content-length", ""}}, "abc"},
        ParseCase{"NegativeContentLengthTakesWholeRest", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc", 200,
                  {{"content-length", "-5"}}, "abc"},
        ParseCase{"BinaryBodyKept", std::string("HTTP/1.1 200 OK\r\n\r\n\0\xFF\r\n", 23), 200, {},
                  std::string("\0\xFF\r\n", 4)}),
    [](const testing::TestParamInfo<ParseCase>& param) { return std::string(param.param.name); });

// As in ParseCase, the name must be unique within its table and usable in a test name.
struct FailCase {
    const char* name;
    std::string input;
    HTTPError error;
};

void PrintTo(const FailCase& c, std::ostream* out) { *out << c.name; }

class RejectsAnswer : public testing::TestWithParam<FailCase> {};

TEST_P(RejectsAnswer, WithTheError) {
    const FailCase& c = GetParam();
    const auto parsed = HTTPResponseParser::parse(c.input);
    // The next line reads error(), which is valid only when parsing failed, so a success must end
    // the test here.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.error);
}

// These three share the malformed kind and differ in their text, which tells at what stage parsing
// stopped: finding the blank line, reading the status line or reading a chunk size.
const HTTPError noHeaderEnd = HTTPError::malformed("no header end");
const HTTPError badStatus = HTTPError::malformed("bad status line");
const HTTPError badChunk = HTTPError::malformed("bad chunk size");
// Means that the head was readable but the input ended before the body did.
const HTTPError incomplete = HTTPError::incompleteBody();

// The two largest sizes mark the limit. 7fffffffffffffff is the greatest signed 64-bit value, so
// it is a valid size whose data is missing, and adding it to a position must not overflow;
// 8000000000000000 is one more and is a bad size. A chunk with its 4 data bytes present but no
// closing line end is incomplete, as is a body without the zero chunk. A tab does not separate the
// status code from the reason, so "200\tOK" is not a number.
INSTANTIATE_TEST_SUITE_P(
    Table, RejectsAnswer,
    testing::Values(FailCase{"Empty", "", noHeaderEnd},
                    FailCase{"NoHeaderEnd", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n{}", noHeaderEnd},
                    FailCase{"OnlyLineFeeds", "HTTP/1.1 200 OK\n\n{}", noHeaderEnd},
                    FailCase{"EmptyStatusLine", "\r\n\r\n", badStatus},
                    FailCase{"SingleWord", "HTTP/1.1\r\n\r\n", badStatus},
                    FailCase{"Version2", "HTTP/2 200 OK\r\n\r\n", badStatus},
                    FailCase{"NoStatusCode", "HTTP/1.1 OK\r\n\r\n", badStatus},
                    FailCase{"LowerCaseProtocol", "http/1.1 200 OK\r\n\r\n", badStatus},
                    FailCase{"StatusOutOfRange", "HTTP/1.1 99999999999999999999 X\r\n\r\n", badStatus},
                    FailCase{"StatusWithTab", "HTTP/1.1 200\tOK\r\n\r\n", badStatus},
                    FailCase{"SignOnlyStatus", "HTTP/1.1 - X\r\n\r\n", badStatus},
                    FailCase{"ContentLengthShort", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{", incomplete},
                    FailCase{"ChunkDataCut", chunkedHead + "4\r\nWi", incomplete},
                    FailCase{"ChunkCloserMissing", chunkedHead + "4\r\nWiki", incomplete},
                    FailCase{"NoLastChunk", chunkedHead + "4\r\nWiki\r\n", incomplete},
                    FailCase{"NoChunkAtAll", chunkedHead, incomplete},
                    FailCase{"ChunkSizeNotHex", chunkedHead + "g\r\nxxxx\r\n0\r\n", badChunk},
                    FailCase{"ChunkSizeNegative", chunkedHead + "-4\r\nWiki\r\n0\r\n", badChunk},
                    FailCase{"ChunkSizeEmpty", chunkedHead + "\r\nWiki\r\n0\r\n", badChunk},
                    FailCase{"ChunkSizeOnlySemicolons", chunkedHead + ";;\r\n", badChunk},
                    FailCase{"ChunkSizeHexPrefix", chunkedHead + "0x4\r\nWiki\r\n0\r\n", badChunk},
                    FailCase{"ChunkSizeOverflow", chunkedHead + "8000000000000000\r\nx\r\n", badChunk},
                    FailCase{"HugeChunkSizeAnnounced", chunkedHead + "7fffffffffffffff\r\nx\r\n", incomplete}),
    [](const testing::TestParamInfo<FailCase>& param) { return std::string(param.param.name); });

// Calls the decoder on a bare chunked body, without a head.
TEST(HTTPResponseParser, DecodeChunkedAlone) {
    EXPECT_EQ(HTTPResponseParser::decodeChunked("3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n").value(), "abcde");
    // The zero chunk's own line ends the body; the blank line after it may be absent.
    EXPECT_EQ(HTTPResponseParser::decodeChunked("0\r\n").value(), "");
    // Empty input is not an empty body: without a zero chunk the end was not reached.
    EXPECT_EQ(HTTPResponseParser::decodeChunked("").error(), HTTPError::incompleteBody());
}

TEST(HTTPResponseParser, ChunkedBodyLargerThanOneChunk) {
    // The way a real engine answers a large list: many chunks, one growing body.
    std::string body;
    std::string raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 500; ++i) {
        // Lengths run from 1 to 37 and letters through a to z. As 37 and 26 have no common factor,
        // a pair of length and letter would first repeat after 962 pieces, so in these 500 a lost
        // or swapped piece changes the body. Letters a to f are also hex digits, so data read as a
        // size would show up.
        const std::string piece(static_cast<std::size_t>(i % 37 + 1), static_cast<char>('a' + i % 26));
        body += piece;
        // Sizes are written in upper-case hex, up to 25 for 37 bytes, so both one-digit and
        // two-digit size lines occur.
        raw += fmt::format("{:X}\r\n{}\r\n", piece.size(), piece);
    }
    // Without the zero chunk the parser would report an incomplete body, however much data came
    // before.
    raw += "0\r\n\r\n";
    const auto parsed = HTTPResponseParser::parse(raw);
    // Guards the read of the body below, which needs a parsed value.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->body, body);
}

// The text of a malformed error is shown quoted in parentheses, while an incomplete body has no
// detail and prints as a bare word. EngineClient's failure descriptions show the malformed form
// unchanged.
TEST(HTTPError, TextForms) {
    EXPECT_EQ(HTTPError::malformed("bad status line").description(), "malformed(\"bad status line\")");
    EXPECT_EQ(HTTPError::incompleteBody().description(), "incompleteBody");
}

} // namespace
