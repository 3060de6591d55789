/*
 * Sends call and text notifications through a NotificationBus that bus() opens on first use. A
 * failed open sets m_unavailable, so the module is tried and logged only once, and every later
 * send fails at once. Notify passes m_lastId so that each call's bubble replaces the one before,
 * and its reply stores the new id. m_pending counts sends whose reply has not come yet.
 */
#include "core/TDesktopNotifier.h"

#include "common/Rt_common.h"
#include "core/NotificationBus.h"
#include "language/Clanguage.h"

#include <QStringList>

TDesktopNotifier::TDesktopNotifier(QObject* parent) : QObject(parent) {}

TDesktopNotifier::TDesktopNotifier(const QString& address, QObject* parent)
    : QObject(parent), m_address(address)
{}

TDesktopNotifier::~TDesktopNotifier() = default;

NotificationBus* TDesktopNotifier::bus()
{
    // An open bus is reused, and a failed one is never retried.
    if (!m_bus && !m_unavailable) {
        QString error;
        m_bus = NotificationBus::open(m_address, error);
        if (!m_bus) {
            m_unavailable = true;
            WriteLog(LogPriority::Error,
                     QStringLiteral("Calls are not shown as desktop notifications: ") + error);
        } else {
            m_bus->listenForActions(this, [this](uint id, const QString& action) {
                // Only a click on the latest call's bubble counts: text notifications and replaced
                // bubbles have ids other than m_lastId.
                if (id == m_lastId && action == QLatin1String("default"))
                    Q_EMIT activated();
            });
        }
    }
    return m_bus.get();
}

void TDesktopNotifier::Notify(const QString& name, const QString& number, const TRawImage& picture)
{
    NotificationBus* const notifications = bus();
    if (!notifications || !notifications->isConnected()) {
        Q_EMIT finished(false);
        return;
    }

    // Example: name "  " with number "555" gives summary "555" and an empty body, so the number is
    // not shown twice.
    const QString summary = name.trimmed().isEmpty() ? number : name;
    // Servers that take markup in the body would read a number holding "<" or "&" as markup.
    const QString body = summary == number ? QString() : number.toHtmlEscaped();
    // A click on the bubble shows the caller.
    const QStringList actions{QStringLiteral("default"),
                              LanguageText(QStringLiteral("msgShowCaller"))};
    ++m_pending;
    // m_lastId is 0 until a call's notification is shown, so the first replaces nothing; a refused
    // one leaves m_lastId as it was.
    notifications->notify(summary, body, picture, actions, m_lastId, this,
                          [this](std::optional<uint> id) {
                              --m_pending;
                              if (id)
                                  m_lastId = *id;
                              Q_EMIT finished(id.has_value());
                          });
}

void TDesktopNotifier::NotifyText(const QString& text, std::function<void(bool)> done)
{
    NotificationBus* const notifications = bus();
    if (!notifications || !notifications->isConnected()) {
        if (done)
            done(false);
        return;
    }
    ++m_pending;
    // replacesId 0 and no actions: a text never replaces the call's bubble and never leads to
    // activated().
    notifications->notify(text, QString(), TRawImage(), {}, 0, this,
                          [this, done = std::move(done)](std::optional<uint> id) {
                              --m_pending;
                              if (done)
                                  done(id.has_value());
                          });
}
