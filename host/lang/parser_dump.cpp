// Text form of a parse result.
//
//   status 0
//   bits 1:MAXVARLENGTH 19:DEBUG 20:DEBUGD
//   main
//     0:BY vars 3 1
//     1:DATA dataset WORK.A
//     4:ID_INTERVAL interval MONTH kind d code 45 mult 1 shift 0
//     5:ALIGN name BEGIN
//     6:SEASONALITY value 12
//     46:ID_FORMAT format width 9 decimals 0 handle 12
//     57:SSA_GROUPS lists (1 2) (3)
//   VAR V
//     1:VARIABLES vars 2
//     17:FIRST_NAME name X
//
// Only given slots are listed, in slot order; each number carries its name from
// frame/abi/grammar.def (a number without one prints alone).  Variable lists (main slots 0
// and 3, block slot 1) print variable numbers; other lists print doubles.
#include <cstdio>
#include <string>

#include "grammar_names.h"
#include "host/lang/parser.h"
#include "zintspec.h"

namespace host::lang {

namespace {

std::string num(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.15g", v);
    return b;
}

// "n:NAME", or "n" when the number has no name.
std::string named(int n, const char* name) { return std::to_string(n) + (name ? std::string(":") + name : ""); }

std::string numbers(const double* p, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += " " + num(p[i]);
    return r;
}

void slot_text(std::string& out, const ZTSSLOT& s, int n, bool main, bool variable_list,
               std::string (*label_handle)(void*)) {
    out += "  " + named(n, main ? qm::grammar::main_slot_name(n) : qm::grammar::var_slot_name(n)) + " ";
    switch (s.kind) {
        case SLOT_VALUE:
            out += "value " + num(s.value.number);
            break;
        case SLOT_LIST:
            if (main && n == SLOT_SSA_GROUPS && !variable_list && s.value.count > 0 && s.elements.lists &&
                s.elements.lists[0].kind == SLOT_LIST) {
                out += "lists";
                for (int g = 0; g < s.value.count; ++g) {
                    const ZTSSLOT& l = s.elements.lists[g];
                    std::string inner = numbers(l.elements.numbers, l.value.count);
                    out += " (" + (inner.empty() ? inner : inner.substr(1)) + ")";
                }
            } else if (variable_list) {
                out += "vars";
                for (int i = 0; i < s.value.count; ++i) out += " " + std::to_string(s.elements.variables[i]);
            } else {
                out += "list" + numbers(s.elements.numbers, s.value.count);
            }
            break;
        case SLOT_DATASET:
            out += "dataset ";
            out += s.value.handle ? (label_handle ? label_handle(s.value.handle) : std::string("handle"))
                                  : std::string("null");
            break;
        case SLOT_NAME:
            out += "name ";
            out += s.elements.text ? std::string(s.elements.text) : std::string(s.value.name, 8);
            break;
        case SLOT_INTERVAL: {
            const ZINTSPEC* z = s.value.interval;
            if (!z) {
                out += "interval null";
                break;
            }
            out += "interval " + std::string(z->name, z->name_length > 0 && z->name_length <= 21 ? z->name_length : 0);
            out += " kind ";
            out += z->kind ? z->kind : '?';
            out += " code " + std::to_string(z->code) + " mult " + std::to_string(z->multiplier) + " shift " +
                   std::to_string(z->shift_minus_one);
            break;
        }
        case SLOT_FORMAT:
            if (s.elements.format)
                out += "format width " + std::to_string(s.elements.format->width) + " decimals " +
                       std::to_string(s.elements.format->decimals) + " handle " +
                       std::to_string(s.elements.format->handle);
            else
                out += "format null";
            break;
        default:
            out += "kind " + std::to_string(s.kind);
            break;
    }
    out += "\n";
}

void block_text(std::string& out, const ZTSOPTS* b, int slots, bool main, std::string (*label_handle)(void*)) {
    if (!b) {
        out += "  (no block)\n";
        return;
    }
    for (int n = 0; n < slots; ++n) {
        const ZTSSLOT& s = b->slot[n];
        if (s.kind == SLOT_ABSENT) continue;
        bool vars = main ? (n == SLOT_BY || n == SLOT_ID) : n == VAR_SLOT_VARIABLES;
        slot_text(out, s, n, main, vars, label_handle);
    }
}

}  // namespace

std::string dump_parse_result(const ZTSSTMT* stmt, int parse_status, std::string (*label_handle)(void*)) {
    std::string out = "status " + std::to_string(parse_status) + "\n";
    if (!stmt) return out + "(no result)\n";
    out += "bits";
    for (int n = 0; n < kSwitchBits; ++n)
        if (stmt_bit(stmt, n)) out += " " + named(n, qm::grammar::switch_name(n));
    out += "\nmain\n";
    block_text(out, stmt->main, kMainSlots, true, label_handle);
    for (const ZTSVARNODE* v = stmt->first; v; v = v->next) {
        bool is_var = v->letter == 'V' || v->letter == 'v';
        out += std::string(is_var ? "VAR " : "CROSSVAR ") + v->letter + "\n";
        block_text(out, v->opts, kVarSlots, false, label_handle);
    }
    return out;
}

}  // namespace host::lang
