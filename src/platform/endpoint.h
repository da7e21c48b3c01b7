// Public endpoints: addresses on the API host through which a function is invoked directly.
#pragma once

#include <string>
#include <string_view>

#include "platform/reply_json.h"

namespace platform {

// Creates an endpoint for the function and returns its ID (PublicUrl makes its address).
CreatedId CreatePublicEndpoint(const std::string& function_id);

void DestroyPublicEndpoint(const std::string& endpoint_id);

// The function's endpoints ("id") and their total.
ListReply ListFunctionEndpoints(const std::string& function_id);

// The address through which endpoint `endpoint_id` invokes its function.
std::string PublicUrl(std::string_view endpoint_id);

}  // namespace platform
