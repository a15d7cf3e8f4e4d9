#pragma once

#include <optional>
#include <string_view>

// What the transport still reads in libcurl's informational lines, where no result code or info
// query tells the same: the id of the HTTP/2 stream that carries a request, and the last stream id
// of a server's GOAWAY. The words differ between libcurl 7.88 and 8; each version's words are here
// alone, chosen by the version that curl_version_info reports.
namespace libcurl_lines {

// The stream id, when the line says that libcurl opened an HTTP/2 stream for the request.
std::optional<long> opened_stream(std::string_view line);

// The last stream id, when the line says that the server sent a GOAWAY frame.
std::optional<long> goaway_last_stream(std::string_view line);

}  // namespace libcurl_lines
