// Thumbnails: one small graph of a kind for every VAR variable of the BY group, in
// the thumbnail group of the kind, drawn from the variable's kept data reference.
#include "delivery/delivery.h"
#include "delivery/graph_data.h"
#include "frame/abi/template_paths.h"
#include "frame/runstate.h"

using namespace dlv;

namespace {

// Draws one small graph per VAR variable for a requested kind. The kind is looked up in a constant
// table that gives the graph name and template, and an unknown kind draws nothing. The thumbnail
// group of the kind is then opened, one render message per variable goes to the delivery manager,
// and the group call is repeated with 0. No data is built here: each graph reads the variable's
// series_ref, which must be set before the call.
struct Thumb {
    int kind;
    const char* name;
    const char* templ;
};

constexpr Thumb kThumbs[] = {
    {1, "SeriesThumb", qm_templates::kSeriesThumb},
    {2, "ResidualThumb", qm_templates::kResidualThumb},
    {11, "ACFThumb", qm_templates::kACFThumb},
    {12, "PACFThumb", qm_templates::kPACFThumb},
    {13, "IACFThumb", qm_templates::kIACFThumb},
    {14, "WhiteNoiseThumb", qm_templates::kWhiteNoiseThumb},
    {21, "SeasonallyAdjustedThumb", qm_templates::kSeasonallyAdjustedThumb},
    {22, "PercentChangeAdjustedThumb", qm_templates::kPercentChangeAdjustedThumb},
    {23, "TrendCycleComponentThumb", qm_templates::kTrendCycleComponentThumb},
    {24, "SeasonalIrregularComponentThumb", qm_templates::kSeasonalIrregularComponentThumb},
    {25, "SeasonalComponentThumb", qm_templates::kSeasonalComponentThumb},
    // the graph name and the template differ for this kind
    {26, "TrendCycleSeasonalComponentThumb", qm_templates::kTrendCycleSeasonalThumb},
    {27, "IrregularComponentThumb", qm_templates::kIrregularComponentThumb},
    {28, "TrendComponentThumb", qm_templates::kTrendComponentThumb},
    {29, "CycleComponentThumb", qm_templates::kCycleComponentThumb},
};

}  // namespace

void emit_thumbnails(ZTSPROC* s, int kind) {
    if (s->req.thumb_none || !s->dlv.manager) return;
    const Thumb* t = nullptr;
    // The scan has no early exit, which is harmless because the kind numbers in kThumbs are
    // distinct, so at most one entry matches.
    for (const Thumb& k : kThumbs)
        if (k.kind == kind) t = &k;
    if (!t) return;
    void* name = literal(t->name, -1);
    void* templ = literal(t->templ, -1);
    open_thumbnail_group(s, kind);
    const int32_t residual = s->req.thumb_residual ? 1 : 0;
    for (int32_t k = 0; k < s->nvar; ++k) {
        const ZTSSERIES& x = s->series[s->var_list[k]];
        // A local copy, because the item list takes the address of the reference; it has to stay
        // alive until send has run.
        ZDLVREF ref = x.series_ref;
        std::vector<ZDLVATTR> it = {
            text_item(DLVATTR_NAME, name),
            text_item(DLVATTR_LABEL, literal(x.name.text, x.name.length)),
            text_item(DLVATTR_TEMPLATE, templ),
            refs_item(DLVATTR_DATA_REFS, &ref, 1),
            text_item(DLVATTR_PROPERTY, literal("Series", 6)),
            text_item(DLVATTR_VALUE, literal("Series", 6)),
            text_item(DLVATTR_PROPERTY, literal("Residual", 8)),
            int_item(DLVATTR_VALUE, residual),
        };
        send(s->dlv.manager, DLVMSG_RENDER_GRAPH, it);
    }
    open_thumbnail_group(s, 0);
}
