/*
 * Lets the program commands reach the main window's editor through the TProgramEditor interface.
 * Each call is passed unchanged to a TEditorServices reference that the adapter holds for its
 * whole lifetime.
 */
#pragma once
// TEditorServicesAdapter: the program commands' editor access (TProgramEditor) over the
// main window's TEditorServices.  Every call forwards.

#include "core/editorservices.h"
#include "program/programeditor.h"

class TEditorServicesAdapter final : public TProgramEditor {
public:
  explicit TEditorServicesAdapter(TEditorServices &editor) : ed_(editor) {}

  int TabCount() const override { return ed_.TabCount(); }
  int ActiveTab() const override { return ed_.ActiveTab(); }
  QString TabCaption(int tab) const override { return ed_.TabCaption(tab); }
  void ActivateTab(int tab) override { ed_.ActivateTab(tab); }
  int OpenFileInNewTab(const QString &fileName) override { return ed_.OpenFileInNewTab(fileName); }
  int TabForNewText() override { return ed_.TabForNewText(); }
  void SetTabText(int tab, const QString &text) override { ed_.SetTabText(tab, text); }
  int MainFile() const override { return ed_.MainFile(); }
  bool Assembled() const override { return ed_.Assembled(); }
  void SetAssembled(bool on) override { ed_.SetAssembled(on); }
  bool Downloaded() const override { return ed_.Downloaded(); }
  void SetDownloaded(bool on) override { ed_.SetDownloaded(on); }
  void HighlightLine(int line, int colour) override { ed_.HighlightLine(line, colour); }
  void ClearHighlight() override { ed_.ClearHighlight(); }
  void SetEditorsReadOnly(bool readOnly) override { ed_.SetEditorsReadOnly(readOnly); }
  void ClearGutterMarks(int tab) override { ed_.ClearGutterMarks(tab); }
  void SetGutterMark(int tab, int line, int mark) override {
    // This is the only conversion in the adapter: the int mark becomes a TGutterMark, so the
    // numbering of TProgramGutterMark and TGutterMark must agree.
    ed_.SetGutterMark(tab, line, TGutterMark(mark));
  }
  void SetCurrentLineMark(int tab, int line) override { ed_.SetCurrentLineMark(tab, line); }
  void UpdateCloseEnabled() override { ed_.UpdateCloseEnabled(); }
  void SetStatusPanel(int panel, const QString &text) override { ed_.SetStatusPanel(panel, text); }

  // Gives callers that need more than TProgramEditor offers direct access to the wrapped services.
  TEditorServices &Services() { return ed_; }

private:
  // Not owned: the TEditorServices object must outlive the adapter.
  TEditorServices &ed_;
};
