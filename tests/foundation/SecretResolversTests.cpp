#include "foundation/CompositeSecretResolver.hpp"
#include "foundation/EnvironmentSecretResolver.hpp"
#include "foundation/ResolvedSecret.hpp"
#include "foundation/SecretReference.hpp"

#include "InMemoryKeychainStore.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tolvarine;

namespace {

// Answers every reference with a fixed value and counts how often it was asked.
class CountingResolver final : public SecretResolving {
public:
    explicit CountingResolver(std::optional<std::string> answer) : m_answer(std::move(answer)) {}
    std::optional<std::string> resolve(const SecretReference&) const override {
        ++calls;
        return m_answer;
    }
    mutable int calls = 0;

private:
    std::optional<std::string> m_answer;
};

}  // namespace

TEST(SecretReference, EncodesEachCaseAsOneKeyedObject) {
    const std::pair<SecretReference, const char*> cases[] = {
        {SecretReference::environment("OPENAI_API_KEY"), R"({"environment":{"_0":"OPENAI_API_KEY"}})"},
        {SecretReference::keychain("com.tolvarine.model-endpoint", "A1"),
         R"({"keychain":{"service":"com.tolvarine.model-endpoint","account":"A1"}})"},
        {SecretReference::none(), R"({"none":{}})"},
    };
    for (const auto& [reference, text] : cases) {
        EXPECT_EQ(json::dump(json::encode(reference)), text);
        EXPECT_EQ(json::decode<SecretReference>(json::parse(text)), reference) << text;
    }
    EXPECT_EQ(SecretReference{}, SecretReference::none());
    EXPECT_NE(SecretReference::keychain("s", "a"), SecretReference::keychain("s", "b"));
    EXPECT_NE(SecretReference::environment("s"), SecretReference::keychain("s", ""));
    // Unknown keys beside the one case key are ignored.
    EXPECT_EQ(json::decode<SecretReference>(json::parse(R"({"none":{"x":1},"other":true})")), SecretReference::none());
}

TEST(SecretReference, RefusesMalformedForms) {
    for (const char* text : {R"({"environment":{"_0":"A"},"keychain":{"service":"s","account":"a"}})", R"({})",
                             R"({"other":{}})", R"({"environment":{"_0":"A"},"none":{}})"}) {
        try {
            json::decode<SecretReference>(json::parse(text));
            ADD_FAILURE() << text;
        } catch (const JsonDecodeError& error) {
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.") << text;
        }
    }
    for (const char* text : {R"({"environment":{}})", R"({"environment":"A"})", R"({"keychain":{"service":"s"}})",
                             R"({"none":null})", R"({"environment":{"_0":5}})", R"([])", R"("none")"}) {
        EXPECT_THROW(json::decode<SecretReference>(json::parse(text)), JsonDecodeError) << text;
    }
}

TEST(ResolvedSecret, EncodesPreviewOnlyWhenPresent) {
    const ResolvedSecret missing{SecretReference::environment("K"), SecretResolutionStatus::missing, std::nullopt};
    EXPECT_EQ(json::dump(json::encode(missing)), R"({"reference":{"environment":{"_0":"K"}},"status":"missing"})");
    const ResolvedSecret available{SecretReference::none(), SecretResolutionStatus::available, "abc...xyz"};
    EXPECT_EQ(json::decode<ResolvedSecret>(json::encode(available)), available);
    EXPECT_EQ(json::decode<ResolvedSecret>(json::parse(R"({"reference":{"none":{}},"status":"notRequired",
                                                         "redactedPreview":null})")),
              (ResolvedSecret{SecretReference::none(), SecretResolutionStatus::notRequired, std::nullopt}));
    EXPECT_THROW(json::decode<ResolvedSecret>(json::parse(R"({"reference":{"none":{}},"status":"Available"})")),
                 JsonDecodeError);
    EXPECT_THROW(json::decode<ResolvedSecret>(json::parse(R"({"status":"missing"})")), JsonDecodeError);
}

TEST(ResolvedSecret, PreviewShowsThreeCharactersAtEachEndOfLongValues) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "[redacted]"},
        {"abcdef", "[redacted]"},
        {"abcdefg", "abc...efg"},
        {"sk-proj-1234567890", "sk-...890"},
        // Grapheme clusters, not bytes: six flags are six characters, and so is a decomposed "é".
        {"🇫🇷🇩🇪🇯🇵🇺🇸🇬🇧🇮🇹", "[redacted]"},
        {"e\u0301e\u0301e\u0301xe\u0301e\u0301e\u0301e\u0301", "e\u0301e\u0301e\u0301...e\u0301e\u0301e\u0301"},
    };
    for (const auto& [value, preview] : cases) EXPECT_EQ(redactedPreview(value), preview) << value;
}

TEST(EnvironmentSecretResolver, AnswersOnlySetNonEmptyVariables) {
    const EnvironmentSecretResolver resolver({{"SET", " value "}, {"EMPTY", ""}});
    EXPECT_EQ(resolver.resolve(SecretReference::environment("SET")), " value ");
    EXPECT_EQ(resolver.resolve(SecretReference::environment("set")), std::nullopt);
    EXPECT_EQ(resolver.resolve(SecretReference::environment("EMPTY")), std::nullopt);
    EXPECT_EQ(resolver.resolve(SecretReference::environment("UNSET")), std::nullopt);
    EXPECT_EQ(resolver.resolve(SecretReference::keychain("SET", "SET")), std::nullopt);
    EXPECT_EQ(resolver.resolve(SecretReference::none()), std::nullopt);
}

TEST(EnvironmentSecretResolver, SnapshotsTheProcessEnvironment) {
    ASSERT_EQ(setenv("TOLVARINE_TEST_SNAPSHOT_SECRET", "first", 1), 0);
    const EnvironmentSecretResolver resolver(EnvironmentSecretResolver::processEnvironment());
    ASSERT_EQ(setenv("TOLVARINE_TEST_SNAPSHOT_SECRET", "second", 1), 0);
    EXPECT_EQ(resolver.resolve(SecretReference::environment("TOLVARINE_TEST_SNAPSHOT_SECRET")), "first");
    unsetenv("TOLVARINE_TEST_SNAPSHOT_SECRET");
}

TEST(CompositeSecretResolver, FirstPresentAnswerWins) {
    auto empty = std::make_shared<CountingResolver>(std::string());
    auto later = std::make_shared<CountingResolver>("later");
    const CompositeSecretResolver composite({std::make_shared<CountingResolver>(std::nullopt), empty, later});
    EXPECT_EQ(composite.resolve(SecretReference::environment("X")), "");
    EXPECT_EQ(empty->calls, 1);
    EXPECT_EQ(later->calls, 0);

    EXPECT_EQ(composite.resolve(SecretReference::none()), std::nullopt);
    EXPECT_EQ(empty->calls, 1);

    auto absent = std::make_shared<CountingResolver>(std::nullopt);
    EXPECT_EQ(CompositeSecretResolver({absent, absent}).resolve(SecretReference::keychain("s", "a")), std::nullopt);
    EXPECT_EQ(absent->calls, 2);
    EXPECT_EQ(CompositeSecretResolver({}).resolve(SecretReference::keychain("s", "a")), std::nullopt);
}

TEST(CompositeSecretResolver, StandardChainSendsEachReferenceToItsSource) {
    auto keychain = std::make_shared<test::InMemoryKeychainStore>();
    ASSERT_TRUE(keychain->save("", "svc", "empty"));
    ASSERT_TRUE(keychain->save("from-keyring", "svc", "acct"));
    const auto chain = CompositeSecretResolver::standard(keychain, {{"KEY", "from-env"}, {"BLANK", ""}});
    EXPECT_EQ(chain.resolve(SecretReference::environment("KEY")), "from-env");
    EXPECT_EQ(chain.resolve(SecretReference::environment("BLANK")), std::nullopt);
    EXPECT_EQ(chain.resolve(SecretReference::keychain("svc", "acct")), "from-keyring");
    // An item with no data is a present, empty value.
    EXPECT_EQ(chain.resolve(SecretReference::keychain("svc", "empty")), "");
    EXPECT_EQ(chain.resolve(SecretReference::none()), std::nullopt);
}

TEST(InMemoryKeychainStore, ReplacesDeletesAndRefusesNonUtf8Data) {
    test::InMemoryKeychainStore store;
    const auto reference = SecretReference::keychain("svc", "acct");
    EXPECT_TRUE(store.save("one", "svc", "acct"));
    EXPECT_TRUE(store.save("two", "svc", "acct"));
    EXPECT_EQ(store.resolve(reference), "two");
    EXPECT_EQ(store.resolve(SecretReference::environment("svc")), std::nullopt);
    EXPECT_TRUE(store.deleteItem("svc", "acct"));
    EXPECT_TRUE(store.deleteItem("svc", "acct"));
    EXPECT_EQ(store.resolve(reference), std::nullopt);
    store.saveBytes("\xff\xfe", "svc", "acct");
    EXPECT_EQ(store.resolve(reference), std::nullopt);
}
