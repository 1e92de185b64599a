/*
 * Turns command-line words into checked options, gathers the HDR library's log lines for error
 * messages, and offers a few path helpers. ParseArgs sorts the words into Args, from which
 * FrameOptionsFromArgs fills the frame settings. Log lines arrive through two callbacks, one
 * global and one per options struct, and wait in two KeptLines stores until WithLibraryLines
 * drains them into a message. InstallLog has to run before AttachLog, which reads the verbosity it
 * sets.
 */
#include "tools/cli.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "taviro_hdr.h"

namespace tool {

// Reads from index 0, so the program name must not be in argv. A repeated option keeps its last
// value. On failure, args still holds whatever was parsed before the bad word.
bool ParseArgs(const std::vector<std::string>& argv, const std::set<std::string>& withValue,
               const std::set<std::string>& flags,
               const std::map<std::string, std::string>& aliases, Args* args, std::string* error) {
  bool onlyPositional = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    std::string word = argv[i];
    // A lone "-" counts as positional, but "-5" is looked up as an option unless "--" came
    // earlier.
    if (onlyPositional || word.size() < 2 || word[0] != '-') {
      args->positional.push_back(word);
      continue;
    }
    if (word == "--") {
      onlyPositional = true;
      continue;
    }
    std::string value;
    bool inlineValue = false;
    const size_t eq = word.find('=');
    // Only long options split, at the first '=': "--out=a=b" yields the value "a=b". This precedes
    // the alias lookup, which needs the bare name.
    if (word.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = word.substr(eq + 1);
      word.resize(eq);
      inlineValue = true;
    }
    auto alias = aliases.find(word);
    const std::string name = alias == aliases.end() ? word : alias->second;
    if (flags.count(name)) {
      if (inlineValue) {
        *error = name + " takes no value";
        return false;
      }
      args->flags.insert(name);
    } else if (withValue.count(name)) {
      // Testing inlineValue rather than an empty value lets "--name=" pass an empty string without
      // swallowing the next word. A separate value is taken as it stands, even if it starts with
      // '-'.
      if (!inlineValue) {
        if (i + 1 >= argv.size()) {
          *error = name + " needs a value";
          return false;
        }
        value = argv[++i];
      }
      args->values[name] = value;
    } else {
      *error = "unknown option " + word;
      return false;
    }
  }
  return true;
}

void Fail(const std::string& message) { std::fprintf(stderr, "taviro-hdr: %s\n", message.c_str()); }
void Note(const std::string& message) { std::fprintf(stderr, "taviro-hdr: %s\n", message.c_str()); }

bool ParseUnsigned(const std::string& text, uint32_t* value) {
  // strtoul would skip leading blanks and accept a sign, turning "-1" into a huge number, so the
  // first character must be a digit.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  // strtoul sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFul) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// "1920x1080" splits at index 4. "1x2x3" fails because the second part still contains an x. The
// width may already be written when the height is refused.
bool ParseSize(const std::string& text, uint32_t* width, uint32_t* height) {
  const size_t x = text.find_first_of("xX");
  return x != std::string::npos && ParseUnsigned(text.substr(0, x), width) &&
         ParseUnsigned(text.substr(x + 1), height) && *width > 0 && *height > 0;
}

// Without --size or --format the matching fields keep the caller's values, whereas cbFirst is set
// on every successful call.
bool FrameOptionsFromArgs(const Args& args, FrameOptions* options, std::string* error) {
  if (args.Has("--size") && !ParseSize(args.Get("--size"), &options->width, &options->height)) {
    *error = "--size " + args.Get("--size") + ": expected WIDTHxHEIGHT, e.g. 1920x1080";
    return false;
  }
  if (args.Has("--format")) {
    if (!ParseChroma(args.Get("--format"), &options->chroma)) {
      *error = "--format " + args.Get("--format") + ": expected 420, 422, 440 or 444";
      return false;
    }
    options->haveChroma = true;
  }
  const std::string order = args.Get("--chroma-order", "nv21");
  if (order != "nv21" && order != "nv12") {
    *error = "--chroma-order " + order + ": expected nv21 or nv12";
    return false;
  }
  options->cbFirst = order == "nv12";
  return true;
}

namespace {

bool g_verbose = false;

void PrintLine(const char* message) {
  std::fputs(message, stderr);
  const size_t n = std::strlen(message);
  if (n == 0 || message[n - 1] != '\n') std::fputc('\n', stderr);
}

// Failure lines of the library, kept until the tool reports them. Bounded,
// since a library in trouble may say a lot; filled from any thread.
struct KeptLines {
  std::mutex lock;
  std::vector<std::string> lines;
  size_t bytes = 0;

  void Keep(const char* message) {
    // Never lets an exception out into the library's C frames.
    try {
      std::string line(message);
      while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
      std::lock_guard<std::mutex> hold(lock);
      // A line that would push the total past 4096 bytes is dropped whole; a shorter one arriving
      // later may still fit.
      if (line.empty() || bytes + line.size() > 4096) return;
      // Counted before the move, after which the string's size can't be relied on.
      bytes += line.size();
      lines.push_back(std::move(line));
    } catch (...) {
    }
  }
  void TakeInto(std::vector<std::string>* out) {
    std::lock_guard<std::mutex> hold(lock);
    out->insert(out->end(), lines.begin(), lines.end());
    lines.clear();
    bytes = 0;
  }
};

KeptLines g_record_lines;             // the record API's global callback
thread_local KeptLines t_call_lines;  // this thread's integrator-API calls

// A non-null user means verbose, as set by InstallLog. Profiling lines are printed or dropped, but
// not kept, so they can't end up in an error message.
void LogLine(int, const char*, const char* message, void* user) {
  if (std::strncmp(message, "Profiling:", 10) == 0) {
    if (user != nullptr) PrintLine(message);
    return;
  }
  g_record_lines.Keep(message);
}

// The API names the profiling lines' priority, so no text is matched here.
void SinkLine(int priority, const char* line, void* user) {
  if (priority == HDR_LOG_PRIORITY_INFO) {
    if (g_verbose) PrintLine(line);
    return;
  }
  static_cast<KeptLines*>(user)->Keep(line);
}

}  // namespace

void InstallLog(bool verbose) {
  // Only the address matters, as a non-null signal. Being static, it stays valid while the library
  // holds it.
  static int marker;
  g_verbose = verbose;
  hdrSetLogCallback(LogLine, verbose ? &marker : nullptr);
}

void AttachLog(hdrOptions* options) {
  options->logSink = SinkLine;
  // Points at the calling thread's store, so this thread must outlive the use of the options and
  // must itself collect the lines.
  options->logUser = &t_call_lines;
  // The library hands its profiling lines on only when asked.
  if (g_verbose) options->logPriority = HDR_LOG_PRIORITY_INFO;
}

// Empties both stores, so each line is reported once. The global store is shared, so it may hand
// over lines caused by another thread's calls.
std::vector<std::string> TakeLibraryLines() {
  std::vector<std::string> lines;
  t_call_lines.TakeInto(&lines);
  g_record_lines.TakeInto(&lines);
  return lines;
}

std::string WithLibraryLines(const std::string& message) {
  const std::vector<std::string> lines = TakeLibraryLines();
  if (lines.empty()) return message;
  std::string out = message + " (";
  // Failure "x" with lines "a" and "b" becomes "x (a; b)".
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "; " : "") + lines[i];
  return out + ")";
}

// Device and inode together identify a file, so links and different spellings of a path match. If
// either path can't be read by stat, the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool MakeDirs(const std::string& dir, std::string* error) {
  std::string path;
  size_t start = 0;
  while (start <= dir.size()) {
    const size_t slash = dir.find('/', start);
    path = dir.substr(0, slash == std::string::npos ? dir.size() : slash);
    // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one is skipped. An existing entry
    // is fine here, even if it is a plain file.
    if (!path.empty() && mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      *error = "cannot create folder " + path + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // Catches what EEXIST let through, a last component that isn't a folder, and also rejects an
  // empty dir.
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = dir + " is not a folder";
    return false;
  }
  return true;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string StemName(const std::string& path) {
  const std::string base = BaseName(path);
  const size_t dot = base.find_last_of('.');
  // Only the last extension goes: "a/b.tar.gz" gives "b.tar". A leading dot is part of the name,
  // so ".conf" stays whole.
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

}  // namespace tool
