#include "accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QProgressBar>
#include <QVector>
#include <QWidget>

#include <algorithm>

namespace {

const char* const decoration_property = "accessibility_decoration";
const char* const busy_indicator_property = "accessibility_busy_indicator";
const char* const notification_property = "accessibility_notification";

// A screen reader reads a notification a moment after it is shown; the newest few stay for one
// that is slow to read them, older ones go.
constexpr int kept_notifications = 8;

void notify_assistive_technology(QAccessibleEvent* event)
{
    // With no screen reader listening, Qt would only build and keep a description of the object.
    if (QAccessible::isActive())
        QAccessible::updateAccessibility(event);
}

bool is_decoration(const QObject* object)
{
    return object && object->property(decoration_property).toBool();
}

bool has_decoration(const QWidget* container)
{
    const QObjectList& children = container->children();
    return std::any_of(children.begin(), children.end(), is_decoration);
}

// A plain container as Qt describes it, without the children marked as decorations.
class ContainerInterface : public QAccessibleWidget {
public:
    explicit ContainerInterface(QWidget* widget) : QAccessibleWidget(widget)
    {
    }

    int childCount() const override
    {
        return static_cast<int>(listed_children().size());
    }

    QAccessibleInterface* child(int index) const override
    {
        const QVector<QAccessibleInterface*> children = listed_children();
        return index >= 0 && index < children.size() ? children[index] : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return listed_children().indexOf(const_cast<QAccessibleInterface*>(child));
    }

private:
    QVector<QAccessibleInterface*> listed_children() const
    {
        QVector<QAccessibleInterface*> children;
        for (int i = 0; i < QAccessibleWidget::childCount(); ++i) {
            QAccessibleInterface* child = QAccessibleWidget::child(i);
            if (child && !is_decoration(child->object()))
                children.push_back(child);
        }
        return children;
    }
};

// An indeterminate progress bar says nothing through its value; its state says that the program
// is working.
class BusyIndicatorInterface : public QAccessibleWidget {
public:
    explicit BusyIndicatorInterface(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ProgressBar)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = widget()->isVisible();
        return state;
    }
};

QAccessibleInterface* program_interfaces(const QString& class_name, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // Only containers that hold a decoration: Qt's own description serves every other one, and
    // knows better than a factory of ours whether a widget is being destroyed.
    if (class_name == QLatin1String("QWidget") && has_decoration(widget))
        return new ContainerInterface(widget);
    if (class_name == QLatin1String("QProgressBar") && widget->property(busy_indicator_property).toBool())
        return new BusyIndicatorInterface(widget);
    // The role is what makes a screen reader speak a notification when it is shown.
    if (class_name == QLatin1String("QWidget") && widget->property(notification_property).toBool())
        return new QAccessibleWidget(widget, QAccessible::Notification);
    return nullptr;
}

void install_program_interfaces()
{
    // Installing the same factory again does nothing.
    QAccessible::installFactory(program_interfaces);
}

// Sends the busy state's change when the indicator is shown or hidden.
class BusyStateNotifier : public QObject {
public:
    explicit BusyStateNotifier(QProgressBar* indicator) : QObject(indicator)
    {
        indicator->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            QAccessible::State changed;
            changed.busy = true;
            QAccessibleStateChangeEvent notice(watched, changed);
            notify_assistive_technology(&notice);
        }
        return false;
    }
};

void drop_old_notifications(QWidget* window)
{
    QList<QWidget*> notifications;
    for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->property(notification_property).toBool())
            notifications.push_back(child);
    // Children are listed in the order they came.
    for (int i = 0; i < notifications.size() - kept_notifications; ++i)
        delete notifications[i];
}

}  // namespace

void hide_from_assistive_technology(QWidget* decoration)
{
    install_program_interfaces();
    decoration->setProperty(decoration_property, true);
}

void expose_as_busy_indicator(QProgressBar* indicator, const QString& name)
{
    install_program_interfaces();
    indicator->setProperty(busy_indicator_property, true);
    indicator->setAccessibleName(name);
    new BusyStateNotifier(indicator);
}

void announce_new_text(QWidget* text)
{
    // Qt sends no notice of its own when a widget joins the tree; on the Linux accessibility bus
    // this one becomes "children-changed:add" on the text's container, carrying the text.
    QAccessibleEvent notice(text, QAccessible::ObjectCreated);
    notify_assistive_technology(&notice);
}

void announce(QWidget* window, const QString& text)
{
    install_program_interfaces();
    // A notification of its own for each text: a screen reader that reads one late still finds
    // its own text, never the next one's.
    auto* notification = new QWidget(window);
    // Marked before anything describes it, as Qt keeps the first description of a widget.
    notification->setProperty(notification_property, true);
    notification->setAccessibleName(text);
    // Never drawn, nor shown with the window: only its showing is told, once, here.
    notification->hide();
    QAccessibleEvent shown(notification, QAccessible::ObjectShow);
    notify_assistive_technology(&shown);
    drop_old_notifications(window);
}
