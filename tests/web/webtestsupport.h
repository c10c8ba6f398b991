#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QRect>
#include <QTest>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "web/adspane.h"
#include "web/chatpane.h"
#include "web/inputfilter.h"

namespace webtest {

// Runs a script in the page's own world and waits for its result.
inline QVariant evaluate(QWebEnginePage *page, const QString &script, int timeoutMs = 10000)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < timeoutMs)
        QTest::qWait(10);
    return result;
}

// Where an element of the page sits in the view, by id; a null rect when it
// is not there.
inline QRect elementRect(QWebEnginePage *page, const QString &id)
{
    const QVariantList box =
        evaluate(page, QStringLiteral("(function(){var e=document.getElementById('%1');"
                                      "if(!e)return [];var r=e.getBoundingClientRect();"
                                      "return [r.left,r.top,r.width,r.height];})()")
                           .arg(id))
            .toList();
    if (box.size() != 4)
        return QRect();
    return QRect(int(box[0].toDouble()), int(box[1].toDouble()), int(box[2].toDouble()),
                 int(box[3].toDouble()));
}

// The widget that takes the page's mouse and keys; it changes with the page.
inline QWidget *content(QWebEngineView *view)
{
    return view->focusProxy();
}

// One period of a timer is up, without waiting for it.
inline void elapse(QTimer *timer)
{
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
}

// The panes where the window puts them, a text field and a label of its own,
// and the input filter installed, as the window has it.
class PaneHost : public QWidget
{
public:
    explicit PaneHost(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        resize(900, 540);
        chat = new ChatPane(this);
        chat->setGeometry(0, 95, 300, 445);
        ads = new AdsPane(this);
        ads->setGeometry(300, 0, 600, 125);
        other = new QLineEdit(this);
        other->setObjectName(QStringLiteral("other"));
        other->setGeometry(300, 500, 200, 30);
        label = new QLabel(QStringLiteral("label"), this);
        label->setGeometry(20, 20, 60, 20);
        filter = new InputFilter(chat, ads, this);
        filter->install();
    }

    ChatPane *chat = nullptr;
    AdsPane *ads = nullptr;
    QLineEdit *other = nullptr;
    QLabel *label = nullptr;
    InputFilter *filter = nullptr;
};

} // namespace webtest
