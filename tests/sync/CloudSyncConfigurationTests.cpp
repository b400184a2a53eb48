/*
 * Builds small sync configurations and checks which problem, if any, validationIssue reports for
 * each. The tests share one helper whose default project ID and secret reference are valid, so a
 * test changes just the part it is about. Between them they pin the accepted endpoints, the
 * accepted project IDs, the refused kind of secret reference, and the order of the checks, in
 * which the endpoint comes first. A result of nullopt means that the configuration passes.
 */
#include "sync/CloudSyncConfiguration.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tolvarine;

namespace {

CloudSyncConfiguration configurationWith(std::string baseURL, std::string projectID = "proj-1",
                                         SecretReference reference = SecretReference::environment("SYNC_SECRET")) {
    return CloudSyncConfiguration{std::move(baseURL), std::move(projectID), std::move(reference)};
}

TEST(CloudSyncConfiguration, TheEndpointMustBeHttpsOrPlainHttpToALocalDevelopmentHost) {
    const struct {
        const char* url;
        bool passes;
    } cases[] = {
        {"https://sync.example/base", true},
        {"HTTPS://SYNC.EXAMPLE", true},
        {"http://localhost:8080", true},
        {"http://LOCALHOST:9", true},
        {"http://127.0.0.1/x", true},
        {"http://[::1]:8443/", true},
        {"http://127.0.0.2", false},
        // Other spellings of the loopback address, which the URL parser rewrites to the accepted ones.
        {"http://127.1", false},
        {"http://2130706433:8080", false},
        {"http://0x7f.0.0.1", false},
        {"http://[0:0:0:0:0:0:0:1]:8443", false},
        {"http://0.0.0.0", false},
        {"http://sync.localhost", false},
        {"http://sync.example", false},
        {"ftp://sync.example", false},
        {"sync.example/base", false},
        {"", false},
    };
    for (const auto& row : cases) {
        const auto issue = configurationWith(row.url).validationIssue();
        if (row.passes) {
            EXPECT_EQ(issue, std::nullopt) << row.url;
        } else {
            // The text must be the endpoint's own: another one would mean that the URL got through
            // and a later check failed instead.
            EXPECT_EQ(issue, std::string(CloudSyncConfiguration::endpointIssue)) << row.url;
        }
    }
}

TEST(CloudSyncConfiguration, AnEndpointFailureHidesTheOtherTwo) {
    // All three parts are bad here, yet the endpoint text comes back. With a good URL, as in the
    // next check, the project ID text does, and the reference still goes unreported.
    EXPECT_EQ(configurationWith("ftp://x", "", SecretReference::none()).validationIssue(),
              std::string(CloudSyncConfiguration::endpointIssue));
    EXPECT_EQ(configurationWith("https://x", "", SecretReference::none()).validationIssue(),
              std::string(CloudSyncConfiguration::projectIDIssue));
}

TEST(CloudSyncConfiguration, TheProjectIDIsMatchedAsAWholeText) {
    const struct {
        // A std::string and not a C string, because one row has a NUL in the middle; its explicit
        // length of 5 keeps the characters after the NUL.
        std::string id;
        bool passes;
    } cases[] = {
        {"a", true},
        {std::string(64, 'x'), true},
        {"Proj_1.alpha:beta-2", true},
        {"", false},
        {std::string(65, 'x'), false},
        {"proj/1", false},
        {"proj 1", false},
        {"projé", false},
        // A final line break must not slip through as an anchored pattern's "$" would let it.
        {"proj\n", false},
        {"proj\r\n", false},
        {"\nproj", false},
        {std::string("pr\0oj", 5), false},
    };
    for (const auto& row : cases) {
        const auto issue = configurationWith("https://sync.example", row.id).validationIssue();
        EXPECT_EQ(issue.has_value(), !row.passes) << row.id;
        if (issue) {
            EXPECT_EQ(*issue, CloudSyncConfiguration::projectIDIssue);
        }
    }
}

TEST(CloudSyncConfiguration, OnlyTheNoneReferenceIsRefused) {
    // Empty names pass because validation looks at the kind of reference. Whether a secret can be
    // had from it is a matter for the resolver.
    EXPECT_EQ(configurationWith("https://x", "p", SecretReference::environment("")).validationIssue(), std::nullopt);
    EXPECT_EQ(configurationWith("https://x", "p", SecretReference::keychain("", "")).validationIssue(), std::nullopt);
    EXPECT_EQ(configurationWith("https://x", "p", SecretReference::none()).validationIssue(),
              std::string(CloudSyncConfiguration::secretReferenceIssue));
}

}  // namespace
