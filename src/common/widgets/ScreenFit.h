#pragma once
/**
 * Keeping windows on the screen. A window placed by its own arithmetic (centred on the
 * screen, or where it last was) can end up partly off the screen when the screen is small
 * or scaled up: a dialog taller than the screen opens with its title bar and its buttons
 * out of reach. KeepOnScreen makes a window move itself back inside the available area
 * (the screen less the panels) each time it is shown, resized or moved by the window
 * system, its frame included once the window manager has framed it.
 *
 *     KeepOnScreen(dialog);   // once, after creating it
 */
#include <QMargins>
#include <QRect>

class QWidget;

/** The available area of the screen the window is on (the primary one before it is shown). */
QRect AvailableArea(const QWidget* window);

/**
 * The room the window's frame takes around it: as the window system reports it once the
 * window is framed, else a guess of a title bar, so the first placement leaves room for it.
 */
QMargins FrameMargins(const QWidget* window);

/**
 * Moves window so that its frame lies inside the available area; a frame larger than the
 * area keeps its top-left corner (the title bar) inside. With centred, it is centred first.
 * True when it was moved.
 */
bool PlaceOnScreen(QWidget* window, bool centred = false);

/** Has window place itself inside the available area from now on (see above). */
void KeepOnScreen(QWidget* window);
