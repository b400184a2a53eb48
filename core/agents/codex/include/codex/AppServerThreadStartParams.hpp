// The params of a thread/start request; every member may be left out.
#pragma once

#include "foundation/Json.hpp"

#include <optional>
#include <string>

namespace tolvarine {

struct AppServerThreadStartParams {
    std::optional<std::string> model;
    std::optional<std::string> cwd;
    std::optional<std::string> approvalPolicy;
    std::optional<std::string> approvalsReviewer;
    std::optional<std::string> sandbox;
    std::optional<bool> ephemeral;

    friend bool operator==(const AppServerThreadStartParams&, const AppServerThreadStartParams&) = default;
};

/// Only the present members; all absent gives {}.
void to_json(Json& out, const AppServerThreadStartParams& params);
/// Missing or null members are absent; a mistyped one fails.
void from_json(const Json& in, AppServerThreadStartParams& params);

}  // namespace tolvarine
