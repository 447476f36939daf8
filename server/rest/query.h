#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrik::server::rest {

// The PostgREST query string, parsed but not yet checked against a table.

struct SelectItem {
  std::string alias;   // output name
  std::string column;  // "*" for every column
};

enum class FilterOp { Eq, Neq, Gt, Gte, Lt, Lte, In, Is, Like, Ilike };

struct Filter {
  std::string column;
  FilterOp op = FilterOp::Eq;
  bool negate = false;
  std::vector<std::string> values;  // one value, or the list of `in`; `is`: null/true/false
};

struct OrderTerm {
  std::string column;
  bool ascending = true;
  std::optional<bool> nulls_first;  // Postgres default: nulls last ascending, first descending
};

struct Query {
  std::vector<SelectItem> select;  // empty: no select given (means *)
  std::vector<Filter> filters;
  std::vector<OrderTerm> order;
  std::optional<int64_t> limit;
  int64_t offset = 0;
  std::optional<std::vector<std::string>> columns;      // insert column list
  std::optional<std::vector<std::string>> on_conflict;  // upsert target
};

using Params = std::vector<std::pair<std::string, std::string>>;

// Throws ApiError (400, PGRST100) on anything malformed.
Query parse_query(const Params& params);

std::vector<SelectItem> parse_select(const std::string& text);
Filter parse_filter(const std::string& column, const std::string& text);
std::vector<OrderTerm> parse_order(const std::string& text);
std::vector<std::string> parse_in_list(const std::string& text);  // "(a,"b,c")"
std::vector<std::string> parse_column_list(const std::string& text);  // a,"b"
// "items=0-9" or "0-9": offset and optional limit.
std::optional<std::pair<int64_t, std::optional<int64_t>>> parse_range_header(const std::string& text);

}  // namespace tovrik::server::rest
