// The PRINT= and plot request table and what the readers and the delivery session
// do with it.
#include "frame/plot_requests.h"

#include "frame/host_calls.h"
#include "frame/readers.h"

namespace requests {

namespace {

const PlotRequest* role_of(Option option, Role role) {
    for (const PlotRequest& q : kPlotRequests)
        if (q.option == option && q.role == role) return &q;
    return nullptr;
}

// The items of the option against its NONE and its collecting byte: NONE (or the
// collecting byte already on) clears the items that are on, with a note; when
// nothing was on the collecting byte goes on.
void resolve_option(ZTSPROC* s, Option option, uint8_t none, uint8_t* collect) {
    Request& r = s->req;
    int set = 0, cleared = 0;
    const bool clear = none || (collect && *collect);
    for (const PlotRequest& q : kPlotRequests) {
        if (q.option != option || q.role != Role::Item || !(r.*q.byte)) continue;
        ++set;
        if (clear) {
            r.*q.byte = 0;
            ++cleared;
        }
    }
    if (cleared == 0 && set > 0) return;
    if (collect) *collect = 1;
    if (cleared) host_message(210, 1100, 0, cleared, 0);  // "%.0d%d plot request(s) were cleared because ..."
}

}  // namespace

void copy_request_bits(ZTSPROC* s) {
    for (const PlotRequest& q : kPlotRequests)
        if (qm::bit(s, q.bit)) s->req.*q.byte = 1;
}

void expand_request_groups(ZTSPROC* s, bool seasonal) {
    Request& r = s->req;
    for (const PlotRequest& group : kPlotRequests) {
        if (!(r.*group.byte) || (group.role != Role::All && group.role != Role::Basic)) continue;
        for (const PlotRequest& q : kPlotRequests) {
            if (q.option != group.option) continue;
            const bool in =
                group.role == Role::Basic ? q.basic : q.all == InAll::Yes || (q.all == InAll::Seasonal && seasonal);
            if (in) r.*q.byte = 1;
        }
    }
}

void resolve_plot_requests(ZTSPROC* s) {
    Request& r = s->req;
    uint8_t plots_collect = 0;
    // the notes come in this order
    constexpr Option kOrder[] = {Option::PLOTS,      Option::COUNTPLOTS,  Option::THUMBPLOTS,
                                 Option::CROSSPLOTS, Option::VECTORPLOTS, Option::BYVECTORPLOTS};
    for (Option option : kOrder) {
        uint8_t* collect = option == Option::PLOTS ? &plots_collect : &(r.*role_of(option, Role::None)->byte);
        resolve_option(s, option, r.plots_none, collect);
    }
    // PLOTS= is NONE when it has no item and every other plot option is NONE
    bool others_none = true;
    for (const PlotRequest& q : kPlotRequests)
        if (q.option != Option::PRINT && q.option != Option::PLOTS && q.role == Role::None && !(r.*q.byte))
            others_none = false;
    if (plots_collect && others_none) r.plots_none = 1;
}

void clear_plot_requests(ZTSPROC* s) {
    for (const PlotRequest& q : kPlotRequests)
        if (q.option != Option::PRINT) s->req.*q.byte = q.role == Role::None ? 1 : 0;
}

bool no_plot_requests(const ZTSPROC* s) {
    for (const PlotRequest& q : kPlotRequests)
        if (q.option != Option::PRINT && q.role == Role::None && !(s->req.*q.byte)) return false;
    return true;
}

bool no_requests(const ZTSPROC* s) { return s->req.print_none && no_plot_requests(s); }

bool any_request(const ZTSPROC* s, Need need) {
    for (const PlotRequest& q : kPlotRequests)
        if (q.need == need && s->req.*q.byte) return true;
    return false;
}

void drop_requests(ZTSPROC* s, Need need) {
    for (const PlotRequest& q : kPlotRequests)
        if (q.need == need && s->req.*q.byte) host_message(719, q.message);  // "PLOTS=SA is ignored." and the like
    for (const PlotRequest& q : kPlotRequests)
        if (q.need == need) s->req.*q.byte = 0;
}

bool season_index_requested(const ZTSPROC* s) {
    for (const PlotRequest& q : kPlotRequests)
        if (q.seasons && s->req.*q.byte) return true;
    return false;
}

}  // namespace requests
