#pragma once
/**
 * The input controls the main window is built from, in one place, so that the window's
 * code does not care which classes they are.
 */
#include "controls/widgets/VelComboBox.h"
#include "controls/widgets/VelEdit.h"

using TNameBox = TVelComboBox;
using TNumberBox = TVelEdit;

/** An editable name box; the list's entries are chosen, never added by typing. */
inline TNameBox* makeNameBox(QWidget* parent)
{
    auto* box = new TNameBox(parent);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    // Inline completion would rewrite what the person types with a stored name.
    box->setCompleter(nullptr);
    return box;
}

inline TNumberBox* makeNumberBox(QWidget* parent)
{
    return new TNumberBox(parent);
}

/** Setting the text selects the matching entry, else the first entry, then shows the text. */
inline void setNameBoxText(TNameBox* box, const QString& text)
{
    box->SetText(text);
}
