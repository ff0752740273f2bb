/*
 * A value type holding a reference to one main window and returning its menus, menu actions,
 * toolbar, port edits, skinned buttons, traffic panel, splitter, detail pages and status bar, so
 * tests can inspect and click them. Parts builds one from a form, and each accessor reads the
 * form's member at call time, so it returns the current pointer.
 */
#pragma once
// The tests' way to the main window's parts, which are private to it.
#include "ui/MainUnit.h"

// Holds a reference, not a copy, so a value must not be used after its form is destroyed.
struct TMainFormTestAccess {
  TMainForm& Form;
  QMenuBar* MainMenu() const { return Form.MainMenu; }
  QMenu* FileMenu() const { return Form.FileMenu; }
  QMenu* EditMenu() const { return Form.EditMenu; }
  QMenu* ViewMenu() const { return Form.ViewMenu; }
  QMenu* HelpMenu() const { return Form.HelpMenu; }
  QMenu* ShowMeMenu() const { return Form.ShowMeMenu; }
  QMenu* OrderByMenu() const { return Form.OrderByMenu; }
  QAction* ServerMenu() const { return Form.ServerMenu; }
  QAction* AllowRemoteClientsMenu() const { return Form.AllowRemoteClientsMenu; }
  QAction* SaveMenu() const { return Form.SaveMenu; }
  QAction* VerifyDatabaseMenu() const { return Form.VerifyDatabaseMenu; }
  QAction* ExitMenu() const { return Form.ExitMenu; }
  QAction* URLToClipboardMenu() const { return Form.URLToClipboardMenu; }
  QAction* RequestHeaderToClipboardMenu() const { return Form.RequestHeaderToClipboardMenu; }
  QAction* ResponseHeadertoClipboardMenu() const { return Form.ResponseHeadertoClipboardMenu; }
  QAction* HelpIndexMenu() const { return Form.HelpIndexMenu; }
  QAction* MorrowgateHomeMenu() const { return Form.MorrowgateHomeMenu; }
  QWidget* ToolBar() const { return Form.ToolBar; }
  QLineEdit* PortSkinEdit() const { return Form.PortSkinEdit; }
  QLineEdit* WebPortSkinEdit() const { return Form.WebPortSkinEdit; }
  TSkinButton* ServerButton() const { return Form.ServerButton; }
  TSkinButton* RefreshButton() const { return Form.RefreshButton; }
  TSkinButton* ShowMeButton() const { return Form.ShowMeButton; }
  TSkinButton* OrderByButton() const { return Form.OrderByButton; }
  TSkinButton* ResetDatabaseButton() const { return Form.ResetDatabaseButton; }
  TSkinPanel* TrafficPanel() const { return Form.TrafficPanel; }
  // The splitter is held by an owning pointer; get() hands out a borrowed pointer that the caller
  // must not delete.
  QSplitter* TrafficSplitter() const { return Form.TrafficSplitter.get(); }
  TDetailPages* PageControl() const { return Form.PageControl; }
  QStatusBar* SkinStatusBar() const { return Form.SkinStatusBar; }
};

// Returned by value; cheap, since it only wraps the reference.
inline TMainFormTestAccess Parts(TMainForm& AForm) {
  return {AForm};
}
