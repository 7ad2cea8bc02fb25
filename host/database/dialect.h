// Adapter from the target database's SQL dialect to PostgreSQL's. It works on tokens,
// so quoted names, string literals and comments are never rewritten.
#pragma once
#include <string>
#include <vector>

namespace host::db {

// Rewrites one statement; the result may be several statements run in order.
// A text it cannot tokenise (an unterminated quote or comment) is passed on as it
// stands, so the server reports the error.
std::vector<std::string> adapt_statement(const std::string& text);

}  // namespace host::db
