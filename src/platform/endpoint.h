// Public endpoints: addresses on the API host through which a function is invoked directly.
#pragma once

#include <string>

namespace platform {

// Creates an endpoint for the function and returns its public URL.
std::string CreatePublicEndpoint(const std::string& function_id);

void DestroyPublicEndpoint(const std::string& endpoint_id);

// Prints the public URL of each of the function's endpoints, or ends the process with a hint
// when it has none.
void ListFunctionEndpoints(const std::string& function_id);

}  // namespace platform
