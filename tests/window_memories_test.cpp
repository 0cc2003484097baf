/*
 * Runs the window's two list actions against a simulated board and checks what the user is told,
 * which commands go out and what the board's memories hold. The chooser installed in SetUp answers
 * the file dialog from a path the test sets beforehand, and a yes/no switch answers the question.
 * One long test goes from no connection through export, a rejected list, a declined and an
 * accepted import to a cancelled dialog, so each stage starts from the state the one before left.
 */
#include "support/WindowFixture.h"
#include "widgets/FileDialog.h"

#include <QAction>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

// The window's menu "Kanalliste": the memories to a CHIRP CSV file and back, with the file
// dialog and the question in between answered by the test.
namespace {

using Lines = std::vector<std::string>;

class WindowChannelList : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // The lambda reads file when the dialog would open, so a test sets the path before it
        // triggers the action. An empty path stands for a cancelled dialog.
        SetFileChooser([this](FileChoice choice, const QString& caption) {
            chosen << caption;
            EXPECT_EQ(choice == FileChoice::Save, caption.contains(QStringLiteral("exportieren")));
            return file;
        });
        SetQuestionAnswer(false);
    }
    void TearDown() override {
        // The chooser captures this, so it has to go before the fixture object does.
        SetFileChooser(nullptr);
        SetQuestionAnswer(false);
        WindowFixture::TearDown();
    }
    QStringList Questions() const { return questions; }
    QString Path(const QString& name) const { return QDir(programDir.path()).filePath(name); }

    QString file;
    QStringList chosen;
};

TEST_F(WindowChannelList, ExportsAndImportsOnlyAConfirmedGoodList) {
    WritePortSettings();
    CreateWindow();
    // Without a board nothing is asked for.
    Action("KanaeleImportieren1")->trigger();
    Action("KanaeleExportieren1")->trigger();
    EXPECT_EQ(Messages(), (QStringList{QStringLiteral("COM Port ist nicht connected!"),
                                       QStringLiteral("COM Port ist nicht connected!")}));
    // No caption was recorded: the connection is checked before a file is asked for.
    EXPECT_TRUE(chosen.isEmpty());
    messages.clear();

    ConnectToBoard();
    file = Path(QStringLiteral("liste.csv"));
    Action("KanaeleExportieren1")->trigger();
    EXPECT_EQ(Received(), (Lines{"L"}));
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("Kanalliste nach %1 geschrieben.")
                                          .arg(QDir::toNativeSeparators(file))});
    // The leading line break ties the match to the start of a row: memory 10 with an empty second
    // column.
    EXPECT_TRUE(ReadFile(QStringLiteral("liste.csv")).contains("\r\n10,,146.000000,"));
    // A folder that is not there: said, and nothing half written anywhere.
    messages.clear();
    file = Path(QStringLiteral("fehlt/liste.csv"));
    Action("KanaeleExportieren1")->trigger();
    ASSERT_EQ(Messages().size(), 1);
    EXPECT_TRUE(Messages()[0].startsWith(
        QStringLiteral("Die Kanalliste kann nicht nach %1 geschrieben werden: ")
            .arg(QDir::toNativeSeparators(file))))
        << Messages()[0].toStdString();

    // A bad list: its reasons, and no question.
    messages.clear();
    // Cleared once for both the rejected and the declined import; the empty check after the
    // declined one covers the two.
    sim.ClearReceived();
    WriteFile(QStringLiteral("schlecht.csv"), "Location,Frequency\n1,147.0\n2,145.5\n");
    file = Path(QStringLiteral("schlecht.csv"));
    Action("KanaeleImportieren1")->trigger();
    EXPECT_EQ(Messages(),
              QStringList{QStringLiteral("Die Kanalliste %1 wird nicht übernommen:\nZeile 2: "
                                         "147.0 MHz liegt außerhalb des Bandes von 144 bis 146 "
                                         "MHz.")
                              .arg(QDir::toNativeSeparators(file))});
    EXPECT_TRUE(Questions().isEmpty());

    // A good one, not confirmed, then confirmed.
    messages.clear();
    WriteFile(QStringLiteral("gut.csv"), "Location,Frequency\n1,145.5\n6,144.02\n");
    file = Path(QStringLiteral("gut.csv"));
    Action("KanaeleImportieren1")->trigger();
    ASSERT_EQ(Questions().size(), 1);
    EXPECT_TRUE(Questions()[0].startsWith(
        QStringLiteral("Speicher 1: 145,5000 MHz\nSpeicher 6: 144,0200 MHz\n\n")));
    EXPECT_TRUE(Messages().isEmpty());
    EXPECT_TRUE(Received().empty());

    SetQuestionAnswer(true);
    Action("KanaeleImportieren1")->trigger();
    EXPECT_EQ(Messages(),
              QStringList{QStringLiteral("2 Speicher aus der Kanalliste gespeichert.")});
    // Each memory takes four commands: tune, store, list, read back. W stores the tuned frequency,
    // so F has to come first.
    EXPECT_EQ(Received(), (Lines{"F145.5000", "W1", "L", "I", "F144.0200", "W6", "L", "I"}));
    sim.WithBoard([](sim::Board& board) {
        EXPECT_EQ(board.Memory(1), "145.5000");
        EXPECT_EQ(board.Memory(6), "144.0200");
    });
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();

    // A cancelled dialog does nothing.
    messages.clear();
    sim.ClearReceived();
    file.clear();
    Action("KanaeleImportieren1")->trigger();
    EXPECT_TRUE(Messages().isEmpty());
    EXPECT_TRUE(Received().empty());
}

} // namespace
