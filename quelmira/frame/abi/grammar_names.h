// The names of the statement grammar (grammar.def) as constants, and the name of a
// slot or switch bit for the parse dumps.
#pragma once

enum MainSlot : int {
#define QM_MAIN_SLOT(name, n) SLOT_##name = n,
#include "grammar.def"
};

enum VarSlot : int {
#define QM_VAR_SLOT(name, n) VAR_SLOT_##name = n,
#include "grammar.def"
};

enum Switch : int {
#define QM_SWITCH(name, n) SW_##name = n,
#include "grammar.def"
};

enum Keyword : int {
#define QM_KEYWORD(name, code) KW_##name = code,
#include "grammar.def"
};

namespace qm::grammar {

// The first name of main slot n, VAR/CROSSVAR slot n or switch bit n; null when the
// number has none.
inline const char* main_slot_name(int n) {
#define QM_MAIN_SLOT(name, number) \
    if (n == number) return #name;
#include "grammar.def"
    return nullptr;
}
inline const char* var_slot_name(int n) {
#define QM_VAR_SLOT(name, number) \
    if (n == number) return #name;
#include "grammar.def"
    return nullptr;
}
inline const char* switch_name(int n) {
#define QM_SWITCH(name, number) \
    if (n == number) return #name;
#include "grammar.def"
    return nullptr;
}

}  // namespace qm::grammar
