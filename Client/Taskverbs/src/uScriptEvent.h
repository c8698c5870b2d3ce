#pragma once
// The text of a script event: {"evt":E[,"data":D]} written compactly and then quoted for the
// page, which calls its "onClientInvoked" function with it.
//
// Writing: strings in double quotes with '"', '\' and '/' preceded by a backslash, the
// characters 8, 9, 10, 12, 13 as \b \t \n \f \r, other characters below 32 as \u00XX (upper
// case), everything else (non-ASCII too) as it is; integers in plain decimal.
// Quoting: every escaped quote of the written text becomes a bare quote, then every quote
// gets a backslash. Backslashes the writing doubled stay doubled, so a text that ends in a
// backslash keeps its closing quote.
#include <string>

#include "taskverbs/CmdInterface.h"
#include "uJsonUtil.h"

namespace taskverbs {

inline constexpr char16_t kScriptEventFunction[] = u"onClientInvoked";

// Step 1-2: the compact JSON of a value / of a string.
std::u16string WriteEventJson(const TJsonValue& value);
std::u16string WriteEventString(const std::u16string& text);
// Step 3: the quoting for the page.
std::u16string QuoteEventText(const std::u16string& json);

std::u16string EncodeScriptEvent(const std::u16string& Evt);
std::u16string EncodeScriptEvent(const std::u16string& Evt, const std::u16string& Data);
std::u16string EncodeScriptEvent(const std::u16string& Evt, const TJsonValue& Data);

// Calls the hook with "onClientInvoked" and the text when the hook is assigned; the answer
// is discarded; nothing once the module stops. Worker threads keep a copy of their
// command's hook and raise through this.
void RaiseScriptEvent(const TInvokeScriptEvent& hook, const std::u16string& EventText);

}  // namespace taskverbs
