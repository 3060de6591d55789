#include "core/widgets/THelpHook.h"

#include "controls/widgets/TMessageBox.h"
#include "language/Clanguage.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTimer>
#include <QWhatsThis>

THelpHook::THelpHook(std::function<QUrl()> helpUrl, QObject* parent)
    : QObject(parent), m_helpUrl(std::move(helpUrl))
{
    qApp->installEventFilter(this);
}

THelpHook::~THelpHook()
{
    qApp->removeEventFilter(this);
}

void THelpHook::OpenHelp()
{
    if (!m_helpUrl)
        return;
    const QUrl url = m_helpUrl();
    const QString file = url.toLocalFile();
    // Without a manual or a program to show it, the person learns where the manual is
    // meant to be instead of nothing happening.
    if (QFileInfo::exists(file) && QDesktopServices::openUrl(url))
        return;
    TMessageBox::notice(QApplication::activeWindow(), LanguageText(QStringLiteral("msgError")),
                        TMessageBox::Warning,
                        LanguageText(QStringLiteral("msgHelpNotOpened")) + file);
}

bool THelpHook::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        // The first receiver of the press takes it, so one press opens one page.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier &&
            watched->isWidgetType()) {
            OpenHelp();
            return true;
        }
        break;
    }
    case QEvent::EnterWhatsThisMode:
        // The mode starts right after this notice; it is left again once it has.
        QTimer::singleShot(0, this, [] { QWhatsThis::leaveWhatsThisMode(); });
        OpenHelp();
        return true;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
