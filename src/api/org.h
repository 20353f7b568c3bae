#pragma once

// Organisation commands: the chart's departments, parent links, node positions and the
// structures the organisation-design chat proposes. The workspace travels in the query key
// `ws`; the service's JSON answer is passed on unchanged.
#include "core/answer.h"
#include "core/context.h"

#include <optional>
#include <string>

namespace tessel::api {

Answer provision_org(const Context& ctx, std::string jwt, std::string org_id, json proposal);
Answer apply_org_edits(const Context& ctx, std::string jwt, std::string org_id, json edits);
Answer get_positions(const Context& ctx, std::string jwt, std::string org_id);
Answer save_position(const Context& ctx, std::string jwt, std::string org_id, std::string node_id, double x, double y);
// An absent parent is sent as null: the department then has no parent.
Answer set_department_parent(const Context& ctx, std::string jwt, std::string org_id, std::string dept_id,
                             std::optional<std::string> parent_id);
Answer get_department_detail(const Context& ctx, std::string jwt, std::string org_id, std::string dept_id);

}  // namespace tessel::api
