#include "config/seal.h"

#include <gtest/gtest.h>

#include "settings/settings.h"

namespace {

const std::string kGlobal = settings::Get(settings::Key::GlobalPassphrase);
const std::string kFunction = settings::Get(settings::Key::FunctionPassphrase);

TEST(Seal, KeyIsSha256OfPassphrase) {
    // SHA-256("abc"), a published test vector.
    const auto key = config::createHash("abc");
    EXPECT_EQ(key[0], 0xba);
    EXPECT_EQ(key[1], 0x78);
    EXPECT_EQ(key[31], 0xad);
}

TEST(Seal, TwoSealsDifferAndBothOpen) {
    const std::string plain = "user:\n    id: abc\n";
    const auto a = config::EncryptData(plain, kGlobal);
    const auto b = config::EncryptData(plain, kGlobal);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->size(), plain.size() + 28);
    EXPECT_EQ(config::DecryptData(*a, kGlobal), plain);
    EXPECT_EQ(config::DecryptData(*b, kGlobal), plain);
}

TEST(Seal, EmptyPlaintextIs28Bytes) {
    const auto sealed = config::EncryptData("", kGlobal);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 28u);
    EXPECT_EQ(config::DecryptData(*sealed, kGlobal), "");
}

TEST(Seal, EverySingleBitFlipFailsToOpen) {
    const auto sealed = config::EncryptData("server: https://example.test\n", kGlobal);
    ASSERT_TRUE(sealed);
    for (size_t byte = 0; byte < sealed->size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string damaged = *sealed;
            damaged[byte] = static_cast<char>(damaged[byte] ^ (1 << bit));
            EXPECT_FALSE(config::DecryptData(damaged, kGlobal))
                << "byte " << byte << " bit " << bit;
        }
    }
}

TEST(Seal, ShortInputsFailWithoutReadingPastTheEnd) {
    const auto sealed = config::EncryptData("", kGlobal);
    for (size_t size = 0; size < 28; ++size) {
        // A separate allocation of exactly `size` bytes lets AddressSanitizer catch over-reads.
        std::unique_ptr<char[]> buffer(new char[size == 0 ? 1 : size]);
        std::copy_n(sealed->data(), size, buffer.get());
        EXPECT_FALSE(config::DecryptData(std::string_view(buffer.get(), size), kGlobal)) << size;
    }
}

TEST(Seal, TruncatedOrExtendedFails) {
    const auto sealed = config::EncryptData("id: x\n", kGlobal);
    EXPECT_FALSE(config::DecryptData(sealed->substr(0, sealed->size() - 1), kGlobal));
    EXPECT_FALSE(config::DecryptData(*sealed + "x", kGlobal));
}

TEST(Seal, OtherPassphraseFails) {
    const auto sealed = config::EncryptData("id: x\n", kGlobal);
    EXPECT_FALSE(config::DecryptData(*sealed, kFunction));
    EXPECT_TRUE(config::DecryptData(*sealed, kGlobal));
}

}  // namespace
