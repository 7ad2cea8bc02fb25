// The template paths of the printed output as constants, shared by the module and
// the host (template_paths.def holds the rows).
#pragma once

namespace qm_templates {
#define QM_TEMPLATE(name, path) inline constexpr char name[] = path;
#include "template_paths.def"
}  // namespace qm_templates
