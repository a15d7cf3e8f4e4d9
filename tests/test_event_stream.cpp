// The event-stream reader: every stream of the table gives the same events however its bytes
// are cut into pieces.

#include "server_sent_events.h"

#include <QtTest>

namespace {

using Events = std::vector<ServerSentEvent>;

QString shown(const Events& events)
{
    QStringList parts;
    for (const ServerSentEvent& event : events)
        parts << QString::fromStdString(event.event) + "=" + QString::fromStdString(event.data);
    return parts.join(" | ");
}

Events read_in_pieces(const std::string& stream, const std::vector<size_t>& cuts)
{
    ServerSentEventReader reader;
    Events events;
    size_t from = 0;
    for (size_t to : cuts) {
        for (ServerSentEvent& event : reader.feed(stream.data() + from, to - from))
            events.push_back(std::move(event));
        from = to;
    }
    for (ServerSentEvent& event : reader.feed(stream.data() + from, stream.size() - from))
        events.push_back(std::move(event));
    return events;
}

}  // namespace

class TestEventStream : public QObject {
    Q_OBJECT
private slots:
    void same_events_however_cut_data();
    void same_events_however_cut();
    void line_past_the_cap_is_refused();
};

void TestEventStream::same_events_however_cut_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("events");

    QTest::newRow("LF") << QByteArray("event: a\ndata: 1\n\ndata: 2\n\n") << "a=1 | =2";
    QTest::newRow("CRLF") << QByteArray("event: a\r\ndata: 1\r\n\r\ndata: 2\r\n\r\n") << "a=1 | =2";
    QTest::newRow("CR") << QByteArray("event: a\rdata: 1\r\rdata: 2\r\r") << "a=1 | =2";
    QTest::newRow("mixed line ends") << QByteArray("data: 1\r\n\rdata: 2\n\r\n") << "=1 | =2";
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF" "data: 1\n\n") << "=1";
    QTest::newRow("comments and other fields")
        << QByteArray(": keep-alive\nid: 7\nretry: 10\ndata: 1\n: again\n\n") << "=1";
    QTest::newRow("multi-line data") << QByteArray("data: a\ndata:b\ndata\n\n") << "=a\nb\n";
    QTest::newRow("no space after the colon") << QByteArray("event:x\ndata:1\n\n") << "x=1";
    QTest::newRow("event without data is not dispatched") << QByteArray("event: a\n\ndata: 1\n\n") << "=1";
    QTest::newRow("unfinished event at the end") << QByteArray("data: 1\n\ndata: 2\n") << "=1";
    QTest::newRow("empty stream") << QByteArray() << "";
}

void TestEventStream::same_events_however_cut()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, events);
    const std::string bytes = stream.toStdString();

    QCOMPARE(shown(read_in_pieces(bytes, {})), events);
    for (size_t cut = 1; cut < bytes.size(); ++cut)
        QCOMPARE(shown(read_in_pieces(bytes, {cut})), events);
    std::vector<size_t> every_byte;
    for (size_t cut = 1; cut < bytes.size(); ++cut)
        every_byte.push_back(cut);
    QCOMPARE(shown(read_in_pieces(bytes, every_byte)), events);
}

void TestEventStream::line_past_the_cap_is_refused()
{
    ServerSentEventReader reader;
    const std::string piece(1024 * 1024, 'x');
    bool refused = false;
    try {
        for (size_t fed = 0; fed <= ServerSentEventReader::max_line_bytes; fed += piece.size())
            reader.feed(piece.data(), piece.size());
    } catch (const EventStreamTooLarge&) {
        refused = true;
    }
    QVERIFY(refused);
}

QTEST_APPLESS_MAIN(TestEventStream)
#include "test_event_stream.moc"
