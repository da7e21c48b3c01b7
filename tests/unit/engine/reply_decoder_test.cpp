// Engine replies decoded as they arrive, only the members read kept.
#include "engine/reply_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace engine {
namespace {

using nlohmann::json;

// The reply fed in pieces of `size` bytes.
std::optional<json> Streamed(std::string_view body, KeptPaths kept, size_t size) {
    // Feeding stops at the first refusal, as a transfer would, and Finish then has to report the
    // failure as nullopt. substr shortens the last piece when fewer than `size` bytes remain.
    ReplyDecoder decoder(kept);
    for (size_t at = 0; at < body.size(); at += size) {
        if (!decoder.Feed(body.substr(at, size))) break;
    }
    return decoder.Finish();
}

TEST(ReplyDecoder, KeepsOnlyTheMembersRead) {
    struct Case {
        std::string body;
        KeptPaths kept;
        std::optional<std::string> decoded;
    };
    // Members off the kept paths vanish from objects, but an unwanted array element leaves null
    // behind, so [7,{...},[1]] keeps its three positions. A plain value where an object is
    // expected, such as "State":"odd", is dropped without failing the reply. Text cut short or
    // followed by more text fails as a whole.
    const Case cases[] = {
        {R"([{"Id":"a","Names":["/vx-1"],"Image":"x","Ports":[{"IP":"0.0.0.0","PublicPort":80}],
             "Labels":{"k":"v"}},{"Id":"b","Mounts":[[[]]]}])",
         kContainerListPaths,
         R"([{"Id":"a","Names":["/vx-1"],"Ports":[{"PublicPort":80}]},{"Id":"b"}])"},
        {R"([{"Id":"a","Ports":[7,{"PublicPort":80},[1]]}])", kContainerListPaths,
         R"([{"Id":"a","Ports":[null,{"PublicPort":80},[null]]}])"},
        {R"([{"Id":"sha256:1","RepoTags":["a"]},7,"x",[]])", kImageListPaths,
         R"([{"Id":"sha256:1"},null,null,[]])"},  // an array may lead to kept members
        {R"({"Id":"c","State":{"Status":"running","Running":true},"Config":{"Env":["A=1"]}})",
         kInspectPaths, R"({"Id":"c","State":{"Running":true}})"},
        {R"({"State":"odd"})", kInspectPaths, R"({})"},
        {R"({"StatusCode":3,"Error":{"Message":"m","Other":1}})", kWaitPaths,
         R"({"StatusCode":3,"Error":{"Message":"m"}})"},
        {R"({"Id":"x","Id":"y"})", kCreatedPaths, R"({"Id":"y"})"},  // the last one, as ever
        {"[]", kContainerListPaths, "[]"},
        {"not json", kContainerListPaths, std::nullopt},
        {R"([{"Id":"a"})", kContainerListPaths, std::nullopt},  // cut
        {R"([{"Id":"a"}] trailing)", kContainerListPaths, std::nullopt},
        {"", kContainerListPaths, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto whole = DecodeKept(c.body, c.kept);
        ASSERT_EQ(whole.has_value(), c.decoded.has_value()) << c.body;
        if (whole) {
            EXPECT_EQ(*whole, json::parse(*c.decoded)) << c.body;
        }
        // Pieces of 1 and 3 bytes split names, strings and numbers, while 4096 holds each of these
        // bodies in one piece. The result may not depend on where the cuts fall.
        for (size_t size : {1, 3, 4096}) {
            EXPECT_EQ(Streamed(c.body, c.kept, size), whole) << c.body << " in pieces of " << size;
        }
    }
}

// Both texts are valid JSON one step over a limit: one nesting level too many, then kMaxKeptValues
// + 1 objects that each have a kept Id.
TEST(ReplyDecoder, RefusesWhatNoReplyHolds) {
    const std::string deep =
        std::string(kMaxDecodedDepth + 1, '[') + std::string(kMaxDecodedDepth + 1, ']');
    EXPECT_EQ(DecodeKept(deep, kContainerListPaths), std::nullopt);
    std::string many = "[";
    for (size_t i = 0; i <= kMaxKeptValues; ++i) many += R"({"Id":"x"},)";
    // Replaces the trailing comma, which would otherwise make the text invalid and hide whether
    // the limit was the cause.
    many.back() = ']';
    EXPECT_EQ(DecodeKept(many, kContainerListPaths), std::nullopt);
    EXPECT_EQ(Streamed(many, kContainerListPaths, 65536), std::nullopt);
}

TEST(ReplyDecoder, AReplyOverTheCapStopsTheTransfer) {
    ReplyDecoder decoder(kContainerListPaths);
    // The Image string is left open and is not a kept member, so the cap has to count the bytes
    // received, not those stored.
    const std::string piece = R"([{"Id":"a","Image":")" + std::string(1 << 20, 'x');
    bool accepted = decoder.Feed(piece);
    const std::string filler(1 << 20, 'x');
    size_t fed = piece.size();
    // The second condition ends the loop even if no piece is refused, so a missing cap fails the
    // test instead of hanging it.
    while (accepted && fed < 2 * kMaxDecodedBytes) {
        accepted = decoder.Feed(filler);
        fed += filler.size();
    }
    EXPECT_FALSE(accepted);
    // The refused piece is counted too, so the total may pass the cap by at most one filler.
    EXPECT_LE(fed, kMaxDecodedBytes + filler.size());
    EXPECT_EQ(decoder.Finish(), std::nullopt);
}

// A list of large entries decodes to the members read: its size is that of the kept texts.
TEST(ReplyDecoder, ABigListKeepsOnlyItsSmallMembers) {
    // The labels alone make about 16 MB, which must stay under kMaxDecodedBytes. An entry keeps
    // some 29 bytes, such as {"Id":"1999","Names":["/n"]} and a comma, so the 2000 come to about
    // 58000.
    std::string body = "[";
    for (int i = 0; i < 2000; ++i) {
        body += R"({"Id":")" + std::to_string(i) + R"(","Labels":{"l":")" + std::string(8000, 'z') +
                R"("},"Names":["/n"]},)";
    }
    body.back() = ']';
    const auto decoded = Streamed(body, kContainerListPaths, 16384);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2000u);
    EXPECT_LT(decoded->dump().size(), 100000u);
    EXPECT_EQ((*decoded)[1999]["Id"], "1999");
}

}  // namespace
}  // namespace engine
