/*
 * Decides before the application object exists whether Qt Quick draws through OpenGL or in
 * software, and checks the choice once the object is there. The constructor either asks for no
 * OpenGL, through an environment variable and a message filter, or lets contexts be shared and
 * leaves a probe for applicationCreated(). That call puts the environment back and, where the
 * probe finds a software renderer, changes Qt Quick to software. The destructor takes the message
 * filter out again.
 */
#include "app/webgraphics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

namespace {

constexpr const char *kGlIntegration = "QT_XCB_GL_INTEGRATION";
// What the X11 platform and the web engine say when they find no OpenGL:
// the engine asks the platform for a context at start, whether a pane runs
// or not, and looks for a way to OpenGL when it starts itself.  Both are
// what the program asked for.
constexpr const char *kNoOpenGlWarnings[] = {
    "QXcbIntegration: Cannot create platform OpenGL context, neither GLX nor EGL are enabled",
    "No suitable graphics backend found\n"};

QtMessageHandler previousHandler = nullptr;

void dropNoOpenGlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg) {
        for (const char *warning : kNoOpenGlWarnings) {
            // The whole text must match, down to the line break that ends the second one; a
            // warning that merely contains such a text still gets through.
            if (message == QLatin1String(warning))
                return;
        }
    }
    previousHandler(type, context, message);
}

bool quickBackendChosen()
{
    return !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
           !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE");
}

// Mesa told to draw on the processor whatever the machine has.
bool softwareForced()
{
    const QByteArray value = qgetenv("LIBGL_ALWAYS_SOFTWARE").toLower();
    // Compared in lower case, so "No" and "FALSE" mean off like "0"; other text that is not empty,
    // such as "1", means on.
    return !value.isEmpty() && value != "0" && value != "false" && value != "no";
}

void drawQuickInSoftware()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace

WebGraphics::WebGraphics(bool webMayRun)
{
    if (!webMayRun) {
        askForNoOpenGl();
        return;
    }
    if (quickBackendChosen()) {
        // Qt reads this attribute while the application object is constructed, so it has to be set
        // here and not in applicationCreated(). With a backend chosen by the user, m_probe stays
        // false and nothing overrides that choice.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        return;
    }
    if (!hasGraphicsDevice() || softwareForced()) {
        drawQuickInSoftware();
        askForNoOpenGl();
        return;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    m_probe = true;
}

WebGraphics::~WebGraphics()
{
    restoreEnvironment();
    if (m_filtering)
        qInstallMessageHandler(previousHandler);
}

void WebGraphics::applicationCreated()
{
    // The platform has made its choice by now.
    restoreEnvironment();
    // An empty name counts as software too, so a context that cannot be made current also leads to
    // software drawing.
    if (m_probe && isSoftwareRenderer(rendererName())) {
        drawQuickInSoftware();
    }
    m_probe = false;
}

void WebGraphics::askForNoOpenGl()
{
    // A value the user set stays as it is: it is neither replaced now nor removed later, and no
    // message is filtered.
    if (qEnvironmentVariableIsSet(kGlIntegration))
        return;
    qputenv(kGlIntegration, "none");
    m_setGlIntegration = true;
    previousHandler = qInstallMessageHandler(dropNoOpenGlWarnings);
    m_filtering = true;
}

void WebGraphics::restoreEnvironment()
{
    if (!m_setGlIntegration)
        return;
    // Cleared first, so that the destructor's call does nothing after applicationCreated() has
    // already restored the variable.
    m_setGlIntegration = false;
    qunsetenv(kGlIntegration);
}

QByteArray WebGraphics::rendererName()
{
    QOpenGLContext *context = QOpenGLContext::globalShareContext();
    QOpenGLContext own;
    if (!context || !context->isValid()) {
        if (!own.create())
            return {};
        context = &own;
    }
    // The surface takes the context's own screen and format, because makeCurrent() needs the two
    // to be compatible.
    QOffscreenSurface surface(context->screen());
    surface.setFormat(context->format());
    surface.create();
    if (!surface.isValid() || !context->makeCurrent(&surface))
        return {};
    const auto *name =
        reinterpret_cast<const char *>(context->functions()->glGetString(GL_RENDERER));
    // A null name from OpenGL becomes an empty array here, which isSoftwareRenderer() takes for
    // software.
    const QByteArray renderer(name);
    context->doneCurrent();
    return renderer;
}

bool WebGraphics::isSoftwareRenderer(const QByteArray &renderer)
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

bool WebGraphics::hasGraphicsDevice()
{
    // Device nodes are not regular files: without QDir::System the list would leave them out and
    // the machine would seem to have no graphics device.
    const QStringList nodes = QDir(QStringLiteral("/dev/dri"))
                                  .entryList({QStringLiteral("card*"), QStringLiteral("renderD*")},
                                             QDir::System | QDir::Files);
    return !nodes.isEmpty() || QFileInfo::exists(QStringLiteral("/dev/nvidiactl"));
}
