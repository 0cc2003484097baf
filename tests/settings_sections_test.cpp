#include "platform/IniFile.h"
#include "settings/RigctlSettings.h"
#include "settings/WebSettings.h"
#include "support/IniFileFixture.h"

#include <gtest/gtest.h>

namespace {

// Each file as the user may have written it, and what the network control and the page make
// of it: the keys of section "Netzwerk" only, the defaults for what it lacks.
TEST_F(IniFileTest, SetvelmoCfgReadsIntoTheNetworksAndThePagesSettings) {
    struct Case {
        const char* what;
        const char* file; // nullptr: no file at all
        RigctlSettings rigctl;
        WebSettings web;
    };
    const QString loopback = QStringLiteral("127.0.0.1");
    const Case cases[] = {
        {"no file", nullptr, {0, loopback}, {0, loopback, {}, {}, {}}},
        {"only the general settings",
         "[Allgemein]\r\nScanPause=30\r\nAutoConnect=0\r\n",
         {0, loopback},
         {0, loopback, {}, {}, {}}},
        {"every key",
         "[Allgemein]\nScanPause=45\n[Netzwerk]\nPort=4532\nAdresse=0.0.0.0\nWebPort=8443\n"
         "WebAdresse=::\nWebToken=abc\nWebZertifikat= /etc/velmo/cert.pem\n"
         "WebSchluessel=/etc/velmo/key.pem\nWebNamen=funk.example.org, funk.example.org:8443\n",
         {4532, QStringLiteral("0.0.0.0")},
         {8443,
          QStringLiteral("::"),
          QStringLiteral("/etc/velmo/cert.pem"),
          QStringLiteral("/etc/velmo/key.pem"),
          {QStringLiteral("funk.example.org"), QStringLiteral("funk.example.org:8443")}}},
        {"names and section in another case, blanks around the values",
         "[NETZWERK]\nport = 4533\nwebport=8080\nwebnamen= , a.example ,,b.example:1 ,\n",
         {4533, loopback},
         {8080, loopback, {}, {}, {QStringLiteral("a.example"), QStringLiteral("b.example:1")}}},
        // Checked when a listener starts, not here: the values come as written.
        {"values the listeners refuse",
         "[Netzwerk]\nPort=70000\nAdresse=\nWebPort=-1\nWebAdresse=irgendwo\n",
         {70000, QString()},
         {-1, QStringLiteral("irgendwo"), {}, {}, {}}},
        {"numbers that are none",
         "[Netzwerk]\nPort=4532s\nWebPort=\n",
         {0, loopback},
         {0, loopback, {}, {}, {}}},
        {"the keys in another section",
         "[Allgemein]\nPort=4532\nWebPort=8080\n[Netzwerk]\n",
         {0, loopback},
         {0, loopback, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path());
        if (c.file)
            writeBytes(path(), c.file);
        const IniFile file(path());
        const RigctlSettings rigctl = RigctlSettings::Read(file);
        EXPECT_EQ(rigctl.port, c.rigctl.port);
        EXPECT_EQ(rigctl.address, c.rigctl.address);
        const WebSettings web = WebSettings::Read(file);
        EXPECT_EQ(web.port, c.web.port);
        EXPECT_EQ(web.address, c.web.address);
        EXPECT_EQ(web.certificate, c.web.certificate);
        EXPECT_EQ(web.key, c.web.key);
        EXPECT_EQ(web.names, c.web.names);
        // Reading changes nothing on disk.
        EXPECT_EQ(QFile::exists(path()), c.file != nullptr);
    }
}

} // namespace
