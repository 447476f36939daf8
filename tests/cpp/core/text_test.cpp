/*
 * Checks the text helpers: quoting and log escaping of odd bytes, UTF-8 validation, URL-to-asset
 * mapping with MIME types, and page ETags with If-None-Match matching.
 */
#include <gtest/gtest.h>

#include "core/quote.h"
#include "core/utf8.h"
#include "core/web_paths.h"

TEST(QuoteText, EscapesQuotesBackslashesAndControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/a b/file.json", "\"/home/a b/file.json\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"line\nfeed\ttab\rret", "\"line\\nfeed\\ttab\\rret\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\\xff\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tovrik::quote_text(in), out);
}

// Unlike quote_text, no surrounding quotes are added and double quotes stay, but line feeds are
// escaped so the text cannot start a new log line.
TEST(EscapeForLog, KeepsOrdinaryTextAndBreaksForgedLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"say \"hi\"", "say \"hi\""},
      {"x\n2026-12-15T10:00:00 [error] forged", "x\\n2026-12-15T10:00:00 [error] forged"},
      {"a\\b\r\x1b[31m", "a\\\\b\\r\\u{1b}[31m"},
      {"bad\xff", "bad\\xff"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tovrik::escape_for_log(in), out);
}

TEST(Utf8, RejectsMalformedSequences) {
  EXPECT_TRUE(tovrik::is_valid_utf8("plain"));
  EXPECT_TRUE(tovrik::is_valid_utf8("\xe2\x82\xac \xf0\x9f\x9a\x9b"));
  for (const char* bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3"}) {
    EXPECT_FALSE(tovrik::is_valid_utf8(bad)) << bad;
  }
}

// Folder URLs get index.html; empty, relative, dot-segment, doubled-slash, hidden, backslash and
// percent-encoded paths are all refused.
TEST(WebPaths, MapsUrlsToAssetsAndRefusesEscapes) {
  EXPECT_EQ(tovrik::asset_path_for("/"), "/index.html");
  EXPECT_EQ(tovrik::asset_path_for("/login/"), "/login/index.html");
  EXPECT_EQ(tovrik::asset_path_for("/apps/tovrik/webapp/index.html"), "/apps/tovrik/webapp/index.html");
  for (const char* bad : {"", "x", "/../etc/passwd", "/a/../../b", "/a//b", "/.git/config", "/a/./b",
                          "/a\\b", "/%2e%2e/x"}) {
    EXPECT_EQ(tovrik::asset_path_for(bad), std::nullopt) << bad;
  }
  // A .mjs module gets the same type as .js, while a dot in a folder name is no extension, so that
  // file falls back to octet-stream.
  EXPECT_EQ(tovrik::mime_type_for("/shared/host.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(tovrik::mime_type_for("/vendor/maplibre-gl.mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(tovrik::mime_type_for("/a.dir/noext"), "application/octet-stream");
}

TEST(WebPaths, PageEtagsFollowTheBytesAndIfNoneMatchReadsLists) {
  const std::string tag = tovrik::page_etag("export {};");
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');
  EXPECT_EQ(tovrik::page_etag("export {};"), tag);
  // The tag follows the content, not only its length.
  EXPECT_NE(tovrik::page_etag("export {} "), tag) << "same size, other bytes";
  // Weak prefixes, lists with spaces or tabs, and the wildcard all match; an unquoted tag or a
  // bare comma does not.
  const std::pair<std::string, bool> cases[] = {
      {tag, true},
      {"W/" + tag, true},
      {"\"other\", " + tag, true},
      {"\"other\" ,\t" + tag + " ", true},
      {"*", true},
      {"\"other\"", false},
      {"", false},
      {tag.substr(1, tag.size() - 2), false},  // unquoted
      {",", false},
  };
  for (const auto& [header, hit] : cases) EXPECT_EQ(tovrik::etag_matches(header, tag), hit) << header;
}
