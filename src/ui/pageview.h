#pragma once

#include "ui/page.h"

#include <QWidget>

class QLabel;
class QTextEdit;

// The page below the banner: its picture ("imgMain") and, but for Home, its
// read-only text ("reText") lying over the picture, which shows through.
// To a screen reader it is a panel named after the page and described by
// what the Home picture says (PageViewAccessible).
class PageView : public QWidget
{
    Q_OBJECT
public:
    explicit PageView(QWidget *parent = nullptr);

    Page page() const { return m_page; }
    // Where Tab stops in this part: the page text.
    QWidget *tabStop() const;

public slots:
    // Shows a page, also the one shown, afresh.
    void showPage(Page page);

private:
    void buildText();
    void showPicture(Page page);
    void placeText(Page page);
    void loadText(Page page);
    void prependSmallLine();

    QLabel *m_picture = nullptr;
    QTextEdit *m_text = nullptr;
    Page m_page = Page::Home;
};
