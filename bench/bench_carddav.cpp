// Contacts sync figures against a real Radicale on loopback: the first sync of a book of
// 2,000 contacts without photos (every vCard fetched; the list takes 999 of them), and a
// sync without changes (nothing fetched). Each figure is the median over several runs,
// each in a data folder of its own.
#include "BenchSupport.h"

#include "carddav/ContactSync.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Each of the 2,000 vCards gets its own UID, so the book holds that many distinct contacts.
constexpr int Contacts = 2000;
// With 3 runs, median() returns the second-smallest figure.
constexpr int Runs = 3;

// Builds the whole book as one body for a single upload. For example, i = 7 yields UID bench7,
// cell number +49 170 1000007 and home number +49 30 2000007.
QByteArray book()
{
    QByteArray all;
    for (int i = 0; i < Contacts; ++i)
        all += "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bench" + QByteArray::number(i) +
               "\r\nFN:Vorname Nachname " + QByteArray::number(i) + "\r\nTEL;TYPE=CELL:+49 170 " +
               QByteArray::number(1000000 + i) + "\r\nTEL;TYPE=HOME:+49 30 " +
               QByteArray::number(2000000 + i) + "\r\nEND:VCARD\r\n";
    return all;
}

// Takes a copy, so sorting leaves the caller's figures in their measured order. With an even count
// it returns the upper of the two middle values.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Holds Radicale's users file, config and storage, all removed when main returns.
    QTemporaryDir server;
    const quint16 port = bench::freePort();
    const QString users = server.filePath(QStringLiteral("users"));
    {
        QFile f(users);
        f.open(QIODevice::WriteOnly);
        // The password is stored as plain text to match htpasswd_encryption = plain in the config.
        // The sync settings below log in with the same pair.
        f.write("anna:secret\n");
    }
    QFile config(server.filePath(QStringLiteral("config")));
    config.open(QIODevice::WriteOnly);
    // owner_only rights let anna reach only collections under /anna/, which is where the book is
    // put.
    config.write(QStringLiteral("[server]\nhosts = 127.0.0.1:%1\n[auth]\ntype = htpasswd\n"
                                "htpasswd_filename = %2\nhtpasswd_encryption = plain\n"
                                "[storage]\nfilesystem_folder = %3\n[rights]\ntype = owner_only\n"
                                "[logging]\nlevel = warning\n")
                     .arg(port)
                     .arg(users, server.filePath(QStringLiteral("storage")))
                     .toUtf8());
    config.close();
    QProcess radicale;
    radicale.setProcessChannelMode(QProcess::MergedChannels);
    radicale.start(QStringLiteral("radicale"), {QStringLiteral("--config"), config.fileName()});
    if (!radicale.waitForStarted()) {
        std::fprintf(stderr, "bench_carddav: radicale cannot start (apt-get install radicale)\n");
        return 1;
    }
    // Listening once a connection is taken.
    for (int i = 0; i < 600 && bench::connectClient(port, QByteArray()) < 0; ++i)
        QThread::msleep(50);

    QTemporaryDir upload;
    const QString vcf = upload.filePath(QStringLiteral("book.vcf"));
    {
        QFile f(vcf);
        f.open(QIODevice::WriteOnly);
        f.write(book());
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // -f makes curl exit non-zero on an HTTP error status, so a rejected upload shows up in put as
    // well as a failed connection.
    const int put = QProcess::execute(
        QStringLiteral("curl"),
        {QStringLiteral("-sf"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
         QStringLiteral("-u"), QStringLiteral("anna:secret"), QStringLiteral("-X"),
         QStringLiteral("PUT"), QStringLiteral("-H"), QStringLiteral("Content-Type: text/vcard"),
         QStringLiteral("--data-binary"), QLatin1Char('@') + vcf,
         base + QStringLiteral("/anna/book/")});
    if (put != 0) {
        std::fprintf(stderr, "bench_carddav: the book could not be uploaded\n");
        return 1;
    }

    ContactSyncSettings settings;
    // The sync is pointed at the server root, not at /anna/book/.
    settings.url = base + QLatin1Char('/');
    settings.user = QStringLiteral("anna");
    settings.password = QStringLiteral("secret");
    // Stays false, so no sync is ever asked to stop early.
    const std::atomic<bool> never{false};
    // The whole sync, and of it the part on the list's thread (apply: the one batch).
    std::vector<double> first, again, firstApply;
    ContactSyncResult firstResult, againResult;
    // Each run uses a new empty folder. Its first pass is a first sync, and its second pass reuses
    // that folder and so finds nothing changed.
    for (int r = 0; r < Runs; ++r) {
        QTemporaryDir folder;
        for (std::vector<double>* times : {&first, &again}) {
            // A new ContactSync per pass, so anything the second pass starts from comes only
            // through the folder.
            ContactSync sync(folder.path(), nullptr);
            QElapsedTimer t;
            t.start();
            const bool fetched = sync.fetch(settings, &never, sync.listHasRoom());
            const qint64 applyFrom = t.nsecsElapsed();
            if (fetched)
                sync.apply();
            times->push_back(t.nsecsElapsed() / 1e6);
            if (times == &first)
                firstApply.push_back((t.nsecsElapsed() - applyFrom) / 1e6);
            (times == &first ? firstResult : againResult) = sync.result();
            // Any failed sync ends the benchmark with exit status 1 before anything is printed.
            if (!sync.result().ok()) {
                std::fprintf(stderr, "bench_carddav: %s\n", qPrintable(sync.result().error));
                return 1;
            }
        }
    }
    // Bytes are divided by 1,048,576 to give MB.
    std::printf("first sync of %d contacts (no photos): %.0f ms median of %d (of it %.0f ms "
                "writing the list); %d vCards, %.1f MB received, %d callers added\n",
                Contacts, median(first), Runs, median(firstApply), firstResult.fetched,
                firstResult.bytes / 1048576.0, firstResult.added);
    std::printf("sync without changes: %.1f ms median of %d; %d vCards, %lld bytes received\n",
                median(again), Runs, againResult.fetched,
                static_cast<long long>(againResult.bytes));
    radicale.terminate();
    radicale.waitForFinished();
    return 0;
}
