// The depth check before the YAML reader: for any text libyaml reads without an error, the
// estimate is never below the depth libyaml's events reach, so no nesting slips past it.
#include <yaml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/yaml_depth.h"

namespace {

// The deepest nesting of the first document's events; -1 when libyaml reports an error first.
long EventDepth(std::string_view text) {
    yaml_parser_t parser;
    if (yaml_parser_initialize(&parser) == 0) return -1;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    long depth = 0;
    long deepest = 0;
    for (;;) {
        yaml_event_t event;
        if (yaml_parser_parse(&parser, &event) == 0) {
            deepest = -1;
            break;
        }
        const yaml_event_type_t type = event.type;
        yaml_event_delete(&event);
        if (type == YAML_SEQUENCE_START_EVENT || type == YAML_MAPPING_START_EVENT) {
            if (++depth > deepest) deepest = depth;
        } else if (type == YAML_SEQUENCE_END_EVENT || type == YAML_MAPPING_END_EVENT) {
            --depth;
        } else if (type == YAML_STREAM_END_EVENT) {
            break;
        }
    }
    yaml_parser_delete(&parser);
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // libyaml's own time grows with the square of the nesting: small inputs keep runs fast.
    if (size > 4096) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t estimate = config::yaml::NestingDepth(text, SIZE_MAX);
    const long depth = EventDepth(text);
    if (depth >= 0 && static_cast<size_t>(depth) > estimate) std::abort();
    return 0;
}
