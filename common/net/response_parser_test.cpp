/*
 * Exercises response_parser with byte strings alone. run() feeds a wire image in fixed-size
 * slices, records each piece the handler sees, checks that offsets continue without gaps, and can
 * then report the peer closing. Table-driven cases cover body framing, header validation, the
 * limits on unfinished header blocks and chunk size lines, chunk records and trailers, handler
 * control and misuse, and a final round of deterministic noise.
 */
#include "common/net/response_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/net/net_errors.h"

namespace qv::win32::net {
namespace {

struct outcome {
  std::uint32_t code = 0;  // first non-zero feed() result
  bool complete = false;
  http_response response;
  std::string pieces;  // every piece, in order
  // Cleared when a piece's offset differs from the end of the previous piece, that is, on a gap or
  // an overlap.
  bool offsets_ok = true;
};

// Feeds `wire` in slices of `slice` bytes (0 = all at once); `closed` then reports the end of
// the connection.
outcome run(const std::string& wire, std::size_t slice, bool closed = false, bool head = false,
            bool keep = true) {
  outcome o;
  response_parser p(head);
  std::uint64_t next_offset = 0;
  // The handler appends every piece whatever `keep` says, so `pieces` holds all body bytes while
  // response.body holds only the kept ones.
  response_parser::piece_handler h = [&](const char* d, std::size_t n, std::uint64_t off,
                                         bool& k) -> std::uint32_t {
    if (off != next_offset) o.offsets_ok = false;
    next_offset = off + n;
    o.pieces.append(d, n);
    k = keep;
    return 0;
  };
  // A slice of 0 means one feed of the whole wire; the loop stops once the parser is complete, so
  // bytes beyond the message are never fed.
  std::size_t step = slice ? slice : wire.size();
  for (std::size_t i = 0; i < wire.size() && !p.complete(); i += step) {
    std::uint32_t rc = p.feed(wire.data() + i, std::min(step, wire.size() - i), o.response, h);
    // Stops at the first error without calling peer_closed, so `complete` stays false.
    if (rc) {
      o.code = rc;
      return o;
    }
  }
  if (closed && !p.complete()) o.code = p.peer_closed();
  o.complete = p.complete();
  return o;
}

struct body_case {
  const char* name;
  std::string wire;
  bool closed;
  std::uint32_t code;
  bool complete;
  std::string body;
};

// Every case runs at five slice sizes: 1 and 2 split each delimiter, 7 lands at varied offsets,
// and 4096 and 0 deliver in few calls. The body and code must be the same each time.
TEST(ResponseParser, BodiesInEverySplit) {
  const std::string big(100000, 'b');
  // "length cut by close" shows pieces are delivered before the error: 5 of the 10 declared bytes
  // arrive, then connection_closed.
  std::vector<body_case> cases = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 0, true, "hello"},
      {"length extra bytes ignored", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", false, 0, true,
       "he"},
      {"length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, 0, true, ""},
      {"204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", false, 0, true, ""},
      {"205", "HTTP/1.1 205 Reset Content\r\nX: y\r\n\r\n", false, 0, true, ""},
      {"304 with a length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", false, 0, true, ""},
      {"close delimited", "HTTP/1.0 200 OK\r\nServer: t\r\n\r\nuntil the end", true, 0, true,
       "until the end"},
      {"close delimited open", "HTTP/1.0 200 OK\r\nServer: t\r\n\r\nso far", false, 0, false, "so far"},
      {"length cut by close", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", true,
       error::connection_closed, false, "short"},
      {"chunked cut by close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true,
       error::connection_closed, false, "hel"},
      {"head cut by close", "HTTP/1.1 200 OK\r\nContent-Le", true, error::connection_closed, false, ""},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", false,
       0, true, "hello world"},
      {"Chunked mixed case",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: ChUnKeD\r\n\r\na\r\n0123456789\r\n0\r\n\r\n", false, 0, true,
       "0123456789"},
      {"chunked upper hex and 0x",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0xA\r\n0123456789\r\nB\r\n"
       "0123456789x\r\n0\r\n\r\n",
       false, 0, true, "01234567890123456789x"},
      {"length ignored when chunked",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\r\nabcd\r\n0\r\n\r\n",
       false, 0, true, "abcd"},
      {"big length", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + big, false, 0, true, big},
      {"head answer", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", false, 0, true, ""},
  };
  // Sets the last case's wire to the header block alone; it runs as a HEAD answer, so its
  // Content-Length of 1000 is not waited for.
  cases.back().wire = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
  for (const auto& c : cases) {
    // Only "head answer" is parsed as the reply to a HEAD request.
    bool head = std::string(c.name) == "head answer";
    for (std::size_t slice :
         {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(4096)}) {
      outcome o = run(c.wire, slice, c.closed, head);
      EXPECT_EQ(o.code, c.code) << c.name << " slice " << slice;
      EXPECT_EQ(o.complete, c.complete) << c.name << " slice " << slice;
      EXPECT_EQ(o.pieces, c.body) << c.name << " slice " << slice;
      EXPECT_EQ(o.response.body, c.body) << c.name << " slice " << slice;
      EXPECT_TRUE(o.offsets_ok) << c.name;
    }
  }
}

TEST(ResponseParser, StatusLineAndHeaders) {
  // Repeated names stay as separate entries in order: there are four entries although A appears
  // twice, and get("A") returns the first.
  outcome o = run("HTTP/1.1 404 Not Found\r\nA: 1\r\nB:2\r\nA:  three \r\nContent-Length: 0\r\n\r\n", 0);
  ASSERT_EQ(o.code, 0u);
  EXPECT_EQ(o.response.version, "HTTP/1.1");
  EXPECT_EQ(o.response.status_code, 404u);
  EXPECT_EQ(o.response.reason_phrase, "Not Found");
  ASSERT_EQ(o.response.headers.size(), 4u);
  EXPECT_EQ(o.response.headers.get("A"), "1");
  EXPECT_EQ(o.response.headers.get("B"), "2");
  EXPECT_EQ(o.response.headers.entries()[2].second, " three ");  // one blank dropped, nothing trimmed
  EXPECT_EQ(o.response.headers.get("a"), "");                    // names are case-sensitive
}

// Each malformed block must fail with bad_header_block, both when fed whole and when fed byte by
// byte.
TEST(ResponseParser, InvalidHeaderBlocks) {
  struct row {
    const char* name;
    std::string wire;
    std::uint32_t code;
  } rows[] = {
      {"empty value after the blank", "HTTP/1.1 200 OK\r\nX-Empty: \r\nContent-Length: 0\r\n\r\n",
       error::bad_header_block},
      {"empty value", "HTTP/1.1 200 OK\r\nX-Empty:\r\n\r\n", error::bad_header_block},
      {"empty name", "HTTP/1.1 200 OK\r\n: v\r\n\r\n", error::bad_header_block},
      {"no colon", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", error::bad_header_block},
      {"bare cr in value", "HTTP/1.1 200 OK\r\nA: x\ry\r\n\r\n", error::bad_header_block},
      {"status zero", "HTTP/1.1 000 Zero\r\n\r\n", error::bad_header_block},
      {"status not a number", "HTTP/1.1 abc OK\r\n\r\n", error::bad_header_block},
      {"no version", " 200 OK\r\n\r\n", error::bad_header_block},
      {"no blank in status line", "HTTP/1.1\r\n\r\n", error::bad_header_block},
      {"garbage", "\x01\x02\x03\r\n\r\n", error::bad_header_block},
  };
  for (const auto& r : rows) {
    for (std::size_t slice : {std::size_t(0), std::size_t(1)}) {
      EXPECT_EQ(run(r.wire, slice).code, r.code) << r.name;
    }
  }
}

TEST(ResponseParser, HeaderBlockLimit) {
  // A header block without its end: up to 8192 bytes wait for more, beyond that fail.
  for (std::size_t size : {std::size_t(8191), std::size_t(8192), std::size_t(8193)}) {
    // A valid status line and an open header, so only the absent blank line matters; the filler
    // pads the wire to exactly `size` bytes.
    std::string wire = "HTTP/1.1 200 OK\r\nX: ";
    wire += std::string(size - wire.size(), 'a');
    ASSERT_EQ(wire.size(), size);
    for (std::size_t slice : {std::size_t(0), std::size_t(1), std::size_t(1000)}) {
      outcome o = run(wire, slice);
      // 8192 bytes still wait and 8193 fail at every slice size, because the check follows each
      // append.
      EXPECT_EQ(o.code, size > 8192 ? error::bad_framing : 0u) << size << " slice " << slice;
      EXPECT_FALSE(o.complete);
    }
  }
  // A long block that does end is fine.
  std::string long_block =
      "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'a') + "\r\nContent-Length: 1\r\n\r\nz";
  // 20000 bytes exceed the limit, but the blank line arrives in the same feed, so the block is
  // parsed.
  outcome o = run(long_block, 0);
  EXPECT_EQ(o.code, 0u);
  EXPECT_EQ(o.response.body, "z");
}

TEST(ResponseParser, ChunkSizeLineLimit) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t size : {std::size_t(8191), std::size_t(8192), std::size_t(8193)}) {
    // "1;" plus size - 2 'e's is exactly `size` bytes with no CRLF, so 8191 waits and 8192 fails.
    std::string line = "1;" + std::string(size - 2, 'e');
    for (std::size_t slice : {std::size_t(0), std::size_t(1), std::size_t(999)}) {
      outcome o = run(head + line, slice);
      EXPECT_EQ(o.code, size >= 8192 ? error::bad_framing : 0u) << size << " slice " << slice;
    }
  }
  // A long extension line that arrives with its line end is accepted.
  outcome o = run(head + "1;" + std::string(9000, 'e') + "\r\nx\r\n0\r\n\r\n", 0);
  EXPECT_EQ(o.code, 0u);
  EXPECT_EQ(o.response.body, "x");
}

TEST(ResponseParser, ChunkFramingErrors) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct row {
    const char* name;
    std::string rest;
    std::uint32_t code;
  } rows[] = {
      {"size not hex", "zz\r\nabc\r\n", error::bad_chunk_size},
      {"empty size line", "\r\n", error::bad_chunk_size},
      {"size too big for 64 bits", "123456789abcdef01\r\n", error::bad_chunk_size},
      {"data not followed by crlf", "3\r\nabcX\r\n", error::bad_framing},
      {"data followed by cr x", "3\r\nabc\rX", error::bad_framing},
      {"bad trailer", "0\r\nNoColon\r\n\r\n", error::bad_framing},
      {"trailer without end", "0\r\nT: v\r\n" + std::string(8200, 'x'), error::bad_framing},
  };
  for (const auto& r : rows) {
    for (std::size_t slice : {std::size_t(0), std::size_t(1)}) {
      EXPECT_EQ(run(head + r.rest, slice).code, r.code) << r.name << " slice " << slice;
    }
  }
  // A lone "\r" after the data waits for its "\n".
  outcome o = run(head + "3\r\nabc\r", 0);
  EXPECT_EQ(o.code, 0u);
  EXPECT_FALSE(o.complete);
}

// Extensions split on ';' with blanks and quotes trimmed; the extension on the last chunk is not
// recorded, so two chunks remain, and trailer values lose one leading blank, so "X-Sum:  42" gives
// " 42".
TEST(ResponseParser, ChunkRecordExtensionsAndTrailers) {
  std::string wire =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4; name = value ;quoted=\"q v\"; flag\r\nabcd\r\n"
      "2\r\nef\r\n"
      "0; last=1\r\nExpires: never\r\nX-Sum:  42\r\n\r\n";
  for (std::size_t slice : {std::size_t(0), std::size_t(1), std::size_t(5)}) {
    outcome o = run(wire, slice);
    ASSERT_EQ(o.code, 0u);
    ASSERT_TRUE(o.complete);
    EXPECT_EQ(o.response.body, "abcdef");
    const auto& chunks = o.response.chunked.chunks;
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size, 4u);
    ASSERT_EQ(chunks[0].extensions.size(), 3u);
    EXPECT_EQ(chunks[0].extensions[0], std::make_pair(std::string("name"), std::string("value")));
    EXPECT_EQ(chunks[0].extensions[1], std::make_pair(std::string("quoted"), std::string("q v")));
    EXPECT_EQ(chunks[0].extensions[2], std::make_pair(std::string("flag"), std::string()));
    EXPECT_EQ(chunks[1].size, 2u);
    EXPECT_TRUE(chunks[1].extensions.empty());
    EXPECT_EQ(o.response.chunked.trailers.get("Expires"), "never");
    EXPECT_EQ(o.response.chunked.trailers.get("X-Sum"), " 42");
  }
}

TEST(ResponseParser, HandlerDecidesWhatIsKeptAndCanStop) {
  std::string wire = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef";
  // With keep false, the handler still sees all six bytes in 2-byte pieces, but none reach
  // response.body.
  outcome o = run(wire, 2, false, false, /*keep=*/false);
  EXPECT_TRUE(o.complete);
  EXPECT_EQ(o.pieces, "abcdef");
  EXPECT_EQ(o.response.body, "");

  response_parser p;
  http_response r;
  int calls = 0;
  // A non-zero handler result stops parsing at once: feed returns it, and no second piece is
  // offered.
  response_parser::piece_handler stop = [&](const char*, std::size_t, std::uint64_t, bool&) -> std::uint32_t {
    ++calls;
    return 777;
  };
  EXPECT_EQ(p.feed(wire.data(), wire.size(), r, stop), 777u);
  EXPECT_EQ(calls, 1);
}

TEST(ResponseParser, MisuseAndContentLengthOnlyFromTheHeaderBlock) {
  response_parser p;
  http_response r;
  // Null data is refused before any state changes, so the same parser then parses a full response.
  EXPECT_EQ(p.feed(nullptr, 0, r, nullptr), error::parser_no_data);
  std::string wire = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(p.feed(wire.data(), wire.size(), r, nullptr), 0u);
  EXPECT_TRUE(p.complete());
  // A complete parser refuses more bytes instead of starting a second message.
  EXPECT_EQ(p.feed(wire.data(), wire.size(), r, nullptr), error::already_complete);

  // "Content-Length" in body bytes that arrive with the header block does not count.
  outcome o = run("HTTP/1.1 200 OK\r\nServer: x\r\n\r\nContent-Length: 3\r\n", 0, true);
  EXPECT_EQ(o.code, 0u);
  EXPECT_EQ(o.response.body, "Content-Length: 3\r\n");
}

TEST(ResponseParser, SurvivesArbitraryBytes) {
  // Deterministic noise with header-ish pieces mixed in: never a crash, a result every time.
  std::uint32_t seed = 12345;
  // A fixed-seed linear congruential generator, so every run sees the same 2000 inputs.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  const char* words[] = {
      "HTTP/1.1 ", "200 ", "\r\n", ": ", "Transfer-Encoding: chunked", "Content-Length: ", "0", "ff", ";",
      "=",         "\r",   "\n",   " "};
  for (int round = 0; round < 2000; ++round) {
    std::string wire;
    // Up to 39 parts, each a random byte one time in three and otherwise a protocol fragment.
    int parts = static_cast<int>(next() % 40);
    for (int i = 0; i < parts; ++i) {
      if (next() % 3 == 0)
        wire += static_cast<char>(next() & 0xFF);
      else
        wire += words[next() % (sizeof words / sizeof *words)];
    }
    // Slice sizes of 1 to 5 and a close chosen at random.
    outcome o = run(wire, 1 + next() % 5, next() % 2 == 0);
    // Whatever the bytes, the pieces handed out are exactly the body kept, in order.
    EXPECT_EQ(o.pieces, o.response.body);
    EXPECT_TRUE(o.offsets_ok);
  }
}

}  // namespace
}  // namespace qv::win32::net
