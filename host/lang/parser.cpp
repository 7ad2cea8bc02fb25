// The statement parser's implementation (the contract is in parser.h). It holds the
// parser's message numbers, the parse result's storage, the small text helpers the
// messages use, and one class, StepParser, which reads the statements of a step in
// order and fills the parse result. StepParser is laid out in sections marked by
// rule comments: messages (diagnostics with their line and column), the token cursor,
// statements (dispatch on the statement name, the PROC statement first), options
// (the option table's value kinds: keywords, numbers, ranges, names, lists,
// intervals, formats, data set references), data sets (a data set reference with
// its options, opening the input), variable lists (numbered ranges and the items of
// VAR, CROSSVAR, BY and ID lists, checked against the input), finish (the BY
// attachment, the output data sets created, the collected slots written into the
// result's blocks) and its state. parse_step and parse_step_text at the end are the
// two entries.
#include "host/lang/parser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "grammar_names.h"
#include "host/calendar.h"
#include "host/lang/statements.h"
#include "host/text.h"
#include "zintspec.h"

namespace host::lang {

// Message numbers of catalogue kParserCatalogue (texts in parser.tsv).
enum Msg {
    // The notes beside the numbers give the arguments in the order in which the calls of add and
    // add_at below pass them. Numbers, argument order and catalogue texts depend on each other and
    // have to be changed together.
    kSyntax = 1,              // found, expected
    kUnknownStatement = 2,    // word
    kUnknownOption = 3,       // word, statement, the nearest and the valid options, or the missing ";"
    kBadValue = 4,            // value, option
    kOutOfRange = 5,          // value, option, range
    kNotInteger = 6,          // value, option
    kDataSetOption = 7,       // option
    kCannotOpen = 8,          // data set, why
    kCannotCreate = 9,        // data set, why
    kNoSuchVariable = 10,     // variable, data set
    kCharacterVariable = 11,  // variable, statement
    kBadRange = 12,           // range, why
    kBadInterval = 13,        // text, why
    kUnknownFormat = 14,      // text
    kRepeatedStatement = 15,  // statement
    kProcFirst = 16,          // found
    kOneSuboption = 17,       // item
    kWeightsItem = 18,        // item
    kLexical = 19,            // text, message
    kIntervalFirst = 20,      // option
    kLiteralNeeded = 21,      // found, option
    kFilerefTooLong = 22,     // text
    kNoIntervalParser = 23,   // text
    kWeightsRange = 24,       // text, why
    kCannotAttachBy = 25,     // data set, why
    kNoProc = 26,             // (none)
    kOptionBeforeSlash = 27,  // option, statement
    kEmptyList = 28,          // option
    kCharacterId = 29,        // variable, why the column is character ("" or a sentence)
    kCharacterBecause = 30,   // variable, statement, the cell that made it character
    kSameOutput = 31,         // the options, the data set
    kGivenTwice = 32,         // option, the value used
    kBlankSpelling = 33,      // the column quoted, how it differs from the names written, the name literal
    kSerialDates = 34,        // the ID variable, the first and the last date its values give
    kValueChoices = 35,       // value, option, the nearest and the valid values
    kMemberExtension = 36,    // the data set as written, the extension, the name without it
    kSemicolonBefore = 37,    // the word
};

ParseResult::ParseResult() = default;
ParseResult::~ParseResult() = default;

// Rounds the size up to whole units of max_align_t, so the block suits any ordinary type: with
// units of 32 bytes, 40 bytes take two. The memory is zeroed, which leaves list links and unused
// pointers null. A request for 0 bytes still gets one unit. The block belongs to the result and is
// freed with it, so nobody else may free it.
void* ParseResult::allocate(std::size_t bytes) {
    std::size_t n = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    if (n == 0) n = 1;
    blocks_.push_back(std::make_unique<std::max_align_t[]>(n));
    void* p = blocks_.back().get();
    std::memset(p, 0, n * sizeof(std::max_align_t));
    return p;
}

namespace {

struct Abort {};  // ends the statement being read after a syntax error

bool same_name(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

// Fifteen digits keep a decimal value as the user would write it: 0.1 prints as 0.1 and not with
// the digits of its binary neighbour.
std::string num_text(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.15g", v);
    return b;
}

// An option without an upper limit has an infinite hi. The limits 0 and 4 give "0 to 4", and 0
// with infinity gives "0 or more".
std::string range_text(double lo, double hi) {
    if (std::isinf(hi)) return num_text(lo) + " or more";
    return num_text(lo) + " to " + num_text(hi);
}

// Messages name an option by the first of its spellings, whichever one the user wrote, with "="
// when it takes a value.
std::string option_label(const char* spellings, bool with_equals = true) {
    char b[64];
    std::string s = first_spelling(spellings, b, sizeof b);
    return with_equals ? s + "=" : s;
}

// Does a second NAME=value replace the first? Lists and switches add to what is
// given (PLOTS=, PRINT=, a bare keyword); every other option holds one value.
bool holds_one_value(Val v) {
    // StepParser::option returns for Flag, Kernel, AdjustMean and Weights before it asks this, so
    // the answer matters in practice for the lists and Bits. A kind added to Val falls to the
    // default, and a repeat of it then draws the kGivenTwice warning.
    switch (v) {
        case Val::Flag:
        case Val::Bits:
        case Val::IntList:
        case Val::ModeList:
        case Val::Groups:
        case Val::Weights:
        case Val::Kernel:
        case Val::AdjustMean:
            return false;
        default:
            return true;
    }
}

// One slot as collected, before it is written into the result.
struct SlotData {
    // kind says which of the fields below hold anything. Collecting into these growable fields
    // first means nothing is written to the result's fixed blocks until the whole step has been
    // read without an error.
    uint8_t kind = SLOT_ABSENT;
    double number = 0;
    std::vector<double> numbers;
    std::vector<int32_t> variables;
    std::string text;
    std::array<unsigned char, sizeof(ZINTSPEC)> interval{};
    void* handle = nullptr;
    ZTSFMTREC format{};
    std::vector<std::vector<double>> groups;
    bool is_groups = false;
};

struct BlockData {
    std::array<SlotData, kMainSlots> slots;
    // Entries are compared by address, so they must be the table's own Option objects and not
    // copies.
    std::vector<const Option*> given;  // the single-valued options read into it so far
    // Resets the whole slot and not just its kind. Without this a slot changed from a variable
    // list to numbers would keep its old variables, and write_slot would write those.
    void clear(int s) { slots[s] = SlotData{}; }
    void value(int s, double v) {
        clear(s);
        slots[s].kind = SLOT_VALUE;
        slots[s].number = v;
    }
    void list(int s, std::vector<double> v) {
        clear(s);
        slots[s].kind = SLOT_LIST;
        slots[s].numbers = std::move(v);
    }
    // Gives the same kind as list does. write_slot tells the two apart by whether variables is
    // empty, so a slot should hold variables or numbers but not both.
    void vars(int s, std::vector<int32_t> v) {
        clear(s);
        slots[s].kind = SLOT_LIST;
        slots[s].variables = std::move(v);
    }
    void name(int s, std::string t) {
        clear(s);
        slots[s].kind = SLOT_NAME;
        slots[s].text = std::move(t);
    }
};

// One VAR or CROSSVAR statement. Its options go into this block, so two statements can set the
// same option to different values.
struct VarBlock {
    char letter = 'V';
    BlockData block;
};

// How a variable came into a list.
enum class Sel { Named, Pattern, CharacterForm };

// index is a position in vars_, not the variable's number: the lists of the result hold
// vars_[index].number.
struct Picked {
    int index;  // into the input's variables
    Sel how;
};

}  // namespace

// Serves one step: its flags, slots and positions are not reset, so a second run needs a new
// object. It keeps references to the environment and the result, and st_ points into the caller's
// statements, so these must live until run returns. An open input is either handed over in slot 1
// or closed by finish.
class StepParser {
public:
    StepParser(ParserEnv& env, IntervalParser ip, ParseResult& out) : env_(env), ip_(ip), out_(out) {}

    // Statements are read in order, and a faulty one does not stop those after it, so one run
    // reports as many errors as it can. The input is opened right after the PROC statement because
    // the variable lists that follow are checked against its columns. What is collected takes
    // effect in finish, and only if no error was added on the way.
    void run(const std::vector<Statement>& statements, const std::vector<LexError>& lex_errors) {
        for (const LexError& e : lex_errors) add(kLexical, e.line, e.col, {e.text, e.message});
        for (std::size_t i = 0; i < statements.size(); ++i) {
            st_ = &statements[i];
            p_ = 0;
            bool broken = false;
            for (const Token& t : st_->tokens) broken = broken || t.broken;
            if (broken) {
                // the lexer has reported it; the statement is not read
                if (!st_->tokens.empty() && st_->tokens[0].is_word("PROC")) seen_proc_ = true;
                continue;
            }
            try {
                statement(i == 0);
            } catch (const Abort&) {}
            // This runs after the catch, so the input is opened even when the PROC statement ended
            // in a syntax error, and later statements still get their names checked. A PROC
            // statement skipped for broken tokens opens nothing; have_vars_ then stays false and
            // var_item looks up no names.
            if (st_is_proc_ && !input_tried_) open_input();
            st_is_proc_ = false;
        }
        // A misspelled procedure name does not end up here, since proc_statement sets seen_proc_
        // before it looks at the name. The message stands at the first statement, or at 1,1 for an
        // empty step.
        if (!seen_proc_) {
            int l = statements.empty() ? 1 : statements[0].line;
            int c = statements.empty() ? 1 : statements[0].col;
            add(kNoProc, l, c, {});
        }
        finish();
    }

private:
    // ------------------------------------------------------------ messages
    void add(int number, int line, int col, std::vector<std::string> args, bool warning = false) {
        // a token the user wrote is quoted with at most 200 bytes; the reasons the
        // parser composes (which hold spaces) are kept whole
        for (std::string& a : args)
            if (a.size() > 200 && a.find(' ') == std::string::npos) a = a.substr(0, utf8_cut(a, 200)) + "...";
        // A diagnostic counts as an error unless warning is set, and a single error makes finish
        // refuse the step.
        out_.diags_.push_back(Diagnostic{number, line, col, std::move(args), warning});
    }
    void add_at(int number, const Token* at, std::vector<std::string> args, bool warning = false) {
        int l, c;
        where(at, &l, &c);
        add(number, l, c, std::move(args), warning);
    }
    // The statement's tokens [from, to) as written: one space where the source had
    // any between two of them.
    std::string source_text(size_t from, size_t to) const {
        std::string text;
        for (size_t i = from; i < to && i < st_->tokens.size(); ++i) {
            const Token& t = st_->tokens[i];
            // A comment between two tokens leaves a gap in the offsets too, so it shows up as one
            // space.
            if (i > from && st_->tokens[i - 1].offset + st_->tokens[i - 1].length < t.offset) text += ' ';
            text += t.text;
        }
        return text;
    }
    void where(const Token* at, int* l, int* c) const {
        // Without a token the place is just behind the statement's last one: a last token at
        // column 10 with length 4 gives column 14. This is where something missing at the end is
        // reported.
        if (at) {
            *l = at->line;
            *c = at->col;
        } else if (!st_->tokens.empty()) {
            const Token& last = st_->tokens.back();
            *l = last.line;
            *c = last.col + static_cast<int>(last.length);
        } else {
            *l = st_->line;
            *c = st_->col;
        }
    }
    // Reports the token under the cursor and leaves the statement through Abort, which run
    // catches. A caller that has already taken the unwanted token with next steps back first, so
    // that the message quotes that token and not the one behind it.
    [[noreturn]] void syntax(const std::string& expected) {
        const Token* at = peek();
        add_at(kSyntax, at, {at ? at->text : std::string("the end of the statement"), expected});
        throw Abort{};
    }

    // ------------------------------------------------------------- cursor
    const Token* peek(std::size_t k = 0) const { return p_ + k < st_->tokens.size() ? &st_->tokens[p_ + k] : nullptr; }
    const Token* next() {
        const Token* t = peek();
        if (t) ++p_;
        return t;
    }
    bool at_op(char c, std::size_t k = 0) const {
        const Token* t = peek(k);
        return t && t->is_op(c);
    }
    void expect_op(char c) {
        if (!at_op(c)) syntax(std::string("\"") + c + "\"");
        ++p_;
    }
    bool at_name(std::size_t k = 0) const {
        const Token* t = peek(k);
        return t && t->kind == TokKind::Name;
    }

    // -------------------------------------------------------- statements
    void statement(bool first) {
        const Token* kw = peek();
        if (!kw || kw->kind != TokKind::Name) syntax("a statement name");
        std::string w = kw->upper();
        const StatementDef* def = nullptr;
        // The table ends with an entry whose names are null. The loop runs on after a match, so if
        // two entries accepted the same word the later one would be used.
        for (const StatementDef* d = kStatements; d->names; ++d)
            if (spelling_matches(d->names, w.c_str())) def = d;
        if (!def) {
            add_at(kUnknownStatement, kw, {kw->text});
            throw Abort{};
        }
        // A second PROC statement is refused before any of it is read, so it cannot alter the
        // options of the first.
        if (def->form == Form::Proc && seen_proc_) {
            add_at(kRepeatedStatement, kw, {"PROC"});
            throw Abort{};
        }
        // This does not abort: the statement is read all the same, so its own errors are reported
        // in the same run.
        if (first && def->form != Form::Proc) add_at(kProcFirst, kw, {kw->text});
        ++p_;
        stmt_name_ = upper(kw->text);
        switch (def->form) {
            case Form::Proc:
                proc_statement(*def);
                break;
            case Form::By:
                by_statement(kw);
                break;
            case Form::Id:
                id_statement(*def, kw);
                break;
            case Form::Var:
                var_statement(*def, kw);
                break;
            case Form::Analysis:
            case Form::Ssa:
                analysis_statement(*def);
                break;
        }
    }

    void proc_statement(const StatementDef& def) {
        // Set before the name is checked, so a wrong name gives one message and not a second one
        // saying that PROC is missing. The position of the statement serves input_pos_ until DATA=
        // supplies a better one, and proc_pos_ marks an output that no option named.
        seen_proc_ = true;
        st_is_proc_ = true;
        proc_pos_ = input_pos_ = {st_->line, st_->col};
        const Token* name = peek();
        if (!name || !name->is_word("VELMORANTH")) {
            add_at(kProcFirst, name, {name ? name->text : std::string("the end of the statement")});
            throw Abort{};
        }
        ++p_;
        while (peek()) option(def, main_);
    }

    // Collects the variables twice: their numbers for SLOT_BY, and by_ with the direction of each,
    // which finish passes to attach_by. The attachment waits until then because it is made only
    // for a step without errors.
    void by_statement(const Token* kw) {
        if (seen_by_) {
            add_at(kRepeatedStatement, kw, {"BY"});
            throw Abort{};
        }
        seen_by_ = true;
        by_pos_ = position_of(kw);
        std::vector<int32_t> numbers;
        bool descending = false, any = false;
        while (peek()) {
            // NOTSORTED and DESCENDING are keywords only when written as plain names. A column
            // with such a name can still be listed as a name literal, which is_word does not
            // match.
            if (peek()->is_word("NOTSORTED")) {
                ++p_;
                by_notsorted_ = true;
                continue;
            }
            if (peek()->is_word("DESCENDING")) {
                ++p_;
                descending = true;
                continue;
            }
            std::vector<Picked> picked;
            if (!var_item(&picked, nullptr)) syntax("a variable");
            any = true;
            for (const Picked& pk : picked) {
                numbers.push_back(vars_[pk.index].number);
                by_.push_back(ByItem{vars_[pk.index].number, descending});
            }
            // DESCENDING holds for the next item and then lapses: in "DESCENDING a b" only a is
            // descending. If the item is a range such as x1-x3, all the variables it yields are.
            descending = false;
        }
        if (descending) syntax("a variable after DESCENDING");
        if (!any) syntax("a BY variable");
        main_.vars(SLOT_BY, numbers);
    }

    void id_statement(const StatementDef& def, const Token* kw) {
        if (seen_id_) {
            add_at(kRepeatedStatement, kw, {"ID"});
            throw Abort{};
        }
        seen_id_ = true;
        std::vector<int32_t> numbers;
        bool any = false;
        // A name followed by "=", or NOTSORTED, starts the options, so no "/" is needed between
        // variables and options here. A variable is recognised by the absence of "=" behind it.
        while (peek() && !(at_name() && (at_op('=', 1) || peek()->is_word("NOTSORTED")))) {
            std::vector<Picked> picked;
            const Token* at = peek();
            if (!var_item(&picked, nullptr)) syntax("a variable");
            any = true;
            for (const Picked& pk : picked) {
                const VariableInfo& v = vars_[pk.index];
                // time IDs are numbers: a character column's bytes are no date
                if (v.character) {
                    std::string why =
                        v.character_because.empty() ? "" : "; the column is character because " + v.character_because;
                    add_at(kCharacterId, at, {v.name, why});
                }
                numbers.push_back(v.number);
            }
        }
        if (!any) syntax("the ID variable");
        main_.vars(def.item_slot, numbers);
        bool first_option = true;
        while (peek()) {
            const Token* t = peek();
            // INTERVAL= in a later place is an error, but it is still read so that the rest of the
            // statement can be checked.
            if (t->is_word("INTERVAL") && !first_option) add_at(kIntervalFirst, t, {"INTERVAL="});
            first_option = false;
            option(def, main_);
        }
        if (numbers.size() == 1) serial_date_note(kw, numbers[0]);
    }

    // Whole numbers without a date format under a date interval are days from
    // 1960-01-01; a spreadsheet's serial dates (days from 1899-12-30) read so fall
    // 60 years early without a word: the note says what they were read as.
    void serial_date_note(const Token* kw, int32_t variable) {
        const SlotData& slot = main_.slots[SLOT_ID_INTERVAL];
        // Nothing to compare without an interval or an input. The slot keeps the interval as raw
        // bytes, hence the copy into a real ZINTSPEC before a field is used.
        if (slot.kind != SLOT_INTERVAL || !input_) return;
        ZINTSPEC spec;
        std::memcpy(&spec, slot.interval.data(), sizeof spec);
        const auto date_text = [](double days) {
            const std::string iso = ds::iso_date_text(days);
            return iso.empty() ? num_text(days) + " days" : iso;
        };
        double smallest = 0, largest = 0;
        // The environment decides whether the column holds day numbers without a date format and
        // gives the smallest and largest. The note is a warning, so the step still runs.
        if (spec.kind != 'd' || !env_.undated_day_numbers(input_, variable, &smallest, &largest)) return;
        for (const VariableInfo& v : vars_)
            if (v.number == variable) add_at(kSerialDates, kw, {v.name, date_text(smallest), date_text(largest)}, true);
    }

    void var_statement(const StatementDef& def, const Token* kw) {
        // The block is added before the list is read, so the blocks stand in statement order. vb
        // remains valid because nothing else is added to vars_blocks_ while this statement is
        // read.
        vars_blocks_.emplace_back();
        VarBlock& vb = vars_blocks_.back();
        vb.letter = kw->text[0];
        bool is_var = vb.letter == 'V' || vb.letter == 'v';
        std::string stmt = is_var ? "VAR" : "CROSSVAR";
        std::vector<int32_t> numbers;
        std::string first;
        while (peek() && !at_op('/')) {
            std::vector<Picked> picked;
            const Token* at = peek();
            // first is offered until it has been filled, so it keeps the first name as written in
            // the list: "x1-x3 y" leaves x1. An empty first after the loop therefore also means
            // that no item was read.
            if (!var_item(&picked, first.empty() ? &first : nullptr)) syntax("a variable or \"/\"");
            for (const Picked& pk : picked) {
                const VariableInfo& v = vars_[pk.index];
                if (v.character) {
                    // A character column that came in through _ALL_, a prefix or a positional
                    // range is passed over silently, as the user did not name it. One that was
                    // named, or asked for with _CHARACTER_, is an error.
                    if (pk.how == Sel::Pattern) continue;
                    if (v.character_because.empty())
                        add_at(kCharacterVariable, at, {v.name, stmt});
                    else
                        add_at(kCharacterBecause, at, {v.name, stmt, v.character_because});
                    continue;
                }
                numbers.push_back(v.number);
            }
        }
        if (first.empty()) syntax("a variable");
        vb.block.vars(def.item_slot, numbers);
        vb.block.name(VAR_SLOT_FIRST_NAME, upper(first));
        if (at_op('/')) {
            ++p_;
            while (peek()) option(def, vb.block);
        }
    }

    void analysis_statement(const StatementDef& def) {
        // The item list is created once and then kept, so a second statement with the same item
        // slot adds to the items of the first. An empty list also shows that the statement was
        // given without items.
        if (def.item_slot >= 0 && main_.slots[def.item_slot].kind != SLOT_LIST) main_.list(def.item_slot, {});
        bool after_slash = false;
        while (peek()) {
            const Token* t = peek();
            if (t->is_op('/')) {
                if (after_slash) syntax("an option");
                after_slash = true;
                ++p_;
                continue;
            }
            if (t->kind != TokKind::Name) syntax(after_slash ? "an option" : "an item or \"/\"");
            std::string w = t->upper();
            const Word* item = nullptr;
            // A word followed by "=" is never taken as an item, so an item and an option may share
            // a spelling. After the "/" items are accepted only if the statement allows the two to
            // be mixed.
            if (def.items && !at_op('=', 1) && (!after_slash || def.options_anywhere)) item = find_word(def.items, w);
            if (item) {
                ++p_;
                main_.slots[def.item_slot].numbers.push_back(item->code);
                continue;
            }
            // An option written before the "/" is reported here and then read by the normal path
            // below, which keeps its value from being taken for further items. An unknown word
            // gives a null o and is reported by option itself.
            const Option* o = find_option(def, w);
            if (o && !after_slash && !def.options_anywhere)
                add_at(kOptionBeforeSlash, t, {option_label(o->names, takes_equals(o->val)), stmt_name_});
            option(def, main_, def.items && (!after_slash || def.options_anywhere));
        }
    }

    // ------------------------------------------------------------ options
    static const Word* find_word(const Word* words, const std::string& w) {
        // Tables of words end with null spellings. One entry may list several spellings of the
        // same word, as YES|TRUE does in yes_no.
        for (const Word* x = words; x->spellings; ++x)
            if (spelling_matches(x->spellings, w.c_str())) return x;
        return nullptr;
    }
    // A word that ends a statement or starts one (RUN, QUIT, PROC or a statement of the
    // step): written where an option or a variable belongs, the ";" before it is
    // likely missing.
    static bool ends_statement(const std::string& w) {
        // RUN and QUIT are tested by hand because they are the words the step parser's callers may
        // see without a statement table entry being needed for them; the statements of the step
        // come from kStatements.
        if (w == "RUN" || w == "QUIT" || w == "PROC") return true;
        for (const StatementDef* d = kStatements; d->names; ++d)
            if (spelling_matches(d->names, w.c_str())) return true;
        return false;
    }
    static const Option* find_option(const StatementDef& def, const std::string& w) {
        for (const Option* o = def.options; o && o->names; ++o)
            if (spelling_matches(o->names, w.c_str())) return o;
        return nullptr;
    }

    // `items`: the word stands where one of the statement's items may stand too.
    void option(const StatementDef& def, BlockData& b, bool items = false) {
        const Token* t = peek();
        if (!t || t->kind != TokKind::Name) syntax("an option");
        const Option* o = find_option(def, t->upper());
        if (!o) {
            add_at(kUnknownOption, t,
                   {t->text, stmt_name_,
                    ends_statement(t->upper()) ? "a \";\" may be missing before it"
                                               : option_choices(def, t->upper(), items)});
            throw Abort{};
        }
        ++p_;
        const std::string label = option_label(o->names);
        switch (o->val) {
            case Val::Flag:
                // Entries below 0 are unused places in the option's bit array and must not reach
                // bits_.set, which does no range check.
                for (int bit : o->bits)
                    if (bit >= 0) bits_.set(bit);
                return;
            case Val::Kernel: {
                // The option's own name is the value here, looked up again in its word table. That
                // table has to accept every spelling the option accepts, since k is used without a
                // null test.
                const Word* k = find_word(o->words, t->upper());
                b.value(o->slot, k->code);
                return;
            }
            case Val::AdjustMean:
                // The switch is turned on by the bare word and by the form with "=" alike. The
                // value after "=", 0 for NO included, goes into the slot, so a reader of the
                // result needs both.
                bits_.set(o->bits[0]);
                if (at_op('=')) {
                    ++p_;
                    b.value(o->slot, yes_no(label));
                }
                return;
            case Val::Weights:
                if (at_op('=')) ++p_;
                weights(def, b, o->slot);
                return;
            default:
                break;
        }
        expect_op('=');
        // Marks where the value starts, so that a warning about a repeat can quote it as written
        // once option_value has moved the cursor past it.
        const size_t value_from = p_;
        option_value(o, b, label);
        if (holds_one_value(o->val)) {
            // By this time the second value has replaced the first, and the warning names the one
            // in use. The list belongs to the block, so the same option in two VAR statements is
            // not a repeat.
            if (std::find(b.given.begin(), b.given.end(), o) != b.given.end())
                add_at(kGivenTwice, t, {label, source_text(value_from, p_)}, true);
            else
                b.given.push_back(o);
        }
    }

    // The value of a NAME= option, after its "=".
    void option_value(const Option* o, BlockData& b, const std::string& label) {
        switch (o->val) {
            case Val::DataIn:
                // The position is taken before dataset_spec moves the cursor. The data set is only
                // noted here; open_input opens it after the whole PROC statement has been read.
                input_pos_ = position_of(peek());
                input_spec_ = dataset_spec();
                input_given_ = true;
                return;
            case Val::DataOut:
                // Outputs are kept by slot number and created in finish, so a step with errors
                // does not replace an existing data set. Position and label are stored for
                // messages that can only be given then.
                output_pos_[o->slot] = position_of(peek());
                output_label_[o->slot] = label;
                outputs_[o->slot] = dataset_spec();
                return;
            case Val::Fileref: {
                const Token* v = next();
                if (!v || (v->kind != TokKind::Name && v->kind != TokKind::NameLit)) {
                    --p_;
                    syntax("a fileref");
                }
                // The name must fit the 8 bytes that write_slot fills for a name. A longer one is
                // reported without an abort, so the options after it are still read.
                if (v->value.size() > 8) {
                    add_at(kFilerefTooLong, v, {v->value});
                    return;
                }
                b.name(o->slot, upper(v->value));
                return;
            }
            case Val::Int:
            case Val::Num: {
                double v;
                // Val::Num also takes date, time and datetime literals, Val::Int does not. When
                // number returns false it has reported the error and the slot keeps what it had.
                if (number(label, o->val == Val::Int, o->lo, o->hi, o->val == Val::Num, &v)) b.value(o->slot, v);
                return;
            }
            case Val::Bits:
                bit_list(*o, b, label);
                return;
            case Val::Code: {
                const Word* w = keyword(o->words, label);
                if (w) b.value(o->slot, w->code);
                return;
            }
            case Val::YesNo:
                b.value(o->slot, yes_no(label));
                return;
            case Val::IntList: {
                std::vector<double> v;
                if (int_list(label, o->lo, o->hi, &v)) b.list(o->slot, std::move(v));
                return;
            }
            case Val::ModeList:
                mode_list(*o, b, label);
                return;
            case Val::Align: {
                // The token is remembered before keyword moves past it, because this option stores
                // the word itself in upper case and not its code.
                const Token* at = peek();
                const Word* w = keyword(o->words, label);
                if (w) b.name(o->slot, at->upper());
                return;
            }
            case Val::Interval:
                interval(b, o->slot);
                return;
            case Val::Format:
                format(b, o->slot);
                return;
            case Val::Literal: {
                const Token* v = next();
                int k = !v                                ? -1
                        : v->kind == TokKind::DateLit     ? 0
                        : v->kind == TokKind::TimeLit     ? 1
                        : v->kind == TokKind::DateTimeLit ? 2
                                                          : -1;
                if (k < 0) {
                    if (v) --p_;
                    add_at(kLiteralNeeded, peek(), {v ? v->text : std::string("nothing"), label});
                    throw Abort{};
                }
                // Three neighbouring slots stand for date, time and datetime in this order. All
                // three are cleared first, so a second literal of another kind does not leave the
                // earlier one beside it.
                for (int i = 0; i < 3; ++i) b.clear(o->slot + i);
                if (!std::isnan(v->number)) b.value(o->slot + k, v->number);
                return;
            }
            case Val::SetMissing: {
                // A keyword goes to slot and a number to slot2. Each way clears the other slot, so
                // the later of two settings is the only one left.
                if (at_name()) {
                    const Word* w = keyword(o->words, label);
                    if (w) {
                        b.clear(o->slot2);
                        b.value(o->slot, w->code);
                    }
                    return;
                }
                double v;
                if (number(label, false, -INFINITY, INFINITY, true, &v)) {
                    b.clear(o->slot);
                    b.value(o->slot2, v);
                }
                return;
            }
            case Val::Transform: {
                const Word* w = keyword(o->words, label);
                if (!w) return;
                // The parameter slot is emptied for every transformation, so a number given with
                // an earlier one does not survive. Code 4 is the one that must be followed by a
                // number in parentheses.
                b.clear(o->slot2);
                b.value(o->slot, w->code);
                if (w->code == 4) {
                    expect_op('(');
                    double v;
                    if (number("BOXCOX", false, o->lo, o->hi, true, &v)) b.value(o->slot2, v);
                    expect_op(')');
                }
                return;
            }
            case Val::Groups:
                groups(*o, b, label);
                return;
            default:
                return;
        }
    }

    // A number, written with an optional sign; date/time literals when
    // literals is true.  Range and integer errors are reported (false).
    bool number(const std::string& label, bool integer, double lo, double hi, bool literals, double* out) {
        const Token* t = peek();
        const Token* start = t;
        double sign = 1;
        std::string text;
        // A sign is taken only if a number follows it directly; before a date literal or a name it
        // is a syntax error. start stays on the sign, so messages point at the beginning of the
        // signed number.
        if (t && (t->is_op('-') || t->is_op('+')) && peek(1) && peek(1)->kind == TokKind::Number) {
            sign = t->is_op('-') ? -1 : 1;
            text = t->text;
            ++p_;
            t = peek();
        }
        if (!t) syntax(integer ? "an integer" : "a number");
        bool lit = t->kind == TokKind::DateLit || t->kind == TokKind::TimeLit || t->kind == TokKind::DateTimeLit;
        if (t->kind != TokKind::Number && !(literals && lit)) syntax(integer ? "an integer" : "a number");
        ++p_;
        text += t->text;
        if (lit && std::isnan(t->number)) return false;  // already reported by the lexer
        double v = sign * t->number;
        // The value is tested and not the way it is written, so 3.0 and 1e3 pass as integers while
        // 2.5 does not.
        if (integer && v != std::floor(v)) {
            add_at(kNotInteger, start, {text, label});
            return false;
        }
        // Both limits are allowed values. The token has been consumed by now, so a caller that
        // loops over numbers moves on even when this returns false.
        if (v < lo || v > hi) {
            add_at(kOutOfRange, start, {text, label, range_text(lo, hi)});
            return false;
        }
        *out = v;
        return true;
    }

    // A token that is no name aborts the statement. An unknown word is reported, consumed and
    // answered with null, so callers test the result, store nothing and carry on behind it.
    const Word* keyword(const Word* words, const std::string& label) {
        const Token* t = peek();
        if (!t || t->kind != TokKind::Name) syntax("a keyword value of " + label);
        ++p_;
        const Word* w = find_word(words, t->upper());
        if (!w) add_at(kValueChoices, t, {t->text, label, value_choices(words, t->upper())});
        return w;
    }

    double yes_no(const std::string& label) {
        static const Word kYesNo[] = {{"YES|TRUE", 1}, {"NO|FALSE", 0}, {nullptr, 0}};
        const Word* w = keyword(kYesNo, label);
        // An unknown word yields 0, but keyword has added an error by then, so that 0 does not
        // reach a usable result.
        return w ? w->code : 0;
    }

    bool int_list(const std::string& label, double lo, double hi, std::vector<double>* out) {
        bool ok = true;
        double v;
        // Without parentheses exactly one number is read. With them, commas are optional and may
        // be repeated: "(1,2 3)" gives 1, 2, 3.
        if (!at_op('(')) {
            if (!number(label, true, lo, hi, false, &v)) return false;
            out->push_back(v);
            return true;
        }
        const Token* open = next();
        while (!at_op(')')) {
            if (!peek()) syntax("\")\"");
            if (at_op(',')) {
                ++p_;
                continue;
            }
            // A bad number does not end the loop, so further ones in the same list are reported
            // too. The list as a whole then counts as failed, and callers do not store it.
            if (number(label, true, lo, hi, false, &v))
                out->push_back(v);
            else
                ok = false;
        }
        ++p_;
        // The test of ok keeps a list whose numbers were all refused from being called empty as
        // well.
        if (out->empty() && ok) {
            add_at(kEmptyList, open, {label});
            return false;
        }
        return ok;
    }

    void bit_list(const Option& o, BlockData& b, const std::string& label) {
        bool paren = at_op('(');
        if (paren) ++p_;
        // Runs once without parentheses, and with them until the ")". An empty pair sets no switch
        // and is accepted.
        do {
            if (paren && at_op(')')) break;
            if (paren && !peek()) syntax("\")\"");
            const Token* at = peek();
            const Word* w = keyword(o.words, label);
            if (w) bits_.set(w->code);
            if (at_op('(')) {
                // A word may be followed by a parenthesised suboption only if its table entry has
                // a slot for one, shown by a sub of 0 or more.
                if (!w || w->sub < 0) syntax(paren ? "a keyword or \")\"" : "an option");
                suboption(b, w->sub, at->upper());
            }
        } while (paren);
        if (paren) expect_op(')');
    }

    // ( MAXFREQ=number ) or ( MINPERIOD=integer ), exactly one.
    void suboption(BlockData& b, int slot, const std::string& item) {
        expect_op('(');
        const Token* t = peek();
        if (!t || t->kind != TokKind::Name) syntax("MAXFREQ= or MINPERIOD=");
        if (t->is_word("MAXFREQ")) {
            ++p_;
            expect_op('=');
            double v;
            // The two suboptions use neighbouring slots: MAXFREQ= goes to slot and MINPERIOD= to
            // slot + 1. The table's sub value must therefore leave the next slot free for the
            // second.
            if (number("MAXFREQ=", false, 0, 4, true, &v)) b.value(slot, v);
        } else if (t->is_word("MINPERIOD")) {
            ++p_;
            expect_op('=');
            double v;
            if (number("MINPERIOD=", true, 0, 32767, false, &v)) b.value(slot + 1, v);
        } else {
            add_at(kBadValue, t, {t->text, item + "( )"});
            throw Abort{};
        }
        if (!at_op(')')) {
            add_at(kOneSuboption, peek(), {item});
            throw Abort{};
        }
        ++p_;
    }

    void mode_list(const Option& o, BlockData& b, const std::string& label) {
        std::vector<double> codes;
        if (!at_op('(')) {
            // A single word may be any in the table. Inside parentheses, only words whose sub is 1
            // may be combined, and any other is reported as a bad value.
            const Word* w = keyword(o.words, label);
            if (w) b.list(o.slot, {static_cast<double>(w->code)});
            return;
        }
        const Token* open = next();
        bool ok = true;
        while (!at_op(')')) {
            if (!peek()) syntax("\")\"");
            const Token* at = peek();
            const Word* w = keyword(o.words, label);
            if (w && w->sub != 1) {
                add_at(kBadValue, at, {at->text, label + "( )"});
                ok = false;
            } else if (w) {
                codes.push_back(w->code);
            } else {
                ok = false;
            }
        }
        ++p_;
        if (codes.empty() && ok) {
            add_at(kEmptyList, open, {label});
            return;
        }
        // One bad word discards the list, but the loop has gone through to the ")" so that later
        // words were checked too.
        if (ok) b.list(o.slot, std::move(codes));
    }

    void groups(const Option& o, BlockData& b, const std::string& label) {
        if (!at_op('(')) syntax("\"(\"");
        std::vector<std::vector<double>> lists;
        bool ok = true;
        // Reads parenthesised lists for as long as another "(" follows directly. "(1,2)(3)" gives
        // two groups.
        while (at_op('(')) {
            std::vector<double> v;
            if (int_list(label, o.lo, o.hi, &v))
                lists.push_back(std::move(v));
            else
                ok = false;
        }
        if (!ok) return;
        // slot receives the last group alone, {3} in that example, and slot2 all the groups in
        // order. The last one is copied here before lists is moved away below.
        b.list(o.slot, lists.back());
        b.clear(o.slot2);
        SlotData& s = b.slots[o.slot2];
        s.kind = SLOT_LIST;
        s.is_groups = true;
        s.groups = std::move(lists);
    }

    // WEIGHTS list: numbers with TO and BY ranges, optionally parenthesised. The
    // keyword ALT and other names may stand in it too; they hold no weight and are
    // left out with a warning.
    void weights(const StatementDef& def, BlockData& b, int slot) {
        bool paren = at_op('(');
        const Token* start = peek();
        if (paren) ++p_;
        std::vector<double> w;
        bool ok = true;
        for (;;) {
            const Token* t = peek();
            if (!t) {
                if (paren) syntax("\")\"");
                break;
            }
            if (paren && t->is_op(')')) {
                ++p_;
                break;
            }
            if (t->kind == TokKind::Name) {
                std::string u = t->upper();
                // Without parentheses nothing marks the end of the list, so a word that is an
                // option or item of the statement ends it. Inside parentheses such a word is just
                // another name without a weight.
                bool ends = !paren && (find_option(def, u) || (def.items && find_word(def.items, u)));
                if (ends) break;
                add_at(kWeightsItem, t, {t->text}, true);
                ++p_;
                continue;
            }
            if (!paren && t->is_op('/')) break;
            double a;
            // number has consumed the bad token, or has aborted the statement, so going round
            // again cannot stall.
            if (!number("WEIGHTS", false, -INFINITY, INFINITY, true, &a)) {
                ok = false;
                continue;
            }
            if (!peek() || !peek()->is_word("TO")) {
                w.push_back(a);
                continue;
            }
            const Token* to = next();
            double z, s = 0;
            if (!number("WEIGHTS", false, -INFINITY, INFINITY, true, &z)) {
                ok = false;
                continue;
            }
            bool by = peek() && peek()->is_word("BY");
            if (by) {
                ++p_;
                if (!number("WEIGHTS", false, -INFINITY, INFINITY, true, &s)) {
                    ok = false;
                    continue;
                }
            } else {
                // Without BY the step is 1 towards the end value: "3 TO 1" gives 3, 2, 1.
                s = z >= a ? 1 : -1;
            }
            std::string text = num_text(a) + " TO " + num_text(z) + (by ? " BY " + num_text(s) : "");
            // Checked before the division below. A step of 0 would divide by zero, and one that
            // leads away from the end value would give a negative count.
            if (s == 0 || (z - a) * s < 0) {
                add_at(kWeightsRange, to, {text, s == 0 ? "the step is 0" : "the step goes the wrong way"});
                ok = false;
                continue;
            }
            // The small addition makes up for rounding in the division. For "0 TO 0.3 BY 0.1" the
            // quotient comes out just below 3, and plain floor would lose the last weight.
            double n = std::floor((z - a) / s + 1e-9);
            if (n > 100000) {
                add_at(kWeightsRange, to, {text, "more than 100000 weights"});
                ok = false;
                continue;
            }
            // Each weight is computed from the start value, not from the one before, so rounding
            // errors do not add up along the range. n counts steps, so "1 TO 2 BY 0.25" with n = 4
            // yields five weights.
            for (long k = 0; k <= static_cast<long>(n); ++k) w.push_back(a + static_cast<double>(k) * s);
        }
        if (w.empty() && ok) {
            add_at(kEmptyList, start, {"WEIGHTS"});
            return;
        }
        if (ok) b.list(slot, std::move(w));
    }

    void interval(BlockData& b, int slot) {
        const Token* t = peek();
        // The lexer knows no intervals: MONTH arrives as a name and WEEK.2 as a format, because
        // digits follow its point. The text is handed over as written, in one token.
        if (!t ||
            !(t->kind == TokKind::Name || t->kind == TokKind::Format || (t->kind == TokKind::Number && t->is_integer)))
            syntax("an interval name");
        ++p_;
        // The parser function is supplied from outside and may be null. The token has been
        // consumed, so reading goes on behind it.
        if (!ip_) {
            add_at(kNoIntervalParser, t, {t->text});
            return;
        }
        ZINTSPEC spec{};
        int32_t rc = ip_(t->text.data(), static_cast<int32_t>(t->text.size()), &spec);
        if (rc != ZINT_PARSE_OK) {
            const char* why = rc == ZINT_PARSE_MULTIPLIER ? "the multiplier is not valid"
                              : rc == ZINT_PARSE_SHIFT    ? "the shift is not valid"
                              : rc == ZINT_PARSE_LENGTH   ? "the name must have 1 to 21 characters"
                              : rc == ZINT_PARSE_SYNTAX   ? "it is not written as an interval name"
                              : rc == ZINT_PARSE_UNKNOWN  ? "there is no interval of that name"
                              : rc == ZINT_PARSE_NO_TABLE ? "the custom interval cannot be loaded"
                                                          : "it cannot be read";
            add_at(kBadInterval, t, {t->text, why});
            return;
        }
        // The slot is touched only after the name was accepted. The structure is stored as bytes
        // and given its own aligned memory by write_slot.
        b.clear(slot);
        b.slots[slot].kind = SLOT_INTERVAL;
        std::memcpy(b.slots[slot].interval.data(), &spec, sizeof spec);
    }

    void format(BlockData& b, int slot) {
        const Token* t = peek();
        // A format without a name, such as 8.2, reaches this point as a number, so numbers are
        // accepted if they are written with a point.
        if (!t ||
            !(t->kind == TokKind::Format || (t->kind == TokKind::Number && t->text.find('.') != std::string::npos)))
            syntax("a format");
        ++p_;
        int32_t handle = 0;
        int width = 0, decimals = 0;
        // The environment looks the format up and splits off width and decimals. They are stored
        // as 16-bit values together with the handle.
        if (!env_.find_format(t->text, &handle, &width, &decimals)) {
            add_at(kUnknownFormat, t, {t->text});
            return;
        }
        b.clear(slot);
        b.slots[slot].kind = SLOT_FORMAT;
        b.slots[slot].format.width = static_cast<int16_t>(width);
        b.slots[slot].format.decimals = static_cast<int16_t>(decimals);
        b.slots[slot].format.handle = handle;
    }

    // ---------------------------------------------------------- data sets
    DataSetSpec dataset_spec() {
        const Token* t = next();
        if (!t) syntax("a data set name");
        DataSetSpec d;
        d.written = t->text;
        // The token kind decides what was written. A name without a library leaves libref empty,
        // which ds_label shows as WORK. A name literal uses its content, a quoted string is a
        // path, and a name with a trailing point, read as a format by the lexer, loses the point.
        switch (t->kind) {
            case TokKind::Name:
                d.member = t->text;
                break;
            case TokKind::NameLit:
                d.member = t->value;
                break;
            case TokKind::TwoLevel: {
                std::size_t dot = t->text.find('.');
                d.libref = t->text.substr(0, dot);
                d.member = t->text.substr(dot + 1);
                // Must come before the options are looked for, since the extension stands between
                // the name and a possible "(".
                file_extension_written(t);
                break;
            }
            case TokKind::Format:
                d.member = t->text.substr(0, t->text.find('.'));
                break;
            case TokKind::String:
                d.member = t->value;
                d.is_path = true;
                break;
            default:
                --p_;
                syntax("a data set name");
        }
        if (at_op('(')) {
            ++p_;
            while (!at_op(')')) {
                if (!peek()) syntax("\")\"");
                dataset_option(&d);
            }
            ++p_;
        }
        return d;
    }

    // A member named as its file is (lib.member.csv): the error says to leave the
    // extension out.
    void file_extension_written(const Token* name) {
        // The lexer turns lib.member.csv into three tokens: lib.member, a bare point and csv. They
        // count as one name only when their offsets touch, so the same tokens with blanks between
        // them are left alone.
        const Token* point = peek();
        const Token* extension = peek(1);
        const auto right_after = [](const Token* a, const Token* b) { return a->offset + a->length == b->offset; };
        if (!point || !extension || point->kind != TokKind::Missing || point->text != "." ||
            extension->kind != TokKind::Name || !extension->is_word("CSV") || !right_after(name, point) ||
            !right_after(point, extension))
            return;
        add_at(kMemberExtension, name, {name->text + "." + extension->text, "." + extension->text, name->text});
        throw Abort{};
    }

    void dataset_option(DataSetSpec* d) {
        const Token* t = peek();
        if (!t || t->kind != TokKind::Name) syntax("a data set option");
        std::string w = t->upper();
        bool known = false;
        for (const char* const* o = kDataSetOptions; *o; ++o) known = known || w == *o;
        // Moves past the name before it is judged; the message still has the token in t.
        ++p_;
        if (!known) {
            add_at(kDataSetOption, t, {t->text});
            throw Abort{};
        }
        expect_op('=');
        if (w == "KEEP" || w == "DROP") {
            std::vector<std::string>& list = w == "KEEP" ? d->keep : d->drop;
            // A second KEEP= or DROP= on the same data set replaces the first and does not add to
            // it.
            list.clear();
            // The list has no closing mark, so a name followed by "=" is taken as the next option:
            // in "KEEP=a b DROP=c" the list ends after b.
            while (peek() && (peek()->kind == TokKind::Name || peek()->kind == TokKind::NameLit) && !at_op('=', 1)) {
                const Token* n = next();
                if (n->kind == TokKind::Name && at_op('-') && at_name(1)) {
                    ++p_;
                    const Token* last = next();
                    std::vector<std::string> names;
                    // The faulty range has been reported by numbered_names, and the names after it
                    // are still read.
                    if (!numbered_names(n, last, &names)) continue;
                    list.insert(list.end(), names.begin(), names.end());
                    continue;
                }
                list.push_back(n->value);
            }
            if (list.empty()) syntax("a variable name");
        } else if (w == "RENAME") {
            d->rename.clear();
            bool paren = at_op('(');
            if (paren) ++p_;
            // One old=new pair may stand without parentheses; several need them. An empty pair of
            // parentheses is a syntax error, as the body runs before the test.
            do {
                const Token* a = next();
                if (!a || (a->kind != TokKind::Name && a->kind != TokKind::NameLit)) {
                    if (a) --p_;
                    syntax("old=new");
                }
                expect_op('=');
                const Token* z = next();
                if (!z || (z->kind != TokKind::Name && z->kind != TokKind::NameLit)) {
                    if (z) --p_;
                    syntax("a new name");
                }
                d->rename.emplace_back(a->value, z->value);
            } while (paren && !at_op(')'));
            if (paren) expect_op(')');
        } else if (w == "FIRSTOBS" || w == "OBS") {
            double v;
            // OBS= may be 0, FIRSTOBS= starts at 1. The upper limit lies below 2 to the power 53,
            // so the double holds any accepted whole number exactly and the cast to 64 bits cannot
            // overflow.
            if (number(w + "=", true, w == "OBS" ? 0 : 1, 9.0e15, false, &v))
                (w == "OBS" ? d->obs : d->firstobs) = static_cast<int64_t>(v);
        } else if (w != "LABEL") {
            // a text: quoted, a name or number, or a parenthesised list as written
            const Token* v = next();
            if (!v) syntax("a value");
            std::string value;
            if (v->kind == TokKind::String) {
                value = v->value;
            } else if (v->is_op('(')) {
                int depth = 1;
                const Token* last = v;
                value = v->text;
                // Copies up to the matching ")", counting inner pairs. The outer parentheses stay
                // in the value, and a gap in the source becomes one space.
                while (depth > 0) {
                    const Token* x = next();
                    if (!x) syntax("\")\"");
                    if (x->is_op('(')) ++depth;
                    if (x->is_op(')')) --depth;
                    value += (x->offset == last->offset + last->length ? "" : " ") + x->text;
                    last = x;
                }
            } else if (v->kind == TokKind::Name || v->kind == TokKind::Number) {
                value = v->text;
            } else {
                --p_;
                syntax("a value of " + w + "=");
            }
            // The later of two equal options wins. The loop must stop after the erase, which makes
            // its iterator invalid, and the new value goes to the end of the list.
            for (auto it = d->engine_options.begin(); it != d->engine_options.end(); ++it)
                if (it->first == w) {
                    d->engine_options.erase(it);
                    break;
                }
            d->engine_options.emplace_back(w, value);
        } else {  // LABEL
            const Token* s = next();
            if (!s || s->kind != TokKind::String) {
                if (s) --p_;
                syntax("a quoted label");
            }
            d->label = s->value;
        }
    }

    std::string ds_label(const DataSetSpec& d) const {
        // A path is shown as written in quotes. Other names appear in upper case as LIB.MEMBER,
        // with WORK when no library was given.
        if (d.is_path) return "'" + d.member + "'";
        return d.libref.empty() ? "WORK." + upper(d.member) : upper(d.libref) + "." + upper(d.member);
    }

    void open_input() {
        // Set before anything can fail, so the opening is tried once and a failure is reported
        // once.
        input_tried_ = true;
        std::optional<DataSetSpec> spec;
        if (input_given_)
            spec = input_spec_;
        else
            spec = env_.last_created();
        // Neither DATA= nor an earlier data set: this is not an error here. input_ stays null,
        // slot 1 is left absent and variable names are not checked.
        if (!spec) return;
        std::string why;
        input_ = env_.open_input(*spec, &why);
        if (!input_) {
            add(kCannotOpen, input_pos_.first, input_pos_.second, {ds_label(*spec), why});
            return;
        }
        input_name_ = ds_label(*spec);
        vars_ = env_.variables(input_);
        // A flag of its own, because vars_ may be empty for an opened data set as well. Once it is
        // true, unknown names are errors.
        have_vars_ = true;
    }

    // ------------------------------------------------------ variable lists
    int find_var(const std::string& name) const {
        // Compares without regard to case and returns the position in vars_, or -1. If two columns
        // differ only in case, the first one is found.
        for (std::size_t i = 0; i < vars_.size(); ++i)
            if (same_name(vars_[i].name, name)) return static_cast<int>(i);
        return -1;
    }

    // Splits a numbered name into its stem and number.
    static bool split_number(const std::string& s, std::string* stem, long* n, std::size_t* digits) {
        std::size_t e = s.size();
        while (e > 0 && std::isdigit(static_cast<unsigned char>(s[e - 1]))) --e;
        // Needs a stem and one to nine digits, so the number fits a long of 32 bits. "x10" gives
        // the stem x, the number 10 and 2 digits; "abc" and "123" are refused.
        if (e == s.size() || e == 0 || s.size() - e > 9) return false;
        *stem = s.substr(0, e);
        *n = std::atol(s.c_str() + e);
        *digits = s.size() - e;
        return true;
    }

    bool numbered_names(const Token* a, const Token* z, std::vector<std::string>* out) {
        std::string sa, sz;
        long na, nz;
        std::size_t da, dz;
        std::string text = a->text + "-" + z->text;
        if (!split_number(a->text, &sa, &na, &da) || !split_number(z->text, &sz, &nz, &dz) || !same_name(sa, sz)) {
            add_at(kBadRange, a, {text, "both names must be one stem followed by a number"});
            return false;
        }
        if (na > nz) {
            add_at(kBadRange, a, {text, "the first number is larger than the last"});
            return false;
        }
        // A leading zero in the first name fixes the width: x08-x10 yields x08, x09, x10, while
        // x8-x10 yields x8, x9, x10. A lone 0 as in x0 does not count as padding.
        bool pad = a->text[a->text.size() - da] == '0' && da > 1;
        for (long k = na; k <= nz; ++k) {
            char num[24];
            std::snprintf(num, sizeof num, "%0*ld", pad ? static_cast<int>(da) : 1, k);
            // The stem is taken from the first name as written; later lookups ignore case.
            out->push_back(sa + num);
        }
        return true;
    }

    // Reads one item of a variable list; false (nothing consumed) when the
    // next token does not begin one.  *first receives the first name.
    bool var_item(std::vector<Picked>* picked, std::string* first) {
        // The result says whether an item was read, not whether it was good. An unknown variable
        // or a bad range is reported here and still gives true with nothing added to picked, so
        // callers need no message of their own for it.
        const Token* t = peek();
        if (!t || (t->kind != TokKind::Name && t->kind != TokKind::NameLit)) return false;
        if (first) *first = t->value;
        if (t->kind == TokKind::Name) {
            std::string u = t->upper();
            if (u == "_ALL_" || u == "_NUMERIC_" || u == "_CHARACTER_" || u == "_CHAR_") {
                ++p_;
                for (std::size_t i = 0; i < vars_.size(); ++i) {
                    const VariableInfo& v = vars_[i];
                    if (u == "_ALL_")
                        picked->push_back({int(i), Sel::Pattern});
                    else if (u == "_NUMERIC_" && !v.character)
                        picked->push_back({int(i), Sel::Pattern});
                    else if ((u == "_CHARACTER_" || u == "_CHAR_") && v.character)
                        picked->push_back({int(i), Sel::CharacterForm});
                }
                return true;
            }
            if (at_op(':', 1)) {
                p_ += 2;
                // The tokens have been consumed, so with no input open the item passes unchecked.
                if (!have_vars_) return true;
                std::size_t before = picked->size();
                for (std::size_t i = 0; i < vars_.size(); ++i)
                    if (vars_[i].name.size() >= t->text.size() &&
                        same_name(vars_[i].name.substr(0, t->text.size()), t->text))
                        picked->push_back({int(i), Sel::Pattern});
                if (picked->size() == before)
                    add_at(kBadRange, t, {t->text + ":", "no variable begins with " + t->text});
                return true;
            }
            if (at_op('-', 1)) {
                const Token* z = nullptr;
                int typed = 0;  // 0 data set order, 1 numeric, 2 character, 3 numbered
                std::size_t len;
                // Three forms share the first "-": a--b by position, a-NUMERIC-b by position and
                // type, and x1-x3 by number. The typed form must be tried before the numbered one,
                // because NUMERIC is a name as well. len is the number of tokens in the form.
                if (at_op('-', 2) && at_name(3)) {
                    z = peek(3);
                    len = 4;
                } else if (peek(2) &&
                           (peek(2)->is_word("NUMERIC") || peek(2)->is_word("CHARACTER") || peek(2)->is_word("CHAR")) &&
                           at_op('-', 3) && at_name(4)) {
                    typed = peek(2)->is_word("NUMERIC") ? 1 : 2;
                    z = peek(4);
                    len = 5;
                } else if (at_name(2)) {
                    typed = 3;
                    z = peek(2);
                    len = 3;
                } else {
                    // Steps over the name and the "-", so the message quotes what stands in place
                    // of the last name.
                    p_ += 2;
                    syntax("the last variable of the range");
                }
                p_ += len;
                std::string text = t->text + "-" +
                                   (typed == 1   ? "NUMERIC-"
                                    : typed == 2 ? "CHARACTER-"
                                    : typed == 0 ? "-"
                                                 : "") +
                                   z->text;
                if (typed == 3) {
                    std::vector<std::string> names;
                    // The range is expanded before have_vars_ is asked, so a badly written one is
                    // reported even without an input.
                    if (!numbered_names(t, z, &names) || !have_vars_) return true;
                    for (const std::string& n : names) {
                        int i = find_var(n);
                        if (i < 0)
                            add_at(kNoSuchVariable, t, {n, input_name_});
                        else
                            picked->push_back({i, Sel::Named});
                    }
                    return true;
                }
                if (!have_vars_) return true;
                int a = find_var(t->text), b = find_var(z->text);
                if (a < 0) add_at(kNoSuchVariable, t, {t->text, input_name_});
                if (b < 0) add_at(kNoSuchVariable, z, {z->text, input_name_});
                if (a < 0 || b < 0) return true;
                // These ranges run in data set order. Equal ends are fine and give one variable.
                if (a > b) {
                    add_at(kBadRange, t, {text, "the first variable comes after the last in the data set"});
                    return true;
                }
                for (int i = a; i <= b; ++i) {
                    const VariableInfo& v = vars_[i];
                    // Columns of the other type inside the range are skipped without a message,
                    // since the keyword asked for one type.
                    if (typed == 1 && v.character) continue;
                    if (typed == 2 && !v.character) continue;
                    picked->push_back({i, typed == 2 ? Sel::CharacterForm : Sel::Pattern});
                }
                return true;
            }
        }
        ++p_;
        if (!have_vars_) return true;
        int i = find_var(t->value);
        if (i < 0) {
            // Up to three messages can follow from one unknown name: this error, a hint about
            // blanks in a column's name, and a warning that a semicolon may be missing when the
            // name is also a statement word.
            add_at(kNoSuchVariable, t, {t->value, input_name_});
            blank_spelling_hint(t);
            if (t->kind == TokKind::Name && ends_statement(t->upper()))
                add_at(kSemicolonBefore, t, {upper(t->text)}, true);
        } else {
            picked->push_back({i, Sel::Named});
        }
        return true;
    }

    // A header written in a spreadsheet may hold blanks a reader cannot see: after a
    // name (or the last of several names written in a row) that is not in the data
    // set, a note names the column it becomes once blanks are set aside, and how such
    // a name is written.
    void blank_spelling_hint(const Token* t) {
        // Drops blanks at both ends, makes one of each inner run and upper-cases the rest: " Net
        // Sales " becomes "NET SALES". Tabs count as blanks.
        const auto squeezed = [](const std::string& name) {
            std::string out;
            for (char ch : name) {
                const bool blank = ch == ' ' || ch == '\t';
                if (!blank)
                    out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                else if (!out.empty() && out.back() != ' ')
                    out += ' ';
            }
            if (!out.empty() && out.back() == ' ') out.pop_back();
            return out;
        };
        // the names written: this one alone, then with the names right before it
        const std::size_t last = static_cast<std::size_t>(t - st_->tokens.data());
        std::string words;
        // Tries the name alone and then with one more name before it each time. In "net sales" the
        // word sales gives "SALES" and then "NET SALES", which matches the column above. A name
        // literal is not a Name token, so it gets no hint. The decrement inside the test keeps the
        // unsigned index from running below 0.
        for (std::size_t from = last + 1; from-- > 0 && st_->tokens[from].kind == TokKind::Name;) {
            words = from == last ? upper(t->value) : upper(st_->tokens[from].text) + " " + words;
            for (const VariableInfo& v : vars_) {
                if (squeezed(v.name) != words) continue;
                std::string literal = "'";
                // A quote inside the column's name is doubled, so the literal shown can be pasted
                // into the program as it is.
                for (char ch : v.name) literal += ch == '\'' ? std::string("''") : std::string(1, ch);
                literal += "'n";
                const std::string written = source_text(from, last + 1);
                add_at(kBlankSpelling, t,
                       {"\"" + v.name + "\"",
                        from == last ? "which differs from " + written + " only by blanks"
                                     : "which is " + written + " written as one name",
                        literal},
                       true);
                // One hint is enough: the shortest run of names that matches is used.
                return;
            }
        }
    }

    // -------------------------------------------------------------- finish
    // Two output options naming one data set would each replace the other's rows:
    // the step is refused before anything is created.
    bool outputs_are_distinct() {
        std::map<std::string, std::vector<int>> by_target;
        for (const auto& [slot, spec] : outputs_) {
            // The key makes different spellings of one target equal: "out" and "work.OUT" both
            // give WORK.OUT. Paths get a prefix, so they cannot collide with such names, and are
            // compared exactly as written.
            std::string key = spec.is_path ? "path:" + spec.member
                                           : upper(spec.libref.empty() ? std::string("WORK") : spec.libref) + "." +
                                                 upper(spec.member);
            by_target[key].push_back(slot);
        }
        bool ok = true;
        for (const auto& [key, slots] : by_target) {
            if (slots.size() < 2) continue;
            std::string names;
            for (size_t k = 0; k < slots.size(); ++k)
                names += (k == 0 ? "" : k + 1 == slots.size() ? " and " : ", ") + output_label_[slots[k]];
            // The message stands at the second of the options in slot order and lists all that
            // share the target, for example "A=, B= and C=".
            auto pos = output_pos_[slots[1]];
            add(kSameOutput, pos.first, pos.second, {names, ds_label(outputs_[slots[0]])});
            ok = false;
        }
        return ok;
    }

    void finish() {
        // Warnings do not count. From here on ok guards each stage, so attaching BY, creating
        // outputs and filling the result happen only if everything before them succeeded.
        bool ok = std::none_of(out_.diags_.begin(), out_.diags_.end(), [](const Diagnostic& d) { return !d.warning; });
        if (ok && input_ && seen_by_) {
            std::string why;
            if (!env_.attach_by(input_, by_, by_notsorted_, &why)) {
                add(kCannotAttachBy, by_pos_.first, by_pos_.second, {input_name_, why});
                ok = false;
            }
        }
        if (ok) ok = outputs_are_distinct();
        if (ok) {
            // Slot 2 is the one output that gets a name of its own when no option gave one. This
            // comes after the check for equal targets, which looks at the outputs the user wrote.
            if (!outputs_.count(2)) outputs_[2] = env_.next_free_work();
            for (auto& [slot, spec] : outputs_) {
                std::string why;
                void* h = env_.create_output(spec, &why);
                if (!h) {
                    auto pos = output_pos_.count(slot) ? output_pos_[slot] : proc_pos_;
                    add(kCannotCreate, pos.first, pos.second, {ds_label(spec), why});
                    ok = false;
                    // Goes on with the other outputs, so that each one that cannot be created is
                    // reported.
                    continue;
                }
                main_.clear(slot);
                main_.slots[slot].kind = SLOT_DATASET;
                main_.slots[slot].handle = h;
            }
        }
        if (ok && input_) {
            // Slot 1 passes the open input on to the user of the result, which is why the input is
            // closed below only when the step is refused.
            main_.clear(1);
            main_.slots[1].kind = SLOT_DATASET;
            main_.slots[1].handle = input_;
        }
        if (!ok && input_) {
            env_.close_input(input_);
            input_ = nullptr;
        }
        out_.status_ = ok ? 0 : 1;
        // The statement and its main block are allocated for a refused step too. Such a result has
        // zeroed blocks and no variable nodes, and status_ tells it from a step without options.
        ZTSSTMT* stmt = static_cast<ZTSSTMT*>(out_.allocate(sizeof(ZTSSTMT)));
        stmt->main = static_cast<ZTSOPTS*>(out_.allocate(sizeof(ZTSOPTS)));
        out_.stmt_ = stmt;
        if (!ok) return;
        for (int n = 0; n < kSwitchBits; ++n)
            if (bits_.test(n)) set_stmt_bit(stmt, n);
        write_block(main_, stmt->main);
        // tail points at the link to be filled next, first the list head and then the last node's
        // next. This keeps the nodes in statement order, and the zeroed memory ends the list with
        // null.
        ZTSVARNODE** tail = &stmt->first;
        for (const VarBlock& vb : vars_blocks_) {
            ZTSVARNODE* node = static_cast<ZTSVARNODE*>(out_.allocate(sizeof(ZTSVARNODE)));
            node->letter = vb.letter;
            node->opts = static_cast<ZTSOPTS*>(out_.allocate(sizeof(ZTSOPTS)));
            write_block(vb.block, node->opts);
            *tail = node;
            tail = &node->next;
        }
    }

    std::pair<int, int> position_of(const Token* t) const {
        int l, c;
        where(t, &l, &c);
        return {l, c};
    }

    // Copies one collected slot into the result's layout. The slot d is already allocated; arrays
    // and texts it points to come from out_, so they live as long as the result. An absent slot
    // gets its kind and nothing else.
    void write_slot(const SlotData& s, ZTSSLOT* d) {
        d->kind = s.kind;
        switch (s.kind) {
            case SLOT_VALUE:
                d->value.number = s.number;
                break;
            case SLOT_LIST:
                // Groups become an array of slots, one per group, each written by a call of this
                // method as an ordinary list of numbers. The count is the number of groups, not of
                // numbers.
                if (s.is_groups) {
                    d->value.count = static_cast<int32_t>(s.groups.size());
                    d->elements.lists = static_cast<ZTSSLOT*>(out_.allocate(sizeof(ZTSSLOT) * s.groups.size()));
                    for (std::size_t g = 0; g < s.groups.size(); ++g) {
                        SlotData one;
                        one.kind = SLOT_LIST;
                        one.numbers = s.groups[g];
                        write_slot(one, &d->elements.lists[g]);
                    }
                } else if (!s.variables.empty() || s.numbers.empty()) {
                    // variable lists (and empty lists) get room for one element at least
                    std::size_t n = s.variables.size();
                    d->value.count = static_cast<int32_t>(n);
                    d->elements.variables = static_cast<int32_t*>(out_.allocate(sizeof(double) * (n ? n : 1)));
                    for (std::size_t i = 0; i < n; ++i) d->elements.variables[i] = s.variables[i];
                } else {
                    std::size_t n = s.numbers.size();
                    d->value.count = static_cast<int32_t>(n);
                    d->elements.numbers = static_cast<double*>(out_.allocate(sizeof(double) * n));
                    for (std::size_t i = 0; i < n; ++i) d->elements.numbers[i] = s.numbers[i];
                }
                break;
            case SLOT_DATASET:
                d->value.handle = s.handle;
                break;
            case SLOT_NAME: {
                // The name field has a fixed 8 bytes, filled up with blanks and without a
                // terminator: ABC is followed by five blanks. The full, terminated text is kept
                // beside it, so longer names are not lost.
                std::memset(d->value.name, ' ', 8);
                std::memcpy(d->value.name, s.text.data(), s.text.size() < 8 ? s.text.size() : 8);
                d->elements.text = static_cast<char*>(out_.allocate(s.text.size() + 1));
                std::memcpy(d->elements.text, s.text.c_str(), s.text.size() + 1);
                break;
            }
            case SLOT_INTERVAL: {
                void* spec = out_.allocate(s.interval.size() + 8);
                std::memcpy(spec, s.interval.data(), s.interval.size());
                d->value.interval = static_cast<ZINTSPEC*>(spec);
                break;
            }
            case SLOT_FORMAT: {
                ZTSFMTREC* f = static_cast<ZTSFMTREC*>(out_.allocate(sizeof(ZTSFMTREC)));
                *f = s.format;
                // The handle is stored as a number in the slot itself, and the record with width
                // and decimals hangs off it.
                d->value.number = s.format.handle;
                d->elements.format = f;
                break;
            }
            default:
                break;
        }
    }

    void write_block(const BlockData& b, ZTSOPTS* d) {
        // Both the main block and the blocks of variable statements are written with kMainSlots
        // slots; those that were not used are written as absent.
        for (int i = 0; i < kMainSlots; ++i) write_slot(b.slots[i], &d->slot[i]);
    }

    // ---------------------------------------------------------------- state
    struct Bits {
        // Indexed without a range check, so the bit numbers in the option tables must stay below
        // kSwitchBits.
        std::array<bool, kSwitchBits> b{};
        void set(int n) { b[n] = true; }
        bool test(int n) const { return b[n]; }
    };

    ParserEnv& env_;
    IntervalParser ip_;
    ParseResult& out_;
    const Statement* st_ = nullptr;
    std::size_t p_ = 0;
    std::string stmt_name_;

    bool seen_proc_ = false, seen_by_ = false, seen_id_ = false, st_is_proc_ = false;
    bool input_given_ = false, input_tried_ = false, have_vars_ = false;
    DataSetSpec input_spec_;
    void* input_ = nullptr;
    std::string input_name_;
    std::vector<VariableInfo> vars_;
    // An ordered map, so outputs are created and compared in slot order, whatever order they were
    // written in.
    std::map<int, DataSetSpec> outputs_;
    std::map<int, std::pair<int, int>> output_pos_;  // where each output was written
    std::map<int, std::string> output_label_;        // the option that named it ("OUTSUM=")
    std::pair<int, int> proc_pos_{1, 1}, input_pos_{1, 1}, by_pos_{1, 1};
    std::vector<ByItem> by_;
    bool by_notsorted_ = false;

    Bits bits_;
    BlockData main_;
    std::vector<VarBlock> vars_blocks_;
};

// The result is returned even when the step is refused; its status and diagnostics tell the
// outcome. The statements are needed only during the call, as names and messages are copied.
std::unique_ptr<ParseResult> parse_step(const std::vector<Statement>& statements, ParserEnv& env,
                                        IntervalParser interval_parser, const std::vector<LexError>& lex_errors) {
    auto result = std::make_unique<ParseResult>();
    StepParser p(env, interval_parser, *result);
    p.run(statements, lex_errors);
    return result;
}

std::unique_ptr<ParseResult> parse_step_text(const std::string& text, ParserEnv& env, IntervalParser interval_parser,
                                             int first_line) {
    std::vector<LexError> errors;
    std::vector<Statement> st = split_statements(text, &errors);
    auto shift = [&](int& line) { line += first_line - 1; };
    for (Statement& s : st) {
        shift(s.line);
        for (Token& t : s.tokens) shift(t.line);
    }
    for (LexError& e : errors) shift(e.line);
    return parse_step(st, env, interval_parser, errors);
}

}  // namespace host::lang
