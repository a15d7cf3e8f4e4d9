#include "qt_system_proxy.h"

#include <QCoreApplication>
#include <QDir>
#include <QtTest>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

// What the Windows program has of its own, tried under Wine: the console it writes its lines to,
// and the URL it gives libcurl for the proxy that the system names.

namespace {

// Debian's mingw-w64 headers predate the pseudo console: kernel32 gives its functions by name.
using PseudoConsole = void*;
using CreatePseudoConsoleFunction = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, PseudoConsole*);
using ClosePseudoConsoleFunction = void(WINAPI*)(PseudoConsole);
constexpr DWORD_PTR pseudo_console_attribute = 0x00020016;  // PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE

template <typename Function>
Function kernel32_function(const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

struct ConsoleRun {
    bool ended = false;
    DWORD exit_code = 0;
    std::string screen;  // what the console showed, as the UTF-8 text of a terminal
};

// Starts `program` attached to `console`, with no standard handle, as a window program that a
// console starts has none; waits for its end.
void run_attached(std::wstring program, PseudoConsole console, ConsoleRun& run)
{
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes_memory(size);
    const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_memory.data());
    InitializeProcThreadAttributeList(attributes, 1, 0, &size);
    UpdateProcThreadAttribute(attributes, 0, pseudo_console_attribute, console, sizeof console, nullptr, nullptr);
    STARTUPINFOEXW start{};
    start.StartupInfo.cb = sizeof start;
    start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    start.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, &program[0], nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                       &start.StartupInfo, &process)) {
        run.ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
        if (!run.ended)
            TerminateProcess(process.hProcess, 1);
        GetExitCodeProcess(process.hProcess, &run.exit_code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    DeleteProcThreadAttributeList(attributes);
}

// Runs `program` in a console of its own with no window: a pseudo console, which hands back what
// it shows through a pipe.
ConsoleRun run_in_console(const std::wstring& program)
{
    const auto create_console = kernel32_function<CreatePseudoConsoleFunction>("CreatePseudoConsole");
    const auto close_console = kernel32_function<ClosePseudoConsoleFunction>("ClosePseudoConsole");
    if (!create_console || !close_console)
        return {};
    HANDLE input_read = nullptr, input_write = nullptr, screen_read = nullptr, screen_write = nullptr;
    CreatePipe(&input_read, &input_write, nullptr, 0);
    CreatePipe(&screen_read, &screen_write, nullptr, 0);
    PseudoConsole console = nullptr;
    ConsoleRun run;
    if (SUCCEEDED(create_console(COORD{120, 25}, input_read, screen_write, 0, &console))) {
        run_attached(program, console, run);
        close_console(console);
    }
    CloseHandle(screen_write);
    char buffer[4096];
    DWORD length = 0;
    while (ReadFile(screen_read, buffer, sizeof buffer, &length, nullptr) && length > 0)
        run.screen.append(buffer, length);
    CloseHandle(screen_read);
    CloseHandle(input_read);
    CloseHandle(input_write);
    return run;
}

}  // namespace

class TestWindowsPlatform : public QObject {
    Q_OBJECT

private slots:
    void console_is_set_to_utf8_at_start_up();
    void system_proxy_becomes_a_libcurl_url_data();
    void system_proxy_becomes_a_libcurl_url();
};

// The program's lines are UTF-8: a console left at its own code page (850 in French) would show
// "RÃ©ponse" for "Réponse", and the quotes as two letters each. Under Wine a window program that
// a console starts has that console already, and its C runtime cannot reopen a standard stream
// that never was open: the console's code page after the start-up is what this checks.
void TestWindowsPlatform::console_is_set_to_utf8_at_start_up()
{
    const QString probe = QDir(QCoreApplication::applicationDirPath()).filePath("quorvel_console_probe.exe");
    const ConsoleRun run = run_in_console(QDir::toNativeSeparators(probe).toStdWString());
    QVERIFY2(run.ended, run.screen.c_str());
    QCOMPARE(run.exit_code, DWORD(CP_UTF8));
}

void TestWindowsPlatform::system_proxy_becomes_a_libcurl_url_data()
{
    QTest::addColumn<QNetworkProxy>("proxy");
    QTest::addColumn<QString>("url");
    QTest::newRow("HTTP proxy") << QNetworkProxy(QNetworkProxy::HttpProxy, "proxy.example", 3128)
                                << "http://proxy.example:3128";
    // Names resolved by the proxy, as docs/network.md promises and as Linux does.
    QTest::newRow("SOCKS proxy") << QNetworkProxy(QNetworkProxy::Socks5Proxy, "socks.example", 1080)
                                 << "socks5h://socks.example:1080";
    QTest::newRow("SOCKS proxy with sign-in")
        << QNetworkProxy(QNetworkProxy::Socks5Proxy, "socks.example", 1080, "zelmo", "p@ss word")
        << "socks5h://zelmo:p%40ss%20word@socks.example:1080";
    QTest::newRow("no proxy") << QNetworkProxy(QNetworkProxy::NoProxy) << "direct://";
    QTest::newRow("FTP proxy, not spoken") << QNetworkProxy(QNetworkProxy::FtpCachingProxy, "ftp.example", 21)
                                           << "direct://";
}

void TestWindowsPlatform::system_proxy_becomes_a_libcurl_url()
{
    QFETCH(QNetworkProxy, proxy);
    QFETCH(QString, url);
    QCOMPARE(QString::fromStdString(url_of_system_proxy(proxy)), url);
}

QTEST_GUILESS_MAIN(TestWindowsPlatform)
#include "test_windows_platform.moc"
