// The web page's parts that decide on untrusted input by themselves: the bitmap reader
// that re-encodes uploaded pictures, the password digest and its checks off the event
// loop, the request limiter, the connection slots and the sessions.
#include "web/TBmpPicture.h"
#include "web/TConnectionSlots.h"
#include "web/TRequestLimiter.h"
#include "web/TWebPassword.h"
#include "web/TWebSessions.h"
#include "web/TWebSignIns.h"

#include <QRandomGenerator>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <optional>

namespace {

/** A bitmap header for width x height at bpp bits, with palette and pixel bytes after it. */
QByteArray bitmap(qint32 width, qint32 height, quint16 bpp, const QByteArray& palette,
                  const QByteArray& pixels, quint32 compression = 0, quint32 colours = 0)
{
    // The 54 zero bytes are the 14-byte file header and the 40-byte info header, so every field
    // not written below stays zero, such as the image size at offset 34 and the resolutions.
    QByteArray b(54, '\0');
    b[0] = 'B';
    b[1] = 'M';
    // The file size at offset 2 covers header, palette and pixels but not bytes appended later by
    // a caller. For example, 2 x 2 at 24 bits with 16 pixel bytes and no palette gives 70.
    qToLittleEndian<quint32>(quint32(54 + palette.size() + pixels.size()), b.data() + 2);
    // The pixel offset at byte 10 points just past the palette, so palette entries sit between the
    // header and the pixels.
    qToLittleEndian<quint32>(quint32(54 + palette.size()), b.data() + 10);
    qToLittleEndian<quint32>(40, b.data() + 14);
    qToLittleEndian<qint32>(width, b.data() + 18);
    qToLittleEndian<qint32>(height, b.data() + 22);
    qToLittleEndian<quint16>(1, b.data() + 26);
    qToLittleEndian<quint16>(bpp, b.data() + 28);
    qToLittleEndian<quint32>(compression, b.data() + 30);
    // The palette entry count goes at offset 46; the palette rows pass 2 here to match their two
    // 4-byte entries.
    qToLittleEndian<quint32>(colours, b.data() + 46);
    // Palette and pixels are appended unchecked, so a row can pass lengths that disagree with the
    // header.
    return b + palette + pixels;
}

/** The blue, green, red bytes of the pixel at x, y counted from the top of a 24-bit output. */
QByteArray pixelAt(const QByteArray& out, int x, int y)
{
    // Reads width and height back from the output header, so it only works on a well-formed 24-bit
    // result.
    const qint32 width = qFromLittleEndian<qint32>(out.constData() + 18);
    const qint32 height = qFromLittleEndian<qint32>(out.constData() + 22);
    // Each row is padded to a multiple of 4 bytes: width 2 gives 6 bytes, rounded to 8.
    const int row = ((width * 3 + 3) / 4) * 4;
    // Rows are stored bottom-up, so top row y is stored row height-1-y. In a 2 x 2 output the
    // top-left pixel starts at 54 + 1 * 8 = 62.
    return out.mid(54 + qsizetype(height - 1 - y) * row + x * 3, 3);
}

// Builds one pixel in the blue, green, red byte order that bitmaps store.
QByteArray bgr(uchar b, uchar g, uchar r)
{
    const char bytes[] = {char(b), char(g), char(r)};
    return QByteArray(bytes, 3);
}

} // namespace

// Tests the bitmap re-encoder, password digests, request limiter, connection slots, sign-in checks
// and sessions, each on its own object.
class TstWebParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives an input and the expected top-left and top-right pixels of the output; a
    // refused input has an empty top-left.
    void reencode_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("topLeft"); // empty when the input must be refused
        QTest::addColumn<QByteArray>("topRight");

        // 2 x 2 at 24 bits, bottom-up: rows of 6 bytes padded to 8.
        const QByteArray rows24 = bgr(1, 2, 3) + bgr(4, 5, 6) + QByteArray(2, '\0') +   // bottom
                                  bgr(7, 8, 9) + bgr(10, 11, 12) + QByteArray(2, '\0'); // top
        // The height is positive, so the last stored row is the top one and the expected pixels
        // are 7,8,9 and 10,11,12. The size check in reencode proves the appended text is dropped.
        QTest::newRow("24 bits, with bytes appended")
            << bitmap(2, 2, 24, {}, rows24) + "<script>" << bgr(7, 8, 9) << bgr(10, 11, 12);
        // A negative height marks top-down order, so the first stored row becomes the top: 1,2,3
        // and 4,5,6.
        QTest::newRow("24 bits, top-down")
            << bitmap(2, -2, 24, {}, rows24) << bgr(1, 2, 3) << bgr(4, 5, 6);
        // 8 bits: two palette entries; index 5 lies beyond the palette and reads as black.
        const QByteArray palette = QByteArray("\x10\x20\x30\0\x40\x50\x60\0", 8);
        // Pixel bytes 01 and 05 are followed by two padding bytes. Index 1 picks the second entry,
        // 40 50 60, and index 5 gives the black top-right.
        QTest::newRow("8 bits with palette")
            << bitmap(2, 1, 8, palette, QByteArray("\x01\x05\0\0", 4), 0, 2)
            << bgr(0x40, 0x50, 0x60) << bgr(0, 0, 0);
        // Byte 0x40 is 01000000 in binary. With the first pixel in the highest bit, pixel 0 uses
        // entry 0 (10 20 30) and pixel 1 uses entry 1 (40 50 60).
        QTest::newRow("1 bit") << bitmap(2, 1, 1, palette, QByteArray("\x40\0\0\0", 4), 0, 2)
                               << bgr(0x10, 0x20, 0x30) << bgr(0x40, 0x50, 0x60);
        // The fourth byte of the 32-bit pixel is dropped. The width is 1, so no top-right pixel is
        // checked.
        QTest::newRow("32 bits") << bitmap(1, 1, 32, {}, QByteArray("\x11\x22\x33\xff", 4))
                                 << bgr(0x11, 0x22, 0x33) << QByteArray();

        QTest::newRow("not a bitmap")
            << QByteArray("GIF89a") + QByteArray(60, 'x') << QByteArray() << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
        // Two rows of 8 bytes need 16 pixel bytes, but only 10 are given.
        QTest::newRow("pixels cut short")
            << bitmap(2, 2, 24, {}, rows24.left(10)) << QByteArray() << QByteArray();
        QTest::newRow("zero width") << bitmap(0, 2, 24, {}, rows24) << QByteArray() << QByteArray();
        // 5000 * 3 = 15000 bytes is exactly one full row, so the data is complete and only the
        // width itself leads to the refusal.
        QTest::newRow("too wide") << bitmap(5000, 1, 24, {}, QByteArray(15000, '\0'))
                                  << QByteArray() << QByteArray();
        // INT32_MIN cannot be negated in 32 bits, so reading it as a top-down height must not be
        // attempted.
        QTest::newRow("height INT_MIN")
            << bitmap(1, INT32_MIN, 24, {}, QByteArray(4, '\0')) << QByteArray() << QByteArray();
        // 2048 * 2048 * 4 = 16777216 pixel bytes are declared, but only 16 are present.
        QTest::newRow("huge declared size, little data")
            << bitmap(2048, 2048, 32, {}, QByteArray(16, '\0')) << QByteArray() << QByteArray();
        // Compression value 1 is refused even though the header and palette are otherwise the same
        // as the accepted 8-bit row.
        QTest::newRow("run-length compressed")
            << bitmap(2, 1, 8, palette, QByteArray(4, '\0'), 1, 2) << QByteArray() << QByteArray();
        QTest::newRow("16 bits") << bitmap(1, 1, 16, {}, QByteArray(4, '\0')) << QByteArray()
                                 << QByteArray();
        // Declaring 256 colours calls for 1024 palette bytes, but cutting to 60 leaves only 6
        // after the header.
        QTest::newRow("palette cut short")
            << bitmap(1, 1, 8, {}, QByteArray(), 0, 256).left(60) << QByteArray() << QByteArray();
        QByteArray offsetBeyond = bitmap(1, 1, 24, {}, QByteArray(4, '\0'));
        // Overwrites the pixel offset at byte 10 with 0x7fffffff, far past the 58-byte file;
        // offset arithmetic must not wrap.
        qToLittleEndian<quint32>(0x7fffffff, offsetBeyond.data() + 10);
        QTest::newRow("pixel offset beyond the file")
            << offsetBeyond << QByteArray() << QByteArray();
    }

    void reencode()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, topLeft);
        QFETCH(QByteArray, topRight);
        QByteArray out;
        QString error;
        const bool ok = TBmpPicture::Reencode(input, out, error);
        // Success is expected exactly when the row names a top-left pixel.
        QCOMPARE(ok, !topLeft.isEmpty());
        if (!ok) {
            // Every refusal must also give a reason.
            QVERIFY(!error.isEmpty());
            return;
        }
        // A fresh 24-bit bottom-up bitmap whose size is exactly its header and pixels.
        QCOMPARE(qFromLittleEndian<quint16>(out.constData() + 28), quint16(24));
        // A positive height means bottom-up, which pixelAt relies on.
        QVERIFY(qFromLittleEndian<qint32>(out.constData() + 22) > 0);
        const qint32 width = qFromLittleEndian<qint32>(out.constData() + 18);
        const qint32 height = qFromLittleEndian<qint32>(out.constData() + 22);
        // The exact size leaves no room for carried-over bytes. For 2 x 2 it is 54 + 8 * 2 = 70,
        // so the 8 appended bytes in the first row must be gone.
        QCOMPARE(out.size(), 54 + ((width * 3 + 3) / 4) * 4 * height);
        QCOMPARE(pixelAt(out, 0, 0), topLeft);
        if (!topRight.isEmpty())
            QCOMPARE(pixelAt(out, 1, 0), topRight);
        // What comes out reads back as itself.
        QByteArray again;
        // The output must be accepted again and come back byte for byte, so re-encoding its own
        // result changes nothing.
        QVERIFY(TBmpPicture::Reencode(out, again, error));
        QCOMPARE(again, out);
    }

    /** Damaged headers and data, at random: refused or read, never a crash. */
    void reencodeDamaged()
    {
        // A 3 x 3 8-bit picture: each 3-byte row is padded to 4, giving 12 pixel bytes after a
        // 1024-byte palette.
        const QByteArray good = bitmap(3, 3, 8, QByteArray(1024, '\x7f'), QByteArray(12, '\x02'));
        // The fixed seed makes every run damage the same bytes, so a failure repeats.
        QRandomGenerator random(17);
        for (int round = 0; round < 5000; ++round) {
            QByteArray damaged = good;
            const int changes = 1 + random.bounded(6);
            // Between one and six bytes are changed, all within the first 80, which covers the
            // header and the start of the palette.
            for (int i = 0; i < changes; ++i)
                damaged[random.bounded(int(qMin<qsizetype>(damaged.size(), 80)))] =
                    char(random.bounded(256));
            // One round in four also cuts the data to a random shorter length.
            if (random.bounded(4) == 0)
                damaged.truncate(random.bounded(int(damaged.size())));
            QByteArray out;
            QString error;
            // The only check on success is a size ceiling: 2048 x 2048 pixels at 3 bytes plus 4
            // bytes a row.
            if (TBmpPicture::Reencode(damaged, out, error))
                QVERIFY(out.size() <= 54 + 2048 * 2048 * 3 + 2048 * 4);
        }
    }

    void password_data()
    {
        QTest::addColumn<QString>("stored");
        // Judging by how the rows below rebuild it, the digest has four '$'-separated fields:
        // scheme, iteration count, salt and digest.
        const QString good = TWebPassword::Digest(QStringLiteral("secret password"), 1000);
        const QStringList parts = good.split(QLatin1Char('$'));
        QTest::newRow("empty") << QString();
        QTest::newRow("plain password") << QStringLiteral("secret password");
        // Keeps salt and digest but swaps in another scheme name.
        QTest::newRow("other scheme")
            << QStringLiteral("md5$1000$") + parts.at(2) + u'$' + parts.at(3);
        QTest::newRow("no iterations")
            << parts.at(0) + QStringLiteral("$0$") + parts.at(2) + u'$' + parts.at(3);
        // A very large count must be refused rather than hashed.
        QTest::newRow("endless iterations")
            << parts.at(0) + QStringLiteral("$999999999$") + parts.at(2) + u'$' + parts.at(3);
        QTest::newRow("salt no base64") << parts.at(0) + QStringLiteral("$1000$%%%$") + parts.at(3);
        QTest::newRow("digest cut") << good.left(good.size() - 8);
        // A fifth field must make the whole value invalid.
        QTest::newRow("field more") << good + QStringLiteral("$x");
    }

    void password()
    {
        QFETCH(QString, stored);
        // None of the rows may parse as a digest.
        QVERIFY(!TWebPassword::IsDigest(stored));
        QVERIFY(!TWebPassword::Matches(stored, QStringLiteral("secret password")));
        // Matching the stored text against itself must also fail, so a plain stored string never
        // acts as its own password.
        QVERIFY(!TWebPassword::Matches(stored, stored));
    }

    void passwordDigest()
    {
        const QString a = TWebPassword::Digest(QStringLiteral("secret password"), 1000);
        const QString b = TWebPassword::Digest(QStringLiteral("secret password"), 1000);
        // Equal passwords and counts still give different digests, so each call draws a new salt.
        QVERIFY(a != b); // salted
        QVERIFY(!a.contains(QStringLiteral("secret")));
        QVERIFY(TWebPassword::IsDigest(a));
        QVERIFY(TWebPassword::Matches(a, QStringLiteral("secret password")));
        QVERIFY(TWebPassword::Matches(b, QStringLiteral("secret password")));
        // A single changed letter must not match.
        QVERIFY(!TWebPassword::Matches(a, QStringLiteral("secret passwort")));
        QVERIFY(!TWebPassword::Matches(a, QString()));
        // Non-ASCII letters and a character outside the basic plane must digest and match the same
        // way.
        QVERIFY(TWebPassword::Matches(TWebPassword::Digest(QStringLiteral("Grüße 🔑"), 1000),
                                      QStringLiteral("Grüße 🔑")));
    }

    void requestLimiter()
    {
        // The limit is 3 requests a window, as the fourth call below shows.
        TRequestLimiter limiter(3);
        const QHostAddress a(QStringLiteral("192.168.1.5"));
        const QHostAddress mapped(QStringLiteral("::ffff:192.168.1.5"));
        const QHostAddress b(QStringLiteral("192.168.1.6"));
        QVERIFY(limiter.Allow(a, 0));
        // The IPv4-mapped IPv6 form counts against the same client, so a reaches 3 here.
        QVERIFY(limiter.Allow(mapped, 10)); // the same client over IPv6
        QVERIFY(limiter.Allow(a, 20));
        // The fourth request at 30 is refused.
        QVERIFY(!limiter.Allow(a, 30));
        QVERIFY(limiter.Exhausted(mapped, 30));
        // The wait is counted from the first request at 0, so at 30 it is WindowMs - 30.
        QCOMPARE(limiter.RetryAfterMs(a, 30), TRequestLimiter::WindowMs - 30);
        // Each address has its own count.
        QVERIFY(limiter.Allow(b, 30));
        // Exactly WindowMs after the first request, a is allowed again.
        QVERIFY(limiter.Allow(a, TRequestLimiter::WindowMs));
    }

    /** Slots per address and in all; an IPv4 client over IPv6 is the same address. */
    void connectionSlots()
    {
        // As the steps below show, 5 slots in all and 2 per address.
        TConnectionSlots slots(5, 2);
        const QHostAddress a(QStringLiteral("192.168.1.5"));
        const QHostAddress mapped(QStringLiteral("::ffff:192.168.1.5"));
        const QHostAddress b(QStringLiteral("192.168.1.6"));
        const QHostAddress c(QStringLiteral("fe80::1"));
        QVERIFY(slots.Take(a));
        QVERIFY(!slots.AddressFull(a));
        QVERIFY(slots.Take(mapped));
        QVERIFY(slots.AddressFull(a));
        // a holds 2 slots, one of them taken through its mapped form, so a third is refused.
        QVERIFY(!slots.Take(a));
        QCOMPARE(slots.CountOf(mapped), 2);
        QVERIFY(slots.Take(b));
        QVERIFY(slots.Take(b));
        QVERIFY(slots.Take(c));
        QCOMPARE(slots.Count(), 5);
        // The address is new, but all 5 slots are taken.
        QVERIFY(!slots.Take(QHostAddress(QStringLiteral("10.0.0.1")))); // all taken
        // Giving back through the mapped form frees one of a's slots.
        slots.Give(mapped);
        QCOMPARE(slots.CountOf(a), 1);
        QVERIFY(slots.Take(QHostAddress(QStringLiteral("10.0.0.1"))));
        // A slot given back twice, or for an address that holds none, counts nothing.
        slots.Give(c);
        slots.Give(c);
        // The count goes 5, then 4 after c's one slot is given back; the second Give changes
        // nothing.
        QCOMPARE(slots.Count(), 4);
    }

    /** The answer comes from the event loop, which keeps turning while the hash runs. */
    void signInOffTheEventLoop()
    {
        TWebSignIns signIns;
        const QHostAddress a(QStringLiteral("192.168.1.5"));
        // A digest that takes a second or more to check.
        const QString slow = TWebPassword::Digest(QStringLiteral("secret password"), 1000000);
        std::optional<bool> answer;
        // Zero means the check was accepted; the answer arrives later through the callback.
        QCOMPARE(signIns.Start(slow, QStringLiteral("secret password"), a, 0,
                               [&](bool matches) { answer = matches; }),
                 qint64(0));
        // No answer comes from inside Start.
        QVERIFY(!answer);
        bool turned = false;
        // A zero-delay timer fires on the next turn of the event loop.
        QTimer::singleShot(0, this, [&] { turned = true; });
        QTRY_VERIFY_WITH_TIMEOUT(turned, 60000);
        QVERIFY2(!answer, "the check was done before the event loop turned");
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 120000);
        QVERIFY(*answer);
        // Once the answer is delivered, the check no longer counts as in flight.
        QCOMPARE(signIns.InFlight(), 0);

        const QString quick = TWebPassword::Digest(QStringLiteral("secret password"), 1000);
        answer.reset();
        signIns.Start(quick, QStringLiteral("wrong"), a, 0,
                      [&](bool matches) { answer = matches; });
        QTRY_VERIFY(answer.has_value());
        QVERIFY(!*answer);
    }

    /** Each limit refuses at once with the time to wait; no answer comes for a refusal. */
    void signInLimits()
    {
        // Only 1000 iterations, so the many checks below finish quickly.
        const QString digest = TWebPassword::Digest(QStringLiteral("secret password"), 1000);
        const QString right = QStringLiteral("secret password");
        const QString wrong = QStringLiteral("guess");
        const auto address = [](int i) {
            return QHostAddress(QStringLiteral("10.0.0.%1").arg(i));
        };
        int answers = 0;
        const auto count = [&answers](bool) {
            ++answers;
        };

        // Checks under way, from all addresses together; answers not yet taken count too.
        TWebSignIns busy;
        // Distinct addresses keep the per-address failure limit out of this part.
        for (int i = 0; i < TWebSignIns::MaxInFlight; ++i)
            QCOMPARE(busy.Start(digest, right, address(i), 0, count), qint64(0));
        // One more check returns the busy wait and gives no answer.
        QCOMPARE(busy.Start(digest, right, address(99), 0, count), TWebSignIns::BusyRetryMs);
        // Exactly MaxInFlight answers arrive, so the refused call added none.
        QTRY_COMPARE(answers, TWebSignIns::MaxInFlight);
        QCOMPARE(busy.Start(digest, right, address(99), 0, count), qint64(0));
        QTRY_COMPARE(answers, TWebSignIns::MaxInFlight + 1);

        // Wrong passwords from one address; another address may still try.
        TWebSignIns guesses;
        answers = 0;
        for (int i = 0; i < TWebSignIns::FailuresPerAddress; ++i) {
            // Each wrong guess is awaited before the next, at times 1000, 1001, and so on.
            QCOMPARE(guesses.Start(digest, wrong, address(1), 1000 + i, count), qint64(0));
            QTRY_COMPARE(answers, i + 1);
        }
        // Even the right password is refused; the wait runs from the first failure at 1000, so at
        // 2000 it is WindowMs - 1000.
        QCOMPARE(guesses.Start(digest, right, address(1), 2000, count),
                 TWebSignIns::WindowMs - 1000);
        QCOMPARE(guesses.Start(digest, wrong, address(2), 2000, count), qint64(0));
        QTRY_COMPARE(answers, TWebSignIns::FailuresPerAddress + 1);
        // WindowMs after the first failure, address 1 may try again, and that check is answered.
        QCOMPARE(guesses.Start(digest, right, address(1), 1000 + TWebSignIns::WindowMs, count),
                 qint64(0));
        QTRY_COMPARE(answers, TWebSignIns::FailuresPerAddress + 2);

        // Checks a minute from all addresses together, right passwords included.
        TWebSignIns crowd;
        answers = 0;
        for (int i = 0; i < TWebSignIns::PerMinute; ++i) {
            // Right passwords count too, one per address, at 5000 + i.
            QCOMPARE(crowd.Start(digest, right, address(i), 5000 + i, count), qint64(0));
            QTRY_COMPARE(answers, i + 1);
        }
        // The wait runs from the first check at 5000: 5000 + WindowMs - 6000.
        QCOMPARE(crowd.Start(digest, right, address(200), 6000, count),
                 TWebSignIns::WindowMs - 1000);
        QCOMPARE(crowd.Start(digest, right, address(200), 5000 + TWebSignIns::WindowMs, count),
                 qint64(0));
        QTRY_COMPARE(answers, TWebSignIns::PerMinute + 1);
    }

    void sessions()
    {
        TWebSessions sessions;
        const TWebSessions::Session s = sessions.Create(0);
        // Id and token must each be at least 40 bytes and must differ.
        QVERIFY(s.id.size() >= 40 && s.csrf.size() >= 40 && s.id != s.csrf);
        QVERIFY(sessions.Find(s.id, 1000));
        // Only an exact id is found; one extra character fails.
        QVERIFY(!sessions.Find(s.id + "x", 1000));
        QVERIFY(!sessions.Find(QByteArray(), 1000));
        // Each use keeps it alive; a long idle time ends it.
        QVERIFY(sessions.Find(s.id, TWebSessions::IdleMs));
        // At 2 * IdleMs + 1 the session has been idle IdleMs + 1 since its last use, so it has
        // ended.
        QVERIFY(!sessions.Find(s.id, 2 * TWebSessions::IdleMs + 1));
        for (int i = 0; i < TWebSessions::MaxSessions + 10; ++i)
            sessions.Create(i);
        // Creating past the cap leaves the count at MaxSessions; which sessions go is not checked.
        QCOMPARE(sessions.Count(), TWebSessions::MaxSessions);
    }
};

// Runs with a core application and no GUI; its event loop drives the timers and the QTRY waits.
QTEST_GUILESS_MAIN(TstWebParts)
#include "tst_webparts.moc"
