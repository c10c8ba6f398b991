#pragma once

#include <QtGlobal>

// Which of Qt's window systems the program runs on.  On a Wayland session
// that offers X11 as well (XWayland: WAYLAND_DISPLAY and DISPLAY both set)
// it asks Qt for X11 first, Wayland after, when the user chose no platform
// (QT_QPA_PLATFORM unset): a native Wayland window can neither place itself
// nor learn where it stands, so the window's remembered place would be lost,
// while through XWayland it keeps working as on an X11 desktop.  Where the
// program runs on Wayland all the same (the user's choice, or no XWayland),
// the window leaves its remembered place alone.
//
// Made before the application object, which reads the choice when it
// starts its platform, and told when it exists; programs started from this
// one see the environment as it was.
class PlatformChoice
{
public:
    static constexpr const char *kPlatform = "QT_QPA_PLATFORM";
    static constexpr const char *kX11First = "xcb;wayland";

    PlatformChoice();
    ~PlatformChoice();

    // The application object exists and has started its platform.
    void applicationCreated();

private:
    Q_DISABLE_COPY_MOVE(PlatformChoice)

    bool m_setPlatform = false;
};
