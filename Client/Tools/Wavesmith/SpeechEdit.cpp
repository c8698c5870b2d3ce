/*
 * Edits the sound held by a TSonaX2 control: copy, cut, paste, delete and inserted silence, with a
 * single step of undo. Positions and lengths are in milliseconds and buffers in bytes, with
 * BytesPerMs converting between them. Edits need a stopped control, while copying also works on a
 * paused one. A successful edit replaces the undo entry, which redo then uses to take the edit
 * back. The entry carries the current tab, so that must be set before editing.
 */
#include "SpeechEdit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/audio_codec.h"
#include "platform/file_write.h"
#include "platform/paths.h"

namespace wavesmith {

namespace {

// Sound files to be pasted are taken to have a header of exactly this size; whatever follows is
// treated as samples.
constexpr size_t kWavHeaderBytes = 44;

// Without an edit position, edits go to the start of the sound.
int32_t EditPos(TSonaX2& control) {
  const int32_t pos = control.GetEditPos();
  return pos == static_cast<int32_t>(sonax2::kNoEditPos) ? 0 : pos;
}

bool Stopped(TSonaX2& control) { return control.CurrentStatus() == sonax2::kStatusStopped; }

}  // namespace

// At 16000 Hz and 16 bits this is 16 * 2 = 32 bytes. The answer 0 marks a format that cannot be
// edited; callers must test for it before they divide by it.
int32_t TSpeechEdit::BytesPerMs(TSonaX2& control) {
  const int32_t rate = control.nSamplesPerSec(), bits = control.SampleWidth();
  if (rate < 1000 || bits < 8) return 0;
  return rate / 1000 * (bits / 8);
}

// Leaves UndoData alone: an edit that removes samples has to store them there itself.
void TSpeechEdit::Record(int32_t kind, int32_t pos, int32_t len) {
  UndoKind = kind;
  UndoPos = pos;
  UndoLen = len;
  UndoTab = current_tab_;
}

// Without a buffer the selection goes to ClipData, otherwise to the caller's buffer of count
// bytes. The answer is the number of bytes copied, with 0 for no selection, a wrong status or a
// failed read.
int32_t TSpeechEdit::CopyData(TSonaX2& control, uint8_t* buffer, int32_t count) {
  const int32_t status = control.CurrentStatus();
  const int32_t start = control.GetSelStart(), end = control.GetSelEnd();
  const int32_t bpm = BytesPerMs(control);
  if ((status != sonax2::kStatusStopped && status != sonax2::kStatusPaused) || start >= end ||
      bpm == 0) {
    return 0;
  }
  if (!buffer) {
    ClipData.assign(static_cast<size_t>(end - start) * bpm, 0);
    int32_t n = static_cast<int32_t>(ClipData.size());
    // A failed read empties the clipboard rather than leaving a block of zeros that could be
    // pasted.
    if (control.GetData(start, end, n, ClipData.data()) != 0) n = 0;
    ClipData.resize(static_cast<size_t>(n));
    return n;
  }
  if (count <= 0) return 0;
  int32_t n = count;
  return control.GetData(start, end, n, buffer) == 0 ? n : 0;
}

// Replaces the selection, or inserts at the edit position when there is none. Returns 0 on
// success, -1 when refused, or else the answer of InsertData.
int32_t TSpeechEdit::PasteData(TSonaX2& control, const uint8_t* buffer, int32_t count) {
  const int32_t bpm = BytesPerMs(control);
  if (!Stopped(control) || bpm == 0) return -1;
  if (!buffer || count == 0) {
    buffer = ClipData.data();
    count = static_cast<int32_t>(ClipData.size());
  }
  // Cuts to whole milliseconds, since UndoLen counts in them. At 32 bytes per millisecond, 100
  // bytes become 96, or 3 ms, and 20 bytes become 0 and are refused.
  count = count / bpm * bpm;
  if (count <= 0) return -1;
  const int32_t start = control.GetSelStart(), end = control.GetSelEnd();
  std::vector<uint8_t> replaced;
  bool deleted = false;
  if (start < end) {
    replaced.assign(static_cast<size_t>(end - start) * bpm, 0);
    int32_t n = static_cast<int32_t>(replaced.size());
    // The samples are read before they are deleted; if they cannot be read, the sound is left
    // unchanged.
    if (control.GetData(start, end, n, replaced.data()) != 0) return -1;
    replaced.resize(static_cast<size_t>(n));
    if (control.DeleteRange(start, end) != 0) return -1;
    deleted = true;
  }
  // Read after the deletion, so that it is a position in the sound as it now stands.
  const int32_t pos = EditPos(control);
  const int32_t answer = control.InsertData(pos, count, buffer);
  UndoData = std::move(replaced);
  if (answer == 0) {
    Record(kUndoPaste, pos, count / bpm);
  } else if (deleted) {
    // Only the deletion happened: undoing it puts the selection back.
    Record(kUndoDelete, start, end - start);
  } else {
    // The sound is unchanged, but UndoData was overwritten above, so the earlier entry can no
    // longer be used.
    UndoKind = kNoUndo;
  }
  return answer;
}

int32_t TSpeechEdit::DeleteData(TSonaX2& control) {
  const int32_t start = control.GetSelStart(), end = control.GetSelEnd();
  const int32_t bpm = BytesPerMs(control);
  if (!Stopped(control) || start >= end || bpm == 0) return -1;
  std::vector<uint8_t> removed(static_cast<size_t>(end - start) * bpm, 0);
  int32_t n = static_cast<int32_t>(removed.size());
  if (control.GetData(start, end, n, removed.data()) != 0) return -1;
  removed.resize(static_cast<size_t>(n));
  const int32_t answer = control.DeleteRange(start, end);
  // The undo entry changes just when the deletion succeeded; a failure keeps the previous one
  // usable.
  if (answer == 0) {
    UndoData = std::move(removed);
    Record(kUndoDelete, start, end - start);
  }
  return answer;
}

int32_t TSpeechEdit::CutData(TSonaX2& control) {
  if (Stopped(control)) {
    // The copy must come first, as the deletion takes away the samples it reads.
    CopyData(control);
    DeleteData(control);
  }
  return 0;
}

int32_t TSpeechEdit::InsertSilence(TSonaX2& control, int32_t ms) {
  if (!Stopped(control) || BytesPerMs(control) == 0 || ms < 0) return -1;
  const int32_t pos = EditPos(control);
  const int32_t answer = control.AddSilence(pos, ms);
  // Silence can be undone from its position and length alone. Old bytes may remain in UndoData,
  // but redo does not read them for this kind.
  if (answer == 0) Record(kUndoSilence, pos, ms);
  return answer;
}

int32_t TSpeechEdit::PasteDataFromFile(TSonaX2& control, const std::string& path,
                                       bool delete_after) {
  const std::string native = platform::NativeName(path);
  std::string bytes;
  int32_t answer = -1;
  if (platform::ReadRegularFile(native, platform::kMaxSoundFileBytes, &bytes) &&
      bytes.size() > kWavHeaderBytes) {
    answer = PasteData(control, reinterpret_cast<const uint8_t*>(bytes.data()) + kWavHeaderBytes,
                       static_cast<int32_t>(bytes.size() - kWavHeaderBytes));
  }
  // The file goes even when the paste failed or was refused.
  if (delete_after) std::remove(native.c_str());
  return answer;
}

bool TSpeechEdit::SaveDataToFile(TSonaX2& control, const std::string& path) {
  const std::string native = platform::NativeName(path);
  const int32_t start = control.GetSelStart(), end = control.GetSelEnd();
  const int32_t bpm = BytesPerMs(control);
  if (start >= end || bpm == 0) return control.SaveFile(path) == 0;
  std::vector<uint8_t> bytes(static_cast<size_t>(end - start) * bpm, 0);
  int32_t n = static_cast<int32_t>(bytes.size());
  if (control.GetData(start, end, n, bytes.data()) != 0) return false;
  // Only a file that stands is written, and it is replaced whole (no old tail stays behind,
  // nothing a link or a FIFO at the name leads to is touched).
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return platform::ReplaceFile(
      native, std::string(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(n)));
}

// Takes back the last edit. The entry is spent even if the control reports an error, so a second
// call returns -1.
int32_t TSpeechEdit::redo(TSonaX2& control) {
  int32_t answer = 0;
  const auto insert_back = [&] {
    if (!UndoData.empty())
      answer = control.InsertData(UndoPos, static_cast<int32_t>(UndoData.size()), UndoData.data());
  };
  switch (UndoKind) {
    case kUndoDelete:
      insert_back();
      break;
    case kUndoPaste:
      // Undone in reverse order: the pasted range goes first, then the replaced selection returns
      // at the same position. A paste of 300 ms at 1000 deletes 1000 to 1300.
      answer = control.DeleteRange(UndoPos, UndoPos + UndoLen);
      if (answer == 0) insert_back();
      break;
    case kUndoSilence:
      answer = control.DeleteRange(UndoPos, UndoPos + UndoLen);
      break;
    default:
      return -1;
  }
  DiscardUndo();
  return answer;
}

// The kind alone makes redo refuse; UndoPos, UndoLen and UndoTab keep old values that mean nothing
// until the next edit.
void TSpeechEdit::DiscardUndo() {
  UndoKind = kNoUndo;
  UndoData.clear();
}

}  // namespace wavesmith
