#pragma once

#include "ui/page.h"

#include <QFrame>

class NavigationButton;

// The pale panel above the chat ("pnlLeftTop"): an icon and an entry for
// each page, with the Alt shortcuts "acHome", "acAbout", "acHelp" and
// "acContactUs".  Asking for the page shown asks for nothing.
class NavigationPanel : public QFrame
{
    Q_OBJECT
public:
    explicit NavigationPanel(QWidget *parent = nullptr);

    Page currentPage() const { return m_current; }

public slots:
    void setCurrentPage(Page page);

signals:
    void pageRequested(Page page);

private:
    void addEntry(Page page, const char *iconName, const QRect &iconGeometry, const QString &icon,
                  const char *buttonName, const QRect &buttonGeometry, const QString &text,
                  const char *actionName, Qt::Key key);

    NavigationButton *m_buttons[4] = {};
    Page m_current = Page::Home;
};
