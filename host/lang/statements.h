// The statements of a velmoranth step, their options, slots and codes.
// The table itself, and the rules for combining repeated statements and
// options, are in statements.cpp.
#pragma once

#include <string>

namespace host::lang {

// A keyword value.  spellings lists the accepted spellings separated by
// "|"; a trailing "$" marks a further spelling or a marked option (it is
// accepted like any other spelling, the mark is not written).  sub >= 0
// (PLOTS= PERIODOGRAM and SPECTRUM only): the item may be followed by one
// parenthesised suboption, MAXFREQ= going to slot sub and MINPERIOD= to
// slot sub + 1.
struct Word {
    const char* spellings;
    int code;
    int sub = -1;
};

// How an option's value is written and stored.
enum class Val {
    Flag,        // bare keyword; sets bits[]
    DataIn,      // = data set; the input (slot kind 4)
    DataOut,     // = data set; an output (slot kind 4)
    Fileref,     // = name of at most 8 characters (slot kind 5)
    Int,         // = integer in lo..hi (kind 2)
    Num,         // = number in lo..hi; date/time literals allowed (kind 2)
    Bits,        // = keyword or (keyword ...): each sets the switch bit "code"
    Code,        // = keyword: its code (kind 2)
    YesNo,       // = YES|TRUE|NO|FALSE: 1 or 0 (kind 2)
    IntList,     // = integer or (integer ...), commas allowed; lo..hi each (kind 3)
    ModeList,    // = keyword, or (keyword ...) of the "listable" codes (kind 3)
    Align,       // = keyword: the keyword text (kind 5)
    Interval,    // = interval name (kind 6)
    Format,      // = format (kind 7)
    Literal,     // = date (slot), time (slot + 1) or datetime (slot + 2) literal
    SetMissing,  // = keyword (slot, kind 2) or number (slot2, kind 2)
    Transform,   // = keyword (slot); BOXCOX(number lo..hi) also in slot2
    Groups,      // = (integer ...)(integer ...) ...: slot last list, slot2 all lists
    Weights,     // [=] number list with TO/BY, optionally parenthesised (kind 3)
    AdjustMean,  // bare: sets bits[0]; [= YES|NO...] also the code in slot
    Kernel,      // bare keyword from words: its code in slot (kind 2)
};

struct Option {
    const char* names;  // spellings, as for Word
    Val val;
    int slot = -1;
    int slot2 = -1;
    int bits[3] = {-1, -1, -1};
    double lo = 0, hi = 0;
    const Word* words = nullptr;  // keyword values, ending with {nullptr}
};

enum class Form {
    Proc,      // PROC VELMORANTH options
    By,        // BY [DESCENDING] var ... with NOTSORTED anywhere
    Id,        // ID var [INTERVAL=] options
    Var,       // VAR list [/ options], own block
    Analysis,  // name [items] [/ options]
    Ssa,       // SSA [/ options]
};

struct StatementDef {
    const char* names;  // spellings
    Form form;
    int item_slot;          // Analysis: slot of the item list
    const Word* items;      // Analysis: the items, ending with {nullptr}
    const Option* options;  // ending with {nullptr}
    bool options_anywhere;  // options may stand among the items without "/"
};

// The statements, ending with {nullptr}.
extern const StatementDef kStatements[];

// The data set options (DATA= and the outputs), by name.
extern const char* const kDataSetOptions[];

// Does tok_upper (an upper-case word) match one of the spellings?
bool spelling_matches(const char* spellings, const char* tok_upper);
// The first spelling without its mark ("ACCUMULATE" of "ACCUMULATE|ACC$").
const char* first_spelling(const char* spellings, char* buffer, int capacity);

// Whether the option is written NAME=value (rather than as a bare word).
bool takes_equals(Val v);

// What an ERROR about a word that is not one of a table's says after it: the nearest
// spellings when one is close ("did you mean SUMMARY? "), then the valid ones ("its
// values are ALL, SUMMARY and NONE"). `written` is the word in upper case.
std::string value_choices(const Word* words, const std::string& written);
// The same for an option of the statement `def`; `items` adds the statement's items
// (a word where an item may stand).
std::string option_choices(const StatementDef& def, const std::string& written, bool items);

}  // namespace host::lang
