/*
 * Sends each report to err_ first, then, capitalised, to notices_ if there is one; the First...
 * methods only remember and answer, so the caller does the telling.
 */
#include "shooting/reporter.h"

#include <iostream>

namespace kestrel {
namespace {

// A notice stands alone: it begins as a sentence does.
std::string AsSentence(std::string text) {
  // Only ASCII a to z changes; a UTF-8 lead byte stays whole.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

Reporter::Reporter(Notices* notices) : Reporter(notices, std::cerr) {}

Reporter::Reporter(Notices* notices, std::ostream& err) : notices_(notices), err_(err) {}

void Reporter::Line(const std::string& text) { err_ << "kestrel: " << text << std::endl; }

void Reporter::Tell(const std::string& text) {
  Line(text);
  if (notices_) notices_->Tell(AsSentence(text));
}

void Reporter::ShotFailed(const std::string& path, const std::string& reason) {
  const std::string text = "cannot save " + path + ": " + reason;
  Line(text);
  if (notices_) notices_->ShotFailed(AsSentence(text));
}

bool Reporter::FirstAdvice(const std::string& advice) {
  // Only the latest advice is kept: A, B, A gives true three times.
  if (advice == adviceShown_) return false;
  adviceShown_ = advice;
  return true;
}

// Pairs are never dropped; the same id with new text is true again.
bool Reporter::FirstRebinding(int id, const std::string& text) { return rebindingsTold_.insert({id, text}).second; }

}  // namespace kestrel
