#include "tools/gamma_tables.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tool {

namespace {

constexpr uint32_t kInverseEntries = 256, kGammaEntries = 4096, kMaxLevel = 1023;

// The library's presets, one table for all three channels.
void Build(uint32_t curve, GammaTables* t) {
  std::vector<uint32_t> inv(kInverseEntries), gam(kGammaEntries);
  hdrGammaPreset(curve, inv.data(), gam.data());
  for (int c = 0; c < 3; ++c) {
    t->inverse[c] = inv;
    t->gamma[c] = gam;
  }
}

}  // namespace

void GammaTables::Attach(hdrParams* params) const {
  params->invGammaR = inverse[0].data();
  params->invGammaG = inverse[1].data();
  params->invGammaB = inverse[2].data();
  params->gammaR = gamma[0].data();
  params->gammaG = gamma[1].data();
  params->gammaB = gamma[2].data();
}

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

bool ParseGammaText(const std::string& text, const std::string& name, GammaTables* tables,
                    std::string* error) {
  GammaTables t;
  std::istringstream lines(text);
  std::string line;
  uint32_t lineNo = 0;
  // The table being filled: which one, and for which channels.
  std::vector<std::vector<uint32_t>*> target;
  uint32_t want = 0;
  std::string keyword;
  uint32_t keywordLine = 0;
  auto fail = [&](uint32_t at, const std::string& what) {
    *error = name + ":" + std::to_string(at) + ": " + what;
    return false;
  };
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
      if (std::isalpha(static_cast<unsigned char>(word[0]))) {
        if (!finish()) return false;
        const bool inverse = word.rfind("inverse", 0) == 0;
        if (!inverse && word.rfind("gamma", 0) != 0) {
          return fail(lineNo, "unknown keyword '" + word + "'");
        }
        const std::string rest = word.substr(inverse ? 7 : 5);
        int first = 0, last = 2;
        if (rest == "-r" || rest == "-g" || rest == "-b") {
          first = last = rest == "-r" ? 0 : rest == "-g" ? 1 : 2;
        } else if (!rest.empty()) {
          return fail(lineNo, "unknown keyword '" + word + "'");
        }
        target.clear();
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
      char* end = nullptr;
      const long v = std::strtol(word.c_str(), &end, 10);
      if (*end != '\0') return fail(lineNo, "not a number: '" + word + "'");
      if (v < 0 || v > static_cast<long>(kMaxLevel)) {
        return fail(lineNo, "value " + word + " is outside 0..1023");
      }
      if (target[0]->size() == want) {
        return fail(lineNo, keyword + " has more than " + std::to_string(want) + " values");
      }
      if (!target[0]->empty() && static_cast<uint32_t>(v) < target[0]->back()) {
        return fail(lineNo, keyword + " decreases at entry " + std::to_string(target[0]->size()));
      }
      for (auto* table : target) table->push_back(static_cast<uint32_t>(v));
    }
  }
  if (!finish()) return false;
  static const char* const kChannel[3] = {"r", "g", "b"};
  for (int c = 0; c < 3; ++c) {
    if (t.inverse[c].size() != kInverseEntries || t.gamma[c].size() != kGammaEntries) {
      *error = name + ": no " + (t.inverse[c].size() != kInverseEntries ? "inverse" : "gamma") +
               " table for " + kChannel[c];
      return false;
    }
  }
  *tables = std::move(t);
  return true;
}

bool LoadGamma(const std::string& preset_or_path, GammaTables* tables, std::string* error) {
  if (PresetGamma(preset_or_path, tables)) return true;
  std::ifstream in(preset_or_path);
  if (!in) {
    *error = "--gamma " + preset_or_path + ": neither srgb, power2.2 nor a readable file";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  return ParseGammaText(text.str(), preset_or_path, tables, error);
}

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
