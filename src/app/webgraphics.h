#pragma once

#include <QByteArray>
#include <QtGlobal>

// How the web panes are drawn.  A web view draws through Qt Quick, and a
// window that holds one is put together through OpenGL on every repaint,
// however small: cheap on a graphics card, costly where OpenGL itself is a
// software rasteriser (virtual machines, remote and virtual displays).
// There Qt Quick draws in software instead, and the window repaints only
// what changed.
//
// Made before the application object and told when it exists; it lives as
// long as the program, so the platform's and the engine's notes that there
// is no OpenGL, which the program asked for, stay out of its output.  With no pane
// able to run, or no graphics device to run OpenGL on, the program asks for
// no OpenGL at all: linking the web engine otherwise makes an OpenGL context
// at start, and with it loads a software rasteriser of some 50 MiB.  Where
// there is a device, the engine shares its contexts with Qt's, and the
// renderer's name decides.  Settings the user made in the environment win
// (QT_QUICK_BACKEND, QT_XCB_GL_INTEGRATION), and programs started from this
// one see the environment as it was.
class WebGraphics
{
public:
    explicit WebGraphics(bool webMayRun);
    ~WebGraphics();

    // The application object exists; no web view does yet.
    void applicationCreated();

    // The OpenGL renderer's name, or empty when no context can be made
    // current.
    static QByteArray rendererName();
    // Whether a renderer name is one of the software rasterisers (Mesa's
    // llvmpipe, softpipe and swrast, SwiftShader, others that call
    // themselves software renderers), or empty.
    static bool isSoftwareRenderer(const QByteArray &renderer);
    // Whether the machine has a device OpenGL could draw on: a DRM node or
    // NVIDIA's own driver; without one Mesa draws on the processor.
    static bool hasGraphicsDevice();

private:
    Q_DISABLE_COPY_MOVE(WebGraphics)

    void askForNoOpenGl();
    void restoreEnvironment();

    bool m_probe = false;
    bool m_setGlIntegration = false;
    bool m_filtering = false;
};
