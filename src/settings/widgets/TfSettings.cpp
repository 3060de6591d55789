#include "settings/widgets/TfSettings.h"

#include "common/Rt_common.h"
#include "common/widgets/AskFileName.h"
#include "common/widgets/ScreenFit.h"
#include "controls/widgets/VelComboBox.h"
#include "controls/widgets/VelEdit.h"
#include "language/Clanguage.h"
#include "language/widgets/FormTranslation.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

/** The text is a network source's URL or a SIP account, or the start of one being typed. */
bool mayBecomeNetworkName(const QString& text)
{
    const QString t = text.trimmed();
    for (const QLatin1String scheme :
         {QLatin1String("fritzbox://"), QLatin1String("ncid://"), QLatin1String("sip:")})
        if (!t.isEmpty() && (t.startsWith(scheme, Qt::CaseInsensitive) ||
                             QString(scheme).startsWith(t, Qt::CaseInsensitive)))
            return true;
    return false;
}

template <class W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QPushButton* button(const QString& text, const char* name)
{
    auto* b = named(new QPushButton(text), name);
    b->setAutoDefault(false); // Enter in a field closes nothing
    return b;
}

} // namespace

TfSettings::TfSettings(TPreferencesHost& host, QWidget* parent)
    : QDialog(parent,
              Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      m_host(host)
{
    setObjectName(QStringLiteral("fSettings"));
    setWindowTitle(QStringLiteral("Settings"));
    // The groups scroll when the screen is too small for them; Close stays in reach below.
    auto* outer = new QVBoxLayout(this);
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* groups = new QWidget;
    auto* layout = new QVBoxLayout(groups);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* pMode = named(new QGroupBox(QStringLiteral("Mode")), "pMode");
    auto* modeLayout = new QHBoxLayout(pMode);
    m_modes = new QButtonGroup(this);
    const char* modeNames[] = {"rbActive", "rbPassive", "rbServer"};
    const QString modeCaptions[] = {QStringLiteral("Active"), QStringLiteral("Passive"),
                                    QStringLiteral("Server")};
    for (int mode = 0; mode < 3; ++mode) {
        auto* item = named(new QRadioButton(modeCaptions[mode]), modeNames[mode]);
        m_modes->addButton(item, mode);
        modeLayout->addWidget(item);
    }
    layout->addWidget(pMode);

    pModem = named(new QGroupBox(QStringLiteral("Modem")), "pModem");
    cbModems = named(new TVelComboBox, "cbModems");
    cbModems->setEditable(true);
    auto* modemLayout = new QVBoxLayout(pModem);
    modemLayout->addWidget(cbModems);
    // Says at once why a typed line cannot be opened, as the port's message does.
    m_lineProblem = new QLabel(pModem);
    m_lineProblem->setWordWrap(true);
    m_lineProblem->setStyleSheet(QStringLiteral("color: #b00000"));
    modemLayout->addWidget(m_lineProblem);
    layout->addWidget(pModem);

    auto* pServer = named(new QGroupBox(QStringLiteral("Server")), "pServer");
    auto* serverLayout = new QGridLayout(pServer);
    serverLayout->addWidget(named(new QLabel(QStringLiteral("Server Port")), "lServerPort"), 0, 0);
    tbServerPort = named(new TVelEdit, "tbServerPort");
    tbServerPort->SetLimitToChars(QStringLiteral("0123456789"));
    tbServerPort->setMaxLength(5);
    serverLayout->addWidget(tbServerPort, 0, 1);
    // Says at once what is wrong with a typed port; its text comes from the message table,
    // so the form translation leaves it alone (it has no name).
    m_portProblem = new QLabel(pServer);
    m_portProblem->setWordWrap(true);
    m_portProblem->setStyleSheet(QStringLiteral("color: #b00000"));
    serverLayout->addWidget(m_portProblem, 1, 0, 1, 2);
    layout->addWidget(pServer);

    pDirectory = named(new QGroupBox(QStringLiteral("Directory")), "pDirectory");
    auto* directoryLayout = new QHBoxLayout(pDirectory);
    cbDirectories = named(new TVelComboBox, "cbDirectories");
    directoryLayout->addWidget(cbDirectories, 1);
    bUpdate = button(QStringLiteral("Update"), "bUpdate");
    directoryLayout->addWidget(bUpdate);
    layout->addWidget(pDirectory);

    auto* pVoice = named(new QGroupBox(QStringLiteral("Voice")), "pVoice");
    auto* voiceLayout = new QGridLayout(pVoice);
    cbSpeakCallerInformation = named(new QCheckBox(QStringLiteral("Speak caller information")),
                                     "cbSpeakCallerInformation");
    voiceLayout->addWidget(cbSpeakCallerInformation, 0, 0, 1, 3);
    voiceLayout->addWidget(
        named(new QLabel(QStringLiteral("Voice file before")), "lVoiceFileBefore"), 1, 0, 1, 3);
    voiceLayout->addWidget(named(new QLabel(QStringLiteral("Caller Name")), "lVFCallerName"), 2, 0);
    tbVFCallerName = named(new TVelEdit, "tbVFCallerName");
    voiceLayout->addWidget(tbVFCallerName, 2, 1);
    bSelectVFCallerName = button(QStringLiteral("..."), "bSelectVFCallerName");
    voiceLayout->addWidget(bSelectVFCallerName, 2, 2);
    voiceLayout->addWidget(named(new QLabel(QStringLiteral("Caller Number")), "lVFCallerNumber"), 3,
                           0);
    tbVFCallerNumber = named(new TVelEdit, "tbVFCallerNumber");
    voiceLayout->addWidget(tbVFCallerNumber, 3, 1);
    bSelectVFCallerNumber = button(QStringLiteral("..."), "bSelectVFCallerNumber");
    voiceLayout->addWidget(bSelectVFCallerNumber, 3, 2);
    for (QPushButton* b : {bSelectVFCallerName, bSelectVFCallerNumber}) {
        b->setToolTip(QStringLiteral("Click for file selection"));
        b->setFixedWidth(28);
    }
    layout->addWidget(pVoice);

    cbNotify = named(new QCheckBox(QStringLiteral("Show a desktop notification")), "cbNotify");
    layout->addWidget(cbNotify);

    layout->addStretch(1);
    m_scroll->setWidget(groups);
    outer->addWidget(m_scroll, 1);
    auto* bClose = button(QStringLiteral("Close"), "bClose");
    outer->addWidget(bClose, 0, Qt::AlignHCenter);
    // As designed, or larger when the texts need it (two-line messages included).
    m_portProblem->setText(QStringLiteral("\n"));
    m_lineProblem->setText(QStringLiteral("\n"));
    const QMargins margins = outer->contentsMargins();
    const QSize needed(groups->sizeHint().width() + margins.left() + margins.right(),
                       groups->sizeHint().height() + outer->spacing() +
                           bClose->sizeHint().height() + margins.top() + margins.bottom());
    m_naturalSize = QSize(241, 431).expandedTo(needed);
    m_portProblem->clear();
    m_lineProblem->clear();
    fitToScreen();

    connect(m_modes, &QButtonGroup::idClicked, this, &TfSettings::pModeClick);
    connect(cbModems, &QComboBox::activated, this, &TfSettings::cbModemsChange);
    // A typed line is taken with Enter, which adds it to the list and selects it; each key
    // pressed on the way only checks the name. Opening on every key would try a device
    // for each prefix of its path, and connect to hosts such as "f" and "fr".
    connect(cbModems->lineEdit(), &QLineEdit::textEdited, this, &TfSettings::checkLine);
    connect(cbModems->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        // A listed line the box chooses itself on Enter, which opens it as a pick from the
        // list does; a name that is sure to fail is not tried.
        const QString text = cbModems->currentText().trimmed();
        if (text.isEmpty() || cbModems->findText(text, Qt::MatchFixedString) >= 0 ||
            !m_host.LineProblem(text).isEmpty())
            return;
        cbModems->addItem(text);
        cbModems->setCurrentIndex(cbModems->count() - 1);
        cbModemsChange();
    });
    connect(cbDirectories, &QComboBox::activated, this, &TfSettings::cbModemsChange);
    connect(tbServerPort, &QLineEdit::textEdited, this, &TfSettings::EntryChanged);
    connect(tbServerPort, &QLineEdit::textChanged, this, &TfSettings::checkServerPort);
    connect(cbSpeakCallerInformation, &QCheckBox::toggled, this,
            &TfSettings::cbSpeakCallerInformationClick);
    connect(bSelectVFCallerName, &QPushButton::clicked, this,
            [this] { selectVoiceFile(tbVFCallerName); });
    connect(bSelectVFCallerNumber, &QPushButton::clicked, this,
            [this] { selectVoiceFile(tbVFCallerNumber); });
    connect(bUpdate, &QPushButton::clicked, this, &TfSettings::bUpdateClick);
    connect(bClose, &QPushButton::clicked, this, &QWidget::close);
    cbSpeakCallerInformationClick();
    KeepOnScreen(this);
}

void TfSettings::Fill()
{
    const TAppSettings& settings = m_host.PreferenceValues();
    tbServerPort->setText(settings.ServerPort);

    const QStringList directories = m_host.DirectoryNames();
    cbDirectories->clear();
    cbDirectories->addItems(directories);
    m_filledDirectory = settings.Directory;
    cbDirectories->setCurrentIndex(
        cbDirectories->findText(settings.Directory, Qt::MatchFixedString));

    tbVFCallerName->setText(settings.VFCallerName);
    tbVFCallerNumber->setText(settings.VFCallerNumber);
    cbSpeakCallerInformation->setChecked(settings.SpeakCallerInfo != 0);
    cbSpeakCallerInformationClick();
    cbNotify->setChecked(settings.Notify != 0);
    SelectMode(settings.Mode);

    // A line that is not listed (a client has none) still shows the stored device, so
    // closing the dialog does not erase it.
    const QString line = m_host.CurrentLineName();
    cbModems->clear();
    cbModems->addItems(m_host.UsableLines());
    const int selected = line.isEmpty() ? -1 : cbModems->findText(line, Qt::MatchFixedString);
    cbModems->setCurrentIndex(selected);
    if (selected < 0)
        cbModems->setEditText(settings.Modem);
    // A stored line that could not be opened at start-up says why here too.
    checkLine();
}

void TfSettings::SelectMode(int mode)
{
    if (QAbstractButton* item = m_modes->button(mode)) {
        item->setChecked(true);
        return;
    }
    m_modes->setExclusive(false);
    for (QAbstractButton* item : m_modes->buttons())
        item->setChecked(false);
    m_modes->setExclusive(true);
}

void TfSettings::HideLinePreferences()
{
    pModem->hide();
    pDirectory->hide();
}

TAppSettings TfSettings::Preferences() const
{
    TAppSettings values = m_host.PreferenceValues();
    values.Directory =
        cbDirectories->currentIndex() >= 0 ? cbDirectories->Text() : m_filledDirectory;
    values.VFCallerName = tbVFCallerName->text();
    values.VFCallerNumber = tbVFCallerNumber->text();
    values.SpeakCallerInfo = cbSpeakCallerInformation->isChecked() ? 1 : 0;
    values.Notify = cbNotify->isChecked() ? 1 : 0;
    values.Mode = m_modes->checkedId();
    values.Modem = cbModems->Text();
    // A port that cannot work is not taken: the one in use stays.
    if (IsValidPort(tbServerPort->text()))
        values.ServerPort = tbServerPort->text();
    return values;
}

void TfSettings::done(int)
{
    FormClose();
    QDialog::done(m_restartNeeded ? QDialog::Rejected : QDialog::Accepted);
}

void TfSettings::showEvent(QShowEvent* event)
{
    FormActivate();
    fitToScreen();
    PlaceOnScreen(this, true);
    QDialog::showEvent(event);
}

void TfSettings::changeEvent(QEvent* event)
{
    // Coming back from a file dialog or a notice must not forget a pending restart, so
    // only the help topic follows every activation.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible())
        Q_EMIT helpTopicShown();
    QDialog::changeEvent(event);
}

void TfSettings::fitToScreen()
{
    const QRect area = AvailableArea(this);
    const QMargins frame = FrameMargins(this);
    QSize size = m_naturalSize;
    if (!area.isEmpty()) {
        const int roomHeight = area.height() - frame.top() - frame.bottom();
        if (size.height() > roomHeight) {
            size.setHeight(std::max(roomHeight, 120));
            size.rwidth() += m_scroll->verticalScrollBar()->sizeHint().width();
        }
        size.setWidth(std::min(size.width(), area.width() - frame.left() - frame.right()));
    }
    setFixedSize(size);
}

void TfSettings::FormActivate()
{
    Q_EMIT helpTopicShown();
    TranslateForm(this);
    m_restartNeeded = false;
}

void TfSettings::pModeClick(int mode)
{
    m_host.PreviewMode(mode);
}

void TfSettings::cbModemsChange()
{
    // The line change waits with events running; a choice made meanwhile is carried out
    // after it instead of inside it.
    if (m_changingLine) {
        m_lineChangePending = true;
        return;
    }
    m_changingLine = true;
    checkLine();
    do {
        m_lineChangePending = false;
        const int at = cbModems->currentIndex();
        m_host.ChangeLine(at >= 0 ? cbModems->itemText(at) : QString());
    } while (m_lineChangePending);
    m_changingLine = false;
}

void TfSettings::EntryChanged()
{
    if (m_host.PortChangeNeedsRestart())
        m_restartNeeded = true;
}

void TfSettings::checkServerPort()
{
    const QString port = tbServerPort->text();
    m_portProblem->setText(
        IsValidPort(port) ? QString() : LanguageText(QStringLiteral("msgInvalidPort")) + port);
}

void TfSettings::checkLine()
{
    const QString text = cbModems->currentText();
    m_lineProblem->setText(mayBecomeNetworkName(text) ? QString() : m_host.LineProblem(text));
}

void TfSettings::cbSpeakCallerInformationClick()
{
    const bool on = cbSpeakCallerInformation->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{tbVFCallerName, tbVFCallerNumber,
                                                      bSelectVFCallerName, bSelectVFCallerNumber})
        w->setEnabled(on);
}

void TfSettings::bUpdateClick()
{
    DirectoryUpdateResult result;
    {
        // The update keeps the event loop running: the dialog stays usable, shows that it
        // is busy, and cannot start a second update meanwhile.
        bUpdate->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const auto restore = qScopeGuard([this] {
            QApplication::restoreOverrideCursor();
            bUpdate->setEnabled(true);
        });
        result = m_host.UpdateDirectoryList();
    }

    switch (result) {
    case DirectoryUpdateResult::NotConfigured:
        ShowNotice(this, LanguageText(QStringLiteral("msgInformation")), false,
                   LanguageText(QStringLiteral("msgNoUpdateServer")));
        return;
    case DirectoryUpdateResult::Updated:
        ShowNotice(this, LanguageText(QStringLiteral("msgSuccess")), false,
                   LanguageText(QStringLiteral("msgDirectoriesUpdated")));
        break;
    case DirectoryUpdateResult::Failed:
        ShowNotice(this, LanguageText(QStringLiteral("msgError")), true,
                   LanguageText(QStringLiteral("msgCouldNotConnectToFTPServer")));
        break;
    }

    const QStringList directories = m_host.DirectoryNames();
    cbDirectories->clear();
    cbDirectories->addItems(directories);
    cbDirectories->setCurrentIndex(directories.isEmpty() ? -1 : 0);
}

void TfSettings::selectVoiceFile(TVelEdit* field)
{
    // A voice file is chosen among files that exist, the ones that ship first.
    field->setText(AskExistingFileName(LanguageText(QStringLiteral("msgVoiceFileFilter")),
                                       field->text(), DataFilePath(QStringLiteral("sounds")),
                                       LanguageText(QStringLiteral("msgChooseVoiceFile")), this));
}

void TfSettings::FormClose()
{
    m_host.ApplyPreferences(Preferences());
}
