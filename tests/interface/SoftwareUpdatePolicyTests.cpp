/*
 * Pins the rules that decide whether an update manifest is accepted and whether it is newer than
 * the running release. `manifestFor` builds one that passes; the rejection cases spoil parts of
 * it, and `failure` passes the text to `evaluate` and reports which policy error came out.
 * Together the cases also fix the order of the checks: size before decoding, and the fields before
 * the addresses.
 */
#include "interface/SoftwareUpdatePolicy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvarine;

namespace {

using PolicyError = SoftwareUpdatePolicyError::Kind;
using Availability = SoftwareUpdateAvailability::Kind;

// 64 lowercase hex digits, the only form of a SHA-256 digest these rules accept.
const std::string digest(64, 'a');

// Takes the version without its "v", unlike `releaseURL`, which needs the tag with it.
std::string archiveURL(const std::string& bareVersion) {
    return "https://" + std::string(SoftwareUpdatePolicy::updateHost) + "/downloads/Tolvarine-" + bareVersion + "-" +
           std::string(SoftwareUpdatePolicy::releasePlatform) + ".tar.gz";
}

std::string releaseURL(const std::string& tag) {
    return "https://github.com/" + std::string(SoftwareUpdatePolicy::releaseOwner) + "/" +
           std::string(SoftwareUpdatePolicy::releaseRepository) + "/releases/tag/" + tag;
}

// A manifest that passes every check, for the version given.
Json manifestFor(const std::string& version, std::int64_t build) {
    // Drops one leading "v", so "v0.38.0" and "0.38.0" lead to the same two addresses.
    const std::string bare = version.starts_with("v") ? version.substr(1) : version;
    Json manifest = Json::object();
    manifest["version"] = version;
    manifest["build"] = build;
    manifest["minimumSystemVersion"] = "12.0";
    manifest["downloadURL"] = archiveURL(bare);
    manifest["releaseURL"] = releaseURL("v" + bare);
    manifest["sha256"] = digest;
    return manifest;
}

// Evaluates against a running release fixed at 0.37.8 build 80. An empty result means the manifest
// was accepted, whether or not it is newer; an exception of another type is not caught and fails
// the test.
std::optional<PolicyError> failure(const std::string& body) {
    try {
        SoftwareUpdatePolicy::evaluate(body, "v0.37.8", 80);
    } catch (const SoftwareUpdatePolicyError& error) {
        return error.kind();
    }
    return std::nullopt;
}

std::optional<PolicyError> failure(const Json& manifest) {
    return failure(json::dump(manifest));
}

TEST(SoftwareUpdatePolicyTests, VersionPartsAndComparison) {
    using Parts = std::vector<std::int64_t>;
    // A version has two to four parts: "0" and "0.38.0.0.1" below are refused for having one and
    // five.
    EXPECT_EQ(SoftwareUpdatePolicy::systemVersionComponents("0.38"), (Parts{0, 38}));
    EXPECT_EQ(SoftwareUpdatePolicy::systemVersionComponents("0.38.0.0"), (Parts{0, 38, 0, 0}));
    // Parts are read as numbers, so a leading zero is lost.
    EXPECT_EQ(SoftwareUpdatePolicy::systemVersionComponents("07.1"), (Parts{7, 1}));
    // The largest 64-bit signed value still fits. One more, 9223372036854775808, is refused below
    // instead of wrapping round.
    EXPECT_EQ(SoftwareUpdatePolicy::systemVersionComponents("9223372036854775807.0"), (Parts{9223372036854775807, 0}));
    // Signs, spaces, empty parts and suffixes are refused, and so is the "v", which this parser
    // does not strip. The last text ends in non-ASCII bytes, which do not count as digits.
    for (const char* text : {"0", "0.38.0.0.1", "0..38", "0.38-beta", "v0.38", "+1.2", "1. 2", "1.2.",
                             "9223372036854775808.0", "", "1.\xD9\xA1"}) {
        EXPECT_FALSE(SoftwareUpdatePolicy::systemVersionComponents(text)) << text;
    }
    // Missing parts count as zero, so 1.2 equals 1.2.0.0.
    EXPECT_EQ(SoftwareUpdatePolicy::compare({1, 2}, {1, 2, 0, 0}), 0);
    EXPECT_EQ(SoftwareUpdatePolicy::compare({1, 2, 1}, {1, 2}), 1);
    // Compared as numbers: 2 is below 10, while as text "10" would sort before "2".
    EXPECT_EQ(SoftwareUpdatePolicy::compare({1, 2}, {1, 10}), -1);
}

TEST(SoftwareUpdatePolicyTests, VersionAndBuildDecideWhetherAnUpdateIsAvailable) {
    struct Case {
        std::string version;
        std::int64_t build;
        Availability expected;
    };
    const Case cases[] = {
        {"v0.37.8", 81, Availability::updateAvailable},  {"v0.37.8", 80, Availability::upToDate},
        {"v0.37.9", 1, Availability::updateAvailable},   {"v0.37.7", 999, Availability::upToDate},
        {"0.37.8.0", 81, Availability::updateAvailable}, {"v0.38", 1, Availability::updateAvailable},
        {"0.38.0.0", 1, Availability::updateAvailable},  {"v0.37.8", 79, Availability::upToDate},
    };
    for (const auto& c : cases) {
        const auto manifest = manifestFor(c.version, c.build);
        const auto availability = SoftwareUpdatePolicy::evaluate(json::dump(manifest), "v0.37.8", 80);
        EXPECT_EQ(availability.kind, c.expected) << c.version << " " << c.build;
        // The decoded manifest comes back with both outcomes, also when the release is up to date.
        EXPECT_EQ(availability.manifest, json::decode<SoftwareUpdateManifest>(manifest));
    }
    EXPECT_EQ(json::decode<SoftwareUpdateManifest>(manifestFor("0.38.0", 1)).displayVersion(), "v0.38.0");
    EXPECT_EQ(json::decode<SoftwareUpdateManifest>(manifestFor("v0.38.0", 1)).displayVersion(), "v0.38.0");
}

TEST(SoftwareUpdatePolicyTests, SizeIsCheckedBeforeDecoding) {
    std::string body = json::dump(manifestFor("v0.38.0", 1));
    // JSON allows trailing spaces, so the padding changes the length and nothing else. The body
    // has to be shorter than the cap here, since the unsigned subtraction would wrap otherwise.
    body.append(SoftwareUpdatePolicy::maximumManifestBytes - body.size(), ' ');
    ASSERT_EQ(body.size(), 65536u);
    // The cap is inclusive: 65536 bytes pass, and the one space added next makes 65537, which is
    // refused.
    EXPECT_EQ(failure(body), std::nullopt);
    body.push_back(' ');
    EXPECT_EQ(failure(body), PolicyError::responseTooLarge);
    // This is not JSON either; reporting the size shows that the text was not decoded first.
    EXPECT_EQ(failure(std::string(70000, 'x')), PolicyError::responseTooLarge);
    EXPECT_STREQ(SoftwareUpdatePolicyError(PolicyError::responseTooLarge).what(), "The update response was too large.");
}

TEST(SoftwareUpdatePolicyTests, MalformedManifestsAreInvalid) {
    std::vector<std::pair<std::string, Json>> cases;
    // Each of the six keys is required, so leaving out a single one is enough to refuse the
    // manifest.
    for (const char* key : {"version", "build", "minimumSystemVersion", "downloadURL", "releaseURL", "sha256"}) {
        auto manifest = manifestFor("v0.38.0", 1);
        manifest.erase(key);
        cases.emplace_back(std::string("without ") + key, manifest);
    }
    // Replaces one value in a manifest that otherwise passes, so that value alone can cause the
    // error.
    const auto with = [](const char* key, Json value) {
        auto manifest = manifestFor("v0.38.0", 1);
        manifest[key] = std::move(value);
        return manifest;
    };
    // Only one lowercase "v" is allowed, and digits must follow it. The addresses still name
    // 0.38.0, so getting `invalidManifest` also shows that the version's form is checked before
    // the addresses.
    for (const char* version : {"v0", "0.38.0.0.1", "0..38", "0.38-beta", "V0.38.0", "vv0.38.0"}) {
        cases.emplace_back(std::string("version ") + version, with("version", version));
    }
    cases.emplace_back("build as text", with("build", "81"));
    // Refused, not cut down to 81.
    cases.emplace_back("fractional build", with("build", 81.5));
    // The lowest build accepted is 1, as in the passing manifests.
    cases.emplace_back("build 0", with("build", 0));
    cases.emplace_back("negative build", with("build", -3));
    // The "v" is allowed in `version` only; a system version must be bare and, as the next case
    // shows, have at least two parts.
    cases.emplace_back("system version with v", with("minimumSystemVersion", "v12.0"));
    cases.emplace_back("system version single", with("minimumSystemVersion", "12"));
    cases.emplace_back("uppercase digest", with("sha256", "A" + std::string(63, 'a')));
    cases.emplace_back("short digest", with("sha256", std::string(63, 'a')));
    cases.emplace_back("long digest", with("sha256", std::string(65, 'a')));
    cases.emplace_back("non-hex digest", with("sha256", "g" + std::string(63, 'a')));
    // Text that is no URL at all is a malformed manifest; `untrustedURL` is kept for addresses
    // that can be read but are not the expected ones.
    cases.emplace_back("URL with a space", with("downloadURL", "https://x y"));
    cases.emplace_back("URL as a number", with("releaseURL", 5));
    cases.emplace_back("not an object", Json::array());
    for (const auto& [name, manifest] : cases) EXPECT_EQ(failure(manifest), PolicyError::invalidManifest) << name;
    // The explicit string picks the overload for raw text; a bare literal would convert to `Json`
    // just as well and make the call ambiguous.
    EXPECT_EQ(failure(std::string("{")), PolicyError::invalidManifest);
    EXPECT_EQ(failure(std::string()), PolicyError::invalidManifest);
    // The build is checked before the addresses: a bad build with good URLs is invalid, not untrusted.
    auto bothWrong = with("build", 0);
    bothWrong["downloadURL"] = "http://elsewhere.example/x";
    EXPECT_EQ(failure(bothWrong), PolicyError::invalidManifest);
    // Unknown keys are ignored.
    auto extra = manifestFor("v0.38.0", 1);
    extra["notes"] = "anything";
    EXPECT_EQ(failure(extra), std::nullopt);
    // A running version that is not one cannot be compared with anything.
    EXPECT_THROW(SoftwareUpdatePolicy::evaluate(json::dump(manifestFor("v0.38.0", 1)), "v37", 80),
                 SoftwareUpdatePolicyError);
}

TEST(SoftwareUpdatePolicyTests, OnlyTheProductsOwnAddressesAreTrusted) {
    const std::string host(SoftwareUpdatePolicy::updateHost);
    const std::string platform(SoftwareUpdatePolicy::releasePlatform);
    // Each address departs in one respect from the one expected for 0.38.0. In the user part case
    // the text before "@" is only a user name, and the real host follows it. The climbing path
    // would resolve to the right archive and an upper-case scheme means the same by the URL rules,
    // yet both are refused: the parts must match as written.
    const std::vector<std::pair<const char*, std::string>> downloads{
        {"http", "http://" + host + "/downloads/Tolvarine-0.38.0-" + platform + ".tar.gz"},
        {"upper-case scheme", "HTTPS://" + host + "/downloads/Tolvarine-0.38.0-" + platform + ".tar.gz"},
        {"other host", "https://evil.example/downloads/Tolvarine-0.38.0-" + platform + ".tar.gz"},
        {"look-alike host", "https://" + host + ".evil.example/downloads/Tolvarine-0.38.0-" + platform + ".tar.gz"},
        {"user part naming the host",
         "https://" + host + "@evil.example/downloads/Tolvarine-0.38.0-" + platform + ".tar.gz"},
        {"other version", archiveURL("0.37.0")},
        {"other platform", "https://" + host + "/downloads/Tolvarine-0.38.0-linux-riscv64.tar.gz"},
        {"letter case of the path", "https://" + host + "/downloads/tolvarine-0.38.0-" + platform + ".tar.gz"},
        {"climbing path", "https://" + host + "/downloads/../downloads/Tolvarine-0.38.0-" + platform + ".tar.gz"},
        {"no scheme", host + "/downloads/Tolvarine-0.38.0-" + platform + ".tar.gz"},
        {"no host", "https:///downloads/Tolvarine-0.38.0-" + platform + ".tar.gz"},
    };
    for (const auto& [name, url] : downloads) {
        auto manifest = manifestFor("v0.38.0", 1);
        manifest["downloadURL"] = url;
        EXPECT_EQ(failure(manifest), PolicyError::untrustedURL) << name;
    }
    auto withQuery = manifestFor("v0.38.0", 1);
    // Scheme, host and path are the expected ones, and what follows "?" or "#" is left out of the
    // comparison.
    withQuery["downloadURL"] = archiveURL("0.38.0") + "?mirror=1#top";
    EXPECT_EQ(failure(withQuery), std::nullopt) << "query and fragment are not part of the path";

    const std::vector<std::pair<const char*, std::string>> releases{
        {"tag without v", releaseURL("0.38.0")},
        {"other tag", releaseURL("v0.38.1")},
        {"http", "http://github.com/tolvarine/tolvarine/releases/tag/v0.38.0"},
        {"other host", "https://gitlab.com/tolvarine/tolvarine/releases/tag/v0.38.0"},
        {"other repository", "https://github.com/someone/tolvarine/releases/tag/v0.38.0"},
    };
    for (const auto& [name, url] : releases) {
        // The version is written without its "v" here, and the tag must have it all the same: a
        // release address ending in "0.38.0" is refused even though it repeats the version
        // exactly.
        auto manifest = manifestFor("0.38.0", 1);
        manifest["releaseURL"] = url;
        EXPECT_EQ(failure(manifest), PolicyError::untrustedURL) << name;
    }
    EXPECT_EQ(SoftwareUpdatePolicy::manifestURL(), "https://" + host + "/updates/latest.json");
}

}  // namespace
