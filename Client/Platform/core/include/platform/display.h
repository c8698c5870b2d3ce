#pragma once
// Whether a person can see this program's windows. Anything that would wait for a person
// (a prompt, a message box, a file chooser) asks this first, so that it never waits where no
// one can answer.
#include <string>

namespace platform {

// VANTREL_HEADLESS is "1": the windows stay off any display (tests drive them by name).
bool HeadlessAsked();

// A display a person can see is reachable: not HeadlessAsked, DISPLAY names an X server, and
// that server answers the opening of a connection within about two seconds. False otherwise,
// with the reason in `why`.
bool DisplayReachable(std::string* why = nullptr);

// The X server `display` names ("[host]:number[.screen]") answers the opening of a connection
// within about two seconds; a program opens no X connection without asking this first, so no
// opening waits on a server that is frozen. False otherwise, with the reason in `why`. A
// server that did not answer in time is taken as frozen, and later asks (DisplayReachable
// too) answer at once, without waiting on it again, until its late answer comes. `silent`
// tells such a server (there, but frozen, hung or too busy: it may yet answer) from none at
// all (no such display, nothing listening there).
bool DisplayAnswers(const std::string& display, std::string* why = nullptr, bool* silent = nullptr);

}  // namespace platform
