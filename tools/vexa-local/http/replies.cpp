/*
 * Builds complete Response values for the rest of the server. Error and MethodNotAllowed go
 * through Json, and Json through Dump, so that badly encoded text in a reply does not make
 * serializing throw.
 */
#include "http/replies.h"

namespace local::replies {

std::string Dump(const nlohmann::json& value) {
    // -1 puts it all on one line; invalid UTF-8 becomes U+FFFD instead of an exception.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

http::Response Error(int status, std::string_view code, std::string_view detail) {
    nlohmann::json body = {{"message", code}};
    if (!detail.empty()) body["detail"] = detail;
    return Json(status, body);
}

http::Response Json(int status, const nlohmann::json& body) {
    http::Response response;
    response.status = status;
    response.contentType = "application/json";
    response.body = Dump(body);
    return response;
}

http::Response Empty(int status) {
    http::Response response;
    response.status = status;
    // contentType stays empty, so Serialize writes no Content-Type.
    return response;
}

http::Response Text(int status, std::string body) {
    http::Response response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = std::move(body);
    return response;
}

http::Response MethodNotAllowed(std::string_view allowed) {
    auto response = Error(405, "METHOD_NOT_ALLOWED", "allowed: " + std::string(allowed));
    response.headers.push_back({"Allow", std::string(allowed)});
    return response;
}

}  // namespace local::replies
