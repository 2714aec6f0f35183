// lang/time_constant.cpp: reads [time constants]: durations, dated times, weekdays and units.
#include "lang/time_constant.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace zup {

namespace {

constexpr size_t kMaxWords = 3;
constexpr size_t kMaxWordLength = 30;
constexpr int64_t kFieldMax = 2147483647;  // a field's digits saturate here, as integer constants do

struct NamedValue {
  std::string_view name;
  int value;
};

// Matched by prefix without regard to case; the first entry that matches wins.
constexpr std::array<NamedValue, 9> kWeekdays = {{{"Sun", 0},
                                                  {"Mon", 1},
                                                  {"Tue", 2},
                                                  {"Wed", 3},
                                                  {"Thu", 4},
                                                  {"Fri", 5},
                                                  {"Sat", 6},
                                                  {"Today", -1},
                                                  {"Idag", -1}}};
constexpr std::array<NamedValue, 12> kMonths = {{{"Jan", 0},
                                                 {"Feb", 1},
                                                 {"Mar", 2},
                                                 {"Apr", 3},
                                                 {"May", 4},
                                                 {"Jun", 5},
                                                 {"Jul", 6},
                                                 {"Aug", 7},
                                                 {"Sep", 8},
                                                 {"Oct", 9},
                                                 {"Nov", 10},
                                                 {"Dec", 11}}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

template <size_t N>
std::optional<int> matchName(const std::array<NamedValue, N>& table, std::string_view word) {
  for (const NamedValue& entry : table) {
    if (startsWithFolded(word, entry.name)) return entry.value;
  }
  return std::nullopt;
}

// The decimal number at the start of `text`, saturating; nothing when it does not start with a digit.
std::optional<int64_t> leadingNumber(std::string_view text) {
  if (text.empty() || !isDigit(text[0])) return std::nullopt;
  int64_t value = 0;
  for (size_t i = 0; i < text.size() && isDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kFieldMax) value = kFieldMax;
  }
  return value;
}

struct Words {
  std::array<std::string_view, kMaxWords> word;
  size_t count = 0;
};

// Splits at spaces and tabs. Rejects no word, more than three, or one longer than 30 characters.
std::optional<Words> splitWords(std::string_view text) {
  Words words;
  size_t pos = 0;
  for (;;) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos == text.size()) break;
    size_t end = pos;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    if (words.count == kMaxWords || end - pos > kMaxWordLength) return std::nullopt;
    words.word[words.count++] = text.substr(pos, end - pos);
    pos = end;
  }
  if (words.count == 0) return std::nullopt;
  return words;
}

// What the words say: plain or dated, the text of the time, and where a unit letter may stand.
struct Form {
  bool dated = false;
  bool negative = false;
  std::string_view timeText;
  char separateUnit = 0;           // the unit given as a word of its own (W2 plain, W3 dated)
  bool unitInTextAllowed = false;  // a plain time of one word or a dated time of two
};

std::optional<Form> decideForm(const Words& words) {
  const std::string_view w1 = words.word[0];
  const std::string_view w2 = words.word[1];
  const size_t count = words.count;
  Form form;
  if (w1[0] == '-') {
    if (count > 2 || (count == 2 && w2.size() != 1)) return std::nullopt;
    form.negative = true;
    form.timeText = w1.substr(1);
    form.separateUnit = count == 2 ? w2[0] : 0;
    form.unitInTextAllowed = count == 1;
    return form;
  }
  const bool hasDate = w1.find_first_of("-/") != std::string_view::npos;
  if (hasDate && count == 1) return std::nullopt;
  if (hasDate || count == 3 || (count == 2 && w2.size() > 1)) {
    form.dated = true;
    form.timeText = w2;
    form.separateUnit = count == 3 ? words.word[2][0] : 0;
    form.unitInTextAllowed = count == 2;
    return form;
  }
  form.timeText = w1;
  form.separateUnit = count == 2 ? w2[0] : 0;
  form.unitInTextAllowed = count == 1;
  return form;
}

// Scale of a unit letter, as a multiplier or divisor of the value.
struct UnitScale {
  double factor = 1.0;
  double divisor = 1.0;
};

std::optional<UnitScale> unitScale(char unit, ClockPriority priority) {
  const bool minutes = priority == ClockPriority::Minutes;
  switch (unit) {
    case 'H':
    case 'h':
    case 'T':
    case 't':
      return minutes ? UnitScale{60, 1} : UnitScale{3600, 1};
    case 'M':
    case 'm':
      return minutes ? UnitScale{1, 1} : UnitScale{60, 1};
    case 'S':
    case 's':
      return minutes ? UnitScale{1, 60} : UnitScale{1, 1};
    default:
      return std::nullopt;
  }
}

// The separators and the unit letter found in the time text.
struct TimeScan {
  std::array<size_t, 2> timeSeparator{};  // positions of the time separators
  size_t timeSeparators = 0;
  std::optional<size_t> decimal;          // position of the decimal separator
  char unit = 0;                          // the unit letter ending the text, if any
};

std::optional<TimeScan> scanTimeText(std::string_view text, ClockPriority priority) {
  char timeSeparator = ':';
  char decimalSeparator = '.';
  if (priority == ClockPriority::Minutes && text.find(':') == std::string_view::npos) {
    timeSeparator = '.';
    decimalSeparator = ',';
  }
  TimeScan scan;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == timeSeparator) {
      if (scan.timeSeparators == 2 || scan.decimal) return std::nullopt;
      scan.timeSeparator[scan.timeSeparators++] = i;
    } else if (c == decimalSeparator) {
      if (scan.decimal) return std::nullopt;
      if (priority == ClockPriority::Minutes && scan.timeSeparators < 2) return std::nullopt;
      scan.decimal = i;
    } else if (!isDigit(c)) {
      if (i + 1 != text.size()) return std::nullopt;
      scan.unit = c;
    }
  }
  return scan;
}

// The value of the time text in seconds, before sign and unit.
std::optional<double> timeValue(std::string_view text, const TimeScan& scan, ClockPriority priority) {
  std::array<int64_t, 3> field{};
  const size_t fields = scan.timeSeparators + 1;
  for (size_t i = 0; i < fields; ++i) {
    const size_t start = i == 0 ? 0 : scan.timeSeparator[i - 1] + 1;
    const std::optional<int64_t> number = leadingNumber(text.substr(start));
    const bool leadingDecimal = i == 0 && scan.decimal == 0;
    if (!number && !leadingDecimal) return std::nullopt;
    field[i] = number.value_or(0);
  }
  double hours = 0;
  double minutes = 0;
  double seconds = 0;
  const bool minutesPriority = priority == ClockPriority::Minutes;
  if (fields == 3) {
    if (field[0] > 999) return std::nullopt;
    hours = static_cast<double>(field[0]);
    minutes = static_cast<double>(field[1]);
    seconds = static_cast<double>(field[2]);
  } else if (fields == 2) {
    (minutesPriority ? hours : minutes) = static_cast<double>(field[0]);
    (minutesPriority ? minutes : seconds) = static_cast<double>(field[1]);
  } else {
    (minutesPriority ? minutes : seconds) = static_cast<double>(field[0]);
  }
  double value = (hours * 60 + minutes) * 60 + seconds;
  if (scan.decimal) {
    // Only hundredths count: the third and later digits are dropped.
    int hundredths = 0;
    size_t pos = *scan.decimal + 1;
    for (int scale = 10; scale >= 1 && pos < text.size() && isDigit(text[pos]); scale /= 10, ++pos) {
      hundredths += (text[pos] - '0') * scale;
    }
    value += hundredths / 100.0;
  }
  return value;
}

// Plain time of the time text: fields, fraction, sign and unit.
std::optional<double> plainValue(const Form& form, ClockPriority priority) {
  const std::optional<TimeScan> scan = scanTimeText(form.timeText, priority);
  if (!scan) return std::nullopt;
  if (scan->unit && !form.unitInTextAllowed) return std::nullopt;
  const char unit = scan->unit ? scan->unit : form.separateUnit;
  if (unit && scan->timeSeparators > 0) return std::nullopt;
  std::optional<double> value = timeValue(form.timeText, *scan, priority);
  if (!value) return std::nullopt;
  if (form.negative) *value = -*value;
  if (!unit) return value;
  const std::optional<UnitScale> scale = unitScale(unit, priority);
  if (!scale) return std::nullopt;
  return *value * scale->factor / scale->divisor;
}

// Day, month and year from a date word that starts with a digit: d[-m[-y]] with '-' or '/',
// the month as a number or a name. Missing parts stay as in `date`.
bool readNumericDate(std::string_view word, std::tm& date) {
  const std::optional<int64_t> day = leadingNumber(word);
  if (!day || *day < 1 || *day > 31) return false;
  date.tm_mday = static_cast<int>(*day);
  const size_t monthSeparator = word.find_first_of("-/");
  if (monthSeparator == std::string_view::npos) return true;
  const std::string_view monthText = word.substr(monthSeparator + 1);
  if (const std::optional<int64_t> month = leadingNumber(monthText)) {
    if (*month < 1 || *month > 12) return false;
    date.tm_mon = static_cast<int>(*month - 1);
  } else if (const std::optional<int> named = matchName(kMonths, monthText)) {
    date.tm_mon = *named;
  } else {
    return false;
  }
  const size_t yearSeparator = word.find_first_of("-/", monthSeparator + 1);
  if (yearSeparator == std::string_view::npos) return true;
  const std::string_view yearText = word.substr(yearSeparator + 1);
  const std::optional<int64_t> year = leadingNumber(yearText);
  if (!year) return false;
  if (yearText.find_first_of("-/") != std::string_view::npos) return false;
  int64_t fullYear = 1900 + *year;
  if (*year > 1900) fullYear = *year;
  if (*year < 50) fullYear = 2000 + *year;
  date.tm_year = static_cast<int>(fullYear - 1900);
  return true;
}

// Local midnight of the date named by the date word, resolved against the date at `now`.
std::optional<double> dateMidnight(std::string_view word, std::time_t now) {
  std::tm today{};
  if (!localtime_r(&now, &today)) return std::nullopt;
  std::tm date = today;  // keeps the daylight-saving flag of the present moment
  date.tm_hour = 0;
  date.tm_min = 0;
  date.tm_sec = 0;
  if (isDigit(word[0])) {
    if (!readNumericDate(word, date)) return std::nullopt;
  } else {
    const std::optional<int> weekday = matchName(kWeekdays, word);
    if (!weekday || word.find_first_of("-/") != std::string_view::npos) return std::nullopt;
    if (*weekday >= 0) date.tm_mday += (*weekday - today.tm_wday + 7) % 7;
  }
  return static_cast<double>(std::mktime(&date));
}

// The run's clock priority, read from the environment at the first time constant.
struct ClockSettings {
  std::optional<ClockPriority> priority;  // nothing until read
};

ClockSettings& clockSettings() {
  static ClockSettings settings;
  return settings;
}

}  // namespace

std::optional<TimeConstant> parseTimeConstant(std::string_view text, ClockPriority priority,
                                              std::time_t now) {
  const std::optional<Words> words = splitWords(text);
  if (!words) return std::nullopt;
  const std::optional<Form> form = decideForm(*words);
  if (!form) return std::nullopt;
  const std::optional<double> value = plainValue(*form, priority);
  if (!value) return std::nullopt;
  if (!form->dated) return TimeConstant{false, *value};
  const std::optional<double> midnight = dateMidnight(words->word[0], now);
  if (!midnight) return std::nullopt;
  return TimeConstant{true, *midnight + *value};
}

ClockPriority clockPriorityFromValue(const char* value) {
  if (!value) return ClockPriority::Seconds;
  const std::string_view text(value);
  return startsWithFolded(text, "min") ? ClockPriority::Minutes : ClockPriority::Seconds;
}

ClockPriority clockPriority() {
  ClockSettings& settings = clockSettings();
  if (!settings.priority) settings.priority = clockPriorityFromValue(std::getenv("CLOCK_PRIORITY"));
  return *settings.priority;
}

void resetClockPriority() { clockSettings().priority.reset(); }

}  // namespace zup
