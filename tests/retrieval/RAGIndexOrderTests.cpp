#include "retrieval/RAGIndexOrder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace tolvarine;

namespace {

RAGIndexPosting posting(int term, int chunk, std::int64_t frequency = 1) {
    return {RAGDigest::of("term " + std::to_string(term)), RAGDigest::of("chunk " + std::to_string(chunk)), frequency,
            RAGPostingField::content};
}

}  // namespace

TEST(RAGIndexOrder, DigestOrderIsTheOrderOfTheirBytes) {
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        RAGDigest a;
        RAGDigest b;
        for (auto& byte : a.bytes) byte = static_cast<std::uint8_t>(random());
        b = a;
        // Differ in one byte, anywhere, or not at all.
        const auto index = random() % 33;
        if (index < 32) b.bytes[index] = static_cast<std::uint8_t>(random());
        const auto expected = a.bytes <=> b.bytes;
        EXPECT_EQ(RAGIndexOrder::compare(a, b) < 0, expected < 0);
        EXPECT_EQ(RAGIndexOrder::compare(a, b) == 0, expected == 0);
    }
}

TEST(RAGIndexOrder, SortingANearlySortedListAgreesWithAFullSort) {
    std::mt19937 random(11);
    for (const std::size_t outOfPlace : {0u, 1u, 17u, 400u, 1000u}) {
        std::vector<RAGIndexPosting> list;
        for (int index = 0; index < 1000; ++index) list.push_back(posting(index, index % 37));
        std::sort(list.begin(), list.end(), RAGIndexOrder::postings);
        // Rows a refresh appended: some moved to the end, in no order.
        for (std::size_t moved = 0; moved < outOfPlace; ++moved) {
            const auto from = random() % (list.size() - moved);
            auto record = list[from];
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
            list.push_back(record);
        }
        auto expected = list;
        std::stable_sort(expected.begin(), expected.end(), RAGIndexOrder::postings);
        RAGIndexOrder::sortNearlySorted(list, RAGIndexOrder::postings);
        EXPECT_EQ(list, expected) << outOfPlace;
    }
}

TEST(RAGIndexOrder, MergingKeepsTheSortedListsRecordsBeforeEqualAdditions) {
    std::vector<RAGIndexPosting> sorted = {posting(1, 1), posting(3, 1), posting(5, 1)};
    std::vector<RAGIndexPosting> additions = {posting(0, 1, 2), posting(3, 1, 2), posting(9, 1, 2)};
    for (auto* list : {&sorted, &additions}) std::sort(list->begin(), list->end(), RAGIndexOrder::postings);
    auto expected = sorted;
    expected.insert(expected.end(), additions.begin(), additions.end());
    std::stable_sort(expected.begin(), expected.end(), RAGIndexOrder::postings);
    RAGIndexOrder::mergeInto(sorted, std::move(additions), RAGIndexOrder::postings);
    EXPECT_EQ(sorted, expected);

    std::vector<RAGIndexPosting> empty;
    RAGIndexOrder::mergeInto(empty, std::vector{posting(2, 2)}, RAGIndexOrder::postings);
    EXPECT_EQ(empty, std::vector{posting(2, 2)});
}
