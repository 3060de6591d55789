#pragma once
/**
 * The preferences dialog "fSettings": operating mode, telephone line, web directory,
 * server port, voice announcement and desktop notification. Created once and kept; it
 * remembers its fields between showings.
 *
 *     auto* settings = new TfSettings(host, mainWindow);   // host: TPreferencesHost
 *     settings->Fill();                       // RingtellView::FillPreferences
 *     settings->HideLinePreferences();        // RingtellView::HideLinePreferences
 *     if (settings->exec() == QDialog::Rejected)
 *         ... show the restart hint ...
 *
 * It holds no logic of its own: a chosen mode is laid out at once through the host's
 * PreviewMode (the stored mode itself changes only on close), a chosen line or directory
 * re-opens the line through ChangeLine, a typed line name is checked at each key through
 * LineProblem (the reason shown under the box) and opened on Enter, and closing in any
 * way (Close, the title-bar button, Escape) hands the host its record back, with the
 * fields as they stand, through ApplyPreferences. The result is Rejected when a change
 * needs a restart (an edited server port where PortChangeNeedsRestart), Accepted
 * otherwise. Each showing translates the dialog and starts with no restart needed.
 *
 * Update has the host fetch the directory list, says how it went and refills the
 * directory box with the first entry selected.
 */
#include "settings/TPreferencesHost.h"

#include <QDialog>
#include <QStringList>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class TVelComboBox;
class TVelEdit;

class TfSettings : public QDialog
{
    Q_OBJECT

public:
    explicit TfSettings(TPreferencesHost& host, QWidget* parent = nullptr);

    /**
     * Takes the host's values: server port, directory names (the stored one
     * selected), voice files, the speak box and its fields' enabling, the mode, and the
     * usable lines with the current line selected. Safe to run again.
     */
    void Fill();
    /** Checks the item of mode (0 Active, 1 Passive, 2 Server); any other value checks none. */
    void SelectMode(int mode);
    /** A client has no line and no directory of its own. */
    void HideLinePreferences();

    bool RestartNeeded() const { return m_restartNeeded; }
    /**
     * The host's settings record with the dialog's fields as they stand, as closing hands
     * it back: the server port only when it is one, no mode (-1) when none is checked.
     */
    TAppSettings Preferences() const;

    /** Every way of closing ends here; the result comes from RestartNeeded. */
    void done(int result) override;

Q_SIGNALS:
    /** The dialog was shown or became active: the help topic is the preferences' page. */
    void helpTopicShown();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FormActivate();
    /** The designed size, or as much of it as the screen holds (the groups then scroll). */
    void fitToScreen();
    void pModeClick(int mode);
    void cbModemsChange();
    void EntryChanged();
    void checkServerPort();
    /** Says under the device box why the line named there cannot be opened, if it cannot. */
    void checkLine();
    void cbSpeakCallerInformationClick();
    /** Fetches the directory list from the update server and refills the directory box. */
    void bUpdateClick();
    void selectVoiceFile(TVelEdit* field);
    void FormClose();

    TPreferencesHost& m_host;
    bool m_restartNeeded = false;
    bool m_changingLine = false;
    bool m_lineChangePending = false;
    /** The stored directory, kept when the list offers no entry equal to it. */
    QString m_filledDirectory;

    QSize m_naturalSize;
    QScrollArea* m_scroll = nullptr;
    QButtonGroup* m_modes = nullptr;
    QGroupBox* pModem = nullptr;
    TVelComboBox* cbModems = nullptr;
    TVelEdit* tbServerPort = nullptr;
    QLabel* m_portProblem = nullptr;
    QLabel* m_lineProblem = nullptr;
    QGroupBox* pDirectory = nullptr;
    TVelComboBox* cbDirectories = nullptr;
    QPushButton* bUpdate = nullptr;
    QCheckBox* cbSpeakCallerInformation = nullptr;
    TVelEdit* tbVFCallerName = nullptr;
    TVelEdit* tbVFCallerNumber = nullptr;
    QPushButton* bSelectVFCallerName = nullptr;
    QPushButton* bSelectVFCallerNumber = nullptr;
    QCheckBox* cbNotify = nullptr;
};
