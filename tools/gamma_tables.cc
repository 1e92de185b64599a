/*
 * Builds, parses and prints the gamma tables that the fusion reads, three inverse and three
 * forward ones. LoadGamma tries its word as a preset first and otherwise reads it as a file for
 * ParseGammaText, which fills a local set and hands it over only when every channel is complete.
 * FormatGamma prints a set in the same syntax, so its keywords and the parser's must change
 * together.
 */
#include "tools/gamma_tables.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tools/image_io.h"

namespace tool {

namespace {

constexpr uint32_t kInverseEntries = 256, kGammaEntries = 4096, kMaxLevel = 1023;

// The library's presets, one table for all three channels.
void Build(uint32_t curve, GammaTables* t) {
  // The preset call gets bare pointers, so both vectors must already have their full size. Each
  // channel then gets its own copy.
  std::vector<uint32_t> inv(kInverseEntries), gam(kGammaEntries);
  hdrGammaPreset(curve, inv.data(), gam.data());
  for (int c = 0; c < 3; ++c) {
    t->inverse[c] = inv;
    t->gamma[c] = gam;
  }
}

}  // namespace

// Only pointers are stored: this object must outlive the use of params, and its vectors must not
// be resized meanwhile.
void GammaTables::Attach(hdrParams* params) const {
  params->invGammaR = inverse[0].data();
  params->invGammaG = inverse[1].data();
  params->invGammaB = inverse[2].data();
  params->gammaR = gamma[0].data();
  params->gammaG = gamma[1].data();
  params->gammaB = gamma[2].data();
}

// An unknown name leaves tables untouched, and LoadGamma takes the false as a sign to try a file.
bool PresetGamma(const std::string& name, GammaTables* tables) {
  if (name == "srgb") {
    Build(HDR_GAMMA_SRGB, tables);
    return true;
  }
  if (name == "power2.2") {
    Build(HDR_GAMMA_POWER_2_2, tables);
    return true;
  }
  return false;
}

namespace {

// A word of the file as a message shows it: printable ASCII only, cut
// short, so that no byte of a hostile file reaches the terminal.
std::string Shown(const std::string& word) {
  // Every byte outside 0x20..0x7E becomes '?'. A word of 30 characters shows its first 24 followed
  // by "...".
  std::string out;
  for (size_t i = 0; i < word.size() && i < 24; ++i) {
    const unsigned char c = static_cast<unsigned char>(word[i]);
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return word.size() > 24 ? out + "..." : out;
}

}  // namespace

bool ParseGammaText(const std::string& text, const std::string& name, GammaTables* tables,
                    std::string* error) {
  // A NUL is no part of a text file (and would end a token as C reads it).
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    // Lines count from 1, so the number is one more than the newlines before the NUL.
    const size_t line =
        1 + static_cast<size_t>(
                std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n'));
    *error = name + ":" + std::to_string(line) + ": a NUL byte: not a text file";
    return false;
  }
  // Filled in place of *tables, which therefore stays as it was after any error.
  GammaTables t;
  std::istringstream lines(text);
  std::string line;
  uint32_t lineNo = 0;
  // The table being filled: which one, and for which channels.
  std::vector<std::vector<uint32_t>*> target;
  // Entries that the current keyword calls for, 256 or 4096.
  uint32_t want = 0;
  std::string keyword;
  uint32_t keywordLine = 0;
  // Always returns false, so that callers can report and leave in one statement.
  auto fail = [&](uint32_t at, const std::string& what) {
    *error = name + ":" + std::to_string(at) + ": " + what;
    return false;
  };
  // Checks that the table being left is full; it runs at each new keyword and at the end of the
  // text. Before the first keyword target is empty and there is nothing to check. The error names
  // the keyword's line, not the line where the shortage shows.
  auto finish = [&]() {
    if (!target.empty() && target[0]->size() != want) {
      return fail(keywordLine, keyword + " has " + std::to_string(target[0]->size()) +
                                   " values, needs " + std::to_string(want));
    }
    return true;
  };
  while (std::getline(lines, line)) {
    ++lineNo;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      // A leading letter marks a keyword; any other word must be a number. A table may thus spread
      // over any number of lines, and may begin on its keyword's line.
      if (std::isalpha(static_cast<unsigned char>(word[0]))) {
        if (!finish()) return false;
        const bool inverse = word.rfind("inverse", 0) == 0;
        if (!inverse && word.rfind("gamma", 0) != 0) {
          return fail(lineNo, "unknown keyword '" + Shown(word) + "'");
        }
        // Skips the 7 letters of "inverse" or the 5 of "gamma". "gamma-b" leaves "-b" and selects
        // channel 2 alone, while a bare "gamma" leaves nothing and selects 0 to 2.
        const std::string rest = word.substr(inverse ? 7 : 5);
        int first = 0, last = 2;
        if (rest == "-r" || rest == "-g" || rest == "-b") {
          first = last = rest == "-r" ? 0 : rest == "-g" ? 1 : 2;
        } else if (!rest.empty()) {
          return fail(lineNo, "unknown keyword '" + Shown(word) + "'");
        }
        target.clear();
        // A channel may be filled once, so "gamma" after "gamma-r" is refused at channel 0. The
        // pointers stay valid because the vectors sit in fixed arrays inside t.
        for (int c = first; c <= last; ++c) {
          std::vector<uint32_t>* table = inverse ? &t.inverse[c] : &t.gamma[c];
          if (!table->empty()) return fail(lineNo, "a table for " + word + " was given before");
          target.push_back(table);
        }
        want = inverse ? kInverseEntries : kGammaEntries;
        keyword = word;
        keywordLine = lineNo;
        continue;
      }
      if (target.empty()) return fail(lineNo, "a value before the first keyword");
      // Digits only (strtol would take a sign), saturating past the range.
      if (word.find_first_not_of("0123456789") != std::string::npos) {
        return fail(lineNo, "not a number: '" + Shown(word) + "'");
      }
      // Holding v at 1024 keeps a long digit string from wrapping back into range: 99999 goes 9,
      // 99, 999, 1024, 1024 and is refused.
      uint32_t v = 0;
      for (char d : word)
        v = std::min<uint32_t>(v * 10 + static_cast<uint32_t>(d - '0'), kMaxLevel + 1);
      if (v > kMaxLevel) return fail(lineNo, "value " + Shown(word) + " is outside 0..1023");
      // All targets receive the same values, so the first one speaks for every selected channel.
      if (target[0]->size() == want) {
        return fail(lineNo, keyword + " has more than " + std::to_string(want) + " values");
      }
      // Equal neighbours are allowed; only a drop is an error.
      if (!target[0]->empty() && static_cast<uint32_t>(v) < target[0]->back()) {
        return fail(lineNo, keyword + " decreases at entry " + std::to_string(target[0]->size()));
      }
      for (auto* table : target) table->push_back(static_cast<uint32_t>(v));
    }
  }
  if (!finish()) return false;
  static const char* const kChannel[3] = {"r", "g", "b"};
  for (int c = 0; c < 3; ++c) {
    // Every table that was started is full by now, so a wrong size here means that the table was
    // never given.
    if (t.inverse[c].size() != kInverseEntries || t.gamma[c].size() != kGammaEntries) {
      return fail(std::max(lineNo, 1u),
                  std::string("at the end: no ") +
                      (t.inverse[c].size() != kInverseEntries ? "inverse" : "gamma") +
                      " table for " + kChannel[c]);
    }
  }
  *tables = std::move(t);
  return true;
}

// Presets win over files, so a file that is called srgb has to be given as ./srgb.
bool LoadGamma(const std::string& preset_or_path, GammaTables* tables, std::string* error,
               bool* usage) {
  *usage = false;
  if (PresetGamma(preset_or_path, tables)) return true;
  std::vector<uint8_t> data;
  bool cannotOpen = false;
  // Not only regular files: a pipe (a shell's <(...)) is fine, up to the cap.
  if (!ReadCappedFile(preset_or_path, kMaxGammaFileBytes, false, &data, &cannotOpen, error)) {
    if (cannotOpen) {
      // Cuts the "cannot open PATH: " prefix off to keep only the system's reason. The wording
      // must match that of InputFile::Open; the min keeps substr from throwing on a shorter
      // message.
      const std::string reason =
          error->substr(std::min(error->size(), ("cannot open " + preset_or_path + ": ").size()));
      *error = "--gamma " + preset_or_path + ": neither srgb, power2.2 nor a readable file (" +
               reason + ")";
      *usage = true;
    }
    return false;
  }
  return ParseGammaText(std::string(data.begin(), data.end()), preset_or_path, tables, error);
}

// Writes one table per channel even when all three are equal, 16 values to a line. The line break
// comes before entries 0, 16, 32 and so on, which also ends the keyword's line.
std::string FormatGamma(const GammaTables& tables) {
  std::string out = "# taviro-hdr gamma tables\n";
  static const char* const kSuffix[3] = {"-r", "-g", "-b"};
  for (int kind = 0; kind < 2; ++kind) {
    for (int c = 0; c < 3; ++c) {
      const std::vector<uint32_t>& t = kind == 0 ? tables.inverse[c] : tables.gamma[c];
      out += std::string(kind == 0 ? "inverse" : "gamma") + kSuffix[c];
      for (size_t i = 0; i < t.size(); ++i) {
        out += (i % 16 == 0 ? "\n" : " ") + std::to_string(t[i]);
      }
      out += "\n";
    }
  }
  return out;
}

}  // namespace tool
