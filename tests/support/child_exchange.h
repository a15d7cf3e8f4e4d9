#pragma once

#include "ignored_events.h"
#include "protocols.h"
#include "service_client.h"
#include "settings.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>
#include <exception>
#include <string>

// One exchange in a child process of the test, made as the program makes it from its settings:
// for what a process reads once a session (the desktop's proxy, the environment as a user's
// session sets it). The test's main() calls exchange_in_child() when the child's variable is set.

// The child's side: the reply goes to standard output, a failure to standard error.
inline int exchange_in_child()
{
    try {
        const Settings settings = Settings::from_environment();
        const ServiceClient client(settings);
        StopToken stop;
        IgnoredEvents events;
        const std::string reply = make_conversation(settings, client)->exchange("Bonjour", stop, events);
        std::printf("reply: %s\n", reply.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
}

struct ChildOutput {
    int exit_code = -1;  // -1 when it crashed or did not end in time
    std::string out;
    std::string err;
};

// The test's side: runs this program again with `environment`, within two minutes; through
// `wrapper` where one is given (a command that ends by running the program named last).
inline ChildOutput run_exchange_child(const QProcessEnvironment& environment, QStringList wrapper = {})
{
    QProcess child;
    child.setProcessEnvironment(environment);
    wrapper << QCoreApplication::applicationFilePath();
    child.start(wrapper.takeFirst(), wrapper);
    ChildOutput output;
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished(5000);
        return output;
    }
    output.exit_code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    output.out = child.readAllStandardOutput().toStdString();
    output.err = child.readAllStandardError().toStdString();
    return output;
}
