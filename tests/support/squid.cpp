/*
 * Starts a squid proxy for one test and reads back what it logged. The constructor picks a free
 * port, writes keys, passwords and the configuration into a temporary folder, and hands the
 * command to TestDaemon, which returns once squid's cache log shows that it accepts connections.
 * The log methods then read squid's files in that same folder. Order matters while starting: each
 * file has to be in place before the folder changes owner and the daemon starts.
 */
#include "squid.h"

#include "kerberos_realm.h"
#include "tinyproxy.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <stdexcept>

namespace {

const char* const helpers = "/usr/lib/squid";

void write_file(const QString& path, const QString& text)
{
    // WriteOnly empties a file that exists already, and the file is closed on return, so a program
    // started later reads the whole text.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        throw std::runtime_error(("could not write " + path).toStdString());
}

// basic_ncsa_auth's password file: the user with an MD5 crypt of the password.
QString password_line(const std::string& user, const char* password)
{
    // The finished line has the form user:$1$salt$hash. openssl ends its output with a line break,
    // which trimmed() removes before the line gets its own.
    QProcess openssl;
    openssl.start("openssl", {"passwd", "-1", password});
    if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0)
        throw std::runtime_error("openssl could not hash the proxy's password");
    return QString::fromStdString(user) + ":" + QString::fromUtf8(openssl.readAll().trimmed()) + "\n";
}

// Negotiate is written before Basic, which sets the order in which squid offers them. With neither
// option the rules stay empty and each client is let in without signing in.
QString sign_in_rules(const Squid::Options& options, const QString& dir)
{
    QString rules;
    if (options.kerberos)
        rules += QString("auth_param negotiate program %1/negotiate_kerberos_auth -s HTTP/localhost@%2 -k %3 -c %4\n"
                         "auth_param negotiate children 3\nauth_param negotiate keep_alive on\n")
                     .arg(helpers, KerberosRealm::realm, dir + "/proxy.keytab", dir);
    if (options.basic_user)
        rules += QString("auth_param basic program %1/basic_ncsa_auth %2/passwords\nauth_param basic children 2\n"
                         "auth_param basic realm company\n")
                     .arg(helpers, dir);
    if (!rules.isEmpty())
        rules += "acl signed_in proxy_auth REQUIRED\nhttp_access allow signed_in\nhttp_access deny all\n";
    else
        rules += "http_access allow all\n";
    return rules;
}

// When id cannot be run the answer is false, and squid is then started as the current user.
bool running_as_root()
{
    QProcess id;
    id.start("id", {"-u"});
    return id.waitForFinished(10000) && id.readAll().trimmed() == "0";
}

}  // namespace

const char* Squid::missing()
{
    // Given these folders, findExecutable looks there and not in PATH, which often lacks /usr/sbin
    // for ordinary users. The Kerberos helper is required even for a test that signs in with a
    // password or not at all.
    if (QStandardPaths::findExecutable("squid", {"/usr/sbin", "/usr/bin"}).isEmpty() ||
        !QFileInfo::exists(QString(helpers) + "/negotiate_kerberos_auth"))
        return "squid, the company's proxy of these tests, is not installed";
    return nullptr;
}

// daemon_ is declared after folder_, so it is destroyed first: squid has stopped before its folder
// is deleted.
Squid::Squid(const Options& options) : port_(free_local_port())
{
    const QString dir = folder_.path();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (options.kerberos) {
        QFile::copy(options.kerberos->proxy_keytab(), dir + "/proxy.keytab");
        // The helper reads the realm's configuration as the proxy user, from squid's own folder.
        QFile::copy(options.kerberos->config_file(), dir + "/krb5.conf");
        // Only squid's environment is changed, not the test's. Without KRB5CCNAME, a ticket cache
        // that the test set for its client does not reach the proxy.
        environment.insert("KRB5_CONFIG", dir + "/krb5.conf");
        environment.remove("KRB5CCNAME");
    }
    if (options.basic_user)
        write_file(dir + "/passwords", password_line(*options.basic_user, basic_password));
    // squid applies the first http_access rule that matches, so this one must stand before the
    // sign-in rules: a CONNECT to port 4242 is denied even for a user who has signed in.
    QString rules = options.tunnels_to_443_only ? "acl SSL_ports port 443\nhttp_access deny CONNECT !SSL_ports\n" : "";
    rules += sign_in_rules(options, dir);
    // squid's log formats are written apart: their % codes would read as place markers of arg().
    write_file(dir + "/squid.conf",
               QString("logformat served %Ss/%03>Hs %rm %ru user=%[un\n"
                       "logformat sign_ins %rm %ru %{Proxy-Authorization}>h\n") +
                   QString("http_port 127.0.0.1:%1\npid_filename %2/squid.pid\ncache_log %2/cache.log\nbuffered_logs off\n"
                           "access_log stdio:%2/access.log served\naccess_log stdio:%2/sign-in.log sign_ins\n"
                           "coredump_dir %2\ncache deny all\nnetdb_filename none\nshutdown_lifetime 0 seconds\n")
                       .arg(port_)
                       .arg(dir) +
                   rules);
    // The empty logs exist before the chown below, so they change owner along with the rest of the
    // folder.
    for (const char* log : {"access.log", "sign-in.log", "cache.log"})
        write_file(dir + "/" + log, "");
    // As root, squid and its helpers run as Debian's proxy user, which must reach the folder.
    QStringList command{"squid", "-N", "-f", dir + "/squid.conf"};
    if (running_as_root()) {
        if (QProcess::execute("chown", {"-R", "proxy:proxy", dir}) != 0)
            throw std::runtime_error("could not give squid's folder to the proxy user");
        // The command is built from the back: the options go before squid, then setpriv before the
        // options, giving "setpriv --reuid=proxy ... squid -N -f ...".
        command = QStringList{"--reuid=proxy", "--regid=proxy", "--clear-groups"} + command;
        command.prepend("setpriv");
    }
    try {
        // takeFirst() removes the program from the list. The list itself is passed by reference,
        // so the constructor sees only the remaining arguments, in whatever order the two are
        // evaluated.
        daemon_ = std::make_unique<TestDaemon>(command.takeFirst(), command, dir + "/cache.log",
                                               "Accepting HTTP Socket connections", "squid on port " + std::to_string(port_),
                                               environment);
    } catch (const std::runtime_error& error) {
        // What squid said of it, for the test's report.
        const std::string said = read("cache.log");
        // Only the last 600 characters are kept: of a log of 1000, the text from position 400 on.
        throw std::runtime_error(error.what() + std::string("\n") + said.substr(said.size() > 600 ? said.size() - 600 : 0));
    }
}

std::string Squid::url() const
{
    return "http://localhost:" + std::to_string(port_);
}

std::string Squid::access_log() const
{
    return read("access.log");
}

std::string Squid::sign_in_log() const
{
    std::string schemes;
    const std::string text = read("sign-in.log");
    for (size_t start = 0; start < text.size();) {
        // A last line without a line break ends at the end of the text; start then lies past the
        // end and the loop stops.
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        // "<method> <url> <header>", the header's blanks logged as %20: its first word is its scheme.
        const size_t header = line.find(' ', line.find(' ') + 1);
        const std::string value = header == std::string::npos ? "-" : line.substr(header + 1);
        schemes += value.substr(0, std::min(value.find(' '), value.find("%20"))) + "\n";
        start = end + 1;
    }
    return schemes;
}

std::string Squid::read(const char* name) const
{
    QFile file(folder_.filePath(name));
    // A log that cannot be opened reads as empty text, not as an error.
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}
