#pragma once
// The one network access of the library: a download over HTTP or HTTPS whose
// bytes are handed back only when their SHA-256 equals the digest the caller
// pins. Every bound is the caller's; there are no defaults here.
//
// The call blocks its thread for the whole transfer (at most the time-out),
// keeps the body in memory (at most max_bytes + 1 bytes) and writes nothing.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::engine::download {

// The bounds of one download.
struct DownloadLimits {
    // The largest body accepted, in bytes; 0 is refused.
    std::uint64_t max_bytes = 0;
    // Redirects that may be followed; 0 follows none (a redirect response is
    // then the answer), more than this many is an error.
    std::uint32_t redirect_limit = 0;
    // The whole request, body included; zero is refused.
    std::chrono::milliseconds timeout{0};
};

// A verified body and its digest (64 lower-case hexadecimal digits).
struct Download {
    std::vector<std::uint8_t> body;
    std::string sha256;

    std::string_view text() const noexcept { return {reinterpret_cast<const char*>(body.data()), body.size()}; }
};

// Why a download gave nothing. Checked in this order: the request, the digest
// text, the network (HTTP), the declared length, the body, the digest.
struct DownloadError {
    enum class Kind : std::uint8_t { InvalidRequest, InvalidDigest, Http, Body, TooLarge, Mismatch };

    Kind kind = Kind::InvalidRequest;
    // Http and Body: the client's error text.
    std::string reason;
    // TooLarge: the limit.
    std::uint64_t max_bytes = 0;
    // Mismatch: the lower-cased expected digest and the digest received.
    std::string expected;
    std::string received;

    static DownloadError invalid_request() { return {Kind::InvalidRequest, {}, 0, {}, {}}; }
    static DownloadError invalid_digest() { return {Kind::InvalidDigest, {}, 0, {}, {}}; }
    static DownloadError http(std::string reason) { return {Kind::Http, std::move(reason), 0, {}, {}}; }
    static DownloadError body_failed(std::string reason) { return {Kind::Body, std::move(reason), 0, {}, {}}; }
    static DownloadError too_large(std::uint64_t limit) { return {Kind::TooLarge, {}, limit, {}, {}}; }
    static DownloadError mismatch(std::string expected, std::string received) {
        return {Kind::Mismatch, {}, 0, std::move(expected), std::move(received)};
    }

    // "download URL must be non-empty and max_bytes must be positive",
    // "expected SHA-256 must contain exactly 64 hexadecimal digits",
    // "HTTP download failed: {}", "download body failed: {}",
    // "download exceeded {} bytes", "SHA-256 mismatch: expected {}, received {}".
    std::string message() const;

    friend bool operator==(const DownloadError&, const DownloadError&) = default;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string digest(std::string_view bytes);

// The certificates a TLS peer's chain must lead to.
struct TlsTrust {
    // A file of PEM certificates (a local server's own, say); empty: the
    // system's trust store.
    std::string ca_file;
};

// Downloads `url` (http:// or https://, also for every redirect; TLS peers and
// host names verified) under `limits` and
// returns the body when its SHA-256 equals `expected_sha256` (either letter
// case). A redirect from https leads only to https: one to http is refused
// before it is followed. Proxies come from the usual environment variables.
std::expected<Download, DownloadError> fetch_verified(std::string_view url, std::string_view expected_sha256,
                                                      const DownloadLimits& limits);
// The same with TLS peers verified against `trust`.
std::expected<Download, DownloadError> fetch_verified_trusting(std::string_view url, std::string_view expected_sha256,
                                                               const DownloadLimits& limits, const TlsTrust& trust);

// The shape of `fetch_verified`, so that callers can put another transport in
// its place.
using Downloader =
    std::function<std::expected<Download, DownloadError>(std::string_view, std::string_view, const DownloadLimits&)>;

}  // namespace korvalin::engine::download
