// The statement parser of a velmoranth step.
//
// parse_step() reads the statements of one step (PROC VELMORANTH ...; up to
// the end of the step) and builds the parse result the module reads
// (frame/parse_result.h): the switch bits, the main option block and one
// node with its own block per VAR or CROSSVAR statement.  It opens the
// input data set, resolves variable lists against it, attaches the BY
// list, and creates the output data sets, all through a ParserEnv.
//
// Errors are collected as diagnostics (catalogue kParserCatalogue, texts in
// host/messages/catalog/parser.tsv); every one is reported, each with the line, the
// column and the text where it was found.  A step with errors gets parse
// status 1 and a result whose main block holds 74 empty slots and no
// VAR/CROSSVAR nodes; the input is then closed again and no output is
// created.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/lang/lexer.h"
#include "parse_result.h"

namespace host::lang {

constexpr int kParserCatalogue = 180;

// A data set as written in DATA= or an output option.
struct DataSetSpec {
    std::string libref;    // empty for a one-level name or a path
    std::string member;    // member name (or the path of a quoted name)
    bool is_path = false;  // a quoted name: the path of a data set file
    std::vector<std::string> keep, drop;
    std::vector<std::pair<std::string, std::string>> rename;  // old, new
    std::optional<int64_t> firstobs, obs;
    std::optional<std::string> label;
    // TYPE=, SQLGENERATION= and the database options: upper-case name, value
    std::vector<std::pair<std::string, std::string>> engine_options;
    std::string written;  // the name as written, for messages
    // a WORK.DATAn the parser chose: no file of that member exists in any case
    bool new_member = false;
};

struct VariableInfo {
    std::string name;
    bool character = false;
    int32_t number = 0;             // the number the data set services use
    std::string character_because;  // an inferred character column: the cell that made it so
};

struct ByItem {
    int32_t number;
    bool descending;
};

// What the parser needs of the host.  Handles are the data set services'.
class ParserEnv {
public:
    virtual ~ParserEnv() = default;
    // Opens the input; nullptr and *why on failure.
    virtual void* open_input(const DataSetSpec& spec, std::string* why) = 0;
    // The variables of an open input, in data set order (after its options).
    virtual std::vector<VariableInfo> variables(void* input) = 0;
    // Attaches the BY list; false and *why on failure.
    virtual bool attach_by(void* input, const std::vector<ByItem>& by, bool notsorted, std::string* why) = 0;
    virtual void close_input(void* input) = 0;
    // Creates an output; nullptr and *why on failure.
    virtual void* create_output(const DataSetSpec& spec, std::string* why) = 0;
    // The data set most recently created in the session, if any.
    virtual std::optional<DataSetSpec> last_created() = 0;
    // The next free WORK.DATAn.
    virtual DataSetSpec next_free_work() = 0;
    // A format as written ("DATE9.", "BEST12.3", "8.2", "$CHAR10."): its
    // handle, the width in effect and the decimals; false when unknown.
    virtual bool find_format(const std::string& text, int32_t* handle, int* width, int* decimals) = 0;
    // For a numeric variable without a date, datetime or time format: whether its
    // values are all whole numbers a spreadsheet could give as serial dates, the
    // smallest and the largest (see whole_day_numbers in host/dataset/datasets.h).
    virtual bool undated_day_numbers(void* /*input*/, int32_t /*variable*/, double* /*smallest*/, double* /*largest*/) {
        return false;
    }
};

// One parse message.  args are the message's arguments after the line and
// the column, all texts.
struct Diagnostic {
    int number = 0;
    int line = 0, col = 0;
    std::vector<std::string> args;
    bool warning = false;  // told, but the step is parsed all the same
};

// The interval name parser (the module's zint_parse_name).
using IntervalParser = int32_t (*)(const char* text, int32_t length, ZINTSPEC* descriptor);

// Owns the memory of one parse result.
class ParseResult {
public:
    ParseResult();
    ~ParseResult();
    ParseResult(const ParseResult&) = delete;
    ParseResult& operator=(const ParseResult&) = delete;

    ZTSSTMT* stmt() { return stmt_; }
    int status() const { return status_; }
    const std::vector<Diagnostic>& diagnostics() const { return diags_; }

    // Zero-filled memory that lives as long as the result.
    void* allocate(std::size_t bytes);

private:
    friend class StepParser;
    std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
    ZTSSTMT* stmt_ = nullptr;
    int status_ = 0;
    std::vector<Diagnostic> diags_;
};

// Parses the statements of one step.
std::unique_ptr<ParseResult> parse_step(const std::vector<Statement>& statements, ParserEnv& env,
                                        IntervalParser interval_parser, const std::vector<LexError>& lex_errors = {});

// Convenience: splits text (whose first line is first_line) and parses it.
std::unique_ptr<ParseResult> parse_step_text(const std::string& text, ParserEnv& env, IntervalParser interval_parser,
                                             int first_line = 1);

// The text of the parse result, for debugging and tests: the parse status,
// the switch bits set, every given slot of the main block and of each
// VAR/CROSSVAR block with its kind and value.  label_handle names a data
// set handle (the dump prints "?" when null).
std::string dump_parse_result(const ZTSSTMT* stmt, int parse_status,
                              std::string (*label_handle)(void* handle) = nullptr);

}  // namespace host::lang
