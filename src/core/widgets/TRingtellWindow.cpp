#include "core/widgets/TRingtellWindow.h"

#include "core/TDesktopNotifier.h"

#include "carddav/widgets/ContactsServerDialog.h"
#include "common/Rt_common.h"
#include "common/widgets/AskFileName.h"
#include "common/widgets/ScreenFit.h"
#include "contacts/widgets/TImportContacts.h"
#include "controls/widgets/TMessageBox.h"
#include "core/TRingtellForm.h"
#include "core/widgets/CallerPicture.h"
#include "core/widgets/FormControls.h"
#include "core/widgets/THelpHook.h"
#include "core/widgets/TStatusForm.h"
#include "core/widgets/TTrayIcon.h"
#include "core/widgets/TfAbout.h"
#include "history/TCallListModel.h"
#include "history/widgets/TfCalls.h"
#include "language/Clanguage.h"
#include "language/widgets/FormTranslation.h"
#include "links/widgets/TfDDESetup.h"
#include "settings/widgets/TfSettings.h"
#include "store/CallRules.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QToolTip>
#include <QWindow>

/** The images are compiled into the static gui library; its users must pull them in. */
static void initResources()
{
    Q_INIT_RESOURCE(ringtell);
}

TRingtellWindow::TRingtellWindow(TRingtellForm* controller, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                              Qt::WindowContextHelpButtonHint),
      m_controller(controller)
{
    initResources();
    setObjectName(QStringLiteral("RingtellForm"));
    // A call brings the window up while the person may be typing elsewhere: showing it
    // never takes the keyboard; a click into it does.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("Calling..."));
    setWindowIcon(QIcon(QStringLiteral(":/ringtell/window.png")));

    buildClientArea();
    buildMenus();
    fitWindowSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - frameGeometry().center() + pos());

    m_tray = new TTrayIcon(this);
    connect(m_tray, &TTrayIcon::Open1Click, this, [this] {
        m_controller->Open1Click();
        // Asked for by the person: here the window may take the keyboard.
        activateWindow();
    });
    connect(m_tray, &TTrayIcon::Exit2Click, this, [this] { m_controller->ExitApplication(); });
    m_about = new TfAbout(this);
    connect(m_about, &TfAbout::FormActivate, this, [this] {
        m_controller->SetHelpTopic(QStringLiteral("idh_how_can_i_get_more_information"));
        TranslateForm(m_about);
    });
    m_settings = new TfSettings(*m_controller, this);
    connect(m_settings, &TfSettings::helpTopicShown, this,
            [this] { m_controller->SetHelpTopic(QStringLiteral("idh_settings")); });
    m_help = new THelpHook([this] { return m_controller->HelpUrl(); }, this);
    m_ddeSetup = new TfDDESetup(m_controller->LinkSetup(), this);
    m_controller->LinkSetup().AskYesNo = [this](const QString& text) {
        return TMessageBox::yesNo(m_ddeSetup, LanguageText(QStringLiteral("msgConfirm")), text) ==
               TMessageBox::Yes;
    };
    connect(m_ddeSetup, &TfDDESetup::helpTopicShown, this,
            [this] { m_controller->SetHelpTopic(QStringLiteral("idh_setup")); });
    connect(m_ddeSetup, &TfDDESetup::helpRequested, this, [this] {
        m_controller->SetHelpTopic(QStringLiteral("idh_setup"));
        m_help->OpenHelp();
    });
    m_calls = new TfCalls(m_controller->CallHistory(), this);
    connect(m_calls, &TfCalls::callChosen, this,
            [this](const TCallEntry& call) { m_controller->ShowCall(call); });
    m_calls->model()->SetStoredLookup(
        [this](const QString& number) { return m_controller->IsStoredNumber(number); });
    m_calls->SetBlockedLookup(
        [this](const QString& number) { return m_controller->Rules().isNumberBlocked(number); });
    connect(m_calls, &TfCalls::blockAsked, this, [this](const QString& number, bool block) {
        m_controller->BlockNumber(number, block);
    });

    // Every window of the program keeps to the screen, the dialogs Qt builds for it (file
    // dialogs, boxes, progress) as well as its own.
    KeepAllWindowsOnScreen();
    // Once a dialog is closed, F1 is about the main window again.
    for (QDialog* dialog : std::initializer_list<QDialog*>{m_about, m_settings, m_ddeSetup})
        connect(dialog, &QDialog::finished, this,
                [this] { m_controller->SetHelpTopic(QStringLiteral("idh_ringtell")); });

    OnLanguageSelected(this, [this] {
        translateOthers();
        fitWindowSize();
    });

    m_controller->SetView(this);
}

TRingtellWindow::~TRingtellWindow()
{
    // The Calls window goes with the widgets below; it must not ask this one meanwhile.
    m_calls->model()->SetStoredLookup({});
    m_calls->SetBlockedLookup({});
    if (m_controller->View() == this)
        m_controller->SetView(nullptr);
    m_controller->LinkSetup().AskYesNo = {};
    delete m_status;
}

void TRingtellWindow::buildClientArea()
{
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("ClientArea"));
    m_client->setFixedSize(ClientWidth, ImageHeight + PanelHeight);

    m_image = new QLabel(m_client);
    m_image->setObjectName(QStringLiteral("Image"));
    m_image->setGeometry(0, 0, ClientWidth, ImageHeight);
    m_image->setScaledContents(true);
    m_image->setAlignment(Qt::AlignCenter);
    m_picture = QImage(QStringLiteral(":/ringtell/initial.png"));
    m_image->setPixmap(QPixmap::fromImage(m_picture));
    // A picture file or an image dropped onto the picture becomes the caller's.
    m_image->setAcceptDrops(true);
    m_image->installEventFilter(this);

    m_panel = new QFrame(m_client);
    m_panel->setObjectName(QStringLiteral("Panel1"));
    m_panel->setFrameShape(QFrame::NoFrame);
    m_panel->setGeometry(0, ImageHeight, ClientWidth, PanelHeight);

    m_callerName = makeNameBox(m_panel);
    m_callerName->setObjectName(QStringLiteral("cbCallerName"));
    m_callerName->SetMaxLength(31);
    m_callerName->setGeometry(0, 1, ClientWidth, 22);
    m_callerName->setEditText(QStringLiteral("(Unknown)"));
    // Only what the person does reaches the controller: typing and choosing from the list.
    // The controller may refill the box in answer, which the box cannot take from inside
    // its own notification, so the answer comes once the box has finished the edit.
    connect(
        m_callerName->lineEdit(), &QLineEdit::textEdited, this,
        [this](const QString& text) { m_controller->cbCallerNameChange(text); },
        Qt::QueuedConnection);
    connect(
        m_callerName, &QComboBox::activated, this,
        [this](int index) { m_controller->cbCallerNameChange(m_callerName->itemText(index)); },
        Qt::QueuedConnection);

    m_callerID = makeNumberBox(m_panel);
    m_callerID->setObjectName(QStringLiteral("tbCallerID"));
    m_callerID->setGeometry(0, 24, ClientWidth, 22);
    m_callerID->setText(QStringLiteral("(Not transmitted)"));
    m_callerID->setToolTip(QStringLiteral("Caller ID"));
    connect(m_callerID, &QLineEdit::textEdited, this, [this] { m_controller->tbCallerIDChange(); });

    // Ctrl+V with an image on the clipboard sets the picture, also while a box has the
    // focus; text on the clipboard is still pasted into the box.
    auto* paste = new QShortcut(QKeySequence::Paste, this);
    paste->setContext(Qt::WindowShortcut);
    connect(paste, &QShortcut::activated, this, [this] { PastePicture(); });
    // The name box hands the key to its line edit itself, so both are watched.
    m_callerName->installEventFilter(this);
    m_callerName->lineEdit()->installEventFilter(this);
    m_callerID->installEventFilter(this);

    // The buttons sit over the lower edge of the picture, above it in stacking order.
    m_cancelChanges = new QPushButton(QStringLiteral("Cancel changes"), m_client);
    m_cancelChanges->setObjectName(QStringLiteral("bCancelChanges"));
    m_cancelChanges->setGeometry(0, ImageHeight - 20, 100, 20);
    m_cancelChanges->hide();
    connect(m_cancelChanges, &QPushButton::clicked, this,
            [this] { m_controller->bCancelChangesClick(); });
    m_saveToDatabase = new QPushButton(QStringLiteral("Save changes"), m_client);
    m_saveToDatabase->setObjectName(QStringLiteral("bSaveToDatabase"));
    m_saveToDatabase->setGeometry(ClientWidth - 100, ImageHeight - 20, 100, 20);
    m_saveToDatabase->hide();
    connect(m_saveToDatabase, &QPushButton::clicked, this,
            [this] { m_controller->bSaveToDatabaseClick(); });

    setCentralWidget(m_client);
}

QAction* TRingtellWindow::addCommand(QMenu* menu, const char* objectName, const QString& caption)
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(objectName));
    return action;
}

void TRingtellWindow::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    // The menu bar stays inside the window on every desktop, so the window's height is known.
    bar->setNativeMenuBar(false);
    // Narrow items: at 199 pixels all the menus fit in one row, where the default
    // padding would hide the last ones behind an overflow arrow (fitMenuBar narrows them
    // further for long captions).
    m_menuPadding = 3;
    bar->setStyleSheet(
        QStringLiteral("QMenuBar { spacing: 0px; } QMenuBar::item { padding: 1px 3px; }"));

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File1"));
    connect(addCommand(file, "Calls1", QStringLiteral("&Calls")), &QAction::triggered, this,
            [this] { Calls1Click(); });
    connect(addCommand(file, "Minimize1", QStringLiteral("&Minimize")), &QAction::triggered, this,
            [this] { close(); });
    connect(addCommand(file, "Exit1", QStringLiteral("&Exit")), &QAction::triggered, this,
            [this] { m_controller->ExitApplication(); });
    QAction* test = addCommand(file, "Test1", QStringLiteral("Test"));
    test->setVisible(false);
    connect(test, &QAction::triggered, this, [this] { m_controller->Test1Click(); });

    QMenu* tools = bar->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("Tools1"));
    connect(addCommand(tools, "Preferences1", QStringLiteral("&Preferences")), &QAction::triggered,
            this, [this] { Preferences1Click(); });

    m_record = bar->addMenu(QStringLiteral("&Record"));
    m_record->setObjectName(QStringLiteral("Record1"));
    connect(addCommand(m_record, "New", QStringLiteral("&New")), &QAction::triggered, this,
            [this] { m_controller->NewClick(); });
    connect(addCommand(m_record, "Delete1", QStringLiteral("&Delete Current")), &QAction::triggered,
            this, [this] { m_controller->Delete1Click(); });
    m_record->addSeparator();
    connect(addCommand(m_record, "Import1", QStringLiteral("&Import contacts...")),
            &QAction::triggered, this, [this] { Import1Click(); });
    connect(addCommand(m_record, "SyncContacts1", QStringLiteral("S&ync contacts now")),
            &QAction::triggered, this, [this] { m_controller->SyncContacts1Click(); });
    connect(addCommand(m_record, "ContactsServer1", QStringLiteral("Contacts &server...")),
            &QAction::triggered, this, [this] {
                if (ContactsServerDialog::edit(this))
                    m_controller->Contacts().start();
            });
    connect(addCommand(m_record, "ChoosePicture1", QStringLiteral("Choose &picture…")),
            &QAction::triggered, this, [this] { ChoosePicture1Click(); });
    m_record->addSeparator();
    // One command that blocks or unblocks, as the block list stands when the menu opens.
    m_block = addCommand(m_record, "BlockCaller1", QStringLiteral("&Block caller"));
    connect(m_record, &QMenu::aboutToShow, this, [this] { updateBlockCommand(); });
    connect(m_block, &QAction::triggered, this,
            [this] { m_controller->BlockNumber(CallerIDText(), !m_block->data().toBool()); });

    // A command of its own on the menu bar, with no entries below it.
    m_setup = bar->addAction(QStringLiteral("&Setup"));
    m_setup->setObjectName(QStringLiteral("Setup1"));
    m_setup->setVisible(false);
    connect(m_setup, &QAction::triggered, this, [this] { Setup1Click(); });

    m_language = bar->addMenu(QStringLiteral("&L"));
    m_language->setObjectName(QStringLiteral("Language1"));

    QMenu* help = bar->addMenu(QStringLiteral("&?"));
    help->setObjectName(QStringLiteral("Help1"));
    connect(addCommand(help, "Help2", QStringLiteral("&Help")), &QAction::triggered, this,
            [this] { Help2Click(); });
    help->addSeparator();
    connect(addCommand(help, "About1", QStringLiteral("&About")), &QAction::triggered, this,
            [this] { About1Click(); });
}

int TRingtellWindow::FullWindowHeight() const
{
    const int menu = menuBar()->heightForWidth(ClientWidth);
    return (menu > 0 ? menu : menuBar()->sizeHint().height()) + ImageHeight + PanelHeight;
}

void TRingtellWindow::fitMenuBar()
{
    QMenuBar* bar = menuBar();
    const QStyle* style = bar->style();
    const int spacing = style->pixelMetric(QStyle::PM_MenuBarItemSpacing, nullptr, bar);
    const int frame = 2 * (style->pixelMetric(QStyle::PM_MenuBarPanelWidth, nullptr, bar) +
                           style->pixelMetric(QStyle::PM_MenuBarHMargin, nullptr, bar)) +
                      spacing;
    QStringList captions;
    const auto actions = bar->actions();
    for (const QAction* action : actions)
        if (action->isVisible())
            captions << action->text();
    if (captions.isEmpty())
        return;

    // What the style adds to an item beyond its caption and the padding set here, measured
    // the way the menu bar sizes its items.
    QStyleOptionMenuItem option;
    option.initFrom(bar);
    option.menuItemType = QStyleOptionMenuItem::Normal;
    option.text = captions.first();
    const QSize caption = bar->fontMetrics().size(Qt::TextShowMnemonic, captions.first());
    const int extra =
        style->sizeFromContents(QStyle::CT_MenuBarItem, &option, caption, bar).width() -
        caption.width() - 2 * m_menuPadding;
    const auto needed = [&](const QFont& font, int padding) {
        const QFontMetrics metrics(font);
        int width = frame;
        for (const QString& text : captions)
            width +=
                metrics.size(Qt::TextShowMnemonic, text).width() + 2 * padding + extra + spacing;
        return width;
    };

    // The widest padding that lets every menu show in the designed width, else a smaller
    // font: a language with long captions must not hide a menu behind an overflow arrow.
    QFont font = this->font();
    int padding = 3;
    while (padding > 0 && needed(font, padding) > ClientWidth)
        --padding;
    bool smaller = false;
    while (needed(font, padding) > ClientWidth && font.pointSizeF() > 6.0) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
        smaller = true;
    }
    // Only changes are applied: each one has the menu bar laid out, and this runs again.
    if (padding != m_menuPadding) {
        m_menuPadding = padding;
        bar->setStyleSheet(QStringLiteral("QMenuBar { spacing: 0px; } "
                                          "QMenuBar::item { padding: 1px %1px; }")
                               .arg(padding));
    }
    if (smaller && bar->font() != font)
        bar->setFont(font);
    else if (!smaller && bar->font() != this->font())
        bar->setFont(QFont()); // the window's own font again
}

void TRingtellWindow::fitWindowSize()
{
    fitMenuBar();
    const int height =
        m_reduced ? FullWindowHeight() - ImageHeight - PanelHeight : FullWindowHeight();
    setFixedSize(ClientWidth, height);
}

void TRingtellWindow::updateBlockCommand()
{
    const QString number = CallerIDText();
    const QString entry = CallRules::numberEntry(number);
    const bool listed = m_controller->Rules().isNumberBlocked(number);
    const bool withheld = entry == CallRules::WithheldEntry;
    static const char* const keys[2][2] = {
        {"BlockCaller1->Caption", "UnblockCaller1->Caption"},
        {"BlockWithheld1->Caption", "UnblockWithheld1->Caption"}};
    static const char* const english[2][2] = {{"&Block caller", "&Unblock caller"},
                                              {"&Block withheld calls", "&Unblock withheld calls"}};
    m_block->setText(AppLanguage().TranslateText(QStringLiteral("RingtellForm"),
                                                 QLatin1String(keys[withheld][listed]),
                                                 QLatin1String(english[withheld][listed])));
    m_block->setData(listed);
    // Nothing to block while the box shows no number (a placeholder, a name typed there).
    m_block->setEnabled(!entry.isEmpty());
}

void TRingtellWindow::Import1Click()
{
    TImportContacts::Run(this, m_controller->AppFolder());
    m_controller->CallerListChanged();
}

// ---------------------------------------------------------------- drawing

bool TRingtellWindow::ShowPicture(const QString& fileName)
{
    QImage image;
    if (!image.load(fileName))
        return false;
    m_picture = image;
    m_image->setPixmap(QPixmap::fromImage(m_picture));
    return true;
}

bool TRingtellWindow::SavePicture(const QString& fileName)
{
    if (m_picture.isNull())
        return false;
    // Written beside the old file and renamed over it: a reader (or a crash) never meets
    // half a picture.
    QSaveFile file(fileName);
    return file.open(QIODevice::WriteOnly) && m_picture.save(&file, "BMP") && file.commit();
}

TRawImage TRingtellWindow::NotificationPicture() const
{
    return CallerPicture::toRaw(m_picture);
}

void TRingtellWindow::takePicture(const QImage& image, const QString& error)
{
    if (image.isNull()) {
        ShowNotice(LanguageText(QStringLiteral("msgError")), true, error);
        return;
    }
    m_picture = image;
    m_image->setPixmap(QPixmap::fromImage(m_picture));
    m_controller->PictureChanged();
}

void TRingtellWindow::ChoosePicture1Click()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    const QString file =
        AskExistingFileName(CallerPicture::fileFilter(), QString(), folder,
                            LanguageText(QStringLiteral("msgChoosePicture")), this);
    if (file.isEmpty())
        return;
    QString error;
    const QImage image = CallerPicture::fromFile(file, &error);
    takePicture(image, error);
}

void TRingtellWindow::PastePicture()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!CallerPicture::canAccept(data))
        return;
    QString error;
    const QImage image = CallerPicture::fromMimeData(data, &error);
    takePicture(image, error);
}

void TRingtellWindow::SetCallerNameList(const QStringList& names)
{
    // Every change of the caller list comes through here; the Calls window follows it.
    m_calls->model()->CallersChanged();
    QStringList shown;
    for (int i = 0; i < m_callerName->count(); ++i)
        shown << m_callerName->itemText(i);
    if (shown == names)
        return;
    const QString text = m_callerName->currentText();
    m_callerName->clear();
    m_callerName->addItems(names);
    m_callerName->setEditText(text);
}

void TRingtellWindow::SetCallerNameText(const QString& text)
{
    m_showsInitialTexts = false;
    setNameBoxText(m_callerName, text);
}

QString TRingtellWindow::CallerNameText() const
{
    return m_callerName->currentText();
}

void TRingtellWindow::SetCallerIDText(const QString& text)
{
    m_showsInitialTexts = false;
    m_callerID->setText(text);
}

QString TRingtellWindow::CallerIDText() const
{
    return m_callerID->text();
}

void TRingtellWindow::SetEditButtonsVisible(bool visible)
{
    m_saveToDatabase->setVisible(visible);
    m_cancelChanges->setVisible(visible);
}

void TRingtellWindow::ReleaseEditFocus()
{
    QWidget* focus = focusWidget();
    if (focus &&
        (focus == m_callerID || focus == m_callerName || m_callerName->isAncestorOf(focus)))
        focus->clearFocus();
}

void TRingtellWindow::ShowWindow()
{
    // To the front, but without the keyboard focus (the window shows without activating).
    if (isMinimized())
        showNormal();
    show();
    raise();
}

void TRingtellWindow::ActivateWindow()
{
    ShowWindow();
    activateWindow();
}

void TRingtellWindow::ApplyModeLayout(int mode, bool atStartup)
{
    if (mode != TRingtellForm::ModeActive && mode != TRingtellForm::ModePassive &&
        mode != TRingtellForm::ModeServer)
        return;
    m_reduced = mode == TRingtellForm::ModePassive;
    m_record->menuAction()->setVisible(!m_reduced);
    m_setup->setVisible(m_reduced);
    m_client->setVisible(!m_reduced);
    fitWindowSize();
    if (atStartup)
        m_settings->SelectMode(mode);
}

bool TRingtellWindow::SetTrayIcon(int action, int image, const QString& tip)
{
    // The title bar shows the same state as the tray.
    setWindowIcon(TTrayIcon::image(image));
    return m_tray->SetTrayIcon(action, image, tip);
}

void TRingtellWindow::SetMenuEnabled(bool enabled)
{
    const auto actions = menuBar()->actions();
    for (QAction* action : actions)
        action->setEnabled(enabled);
}

void TRingtellWindow::ShowStatus(const QString& text)
{
    if (!m_status) {
        if (text.isEmpty())
            return;
        m_status = new TStatusForm;
        TranslateForm(m_status);
    }
    m_status->ShowStatus(text);
}

void TRingtellWindow::ShowConfirmation(const QString& text)
{
    m_lastConfirmation = text;
    if (text.isEmpty())
        return;
    // The desktop's notifications where there are any, as a call's bubble; else the tray.
    QPointer<TRingtellWindow> window(this);
    m_controller->Notifier().NotifyText(text, [window, text](bool shown) {
        if (!shown && window)
            window->confirmHere(text);
    });
}

void TRingtellWindow::confirmHere(const QString& text)
{
    if (m_tray->ShowMessage(text))
        return;
    // No tray to speak from: a tip over the picture, which goes away by itself.
    if (isVisible())
        QToolTip::showText(m_image->mapToGlobal(m_image->rect().center()), text, m_image, {}, 5000);
}

void TRingtellWindow::ShowNotice(const QString& caption, bool warning, const QString& text)
{
    TMessageBox::notice(this, caption, warning ? TMessageBox::Warning : TMessageBox::Information,
                        text);
}

bool TRingtellWindow::Confirm(const QString& caption, const QString& text)
{
    // A question of its own, not tied to the window, which may well be hidden.
    return TMessageBox::question(nullptr, caption, TMessageBox::Warning, text) == TMessageBox::Ok;
}

QString TRingtellWindow::AskFileName(const QString& filter, const QString& def,
                                     const QString& defaultExtension, const QString& title)
{
    // The filter comes as "description|pattern|description|pattern".
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString pattern = parts.at(i + 1);
        pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        if (pattern == QLatin1String("*.*"))
            pattern = QStringLiteral("*");
        filters << parts.at(i).section(QLatin1Char('('), 0, 0).trimmed() + QStringLiteral(" (") +
                       pattern + QLatin1Char(')');
    }
    QFileDialog dialog(this);
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters(filters);
    QString suffix = defaultExtension;
    if (suffix.startsWith(QLatin1Char('.')))
        suffix.remove(0, 1);
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return def;
    return dialog.selectedFiles().constFirst();
}

void TRingtellWindow::TranslateWindow()
{
    TranslateForm(this, m_language);
    translateOthers();
    fitWindowSize();
}

void TRingtellWindow::setTitleEnding()
{
    // The ending goes into a title when the title is set: every window's is set again.
    QGuiApplication::setApplicationDisplayName(
        LanguageText(QStringLiteral("msgWindowTitleEnding")));
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window->windowHandle())
            window->windowHandle()->setTitle(window->windowTitle());
    }
}

void TRingtellWindow::translateOthers()
{
    TranslatePopupMenu(m_tray->PopupMenu());
    setTitleEnding();
    if (m_showsInitialTexts) {
        setNameBoxText(m_callerName, LanguageText(QStringLiteral("msgUnknownCaller")));
        m_callerID->setText(LanguageText(QStringLiteral("msgNotTransmitted")));
    }
    // The windows that are up follow at once; the others translate themselves when shown.
    if (m_status)
        TranslateForm(m_status);
    for (QWidget* dialog : std::initializer_list<QWidget*>{m_about, m_settings, m_ddeSetup})
        if (dialog->isVisible())
            TranslateForm(dialog);
}

void TRingtellWindow::translateSelf()
{
    TranslateForm(this);
    // Captions may change the menu bar's width, and with it the window's height.
    fitWindowSize();
}

// ---------------------------------------------------------------- commands

void TRingtellWindow::Help2Click()
{
    m_controller->SetHelpTopic(QStringLiteral("idh_ringtell"));
    m_help->OpenHelp();
}

void TRingtellWindow::About1Click()
{
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
    // The command returns only when the box is closed; calls go on meanwhile.
    while (m_about->isVisible() && !m_controller->Terminating())
        WaitWithMessages(100);
}

void TRingtellWindow::Preferences1Click()
{
    // The dialog answers "rejected" when a change takes effect only after a restart.
    if (m_settings->exec() == QDialog::Rejected)
        ShowNotice(LanguageText(QStringLiteral("msgInformation")), false,
                   LanguageText(QStringLiteral("msgPleaseRestartApplication")));
}

void TRingtellWindow::Setup1Click()
{
    m_ddeSetup->exec();
}

void TRingtellWindow::Calls1Click()
{
    m_calls->ShowCalls();
}

void TRingtellWindow::FillPreferences()
{
    m_settings->Fill();
}

void TRingtellWindow::HideLinePreferences()
{
    m_settings->HideLinePreferences();
}

// ---------------------------------------------------------------- window events

void TRingtellWindow::closeEvent(QCloseEvent* event)
{
    // Closing only hides: the program lives on in the tray until Exit.
    m_controller->FormCloseQuery();
    hide();
    event->ignore();
}

void TRingtellWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous()) {
        translateSelf();
        m_controller->FormShow();
    }
}

void TRingtellWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow()) {
            // Back from a dialog, F1 is about the main window again.
            m_controller->SetHelpTopic(QStringLiteral("idh_ringtell"));
            translateSelf();
            m_controller->FormActivate();
        } else {
            m_controller->FormDeactivate();
        }
    }
    QMainWindow::changeEvent(event);
}

bool TRingtellWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_image) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (CallerPicture::canAccept(drag->mimeData())) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            if (CallerPicture::canAccept(drop->mimeData())) {
                drop->acceptProposedAction();
                QString error;
                const QImage image = CallerPicture::fromMimeData(drop->mimeData(), &error);
                // The drag ends first: a notice shown from inside the drop would hold the
                // other program's drag open.
                QMetaObject::invokeMethod(
                    this, [this, image, error] { takePicture(image, error); },
                    Qt::QueuedConnection);
                return true;
            }
        }
    } else if (event->type() == QEvent::ShortcutOverride) {
        // A box takes Ctrl+V for itself; with an image or a copied picture file on the
        // clipboard (and no plain text beside an image) it leaves the key to the window.
        auto* key = static_cast<QKeyEvent*>(event);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (key->matches(QKeySequence::Paste) && CallerPicture::canAccept(data) &&
            (!data->hasText() || data->hasUrls()))
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TRingtellWindow::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    // A language chosen from the menu renames the menus; the window keeps its client area.
    if (event->type() == QEvent::LayoutRequest)
        fitWindowSize();
    return handled;
}
