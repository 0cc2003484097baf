// Started by velmo-startup-bench: builds the program's window as main.cpp does (or, with
// "baseline", a bare Qt window of the same size), writes one byte to descriptor 3 when the
// window has first been painted, settles for half a second, stays idle for the given seconds,
// writes the CPU time it used in them (microseconds, as text) to descriptor 3, and exits.
// FOLDER is its program and working folder, kept from run to run as an installed program's
// are; without it, a fresh one: the very first start, which writes the display face.
//
//   velmo-startup-probe velmo|baseline IDLE_SECONDS [FOLDER]

#include "platform/Folders.h"
#include "ui/THauptForm.h"
#include "widgets/MessageBox.h"

#include <QApplication>
#include <QMainWindow>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <memory>

namespace {

long long CpuMicroseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

// Reports the first paint of the window's contents to the waiting benchmark.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(int idleMs) : mIdleMs(idleMs) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !mSeen) {
            mSeen = true;
            // Idle time is counted from half a second after the first paint, when the window
            // has settled, for the given seconds.
            QTimer::singleShot(500, this, [this] {
                mCpuAtPaint = CpuMicroseconds();
                QTimer::singleShot(mIdleMs, qApp, &QApplication::quit);
            });
            const char byte = 1;
            if (::write(3, &byte, 1) != 1)
                QApplication::exit(2);
        }
        return QObject::eventFilter(watched, event);
    }

public:
    long long IdleCpu() const { return mSeen ? CpuMicroseconds() - mCpuAtPaint : -1; }

private:
    int mIdleMs = 0;
    bool mSeen = false;
    long long mCpuAtPaint = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4)
        return 2;
    const bool baseline = qstrcmp(argv[1], "baseline") == 0;
    QApplication app(argc, argv);
    SetApplicationTitle(QStringLiteral("Velmo Terminal"));
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);
    // No settings in either folder, so no automatic connection.
    QTemporaryDir fresh;
    const QString folder = argc == 4 ? QString::fromLocal8Bit(argv[3]) : fresh.path();
    SetProgramFolderForTests(folder);
    SetWorkingFolderForTests(folder);

    std::unique_ptr<QMainWindow> window;
    if (baseline) {
        window = std::make_unique<QMainWindow>();
        window->setCentralWidget(new QWidget);
        window->centralWidget()->setFixedSize(445, 278);
    } else {
        window = std::make_unique<THauptForm>();
    }
    FirstPaint probe(static_cast<int>(atof(argv[2]) * 1000));
    window->installEventFilter(&probe);
    window->centralWidget()->installEventFilter(&probe);
    window->show();
    const int result = app.exec();
    const QByteArray idle = QByteArray::number(probe.IdleCpu());
    return ::write(3, idle.constData(), idle.size()) == idle.size() ? result : 2;
}
