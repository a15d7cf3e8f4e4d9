// libFuzzer target: any bytes as an answer of the service, read the way the exchange reads run
// records, message listings and final responses. Reading may refuse an answer (ServiceError),
// never crash.

#include "service_answers.h"
#include "service_client.h"
#include "untrusted_json.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string problem;
    const auto answer = parse_untrusted_json(std::string(reinterpret_cast<const char*>(data), size), problem);
    if (!answer)
        return 0;
    (void)record_text(*answer);
    try {
        (void)is_final_run_status(run_status(*answer, "retrieve run"));
        (void)record_id(*answer, "create run");
    } catch (const ServiceError&) {
    }
    try {
        (void)first_assistant_text(*answer);
    } catch (const ServiceError&) {
    }
    try {
        (void)response_status(*answer);
    } catch (const ServiceError&) {
    }
    (void)response_output_text(*answer);
    return 0;
}
