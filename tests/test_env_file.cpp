#include "env_file.h"
#include "output_capture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

class TestEnvFile : public QObject {
    Q_OBJECT
private slots:
    void parses_the_usual_forms_data();
    void parses_the_usual_forms();
    void set_variables_keep_their_value();
    void last_line_wins_within_one_file_only();
    void unusable_files_change_nothing_data();
    void unusable_files_change_nothing();
};

void TestEnvFile::parses_the_usual_forms_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected");  // NAME=VALUE, in order

    QTest::newRow("plain") << QByteArray("A=1\nB=two\n") << QStringList{"A=1", "B=two"};
    QTest::newRow("no final line end") << QByteArray("A=1") << QStringList{"A=1"};
    QTest::newRow("comments and blanks")
        << QByteArray("# settings\n\n  \nA=1 # trailing\nB=x#y\n") << QStringList{"A=1", "B=x#y"};
    QTest::newRow("export prefix") << QByteArray("export A=1\nexport  B = 2\n") << QStringList{"A=1", "B=2"};
    QTest::newRow("spaces around") << QByteArray("  A =  spaced value  \n") << QStringList{"A=spaced value"};
    QTest::newRow("double quotes")
        << QByteArray("A=\"x # not a comment\"\nB=\"line\\nbreak \\\"q\\\" \\\\\"\n")
        << QStringList{"A=x # not a comment", "B=line\nbreak \"q\" \\"};
    QTest::newRow("double quotes over lines") << QByteArray("A=\"one\ntwo\"\nB=3\n") << QStringList{"A=one\ntwo", "B=3"};
    QTest::newRow("single quotes literal") << QByteArray("A='$x \\n \"y\"' # c\n") << QStringList{"A=$x \\n \"y\""};
    QTest::newRow("empty values") << QByteArray("A=\nB=\"\"\nC=''\n") << QStringList{"A=", "B=", "C="};
    QTest::newRow("crlf") << QByteArray("A=1\r\nB=\"two\"\r\n\r\nC=3\r\n") << QStringList{"A=1", "B=two", "C=3"};
    QTest::newRow("utf8 bom") << QByteArray("\xEF\xBB\xBFOPENAI_API_KEY=k\n") << QStringList{"OPENAI_API_KEY=k"};
    QTest::newRow("utf8 value") << QByteArray("A=été ✓\n") << QStringList{QString::fromUtf8("A=été ✓")};
    QTest::newRow("equals in value") << QByteArray("A=b=c\n") << QStringList{"A=b=c"};
    QTest::newRow("malformed lines skipped")
        << QByteArray("no equals\n=nothing\nA B=space\nA$B=dollar\n\xC3\x89=accent\nGOOD=yes\n")
        << QStringList{"GOOD=yes"};
    QTest::newRow("names") << QByteArray("A.B=z\nA-B=y\n1A=x\n_a=w\n")
                           << QStringList{"A.B=z", "A-B=y", "1A=x", "_a=w"};
    QTest::newRow("last line of a name wins")
        << QByteArray("A=1\nB=x\nA=2\n") << QStringList{"A=2", "B=x"};
    QTest::newRow("unclosed double quote drops its line only")
        << QByteArray("A=1\nB=\"open\nC=2\n") << QStringList{"A=1", "C=2"};
    QTest::newRow("unclosed single quote drops its line only")
        << QByteArray("A=1\nB='open\nC=2\n") << QStringList{"A=1", "C=2"};
    QTest::newRow("unclosed quote before a quoted value")
        << QByteArray("A=\"open\nB=\"two\"\nC=3\n") << QStringList{"B=two", "C=3"};
    QTest::newRow("text after a closing quote drops the line")
        << QByteArray("A=\"x\" y\nB='z' w\nC=3\n") << QStringList{"C=3"};
    QTest::newRow("comment right after a closing quote")
        << QByteArray("A=\"x\"#c\nB='y'# c\n") << QStringList{"A=x", "B=y"};
    QTest::newRow("cr line ends")
        << QByteArray("A=1\rB=2\r# c\rC=\"x\ry\"\r") << QStringList{"A=1", "B=2", "C=x\ny"};
    QTest::newRow("escapes in single quotes") << QByteArray("A='it\\'s \\\\ \\n'\n")
                                              << QStringList{"A=it's \\ \\n"};
    QTest::newRow("other escapes in double quotes")
        << QByteArray("A=\"\\a\\b\\f\\v\\'\\$\"\n") << QStringList{"A=\a\b\f\v'\\$"};
    QTest::newRow("backslash before the only closing quote")
        << QByteArray("A=\"C:\\dir\\\" # c\nB='x\\'\n") << QStringList{"A=C:\\dir\\", "B=x\\"};
    QTest::newRow("escaped backslash before the closing quote")
        << QByteArray("A=\"a\\\\\"\nB=\"b\"\n") << QStringList{"A=a\\", "B=b"};
}

void TestEnvFile::parses_the_usual_forms()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    QStringList found;
    for (const auto& [name, value] : parse_env_text(text.toStdString()))
        found << QString::fromStdString(name + "=" + value);
    QCOMPARE(found, expected);
}

void TestEnvFile::set_variables_keep_their_value()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(".env");
    std::ofstream(path.toStdString()) << "QUORVEL_T_SET=from-file\nQUORVEL_T_NEW=added\n";
    qputenv("QUORVEL_T_SET", "from-environment");
    qunsetenv("QUORVEL_T_NEW");

    load_env_file(path.toStdString());

    QCOMPARE(qgetenv("QUORVEL_T_SET"), QByteArray("from-environment"));
    QCOMPARE(qgetenv("QUORVEL_T_NEW"), QByteArray("added"));
}

// A later file never replaces what an earlier one set: a per-user file loaded first wins over the
// resource folder's; within one file, the last line of a name wins.
void TestEnvFile::last_line_wins_within_one_file_only()
{
    QTemporaryDir dir;
    const std::string first = dir.filePath("first.env").toStdString();
    const std::string second = dir.filePath("second.env").toStdString();
    std::ofstream(first) << "QUORVEL_T_FIRST=old\nQUORVEL_T_FIRST=new\n";
    std::ofstream(second) << "QUORVEL_T_FIRST=other\nQUORVEL_T_SECOND=old\nQUORVEL_T_SECOND=new\n";
    qunsetenv("QUORVEL_T_FIRST");
    qunsetenv("QUORVEL_T_SECOND");

    load_env_file(first);
    load_env_file(second);

    QCOMPARE(qgetenv("QUORVEL_T_FIRST"), QByteArray("new"));
    QCOMPARE(qgetenv("QUORVEL_T_SECOND"), QByteArray("new"));
}

void TestEnvFile::unusable_files_change_nothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("expected");  // the value read, or nothing
    QTest::addColumn<QString>("report");       // the one line on standard error, or empty for none
    QTest::newRow("missing") << "missing" << QByteArray() << "";
    QTest::newRow("directory") << "directory" << QByteArray() << "";
    QTest::newRow("too large") << "large" << QByteArray() << "ignored: it is larger than 1 MiB";
    QTest::newRow("invalid utf-8 around a good line") << "binary" << QByteArray("kept") << "";
}

void TestEnvFile::unusable_files_change_nothing()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, expected);
    QFETCH(QString, report);
    QTemporaryDir dir;
    const std::string path = dir.filePath(".env").toStdString();
    const std::string unread_value = "value-never-printed";
    if (kind == "directory") {
        QVERIFY(QDir(dir.path()).mkdir(".env"));
    } else if (kind == "large") {
        std::ofstream out(path);
        out << "QUORVEL_T_VALUE=" << unread_value << "\n" << std::string(max_env_file_bytes, '#');
    } else if (kind == "binary") {
        std::ofstream(path, std::ios::binary)
            << std::string("\xff\xfe\x00\x01=\x80\n", 7) << "QUORVEL_T_VALUE=kept\nB=\x81\xfe\n";
    }
    qunsetenv("QUORVEL_T_VALUE");

    OutputCapture capture;
    load_env_file(path);
    const OutputCapture::Text output = capture.finish();

    QCOMPARE(qEnvironmentVariableIsSet("QUORVEL_T_VALUE"), !expected.isNull());
    QCOMPARE(qgetenv("QUORVEL_T_VALUE"), expected);
    QCOMPARE(output.out, std::string());
    if (report.isEmpty()) {
        QCOMPARE(output.err, std::string());
    } else {
        QCOMPARE(lines_of(output.err).size(), size_t(1));
        QVERIFY2(QString::fromStdString(output.err).contains(report), output.err.c_str());
        QVERIFY2(output.err.find(path) != std::string::npos, output.err.c_str());
        QVERIFY2(output.err.find(unread_value) == std::string::npos, output.err.c_str());
    }
}

QTEST_APPLESS_MAIN(TestEnvFile)
#include "test_env_file.moc"
