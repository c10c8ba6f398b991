/*
 * Shows either a web view or an error panel, each sized to the whole pane. The constructor builds
 * only the panel; a derived class calls makeView(), gives the view its page and then calls
 * switchOn(), while showError() brings the panel back. Both directions go through setViewOn(),
 * which does nothing as long as there is no view. The children belong to the pane through Qt's
 * parent links.
 */
#include "web/webpane.h"

#include "web/webpaneaccessible.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace {

// The error panel's look, the window's pale and dark greys.
const QColor kPanelBackground{0xEE, 0xEE, 0xEE};
const QColor kPanelText{0x33, 0x33, 0x33};
// The face the window embeds; only the family is asked for here.
constexpr const char *kPanelFontFamily = "Roboto";
constexpr int kPanelFontPixels = 11;

} // namespace

WebPane::WebPane(const QString &viewName, const QString &panelName, const QString &labelName,
                 QWidget *parent)
    : QWidget(parent)
    , m_viewName(viewName)
{
    // Qt keeps a factory function once however often it is installed, so a second pane may repeat
    // this call.
    QAccessible::installFactory(&WebPaneAccessible::create);
    buildErrorPanel(panelName, labelName);
}

QWebEngineView *WebPane::makeView()
{
    // A repeated call returns the same view, which lets switchOn() call this without replacing a
    // view that already has its page.
    if (m_view)
        return m_view;
    m_view = new QWebEngineView(this);
    m_view->setObjectName(m_viewName);
    // The engine's own context menu never shows; the input filter decides
    // what a right click does.
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Earlier resize events passed the view by, so it takes the pane's present size here.
    m_view->setGeometry(rect());
    // The explicit hide matters: a child never hidden by hand would appear together with the pane.
    setViewOn(false);
    // A new child lies above its older siblings and would otherwise cover the panel.
    m_view->stackUnder(m_errorPanel);
    return m_view;
}

void WebPane::buildErrorPanel(const QString &panelName, const QString &labelName)
{
    m_errorPanel = new QFrame(this);
    m_errorPanel->setObjectName(panelName);
    m_errorPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_errorPanel->setLineWidth(1);
    QPalette panelPalette = m_errorPanel->palette();
    panelPalette.setColor(QPalette::Window, kPanelBackground);
    m_errorPanel->setPalette(panelPalette);
    // Without this the frame would not paint the palette's background, and whatever lies beneath
    // would show through.
    m_errorPanel->setAutoFillBackground(true);

    m_errorLabel = new QLabel(m_errorPanel);
    m_errorLabel->setObjectName(labelName);
    // Error texts appear letter for letter, even where one looks like rich text.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    QFont labelFont = m_errorLabel->font();
    labelFont.setPixelSize(kPanelFontPixels);
    labelFont.setBold(false);
    labelFont.setFamilies({QString::fromLatin1(kPanelFontFamily)});
    m_errorLabel->setFont(labelFont);
    QPalette labelPalette = m_errorLabel->palette();
    labelPalette.setColor(QPalette::WindowText, kPanelText);
    labelPalette.setColor(QPalette::Text, kPanelText);
    m_errorLabel->setPalette(labelPalette);

    // The label fills the panel inside its bevel.
    auto *layout = new QVBoxLayout(m_errorPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_errorLabel);
}

void WebPane::showError(const QString &text)
{
    setViewOn(false);
    m_errorLabel->setText(text);
    m_errorPanel->show();
}

void WebPane::switchOn()
{
    makeView();
    m_errorPanel->hide();
    setViewOn(true);
}

void WebPane::setViewOn(bool on)
{
    if (!m_view)
        return;
    m_view->setEnabled(on);
    m_view->setVisible(on);
}

void WebPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_view)
        m_view->setGeometry(rect());
    // The panel needs no test, since the constructor makes it before a resize event can arrive.
    m_errorPanel->setGeometry(rect());
}
