#include "model_check.h"

#include "service_answers.h"
#include "service_client.h"
#include "trace.h"
#include "untrusted_json.h"

#include <QDateTime>
#include <QTimeZone>

using Json = nlohmann::json;

namespace {

// Longer than any way of writing a date and a time.
constexpr size_t max_date_bytes = 40;

// The service gives its dates as seconds since 1970, as its `created`; a text is shown as it is.
std::string shutdown_date_of(const Json& model)
{
    const auto date = model.find("shutdown_date");
    if (date == model.end())
        return {};
    if (date->is_string())
        return cut_text(date->get<std::string>(), max_date_bytes);
    if (!date->is_number_integer() && !date->is_number_unsigned())
        return {};
    const QDateTime day = QDateTime::fromSecsSinceEpoch(date->get<qint64>(), QTimeZone::utc());
    return day.isValid() ? day.toString("yyyy-MM-dd").toStdString() : std::string();
}

std::string who_changes(ModelOrigin origin)
{
    return origin == ModelOrigin::zelmo ? "the maker changes \"model\" in src/service/zelmo.json, in a newer Quorvel"
                                        : "OPENAI_MODEL names a current model";
}

std::string named(const std::string& model, ModelOrigin origin)
{
    return (origin == ModelOrigin::zelmo ? "Zelmo's model \"" : "the model \"") + model + "\"" +
           (origin == ModelOrigin::zelmo ? std::string() : " that OPENAI_MODEL sets");
}

}  // namespace

void check_model(const ServiceClient& client, const std::string& model, ModelOrigin origin, const StopToken& stop)
{
    Json record;
    try {
        record = client.retrieve_model(model, &stop);
    } catch (const ServiceError& error) {
        if (error.code() != "model_not_found")
            throw;
        trace_line(std::string("Model read: ") + error.what());
        report_error("The service no longer serves " + named(model, origin) + ": every message will fail until " +
                     who_changes(origin));
        return;
    }
    trace_line("Model read: " + record_text(record));
    const std::string date = shutdown_date_of(record);
    if (!date.empty())
        report_error("The service will shut down " + named(model, origin) + " on " + date +
                     ": messages will fail from then on, unless " + who_changes(origin));
}
