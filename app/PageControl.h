#pragma once

#include "app/PageFace.h"

#include <QString>

struct CommandLine;
class RadioUnit;
namespace web {
class PageServer;
} // namespace web

// Starts the page where the command line or, without --web, the settings ("WebPort", 0 = off,
// and "WebAdresse") say. Off loopback it requires the access token, made and stored on first
// use, and serves HTTPS when "WebZertifikat" and "WebSchluessel" name a certificate and key.
// Returns as StartNetworkControl does. Wrong tokens are noted on standard error, at most once a
// minute.
bool StartWebControl(web::PageServer& server, const CommandLine& options, RadioUnit& unit,
                     QString& error);

// Reads the token and the names again after the settings changed (the station's SIGHUP): a
// changed token ends every page and access made with the old one. False with the reason, in
// German, when the token cannot be read or is malformed; then no page comes in at all.
bool ReloadWebAccess(web::PageServer& server, RadioUnit& unit, QString& error);

// The page's server behind the programs' face on it.
std::unique_ptr<PageFace> MakePage(RadioUnit& unit, net::Station& station,
                                   net::CommandQueue& queue);
