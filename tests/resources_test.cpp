#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QRawFont>
#include <QString>

#include <gtest/gtest.h>

// The compiled resources sit in the static library, where the linker drops an object that
// nothing names; initialising them by name keeps them in.
static void initResources() {
    Q_INIT_RESOURCE(resources);
}

namespace {

QByteArray readResource(const QString& path) {
    initResources();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

TEST(Resources, DisplayFaceRegistersAsSevenSegment) {
    const QByteArray data = readResource(QStringLiteral(":/SEVENSEG/MYFONT"));
    ASSERT_FALSE(data.isEmpty());
    const int id = QFontDatabase::addApplicationFontFromData(data);
    ASSERT_GE(id, 0);
    EXPECT_EQ(QFontDatabase::applicationFontFamilies(id), QStringList{QStringLiteral("7 Segment")});
    QFontDatabase::removeApplicationFont(id);
}

// The display shows six digits, a blank and a digit in a 281 px wide label at 64 px: every
// position needs its own glyph and one shared advance, or the columns jump while tuning.
TEST(Resources, DisplayFaceHasEvenDigitsAndBlankThatFitTheDisplay) {
    const QRawFont font(readResource(QStringLiteral(":/SEVENSEG/MYFONT")), 64);
    ASSERT_TRUE(font.isValid());
    const QString chars = QStringLiteral("0123456789 ");
    const QList<quint32> glyphs = font.glyphIndexesForString(chars);
    ASSERT_EQ(glyphs.size(), chars.size());
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
    for (qsizetype i = 0; i < chars.size(); ++i) {
        SCOPED_TRACE(std::string(1, chars.at(i).toLatin1()));
        EXPECT_TRUE(font.supportsCharacter(chars.at(i)));
        EXPECT_NE(glyphs.at(i), 0u);
        EXPECT_DOUBLE_EQ(advances.at(i).x(), advances.at(0).x());
    }
    // The blank is an unlit position: it has no outline at all.
    EXPECT_TRUE(font.pathForGlyph(glyphs.last()).isEmpty());
    EXPECT_FALSE(font.pathForGlyph(glyphs.first()).isEmpty());
    EXPECT_LE(8 * advances.at(0).x(), 281.0);
}

TEST(Resources, PicturesAndIconsLoadAtTheirSizes) {
    initResources();
    const struct {
        const char* path;
        int width;
        int height;
    } cases[] = {
        {":/pictures/about.jpg", 338, 210},           {":/pictures/envelope.png", 32, 32},
        {":/icons/velmo-terminal.png", 32, 32},       {":/icons/velmo-terminal-16.png", 16, 16},
        {":/icons/velmo-terminal-32.png", 32, 32},    {":/icons/velmo-terminal-48.png", 48, 48},
        {":/icons/velmo-terminal-64.png", 64, 64},    {":/icons/velmo-terminal-128.png", 128, 128},
        {":/icons/velmo-terminal-256.png", 256, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QImage image(QString::fromLatin1(c.path));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(c.width, c.height));
    }
    // The envelope sits on the mail panel, whose colour changes on hover: it must show through.
    const QImage envelope(QStringLiteral(":/pictures/envelope.png"));
    EXPECT_EQ(qAlpha(envelope.pixel(0, 0)), 0);
    EXPECT_FALSE(QIcon(QStringLiteral(":/icons/velmo-terminal.png")).isNull());
}

} // namespace
