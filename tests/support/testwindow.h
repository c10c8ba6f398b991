#pragma once

#include "platform/stationaddresses.h"
#include "player/streamplayer.h"
#include "player/transport.h"
#include "ui/mainwindow.h"

#include <QWebEngineProfile>
#include <QWidget>

#include <memory>

// The window as the program composes it: a player on the given audio, its
// transport and a web profile that outlive it.  The profile keeps nothing on disk and, as
// the program's, is made only when a pane starts.
template<class Audio> struct TestWindow
{
    explicit TestWindow(const StationAddresses &station = StationAddresses::fromEnvironment())
        : player(audio, station.streamUrl)
        , transport(player)
        , window(
              player, transport,
              [this] {
                  if (!profile)
                      profile = std::make_unique<QWebEngineProfile>();
                  return profile.get();
              },
              station)
    {}

    // A control of the window by its name; the test ends when there is none.
    template<class T = QWidget> T *find(const char *name) const
    {
        T *control = window.template findChild<T *>(QLatin1String(name));
        if (!control)
            qFatal("the window has no %s", name);
        return control;
    }

    Audio audio;
    StreamPlayer player;
    Transport transport;
    std::unique_ptr<QWebEngineProfile> profile;
    MainWindow window;
};
