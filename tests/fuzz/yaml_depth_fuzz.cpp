// The YAML reader's limit on nesting against libyaml's own events: a first document read
// without an error nests no deeper than the limit, and a refusal for nesting comes only where
// libyaml's events go deeper. Also keeps any text's reading time linear (the fuzzer's timeout
// catches a reader that looks further than it must).
#include <yaml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "config/yaml_fields.h"

namespace {

// The deepest nesting of the first document's events, up to an error if libyaml reports one.
long EventDepth(std::string_view text) {
    yaml_parser_t parser;
    if (yaml_parser_initialize(&parser) == 0) return -1;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    long depth = 0;
    long deepest = 0;
    for (;;) {
        yaml_event_t event;
        if (yaml_parser_parse(&parser, &event) == 0) break;
        const yaml_event_type_t type = event.type;
        yaml_event_delete(&event);
        if (type == YAML_SEQUENCE_START_EVENT || type == YAML_MAPPING_START_EVENT) {
            if (++depth > deepest) deepest = depth;
        } else if (type == YAML_SEQUENCE_END_EVENT || type == YAML_MAPPING_END_EVENT) {
            --depth;
        } else if (type == YAML_DOCUMENT_END_EVENT || type == YAML_STREAM_END_EVENT) {
            break;
        }
    }
    yaml_parser_delete(&parser);
    return deepest;
}

// The reader replaces characters YAML does not allow before libyaml sees them; texts without
// any are read by both exactly as they stand.
bool PlainAscii(std::string_view text) {
    for (const char c : text) {
        if (c != '\t' && c != '\n' && c != '\r' && (c < ' ' || c > '~')) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!PlainAscii(text)) return 0;
    const bool too_deep = EventDepth(text) > static_cast<long>(config::yaml::kMaxDepth);
    try {
        config::yaml::ParseDocument(text);
        if (too_deep) std::abort();
    } catch (const config::yaml::Error& error) {
        const bool refused_as_deep =
            std::strcmp(error.what(), "nested more deeply than any record") == 0;
        if (refused_as_deep && !too_deep) std::abort();
    }
    return 0;
}
