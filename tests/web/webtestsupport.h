#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "ui/tfrmsorvane.h"
#include "web/uuacieversion.h"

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

} // namespace webtest
