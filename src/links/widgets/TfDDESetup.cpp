#include "links/widgets/TfDDESetup.h"

#include "common/widgets/ScreenFit.h"
#include "controls/widgets/VelComboBox.h"
#include "controls/widgets/VelEdit.h"
#include "controls/widgets/VelMemo.h"
#include "language/widgets/FormTranslation.h"
#include "links/TLinkSetup.h"

#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

template <class W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QPushButton* button(const QString& text, const char* name, QWidget* parent)
{
    auto* b = named(new QPushButton(text, parent), name);
    b->setAutoDefault(false); // Enter in a field closes nothing
    return b;
}

void setChecked(QRadioButton* button, bool checked)
{
    // Both buttons may be unchecked (a link never set up), which exclusive buttons refuse.
    button->setAutoExclusive(false);
    button->setChecked(checked);
    button->setAutoExclusive(true);
}

void setText(QLineEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}

/** The value fields show at least this many characters: a value such as @CIN, a property name. */
constexpr int valueFieldChars = 8;

} // namespace

TfDDESetup::TfDDESetup(TLinkSetup& setup, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowContextHelpButtonHint),
      m_setup(setup)
{
    setObjectName(QStringLiteral("fDDESetup"));
    setWindowTitle(QStringLiteral("Remote Setup"));
    setModal(true);

    // Laid out rather than placed: the captions of every language fit, and the dialog is
    // as large as designed or as large as they need.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 8, 0, 3);
    outer->setSpacing(4);

    auto* top = new QGridLayout;
    top->setContentsMargins(8, 0, 8, 0);
    top->setHorizontalSpacing(4);
    top->setVerticalSpacing(4);
    top->addWidget(named(new QLabel(QStringLiteral("Application")), "lApplication"), 0, 0);
    cbApplication = named(new TVelComboBox, "cbApplication");
    cbApplication->setEditable(true);
    cbApplication->installEventFilter(this);
    top->addWidget(cbApplication, 0, 1, 1, 2);
    top->addWidget(named(new QLabel(QStringLiteral("Type")), "lType"), 1, 0);
    rbDDELink = named(new QRadioButton(QStringLiteral("D-Bus link")), "rbDDELink");
    top->addWidget(rbDDELink, 1, 1);
    rbVBSScript = named(new QRadioButton(QStringLiteral("Shell script")), "rbVBSScript");
    top->addWidget(rbVBSScript, 1, 2);
    top->setColumnStretch(1, 1);
    top->setColumnStretch(2, 1);
    outer->addLayout(top);

    // The D-Bus fields; hidden for a script, whose commands then move up into their place.
    pDDE = named(new QFrame, "pDDE");
    auto* ddeLayout = new QGridLayout(pDDE);
    ddeLayout->setContentsMargins(8, 0, 8, 0);
    ddeLayout->setHorizontalSpacing(4);
    ddeLayout->setVerticalSpacing(4);
    ddeLayout->addWidget(named(new QLabel(QStringLiteral("Service|Object path")), "lTopic"), 0, 0);
    tbTopic = named(new TVelEdit, "tbTopic");
    ddeLayout->addWidget(tbTopic, 0, 1, 1, 3);
    ddeLayout->addWidget(named(new QLabel(QStringLiteral("Value")), "lPokeData"), 1, 0);
    tbPokeData = named(new TVelEdit, "tbPokeData");
    ddeLayout->addWidget(tbPokeData, 1, 1);
    ddeLayout->addWidget(named(new QLabel(QStringLiteral("into property")), "lPokeLocation"), 1, 2);
    tbPokeLocation = named(new TVelEdit, "tbPokeLocation");
    ddeLayout->addWidget(tbPokeLocation, 1, 3);
    ddeLayout->setColumnStretch(1, 3);
    ddeLayout->setColumnStretch(3, 2);
    for (TVelEdit* field : {tbPokeData, tbPokeLocation})
        field->setMinimumWidth(field->minimumSizeHint().width() +
                               field->fontMetrics().averageCharWidth() * valueFieldChars);
    outer->addWidget(pDDE);

    pCommands = named(new QFrame, "pCommands");
    auto* commandsLayout = new QVBoxLayout(pCommands);
    commandsLayout->setContentsMargins(8, 2, 8, 2);
    commandsLayout->setSpacing(2);
    commandsLayout->addWidget(named(new QLabel(QStringLiteral("Command(s)")), "lCommands"));
    tbCommands = named(new TVelMemo, "tbCommands");
    tbCommands->setLineWrapMode(QPlainTextEdit::NoWrap);
    tbCommands->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tbCommands->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    commandsLayout->addWidget(tbCommands, 1);
    outer->addWidget(pCommands, 1);

    auto* buttonLayout = new QHBoxLayout;
    buttonLayout->setContentsMargins(8, 0, 8, 0);
    buttonLayout->setSpacing(6);
    auto* bClose = button(QStringLiteral("Close && Select"), "bClose", this);
    auto* bDelete = button(QStringLiteral("Delete"), "bDelete", this);
    auto* bNew = button(QStringLiteral("New"), "bNew", this);
    auto* bHelp = button(QStringLiteral("Help"), "bHelp", this);
    buttonLayout->addWidget(bClose, 4);
    buttonLayout->addWidget(bDelete, 3);
    buttonLayout->addWidget(bNew, 3);
    buttonLayout->addWidget(bHelp, 3);
    outer->addLayout(buttonLayout);

    fitToTexts();

    // Only what the person does reaches the setup; what it changes comes back through render.
    connect(cbApplication->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_setup.cbApplicationChange(text); });
    connect(cbApplication, &QComboBox::activated, this,
            [this](int index) { m_setup.cbApplicationChange(cbApplication->itemText(index)); });
    connect(tbTopic, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_setup.SetTopic(text); });
    connect(tbPokeData, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_setup.SetPokeData(text); });
    connect(tbPokeLocation, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_setup.SetPokeLocation(text); });
    connect(tbCommands, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_rendering)
            m_setup.SetCommands(tbCommands->toPlainText());
    });
    connect(rbDDELink, &QRadioButton::clicked, this, [this] { m_setup.rbTypeScriptClick(true); });
    connect(rbVBSScript, &QRadioButton::clicked, this,
            [this] { m_setup.rbTypeScriptClick(false); });
    connect(bNew, &QPushButton::clicked, this, [this] { m_setup.bNewClick(); });
    connect(bDelete, &QPushButton::clicked, this, [this] { m_setup.bDeleteClick(); });
    connect(bClose, &QPushButton::clicked, this, &QWidget::close);
    connect(bHelp, &QPushButton::clicked, this, &TfDDESetup::helpRequested);
    connect(&m_setup, &TLinkSetup::changed, this, &TfDDESetup::render);
    render();
}

void TfDDESetup::render()
{
    m_rendering = true;
    const QStringList& names = m_setup.Applications();
    QStringList shown;
    for (int i = 0; i < cbApplication->count(); ++i)
        shown << cbApplication->itemText(i);
    const QString text = m_setup.ApplicationText();
    if (shown != names) {
        cbApplication->clear();
        cbApplication->addItems(names);
        cbApplication->setCurrentIndex(-1);
    }
    // A text being typed keeps its cursor: only a text that differs is set.
    if (cbApplication->currentText() != text) {
        cbApplication->setCurrentIndex(m_setup.IndexOf(text));
        cbApplication->setEditText(text);
    }

    const TLink& link = m_setup.Link();
    setChecked(rbDDELink, link.DDELink);
    setChecked(rbVBSScript, link.VBSScript);
    setText(tbTopic, link.Topic);
    setText(tbPokeData, link.PokeData);
    setText(tbPokeLocation, link.PokeLocation);
    if (tbCommands->toPlainText() != link.Commands)
        tbCommands->setPlainText(link.Commands);
    rbTypeScriptClick();
    m_rendering = false;
}

void TfDDESetup::rbTypeScriptClick()
{
    pDDE->setVisible(m_setup.Link().DDELink);
    // Laid out at once: what is clicked or typed next finds the commands in their place.
    layout()->activate();
}

void TfDDESetup::fitToTexts()
{
    // The fields of both types count, so that choosing the other type never resizes it.
    const bool ddeHidden = pDDE->isHidden();
    pDDE->show();
    layout()->activate();
    const QSize needed = minimumSizeHint().expandedTo(QSize(DesignedWidth, DesignedHeight));
    if (ddeHidden)
        pDDE->hide();
    // Before its first showing a window has a size nobody chose, which does not count.
    const bool sized = testAttribute(Qt::WA_Resized);
    setMinimumSize(needed);
    resize(sized ? size().expandedTo(needed) : needed);
}

bool TfDDESetup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == cbApplication && event->type() == QEvent::FocusOut && !m_leaving) {
        // Leaving the box for another control, not for its own list or another window
        // (a question's box among them).
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
            m_leaving = true;
            m_setup.cbApplicationExit();
            m_leaving = false;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfDDESetup::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Q_EMIT helpTopicShown();
    translate();
    // In the middle of the screen each time, as the preferences are.
    if (!event->spontaneous())
        PlaceOnScreen(this, true);
}

void TfDDESetup::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        translate();
    QDialog::changeEvent(event);
}

void TfDDESetup::translate()
{
    TranslateForm(this);
    fitToTexts();
}

void TfDDESetup::done(int result)
{
    m_setup.FormClose();
    QDialog::done(result);
}
