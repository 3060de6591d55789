#include "settings/widgets/TfSettings.h"

#include "common/Rt_common.h"
#include "common/widgets/AskFileName.h"
#include "controls/widgets/VelComboBox.h"
#include "controls/widgets/VelEdit.h"
#include "core/TRingtellForm.h"
#include "language/Clanguage.h"
#include "language/widgets/FormTranslation.h"
#include "settings/Settings.h"
#include "telephony/TamTapiPro.h"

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
#include <QScreen>
#include <QVBoxLayout>

namespace {

/** The text is a network source's URL, or the start of one being typed. */
bool mayBecomeNetworkName(const QString& text)
{
    const QString t = text.trimmed();
    for (const QLatin1String scheme : {QLatin1String("fritzbox://"), QLatin1String("ncid://")})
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

TfSettings::TfSettings(TRingtellForm& controller, QWidget* parent)
    : QDialog(parent,
              Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      m_controller(controller)
{
    setObjectName(QStringLiteral("fSettings"));
    setWindowTitle(QStringLiteral("Settings"));
    auto* layout = new QVBoxLayout(this);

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
    (new QVBoxLayout(pModem))->addWidget(cbModems);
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

    layout->addStretch(1);
    auto* bClose = button(QStringLiteral("Close"), "bClose");
    layout->addWidget(bClose, 0, Qt::AlignHCenter);
    m_portProblem->setText(QStringLiteral("\n"));
    setFixedSize(QSize(241, 431).expandedTo(sizeHint()));
    m_portProblem->clear();

    connect(m_modes, &QButtonGroup::idClicked, this, &TfSettings::pModeClick);
    connect(cbModems, &QComboBox::activated, this, &TfSettings::cbModemsChange);
    // A network source's URL is typed whole and taken with Enter, which adds it to the
    // list and selects it: each key pressed on the way would otherwise try a line, and a
    // connection to hosts such as "f" and "fr".
    connect(cbModems->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!mayBecomeNetworkName(text))
            cbModemsChange();
    });
    connect(cbModems->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        const QString text = cbModems->currentText().trimmed();
        if (!NetworkLine::isNetworkName(text))
            return;
        int at = cbModems->findText(text, Qt::MatchFixedString);
        if (at < 0) {
            cbModems->addItem(text);
            at = cbModems->count() - 1;
        }
        cbModems->setCurrentIndex(at);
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
}

void TfSettings::Fill()
{
    const TAppSettings& settings = m_controller.AppSettings;
    tbServerPort->setText(settings.ServerPort);

    const QStringList directories = directoryNames();
    cbDirectories->clear();
    cbDirectories->addItems(directories);
    m_filledDirectory = settings.Directory;
    cbDirectories->setCurrentIndex(
        cbDirectories->findText(settings.Directory, Qt::MatchFixedString));

    tbVFCallerName->setText(settings.VFCallerName);
    tbVFCallerNumber->setText(settings.VFCallerNumber);
    cbSpeakCallerInformation->setChecked(settings.SpeakCallerInfo != 0);
    cbSpeakCallerInformationClick();
    SelectMode(settings.Mode);

    // A line that is not listed (a client has none) still shows the stored device, so
    // closing the dialog does not erase it.
    const QString line = m_controller.amTapi() ? m_controller.amTapi()->LineName() : QString();
    cbModems->clear();
    cbModems->addItems(m_controller.UsableLines());
    const int selected = line.isEmpty() ? -1 : cbModems->findText(line, Qt::MatchFixedString);
    cbModems->setCurrentIndex(selected);
    if (selected < 0)
        cbModems->setEditText(settings.Modem);
}

QStringList TfSettings::directoryNames() const
{
    // A list that cannot be read offers nothing; the log says why.
    try {
        return m_controller.DirectoryDB.GetRecordList();
    } catch (const std::exception& e) {
        WriteLog(QString::fromUtf8(e.what()));
        return {};
    }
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

TPreferences TfSettings::Preferences() const
{
    TPreferences p;
    p.Directory = cbDirectories->currentIndex() >= 0 ? cbDirectories->Text() : m_filledDirectory;
    p.VFCallerName = tbVFCallerName->text();
    p.VFCallerNumber = tbVFCallerNumber->text();
    p.SpeakCallerInfo = cbSpeakCallerInformation->isChecked();
    p.Mode = m_modes->checkedId();
    p.Modem = cbModems->Text();
    // A port that cannot work is not taken: the one in use stays.
    p.ServerPort = IsValidPort(tbServerPort->text()) ? tbServerPort->text()
                                                     : m_controller.AppSettings.ServerPort.text();
    return p;
}

void TfSettings::done(int)
{
    FormClose();
    QDialog::done(m_restartNeeded ? QDialog::Rejected : QDialog::Accepted);
}

void TfSettings::showEvent(QShowEvent* event)
{
    FormActivate();
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
}

void TfSettings::changeEvent(QEvent* event)
{
    // Coming back from a file dialog or a notice must not forget a pending restart, so
    // only the help topic follows every activation.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        m_controller.HelpTopic = QStringLiteral("idh_settings");
    QDialog::changeEvent(event);
}

void TfSettings::FormActivate()
{
    m_controller.HelpTopic = QStringLiteral("idh_settings");
    TranslateForm(this);
    m_restartNeeded = false;
}

void TfSettings::pModeClick(int mode)
{
    m_controller.ApplyModeLayout(mode);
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
    do {
        m_lineChangePending = false;
        const int at = cbModems->currentIndex();
        m_controller.ChangeLine(at >= 0 ? cbModems->itemText(at) : QString());
    } while (m_lineChangePending);
    m_changingLine = false;
}

void TfSettings::EntryChanged()
{
    if (m_controller.PortChangeNeedsRestart())
        m_restartNeeded = true;
}

void TfSettings::checkServerPort()
{
    const QString port = tbServerPort->text();
    m_portProblem->setText(
        IsValidPort(port) ? QString() : LanguageText(QStringLiteral("msgInvalidPort")) + port);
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
        result = m_controller.UpdateDirectoryList();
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

    const QStringList directories = directoryNames();
    cbDirectories->clear();
    cbDirectories->addItems(directories);
    cbDirectories->setCurrentIndex(directories.isEmpty() ? -1 : 0);
}

void TfSettings::selectVoiceFile(TVelEdit* field)
{
    // A voice file is chosen among files that exist, the ones that ship first.
    const QString filter = QStringLiteral("Wave files (*.WAV)|*.WAV|All files (*.*)|*.*");
    field->setText(AskExistingFileName(filter, field->text(),
                                       DataFilePath(QStringLiteral("sounds")), QString(), this));
}

void TfSettings::FormClose()
{
    m_controller.ApplyPreferences(Preferences());
}
