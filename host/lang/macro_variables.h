// Macro variables: %LET name = value; sets one, &name and &name. resolve outside single
// quotes and comments. An unknown name stays as written.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace host::lang {

struct MacroWarning {
    int line;
    std::string name;
};

// Runs the %LET statements of a program in order and resolves the references after
// each, with the variables given (updated by the %LET statements). A %LET statement
// becomes blanks, its line breaks kept, so lines keep their numbers. Names that are
// not defined are listed in unknown (when given). With keep_double_quoted, text in
// double quotes keeps its references too (in SQL it is a quoted name).
std::string resolve_macro_variables(const std::string& text, std::map<std::string, std::string>& variables,
                                    std::vector<MacroWarning>* unknown = nullptr, bool keep_double_quoted = false);

}  // namespace host::lang
