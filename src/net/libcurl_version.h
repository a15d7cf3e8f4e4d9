#pragma once

// Whether the libcurl this process runs is of `version` (0xXXYYZZ, as LIBCURL_VERSION_NUM) or
// later, as curl_version_info reports it: the headers a build took may be older than the
// library it runs with.
bool libcurl_at_least(unsigned int version);
