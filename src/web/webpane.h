#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QWebEngineView;

// A web view with an error panel lying over it.  A pane starts off: the
// panel covers it, with an empty text, until the pane is started or told
// why it cannot run.  The view is made only when the pane starts, so a pane
// that never runs never starts the web engine.  Both fill the pane.
class WebPane : public QWidget
{
    Q_OBJECT
public:
    // The pane may not run: its view takes no input and stays hidden, and
    // the panel shows why.
    void showError(const QString &text);

    // For the window's focus order; null until the pane starts.
    QWebEngineView *view() const { return m_view; }

protected:
    WebPane(const QString &viewName, const QString &panelName, const QString &labelName,
            QWidget *parent);

    // Makes the view, hidden and taking no input, under the panel.  The
    // pane gives it its page before switchOn(): a view shown without a page
    // makes one of its own on the engine's default profile.
    QWebEngineView *makeView();
    // Hides the panel and lets the view show and take input.
    void switchOn();

    void resizeEvent(QResizeEvent *event) override;

private:
    void buildErrorPanel(const QString &panelName, const QString &labelName);
    void setViewOn(bool on);

    QString m_viewName;
    QWebEngineView *m_view = nullptr;
    QFrame *m_errorPanel = nullptr;
    QLabel *m_errorLabel = nullptr;
};
