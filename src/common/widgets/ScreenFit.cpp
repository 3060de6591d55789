#include "common/widgets/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

/** The name that marks a window's keeper, so that no window gets two. */
const QLatin1String keeperName("ringtell_screenKeeper");

bool hasKeeper(const QWidget* window)
{
    return window->findChild<QObject*>(keeperName, Qt::FindDirectChildrenOnly) != nullptr;
}

class ScreenKeeper : public QObject
{
public:
    explicit ScreenKeeper(QWidget* window) : QObject(window), m_window(window)
    {
        setObjectName(keeperName);
    }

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

/**
 * Gives every window the application shows a keeper of its own as it is first shown, Qt's
 * dialogs too (file dialogs, message boxes, progress dialogs), which the program never
 * builds itself and so cannot hand to KeepOnScreen.
 */
class WindowWatcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            // The window's own filters hear of an event after the application's: a keeper
            // installed here already places this showing.
            if (widget->isWindow() && keptKind(widget))
                KeepOnScreen(widget);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    /** Windows a person moves and reads; menus, tips and the like place themselves. */
    static bool keptKind(const QWidget* window)
    {
        switch (window->windowType()) {
        case Qt::Window:
        case Qt::Dialog:
        case Qt::Sheet:
        case Qt::Tool:
            return true;
        default:
            return false;
        }
    }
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
    // Smaller first, as far as the window lets itself be made smaller: a dialog of Qt's
    // own comes up at the size it likes, which a small screen may not hold.
    const QSize room = area.size().shrunkBy(margins);
    const QSize fitted = window->size().boundedTo(room).expandedTo(window->minimumSize());
    const bool resized = fitted != window->size();
    if (resized)
        window->resize(fitted);
    QRect frame = window->geometry().marginsAdded(margins);
    if (centred)
        frame.moveCenter(area.center());
    // Right and bottom first, so that a frame larger than the area ends at its top left.
    frame.moveRight(std::min(frame.right(), area.right()));
    frame.moveBottom(std::min(frame.bottom(), area.bottom()));
    frame.moveLeft(std::max(frame.left(), area.left()));
    frame.moveTop(std::max(frame.top(), area.top()));
    const QPoint client = frame.topLeft() + QPoint(margins.left(), margins.top());
    if (client == window->geometry().topLeft())
        return resized;
    // Qt moves a window by its frame as far as it knows that frame: a window not created yet
    // is placed frame first, a created one by its client area less the frame the manager
    // has reported, which is none until it has framed the window.
    if (window->testAttribute(Qt::WA_WState_Created))
        window->move(client - (window->geometry().topLeft() - window->pos()));
    else
        window->move(frame.topLeft());
    return true;
}

void KeepOnScreen(QWidget* window)
{
    if (!hasKeeper(window))
        window->installEventFilter(new ScreenKeeper(window));
}

void KeepAllWindowsOnScreen()
{
    static QPointer<WindowWatcher> watcher;
    if (watcher || !qApp)
        return;
    watcher = new WindowWatcher(qApp);
    qApp->installEventFilter(watcher);
}
