#pragma once
/**
 * What the Remote Setup dialog decides, without a widget: the list of stored links, the
 * name shown in the application box, the fields of the shown link, and the handlers that
 * load, store, create and delete links as the person works in the dialog. The dialog
 * (TfDDESetup) only renders this object and hands it the person's actions; the link runner
 * reads Link() on every call in Passive mode, so what the dialog shows is what runs.
 *
 *     TLinkSetup setup;
 *     setup.AskYesNo = [](const QString& text) { return askThePerson(text); };
 *     setup.FormCreate();                      // at start-up: the current link is loaded
 *     setup.cbApplicationChange(QStringLiteral("notify"));
 *     setup.SetTopic(QStringLiteral("org.example.App|/org/example/App")); // stored at once
 *     setup.FormClose();                       // the shown link becomes the current one
 *
 * Every change of a field is stored at once (there is no OK or Cancel); choosing the other
 * type alone stores nothing until the next change of a field.
 */
#include "links/TLink.h"

#include <QObject>
#include <QStringList>

#include <functional>

class TLinkSetup : public QObject
{
    Q_OBJECT

public:
    explicit TLinkSetup(QObject* parent = nullptr);

    /** The names of the stored links, in the list's order. */
    const QStringList& Applications() const { return m_applications; }
    /** The text of the application box. */
    const QString& ApplicationText() const { return m_applicationText; }
    /** The link as the fields show it. */
    const TLink& Link() const { return m_link; }
    /** True while LoadLink fills the fields. */
    bool LinkLoading() const { return m_linkLoading; }

    /** Whether name is in the list, letter case ignored. */
    bool IsListed(const QString& name) const;
    /** Position of name in the list (letter case ignored), or -1. */
    int IndexOf(const QString& name) const;

    /** Asks a question with Yes and No; true for Yes. Unset, every answer is No. */
    std::function<bool(const QString& text)> AskYesNo;

    // Store operations.
    void LoadApplicationList();
    void LoadLink(const QString& application);
    void SaveLink(const QString& application);
    void ClearLinkFields();

    // Handlers.
    /**
     * Loads the list and the link that "CurrentDDESetting" selects. A setting that is not
     * a number throws std::runtime_error, after the list is loaded and with no link loaded.
     */
    void FormCreate();
    /** The person chose or typed a name in the application box. */
    void cbApplicationChange(const QString& text);
    /** The focus left the application box: a new name is created on Yes. */
    void cbApplicationExit();
    /** The person edited a field: the whole link is stored when its name is listed. */
    void SetTopic(const QString& text);
    void SetPokeData(const QString& text);
    void SetPokeLocation(const QString& text);
    void SetCommands(const QString& text);
    void DetailsChange();
    /** The person checked one of the type buttons (dde: "D-Bus link"). */
    void rbTypeScriptClick(bool dde);
    void bNewClick();
    void bDeleteClick();
    /** The dialog closes: the shown link becomes the current one, now and at the next start. */
    void FormClose();

Q_SIGNALS:
    /** The list, the shown name or the fields changed through this object (not typed). */
    void changed();

private:
    void selectFirst();

    QStringList m_applications;
    QString m_applicationText;
    TLink m_link;
    bool m_linkLoading = false;
};
