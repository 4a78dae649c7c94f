/*
 * Runs each request as one blocking libcurl transfer and hands the body back only after its digest
 * matched. fetch_verified_trusting checks the arguments, then loops with a new handle and a new
 * Exchange for every hop, following redirects itself so that each target passes through resolve.
 * During a transfer, on_header collects what the headers say, Exchange::judge decides at their end
 * whether the body is wanted, and on_body gathers the bytes under the limit. A callback stops a
 * transfer by returning 0 after noting the reason in the Exchange, which the loop therefore reads
 * before curl's own result code. One deadline covers all hops together.
 */
#include "engine/download/download.hpp"

#include <curl/curl.h>

#include <limits>
#include <memory>
#include <optional>

#include "core/contract/digest.hpp"
#include "core/util/ascii.hpp"
#include "core/version.hpp"

namespace korvalin::engine::download {

namespace {

using Clock = std::chrono::steady_clock;

// Also the value at which on_header pins a Content-Length too large for 64 bits.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// Line ends are cut from the back only, so a bare "\r\n" shrinks to nothing; on_header relies on
// that to recognise the end of the headers.
std::string_view trim_blanks(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The value of a "Name: value" header line when its name is `name`.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) noexcept {
    // Split at the first colon only, so a value may hold further colons: "Location: /a:b" gives
    // "/a:b". A status line or blank line without a colon gives none.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !core::ascii_iequals(trim_blanks(line.substr(0, colon)), name))
        return std::nullopt;
    return trim_blanks(line.substr(colon + 1));
}

// The lower-cased digest when it is 64 hexadecimal digits.
std::optional<std::string> lower_digest(std::string_view text) {
    // Checked before the copy, so a wrong length costs no allocation.
    if (text.size() != 64) return std::nullopt;
    std::string out(text);
    for (char& c : out) {
        // Folding comes before the check, so "AB" passes as "ab" while "G" stays as it is and
        // fails. The final comparison is plain string equality against a lower-case digest, so an
        // unfolded upper-case pin would never match.
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return out;
}

// The statuses that carry a new address to go to. Others in the 3xx range, such as 304, are
// treated as the answer itself.
bool is_redirect(long status) noexcept {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct EasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Sets libcurl up once for the process: the static is initialised on the first call, and the
// language makes concurrent first callers wait for it. The outcome is kept, so a failed set-up is
// reported again by each later call and not retried.
std::optional<std::string> init_failure() {
    static const std::optional<std::string> failure = []() -> std::optional<std::string> {
        const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (code == CURLE_OK) return std::nullopt;
        return std::string("the HTTP client could not be initialised: ") + curl_easy_strerror(code);
    }();
    return failure;
}

// `next` resolved against `base` (absolute or relative), checked to be an
// http or https address. Returns the address or the reason it is refused.
std::expected<std::string, std::string> resolve(const std::string* base, const std::string& next) {
    // With a base set first, curl resolves the second address against it: base path /a/b and next
    // "c" give /a/c. Without a base, a relative address has nothing to lean on and curl reports it
    // as invalid.
    Url url(curl_url());
    if (!url) return std::unexpected(std::string("out of memory"));
    if (base != nullptr) {
        if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, base->c_str(), 0); code != CURLUE_OK)
            return std::unexpected(std::string("invalid URL `") + *base + "`: " + curl_url_strerror(code));
    }
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, next.c_str(), 0); code != CURLUE_OK)
        return std::unexpected(std::string("invalid URL `") + next + "`: " + curl_url_strerror(code));
    char* scheme = nullptr;
    char* full = nullptr;
    // The second call is skipped when the first fails, so full can still be null below; the text
    // then falls back to next.
    const bool ok = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                    curl_url_get(url.get(), CURLUPART_URL, &full, 0) == CURLUE_OK;
    // Both strings are copied before curl's own buffers are freed, since the messages and the
    // result outlive them.
    std::string scheme_text = scheme != nullptr ? scheme : "";
    std::string full_text = full != nullptr ? full : next;
    curl_free(scheme);
    curl_free(full);
    if (!ok) return std::unexpected(std::string("invalid URL `") + next + "`");
    if (!core::ascii_iequals(scheme_text, "http") && !core::ascii_iequals(scheme_text, "https"))
        return std::unexpected("URL scheme `" + scheme_text + "` is not http or https: " + full_text);
    return full_text;
}

// Whether a resolved address is an https one.
bool is_https(std::string_view address) noexcept {
    return address.size() >= 8 && core::ascii_iequals(address.substr(0, 8), "https://");
}

// One request and what the callbacks learnt of its response.
struct Exchange {
    // Neither pointer is owned: the loop that makes the Exchange keeps the handle, and its caller
    // keeps the limits, for as long as the transfer runs.
    CURL* easy = nullptr;
    const DownloadLimits* limits = nullptr;
    bool may_follow = false;  // a redirect response is to be followed, not read

    bool final_headers = false;  // the headers of the answer being read are complete
    // Filled in by judge, so it stays 0 when the transfer fails before the headers end.
    long status = 0;
    std::optional<std::string> location;
    // None when the header is missing or is not all digits; the body is then bounded by on_body
    // alone.
    std::optional<std::uint64_t> declared_length;
    bool chunked = false;
    bool follow = false;                   // stopped at a redirect to follow
    std::optional<DownloadError> refusal;  // stopped by a bound or a status
    std::vector<std::uint8_t> body;

    // At the end of the response headers: decides whether the body is read.
    bool judge() {
        // The redirect test comes first, so a redirect's own length and body are never weighed
        // against the limit. With may_follow off, or with no Location, a 3xx response falls
        // through and is read as the answer, to be judged by its digest like any other.
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (may_follow && is_redirect(status) && location) {
            follow = true;
            return false;
        }
        // From here on a transfer error counts as a failure of the body, not of the request.
        final_headers = true;
        if (status >= 400 && status <= 599) {
            char* url = nullptr;
            curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
            refusal = DownloadError::http("HTTP status " + std::to_string(status) + " for " + (url ? url : "the URL"));
            return false;
        }
        // Refuses early, before any body byte is read. A chunked response is left out because its
        // framing, not Content-Length, decides the size; on_body counts those bytes as they come.
        if (!chunked && declared_length && *declared_length > limits->max_bytes) {
            refusal = DownloadError::too_large(limits->max_bytes);
            return false;
        }
        // No 64-bit length can compare greater than this value, so it would be no bound at all.
        if (limits->max_bytes == kNoLimit) {
            refusal = DownloadError::invalid_request();
            return false;
        }
        return true;
    }
};

// curl calls this once for each header line, line end included. Returning the full length carries
// on; returning 0 makes curl abandon the transfer with a write error.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new response (an interim 1xx answer came before it).
        exchange->location.reset();
        // Without these resets, a length or location from an earlier response on the same handle
        // would be taken for the final one's.
        exchange->declared_length.reset();
        exchange->chunked = false;
        return length;
    }
    if (trim_blanks(line).empty()) {
        long status = 0;
        curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &status);
        // An interim answer ends with a blank line too, but the real headers are still to come, so
        // judge must wait.
        if (status >= 100 && status < 200) return length;
        return exchange->judge() ? length : 0;
    }
    if (auto value = header_value(line, "location")) {
        exchange->location = std::string(*value);
    } else if (auto value = header_value(line, "content-length")) {
        // Digits only; a malformed length is left to the client, a length beyond
        // what 64 bits hold is certainly above any limit.
        std::uint64_t n = 0;
        bool digits = !value->empty();
        for (char c : *value) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            // Saturates instead of wrapping: "250" goes 2, 25, 250, while a digit that would pass
            // the 64-bit maximum pins n there, and each later digit leaves it pinned. A wrapped
            // number could look small and slip under the limit.
            n = n > (kNoLimit - digit) / 10 ? kNoLimit : n * 10 + digit;
        }
        if (digits) exchange->declared_length = n;
    } else if (auto value = header_value(line, "transfer-encoding")) {
        exchange->chunked = value->find("chunked") != std::string_view::npos;
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    // Stops the transfer should body bytes still arrive once the outcome is settled.
    if (exchange->refusal || exchange->follow) return 0;
    const std::uint64_t limit = exchange->limits->max_bytes;
    const std::uint64_t held = exchange->body.size();
    // Written as a subtraction so that nothing can overflow; held never exceeds limit, because
    // bytes are added only after this test. With a limit of 100 and 90 held, 10 more bytes pass
    // and 11 are refused.
    if (length > limit - held) {
        // One byte past the limit is enough to know; the rest is never read.
        exchange->refusal = DownloadError::too_large(limit);
        return 0;
    }
    exchange->body.insert(exchange->body.end(), data, data + length);
    return length;
}

// The client's text for a failed transfer.
std::string failure_text(CURLcode code, const char* buffer) {
    // The buffer holds curl's detailed text when it wrote one; an empty buffer falls back to the
    // general text for the code.
    if (buffer != nullptr && buffer[0] != '\0') {
        std::string text = buffer;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    return curl_easy_strerror(code);
}

}  // namespace

std::string DownloadError::message() const {
    switch (kind) {
        case Kind::InvalidRequest: return "download URL must be non-empty and max_bytes must be positive";
        case Kind::InvalidDigest: return "expected SHA-256 must contain exactly 64 hexadecimal digits";
        case Kind::Http: return "HTTP download failed: " + reason;
        case Kind::Body: return "download body failed: " + reason;
        case Kind::TooLarge: return "download exceeded " + std::to_string(max_bytes) + " bytes";
        case Kind::Mismatch: return "SHA-256 mismatch: expected " + expected + ", received " + received;
    }
    // Reached only if kind holds a value outside the enumerators, as each case returns.
    return {};
}

// The letter case matters: the result is compared as text with the lower-cased pin.
std::string digest(std::string_view bytes) { return core::contract::ContentDigest::of(bytes).hex(); }

std::expected<Download, DownloadError> fetch_verified(std::string_view url, std::string_view expected_sha256,
                                                      const DownloadLimits& limits) {
    // An empty trust leaves CURLOPT_CAINFO unset, so curl's default certificates apply.
    return fetch_verified_trusting(url, expected_sha256, limits, TlsTrust{});
}

std::expected<Download, DownloadError> fetch_verified_trusting(std::string_view url, std::string_view expected_sha256,
                                                               const DownloadLimits& limits, const TlsTrust& trust) {
    // Everything the caller can get wrong is settled before the network is touched, the digest
    // text included.
    if (url.empty() || limits.max_bytes == 0 || limits.timeout.count() <= 0)
        return std::unexpected(DownloadError::invalid_request());
    const std::optional<std::string> expected = lower_digest(expected_sha256);
    if (!expected) return std::unexpected(DownloadError::invalid_digest());
    if (auto failure = init_failure()) return std::unexpected(DownloadError::http(*failure));

    const std::string user_agent = "korvalin/" + std::string(core::version());
    // Fixed once, ahead of the loop, so a chain of redirects shares one time-out and cannot renew
    // it at each hop.
    const Clock::time_point deadline = Clock::now() + limits.timeout;
    auto address = resolve(nullptr, std::string(url));
    if (!address) return std::unexpected(DownloadError::http(address.error()));

    for (std::uint32_t followed = 0;; ++followed) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast drops fractions, so 0.6 ms left counts as 0. This must stop here: curl takes a
        // CURLOPT_TIMEOUT_MS of 0 to mean no time-out.
        if (remaining.count() <= 0) {
            return std::unexpected(DownloadError::http("operation timed out after " +
                                                       std::to_string(limits.timeout.count()) + " milliseconds"));
        }
        Easy easy(curl_easy_init());
        if (!easy) return std::unexpected(DownloadError::http("the HTTP client could not be built"));
        // Made anew for each hop, so no header, flag or byte of a redirect response reaches the
        // next one.
        Exchange exchange;
        exchange.easy = easy.get();
        exchange.limits = &limits;
        exchange.may_follow = limits.redirect_limit > 0;
        char error_buffer[CURL_ERROR_SIZE] = {};

        CURL* h = easy.get();
        // Set first so that curl can describe a later option's failure. The chain stops at the
        // first option refused, and no request is sent unless all were accepted.
        bool set = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK;
        set = set && curl_easy_setopt(h, CURLOPT_URL, address->c_str()) == CURLE_OK;
        set = set && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
        set = set && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
        // curl must not follow by itself: the loop below counts the hops and checks each target
        // before any request goes to it.
        set = set && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
        set = set && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
        set = set && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
        // Names the lowest version accepted; later TLS versions remain allowed.
        set = set && curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK;
        if (!trust.ca_file.empty()) set = set && curl_easy_setopt(h, CURLOPT_CAINFO, trust.ca_file.c_str()) == CURLE_OK;
        // Keeps curl from using signals for its time-outs, which matters when several threads
        // download.
        set = set && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
        set = set && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count())) == CURLE_OK;
        set = set && curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK;
        set = set && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
        set = set && curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange) == CURLE_OK;
        set = set && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
        set = set && curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
        if (!set) return std::unexpected(DownloadError::http(failure_text(CURLE_FAILED_INIT, error_buffer)));

        const CURLcode code = curl_easy_perform(h);
        // A callback that stops the transfer leaves code as a write error, so refusal and follow
        // are looked at first; otherwise the real reason would be lost.
        if (exchange.refusal) return std::unexpected(std::move(*exchange.refusal));
        if (exchange.follow) {
            // With a limit of 2, redirects are followed while followed is 0 and 1; a third
            // redirect arrives with followed at 2 and is an error.
            if (followed >= limits.redirect_limit) {
                return std::unexpected(DownloadError::http("too many redirects (the limit is " +
                                                           std::to_string(limits.redirect_limit) + ")"));
            }
            // The location is known to be set, as judge raises follow only when it is. It may be
            // relative, so it is resolved against the address just asked.
            auto next = resolve(&*address, *exchange.location);
            if (!next) return std::unexpected(DownloadError::http("redirect refused: " + next.error()));
            // What was asked for over TLS stays under TLS.
            if (is_https(*address) && !is_https(*next)) {
                return std::unexpected(DownloadError::http(
                    "redirect refused: a download over https follows https redirects only, not " + *next));
            }
            address = std::move(next);
            continue;
        }
        if (code != CURLE_OK) {
            std::string text = failure_text(code, error_buffer);
            // A time-out while connecting is thus an Http error, and the same time-out halfway
            // through the body is a Body error.
            if (exchange.final_headers) return std::unexpected(DownloadError::body_failed(std::move(text)));
            return std::unexpected(DownloadError::http(std::move(text)));
        }

        Download result;
        // Moved before hashing, since text() views result.body; the digest is taken over the very
        // bytes handed back.
        result.body = std::move(exchange.body);
        result.sha256 = digest(result.text());
        if (result.sha256 != *expected) return std::unexpected(DownloadError::mismatch(*expected, result.sha256));
        return result;
    }
}

}  // namespace korvalin::engine::download
