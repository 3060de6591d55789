/*
 * Every box goes through answerWithoutBox first. A preset answer is used up, and a platform with
 * no visible screen gets the default answer while the text goes to standard error. Only otherwise
 * is a box built and run modally. The preset answer and the last caption|text live in file-level
 * state that all boxes share, so setNextAnswer affects only the very next box asked for, of
 * whatever kind. build maps the caller's button set and icon onto QMessageBox and relabels its
 * buttons through LanguageText.
 */
#include "controls/widgets/TMessageBox.h"

#include "language/Clanguage.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>
#include <optional>

namespace {

// Used up by the first box asked for after setNextAnswer; NoAnswer means the box is shown, or
// defaulted, as usual.
TMessageBox::Answer nextAnswer = TMessageBox::NoAnswer;
QString lastShown;

// The offscreen and minimal platforms draw nothing a person sees, so a modal box there would wait
// with nobody to close it.
bool hasScreenForPeople()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

/**
 * The answer of a box that is not shown: the preset one, or the default answer where
 * nobody could see the box (its caption and text then go to standard error).
 */
std::optional<TMessageBox::Answer> answerWithoutBox(const QString& caption, const QString& text,
                                                    TMessageBox::Answer unattended)
{
    // Recorded before any answer is chosen, so lastMessage also reports boxes answered by a preset
    // or by the default.
    lastShown = caption + QLatin1Char('|') + text;
    if (nextAnswer != TMessageBox::NoAnswer) {
        const TMessageBox::Answer answer = nextAnswer;
        // Reset so that a preset answers one box only; the box after it is handled normally again.
        nextAnswer = TMessageBox::NoAnswer;
        return answer;
    }
    if (!hasScreenForPeople()) {
        std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(),
                     text.toLocal8Bit().constData());
        return unattended;
    }
    return std::nullopt;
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
    // When no box is shown, a confirmation answers No, so an unattended run never agrees to what
    // it asks.
    if (const auto answer = answerWithoutBox(caption, text, No))
        return *answer;
    const auto box = build(owner, caption, Information, text, YesNo);
    // Any result other than Yes counts as No.
    return box->exec() == QMessageBox::Yes ? Yes : No;
}

std::unique_ptr<QMessageBox> TMessageBox::build(QWidget* owner, const QString& caption, Icon icon,
                                                const QString& text, Buttons buttons)
{
    QMessageBox::StandardButtons standard = QMessageBox::Ok;
    if (buttons == OkCancel)
        standard = QMessageBox::Ok | QMessageBox::Cancel;
    else if (buttons == YesNo)
        standard = QMessageBox::Yes | QMessageBox::No;
    // A Yes/No box always shows the question icon, whatever icon is passed; otherwise only Warning
    // differs from Information.
    const QMessageBox::Icon shown = buttons == YesNo  ? QMessageBox::Question
                                    : icon == Warning ? QMessageBox::Warning
                                                      : QMessageBox::Information;
    auto box = std::make_unique<QMessageBox>(shown, caption, text, standard, owner);
    const std::pair<QMessageBox::StandardButton, const char*> labels[] = {
        {QMessageBox::Ok, "msgButtonOK"},
        {QMessageBox::Cancel, "msgButtonCancel"},
        {QMessageBox::Yes, "msgButtonYes"},
        {QMessageBox::No, "msgButtonNo"},
    };
    // button() gives null for a button outside this box's set, so only the buttons present are
    // relabelled.
    for (const auto& [button, key] : labels)
        if (QAbstractButton* b = box->button(button))
            b->setText(LanguageText(QLatin1String(key)));
    return box;
}

void TMessageBox::setNextAnswer(Answer answer)
{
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
    // The unattended default is Cancel for a question and Ok for a notice, whose answer notice
    // then discards.
    if (const auto answer = answerWithoutBox(caption, text, withCancel ? Cancel : Ok))
        return *answer;
    const auto box = build(owner, caption, icon, text, withCancel ? OkCancel : OkOnly);
    // Any result other than Ok, such as Escape on a question, counts as Cancel.
    return box->exec() == QMessageBox::Ok ? Ok : Cancel;
}
