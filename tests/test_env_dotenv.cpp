// The settings reader side by side with python-dotenv (Debian's python3-dotenv, the reader most
// .env files are written for): every text is read by both. They must agree, except on the rows of
// `differs_on_purpose`, where each reading is pinned down with the reason we read otherwise.

#include "env_file.h"

#include <QProcess>
#include <QtTest>

#include <nlohmann/json.hpp>

namespace {

// python-dotenv as it reads a file: UTF-8, universal newlines (CRLF and a lone CR become LF), no
// expansion of variables. One process reads every text: a line of base64 in, a line out with the
// [name, value] pairs in order; a name without `=` has null.
const char* const python_dotenv_reader = R"(
import base64, io, json, sys
from dotenv import dotenv_values
for line in sys.stdin:
    text = io.TextIOWrapper(io.BytesIO(base64.b64decode(line)), encoding="utf-8", newline=None)
    print(json.dumps(list(dotenv_values(stream=text, interpolate=False).items())), flush=True)
)";

QProcess& python_dotenv()
{
    static QProcess python;
    if (python.state() == QProcess::NotRunning) {
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(python_dotenv_reader)});
        if (!python.waitForStarted(30000))
            qFatal("python3 does not start: scripts/test installs python3-dotenv");
    }
    return python;
}

// Each setting as NAME=VALUE, in order; a name read without any value is NAME alone.
QStringList read_by_python_dotenv(const QByteArray& text)
{
    QProcess& python = python_dotenv();
    python.write(text.toBase64() + "\n");
    while (!python.canReadLine()) {
        if (!python.waitForReadyRead(30000))
            qFatal("python-dotenv gave no reading (scripts/test installs python3-dotenv): %s",
                   python.readAllStandardError().constData());
    }
    QStringList settings;
    for (const auto& pair : nlohmann::json::parse(python.readLine().toStdString())) {
        QString setting = QString::fromStdString(pair[0].get<std::string>());
        if (!pair[1].is_null())
            setting += "=" + QString::fromStdString(pair[1].get<std::string>());
        settings << setting;
    }
    return settings;
}

QStringList read_by_quorvel(const QByteArray& text)
{
    QStringList settings;
    for (const auto& [name, value] : parse_env_text(text.toStdString()))
        settings << QString::fromStdString(name + "=" + value);
    return settings;
}

}  // namespace

class TestEnvDotenv : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanupTestCase();
    void reads_as_python_dotenv_data();
    void reads_as_python_dotenv();
    void differs_on_purpose_data();
    void differs_on_purpose();
};

// python-dotenv is a Linux program here: the Windows build's tests run under Wine, which starts
// no Linux program.
void TestEnvDotenv::init()
{
#ifdef Q_OS_WIN
    QSKIP("python-dotenv runs on Linux, and a Windows program under Wine starts no Linux program");
#endif
}

void TestEnvDotenv::cleanupTestCase()
{
#ifdef Q_OS_WIN
    return;
#endif
    QProcess& python = python_dotenv();
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(30000));
}

void TestEnvDotenv::reads_as_python_dotenv_data()
{
    QTest::addColumn<QByteArray>("text");
    auto row = [](const char* name, const QByteArray& text) { QTest::newRow(name) << text; };

    row("plain", "A=1\nB=two\n");
    row("no final line end", "A=1");
    row("empty file", "");
    row("comments and blank lines", "# settings\n\n   \n  # indented\nA=1\n#B=2\n");
    row("# outside quotes", "A=1 # c\nB=x#y\nC=x\t# tab\nD= # right after =\nE=#\n");
    row("# inside quotes", "A=\"x # y\" # c\nB='x # y'\n");
    row("comment right after a closing quote", "A=\"x\"#c\nB='y'# c\n");
    row("export", "export A=1\nexport\tB=2\nexportC=3\nexport=4\n");
    row("spaces around =", "  A  =  spaced value  \nB\t=\tv\t\nC= \"q\" \n");
    row("equals in a value", "A=b=c\nB===\n");
    row("quotes inside an unquoted value", "A=a\"b\"'c'\nB=x \"y\"\n");
    row("double quotes", "A=\"x\"\nB=\" padded \"\n");
    row("escapes in double quotes", "A=\"l\\nb\\tt \\\"q\\\" \\\\ \\' \\r\"\n");
    row("other escapes in double quotes", "A=\"\\a\\b\\f\\v \\$ \\x41 \\u00e9 \\q\"\n");
    row("single quotes", "A='$x \\n \"y\" \\t'\n");
    row("escapes in single quotes", "A='it\\'s \\\\ \\n'\n");
    row("backslash before a closing quote that has no other after it", "A=\"C:\\dir\\\"\nB='x\\'\n");
    row("multi-line double quotes", "A=\"one\ntwo\n\"\nB=3\n");
    row("multi-line single quotes", "A='one\ntwo'\nB=3\n");
    row("empty values", "A=\nB=\"\"\nC=''\nD=   \nE=");
    row("crlf", "A=1\r\nB=\"two\"\r\n\r\n# c\r\nC=\"x\r\ny\"\r\n");
    row("cr line ends", "A=1\rB=2\r# c\rC=\"x\ry\"\rD='p\rq'\r");
    row("non-ascii values", "A=été ✓\nB=\"日本語\"\nC='ünï'\n");
    row("names", "A.B=z\nA-B=y\n1A=x\n_a=w\nlower=v\n");
    row("a name given twice: the last line wins", "A=1\nB=x\nA=2\nB=\n");
    row("no expansion", "A=${HOME}\nB=\"$HOME\"\nC='${X:-y}'\n");
    row("unclosed double quote drops its line only", "A=1\nB=\"open\nC=2\n");
    row("unclosed single quote drops its line only", "A=1\nB='open\nC=2\n");
    row("text after a closing quote drops the line", "A=\"x\" y\nB='z' w\nC=3\n");
    row("malformed lines", "=nothing\nA B=space\n no equals here\nGOOD=yes\n");
}

void TestEnvDotenv::reads_as_python_dotenv()
{
    QFETCH(QByteArray, text);
    QCOMPARE(read_by_quorvel(text), read_by_python_dotenv(text));
}

void TestEnvDotenv::differs_on_purpose_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("ours");
    QTest::addColumn<QStringList>("python_dotenv");

    // Some editors on Windows write a byte-order mark; it is not part of the first name.
    QTest::newRow("leading byte-order mark")
        << QByteArray("\xEF\xBB\xBF" "A=1\n") << QStringList{"A=1"} << QStringList{"\xEF\xBB\xBF" "A=1"};
    // An environment variable always has a value: a line without `=` sets nothing.
    QTest::newRow("a name without =")
        << QByteArray("A\nexport B\nC=3\n") << QStringList{"C=3"} << QStringList{"A", "B", "C=3"};
    // A name is ASCII letters, digits, `_`, `.` and `-`; python-dotenv takes any run of characters
    // but blanks, `=` and `#`, and a name in single quotes.
    QTest::newRow("other characters in a name")
        << QByteArray("A$B=1\nA/B=2\n\xC3\x89=3\n'Q'=4\nGOOD=5\n") << QStringList{"GOOD=5"}
        << QStringList{"A$B=1", "A/B=2", "\xC3\x89=3", "Q=4", "GOOD=5"};
    // `\\` is an escaped backslash; python-dotenv's pattern takes the `\"` after it for an escaped
    // quote and runs on to the next quote, losing both lines.
    QTest::newRow("escaped backslash before the closing quote")
        << QByteArray("A=\"a\\\\\"\nB=\"b\"\n") << QStringList{"A=a\\", "B=b"} << QStringList{};
    // An unclosed quote drops its own line only; python-dotenv pairs it with the next line's
    // opening quote and drops both lines.
    QTest::newRow("unclosed quote before a quoted value")
        << QByteArray("A=\"open\nB=\"two\"\nC=3\n") << QStringList{"B=two", "C=3"} << QStringList{"C=3"};
}

void TestEnvDotenv::differs_on_purpose()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, ours);
    QFETCH(QStringList, python_dotenv);
    QCOMPARE(read_by_quorvel(text), ours);
    QCOMPARE(read_by_python_dotenv(text), python_dotenv);
}

QTEST_APPLESS_MAIN(TestEnvDotenv)
#include "test_env_dotenv.moc"
