#pragma once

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
};

using PageMaker = std::unique_ptr<PageFace> (*)(RadioUnit& unit, net::Station& station,
                                                net::CommandQueue& queue);

// The page's maker, linked in or loaded on first use. Null, with the reason in German in
// `error`, when the page's module cannot be loaded. Each program links one of the two.
PageMaker FindPageMaker(QString& error);
using PageFinder = PageMaker (*)(QString& error);
