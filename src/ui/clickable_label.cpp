#include "clickable_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>

namespace {

// What assistive technology sees of a clickable label: a button with a Press action.
class ClickableLabelInterface : public QAccessibleWidget {
public:
    explicit ClickableLabelInterface(ClickableLabel* label) : QAccessibleWidget(label, QAccessible::Button)
    {
    }

    QStringList actionNames() const override
    {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }

    // The action may open a modal form; run it from the event loop, so that the screen reader's
    // request is answered at once instead of waiting for the form to close.
    void doAction(const QString& action) override
    {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        auto* label = static_cast<ClickableLabel*>(widget());
        QMetaObject::invokeMethod(label, &ClickableLabel::activate, Qt::QueuedConnection);
    }

    QStringList keyBindingsForAction(const QString& action) const override
    {
        if (action == pressAction())
            return {QStringLiteral("Space"), QStringLiteral("Return")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }
};

QAccessibleInterface* clickable_label_interface(const QString& class_name, QObject* object)
{
    if (class_name == QLatin1String("ClickableLabel"))
        return new ClickableLabelInterface(static_cast<ClickableLabel*>(object));
    return nullptr;
}

bool is_activation_key(const QKeyEvent* event)
{
    if (event->isAutoRepeat() || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    return event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

}  // namespace

ClickableLabel::ClickableLabel(QWidget* parent) : QLabel(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Installing the same factory again does nothing.
    QAccessible::installFactory(clickable_label_interface);
}

void ClickableLabel::activate()
{
    emit activated();
}

void ClickableLabel::mousePressEvent(QMouseEvent* event)
{
    emit pressed(event);
    event->accept();
}

void ClickableLabel::keyPressEvent(QKeyEvent* event)
{
    if (!is_activation_key(event)) {
        QLabel::keyPressEvent(event);
        return;
    }
    event->accept();
    activate();
}
