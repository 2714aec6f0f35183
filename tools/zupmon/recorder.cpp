// tools/zupmon/recorder.cpp: the sampling grid, the CSV file and the SVG plot of a recording.
#include "tools/zupmon/recorder.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace zup {

namespace {

std::optional<double> numberOf(const std::optional<Item>& value) {
  if (!value) return std::nullopt;
  if (const int* i = std::get_if<int>(&*value)) return *i;
  if (const double* d = std::get_if<double>(&*value)) return std::isfinite(*d) ? std::optional<double>(*d) : std::nullopt;
  return std::nullopt;
}

std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.10g", value);
  return buffer;
}

// An axis label: short enough for the margin.
std::string label(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4g", value);
  return buffer;
}

std::string xmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

bool Recorder::open(std::string& error) {
  if (options_.csvFile.empty()) return true;
  csv_.reset(std::fopen(options_.csvFile.c_str(), "w"));
  if (!csv_) {
    error = "cannot write the recording " + options_.csvFile;
    return false;
  }
  std::string header = "model_time,status";
  for (const std::string& name : options_.names) {
    header += ',';
    header += csvField(name);
  }
  std::fprintf(csv_.get(), "%s\n", header.c_str());
  std::fflush(csv_.get());
  return true;
}

std::vector<std::string> Recorder::sampleNames() const {
  std::vector<std::string> out;
  for (const std::string& name : options_.names) {
    if (!unknown_.count(name)) out.push_back(name);
  }
  return out;
}

RecordRow Recorder::finish() {
  RecordRow row = std::move(*current_);
  current_.reset();
  waiting_.clear();
  rows_.push_back(row);
  if (csv_) {
    std::fprintf(csv_.get(), "%s\n", csvLine(row).c_str());
    std::fflush(csv_.get());
  }
  return row;
}

Recorder::StatusOutcome Recorder::onStatus(double modelTime, int modelStatus) {
  StatusOutcome outcome;
  if (options_.names.empty() || !std::isfinite(modelTime)) return outcome;
  if (next_ && modelTime < *next_) return outcome;
  if (current_) outcome.finished = finish();  // its answers are overdue
  // The grid is fixed in model time: a late status does not shift the samples after it.
  next_ = (std::floor(modelTime / options_.every) + 1.0) * options_.every;
  current_ = RecordRow{modelTime, modelStatus, std::vector<std::optional<Item>>(options_.names.size())};
  std::vector<std::string> names = sampleNames();
  waiting_ = std::set<std::string>(names.begin(), names.end());
  if (waiting_.empty()) {
    outcome.finished = finish();
    return outcome;
  }
  outcome.start = true;
  outcome.sample = ++sample_;
  return outcome;
}

std::optional<RecordRow> Recorder::answer(int sample, const std::string& name, const std::optional<Item>& value) {
  if (!current_ || sample != sample_ || !waiting_.erase(name)) return std::nullopt;  // late: its sample is gone
  auto at = std::find(options_.names.begin(), options_.names.end(), name);
  if (value) {
    current_->values[at - options_.names.begin()] = value;
  } else if (unknown_.insert(name).second) {
    newUnknown_.push_back(name);
  }
  if (!waiting_.empty()) return std::nullopt;
  return finish();
}

std::vector<std::string> Recorder::takeNewUnknown() { return std::exchange(newUnknown_, {}); }

std::string Recorder::csvLine(const RecordRow& row) const {
  std::string line = number(row.modelTime) + "," + std::to_string(row.modelStatus);
  for (const std::optional<Item>& value : row.values) {
    line += ",";
    if (!value) continue;  // unknown or unanswered: an empty field, never a made-up 0
    if (const std::string* text = std::get_if<std::string>(&*value)) {
      line += csvField(*text);
    } else if (std::optional<double> n = numberOf(value)) {
      line += number(*n);
    }
  }
  return line;
}

nlohmann::json Recorder::valuesJson(const RecordRow& row) const {
  nlohmann::json out = nlohmann::json::object();
  for (size_t i = 0; i < options_.names.size(); ++i) {
    const std::optional<Item>& value = row.values[i];
    if (!value) {
      out[options_.names[i]] = nullptr;
    } else if (const std::string* text = std::get_if<std::string>(&*value)) {
      out[options_.names[i]] = *text;
    } else {
      std::optional<double> n = numberOf(value);
      out[options_.names[i]] = n ? nlohmann::json(*n) : nlohmann::json(nullptr);
    }
  }
  return out;
}

std::string Recorder::plotSvg() const {
  constexpr double kWidth = 720, kPanel = 160, kLeft = 70, kRight = 20, kTop = 24, kGap = 36;
  size_t panels = options_.names.size();
  double height = kTop + panels * (kPanel + kGap);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) + "\" height=\"" +
                    number(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  double t0 = rows_.empty() ? 0 : rows_.front().modelTime;
  double t1 = rows_.empty() ? 1 : std::max(rows_.back().modelTime, t0 + 1e-9);
  for (size_t p = 0; p < panels; ++p) {
    double top = kTop + p * (kPanel + kGap);
    std::optional<double> low, high;
    for (const RecordRow& row : rows_) {
      if (std::optional<double> v = numberOf(row.values[p])) {
        low = std::min(low.value_or(*v), *v);
        high = std::max(high.value_or(*v), *v);
      }
    }
    svg += "<text x=\"" + number(kLeft) + "\" y=\"" + number(top - 6) + "\" font-weight=\"bold\">" +
           xmlText(options_.names[p]) + (low ? "" : " (no values)") + "</text>\n";
    svg += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(top) + "\" width=\"" + number(kWidth - kLeft - kRight) +
           "\" height=\"" + number(kPanel) + "\" fill=\"none\" stroke=\"#999\"/>\n";
    if (!low) continue;
    // A variable that keeps one value (a shut valve: 0) is drawn mid-panel between labels around it.
    if (*high == *low) {
      double pad = std::abs(*low) / 10 > 0 ? std::abs(*low) / 10 : 1.0;
      low = *low - pad;
      high = *high + pad;
    }
    double span = *high - *low;
    auto x = [&](double t) { return kLeft + (t - t0) / (t1 - t0) * (kWidth - kLeft - kRight); };
    auto y = [&](double v) { return top + kPanel - (v - *low) / span * kPanel; };
    svg += "<text x=\"" + number(kLeft - 4) + "\" y=\"" + number(top + 10) + "\" text-anchor=\"end\">" + label(*high) +
           "</text>\n<text x=\"" + number(kLeft - 4) + "\" y=\"" + number(top + kPanel) + "\" text-anchor=\"end\">" +
           label(*low) + "</text>\n";
    svg += "<text x=\"" + number(kLeft) + "\" y=\"" + number(top + kPanel + 14) + "\">" + label(t0) +
           "</text>\n<text x=\"" + number(kWidth - kRight) + "\" y=\"" + number(top + kPanel + 14) +
           "\" text-anchor=\"end\">model time " + label(t1) + "</text>\n";
    // A gap in the values (no answer) breaks the line rather than bridging it.
    std::string points;
    auto flush = [&] {
      if (!points.empty()) svg += "<polyline fill=\"none\" stroke=\"#0969da\" stroke-width=\"1.5\" points=\"" + points + "\"/>\n";
      points.clear();
    };
    for (const RecordRow& row : rows_) {
      std::optional<double> v = numberOf(row.values[p]);
      if (!v) {
        flush();
        continue;
      }
      if (!points.empty()) points += ' ';
      points += number(x(row.modelTime));
      points += ',';
      points += number(y(*v));
    }
    flush();
  }
  return svg + "</svg>\n";
}

bool Recorder::writePlot() const {
  if (options_.plotFile.empty()) return true;
  std::ofstream out(options_.plotFile, std::ios::trunc);
  out << plotSvg();
  return static_cast<bool>(out);
}

}  // namespace zup
