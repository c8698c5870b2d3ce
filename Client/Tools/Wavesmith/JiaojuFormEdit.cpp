// Edit commands on the current tab (the edit labels, keys, the speed change) and the labels
// that follow the selection and the undo step.
#include <algorithm>

#include "JiaojuForm.h"
#include "JiaojuFormInternal.h"
#include "SpeedChange.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace wavesmith {

using detail::LengthMs;

// Must run after a change to the selection, the copy buffer, the undo step or the playing state:
// OnKey reads these labels to decide whether a shortcut may act.
void TJiaojuForm::RefreshEditLabels() {
  TSonaX2* c = GetJiaoJuPlayer();
  // False when no control is open, and the && chains below then stop before they use the null
  // pointer.
  const bool ready = c && c->CurrentStatus() == sonax2::kStatusStopped;
  const bool selection = ready && c->GetSelStart() < c->GetSelEnd();
  Enable("lblInsertSilence", ready);
  // The limit is strict: a sound of 0.1 s rounds to 100 ms and leaves the label disabled, 101 ms
  // enables it.
  Enable("lblChangeSpeed", ready && LengthMs(*c) > 100);
  // The form has one speech_edit_ for all tabs, so what was copied in one tab can be pasted in
  // another.
  Enable("lblPaste", ready && !speech_edit_.GetBuffer().empty());
  Enable("lblredo", ready && speech_edit_.CanUndo());
  Enable("lblDelete", selection);
  Enable("lblCopy", selection);
  Enable("lblCut", selection);
}

bool TJiaojuForm::LabelEnabled(const std::string& name) const {
  const platform::ui::Control* label = Find(name);
  return label && label->IsEnabled();
}

// An answer of 0 means the edit was done and raises the count; other values leave it alone.
// Callers pass refresh as false when they update the labels and transport themselves.
void TJiaojuForm::Edited(TJiaoJuEdit& rec, int32_t answer, bool refresh) {
  if (answer == 0) ++rec.Modified;
  if (!refresh) return;
  platform::InvalidateRect(rec.Player->Handle(), nullptr, false);
  RefreshEditLabels();
  RefreshTransport(rec.Player.get());
}

void TJiaojuForm::RunEdit(const std::function<int32_t(TSpeechEdit&, TSonaX2&)>& edit) {
  TJiaoJuEdit* rec = CurrentRecord();
  if (!rec) return;
  // The tab is named before the edit runs; UndoCommand later looks for the tab whose TabId equals
  // UndoTab.
  speech_edit_.SetCurrentTab(rec->TabId);
  Edited(*rec, edit(speech_edit_, *rec->Player));
}

void TJiaojuForm::CopyCommand() {
  if (TJiaoJuEdit* rec = CurrentRecord()) speech_edit_.CopyData(*rec->Player);
  // Copying leaves Modified alone, but the filled buffer may now allow Paste.
  RefreshEditLabels();
}

void TJiaojuForm::PasteCommand() {
  RunEdit([](TSpeechEdit& e, TSonaX2& c) { return e.PasteData(c); });
}

void TJiaojuForm::CutCommand() {
  RunEdit([](TSpeechEdit& e, TSonaX2& c) { return e.CutData(c); });
}

void TJiaojuForm::DeleteCommand() {
  RunEdit([](TSpeechEdit& e, TSonaX2& c) { return e.DeleteData(c); });
}

void TJiaojuForm::InsertSilenceCommand() {
  TJiaoJuEdit* rec = CurrentRecord();
  if (!rec) return;
  // The dialog works on silence_text_ through the pointer, so the text lasts from one opening to
  // the next.
  TInsSilence dialog(&silence_text_);
  int seconds = 0;
  if (dialog.Execute(&seconds) == platform::IDOK) {
    // The dialog gives seconds and the edit takes milliseconds: 3 becomes 3000.
    RunEdit([seconds](TSpeechEdit& e, TSonaX2& c) { return e.InsertSilence(c, seconds * 1000); });
  } else {
    RefreshEditLabels();
    RefreshTransport(rec->Player.get());
  }
}

void TJiaojuForm::UndoCommand() {
  if (!speech_edit_.CanUndo()) return;
  // The step's own tab first, with the stop and refresh of any tab change.
  for (int i = 0; i < pages_->GetPageCount(); ++i) {
    TJiaoJuEdit* rec = TabRecord(i);
    if (!rec || rec->TabId != speech_edit_.UndoTab) continue;
    if (pages_->GetActivePageIndex() != i) pages_->SetActivePageIndex(i);
    // If the switch did not take effect, the step is left in place rather than undone in a tab the
    // user cannot see.
    if (pages_->GetActivePageIndex() != i) return;
    speech_edit_.redo(*rec->Player);
    // A count already at 0 stays there instead of becoming -1.
    rec->Modified = std::max(0, rec->Modified - 1);
    // The -1 is no error here: it asks for the refresh without raising the count just lowered.
    Edited(*rec, -1);
    return;
  }
}

void TJiaojuForm::ChangeSpeedCommand() {
  TJiaoJuEdit* rec = CurrentRecord();
  if (!rec || !rec->Player) return;
  TSonaX2& control = *rec->Player;
  float factor = 1;
  {
    // The block destroys the dialog before the pending messages are handled, so the screen can be
    // redrawn ahead of the slow work.
    TAdjustSpeedForm dialog;
    if (dialog.Execute(&factor) != platform::IDOK) return;
  }
  if (SpeedUnchanged(factor)) return;
  platform::ProcessPendingMessages();
  const std::string source = TempSoundName("tmp\\", ".wav");
  CreateEmptyFile(platform::Utf8ToUtf16(source));
  speech_edit_.SaveDataToFile(control, source);
  const std::string target = TempSoundName("tmp\\", ".wav");
  int code = platform::IDCANCEL;
  int exit_code = -1;
  {
    // The estimate is one unit per 100000 bytes and at least 1: 2500000 bytes give 25, while 50000
    // would divide to 0.
    TFormAdjustSpeedInProgress progress(
        static_cast<int>(std::max<int64_t>(1, FileSizeOf(source) / 100000)));
    progress.tick_limit = speed_tick_limit;
    // Declared after progress, whose event it uses, so it is destroyed first.
    TAdjustSpeedThread worker(platform::JoinPath(folders_.program, kSpeedTool), source, target,
                              control.RecSamplesPerSec(), control.SampleWidth(), factor,
                              progress.event());
    worker.Start();
    code = progress.Execute();
    // At the time limit this ends the tool; the worker keeps the event alive while it runs.
    worker.Finish();
    exit_code = worker.exit_code();
  }
  // Only a whole run pastes: an ended, failed or silent tool leaves the sound as it was.
  if (code == platform::IDOK && exit_code == 0 && FileSizeOf(target) >= 44) {
    // With nothing selected the whole sound is selected before the paste: 2.5 s gives 0 to 2500.
    if (control.GetSelEnd() - control.GetSelStart() <= 0)
      control.SetSelection(0, static_cast<int32_t>(LengthMs(control)));
    // No refresh here, because the two calls below also cover the runs that pasted nothing.
    Edited(*rec, speech_edit_.PasteDataFromFile(control, target, true), false);
  }
  RefreshEditLabels();
  RefreshTransport(&control);
}

void TJiaojuForm::SelectAll() {
  TSonaX2* c = GetJiaoJuPlayer();
  if (!c) return;
  // The end is set 5000 ms beyond the length, so a sound of 2 s asks for 0 to 7000.
  c->SetSelection(0, static_cast<int32_t>(LengthMs(*c)) + 5000);
  RefreshEditLabels();
}

}  // namespace wavesmith
