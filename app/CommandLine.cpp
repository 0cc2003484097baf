#include "app/CommandLine.h"

#include "audio/ReceiveAudio.h"
#include "net/RigctlServer.h"
#include "platform/StopRequests.h"

#include <cstdio>

bool ParseCommandLine(const QStringList& arguments, CommandLine& result, QString& error) {
    result = CommandLine{};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (i == 0 || !argument.startsWith(QLatin1String("--"))) {
            result.qtArguments << argument;
            continue;
        }
        if (argument == QLatin1String("--help")) {
            result.help = true;
        } else if (argument == QLatin1String("--version")) {
            result.version = true;
        } else if (argument == QLatin1String("--headless")) {
            result.headless = true;
        } else if (argument == QLatin1String("--list-audio")) {
            result.listAudio = true;
        } else if (argument == QLatin1String("--audio") ||
                   argument.startsWith(QLatin1String("--audio="))) {
            // "--audio=" is off, whatever the settings file says.
            if (argument.contains(QLatin1Char('='))) {
                result.audioDevice = argument.section(QLatin1Char('='), 1);
            } else if (i + 1 < arguments.size()) {
                result.audioDevice = arguments[++i];
            } else {
                error = QStringLiteral("--audio needs DEVICE");
                return false;
            }
            result.audioGiven = true;
        } else if (const QString option = argument.section(QLatin1Char('='), 0, 0);
                   option == QLatin1String("--listen") || option == QLatin1String("--web")) {
            QString value;
            if (argument.contains(QLatin1Char('='))) {
                value = argument.section(QLatin1Char('='), 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                error = QStringLiteral("%1 needs [ADDRESS:]PORT").arg(option);
                return false;
            }
            const bool web = option == QLatin1String("--web");
            if (!net::ParseListenSpec(value, web ? result.webAddress : result.listenAddress,
                                      web ? result.webPort : result.listenPort)) {
                error = QStringLiteral("%1: '%2' is not [ADDRESS:]PORT with a port from 1 "
                                       "to 65535 and an IP address")
                            .arg(option, value);
                return false;
            }
            (web ? result.webGiven : result.listenGiven) = true;
        } else {
            error = QStringLiteral("unknown option %1").arg(argument);
            return false;
        }
    }
    return true;
}

bool ReadCommandLine(int argc, char** argv, const char* program, const QString& usage,
                     CommandLine& options, int& exitCode) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QString error;
    exitCode = 0;
    if (!ParseCommandLine(arguments, options, error)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, error.toUtf8().constData(),
                     program);
        exitCode = 2;
        return false;
    }
    if (options.help) {
        // UTF-8 on every system: the Windows console is switched to it at start.
        std::fputs(usage.toUtf8().constData(), stdout);
        return false;
    }
    if (options.version) {
        std::printf("%s %s\n", program, VELMO_VERSION_TEXT);
        return false;
    }
    if (options.listAudio) {
        std::fputs(audio::ReceiveAudio::DeviceListText().toUtf8().constData(), stdout);
        return false;
    }
    return true;
}

QtArguments::QtArguments(const CommandLine& options) {
    for (const QString& argument : options.qtArguments)
        mText.push_back(argument.toLocal8Bit());
    for (QByteArray& argument : mText)
        mPointers.push_back(argument.data());
    mPointers.push_back(nullptr);
    mCount = static_cast<int>(mText.size());
}

namespace {
const char* const kListenHelp =
    "  --listen [ADDRESS:]PORT  serve Hamlib's rigctld protocol (rigctl -m 2) on PORT,\n"
    "                           on 127.0.0.1 unless ADDRESS is given ([::1]:PORT for\n"
    "                           IPv6); overrides section [Netzwerk] of setvelmo.cfg.\n"
    "                           The protocol has no authentication: listen on other\n"
    "                           addresses than loopback only on a trusted network.\n";
const char* const kWebHelp =
    "  --web [ADDRESS:]PORT     serve the page for a browser on PORT, on 127.0.0.1\n"
    "                           unless ADDRESS is given; overrides WebPort and\n"
    "                           WebAdresse in section [Netzwerk] of setvelmo.cfg.\n"
    "                           Off loopback every browser must give the access\n"
    "                           token (WebToken there).\n";
const char* const kAudioHelp =
    "  --audio GERÄT            nimmt den Empfangston der Funkstation von GERÄT auf, einem\n"
    "                           ALSA-Namen wie default oder plughw:CARD=Device; hat Vorrang\n"
    "                           vor Geraet= in Abschnitt [Ton] von setvelmo.cfg, --audio=\n"
    "                           schaltet den Ton ab. Der Pegel ergibt die Trägererkennung\n"
    "                           (\\get_dcd), Schwelle= dort in dBFS.\n"
    "  --list-audio             zeigt die Tonquellen mit ihren Namen und endet\n";
const char* const kHelpAndVersion = "  --help                   show this text and exit\n"
                                    "  --version                show the version and exit\n";
} // namespace

QString UsageText() {
    return QStringLiteral(
               "Usage: velmo-terminal [--listen [ADDRESS:]PORT] [--web [ADDRESS:]PORT] "
               "[--headless]\n"
               "                      [--audio GERÄT] [--list-audio] [Qt options]\n"
               "Remote-controls a 2 m FM radio unit through its control board over a serial "
               "line.\n\n") +
           QLatin1String(kListenHelp) + QLatin1String(kWebHelp) +
           QStringLiteral("  --headless               run velmo-station instead: no window, "
                          "no display server\n") +
           QString::fromUtf8(kAudioHelp) + QLatin1String(kHelpAndVersion);
}

QString StationUsageText() {
    return QStringLiteral(
               "Usage: velmo-station [--listen [ADDRESS:]PORT] [--web [ADDRESS:]PORT]\n"
               "                     [--audio GERÄT] [--list-audio]\n"
               "Serves a 2 m FM radio unit, reached through its control board over a serial\n"
               "line, to Hamlib's clients over the network, without a window or display server.\n"
               "Reads the settings files of velmo-terminal, connects to the board at start and\n"
               "every 5 seconds while it is absent; messages go to standard error.\n") +
           // Without a reload request the system's way is the only one.
           (StopRequests::CanReload()
                ? QString()
                : QStringLiteral("Ctrl+C, Ctrl+Break or closing the console ends it; restart it\n"
                                 "to read changed settings files.\n")) +
           QStringLiteral("\n") + QLatin1String(kListenHelp) +
           QStringLiteral(
               "                           Needed here, or Port in [Netzwerk], unless the\n"
               "                           page is served.\n") +
           QLatin1String(kWebHelp) + QString::fromUtf8(kAudioHelp) + QLatin1String(kHelpAndVersion);
}
