#pragma once
// The reply shapes every part of the server uses. Errors are JSON objects whose values are all
// texts: "message" carries the code the client reacts to, "detail" says what was wrong.
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/message.h"

namespace local::replies {

http::Response Error(int status, std::string_view code, std::string_view detail = {});
http::Response Json(int status, const nlohmann::json& body);
http::Response Empty(int status);
http::Response Text(int status, std::string body);
http::Response MethodNotAllowed(std::string_view allowed);

// Dumps without throwing on text that is not valid UTF-8 (request bytes echoed back).
std::string Dump(const nlohmann::json& value);

}  // namespace local::replies
