// Running a program: the command's text is split into global statements and
// procedure steps; LIBNAME, FILENAME and OPTIONS are carried out here (with
// INTERVALDS= and the system options the host knows), and each step is handed to the
// module with the host's notes on its time and the source lines shown in the log.
#include "host/program.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <cctype>
#include <filesystem>
#include <map>

#include "credentials.h"
#include "host/database/engine.h"
#include "host/dataset/datasets.h"
#include "host/files/temp_files.h"
#include "host/lang/host_parser.h"
#include "host/lang/lexer.h"
#include "host/lang/macro_variables.h"
#include "host/lang/statements.h"
#include "host/log.h"
#include "host/options.h"
#include "host/text.h"
#include "host/threads/workers.h"

namespace fs = std::filesystem;

namespace host {

namespace {

void error_line(int line, const std::string& text) { log().line("ERROR: line " + std::to_string(line) + ": " + text); }

class TempDir {
public:
    TempDir() {
        std::error_code ec;
        path_ = create_temporary_work_folder(fs::temp_directory_path(ec).string());
    }
    ~TempDir() { remove_temporary_work_folder(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// LIBNAME name engine option=value ...; values are quoted texts, names or numbers.
bool database_library_statement(const lang::Statement& st) {
    const auto& t = st.tokens;
    db::OptionList options;
    for (size_t i = 3; i < t.size(); i += 3) {
        if (t[i].kind != lang::TokKind::Name || i + 2 >= t.size() || !t[i + 1].is_op('=') ||
            !(t[i + 2].kind == lang::TokKind::String || t[i + 2].kind == lang::TokKind::Name ||
              t[i + 2].kind == lang::TokKind::Number)) {
            // what follows a password may be the rest of it
            const bool secret = i >= 6 && qm::mask_detail::is_secret_key(t[i - 3].text);
            error_line(t[i].line,
                       "LIBNAME " + t[1].upper() + " " + t[2].upper() + " takes options written as name=value; \"" +
                           (secret ? std::string(qm::kMaskedValue) : t[i].text.substr(0, utf8_cut(t[i].text, 200))) +
                           "\" is not one");
            return false;
        }
        options.emplace_back(t[i].upper(), t[i + 2].kind == lang::TokKind::String ? t[i + 2].value : t[i + 2].text);
    }
    std::string err, note;
    if (!db::assign_database_library(t[1].text, t[2].text, options, err, note)) {
        error_line(st.line, err);
        return false;
    }
    log().line("NOTE: Library " + t[1].upper() + " refers to the " + t[2].upper() + " database: " + note + ".");
    return true;
}

bool library_statement(const lang::Statement& st) {
    // LIBNAME name 'folder';
    const auto& t = st.tokens;
    if (t.size() >= 3 && t[1].kind == lang::TokKind::Name && t[2].kind == lang::TokKind::Name) {
        // a library of a database engine replaces a folder of the same name
        std::string err;
        if (!check_library_name(t[1].text, err)) {
            error_line(st.line, err);
            return false;
        }
        db::release_database_library(t[1].text);
        return database_library_statement(st);
    }
    if (t.size() != 3 || t[1].kind != lang::TokKind::Name || t[2].kind != lang::TokKind::String) {
        error_line(st.line, "LIBNAME needs a library name and a quoted folder, or an engine and its options");
        return false;
    }
    std::string err;
    if (!assign_library(t[1].text, t[2].value, err)) {
        error_line(st.line, err);
        return false;
    }
    db::release_database_library(t[1].text);
    log().line("NOTE: Library " + t[1].upper() + " refers to " + t[2].value + ".");
    return true;
}

bool filename_statement(const lang::Statement& st) {
    const auto& t = st.tokens;
    if (t.size() != 3 || t[1].kind != lang::TokKind::Name || t[2].kind != lang::TokKind::String) {
        error_line(st.line, "FILENAME needs a fileref and a quoted path");
        return false;
    }
    std::string err;
    if (!assign_fileref(t[1].text, t[2].value, err)) {
        error_line(st.line, err);
        return false;
    }
    return true;
}

// INTERVALDS=(name=lib.member ...) or INTERVALDS='text': the list's source text,
// parentheses included, or the quoted text becomes the INTERVALDS setting.
// Returns the index of the value's last token, or 0 when the value is not valid.
size_t intervalds_option(Host& h, const lang::Statement& st, const std::string& text, size_t at) {
    const auto& t = st.tokens;
    if (at >= t.size()) return 0;
    if (t[at].kind == lang::TokKind::String) {
        h.settings().set(Setting::INTERVALDS, t[at].value);
        return at;
    }
    if (!t[at].is_op('(')) return 0;
    for (size_t k = at + 1; k < t.size(); ++k) {
        if (t[k].is_op(')')) {
            const size_t b = t[at].offset, e = t[k].offset + t[k].length;
            h.settings().set(Setting::INTERVALDS, std::string_view(text).substr(b, e - b));
            return k;
        }
        if (t[k].is_op('(')) return 0;
    }
    return 0;
}

bool options_statement(Host& h, const lang::Statement& st, const std::string& text) {
    // OPTIONS name=value ...; values are names, numbers or quoted texts
    const auto& t = st.tokens;
    bool ok = true;
    for (size_t i = 1; i < t.size(); ++i) {
        if (t[i].kind != lang::TokKind::Name) {
            error_line(t[i].line, "option name expected at \"" + t[i].text + "\"");
            return false;
        }
        std::string name = t[i].upper();
        if (name == setting_row(Setting::INTERVALDS).name && i + 1 < t.size() && t[i + 1].is_op('=')) {
            size_t last = intervalds_option(h, st, text, i + 2);
            if (last == 0) {
                error_line(t[i].line, "INTERVALDS needs a parenthesized list of name=libref.member or a quoted text");
                return false;
            }
            i = last;
            continue;
        }
        if (i + 2 < t.size() + 0 && t[i + 1].is_op('=')) {
            const auto& v = t[i + 2];
            // a value written as a word is a keyword, the same in any case; a quoted one is kept
            std::string value = v.kind == lang::TokKind::String ? v.value
                                : v.kind == lang::TokKind::Name ? v.upper()
                                                                : v.text;
            if (v.is_op('(')) {
                // a list of words: SQL_IP_TRACE=(NOTE SOURCE)
                value.clear();
                size_t k = i + 3;
                // words are names: the same in any case
                for (; k < t.size() && t[k].kind == lang::TokKind::Name; ++k)
                    value += (value.empty() ? "" : " ") + t[k].upper();
                if (k >= t.size() || !t[k].is_op(')')) {
                    error_line(v.line, "the list of " + name + "= holds words and ends with \")\"");
                    return false;
                }
                if (const std::optional<SystemOption> o = find_system_option(name)) {
                    h.options().set(*o, value);
                } else {
                    error_line(t[i].line, "unknown option " + name);
                    ok = false;
                }
                i = k;
                continue;
            }
            const std::optional<SystemOption> o = find_system_option(name);
            if (!o) {
                error_line(t[i].line, "unknown option " + name);
                ok = false;
            } else if (!is_system_option_value(*o, upper(value))) {
                // an unknown value is not set: the option keeps what it had
                log().line("WARNING: line " + std::to_string(t[i].line) + ": " + name + "=" +
                           value.substr(0, utf8_cut(value, 200)) + " is not a value of " + name + "; it takes one of " +
                           system_option_values(*o) + ". The option is unchanged.");
            } else {
                h.options().set(*o, value);
            }
            i += 2;
        } else {
            error_line(t[i].line, "option " + name + " needs a value");
            ok = false;
        }
    }
    return ok;
}

}  // namespace

namespace {

// A word (a run without blanks) of more than 200 bytes is shown by its first 200 and
// "...", as the messages quote long tokens: the log stays short whatever the program.
std::string shortened_words(const std::string& line) {
    constexpr size_t kShown = 200;
    std::string out;
    size_t i = 0;
    while (i < line.size()) {
        size_t word_end = line.find_first_of(" \t", i);
        if (word_end == std::string::npos) word_end = line.size();
        if (word_end - i > kShown)
            out.append(line, i, kShown).append("...");
        else
            out.append(line, i, word_end - i);
        size_t blanks_end = line.find_first_not_of(" \t", word_end);
        if (blanks_end == std::string::npos) blanks_end = line.size();
        out.append(line, word_end, blanks_end - word_end);
        i = blanks_end;
    }
    return out;
}

}  // namespace

std::string numbered_lines(const std::string& text, int first, int last) {
    std::string out;
    size_t off = 0;
    for (int line = 1; line <= last && off <= text.size(); ++line) {
        size_t nl = text.find('\n', off);
        size_t end = nl == std::string::npos ? text.size() : nl;
        if (line >= first) {
            std::string body = text.substr(off, end - off);
            if (!body.empty() && body.back() == '\r') body.pop_back();
            body = shortened_words(body);
            char num[16];
            std::snprintf(num, sizeof num, "%5d", line);
            if (!out.empty()) out += "\n";
            out += std::string(num) + "  " + body;
        }
        if (nl == std::string::npos) break;
        off = nl + 1;
    }
    return out;
}

namespace {

double process_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A catalogue message of the host itself, issued like the module's.
template <typename... A>
void host_note(int number, A... args) {
    using Fn = int(int, int, ...);
    auto fn = reinterpret_cast<Fn*>(current().table().get(30, 70));
    fn(900, number, args...);
}

}  // namespace

StepOutcome run_step(Host& h, const std::string& source, int first_line, const ProgramOptions& options,
                     const std::string& echo, int step_number, const std::function<void()>& at_start) {
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = process_seconds();
    take_written_data_sets();  // what earlier steps left is theirs
    take_read_data_sets();
    if (!echo.empty()) log().line(echo);
    h.step_source() = source;
    h.step_first_line() = first_line;
    h.begin_step();
    h.step().number = step_number;
    if (at_start) at_start();
    log().set_block(-2);
    if (options.run_step) options.run_step();
    if (options.dump_parse) log().line(dump_step_parse());
    // the step ends first: closing its outputs may still find an error
    h.end_step();
    for (const ReadDataSet& r : take_read_data_sets())
        host_note(41, static_cast<int>(r.name.size()), r.name.c_str(), static_cast<long long>(r.rows));
    for (const WrittenDataSet& w : take_written_data_sets())
        host_note(12, static_cast<int>(w.name.size()), w.name.c_str(), static_cast<long long>(w.rows),
                  static_cast<long long>(w.columns));
    if (step_number > 0) {
        std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
        host_note(17, static_cast<long long>(step_number), wall.count(), process_seconds() - cpu_start);
        // the log says the step ended: so does an interrupt from here on
        set_step_ended(step_number);
    }
    StepOutcome out;
    out.max_status = h.step().max_status;
    out.parse_status = h.step().parse_status;
    out.error_detected = h.step().error_detected || h.step().errors > 0;
    return out;
}

namespace {

// The name and quoted path of each statement `word` NAME 'path'; of the program.
std::vector<std::pair<std::string, std::string>> assignments(Host& h, const std::string& text, const char* word) {
    std::map<std::string, std::string> variables = h.macro_variables();
    std::vector<std::pair<std::string, std::string>> found;
    for (const lang::Statement& st : lang::split_statements(lang::resolve_macro_variables(text, variables))) {
        const auto& t = st.tokens;
        if (t.size() == 3 && t[0].upper() == word && t[1].kind == lang::TokKind::Name &&
            t[2].kind == lang::TokKind::String)
            found.emplace_back(t[1].text, t[2].value);
    }
    return found;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> program_libraries(Host& h, const std::string& text) {
    return assignments(h, text, "LIBNAME");
}

std::vector<std::pair<std::string, std::string>> program_filerefs(Host& h, const std::string& text) {
    return assignments(h, text, "FILENAME");
}

namespace {

// A data set named literally after an option's "=", as a key: LIB.MEMBER in upper case
// (WORK.MEMBER for a one-level name) or the quoted path as written; "" for anything
// else (a name a macro variable left unresolved starts with "&").
std::string literal_data_set(const lang::Token& t) {
    if (t.kind == lang::TokKind::TwoLevel) return t.upper();
    if (t.kind == lang::TokKind::Name) return "WORK." + t.upper();
    if (t.kind == lang::TokKind::String) return t.value;
    return "";
}

// What one step names literally: its input (DATA=) and its outputs.
struct StepDataSets {
    std::vector<std::string> reads, writes;
};

std::vector<StepDataSets> step_data_sets(const std::vector<lang::Statement>& statements) {
    std::vector<StepDataSets> steps;
    for (const lang::Statement& st : statements) {
        const auto& t = st.tokens;
        if (t.size() < 2 || t[0].upper() != "PROC" || t[1].upper() != "VELMORANTH") continue;
        StepDataSets step;
        for (size_t i = 2; i + 2 < t.size(); ++i) {
            if (t[i].kind != lang::TokKind::Name || !t[i + 1].is_op('=')) continue;
            const std::string key = literal_data_set(t[i + 2]);
            if (key.empty()) continue;
            if (t[i].is_word("DATA")) step.reads.push_back(key);
            for (const lang::Option* o = lang::kStatements[0].options; o && o->names; ++o)
                if (o->val == lang::Val::DataOut && lang::spelling_matches(o->names, t[i].upper().c_str()))
                    step.writes.push_back(key);
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// The data sets step `k` (from 0) reads that no step before it writes and a later
// step does, each with the first such step (from 0): the step reads what an earlier
// run left.
std::vector<std::pair<std::string, size_t>> replaced_later(const std::vector<StepDataSets>& steps, size_t k) {
    std::vector<std::pair<std::string, size_t>> found;
    const auto writes = [&](size_t step, const std::string& key) {
        const auto& w = steps[step].writes;
        return std::find(w.begin(), w.end(), key) != w.end();
    };
    for (const std::string& key : steps[k].reads) {
        bool before = false;
        for (size_t j = 0; j < k && !before; ++j) before = writes(j, key);
        if (before) continue;
        for (size_t j = k + 1; j < steps.size(); ++j)
            if (writes(j, key)) {
                found.emplace_back(key, j);
                break;
            }
    }
    return found;
}

}  // namespace

std::vector<std::string> program_data_set_paths(Host& h, const std::string& text) {
    std::map<std::string, std::string> variables = h.macro_variables();
    std::vector<std::string> found;
    for (const lang::Statement& st : lang::split_statements(lang::resolve_macro_variables(text, variables))) {
        const auto& t = st.tokens;
        if (t.empty() || t[0].upper() == "LIBNAME" || t[0].upper() == "FILENAME") continue;
        // a quoted value of an option: any of them may be a data set's path
        for (size_t i = 1; i < t.size(); ++i)
            if (t[i].kind == lang::TokKind::String && t[i - 1].is_op('=')) found.push_back(t[i].value);
    }
    return found;
}

int run_program(Host& h, const std::string& program, const ProgramOptions& options, std::string& err) {
    h.settings().add_given(options.settings);
    if (options.interval_parser) set_interval_parser(options.interval_parser);

    TempDir temp;
    std::string work = options.work_dir;
    if (work.empty()) {
        if (temp.path().empty()) {
            err = "cannot make a work folder";
            return 2;
        }
        work = temp.path();
    } else {
        std::error_code ec;
        fs::create_directories(work, ec);
    }
    if (!set_work_library(work, err)) return 2;
    for (const auto& [name, dir] : options.libraries)
        if (!assign_library(name, dir, err)) return 2;

    // %LET statements run and &name references resolve before the statements are read
    std::vector<lang::MacroWarning> unknown;
    const std::string text = lang::resolve_macro_variables(program, h.macro_variables(), &unknown);
    for (const lang::MacroWarning& u : unknown)
        log().line("WARNING: line " + std::to_string(u.line) + ": the macro variable " + u.name + " is not defined; &" +
                   u.name + " stays as written.");

    std::vector<lang::LexError> lex_errors;
    std::vector<lang::Statement> statements = lang::split_statements(text, &lex_errors);
    auto step_end = [&](size_t j) {
        while (j < statements.size()) {
            std::string w = statements[j].tokens.empty() ? "" : statements[j].tokens[0].upper();
            if (w == "RUN" || w == "QUIT" || w == "PROC" || w == "LIBNAME" || w == "FILENAME" || w == "OPTIONS") break;
            ++j;
        }
        return j;
    };
    // the statement parser reports the lexical errors inside a step itself
    std::vector<std::pair<size_t, size_t>> step_spans;
    for (size_t k = 0; k < statements.size(); ++k)
        if (!statements[k].tokens.empty() && statements[k].tokens[0].upper() == "PROC") {
            size_t j = step_end(k + 1);
            step_spans.emplace_back(statements[k].begin, j < statements.size() ? statements[j].begin : text.size());
        }
    auto line_offset = [&](int line) {
        size_t off = 0;
        for (int l = 1; l < line && off < text.size(); ++l) {
            size_t nl = text.find('\n', off);
            if (nl == std::string::npos) return text.size();
            off = nl + 1;
        }
        return off;
    };
    bool any_failed = false;
    for (const auto& e : lex_errors) {
        size_t at = line_offset(e.line) + static_cast<size_t>(e.col > 0 ? e.col - 1 : 0);
        bool in_step = false;
        for (const auto& [b, en] : step_spans) in_step |= at >= b && at < en;
        if (in_step) continue;
        log().line("ERROR: line " + std::to_string(e.line) + ", column " + std::to_string(e.col) + ": " + e.message +
                   (e.text.empty() ? "" : " at \"" + e.text + "\""));
        any_failed = true;
    }

    int steps = 0;
    const std::vector<StepDataSets> literal_sets = step_data_sets(statements);
    size_t i = 0;
    while (i < statements.size()) {
        const lang::Statement& st = statements[i];
        if (st.tokens.empty()) {
            ++i;
            continue;
        }
        const lang::Token& first = st.tokens[0];
        std::string word = first.upper();
        if (word == "LIBNAME") {
            any_failed |= !library_statement(st);
            ++i;
        } else if (word == "FILENAME") {
            any_failed |= !filename_statement(st);
            ++i;
        } else if (word == "OPTIONS") {
            any_failed |= !options_statement(h, st, text);
            ++i;
        } else if (word == "RUN" || word == "QUIT") {
            ++i;
        } else if (word == "PROC") {
            if (st.tokens.size() < 2 || st.tokens[1].upper() != "VELMORANTH") {
                error_line(st.line,
                           "procedure " + (st.tokens.size() > 1 ? st.tokens[1].upper() : std::string()) + " not found");
                any_failed = true;
                ++i;
                while (i < statements.size() && !statements[i].tokens.empty() &&
                       statements[i].tokens[0].upper() != "RUN" && statements[i].tokens[0].upper() != "PROC")
                    ++i;
                continue;
            }
            // the step: PROC and its statements up to RUN, the next PROC or the end;
            // PROC keeps its column so that positions in messages match the program
            size_t j = step_end(i + 1);
            size_t begin = st.begin;
            size_t end = j < statements.size() ? statements[j].begin : text.size();
            std::string source =
                std::string(static_cast<size_t>(st.col > 0 ? st.col - 1 : 0), ' ') + text.substr(begin, end - begin);
            // the echo: PROC to the line holding RUN; (or the step's last line)
            int last_line =
                j < statements.size() && !statements[j].tokens.empty() &&
                        (statements[j].tokens[0].upper() == "RUN" || statements[j].tokens[0].upper() == "QUIT")
                    ? statements[j].line
                    : statements[j - 1].line;
            set_run_phase(RunPhase::Step);
            const size_t step_index = static_cast<size_t>(steps);
            const auto note_replaced = [&] {
                if (step_index >= literal_sets.size()) return;
                for (const auto& [key, later] : replaced_later(literal_sets, step_index))
                    host_note(42, static_cast<long long>(step_index + 1), static_cast<int>(key.size()), key.c_str(),
                              static_cast<long long>(later + 1), static_cast<long long>(step_index + 1));
            };
            StepOutcome out =
                run_step(h, source, st.line, options, numbered_lines(text, st.line, last_line), ++steps, note_replaced);
            any_failed |= out.failed();
            i = j;
            // past the last step a signal no longer ends the run
            const bool more = !step_spans.empty() && step_spans.back().first >= end;
            set_run_phase(more ? RunPhase::Between : RunPhase::Ended, any_failed ? 1 : 0);
            // an output whose reader went away takes nothing more: no later step runs
            if (const std::string closed = closed_pipe(); !closed.empty()) {
                if (more) log().line("ERROR: The pipe of " + closed + " was closed; no later step ran.");
                any_failed = true;
                break;
            }
            // nor does a log that lost a line: the run would go on unrecorded
            if (log().write_error() != 0) {
                any_failed = true;
                break;
            }
        } else {
            error_line(st.line, "statement " + word + " is not valid outside a procedure step");
            any_failed = true;
            ++i;
        }
    }
    h.end_program();
    db::release_database_libraries();
    return any_failed ? 1 : 0;
}

}  // namespace host
