/*
 * Unit tests for TMqttPublisher, run under QtTest without a GUI, check what the publisher decides
 * on its own. They cover which settings start() refuses and why, how node ids and discovery topics
 * derive from the topic, and that an empty host keeps the publisher off. They also check how the
 * topic is trimmed, and that a broker which takes the TCP connection but never answers is dropped
 * after the connect time-out and then tried again. Tests needing a broker use a local QTcpServer
 * on a free port that never speaks MQTT, and logText() reads the log file to check what was
 * written.
 */
#include "common/Rt_common.h"
#include "sharing/TMqttPublisher.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Returns the whole log file from the application folder as UTF-8 text, or an empty string when it
// cannot be opened, so a missing log makes the contains() checks below fail.
QString logText()
{
    QFile f(AppFolder() + QStringLiteral("ringtell.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

/**
 * The publisher's own decisions; what a real broker receives is checked end to end by
 * tests/service/test_outputs.sh.
 */
class TestMqttPublisher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void settingsThatCannotWork_data()
    {
        // Each row holds one bad value; reason is the setting name that errorString() must begin
        // with.
        QTest::addColumn<QString>("topic");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("reason");
        const QString ha = QStringLiteral("homeassistant");
        QTest::newRow("wildcard") << "ringtell/#" << 1883 << ha << "MQTTTopic";
        QTest::newRow("single-level wildcard") << "home/+/phone" << 1883 << ha << "MQTTTopic";
        QTest::newRow("only slashes") << "//" << 1883 << ha << "MQTTTopic";
        QTest::newRow("port 0") << "ringtell" << 0 << ha << "MQTTPort";
        QTest::newRow("port above 65535") << "ringtell" << 70000 << ha << "MQTTPort";
        QTest::newRow("prefix with a wildcard") << "ringtell" << 1883 << "ha/#"
                                                << "MQTTDiscoveryPrefix";
        // A prefix of a space, a slash and a space is expected to be refused as empty.
        QTest::newRow("empty prefix") << "ringtell" << 1883 << " / "
                                      << "MQTTDiscoveryPrefix";
    }
    void settingsThatCannotWork()
    {
        QFETCH(QString, topic);
        QFETCH(int, port);
        QFETCH(QString, prefix);
        QFETCH(QString, reason);
        TMqttPublisher publisher;
        TMqttSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.topic = topic;
        settings.port = port;
        settings.discoveryPrefix = prefix;
        // The host is valid, so only the row's value can make start() return false; the state must
        // stay Off.
        QVERIFY(!publisher.start(settings));
        QVERIFY2(publisher.errorString().startsWith(reason), qPrintable(publisher.errorString()));
        QCOMPARE(publisher.state(), TMqttPublisher::State::Off);
    }

    void nodeIdsOfTwoDaemonsDiffer()
    {
        // Two daemons on one host with their own topics keep their own entities; the
        // default topic keeps the ids the entities had before.
        const QString plain = TMqttPublisher::NodeId(QStringLiteral("ringtell"));
        const QString other = TMqttPublisher::NodeId(QStringLiteral("home/Phone 2"));
        QVERIFY(!plain.endsWith(QLatin1String("_ringtell")));
        // Worked example: the topic home/Phone 2 adds _home_phone_2 to the default node id,
        // lowercased, with the slash and the space turned into underscores.
        QCOMPARE(other, plain + QStringLiteral("_home_phone_2"));
        // Every discovery topic must sit under the given prefix with the node id as one path
        // level, and its JSON must carry a unique_id that starts with that id.
        for (const auto& [topic, config] :
             TMqttPublisher::DiscoveryConfigs(QStringLiteral("home/Phone 2"), QStringLiteral("ha")))
            QVERIFY2(topic.startsWith(QStringLiteral("ha/")) && topic.contains(other + u'/') &&
                         config.contains((QStringLiteral("\"unique_id\":\"") + other).toUtf8()),
                     qPrintable(topic));
    }

    void emptyHostLeavesItOff()
    {
        TMqttPublisher publisher;
        // A default TMqttSettings has no host, so start() succeeds but nothing connects.
        QVERIFY(publisher.start(TMqttSettings{}));
        QCOMPARE(publisher.state(), TMqttPublisher::State::Off);
        TCall call;
        call.digits = QStringLiteral("123");
        publisher.PublishCall(call); // nothing to do, nothing kept
        QCOMPARE(publisher.state(), TMqttPublisher::State::Off);
    }

    void trailingSlashesAreDropped()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        TMqttPublisher publisher;
        TMqttSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = silent.serverPort();
        // The spaces around the topic and its trailing slashes go, giving home/phone.
        settings.topic = QStringLiteral(" home/phone// ");
        QVERIFY(publisher.start(settings));
        QCOMPARE(publisher.topic(), QStringLiteral("home/phone"));
    }

    void brokerThatNeverAnswersIsGivenUpAndTriedAgain()
    {
        // It takes the connection and reads the CONNECT, but never answers. Calls meanwhile
        // cost nothing; after the connect time-out the publisher tries again.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket*> taken;
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* s = silent.nextPendingConnection())
                taken.append(s);
        });
        TMqttPublisher publisher;
        QSignalSpy lost(&publisher, &TMqttPublisher::disconnected);
        TMqttSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = silent.serverPort();
        settings.user = QStringLiteral("someone");
        settings.password = QStringLiteral("Pa55-never-logged");
        QVERIFY(publisher.start(settings));
        QTRY_COMPARE_WITH_TIMEOUT(taken.size(), 1, 30000);
        // Unread bytes on the accepted socket show that the CONNECT was sent; this server never
        // replies to it.
        QTRY_VERIFY_WITH_TIMEOUT(taken.first()->bytesAvailable() > 0, 30000); // its CONNECT
        QCOMPARE(publisher.state(), TMqttPublisher::State::Connecting);
        TCall call;
        call.digits = QStringLiteral("123");
        call.time = QDateTime::currentDateTime();
        publisher.PublishCall(call);
        QCOMPARE(publisher.state(), TMqttPublisher::State::Connecting);

        // disconnected must come once ConnectTimeoutMs has passed, with 30 s of slack.
        QVERIFY(lost.wait(TMqttPublisher::ConnectTimeoutMs + 30000));
        QVERIFY(logText().contains(QStringLiteral("MQTT: the broker did not answer")));
        // A second accepted connection is the retry.
        QTRY_COMPARE_WITH_TIMEOUT(taken.size(), 2, 30000);
        // Not even the start of the password may reach the log.
        QVERIFY(!logText().contains(QStringLiteral("Pa55")));
        qDeleteAll(taken);
    }
};

QTEST_GUILESS_MAIN(TestMqttPublisher)
#include "tst_mqttpublisher.moc"
