// The PRINT= and plot requests as one table, generated from frame/abi/plot_requests.def:
// the switch bit and request byte of every item, what ALL and BASIC set, NONE and the
// graphics switch clear, and the requests dropped (with their message) when what they
// need is not there.
#pragma once
#include <cstdint>
#include <span>

#include "frame/runstate.h"

namespace requests {

using Request = decltype(ZTSPROC::req);

enum class Option { PRINT, PLOTS, THUMBPLOTS, CROSSPLOTS, VECTORPLOTS, BYVECTORPLOTS, COUNTPLOTS };
enum class Role {
    Item,
    All,    // sets the items of its option marked in `all`
    Basic,  // sets the items marked `basic`
    None,   // clears the items of its option
};
enum class InAll { No, Yes, Seasonal };
// What a request cannot go without.
enum class Need {
    Nothing,
    Trends,       // ACCUMULATE=
    SeasonStats,  // a seasonality above 1
    Decomp,       // the seasonal decomposition (a seasonality above 1)
    Cross,        // two series at least
};

struct PlotRequest {
    Option option;
    const char* name;  // "PLOTS=SA"
    int bit;           // its switch bit
    uint8_t Request::*byte;
    Role role;
    InAll all;
    bool basic;
    int group;     // analysis group of its plots (PLOTS=), thumbnail group (THUMBPLOTS=)
    bool seasons;  // needs the season index
    Need need;
    int message;  // 719/n when dropped, 0 none
};

inline constexpr PlotRequest kPlotRequests[] = {
#define QM_REQUEST(option, item, words, sub, bit, byte, role, all, basic, group, seasons, need, message) \
    {Option::option, #option "=" #item, bit,        &Request::byte, Role::role, InAll::all, basic != 0,  \
     group,          seasons != 0,      Need::need, message},
#include "frame/abi/plot_requests.def"
};

// The analysis group (PLOTS=) or thumbnail group (THUMBPLOTS=) of the request byte.
constexpr int request_group(uint8_t Request::*byte) {
    for (const PlotRequest& q : kPlotRequests)
        if (q.byte == byte) return q.group;
    return 0;
}

// Sets the request byte of every switch bit of the statement.
void copy_request_bits(ZTSPROC* s);
// What ALL and PLOTS=BASIC set; `seasonal` with a seasonality above 1.
void expand_request_groups(ZTSPROC* s, bool seasonal);
// NONE against the items of its option: the items are cleared with a note; an option
// whose items are all off is NONE. PLOTS= is NONE only when every plot option is.
void resolve_plot_requests(ZTSPROC* s);
// Graphics off: every plot request cleared, every plot option NONE.
void clear_plot_requests(ZTSPROC* s);
// Whether every plot option is NONE.
bool no_plot_requests(const ZTSPROC* s);
// Whether PRINT= and every plot option are NONE.
bool no_requests(const ZTSPROC* s);
// Whether any request that needs `need` is on.
bool any_request(const ZTSPROC* s, Need need);
// Drops the requests that need `need`: the message of each one on, then all cleared.
void drop_requests(ZTSPROC* s, Need need);
// Whether a request on needs the season index.
bool season_index_requested(const ZTSPROC* s);

}  // namespace requests
