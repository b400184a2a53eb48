#include "foundation/SecretRedactor.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace tolvarine;

namespace {

const std::string pemBody = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\nabcDEF123\n";

std::string block(const std::string& kind = "") {
    return "-----BEGIN " + kind + "PRIVATE KEY-----\n" + pemBody + "-----END " + kind + "PRIVATE KEY-----";
}

}  // namespace

TEST(SecretRedactor, ReplacesSecretShapedText) {
    const SecretRedactor redactor;
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        // Credential assignments, also with quoted keys, take key and value together.
        {"db password = hunter2 rest", "db [REDACTED] rest"},
        {"API_KEY:abc123", "[REDACTED]"},
        {"x-api-key: 'v a'", "x-[REDACTED] a'"},
        {R"({"password": "hunter2", "user": "bob"})", R"({"[REDACTED], "user": "bob"})"},
        {"{'api_key': 'abc'}", "{'[REDACTED]}"},
        {"my_secret=\"s3cr3t\";", "my_[REDACTED];"},
        {"apikey=abc123", "[REDACTED]"},
        {"api_\u212Aey=abc123", "[REDACTED]"},  // the Kelvin sign folds to "k"
        // A bearer credential or a private-key block after a credential key goes whole, whatever its length.
        {R"({"token": "Bearer abcdefghijklmnopqrstuvwxyz0123456789", "user": "bob"})",
         R"({"[REDACTED], "user": "bob"})"},
        {"auth_token: Bearer abcdefghijklmnopqrstuvwxyz0123456789\nnext: 1", "auth_[REDACTED]\nnext: 1"},
        {"X-Auth-Token: Bearer abcdefghijklmnopqrstuvwxyz0123456789", "X-Auth-[REDACTED]"},
        {"TOKEN=Bearer abcdefghijklmnopqrstuvwxyz0123456789 rest", "[REDACTED] rest"},
        {"token: bearer short", "[REDACTED]"},
        {"client_secret: " + block("RSA ") + "\nnext: 1", "client_[REDACTED]\nnext: 1"},
        {"client_secret:\n" + block("RSA "), "client_[REDACTED]"},
        {R"({"client_secret": "-----BEGIN RSA PRIVATE KEY-----\nMIIEvQ\n-----END RSA PRIVATE KEY-----", "id": 1})",
         R"({"client_[REDACTED], "id": 1})"},
        {R"(X-Api-Key: -----BEGIN PRIVATE KEY-----\nMIIEvQ\n-----END PRIVATE KEY-----)", "X-[REDACTED]"},
        {"secret=" + block("OPENSSH ") + "\ntail", "[REDACTED]\ntail"},
        {"password: -----BEGIN EC PRIVATE KEY-----\n" + pemBody, "[REDACTED]"},
        // Vendor secret keys need a boundary before the prefix.
        {"key sk-abcdefghijklmnopqrstuvwxyz012345 end", "key [REDACTED] end"},
        {"(sk-ABCDEFGHIJKLMNOPQRST_-12)", "([REDACTED])"},
        {"sk-ABCDEFGHIJ0123456789", "[REDACTED]"},  // exactly 20
        {"sk-ABCDEFGHIJ012345678", "sk-ABCDEFGHIJ012345678"},
        {"risk-assessment-for-the-quarterly-report", "risk-assessment-for-the-quarterly-report"},
        {"task-abcdefghijklmnopqrstuvwxyz", "task-abcdefghijklmnopqrstuvwxyz"},
        // Bearer credentials of 20 or more characters, with the scheme word.
        {"Authorization: Bearer abcdefghij.klmnopqrs_tu", "Authorization: [REDACTED]"},
        {"Authorization: Bearer short.token", "Authorization: Bearer short.token"},
        {"Authorization: Bearer abcdefghij0123456789", "Authorization: [REDACTED]"},  // exactly 20
        {"Authorization: Bearer abcdefghij012345678", "Authorization: Bearer abcdefghij012345678"},
        // Vendor access tokens.
        {"ghp_abcdefghijklmnopqrstuvwxyz0123456789", "[REDACTED]"},
        {"gho_abcdefghijklmnopqrstuvwxyz0123456789", "[REDACTED]"},
        {"ghu_abcdefghijklmnopqrstuvwxyz0123456789", "[REDACTED]"},
        {"ghs_abcdefghijklmnopqrstuvwxyz0123456789", "[REDACTED]"},
        {"ghr_abcdefghijklmnopqrstuvwxyz0123456789", "[REDACTED]"},
        {"use GITHUB_PAT_11ABCDEFG0123456789_abcdefghij now", "use [REDACTED] now"},
        {"glpat-abcdefghij1234567890", "[REDACTED]"},
        {"xoxb-1234567890-abcdef", "[REDACTED]"},
        {"AIzaSyA1234567890abcdefghijklmnopqrstu", "[REDACTED]"},
        {"AIZASYA1234567890ABCDEFGHIJKLMNOPQRSTU", "[REDACTED]"},
        {"id AKIAIOSFODNN7EXAMPLE.", "id [REDACTED]."},
        {"AKIAIOSFODNN7EXAMPLEX", "AKIAIOSFODNN7EXAMPLEX"},
        // JSON Web Tokens.
        {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U x",
         "jwt [REDACTED] x"},
        // An encrypted block ends at its own end marker; what follows stays.
        {block("ENCRYPTED ") + "\nafter", "[REDACTED]\nafter"},
        // The marker matches nothing.
        {"[REDACTED]", "[REDACTED]"},
        {"", ""},
        {"plain prose with a tokenizer and a secretary", "plain prose with a tokenizer and a secretary"},
    };
    for (const auto& c : cases) {
        const auto result = redactor.redact(c.input);
        EXPECT_EQ(result.text, c.expected) << c.input;
        EXPECT_EQ(result.status, c.input == c.expected ? RedactionStatus::clean : RedactionStatus::redacted) << c.input;
    }
}

// Forms that name what their secret is: only the secret goes, the rest of the text stays readable. The
// ordinary text beside them, which looks like them in part, stays as it is.
TEST(SecretRedactor, HidesTheSecretOfCommonFormsAndKeepsWhatTellsWhatItWas) {
    const SecretRedactor redactor;
    const std::pair<std::string, std::string> cases[] = {
        // A password in a URL's user part, for any scheme: the password goes, scheme, user and host stay.
        {"clone https://deploy:Hunter2Secret@git.example.com/repo.git now",
         "clone https://deploy:[REDACTED]@git.example.com/repo.git now"},
        {"DATABASE=postgres://app:pg-Pass-2024@db.internal:5432/orders",
         "DATABASE=postgres://app:[REDACTED]@db.internal:5432/orders"},
        {"redis://:RedisOnlyPass@cache:6379/0", "redis://:[REDACTED]@cache:6379/0"},
        {"+  url = git+https://bot:p@ss:w0rd@example.com/x", "+  url = git+https://bot:[REDACTED]@example.com/x"},
        {"\"amqp://guest:guest@rabbit\"", "\"amqp://guest:[REDACTED]@rabbit\""},
        {"see https://docs.example.com:8443/guide?user=a@b.c", "see https://docs.example.com:8443/guide?user=a@b.c"},
        {"ssh://git@example.com:22/repo.git and git@github.com:octo/widgets.git",
         "ssh://git@example.com:22/repo.git and git@github.com:octo/widgets.git"},
        {"https://user@host/path", "https://user@host/path"},
        {"http://[::1]:8080/x@y", "http://[::1]:8080/x@y"},
        // A credential word among the words of a longer key: the value goes, the key's name stays.
        {"AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "AWS_SECRET_ACCESS_KEY=[REDACTED]"},
        {"aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\nregion = eu",
         "aws_secret_access_key = [REDACTED]\nregion = eu"},
        {"db_password_prod: \"correct horse battery\" # prod", "db_password_prod: \"[REDACTED]\" # prod"},
        {"{\"secretAccessKey\": 'Zx9/Qw+e r', \"region\": \"eu\"}",
         "{\"secretAccessKey\": '[REDACTED]', \"region\": \"eu\"}"},
        {"export GITHUB_TOKEN_RO=abc123", "export GITHUB_TOKEN_RO=[REDACTED]"},
        {"-db-passwd-2: x", "-db-passwd-2: [REDACTED]"},
        {"AWS_S3_SECRET2KEY=x", "AWS_S3_SECRET2KEY=[REDACTED]"},
        {"SIGNING_PASSPHRASE_V2:=hush", "SIGNING_PASSPHRASE_V2:=[REDACTED]"},
        {"AWSSecretKey='v' openAPIKeyValue='w'", "AWSSecretKey='[REDACTED]' openAPIKeyValue='[REDACTED]'"},
        {"self.db_password_hash = x", "self.db_password_hash = [REDACTED]"},
        // Names that hold a credential word but name something else, and code.
        {"max_tokens: 4096, maxTokens = 4096, tokenizer_model=bpe",
         "max_tokens: 4096, maxTokens = 4096, tokenizer_model=bpe"},
        {"token_url: https://auth.example.com/token\npassword_min_length: 12\nsecret_name: web",
         "token_url: https://auth.example.com/token\npassword_min_length: 12\nsecret_name: web"},
        {"if (token_count == limit) SecretRedactor::marker; api_keys=3",
         "if (token_count == limit) SecretRedactor::marker; api_keys=3"},
        {"pack.tokenBudget = budget; secret.reference = json::required(in); db_password_x = read(file)",
         "pack.tokenBudget = budget; secret.reference = json::required(in); db_password_x = read(file)"},
        {"passwordPlaceholder: \"Your password\"", "passwordPlaceholder: \"Your password\""},
        {"api_token_cache.entry = cached", "api_token_cache.entry = cached"},
        // A netrc entry's password, separated by white space.
        {"machine api.example.com login deploy password NetrcPass123",
         "machine api.example.com login deploy password [REDACTED]"},
        {"machine h password first login u", "machine h password [REDACTED] login u"},
        {"machine api.example.com\n  login deploy\n  password NetrcAlone456\n",
         "machine api.example.com\n  login deploy\n  password [REDACTED]\n"},
        {"+password InADiff", "+password [REDACTED]"},
        {"the password field is required", "the password field is required"},
        {"password reset link sent\nmachine learning model password reset",
         "password reset link sent\nmachine learning model password reset"},
        // HTTP basic credentials in base64, only where they decode to a user and a password.
        {"{\"auths\": {\"r.example.com\": {\"auth\": \"ZGVwbG95OkRvY2tlclBhc3M=\"}}}",
         "{\"auths\": {\"r.example.com\": {\"auth\": \"[REDACTED]\"}}}"},
        {"Authorization: Basic ZGVwbG95OkJhc2ljUGFzcw==", "Authorization: Basic [REDACTED]"},
        {"//registry.npmjs.org/:_auth=bnBtLXVzZXI6TnBtUGFzczQy", "//registry.npmjs.org/:_auth=[REDACTED]"},
        {"basic Om9ubHktYS10b2tlbg", "basic [REDACTED]"},
        {"\"checksum\": \"ZGVwbG95OkRvY2tlclBhc3M=\"", "\"checksum\": \"ZGVwbG95OkRvY2tlclBhc3M=\""},
        {"auth: AToC, basic /zphYg==", "auth: AToC, basic /zphYg=="},  // ":" among control or non-UTF-8 bytes
        {"\"auth\": \"anVzdCBzb21lIHRleHQ=\", auth: none, Basic idea, oauth: ZGVwbG95OkRvY2tlclBhc3M=",
         "\"auth\": \"anVzdCBzb21lIHRleHQ=\", auth: none, Basic idea, oauth: ZGVwbG95OkRvY2tlclBhc3M="},
        // Inside a JSON string, where line breaks and quotes are escapes.
        {R"({"env": "AWS_SECRET_ACCESS_KEY=Pw3\ndb_password_prod: \"Pw 4\"\nmachine h login u password Pw5\n)"
         R"(\"auth\": \"Y2k6UHc2c2VjcmV0\"\n  password Pw7\n\tapi_token_x=Pw8"})",
         R"({"env": "AWS_SECRET_ACCESS_KEY=[REDACTED]\ndb_password_prod: \"[REDACTED]\"\nmachine h login u password )"
         R"([REDACTED]\n\"auth\": \"[REDACTED]\"\n  password [REDACTED]\n\tapi_token_x=[REDACTED]"})"},
        // Redacting again changes nothing.
        {"postgres://app:[REDACTED]@db/x AWS_SECRET_ACCESS_KEY=[REDACTED] password [REDACTED] \"auth\": \"[REDACTED]\"",
         "postgres://app:[REDACTED]@db/x AWS_SECRET_ACCESS_KEY=[REDACTED] password [REDACTED] \"auth\": "
         "\"[REDACTED]\""},
    };
    for (const auto& [input, expected] : cases) {
        const auto result = redactor.redact(input);
        EXPECT_EQ(result.text, expected) << input;
        EXPECT_EQ(result.status, input == expected ? RedactionStatus::clean : RedactionStatus::redacted) << input;
    }
}

TEST(SecretRedactor, AssignedTokensGoWithTheirKeyWord) {
    const SecretRedactor redactor;
    EXPECT_EQ(redactor.redact("token=ghp_abcdefghijklmnopqrstuvwxyz0123456789 ok").text, "[REDACTED] ok");
}

TEST(SecretRedactor, PrivateKeyBlocks) {
    const SecretRedactor redactor;
    EXPECT_EQ(redactor.redact("a\n" + block() + "\nb").text, "a\n[REDACTED]\nb");
    EXPECT_EQ(redactor.redact(block("RSA ") + "\nbetween\n" + block("OPENSSH ")).text,
              "[REDACTED]\nbetween\n[REDACTED]");
    // End marker naming another kind still closes the block.
    EXPECT_EQ(redactor.redact("-----BEGIN EC PRIVATE KEY-----\nx\n-----END PRIVATE KEY----- tail").text,
              "[REDACTED] tail");
    // Output cut before the end marker: everything from the begin marker is removed.
    const auto cut = redactor.redact("log line\n-----BEGIN ENCRYPTED PRIVATE KEY-----\n" + pemBody);
    EXPECT_EQ(cut.text, "log line\n[REDACTED]");
    EXPECT_EQ(cut.status, RedactionStatus::redacted);
    // A public key is not a secret.
    const std::string publicKey = "-----BEGIN PUBLIC KEY-----\nMIIBIjAN\n-----END PUBLIC KEY-----";
    EXPECT_EQ(redactor.redact(publicKey).status, RedactionStatus::clean);
}

TEST(SecretRedactor, BlocksSecretBearingPaths) {
    const SecretRedactor redactor;
    for (const char* path : {"/p/.env", "/p/.env.local", "/home/u/.ssh/config", "/p/keys/ID_RSA.pub",
                             "/p/Tokenizer.swift", "/p/secrets/x", "/p/auth.json", "id_ed25519"}) {
        EXPECT_EQ(redactor.status(path), RedactionStatus::blocked) << path;
    }
    for (const char* path : {"/p/Sources/App/main.swift", "/p/README.md", ""}) {
        EXPECT_EQ(redactor.status(path), RedactionStatus::clean) << path;
    }
    EXPECT_EQ(redactor.blockedPathFragments().size(), 7u);
}

TEST(SecretRedactor, SafeFromManyThreads) {
    const SecretRedactor redactor;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (redactor.redact("password=x" + std::to_string(i)).text != "[REDACTED]") ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(SecretRedactor, KeepsInvalidUtf8InputWhenClean) {
    const SecretRedactor redactor;
    const std::string input = "ok \xFF bytes";
    EXPECT_EQ(redactor.redact(input), (Redaction{input, RedactionStatus::clean}));
    EXPECT_EQ(redactor.redact("\xFF password=1").text, "\xEF\xBF\xBD [REDACTED]");
}

TEST(SecretRedactor, CaseFoldedKeyWordsStillMatch) {
    // Characters that fold to ASCII letters defeat a plain literal search; the pattern must still run.
    const SecretRedactor redactor;
    EXPECT_EQ(redactor.redact("pa\xC3\x9Fword=hunter2").status, RedactionStatus::redacted);
    EXPECT_EQ(redactor
                  .redact("\xC5\xBF"
                          "ecret: x")
                  .status,
              RedactionStatus::redacted);
    EXPECT_EQ(redactor.redact("TOKEN=abc").text, "[REDACTED]");
}

TEST(SecretRedactor, FindsASecretThatMoreTextWouldComplete) {
    const SecretRedactor redactor;
    const std::string nbsp = "\xC2\xA0";
    const std::pair<std::string, std::string> cases[] = {
        // The text and what of it must wait: an empty wait for text whose end can become no secret.
        {"see sk-proj-abc", "sk-proj-abc"},
        {"see sk-", "sk-"},
        {"(sk-abcdefghij012345678", "sk-abcdefghij012345678"},
        {"sk-abcdefghij0123456789", ""},  // long enough: the pattern has already taken it
        {"task-abc", ""},
        {"sk-ab.cd", ""},
        {"use ghp_abc", "ghp_abc"},
        {"use GHP_", "GHP_"},
        {"xghp_abc", ""},
        {"key github_pat_11AB", "github_pat_11AB"},
        {"key glpat-abc", "glpat-abc"},
        {"key xoxb-12345", "xoxb-12345"},
        {"key AIzaSyA", "AIzaSyA"},
        {"id AKIAIOSFODNN7EXAM", "AKIAIOSFODNN7EXAM"},
        {"id AKIAIOSFODNN7EXAMPLE", ""},
        {"Authorization: Bearer abc.def", "abc.def"},
        {"Authorization:" + nbsp + "bearer" + nbsp + "abc", "abc"},
        {"Authorization: Bearer", ""},
        {"Authorization: Bearer ", ""},
        {"Authorization: Bearer abcdefghij0123456789", ""},
        {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdW", "eyJhbGciOiJIUzI1NiJ9.eyJzdW"},
        {"a.b.c.eyJabc", "eyJabc"},
        {"eyJa.b.c.d", ""},
        {"git clone https://deploy:Hunt", "Hunt"},
        {"git clone https://deploy:Hunt@gi", "Hunt@gi"},
        {"git clone https://:Hunt", "Hunt"},
        {"see https://deploy", ""},
        {"see https://example.com:8080/", ""},
        {"see https://example.com:8080 ", ""},
        {"\"auth\": \"ZGVwbG95", "ZGVwbG95"},
        {"_auth=ZGVwbG95OkRv==", "ZGVwbG95OkRv=="},
        {"Authorization: Basic ZGVw", "ZGVw"},
        {"Authorization: Basic", ""},
        {"oauth: ZGVw", ""},
        {"\"checksum\": \"ZGVw", ""},
        {"basically ZGVw", ""},
        {"plain words", ""},
        {"", ""},
    };
    for (const auto& [text, waiting] : cases) {
        EXPECT_EQ(text.substr(redactor.unfinishedSecretStart(text)), waiting) << text;
    }
}
