#pragma once
/**
 * What the lines reached at an address have in common (a network caller-ID source, a SIP
 * account): they are opened by starting them and waiting, with events running, for the
 * first result, opened() or failed(); a probe does the same and stops again. A line that
 * fails is tried again with back-off: the first delay, doubling with every further
 * failure, at most the longest; it starts again at the first delay once the line has held
 * for the longest one.
 */
#include "telephony/ETapiError.h"
#include "telephony/TelephonyLine.h"

#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <optional>

class RemoteLine : public TelephonyLine
{
    Q_OBJECT

public:
    /** A line that answers is all there is: there is nothing to choose. */
    static constexpr int Capability = 1;
    /** How long open() waits for the line. */
    static constexpr int OpenTimeoutMs = 5000;

    /** Ends the line and stops trying it again; an opening in progress ends with failed(). */
    void close() override;
    bool isOpen() const override { return m_state == State::Up; }
    int capability() const override { return Capability; }

    bool isOpening() const { return m_state == State::Opening; }

    /** The first delay before trying again, and the longest (milliseconds). */
    void setBackoff(int firstMs, int maxMs);

Q_SIGNALS:
    void opened();
    void failed(const QString& message);

protected:
    enum class State
    {
        Closed,
        Opening,
        Up,
        /** Failed: the next try is waited for. */
        Waiting,
        /** Trying again after a failure. */
        Reconnecting
    };

    explicit RemoteLine(QObject* parent = nullptr);

    /**
     * Runs begin, which starts opening the line and gives the reason when it cannot, and
     * waits for the result with events running; the reason when the line did not open.
     */
    std::optional<QString> waitForOpening(const std::function<std::optional<QString>()>& begin);
    /** Ends the line, as close() does when not asked to. */
    void stop();
    /** The line is up: opened() after an opening, Restored after a failure. */
    void cameUp();
    /** Waits before the next try, which retry() makes; the delay waited (milliseconds). */
    int scheduleRetry();
    /** Back to the first delay for the next failure. */
    void resetBackoff() { m_nextDelayMs = m_firstDelayMs; }
    /** A line that held as long as the longest delay was a good one: start afresh. */
    void resetBackoffIfHeld();
    /**
     * Tells that the call on line is over, taken out of calls already, and Idle after it
     * when calls holds none once that is told.
     */
    template <class Calls>
    void tellEnded(const QString& line, const QString& call, TCall::Outcome outcome,
                   int durationSeconds, const Calls& calls)
    {
        // Each call ends on its own, the overlapping ones too; the line is idle after the last.
        const Report ended = reportEnded(line, call, outcome, durationSeconds);
        if (calls.isEmpty())
            reportIdle(ended);
    }

    /** Lets go of what the line holds; its state is Closed already. */
    virtual void release() = 0;
    /** Tries the failed line again, after the delay. */
    virtual void retry() = 0;

    State m_state = State::Closed;
    /** Counts the closings asked for, so that an opening can tell it was called off. */
    int m_closings = 0;

private:
    Report reportEnded(const QString& line, const QString& call, TCall::Outcome outcome,
                       int durationSeconds);
    void reportIdle(const Report& ended);

    int m_firstDelayMs = 1000;
    int m_maxDelayMs = 60000;
    int m_nextDelayMs = 1000;
    QTimer m_retryTimer;
    QElapsedTimer m_upSince;
};

/**
 * A remote line named by an Address, which has url() to write it in one way: open(),
 * isOpenOn() and probe() from how the kind of line reads a name (Line::addressOf) and starts
 * on an address.
 */
template <class Line, class Address> class AddressedLine : public RemoteLine
{
public:
    void open(const QString& lineName) override
    {
        QString error;
        const std::optional<Address> address = Line::addressOf(lineName, &error);
        if (!address)
            throw ETapiError(error);
        stop();
        m_name = lineName;
        const int closings = m_closings;
        if (const std::optional<QString> failure = startAndWait(*address, OpenTimeoutMs)) {
            openFailed(closings != m_closings);
            throw ETapiError(*failure);
        }
    }

    bool isOpenOn(const QString& lineName) const override
    {
        const std::optional<Address> address = Line::addressOf(lineName, nullptr);
        return isOpen() && address && address->url() == m_address.url();
    }

    int probe(const QString& lineName) override
    {
        QString error;
        const std::optional<Address> address = Line::addressOf(lineName, &error);
        if (!address)
            return refuse(error);
        const std::optional<QString> failure = startAndWait(*address, m_probeTimeoutMs);
        stop();
        return failure ? refuse(*failure) : Capability;
    }

protected:
    AddressedLine(int probeTimeoutMs, QObject* parent)
        : RemoteLine(parent), m_probeTimeoutMs(probeTimeoutMs)
    {}

    /** Starts the line on address and waits for it; the reason when it did not open. */
    virtual std::optional<QString> startAndWait(const Address& address, int timeoutMs) = 0;
    /** open() did not open the line; closedMeanwhile when close() was called meanwhile. */
    virtual void openFailed(bool closedMeanwhile) = 0;

    Address m_address;

private:
    const int m_probeTimeoutMs;
};
