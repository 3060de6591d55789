#pragma once
/**
 * Keeping windows on the screen. A window placed by its own arithmetic (centred on the
 * screen, or where it last was) can end up partly off the screen when the screen is small
 * or scaled up: a dialog taller than the screen opens with its title bar and its buttons
 * out of reach. KeepOnScreen makes a window fit itself back inside the available area
 * (the screen less the panels) each time it is shown, resized or moved by the window
 * system, its frame included once the window manager has framed it: made smaller as far
 * as its minimum size allows, then moved.
 *
 *     KeepOnScreen(dialog);       // once, after creating it
 *     KeepAllWindowsOnScreen();   // once: every window from now on, Qt's dialogs too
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
 * Makes window smaller where its frame is larger than the available area (not below its
 * minimum size), then moves it so that its frame lies inside; a frame still larger than
 * the area keeps its top-left corner (the title bar) inside. With centred, it is centred
 * first. True when it was resized or moved.
 */
bool PlaceOnScreen(QWidget* window, bool centred = false);

/** Has window place itself inside the available area from now on (see above); once is enough. */
void KeepOnScreen(QWidget* window);

/**
 * Has every window the application shows from now on (dialogs, tool windows and other
 * top-level windows; not menus or tips) keep itself on the screen as KeepOnScreen does.
 * Needs the application object; calling it again changes nothing.
 */
void KeepAllWindowsOnScreen();
