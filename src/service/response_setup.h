#pragma once

#include <string>

// What a response is asked with besides the user's text: the maker's prompt stored on the
// service, a model, or both. Empty members are not sent; a model or instructions sent with a
// prompt override the prompt's own.
struct ResponseSetup {
    std::string model;
    std::string instructions;
    std::string prompt_id;
    std::string prompt_version;  // the prompt's current version when empty
};
