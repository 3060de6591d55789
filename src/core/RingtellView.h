#pragma once
/**
 * Everything a person sees of the controller goes through this interface. The desktop
 * program's main window implements it; the daemon attaches none, and then the controller
 * skips every step that would show something and reports to the log instead.
 *
 * Setting a box's text from here never calls back into the controller: only a person's
 * edits do (cbCallerNameChange, tbCallerIDChange).
 */
#include "core/TRawImage.h"

#include <QString>
#include <QStringList>

class RingtellView
{
public:
    virtual ~RingtellView() = default;

    /** Loads a picture file into the caller's picture; false when it cannot be loaded. */
    virtual bool ShowPicture(const QString& fileName) = 0;
    /**
     * Saves the picture on show into fileName, replacing it whole: a reader of the file
     * sees the old picture or the new one, never a part; false on failure.
     */
    virtual bool SavePicture(const QString& fileName) = 0;
    /** The picture on show as the desktop notification carries it; invalid when none. */
    virtual TRawImage NotificationPicture() const { return {}; }

    /** The name box: its drop-down list, and its text (selecting the matching list entry). */
    virtual void SetCallerNameList(const QStringList& names) = 0;
    virtual void SetCallerNameText(const QString& text) = 0;
    virtual QString CallerNameText() const = 0;
    /** The number box. */
    virtual void SetCallerIDText(const QString& text) = 0;
    virtual QString CallerIDText() const = 0;
    /** "Save changes" and "Cancel changes". */
    virtual void SetEditButtonsVisible(bool visible) = 0;
    /**
     * A call replaced what the boxes show: the keyboard leaves them, so that keys meant
     * for the text before cannot land in the new caller's.
     */
    virtual void ReleaseEditFocus() {}

    /** Shows the main window and brings it to the front, leaving the keyboard where it is. */
    virtual void ShowWindow() = 0;
    /** Shows the main window in front with the keyboard: the person asked for it. */
    virtual void ActivateWindow() { ShowWindow(); }
    /** Applies the layout of an operating mode; atStartup also selects the mode in the preferences.
     */
    virtual void ApplyModeLayout(int mode, bool atStartup) = 0;
    /** What SetTrayIcon does with the icon, and the images it shows. */
    static constexpr int TrayAdd = 0;
    static constexpr int TrayChange = 1;
    static constexpr int TrayRemove = 2;
    static constexpr int TrayNormal = 0;
    static constexpr int TrayAlert = 1;
    /** Tray icon: action TrayAdd, TrayChange or TrayRemove; image TrayNormal or TrayAlert. */
    virtual bool SetTrayIcon(int action, int image, const QString& tip) = 0;
    /** The top-level menu items, disabled while a caller is announced. */
    virtual void SetMenuEnabled(bool enabled) = 0;
    /** The small status window; an empty text closes it. */
    virtual void ShowStatus(const QString& text) = 0;
    /** A short confirmation that goes away by itself (a caller saved, a picture stored). */
    virtual void ShowConfirmation(const QString& text) { Q_UNUSED(text); }

    /** A notice with one OK button. */
    virtual void ShowNotice(const QString& caption, bool warning, const QString& text) = 0;
    /** A question with OK and Cancel; true for OK. */
    virtual bool Confirm(const QString& caption, const QString& text) = 0;
    /** A save-file dialog; def when it is cancelled. */
    virtual QString AskFileName(const QString& filter, const QString& def,
                                const QString& defaultExtension, const QString& title) = 0;

    /** The language table is loaded: translate the window and build the language menu. */
    virtual void TranslateWindow() {}
    /**
     * The controller's start-up has read the settings: the preferences dialog takes its
     * values and the device box its lines (the dialog itself lives in the desktop program).
     */
    virtual void FillPreferences() {}
    /** A client instance: the device and directory groups of the preferences go away. */
    virtual void HideLinePreferences() {}
};
