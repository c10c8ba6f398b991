#include "app/webgraphics.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

namespace {

constexpr const char *kGlIntegration = "QT_XCB_GL_INTEGRATION";
// What the X11 platform says when asked for a context it was told not to
// make: the web engine asks once at start, whether a pane runs or not.
constexpr const char *kNoContextWarning =
    "QXcbIntegration: Cannot create platform OpenGL context, neither GLX nor EGL are enabled";

QtMessageHandler previousHandler = nullptr;

void dropNoContextWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message == QLatin1String(kNoContextWarning))
        return;
    previousHandler(type, context, message);
}

} // namespace

namespace WebGraphics {

Preparation::Preparation(bool webMayRun)
{
    if (webMayRun) {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        return;
    }
    if (qEnvironmentVariableIsSet(kGlIntegration))
        return;
    qputenv(kGlIntegration, "none");
    m_setGlIntegration = true;
    previousHandler = qInstallMessageHandler(dropNoContextWarning);
}

Preparation::~Preparation()
{
    if (!m_setGlIntegration)
        return;
    // The platform has made its choice by now; programs started from here
    // (a browser for a link) make their own.
    qunsetenv(kGlIntegration);
    qInstallMessageHandler(previousHandler);
}

QByteArray rendererName()
{
    QOpenGLContext *shared = QOpenGLContext::globalShareContext();
    QOpenGLContext own;
    QOpenGLContext *context = shared;
    if (!context || !context->isValid()) {
        if (!own.create())
            return {};
        context = &own;
    }
    QOffscreenSurface surface(context->screen());
    surface.setFormat(context->format());
    surface.create();
    if (!surface.isValid() || !context->makeCurrent(&surface))
        return {};
    const auto *name =
        reinterpret_cast<const char *>(context->functions()->glGetString(GL_RENDERER));
    const QByteArray renderer(name);
    context->doneCurrent();
    return renderer;
}

bool isSoftwareRenderer(const QByteArray &renderer)
{
    if (renderer.isEmpty())
        return true;
    const QByteArray name = renderer.toLower();
    for (const char *software : {"llvmpipe", "softpipe", "swrast", "swiftshader", "software"}) {
        if (name.contains(software))
            return true;
    }
    return false;
}

void choose()
{
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
        !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE"))
        return;
    if (isSoftwareRenderer(rendererName()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace WebGraphics
