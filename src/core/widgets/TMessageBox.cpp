/*
 * Shows notices and questions in a QMessageBox, with two hooks: setNextAnswer presets one answer
 * that the next question or notice returns without showing anything, and every call records
 * "caption|text" for lastMessage. On the offscreen and minimal platforms the message goes to
 * stderr and a default answer comes back instead of a box. notice and question both go through
 * ask, while yesNo follows the same steps with Yes and No buttons.
 */
#include "core/widgets/TMessageBox.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace {

// NoAnswer means nothing is preset, and a preset answer is used by a single call.
TMessageBox::Answer nextAnswer = TMessageBox::NoAnswer;
// The message is recorded even when a preset answer or a missing screen keeps the box from
// showing.
QString lastShown;

// On these platforms nobody can click, so exec would wait for ever.
bool hasScreenForPeople()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

void TMessageBox::notice(QWidget* owner, const QString& caption, Icon icon, const QString& text)
{
    ask(owner, caption, icon, text, false);
}

TMessageBox::Answer TMessageBox::question(QWidget* owner, const QString& caption, Icon icon,
                                          const QString& text)
{
    return ask(owner, caption, icon, text, true);
}

TMessageBox::Answer TMessageBox::yesNo(QWidget* owner, const QString& caption, const QString& text)
{
    lastShown = caption + QLatin1Char('|') + text;
    if (nextAnswer != NoAnswer) {
        const Answer answer = nextAnswer;
        nextAnswer = NoAnswer;
        return answer;
    }
    if (!hasScreenForPeople()) {
        std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(),
                     text.toLocal8Bit().constData());
        // Without a screen the answer is No.
        return No;
    }
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                    owner);
    return box.exec() == QMessageBox::Yes ? Yes : No;
}

void TMessageBox::setNextAnswer(Answer answer)
{
    // Passing NoAnswer clears a pending preset.
    nextAnswer = answer;
}

QString TMessageBox::lastMessage()
{
    return lastShown;
}

void TMessageBox::clearLastMessage()
{
    lastShown.clear();
}

TMessageBox::Answer TMessageBox::ask(QWidget* owner, const QString& caption, Icon icon,
                                     const QString& text, bool withCancel)
{
    lastShown = caption + QLatin1Char('|') + text;
    if (nextAnswer != NoAnswer) {
        const Answer answer = nextAnswer;
        nextAnswer = NoAnswer;
        return answer;
    }
    if (!hasScreenForPeople()) {
        std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(),
                     text.toLocal8Bit().constData());
        // Without a screen a question answers Cancel, so nothing goes ahead unasked.
        return withCancel ? Cancel : Ok;
    }
    QMessageBox box(icon == Warning ? QMessageBox::Warning : QMessageBox::Information, caption,
                    text, withCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok,
                    owner);
    // Any result other than Ok counts as Cancel.
    return box.exec() == QMessageBox::Ok ? Ok : Cancel;
}
