#include "fake_webhook.h"

FakeWebhook::FakeWebhook(int port)
{
    route("POST", R"(/trigger/.*)", [this](const httplib::Request&, httplib::Response& response) {
            std::chrono::milliseconds delay;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            delay = delay_;
            response.status = status_;
        }
        if (delay.count() > 0)
            pause(delay);
        response.set_content("Congratulations! You've fired the support_quorvel event", "text/plain");
    });
    start(port);
}

FakeWebhook::~FakeWebhook()
{
    stop();
}

void FakeWebhook::set_status(int status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
}

void FakeWebhook::set_delay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay;
}
