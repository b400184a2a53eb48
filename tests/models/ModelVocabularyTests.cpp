/*
 * Fixes the names, the order and the JSON spelling of the enumerations that describe a model, and
 * the backend each provider implies. The names are what stored records contain, so renaming a case
 * makes existing records undecodable, and these lists must change together with the enums.
 * expectVocabulary checks a whole type in both directions, while decodes turns a decoding error
 * into false for the negative cases.
 */
#include "models/ModelCostTier.hpp"
#include "models/ModelCredentialStorage.hpp"
#include "models/ModelExecutionBackend.hpp"
#include "models/ModelLatencyTier.hpp"
#include "models/ModelProvider.hpp"
#include "models/ReasoningEffort.hpp"

#include "foundation/Json.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

namespace {

// Each case in declaration order has exactly the expected name, and its JSON form decodes back to it.
template <typename E>
void expectVocabulary(const std::vector<std::string_view>& names) {
    const auto cases = allCases<E>();
    // An ASSERT leaves only this helper, before the loop can index past the end of the shorter
    // list; the calling test goes on with the next type.
    ASSERT_EQ(cases.size(), names.size()) << EnumTraits<E>::typeName;
    for (std::size_t index = 0; index < names.size(); ++index) {
        EXPECT_EQ(enumName(cases[index]), names[index]);
        // The lookup may find nothing, and an empty result is unequal to the case, so a failed
        // lookup is reported without being dereferenced.
        EXPECT_EQ(enumFromName<E>(names[index]), cases[index]);
        const Json encoded = json::encode(cases[index]);
        EXPECT_EQ(encoded, Json(std::string(names[index])));
        EXPECT_EQ(json::decode<E>(encoded), cases[index]);
    }
}

// Only JsonDecodeError counts as "does not decode"; another exception escapes and fails the test
// instead of passing as an expected refusal.
template <typename E>
bool decodes(const Json& value) {
    try {
        json::decode<E>(value);
        return true;
    } catch (const JsonDecodeError&) {
        return false;
    }
}

}  // namespace

TEST(ModelVocabulary, EveryTypeHasItsCasesInOrderAndRoundTripsThroughJson) {
    expectVocabulary<ModelProvider>({"localRules", "localCommand", "delegatedCodex", "openAI", "deepSeek",
                                     "openAICodexAPI", "anthropicClaude", "googleGemini", "alibabaQwen", "mistral",
                                     "moonshotKimi", "openRouterCompatible", "localOllamaCompatible"});
    // The lists are in declaration order, so moving a case fails here even when its name is
    // unchanged.
    expectVocabulary<ModelExecutionBackend>({"codexAppServer", "claudeCode", "openAICompatible", "deterministicLocal"});
    expectVocabulary<ReasoningEffort>({"none", "low", "medium", "high"});
    expectVocabulary<ModelCostTier>({"freeLocal", "low", "medium", "high"});
    expectVocabulary<ModelLatencyTier>({"instant", "fast", "balanced", "slow"});
    expectVocabulary<ModelCredentialStorage>({"environment", "keychain", "none"});
}

TEST(ModelVocabulary, OnlyTheExactRawValueDecodes) {
    EXPECT_TRUE(decodes<ModelProvider>("openAI"));
    // Near misses of "openAI" in letter case and white space, an empty text, and values that are
    // not text at all. Decoding neither folds case nor trims.
    for (const Json& value : {Json("openai"), Json("OpenAI"), Json("OPENAI"), Json(" openAI"), Json(""), Json(3),
                              Json(nullptr), Json::object()}) {
        EXPECT_FALSE(decodes<ModelProvider>(value)) << value.dump();
        // Reading a string out of a non-string value would throw, so those cases look up the text
        // "3", which is no provider's name either.
        EXPECT_FALSE(enumFromName<ModelProvider>(value.is_string() ? value.get<std::string>() : "3"));
    }
}

TEST(ModelVocabulary, SharedRawValuesDecodeOnlyIntoTheirOwnTypes) {
    EXPECT_EQ(json::decode<ReasoningEffort>("none"), ReasoningEffort::none);
    EXPECT_EQ(json::decode<ModelCredentialStorage>("none"), ModelCredentialStorage::none);
    // "none" belongs to two of the types here but not to the cost or latency tiers, so a text is
    // judged by the requested type alone.
    EXPECT_FALSE(decodes<ModelCostTier>("none"));
    EXPECT_FALSE(decodes<ModelLatencyTier>("none"));
    EXPECT_EQ(json::decode<ModelCostTier>("low"), ModelCostTier::low);
    EXPECT_FALSE(decodes<ModelCredentialStorage>("low"));
    EXPECT_FALSE(decodes<ReasoningEffort>("freeLocal"));
}

TEST(ModelVocabulary, EachProviderImpliesItsBackend) {
    using enum ModelProvider;
    const std::pair<ModelProvider, ModelExecutionBackend> table[] = {
        {localRules, ModelExecutionBackend::deterministicLocal},
        {localCommand, ModelExecutionBackend::deterministicLocal},
        {delegatedCodex, ModelExecutionBackend::codexAppServer},
        {openAI, ModelExecutionBackend::openAICompatible},
        {deepSeek, ModelExecutionBackend::openAICompatible},
        {openAICodexAPI, ModelExecutionBackend::openAICompatible},
        {anthropicClaude, ModelExecutionBackend::claudeCode},
        {googleGemini, ModelExecutionBackend::openAICompatible},
        {alibabaQwen, ModelExecutionBackend::openAICompatible},
        {mistral, ModelExecutionBackend::openAICompatible},
        {moonshotKimi, ModelExecutionBackend::openAICompatible},
        {openRouterCompatible, ModelExecutionBackend::openAICompatible},
        {localOllamaCompatible, ModelExecutionBackend::openAICompatible},
    };
    // Ties the table to the enum: a provider added without a row here makes the counts differ, and
    // the loop is not reached.
    ASSERT_EQ(std::size(table), allCases<ModelProvider>().size());
    for (const auto& [provider, backend] : table)
        EXPECT_EQ(impliedExecutionBackend(provider), backend) << enumName(provider);
}
