#pragma once
/**
 * The Remote Setup dialog "fDDESetup": the list of application links and the fields of
 * the one shown. Created hidden at start-up and shown modally from the main window's
 * Setup command; it keeps what it shows between showings.
 *
 *     auto* setup = new TfDDESetup(controller.LinkSetup(), mainWindow);
 *     setup->exec();                 // every edit is stored as it is made
 *
 * It decides nothing itself: it renders a TLinkSetup and hands it what the person does
 * (choosing or typing a name, leaving the name box, typing in a field, choosing a type,
 * the buttons). Closing in any way selects the link shown. Questions go through the
 * TLinkSetup's AskYesNo, which the owner of the dialog sets.
 */
#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class TLinkSetup;
class TVelComboBox;
class TVelEdit;
class TVelMemo;

class TfDDESetup : public QDialog
{
    Q_OBJECT

public:
    /**
     * The client area as designed; larger where the captions of the language need it, and
     * as large as the person makes it.
     */
    static constexpr int DesignedWidth = 323;
    static constexpr int DesignedHeight = 269;

    explicit TfDDESetup(TLinkSetup& setup, QWidget* parent = nullptr);

    /** Every way of closing ends here: the shown link becomes the current one. */
    void done(int result) override;

Q_SIGNALS:
    /** The dialog is shown: its help page is the one F1 opens now. */
    void helpTopicShown();
    /** The Help button: open the dialog's help page. */
    void helpRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /** Shows what the TLinkSetup holds, leaving alone what the person is typing. */
    void render();
    void rbTypeScriptClick();
    /** Translates the captions and makes room for them. */
    void translate();
    /** At least the designed size, and room for every caption of both types. */
    void fitToTexts();

    TLinkSetup& m_setup;
    bool m_rendering = false;
    bool m_leaving = false;

    TVelComboBox* cbApplication = nullptr;
    QRadioButton* rbDDELink = nullptr;
    QRadioButton* rbVBSScript = nullptr;
    QFrame* pDDE = nullptr;
    TVelEdit* tbTopic = nullptr;
    TVelEdit* tbPokeData = nullptr;
    TVelEdit* tbPokeLocation = nullptr;
    QFrame* pCommands = nullptr;
    TVelMemo* tbCommands = nullptr;
};
