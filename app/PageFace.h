#pragma once

#include "audio/AudioFrame.h"
#include "audio/AudioStatus.h"

#include <QString>
#include <QStringList>

#include <memory>

struct CommandLine;
class RadioUnit;
namespace net {
class CommandQueue;
class Station;
} // namespace net

// The page as the programs see it. The station loads the page's code, and with it Qt's HTTP
// server and WebSockets, only when the page is served: from a module of its own
// (velmo-page.so). The window has it linked in.
class PageFace {
public:
    virtual ~PageFace() = default;

    // Starts the page where the command line or the settings say; see StartWebControl.
    virtual bool Start(const CommandLine& options, QString& error) = 0;
    // Reads the access anew after the settings changed; see ReloadWebAccess.
    virtual bool ReloadAccess(QString& error) = 0;
    // Where a phone can open it: never an address that covers all (0.0.0.0).
    virtual QStringList Urls() const = 0;
    virtual bool TokenRequired() const = 0;

    // The receive audio, handed on by the program that captures it: plain calls, so that
    // nothing of the capture's code or its signals is needed on this side of the module.
    virtual void SetAudio(const audio::AudioStatus& status) = 0;
    virtual void AudioFrame(const audio::SharedFrame& frame) = 0;
};

using PageMaker = std::unique_ptr<PageFace> (*)(RadioUnit& unit, net::Station& station,
                                                net::CommandQueue& queue);

// The page's maker, linked in or loaded on first use. Null, with the reason in German in
// `error`, when the page's module cannot be loaded. Each program links one of the two.
PageMaker FindPageMaker(QString& error);
using PageFinder = PageMaker (*)(QString& error);
