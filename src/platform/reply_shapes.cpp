#include "platform/reply_shapes.h"

namespace platform::shapes {
namespace {

constexpr Member kTokenMembers[] = {{"expiresIn"}, {"accessToken"}};
constexpr Member kUserMembers[] = {{"id"}, {"email"}};
constexpr Member kIdMembers[] = {{"id"}};
constexpr Member kCapabilityMembers[] = {
    {"timeout"},    {"cpuCount"},   {"memSize"}, {"networkLatency"},
    {"privileged"}, {"selfHosted"}, {"sync"}};
constexpr Shape kCapabilities{kCapabilityMembers};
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

const Shape* const kAll[11] = {&kToken,     &kUser,         &kId,       &kFunction,
                               &kTimeLimit, &kFunctionList, &kTaskList, &kBuildList,
                               &kMetrics,   &kEndpointList, &kNodeList};

}  // namespace platform::shapes
