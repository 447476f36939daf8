/*
 * Unit tests for the REST query parser. parse_filter turns a column's "op.value" text into a
 * Filter with an operator, a negation flag and a value list. parse_query turns request parameters
 * into a Query with select items, order terms, limit, offset, write columns, on_conflict columns
 * and column filters. parse_range_header reads an item range into an offset and an optional count.
 * Every malformed input must throw ApiError, and the seeded random test checks that each such
 * error carries status 400.
 */
#include "server/rest/query.h"

#include <gtest/gtest.h>

#include "server/rest/api_error.h"

namespace tovrik::server::rest {
namespace {

TEST(QueryParse, FiltersOperatorsAndNegation) {
  // One expected parse: the operator, whether a "not." prefix was seen, and the values in order.
  struct Case {
    const char* text;
    FilterOp op;
    bool negate;
    std::vector<std::string> values;
  };
  // Only the first dot after the operator splits, so "neq.a.b" keeps "a.b" whole. "lt." yields one
  // empty value, while "in.()" yields none. Quoted list items keep their commas, and a backslash
  // escapes a quote, so "c\"d" becomes c"d. "not." sets negate and leaves the operator as the one
  // after it.
  const Case cases[] = {
      {"eq.5", FilterOp::Eq, false, {"5"}},
      {"neq.a.b", FilterOp::Neq, false, {"a.b"}},
      {"gte.2026-01-01T00:00:00.000Z", FilterOp::Gte, false, {"2026-01-01T00:00:00.000Z"}},
      {"lt.", FilterOp::Lt, false, {""}},
      {"is.null", FilterOp::Is, false, {"null"}},
      {"not.is.null", FilterOp::Is, true, {"null"}},
      {"in.(a,b)", FilterOp::In, false, {"a", "b"}},
      {"in.(\"a,b\",\"c\\\"d\",e)", FilterOp::In, false, {"a,b", "c\"d", "e"}},
      {"in.()", FilterOp::In, false, {}},
      {"not.in.(1)", FilterOp::In, true, {"1"}},
  };
  for (const auto& c : cases) {
    const Filter f = parse_filter("col", c.text);
    // Each expectation streams the input text, so a failure names its case.
    EXPECT_EQ(f.op, c.op) << c.text;
    EXPECT_EQ(f.negate, c.negate) << c.text;
    EXPECT_EQ(f.values, c.values) << c.text;
  }
}

TEST(QueryParse, MalformedInputIsAParseError) {
  // Refused cases: no value, an unknown operator, an "is" value it does not take, an unclosed
  // list, a list with no opening parenthesis, an unterminated quote, and "not." with no value
  // after the operator.
  const char* bad_filters[] = {"eq", "zz.1", "is.maybe", "in.(a", "in.a,b)", "in.(\"a)", "not.eq"};
  for (const char* text : bad_filters) {
    EXPECT_THROW(parse_filter("col", text), ApiError) << text;
  }
  // The first pass appends "x" and every later pass appends ",x", giving "in.(x,x,...,x)" with
  // 10001 items. That list must be refused.
  std::string huge = "in.(";
  for (int i = 0; i < 10001; ++i) huge += (i ? ",x" : "x");
  EXPECT_THROW(parse_filter("col", huge + ")"), ApiError);
  // Each entry is one bad parameter: a negative or non-numeric limit, an exponent in offset, an
  // unknown or overlong order term, an empty or parenthesised or unterminated select item, an "or"
  // parameter, a dotted key, and an empty quoted column name.
  const Params bad_params[] = {
      {{"limit", "-1"}}, {{"limit", "ten"}}, {{"offset", "1e3"}}, {{"order", "a.sideways"}},
      {{"order", "a.asc.desc.x"}}, {{"select", "a,,b"}}, {{"select", "a(b)"}}, {{"select", "\"a"}},
      {{"or", "(a.eq.1)"}}, {{"x.y", "eq.1"}}, {{"columns", "a,\"\""}},
  };
  for (const auto& p : bad_params) {
    EXPECT_THROW(parse_query(p), ApiError) << p[0].first << "=" << p[0].second;
  }
}

TEST(QueryParse, SelectOrderRangeAndWriteParameters) {
  // "label:name" reads as alias:column, and quotes around "quoted" are stripped. "created_at.asc"
  // leaves nulls_first unset, while "id.desc.nullsfirst" sets it to true. The unreserved key
  // "name" becomes a filter on that column.
  const Query q = parse_query({{"select", "id,label:name,\"quoted\""},
                               {"order", "created_at.asc,id.desc.nullsfirst"},
                               {"limit", "1000"},
                               {"offset", "2000"},
                               {"columns", "\"a\",\"b\""},
                               {"on_conflict", "team_id,route_number"},
                               {"name", "eq.x"}});
  ASSERT_EQ(q.select.size(), 3u);
  EXPECT_EQ(q.select[1].alias, "label");
  EXPECT_EQ(q.select[1].column, "name");
  EXPECT_EQ(q.select[2].column, "quoted");
  ASSERT_EQ(q.order.size(), 2u);
  EXPECT_TRUE(q.order[0].ascending);
  EXPECT_FALSE(q.order[0].nulls_first.has_value());
  EXPECT_FALSE(q.order[1].ascending);
  EXPECT_EQ(q.order[1].nulls_first, std::optional<bool>(true));
  EXPECT_EQ(q.limit, std::optional<int64_t>(1000));
  EXPECT_EQ(q.offset, 2000);
  EXPECT_EQ(*q.columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*q.on_conflict, (std::vector<std::string>{"team_id", "route_number"}));
  ASSERT_EQ(q.filters.size(), 1u);
  EXPECT_EQ(q.filters[0].column, "name");
}

TEST(QueryParse, RangeHeader) {
  // The range is inclusive, so "0-999" gives offset 0 and count 999 - 0 + 1 = 1000. An "items="
  // prefix is accepted, and an open end gives no count. A reversed, non-numeric or single-number
  // range gives an empty result.
  EXPECT_EQ(parse_range_header("0-999"), (std::make_pair(int64_t{0}, std::optional<int64_t>(1000))));
  EXPECT_EQ(parse_range_header("items=10-"), (std::make_pair(int64_t{10}, std::optional<int64_t>())));
  EXPECT_FALSE(parse_range_header("9-1"));
  EXPECT_FALSE(parse_range_header("a-b"));
  EXPECT_FALSE(parse_range_header("5"));
}

}  // namespace
}  // namespace tovrik::server::rest

namespace tovrik::server::rest {
namespace {

// Seeded random query strings built from the characters that matter to the grammar: every one
// either parses or is a 400, never anything else.
TEST(QueryParse, RandomInputEitherParsesOrIsAParseError) {
  // The alphabet mixes the grammar's delimiters and quotes with digits, spaces, a newline and
  // other punctuation.
  const std::string alphabet = "abc_.,()\"\\*:-=!0123456789 ';%\n";
  const char* keys[] = {"select", "order", "limit", "offset", "columns", "on_conflict", "name", "id"};
  // Each next() call advances the 32-bit state one linear congruential step and returns its top 24
  // bits. A fixed seed keeps every run identical.
  uint32_t state = 20261215;
  auto next = [&]() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string value;
    const size_t len = next() % 24;
    for (size_t k = 0; k < len; ++k) value += alphabet[next() % alphabet.size()];
    // A third of the values get an "in." or "not.eq." prefix. Under the filter keys "name" and
    // "id" this drives the list and negation paths; under the reserved keys it feeds the other
    // parsers.
    if (next() % 3 == 0) value = std::string(next() % 2 ? "in." : "not.eq.") + value;
    const Params params = {{keys[next() % 8], value}};
    // Any exception other than ApiError escapes the try block and fails the test.
    try {
      parse_query(params);
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, 400) << value;
    }
  }
}

}  // namespace
}  // namespace tovrik::server::rest
