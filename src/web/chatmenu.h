#pragma once

#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>

class ChatPage;

// The chat pane's own context menu "PMChat": the page's edit commands and
// "Copy shortcut" for the link under the mouse.  Every item's state is
// taken from the document when the menu opens; without a page they are all
// disabled.
class ChatMenu : public QMenu
{
    Q_OBJECT
public:
    explicit ChatMenu(QWidget *parent = nullptr);

    void setPage(ChatPage *page);

private:
    QAction *addItem(const char *name, const char *caption);
    void addSeparatorNamed(const char *name);
    void prepare();
    void updateEditItems();
    void runEditCommand(QWebEnginePage::WebAction action);
    void copyShortcut();

    QPointer<ChatPage> m_page;
    // The link under the mouse when the menu opened.
    QString m_popupLink;
    QAction *m_undo = nullptr;
    QAction *m_cut = nullptr;
    QAction *m_copy = nullptr;
    QAction *m_copyShortcut = nullptr;
    QAction *m_paste = nullptr;
    QAction *m_delete = nullptr;
    QAction *m_selectAll = nullptr;
};
