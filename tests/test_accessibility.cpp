#include "accessibility.h"
#include "chat_window.h"
#include "clickable_label.h"
#include "desktop_test_main.h"
#include "exchange_fixture.h"
#include "support_window.h"
#include "test_windows.h"
#include "widget_probe.h"
#include "window_parts.h"

#include <QAccessible>
#include <QFormLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QtTest>

#include <vector>

// What a screen reader learns of the windows, read through Qt's own accessibility interfaces.

namespace {

// The notices the program sent, as far as a test needs them.
struct Notice {
    QAccessible::Event type;
    QObject* object;
    bool busy_changed;
};
std::vector<Notice> notices;

void record_notice(QAccessibleEvent* event)
{
    const bool busy_changed = event->type() == QAccessible::StateChanged &&
                              static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().busy;
    notices.push_back({event->type(), event->object(), busy_changed});
}

int count_notices(QAccessible::Event type, const QObject* object)
{
    int count = 0;
    for (const Notice& notice : notices)
        count += notice.type == type && notice.object == object;
    return count;
}

QAccessibleInterface* described(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

QStringList action_names(QAccessibleInterface* item)
{
    return item->actionInterface() ? item->actionInterface()->actionNames() : QStringList();
}

// Every object below `item` in the accessibility tree, depth first.
void collect_descendants(QAccessibleInterface* item, QVector<QAccessibleInterface*>& found)
{
    for (int i = 0; i < item->childCount(); ++i) {
        QAccessibleInterface* child = item->child(i);
        found.push_back(child);
        collect_descendants(child, found);
    }
}

QVector<QAccessibleInterface*> with_role(QWidget* window, QAccessible::Role role)
{
    QVector<QAccessibleInterface*> all;
    collect_descendants(described(window), all);
    QVector<QAccessibleInterface*> matching;
    for (QAccessibleInterface* item : all)
        if (item->role() == role)
            matching.push_back(item);
    return matching;
}

}  // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void controls_are_described_data();
    void controls_are_described();
    void icon_tooltips_say_their_names();
    void bubble_avatars_are_left_out_and_speakers_named();
    void busy_indicator_is_busy_while_shown();
    void new_reply_joins_the_tree();
    void each_reply_is_spoken_once_whole_data();
    void each_reply_is_spoken_once_whole();
    void support_form_fields_are_named_by_their_labels();

private:
    std::unique_ptr<OfflineWindow> offline_;
    ChatWindow* window_ = nullptr;
};

void TestAccessibility::initTestCase()
{
    // Under X, Qt's bridge turns on once it has heard from the accessibility bus that a screen
    // reader runs.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QVERIFY2(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000), "no screen reader on the bus");
}

void TestAccessibility::init()
{
    notices.clear();
    // While a screen reader listens, Qt hands every notice to this handler instead of it.
    QAccessible::installUpdateHandler(record_notice);
    offline_ = std::make_unique<OfflineWindow>();
    window_ = &offline_->window;
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
}

void TestAccessibility::cleanup()
{
    offline_.reset();
    window_ = nullptr;
    QAccessible::installUpdateHandler(nullptr);
}

void TestAccessibility::controls_are_described_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("pressable");
    QTest::addColumn<bool>("focusable");

    QTest::newRow("support icon") << "support_icon" << int(QAccessible::Button) << "Contacter le support" << true << true;
    QTest::newRow("update icon") << "update_icon" << int(QAccessible::Button) << "Rechercher une mise à jour" << true
                                 << true;
    QTest::newRow("input field") << "input_field" << int(QAccessible::EditableText) << "Votre message" << false << true;
    QTest::newRow("send button") << "send_button" << int(QAccessible::Button) << "Envoyer" << true << true;
    QTest::newRow("conversation") << "chat_area" << int(QAccessible::Client) << "Conversation" << false << true;
    QTest::newRow("header avatar") << "avatar_label" << int(QAccessible::Graphic) << "Zelmo" << false << false;
    QTest::newRow("busy indicator") << "progress_bar" << int(QAccessible::ProgressBar) << "Zelmo réfléchit…" << false
                                    << false;
}

void TestAccessibility::controls_are_described()
{
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(bool, pressable);
    QFETCH(bool, focusable);

    const QHash<QString, QWidget*> controls{
        {"support_icon", parts(*window_).support_icon}, {"update_icon", parts(*window_).update_icon},
        {"input_field", parts(*window_).input_field},   {"send_button", parts(*window_).send_button},
        {"chat_area", parts(*window_).chat_area},       {"avatar_label", parts(*window_).avatar_label},
        {"progress_bar", parts(*window_).progress_bar},
    };
    QAccessibleInterface* item = described(controls.value(control));
    QVERIFY(item);
    QCOMPARE(int(item->role()), role);
    QCOMPARE(item->text(QAccessible::Name), name);
    QCOMPARE(action_names(item).contains(QAccessibleActionInterface::pressAction()), pressable);
    QCOMPARE(bool(item->state().focusable), focusable);
}

void TestAccessibility::icon_tooltips_say_their_names()
{
    for (ClickableLabel* icon : {parts(*window_).support_icon, parts(*window_).update_icon}) {
        QVERIFY(!icon->toolTip().isEmpty());
        QCOMPARE(icon->toolTip(), described(icon)->text(QAccessible::Name));
    }
}

void TestAccessibility::bubble_avatars_are_left_out_and_speakers_named()
{
    window_->add_user_message("Bonjour");
    window_->add_assistant_message("Bonjour ! Que puis-je pour vous ?");
    window_->add_user_message("Rien, merci");

    // The window shows four images (header avatar and three bubble avatars); a screen reader
    // meets only the header's, by its name.
    const auto images = with_role(window_, QAccessible::Graphic);
    QCOMPARE(images.size(), 1);
    QCOMPARE(images[0]->text(QAccessible::Name), QString("Zelmo"));

    QStringList spoken;
    for (QAccessibleInterface* text : with_role(window_, QAccessible::StaticText))
        if (!text->text(QAccessible::Description).isEmpty())
            spoken << text->text(QAccessible::Description) + ": " + text->text(QAccessible::Name);
    QCOMPARE(spoken, QStringList({"Vous: Bonjour", "Zelmo: Bonjour ! Que puis-je pour vous ?", "Vous: Rien, merci"}));
}

// Qt passes notices on only where a screen reader could hear them: off screen it drops them, and
// the tests that count them run on the real desktop instead.
#define SKIP_WITHOUT_ACCESSIBILITY_BRIDGE()                                                                   \
    if (!QAccessible::isActive())                                                                            \
    QSKIP("this platform has no accessibility bridge: run under X (tests/desktop/test_screen_reader_notices.py)")

void TestAccessibility::busy_indicator_is_busy_while_shown()
{
    QProgressBar* indicator = parts(*window_).progress_bar;
    QVERIFY(!described(indicator)->state().busy);

    window_->show_loading_animation();
    QVERIFY(described(indicator)->state().busy);
    window_->hide_loading_animation();
    QVERIFY(!described(indicator)->state().busy);

    SKIP_WITHOUT_ACCESSIBILITY_BRIDGE();
    int busy_notices = 0;
    for (const Notice& notice : notices)
        busy_notices += notice.object == indicator && notice.busy_changed;
    QCOMPARE(busy_notices, 2);  // shown, then hidden
}

void TestAccessibility::new_reply_joins_the_tree()
{
    ExchangeFixture fixture;
    fixture.service.set_reply_maker([](const std::string&) { return std::string("Voici ma réponse."); });
    fixture.send("Une question");
    QVERIFY(fixture.settle());
    fixture.output();

    const auto bubbles = shown_bubbles(parts(*fixture.window).chat_layout);
    QCOMPARE(bubbles.size(), 2);
    QAccessibleInterface* reply = described(bubbles[1].text);
    QCOMPARE(reply->text(QAccessible::Name), QString("Voici ma réponse."));
    // It is reachable from the window, so that a screen reader can read it where it is.
    QVERIFY(with_role(fixture.window.get(), QAccessible::StaticText).contains(reply));
    // The reply is announced once, the user's own message is not.
    SKIP_WITHOUT_ACCESSIBILITY_BRIDGE();
    QCOMPARE(count_notices(QAccessible::ObjectCreated, bubbles[1].text), 1);
    QCOMPARE(count_notices(QAccessible::ObjectCreated, bubbles[0].text), 0);
}

void TestAccessibility::each_reply_is_spoken_once_whole_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("spoken");

    const QString reply = "Voici ma réponse,\nsur deux lignes.";
    const QString refusal = "Refus : Je ne peux pas vous aider avec cette demande.";
    QTest::newRow("reply") << "" << "Une question" << reply;
    QTest::newRow("refusal") << "" << "Refuse ceci" << refusal;
    QTest::newRow("streamed reply") << "demo" << "Une question" << reply;
    QTest::newRow("streamed refusal") << "demo" << "Refuse ceci" << refusal;
    QTest::newRow("reply cut short") << "demo" << "Tronque ceci"
                                     << reply + "\n[réponse tronquée : limite de longueur]";
}

// The start of the work and the whole reply are told as notifications, which a screen reader
// speaks without the focus moving: the focus stays in the input field, where the user types the
// next message. Nothing of them is drawn.
void TestAccessibility::each_reply_is_spoken_once_whole()
{
    QFETCH(QString, model);
    QFETCH(QString, message);
    QFETCH(QString, spoken);

    ExchangeFixture fixture(model.toStdString());
    fixture.service.set_reply_maker([](const std::string&) { return std::string("Voici ma réponse,\nsur deux lignes."); });
    ChatWindow* window = fixture.window.get();
    QVERIFY(QTest::qWaitForWindowActive(window));
    parts(*window).input_field->setPlainText(message);
    QTest::keyClick(parts(*window).input_field, Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(fixture.settle());
    fixture.output();

    const auto notifications = with_role(window, QAccessible::Notification);
    QStringList said;
    for (QAccessibleInterface* notification : notifications) {
        said << notification->text(QAccessible::Name);
        QVERIFY(notification->state().invisible);
    }
    QCOMPARE(said, QStringList({"Zelmo réfléchit…", spoken}));
    QCOMPARE(QApplication::focusWidget(), parts(*window).input_field);
}

void TestAccessibility::support_form_fields_are_named_by_their_labels()
{
    SupportWindow form(WebhookSettings(), window_);
    auto* rows = form.findChild<QFormLayout*>();
    QVERIFY(rows);
    QCOMPARE(rows->rowCount(), 3);
    for (int row = 0; row < rows->rowCount(); ++row) {
        auto* label = qobject_cast<QLabel*>(rows->itemAt(row, QFormLayout::LabelRole)->widget());
        QWidget* field = rows->itemAt(row, QFormLayout::FieldRole)->widget();
        QCOMPARE(label->buddy(), field);
        QAccessibleInterface* item = described(field);
        QCOMPARE(item->role(), QAccessible::EditableText);
        QCOMPARE(item->text(QAccessible::Name), label->text());
    }
    QCOMPARE(described(form.findChild<QPushButton*>("send_button"))->text(QAccessible::Name), QString("Envoyer"));
}

QUORVEL_TEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
