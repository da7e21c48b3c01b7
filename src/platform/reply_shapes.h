// The members each platform reply record reads (see reply_json.h).
#pragma once

#include "platform/reply_json.h"

namespace platform::shapes {

extern const Shape kToken;         // "expiresIn", "accessToken"
extern const Shape kUser;          // "id", "email"
extern const Shape kId;            // "id": new function, task or endpoint
extern const Shape kFunction;      // "name", "description", "lang", "capabilities"
extern const Shape kTimeLimit;     // "timeout"
extern const Shape kFunctionList;  // "totalCount", "results" of "id", "name"
extern const Shape kTaskList;      // "totalCount", "results" of "id", "issuedAt", "progress"
extern const Shape kBuildList;     // "totalCount", "results" of "id", "status", "createdAt"
extern const Shape kMetrics;       // the four task counters
extern const Shape kEndpointList;  // "totalCount", "results" of "id"
extern const Shape kNodeList;      // "totalCount", "results" of "hash", "available", ...

// Every shape above, for tests that walk them all.
extern const Shape* const kAll[11];

}  // namespace platform::shapes
