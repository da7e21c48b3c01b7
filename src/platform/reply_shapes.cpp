/*
 * Holds the constant tables that tell the reply decoder which members to keep. Each shape is a
 * view over a member array, so the arrays are defined first and live as long as the program.
 * Nested objects and lists are reached through a pointer to an inner shape, and list replies pair
 * a total with such a list.
 */
#include "platform/reply_shapes.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "config/function_config.h"

namespace platform::shapes {
namespace {

constexpr Member kTokenMembers[] = {{"expiresIn"}, {"accessToken"}};
constexpr Member kUserMembers[] = {{"id"}, {"email"}};
constexpr Member kIdMembers[] = {{"id"}};
// The capabilities the function record lists, by the record's own keys.
constexpr auto kCapabilityMembers = [] {
    // A first pass only counts the capabilities, because the array's size must be a constant; the
    // second pass below must visit the same ones to fill every slot.
    constexpr std::size_t kCount = [] {
        config::FunctionConfig::CapabilitiesRecord record;
        std::size_t count = 0;
        config::ForEachCapability(record, [&](std::string_view, auto&, auto) { ++count; });
        return count;
    }();
    std::array<Member, kCount> members{};
    config::FunctionConfig::CapabilitiesRecord record;
    std::size_t next = 0;
    config::ForEachCapability(
        record, [&](std::string_view key, auto&, auto) { members[next++].key = key; });
    return members;
}();
constexpr Shape kCapabilities{kCapabilityMembers};
// Only "capabilities" carries a shape: its value is an object, and without a shape the decoder
// keeps scalars only.
constexpr Member kFunctionMembers[] = {
    {"name"}, {"description"}, {"lang"}, {"capabilities", &kCapabilities}};
constexpr Member kTimeLimitMembers[] = {{"timeout"}};
constexpr Member kMetricsMembers[] = {
    {"todayTasks"}, {"pendingTasks"}, {"weekTasks"}, {"completedTasks"}};

constexpr Member kFunctionItem[] = {{"id"}, {"name"}};
constexpr Member kTaskItem[] = {{"id"}, {"issuedAt"}, {"progress"}};
constexpr Member kBuildItem[] = {{"id"}, {"status"}, {"createdAt"}};
constexpr Member kEndpointItem[] = {{"id"}};
constexpr Member kNodeItem[] = {{"hash"}, {"available"}, {"disabled"}, {"description"}};

// The true marks an array of such objects rather than a single one.
constexpr Shape kFunctionItems{kFunctionItem, true};
constexpr Shape kTaskItems{kTaskItem, true};
constexpr Shape kBuildItems{kBuildItem, true};
constexpr Shape kEndpointItems{kEndpointItem, true};
constexpr Shape kNodeItems{kNodeItem, true};

constexpr Member kFunctionListMembers[] = {{"totalCount"}, {"results", &kFunctionItems}};
constexpr Member kTaskListMembers[] = {{"totalCount"}, {"results", &kTaskItems}};
constexpr Member kBuildListMembers[] = {{"totalCount"}, {"results", &kBuildItems}};
constexpr Member kEndpointListMembers[] = {{"totalCount"}, {"results", &kEndpointItems}};
constexpr Member kNodeListMembers[] = {{"totalCount"}, {"results", &kNodeItems}};

}  // namespace

const Shape kToken{kTokenMembers};
const Shape kUser{kUserMembers};
const Shape kId{kIdMembers};
const Shape kFunction{kFunctionMembers};
const Shape kTimeLimit{kTimeLimitMembers};
const Shape kFunctionList{kFunctionListMembers};
const Shape kTaskList{kTaskListMembers};
const Shape kBuildList{kBuildListMembers};
const Shape kMetrics{kMetricsMembers};
const Shape kEndpointList{kEndpointListMembers};
const Shape kNodeList{kNodeListMembers};

// The size is repeated in the header, so a new shape needs both changed; with too few entries the
// tail would be null pointers.
const Shape* const kAll[11] = {&kToken,     &kUser,         &kId,       &kFunction,
                               &kTimeLimit, &kFunctionList, &kTaskList, &kBuildList,
                               &kMetrics,   &kEndpointList, &kNodeList};

}  // namespace platform::shapes
