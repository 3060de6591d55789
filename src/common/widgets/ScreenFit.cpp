#include "common/widgets/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

class ScreenKeeper : public QObject
{
public:
    explicit ScreenKeeper(QWidget* window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        QWidget* window = m_window;
        switch (event->type()) {
        case QEvent::Show:
            m_corrections = 0;
            // The window system's window learns the frame once the window manager has
            // framed it, and is exposed after that: the frame is placed then.
            if (watched == window && window->windowHandle() && !m_watchingHandle) {
                window->windowHandle()->installEventFilter(this);
                m_watchingHandle = true;
            }
            [[fallthrough]];
        case QEvent::Expose:
        case QEvent::Move:
        case QEvent::Resize:
            // A window manager with ideas of its own gets a few answers per showing, not
            // an endless exchange of moves.
            if (window->isVisible() && !m_placing && m_corrections < 4) {
                m_placing = true;
                if (PlaceOnScreen(window))
                    ++m_corrections;
                m_placing = false;
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_window;
    bool m_placing = false;
    bool m_watchingHandle = false;
    int m_corrections = 0;
};

} // namespace

QRect AvailableArea(const QWidget* window)
{
    const QScreen* screen = window->isVisible() ? window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QMargins FrameMargins(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    const QMargins known(inner.left() - frame.left(), inner.top() - frame.top(),
                         frame.right() - inner.right(), frame.bottom() - inner.bottom());
    if (!known.isNull() || QGuiApplication::platformName() == QLatin1String("offscreen"))
        return known;
    return QMargins(0, window->style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0);
}

bool PlaceOnScreen(QWidget* window, bool centred)
{
    const QRect area = AvailableArea(window);
    if (area.isEmpty())
        return false;
    const QMargins margins = FrameMargins(window);
    QRect frame = window->geometry().marginsAdded(margins);
    if (centred)
        frame.moveCenter(area.center());
    // Right and bottom first, so that a frame larger than the area ends at its top left.
    frame.moveRight(std::min(frame.right(), area.right()));
    frame.moveBottom(std::min(frame.bottom(), area.bottom()));
    frame.moveLeft(std::max(frame.left(), area.left()));
    frame.moveTop(std::max(frame.top(), area.top()));
    // A window's position is that of its frame.
    const QPoint now = window->geometry().topLeft() - QPoint(margins.left(), margins.top());
    if (frame.topLeft() == now)
        return false;
    window->move(frame.topLeft());
    return true;
}

void KeepOnScreen(QWidget* window)
{
    window->installEventFilter(new ScreenKeeper(window));
}
