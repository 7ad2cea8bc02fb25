// The template registry: the templates of the tables and factoids the module names,
// the graph templates (graphs.cpp) and the generic ones, and the named values a graph
// template reads. On the thread that renders (the output's thread, or a worker
// rendering a batch).
#include <string_view>
#include <vector>

#include "host/output/graphs.h"
#include "host/output/render.h"
#include "template_paths.h"

namespace host::out {

// ---------------------------------------------------------------------------
// Graph values

const Value* RenderContext::graph_value(const Object& graph, std::string_view name) const {
    auto in = [&](const std::vector<Named>& list) -> const Value* {
        for (const Named& n : list)
            if (equal_nocase(n.name, name)) return &n.value;
        return nullptr;
    };
    if (const Value* v = in(graph.dynamics)) return v;
    for (uint64_t ref : graph.refs) {
        const Object* o = store ? store->object_of_ref(ref) : nullptr;
        if (!o) continue;
        if (const Value* v = in(o->dynamics)) return v;
        if (const Value* v = in(o->properties)) return v;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Registry

namespace {
const Template kTemplates[] = {
    {qm_templates::kDataSet, &listing_factoid, &html_factoid},
    {qm_templates::kVariable, &listing_factoid, &html_factoid},
    {qm_templates::kDescStats, &listing_factoid, &html_factoid},
    {qm_templates::kStatisticsSummary, &listing_table, &html_table},
    {qm_templates::kTrendStatistics, &listing_table, &html_table},
    {qm_templates::kSeasonStatistics, &listing_table, &html_table},
    {qm_templates::kGlobalStatistics, &listing_table, &html_table},
    {qm_templates::kDecompositionSelection, &listing_table, &html_table},
    {qm_templates::kSeasonalDecomposition, &listing_table, &html_table},
    {qm_templates::kDistributionSelection, &listing_table, &html_table},
    {qm_templates::kDistributionParameterEstimates, &listing_table, &html_table},
    {qm_templates::kDistributionEstimates, &listing_table, &html_table},
};
}  // namespace

const Template* find_template(std::string_view path) {
    // a step asks for the same few paths again and again
    struct Known {
        std::string path;
        const Template* found;
    };
    thread_local std::vector<Known> known;
    for (const Known& k : known)
        if (k.path == path) return k.found;
    const Template* found = find_graph_template(path);
    for (const Template& t : kTemplates)
        if (equal_nocase(t.path, path)) {
            found = &t;
            break;
        }
    if (known.size() < 64) known.push_back({std::string(path), found});
    return found;
}

Template generic_template(Kind kind) {
    switch (kind) {
        case Kind::Factoid:
            return {"", &listing_factoid, &html_factoid};
        case Kind::Graph:
            return {"", &listing_graph, &html_graph};
        case Kind::Data:
            break;
    }
    return {"", &listing_table, &html_table};
}

}  // namespace host::out
