#include "platform/terminal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/interrupt.h"

// Read by a signal handler: only a lock-free atomic may be.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> shownline{0};
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> interrupted{false};
std::atomic<bool> runended{false};

void parkforever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

namespace {

constexpr size_t heldmost = 64 << 10;

// A width as published for the handler; a progress line is far shorter.
int published(size_t width) { return static_cast<int>(std::min<size_t>(width, 4096)); }

// The length of the UTF-8 sequence that `lead` begins; 0 when it begins none.
size_t sequencelength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `byte` can be byte `k` (1 to 3) of a sequence led by `lead`. The
// second byte's range rules out overlong forms, surrogates and code points
// past U+10FFFF, which a lenient terminal might read as something else.
bool continues(unsigned char lead, size_t k, unsigned char byte) {
  unsigned char low = 0x80, high = 0xBF;
  if (k == 1 && lead == 0xE0) low = 0xA0;
  if (k == 1 && lead == 0xED) high = 0x9F;
  if (k == 1 && lead == 0xF0) low = 0x90;
  if (k == 1 && lead == 0xF4) high = 0x8F;
  return byte >= low && byte <= high;
}

unsigned char byteat(std::string_view text, size_t i) { return static_cast<unsigned char>(text[i]); }

// One whole UTF-8 character in the form a terminal is given it.
void appendvisible(std::string* out, std::string_view character) {
  unsigned char c = byteat(character, 0);
  if (character.size() == 1 && (c == '\n' || (c >= 0x20 && c < 0x7F))) {
    out->push_back(static_cast<char>(c));
  } else if (c == 0x7F) {
    out->append("\xE2\x90\xA1");  // U+2421
  } else if (character.size() == 1) {
    out->append("\xE2\x90");  // U+2400 plus the code
    out->push_back(static_cast<char>(0x80 + c));
  } else if (c == 0xC2 && byteat(character, 1) < 0xA0) {
    char code[16];
    std::snprintf(code, sizeof code, "<U+%04X>", byteat(character, 1));
    out->append(code);
  } else {
    out->append(character);
  }
}

}  // namespace

size_t fittedroom(int width) {
  if (width <= 0) return std::string_view::npos;
  return static_cast<size_t>(std::max(width - 3, 0));
}

// A phrase ends before ", ", "; " or ": "; a word before a blank. The cut
// never leaves a number without its unit ("3 s left" is one phrase), and
// the separator before it goes with what is cut off.
std::string_view fitted(std::string_view line, int width) {
  size_t room = fittedroom(width);
  if (line.size() <= room) return line;
  auto separator = [](char c) { return c == ',' || c == ';' || c == ':'; };
  size_t phrase = 0, word = 0;  // the longest of each that fits
  for (size_t at = 1; at <= room; ++at) {
    if (separator(line[at]) && at + 1 < line.size() && line[at + 1] == ' ') phrase = at;
    char before = line[at - 1];
    if (line[at] == ' ' && before != ' ' && !separator(before) && (before < '0' || before > '9')) word = at;
  }
  size_t cut = phrase > 0 ? phrase : word > 0 ? word : room;
  while (cut > 0 && (line[cut - 1] == ' ' || separator(line[cut - 1]))) --cut;
  return line.substr(0, cut);
}

HeldConsole::~HeldConsole() {
  flush();
  clearprogress();
}

void HeldConsole::print(std::string_view text) {
  if (interrupted.load()) parkforever();
  held_.append(text);
  if (held_.size() >= heldmost) flush();
}

// A progress line drawn over and over while photos are in flight is not
// erased and drawn again at every flush in between.
void HeldConsole::flush() {
  if (interrupted.load()) parkforever();
  if (held_.empty()) return;
  clearprogress();
  shownline.store(transcriptinflight);
  writeconsole(held_);
  shownline.store(held_.back() == '\n' ? 0 : transcriptinflight);
  held_.clear();
}

std::string TerminalText::visible(std::string_view piece) {
  std::string text = pending_ + std::string(piece);
  pending_.clear();
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    unsigned char lead = byteat(text, at);
    size_t length = sequencelength(lead), k = 1;
    while (k < length && at + k < text.size() && continues(lead, k, byteat(text, at + k))) ++k;
    if (length > 0 && k == length) {
      appendvisible(&out, std::string_view(text).substr(at, length));
      at += length;
    } else if (length > 0 && at + k == text.size()) {
      pending_ = text.substr(at);  // cut short: the rest comes with the next piece
      break;
    } else {
      out.append("\xEF\xBF\xBD");  // U+FFFD for the lead and what continued it
      at += k;
    }
  }
  return out;
}

// The line is drawn with a carriage return and blanks, which every
// terminal and console window takes, escape sequences or not.
void HeldConsole::showprogress(std::string_view whole) {
  if (!erroristerminal()) return;
  int width = errorwidth();
  std::string_view line = fitted(whole, width);
  std::string text(1, '\r');
  text.append(line);
  // What was drawn on a wider terminal is blanked as far as this one shows.
  size_t drawn = std::min(drawn_, fittedroom(width));
  if (line.size() < drawn) text.append(drawn - line.size(), ' ');
  // While it is written, either line may stand: the handler erases the longer.
  shownline.store(published(std::max(drawn_, line.size())));
  writeerror(text);
  drawn_ = line.size();
  shownline.store(published(drawn_));
}

void HeldConsole::clearprogress() {
  if (drawn_ == 0) return;
  std::string blank(std::min(drawn_, fittedroom(errorwidth())) + 2, ' ');
  blank.front() = blank.back() = '\r';
  writeerror(blank);
  drawn_ = 0;
  shownline.store(0);
}
