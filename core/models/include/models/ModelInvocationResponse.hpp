// The outcome of one model call, answering a ModelInvocationRequest.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "models/ModelProvider.hpp"

#include <string>

namespace tolvarine {

struct ModelInvocationResponse {
    Uuid id{};
    Uuid requestID{};
    ModelProvider provider = ModelProvider::localRules;
    std::string modelID{};
    std::string output{};
    /// A short summary of the raw reply.
    std::string rawSummary{};
    bool succeeded = false;
    Date createdAt{};

    friend bool operator==(const ModelInvocationResponse&, const ModelInvocationResponse&) = default;
};

/// Every key is required.
void to_json(Json& out, const ModelInvocationResponse& response);
void from_json(const Json& in, ModelInvocationResponse& response);

}  // namespace tolvarine
