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
    // Where Tab stops in this part, in order: Home, About, Help, Contact Us.
    QList<QWidget *> tabStops() const;

public slots:
    void setCurrentPage(Page page);

signals:
    void pageRequested(Page page);

private:
    static constexpr int kPageCount = 4;
    NavigationButton *m_buttons[kPageCount] = {};
    Page m_current = Page::Home;
};
