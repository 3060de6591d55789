/*
 * Tests the three ways to give a caller a picture in the main window: dropping a file on the Image
 * label, pasting an image with Ctrl+V, and the ChoosePicture1 action, whose file dialog is
 * answered through SetFileNameAnswer. Each test runs on a real TRingtellForm and TRingtellWindow,
 * with the caller's BMP kept in AppFolder(). addCaller writes both the Callers.DB record and a
 * Name.bmp filled with one colour, so colourOf can tell the old picture from the new one by a
 * single pixel. Source pictures live in a separate temporary folder, so init's wipe of AppFolder
 * never removes them. The last tests check the smaller raw picture sent with a desktop
 * notification to a TestPeer on the private bus.
 */
#include "PrivateBus.h"

#include "common/Rt_common.h"
#include "common/widgets/AskFileName.h"
#include "controls/widgets/TMessageBox.h"
#include "core/TRingtellForm.h"
#include "core/widgets/CallerPicture.h"
#include "core/widgets/TRingtellWindow.h"
#include "core/widgets/TTrayIcon.h"
#include "language/Clanguage.h"
#include "settings/Settings.h"
#include "store/TIniDBase.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QImageReader>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QtTest>

#include <sys/stat.h>

/**
 * Giving a caller a picture in the main window: dropped onto the picture, pasted with
 * Ctrl+V, or chosen from the Record menu; on a real controller with a real Callers.DB and
 * real picture files in the test's RINGTELL_HOME.
 */
class TestCallerPictures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void dropOntoStoredCallerReplacesFileAtOnce();
    void pasteForUnknownCallerWaitsForSave();
    void textPasteStaysInTheBox();
    void chooseFromRecordMenu();
    void unusablePictures_data();
    void unusablePictures();
    void largePictureIsFitted_data();
    void largePictureIsFitted();
    void notificationPicture();
    void notificationCarriesShownPicture();
    void confirmationIsANotification();

private:
    void addCaller(const QString& name, const QString& number, Qt::GlobalColor colour);
    void start();
    QString home(const QString& file) const { return AppFolder() + file; }
    /** A picture file in a format other than BMP, as people have them. */
    QString pictureFile(const QString& name, Qt::GlobalColor colour, const char* format,
                        QSize size = QSize(30, 20));
    QLabel* image() const { return m_window->findChild<QLabel*>(QStringLiteral("Image")); }
    QPushButton* saveButton() const
    {
        return m_window->findChild<QPushButton*>(QStringLiteral("bSaveToDatabase"));
    }
    void drop(QMimeData* data);
    // Only pixel (0,0) is read. Every picture these tests write is one flat colour, so that pixel
    // stands for the whole picture.
    static QRgb colourOf(const QString& file) { return QImage(file).pixel(0, 0); }

    std::unique_ptr<TRingtellForm> m_form;
    std::unique_ptr<TRingtellWindow> m_window;
    // This folder lives as long as the test object and sits outside AppFolder, so dropped and
    // chosen files always come from somewhere other than the caller's own folder.
    QTemporaryDir m_files;
    PrivateBus m_bus;
};

void TestCallerPictures::initTestCase()
{
    // Before anything in this process has looked for the session bus.
    QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
}

void TestCallerPictures::init()
{
    // Every plain file in AppFolder is removed, including pictures stored by an earlier test, so
    // each test starts with only the files it creates.
    for (const QString& f : QDir(AppFolder()).entryList(QDir::Files))
        QFile::remove(home(f));
    QFile::remove(SettingsFilePath());
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/language.csv"),
                        home(QStringLiteral("language.csv"))));
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/Default.bmp"),
                        home(QStringLiteral("Default.bmp"))));
    qputenv("RINGTELL_LINES", "");
    // The scripted box answer and the last message are reset so that a box shown in one test
    // cannot satisfy a check in the next.
    TMessageBox::setNextAnswer(TMessageBox::NoAnswer);
    TMessageBox::clearLastMessage();
}

void TestCallerPictures::cleanup()
{
    // The file-name answer is cleared first because the lambdas set in the tests capture that
    // test's locals by reference, and those locals are gone by now.
    SetFileNameAnswer({});
    // The window is destroyed before the form because it was built with a pointer to the form.
    m_window.reset();
    m_form.reset();
}

void TestCallerPictures::addCaller(const QString& name, const QString& number,
                                   Qt::GlobalColor colour)
{
    TIniDBase db;
    db.UseSchema<TCallerRecord>();
    db.SetFileName(home(QStringLiteral("Callers.DB")));
    TCallerRecord r;
    r.CallerName = name;
    r.CallerID = number;
    db.AddRecord(r);
    // The stored picture is 40×30, which notificationPicture and notificationCarriesShownPicture
    // expect as the raw width and height.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(colour);
    QVERIFY(picture.save(home(name + QStringLiteral(".bmp")), "BMP"));
}

void TestCallerPictures::start()
{
    m_form = std::make_unique<TRingtellForm>();
    // The window is built on the form before FormCreate runs, so it is already attached when the
    // form starts.
    m_window = std::make_unique<TRingtellWindow>(m_form.get());
    m_form->FormCreate({});
}

QString TestCallerPictures::pictureFile(const QString& name, Qt::GlobalColor colour,
                                        const char* format, QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    const QString path = m_files.filePath(name);
    // qFatal is used because a function returning a value cannot use QVERIFY, and a missing source
    // picture would make every later check meaningless.
    if (!picture.save(path, format))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestCallerPictures::drop(QMimeData* data)
{
    QLabel* target = image();
    // Both events are aimed at the centre of the label, which lies inside the drop target.
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // The drag-enter has to be accepted before the drop is sent, as in a real drag. If the label
    // refused the enter, the drop that follows would not reflect what a person sees.
    QVERIFY(enter.isAccepted());
    QDropEvent dropped(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    QVERIFY(dropped.isAccepted());
}

// ---------------------------------------------------------------- the three ways

void TestCallerPictures::dropOntoStoredCallerReplacesFileAtOnce()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-123-4567"), Qt::red);
    start();
    m_form->Open1Click();
    const QString stored = home(QStringLiteral("Alice.bmp"));
    // This is the baseline: the red BMP written by addCaller.
    QCOMPARE(colourOf(stored), QColor(Qt::red).rgb());

    // Whoever has the old file open keeps reading the whole old picture: the new one comes
    // in by a rename, not by writing over the old bytes.
    QFile reader(stored);
    // This handle stays open across the drop. Afterwards it must still read the old bytes, which
    // holds only if the new file arrives under the name by a rename.
    QVERIFY(reader.open(QIODevice::ReadOnly));
    struct stat before
    {};
    // The inode is recorded now. After a rename the path names a different inode, while the open
    // reader keeps the old one.
    QCOMPARE(::stat(QFile::encodeName(stored).constData(), &before), 0);
    QFile copy(stored);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    // The old contents come from a second handle, so the reader's position is left at the start
    // for the comparison after the drop.
    const QByteArray oldBytes = copy.readAll();

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(pictureFile(QStringLiteral("blue.png"), Qt::blue, "PNG"))});
    drop(&data);
    // Polls because the window may update its picture after the drop event has returned.
    QTRY_COMPARE(m_window->picture().pixel(0, 0), QColor(Qt::blue).rgb());

    QCOMPARE(colourOf(stored), QColor(Qt::blue).rgb()); // stored at once, as BMP
    QCOMPARE(QImageReader(stored).format(), QByteArray("bmp"));
    QCOMPARE(reader.readAll(), oldBytes);
    struct stat after
    {};
    QCOMPARE(::stat(QFile::encodeName(stored).constData(), &after), 0);
    // A different inode at the same path shows the old file was replaced, not overwritten in
    // place.
    QVERIFY(after.st_ino != before.st_ino);
    // Hidden files are included, so any temporary file left beside the target is caught. Only
    // Alice.bmp itself may remain.
    const QStringList leftovers =
        QDir(AppFolder()).entryList({QStringLiteral("Alice.bmp*")}, QDir::Files | QDir::Hidden);
    QCOMPARE(leftovers, QStringList{QStringLiteral("Alice.bmp")});

    // A stored caller's picture is written at once, so the save button stays hidden.
    QVERIFY(!saveButton()->isVisible()); // nothing left to save
    QCOMPARE(m_window->lastConfirmation(),
             LanguageText(QStringLiteral("msgPictureSaved")) + QStringLiteral("Alice"));
    // The next showing of Alice shows the new picture.
    m_form->DisplayRecord(QStringLiteral("Alice"));
    QCOMPARE(m_window->picture().pixel(0, 0), QColor(Qt::blue).rgb());
}

void TestCallerPictures::pasteForUnknownCallerWaitsForSave()
{
    start();
    // The number has no record in Callers.DB, so NEW CALLER is an unknown caller whose details are
    // not stored yet.
    m_form->amTapiCallerID(QStringLiteral("5559876543"), QStringLiteral("NEW CALLER"), 12);
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto* nameBox = m_window->findChild<QComboBox*>(QStringLiteral("cbCallerName"));
    nameBox->setFocus();
    // Ctrl+V has to reach the name box's line edit. That is where an image on the clipboard could
    // wrongly be pasted as text.
    QTRY_VERIFY(nameBox->lineEdit()->hasFocus());

    QImage green(50, 50, QImage::Format_RGB32);
    green.fill(Qt::green);
    QGuiApplication::clipboard()->setImage(green);
    QTest::keyClick(nameBox->lineEdit(), Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE(m_window->picture().pixel(0, 0), QColor(Qt::green).rgb());
    QCOMPARE(nameBox->currentText(), QStringLiteral("NEW CALLER")); // not pasted as text

    const QString file = home(QStringLiteral("NEW CALLER.bmp"));
    // An unknown caller's picture is not written until the caller is saved.
    QVERIFY(!QFile::exists(file)); // an unknown caller's picture waits for the save
    QVERIFY(saveButton()->isVisible());
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    // Not polled: the save on the click writes the BMP before mouseClick returns.
    QCOMPARE(colourOf(file), QColor(Qt::green).rgb());
    QCOMPARE(m_window->lastConfirmation(),
             LanguageText(QStringLiteral("msgCallerSaved")) + QStringLiteral("NEW CALLER"));
}

void TestCallerPictures::textPasteStaysInTheBox()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-123-4567"), Qt::red);
    start();
    m_form->Open1Click();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto* number = m_window->findChild<QLineEdit*>(QStringLiteral("tbCallerID"));
    number->setFocus();
    number->selectAll();
    QTRY_VERIFY(number->hasFocus());
    QGuiApplication::clipboard()->setText(QStringLiteral("555-000-1111"));
    QTest::keyClick(number, Qt::Key_V, Qt::ControlModifier);
    // Text on the clipboard pastes as text and replaces the selected number, and the picture stays
    // red.
    QCOMPARE(number->text(), QStringLiteral("555-000-1111"));
    QCOMPARE(m_window->picture().pixel(0, 0), QColor(Qt::red).rgb());
}

void TestCallerPictures::chooseFromRecordMenu()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-123-4567"), Qt::red);
    start();
    m_form->Open1Click();
    const QString jpeg = pictureFile(QStringLiteral("photo.jpg"), Qt::yellow, "JPEG");
    QString askedFilter, askedTitle;
    QString answer;
    SetFileNameAnswer(
        [&](const QString& filter, const QString&, const QString&, const QString& title) {
            askedFilter = filter;
            askedTitle = title;
            return answer;
        });
    QAction* choose = m_window->findChild<QAction*>(QStringLiteral("ChoosePicture1"));
    QVERIFY(choose);

    // Cancelled: nothing changes.
    choose->trigger();
    QCOMPARE(askedTitle, LanguageText(QStringLiteral("msgChoosePicture")));
    QVERIFY(askedFilter.contains(QStringLiteral("*.jpg")));
    QVERIFY(askedFilter.contains(QStringLiteral("*.png")));
    QCOMPARE(colourOf(home(QStringLiteral("Alice.bmp"))), QColor(Qt::red).rgb());

    answer = jpeg;
    choose->trigger();
    // JPEG is lossy, so yellow is checked by ranges at the centre (15,10) of the 30×20 picture,
    // not by an exact value.
    const QColor shown(m_window->picture().pixel(15, 10));
    QVERIFY2(shown.red() > 200 && shown.green() > 200 && shown.blue() < 60,
             qPrintable(shown.name()));
    // The stored file must match the shown picture pixel for pixel, so what is saved is exactly
    // what is displayed.
    QCOMPARE(QImage(home(QStringLiteral("Alice.bmp"))), m_window->picture());
}

// ---------------------------------------------------------------- bad input

void TestCallerPictures::unusablePictures_data()
{
    QTest::addColumn<QByteArray>("content");
    // A nonzero value makes the file that long by resizing it after writing content, so nothing is
    // written for that length.
    QTest::addColumn<qint64>("sparseSize"); // a file of this size with nothing in it
    QTest::addColumn<QString>("messageKey");

    QTest::newRow("not a picture")
        << QByteArray("hello, this is text") << qint64(0) << QStringLiteral("msgPictureUnreadable");
    QTest::newRow("empty file") << QByteArray() << qint64(0)
                                << QStringLiteral("msgPictureUnreadable");
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "PNG");
    // Half of a valid PNG keeps the readable start and cuts off the rest.
    QTest::newRow("cut-off PNG") << png.left(png.size() / 2) << qint64(0)
                                 << QStringLiteral("msgPictureUnreadable");

    // A BMP header that claims 16000 by 16000 pixels (1 GB decoded), with no pixels.
    QByteArray bmp(54, '\0');
    // Writes v little-endian: byte at+i takes bits 8i to 8i+7, so 54 is written as 54, 0, 0, 0.
    const auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bmp[at + i] = char((v >> (8 * i)) & 0xff);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, 16000);
    put32(22, 16000);
    bmp[26] = 1;
    bmp[28] = 24;
    QTest::newRow("huge dimensions") << bmp << qint64(0) << QStringLiteral("msgPictureTooLarge");
    // 200 MiB of nothing, so the file's size alone, not its contents, has to bring the too-large
    // message.
    QTest::newRow("huge file") << QByteArray() << qint64(200) * 1024 * 1024
                               << QStringLiteral("msgPictureTooLarge");
}

void TestCallerPictures::unusablePictures()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, sparseSize);
    QFETCH(QString, messageKey);
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-123-4567"), Qt::red);
    start();
    m_form->Open1Click();
    const QString path = m_files.filePath(QStringLiteral("bad.png"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    // The resize is applied to an empty file, which makes a 200 MiB file without writing 200 MiB.
    if (sparseSize > 0)
        QVERIFY(file.resize(sparseSize));
    file.close();
    // Takes a snapshot of the stored BMP's bytes (empty if the file is missing) to prove later
    // that a refused picture changed nothing on disk.
    const QByteArray storedBefore = [&] {
        QFile f(home(QStringLiteral("Alice.bmp")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    SetFileNameAnswer(
        [&](const QString&, const QString&, const QString&, const QString&) { return path; });
    m_window->findChild<QAction*>(QStringLiteral("ChoosePicture1"))->trigger();
    // The recorded message is the title, a '|', then the text and the path. Choosing the file has
    // to refuse it synchronously.
    QCOMPARE(TMessageBox::lastMessage(), LanguageText(QStringLiteral("msgError")) +
                                             QLatin1Char('|') + LanguageText(messageKey) + path);

    // Dropped, the same file is refused the same way.
    TMessageBox::clearLastMessage();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    drop(&data);
    // Polled, and only the text and path are checked, because the drop may report its refusal
    // after the event has returned.
    QTRY_VERIFY(TMessageBox::lastMessage().endsWith(LanguageText(messageKey) + path));

    QCOMPARE(m_window->picture().pixel(0, 0), QColor(Qt::red).rgb());
    QFile stored(home(QStringLiteral("Alice.bmp")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), storedBefore);
    // Nothing was accepted, so there is nothing waiting to be saved.
    QVERIFY(!saveButton()->isVisible());
}

void TestCallerPictures::largePictureIsFitted_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("PNG, read whole and scaled") << QByteArray("PNG");
    QTest::newRow("JPEG, read at the smaller size") << QByteArray("JPEG");
}

void TestCallerPictures::largePictureIsFitted()
{
    QFETCH(QByteArray, format);
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-123-4567"), Qt::red);
    start();
    m_form->Open1Click();
    QMimeData data;
    // A 3000×1500 picture has sides in the ratio 2:1, so after it is fitted to MaxSide the height
    // must be MaxSide/2.
    data.setUrls(
        {QUrl::fromLocalFile(pictureFile(QStringLiteral("wide.") + QString::fromLatin1(format),
                                         Qt::blue, format.constData(), QSize(3000, 1500)))});
    drop(&data);
    QTRY_COMPARE(m_window->picture().size(),
                 QSize(CallerPicture::MaxSide, CallerPicture::MaxSide / 2));
    // The stored BMP is the fitted picture, not the original 3000×1500.
    QCOMPARE(QImage(home(QStringLiteral("Alice.bmp"))).size(), m_window->picture().size());
}

void TestCallerPictures::notificationPicture()
{
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-123-4567"), Qt::red);
    addCaller(QStringLiteral("Wide"), QStringLiteral("555-000-0000"), Qt::green);
    start();
    m_form->DisplayRecord(QStringLiteral("Alice"));
    // The shown 40×30 picture converted to RGBA with alpha: the stride is 40 × 4 = 160 bytes and
    // the data 160 × 30 = 4800 bytes.
    TRawImage raw = m_window->NotificationPicture();
    QVERIFY(raw.isValid());
    QCOMPARE(raw.width, 40);
    QCOMPARE(raw.height, 30);
    QCOMPARE(raw.channels, 4);
    QVERIFY(raw.hasAlpha);
    QCOMPARE(raw.rowStride, 160);
    QCOMPARE(raw.data.size(), 160 * 30);
    QCOMPARE(raw.data.left(4), QByteArray("\xff\x00\x00\xff", 4)); // red, opaque, RGBA order

    QImage wide(400, 100, QImage::Format_RGB32);
    wide.fill(Qt::green);
    // This overwrites the 40×30 green picture addCaller saved for Wide, so DisplayRecord loads a
    // 400×100 picture, which is wider than it is tall.
    QVERIFY(wide.save(home(QStringLiteral("Wide.bmp")), "BMP"));
    m_form->DisplayRecord(QStringLiteral("Wide"));
    raw = m_window->NotificationPicture();
    QCOMPARE(QSize(raw.width, raw.height), QSize(CallerPicture::NotificationSide, 32));
    // The data holds exactly stride times height bytes, with nothing after the last row.
    QCOMPARE(raw.data.size(), raw.rowStride * raw.height);
}

void TestCallerPictures::notificationCarriesShownPicture()
{
    const QString log = m_bus.folder() + QStringLiteral("/peer.log");
    TestPeer server;
    QVERIFY2(server.start({QStringLiteral("org.freedesktop.Notifications")}, log),
             qPrintable(server.error()));
    addCaller(QStringLiteral("Alice"), QStringLiteral("555-123-4567"), Qt::red);
    start();
    // The line gives no name, so the summary can only come from the stored record found by the
    // number.
    m_form->amTapiCallerID(QStringLiteral("5551234567"), QString(), 12);
    QTRY_VERIFY_WITH_TIMEOUT(!TestPeer::records(log).isEmpty(), 30000);

    const QJsonArray args = TestPeer::records(log).at(0).value(QLatin1String("args")).toArray();
    QCOMPARE(args.at(3).toString(), QStringLiteral("Alice"));
    QCOMPARE(args.at(4).toString(), QStringLiteral("555-123-4567"));
    const QJsonArray image = args.at(6).toObject().value(QLatin1String("image-data")).toArray();
    QCOMPARE(image.at(0).toInt(), 40);
    QCOMPARE(image.at(1).toInt(), 30);
    const QJsonArray bytes = image.at(6).toArray();
    // The size follows the stride the notifier reported, not an assumed 160.
    QCOMPARE(bytes.size(), image.at(2).toInt() * 30);
    QCOMPARE((QList<int>{bytes.at(0).toInt(), bytes.at(1).toInt(), bytes.at(2).toInt(),
                         bytes.at(3).toInt()}),
             (QList<int>{255, 0, 0, 255}));
}

void TestCallerPictures::confirmationIsANotification()
{
    // A log of its own, so records from notificationCarriesShownPicture in the same bus folder
    // cannot match.
    const QString log = m_bus.folder() + QStringLiteral("/peer-confirm.log");
    TestPeer server;
    QVERIFY2(server.start({QStringLiteral("org.freedesktop.Notifications")}, log),
             qPrintable(server.error()));
    start();
    m_form->amTapiCallerID(QStringLiteral("5559876543"), QStringLiteral("NEW CALLER"), 12);
    // Clicking save right after the call saves the unknown caller, which produces the
    // confirmation.
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    // Said by the desktop's notifications, as the call was.
    const QString saved =
        LanguageText(QStringLiteral("msgCallerSaved")) + QStringLiteral("NEW CALLER");
    const auto told = [&] {
        const QList<QJsonObject> records = TestPeer::records(log);
        return std::any_of(records.cbegin(), records.cend(), [&](const QJsonObject& r) {
            // The summary, argument 3, must be the saved-caller confirmation text.
            return r.value(QLatin1String("args")).toArray().at(3).toString() == saved;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(told(), 30000);
}

QTEST_MAIN(TestCallerPictures)
#include "tst_callerpictures.moc"
