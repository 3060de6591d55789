/*
 * Holds the state behind the link setup dialog and turns each user action into reads and writes
 * through TLinkStore. FormCreate loads the name list and the link picked by the saved index. Box
 * changes and focus exits decide whether a typed name is loaded, cleared or added. Each Set* call
 * updates one field of m_link and, through DetailsChange, writes all five values at once. LoadLink
 * raises m_linkLoading while it runs, and every change the dialog must redraw ends in changed().
 */
#include "links/TLinkSetup.h"

#include "language/Clanguage.h"
#include "links/TLinkStore.h"
#include "settings/Settings.h"

#include <stdexcept>

namespace {

// Value names within each application's group. SaveLink writes under the same keys that LoadLink
// reads, so what is stored is what comes back.
const QString typeKey = QStringLiteral("Type");
const QString topicKey = QStringLiteral("Topic");
const QString pokeDataKey = QStringLiteral("PokeData");
const QString pokeLocationKey = QStringLiteral("PokeLocation");
const QString commandsKey = QStringLiteral("Commands");

} // namespace

TLinkSetup::TLinkSetup(QObject* parent) : QObject(parent) {}

bool TLinkSetup::IsListed(const QString& name) const
{
    return IndexOf(name) >= 0;
}

int TLinkSetup::IndexOf(const QString& name) const
{
    // A linear search that returns the first match with case folded, so IndexOf("mail") finds
    // "Mail".
    for (int i = 0; i < m_applications.size(); ++i) {
        if (m_applications.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void TLinkSetup::LoadApplicationList()
{
    m_applications = TLinkStore::LoadApplicationList();
    Q_EMIT changed();
}

void TLinkSetup::LoadLink(const QString& application)
{
    m_linkLoading = true;
    const QString type = TLinkStore::ReadLinkValue(application, typeKey);
    // Any other Type leaves both flags false, including the empty Type of a freshly created link.
    m_link.DDELink = type == QLatin1String("DDE");
    m_link.VBSScript = type == QLatin1String("VBS");
    m_link.Topic = TLinkStore::ReadLinkValue(application, topicKey);
    m_link.PokeData = TLinkStore::ReadLinkValue(application, pokeDataKey);
    m_link.PokeLocation = TLinkStore::ReadLinkValue(application, pokeLocationKey);
    m_link.Commands = TLinkStore::ReadLinkValue(application, commandsKey);
    m_linkLoading = false;
    Q_EMIT changed();
}

void TLinkSetup::SaveLink(const QString& application)
{
    // The type comes from DDELink alone, so a link with both flags false is stored as VBS.
    TLinkStore::WriteLinkValues(
        application, {{typeKey, m_link.DDELink ? QStringLiteral("DDE") : QStringLiteral("VBS")},
                      {topicKey, m_link.Topic},
                      {pokeDataKey, m_link.PokeData},
                      {pokeLocationKey, m_link.PokeLocation},
                      {commandsKey, m_link.Commands}});
}

void TLinkSetup::ClearLinkFields()
{
    m_link.DDELink = false;
    m_link.Topic.clear();
    m_link.Commands.clear();
    Q_EMIT changed();
}

void TLinkSetup::FormCreate()
{
    LoadApplicationList();
    const QString text = Settings::text(Setting::CurrentDDESetting);
    if (text.isEmpty()) {
        selectFirst();
    } else {
        bool ok = false;
        // Trimming lets " 2 " select the third name.
        const int position = text.trimmed().toInt(&ok, 10);
        if (!ok) {
            m_applicationText.clear();
            Q_EMIT changed();
            // The box text is cleared before throwing, so no stale name stays shown, and LoadLink
            // is skipped.
            throw std::runtime_error(
                QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
        }
        // value() on an index out of range gives an empty text. That covers the -1 that FormClose
        // writes for an unlisted name. LoadLink of an empty name then yields an empty link.
        m_applicationText = m_applications.value(position);
    }
    LoadLink(m_applicationText);
}

void TLinkSetup::cbApplicationChange(const QString& text)
{
    m_applicationText = text;
    // Only listed names are loaded, because reading an unlisted name through TLinkStore would
    // create its group. A new name waits for cbApplicationExit.
    if (IsListed(text))
        LoadLink(text);
    else
        ClearLinkFields();
}

void TLinkSetup::cbApplicationExit()
{
    if (IsListed(m_applicationText))
        return;
    // An empty box falls back to the first listed name, or stays empty when the list is empty.
    if (m_applicationText.isEmpty()) {
        selectFirst();
        LoadLink(m_applicationText);
        return;
    }
    const QString question =
        LanguageText(QStringLiteral("msgCreateSettingsFor")) + m_applicationText + QLatin1Char(']');
    if (AskYesNo && AskYesNo(question)) {
        // Listed now; its values are stored with the first change of a field.
        m_applications << m_applicationText;
        TLinkStore::SortNames(m_applications);
        Q_EMIT changed();
    } else {
        selectFirst();
        LoadLink(m_applicationText);
    }
}

void TLinkSetup::SetTopic(const QString& text)
{
    m_link.Topic = text;
    DetailsChange();
}

void TLinkSetup::SetPokeData(const QString& text)
{
    m_link.PokeData = text;
    DetailsChange();
}

void TLinkSetup::SetPokeLocation(const QString& text)
{
    m_link.PokeLocation = text;
    DetailsChange();
}

void TLinkSetup::SetCommands(const QString& text)
{
    m_link.Commands = text;
    DetailsChange();
}

void TLinkSetup::DetailsChange()
{
    // Skipped while LoadLink runs, so values being read are not written back. Also skipped for
    // names not yet listed, so editing the fields of an unaccepted name stores nothing.
    if (m_linkLoading || !IsListed(m_applicationText))
        return;
    SaveLink(m_applicationText);
}

void TLinkSetup::rbTypeScriptClick(bool dde)
{
    m_link.DDELink = dde;
    m_link.VBSScript = !dde;
    Q_EMIT changed();
}

void TLinkSetup::bNewClick()
{
    m_applicationText.clear();
    ClearLinkFields();
}

void TLinkSetup::bDeleteClick()
{
    const int index = IndexOf(m_applicationText);
    // There is nothing to delete when the shown name is not listed.
    if (index < 0)
        return;
    const QString question =
        LanguageText(QStringLiteral("msgDeleteSettingsFor")) + m_applicationText + QLatin1Char(']');
    if (!AskYesNo || !AskYesNo(question))
        return;
    // The link is removed from the store first, then from the in-memory list. After that the first
    // remaining name is shown and loaded.
    TLinkStore::DeleteLink(m_applicationText);
    m_applications.removeAt(index);
    selectFirst();
    LoadLink(m_applicationText);
}

void TLinkSetup::FormClose()
{
    // An unlisted or empty name is saved as -1.
    Settings::write(Setting::CurrentDDESetting, IndexOf(m_applicationText));
}

void TLinkSetup::selectFirst()
{
    m_applicationText = m_applications.value(0);
    Q_EMIT changed();
}
