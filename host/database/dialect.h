// Adapter from the target database's SQL dialect to PostgreSQL's. It works on tokens,
// so quoted names, string literals and comments are never rewritten.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace host::db {

// Rewrites one statement; the result may be several statements run in order.
// A text it cannot tokenise (an unterminated quote or comment) is passed on as it
// stands, so the server reports the error. citext_schema gives the schema the citext
// extension was created in, quoted (empty when it is not installed); it is asked only
// by a statement that needs the type.
std::vector<std::string> adapt_statement(const std::string& text,
                                         const std::function<std::string()>& citext_schema = {});
// The schema of the citext extension as the catalogue of a connection's server
// gives it, quoted: the query to ask it with (one row of one text, or none).
extern const char* const kCitextSchemaQuery;

}  // namespace host::db
