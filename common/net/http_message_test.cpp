/*
 * Table-driven checks of http_header_list's first-match rules, request serialization, URL parsing,
 * GET request building and the protocol reason-phrase table.
 */
#include "common/net/http_message.h"

#include <gtest/gtest.h>

#include "common/net/http_header_list.h"
#include "common/net/protocol.h"

namespace qv::win32::net {
namespace {

TEST(HttpHeaderList, SetReplacesRemovesAndAppends) {
  http_header_list h;
  h.add("A", "1");
  h.add("B", "2");
  h.add("A", "3");
  // Duplicate names keep their order; lookups answer the first one and are case-sensitive.
  EXPECT_EQ(h.get("A"), "1");
  EXPECT_EQ(h.get("a"), "");
  h.set("A", "x");  // first match only
  EXPECT_EQ(h.entries()[0].second, "x");
  EXPECT_EQ(h.entries()[2].second, "3");
  h.set("B", "");  // removes
  ASSERT_EQ(h.size(), 2u);
  EXPECT_FALSE(h.has("B"));
  h.set("C", "");  // a missing header is appended even when empty
  ASSERT_EQ(h.size(), 3u);
  EXPECT_TRUE(h.has("C"));
  EXPECT_EQ(h.get("C"), "");
  h.set("D", "4");
  EXPECT_EQ(h.entries().back(), std::make_pair(std::string("D"), std::string("4")));
}

TEST(HttpRequest, Serialization) {
  struct row {
    const char* name;
    http_request request;
    std::string wire;
  };
  http_request plain{"GET", "/x?y=1", "HTTP/1.1", {}, ""};
  plain.headers.add("Host", "h");
  // The body holds an embedded NUL and is built with an explicit length of 10, so serialization
  // must copy bytes rather than stop at the NUL, and the added Content-Length counts all 10.
  http_request with_body{"POST",
                         "/p",
                         "HTTP/1.1",
                         {},
                         std::string("0123456\0"
                                     "89",
                                     10)};
  with_body.headers.add("Host", "h:81");
  http_request own_length{"PUT", "/", "HTTP/1.0", {}, "abc"};
  own_length.headers.add("Content-Length", "3");
  // The POST row shows the added Content-Length placed before Host; the PUT row names its own
  // length, so none is added.
  row rows[] = {
      {"plain", plain, "GET /x?y=1 HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"body gets a length first", with_body,
       std::string("POST /p HTTP/1.1\r\nContent-Length: 10\r\nHost: h:81\r\n\r\n") + with_body.body},
      {"the request's own length", own_length, "PUT / HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc"},
  };
  for (const auto& r : rows) EXPECT_EQ(serialize_request(r.request), r.wire) << r.name;
}

TEST(HttpUrl, Parsing) {
  struct row {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* path;
    const char* host_header;
  } rows[] = {
      {"http://example.com/a/b?c=d#e", true, "example.com", 80, "/a/b?c=d#e", "example.com"},
      {"HTTP://Example.com", true, "Example.com", 80, "/", "Example.com"},
      {"http://h:8080//a", true, "h", 8080, "//a", "h:8080"},
      {"http://h:80/x", true, "h", 80, "/x", "h"},
      {"http://127.0.0.1:1234/p%20q", true, "127.0.0.1", 1234, "/p%20q", "127.0.0.1:1234"},
      {"http://h:12ab/x", true, "h", 12, "/x", "h:12"},
      {"http://", false, "", 0, "", ""},
      {"https://h/", false, "", 0, "", ""},
      {"ftp://h/", false, "", 0, "", ""},
      {"http:///path", false, "", 0, "", ""},
      {"http://:80/", false, "", 0, "", ""},
      {"http://h:0/", false, "", 0, "", ""},
      {"http://h:x/", false, "", 0, "", ""},
      {"http://h:70000/", false, "", 0, "", ""},
      {"http://h:-1/", false, "", 0, "", ""},
  };
  // Rows cover a case-insensitive scheme, default and explicit ports, and a port with trailing
  // letters read up to them. They also cover refusals for other schemes, empty hosts and ports
  // outside 1 to 65535.
  for (const auto& r : rows) {
    auto u = parse_http_url(r.url);
    ASSERT_EQ(u.has_value(), r.ok) << r.url;
    if (!u) continue;
    EXPECT_EQ(u->host, r.host) << r.url;
    EXPECT_EQ(u->port, r.port) << r.url;
    EXPECT_EQ(u->path, r.path) << r.url;
    EXPECT_EQ(u->host_header(), r.host_header) << r.url;
  }
}

TEST(HttpUrl, GetRequestWithExtraHeadersAfterHost) {
  http_header_list extra;
  extra.add("Accept", "*/*");
  extra.add("X-N", "1024");
  auto r = make_get_request("http://h:8080/f", &extra);
  ASSERT_TRUE(r);
  EXPECT_EQ(serialize_request(*r), "GET /f HTTP/1.1\r\nHost: h:8080\r\nAccept: */*\r\nX-N: 1024\r\n\r\n");
  // A URL that does not parse yields no request.
  EXPECT_FALSE(make_get_request("http://"));
}

TEST(Protocol, ReasonPhrases) {
  struct row {
    std::uint32_t code;
    const char* phrase;
  } rows[] = {{100, "Continue"},
              {200, "OK"},
              {304, "Not Modified"},
              {307, "Temporary Redirect"},
              {408, "Request Time-out"},
              {414, "Request-URI Too Large"},
              {416, "Requested range not satisfiable"},
              {504, "Gateway Time-out"},
              {505, "HTTP Version not supported"},
              {306, ""},
              {418, ""},
              {0, ""},
              {999, ""}};
  // Codes with no phrase in the table, here 306, 418, 0 and 999, give an empty string.
  for (const auto& r : rows) EXPECT_STREQ(protocol::reason_phrase_of(r.code), r.phrase) << r.code;
  // These header-name constants are compared character by character, capitals included.
  EXPECT_STREQ(protocol::if_modified_since, "If-Modified-Since");
  EXPECT_STREQ(protocol::te, "TE");
  EXPECT_STREQ(protocol::www_authenticate, "WWW-Authenticate");
}

}  // namespace
}  // namespace qv::win32::net
