/*
 * Computes SHA-256 digests through OpenSSL's one-shot call and writes them as hex.
 */
#include "core/contract/digest.hpp"

#include <openssl/evp.h>

#include "core/contract/text_append.hpp"
#include "core/util/assert.hpp"

namespace korvalin::core::contract {

ContentDigest ContentDigest::of(std::span<const std::byte> data) {
    ContentDigest digest;
    unsigned int length = 0;
    int ok = EVP_Digest(data.data(), data.size(), digest.bytes.data(), &length, EVP_sha256(), nullptr);
    // OpenSSL reports success as 1; the length check confirms that all 32 bytes were filled.
    KORVALIN_ASSERT(ok == 1 && length == digest.bytes.size(), "SHA-256 digest failed");
    return digest;
}

ContentDigest ContentDigest::of(std::string_view data) {
    // Views the characters as bytes without copying, so both overloads agree on equal content.
    return of(std::as_bytes(std::span<const char>(data.data(), data.size())));
}

std::string ContentDigest::hex() const {
    std::string out;
    out.reserve(64);
    for (std::uint8_t b : bytes) detail::append_hex(out, b, 2);
    return out;
}

}  // namespace korvalin::core::contract
