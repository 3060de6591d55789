#include "FreePort.h"
#include "SocketText.h"

#include "common/Rt_common.h"
#include "settings/Settings.h"
#include "sharing/CallOutputs.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

/**
 * The outputs object as the controller and the daemon use it: started from the settings,
 * one text per output that cannot work, one status, every call to every output and the
 * end of a call told once.
 */
class TestCallOutputs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QFile::remove(SettingsFilePath()); }
    void startReportsEachFailure();
    void callAndItsEndReachEveryOutput();

private:
};

void TestCallOutputs::startReportsEachFailure()
{
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::Any, 0));
    Settings::write(Setting::ServerPort, QString::number(occupant.serverPort()));
    Settings::write(Setting::NCIDPort, QStringLiteral("70000"));
    Settings::write(Setting::MQTTHost, QStringLiteral("127.0.0.1"));
    Settings::write(Setting::MQTTPort, QStringLiteral("abc"));
    CallOutputs outputs;
    TAppSettings settings;
    const QStringList errors = outputs.start(settings);
    QCOMPARE(errors.size(), 3);
    QVERIFY2(errors.at(0).endsWith(QString::number(occupant.serverPort())),
             qPrintable(errors.at(0)));
    QVERIFY2(errors.at(1).contains(QStringLiteral("70000")), qPrintable(errors.at(1)));
    QVERIFY2(errors.at(2).endsWith(QStringLiteral("abc")), qPrintable(errors.at(2)));
    QVERIFY(outputs.sharingStatus().startsWith(QStringLiteral("not serving (")));
    QVERIFY(outputs.otherStatus().isEmpty()); // NCID closed, MQTT off
}

void TestCallOutputs::callAndItsEndReachEveryOutput()
{
    const quint16 sharingPort = freePort(), ncidPort = freePort();
    Settings::write(Setting::ServerPort, QString::number(sharingPort));
    Settings::write(Setting::NCIDPort, QString::number(ncidPort));
    CallOutputs outputs;
    TAppSettings settings;
    QVERIFY(outputs.start(settings).isEmpty());
    QCOMPARE(outputs.sharingStatus(), QStringLiteral("serving port %1").arg(sharingPort));
    QCOMPARE(outputs.otherStatus(), QStringList{QStringLiteral("NCID port %1").arg(ncidPort)});

    QTcpSocket client, ncid;
    client.connectToHost(QHostAddress::LocalHost, sharingPort);
    ncid.connectToHost(QHostAddress::LocalHost, ncidPort);
    QByteArray fromServer, fromNcid;
    QVERIFY(readUntil(client, fromServer, "Corvane IPC ready\r\n"));
    QVERIFY(readUntil(ncid, fromNcid, "300 End of connection startup\r\n"));

    // Before any call, an idle line tells nobody anything.
    outputs.sendCallEnded(TCall());
    TCall call;
    call.number = QStringLiteral("555-123-4567");
    call.digits = QStringLiteral("5551234567");
    call.name = QString(TCall::NoData);
    call.storedName = QStringLiteral("Aunt May");
    call.line = QStringLiteral("/dev/ttyACM0");
    call.lineLabel = QStringLiteral("ttyACM0");
    call.time = QDateTime::currentDateTime();
    outputs.sendCall(call);
    // Progress of another call, and no progress at all, are not passed on.
    TCall other = call;
    other.time = call.time.addSecs(-60);
    other.rings = 3;
    outputs.sendCallChanged(other);
    outputs.sendCallChanged(call);
    TCall ended = call;
    ended.outcome = TCall::Outcome::Answered;
    ended.durationSeconds = 42;
    outputs.sendCallEnded(ended);
    outputs.sendCallEnded(ended);
    QVERIFY2(readUntil(client, fromServer, "CALLERID:555-123-4567;Aunt May\r\n"),
             fromServer.constData());
    QVERIFY2(readUntil(ncid, fromNcid, "CIDINFO: *LINE*ttyACM0*RING*-2*"), fromNcid.constData());
    QVERIFY(fromNcid.contains("*LINE*ttyACM0*NMBR*5551234567*MESG*NONE*NAME*Aunt May*\r\n"));
    // The end went out once, after the call.
    QCOMPARE(fromNcid.count("CIDINFO:"), 1);
    QVERIFY(fromNcid.indexOf("CID: ") < fromNcid.indexOf("CIDINFO:"));
}

QTEST_GUILESS_MAIN(TestCallOutputs)
#include "tst_calloutputs.moc"
