#pragma once

#include "platform/ErrorText.h"

#include <QString>

#include <functional>

class QImage;
class QWidget;

// The program's modal boxes. Tests install a recorder so that no test ever waits on a dialog.
enum class BoxKind { Message, Error, Question };
using BoxRecorder = std::function<void(BoxKind kind, const QString& text)>;

// The application title: the caption of every message box and of the standard error box.
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

// The modal message box: application title as caption, one OK button. Lines may end in LF,
// LF CR or CR LF; each shows flush left. A recorder gets the text as given.
void ShowMessage(const QString& text, QWidget* parent = nullptr);
// The same with a picture beside the text (a QR code). The system's own box on Windows takes
// no picture, so this one is Qt's there too. A recorder gets the text as given.
void ShowMessage(const QString& text, const QImage& picture, QWidget* parent = nullptr);
// The standard error box: error icon, the text ending in a full stop.
void ShowErrorBox(const QString& text, QWidget* parent = nullptr);

// A question with "Ja" and "Nein", "Nein" the default: true for "Ja". A recorder gets the
// text, and the answer is the one SetQuestionAnswer gave.
bool AskQuestion(const QString& text, QWidget* parent = nullptr);
void SetQuestionAnswer(bool yes);

// Whether one of these boxes is open (and waits for its OK).
bool BoxShowing();

// Replaces the real boxes by the recorder; an empty recorder restores them.
void SetBoxRecorder(BoxRecorder recorder);

// Runs a handler bound to a control or menu; an error escaping it goes to the standard error
// box, since Qt must never see an exception leave a slot.
void Guarded(const std::function<void()>& handler, QWidget* parent = nullptr);
