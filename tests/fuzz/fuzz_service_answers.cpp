// libFuzzer target: any bytes as an answer of the service, read the way the exchange reads run
// records and message listings. Reading may refuse an answer (ServiceError), never crash.

#include "service_answers.h"
#include "service_client.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto answer = nlohmann::json::parse(data, data + size, nullptr, false);
    if (answer.is_discarded())
        return 0;
    try {
        (void)is_final_run_status(run_status(answer, "retrieve run"));
        (void)record_id(answer, "create run");
    } catch (const ServiceError&) {
    }
    try {
        if (const auto reply = first_assistant_text(answer))
            (void)answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const ServiceError&) {
    }
    return 0;
}
