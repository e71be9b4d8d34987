// The GET of the remote asset cache: conditional request headers in, the
// validators, content type, final address and a capped body out. Built on
// the managed tools' agent settings (time-outs, proxy); redirects are
// limited to http and https, so an answer can never send the client to a
// file: or other local address.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "dorvel/error.hpp"
#include "dorvel/tools/http_agent.hpp"

namespace dorvel::assets {

struct RemoteAnswer {
    long status = 0;
    std::string final_url;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
    std::optional<std::string> content_type;
    std::string body;  // at most body_limit bytes
    bool body_over_limit = false;
};

// One GET with `headers` ("Name: value") and the User-Agent given. A
// transport failure, a time-out or a status of 400 and above is an error
// with the client's text. Reading stops once the body passes `body_limit`
// bytes; body_over_limit then tells.
Result<RemoteAnswer> remote_get(const tools::HttpAgent& agent, const std::string& url,
                                const std::vector<std::string>& headers, const std::string& user_agent,
                                std::size_t body_limit);

}  // namespace dorvel::assets
