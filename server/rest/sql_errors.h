#pragma once

#include <functional>
#include <string>

#include "server/db/connection.h"
#include "server/db/schema.h"
#include "server/rest/api_error.h"

namespace tovrik::server::rest {

// Gives the text of a column's value in the row being written, for error details.
using RowValueText = std::function<std::string(const std::string& column)>;

// A failed statement as Postgres would report it: unique (23505), foreign key (23503),
// not null (23502), check (23514); anything else is a 500 without SQLite's internals.
ApiError to_api_error(const db::SqlError& e, const db::Table& table, const RowValueText& value_of,
                      bool deleting = false);

}  // namespace tovrik::server::rest
