/*
 * A small stay-on-top tool window with one read-only line; ShowStatus sets the text, and an empty
 * text hides the window instead. The text is cleared when it grows past 50 characters or when the
 * window itself becomes active.
 */
#include "core/widgets/TStatusForm.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>

TStatusForm::TStatusForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), m_status(new QLineEdit(this))
{
    setObjectName(QStringLiteral("StatusForm"));
    setWindowTitle(QStringLiteral("Status"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(285, 20);
    m_status->setObjectName(QStringLiteral("tbStatus"));
    m_status->setReadOnly(true);
    m_status->setGeometry(0, 0, 285, 20);
    // A status line is short: anything longer is stale text piling up, not news.
    connect(m_status, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.size() > 50)
            m_status->clear();
    });
}

void TStatusForm::ShowStatus(const QString& text)
{
    if (text.isEmpty()) {
        hide();
        return;
    }
    // Centred on the primary screen only when going from hidden to shown, so changing the text
    // never moves a window already on screen.
    if (!isVisible()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        show();
    }
    m_status->setText(text);
}

QString TStatusForm::text() const
{
    return m_status->text();
}

void TStatusForm::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        m_status->clear();
    QWidget::changeEvent(event);
}
