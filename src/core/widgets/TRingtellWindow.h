#pragma once
/**
 * The main window of the desktop program. It draws what the controller tells it and turns
 * the person's actions into the controller's handlers; it decides nothing about calls or
 * records itself. It lives hidden for the whole run: closing it only hides it, and only the
 * Exit commands end the program.
 */
#include "core/RingtellView.h"

#include <QImage>
#include <QMainWindow>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class TRingtellForm;
class TVelComboBox;
class TVelEdit;
class TTrayIcon;
class TfAbout;
class TfCalls;
class TfDDESetup;
class TfSettings;
class TStatusForm;
class THelpHook;

class TRingtellWindow : public QMainWindow, public RingtellView
{
    Q_OBJECT

public:
    /** Size of the client area as designed: the picture above a 46-pixel panel. */
    static constexpr int ClientWidth = 199;
    static constexpr int ImageHeight = 200;
    static constexpr int PanelHeight = 46;

    /** Attaches itself to the controller as its view; the controller must outlive it. */
    explicit TRingtellWindow(TRingtellForm* controller, QWidget* parent = nullptr);
    ~TRingtellWindow() override;

    // RingtellView
    bool ShowPicture(const QString& fileName) override;
    bool SavePicture(const QString& fileName) override;
    TRawImage NotificationPicture() const override;
    void SetCallerNameList(const QStringList& names) override;
    void SetCallerNameText(const QString& text) override;
    QString CallerNameText() const override;
    void SetCallerIDText(const QString& text) override;
    QString CallerIDText() const override;
    void SetEditButtonsVisible(bool visible) override;
    void ReleaseEditFocus() override;
    void ActivateWindow() override;
    void ShowWindow() override;
    void ApplyModeLayout(int mode, bool atStartup) override;
    bool SetTrayIcon(int action, int image, const QString& tip) override;
    void SetMenuEnabled(bool enabled) override;
    void ShowStatus(const QString& text) override;
    void ShowConfirmation(const QString& text) override;
    void ShowNotice(const QString& caption, bool warning, const QString& text) override;
    bool Confirm(const QString& caption, const QString& text) override;
    QString AskFileName(const QString& filter, const QString& def, const QString& defaultExtension,
                        const QString& title) override;
    void TranslateWindow() override;
    void FillPreferences() override;
    void HideLinePreferences() override;

    // Commands that need a window.
    void Help2Click();
    void About1Click();
    void Preferences1Click();
    /** Shows the Remote Setup dialog modally; calls are handled meanwhile. */
    void Setup1Click();
    /** The Calls window: the call history, whose calls can be shown here. */
    void Calls1Click();
    /** Imports contacts files into the caller list (progress dialog and summary box). */
    void Import1Click();
    /** Record, Choose picture: a picture file for the caller on show. */
    void ChoosePicture1Click();
    /** The clipboard's image (or image file) becomes the caller's picture. */
    void PastePicture();

    /** The outer height with the picture and the panel shown (the full layout). */
    int FullWindowHeight() const;
    /** The picture on show, as loaded (before it is stretched to the control). */
    QImage picture() const { return m_picture; }
    /** The last confirmation shown (a caller saved, a picture stored). */
    QString lastConfirmation() const { return m_lastConfirmation; }

    TTrayIcon* tray() const { return m_tray; }
    TfAbout* about() const { return m_about; }
    TStatusForm* statusForm() const { return m_status; }
    THelpHook* helpHook() const { return m_help; }
    TfSettings* preferences() const { return m_settings; }
    TfDDESetup* linkSetup() const { return m_ddeSetup; }
    TfCalls* calls() const { return m_calls; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildClientArea();
    void buildMenus();
    QAction* addCommand(QMenu* menu, const char* objectName, const QString& caption);
    /** Record > Block caller reads Block or Unblock for the number in the box. */
    void updateBlockCommand();
    void fitWindowSize();
    /** Narrows the menu bar's items (padding, then font) until every menu fits in one row. */
    void fitMenuBar();
    void translateSelf();
    /** Everything the language reaches beyond the main window's own texts. */
    void translateOthers();
    /** Every window title ends in the current language. */
    void setTitleEnding();
    /** A confirmation from the tray, or a tip over the picture when there is no tray. */
    void confirmHere(const QString& text);
    /** Shows a picture the person gave and hands it to the controller; error when there is none. */
    void takePicture(const QImage& image, const QString& error);

    TRingtellForm* m_controller;
    QWidget* m_client = nullptr;
    QLabel* m_image = nullptr;
    QFrame* m_panel = nullptr;
    TVelComboBox* m_callerName = nullptr;
    TVelEdit* m_callerID = nullptr;
    QPushButton* m_cancelChanges = nullptr;
    QPushButton* m_saveToDatabase = nullptr;
    QMenu* m_record = nullptr;
    QAction* m_setup = nullptr;
    /** Record > Block caller; its data is whether the number was listed when the menu opened. */
    QAction* m_block = nullptr;
    QMenu* m_language = nullptr;
    QImage m_picture;
    QString m_lastConfirmation;
    bool m_reduced = false;
    /** The boxes still hold their start-up texts, which follow the language. */
    bool m_showsInitialTexts = true;
    int m_menuPadding = 3;

    TTrayIcon* m_tray = nullptr;
    TfAbout* m_about = nullptr;
    TfSettings* m_settings = nullptr;
    TfDDESetup* m_ddeSetup = nullptr;
    TfCalls* m_calls = nullptr;
    TStatusForm* m_status = nullptr;
    THelpHook* m_help = nullptr;
};
