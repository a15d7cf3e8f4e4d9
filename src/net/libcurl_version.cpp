#include "libcurl_version.h"

#include <curl/curl.h>

bool libcurl_at_least(unsigned int version)
{
    static const unsigned int running = curl_version_info(CURLVERSION_NOW)->version_num;
    return running >= version;
}
