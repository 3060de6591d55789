// Web directory lookup figures: cutting the name out of a 200 KB page, and what a lookup
// costs beyond the directory server's own answer time on loopback. Each figure is the
// median over many runs.
#include "lookup/DirectoryLookup.h"
#include "lookup/DirectoryPage.h"
#include "lookup/TINETCom.h"
#include "store/TDirectoryRecord.h"
#include "store/TIniDBase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Times each call of run in milliseconds and returns element size/2 of the sorted times; for an
// even count such as 500 that is index 250, the upper of the two middle values.
double medianMs(int runs, const std::function<void()>& run)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

/** A directory page of about size bytes: table rows of other entries, the hit at the end. */
QByteArray directoryPage(qsizetype size)
{
    QByteArray page = "<html><head><meta charset=\"iso-8859-1\"><title>Telefonbuch</title>"
                      "</head><body><table>\n";
    // Rows are added while the page is below size minus 200 bytes, which leaves room for the
    // closing hit row, so the page ends up close to size. The rows carry non-ASCII bytes in
    // keeping with the iso-8859-1 charset the page declares.
    for (int i = 1; page.size() < size - 200; ++i) {
        const QByteArray n = QByteArray::number(i);
        page += "<tr><td class=\"entry\">Eintrag " + n +
                " M\xfcller-L\xfc"
                "denscheidt</td><td>Hauptstra\xdf"
                "e " +
                n + "</td></tr>\n";
    }
    // The hit row is the only one with class="name">, so the record's marker in main matches it
    // alone. A line break, spaces, a bold tag and an entity reference stand between the marker and
    // the closing </td>.
    page += "<tr><td class=\"name\">\r\n  <b>M&uuml;ller, Hans</b></td></tr></table></body></html>";
    return page;
}

/** A blocking HTTP server on its own thread: every request gets the same page. */
class PageServer
{
public:
    // Binds loopback port 0 so the kernel picks a free port, which getsockname then reads back.
    // The thread starts only after m_port is set.
    explicit PageServer(QByteArray page) : m_page(std::move(page))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 16);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // Sets the flag before shutting the listener down, so that when accept fails in serve, the
    // loop sees it and ends before the join.
    ~PageServer()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    quint16 port() const { return m_port; }

private:
    void serve()
    {
        // The whole answer, headers with Content-Length and Connection: close followed by the
        // page, is built once and reused for every request.
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                QByteArray::number(m_page.size()) + "\r\nConnection: close\r\n\r\n";
        const QByteArray answer = head + m_page;
        while (!m_stop) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                continue;
            QByteArray request;
            char buffer[4096];
            // Reads only until the blank line that ends the headers, or until the peer closes or
            // fails. The request itself is never looked at.
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            for (qsizetype sent = 0; sent < answer.size();) {
                const ssize_t n =
                    ::write(client, answer.constData() + sent, size_t(answer.size() - sent));
                if (n <= 0)
                    break;
                sent += n;
            }
            ::shutdown(client, SHUT_WR);
            while (::read(client, buffer, sizeof buffer) > 0) {
            }
            ::close(client);
        }
    }

    QByteArray m_page;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

/** The server's answer as the plainest client sees it: connect, ask, read to the end. */
qsizetype plainFetch(quint16 port)
{
    // The baseline client does no parsing. It returns the number of bytes read until the server
    // closes the connection.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const QByteArray request = "GET /q?n=5551234567 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::write(s, request.constData(), size_t(request.size()));
    qsizetype total = 0;
    char buffer[65536];
    for (ssize_t n; (n = ::read(s, buffer, sizeof buffer)) > 0;)
        total += n;
    ::close(s);
    return total;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Removes both spellings of the HTTP proxy variable from this process's environment before any
    // fetch.
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");

    // The marker and end string match the hit row that directoryPage writes last.
    TDirectoryRecord record;
    record.Directory = QStringLiteral("Bench");
    record.UntilStringFirst = QStringLiteral("class=\"name\">");
    record.OffsetFirst = 1;
    record.EndString = QStringLiteral("</td>");

    // The page is decoded once outside the timer, so the first figure times extraction alone and
    // the second adds decoding to it.
    const QByteArray bytes = directoryPage(200 * 1024);
    const QString page = DecodePage(bytes, "text/html; charset=iso-8859-1");
    QString name;
    const double extract = medianMs(500, [&] { name = ExtractDirectoryName(page, record); });
    const double decodeExtract = medianMs(200, [&] {
        name = ExtractDirectoryName(DecodePage(bytes, "text/html; charset=iso-8859-1"), record);
    });
    std::printf("extraction from a %lld KB page (markers, offsets, tags, references): %.3f ms "
                "(target < 1 ms)  -> \"%s\"\n",
                static_cast<long long>(bytes.size() / 1024), extract, qPrintable(name));
    std::printf("  with decoding the page's ISO-8859-1 bytes first:                  %.3f ms\n",
                decodeExtract);

    // The lookup over loopback against a 20 KB page.
    PageServer server(directoryPage(20 * 1024));
    QTemporaryDir folder;
    TIniDBase directories;
    directories.UseSchema<TDirectoryRecord>();
    directories.SetFileName(folder.filePath(QStringLiteral("Directories.DB")));
    // The record in the directory file points at the loopback server's port.
    record.URL = QStringLiteral("127.0.0.1:%1/q?n=@CID").arg(server.port());
    directories.AddRecord(record);
    bool debug = false;
    TINETCom inet(debug);
    const QString number = QStringLiteral("5551234567");

    // Twenty untimed rounds of both paths come before any measurement.
    for (int i = 0; i < 20; ++i) { // warm both paths up
        plainFetch(server.port());
        DirectoryLookup(directories, inet, record.Directory, number);
    }
    const int runs = 300;
    const double plain = medianMs(runs, [&] { plainFetch(server.port()); });
    const double lookup = medianMs(
        runs, [&] { name = DirectoryLookup(directories, inet, record.Directory, number); });
    std::printf("server's answer on loopback, plain socket client (20 KB page): %.3f ms\n", plain);
    std::printf(
        "DirectoryLookup of the same page (record, fetch, decode, cut):  %.3f ms -> \"%s\"\n",
        lookup, qPrintable(name));
    // The overhead is the difference of the two medians, not a median of per-run differences, so
    // it can come out negative on a noisy machine.
    std::printf("lookup overhead beyond the server's answer: %.3f ms (target < 5 ms)\n",
                lookup - plain);
    return 0;
}
