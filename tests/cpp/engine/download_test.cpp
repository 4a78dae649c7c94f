/*
 * Fetches from test HTTP servers and checks what fetch_verified returns, refuses and reports. A
 * test sets up routes on the fixture's server, downloads with a pinned SHA-256 and limits on size,
 * redirects and time, and compares the body or the error message. Where it matters that nothing
 * was sent, or how much was, the test reads the server's list of requests. The https test adds a
 * second server with its own certificate and goes through fetch_verified_trusting, which takes the
 * certificate to trust.
 */
#include "engine/download/download.hpp"

#include <gtest/gtest.h>

#include <string>

#include "chem/table_fixture.hpp"
#include "http_server.hpp"

namespace korvalin::engine::download {
namespace {

using testing::HttpServer;

constexpr std::string_view kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// With the default of 0 redirects, a test that expects one to be followed has to say how many.
DownloadLimits limits(std::uint64_t max_bytes, std::uint32_t redirects = 0) {
    // Generous: a correct download never comes near it; a client that waited
    // for bytes that never come fails the test instead of hanging it.
    return DownloadLimits{max_bytes, redirects, std::chrono::seconds(60)};
}

// Only "a" to "f" change, which is enough for hexadecimal digests; decimal digits stay as they
// are.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// GoogleTest builds a new fixture for each test, so every test starts with a server of its own,
// and routes and requests do not carry over.
class Download : public ::testing::Test {
protected:
    void SetUp() override { testing::bypass_proxies(); }

    // The error message of a download that must fail.
    std::string failure(std::string_view url, std::string_view sha, const DownloadLimits& bounds) {
        auto got = fetch_verified(url, sha, bounds);
        // A success comes back as text too, so a test that expected an error shows the size it
        // got, and tests of the limits can expect "<downloaded 6 bytes>" with the same helper.
        if (got) return "<downloaded " + std::to_string(got->body.size()) + " bytes>";
        return got.error().message();
    }

    HttpServer server;
};

TEST(DownloadDigest, IsLowerCaseHexOfSha256) {
    EXPECT_EQ(digest(""), kEmptyDigest);
    EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Download, RefusesBadRequestsAndDigestsBeforeAnyConnection) {
    const std::string url = server.url("/data");
    const std::string sha = digest("x");
    const std::string invalid = "download URL must be non-empty and max_bytes must be positive";
    const std::string bad_digest = "expected SHA-256 must contain exactly 64 hexadecimal digits";
    // The length stays at 64, so only the check of the digits themselves can refuse this one.
    std::string with_g = sha;
    with_g[0] = 'g';
    struct Case {
        std::string url;
        std::string sha;
        DownloadLimits limits;
        std::string message;
    };
    const Case cases[] = {
        {"", sha, limits(10), invalid},
        {url, sha, limits(0), invalid},
        {url, sha, DownloadLimits{10, 0, std::chrono::milliseconds(0)}, invalid},
        // The request is judged before the digest.
        {"", "nope", limits(10), invalid},
        {url, sha.substr(0, 63), limits(10), bad_digest},
        {url, sha + "0", limits(10), bad_digest},
        {url, with_g, limits(10), bad_digest},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(c.url, c.sha, c.limits), c.message) << c.url << " " << c.sha;
    // All seven cases must have failed without a request, including those whose URL the server
    // could have answered.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, ReturnsTheBodyWhenItsDigestMatchesInEitherCase) {
    server.route("/data", testing::ok("hello"));
    const std::string sha = digest("hello");
    for (const std::string& pinned : {sha, upper(sha)}) {
        auto got = fetch_verified(server.url("/data"), pinned, limits(5));  // exactly max_bytes
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->text(), "hello");
        // The result carries the digest in lower case even when the pinned one was given in upper
        // case.
        EXPECT_EQ(got->sha256, sha);
    }
    EXPECT_EQ(server.requests().front(), "GET /data HTTP/1.1");
}

TEST_F(Download, BoundsTheBodyByMaxBytes) {
    server.route("/declared", testing::ok("123456"));
    server.route("/undeclared", testing::ok_undeclared("123456"));
    // The server declares a length and then waits: only a client that refuses
    // on the declared length finishes before its time-out.
    testing::Reply huge{"HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n", "", true};
    server.route("/huge", huge);
    const std::string sha = digest("123456");
    EXPECT_EQ(failure(server.url("/declared"), sha, limits(5)), "download exceeded 5 bytes");
    EXPECT_EQ(failure(server.url("/undeclared"), sha, limits(5)), "download exceeded 5 bytes");
    EXPECT_EQ(failure(server.url("/huge"), sha, limits(5)), "download exceeded 5 bytes");
    // The same six bytes that fail at a limit of 5 pass at 6, so the limit itself is still allowed
    // when no length is declared.
    EXPECT_EQ(failure(server.url("/undeclared"), sha, limits(6)), "<downloaded 6 bytes>");
    // The largest limit cannot be checked by reading one byte more.
    EXPECT_EQ(failure(server.url("/declared"), sha, limits(UINT64_MAX)),
              "download URL must be non-empty and max_bytes must be positive");
}

TEST_F(Download, ReportsHttpFailures) {
    server.route("/gone", testing::status(404, "Not Found"));
    server.route("/broken", testing::status(500, "Internal Server Error"));
    const std::string sha = digest("");
    for (std::string_view path : {"/gone", "/broken"}) {
        const std::string message = failure(server.url(path), sha, limits(10));
        EXPECT_TRUE(message.starts_with("HTTP download failed: ")) << message;
    }
    EXPECT_EQ(failure(server.url("/gone"), sha, limits(10)),
              "HTTP download failed: HTTP status 404 for " + server.url("/gone"));
    // Nothing listens on port 1 of the loopback address.
    EXPECT_TRUE(failure("http://127.0.0.1:1/x", sha, limits(10)).starts_with("HTTP download failed: "));
    // This text is not empty, so it passes the check of the request and fails later, as an HTTP
    // failure rather than as an invalid request.
    EXPECT_TRUE(failure("not a url", sha, limits(10)).starts_with("HTTP download failed: "));
}

TEST_F(Download, FollowsRedirectsOnlyUpToTheLimit) {
    server.route("/data", testing::ok("payload"));
    // One target is a path and the other a full URL, so both forms are resolved. /hop2 leads to
    // /hop and then to /data, which makes two redirects: a limit of 2 reaches the payload and a
    // limit of 1 does not.
    server.route("/hop", testing::redirect("/data"));
    server.route("/hop2", testing::redirect(server.url("/hop"), 301));
    const std::string sha = digest("payload");

    // Not followed: the redirect's own empty body is the answer.
    EXPECT_EQ(failure(server.url("/hop"), sha, limits(100, 0)),
              "SHA-256 mismatch: expected " + sha + ", received " + std::string(kEmptyDigest));
    // The single request is the one for /hop; /data was not asked for.
    EXPECT_EQ(server.requests().size(), 1u);

    EXPECT_EQ(failure(server.url("/hop"), sha, limits(100, 1)), "<downloaded 7 bytes>");
    EXPECT_EQ(failure(server.url("/hop2"), sha, limits(100, 2)), "<downloaded 7 bytes>");
    const std::string too_many = failure(server.url("/hop2"), sha, limits(100, 1));
    EXPECT_TRUE(too_many.starts_with("HTTP download failed: too many redirects")) << too_many;
}

TEST_F(Download, RefusesRedirectsToOtherSchemes) {
    server.route("/file", testing::redirect("file:///etc/hostname"));
    server.route("/ftp", testing::redirect("ftp://127.0.0.1/x"));
    for (std::string_view path : {"/file", "/ftp"}) {
        // Three redirects are allowed, so the refusal must come from the scheme and not from the
        // count.
        const std::string message = failure(server.url(path), digest(""), limits(1000, 3));
        EXPECT_TRUE(message.starts_with("HTTP download failed: redirect refused: URL scheme")) << message;
    }
    // Asked for directly, the scheme is refused as well, but the message does not speak of a
    // redirect.
    EXPECT_TRUE(failure("ftp://127.0.0.1/x", digest(""), limits(10)).starts_with("HTTP download failed: URL scheme"));
}

// An https download stays on https: a redirect to http is refused before the
// plain server is asked anything; one to https is followed.
TEST_F(Download, RedirectsFromHttpsLeadOnlyToHttps) {
    chem::testing::TempDir dir;
    const testing::TestCertificate certificate = testing::make_certificate(dir.path(""));
    // The server is given a pointer to the certificate. The certificate is declared first and so
    // is destroyed after the server.
    HttpServer secure(&certificate);
    const TlsTrust trust{certificate.certificate_file};
    server.route("/data", testing::ok("payload"));
    secure.route("/data", testing::ok("payload"));
    secure.route("/down", testing::redirect(server.url("/data")));
    // A path without a scheme stays on the server that sent it, so this redirect remains on https.
    secure.route("/across", testing::redirect("/data", 301));
    const std::string sha = digest("payload");

    // A direct download has to work first. Otherwise the refusal below could come from the
    // certificate and not from the redirect.
    auto served = fetch_verified_trusting(secure.url("/data"), sha, limits(100), trust);
    ASSERT_TRUE(served.has_value()) << served.error().message();
    auto refused = fetch_verified_trusting(secure.url("/down"), sha, limits(100, 3), trust);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "HTTP download failed: redirect refused: a download over https follows https redirects only, not " +
                  server.url("/data"));
    // This must stay ahead of the /up download below, which does send a request to the plain
    // server.
    EXPECT_TRUE(server.requests().empty());
    auto followed = fetch_verified_trusting(secure.url("/across"), sha, limits(100, 3), trust);
    ASSERT_TRUE(followed.has_value()) << followed.error().message();
    EXPECT_EQ(followed->text(), "payload");
    // A plain download may still be sent on to https.
    server.route("/up", testing::redirect(secure.url("/data")));
    EXPECT_TRUE(fetch_verified_trusting(server.url("/up"), sha, limits(100, 3), trust).has_value());
    // Without the certificate the server is not trusted.
    EXPECT_TRUE(failure(secure.url("/data"), sha, limits(100)).starts_with("HTTP download failed: "));
}

TEST_F(Download, ReportsABodyCutShort) {
    // Ten bytes are declared and five are sent. The pinned digest is that of the five, so a client
    // that took the short body as complete would succeed here, and a digest mismatch cannot hide
    // the missing bytes.
    server.route("/short", testing::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n", "12345"});
    const std::string message = failure(server.url("/short"), digest("12345"), limits(100));
    EXPECT_TRUE(message.starts_with("download body failed: ")) << message;
}

}  // namespace
}  // namespace korvalin::engine::download
