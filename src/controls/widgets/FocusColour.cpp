#include "controls/widgets/FocusColour.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPalette>
#include <QWidget>

namespace FocusColour {

void SetBackground(QWidget* field, const QColor& colour)
{
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, colour);
    // A box without an edit part is drawn like a button.
    if (auto* box = qobject_cast<QComboBox*>(field); box && !box->isEditable())
        palette.setColor(QPalette::Button, colour);
    field->setPalette(palette);
}

void Mark(QWidget* field)
{
    SetBackground(field, QColor(255, 255, 0));
}

void Unmark(QWidget* field)
{
    const QPalette system = QApplication::palette(field);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, system.color(QPalette::Base));
    palette.setColor(QPalette::Button, system.color(QPalette::Button));
    field->setPalette(palette);
}

bool KeyAllowed(const QKeyEvent* event, const QString& limit)
{
    if (limit.isEmpty())
        return true;
    // Delete types nothing even where the platform reports it as character 127; Alt and
    // Meta combinations are commands (mnemonics, shortcuts), not typing.
    if (event->key() == Qt::Key_Delete ||
        (event->modifiers() & (Qt::AltModifier | Qt::MetaModifier)))
        return true;
    // Control with a letter (or one of @[\]^_) is a control character on every keyboard,
    // whether or not the platform reports it as one; character 127 is not among them.
    const bool control = event->modifiers() & Qt::ControlModifier;
    const QString text = event->text();
    for (const char32_t c : text.toUcs4()) {
        if (c < 32 || (control && c >= 0x40 && c < 0x7F))
            continue;
        if (!limit.contains(QString::fromUcs4(&c, 1)))
            return false;
    }
    return true;
}

} // namespace FocusColour
