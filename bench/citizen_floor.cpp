// The floor of bench_citizen: the smallest Qt Widgets program with a window comparable to the
// program's (a 900 x 700 main window, a scroll area of labels, a focused text field and a
// button), doing what the program's window does in each phase the way Qt does it plainly. It
// takes one command a line on its standard input:
//   busy       shows Qt's own indeterminate QProgressBar, as a reply awaited
//   idle       hides it
//   stream     grows a label to 4,000 characters over 10 s, as a streamed reply
//   messages N adds N exchanges (a question's label and a reply's), one each turn of the loop
// and answers each with "done" once it is over.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

const QString reply_text = "Bonjour ! Je suis un assistant de démonstration, et voici une réponse de quelques mots.";

class FloorWindow : public QMainWindow {
public:
    FloorWindow()
    {
        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
        auto* column = new QWidget;
        column_ = new QVBoxLayout(column);
        column_->addStretch();
        scroll_ = new QScrollArea;
        scroll_->setWidgetResizable(true);
        scroll_->setWidget(column);
        busy_ = new QProgressBar;
        busy_->setRange(0, 0);
        busy_->hide();
        field_ = new QTextEdit;
        field_->setFixedHeight(80);
        layout->addWidget(busy_);
        layout->addWidget(scroll_, 1);
        layout->addWidget(field_);
        layout->addWidget(new QPushButton("Envoyer"));
        setCentralWidget(central);
        setWindowTitle("Plancher");
        resize(900, 700);
        field_->setFocus();
    }

    void take(const std::string& command)
    {
        if (command == "busy") {
            busy_->show();
            done();
        } else if (command == "idle") {
            busy_->hide();
            done();
        } else if (command == "stream") {
            stream();
        } else if (command.rfind("messages ", 0) == 0) {
            add_messages(std::stoi(command.substr(9)));
        }
    }

private:
    static void done()
    {
        std::printf("done\n");
        std::fflush(stdout);
    }

    QLabel* add_label(const QString& text)
    {
        auto* label = new QLabel(text);
        label->setWordWrap(true);
        column_->addWidget(label);
        return label;
    }

    void stream()
    {
        QLabel* label = add_label(QString());
        auto* timer = new QTimer(this);
        timer->setInterval(62);
        connect(timer, &QTimer::timeout, this, [this, label, timer] {
            label->setText(label->text() + QString(25, 'x').replace(4, 1, ' ').replace(16, 1, ' '));
            if (label->text().size() >= 4000) {
                timer->deleteLater();
                done();
            }
        });
        timer->start();
    }

    void add_messages(int left)
    {
        if (left == 0) {
            done();
            return;
        }
        add_label(QString("Question %1").arg(left));
        add_label(reply_text);
        QTimer::singleShot(0, this, [this, left] {
            scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
            add_messages(left - 1);
        });
    }

    QVBoxLayout* column_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QTextEdit* field_ = nullptr;
};

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    FloorWindow window;
    window.show();
    std::string line;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&window, &line, &input] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            QApplication::quit();
            return;
        }
        line.append(buffer, static_cast<size_t>(got));
        for (size_t end = line.find('\n'); end != std::string::npos; end = line.find('\n')) {
            window.take(line.substr(0, end));
            line.erase(0, end + 1);
        }
    });
    return application.exec();
}
