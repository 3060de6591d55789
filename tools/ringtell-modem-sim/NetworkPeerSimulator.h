#pragma once
/**
 * A network caller-ID source on 127.0.0.1: a Fritz!Box call monitor or an NCID server.
 * It accepts any number of clients and sends each event to all of them, on the same
 * stdin commands as the modem simulator.
 */
#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

class NetworkPeerSimulator : public QObject
{
    Q_OBJECT

public:
    enum class Protocol
    {
        FritzBox,
        Ncid
    };

    explicit NetworkPeerSimulator(Protocol protocol, QObject* parent = nullptr);
    ~NetworkPeerSimulator() override;

    /** Listens on port (0: a free one); returns an error text or nothing. */
    QString listen(quint16 port);
    /** The line name that reaches this source: "fritzbox://127.0.0.1:PORT" or "ncid://...". */
    QString url() const;

    /** Runs one stdin command; false for a command that is not known. */
    bool runCommand(const QString& line);

Q_SIGNALS:
    void quitRequested();

private:
    struct Call
    {
        int id = 0;
        QString number;
        bool answered = false;
        int rings = 1;
    };

    void onNewConnection();
    void onStdinReadable();
    void quit();
    void sendLine(const QByteArray& line);
    void sendRaw(const QByteArray& bytes);
    QByteArray fritzBoxPrefix() const;
    void ring(const QString& number, const QString& name);
    void answer(const QString& which);
    /** NCID: one more ring of the newest call that is not answered. */
    void ringAgain();
    static QByteArray ncidTime();
    void hangUp(const QString& which);
    /** The call a command names by its id, or the latest one; -1 for none. */
    qsizetype callIndex(const QString& which) const;

    Protocol m_protocol;
    QTcpServer* m_server = nullptr;
    QList<QTcpSocket*> m_clients;
    QSocketNotifier* m_stdinNotifier = nullptr;
    QByteArray m_stdinLine;
    QList<Call> m_calls;
    bool m_quitting = false;
};
