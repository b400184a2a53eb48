// How the workbench executes a model, and the one each provider implies when none is given.
#pragma once

#include "foundation/EnumNames.hpp"
#include "models/ModelProvider.hpp"

namespace tolvarine {

enum class ModelExecutionBackend {
    /// Driven through the Codex app-server runtime.
    codexAppServer,
    /// Driven through the Claude Code command-line runtime.
    claudeCode,
    /// Called over HTTP as an OpenAI-compatible chat-completions endpoint.
    openAICompatible,
    /// No model: local rules or scripts.
    deterministicLocal,
};

TOLVARINE_ENUM_NAMES(ModelExecutionBackend, "codexAppServer", "claudeCode", "openAICompatible", "deterministicLocal");

/// The backend of a provider's models when a record does not name one.
constexpr ModelExecutionBackend impliedExecutionBackend(ModelProvider provider) {
    switch (provider) {
        case ModelProvider::localRules:
        case ModelProvider::localCommand:
            return ModelExecutionBackend::deterministicLocal;
        case ModelProvider::delegatedCodex:
            return ModelExecutionBackend::codexAppServer;
        case ModelProvider::anthropicClaude:
            return ModelExecutionBackend::claudeCode;
        default:
            return ModelExecutionBackend::openAICompatible;
    }
}

}  // namespace tolvarine
