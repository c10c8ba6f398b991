#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QWebEngineView;

// A web view with an error panel lying over it.  A pane starts off: the
// panel covers the view, with an empty text, until the pane is started or
// told why it cannot run.  Both fill the pane.
class WebPane : public QWidget
{
    Q_OBJECT
public:
    // The pane may not run: its view takes no input and stays hidden, and
    // the panel shows why.
    void showError(const QString &text);

    // For the window's focus order.
    QWebEngineView *view() const { return m_view; }

protected:
    WebPane(const QString &viewName, const QString &panelName, const QString &labelName,
            QWidget *parent);

    // Hides the panel and lets the view show and take input.
    void switchOn();

    void resizeEvent(QResizeEvent *event) override;

private:
    void buildErrorPanel(const QString &panelName, const QString &labelName);
    void setViewOn(bool on);

    QWebEngineView *m_view = nullptr;
    QFrame *m_errorPanel = nullptr;
    QLabel *m_errorLabel = nullptr;
};
