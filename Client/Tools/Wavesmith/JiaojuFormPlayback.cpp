// Play and record on the current tab, and the transport buttons that follow its state.
#include <algorithm>
#include <chrono>
#include <thread>

#include "JiaojuForm.h"
#include "JiaojuFormInternal.h"
#include "platform/paths.h"

namespace wavesmith {

using detail::LengthMs;

// Brings the control to a stop from whatever it is doing; null is accepted. The paused status does
// not tell playback from recording, so the answer of ResumePlay does: 0 means playback was paused.
void TJiaojuForm::StopActivity(TSonaX2* control) {
  if (!control) return;
  switch (control->CurrentStatus()) {
    case sonax2::kStatusPlaying:
      control->StopPlay();
      break;
    case sonax2::kStatusRecording:
      control->StopRecord();
      break;
    case sonax2::kStatusPaused:
      if (control->ResumePlay() == 0) {
        control->StopPlay();
      } else {
        control->StopRecord();  // a paused recording
      }
      break;
    default:
      break;
  }
}

// Sets the buttons from the control's status, so the click handlers call it last, after the
// control has changed. The table gives the normal state and the later steps override it, which
// makes their order matter.
void TJiaojuForm::RefreshTransport(TSonaX2* control) {
  if (!control) {
    for (const char* name :
         {"RzBtn_Record", "RzBtn_Play", "RzBtn_Stop", "RzBtn_Save", "RzBtn_Save2"})
      Enable(name, false);
    Show("RzBtn_Pause", false);
    return;
  }
  struct Row {
    bool record, stop_record, stop, play, pause;
  };
  // Indexed by status + 1, so that -1 uses the first row and 3 the last. A new status needs both a
  // row here and a wider clamp below.
  static const Row kRows[] = {
      {true, false, false, true, false},   // -1
      {false, true, false, false, false},  // 0 recording
      {false, false, true, false, true},   // 1 playing
      {false, false, true, true, false},   // 2 paused
      {true, false, false, true, false},   // 3 stopped
  };
  // Keeps an unexpected status inside the table: 7 becomes 3 and uses the last row.
  const int status = std::clamp(control->CurrentStatus(), -1, 3);
  const Row& row = kRows[status + 1];
  Enable("RzBtn_Record", row.record);
  Enable("RzBtn_StopRecord", row.stop_record);
  Show("RzBtn_StopRecord", row.stop_record);
  // The two record buttons take turns, with one of them shown at a time. Play and pause follow
  // their own columns and are both hidden while recording.
  Show("RzBtn_Record", !row.stop_record);
  Enable("RzBtn_Stop", row.stop);
  Enable("RzBtn_Play", row.play);
  Show("RzBtn_Play", row.play);
  Enable("RzBtn_Pause", row.pause);
  Show("RzBtn_Pause", row.pause);
  // The sound must be longer than 100 ms to be saved or played; exactly 100 ms is still too short.
  const bool long_enough = LengthMs(*control) > 100;
  Enable("RzBtn_Save", long_enough);
  Enable("RzBtn_Save2", long_enough);
  if (!long_enough) Enable("RzBtn_Play", false);
  // Comes last so that nothing above can turn sound buttons on again without a device. The save
  // buttons are left alone, as saving needs none.
  if (!sound_device_) {
    Enable("RzBtn_Play", false);
    Enable("RzBtn_Stop", false);
    Enable("RzBtn_Record", false);
    Show("RzBtn_Pause", false);
  }
}

// Works on a stopped tab. An empty tab is recorded into directly, while one that has sound goes
// through the dialog and a paste, which keeps the existing sound and lets the recording be undone.
void TJiaojuForm::RecordClick() {
  TJiaoJuEdit* rec = CurrentRecord();
  if (!rec || rec->Player->CurrentStatus() != sonax2::kStatusStopped) return;
  if (rec->Player->HasSound()) {
    // The recording is made in the dialog and pasted at the edit position.
    {
      TReco dialog(folders_.blank, record_file_);
      dialog.Execute();
    }
    if (platform::FileExists(record_file_)) {
      // Set before the paste, because the undo entry is stored under the editor's current tab. The
      // final true of the paste deletes record_file_, so a later dialog that leaves no recording
      // does not paste this one again.
      speech_edit_.SetCurrentTab(rec->TabId);
      Edited(*rec, speech_edit_.PasteDataFromFile(*rec->Player, record_file_, true), false);
    }
  } else if (rec->Player->StartRecord() == 0) {
    ++rec->Modified;
  }
  RefreshEditLabels();
  RefreshTransport(rec->Player.get());
}

void TJiaojuForm::StopRecordClick() {
  TSonaX2* c = GetJiaoJuPlayer();
  if (!c) return;
  c->StopRecord();
  platform::InvalidateRect(c->Handle(), nullptr, false);
  RefreshEditLabels();
  RefreshTransport(c);
}

void TJiaojuForm::PlayClick() {
  TSonaX2* c = GetJiaoJuPlayer();
  if (!c) return;
  // The buttons are off while the control starts. RefreshTransport then sets them from the status
  // actually reached, so a failed start does not leave them disabled.
  Enable("RzBtn_Play", false);
  Enable("RzBtn_Record", false);
  Enable("RzBtn_StopRecord", false);
  if (c->CurrentStatus() == sonax2::kStatusPaused) {
    c->ResumePlay();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c->Play();
  }
  Enable("RzBtn_Play", true);
  RefreshEditLabels();
  RefreshTransport(c);
}

void TJiaojuForm::PauseClick() {
  TSonaX2* c = GetJiaoJuPlayer();
  if (!c) return;
  Enable("RzBtn_Pause", false);
  // A recording is not paused from here; in any other status the click just refreshes the buttons.
  if (c->CurrentStatus() == sonax2::kStatusPlaying) c->PausePlay();
  RefreshEditLabels();
  RefreshTransport(c);
}

// Handles playback, running or paused. A running recording is left to StopRecordClick.
void TJiaojuForm::StopClick() {
  TSonaX2* c = GetJiaoJuPlayer();
  if (!c) return;
  if (c->CurrentStatus() == sonax2::kStatusPlaying) {
    c->StopPlay();
  } else if (c->CurrentStatus() == sonax2::kStatusPaused) {
    c->ResumePlay();
    c->StopPlay();
  }
  // The buttons follow the stop too, or pause would stay up without anything playing.
  RefreshEditLabels();
  RefreshTransport(c);
}

// Called by the player through the callback set in OpenSoundInTab. end_play_guard_ is false for
// the duration, and CloseTabById waits for it before freeing a tab. An exit added before the last
// line must set it to true again, or closing would wait out its full ten seconds.
void TJiaojuForm::OnEndPlay() {
  end_play_guard_ = false;
  for (const char* name : {"RzBtn_Play", "RzBtn_Pause", "RzBtn_Stop"}) Enable(name, false);
  if (CurrentRecord()) {
    Show("RzBtn_StopRecord", false);
    Show("RzBtn_Record", true);
  }
  for (const char* name : {"RzBtn_Play", "RzBtn_Pause", "RzBtn_Stop"}) Enable(name, true);
  RefreshEditLabels();
  RefreshTransport(GetJiaoJuPlayer());
  end_play_guard_ = true;
}

}  // namespace wavesmith
