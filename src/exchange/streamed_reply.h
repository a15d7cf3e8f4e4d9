#pragma once

#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

// The text of one reply while the service streams it. The worker adds the pieces as they come;
// the GUI thread takes what has come since its last look. Only one update is asked for at a
// time, so a fast stream costs the GUI thread one update per pass of its event loop at most.
class StreamedReply {
public:
    explicit StreamedReply(std::uint64_t id) : id(id) {}

    // Worker: adds a piece; true when the GUI thread must be asked to show it, false when an
    // update it has not made yet will show it.
    bool add(const std::string& piece)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ += piece;
        started_ = true;
        return !std::exchange(update_asked_, true);
    }

    // Worker: some text came.
    bool started() const { return started_.load(); }

    // GUI thread: the pieces added since the last call, in one text; the next piece asks for an
    // update again.
    QString take()
    {
        std::string pieces;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            update_asked_ = false;
            pieces.swap(pending_);
        }
        return QString::fromStdString(pieces);
    }

    // Tells this reply's bubble from the others.
    const std::uint64_t id;

    // GUI thread only: the text shown, when it was last changed, and whether the reply has ended
    // (final or interrupted).
    QString shown;
    QElapsedTimer since_shown;
    bool ended = false;

private:
    std::mutex mutex_;
    std::string pending_;
    bool update_asked_ = false;
    std::atomic<bool> started_{false};
};
