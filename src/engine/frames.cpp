/*
 * Decodes frames in a loop with two states: with no payload owed it gathers header bytes,
 * otherwise it hands payload to the sink. Progress is kept in members, so the input may be cut
 * anywhere, even inside a header.
 */
#include "engine/frames.h"

#include <algorithm>

namespace engine {

bool FrameDecoder::Feed(std::string_view bytes) {
    while (!failed_ && !bytes.empty()) {
        if (remaining_ == 0) {
            const size_t take = std::min(sizeof header_ - header_used_, bytes.size());
            std::copy_n(bytes.data(), take, header_ + header_used_);
            header_used_ += take;
            bytes.remove_prefix(take);
            if (header_used_ < sizeof header_) break;
            header_used_ = 0;
            if (header_[1] != 0 || header_[2] != 0 || header_[3] != 0) {
                failed_ = true;
                break;
            }
            kind_ = static_cast<StreamKind>(header_[0]);
            // Length bytes 0, 0, 1, 2 give 258; after a length of 0 the next byte starts a new
            // header.
            remaining_ = (uint64_t{header_[4]} << 24) | (uint64_t{header_[5]} << 16) |
                         (uint64_t{header_[6]} << 8) | uint64_t{header_[7]};
            continue;
        }
        const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, bytes.size()));
        const std::string_view piece = bytes.substr(0, take);
        bytes.remove_prefix(take);
        remaining_ -= take;
        // Other kinds are still counted off above, or the next header would be missed.
        if (kind_ == StreamKind::Stdout || kind_ == StreamKind::Stderr) {
            if (!sink_(kind_, piece)) failed_ = true;
        }
    }
    return !failed_;
}

}  // namespace engine
