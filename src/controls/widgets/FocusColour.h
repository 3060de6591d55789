#pragma once
/**
 * The marking the restricted input controls share: yellow while a field has the focus,
 * the window colour otherwise, and the test a typed key must pass against LimitToChars.
 */
#include <QColor>
#include <QString>

class QKeyEvent;
class QWidget;

namespace FocusColour {

/** Paints the field's background (its base and, for boxes without an edit part, its button). */
void SetBackground(QWidget* field, const QColor& colour);
/** Yellow, with dark text on it. */
void Mark(QWidget* field);
/** The system's colours again. */
void Unmark(QWidget* field);

/**
 * Whether a key press may reach the field. Control characters (codes below 32, Control
 * with a letter) and keys that type nothing always pass; any other character must occur in limit.
 * An empty limit lets everything pass.
 */
bool KeyAllowed(const QKeyEvent* event, const QString& limit);

} // namespace FocusColour
