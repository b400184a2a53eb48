#include "sync/CloudAccessConfigurationDraftState.hpp"
#include "sync/CloudAccessConfigurationLayout.hpp"
#include "sync/CloudAccessConfigurationPresentation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

using namespace tolvarine;

namespace {

using State = CloudAccessConfigurationDraftState;

struct DraftCase {
    const char* name;
    std::string currentBaseURL;
    std::string currentProjectID;
    std::optional<std::string> savedBaseURL;
    std::optional<std::string> savedProjectID;
    bool usesEnvironmentDefaults;
    State expected;
};

TEST(CloudAccessConfigurationDraftStateTests, ResolvesFromTrimmedFormAndSavedValues) {
    const std::string url = "https://sync.example.com";
    const DraftCase cases[] = {
        {"identical", url, "project-1", url, "project-1", false, State::saved},
        {"spaces and a trailing newline", "  " + url + "\n", " project-1\t", url, "project-1", false, State::saved},
        {"saved values padded", url, "project-1", " " + url + " ", "project-1\n", false, State::saved},
        {"endpoint edited", url + "/v2", "project-1", url, "project-1", false, State::unsavedChanges},
        {"project id differs in case", url, "Project-1", url, "project-1", false, State::unsavedChanges},
        {"environment ignored once both are saved", url, "project-1", url, "project-1", true, State::saved},
        {"environment ignored for a change too", url, "other", url, "project-1", true, State::unsavedChanges},
        {"only the endpoint saved", url, "", url, std::nullopt, false, State::notSaved},
        {"only the endpoint saved, environment", url, "", url, std::nullopt, true, State::environmentDefaults},
        {"only the project id saved", "", "project-1", std::nullopt, "project-1", false, State::notSaved},
        {"nothing saved", "", "", std::nullopt, std::nullopt, false, State::notSaved},
        {"nothing saved, environment", url, "p", std::nullopt, std::nullopt, true, State::environmentDefaults},
    };
    for (const auto& c : cases) {
        const auto toView = [](const std::optional<std::string>& value) -> std::optional<std::string_view> {
            if (!value) return std::nullopt;
            return std::string_view(*value);
        };
        EXPECT_EQ(
            resolveCloudAccessConfigurationDraftState(c.currentBaseURL, c.currentProjectID, toView(c.savedBaseURL),
                                                      toView(c.savedProjectID), c.usesEnvironmentDefaults),
            c.expected)
            << c.name;
    }
}

TEST(CloudAccessConfigurationDraftStateTests, RawValuesAreTheExactCaseNames) {
    for (const auto state : allCases<State>()) EXPECT_EQ(enumFromName<State>(enumName(state)), state);
    EXPECT_EQ(enumName(State::unsavedChanges), "unsavedChanges");
    EXPECT_FALSE(enumFromName<State>("Saved"));
    EXPECT_FALSE(enumFromName<State>("unsaved_changes"));
    EXPECT_FALSE(enumFromName<CloudAccessConfigurationLayout::Arrangement>("Inline"));
    EXPECT_EQ(enumFromName<CloudAccessConfigurationLayout::Arrangement>("inline"),
              CloudAccessConfigurationLayout::Arrangement::inline_);
    EXPECT_EQ(enumFromName<CloudAccessConfigurationPresentation::Tone>("warning"),
              CloudAccessConfigurationPresentation::Tone::warning);
}

TEST(CloudAccessConfigurationPresentationTests, ChineseOnlyForSimplifiedChineseLocales) {
    for (const char* identifier : {"zh", "zh_CN", "zh-Hans-HK", "zh_MY", "zh-SG", "ZH_cn", "zh-hans"}) {
        EXPECT_TRUE(CloudAccessConfigurationPresentation::usesSimplifiedChinese(identifier)) << identifier;
        EXPECT_EQ(CloudAccessConfigurationPresentation(State::saved, identifier).statusLabel, "已保存") << identifier;
    }
    for (const char* identifier : {"zh-Hant", "zh_TW", "zh_HK", "en_CN", "en", "", "zhx", "fr_FR"}) {
        EXPECT_FALSE(CloudAccessConfigurationPresentation::usesSimplifiedChinese(identifier)) << identifier;
        EXPECT_EQ(CloudAccessConfigurationPresentation(State::saved, identifier).statusLabel, "saved") << identifier;
    }
}

TEST(CloudAccessConfigurationPresentationTests, StatusGuidanceSymbolAndToneFollowTheState) {
    const CloudAccessConfigurationPresentation saved(State::saved, "en_US");
    EXPECT_EQ(saved.statusLabel, "saved");
    EXPECT_EQ(saved.guidance, std::nullopt);
    EXPECT_EQ(saved.systemImage, std::nullopt);
    EXPECT_EQ(saved.tone, CloudAccessConfigurationPresentation::Tone::secondary);

    const CloudAccessConfigurationPresentation changed(State::unsavedChanges, "en_US");
    EXPECT_EQ(changed.statusLabel, "unsaved changes");
    EXPECT_EQ(changed.guidance,
              "Unsaved sync endpoint or client-ID changes affect only manual project snapshot "
              "sync. Save Config to persist this draft.");
    EXPECT_EQ(changed.systemImage, "exclamationmark.triangle");
    EXPECT_EQ(changed.tone, CloudAccessConfigurationPresentation::Tone::warning);

    const CloudAccessConfigurationPresentation environment(State::environmentDefaults, "zh_CN");
    EXPECT_EQ(environment.statusLabel, "环境默认值");
    EXPECT_EQ(environment.guidance, "Cloud Access 由环境默认值提供，且未存储在偏好设置中。");
    EXPECT_EQ(environment.systemImage, "terminal");
    EXPECT_EQ(environment.tone, CloudAccessConfigurationPresentation::Tone::secondary);

    const CloudAccessConfigurationPresentation draft(State::notSaved, "zh-Hans");
    EXPECT_EQ(draft.statusLabel, "尚未保存");
    EXPECT_EQ(draft.guidance, "高级同步端点和客户端 ID 仍是本地草稿；请先保存，再依赖后续启动时的配置。");
    EXPECT_EQ(draft.systemImage, "square.and.pencil");
    EXPECT_EQ(draft.tone, CloudAccessConfigurationPresentation::Tone::secondary);
}

TEST(CloudAccessConfigurationPresentationTests, LabelsAndActionsDependOnTheLanguageOnly) {
    const CloudAccessConfigurationPresentation english(State::notSaved, "en");
    EXPECT_EQ(english.workerEndpointLabel, "Sync Worker endpoint");
    EXPECT_EQ(english.projectIDLabel, "Sync client ID (advanced)");
    EXPECT_EQ(english.projectSecretLabel, "Sync access key (saved to Keychain)");
    EXPECT_EQ(english.configurationLabel, "Configuration");
    EXPECT_EQ(english.credentialLabel, "Credential");
    EXPECT_EQ(english.credentialAvailableValue, "available");
    EXPECT_EQ(english.credentialMissingValue, "missing");
    EXPECT_EQ(english.saveConfigAction, "Save Config");
    EXPECT_EQ(english.syncSnapshotAction, "Sync Snapshot");

    const CloudAccessConfigurationPresentation chinese(State::saved, "zh_SG");
    EXPECT_EQ(chinese.workerEndpointLabel, "同步 Worker 端点");
    EXPECT_EQ(chinese.projectIDLabel, "同步客户端 ID（高级）");
    EXPECT_EQ(chinese.projectSecretLabel, "同步访问密钥（保存到钥匙串）");
    EXPECT_EQ(chinese.configurationLabel, "配置");
    EXPECT_EQ(chinese.credentialLabel, "凭据");
    EXPECT_EQ(chinese.credentialAvailableValue, "可用");
    EXPECT_EQ(chinese.credentialMissingValue, "缺失");
    EXPECT_EQ(chinese.saveConfigAction, "Save Config（保存配置）");
    EXPECT_EQ(chinese.syncSnapshotAction, "Sync Snapshot（同步快照）");

    for (const auto state : allCases<State>()) {
        auto english2 = CloudAccessConfigurationPresentation(state, "en");
        english2.statusLabel = english.statusLabel;
        english2.guidance = english.guidance;
        english2.systemImage = english.systemImage;
        english2.tone = english.tone;
        EXPECT_EQ(english2, english) << enumName(state);
    }
}

TEST(CloudAccessConfigurationLayoutTests, InlineFromTheThresholdOn) {
    using Arrangement = CloudAccessConfigurationLayout::Arrangement;
    const CloudAccessConfigurationLayout narrow(759.9);
    EXPECT_EQ(narrow.arrangement, Arrangement::stacked);
    EXPECT_EQ(narrow.fieldColumns, 1);
    EXPECT_EQ(narrow.statusAndActionColumns, 1);
    EXPECT_TRUE(narrow.groupsAccessibilityChildren);

    const CloudAccessConfigurationLayout wide(760);
    EXPECT_EQ(wide.arrangement, Arrangement::inline_);
    EXPECT_EQ(wide.fieldColumns, 2);
    EXPECT_EQ(wide.statusAndActionColumns, 4);
    EXPECT_TRUE(wide.groupsAccessibilityChildren);

    EXPECT_EQ(CloudAccessConfigurationLayout(std::numeric_limits<double>::quiet_NaN()),
              CloudAccessConfigurationLayout::minimumSupported());
    EXPECT_EQ(CloudAccessConfigurationLayout(std::numeric_limits<double>::infinity()), wide);
    EXPECT_EQ(CloudAccessConfigurationLayout(-1), narrow);
    EXPECT_EQ(CloudAccessConfigurationLayout(CloudAccessConfigurationLayout::minimumDetailContentWidth), narrow);
}

}  // namespace
