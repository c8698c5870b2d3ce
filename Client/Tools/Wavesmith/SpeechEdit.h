#pragma once
// The edit object of the main window: one clipboard for every tab and one undo step, both raw
// PCM bytes exchanged with a tab's waveform control. Positions are milliseconds.
#include <cstdint>
#include <string>
#include <vector>

#include "TSonaX2.h"

namespace wavesmith {

class TSpeechEdit {
 public:
  // UndoKind values.
  static constexpr int32_t kNoUndo = 0, kUndoDelete = 1, kUndoPaste = 3, kUndoSilence = 4;

  // The tab the next edits act on; a step an edit records belongs to it.
  void SetCurrentTab(int32_t tab) { current_tab_ = tab; }

  // Copies the selection (status 3 or 2, start < end): into the clipboard without a buffer,
  // else at most `count` bytes into `buffer`. The bytes copied; 0 when nothing was.
  int32_t CopyData(TSonaX2& control, uint8_t* buffer = nullptr, int32_t count = 0);
  // Pastes at the edit position over the selection; without a buffer (or count 0) the
  // clipboard. Whole milliseconds of it, so that undo takes out exactly what went in. 0 when
  // done; non-zero when nothing was pasted.
  int32_t PasteData(TSonaX2& control, const uint8_t* buffer = nullptr, int32_t count = 0);
  int32_t DeleteData(TSonaX2& control);  // the selection; 0 when done
  int32_t CutData(TSonaX2& control);     // copy, then delete; 0
  int32_t InsertSilence(TSonaX2& control, int32_t ms);
  // The samples of a WAV file (its first 44 bytes skipped); a missing file or one without
  // samples pastes nothing and answers non-zero. The file goes afterwards when asked.
  int32_t PasteDataFromFile(TSonaX2& control, const std::string& path, bool delete_after);
  // The selection's raw bytes into an existing file (truncated first), or without a selection
  // the whole sound through the control. False when it cannot.
  bool SaveDataToFile(TSonaX2& control, const std::string& path);
  const std::vector<uint8_t>& GetBuffer() const { return ClipData; }
  bool CanUndo() const { return UndoKind > kNoUndo; }
  // Undoes the last edit; 0 when done.
  int32_t redo(TSonaX2& control);
  // The undo step goes (its tab was closed).
  void DiscardUndo();

  int32_t UndoTab = 0;
  int32_t UndoKind = kNoUndo;
  int32_t UndoPos = 0;
  int32_t UndoLen = 0;

 private:
  // Bytes per millisecond of the control's sound; 0 when it reports no usable format.
  static int32_t BytesPerMs(TSonaX2& control);
  void Record(int32_t kind, int32_t pos, int32_t len);
  std::vector<uint8_t> ClipData;
  std::vector<uint8_t> UndoData;
  int32_t current_tab_ = 0;
};

}  // namespace wavesmith
