/*
 * Builds a non-modal, stay-on-top About dialog with the program picture, name, version and an OK
 * button that accepts it. It is sized to its contents and centred on the primary screen once, at
 * construction. FormActivate is emitted whenever the shown dialog becomes active and whenever the
 * program shows it.
 */
#include "core/widgets/TfAbout.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

TfAbout::TfAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint)
{
    setObjectName(QStringLiteral("fAbout"));
    setWindowTitle(QStringLiteral("About Ringtell"));
    setModal(false);

    auto* layout = new QVBoxLayout(this);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("ProgramIcon"));
    picture->setPixmap(QPixmap(QStringLiteral(":/ringtell/window.png")));
    picture->setAlignment(Qt::AlignCenter);
    auto* product = new QLabel(QStringLiteral("Ringtell"), this);
    product->setObjectName(QStringLiteral("ProductName"));
    QFont big = product->font();
    // The name is 1.6 times the default size, so 9 points becomes 14.4.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    product->setFont(big);
    product->setAlignment(Qt::AlignCenter);
    auto* version = new QLabel(QStringLiteral("Version 2.0.2"), this);
    version->setObjectName(QStringLiteral("Version"));
    version->setAlignment(Qt::AlignCenter);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("bOK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    layout->addWidget(picture);
    layout->addWidget(product);
    layout->addWidget(version);
    layout->addSpacing(8);
    layout->addWidget(ok, 0, Qt::AlignCenter);
    // Fixed at the layout's hint, widened to 240 pixels when the hint is narrower; a 0 height
    // never raises the hint's height.
    setFixedSize(sizeHint().expandedTo(QSize(240, 0)));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfAbout::changeEvent(QEvent* event)
{
    // Activation changes while hidden do not emit, so listeners only hear about a dialog on
    // screen.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible())
        Q_EMIT FormActivate();
    QDialog::changeEvent(event);
}

void TfAbout::showEvent(QShowEvent* event)
{
    // Shown in the current language even before it is activated.
    if (!event->spontaneous())
        Q_EMIT FormActivate();
    QDialog::showEvent(event);
}
