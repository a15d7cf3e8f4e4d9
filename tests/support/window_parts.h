#pragma once

#include "chat_window.h"
#include "clickable_label.h"
#include "support_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtGlobal>

// The parts of the windows that tests and benchmarks drive and read, found by their object
// names as any tool from outside would find them.

template <typename Part>
Part* named_part(const QObject& window, const char* name)
{
    Part* part = window.findChild<Part*>(QLatin1String(name));
    if (!part)
        qFatal("the window has no part named %s", name);
    return part;
}

struct ChatWindowParts {
    explicit ChatWindowParts(const ChatWindow& window)
        : avatar_label(named_part<QLabel>(window, "avatar_label")),
          chat_area(named_part<QScrollArea>(window, "chat_area")),
          chat_container(named_part<QWidget>(window, "chat_container")),
          chat_layout(named_part<QVBoxLayout>(window, "chat_layout")),
          input_field(named_part<QTextEdit>(window, "input_field")),
          send_button(named_part<QPushButton>(window, "send_button")),
          support_icon(named_part<ClickableLabel>(window, "support_icon")),
          update_icon(named_part<ClickableLabel>(window, "update_icon")),
          progress_bar(named_part<QProgressBar>(window, "progress_bar")),
          assistant_label(named_part<QLabel>(window, "assistant_label")),
          developed_by_label(named_part<QLabel>(window, "developed_by_label")),
          version_label(named_part<QLabel>(window, "version_label"))
    {
    }

    QLabel* avatar_label;
    QScrollArea* chat_area;
    QWidget* chat_container;
    QVBoxLayout* chat_layout;
    QTextEdit* input_field;
    QPushButton* send_button;
    ClickableLabel* support_icon;
    ClickableLabel* update_icon;
    QProgressBar* progress_bar;
    QLabel* assistant_label;
    QLabel* developed_by_label;
    QLabel* version_label;
};

struct SupportWindowParts {
    explicit SupportWindowParts(const SupportWindow& form)
        : name_input(named_part<QLineEdit>(form, "name_input")),
          email_input(named_part<QLineEdit>(form, "email_input")),
          message_input(named_part<QTextEdit>(form, "message_input"))
    {
    }

    QLineEdit* name_input;
    QLineEdit* email_input;
    QTextEdit* message_input;
};

inline ChatWindowParts parts(const ChatWindow& window)
{
    return ChatWindowParts(window);
}

inline SupportWindowParts parts(const SupportWindow& form)
{
    return SupportWindowParts(form);
}
