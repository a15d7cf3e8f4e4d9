#pragma once

#include "chat_window.h"
#include "event_passes.h"
#include "fake_assistant_service.h"
#include "http2_server.h"
#include "output_capture.h"
#include "service_client.h"
#include "test_certificates.h"
#include "test_windows.h"
#include "widget_probe.h"
#include "window_parts.h"

#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <memory>
#include <optional>

// The wire between the program and the fake service: HTTP/1.1 in the clear, or HTTP/2 over TLS as
// the hosted service speaks it.
enum class Wire { http1, http2 };
Q_DECLARE_METATYPE(Wire)

// The HTTP/2 server that stands in front of the fake service, and what it does to requests.
struct Http2Front {
    Http2Server::Script script = {};
    Http2Server::Announced announced = {};
};

// One window talking to one fake assistant service, with the process's output captured.
struct ExchangeFixture {
    static constexpr const char* fake_key = "sk-test-EXCHANGE-0123456789-distinctive";

    FakeAssistantService service;
    // Over HTTP/2, the client trusts the front's certificate through the CA that SSL_CERT_FILE names.
    std::unique_ptr<Http2Server> front;
    ServiceClient client;
    std::unique_ptr<TrackedConversation> conversation;
    std::unique_ptr<ChatWindow> window;
    std::unique_ptr<OutputCapture> capture = std::make_unique<OutputCapture>();

    // The client retries after 10 ms, then 20 ms, and gives up on a silent connection after a
    // few seconds (a stall limit of 1 s, which libcurl measures as an average). Without a model
    // the window speaks the Assistants protocol and polls every 20 ms; with one, the Responses
    // protocol.
    explicit ExchangeFixture(const std::string& model = {}, const std::string& instructions = {},
                             Wire wire = Wire::http1)
        : ExchangeFixture(model, instructions, wire == Wire::http2 ? std::optional<Http2Front>(Http2Front{}) : std::nullopt)
    {
    }

    ExchangeFixture(const std::string& model, const std::string& instructions, std::optional<Http2Front> http2)
        : front(http2 ? std::make_unique<Http2Server>(service.root_url(), http2->script, http2->announced) : nullptr),
          client(fake_key, front ? front->root_url() + "/v1" : service.base_url(),
                 front ? ca_file_from_ssl_cert_file() : std::string())
    {
        client.set_retry_policy({2, std::chrono::milliseconds(10), std::chrono::milliseconds(100),
                                 std::chrono::milliseconds(60000)});
        HttpLimits limits;
        limits.stall = std::chrono::seconds(1);
        client.set_limits(limits);
        conversation = test_conversation(client, model, instructions);
        open_window();
    }

    // Speaks through `other` from now on, in a window of its own.
    void use_conversation(std::unique_ptr<Conversation> other)
    {
        window.reset();
        conversation = std::make_unique<TrackedConversation>(std::move(other));
        open_window();
    }

    void open_window()
    {
        window = std::make_unique<ChatWindow>(*conversation);
        window->show();
    }

    void send(const QString& text)
    {
        parts(*window).input_field->setPlainText(text);
        QTest::mouseClick(parts(*window).send_button, Qt::LeftButton);
    }

    // Waits until the exchange of every message the window shows as sent has ended, then until
    // the window has applied what their workers told it: the window applies a few milliseconds'
    // worth per pass of the event loop, and a streamed reply's growth waits for its next frame,
    // so it has settled once what it shows stays the same over a frame and many passes.
    // "What it shows" is each bubble's whole text: a long reply's label holds only its start,
    // which stays the same when the mark of an interruption is added at its end.
    bool settle()
    {
        const int sent = messages_sent();
        const bool ended = QTest::qWaitFor([this, sent] { return conversation->ended() == sent; }, 30000);
        const auto shown = [this] {
            QStringList texts;
            for (const ShownBubble& bubble : shown_bubbles(parts(*window).chat_layout))
                texts << bubble_full_text(bubble.text);
            return texts << QString::number(parts(*window).progress_bar->isHidden());
        };
        for (QStringList before = shown();; ) {
            let_a_frame_and_passes_go();
            const QStringList after = shown();
            if (after == before)
                break;
            before = after;
        }
        return ended;
    }

    // The messages the window shows as sent: each started one exchange.
    int messages_sent() const
    {
        int sent = 0;
        for (const ShownBubble& bubble : shown_bubbles(parts(*window).chat_layout))
            sent += !bubble.from_assistant;
        return sent;
    }

    // Ends the capture; the key must be absent from everything written.
    OutputCapture::Text output()
    {
        OutputCapture::Text text = capture->finish();
        if (text.out.find(fake_key) != std::string::npos || text.err.find(fake_key) != std::string::npos)
            qFatal("the API key was written to the output");
        return text;
    }
};

// Standard error holds one report containing `report`, or nothing when it is empty.
inline void check_report(const std::string& err, const QString& report)
{
    if (report.isEmpty()) {
        QCOMPARE(QString::fromStdString(err), QString());
    } else {
        QCOMPARE(lines_of(err).size(), size_t(1));
        QVERIFY2(QString::fromStdString(err).contains(report), err.c_str());
    }
}

// The last trace line starts with `last_line` (none at all when it is empty), and standard error
// holds one report containing `report`, or nothing when it is empty.
inline void check_trace_ending(const OutputCapture::Text& output, const QString& last_line, const QString& report)
{
    const auto lines = lines_of(output.out);
    QCOMPARE(lines.empty() ? QString() : QString::fromStdString(lines.back()).left(last_line.size()), last_line);
    check_report(output.err, report);
}
