#pragma once
/**
 * The application-wide help hook: F1 in any window of the program, and the title-bar help
 * button, open the manual at the page the last shown window asked for. The framework's own
 * "What's this?" mode never starts.
 */
#include <QObject>
#include <QUrl>

#include <functional>

class THelpHook : public QObject
{
    Q_OBJECT

public:
    /** helpUrl gives the address of the page to open at the moment help is asked for. */
    explicit THelpHook(std::function<QUrl()> helpUrl, QObject* parent = nullptr);
    ~THelpHook() override;

    /**
     * Opens the manual at the current topic; when the manual is missing or no viewer can
     * be started, a notice names the manual's file.
     */
    void OpenHelp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<QUrl()> m_helpUrl;
};
