// The output side of the writing window: candidates and follow-up words on the buttons, the
// pending text, and the typing of it into the application that holds the keyboard focus.
#include "LogAdditions.h"
#include "WriteFrameWnd.h"
#include "logger/logger.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace quillpad {

using namespace platform;

namespace {

// A shown candidate: past `limit` units the first `keep` and "...".
std::string Shortened(const std::u16string& text, size_t limit, size_t keep) {
  // A text of exactly `limit` units is already cut: with 17 and 14, 16 units show whole, while 17
  // show as the first 14 and three dots.
  if (text.size() < limit) return Utf16ToUtf8(text);
  size_t cut = keep;
  if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] < 0xDC00) --cut;  // not half a pair
  return Utf16ToUtf8(text.substr(0, cut)) + "...";
}

// Backspace, return, tab and space: a result starting with one of these is handled as a key, not
// as text.
bool IsGesture(char16_t c) { return c == 8 || c == 13 || c == 9 || c == 32; }

}  // namespace

// Looks the text up by button, because a caption may be shortened and cannot be typed back. An
// index out of range or a button without an entry gives an empty string.
std::u16string CWriteFrameWnd::CandidateText(size_t index) const {
  if (index >= candidate_buttons_.size()) return {};
  auto it = candidate_texts_.find(candidate_buttons_[index]);
  return it == candidate_texts_.end() ? std::u16string() : it->second;
}

int CWriteFrameWnd::OnRecogResult(std::vector<std::u16string>& candidates,
                                  std::vector<std::u16string>& predictions) {
  // The worker waits while the window's thread shows the result; the lists stay valid.
  RecogResult result{&candidates, &predictions};
  return static_cast<int>(
      SendMessage(hwnd_, WM_APPLY_RESULT, 0, reinterpret_cast<LPARAM>(&result)));
}

// Runs on the window's thread. A hidden window drops the result, and a gesture leaves before any
// page or candidate changes; otherwise the page is chosen first, then filled.
LRESULT CWriteFrameWnd::ApplyResult(const RecogResult& result) {
  if (!IsWindowVisible(hwnd_)) return 0;
  const std::vector<std::u16string>& candidates = *result.candidates;
  if (!candidates.empty() && !candidates[0].empty() && IsGesture(candidates[0][0]))
    return SendMessage(hwnd_, WM_RESULT_KEY, candidates[0][0], 0);
  switch (mode_.load()) {
    case Overlap:
      if (m_pTabLayoutUIIdleOrCandidates) m_pTabLayoutUIIdleOrCandidates->SelectItem(2);
      break;
    case Single:
      if (m_pTabLayoutUIIdleOrCandidates) m_pTabLayoutUIIdleOrCandidates->SelectItem(1);
      break;
    default:
      if (!candidates.empty() && m_pTabLayoutUIClientArea) m_pTabLayoutUIClientArea->SelectItem(1);
  }
  UpdateWindow(hwnd_);
  ShowCandidates(candidates, *result.predictions);
  return SendMessage(hwnd_, WM_PENDING_FIRST, 0, 0);
}

// Fills the buttons in order and blanks those left over. Only Single mode goes on to the follow-up
// words.
void CWriteFrameWnd::ShowCandidates(const std::vector<std::u16string>& candidates,
                                    const std::vector<std::u16string>& predictions) {
  const int mode = mode_.load();
  const bool touch = mode == TouchPad;
  const size_t n = candidate_buttons_.size();
  size_t i = 0;
  for (; i < n && i < candidates.size(); ++i) {
    ui::Control* button = candidate_buttons_[i];
    if (!button) continue;
    const std::u16string& c = candidates[i];
    const size_t length = c.size();
    // Only the first button is fitted to its text, except on the touch pad, where each one is.
    if (i == 0 || touch) {
      const char* font = length == 1 ? (touch ? "5" : "0") : "4";
      button->SetAttribute("font", font);
      const size_t k = touch ? 4 : 3;
      const int lh = TextHeight(manager_.GetFont(button->GetFont()));
      const int height = button->GetPos().height();
      // Estimates the height of the wrapped text at k units a line, to centre it. With k 3 and a
      // line height of 20, five units take two lines, 40; in a button 100 high the top padding is
      // (100 - 40) / 2 + 3 = 33. Beyond three lines the whole height counts, which leaves a
      // padding of 3.
      const int g = length <= k ? lh : length <= 2 * k ? 2 * lh : length <= 3 * k ? 3 * lh : height;
      char padding[48];
      std::snprintf(padding, sizeof padding, "%d,%d,%d,%d", 0, (height - g) / 2 + 3, 0, 0);
      button->SetAttribute("textpadding", padding);
    }
    // The full text is kept here, before the caption is shortened.
    candidate_texts_[button] = c;
    if (touch)
      button->SetText(Shortened(c, 17, 14));
    else if (mode == Overlap)
      button->SetText(Shortened(c, 13, 11));
    else
      button->SetText(Utf16ToUtf8(c));
  }
  // Blanking the stored text as well matters: a click on a button without text is ignored, so no
  // earlier candidate can be typed.
  for (; i < n; ++i) {
    if (!candidate_buttons_[i]) continue;
    candidate_buttons_[i]->SetText("");
    candidate_texts_[candidate_buttons_[i]].clear();
  }
  if (mode != Single) return;
  const std::u16string first = candidates.empty() ? std::u16string() : candidates[0];
  // The caption holds the first candidate and the follow-up together, and OnClick types that
  // caption as it stands.
  for (size_t j = 0; j < 5; ++j) {
    if (!m_pButtonAssociate[j]) continue;
    m_pButtonAssociate[j]->SetText(j < predictions.size() ? Utf16ToUtf8(first + predictions[j])
                                                          : "");
  }
}

// Stages the text without typing it; CommitResultFinish does the typing. Empty text discards what
// was pending and sets the engine idle. Single mode returns before the ink is cleared, so its
// strokes stay.
void CWriteFrameWnd::CommitResult(const std::u16string& text) {
  StopInkTimers();
  ginkAnsStr_ = text;
  HWEngine& engine = HWEngine::Instance();
  if (!text.empty()) {
    engine.SetHWState(kHWStatePending);
    if (g_log_impl.load())
      log_info("CWriteFrameWnd::CommitResult | timer TIMER_WAITING_MORE_INK well call GetResult");
  } else {
    engine.SetHWState(kHWStateIdle);
  }
  engine.SetWritingStarted(false);
  if (m_pLabelUIWritingPad) manager_.KillTimer(m_pLabelUIWritingPad, TIMER_FADE);
  if (mode_.load() == Single) return;
  engine.ClearInkPoint();
  strokes_.clear();
  Repaint();
}

void CWriteFrameWnd::CommitResultFinish() {
  // The recognizer doubles "&" for button captions; the typed text has it once.
  std::u16string typed;
  // "A&&B" is typed as "A&B", a lone "&" stays, and "&&&" becomes "&&".
  for (size_t i = 0; i < ginkAnsStr_.size(); ++i) {
    typed += ginkAnsStr_[i];
    if (ginkAnsStr_[i] == u'&' && i + 1 < ginkAnsStr_.size() && ginkAnsStr_[i + 1] == u'&') ++i;
  }
  typist_.Type(typed);  // on the typist's thread: the window goes on meanwhile
  // Once this is empty, a second call types nothing, so callers need not check for pending text
  // first.
  ginkAnsStr_.clear();
  HWEngine& engine = HWEngine::Instance();
  engine.SetHWState(kHWStateIdle);
  // While this is true, punctuation is typed without the first candidate and "ctrkey0" sends a
  // backspace instead of discarding.
  committed_ = true;
  ClearCandidates();
  ClearAssociations();
  if (g_log_impl.load()) log_debug("CWriteFrameWnd::CommitResultFinish | ginkAnsStr.clear();");
  engine.ClearInkPoint();
  current_stroke_.clear();
  strokes_.clear();
  Repaint();
  tap_pending_ = false;
}

void CWriteFrameWnd::PressKey(int virtual_key) {
  typist_.Press(static_cast<uint8_t>(virtual_key));  // after the text typed before it
}

void CWriteFrameWnd::ResetPage() {
  if (mode_.load() == TouchPad) {
    if (m_pTabLayoutUIClientArea) m_pTabLayoutUIClientArea->SelectItem(0);
    if (m_pLabelUIWritingPad) m_pLabelUIWritingPad->SetText("按ESC键退出触摸板手写");
  } else if (m_pTabLayoutUIIdleOrCandidates) {
    m_pTabLayoutUIIdleOrCandidates->SelectItem(0);
  }
}

// Digits become text; backspace, tab, space and return become key presses. Whatever the character,
// the pending state and the candidates are then cleared.
LRESULT CWriteFrameWnd::OnKeyChar(char16_t character) {
  std::u16string text;
  if (character >= u'0' && character <= u'9') {
    // With a result pending, the digit follows the first candidate. Otherwise it is typed
    // full-width: '3' becomes U+FF13.
    if (HWEngine::Instance().GetHWState() == kHWStatePending)
      text = CandidateText(0) + character;
    else
      text = std::u16string(1, static_cast<char16_t>(0xFF10 + (character - u'0')));
  } else if (character == 8) {
    PressKey(static_cast<int>(VK_BACK));
  } else if (character == 9 || character == 32) {
    // A tab is sent as a space.
    PressKey(static_cast<int>(VK_SPACE));
  } else if (character == 13) {
    PressKey(static_cast<int>(VK_RETURN));
  }
  // For anything but a digit the text is empty, which replaces the pending text, so only the key
  // press goes out.
  CommitResult(text);
  CommitResultFinish();
  ResetPage();
  return 0;
}

void CWriteFrameWnd::OnClick(ui::Control* sender) {
  const std::string& name = sender->GetName();
  auto commit = [this](const std::u16string& text) {
    CommitResult(text);
    CommitResultFinish();
  };
  auto idle = [this] {
    if (m_pTabLayoutUIIdleOrCandidates) m_pTabLayoutUIIdleOrCandidates->SelectItem(0);
  };
  // The sender is looked for by pointer among candidates, follow-ups and punctuation, and only
  // then by name. Each match returns, so one click has one effect.
  for (size_t i = 0; i < candidate_buttons_.size(); ++i) {
    if (candidate_buttons_[i] != sender) continue;
    const std::u16string text = CandidateText(i);
    if (text.empty()) return;
    commit(text);
    ResetPage();
    return;
  }
  for (ui::Control* button : m_pButtonAssociate) {
    if (button != sender) continue;
    if (sender->GetText().empty()) return;
    commit(Utf8ToUtf16(sender->GetText()));
    idle();
    return;
  }
  for (ui::Control* button : m_pButtonPunctuation) {
    if (button != sender) continue;
    const std::u16string mark = Utf8ToUtf16(sender->GetText());
    // Before a commit the mark takes the first candidate along, so both are typed in one go.
    commit(committed_ ? mark : CandidateText(0) + mark);
    idle();
    return;
  }
  if (name.size() > 6 && name.compare(0, 6, "numkey") == 0) {
    commit(Utf8ToUtf16(sender->GetText()));
    ShowCursor(true);
  } else if (name == "ctrkey0") {
    // After a commit there is nothing left to discard, so the backspace goes to the application.
    // Before it, an empty commit just drops the candidates.
    if (committed_)
      PressKey(static_cast<int>(VK_BACK));
    else
      commit(std::u16string());
    idle();
  } else if (name == "ctrkey1") {
    PressKey(static_cast<int>(VK_SPACE));
    idle();
  } else if (name.size() > 6 && name.compare(0, 6, "ctrkey") == 0) {
    PressKey(static_cast<int>(VK_RETURN));
    idle();
  }
}

}  // namespace quillpad
