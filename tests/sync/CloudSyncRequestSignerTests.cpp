/*
 * Checks how a sync request is signed, from the bare signer up to the request that the client
 * would send. Fixed vectors pin the signer's output first; the client tests then reuse the same
 * record path, second and secret, so that both layers must arrive at the same signature. The
 * remaining tests cover the inputs the client derives itself: the record URL, the path taken out
 * of that URL and the timestamp in whole seconds. No request is sent, so the client is built with
 * a null transport.
 */
#include "sync/CloudSyncRequestSigner.hpp"
#include "sync/GovernedCloudSyncClient.hpp"

#include "foundation/SecretResolving.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

using namespace tolvarine;

namespace {

constexpr const char* signerRecordPath = "/api/sync/records/0f8e2a34-5b6c-4d7e-8f90-a1b2c3d4e5f6";
constexpr const char* emptyBodyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Expected signatures were computed outside this code, with
//   printf '<canonical text>' | openssl dgst -sha256 -hmac '<secret>'
// and, for the empty key, which openssl's command line cannot take, Python's hmac module.
TEST(CloudSyncRequestSigner, SignaturesMatchFixedVectors) {
    const CloudSyncRequestSigner signer;
    const struct {
        const char* method;
        const char* path;
        const char* timestamp;
        std::string body;
        std::string secret;
        const char* signature;
    } vectors[] = {
        {"GET", signerRecordPath, "1700000000", "", "s3cret",
         "948831e7ac31da5a0f18e05c3e2705e0c153dd99027096d9869afb617da1c455"},
        // Lower case is signed in upper case.
        {"get", signerRecordPath, "1700000000", "", "s3cret",
         "948831e7ac31da5a0f18e05c3e2705e0c153dd99027096d9869afb617da1c455"},
        {"GET", signerRecordPath, "1700000000", "", "",
         "00ab754780af125890c30a760a3a4cdd1f5f7e4bbb21499f239817ca99de7e81"},
        {"GET", signerRecordPath, "1700000000", "", "клю́ч",
         "d6d935f0201f5982b4a225b923dd0f6c83dfb47e49256edffc39bd8b2dc5073f"},
        // A key longer than the hash's block is hashed first, as HMAC defines.
        {"GET", signerRecordPath, "1700000000", "", std::string(100, 'k'),
         "9dcc9921519ba92ba0d615d928577d9eb4c7e5c97e1fe014eb0d152bb9a62100"},
        {"PUT", "/base/api/sync/records/0f8e2a34-5b6c-4d7e-8f90-a1b2c3d4e5f6", "1700000001", R"({"a":"b/c"})", "s3cret",
         "4e90fc7094d1b987522b3172d96ecc71fe2d3eca96491331dea68d2f7092727c"},
    };
    for (const auto& vector : vectors) {
        const auto headers =
            signer.headers(vector.method, vector.path, vector.timestamp, vector.body, "proj-1", vector.secret);
        // The whole map is compared, so an additional header fails the test just as a missing or
        // wrong one does.
        EXPECT_EQ(headers, (std::map<std::string, std::string>{{"Content-Type", "application/json"},
                                                               {"X-Project-ID", "proj-1"},
                                                               {"X-Tolvarine-Timestamp", vector.timestamp},
                                                               {"X-Tolvarine-Signature", vector.signature}}))
            << vector.method << " " << vector.path << " " << vector.secret;
    }
    // The canonical text has four parts joined by line breaks, with none at the end: upper-case
    // method, path, timestamp and body digest. The body enters only through its digest, so an
    // empty body still contributes 64 hex digits.
    EXPECT_EQ(CloudSyncRequestSigner::canonicalText("get", signerRecordPath, "1700000000", ""),
              std::string("GET\n") + signerRecordPath + "\n1700000000\n" + emptyBodyDigest);
}

TEST(CloudSyncRequestSigner, EveryPartChangesTheSignature) {
    const CloudSyncRequestSigner signer;
    // Returns the signature header alone. The other headers would differ for some of these inputs
    // anyway and so hide a signature that stayed the same.
    const auto signature = [&](std::string method, std::string path, std::string time, std::string body,
                               std::string secret) {
        return signer.headers(method, path, time, body, "p", secret).at("X-Tolvarine-Signature");
    };
    const auto base = signature("PUT", "/a", "1", "{}", "k");
    // Equal input must give an equal signature; without this, the inequalities below would also
    // hold for a signer that mixed in something random.
    EXPECT_EQ(signature("PUT", "/a", "1", "{}", "k"), base);
    // From here each check changes one argument of the base call, so a failure names the part that
    // is left out of the signed text. The added space shows that the body is signed byte for byte,
    // not by its JSON meaning.
    EXPECT_NE(signature("PUT", "/a", "1", "{ }", "k"), base);
    EXPECT_NE(signature("PUT", "/b", "1", "{}", "k"), base);
    EXPECT_NE(signature("PUT", "/a", "2", "{}", "k"), base);
    EXPECT_NE(signature("PUT", "/a", "1", "{}", "K"), base);
    EXPECT_NE(signature("GET", "/a", "1", "{}", "k"), base);
}

// Satisfies the client's constructor. The tests here hand the secret to signedRequest directly, so
// the absent value returned by this resolver does not reach a signature.
class NoSecretResolver final : public SecretResolving {
public:
    std::optional<std::string> resolve(const SecretReference&) const override { return std::nullopt; }
};

GovernedCloudSyncClient clientFor(std::string baseURL) {
    return GovernedCloudSyncClient(
        CloudSyncConfiguration{std::move(baseURL), "proj-1", SecretReference::environment("S")}, "v1",
        std::make_shared<NoSecretResolver>(), nullptr);
}

TEST(CloudSyncRequestSigner, TheSignedRequestSignsThePathOfTheURLAndTheWholeSecondBefore) {
    // 999 milliseconds past the second: cutting gives 1700000000, while rounding would give
    // 1700000001 and with it another signature.
    const auto attempted = Date{std::chrono::seconds{1'700'000'000} + std::chrono::milliseconds{999}};
    const auto url = GovernedCloudSyncClient::recordURL("https://sync.example", "0f8e2a34-5b6c-4d7e-8f90-a1b2c3d4e5f6");
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, std::string("https://sync.example") + signerRecordPath);

    const auto request = clientFor("https://sync.example").signedRequest("GET", *url, "", "s3cret", attempted);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, *url);
    EXPECT_TRUE(request.body.empty());
    EXPECT_EQ(request.timeoutSeconds, 60.0);
    EXPECT_EQ(request.responseSizeLimit, GovernedCloudSyncClient::maximumResponseBytes);
    // Collected into a map so that the lookups below do not depend on the order in which the
    // client adds its headers.
    const std::map<std::string, std::string> headers(request.headers.begin(), request.headers.end());
    EXPECT_EQ(headers.at("X-Tolvarine-Timestamp"), "1700000000");
    // The same signature as the first fixed vector, since method, path, second, body and secret
    // are all the same. It proves that the client signs the path alone, without scheme and host.
    EXPECT_EQ(headers.at("X-Tolvarine-Signature"), "948831e7ac31da5a0f18e05c3e2705e0c153dd99027096d9869afb617da1c455");
    EXPECT_EQ(headers.at("Content-Type"), "application/json");
}

TEST(CloudSyncRequestSigner, TheRecordURLKeepsTheBasePathWithoutAnEmptySegment) {
    const auto id = "0f8e2a34-5b6c-4d7e-8f90-a1b2c3d4e5f6";
    EXPECT_EQ(GovernedCloudSyncClient::recordURL("https://h/base", id),
              std::string("https://h/base") + signerRecordPath);
    EXPECT_EQ(GovernedCloudSyncClient::recordURL("https://h/base/", id),
              std::string("https://h/base") + signerRecordPath);
    EXPECT_EQ(GovernedCloudSyncClient::recordURL("http://127.0.0.1:8080/", id),
              std::string("http://127.0.0.1:8080") + signerRecordPath);

    // The signed path is percent-decoded, as the URL's path reads.
    const auto url = *GovernedCloudSyncClient::recordURL("https://h/my%20base", id);
    // A default Date is the epoch, which is why the expected timestamp below is "0".
    const auto request = clientFor("https://h").signedRequest("PUT", url, "{}", "k", Date{});
    // The signer itself supplies the expected headers, given "/my base" with a real space. Signing
    // the raw "/my%20base" would give another signature.
    const auto expected =
        CloudSyncRequestSigner().headers("PUT", std::string("/my base") + signerRecordPath, "0", "{}", "proj-1", "k");
    const std::map<std::string, std::string> headers(request.headers.begin(), request.headers.end());
    EXPECT_EQ(headers, expected);
    EXPECT_EQ(request.body, "{}");
}

}  // namespace
