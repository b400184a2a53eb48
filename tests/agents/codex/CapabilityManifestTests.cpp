/*
 * Checks how a capability manifest is turned into JSON and read back. One sample without a
 * codexVersion is the shared starting point: the first test pins its exact text and the round
 * trip, the second removes keys from its encoded form and expects decoding to throw.
 */
#include "codex/CapabilityManifest.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

CapabilityManifest sample() {
    CapabilitySource source;
    source.label = "codex features list";
    source.command = "/usr/bin/codex features list";
    source.collectedAt = Date(std::chrono::seconds(1'800'000'000));
    source.trustTier = TrustTier::gitDiffOrRuntime;
    CapabilityFeature feature;
    feature.name = "apps";
    feature.maturity = "under development";
    feature.enabled = true;
    feature.source = source;

    CapabilityManifest manifest;
    manifest.generatedAt = Date(std::chrono::seconds(1'800'000'001));
    manifest.codexPath = "/usr/bin/codex";
    manifest.appServerAvailable = true;
    manifest.features = {feature};
    manifest.localStateSurfaces = {"config.toml"};
    manifest.harness.projectVerificationCommands = {"git status --short"};
    manifest.unavailable = {"Codex automations directory not detected."};
    return manifest;
}

TEST(CapabilityManifestTests, WritesEveryFieldByNameAndLeavesOutAnAbsentVersion) {
    const auto manifest = sample();
    const auto encoded = json::encode(manifest);
    // The text pins key names, key order and value formats together. The two times differ by one
    // second, so a swap of generatedAt and collectedAt would show, and members the sample leaves
    // at their defaults, such as reviewReferences, are still written.
    EXPECT_EQ(json::dump(encoded),
              R"({"generatedAt":"2027-01-15T08:00:01Z","codexPath":"/usr/bin/codex","appServerAvailable":true,)"
              R"("appServerSchemaGenerated":false,"features":[{"name":"apps","maturity":"under development",)"
              R"("enabled":true,"source":{"label":"codex features list","command":"/usr/bin/codex features list",)"
              R"("collectedAt":"2027-01-15T08:00:00Z","trustTier":"gitDiffOrRuntime"}}],)"
              R"("localStateSurfaces":["config.toml"],"harness":{"reviewReferences":[],)"
              R"("projectVerificationCommands":["git status --short"]},)"
              R"("unavailable":["Codex automations directory not detected."]})");
    EXPECT_EQ(json::decode<CapabilityManifest>(encoded), manifest);

    auto versioned = manifest;
    versioned.codexVersion = "codex-cli 0.171.0";
    EXPECT_EQ(json::decode<CapabilityManifest>(json::encode(versioned)), versioned);
}

TEST(CapabilityManifestTests, DecodingRequiresEveryKeyButTheVersion) {
    const auto encoded = json::encode(sample());
    // The sample carries no codexVersion, so this loop meets just the keys that must be present.
    // Each pass erases from a fresh copy, which ties a failure to one key.
    for (const auto& [key, value] : encoded.items()) {
        auto missing = encoded;
        missing.erase(key);
        EXPECT_THROW(json::decode<CapabilityManifest>(missing), JsonDecodeError) << key;
    }
    // The rule reaches into list elements: one feature without one of its own keys makes the whole
    // manifest fail.
    for (const char* key : {"name", "maturity", "enabled", "source"}) {
        auto missing = encoded;
        missing["features"][0].erase(key);
        EXPECT_THROW(json::decode<CapabilityManifest>(missing), JsonDecodeError) << key;
    }
}

}  // namespace
}  // namespace tolvarine
