#pragma once

#include "stop_token.h"

#include <string>

class ServiceClient;

// Where the model of the responses comes from, which says who can change it.
enum class ModelOrigin { zelmo, users_setting };

// Asks the service about `model` before any message needs it, and writes one line on standard
// error when a message would fail on it, or will once the service shuts the model down: the
// model is gone (404 "model_not_found"), or has a `shutdown_date`. Each line names the model
// and what changes it. Throws ServiceError when the service did not say.
void check_model(const ServiceClient& client, const std::string& model, ModelOrigin origin, const StopToken& stop);
