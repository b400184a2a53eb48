// The one sanitising rule of preflight texts: redacted first, trimmed, then cut with the marker inside the limit.
#include "capabilities/TaskCapabilityResearchEvidencePolicy.hpp"

#include "RepeatedText.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

namespace {

using Policy = TaskCapabilityResearchEvidencePolicy;

}  // namespace

TEST(TaskCapabilityResearchEvidencePolicy, CutsToTheLimitWithTheMarkerInside) {
    EXPECT_EQ(graphemeCount(Policy::truncationMarker), 41u);
    const std::string marker(Policy::truncationMarker);
    const struct {
        std::string text;
        std::size_t maximum;
        std::string expected;
    } cases[] = {
        {std::string(500, 's'), 320, std::string(279, 's') + marker},
        {std::string(4'000, 'o'), 4'000, std::string(4'000, 'o')},
        {" \n" + std::string(4'000, 'o') + "\t\n", 4'000, std::string(4'000, 'o')},
        {std::string(4'001, 'o'), 4'000, std::string(3'959, 'o') + marker},
        // Characters, not bytes: a family emoji of seven scalars is one.
        {test::repeated("\U0001F468\u200D\U0001F469\u200D\U0001F467", 130), 120,
         test::repeated("\U0001F468\u200D\U0001F469\u200D\U0001F467", 79) + marker},
        // A limit below the marker's length keeps nothing of the text.
        {"abcdef", 3, marker},
        // The kept part is not trimmed again.
        {std::string(78, 'a') + "  " + std::string(50, 'b'), 120, std::string(78, 'a') + " " + marker},
    };
    for (const auto& c : cases) {
        const auto result = Policy::sanitized(c.text, c.maximum);
        EXPECT_EQ(result, c.expected) << c.text.substr(0, 40);
        if (c.maximum >= 41) {
            EXPECT_LE(graphemeCount(result), c.maximum);
        }
    }
}

TEST(TaskCapabilityResearchEvidencePolicy, NamesSummariesAndResearchUseTheirOwnLimits) {
    EXPECT_EQ(Policy::candidateName("   \n"), "Unnamed capability");
    EXPECT_EQ(Policy::candidateName(""), "Unnamed capability");
    EXPECT_EQ(Policy::candidateSummary(" \t"), "");
    EXPECT_EQ(graphemeCount(Policy::candidateName(std::string(121, 'n'))), 120u);
    EXPECT_EQ(graphemeCount(Policy::candidateSummary(std::string(321, 's'))), 320u);
    EXPECT_EQ(graphemeCount(Policy::onlineSummary(std::string(4'001, 'o'))), 4'000u);
    EXPECT_EQ(Policy::onlineSummary(std::string(4'000, 'o')), std::string(4'000, 'o'));
}

TEST(TaskCapabilityResearchEvidencePolicy, RedactsBeforeMeasuring) {
    const std::string key = "sk-" + std::string(40, 'A');
    EXPECT_EQ(Policy::candidateSummary("Deploys with " + key + " to staging"), "Deploys with [REDACTED] to staging");
    // The secret's own length never decides the cut: the redacted text fits.
    const auto name = Policy::candidateName(std::string(100, 'n') + " " + key);
    EXPECT_EQ(name, std::string(100, 'n') + " [REDACTED]");
    EXPECT_EQ(Policy::candidateName("[REDACTED]"), "[REDACTED]");
}
