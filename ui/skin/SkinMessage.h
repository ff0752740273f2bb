#pragma once
// The window's message boxes, all in the skinned frame and centred on their parent's window.
// Error boxes have one button, OK; confirmations have Yes and No, with No the default button
// (Enter keeps what a Yes would change) and Escape answering No. PlatformError (the port
// message and the default error report) is an error box with a title of its own. Every box goes
// through one answer provider, so tests (and any caller without a screen) can answer without a
// modal loop. GUI thread only.
#include <QString>
#include <functional>

class QWidget;

enum class TSkinMessageKind { Error, Information, Confirmation, PlatformError };

class TSkinMessage {
 public:
  // Called instead of showing a box; returns true for Yes (OK for error and information boxes).
  using TAnswerProvider =
      std::function<bool(TSkinMessageKind AKind, const QString& ATitle, const QString& AText)>;

  static void Error(QWidget* AParent, const QString& AText);
  static void Information(QWidget* AParent, const QString& AText);  // a result, not a fault
  static bool Confirm(QWidget* AParent, const QString& AText);      // true on Yes
  static void PlatformError(QWidget* AParent, const QString& ATitle, const QString& AText);

  // Replaces the boxes with AProvider (an empty function restores them). Returns the previous one.
  static TAnswerProvider SetAnswerProvider(TAnswerProvider AProvider);

 private:
  static bool Show(QWidget* AParent, TSkinMessageKind AKind, const QString& ATitle,
                   const QString& AText);
};
