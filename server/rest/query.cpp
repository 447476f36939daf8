/*
 * Parses PostgREST-style query parameters into a Query: select lists, filters, ordering, limit and
 * offset, column lists and the items Range header. Each parser throws an ApiError on bad input,
 * mostly parse_error with status 400. Column names go through unquote and then valid_identifier,
 * which only bounds length and forbids quotes and control characters.
 */
#include "server/rest/query.h"

#include <charconv>

#include "server/rest/api_error.h"

namespace tovrik::server::rest {

namespace {

// Non-negative decimal only, whole string: '25' gives 25, while '', '-1', '+5' and '5x' give
// nothing.
std::optional<int64_t> parse_count(const std::string& s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty() || v < 0) return std::nullopt;
  return v;
}

constexpr size_t kMaxInValues = 10000;

// One to 63 characters with no double quote, NUL or other control character; spaces and dots pass.
bool valid_identifier(const std::string& s) {
  if (s.empty() || s.size() > 63) return false;
  for (char c : s) {
    if (c == '"' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// Strips one surrounding pair of double quotes and does no unescaping inside.
std::string unquote(const std::string& s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

std::vector<SelectItem> parse_select(const std::string& text) {
  std::vector<SelectItem> items;
  std::string current;
  bool quoted = false;
  // Closes one comma-separated item: an empty item, from '' or a trailing comma, is an error, and
  // parentheses or a leading '...' mean an embedded resource and get PGRST200.
  auto flush = [&]() {
    if (current.empty()) throw parse_error("select (" + text + ")");
    if (current.find('(') != std::string::npos || current.find(')') != std::string::npos ||
        current.rfind("...", 0) == 0) {
      throw ApiError(400, "PGRST200", "Could not find a relationship in the schema cache",
                     "Embedded resources are not served here: " + current);
    }
    SelectItem item;
    std::string column = current;
    const size_t colon = current.find(':');
    // A single colon splits alias from column, so 'n:name' gives alias n; a colon that starts '::'
    // is a cast and is rejected below.
    if (colon != std::string::npos && current.compare(colon, 2, "::") != 0) {
      item.alias = unquote(current.substr(0, colon));
      column = current.substr(colon + 1);
    }
    if (column.find("::") != std::string::npos || column.find("->") != std::string::npos) {
      throw parse_error("select (" + text + ")", "Casts and JSON paths are not supported");
    }
    item.column = unquote(column);
    if (item.alias.empty()) item.alias = item.column;
    // '*' skips the identifier check, so 'all:*' also passes, with alias 'all'.
    if (item.column != "*" && (!valid_identifier(item.column) || !valid_identifier(item.alias))) {
      throw parse_error("select (" + text + ")");
    }
    items.push_back(std::move(item));
    current.clear();
  };
  for (char c : text) {
    // Quote characters stay in current for unquote to strip; a comma inside quotes does not end
    // the item.
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      flush();
    } else {
      current += c;
    }
  }
  if (quoted) throw parse_error("select (" + text + ")");
  flush();
  return items;
}

std::vector<std::string> parse_in_list(const std::string& text) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
    throw parse_error("filter (in." + text + ")");
  }
  std::vector<std::string> values;
  // '()' yields an empty list, while '(a,)' yields 'a' and an empty string.
  const std::string inner = text.substr(1, text.size() - 2);
  if (inner.empty()) return values;
  std::string current;
  bool quoted = false, was_quoted = false;
  for (size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (quoted) {
      // Inside quotes, a backslash takes the next character literally, so a quote or a comma can
      // be part of a value.
      if (c == '\\' && i + 1 < inner.size()) {
        current += inner[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == '"' && current.empty()) {
      quoted = was_quoted = true;
    } else if (c == ',') {
      values.push_back(current);
      current.clear();
      was_quoted = false;
    } else {
      current += c;
    }
  }
  if (quoted) throw parse_error("filter (in." + text + ")");
  (void)was_quoted;
  values.push_back(current);
  // Far above any list the pages send, and below what one SQL statement can bind.
  if (values.size() > kMaxInValues) throw parse_error("filter (in.)", "Too many values in one list");
  return values;
}

Filter parse_filter(const std::string& column, const std::string& text) {
  Filter f;
  f.column = column;
  std::string rest = text;
  // 'not.' is taken before the operator: 'not.in.(1,2)' becomes a negated In over 1 and 2.
  if (rest.rfind("not.", 0) == 0) {
    f.negate = true;
    rest = rest.substr(4);
  }
  // The operator ends at the first dot and the value keeps the rest, so 'eq.1.5' compares with
  // 1.5.
  const size_t dot = rest.find('.');
  if (dot == std::string::npos) throw parse_error("filter (" + text + ")");
  const std::string op = rest.substr(0, dot);
  const std::string value = rest.substr(dot + 1);
  static const std::pair<const char*, FilterOp> ops[] = {
      {"eq", FilterOp::Eq},   {"neq", FilterOp::Neq}, {"gt", FilterOp::Gt},
      {"gte", FilterOp::Gte}, {"lt", FilterOp::Lt},   {"lte", FilterOp::Lte},
      {"in", FilterOp::In},   {"is", FilterOp::Is},   {"like", FilterOp::Like},
      {"ilike", FilterOp::Ilike}};
  bool found = false;
  for (const auto& [name, kind] : ops) {
    if (op == name) {
      f.op = kind;
      found = true;
    }
  }
  if (!found) throw parse_error("filter (" + text + ")", "Unknown operator " + op);
  if (f.op == FilterOp::In) {
    f.values = parse_in_list(value);
  } else if (f.op == FilterOp::Is) {
    // 'is' takes only these five words; anything else, such as 'is.1', is a parse error.
    if (value != "null" && value != "true" && value != "false" && value != "unknown" &&
        value != "not_null") {
      throw parse_error("filter (" + text + ")");
    }
    f.values = {value};
  } else {
    f.values = {value};
  }
  return f;
}

std::vector<OrderTerm> parse_order(const std::string& text) {
  std::vector<OrderTerm> terms;
  size_t start = 0;
  // Using <= lets a trailing comma produce an empty last part, which then fails the identifier
  // check.
  while (start <= text.size()) {
    const size_t end = text.find(',', start);
    const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::vector<std::string> pieces;
    size_t s = 0;
    for (;;) {
      const size_t d = part.find('.', s);
      pieces.push_back(part.substr(s, d == std::string::npos ? std::string::npos : d - s));
      if (d == std::string::npos) break;
      s = d + 1;
    }
    OrderTerm term;
    term.column = unquote(pieces[0]);
    // A column plus at most two modifiers, in any order; a repeated kind such as 'a.asc.desc'
    // keeps the last.
    if (!valid_identifier(term.column) || pieces.size() > 3) throw parse_error("order (" + text + ")");
    for (size_t i = 1; i < pieces.size(); ++i) {
      if (pieces[i] == "asc") {
        term.ascending = true;
      } else if (pieces[i] == "desc") {
        term.ascending = false;
      } else if (pieces[i] == "nullsfirst") {
        term.nulls_first = true;
      } else if (pieces[i] == "nullslast") {
        term.nulls_first = false;
      } else {
        throw parse_error("order (" + text + ")");
      }
    }
    terms.push_back(term);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return terms;
}

std::vector<std::string> parse_column_list(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(',', start);
    std::string name = unquote(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // An empty name, from '' or 'a,,b', fails here.
    if (!valid_identifier(name)) throw parse_error("columns (" + text + ")");
    out.push_back(name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::optional<std::pair<int64_t, std::optional<int64_t>>> parse_range_header(const std::string& text) {
  std::string s = text;
  // 'items=0-24' gives (0, 25): the second value is a count, to - from + 1. '10-' gives 10 with no
  // count, while '5-3', '-5' and text without a dash give nothing.
  if (s.rfind("items=", 0) == 0) s = s.substr(6);
  const size_t dash = s.find('-');
  if (dash == std::string::npos) return std::nullopt;
  auto from = parse_count(s.substr(0, dash));
  if (!from) return std::nullopt;
  const std::string to_text = s.substr(dash + 1);
  if (to_text.empty()) return std::make_pair(*from, std::optional<int64_t>());
  auto to = parse_count(to_text);
  if (!to || *to < *from) return std::nullopt;
  return std::make_pair(*from, std::optional<int64_t>(*to - *from + 1));
}

Query parse_query(const Params& params) {
  Query q;
  for (const auto& [key, value] : params) {
    // A later select replaces an earlier one, order terms accumulate, and the last limit and
    // offset win. Each filter key adds its own filter, so the same column may be filtered twice.
    if (key == "select") {
      q.select = parse_select(value);
    } else if (key == "order") {
      auto terms = parse_order(value);
      q.order.insert(q.order.end(), terms.begin(), terms.end());
    } else if (key == "limit") {
      auto v = parse_count(value);
      if (!v) throw parse_error("limit (" + value + ")");
      q.limit = *v;
    } else if (key == "offset") {
      auto v = parse_count(value);
      if (!v) throw parse_error("offset (" + value + ")");
      q.offset = *v;
    } else if (key == "columns") {
      q.columns = parse_column_list(value);
    } else if (key == "on_conflict") {
      q.on_conflict = parse_column_list(value);
    } else if (key == "or" || key == "and" || key.find('.') != std::string::npos) {
      throw parse_error("filter (" + key + ")", "Logical and embedded filters are not supported");
    } else {
      if (!valid_identifier(key)) throw parse_error("filter (" + key + ")");
      q.filters.push_back(parse_filter(key, value));
    }
  }
  return q;
}

}  // namespace tovrik::server::rest
