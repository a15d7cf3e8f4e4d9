#pragma once

#include "fake_http_server.h"

// A stand-in for the IFTTT Webhooks service: takes any POST under /trigger/ and answers it with
// a scripted status, after a scripted delay.
class FakeWebhook : public FakeHttpServer {
public:
    explicit FakeWebhook(int port = 0);
    ~FakeWebhook() override;

    void set_status(int status);
    void set_delay(std::chrono::milliseconds delay);

private:
    int status_ = 200;
    std::chrono::milliseconds delay_{0};
};
