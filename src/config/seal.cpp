/*
 * Encrypts and authenticates a text under a passphrase, and reverses that. EncryptData and
 * DecryptData share SetUp, which derives the key and loads the nonce, and both rely on the same
 * layout of nonce, ciphertext and tag. No state is kept between calls, and failure is an empty
 * result.
 */
#include "config/seal.h"

#include <nettle/gcm.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>
#include <sys/random.h>

#include <cerrno>

namespace config {
namespace {

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so it is called
// until the buffer is full.
bool FillRandom(uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = getrandom(out + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

const uint8_t* Bytes(std::string_view text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}
uint8_t* Bytes(std::string& text) {
    return reinterpret_cast<uint8_t*>(text.data());
}

// The key must be set before the nonce, because GCM's starting state is computed with the key.
void SetUp(gcm_aes256_ctx& ctx, std::string_view passphrase, const uint8_t* nonce) {
    const auto key = createHash(passphrase);
    gcm_aes256_set_key(&ctx, key.data());
    gcm_aes256_set_iv(&ctx, kNonceSize, nonce);
}

}  // namespace

std::array<uint8_t, 32> createHash(std::string_view passphrase) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, passphrase.size(), Bytes(passphrase));
    std::array<uint8_t, 32> digest;
    sha256_digest(&ctx, digest.size(), digest.data());
    return digest;
}

std::optional<std::string> EncryptData(std::string_view plaintext, std::string_view passphrase) {
    // One buffer holds all three parts: 5 bytes of plaintext make 12 + 5 + 16 = 33.
    std::string sealed(kNonceSize + plaintext.size() + kTagSize, '\0');
    uint8_t* nonce = Bytes(sealed);
    // GCM breaks down if a nonce repeats under one key, so each call draws a new one.
    if (!FillRandom(nonce, kNonceSize)) return std::nullopt;

    gcm_aes256_ctx ctx;
    SetUp(ctx, passphrase, nonce);
    gcm_aes256_encrypt(&ctx, plaintext.size(), nonce + kNonceSize, Bytes(plaintext));
    gcm_aes256_digest(&ctx, kTagSize, nonce + kNonceSize + plaintext.size());
    return sealed;
}

std::optional<std::string> DecryptData(std::string_view sealed, std::string_view passphrase) {
    // Also keeps the unsigned subtraction below from wrapping; exactly 28 bytes is a sealed empty
    // text.
    if (sealed.size() < kNonceSize + kTagSize) return std::nullopt;
    const size_t length = sealed.size() - kNonceSize - kTagSize;
    const uint8_t* nonce = Bytes(sealed);
    const uint8_t* ciphertext = nonce + kNonceSize;
    const uint8_t* tag = ciphertext + length;

    gcm_aes256_ctx ctx;
    SetUp(ctx, passphrase, nonce);
    std::string plaintext(length, '\0');
    gcm_aes256_decrypt(&ctx, length, Bytes(plaintext), ciphertext);
    uint8_t expected[kTagSize];
    gcm_aes256_digest(&ctx, kTagSize, expected);
    // The comparison takes the same time wherever the bytes differ, and the plaintext is returned
    // only once the tag matches.
    if (!memeql_sec(expected, tag, kTagSize)) return std::nullopt;
    return plaintext;
}

}  // namespace config
