/*
 * Each override stores what it is given in the public fields below: lists keep every call in
 * order, single fields the last value, counters how often a call came. Confirm answers with
 * confirmAnswer, AskFileName with its default, and failPictures makes both picture methods return
 * false.
 */
#pragma once
/**
 * A view for headless tests: it keeps what the controller showed, answers questions
 * with preset answers and can be told to fail at loading or saving pictures.
 */
#include "core/RingtellView.h"

#include <QFile>
#include <QList>

/* One ShowNotice call, kept in notices. */
struct Notice
{
    QString caption;
    bool warning;
    QString text;
};

/* The arguments of one SetTrayIcon call, kept in tray. */
struct TrayCall
{
    int action;
    int image;
    QString tip;
};

class RecordingView : public RingtellView
{
public:
    bool ShowPicture(const QString& fileName) override
    {
        if (failPictures)
            return false;
        picture = fileName;
        return true;
    }
    /* Writes a small file naming the picture last shown, so a test can tell which one was saved:
       after ShowPicture("/a.png") it holds "picture of /a.png". A file that cannot be opened is
       not added to savedPictures. */
    bool SavePicture(const QString& fileName) override
    {
        if (failPictures)
            return false;
        QFile f(fileName);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("picture of " + picture.toUtf8());
        savedPictures << fileName;
        return true;
    }
    TRawImage NotificationPicture() const override { return notificationPicture; }
    void SetCallerNameList(const QStringList& names) override { nameList = names; }
    /* nameText holds only the latest text, shownNames every one in order. */
    void SetCallerNameText(const QString& text) override
    {
        nameText = text;
        shownNames << text;
    }
    QString CallerNameText() const override { return nameText; }
    void SetCallerIDText(const QString& text) override { idText = text; }
    QString CallerIDText() const override { return idText; }
    void SetEditButtonsVisible(bool visible) override { buttonsVisible = visible; }
    void ShowWindow() override { ++windowShown; }
    void ActivateWindow() override { ++windowActivated; }
    /* Only the mode is kept; the second argument is ignored. */
    void ApplyModeLayout(int mode, bool) override { layouts << mode; }
    bool SetTrayIcon(int action, int image, const QString& tip) override
    {
        tray << TrayCall{action, image, tip};
        return true;
    }
    void SetMenuEnabled(bool enabled) override
    {
        menuEnabled = enabled;
        menuStates << enabled;
    }
    void ShowStatus(const QString& text) override { statusTexts << text; }
    void ShowConfirmation(const QString& text) override { confirmations << text; }
    void ShowNotice(const QString& caption, bool warning, const QString& text) override
    {
        notices << Notice{caption, warning, text};
    }
    /* Kept as "caption|text", so one string shows both. */
    bool Confirm(const QString& caption, const QString& text) override
    {
        questions << caption + QLatin1Char('|') + text;
        return confirmAnswer;
    }
    /* Returns the proposed name, as if the user took it. */
    QString AskFileName(const QString&, const QString& def, const QString&, const QString&) override
    {
        return def;
    }
    void FillPreferences() override { ++preferencesFilled; }
    void HideLinePreferences() override { linePreferencesHidden = true; }

    QString picture;
    QStringList savedPictures;
    QStringList nameList;
    /* These two texts are what CallerNameText and CallerIDText return before the controller sets
       any. */
    QString nameText = QStringLiteral("(Unknown)");
    QStringList shownNames;
    QString idText = QStringLiteral("(Not transmitted)");
    bool buttonsVisible = false;
    int windowShown = 0;
    int windowActivated = 0;
    QList<int> layouts;
    QList<TrayCall> tray;
    bool menuEnabled = true;
    QList<bool> menuStates;
    QStringList statusTexts;
    QStringList confirmations;
    TRawImage notificationPicture;
    QList<Notice> notices;
    QStringList questions;
    bool confirmAnswer = true;
    bool failPictures = false;
    int preferencesFilled = 0;
    bool linePreferencesHidden = false;
};
