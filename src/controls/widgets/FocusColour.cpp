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
    // A dark palette writes light text, which vanishes on yellow: the marked field writes
    // dark text whatever the palette says.
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::black);
    field->setPalette(palette);
}

void Unmark(QWidget* field)
{
    const QPalette system = QApplication::palette(field);
    QPalette palette = field->palette();
    for (const QPalette::ColorRole role :
         {QPalette::Base, QPalette::Button, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, system.color(role));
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
