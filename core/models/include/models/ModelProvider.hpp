// Who provides a model; the case name is its identifier and the text the interface shows.
#pragma once

#include "foundation/EnumNames.hpp"

namespace tolvarine {

enum class ModelProvider {
    localRules,
    localCommand,
    delegatedCodex,
    openAI,
    deepSeek,
    openAICodexAPI,
    anthropicClaude,
    googleGemini,
    alibabaQwen,
    mistral,
    moonshotKimi,
    openRouterCompatible,
    localOllamaCompatible,
};

TOLVARINE_ENUM_NAMES(ModelProvider, "localRules", "localCommand", "delegatedCodex", "openAI", "deepSeek",
                     "openAICodexAPI", "anthropicClaude", "googleGemini", "alibabaQwen", "mistral", "moonshotKimi",
                     "openRouterCompatible", "localOllamaCompatible");

}  // namespace tolvarine
